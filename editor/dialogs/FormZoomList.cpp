/*
 * Edits the ordered list of magnifications. FParams.List is the data and the list box only
 * displays it: a command changes the vector, then Refill rebuilds the rows with the selection it
 * is given and sets the buttons, which keeps row i equal to List[i]. Add and Edit get their value
 * from a second small dialog whose OK works for valid steps only. The commands keep at least one
 * entry, and the dialog has no Cancel.
 */
#include "editor/dialogs/FormZoomList.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "editor/dialogs/DialogSupport.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

namespace vell {

// Valid values go in tens up to 100 and in hundreds above it, from 10 to 8000: 90 and 300 pass, 95
// and 150 do not.
bool IsValidZoomEntry(int32_t percent) {
    if (percent < 10 || percent > 8000) return false;
    return percent <= 100 ? percent % 10 == 0 : percent % 100 == 0;
}

namespace {

bool Confirm(const char* section, const char* key, const char* fallback) {
    return ShowMessageBox(LangOr(section, key, fallback), MainCaption, miWarning, mbOKCancel) == mrOk;
}

// The dots mark buttons that open a dialog or ask a question before they act.
QString Dots(const char* section, const char* key, const char* fallback) {
    return DialogPlain(section, key, fallback) + QStringLiteral("...");
}

} // namespace

TFormAddZoom::TFormAddZoom(QWidget* parent) : TFormLang(parent) {
    setWindowTitle(DialogPlain("Magnification", "Caption", "Magnification"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(DialogColon("Magnification", "Magnification", "Magnification"), this));
    SpinX = MakeSpin(this, "SpinX", 10, 8000);
    SpinX->setSingleStep(10);
    SpinX->setSuffix(QStringLiteral("%"));
    row->addWidget(SpinX);
    layout->addLayout(row);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    BtnOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    // The spin box also accepts values between the valid steps, such as 110, and OK is off while
    // one is shown.
    connect(SpinX, &QSpinBox::valueChanged, this, [this](int v) { BtnOk->setEnabled(IsValidZoomEntry(v)); });
    SetValue(100);
}

void TFormAddZoom::SetValue(int32_t percent) {
    SpinX->setValue(percent);
    // valueChanged is silent when the value stays the same, so OK is set here as well. It is
    // judged by the spin box's value, which may have been brought into range.
    BtnOk->setEnabled(IsValidZoomEntry(SpinX->value()));
}

int32_t TFormAddZoom::GetValue() const {
    return SpinX->value();
}

TFormZoom::TFormZoom(QWidget* parent) : TFormLang(parent) {
    setWindowTitle(DialogPlain("Magnification", "Caption", "Magnification"));
    auto* layout = new QHBoxLayout(this);
    ListBox = new QListWidget(this);
    ListBox->setObjectName(QStringLiteral("ListBox"));
    ListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(ListBox, 1);
    auto* side = new QVBoxLayout;
    // Creates a button, ties it to a member function and appends it to the column, so the order of
    // the calls is the order on screen.
    auto button = [this, side](const char* name, const QString& text, void (TFormZoom::*act)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, act);
        side->addWidget(b);
        return b;
    };
    BtnAdd = button("BtnAdd", Dots("Common", "Add", "Add"), &TFormZoom::Add);
    BtnEdit = button("BtnEdit", Dots("Common", "Edit", "Edit"), &TFormZoom::Edit);
    BtnDelete = button("BtnDelete", Dots("Common", "Delete", "Delete"), &TFormZoom::Delete);
    BtnUp = new QPushButton(QStringLiteral("\u25B2"), this);
    BtnDown = new QPushButton(QStringLiteral("\u25BC"), this);
    connect(BtnUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(BtnDown, &QPushButton::clicked, this, [this] { MoveSelected(1); });
    side->addWidget(BtnUp);
    side->addWidget(BtnDown);
    side->addStretch(1);
    BtnReset = button("BtnReset", Dots("Common", "Default", "Default"), &TFormZoom::ResetToDefault);
    BtnClr = button("BtnClr", Dots("Common", "Clear", "Clear"), &TFormZoom::ClearList);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    ok->button(QDialogButtonBox::Ok)->setText(DialogPlain("Common", "Ok", "OK"));
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    side->addWidget(ok);
    layout->addLayout(side);
    connect(ListBox, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(ListBox, &QListWidget::itemDoubleClicked, this, [this] {
        // A double click can leave several rows selected when Ctrl is held; the Edit button's
        // state tells whether exactly one is.
        if (BtnEdit->isEnabled()) Edit();
    });
}

void TFormZoom::SetParams(const TZoomListParams& params) {
    FParams = params;
    // An empty list starts as 100%, since the other commands count on having a line.
    if (FParams.List.empty()) FParams.List = {100};
    Refill({});
}

std::vector<bool> TFormZoom::Selection() const {
    std::vector<bool> selected(static_cast<size_t>(ListBox->count()), false);
    for (int i = 0; i < ListBox->count(); ++i)
        selected[static_cast<size_t>(i)] = ListBox->item(i)->isSelected();
    return selected;
}

// selected may be shorter than the list; rows past its end stay unselected, and {} selects none.
void TFormZoom::Refill(const std::vector<bool>& selected) {
    ListBox->clear();
    for (size_t i = 0; i < FParams.List.size(); ++i) {
        auto* item = new QListWidgetItem(QString::number(FParams.List[i]) + QStringLiteral("%"), ListBox);
        if (i < selected.size() && selected[i]) {
            item->setSelected(true);
            // NoUpdate moves the focus without touching the selection, which could otherwise
            // shrink to this one row. The last selected row ends up focused, and Delete relies on
            // that row.
            ListBox->setCurrentItem(item, QItemSelectionModel::NoUpdate);
        }
    }
    // Without a selected row there may be no selection signal, so the buttons are set here in any
    // case.
    UpdateButtons();
}

void TFormZoom::UpdateButtons() {
    const std::vector<bool> selected = Selection();
    const auto count = std::count(selected.begin(), selected.end(), true);
    BtnEdit->setEnabled(count == 1);
    // Off when every line is selected, since deleting them would empty the list.
    BtnDelete->setEnabled(count > 0 && count < ListBox->count());
    // count > 0 is tested first, so front() and back() are not read on an empty vector. A block
    // that touches the first or last line cannot move further that way.
    BtnUp->setEnabled(count > 0 && !selected.front());
    BtnDown->setEnabled(count > 0 && !selected.back());
}

void TFormZoom::Add() {
    TFormAddZoom form(this);
    if (form.exec() != QDialog::Accepted) return;
    // The new value goes to the end; the list is neither sorted nor checked for duplicates.
    FParams.List.push_back(form.GetValue());
    std::vector<bool> selected(FParams.List.size(), false);
    selected.back() = true;
    Refill(selected);
}

void TFormZoom::Edit() {
    const std::vector<bool> selected = Selection();
    const auto it = std::find(selected.begin(), selected.end(), true);
    if (it == selected.end()) return;
    const size_t index = static_cast<size_t>(it - selected.begin());
    TFormAddZoom form(this);
    form.SetValue(FParams.List[index]);
    if (form.exec() != QDialog::Accepted) return;
    FParams.List[index] = form.GetValue();
    Refill(selected);
}

void TFormZoom::Delete() {
    const std::vector<bool> selected = Selection();
    const auto count = std::count(selected.begin(), selected.end(), true);
    // The list is never emptied; the question needs a focused line.
    if (count == 0 || count >= ListBox->count() || ListBox->currentRow() < 0) return;
    if (!Confirm("Message", "DeleteSelected", "Delete the selected items?")) return;
    const int focused = ListBox->currentRow();
    // Goes from the end to the start, so an erase does not shift the lines still to be visited.
    for (size_t i = selected.size(); i-- > 0;)
        if (selected[i]) FParams.List.erase(FParams.List.begin() + static_cast<std::ptrdiff_t>(i));
    std::vector<bool> next(FParams.List.size(), false);
    next[static_cast<size_t>(std::min<int>(focused, static_cast<int>(next.size()) - 1))] = true;
    Refill(next);
}

void TFormZoom::MoveSelected(int32_t step) {
    std::vector<bool> selected = Selection();
    // The callback swaps the values, while the helper works on selected, which Refill then uses to
    // highlight the rows.
    MoveSelectedLines(selected, step, [this](int32_t from, int32_t to) {
        std::swap(FParams.List[static_cast<size_t>(from)], FParams.List[static_cast<size_t>(to)]);
    });
    Refill(selected);
}

void TFormZoom::ResetToDefault() {
    if (!Confirm("Magnification", "InitList", "Reset the list to the default magnifications?")) return;
    FParams.List = DefaultZoomList();
    Refill({});
}

void TFormZoom::ClearList() {
    if (!Confirm("Message", "ClearItems", "Remove all items from the list?")) return;
    // Clearing leaves the single entry 100, the same one SetParams puts in for an empty list.
    FParams.List = {100};
    Refill({});
}

void ExecuteFormZoom(QWidget* parent, TZoomListParams& params) {
    TFormZoom form(parent);
    form.SetParams(params);
    // The result of exec is ignored: closing the window with Escape keeps the edits just as OK
    // does.
    form.exec();
    params = form.GetParams();
}

} // namespace vell
