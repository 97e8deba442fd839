#pragma once
// The zoom list dialogs: one magnification, and the list the view's zoom menu offers.
#include <cstdint>
#include <vector>

#include "services/ui/FormLang.h"

class QListWidget;
class QPushButton;
class QSpinBox;

namespace vell {

// A magnification a user may enter: 10 to 100 in tens, 200 to 8000 in hundreds.
bool IsValidZoomEntry(int32_t percent);

struct TZoomListParams {
    // In the user's order; repeats are kept.
    std::vector<int32_t> List;
};

// Asks for one magnification; OK is enabled only for a valid one.
class TFormAddZoom : public TFormLang {
    Q_OBJECT
public:
    explicit TFormAddZoom(QWidget* parent = nullptr);
    void SetValue(int32_t percent);
    int32_t GetValue() const;

    QSpinBox* SpinX = nullptr;
    QPushButton* BtnOk = nullptr;
};

// Edits the zoom list; it is never left empty. It has only an OK button.
class TFormZoom : public TFormLang {
    Q_OBJECT
public:
    explicit TFormZoom(QWidget* parent = nullptr);
    void SetParams(const TZoomListParams& params);
    TZoomListParams GetParams() const { return FParams; }

    void Add();
    void Edit();
    void Delete();
    void MoveSelected(int32_t step);
    void ResetToDefault();
    void ClearList();

    QListWidget* ListBox = nullptr;
    QPushButton* BtnAdd = nullptr;
    QPushButton* BtnEdit = nullptr;
    QPushButton* BtnDelete = nullptr;
    QPushButton* BtnUp = nullptr;
    QPushButton* BtnDown = nullptr;
    QPushButton* BtnReset = nullptr;
    QPushButton* BtnClr = nullptr;

private:
    std::vector<bool> Selection() const;
    void Refill(const std::vector<bool>& selected);
    void UpdateButtons();
    TZoomListParams FParams;
};

// Edits params.List over parent. Every edit is made on the list at once, so closing the dialog any way
// (OK, Escape, its close button) keeps them.
void ExecuteFormZoom(QWidget* parent, TZoomListParams& params);

} // namespace vell
