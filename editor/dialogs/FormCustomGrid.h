#pragma once
// The custom grid dialogs: one plain grid by cell size (or, for the quick input, by the number of
// divisions), and the list of named grids the view's grid menu offers.
#include <cstdint>
#include <vector>

#include "services/GridDataSets.h"
#include "services/ui/FormLang.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace vell {

struct TAddSnapParams {
    // Cell size per axis; 0 (or 1) leaves that axis unchecked, and an unchecked axis comes back as 0.
    int32_t SizeX = 0;
    int32_t SizeY = 0;
    // Whether the page of divisions is offered, and its numbers (0: unchecked).
    bool DividedPage = false;
    int32_t DividedX = 10;
    int32_t DividedY = 10;
    // Out: the page of divisions was the one chosen.
    bool Divided = false;
};

class TFormAddSnap : public TFormLang {
    Q_OBJECT
public:
    explicit TFormAddSnap(QWidget* parent = nullptr);
    void SetParams(const TAddSnapParams& params);
    TAddSnapParams GetParams() const;

    QTabWidget* Pages = nullptr;
    QCheckBox* CheckSizeX = nullptr;
    QCheckBox* CheckSizeY = nullptr;
    QSpinBox* SpinSizeX = nullptr;
    QSpinBox* SpinSizeY = nullptr;
    QCheckBox* CheckNumX = nullptr;
    QCheckBox* CheckNumY = nullptr;
    QSpinBox* SpinNumX = nullptr;
    QSpinBox* SpinNumY = nullptr;

private:
    QWidget* FNumPage = nullptr;
};

struct TSnapListParams {
    std::vector<TGridDataSet> Grids;
    // Out: the list was changed.
    bool Modified = false;
};

// Adds, edits, deletes and reorders the grids of the list; a grid that needs more than a cell size is
// edited in the advanced dialog.
class TFormSnap : public TFormLang {
    Q_OBJECT
public:
    explicit TFormSnap(QWidget* parent = nullptr);
    void SetParams(const TSnapListParams& params);
    TSnapListParams GetParams() const { return FParams; }

    void Add();
    void AddAdvanced();
    void Edit();
    void Delete();
    void Move(int32_t from, int32_t to);

    QListWidget* ListBox = nullptr;
    QToolButton* BtnAdd = nullptr;
    QPushButton* BtnEdit = nullptr;
    QPushButton* BtnDelete = nullptr;

private:
    void Refill(int32_t selected);
    void UpdateButtons();
    TSnapListParams FParams;
};

bool ExecuteFormAddSnap(QWidget* parent, TAddSnapParams& params);
bool ExecuteFormSnap(QWidget* parent, TSnapListParams& params);

} // namespace vell
