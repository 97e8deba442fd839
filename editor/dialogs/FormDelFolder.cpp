/*
 * Edits the bookmarked folders as a list with buttons to delete, clear, move and sort. The tree
 * widget itself holds the data: each command reads it with Folders, changes that string list and
 * hands it to SetFolders, which refills the widget, restores a selection and updates the actions.
 * SetParams and GetParams convert between this list and the text form. There is no way to cancel,
 * as ExecuteFormDelFolder takes the list back after any kind of closing.
 */
#include "editor/dialogs/FormDelFolder.h"

#include <QAction>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "services/MessageSeam.h"

namespace vell {

namespace {

// Makes a button that triggers action and follows its enabled state. The text is copied once, and
// the state is passed on only when the action changes, so the actions must be updated after their
// buttons exist.
QPushButton* ActionButton(QWidget* parent, QAction* action, const char* name) {
    auto* button = new QPushButton(action->text(), parent);
    button->setObjectName(name);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
    return button;
}

} // namespace

TFormDelFolder::TFormDelFolder(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormDelFolder");
    setWindowTitle(DialogText("Bookmarks", "Caption", "Bookmarks"));
    auto* label = new QLabel(DialogLabel("Common", "List", 'L', "&List"), this);
    List = new QTreeWidget(this);
    List->setObjectName("List");
    List->setColumnCount(1);
    List->setHeaderLabels({DialogText("Common", "Path", "Path")});
    List->setRootIsDecorated(false);
    List->setMinimumSize(360, 200);
    label->setBuddy(List);

    actDel = new QAction(DialogAccel("Common", "Delete", 'D', "&Delete"), this);
    actClr = new QAction(DialogAccel("Common", "Clear", 'C', "&Clear") + QStringLiteral("..."), this);
    actUp = new QAction(DialogAccel("Common", "MoveUp", 'U', "Move &Up"), this);
    // D belongs to Delete and U to Move Up, so this one takes O; the letters on this form have to
    // stay distinct.
    actDown = new QAction(DialogAccel("Common", "MoveDown", 'O', "M&ove Down"), this);
    actSort = new QAction(DialogAccel("Common", "Sort", 'S', "&Sort"), this);
    actUp->setData(-1);
    actDown->setData(1);
    connect(actDel, &QAction::triggered, this, &TFormDelFolder::Delete);
    connect(actClr, &QAction::triggered, this, &TFormDelFolder::ClearAll);
    connect(actUp, &QAction::triggered, this, [this] { Move(-1); });
    connect(actDown, &QAction::triggered, this, [this] { Move(1); });
    connect(actSort, &QAction::triggered, this, &TFormDelFolder::Sort);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ActionButton(this, actDel, "BtnDel"));
    buttons->addWidget(ActionButton(this, actClr, "BtnClr"));
    buttons->addSpacing(8);
    buttons->addWidget(ActionButton(this, actUp, "BtnUp"));
    buttons->addWidget(ActionButton(this, actDown, "BtnDown"));
    buttons->addSpacing(8);
    buttons->addWidget(ActionButton(this, actSort, "BtnSort"));
    buttons->addStretch(1);
    auto* close = new QPushButton(DialogText("Common", "Close", "Close"), this);
    close->setObjectName("BtnClose");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(List, 1, 0);
    grid->addLayout(buttons, 1, 1);
    connect(List, &QTreeWidget::currentItemChanged, this, &TFormDelFolder::UpdateActions);
    // Run last, so that the buttons, already connected, take the disabled state of an empty list.
    UpdateActions();
}

void TFormDelFolder::SetParams(const std::string& folders) {
    SetFolders(BookmarkList(folders), 0);
}

std::string TFormDelFolder::GetParams() const {
    return BookmarkText(Folders());
}

QStringList TFormDelFolder::Folders() const {
    QStringList folders;
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        folders << List->topLevelItem(i)->text(0);
    return folders;
}

// Replaces the whole list and selects the row select; a number outside the list, such as -1,
// selects nothing. The actions are updated explicitly, because the number of folders can change
// without a change of the current item.
void TFormDelFolder::SetFolders(const QStringList& folders, int select) {
    List->clear();
    for (const QString& folder : folders)
        List->addTopLevelItem(new QTreeWidgetItem(QStringList{folder}));
    if (select >= 0 && select < List->topLevelItemCount()) List->setCurrentItem(List->topLevelItem(select));
    UpdateActions();
}

// Up needs a row above the selected one and Down a row below it: in a list of three with the first
// selected, Up is off and Down is on. Sorting needs at least two folders.
void TFormDelFolder::UpdateActions() {
    const int count = List->topLevelItemCount();
    const int at = List->currentItem() != nullptr ? List->indexOfTopLevelItem(List->currentItem()) : -1;
    actDel->setEnabled(at >= 0);
    actClr->setEnabled(count >= 1);
    actUp->setEnabled(at > 0);
    actDown->setEnabled(at >= 0 && at + 1 < count);
    actSort->setEnabled(count >= 2);
}

void TFormDelFolder::Delete() {
    QTreeWidgetItem* item = List->currentItem();
    if (item == nullptr) return;
    const int at = List->indexOfTopLevelItem(item);
    QStringList folders = Folders();
    folders.removeAt(at);
    // Selects the folder that moved up into the gap, or the new last one: deleting row 2 of three
    // selects row 1. An emptied list gives -1.
    SetFolders(folders, std::min(at, int(folders.size()) - 1));
}

void TFormDelFolder::ClearAll() {
    if (List->topLevelItemCount() == 0) return;
    const std::string text = DialogText("Message", "ClearItems", "Clear all items?").toStdString();
    if (ShowMessageBox(text, "Vellumar", miWarning, mbOKCancel) != mrOk) return;
    SetFolders({}, -1);
}

// Swaps the selected folder with its neighbour, step being -1 for up and 1 for down, and keeps it
// selected. A step past either end does nothing.
void TFormDelFolder::Move(int step) {
    QTreeWidgetItem* item = List->currentItem();
    if (item == nullptr) return;
    const int at = List->indexOfTopLevelItem(item);
    QStringList folders = Folders();
    if (at + step < 0 || at + step >= folders.size()) return;
    folders.swapItemsAt(at, at + step);
    SetFolders(folders, at + step);
}

void TFormDelFolder::Sort() {
    QStringList folders = Folders();
    // QStringList sorts with regard to case by default, so "Z" comes before "a". The selection
    // then goes to the first row, not to the folder selected before.
    folders.sort();
    SetFolders(folders, 0);
}

void ExecuteFormDelFolder(QWidget* parent, std::string& folders) {
    TFormDelFolder form(parent);
    form.SetParams(folders);
    form.exec();
    folders = form.GetParams();
}

} // namespace vell
