/*
 * Runs the main window of a thumbnail browser: folder tree, drives, filter and options on the
 * left, a thumbnail grid or a detail list on the right, status bar below, and a separate preview
 * window. Choosing a folder, a filter or the subfolder option leads to Rescan, which searches the
 * folder, reconciles the thumbnail list with what was found and queues the thumbnails with the
 * loader. Loaded pictures, folder changes and loader messages come back as events taken in
 * event(). BrowseOptions is shared by the views, and the loader works from a copy, so a change to
 * it has to be followed by PushParams. Thumbnails are held by plain pointers, which are cleared
 * when one leaves the list.
 */
#include "browser/FormBrowse.h"

#include "browser/Bookmarks.h"
#include "browser/BrowseBookmarks.h"
#include "browser/BrowseFileActions.h"
#include "browser/BrowseMessages.h"
#include "browser/BrowsePrefRanges.h"
#include "browser/BrowseText.h"
#include "browser/DesktopCalls.h"
#include "browser/FormBook.h"

#include "browser/FolderRefresh.h"
#include "browser/FolderTree.h"
#include "browser/FormPreview.h"
#include "browser/FormWait.h"
#include "browser/NameHint.h"
#include "browser/SearchBar.h"
#include "widgets/StatusPanel.h"
#include "browser/ThumbListModel.h"
#include "formats/FileTypes.h"
#include "platform/PathBytes.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"
#include "widgets/WinPlace.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStorageInfo>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace vell {

// One set for the whole program: ReadSettings fills it, painting and LoadParams read it, the
// preview's OnClosed puts its last rectangle in it, and SaveSettings writes it back.
TBrowseOptions BrowseOptions;

// Brings stored limits into the ranges the preferences use, so a setting edited by hand cannot
// reach the search or the loader out of range. Size is not limited here; ViewIndexForSize deals
// with a size it does not know.
void ClampBrowseOptions(TBrowseOptions& options) {
    options.SearchMax = SearchMaxRange.Clamp(options.SearchMax);
    options.AnimeMax = AnimeMaxRange.Clamp(options.AnimeMax);
    options.MemoryMax = MemoryMaxRange.Clamp(options.MemoryMax);
}

// The search starts at 1, so 0, the detail view, is the answer both for its own table entry and
// for a size that is in no entry.
int32_t ViewIndexForSize(int32_t size) {
    for (int32_t i = 1; i < static_cast<int32_t>(CellSizeTable.size()); ++i)
        if (CellSizeTable[i] == size) return i;
    return 0;
}

namespace {

constexpr const char* Section = "Browse";

} // namespace

// Climbs from the folder towards the root until a directory is found. With /a/b/c given and only
// /a left, it tries /a/b/c, then /a/b, and answers /a. It stops at the root itself, and a relative
// path of which nothing exists ends as an empty string.
std::string NearestExistingFolder(const std::string& folder) {
    std::filesystem::path path(folder);
    std::error_code error;
    // The error code keeps is_directory from throwing; a folder that cannot be examined counts as
    // missing, and the climb goes on.
    while (path.has_relative_path() && !std::filesystem::is_directory(path, error))
        path = path.parent_path();
    return path.string();
}

// ---- the window ---------------------------------------------------------------------------------------

TFormBrowse::TFormBrowse(const std::string& startFolder, TThumbLoader loader, bool startLoader) {
    setObjectName(QStringLiteral("FormBrowse"));
    FThumbList = std::make_unique<TThumbList>();
    FLoader = std::make_unique<TThumbPaint>(this, std::move(loader));
    // A thumbnail about to leave the list must not stay behind in the loader's queue or in the
    // window's plain pointers, which would then point at freed memory. A new member that holds a
    // thumbnail has to be cleared here too.
    FThumbList->OnRemoving = [this](TThumbnail* thumb) {
        FLoader->Forget(thumb);
        if (thumb == FCurrent) FCurrent = nullptr;
        if (thumb == FHintThumb) FHintThumb = nullptr;
        if (thumb == FPendingPreview) FPendingPreview = nullptr;
    };
    // The name is changed only on OK; after Cancel it is as the caller passed it.
    AskNewName = [this](QString& name) {
        bool ok = false;
        const QString answer = QInputDialog::getText(
            this, Text("Browser", "Rename"), Text("Browser", "InputNewName"), QLineEdit::Normal, name, &ok);
        if (ok) name = answer;
        return ok;
    };
    BuildActions();
    BuildWindow();
    FRefresh = new TFolderRefresh(statusBar(), this);
    FRefresh->AutoRefresh = [this] { return FCheckRefresh->isChecked(); };
    // Posted and not called: the rescan then starts from the event loop through event(), not in
    // the middle of the call that noticed the change.
    FRefresh->OnRefresh = [this] { QCoreApplication::postEvent(this, new QEvent(WM_FOLDERCHANGED)); };
    FRefresh->OnRescan = [this] { Rescan(); };
    FWinPlace = new TWinPlace(this, QStringLiteral("WinPlace"));
    FWinPlace->KeyName = "Place";
    // ReadSettings divides the splitter by the window's width, so the window's placement has to be
    // restored before it.
    FWinPlace->RestorePlacement();
    setWindowTitle(QStringLiteral("VellBrowser ver.") + QString::fromStdString(GetAppVersionText()));
    QCoreApplication::setApplicationName(QStringLiteral("VellBrowser"));
    FSearchBar->ReadHistory();
    ApplyTexts();
    ReadSettings(startFolder);
    FBookmarks = new TBrowseBookmarks(this, menuBook, actBookAdd, actBookEdit, BookmarkFileName());
    FBookmarks->CurrentFolder = [this] { return FFolder; };
    FBookmarks->JumpToFolder = [this](const std::string& folder, uint8_t sub) { JumpToFolder(folder, sub); };
    FFileActions = new TBrowseFileActions(this);
    // After ReadSettings, which leaves the stored filter index as a property for this call to pick
    // up.
    FillFilter();
    FThumbList->SetAnimation(FCheckAnime->isChecked());
    FTimerAnime->setInterval(100);
    if (FCheckAnime->isChecked()) FTimerAnime->start();
    PushParams();
    // Before the loader runs: a reader's message box on its thread must never reach a widget.
    InstallLoaderMessageRelay(this);
    if (startLoader) StartLoader();
    // The stored size decides the view: SetViewIndex sets Detail anew from the index, so the
    // Detail setting read earlier does not count here.
    SetViewIndex(ViewIndexForSize(BrowseOptions.Size));
    // Until this is set Rescan returns at once, so nothing in the setup above can start a scan of
    // a half-built window. The call below is the first real one.
    FCreated = true;
    Rescan();
}

TFormBrowse::~TFormBrowse() {
    // The file actions watch widgets that are destroyed after this body, when this is no longer a
    // TFormBrowse: they go first, and with them their event filters.
    delete FFileActions;
    // Nothing that still runs during the teardown may find the deleted object through this
    // pointer.
    FFileActions = nullptr;
    // The thread goes before the thumbnails it may be loading.
    FLoader.reset();
    // Only after the loader is gone, since its thread could raise a message up to then.
    RemoveLoaderMessageRelay();
    // The callback goes through FLoader, which is already gone; freeing the list below must not
    // call it.
    FThumbList->OnRemoving = nullptr;
    // The rows point at thumbnails, so they go before the list that owns them.
    FListModel->Clear();
    FThumbList.reset();
    delete FHint;
}

void TFormBrowse::StartLoader() {
    FLoader->Resume();
}

// Makes the actions and menus without texts; ApplyTexts fills those in. The object names stay the
// same in every language.
void TFormBrowse::BuildActions() {
    auto make = [this](const char* name) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    actFileOpen = make("actFileOpen");
    connect(actFileOpen, &QAction::triggered, this, &TFormBrowse::OpenFile);
    actFileOpenVell = make("actFileOpenVell");
    connect(actFileOpenVell, &QAction::triggered, this, &TFormBrowse::OpenInEditor);
    actFileProp = make("actFileProp");
    connect(actFileProp, &QAction::triggered, this, &TFormBrowse::ShowFileProperties);
    actFileOpenFolder = make("actFileOpenFolder");
    connect(actFileOpenFolder, &QAction::triggered, this, [this] {
        if (FFolder.empty()) return;
        // The file manager shows the folder with the current file picked.
        std::error_code error;
        // The current file may have been removed since the last scan; the folder is then shown
        // without a file picked. The error code keeps the check from throwing.
        const bool withFile = FCurrent && std::filesystem::exists(FCurrent->Path, error);
        ShowInFolder(withFile ? FCurrent->Path : FFolder, this);
    });
    actFileExit = make("actFileExit");
    connect(actFileExit, &QAction::triggered, this, &QWidget::close);
    // The two bookmark actions are not connected here: the constructor hands them, with the menu,
    // to TBrowseBookmarks.
    actBookAdd = make("actBookAdd");
    actBookEdit = make("actBookEdit");

    menuFile = menuBar()->addMenu(QString());
    menuFile->addActions({actFileOpen, actFileOpenVell, actFileProp, actFileOpenFolder});
    menuFile->addSeparator();
    menuFile->addAction(actFileExit);
    actFilePreferences = make("actFilePreferences");
    connect(actFilePreferences, &QAction::triggered, this, &TFormBrowse::EditPreferences);
    // Put before Exit, so it stands below the separator: Preferences, then Exit.
    menuFile->insertAction(actFileExit, actFilePreferences);
    menuBook = menuBar()->addMenu(QString());
    menuBook->addActions({actBookAdd, actBookEdit});
    menuBook->addSeparator();
}

void TFormBrowse::BuildWindow() {
    FSplitter = new QSplitter(Qt::Horizontal, this);
    FSplitter->setObjectName(QStringLiteral("Splitter1"));
    setCentralWidget(FSplitter);

    FPanel1 = new QWidget(FSplitter);
    FPanel1->setObjectName(QStringLiteral("Panel1"));
    FPanel1->setMinimumWidth(64);
    auto* left = new QVBoxLayout(FPanel1);
    left->setContentsMargins(8, 8, 8, 8);
    FLabelFolder = new QLabel(FPanel1);
    left->addWidget(FLabelFolder);
    FDirModel = new TFolderTreeModel(this);
    // Before the tree's selection model is made: a removed folder moves the tree's current item to a
    // sibling, and the shown folder's removal must lead to its parent instead.
    connect(FDirModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this] { FTreeRemoving = true; });
    // Queued, because the model is still finishing the removal here and SetFolder would move the
    // tree's current row in the midst of it. The parent is worked out when the queued call runs,
    // from the folder shown at that time.
    connect(FDirModel, &QAbstractItemModel::rowsRemoved, this, [this] {
        FTreeRemoving = false;
        if (!FFolder.empty() && !IsFolder(FFolder))
            QMetaObject::invokeMethod(this, [this] { SetFolder(NearestExistingFolder(FFolder)); },
                                      Qt::QueuedConnection);
    });
    FDirList = new QTreeView(FPanel1);
    FDirList->setObjectName(QStringLiteral("DirList"));
    FDirList->setModel(FDirModel);
    FDirList->setHeaderHidden(true);
    FLabelFolder->setBuddy(FDirList);
    // A folder opened again shows the subfolders made or removed since it was read.
    connect(FDirList, &QTreeView::expanded, FDirModel, &TFolderTreeModel::RefreshAt);
    left->addWidget(FDirList, 1);
    // Connected after setModel, which gives the tree a new selection model; a connection made
    // earlier would listen to the old one.
    connect(FDirList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // FSuppressChange is on while code moves the selection, FTreeRemoving while a
                // removal does. Neither is a choice of the user, so neither may change the folder
                // or scan.
                if (FSuppressChange || FTreeRemoving || !current.isValid()) return;
                FFolder = FDirModel->Path(current);
                Rescan();
            });

    FLabelDrive = new QLabel(FPanel1);
    left->addWidget(FLabelDrive);
    FDrive = new QComboBox(FPanel1);
    FDrive->setObjectName(QStringLiteral("Drive"));
    FLabelDrive->setBuddy(FDrive);
    left->addWidget(FDrive);
    FillDrives();
    // The activated signal comes from the user's choice and not from code, so filling the list in
    // FillDrives never changes the folder. The item's data holds the root, its text only the
    // label.
    connect(FDrive, &QComboBox::activated, this, [this](int index) {
        const QString root = FDrive->itemData(index).toString();
        if (!root.isEmpty()) SetFolder(root.toStdString());
    });
    FBtnNet = new QPushButton(FPanel1);
    FBtnNet->setObjectName(QStringLiteral("btnNet"));
    left->addWidget(FBtnNet, 0, Qt::AlignRight);
    // The animation rests while the folder dialog is open and starts again only if it was running
    // before. A cancelled dialog answers an empty string, and the folder stays.
    connect(FBtnNet, &QPushButton::clicked, this, [this] {
        const bool animating = FTimerAnime->isActive();
        FTimerAnime->stop();
        const QString chosen = ChooseExistingFolder(this, PathText(FFolder));
        if (animating) FTimerAnime->start();
        if (!chosen.isEmpty()) SetFolder(QFile::encodeName(chosen).toStdString());
    });
    FCheckSub = new QCheckBox(FPanel1);
    FCheckSub->setObjectName(QStringLiteral("CheckSub"));
    left->addWidget(FCheckSub);
    // The toggled signal is raised by setChecked in code as well, hence the test of
    // FSuppressChange. The other check boxes below use clicked, which comes from the user alone,
    // so SetHighQuality and SetAnimation can set their own box without being called again.
    connect(FCheckSub, &QCheckBox::toggled, this, [this] {
        if (!FSuppressChange) Rescan();
    });
    FLabelType = new QLabel(FPanel1);
    left->addWidget(FLabelType);
    FFilter = new QComboBox(FPanel1);
    FFilter->setObjectName(QStringLiteral("Filter"));
    FLabelType->setBuddy(FFilter);
    left->addWidget(FFilter);
    connect(FFilter, &QComboBox::activated, this, [this] { Rescan(); });

    FRadioSize = new QGroupBox(FPanel1);
    FRadioSize->setObjectName(QStringLiteral("RadioSize"));
    auto* sizes = new QGridLayout(FRadioSize);
    // Two by two, in the order of the view index: 0 and 1 in the upper row, 2 and 3 in the lower.
    // The index goes straight to SetViewIndex, so this order has to match CellSizeTable and the
    // texts in ApplyTexts.
    for (int32_t i = 0; i < 4; ++i) {
        FSizeItems[i] = new QRadioButton(FRadioSize);
        sizes->addWidget(FSizeItems[i], i / 2, i % 2);
        connect(FSizeItems[i], &QRadioButton::clicked, this, [this, i] { SetViewIndex(i); });
    }
    left->addWidget(FRadioSize);
    FCheckRefresh = new QCheckBox(FPanel1);
    FCheckRefresh->setObjectName(QStringLiteral("CheckRefresh"));
    left->addWidget(FCheckRefresh);
    // Turned on: what changed while it was off shows at once.
    connect(FCheckRefresh, &QCheckBox::clicked, this, [this](bool on) {
        if (on) Rescan();
    });
    FCheckHigh = new QCheckBox(FPanel1);
    FCheckHigh->setObjectName(QStringLiteral("CheckHigh"));
    left->addWidget(FCheckHigh);
    connect(FCheckHigh, &QCheckBox::clicked, this, &TFormBrowse::SetHighQuality);
    FCheckAnime = new QCheckBox(FPanel1);
    FCheckAnime->setObjectName(QStringLiteral("CheckAnime"));
    left->addWidget(FCheckAnime);
    connect(FCheckAnime, &QCheckBox::clicked, this, &TFormBrowse::SetAnimation);
    auto* buttons = new QHBoxLayout;
    FBtnRefresh = new QPushButton(FPanel1);
    FBtnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    connect(FBtnRefresh, &QPushButton::clicked, this, &TFormBrowse::Rescan);
    FBtnConfig = new QPushButton(FPanel1);
    FBtnConfig->setObjectName(QStringLiteral("btnConfig"));
    connect(FBtnConfig, &QPushButton::clicked, this, &TFormBrowse::EditPreferences);
    buttons->addWidget(FBtnRefresh);
    buttons->addWidget(FBtnConfig);
    left->addLayout(buttons);

    auto* panelMain = new QWidget(FSplitter);
    panelMain->setObjectName(QStringLiteral("PanelMain"));
    BuildViews(panelMain);
    // A wider window gives the added width to the thumbnails; the left panel keeps its own.
    FSplitter->setStretchFactor(0, 0);
    FSplitter->setStretchFactor(1, 1);

    const std::array<int, 5> widths{200, 280, 80, 80, 50};
    for (size_t i = 0; i < FStatus.size(); ++i) {
        FStatus[i] = new TStatusPanel(this);
        // The name and the picture's facts (or why it is not shown) may be cut, with the whole on hover;
        // the size, the date and the rest are not.
        FStatus[i]->SetWidths(widths[i], i >= 2);
        // The second panel takes the width that is left over.
        statusBar()->addWidget(FStatus[i], i == 1 ? 1 : 0);
    }
    FHint = new TQrHintWindow(FGrid);
    // Another window coming to the front takes the hint away.
    connect(qApp, &QApplication::focusWindowChanged, this, [this] { FHint->HideHint(); });
    FTimerAnime = new QTimer(this);
    // The cells are moved on by the timer's interval, not by measured time. A tick that comes late
    // therefore slows the animation and skips no frames.
    connect(FTimerAnime, &QTimer::timeout, this, [this] { AnimateCells(FTimerAnime->interval()); });
    resize(900, 600);
}

// Sets the texts of the widgets and actions that BuildActions and BuildWindow made without any, so
// both must have run before.
void TFormBrowse::ApplyTexts() {
    FLabelFolder->setText(Label("Common", "Folder", 'O'));
    FLabelDrive->setText(Label("Common", "Drive", 'V'));
    FLabelType->setText(Label("Common", "FileType", 'T'));
    FRadioSize->setTitle(TextAccel("Common", "View", 'V'));
    const char* items[] = {"Detail", "Small", "Medium", "Large"};
    for (int32_t i = 0; i < 4; ++i)
        FSizeItems[i]->setText(Text("Browser", items[i]));
    FCheckHigh->setText(TextAccel("Browser", "HighQuality", 'H'));
    FBtnNet->setText(TextAccel("Browser", "BrowseFolder", 'W') + QStringLiteral("..."));
    FCheckRefresh->setText(TextAccel("Browser", "AutoRefresh", 'A'));
    FCheckSub->setText(TextAccel("Browser", "IncludeSubfolder", 'I'));
    FCheckAnime->setText(TextAccel("Browser", "AnimationPreview", 'N'));
    FBtnConfig->setText(TextAccel("ActionName", "FilePreferences", 'P') + QStringLiteral("..."));
    actFilePreferences->setText(TextAccel("ActionName", "FilePreferences", 'P') + QStringLiteral("..."));
    FBtnRefresh->setText(TextAccel("Browser", "Refresh", 'R'));
    actFileOpen->setText(Text("Browser", "OpenFile"));
    actFileOpenVell->setText(Text("Browser", "OpenVell") + QStringLiteral("..."));
    actFileProp->setText(Text("Common", "Properties") + QStringLiteral("..."));
    actFileOpenFolder->setText(Text("Browser", "OpenFolder"));
    actFileExit->setText(TextAccel("ActionName", "FileExit", 'X'));
    actBookAdd->setText(Text("Browser", "AddBookmark") + QStringLiteral("..."));
    actBookEdit->setText(Text("Browser", "ManageBookmarks") + QStringLiteral("..."));
    menuFile->setTitle(TextAccel("Common", "File", 'F'));
    menuBook->setTitle(TextAccel("Bookmarks", "Caption", 'B'));
    FSearchBar->ApplyTexts();
    ApplyListTexts();
}

// Fills BrowseOptions and the widgets from the settings and chooses the first folder. It starts no
// scan; the constructor does that once the rest is ready. Most fallbacks are the values
// BrowseOptions already holds, so those defaults are kept in the struct alone.
void TFormBrowse::ReadSettings(const std::string& startFolder) {
    TBrowseOptions& o = BrowseOptions;
    o.Size = ReadSettingInteger(Section, "Size", 80);
    o.Detail = ReadSettingBool(Section, "Detail", false);
    o.Resample = ReadSettingBool(Section, "Resample", true);
    o.SearchMax = ReadSettingInteger(Section, "SearchMax", o.SearchMax);
    o.AnimeMax = ReadSettingInteger(Section, "AnimeMax", o.AnimeMax);
    o.MemoryMax = ReadSettingInteger(Section, "MemoryMax", o.MemoryMax);
    o.ZoomSmall = ReadSettingBool(Section, "ZoomSmall", o.ZoomSmall);
    o.ZoomSmallPixelPerfect = ReadSettingBool(Section, "ZoomSmallPixelPerfect", o.ZoomSmallPixelPerfect);
    o.AnimeAllRead = ReadSettingBool(Section, "AnimeAllRead", o.AnimeAllRead);
    o.NotifyMax = ReadSettingBool(Section, "NotifyMax", o.NotifyMax);
    o.ZoomInPreview = ReadSettingBool(Section, "ZoomInPreview", o.ZoomInPreview);
    o.ZoomInPreviewPixelPerfect =
        ReadSettingBool(Section, "ZoomInPreviewPixelPerfect", o.ZoomInPreviewPixelPerfect);
    o.ZoomInPreviewNoZoomOut = ReadSettingBool(Section, "ZoomInPreviewNoZoomOut", o.ZoomInPreviewNoZoomOut);
    o.X = ReadSettingInteger(Section, "X", 0);
    o.Y = ReadSettingInteger(Section, "Y", 0);
    o.CX = ReadSettingInteger(Section, "CX", 0);
    o.CY = ReadSettingInteger(Section, "CY", 0);
    // Before the constructor passes these values on to the loader through PushParams.
    ClampBrowseOptions(o);
    // The filter list is still empty and cannot take an index, so the number waits in a property
    // until FillFilter has the items.
    FFilter->setProperty("storedIndex", ReadSettingInteger(Section, "Mask", 0));
    // A stored 0 or less means no width is known, and 240 is used. In a window 900 wide, 240
    // leaves 660 for the thumbnails; a stored 850 would leave 50, which is raised to 100.
    const int32_t panel = ReadSettingInteger(Section, "Panel", 0);
    if (panel > 0)
        FSplitter->setSizes({panel, std::max(100, width() - panel)});
    else
        FSplitter->setSizes({240, std::max(100, width() - 240)});
    // CheckSub reacts to toggled, which setChecked raises too; setting the boxes is not a request
    // to scan.
    FSuppressChange = true;
    FCheckRefresh->setChecked(ReadSettingBool(Section, "AutoRefresh", true));
    FCheckAnime->setChecked(ReadSettingBool(Section, "Animation", false));
    FCheckSub->setChecked(ReadSettingBool(Section, "SubFolder", false));
    FCheckHigh->setChecked(o.Resample);
    FSuppressChange = false;
    // A width of 0 means none was stored, and the column keeps the one it has. Others are brought
    // into 16 to 4000: a stored 5 becomes 16, so a column cannot vanish from the view.
    for (int32_t column = 0; column < TThumbListModel::ColumnCount; ++column) {
        const int32_t width = ReadSettingInteger(Section, "ListWidth" + std::to_string(column), 0);
        if (width > 0) FListView->setColumnWidth(column, std::clamp(width, 16, 4000));
    }
    FitColumnsToHeaders();
    // The folder asked for at the start comes first, then the stored one, and the home folder if
    // the one chosen is not a folder. A start folder that does not exist goes straight to the home
    // folder, not to the stored one.
    std::string folder = startFolder;
    if (folder.empty()) folder = PathOfStoredText(ReadSettingString(Section, "Path", ""));
    if (!IsFolder(folder)) folder = QFile::encodeName(QDir::homePath()).toStdString();
    FFolder = NormalFolder(folder);
    SelectFolderInTree(FFolder);
}

// Writes what ReadSettings reads, under the same keys; a new setting needs a line in both. X, Y,
// CX and CY are the preview's rectangle, which its OnClosed puts into BrowseOptions, so an open
// preview has to be closed before this runs.
void TFormBrowse::SaveSettings() {
    const TBrowseOptions& o = BrowseOptions;
    FSearchBar->WriteHistory();
    WriteSettingInteger(Section, "Size", o.Size);
    WriteSettingBool(Section, "Detail", o.Detail);
    WriteSettingBool(Section, "Resample", o.Resample);
    // Without a chosen filter the index is -1; 0 is stored for it.
    WriteSettingInteger(Section, "Mask", std::max(0, FFilter->currentIndex()));
    WriteSettingInteger(Section, "Panel", FSplitter->sizes().value(0));
    WriteSettingString(Section, "Path", StoredPathText(FFolder));
    WriteSettingBool(Section, "SubFolder", FCheckSub->isChecked());
    WriteSettingInteger(Section, "X", o.X);
    WriteSettingInteger(Section, "Y", o.Y);
    WriteSettingInteger(Section, "CX", o.CX);
    WriteSettingInteger(Section, "CY", o.CY);
    WriteSettingInteger(Section, "SearchMax", o.SearchMax);
    WriteSettingInteger(Section, "AnimeMax", o.AnimeMax);
    WriteSettingInteger(Section, "MemoryMax", o.MemoryMax);
    WriteSettingBool(Section, "ZoomSmall", o.ZoomSmall);
    WriteSettingBool(Section, "ZoomSmallPixelPerfect", o.ZoomSmallPixelPerfect);
    WriteSettingBool(Section, "AutoRefresh", FCheckRefresh->isChecked());
    WriteSettingBool(Section, "Animation", FCheckAnime->isChecked());
    WriteSettingBool(Section, "AnimeAllRead", o.AnimeAllRead);
    WriteSettingBool(Section, "NotifyMax", o.NotifyMax);
    WriteSettingBool(Section, "ZoomInPreview", o.ZoomInPreview);
    WriteSettingBool(Section, "ZoomInPreviewPixelPerfect", o.ZoomInPreviewPixelPerfect);
    WriteSettingBool(Section, "ZoomInPreviewNoZoomOut", o.ZoomInPreviewNoZoomOut);
    for (int32_t column = 0; column < TThumbListModel::ColumnCount; ++column)
        WriteSettingInteger(Section, "ListWidth" + std::to_string(column), FListView->columnWidth(column));
}

// Fills the list from a filter text of names and masks in turn, parted by bars.
// Images|*.png|All|*.* gives the items Images and All, with *.png and *.* at the same indexes of
// FFilterMasks. The two lists have to stay in step, since Rescan finds the mask by the item's
// index.
void TFormBrowse::FillFilter() {
    FFilter->clear();
    FFilterMasks.clear();
    const std::string filter = FileFilterList ? FileFilterList->GetOpenFilter() : std::string();
    std::vector<std::string> parts;
    size_t start = 0;
    // The end position itself still counts, so a text that ends in a bar yields one more, empty
    // part. The test for an empty text keeps that from yielding a part of its own.
    while (start <= filter.size() && !filter.empty()) {
        size_t end = filter.find('|', start);
        if (end == std::string::npos) end = filter.size();
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    // A last name without a mask makes no pair and is left out.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        FFilter->addItem(QString::fromStdString(parts[i]));
        FFilterMasks.push_back(parts[i + 1]);
    }
    // At least one mask is kept in any case: Rescan limits the chosen index to the last one and
    // needs a list that is not empty.
    if (FFilterMasks.empty()) {
        FFilter->addItem(QStringLiteral("*.*"));
        FFilterMasks.emplace_back("*.*");
    }
    // The list of types may be shorter than when the index was stored; an index beyond its end
    // falls back to the first item.
    const int stored = FFilter->property("storedIndex").toInt();
    FFilter->setCurrentIndex(stored >= 0 && stored < FFilter->count() ? stored : 0);
}

void TFormBrowse::FillDrives() {
    FDrive->clear();
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady()) continue;
        const QString root = volume.rootPath();
        const QString name = volume.displayName();
        // A volume without a name of its own shows just its root; others read like Data
        // (/mnt/data). The root goes along as the item's data, so the label is never taken apart
        // again.
        FDrive->addItem(name == root ? root : name + QStringLiteral(" (") + root + QStringLiteral(")"), root);
    }
}

// Moves the tree to the folder without a scan; a caller that wants one calls Rescan itself. The
// flag is off afterwards whatever it was before, so this does not belong inside a stretch that has
// to stay suppressed. A folder the tree does not know leaves it as it is.
void TFormBrowse::SelectFolderInTree(const std::string& folder) {
    const QModelIndex index = FDirModel->IndexOf(folder);
    if (!index.isValid()) return;
    FSuppressChange = true;
    FDirList->setCurrentIndex(index);
    FDirList->expand(index.parent());
    FDirList->scrollTo(index, QAbstractItemView::PositionAtCenter);
    FSuppressChange = false;
}

// The way to another folder from code. What is not a folder is ignored and the present one stays.
// The tree is moved with its handler held back, so the folder is scanned once and not twice.
void TFormBrowse::SetFolder(const std::string& folder) {
    if (!IsFolder(folder)) return;
    FFolder = NormalFolder(folder);
    SelectFolderInTree(FFolder);
    Rescan();
}

bool TFormBrowse::IncludeSubfolders() const {
    return FCheckSub->isChecked();
}

std::string TFormBrowse::CurrentMask() const {
    const int32_t index = FFilter->currentIndex();
    return index >= 0 && index < static_cast<int32_t>(FFilterMasks.size()) ? FFilterMasks[index]
                                                                           : std::string("*.*");
}

// Any value of sub other than include or exclude leaves the box as the user set it. The box is
// changed with its handler held back, so the jump makes one scan, already with the right subfolder
// choice. The flag is off again before SetFolder.
void TFormBrowse::JumpToFolder(const std::string& folder, uint8_t sub) {
    if (!IsFolder(folder)) return;
    FSuppressChange = true;
    if (sub == bsInclude) FCheckSub->setChecked(true);
    if (sub == bsExclude) FCheckSub->setChecked(false);
    FSuppressChange = false;
    SetFolder(folder);
}

void InitBrowseFileTypes() {
    // Read into AppSettings before InitFileTypes is called. The fallback is that of a fresh
    // TAppSettings, not the value now in AppSettings.
    AppSettings.Susie = ReadSettingBool("Common", "Susie", TAppSettings{}.Susie);
    InitFileTypes();
}

// A copy of the options as they are now; later changes do not reach the loader until PushParams is
// called again. Animation is taken from the thumbnail list, so SetAnimation has to set it there
// first.
TThumbLoadParams TFormBrowse::LoadParams() const {
    TThumbLoadParams p;
    p.Size = BrowseOptions.Size;
    p.HighQuality = BrowseOptions.Resample;
    p.ZoomSmall = BrowseOptions.ZoomSmall;
    p.ZoomSmallPixelPerfect = BrowseOptions.ZoomSmallPixelPerfect;
    p.Animation = FThumbList->GetAnimation();
    p.AnimeMax = BrowseOptions.AnimeMax;
    p.MemoryMax = BrowseOptions.MemoryMax;
    p.Detail = BrowseOptions.Detail;
    return p;
}

void TFormBrowse::PushParams() {
    FLoader->SetParams(LoadParams());
}

// Queues the thumbnails in list order. PaintGrid puts the cells on view ahead of them.
void TFormBrowse::QueueAll() {
    for (int32_t i = 0; i < FThumbList->Count(); ++i)
        FLoader->Append(FThumbList->Item(i));
}

// Scans the folder and brings list, view, status and preview in line with it. The scan lets events
// in, so another call can arrive while one runs; BeginRescan decides whether a call goes on. Once
// it has agreed, the code must reach EndRescan, so there is no early return after this line.
// EndRescan is also told how long the whole took.
void TFormBrowse::Rescan() {
    if (!FCreated || !FRefresh->BeginRescan()) return;
    QElapsedTimer lasted;
    lasted.start();
    // The folder shown was removed: its nearest parent that is still there.
    if (!FFolder.empty() && !IsFolder(FFolder)) {
        FFolder = NearestExistingFolder(FFolder);
        SelectFolderInTree(FFolder);
    }
    // The tree follows what changed among the folders on the way.
    if (!FFolder.empty()) {
        // The refresh can move the tree's current row, which must not count as the user choosing a
        // folder. The flag is put back as it was found.
        const bool suppressed = std::exchange(FSuppressChange, true);
        FDirModel->Refresh(FFolder);
        FSuppressChange = suppressed;
    }
    // No chosen item gives -1, which becomes the first filter.
    const int32_t index =
        std::clamp(FFilter->currentIndex(), 0, static_cast<int32_t>(FFilterMasks.size()) - 1);
    const std::string mask = FFilterMasks.empty() ? std::string("*.*") : FFilterMasks[index];
    TFolderSearch search;
    search.Folder = FFolder;
    search.Masks = ParseMasks(mask);
    search.Subfolders = FCheckSub->isChecked();
    search.Limit = BrowseOptions.SearchMax;
    // The search bar has its say before the comparison below, so another search text makes another
    // search.
    FSearchBar->Apply(search);
    // Watching first: a change made while the scan runs brings one more rescan.
    FRefresh->Watch(FFolder, search.Subfolders);
    // The same search again (the folder changed on disk, or was searched again): the user's place stays,
    // and a stop at the file limit, said once, is not said again.
    const bool sameSearch = search == FScannedSearch && FFolder == FScannedFolder;
    // Another search may hit the limit anew and may say so once more.
    if (!sameSearch) FLimitNoticeShown = false;
    const bool notify = BrowseOptions.NotifyMax && !FLimitNoticeShown;
    // The notice goes over the window: before the window shows (the first scan) it waits for it.
    const bool notifyNow = notify && isVisible();
    // The scan lets events in; the view shows the old list until it is done.
    TScanOutcome outcome;
    // Without a folder the outcome stays empty, and the steps below clear the view.
    if (!FFolder.empty()) outcome = TFormWait::Execute(search, this, notifyNow);
    if (outcome.LimitReached && notify) {
        FLimitNoticeShown = true;
        // The number waits for showEvent, which shows the notice once the window is up.
        if (!notifyNow) FLimitNoticeCount = static_cast<int32_t>(outcome.Found.size());
    }
    const bool sameFolder = FFolder == FScannedFolder;
    // A current file that went (trashed here or removed outside) is followed by the one after it.
    const std::string keep = sameFolder ? Successor(outcome.Found) : std::string();
    // Read before the list is reconciled; afterwards it would tell of the new files.
    const bool hadFiles = FThumbList->Count() > 0;
    FScannedFolder = FFolder;
    FScannedSearch = search;
    PushParams();
    // Both positions are read before the rows are cleared and the view is laid out again, which
    // can move the bars.
    const int32_t listTop = FListView->verticalScrollBar()->value();
    const int32_t gridTop = FScrollBar->value();
    // The path to return to is already in keep; the thumbnail itself may be freed below.
    SetCurrentThumbnail(nullptr);
    FRebuilding = true;
    // The rows point at thumbnails the rescan may free.
    FListModel->Clear();
    FHint->HideHint();
    FThumbList->Reconcile(FFolder, mask, search.Subfolders, std::move(outcome.Found), LoadParams());
    // What is still queued follows the old list; QueueAll below fills the queue in the new order.
    FLoader->Clear();
    if (BrowseOptions.Detail) {
        RebuildList(keep);
        FListView->verticalScrollBar()->setValue(sameFolder ? listTop : 0);
    } else {
        // Another folder starts at the top with its first file; here the file stays current while listed.
        // A list that was empty (a search that found nothing) starts with its first file too.
        if (!sameFolder) FScrollBar->setValue(0);
        UpdateGeometry();
        TThumbnail* current = !keep.empty() ? FThumbList->Find(keep) : nullptr;
        // The first file is taken in another folder, in a list that was empty, or when the file to
        // keep is not found. In the same folder with files but none current, keep is empty and
        // hadFiles is true, so none becomes current and the user's empty choice stays. In an empty
        // list there is no first file either.
        if (!current && (!sameFolder || !keep.empty() || !hadFiles)) current = FThumbList->Item(0);
        SetCurrentThumbnail(current);
        // The same search keeps the rows in view, wherever the current file is.
        if (sameSearch) FScrollBar->setValue(gridTop);
    }
    FRebuilding = false;
    QueueAll();
    UpdateGeometry();
    FGrid->update();
    UpdateStatus();
    UpdateActions();
    // After the current file is settled, because the preview may move on to it. FHandledHere is
    // read in here and emptied right after, so a noted path counts for one rescan.
    FollowPreview();
    FHandledHere.clear();
    FRefresh->EndRescan(lasted.elapsed());
}

// Keeps an open preview in step with the files. A given new name is loaded at once. Otherwise
// nothing happens while the shown file is still listed. If a.png has gone and was noted as handled
// here, the preview goes on to the current file, say b.png; if it went from outside, or no file is
// current, the preview closes.
void TFormBrowse::FollowPreview(const std::string& renamedTo) {
    if (!FPreview || FPreview->isHidden()) return;
    const std::string shown = FPreview->Path();
    if (renamedTo.empty() && (shown.empty() || FThumbList->Find(shown))) return;
    const bool handledHere = !renamedTo.empty() || FHandledHere.count(shown) != 0;
    const std::string next = !handledHere ? std::string() : !renamedTo.empty() ? renamedTo
                             : FCurrent                                      ? FCurrent->Path
                                                                             : std::string();
    if (next.empty()) {
        FPreview->close();
        return;
    }
    // The pointer is tested again after the load, since closing the preview sets it to null
    // through OnClosed.
    FPreview->LoadFile(next);
    // Unreadable: a picture of a gone file stays no longer.
    if (FPreview && FPreview->Path() != next) FPreview->close();
}

// To be called before the rescan that finds these files gone; it is what lets FollowPreview move
// on to the next file and not close.
void TFormBrowse::NoteFilesHandled(const std::vector<std::string>& paths) {
    FHandledHere.insert(paths.begin(), paths.end());
}

void TFormBrowse::FolderChanged() {
    Rescan();
}

// Answers the path that should be current after a rescan: the current file if still found, else
// the nearest remaining one after it, else the nearest before it, else an empty string. It walks
// the old rows, so Rescan calls it before clearing them and before moving the found files away.
std::string TFormBrowse::Successor(const std::vector<TFoundFile>& found) const {
    if (!FCurrent) return std::string();
    const std::string& path = FCurrent->Path;
    const auto listed = [&found](const std::string& candidate) {
        return std::any_of(found.begin(), found.end(),
                           [&candidate](const TFoundFile& file) { return file.Path == candidate; });
    };
    if (listed(path)) return path;
    // The views point into the paths in found, so no path is copied; found must not change while
    // the set is in use. The set is built only when the current file is gone.
    std::unordered_set<std::string_view> still;
    still.reserve(found.size());
    for (const TFoundFile& file : found)
        still.insert(file.Path);
    // In the order the view shows: the detail list's rows, or the grid's path order.
    const bool detail = BrowseOptions.Detail;
    const int32_t count = detail ? FListModel->rowCount() : FThumbList->Count();
    const auto at = [&](int32_t i) { return detail ? FListModel->Thumbnail(i) : FThumbList->Item(i); };
    const int32_t place = detail ? FListModel->RowOf(FCurrent) : FThumbList->IndexOf(FCurrent);
    if (place < 0) return std::string();
    // With a, b, c, d shown, b current, and b and c gone, c is passed over and d is the answer.
    // With d gone too, the loop below goes back to a.
    for (int32_t i = place + 1; i < count; ++i)
        if (TThumbnail* thumb = at(i); thumb && still.count(thumb->Path)) return thumb->Path;
    for (int32_t i = place - 1; i >= 0; --i)
        if (TThumbnail* thumb = at(i); thumb && still.count(thumb->Path)) return thumb->Path;
    return std::string();
}

int32_t TFormBrowse::ViewIndex() const {
    return ViewIndexForSize(BrowseOptions.Size);
}

// Switches between the detail list at index 0 and the grid sizes. The pictures held were made for
// the old size, so they are dropped and queued again. The order matters: the queue is emptied
// first, then the size changes, and the loader has the new parameters before anything is queued.
void TFormBrowse::SetViewIndex(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(CellSizeTable.size())) index = 0;
    const std::string keep = FCurrent ? FCurrent->Path : std::string();
    FHint->HideHint();
    // The fifth panel is left alone; WM_UPDATESTATUS clears that one.
    for (TStatusPanel* label : {FStatus[0], FStatus[1], FStatus[2], FStatus[3]})
        label->clear();
    FLoader->Clear();
    BrowseOptions.Size = CellSizeTable[index];
    BrowseOptions.Detail = index == 0;
    FSizeItems[index]->setChecked(true);
    FListModel->Clear();
    for (int32_t i = 0; i < FThumbList->Count(); ++i)
        FThumbList->Item(i)->DropData();
    FThumbList->NoteScaling(LoadParams());
    PushParams();
    if (BrowseOptions.Detail) {
        FViewStack->setCurrentWidget(FListView);
        RebuildList(keep);
        QueueAll();
    } else {
        FViewStack->setCurrentWidget(FPanelView);
        UpdateGeometry();
        QueueAll();
        FGrid->update();
        FCurrent = nullptr;
        if (!keep.empty()) SetCurrentThumbnail(FThumbList->Find(keep));
    }
    UpdateStatus();
    UpdateActions();
}

// Pictures of the other quality are of no use, so they are dropped and read again, in the order
// SetViewIndex uses: empty the queue, change the option, drop, pass on the parameters, queue.
void TFormBrowse::SetHighQuality(bool value) {
    FLoader->Clear();
    BrowseOptions.Resample = value;
    FCheckHigh->setChecked(value);
    for (int32_t i = 0; i < FThumbList->Count(); ++i)
        FThumbList->Item(i)->DropData();
    FThumbList->NoteScaling(LoadParams());
    PushParams();
    if (BrowseOptions.Detail) FListView->viewport()->update();
    QueueAll();
    FGrid->update();
}

void TFormBrowse::SetAnimation(bool value) {
    FCheckAnime->setChecked(value);
    // Before PushParams, which asks the list whether animation is on. Nothing is dropped or queued
    // here: AnimateCells asks for the remaining frames of files read as a single one.
    FThumbList->SetAnimation(value);
    PushParams();
    if (value)
        FTimerAnime->start();
    else
        FTimerAnime->stop();
    FGrid->update();
}

// Draws just the cells the rectangle touches. At size 80 a cell is 84 wide, so a rectangle from x
// 100 to 300 covers columns 1 to 3. The whole rectangle is filled first, because places beyond the
// last file or column get no cell.
void TFormBrowse::PaintGrid(QPainter& painter, const QRect& rect) {
    const QColor background = palette().color(QPalette::Window);
    const int32_t w = BrowseOptions.Size + 4;
    const int32_t h = BrowseOptions.CellHeight();
    const int32_t columns = Columns();
    const int32_t firstColumn = std::max(0, rect.left() / w);
    const int32_t lastColumn = rect.right() / w;
    const int32_t firstRow = std::max(0, rect.top() / h);
    const int32_t lastRow = rect.bottom() / h;
    const TThumbLoadParams params = LoadParams();
    int32_t position = 0;
    painter.fillRect(rect, background);
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        for (int32_t column = firstColumn; column <= lastColumn && column < columns; ++column) {
            // Rows count from the top of the view, the list from its start. With TopRow 2 and 5
            // columns, row 1 and column 3 give (1 + 2) * 5 + 3 = 18.
            const int32_t index = (row + FThumbList->TopRow) * columns + column;
            TThumbnail* thumb = FThumbList->Item(index);
            if (!thumb) continue;
            DrawCell(painter, *thumb, QRect(column * w, row * h, w, h));
            // What the user looks at loads first, in reading order.
            if (NeedsLoad(*thumb, params)) FLoader->Put(thumb, position++);
        }
    }
}

// Draws one cell: frame, name, then the picture or a sign for its absence. The thumbnail's lock is
// held throughout, so its frames cannot be exchanged while they are painted; a caller must not
// hold it already.
void TFormBrowse::DrawCell(QPainter& painter, TThumbnail& thumb, const QRect& cell) {
    std::lock_guard<std::mutex> guard(thumb.Lock);
    const int32_t size = BrowseOptions.Size;
    const QColor background = palette().color(QPalette::Window);
    painter.save();
    painter.translate(cell.topLeft());
    const int32_t w = cell.width();
    const int32_t h = cell.height();
    painter.fillRect(0, 0, w, h, background);
    if (thumb.Selected) {
        painter.setPen(QColor(0, 0, 255));
        // An outline reaches one pixel further than the size given: in a cell 84 wide, 83 covers
        // pixels 0 to 83. The second one, 1 with 81, lies just inside it at 1 to 82.
        painter.drawRect(0, 0, w - 1, h - 1);
        painter.drawRect(1, 1, w - 3, h - 3);
    } else {
        painter.setPen(Qt::white);
        painter.drawRect(0, 0, w - 1, h - 1);
        painter.setPen(QColor(0xC0, 0xC0, 0xC0));
        painter.drawLine(1, 1, w - 2, 1);
        painter.drawLine(1, 1, 1, h - 2);
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.drawLine(1, h - 2, w - 2, h - 2);
        painter.drawLine(w - 2, 1, w - 2, h - 2);
    }
    // The path's own bytes: a name that is not UTF-8 is there all the same, shown with U+FFFD.
    std::error_code error;
    const bool exists = std::filesystem::exists(thumb.Path, error);
    const QString name =
        exists ? PathText(std::filesystem::path(thumb.Path).filename().string()) : QStringLiteral("-");
    // Only cells with room below the picture carry a name.
    if (h > size + 4) {
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect textRect(2, size + 2, size, 16);
        painter.setClipRect(textRect);
        const int textWidth = painter.fontMetrics().horizontalAdvance(name);
        // Centres a short name and starts a long one at the left edge. At size 80, a name 50 wide
        // starts at 2 + 15 = 17; one 120 wide starts at 2 and is cut at the right, so its
        // beginning stays readable.
        const int x = 2 + std::max(0, (size - textWidth) / 2);
        painter.drawText(QRect(x, size + 2, size + 2 - x + 2, 16), Qt::AlignLeft | Qt::AlignVCenter, name);
        painter.setClipping(false);
    }
    // The current frame is checked against the frames really held, since fewer may be there than
    // FrameCount says.
    const bool drawable = exists && thumb.Bpp > 0 && thumb.FrameCount > 0 && !thumb.Frames.empty() &&
                          thumb.CurrentFrame < static_cast<int32_t>(thumb.Frames.size()) &&
                          !thumb.Frames[thumb.CurrentFrame].isNull();
    if (drawable) {
        const QImage& frame = thumb.Frames[thumb.CurrentFrame];
        // Centres the frame in the square that begins at 2. At size 80, a frame of 60 by 40 lands
        // at x = 24 / 2 = 12 and y = 44 / 2 = 22.
        const QPoint at((size - frame.width() + 4) / 2, (size + 4 - frame.height()) / 2);
        painter.drawImage(at, frame);
        // A damaged file's picture is never shown as whole.
        if (!thumb.Loss.empty()) PaintDamageMark(painter, QRect(at, frame.size()));
    } else if (exists && !thumb.Tried) {
        // Still to be read: a blank sheet with a dashed edge, nothing like the hatch of a file that failed.
        painter.fillRect(2, 2, size, size, palette().color(QPalette::Base));
        painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::DashLine));
        painter.drawRect(3, 3, size - 3, size - 3);
    } else {
        // The hatch stands for a file that is gone, or one that was tried and gave no picture to
        // draw.
        painter.fillRect(2, 2, size, size, QBrush(palette().color(QPalette::Mid), Qt::BDiagPattern));
    }
    painter.restore();
}

// One tick of the animation. It does nothing while another program is in front, so the pictures
// rest and the processor with them.
void TFormBrowse::AnimateCells(int32_t elapsed) {
    if (!FCheckAnime->isChecked() || QGuiApplication::applicationState() != Qt::ApplicationActive) return;
    // An open menu holds the picture still; so does the detail view, and the preview has the eye.
    if (QApplication::activePopupWidget() || BrowseOptions.Detail || PreviewShowing()) return;
    // With this option the pictures stand still until the loader has nothing left to read.
    if (BrowseOptions.AnimeAllRead && !FLoader->Idle()) return;
    const int32_t columns = Columns();
    const TThumbLoadParams params = LoadParams();
    const int32_t first = FThumbList->TopRow * columns;
    // One row more than fit in full, for the row cut off at the bottom. TopRow 2, 5 columns and 3
    // rows give the indexes 10 to 29.
    const int32_t last = first + (FThumbList->Rows + 1) * columns;
    int32_t position = 0;
    for (int32_t index = first; index < last; ++index) {
        TThumbnail* thumb = FThumbList->Item(index);
        if (!thumb) break;
        bool changed = false;
        bool oneOfMany = false;
        {
            // Held for the frame change alone; the repaint and the request to the loader come
            // after it is released.
            std::lock_guard<std::mutex> guard(thumb->Lock);
            changed = AdvanceAnimation(*thumb, elapsed);
            oneOfMany = !thumb->Delays.empty() && thumb->Delays[0] < 0;
        }
        if (changed) FGrid->update(CellRect(index));
        // A file read as one frame gets all of them once animation wants them.
        if (oneOfMany && NeedsLoad(*thumb, params)) FLoader->Put(thumb, position++);
    }
}

// Takes the window's own posted events, among them those that stand for work on another thread, so
// widgets are touched here and not there. What is not handled goes on to QMainWindow.
bool TFormBrowse::event(QEvent* event) {
    if (event->type() == WM_THUMBNAILLOADED) {
        ThumbnailLoaded(static_cast<TThumbnailEvent*>(event)->Thumbnail);
        return true;
    }
    if (event->type() == WM_UPDATESTATUS) {
        FStatus[4]->clear();
        return true;
    }
    if (event->type() == WM_OPENPREVIEW) {
        const auto* message = static_cast<TThumbnailEvent*>(event);
        TThumbnail* thumb = message->Thumbnail;
        std::error_code error;
        // The thumbnail may have been freed between posting and now. It is first looked up in the
        // list as a mere pointer, and its path is read only if it is still there, so the order of
        // the two tests matters.
        if (FThumbList->IndexOf(thumb) >= 0 && std::filesystem::exists(thumb->Path, error))
            OpenPreview(thumb, message->Activate);
        return true;
    }
    if (event->type() == WM_FOLDERCHANGED) {
        FolderChanged();
        return true;
    }
    if (event->type() == WM_LOADERMESSAGE) {
        const auto* message = static_cast<TLoaderMessageEvent*>(event);
        ShowMessageBox((message->Text + QStringLiteral("\n") + message->Path).toStdString(), MainCaption,
                       miInformation);
        return true;
    }
    return QMainWindow::event(event);
}

void TFormBrowse::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The tree knows its height only now: the shown folder goes to its middle.
    QTimer::singleShot(0, this, [this] {
        const QModelIndex current = FDirList->currentIndex();
        if (current.isValid()) FDirList->scrollTo(current, QAbstractItemView::PositionAtCenter);
    });
    // Less than 0 means that no notice is waiting.
    if (FLimitNoticeCount < 0) return;
    // Once the window is up, from the event loop.
    QTimer::singleShot(0, this, [this, count = FLimitNoticeCount] {
        TFormWait::Notify(BrowseOptions.SearchMax, count, this);
    });
    FLimitNoticeCount = -1;
}

void TFormBrowse::closeEvent(QCloseEvent* event) {
    FHint->HideHint();
    FWinPlace->SavePlacement();
    if (FPreview) FPreview->close(); // its place goes into the settings below
    FTimerAnime->stop();
    // The loader's thread lives on until the destructor; with the queue emptied, a closed window
    // does not go on reading the files that were left.
    FLoader->Clear();
    SaveSettings();
    event->accept();
}

// ---- preview and preferences ---------------------------------------------------------------------

TFormPopupImg* TFormBrowse::Preview() const {
    return FPreview.data();
}

bool TFormBrowse::PreviewShowing() const {
    return FPreview && FPreview->isVisible();
}

// Shows the file in the preview, making the window if there is none. A thumbnail not read yet is
// remembered, put at the head of the queue, and the call ends without a window. The path is copied
// under the lock, which is released before the preview loads the file.
void TFormBrowse::OpenPreview(TThumbnail* thumb, bool activate) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(thumb->Lock);
        // One the loader could not read goes on, so the preview says why.
        if (!thumb->Tried && (thumb->Bpp < 1 || thumb->FrameCount < 1)) {
            // Not loaded yet (just started, or a busy machine): loaded next, and shown once it is.
            FPendingPreview = thumb;
            FPendingActivate = activate;
            FLoader->Put(thumb, 0);
            return;
        }
        path = thumb->Path;
    }
    // A newer request takes the place of one still waiting, which must not open over it later.
    FPendingPreview = nullptr;
    const TBrowseOptions& o = BrowseOptions;
    if (!FPreview) {
        FPreview = new TFormPopupImg(this, QRect(o.X, o.Y, o.CX, o.CY));
        FPreview->OnClosed = [this](const QRect& rect) {
            BrowseOptions.X = rect.x();
            BrowseOptions.Y = rect.y();
            BrowseOptions.CX = rect.width();
            BrowseOptions.CY = rect.height();
            // Closed is gone, though the window is deleted only later: the next preview is a new window,
            // placed where this one was. Shown again, this one would come back as the window manager
            // last had it, not at the place just saved.
            FPreview = nullptr;
        };
    }
    // Passed on at every opening, so changed preferences reach a preview that is already there.
    FPreview->SetOptions({o.ZoomInPreview, o.ZoomInPreviewPixelPerfect, o.ZoomInPreviewNoZoomOut});
    if (FPreview->isHidden()) {
        // The attribute acts when the window is shown, so it has to be set before show().
        FPreview->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
        FPreview->show();
    }
    FPreview->LoadFile(path);
    if (!FPreview || !FPreview->isVisible()) return; // a first file that cannot be read leaves no window
    FPreview->raise();
    // Without activation the preview comes to the front but the keyboard stays with the browser.
    if (!activate) return;
    FPreview->activateWindow();
    FPreview->PaintBox()->setFocus();
}

// The dialog edits a copy of the preference part of BrowseOptions; on Cancel nothing has changed.
// On OK just that part is written back, and what TBrowseOptions adds to it keeps its values.
void TFormBrowse::EditPreferences() {
    TBrowseOptions& o = BrowseOptions;
    TBrowsePrefParams p = o;
    if (!TFormConfig::Execute(p, this)) return;
    // Compared before the new values are written over the old ones; afterwards the two would be
    // equal.
    const bool rescale = p.ZoomSmall != o.ZoomSmall || p.ZoomSmallPixelPerfect != o.ZoomSmallPixelPerfect;
    static_cast<TBrowsePrefParams&>(o) = p;
    PushParams();
    // The view switch reloads every thumbnail at the new scale.
    if (rescale) SetViewIndex(ViewIndex());
    // Files past the old budget are read again at the new one as their cells are drawn.
    FGrid->update();
}

} // namespace vell
