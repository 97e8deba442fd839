/*
 * A modal dialog that edits one bookmark: its caption, its folder and what it does with the
 * subfolder setting. Execute fills the dialog from the caller's bookmark, runs it and writes the
 * result back only after OK. The folder is held twice, as bytes in FFolder and as text in
 * EditPath, because the text may not be able to show every byte of a name; Bookmark gives both to
 * NewNameBytes to get the folder's bytes.
 */
#include "browser/FormBook.h"

#include "browser/BrowseText.h"
#include "browser/FileRename.h"
#include "platform/PathBytes.h"
#include "widgets/WinPlace.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vell {

// A value other than bsInclude and bsExclude gets the text for keeping the status, matching the
// constructor, which selects bsKeep for values past bsExclude.
QString BookmarkSubText(uint8_t sub) {
    switch (sub) {
    case bsInclude:
        return Text("Browser", "IncludeSubfolder");
    case bsExclude:
        return Text("Browser", "NotIncludeSubfolder");
    default:
        return Text("Browser", "KeepCurrentStatus");
    }
}

// Gives "" when the user cancels or the choice is not a folder, which PickFolder takes as no
// change.
QString ChooseExistingFolder(QWidget* parent, const QString& start) {
    const QString chosen =
        QFileDialog::getExistingDirectory(parent, QString(), start, QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) return {};
    const QFileInfo info(chosen);
    // A chosen link is replaced by the folder it leads to. For a broken link canonicalFilePath is
    // empty, and the isDir test below then gives "".
    const QString folder = info.isSymLink() ? info.canonicalFilePath() : info.absoluteFilePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}

TFormBook::TFormBook(const TBookmark& bookmark, QWidget* parent) : TFormLang(parent) {
    setObjectName(QStringLiteral("FormBook"));
    setWindowTitle(Text("Bookmarks", "Caption"));
    // Held as a function so that a caller can put another chooser in its place; PickFolder also
    // copes with an empty one.
    ChooseFolder = [this](const QString& start) { return ChooseExistingFolder(this, start); };
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    EditCap = new QLineEdit(QString::fromStdString(bookmark.Caption), this);
    EditCap->setObjectName(QStringLiteral("EditCap"));
    auto* labelCap = new QLabel(Label("Common", "Caption", 'C'), this);
    labelCap->setBuddy(EditCap);
    grid->addWidget(labelCap, 0, 0);
    grid->addWidget(EditCap, 0, 1, 1, 2);
    FFolder = bookmark.Folder;
    EditPath = new QLineEdit(PathText(FFolder), this);
    EditPath->setObjectName(QStringLiteral("EditPath"));
    EditPath->setMinimumWidth(320);
    auto* labelPath = new QLabel(Label("Common", "Folder", 'F'), this);
    labelPath->setBuddy(EditPath);
    btnFolder = new QPushButton(QStringLiteral("..."), this);
    btnFolder->setObjectName(QStringLiteral("btnFolder"));
    // Push buttons in a dialog are auto-default, so without this Enter could open the folder
    // chooser instead of pressing OK.
    btnFolder->setAutoDefault(false);
    btnFolder->setFixedWidth(btnFolder->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    connect(btnFolder, &QPushButton::clicked, this, &TFormBook::PickFolder);
    grid->addWidget(labelPath, 1, 0);
    grid->addWidget(EditPath, 1, 1);
    grid->addWidget(btnFolder, 1, 2);
    ComboSub = new QComboBox(this);
    ComboSub->setObjectName(QStringLiteral("ComboSub"));
    // The row number is also the stored value: the line below selects by it and Bookmark casts it
    // back. The entries must therefore stay in the order of the values, starting at 0.
    for (uint8_t sub : {bsKeep, bsInclude, bsExclude})
        ComboSub->addItem(BookmarkSubText(sub));
    ComboSub->setCurrentIndex(bookmark.Sub <= bsExclude ? int(bookmark.Sub) : int(bsKeep));
    auto* labelSub = new QLabel(Label("Browser", "Subfolder", 'S'), this);
    labelSub->setBuddy(ComboSub);
    grid->addWidget(labelSub, 2, 0);
    grid->addWidget(ComboSub, 2, 1, 1, 2);
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(Text("Common", "Ok"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(Text("Common", "Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// FFolder and the text are set together, so they name the same folder after a choice. The chooser
// starts from the text as it stands, including what the user typed.
void TFormBook::PickFolder() {
    const QString folder = ChooseFolder ? ChooseFolder(EditPath->text()) : QString();
    if (folder.isEmpty()) return;
    FFolder = QFile::encodeName(folder).toStdString();
    EditPath->setText(folder);
}

TBookmark TFormBook::Bookmark() const {
    TBookmark bookmark;
    bookmark.Caption = EditCap->text().toStdString();
    bookmark.Folder = NewNameBytes(FFolder, EditPath->text());
    // currentIndex is -1 when nothing is selected; max turns that into 0 instead of letting the
    // cast make it 255.
    bookmark.Sub = static_cast<uint8_t>(std::max(0, ComboSub->currentIndex()));
    return bookmark;
}

// On false the caller's bookmark is unchanged. The fields are read after exec returns, while the
// dialog and its widgets still exist.
bool TFormBook::Execute(TBookmark& bookmark, QWidget* parent) {
    TFormBook dialog(bookmark, parent);
    PlaceWhollyOnScreen(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    bookmark = dialog.Bookmark();
    return true;
}

} // namespace vell
