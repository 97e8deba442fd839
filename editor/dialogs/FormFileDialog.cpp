/*
 * Runs the open and save dialogs by embedding Qt's own file dialog as a child widget between a
 * bookmark bar and an area for image previews and save options. A filter string of the form
 * description|masks|description|masks feeds both Qt's name filters and the default extension, and
 * the two are matched by position. A change of type passes through DoTypeChange, which settles the
 * extension and the typed name and then emits TypeChanged, on which the image dialogs renew their
 * preview. Execute runs the window and the accepted names are kept in FChosen, from which FileName
 * and Files turn shown text back into paths. Bookmarks live in the combo while the window is open
 * and return to AppSettings on closing.
 */
#include "editor/dialogs/FormFileDialog.h"

#include <algorithm>

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormDelFolder.h"
#include "editor/dialogs/ShownNameFileDialog.h"
#include "platform/PathBytes.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

// ---- bookmarks and filters ----

QStringList BookmarkList(const std::string& text) {
    // The pattern takes a run of CR and LF as one break, so "/a/\r\n\r\n/b/" gives two folders. A
    // break at the start or end of the text still leaves an empty piece, which the isEmpty test
    // drops.
    QStringList folders;
    for (const QString& line :
         QString::fromStdString(text).split(QRegularExpression(QStringLiteral("[\r\n]+"))))
        if (!line.isEmpty()) folders << line;
    return folders;
}

// Writes the folders in list order with CRLF between them and none at the end, a form BookmarkList
// splits again. An empty list gives an empty text.
std::string BookmarkText(const QStringList& folders) {
    return folders.join(QStringLiteral("\r\n")).toStdString();
}

// Keeps the list with the latest folder first and without duplicates. The closing slash is added
// before the search, so "/a" and "/a/" count as one bookmark. A known folder moves to the front,
// one already there stays, and a new one is put in front, after which the oldest entries fall off
// the end beyond MaxFolderBookmarks.
void AddBookmark(QStringList& folders, const QString& folder) {
    if (folder.isEmpty()) return;
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    const qsizetype at = folders.indexOf(path);
    if (at > 0) folders.move(at, 0);
    if (at < 0) folders.prepend(path);
    while (folders.size() > MaxFolderBookmarks)
        folders.removeLast();
}

namespace {

// Splits the filter at each bar, so "A|*.a|B|*.b" gives four fields, descriptions at even and
// masks at odd positions. A bar at the end yields one more, empty field; the loop condition lets
// start equal the size for that case, where substr is still valid. An empty filter gives no
// fields.
std::vector<std::string> FilterFields(const std::string& filter) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= filter.size() && !filter.empty()) {
        const size_t bar = filter.find('|', start);
        fields.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return fields;
}

// Whether the 0-based entry index of the filter has the mask "*." + ext among its masks (any case).
bool EntryOwnsExt(const std::string& filter, int32_t index, const QString& ext) {
    const std::vector<std::string> fields = FilterFields(filter);
    // Masks follow their description, so entry 0 has its masks in field 1 and entry 1 in field 3.
    const size_t at = size_t(index) * 2 + 1;
    if (index < 0 || at >= fields.size() || ext.isEmpty()) return false;
    for (const QString& mask : QString::fromStdString(fields[at]).split(QLatin1Char(';')))
        if (mask.trimmed().compare(QStringLiteral("*.") + ext, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Rows of the file list kept in sight beside what is below it; on a screen too small for them, fewer,
// down to a few.
constexpr int ListRows = 8, FewestListRows = 3;

// The file list and the file table of the dialog (one shows at a time).
QList<QAbstractItemView*> FileViews(QFileDialog& dialog) {
    // These are the object names Qt gives the views of its widget-based dialog. If none matches,
    // the list is empty and the height rules simply have nothing to act on.
    return dialog.findChildren<QAbstractItemView*>(QRegularExpression(QStringLiteral("^(list|tree)View$")));
}

// A view's height with rows rows of files.
int ViewHeightFor(QAbstractItemView& view, int rows) {
    // The row height is an estimate from the font, not a measured row. With a frame of 1 and a
    // font height of 16, eight rows take 2 + 8 * 20 = 162 pixels, and a table with a visible
    // header adds the header's height.
    int height = 2 * view.frameWidth() + rows * (view.fontMetrics().height() + 4);
    if (auto* tree = qobject_cast<QTreeView*>(&view); tree != nullptr && !tree->isHeaderHidden())
        height += tree->header()->sizeHint().height();
    return height;
}

} // namespace

// Gives the first mask of the 0-based entry in upper case, so "JPEG|*.jpg;*.jpeg" with index 0
// gives "*.JPG". An index outside the filter gives an empty string, which MaskExt in turn takes as
// no extension; callers rely on this when no type is selected and the index is -1.
std::string FilterMask(const std::string& filter, int32_t index) {
    const std::vector<std::string> fields = FilterFields(filter);
    const size_t at = size_t(index) * 2 + 1;
    if (index < 0 || at >= fields.size()) return {};
    return QString::fromStdString(fields[at])
        .section(QLatin1Char(';'), 0, 0)
        .trimmed()
        .toUpper()
        .toStdString();
}

// Turns the first mask into a bare lower-case extension: "*.JPG;*.JPEG" gives "jpg". Masks that
// name no single extension, such as "*.*" or "*.tif?", give an empty string, and so does anything
// not starting with "*.".
std::string MaskExt(const std::string& mask) {
    const QString first = QString::fromStdString(mask).section(QLatin1Char(';'), 0, 0).trimmed();
    if (first.size() < 3 || !first.startsWith(QStringLiteral("*."))) return {};
    const QString ext = first.mid(2);
    if (ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?'))) return {};
    return ext.toLower().toStdString();
}

// Rewrites each pair for Qt, which wants the masks in parentheses and separated by spaces: "JPEG
// (*.jpg;*.jpeg)|*.jpg;*.jpeg" becomes "JPEG (*.jpg *.jpeg)". Each complete pair must yield
// exactly one entry in the same order, because GetFilterIndex finds a position in Qt's list and
// FilterMask looks it up in the original string. A last description without masks is left out.
QStringList QtNameFilters(const std::string& filter) {
    const std::vector<std::string> fields = FilterFields(filter);
    QStringList names;
    for (size_t i = 0; i + 1 < fields.size(); i += 2) {
        QString description = QString::fromStdString(fields[i]).trimmed();
        // The description names its masks already; Qt reads them from the last parentheses.
        const qsizetype open = description.lastIndexOf(QLatin1Char('('));
        if (open > 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(open).trimmed();
        QStringList masks;
        for (const QString& mask : QString::fromStdString(fields[i + 1]).split(QLatin1Char(';')))
            if (!mask.trimmed().isEmpty()) masks << mask.trimmed();
        names << description + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return names;
}

// ---- the dialog with the bookmark bar ----

TCustomOpenVellDialog::TCustomOpenVellDialog(QWidget* parent, bool save, bool image)
    : TFormLang(parent), FSave(save) {
    setObjectName(save ? "SaveDialog" : "OpenDialog");
    // A caller that opens the dialog for something else gives it that command's caption.
    setWindowTitle(save ? DialogText("ActionName", "FileSaveAs", "Save As")
                        : DialogText("ActionName", "FileOpen", "Open"));
    setSizeGripEnabled(true);
    // Only the image dialogs scale the sizes of the bar by the screen's DPI; the plain ones use
    // the numbers as they are.
    const auto px = [image](int32_t v) { return image ? ScaleByDpi(v) : v; };

    FFolderPanel = new QFrame(this);
    FFolderPanel->setObjectName("FolderPanel");
    auto* bar = new QHBoxLayout(FFolderPanel);
    bar->setContentsMargins(0, 0, 0, 0);
    FFolderLabel = new QLabel(FFolderPanel);
    FFolderLabel->setObjectName("FolderLabel");
    FFolderCombo = new QComboBox(FFolderPanel);
    FFolderCombo->setObjectName("FolderCombo");
    FFolderCombo->setEditable(false);
    FFolderCombo->setMinimumWidth(px(image ? 320 : 350));
    FFolderCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FFolderAdd = new QToolButton(FFolderPanel);
    FFolderAdd->setObjectName("FolderAdd");
    FFolderAdd->setText(QStringLiteral("+"));
    FFolderDel = new QToolButton(FFolderPanel);
    FFolderDel->setObjectName("FolderDel");
    FFolderDel->setText(QStringLiteral("..."));
    for (QToolButton* button : {FFolderAdd, FFolderDel})
        button->setFixedSize(px(22), px(20));
    bar->addWidget(FFolderLabel);
    bar->addWidget(FFolderCombo, 1);
    bar->addWidget(FFolderAdd);
    bar->addWidget(FFolderDel);

    FDialog = new TShownNameFileDialog(this, Qt::Widget);
    FDialog->setObjectName("FileDialog");
    // The views and the name field are looked up among the child widgets, and only Qt's own dialog
    // has them. A native one could not be embedded in the layout either.
    FDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // QDialog gives itself the dialog window type when constructed with plain widget flags, so the
    // flags are set again here; otherwise it would open as a separate window instead of sitting in
    // the layout.
    FDialog->setWindowFlags(Qt::Widget);
    FDialog->setSizeGripEnabled(false);
    FDialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    FDialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);

    FBelow = new QWidget(this);
    FBelow->setObjectName("BelowArea");
    auto* below = new QVBoxLayout(FBelow);
    below->setContentsMargins(0, 0, 0, 0);
    FBelow->setVisible(image);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(FFolderPanel);
    layout->addWidget(FDialog, 1);
    layout->addWidget(FBelow);
    setMinimumWidth(507);
    for (QAbstractItemView* view : FileViews(*FDialog))
        view->setMinimumHeight(ViewHeightFor(*view, ListRows));

    connect(FFolderAdd, &QToolButton::clicked, this, &TCustomOpenVellDialog::AddBookmarkClick);
    connect(FFolderDel, &QToolButton::clicked, this, &TCustomOpenVellDialog::EditBookmarksClick);
    // The activated signal comes only from the user's choice, so filling the combo or setting its
    // index in code does not change the folder.
    connect(FFolderCombo, qOverload<int>(&QComboBox::activated), this, &TCustomOpenVellDialog::GoToBookmark);
    connect(FDialog, &QFileDialog::filterSelected, this, [this] { DoTypeChange(); });
    connect(FDialog, &QFileDialog::filesSelected, this,
            [this](const QStringList& files) { FChosen = files; });
    // Accepting or cancelling the inner dialog ends the outer one with the same result, so exec in
    // Execute returns what the user chose inside.
    connect(FDialog, &QDialog::finished, this, [this](int result) { done(result); });
    if (QLineEdit* edit = NameEdit())
        connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
            // Keeps the text before the latest change. DoTypeChange needs it to undo Qt's edit of
            // the name: when "pic.png" has just become "pic.*", FNameBefore still holds "pic.png".
            FNameBefore = FNameNow;
            FNameNow = text;
        });
    UpdateTexts();
}

TCustomOpenVellDialog::~TCustomOpenVellDialog() = default;

void TCustomOpenVellDialog::UpdateTexts() {
    FFolderLabel->setText(DialogColon("Common", "Folder", "Folder"));
    FFolderAdd->setToolTip(DialogText("FileDialog", "BookmarkAdd", "Add the folder to the bookmarks"));
    FFolderDel->setToolTip(DialogText("FileDialog", "BookmarkEdit", "Edit the bookmarks"));
}

void TCustomOpenVellDialog::SetFilter(const std::string& filter) {
    // The original string is kept beside Qt's list because the masks for DefaultExt are read from
    // it; both must be set together.
    FFilter = filter;
    FDialog->setNameFilters(QtNameFilters(filter));
}

void TCustomOpenVellDialog::SetFilterIndex(int32_t index) {
    const QStringList names = FDialog->nameFilters();
    // The index is 1-based, and one outside the list changes nothing.
    if (index < 1 || index > names.size()) return;
    QLineEdit* edit = NameEdit();
    // Selecting a filter can make Qt change the suffix of the name, so the typed text is saved and
    // put back before DoTypeChange applies this dialog's own rule to it.
    const QString typed = edit != nullptr ? edit->text() : QString();
    FDialog->selectNameFilter(names[index - 1]);
    if (edit != nullptr) edit->setText(typed);
    DoTypeChange();
}

// The result is 1-based; indexOf gives -1 when the selected filter is not in the list, which
// becomes 0.
int32_t TCustomOpenVellDialog::GetFilterIndex() const {
    return int32_t(FDialog->nameFilters().indexOf(FDialog->selectedNameFilter())) + 1;
}

void TCustomOpenVellDialog::SelectFilterByExt(const std::string& ext) {
    // The first pass compares the whole first mask, so ".png" is looked for as "*.PNG". Only if no
    // type leads with the extension does the second pass look through the other masks, so a type's
    // main extension wins over a secondary one elsewhere. With no match the selected type stays.
    const std::string wanted = "*" + QString::fromStdString(ext).toUpper().toStdString();
    const int32_t count = int32_t(FDialog->nameFilters().size());
    for (int32_t i = 0; i < count; ++i)
        if (FilterMask(FFilter, i) == wanted) {
            SetFilterIndex(i + 1);
            return;
        }
    // A second extension of a type (".jpeg" of "*.jpg;*.jpeg") picks that type and stays the name's.
    const QString own = QString::fromStdString(ext).remove(0, ext.starts_with('.') ? 1 : 0);
    for (int32_t i = 0; i < count; ++i)
        if (EntryOwnsExt(FFilter, i, own)) {
            SetFilterIndex(i + 1);
            if (AutoDefaultExt) DefaultExt = own.toLower().toStdString();
            return;
        }
}

void TCustomOpenVellDialog::DoTypeChange() {
    // With AutoDefaultExt off, the caller's DefaultExt survives a change of type. With it on, a
    // type such as "*.*" empties it, and the line below then clears Qt's suffix too.
    if (AutoDefaultExt) DefaultExt = MaskExt(FilterMask(FFilter, GetFilterIndex() - 1));
    FDialog->setDefaultSuffix(QString::fromStdString(DefaultExt));
    if (!FSave) {
        emit TypeChanged();
        return;
    }
    // A typed name with an extension takes the type's one; a name without keeps none.
    if (QLineEdit* edit = NameEdit()) {
        QString name = edit->text();
        // Qt's own type change gives a name the suffix of the filter's first mask, "*" for "*.*".
        const QString suffix = QFileInfo(name).suffix();
        if (suffix.contains(QLatin1Char('*')) || suffix.contains(QLatin1Char('?'))) name = FNameBefore;
        // The dot must lie beyond the first character after the last slash. In "photo.png" the
        // slash is -1 and the dot 5, so with a DefaultExt of "jpg" the name becomes "photo.jpg".
        // In ".profile" the dot is 0, which is not greater than -1 + 1, so the name is left whole;
        // a dot in a folder's name is passed over in the same way.
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // An extension the type owns already (".jpeg" for JPEG) is kept.
        const bool owned = dot > slash + 1 && EntryOwnsExt(FFilter, GetFilterIndex() - 1, name.mid(dot + 1));
        if (dot > slash + 1 && !DefaultExt.empty() && !owned)
            name = name.left(dot + 1) + QString::fromStdString(DefaultExt);
        edit->setText(name);
    }
    // Emitted after the name is settled, because the image dialogs read the name field in answer
    // to it to choose the file to preview.
    emit TypeChanged();
}

void TCustomOpenVellDialog::SetInitialDir(const std::string& folder) {
    if (folder.empty()) return;
    const std::string shown = IsTextPath(folder) ? folder : TextFolderOf(folder);
    if (!shown.empty()) FDialog->setDirectory(PathText(shown));
}

void TCustomOpenVellDialog::SetFileName(const std::string& fileName) {
    const QString name = PathText(fileName);
    const size_t slash = fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : fileName.substr(0, slash);
    if (slash != std::string::npos && !IsTextPath(folder) && IsFolder(folder)) {
        // A folder the dialog cannot show: it opens at the nearest one it can, the rest goes with the name.
        const std::string shown = TextFolderOf(folder);
        if (!shown.empty()) {
            FDialog->setDirectory(PathText(shown));
            // Skips the shown folder and the slash after it. For a shown folder "/data" the rest
            // starts at 6; the root is itself the slash, so there it starts at 1.
            const size_t from = shown == "/" ? 1 : shown.size() + 1;
            FDialog->selectFile(PathText(fileName.substr(from)));
            return;
        }
    }
    if (name.contains(QLatin1Char('/'))) {
        const QFileInfo info(name);
        // A folder that does not exist leaves the dialog where it is, but the name is still taken
        // over.
        if (info.dir().exists()) FDialog->setDirectory(info.absolutePath());
        FDialog->selectFile(info.fileName());
    } else {
        FDialog->selectFile(name);
    }
}

void TCustomOpenVellDialog::SetMultiSelect(bool value) {
    // A save has one target, so the request is ignored there and the file mode stays AnyFile.
    if (!FSave) FDialog->setFileMode(value ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
}

void TCustomOpenVellDialog::SetTitle(const QString& title) {
    setWindowTitle(title);
}

bool TCustomOpenVellDialog::Execute() {
    // The dialog can be run more than once; without this a cancelled run would still hold the
    // files of the run before.
    FChosen.clear();
    UpdateTexts();
    if (exec() != QDialog::Accepted || FChosen.isEmpty()) return false;
    if (!FSave || FDialog->testOption(QFileDialog::DontConfirmOverwrite)) return true;
    // Qt asked before replacing a file it could see; one it showed as text only is asked about here.
    const QString shown = FChosen.front();
    const std::string file = FileName();
    struct stat st {};
    // If the shown text exists as a path, Qt has asked already. Otherwise the real bytes are
    // checked, and a failing lstat means there is nothing to replace. Unlike stat, lstat also
    // finds a link whose target is gone. Answering No makes Execute return false; the dialog is
    // not shown again.
    if (QFileInfo::exists(shown) || ::lstat(file.c_str(), &st) != 0) return true;
    std::string text = LangOr("Message", "ConfirmReplace", "%s already exists. Replace it?");
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, file);
    return ShowMessageBox(text, MainCaption, miQuestion, mbYesNoDefaultNo) == mrYes;
}

std::string TCustomOpenVellDialog::FileName() const {
    return FChosen.isEmpty() ? std::string() : PathOfShownText(FChosen.front());
}

std::vector<std::string> TCustomOpenVellDialog::Files() const {
    std::vector<std::string> files;
    for (const QString& file : FChosen)
        files.push_back(PathOfShownText(file));
    return files;
}

std::string TCustomOpenVellDialog::Directory() const {
    return PathOfShownText(FDialog->directory().absolutePath());
}

QLineEdit* TCustomOpenVellDialog::NameEdit() const {
    // Found by the object name Qt gives the field. The result can be null, so callers test it
    // before use.
    return FDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

void TCustomOpenVellDialog::showEvent(QShowEvent* event) {
    // The embedded dialog hides itself when it finishes; each showing starts it again.
    FDialog->show();
    FillFolderCombo();
    DoTypeChange();
    TFormLang::showEvent(event);
    KeepListUsable();
    // Typing goes into the name, as in any file dialog.
    if (QLineEdit* edit = NameEdit()) edit->setFocus();
}

bool TCustomOpenVellDialog::event(QEvent* event) {
    const bool handled = TFormLang::event(event);
    // The layout has just taken the new minimums of what it holds (and made the dialog grow).
    if (event->type() == QEvent::LayoutRequest && isVisible()) KeepListUsable();
    return handled;
}

void TCustomOpenVellDialog::KeepListUsable() {
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr || layout() == nullptr) return;
    const QRect available = screen->availableGeometry();
    // The inside of the dialog may take the screen's available height less the window manager's frame.
    const int room = available.height() - std::max(0, frameGeometry().height() - height());
    // Positive when the dialog has height to spare, negative when it is too tall. With a room of
    // 738 and a minimum of 800 it is -62, so a list with a minimum of 162 goes down to 100, as
    // long as that lies between the heights for FewestListRows and ListRows.
    const int slack = room - layout()->totalMinimumSize().height();
    // The list gives up rows only while the dialog would not fit, and takes them back when it does; each
    // change comes back here once the layouts have taken it.
    for (QAbstractItemView* view : FileViews(*FDialog)) {
        const int least = std::clamp(view->minimumHeight() + slack, ViewHeightFor(*view, FewestListRows),
                                     ViewHeightFor(*view, ListRows));
        // Setting a new minimum leads to another LayoutRequest and so back into this method.
        // Leaving an equal value alone is what ends that round.
        if (least != view->minimumHeight()) view->setMinimumHeight(least);
    }
    // Shrinking works only if the layout's minimum fits into the room, since resize cannot go
    // below the minimum height.
    if (height() > room && minimumHeight() <= room) resize(width(), room);
    // A dialog that has grown stays on the screen.
    const QRect outer = frameGeometry();
    // The bottom of a QRect is its last pixel, hence the + 1: with an available area of rows 0 to
    // 767 and a window 700 high, the top moves to 68. A window taller than the area keeps its top
    // edge visible.
    if (outer.bottom() > available.bottom())
        move(x(), std::max(available.top(), available.bottom() + 1 - outer.height()));
}

void TCustomOpenVellDialog::done(int result) {
    // Runs for OK and Cancel alike, so bookmarks added with the button are kept even when no file
    // is chosen.
    StoreFolderCombo();
    QToolTip::hideText();
    TFormLang::done(result);
}

void TCustomOpenVellDialog::FillFolderCombo() {
    FFolderCombo->clear();
    FFolderCombo->addItems(BookmarkList(AppSettings.FavFolder));
    // Clears the selection that adding items to an empty combo makes, so no bookmark looks like
    // the current folder.
    FFolderCombo->setCurrentIndex(-1);
}

void TCustomOpenVellDialog::StoreFolderCombo() {
    QStringList folders;
    for (int i = 0; i < FFolderCombo->count(); ++i)
        folders << FFolderCombo->itemText(i);
    AppSettings.FavFolder = BookmarkText(folders);
}

void TCustomOpenVellDialog::AddBookmarkClick() {
    QStringList folders;
    for (int i = 0; i < FFolderCombo->count(); ++i)
        folders << FFolderCombo->itemText(i);
    // Changes only the combo; the settings get the new list from StoreFolderCombo when the dialog
    // closes or the bookmark editor opens.
    AddBookmark(folders, FDialog->directory().absolutePath());
    FFolderCombo->clear();
    FFolderCombo->addItems(folders);
    FFolderCombo->setCurrentIndex(folders.isEmpty() ? -1 : 0);
}

void TCustomOpenVellDialog::EditBookmarksClick() {
    // Bookmarks added since the dialog opened are so far only in the combo, so they are stored
    // first; otherwise the editor would start from an older list and the refill below would lose
    // them.
    StoreFolderCombo();
    std::string text = AppSettings.FavFolder;
    ExecuteFormDelFolder(this, text);
    AppSettings.FavFolder = text;
    FillFolderCombo();
}

void TCustomOpenVellDialog::GoToBookmark(int index) {
    if (index < 0 || index >= FFolderCombo->count()) return;
    const QString folder = FFolderCombo->itemText(index);
    // Only an existing folder is opened; the typed name stays as it was.
    if (!QFileInfo(folder).isDir()) return;
    QLineEdit* edit = NameEdit();
    const QString typed = edit != nullptr ? edit->text() : QString();
    FDialog->setDirectory(folder);
    if (edit != nullptr) edit->setText(typed);
}

// ---- the image dialogs ----

// The preview picture: drawn as the file dialogs draw it, "(None)" without one.
class TOpenVellDialog::TPreviewBox : public QWidget {
public:
    TPreviewBox(TOpenVellDialog* owner, QWidget* parent) : QWidget(parent), FOwner(owner) {
        setObjectName("PaintBox");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const TFilePreview& preview = FOwner->Preview();
        if (!preview.Shown || preview.Fitted.isNull()) {
            painter.drawText(rect(), Qt::AlignCenter, DialogText("FileDialog", "None", "(None)"));
            return;
        }
        // Only the position comes from this rectangle. Fitted is drawn unscaled, since it was
        // requested for the size of this box, which sits in a panel of fixed size.
        const QRect target = PreviewRect(preview.Picture.size(), size());
        painter.drawImage(target.topLeft(), preview.Fitted);
    }
    void mouseDoubleClickEvent(QMouseEvent*) override { FOwner->ShowPopupPreview(); }

private:
    TOpenVellDialog* FOwner;
};

TOpenVellDialog::TOpenVellDialog(QWidget* parent, bool save) : TCustomOpenVellDialog(parent, save, true) {
    FPicturePanel = new QFrame(BelowArea());
    FPicturePanel->setObjectName("PicturePanel");
    auto* row = new QHBoxLayout(FPicturePanel);
    row->setContentsMargins(4, 4, 4, 4);
    auto* paintPanel = new QFrame(FPicturePanel);
    paintPanel->setObjectName("PaintPanel");
    paintPanel->setFrameShape(QFrame::Panel);
    paintPanel->setFrameShadow(QFrame::Sunken);
    paintPanel->setLineWidth(2);
    const int box = ScaleByDpi(120);
    paintPanel->setFixedSize(box, box);
    auto* paintLayout = new QVBoxLayout(paintPanel);
    paintLayout->setContentsMargins(2, 2, 2, 2);
    FPaintBox = new TPreviewBox(this, paintPanel);
    paintLayout->addWidget(FPaintBox);
    FPreviewButton = new QToolButton(FPicturePanel);
    FPreviewButton->setObjectName("PreviewButton");
    FPreviewButton->setText(QStringLiteral("\u2922"));
    FPreviewButton->setToolTip(DialogText("Common", "Preview", "Preview"));
    FPreviewButton->setFixedSize(ScaleByDpi(23), ScaleByDpi(22));
    FPreviewButton->setEnabled(false);
    FPictureLabel = new QLabel(FPicturePanel);
    FPictureLabel->setObjectName("PictureLabel");
    FPictureLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* facts = new QVBoxLayout;
    facts->addWidget(FPreviewButton, 0, Qt::AlignLeft);
    facts->addWidget(FPictureLabel, 1);
    row->addWidget(paintPanel, 0, Qt::AlignTop);
    row->addLayout(facts, 1);
    BelowArea()->layout()->addWidget(FPicturePanel);

    FLoader = new TPreviewLoader(this);
    connect(FLoader, &TPreviewLoader::Loaded, this, &TOpenVellDialog::ShowPreview);
    connect(FileDialog(), &QFileDialog::currentChanged, this, &TOpenVellDialog::SelectionChanged);
    // Another type changes the name (a save) or what the list shows: the preview is of the file chosen
    // now, not of the one before.
    connect(this, &TCustomOpenVellDialog::TypeChanged, this, [this] {
        // The name field goes first because a save may have just had its extension changed there,
        // while the list's selection can still be the earlier file. An absolute typed path stays
        // as it is; a plain name is taken in the shown folder.
        const QLineEdit* edit = NameEdit();
        if (edit != nullptr && !edit->text().isEmpty()) {
            SelectionChanged(FileDialog()->directory().absoluteFilePath(edit->text()));
            return;
        }
        const QStringList selected = FileDialog()->selectedFiles();
        SelectionChanged(selected.isEmpty() ? QString() : selected.front());
    });
    connect(FPreviewButton, &QToolButton::clicked, this, &TOpenVellDialog::ShowPopupPreview);
}

void TOpenVellDialog::SelectionChanged(const QString& path) {
    // A name typed as shown (U+FFFD for bytes that are not UTF-8) previews the file it stands for.
    const std::string file =
        path.isEmpty() ? std::string() : PathOfShownText(QFileInfo(path).absoluteFilePath());
    // Only regular files reach the loader, and stat follows links, so a link to a picture is
    // previewed. An empty path, a missing file, a folder or a pipe gets an empty request and an
    // empty preview, which clears the earlier picture.
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        FLoader->Request({}, {});
        ShowPreview(TFilePreview{});
        return;
    }
    FLoader->Request(file, FPaintBox->size());
}

void TOpenVellDialog::showEvent(QShowEvent* event) {
    TCustomOpenVellDialog::showEvent(event);
    // The file the dialog opens on is previewed at once, not only after a click.
    const QStringList selected = FileDialog()->selectedFiles();
    SelectionChanged(selected.isEmpty() ? QString() : selected.front());
}

bool TOpenVellDialog::PreviewBusy() const {
    return FLoader->Busy();
}

QString TOpenVellDialog::PictureText() const {
    // Without a preview the label is emptied instead of showing zeros.
    if (!FPreview.Shown) return {};
    const QString modified = QLocale().toString(FPreview.Modified, QLocale::ShortFormat);
    return DialogColon("Common", "Size", "Size") +
           QStringLiteral(" %1 x %2  %3 bpp\n\n").arg(FPreview.Width).arg(FPreview.Height).arg(FPreview.Bpp) +
           DialogColon("Common", "NumberOfFrames", "Frames") +
           QStringLiteral(" %1\n\n").arg(FPreview.Frames) + DialogColon("Common", "FileSize", "File size") +
           QLatin1Char(' ') + QString::fromStdString(FormatThousands(FPreview.FileSize)) +
           QStringLiteral("\n\n") + DialogText("FileDialog", "Modified", "Modified") + QLatin1Char(' ') +
           modified;
}

// Takes results from the loader as well as the empty preview from SelectionChanged, so the
// picture, the facts and the button always change together.
void TOpenVellDialog::ShowPreview(const TFilePreview& preview) {
    FPreview = preview;
    FPictureLabel->setText(PictureText());
    FPreviewButton->setEnabled(FPreview.Shown);
    FPaintBox->update();
}

void TOpenVellDialog::ShowPopupPreview() {
    if (!FPreview.Shown) return;
    QDialog form(this, Qt::Tool);
    form.setObjectName("PreviewForm");
    form.setWindowTitle(DialogText("Common", "Preview", "Preview"));
    form.setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(&form);
    area->setAlignment(Qt::AlignCenter);
    auto* picture = new QLabel;
    picture->setObjectName("PreviewImage");
    picture->setPixmap(QPixmap::fromImage(FPreview.Picture));
    picture->setContentsMargins(5, 5, 5, 5);
    area->setWidget(picture);
    layout->addWidget(area);
    // 1:1 where the screen allows; a larger picture scrolls inside a window that stays on the screen.
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // The 10 added below is the label's margin of 5 on both sides. With a frame width of 1, an 800
    // x 600 picture wants 814 x 614. The limit is nine tenths of the available area and applies to
    // each side by itself: on 1000 x 800 a picture 2000 wide gets a window 900 wide and scrolls
    // sideways.
    const int frame = 2 * area->frameWidth() + 2;
    const QSize wanted(FPreview.Picture.width() + 10 + frame, FPreview.Picture.height() + 10 + frame);
    const QSize size = wanted.boundedTo(available.size() * 9 / 10);
    form.resize(size);
    form.move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    form.exec();
}

void TOpenVellDialog::done(int result) {
    // The picture may be large; the dialog keeps nothing of it once closed.
    FLoader->Request({}, {});
    // The next showing asks for the preview again in showEvent, so clearing it here costs nothing
    // but a new load.
    FPreview = TFilePreview{};
    FPictureLabel->clear();
    FPreviewButton->setEnabled(false);
    TCustomOpenVellDialog::done(result);
}

// ---- the image save dialog ----

TSaveVellDialog::TSaveVellDialog(QWidget* parent) : TOpenVellDialog(parent, true) {
    FOptionGroup = new QGroupBox(PicturePanel());
    FOptionGroup->setObjectName("OptionGroup");
    FOptionGroup->setMinimumSize(ScaleByDpi(176), ScaleByDpi(170));
    // The parent takes this layout as its own, and DoTypeChange reaches it through
    // FOptionGroup->layout().
    new QVBoxLayout(FOptionGroup);
    FOptionGroup->hide();
    PicturePanel()->layout()->addWidget(FOptionGroup);
}

void TSaveVellDialog::DoTypeChange() {
    // The base must run first: it sets the DefaultExt from which the option panel is chosen.
    TOpenVellDialog::DoTypeChange();
    FOptionGroup->setTitle(DialogText("Common", "Option", "Option"));
    // The old type's controls go without writing their values: only closing with OK collects.
    delete FOptionPanel;
    // The new panel starts from Options, which still holds the values of the last collection. A
    // null result means the type has no options and hides the group; it also replaces the pointer
    // just deleted.
    FOptionPanel = MakeSaveOptionPanel(DefaultExt, Options, FOptionGroup);
    if (FOptionPanel != nullptr) FOptionGroup->layout()->addWidget(FOptionPanel);
    FOptionGroup->setVisible(FOptionPanel != nullptr);
}

void TSaveVellDialog::done(int result) {
    // The values are read before the base closes the dialog, so Options is up to date when Execute
    // returns. Cancel leaves Options as it was.
    if (result == QDialog::Accepted && FOptionPanel != nullptr) FOptionPanel->Collect(Options);
    TOpenVellDialog::done(result);
}

} // namespace vell
