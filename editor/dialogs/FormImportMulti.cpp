/*
 * Lets the user gather image files into an ordered list and pick how smaller images are aligned,
 * then hands the choice back as one parameter struct. The tree widget is the only store of the
 * list: each entry carries its own path, and the order of the entries is the result. SetParams
 * fills the widgets and GetParams reads them back, so no second copy can fall out of step. The
 * commands for adding, deleting, clearing, moving and sorting change the tree directly and end in
 * UpdateActions, which decides from the entry count and the selection what is enabled. The
 * selection is carried through moving and sorting by hand, because an entry taken out of the tree
 * loses it.
 */
#include "editor/dialogs/FormImportMulti.h"

#include <algorithm>
#include <array>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "platform/PathBytes.h"

namespace vell {

namespace {

// The lists' entries in order, and the code each stands for.
constexpr std::array<TPlaceAlign, 3> HorzCodes = {paLeft, paCenter, paRight};
constexpr std::array<TPlaceAlign, 3> VertCodes = {paTop, paCenter, paBottom};

// Turns an alignment into a combo box index by its position in the table: paRight is third in
// HorzCodes and gives 2. The fallback 1 is where paCenter sits in both tables.
template <size_t N> int IndexOfCode(const std::array<TPlaceAlign, N>& codes, TPlaceAlign code) {
    const auto* found = std::find(codes.begin(), codes.end(), code);
    // Anything else counts as centre, the first choice of a fresh run.
    return found == codes.end() ? 1 : static_cast<int>(found - codes.begin());
}

// An entry shows its path as text and carries the path's bytes, which need not be UTF-8.
constexpr int PathRole = Qt::UserRole + 1;

// Reads the stored bytes, not the visible text, because a path that is not UTF-8 may not survive
// the trip through text. The explicit length keeps every byte.
std::string PathOf(const QTreeWidgetItem* item) {
    const QByteArray bytes = item->data(0, PathRole).toByteArray();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

QAction* MakeAction(QWidget* owner, const char* name, const QString& caption) {
    auto* action = new QAction(caption, owner);
    action->setObjectName(name);
    return action;
}

} // namespace

// The order matters at the end: UpdateActions uses the list, the actions and FOkButton, so all of
// them must exist before SetParams runs or a selection signal arrives.
TFormImportMulti::TFormImportMulti(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormImportMulti");
    setWindowTitle(DialogPlain("ActionName", "FileImportFromMultiFiles", "Import from Multiple Files"));
    actAdd = MakeAction(this, "actAdd", DialogText("Common", "Add", "Add") + QStringLiteral("..."));
    actDel = MakeAction(this, "actDel", DialogText("Common", "Delete", "Delete"));
    actClear = MakeAction(this, "actClear", DialogText("Common", "Clear", "Clear"));
    actUp = MakeAction(this, "actUp", DialogText("Common", "MoveUp", "Move Up"));
    actDown = MakeAction(this, "actDown", DialogText("Common", "MoveDown", "Move Down"));
    actSort = MakeAction(this, "actSort", DialogText("Common", "Sort", "Sort"));
    actOK = MakeAction(this, "actOK", DialogText("Common", "Ok", "OK"));

    ListView = new QTreeWidget(this);
    ListView->setObjectName("ListView");
    ListView->setColumnCount(1);
    ListView->setHeaderLabels({DialogText("Common", "Path", "Path")});
    ListView->setRootIsDecorated(false);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setMinimumSize(420, 240);

    auto* buttons = new QVBoxLayout;
    // actOK is left out of this column, since OK has its button in the box below.
    for (QAction* action : {actAdd, actDel, actClear, actUp, actDown, actSort}) {
        QToolButton* button = MakeActionButton(this, action);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);

    ComboHAlign = new QComboBox(this);
    ComboHAlign->setObjectName("ComboHAlign");
    // The order must match HorzCodes, as the index alone links an entry to its code; the same
    // holds for ComboVAlign and VertCodes.
    ComboHAlign->addItems({DialogText("Common", "AlignmentLeft", "Left"),
                           DialogText("Common", "AlignmentCenter", "Center"),
                           DialogText("Common", "AlignmentRight", "Right")});
    ComboVAlign = new QComboBox(this);
    ComboVAlign->setObjectName("ComboVAlign");
    ComboVAlign->addItems({DialogText("Common", "AlignmentTop", "Top"),
                           DialogText("Common", "AlignmentMiddle", "Middle"),
                           DialogText("Common", "AlignmentBottom", "Bottom")});
    // Both lists line up after the wider label.
    auto* aligns = new QGridLayout;
    aligns->addWidget(
        new QLabel(DialogColon("ImportMultiple", "HorizontalAlignment", "Horizontal alignment"), this), 0, 0);
    aligns->addWidget(ComboHAlign, 0, 1);
    aligns->addWidget(
        new QLabel(DialogColon("ImportMultiple", "VerticalAlignment", "Vertical alignment"), this), 1, 0);
    aligns->addWidget(ComboVAlign, 1, 1);
    aligns->setHorizontalSpacing(8);
    // The empty third column takes the spare width, so the combo boxes stay next to their labels.
    aligns->setColumnStretch(2, 1);

    QDialogButtonBox* box = MakeOkCancel(this);
    // Kept so that UpdateActions can enable and disable it together with actOK.
    FOkButton = box->button(QDialogButtonBox::Ok);

    auto* listRow = new QHBoxLayout;
    listRow->addWidget(ListView, 1);
    listRow->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(DialogColon("ImportMultiple", "ImportFiles", "Files to import"), this));
    layout->addLayout(listRow, 1);
    layout->addLayout(aligns);
    layout->addWidget(box);

    connect(actAdd, &QAction::triggered, this, [this] { actAddExecute(); });
    connect(actDel, &QAction::triggered, this, [this] { actDelExecute(); });
    connect(actClear, &QAction::triggered, this, [this] {
        ListView->clear();
        UpdateActions();
    });
    connect(actUp, &QAction::triggered, this, [this] { MoveSelected(true); });
    connect(actDown, &QAction::triggered, this, [this] { MoveSelected(false); });
    connect(actSort, &QAction::triggered, this, [this] { actSortExecute(); });
    connect(actOK, &QAction::triggered, this, &TFormImportMulti::accept);
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    // Default parameters give an empty list, centre in both combo boxes and OK disabled, so the
    // form is consistent even if the caller sets nothing.
    SetParams({});
}

void TFormImportMulti::SetParams(const TImportMultiParams& params) {
    ListView->clear();
    // AddFiles appends, hence the clear before it. It also refreshes the actions, even for an
    // empty list.
    AddFiles(params.Files);
    ComboHAlign->setCurrentIndex(IndexOfCode(HorzCodes, params.HorzAlign));
    ComboVAlign->setCurrentIndex(IndexOfCode(VertCodes, params.VertAlign));
    FOpenFilter = params.OpenFilter;
    FFolder = params.Folder;
}

TImportMultiParams TFormImportMulti::GetParams() const {
    // Filled by position, so this must follow the field order of TImportMultiParams. Swapping the
    // two alignments or the two strings would still compile.
    return {Files(), GetHorzAlign(), GetVertAlign(), FOpenFilter, FFolder};
}

TPlaceAlign TFormImportMulti::GetHorzAlign() const {
    // A combo box with no current entry reports -1, which the clamp turns into 0, so the lookup
    // stays inside the table.
    return HorzCodes.at(size_t(std::clamp(ComboHAlign->currentIndex(), 0, 2)));
}

TPlaceAlign TFormImportMulti::GetVertAlign() const {
    return VertCodes.at(size_t(std::clamp(ComboVAlign->currentIndex(), 0, 2)));
}

std::vector<std::string> TFormImportMulti::Files() const {
    std::vector<std::string> files;
    for (int i = 0; i < ListView->topLevelItemCount(); ++i)
        files.push_back(PathOf(ListView->topLevelItem(i)));
    return files;
}

void TFormImportMulti::AddFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        auto* item = new QTreeWidgetItem(QStringList{PathText(path)});
        // QByteArray copies the bytes here, so the entry does not depend on the caller's string.
        item->setData(0, PathRole, QByteArray(path.data(), static_cast<qsizetype>(path.size())));
        // From here the tree owns the entry and deletes it.
        ListView->addTopLevelItem(item);
    }
    UpdateActions();
}

void TFormImportMulti::UpdateActions() {
    const int count = ListView->topLevelItemCount();
    const bool selected = !ListView->selectedItems().isEmpty();
    actDel->setEnabled(selected);
    actClear->setEnabled(count > 0);
    // A selection implies at least one entry, so testing it first keeps topLevelItem from
    // returning null on an empty list; the same goes for actDown.
    actUp->setEnabled(selected && !ListView->topLevelItem(0)->isSelected());
    actDown->setEnabled(selected && !ListView->topLevelItem(count - 1)->isSelected());
    actSort->setEnabled(count > 1);
    actOK->setEnabled(count > 0);
    FOkButton->setEnabled(count > 0);
}

// Guards the call itself, so an empty list cannot be accepted even when accept is reached without
// the OK button.
void TFormImportMulti::accept() {
    if (ListView->topLevelItemCount() > 0) TFormLang::accept();
}

void TFormImportMulti::actAddExecute() {
    TOpenVellDialog dialog(this);
    dialog.SetFilter(!FOpenFilter.empty()
                         ? FOpenFilter
                         : DialogText("Common", "AllImages", "All images").toStdString() + "|*.*");
    dialog.SetMultiSelect(true);
    dialog.SetInitialDir(FFolder);
    const bool chosen = dialog.Execute();
    // Read before the result is checked, so the folder the user browsed to is remembered after a
    // cancel too.
    FFolder = dialog.Directory();
    if (chosen) AddFiles(dialog.Files());
}

void TFormImportMulti::actDelExecute() {
    // selectedItems returns a separate list, so deleting entries does not disturb the loop.
    // Deleting an entry also removes it from the tree.
    for (QTreeWidgetItem* item : ListView->selectedItems())
        delete item;
    UpdateActions();
}

// Moves every selected entry one row. With B and C selected in A B C, moving up gives B A C, then
// B C A.
void TFormImportMulti::MoveSelected(bool up) {
    const int count = ListView->topLevelItemCount();
    // Also makes sure that the first and last entries looked up below exist.
    if (count < 2) return;
    QTreeWidgetItem* topmost = nullptr;
    const auto swapWithNext = [this](int row) {
        // A taken item is out of the view's selection: read its state first.
        const bool selected = ListView->topLevelItem(row + 1)->isSelected();
        QTreeWidgetItem* item = ListView->takeTopLevelItem(row + 1);
        ListView->insertTopLevelItem(row, item);
        // Has an effect only once the entry is back in the tree.
        item->setSelected(selected);
    };
    // Selected entries move past unselected ones only, so a selected block keeps its order.
    if (up) {
        // One selected entry at the edge stops the whole move, the same condition that disables
        // actUp.
        if (ListView->topLevelItem(0)->isSelected()) return;
        // Going downwards keeps the row above unselected at each swap: row 0 starts so, and each
        // swap leaves an unselected entry in the row just vacated.
        for (int row = 1; row < count; ++row)
            if (QTreeWidgetItem* item = ListView->topLevelItem(row); item->isSelected()) {
                swapWithNext(row - 1);
                if (topmost == nullptr) topmost = item;
            }
    } else {
        if (ListView->topLevelItem(count - 1)->isSelected()) return;
        // Runs from the bottom for the same reason: with A and B selected in A B C, B passes C
        // first, then A does.
        for (int row = count - 2; row >= 0; --row)
            if (QTreeWidgetItem* item = ListView->topLevelItem(row); item->isSelected()) {
                swapWithNext(row);
                // Overwritten at each swap, because the last entry moved in this direction is the
                // topmost one.
                topmost = item;
            }
    }
    if (topmost != nullptr) ListView->scrollToItem(topmost);
    // Needed because a moved entry may now be at the edge, where its command must be disabled.
    UpdateActions();
}

void TFormImportMulti::actSortExecute() {
    std::vector<QTreeWidgetItem*> items;
    while (ListView->topLevelItemCount() > 0) {
        QTreeWidgetItem* item = ListView->topLevelItem(0);
        // The selection state travels with the entry while it is out of the tree. It uses
        // Qt::UserRole, which PathRole leaves free.
        item->setData(0, Qt::UserRole, item->isSelected());
        items.push_back(ListView->takeTopLevelItem(0));
    }
    // Stable, so entries that compare equal, such as a path listed twice, keep their relative
    // order.
    std::stable_sort(items.begin(), items.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return NaturalFileCompare(PathOf(a), PathOf(b)) < 0;
    });
    for (QTreeWidgetItem* item : items) {
        // The tree takes the entries back in sorted order; until then only the vector holds them.
        ListView->addTopLevelItem(item);
        item->setSelected(item->data(0, Qt::UserRole).toBool());
    }
    UpdateActions();
}

bool ExecuteFormImportMulti(QWidget* parent, TImportMultiParams& params) {
    return ExecuteForm<TFormImportMulti>(parent, params);
}

} // namespace vell
