#pragma once
// The advanced custom grid: a name, the main grid with its origin, visibility and line colours of its
// own, and any number of further grids drawn inside it.
#include <array>
#include <cstdint>
#include <string>

#include "services/GridDataSets.h"
#include "services/ui/FormLang.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace vell {

struct TAddSnapExParams {
    TGridDataSet Grid;
};

// The line of a further grid in the list: "16x8 (2,0)", with own colours followed by "  (1) " and the
// first colour, then "  (2) " and the second (six hexadecimal digits, or the transparent-colour text).
std::string SubGridLine(const TGridRecord& grid);

class TFormAddSnapEx : public TFormLang {
    Q_OBJECT
public:
    explicit TFormAddSnapEx(QWidget* parent = nullptr);
    // Copies grid into the working copy (nullptr keeps the empty one) and shows it.
    void SetGridDataSet(const TGridDataSet* grid);
    // The working copy, the name taken from the edit while its box is checked.
    TGridDataSet GridDataSet() const;
    void SetParams(const TAddSnapExParams& params) { SetGridDataSet(&params.Grid); }
    TAddSnapExParams GetParams() const { return {GridDataSet()}; }

    // The further grids: the editor's record appended, written over the selected one, the selected one
    // removed, one moved by dragging, and a line loaded into the editor.
    void AddSub();
    void ReplaceSub();
    void DeleteSub();
    void MoveSub(int32_t from, int32_t to);
    void SelectSub(int32_t row);
    // The record the further-grid controls edit.
    const TGridRecord& SubEditor() const { return FSub; }

    QCheckBox* CheckName = nullptr;
    QLineEdit* EditName = nullptr;
    QSpinBox* SpinMainX = nullptr;
    QSpinBox* SpinMainY = nullptr;
    QSpinBox* SpinMainStartX = nullptr;
    QSpinBox* SpinMainStartY = nullptr;
    QCheckBox* CheckMainVisible = nullptr;
    QCheckBox* CheckMainColor = nullptr;
    QToolButton* BtnMainColor1 = nullptr;
    QToolButton* BtnMainColor2 = nullptr;
    QListWidget* ListOther = nullptr;
    QSpinBox* SpinOtherX = nullptr;
    QSpinBox* SpinOtherY = nullptr;
    QSpinBox* SpinOtherStartX = nullptr;
    QSpinBox* SpinOtherStartY = nullptr;
    QCheckBox* CheckOtherColor = nullptr;
    QToolButton* BtnOtherColor1 = nullptr;
    QToolButton* BtnOtherColor2 = nullptr;
    QPushButton* BtnAdd = nullptr;
    QPushButton* BtnReplace = nullptr;
    QPushButton* BtnDelete = nullptr;

private:
    // The controls of a grid record write into it at once, and its own-colours box shows the colour buttons.
    void BindRecord(TGridRecord& record, std::array<QSpinBox*, 4> spins, QCheckBox* ownColors,
                    QToolButton* color1, QToolButton* color2);
    void LoadMain();
    void LoadSub();
    void RefillList(int32_t selected);
    void UpdateButtons();
    TGridDataSet FGrid;
    TGridRecord FSub;
    // Set while controls are loaded from a record, so their change signals write nothing back.
    bool FLoading = false;
};

bool ExecuteFormAddSnapEx(QWidget* parent, TAddSnapExParams& params);

} // namespace vell
