// The Save and System pages of the preferences, with the editor of the canvas context menu.
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormConfig.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "editor/dialogs/SelectOutputFolder.h"
#include "platform/PathBytes.h"
#include "platform/StandardFolders.h"
#include "widgets/ColorShape.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace vell {

namespace {

// Holds the action index of a command, or one of the two negative markers below. Both kinds share
// this one role, so no command may have index -1 or -2.
constexpr int NodeData = Qt::UserRole;
// The caption as it is kept; the tree shows it without its accelerator mark.
constexpr int NodeCaption = Qt::UserRole + 1;
constexpr int GroupData = -1;
constexpr int SeparatorData = -2;

int DataOf(const QTreeWidgetItem* item) {
    return item->data(0, NodeData).toInt();
}

// Writes the full caption and the shown text together. Setting only the shown text would lose the
// change, because NodeText reads the caption back from NodeCaption.
void SetNodeText(QTreeWidgetItem* item, const std::string& caption) {
    item->setData(0, NodeCaption, QString::fromStdString(caption));
    item->setText(0, QString::fromStdString(StripAccelerator(caption)));
}

std::string NodeText(const QTreeWidgetItem* item) {
    return item->data(0, NodeCaption).toString().toStdString();
}

// Builds the item and its whole subtree by recursion. The result belongs to no tree yet: the
// caller has to insert it, and the tree owns it from then on.
QTreeWidgetItem* MakeNode(const TPopupNode& node) {
    auto* item = new QTreeWidgetItem;
    SetNodeText(item, node.Text);
    item->setData(0, NodeData, node.Data);
    for (const TPopupNode& child : node.Children)
        item->addChild(MakeNode(child));
    return item;
}

// The inverse of MakeNode: data, caption and children come back in tree order, so an untouched
// tree yields the nodes it was built from.
TPopupNode ReadNode(const QTreeWidgetItem* item) {
    TPopupNode node{DataOf(item), NodeText(item), {}};
    for (int i = 0; i < item->childCount(); ++i)
        node.Children.push_back(ReadNode(item->child(i)));
    return node;
}

// A folder edit whose "..." button opens the folder picker at the folder typed. The edit keeps the bytes
// of the folder it was given (or that was picked) while its text is not changed.
TSelectFileEdit* FolderEdit(QWidget* parent, const char* name) {
    auto* edit = new TSelectFileEdit(parent);
    edit->setObjectName(name);
    edit->EditType = etCustom;
    edit->OnCustomClick = [edit](QWidget*) {
        // The picker starts at the typed text only if that is a folder, otherwise at the home
        // folder. An empty answer leaves the edit as it was.
        const std::string typed = edit->GetText();
        const std::string folder = AskFolder(edit, QString(), IsFolder(typed) ? typed : HomeFolder());
        if (!folder.empty()) edit->SetText(folder);
    };
    return edit;
}

// The leading slash is required because a relative name such as "backup" would be looked up from
// the working directory, and could pass or fail depending on where the program was started.
// OpenLocalFolder and UpdateEnabling share this test, so a button is enabled for the same folders
// that its click will open.
bool IsAbsoluteFolder(const std::string& folder) {
    return folder.starts_with('/') && IsFolder(folder);
}

QToolButton* OpenFolderButton(QWidget* parent, const char* name, TSelectFileEdit* edit) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(DialogPlain("Preferences", "OpenFolder", "Open the folder"));
    // The text is read at the click, not when the button is made, so the folder opened is the one
    // typed at that moment. The edit is captured as a bare pointer and must live as long as the
    // button; the callers give both the same parent.
    QObject::connect(button, &QToolButton::clicked, button, [edit] { OpenLocalFolder(edit->GetText()); });
    return button;
}

// Returns the row so that a caller can append one more widget behind the listed ones, as the pages
// do with the folder buttons and the restart note.
QHBoxLayout* LabelledRow(QVBoxLayout* layout, QLabel* label, std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    bool stretched = false;
    for (QWidget* w : widgets) {
        // Numbers keep their own width; text fields take the rest of the row.
        const bool stretch = qobject_cast<QAbstractSpinBox*>(w) == nullptr;
        row->addWidget(w, stretch ? 1 : 0);
        stretched |= stretch;
    }
    // A row of numbers alone gets an empty stretch at its end, which keeps the spin box next to
    // its label. A widget appended afterwards comes behind that stretch, at the right edge.
    if (!stretched) row->addStretch(1);
    layout->addLayout(row);
    return row;
}

} // namespace

bool OpenLocalFolder(const std::string& folder) {
    // Relative, empty and non-folder texts end here with false, before the desktop is asked to do
    // anything.
    if (!IsAbsoluteFolder(folder)) return false;
    return QDesktopServices::openUrl(UrlOfPath(AbsoluteNormalPath(folder)));
}

// ---- Save ----------------------------------------------------------------------------------------

QWidget* TFormConfig::BuildSavePage() {
    // The page is made without a parent, so the caller has to place it. The signals are connected
    // at the end, once the page's own widgets exist, because UpdateEnabling reads them.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    EditJQual = MakeSpin(page, "EditJQual", 1, 100);
    LabelledRow(layout, new QLabel(DialogColon("Preferences", "JPGQuality", "JPEG quality"), page),
                {EditJQual});
    CheckGifOpt = MakeCheck(page, "CheckGifOpt", DialogPlain("Preferences", "OptimizeGIF", "Optimize GIF"));
    layout->addWidget(CheckGifOpt);

    auto* backup = new QGroupBox(DialogPlain("Backup", "Caption", "Backup"), page);
    auto* backupLayout = new QVBoxLayout(backup);
    CheckBackup = MakeCheck(backup, "CheckBackup", DialogPlain("Backup", "CreateBackup", "Create backups"));
    backupLayout->addWidget(CheckBackup);
    EditBackup = FolderEdit(backup, "EditBackup");
    auto* backupLabel = new QLabel(DialogColon("Backup", "FolderForBackup", "Folder"), backup);
    LabelledRow(backupLayout, backupLabel, {EditBackup});
    // The range starts at 1 because "no backups" is expressed by the check box, which ReadSavePage
    // stores as 0 generations.
    SpinBackupGen = MakeSpin(backup, "SpinBackupGen", 1, 99);
    auto* genLabel = new QLabel(DialogColon("Backup", "Generations", "Generations"), backup);
    btnBackupOpenFolder = OpenFolderButton(backup, "btnBackupOpenFolder", EditBackup);
    LabelledRow(backupLayout, genLabel, {SpinBackupGen})->addWidget(btnBackupOpenFolder);
    // The folder button is left out on purpose: its state depends on the folder and not on the
    // check box, so an existing backup folder can be opened while backups are off. The autosave
    // list below follows the same rule.
    FBackupControls = {EditBackup, backupLabel, SpinBackupGen, genLabel};
    layout->addWidget(backup);

    auto* autoSave = new QGroupBox(DialogPlain("AutoSave", "Caption", "Autosave"), page);
    auto* autoLayout = new QVBoxLayout(autoSave);
    CheckAutoSave =
        MakeCheck(autoSave, "CheckAutoSave",
                  DialogPlain("AutoSave", "SavesAutomaticallyInEdting", "Save automatically while editing"));
    autoLayout->addWidget(CheckAutoSave);
    EditAutoSave = FolderEdit(autoSave, "EditAutoSave");
    auto* autoLabel = new QLabel(DialogColon("AutoSave", "FolderForAutoSave", "Folder"), autoSave);
    LabelledRow(autoLayout, autoLabel, {EditAutoSave});
    SpinAutoSave = MakeSpin(autoSave, "SpinAutoSave", 1, 9999999);
    auto* countLabel =
        new QLabel(DialogColon("AutoSave", "CountOfActionsUntilSave", "Actions until a save"), autoSave);
    BtnAutoSaveOpenFolder = OpenFolderButton(autoSave, "BtnAutoSaveOpenFolder", EditAutoSave);
    LabelledRow(autoLayout, countLabel, {SpinAutoSave})->addWidget(BtnAutoSaveOpenFolder);
    ComboAutoSave = new QComboBox(autoSave);
    ComboAutoSave->setObjectName(QStringLiteral("ComboAutoSave"));
    // The position of an item is the number kept in AutoSaveClosing: 0, 1 or 2. Reordering the
    // items would change the meaning of settings already saved.
    ComboAutoSave->addItems({DialogPlain("AutoSave", "DoesNotSave", "Does not save"),
                             DialogPlain("AutoSave", "SavesAll", "Saves all"),
                             DialogPlain("AutoSave", "SavesExistentFilesOnly", "Saves existing files only")});
    auto* closeLabel = new QLabel(DialogColon("AutoSave", "InClosingAFile", "When a file closes"), autoSave);
    LabelledRow(autoLayout, closeLabel, {ComboAutoSave});
    FAutoSaveControls = {EditAutoSave, autoLabel, SpinAutoSave, countLabel, ComboAutoSave, closeLabel};
    layout->addWidget(autoSave);
    layout->addStretch(1);

    connect(CheckBackup, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    connect(CheckAutoSave, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    EditBackup->OnChange = [this](QWidget*) { UpdateEnabling(); };
    EditAutoSave->OnChange = [this](QWidget*) { UpdateEnabling(); };
    return page;
}

void TFormConfig::ShowSavePage(const TAppSettings& s) {
    // A count of 0 stands for "off", and the spin box cannot show it. With BackupGenerations 0 the
    // box is unticked and the number reads 1; with 5 it is ticked and reads 5. Autosave works
    // alike, but offers 100 when it is off.
    CheckBackup->setChecked(s.BackupGenerations > 0);
    EditBackup->SetText(s.BackupFolder);
    SpinBackupGen->setValue(std::max(1, s.BackupGenerations));
    CheckAutoSave->setChecked(s.AutoSaveUntil > 0);
    EditAutoSave->SetText(s.AutoSaveFolder);
    SpinAutoSave->setValue(s.AutoSaveUntil > 0 ? s.AutoSaveUntil : 100);
    // A stored value above 2 selects the last item instead of an index the list does not have.
    ComboAutoSave->setCurrentIndex(std::min<int>(s.AutoSaveClosing, 2));
}

void TFormConfig::ReadSavePage(TAppSettings& s) const {
    s.BackupFolder = EditBackup->GetText();
    // Unticking stores 0 in place of the number, so the number itself is not kept: the next
    // ShowSavePage starts again from 1 generation, or from 100 actions for autosave.
    s.BackupGenerations = CheckBackup->isChecked() ? SpinBackupGen->value() : 0;
    s.AutoSaveFolder = EditAutoSave->GetText();
    s.AutoSaveUntil = CheckAutoSave->isChecked() ? SpinAutoSave->value() : 0;
    // A combo box without a selection reports -1, which the cast to uint8_t would turn into 255;
    // the lower bound makes it 0.
    s.AutoSaveClosing = static_cast<uint8_t>(std::max(0, ComboAutoSave->currentIndex()));
}

void TFormConfig::UpdateEnabling() {
    // Reads widgets that belong to different pages, so all of them must have been created before a
    // signal or a direct call leads here.
    for (QWidget* w : FAutoZoomControls)
        w->setEnabled(CheckAutoZoom->isChecked());
    for (QWidget* w : FBackupControls)
        w->setEnabled(CheckBackup->isChecked());
    for (QWidget* w : FAutoSaveControls)
        w->setEnabled(CheckAutoSave->isChecked());
    btnBackupOpenFolder->setEnabled(IsAbsoluteFolder(EditBackup->GetText()));
    BtnAutoSaveOpenFolder->setEnabled(IsAbsoluteFolder(EditAutoSave->GetText()));
    // The label and the colour shape matter for the first choice only; for the others they are
    // hidden rather than disabled.
    const bool replacement = ComboIcoTr->currentIndex() == 0;
    LabelIcoTr->setVisible(replacement);
    ShapeIcoTr->setVisible(replacement);
}

// ---- System --------------------------------------------------------------------------------------

QWidget* TFormConfig::BuildSystemPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    SpinUndo = MakeSpin(page, "SpinUndo", 0, 100000);
    LabelledRow(layout,
                new QLabel(DialogColon("Preferences", "MaximumUndoLevels", "Maximum undo levels"), page),
                {SpinUndo});
    ComboLang = new QComboBox(page);
    ComboLang->setObjectName(QStringLiteral("ComboLang"));
    auto* restart =
        new QLabel(DialogPlain("Preferences", "RestartRequired", "(takes effect after a restart)"), page);
    restart->setStyleSheet(QStringLiteral("color: blue"));
    LabelledRow(layout, new QLabel(DialogColon("Preferences", "Language", "Language"), page), {ComboLang})
        ->addWidget(restart);
    CheckMulti =
        MakeCheck(page, "CheckMulti",
                  DialogPlain("Preferences", "AllowMultipleInstances", "Allow more than one editor"));
    CheckWacom = MakeCheck(page, "CheckWacom", DialogPlain("Preferences", "UseWacomTablet", "Erase with the eraser end of a tablet pen"));
    CheckCheckUpdate =
        MakeCheck(page, "CheckCheckUpdate",
                  DialogPlain("Preferences", "AutomaticallyCheckForUpdate", "Check for updates"));
    layout->addWidget(CheckMulti);
    layout->addWidget(CheckWacom);
    layout->addWidget(CheckCheckUpdate);

    auto* group = new QGroupBox(DialogPlain("Common", "PopupMenu", "Popup Menu"), page);
    auto* groupLayout = new QHBoxLayout(group);
    FTreePopup = new QTreeWidget(group);
    FTreePopup->setObjectName(QStringLiteral("TreePopup"));
    FTreePopup->setHeaderHidden(true);
    // In-place editing would change the shown text but not NodeCaption. Edits go through
    // EditMenuNode instead, which a double click calls.
    FTreePopup->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTreePopup->setContextMenuPolicy(Qt::CustomContextMenu);
    groupLayout->addWidget(FTreePopup, 1);
    auto* buttons = new QVBoxLayout;
    // Has to run before the loop below, because it creates the FActUp and FActDown actions that
    // the buttons are made from.
    BuildTreeMenu();
    for (QAction* action : {FActUp, FActDown}) {
        auto* button = MakeActionButton(group, action);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    groupLayout->addLayout(buttons);
    layout->addWidget(group, 1);

    connect(FTreePopup, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The entry under the pointer becomes current first, since the menu's actions work on the
        // current item and are enabled for it. A click on empty space keeps the earlier selection.
        // The position is relative to the viewport, hence the mapping through it.
        if (QTreeWidgetItem* item = FTreePopup->itemAt(pos)) FTreePopup->setCurrentItem(item);
        FTreeMenu->popup(FTreePopup->viewport()->mapToGlobal(pos));
    });
    connect(FTreePopup, &QTreeWidget::itemDoubleClicked, this, [this] { EditMenuNode(); });
    connect(FTreePopup, &QTreeWidget::currentItemChanged, this, [this] { UpdateTreeButtons(); });
    return page;
}

void TFormConfig::ShowSystemPage(const TAppSettings& s) {
    SpinUndo->setValue(s.UndoMax);
    // Cleared first so that showing the page again does not list the languages twice.
    ComboLang->clear();
    for (const TLangListItem& lang : FParams.Languages)
        ComboLang->addItem(QString::fromStdString(lang.Caption), lang.ID);
    // If no entry has this ID, findData gives -1 and the box shows no selection.
    ComboLang->setCurrentIndex(ComboLang->findData(FParams.LanguageID));
    CheckMulti->setChecked(FParams.AllowMultiInst);
}

void TFormConfig::ReadSystemPage(TAppSettings& s) const {
    // The spin box accepts 0, but at least 10 levels are stored: a typed 3 becomes 10. The
    // language and the multiple-instances choice are shown from FParams rather than s, and are not
    // written here.
    s.UndoMax = std::clamp(SpinUndo->value(), 10, 100000);
}

// ---- the context menu's tree ---------------------------------------------------------------------

void TFormConfig::BuildTreeMenu() {
    FTreeMenu = new QMenu(this);
    FTreeMenu->setObjectName(QStringLiteral("PopupTree"));
    QMenu* add = FTreeMenu->addMenu(DialogPlain("Common", "Add", "Add"));
    add->setObjectName(QStringLiteral("MenuAdd"));
    // The commands, one submenu per category in the order given.
    connect(add, &QMenu::aboutToShow, this, [this, add] {
        // Filled anew at each opening, so the submenus follow the functions FParams holds at that
        // time.
        add->clear();
        std::string category;
        QMenu* sub = nullptr;
        for (const TPopupFunction& f : FParams.Functions) {
            // A new submenu starts whenever the category differs from the one before. Categories
            // A, A, B, A would give three submenus with A twice, so the functions must arrive
            // grouped. The null test covers a first function whose category is empty, which equals
            // the initial value.
            if (sub == nullptr || f.Category != category) {
                category = f.Category;
                sub = add->addMenu(QString::fromStdString(category));
            }
            // The action keeps the index and not the function, and AddMenuCommand looks the
            // function up again when the entry is chosen.
            const int32_t index = f.ActionIndex;
            connect(sub->addAction(QString::fromStdString(f.Caption)), &QAction::triggered, this,
                    [this, index] { AddMenuCommand(index); });
        }
    });
    connect(FTreeMenu->addAction(DialogPlain("Preferences", "AddSeparator", "Add Separator")),
            &QAction::triggered, this, [this] { AddMenuSeparator(); });
    connect(FTreeMenu->addAction(DialogPlain("Preferences", "AddParent", "Add Parent...")),
            &QAction::triggered, this, [this] { AddMenuParent(); });
    FActEdit = FTreeMenu->addAction(DialogPlain("Common", "Edit", "Edit") + QStringLiteral("..."));
    connect(FActEdit, &QAction::triggered, this, [this] { EditMenuNode(); });
    FTreeMenu->addSeparator();
    FActUp = FTreeMenu->addAction(DialogPlain("Common", "MoveUp", "Move Up"));
    FActUp->setObjectName(QStringLiteral("actUp"));
    connect(FActUp, &QAction::triggered, this, [this] { MoveMenuNode(-1); });
    FActDown = FTreeMenu->addAction(DialogPlain("Common", "MoveDown", "Move Down"));
    FActDown->setObjectName(QStringLiteral("actDown"));
    connect(FActDown, &QAction::triggered, this, [this] { MoveMenuNode(1); });
    FTreeMenu->addSeparator();
    FActDelete = FTreeMenu->addAction(DialogPlain("Common", "Delete", "Delete"));
    connect(FActDelete, &QAction::triggered, this, [this] { DeleteMenuNode(); });
}

void TFormConfig::ShowMenu(const std::vector<TPopupNode>& nodes) {
    FTreePopup->clear();
    // The root is only a holder for the entries. It has no parent item, and that is how the other
    // methods recognise it and refuse to edit, move or delete it. ReadMenu returns its children
    // without it.
    auto* root = new QTreeWidgetItem(FTreePopup, QStringList{DialogPlain("Common", "Menus", "Menus")});
    root->setData(0, NodeData, GroupData);
    for (const TPopupNode& node : nodes)
        root->addChild(MakeNode(node));
    FTreePopup->expandAll();
    FTreePopup->setCurrentItem(root);
    UpdateTreeButtons();
}

std::vector<TPopupNode> TFormConfig::ReadMenu() const {
    std::vector<TPopupNode> nodes;
    const QTreeWidgetItem* root = FTreePopup->topLevelItem(0);
    // Before ShowMenu has filled the tree there is no root, and the result is an empty list.
    for (int i = 0; root != nullptr && i < root->childCount(); ++i)
        nodes.push_back(ReadNode(root->child(i)));
    return nodes;
}

void TFormConfig::UpdateTreeButtons() {
    QTreeWidgetItem* item = FTreePopup->currentItem();
    QTreeWidgetItem* parent = item != nullptr ? item->parent() : nullptr;
    // Moves stay among the children of one parent. With three children, the first (at 0) cannot go
    // up, and the last (at 2) cannot go down because 2 + 1 is not below 3. The root or no
    // selection leaves all four actions disabled; a separator can be moved and deleted but not
    // edited.
    const int at = parent != nullptr ? parent->indexOfChild(item) : -1;
    FActEdit->setEnabled(parent != nullptr && DataOf(item) != SeparatorData);
    FActDelete->setEnabled(parent != nullptr);
    FActUp->setEnabled(parent != nullptr && at > 0);
    FActDown->setEnabled(parent != nullptr && at + 1 < parent->childCount());
}

namespace {

// Where a new command or separator goes: before the selected entry, or at the end of the selected
// group, else at the end of the menu.
void InsertNode(QTreeWidget& tree, QTreeWidgetItem* node) {
    // Needs the root made by ShowMenu, since the last branch adds to it unchecked.
    QTreeWidgetItem* root = tree.topLevelItem(0);
    QTreeWidgetItem* selected = tree.currentItem();
    if (selected != nullptr && selected->parent() != nullptr && DataOf(selected) != GroupData) {
        QTreeWidgetItem* parent = selected->parent();
        parent->insertChild(parent->indexOfChild(selected), node);
    } else if (selected != nullptr && selected->parent() == root) {
        // Only a group directly under the root takes the node as its child. With a deeper group,
        // the root or nothing selected, the node goes to the end of the root.
        selected->addChild(node);
    } else {
        root->addChild(node);
    }
    tree.expandAll();
    // The new node becomes current, so the next insertion lands before it: adding command A and
    // then B gives B, A.
    tree.setCurrentItem(node);
    tree.scrollToItem(node);
}

} // namespace

void TFormConfig::AddMenuCommand(int32_t actionIndex) {
    const auto f = std::find_if(FParams.Functions.begin(), FParams.Functions.end(),
                                [&](const TPopupFunction& x) { return x.ActionIndex == actionIndex; });
    // An unknown index changes nothing and leaves FMenuChanged alone. The flag is set only after
    // the tree has really been altered.
    if (f == FParams.Functions.end()) return;
    InsertNode(*FTreePopup, MakeNode({actionIndex, f->Caption, {}}));
    FMenuChanged = true;
}

void TFormConfig::AddMenuSeparator() {
    InsertNode(*FTreePopup, MakeNode({SeparatorData, TPopupMenuMan::SeparatorText(), {}}));
    FMenuChanged = true;
}

void TFormConfig::AddMenuParent() {
    // The dialog runs before the tree is touched, so cancelling leaves no trace. Only its caption
    // is used; the node is made a group in any case.
    TPopupEntryParams entry{GroupData, {}, FParams.Functions};
    if (!EditPopupEntry(entry)) return;
    QTreeWidgetItem* root = FTreePopup->topLevelItem(0);
    QTreeWidgetItem* selected = FTreePopup->currentItem();
    QTreeWidgetItem* node = MakeNode({GroupData, entry.Caption, {}});
    if (selected != nullptr && selected->parent() != nullptr) {
        // Climbs from the selection to its ancestor directly under the root and inserts there, so
        // a group added this way is never nested. With an entry selected inside the second group,
        // the new group comes just before that second group.
        QTreeWidgetItem* top = selected;
        while (top->parent() != root)
            top = top->parent();
        root->insertChild(root->indexOfChild(top), node);
    } else {
        root->addChild(node);
    }
    // With the new group current, InsertNode puts the commands added next inside it.
    FTreePopup->setCurrentItem(node);
    FMenuChanged = true;
}

void TFormConfig::EditMenuNode() {
    QTreeWidgetItem* item = FTreePopup->currentItem();
    // The same conditions as for FActEdit, tested again because a double click arrives here
    // without passing through that action.
    if (item == nullptr || item->parent() == nullptr || DataOf(item) == SeparatorData) return;
    TPopupEntryParams entry{DataOf(item), NodeText(item), FParams.Functions};
    if (!EditPopupEntry(entry)) return;
    SetNodeText(item, entry.Caption);
    // The command is stored along with the caption, so the entry takes over whatever Data the
    // dialog returns.
    item->setData(0, NodeData, entry.Data);
    FMenuChanged = true;
}

void TFormConfig::MoveMenuNode(int step) {
    QTreeWidgetItem* item = FTreePopup->currentItem();
    QTreeWidgetItem* parent = item != nullptr ? item->parent() : nullptr;
    if (parent == nullptr) return;
    const int at = parent->indexOfChild(item);
    // Rejects a step past either end before the item is taken out of its parent.
    if (at + step < 0 || at + step >= parent->childCount()) return;
    // Taking an item out of the tree loses its expanded state, so it is noted here and restored
    // once the item is back in the view.
    const bool expanded = item->isExpanded();
    parent->takeChild(at);
    // After the removal, at + step is the final position in both directions. In A, B, C, moving B
    // down leaves A, C and inserts at 2, giving A, C, B; moving it up inserts at 0, giving B, A,
    // C.
    parent->insertChild(at + step, item);
    item->setExpanded(expanded);
    // The removal shifted the selection to another entry; selecting the moved one again lets the
    // user press the same button repeatedly.
    FTreePopup->setCurrentItem(item);
    FMenuChanged = true;
}

void TFormConfig::DeleteMenuNode() {
    QTreeWidgetItem* item = FTreePopup->currentItem();
    if (item == nullptr || item->parent() == nullptr) return;
    // Deleting the item also detaches it from its parent and deletes its children, so removing a
    // group removes its entries. The root is refused above, which keeps it available to InsertNode
    // and AddMenuParent.
    delete item;
    FMenuChanged = true;
    // Called after the item is gone, so that the positions and the child count no longer include
    // it.
    UpdateTreeButtons();
}

} // namespace vell
