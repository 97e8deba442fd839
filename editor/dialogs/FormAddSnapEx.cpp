/*
 * Builds and runs the dialog that edits a main grid and a list of further grids. Two records sit
 * behind the controls: FGrid, the working copy that is handed back, and FSub, a scratch record for
 * one further grid. The main controls write straight into FGrid, while FSub gets into
 * FGrid.SubGrids through AddSub and ReplaceSub. LoadMain and LoadSub copy the other way, with
 * FLoading set so that change signals write nothing back. After a change to SubGrids the list is
 * rebuilt by RefillList, so that a list row is also an index into SubGrids.
 */
#include "editor/dialogs/FormAddSnapEx.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/SpritePreviewBox.h"
#include "services/Lang.h"

namespace vell {

namespace {

QString Text(const char* key, const char* fallback) {
    return DialogPlain("AdvancedGrid", key, fallback);
}

// A colour button of a grid record's colour field.
QToolButton* MakeColorButton(QWidget* parent, const char* name, int number, TGridRecord& record,
                             int32_t TGridRecord::*field) {
    const int side = ScaleByDpi(16);
    // Both lambdas keep a reference to the record and a pointer to one of its fields, so the
    // record must live as long as the button and be refilled in place. FGrid.Grid and FSub
    // qualify: they are members of the form and are assigned to, not replaced.
    return MakeGridColorButton(
        parent, name, number, QSize(side, side), [&record, field] { return record.*field; },
        [&record, field](int32_t color) { record.*field = color; });
}

// Puts the label at column and the spin box at column + 1, so a pair takes two columns; callers
// pass 0 and 2 to get two pairs on a row.
QSpinBox* AddSpin(QGridLayout* grid, int row, int column, QWidget* parent, const char* name, const char* key,
                  const char* fallback) {
    QSpinBox* spin = MakeSpin(parent, name, 0, 32767);
    grid->addWidget(new QLabel(DialogColon("AdvancedGrid", key, fallback), parent), row, column);
    grid->addWidget(spin, row, column + 1);
    return spin;
}

} // namespace

std::string SubGridLine(const TGridRecord& grid) {
    // Four numbers of at most 11 characters, five separators and the closing null come to 50
    // bytes, so the text fits.
    char text[96];
    std::snprintf(text, sizeof text, "%dx%d (%d,%d)", grid.GridX, grid.GridY, grid.StartX, grid.StartY);
    std::string line = text;
    if (!grid.OwnColors) return line;
    auto color = [](int32_t value) {
        // A negative colour means transparent. Otherwise the low 24 bits are written with leading
        // zeros: 255 gives "0000FF".
        if (value < 0) return LangOr("Common", "TransparentColor", "Transparent Color");
        char hex[16];
        std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(value) & 0xFFFFFFu);
        return std::string(hex);
    };
    return line + "  (1) " + color(grid.Color1) + "  (2) " + color(grid.Color2);
}

TFormAddSnapEx::TFormAddSnapEx(QWidget* parent) : TFormLang(parent) {
    setWindowTitle(Text("Caption", "Advanced Grid"));
    auto* layout = new QVBoxLayout(this);

    auto* nameRow = new QHBoxLayout;
    CheckName = MakeCheck(this, "CheckName", Text("SpecifyName", "Name"));
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    nameRow->addWidget(CheckName);
    nameRow->addWidget(EditName, 1);
    layout->addLayout(nameRow);
    // The signal comes only when the box really changes, which is why LoadMain sets the edit's
    // visibility itself as well.
    connect(CheckName, &QCheckBox::toggled, this, [this](bool on) {
        EditName->setVisible(on);
        // Checked by the user: the name is typed next.
        if (on && !FLoading) EditName->setFocus();
    });

    // The main grid: every control writes into the working copy at once.
    auto* mainBox = new QGroupBox(Text("MainGrid", "Main Grid"), this);
    auto* mainGrid = new QGridLayout(mainBox);
    SpinMainX = AddSpin(mainGrid, 0, 0, mainBox, "SpinMainX", "MainX", "Width");
    SpinMainY = AddSpin(mainGrid, 0, 2, mainBox, "SpinMainY", "MainY", "Height");
    SpinMainStartX = AddSpin(mainGrid, 1, 0, mainBox, "SpinMainStartX", "StartPositionX", "Start X");
    SpinMainStartY = AddSpin(mainGrid, 1, 2, mainBox, "SpinMainStartY", "StartPositionY", "Start Y");
    CheckMainVisible = MakeCheck(mainBox, "CheckMainVisible", Text("MainVisible", "Visible"));
    mainGrid->addWidget(CheckMainVisible, 2, 0, 1, 4);
    CheckMainColor = MakeCheck(mainBox, "CheckMainColor", Text("MainSpecifyColor", "Own colors"));
    BtnMainColor1 = MakeColorButton(mainBox, "btnMainColor1", 1, FGrid.Grid, &TGridRecord::Color1);
    BtnMainColor2 = MakeColorButton(mainBox, "btnMainColor2", 2, FGrid.Grid, &TGridRecord::Color2);
    auto* mainColors = new QHBoxLayout;
    mainColors->addWidget(CheckMainColor);
    mainColors->addWidget(BtnMainColor1);
    mainColors->addWidget(BtnMainColor2);
    mainColors->addStretch(1);
    mainGrid->addLayout(mainColors, 3, 0, 1, 4);
    layout->addWidget(mainBox);
    // The bindings hold a reference to FGrid.Grid, so a later load has to assign into FGrid rather
    // than swap it for another object.
    BindRecord(FGrid.Grid, {SpinMainX, SpinMainY, SpinMainStartX, SpinMainStartY}, CheckMainColor,
               BtnMainColor1, BtnMainColor2);
    connect(CheckMainVisible, &QCheckBox::toggled, this, [this](bool on) {
        if (!FLoading) FGrid.Visible = on;
    });

    // The further grids: the list, and an editor whose record only Add and Replace put into the list.
    auto* subs = new QGroupBox(Text("SubGrid", "Further Grids"), this);
    auto* subRow = new QHBoxLayout(subs);
    // A drag only reports its two rows; MoveSub changes SubGrids and rebuilds the list from it.
    ListOther = MakeDragOrderList(subs, "ListOther", [this](int32_t from, int32_t to) { MoveSub(from, to); });
    subRow->addWidget(ListOther, 1);
    auto* editor = new QVBoxLayout;
    auto* subGrid = new QGridLayout;
    SpinOtherX = AddSpin(subGrid, 0, 0, subs, "SpinOtherX", "SubX", "Width");
    SpinOtherY = AddSpin(subGrid, 0, 2, subs, "SpinOtherY", "SubY", "Height");
    SpinOtherStartX = AddSpin(subGrid, 1, 0, subs, "SpinOtherStartX", "SubStartPositionX", "Start X");
    SpinOtherStartY = AddSpin(subGrid, 1, 2, subs, "SpinOtherStartY", "SubStartPositionY", "Start Y");
    editor->addLayout(subGrid);
    CheckOtherColor = MakeCheck(subs, "CheckOtherColor", Text("SubSpecifyColor", "Own colors"));
    BtnOtherColor1 = MakeColorButton(subs, "BtnOtherColor1", 1, FSub, &TGridRecord::Color1);
    BtnOtherColor2 = MakeColorButton(subs, "BtnOtherColor2", 2, FSub, &TGridRecord::Color2);
    auto* subColors = new QHBoxLayout;
    subColors->addWidget(CheckOtherColor);
    subColors->addWidget(BtnOtherColor1);
    subColors->addWidget(BtnOtherColor2);
    subColors->addStretch(1);
    editor->addLayout(subColors);
    auto* actions = new QHBoxLayout;
    // The lambda captures the constructor's locals by reference, so it may be used only while the
    // constructor runs. The connection it makes holds just the form and the method pointer.
    auto button = [&](const char* name, const char* key, const char* fallback,
                      void (TFormAddSnapEx::*act)()) {
        auto* b = new QPushButton(Text(key, fallback), subs);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, act);
        actions->addWidget(b);
        return b;
    };
    BtnAdd = button("BtnAdd", "Add", "Add", &TFormAddSnapEx::AddSub);
    BtnReplace = button("BtnReplace", "Replace", "Replace", &TFormAddSnapEx::ReplaceSub);
    BtnDelete = button("BtnDelete", "Delete", "Delete", &TFormAddSnapEx::DeleteSub);
    editor->addLayout(actions);
    editor->addStretch(1);
    subRow->addLayout(editor);
    layout->addWidget(subs, 1);
    BindRecord(FSub, {SpinOtherX, SpinOtherY, SpinOtherStartX, SpinOtherStartY}, CheckOtherColor,
               BtnOtherColor1, BtnOtherColor2);
    // A change of row only refreshes the buttons. Loading the editor here would overwrite FSub
    // whenever RefillList sets the row; a click loads it through SelectSub instead.
    connect(ListOther, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
    connect(ListOther, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { SelectSub(ListOther->row(item)); });

    layout->addWidget(MakeOkCancel(this));
    // With nullptr FGrid keeps its default values, and the controls are brought in line with it.
    // This must come last, since it touches widgets from both groups.
    SetGridDataSet(nullptr);
}

void TFormAddSnapEx::BindRecord(TGridRecord& record, std::array<QSpinBox*, 4> spins, QCheckBox* ownColors,
                                QToolButton* color1, QToolButton* color2) {
    // The spin boxes have to be passed in this same order: width, height, start x, start y.
    int32_t TGridRecord::*const fields[] = {&TGridRecord::GridX, &TGridRecord::GridY, &TGridRecord::StartX,
                                            &TGridRecord::StartY};
    for (size_t i = 0; i < spins.size(); ++i)
        connect(spins[i], &QSpinBox::valueChanged, this, [this, &record, field = fields[i]](int value) {
            // The guard matters when a record is loaded: setValue emits valueChanged, and a value
            // limited by the spin box's range would otherwise replace the one in the record.
            if (!FLoading) record.*field = value;
        });
    connect(ownColors, &QCheckBox::toggled, this, [this, &record, color1, color2](bool on) {
        if (!FLoading) record.OwnColors = on;
        // The colour buttons follow the box during loading too; only the write into the record is
        // held back.
        color1->setVisible(on);
        color2->setVisible(on);
    });
}

void TFormAddSnapEx::SetGridDataSet(const TGridDataSet* grid) {
    if (grid != nullptr) FGrid.Assign(*grid);
    LoadMain();
    // No further grid is selected at first, so Replace and Delete start out disabled.
    RefillList(-1);
    // The editor starts from what its controls show.
    FSub = TGridRecord{};
    LoadSub();
}

// Returns a copy, so FGrid keeps the name it was loaded with. The name is the one main setting
// read from its control here instead of being written to FGrid as it changes. A checked box with
// an empty edit gives an empty name, which loads again as unchecked.
TGridDataSet TFormAddSnapEx::GridDataSet() const {
    TGridDataSet grid;
    grid.Assign(FGrid);
    grid.Name = CheckName->isChecked() ? EditName->text().toStdString() : std::string();
    return grid;
}

// Copies FGrid into the controls. LoadMain and LoadSub must run one after the other, not nested,
// because each clears FLoading at its end and would unguard the rest of an outer load.
void TFormAddSnapEx::LoadMain() {
    FLoading = true;
    CheckName->setChecked(!FGrid.Name.empty());
    EditName->setText(QString::fromStdString(FGrid.Name));
    EditName->setVisible(CheckName->isChecked());
    SpinMainX->setValue(FGrid.Grid.GridX);
    SpinMainY->setValue(FGrid.Grid.GridY);
    SpinMainStartX->setValue(FGrid.Grid.StartX);
    SpinMainStartY->setValue(FGrid.Grid.StartY);
    CheckMainVisible->setChecked(FGrid.Visible);
    CheckMainColor->setChecked(FGrid.Grid.OwnColors);
    // Set outright, because setChecked emits nothing when the box already has that state, and the
    // buttons could then keep the wrong visibility.
    BtnMainColor1->setVisible(FGrid.Grid.OwnColors);
    BtnMainColor2->setVisible(FGrid.Grid.OwnColors);
    ShowGridColorButton(BtnMainColor1, FGrid.Grid.Color1, 1);
    ShowGridColorButton(BtnMainColor2, FGrid.Grid.Color2, 2);
    FLoading = false;
}

// The same for FSub and the further-grid controls. It must follow every assignment to FSub as a
// whole, or the controls would go on showing the previous record.
void TFormAddSnapEx::LoadSub() {
    FLoading = true;
    SpinOtherX->setValue(FSub.GridX);
    SpinOtherY->setValue(FSub.GridY);
    SpinOtherStartX->setValue(FSub.StartX);
    SpinOtherStartY->setValue(FSub.StartY);
    CheckOtherColor->setChecked(FSub.OwnColors);
    BtnOtherColor1->setVisible(FSub.OwnColors);
    BtnOtherColor2->setVisible(FSub.OwnColors);
    ShowGridColorButton(BtnOtherColor1, FSub.Color1, 1);
    ShowGridColorButton(BtnOtherColor2, FSub.Color2, 2);
    FLoading = false;
}

// Rebuilds the lines from SubGrids and selects a row; -1 selects none. FSub is left alone, so what
// is in the editor outlasts a rebuild.
void TFormAddSnapEx::RefillList(int32_t selected) {
    ListOther->clear();
    for (const TGridRecord& sub : FGrid.SubGrids)
        ListOther->addItem(QString::fromStdString(SubGridLine(sub)));
    ListOther->setCurrentRow(selected);
    // Called here as well because setCurrentRow emits nothing when the row stays the same, for
    // example -1 on an emptied list.
    UpdateButtons();
}

void TFormAddSnapEx::UpdateButtons() {
    const int row = ListOther->currentRow();
    // The row is checked against SubGrids and not the list, since the two can differ in length
    // while the list is being refilled.
    const bool valid = row >= 0 && row < static_cast<int>(FGrid.SubGrids.size());
    BtnReplace->setEnabled(valid);
    BtnDelete->setEnabled(valid);
}

// Appends a copy of the editor's record and selects it. The editor keeps its values, so pressing
// Add twice gives two equal grids; duplicates are not filtered out.
void TFormAddSnapEx::AddSub() {
    FGrid.SubGrids.push_back(FSub);
    RefillList(static_cast<int32_t>(FGrid.SubGrids.size()) - 1);
}

void TFormAddSnapEx::ReplaceSub() {
    const int row = ListOther->currentRow();
    // The disabled button already prevents this from the dialog, but the method is public and can
    // be called with nothing selected.
    if (row < 0 || row >= static_cast<int>(FGrid.SubGrids.size())) return;
    FGrid.SubGrids[static_cast<size_t>(row)] = FSub;
    RefillList(row);
}

void TFormAddSnapEx::DeleteSub() {
    const int row = ListOther->currentRow();
    if (row < 0 || row >= static_cast<int>(FGrid.SubGrids.size())) return;
    FGrid.DeleteSubGrid(row);
    // The row that moves up takes the selection, or the new last one. With three grids, deleting
    // row 2 gives min(2, 1) = 1 and deleting row 0 gives 0; deleting the only grid gives -1, and
    // the editor then keeps its record.
    const int32_t next = std::min(row, static_cast<int>(FGrid.SubGrids.size()) - 1);
    RefillList(next);
    if (next >= 0) SelectSub(next);
}

void TFormAddSnapEx::MoveSub(int32_t from, int32_t to) {
    const auto count = static_cast<int32_t>(FGrid.SubGrids.size());
    // Rows outside the list and a drop onto the same place are ignored.
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
    FGrid.MoveSubGrid(from, to);
    RefillList(to);
}

void TFormAddSnapEx::SelectSub(int32_t row) {
    if (row < 0 || row >= static_cast<int>(FGrid.SubGrids.size())) return;
    ListOther->setCurrentRow(row);
    // A copy, so edits stay in FSub until ReplaceSub writes them back.
    FSub = FGrid.SubGrids[static_cast<size_t>(row)];
    LoadSub();
}

bool ExecuteFormAddSnapEx(QWidget* parent, TAddSnapExParams& params) {
    return ExecuteForm<TFormAddSnapEx>(parent, params);
}

} // namespace vell
