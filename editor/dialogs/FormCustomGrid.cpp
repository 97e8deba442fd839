/*
 * Asks for a single plain grid and keeps the list of grids. In the list form FParams.Grids is the
 * data and the list box only a view of it: each command changes the vector, sets Modified and
 * calls Refill, which rebuilds the rows and selects one. Add and Edit open the plain size form or
 * the advanced one, depending on the grid. The plain form turns each axis into a check box and a
 * number, and an unchecked axis is returned as 0.
 */
#include "editor/dialogs/FormCustomGrid.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormAddSnapEx.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

namespace vell {

namespace {

// One axis: a visible box, and a label and spin box shown only while it is checked.
QSpinBox* AddAxis(QGridLayout* grid, int row, QWidget* page, QCheckBox*& check, const char* checkName,
                  const char* spinName, const char* axis, const char* labelKey, const char* labelFallback,
                  int low) {
    check = MakeCheck(page, checkName,
                      QString::fromLatin1(axis) + QStringLiteral(": ") +
                          DialogPlain("CustomGrid", "Visible", "Visible"));
    auto* label = new QLabel(DialogColon("CustomGrid", labelKey, labelFallback), page);
    QSpinBox* spin = MakeSpin(page, spinName, low, 32767);
    grid->addWidget(check, row, 0);
    grid->addWidget(label, row, 1);
    grid->addWidget(spin, row, 2);
    auto show = [label, spin](bool on) {
        label->setVisible(on);
        spin->setVisible(on);
    };
    QObject::connect(check, &QCheckBox::toggled, page, show);
    // A new check box is already unchecked, and setting it so again sends no toggled signal, so
    // the hidden state has to be made here.
    show(false);
    return spin;
}

} // namespace

// Builds two tabs, one for the cell size and one for the number of divisions, each with an X and a
// Y row. Sizes start at 2 because SetParams takes 0 and 1 as an unchecked axis; divisions start at
// 1.
TFormAddSnap::TFormAddSnap(QWidget* parent) : TFormLang(parent) {
    setWindowTitle(DialogPlain("CustomGrid", "Caption", "Custom Grid"));
    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    auto* sizePage = new QWidget(Pages);
    auto* sizeGrid = new QGridLayout(sizePage);
    SpinSizeX = AddAxis(sizeGrid, 0, sizePage, CheckSizeX, "CheckSizeX", "SpinSizeX", "X", "Size", "Size", 2);
    SpinSizeY = AddAxis(sizeGrid, 1, sizePage, CheckSizeY, "CheckSizeY", "SpinSizeY", "Y", "Size", "Size", 2);
    Pages->addTab(sizePage, DialogPlain("CustomGrid", "GridSize", "Grid Size"));
    FNumPage = new QWidget(Pages);
    auto* numGrid = new QGridLayout(FNumPage);
    SpinNumX = AddAxis(numGrid, 0, FNumPage, CheckNumX, "CheckNumX", "SpinNumX", "X", "Number", "Number", 1);
    SpinNumY = AddAxis(numGrid, 1, FNumPage, CheckNumY, "CheckNumY", "SpinNumY", "Y", "Number", "Number", 1);
    Pages->addTab(FNumPage, DialogPlain("CustomGrid", "DividedNum", "Divisions"));
    layout->addWidget(Pages);
    layout->addWidget(MakeOkCancel(this));
}

// A value that leaves its axis unchecked is not written to the spin box, whose range could not
// hold it. A size of 8 checks the box and shows 8; a size of 1 unchecks it and leaves the number
// alone.
void TFormAddSnap::SetParams(const TAddSnapParams& params) {
    auto size = [](QCheckBox* check, QSpinBox* spin, int32_t value) {
        check->setChecked(value > 1);
        if (value > 1) spin->setValue(value);
    };
    size(CheckSizeX, SpinSizeX, params.SizeX);
    size(CheckSizeY, SpinSizeY, params.SizeY);
    auto number = [](QCheckBox* check, QSpinBox* spin, int32_t value) {
        check->setChecked(value > 0);
        if (value > 0) spin->setValue(value);
    };
    number(CheckNumX, SpinNumX, params.DividedX);
    number(CheckNumY, SpinNumY, params.DividedY);
    // Removing a tab does not delete its page, so FNumPage stays valid and GetParams can still
    // look it up. Nothing adds the tab again during the life of this form.
    if (!params.DividedPage) Pages->removeTab(Pages->indexOf(FNumPage));
}

TAddSnapParams TFormAddSnap::GetParams() const {
    TAddSnapParams p;
    // A removed page has the index -1. Its numbers then come back as 0, even though SetParams may
    // have filled them in.
    const bool numPage = Pages->indexOf(FNumPage) >= 0;
    p.DividedPage = numPage;
    // The tab in front when the values are read decides between sizes and divisions.
    p.Divided = numPage && Pages->currentWidget() == FNumPage;
    p.SizeX = CheckSizeX->isChecked() ? SpinSizeX->value() : 0;
    p.SizeY = CheckSizeY->isChecked() ? SpinSizeY->value() : 0;
    p.DividedX = numPage && CheckNumX->isChecked() ? SpinNumX->value() : 0;
    p.DividedY = numPage && CheckNumY->isChecked() ? SpinNumY->value() : 0;
    return p;
}

TFormSnap::TFormSnap(QWidget* parent) : TFormLang(parent) {
    setWindowTitle(DialogPlain("CustomGrid", "Caption", "Custom Grid"));
    auto* layout = new QHBoxLayout(this);
    ListBox = MakeDragOrderList(this, "ListBox", [this](int32_t from, int32_t to) { Move(from, to); });
    layout->addWidget(ListBox, 1);
    auto* side = new QVBoxLayout;
    auto button = [this, side](const char* name, const char* key, const char* fallback, void (TFormSnap::*act)()) {
        // Edit opens another dialog and Delete asks first, hence the dots on both.
        auto* b = new QPushButton(DialogPlain("CustomGrid", key, fallback) + QStringLiteral("..."), this);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, act);
        side->addWidget(b);
        return b;
    };
    // Add makes a plain grid; its drop-down an advanced one.
    BtnAdd = new QToolButton(this);
    BtnAdd->setObjectName(QStringLiteral("BtnAdd"));
    BtnAdd->setText(DialogPlain("CustomGrid", "Add", "Add") + QStringLiteral("..."));
    // In this mode a click on the button itself emits clicked and runs Add, while the arrow beside
    // it opens the menu.
    BtnAdd->setPopupMode(QToolButton::MenuButtonPopup);
    BtnAdd->setToolButtonStyle(Qt::ToolButtonTextOnly);
    BtnAdd->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(BtnAdd, &QToolButton::clicked, this, &TFormSnap::Add);
    auto* addMenu = new QMenu(BtnAdd);
    QAction* addAdvanced = addMenu->addAction(
        DialogPlain("CustomGrid", "AddAdvancedGrid", "Add Advanced Grid") + QStringLiteral("..."));
    addAdvanced->setObjectName(QStringLiteral("actEditAddMulti"));
    connect(addAdvanced, &QAction::triggered, this, &TFormSnap::AddAdvanced);
    BtnAdd->setMenu(addMenu);
    side->addWidget(BtnAdd);
    BtnEdit = button("BtnEdit", "Edit", "Edit", &TFormSnap::Edit);
    BtnDelete = button("BtnDelete", "Delete", "Delete", &TFormSnap::Delete);
    side->addStretch(1);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    ok->button(QDialogButtonBox::Ok)->setText(DialogPlain("Common", "Ok", "OK"));
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    side->addWidget(ok);
    layout->addLayout(side);
    connect(ListBox, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    connect(ListBox, &QListWidget::itemDoubleClicked, this, [this] {
        if (BtnEdit->isEnabled()) Edit();
    });
}

void TFormSnap::SetParams(const TSnapListParams& params) {
    FParams = params;
    // Cleared so that the flag tells only of changes made in this dialog.
    FParams.Modified = false;
    Refill(-1);
}

// Rebuilds the list box so that row i shows Grids[i], which Edit, Delete and Move rely on. The
// buttons are updated by hand, because selecting -1 in a freshly cleared list changes no row and
// sends no signal.
void TFormSnap::Refill(int32_t selected) {
    ListBox->clear();
    for (const TGridDataSet& grid : FParams.Grids)
        ListBox->addItem(QString::fromStdString(grid.GetCaption()));
    ListBox->setCurrentRow(selected);
    UpdateButtons();
}

void TFormSnap::UpdateButtons() {
    const int row = ListBox->currentRow();
    const bool valid = row >= 0 && row < static_cast<int>(FParams.Grids.size());
    BtnEdit->setEnabled(valid);
    BtnDelete->setEnabled(valid);
}

void TFormSnap::Add() {
    // The default parameters offer no divisions page, so only a cell size is asked for.
    TAddSnapParams p;
    if (!ExecuteFormAddSnap(this, p)) return;
    TGridDataSet grid;
    grid.Grid.GridX = p.SizeX;
    grid.Grid.GridY = p.SizeY;
    FParams.Grids.push_back(grid);
    FParams.Modified = true;
    Refill(static_cast<int32_t>(FParams.Grids.size()) - 1);
}

void TFormSnap::AddAdvanced() {
    TAddSnapExParams p;
    if (!ExecuteFormAddSnapEx(this, p)) return;
    FParams.Grids.push_back(p.Grid);
    FParams.Modified = true;
    Refill(static_cast<int32_t>(FParams.Grids.size()) - 1);
}

void TFormSnap::Edit() {
    const int row = ListBox->currentRow();
    if (row < 0 || row >= static_cast<int>(FParams.Grids.size())) return;
    // The reference must survive the modal dialog, so nothing may add or remove a grid before it
    // is written; Refill afterwards only reads the vector.
    TGridDataSet& grid = FParams.Grids[static_cast<size_t>(row)];
    if (grid.IsAdvanced()) {
        // The dialog gets a copy, so cancelling it leaves the grid in the list as it was.
        TAddSnapExParams advanced{grid};
        if (!ExecuteFormAddSnapEx(this, advanced)) return;
        grid.Assign(advanced.Grid);
        FParams.Modified = true;
        Refill(row);
        return;
    }
    TAddSnapParams p;
    p.SizeX = grid.Grid.GridX;
    p.SizeY = grid.Grid.GridY;
    if (!ExecuteFormAddSnap(this, p)) return;
    // Only the cell size is written back; the other fields of the grid keep their values.
    grid.Grid.GridX = p.SizeX;
    grid.Grid.GridY = p.SizeY;
    FParams.Modified = true;
    Refill(row);
}

void TFormSnap::Delete() {
    const int row = ListBox->currentRow();
    if (row < 0 || row >= static_cast<int>(FParams.Grids.size())) return;
    if (ShowMessageBox(LangOr("Message", "DeleteSelected", "Delete the selected items?"), MainCaption, miWarning,
                       mbOKCancel) != mrOk)
        return;
    FParams.Grids.erase(FParams.Grids.begin() + row);
    FParams.Modified = true;
    // The selection stays on the same row or moves to the new last one: with three grids, deleting
    // row 2 selects row 1. Deleting the only grid gives -1, which is no selection.
    Refill(std::min(row, static_cast<int>(FParams.Grids.size()) - 1));
}

// Here to is the grid's final position: in A B C D, moving 0 to 2 erases A and inserts it at 2 of
// B C D, giving B C A D. The grid is copied first, because erase removes the original. Positions
// outside the list are ignored.
void TFormSnap::Move(int32_t from, int32_t to) {
    const int32_t count = static_cast<int32_t>(FParams.Grids.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
    const TGridDataSet grid = FParams.Grids[static_cast<size_t>(from)];
    FParams.Grids.erase(FParams.Grids.begin() + from);
    FParams.Grids.insert(FParams.Grids.begin() + to, grid);
    FParams.Modified = true;
    Refill(to);
}

bool ExecuteFormAddSnap(QWidget* parent, TAddSnapParams& params) {
    return ExecuteForm<TFormAddSnap>(parent, params);
}

bool ExecuteFormSnap(QWidget* parent, TSnapListParams& params) {
    // Each change is made at once; however the list closes, the changes stand.
    TFormSnap form(parent);
    form.SetParams(params);
    form.exec();
    params = form.GetParams();
    return params.Modified;
}

} // namespace vell
