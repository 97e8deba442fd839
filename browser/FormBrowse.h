#pragma once
// The browser's main window: the folder tree, the type filter, the view and quality switches on the
// left, the search bar and the view on the right (a grid of thumbnails or the detail list), the status
// bar below. The loader thread fills both views through posted events; only this window's thread draws.
// The views' selection and input live in BrowseViews.cpp; the preview window and the preferences
// dialog are windows of their own (FormPreview, FormBrowsePref).
#include "browser/FormBrowsePref.h"
#include "widgets/StatusPanel.h"
#include "browser/ThumbPaint.h"
#include "browser/Thumbnail.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QMenu;
class QPainter;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSplitter;
class QStackedWidget;
class QTimer;
class QTreeView;

namespace vell {

class TBrowseBookmarks;
class TBrowseFileActions;
class TDetailDelegate;
class TFolderRefresh;
class TFolderTreeModel;
class TQrHintWindow;
class TSearchBar;
class TThumbListModel;
class TWinPlace;
class TFormBrowse;
class TFormPopupImg;

// Program-wide values of the browser, read from [Browse] at start-up and written at close; those of
// the preferences dialog are its base.
struct TBrowseOptions : TBrowsePrefParams {
    int32_t Size = 80;
    bool Detail = false;
    bool Resample = true;
    int32_t X = 0, Y = 0, CX = 0, CY = 0;
    int32_t CellHeight() const { return Detail ? Size + 4 : Size + 24; }
};
extern TBrowseOptions BrowseOptions;

// The file types of the browser: the shared [Common] Susie switch read as the editor reads it (missing,
// it keeps the editor's default, so the two programs never differ on one file), then the file filter
// list with the plug-in formats only when the switch is on.
void InitBrowseFileTypes();

// Brings stored values outside the preferences' ranges (BrowsePrefRanges.h) inside.
void ClampBrowseOptions(TBrowseOptions& options);

// The cell sizes of the view switch: Detail, Small, Medium, Large.
constexpr std::array<int32_t, 4> CellSizeTable{24, 50, 80, 120};
// folder itself when it is a folder, else its nearest parent that is one ("/" at last).
std::string NearestExistingFolder(const std::string& folder);

// The view index a stored Size starts in: 50 Small, 80 Medium, 120 Large, anything else Detail.
int32_t ViewIndexForSize(int32_t size);

// The paint box of the grid.
class TThumbGrid : public QWidget {
    Q_OBJECT
public:
    explicit TThumbGrid(TFormBrowse* owner);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TFormBrowse* FOwner;
};

class TFormBrowse : public QMainWindow {
    Q_OBJECT
public:
    // startFolder: the command line's folder ("" none). loader: how thumbnails are read (tests record);
    // startLoader false leaves the loader thread stopped until StartLoader.
    explicit TFormBrowse(const std::string& startFolder, TThumbLoader loader = {}, bool startLoader = true);
    ~TFormBrowse() override;

    TThumbList& ThumbList() { return *FThumbList; }
    TThumbPaint& Loader() { return *FLoader; }
    TThumbGrid* Grid() const { return FGrid; }
    QTreeView* ListView() const { return FListView; }
    TThumbListModel* ListModel() const { return FListModel; }
    TSearchBar* SearchBar() const { return FSearchBar; }
    QTreeView* DirList() const { return FDirList; }
    TFolderTreeModel* DirModel() const { return FDirModel; }
    TQrHintWindow* Hint() const { return FHint; }
    TStatusPanel* StatusPanel(int32_t index) const { return FStatus[index]; }
    void StartLoader();
    std::string CurrentFolder() const { return FFolder; }
    TThumbnail* CurrentThumbnail() const { return FCurrent; }
    void SetCurrentThumbnail(TThumbnail* thumb);
    // The view switch (0 Detail, 1 Small, 2 Medium, 3 Large).
    void SetViewIndex(int32_t index);
    int32_t ViewIndex() const;
    // Makes folder (bytes, as the file system names it) current and rescans it; nothing when it is not a
    // folder.
    void SetFolder(const std::string& folder);
    // Rescans the current folder keeping the current thumbnail and the scroll position.
    void Rescan();
    // The folder changed on disk (WM_FOLDERCHANGED): a rescan in which a current file that went is
    // followed by the one now at its place.
    void FolderChanged();
    // Files this window's own commands trashed or moved away: their preview follows to the current file at
    // the next rescan.
    void NoteFilesHandled(const std::vector<std::string>& paths);
    TFolderRefresh* Refresh() const { return FRefresh; }
    void SetHighQuality(bool value);
    void SetAnimation(bool value);
    TThumbLoadParams LoadParams() const;

    // Grid geometry, for the paint box and tests.
    int32_t Columns() const;
    QRect CellRect(int32_t index) const;
    int32_t CellAt(const QPoint& point) const;
    // Queues the thumbnails of the cells in rect at the head of the loader queue, in reading order.
    void PaintGrid(QPainter& painter, const QRect& rect);
    void UpdateGeometry();
    void ScrollBy(int32_t rows);
    // The grid animation step (the 100 ms timer).
    void AnimateCells(int32_t elapsed);
    void OpenInEditor();
    // The file's own program; says so when the desktop has none for it.
    void OpenFile();
    // File > Properties: the desktop's file manager, else a small window of our own.
    void ShowFileProperties();

    // Enter, Space, a double-click and, while the preview shows, a press on a file ask for the preview
    // by posting WM_OPENPREVIEW; its handler calls OpenPreview when the file still exists. activate false
    // (a press in a view): the keys stay with the view, so Delete, F2 and Enter still act there.
    void PostOpenPreview(TThumbnail* thumb, bool activate = true);
    // Shows thumb's file in the preview window, made on first use; a thumbnail not loaded yet goes to the
    // head of the loader's queue and is shown once loaded. activate: the preview becomes the active
    // window and takes the keyboard.
    void OpenPreview(TThumbnail* thumb, bool activate = true);
    // The open preview window, nullptr when none.
    TFormPopupImg* Preview() const;
    // Whether the preview window is open and visible.
    bool PreviewShowing() const;
    // The preferences dialog; a change of the thumbnail scaling reloads the thumbnails.
    void EditPreferences();

    // Renames thumb's file in its folder to newName and lets its thumbnail follow; refuses "/", NUL,
    // "." and ".." and never replaces a file. The message, when any, is shown (later when deferred:
    // inside the list's editor commit). True when the file was renamed.
    bool RenameThumbnail(TThumbnail* thumb, const QString& newName, bool deferMessage = false);
    // F2 in the grid: asks for the new name of the current file.
    void RenameCurrent();
    // Asks for a new file name (preset with the current one); false on cancel. Tests answer.
    std::function<bool(QString& name)> AskNewName;

    // The grid's keys (true: consumed).
    bool GridKey(int key);

    // The panel that holds the grid and takes dropped files.
    QWidget* PanelView() const { return FPanelView; }
    bool IncludeSubfolders() const;
    // The mask text of the type filter's entry ("*.png;*.bmp").
    std::string CurrentMask() const;
    // A bookmark's jump: Include Subfolder as sub says (TBookmarkSub), then folder, rescanned even
    // when it is the current one.
    void JumpToFolder(const std::string& folder, uint8_t sub);
    TBrowseBookmarks* Bookmarks() const { return FBookmarks; }
    TBrowseFileActions* FileActions() const { return FFileActions; }
    // The full name of a cut name under the cursor (grid point).
    void UpdateNameHint(const QPoint& point);
    // The grid's mouse: press, move with a button down, release.
    void GridPress(const QPoint& point, Qt::MouseButton button);
    void GridRelease();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildWindow();
    void BuildViews(QWidget* panelMain);
    void ApplyListTexts();
    // Widens every detail column that is narrower than its header.
    void FitColumnsToHeaders();
    void RebuildList(const std::string& keep);
    void ListSelectionChanged();
    void ListCurrentChanged();
    bool ListEvent(QEvent* event);
    TThumbnail* ListThumbnail() const;
    void SelectListRow(TThumbnail* thumb);
    void BuildActions();
    void ApplyTexts();
    void ReadSettings(const std::string& startFolder);
    void SaveSettings();
    void FillFilter();
    void FillDrives();
    void SelectFolderInTree(const std::string& folder);
    void ThumbnailLoaded(TThumbnail* thumb);
    void DrawCell(QPainter& painter, TThumbnail& thumb, const QRect& cell);
    void UpdateStatus();
    void UpdateActions();
    void PushParams();
    void QueueAll();
    void ShowMessage(const QString& text, bool defer);
    // The current file's path when found lists it; else the first file after it in the view's order that
    // found still lists, else the nearest before it; "" when none.
    std::string Successor(const std::vector<TFoundFile>& found) const;
    // Scrolls the grid the least that shows cell index.
    void ScrollToCell(int32_t index);
    // The preview of a file that this window trashed or moved shows the current file instead, or closes
    // when there is none or it cannot be read; one whose file went otherwise (deleted or renamed outside)
    // closes: its commands never act on a file that is gone, and it never shows another file unasked.
    // renamedTo: the new path of the file it showed, when this window renamed it.
    void FollowPreview(const std::string& renamedTo = std::string());

    std::unique_ptr<TThumbList> FThumbList;
    std::unique_ptr<TThumbPaint> FLoader;
    TThumbnail* FCurrent = nullptr;
    // The file whose preview was asked for before its thumbnail was loaded; shown when it is.
    TThumbnail* FPendingPreview = nullptr;
    bool FPendingActivate = true;
    std::set<std::string> FHandledHere;
    std::string FFolder;
    bool FSuppressChange = false;
    // While the folder tree's model removes rows: the tree's current item moves, the shown folder not.
    bool FTreeRemoving = false;
    bool FCreated = false;
    // While a rescan rebuilds the view: drawn rows queue nothing.
    bool FRebuilding = false;
    // Grid press point, (-1, -1) when no press is pending.
    QPoint FGridDragStart{-1, -1};
    // Where the next drawn list row goes in the loader queue (from 0 at every repaint).
    int32_t FListQueuePosition = 0;
    TThumbnail* FHintThumb = nullptr;

    TWinPlace* FWinPlace = nullptr;
    QSplitter* FSplitter = nullptr;
    QWidget* FPanel1 = nullptr;
    QLabel* FLabelFolder = nullptr;
    QTreeView* FDirList = nullptr;
    TFolderTreeModel* FDirModel = nullptr;
    QLabel* FLabelDrive = nullptr;
    QComboBox* FDrive = nullptr;
    QPushButton* FBtnNet = nullptr;
    QCheckBox* FCheckSub = nullptr;
    QLabel* FLabelType = nullptr;
    QComboBox* FFilter = nullptr;
    QGroupBox* FRadioSize = nullptr;
    std::array<QRadioButton*, 4> FSizeItems{};
    QCheckBox* FCheckRefresh = nullptr;
    QCheckBox* FCheckHigh = nullptr;
    QCheckBox* FCheckAnime = nullptr;
    QPushButton* FBtnRefresh = nullptr;
    QPushButton* FBtnConfig = nullptr;
    TSearchBar* FSearchBar = nullptr;
    QStackedWidget* FViewStack = nullptr;
    QWidget* FPanelView = nullptr;
    TThumbGrid* FGrid = nullptr;
    QScrollBar* FScrollBar = nullptr;
    QTreeView* FListView = nullptr;
    TThumbListModel* FListModel = nullptr;
    TDetailDelegate* FListDelegate = nullptr;
    TQrHintWindow* FHint = nullptr;
    std::array<TStatusPanel*, 5> FStatus{};
    QTimer* FTimerAnime = nullptr;
    std::vector<std::string> FFilterMasks;

    QAction* actFileOpen = nullptr;
    QAction* actFileOpenVell = nullptr;
    QAction* actFileProp = nullptr;
    QAction* actFileOpenFolder = nullptr;
    QAction* actFileExit = nullptr;
    QAction* actBookAdd = nullptr;
    QAction* actBookEdit = nullptr;
    QMenu* menuFile = nullptr;
    QMenu* menuBook = nullptr;

    QPointer<TFormPopupImg> FPreview;
    TBrowseBookmarks* FBookmarks = nullptr;
    TBrowseFileActions* FFileActions = nullptr;

    // Watching the folder and the rescans it leads to; the folder and the search of the last rescan,
    // and whether the notice of the file limit has been shown for that search.
    TFolderRefresh* FRefresh = nullptr;
    std::string FScannedFolder;
    TFolderSearch FScannedSearch;
    bool FLimitNoticeShown = false;
    // The count of a scan stopped at the limit before the window showed, for the notice once it shows;
    // -1 when none waits.
    int32_t FLimitNoticeCount = -1;
    QAction* actFilePreferences = nullptr;
};

} // namespace vell
