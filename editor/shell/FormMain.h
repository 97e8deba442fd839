#pragma once
// The editor's main window: the frame around every document window, with the menus, toolbars, the
// layer and frame tool windows and the status bar. It caches the active document for the commands,
// guards edits of locked or hidden layers, takes files from the command line, a second start or a
// drop, and keeps its settings, layout and placement between runs: saved only when its start-up
// completed, so a failed start never writes defaults over the user's settings.
#include "document/TileDIB.h"
#include "editor/shell/ColorState.h"
#include "editor/shell/CommandRegistry.h"
#include "editor/shell/DrawingResources.h"
#include "editor/shell/MainStatusBar.h"
#include "editor/shell/RecentFiles.h"
#include "editor/shell/ToolSettings.h"
#include "platform/Geometry.h"
#include "services/ui/FormLang.h"
#include "widgets/FileDrop.h"
#include "widgets/WinPlace.h"

#include <QCursor>
#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDockWidget;
class QLabel;
class QMdiArea;
class QMenu;
class QMenuBar;
class QMouseEvent;
class QWheelEvent;
class QTabWidget;
class QToolBar;
class QToolButton;

namespace vell {

class TFormEdit;
class TFrameList;
class TFastLayerList;
class TQrFrameListBox;
class TQrLayerListBox;
class TCustomLayer;
class TAnimePlay;
class TShortcutDispatcher;
class TPaletteWindow;
class TDockManager;

class TFormMain : public TLangFormOf<QMainWindow> {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // Called with each start-up step's number before it runs; lets tests make a start-up fail.
    static inline std::function<void(int step)> StartupStepHook;
    // The keys held during a panel drag; tests answer here (empty: the keyboard's).
    static inline std::function<Qt::KeyboardModifiers()> KeyboardModifiersHook;

    // ---- the cache of the active document, refreshed by ActionListUpdate ----
    // The cache: the active window, its document, layer stack, frame and layer index and the flags of the
    // enabling rules, as the last update pass found them (ActionListUpdate).
    const TCommandContext& Cur() const { return FCur; }
    // A window being bound to the panels is the cached one until the next update pass.
    void CacheWindow(TFormEdit* window);

    bool Busy = false;
    bool ToolbarsReady = false;
    // Set as the last step of start-up; nothing is saved at shut-down without it.
    bool Created = false;
    bool Shown = false;
    // ---- colour state: the palette window shows and edits it, the tools read it ----
    TColorState& Colors() const { return *FColors; }
    QDockWidget* PaletteDock() const { return FPaletteDock; }
    // nullptr until the commands install one.
    TPaletteWindow* PaletteWindow() const { return FPaletteWindow; }
    void SetPaletteWindow(TPaletteWindow* window) { FPaletteWindow = window; }
    // The tool bar's paint-mode button: shows the mode in effect, its menu the three modes.
    QToolButton* ToolBtnMode = nullptr;
    // The main tool bar's zoom button: shows the active window's zoom, its menu the zoom list.
    QToolButton* ToolBtnViewZoom = nullptr;

    // ---- the drawing tools' settings ----
    TToolSettings& Tools() const { return *FTools; }
    // The paint mode in effect on the active window's layer: Normal without alpha.
    uint8_t PaintMode() const;
    // Brushes, hatch and patterns of the document windows' drawing feedback.
    std::unique_ptr<TDrawingResources> DrawingResources;
    // The preview player, owned by the preview window the commands install; none without it.
    TAnimePlay* AnimePlay = nullptr;

    // The active document window; none while no document window exists (or the main window is inactive).
    TFormEdit* ActiveImageWindow() const;
    // The window the layer panel and frame strip show: the active one, kept while the main window is inactive.
    TFormEdit* BoundWindow() const;
    TFrameList* ActiveFrames() const;
    TFastLayerList* ActiveLayers() const;
    int32_t CurrentFrameIndex() const;
    int32_t CurrentLayerIndex() const;
    // Refreshes the cache and the flags, then every action's enabled and checked state.
    void ActionListUpdate();
    // The context of a command run now (the cache as ActionListUpdate computes it).
    TCommandContext CommandContext() const;
    // Runs the command of id when it is enabled now; false when it is not (or has no command).
    bool ExecuteAction(TActionId id);
    const TCommandRegistry& Commands() const { return *FCommands; }
    // Asks for ActionListUpdate at the next idle moment.
    void UpdateActions();
    // The application became active again: what happened elsewhere (a key released, a drag ended)
    // never reached the active document window, so its drag feedback and pick mode end here.
    void ApplicationActivate();

    // ---- status bar ----
    TMainStatusBar& Status() const { return *FStatus; }

    // ---- files ----
    // Opens one image in a new document window; true when it opened. Until the document window
    // exists the default says that images cannot be opened yet.
    using TOpenImageFileEvent = std::function<bool(const std::string& path)>;
    TOpenImageFileEvent OnOpenImageFile;
    // Opens path, and only when it opened lists it among the recent files and fits its window.
    bool OpenImageFile(const std::string& path);
    // Every argument that is not a switch, made absolute; one that fails does not stop the others.
    void OpenCommandLineFiles(const std::vector<std::string>& args);
    // The lines a second start handed over (absolute paths and switches); switches are skipped.
    void ReceiveCommandLine(const std::vector<std::string>& lines);
    TRecentFiles& RecentFiles() { return FRecentFiles; }
    // Where an untitled document or one of another type is saved: the file commands install the save
    // dialog; fileName and ext in, the chosen ones out; asCopy titles it Save a Copy; false when cancelled.
    std::function<bool(TFormEdit* window, std::string& fileName, std::string& ext, bool asCopy)> OnAskSaveName;

    // ---- parts of the window ----
    QAction* Action(const char* name) const;
    QAction* Action(TActionId id) const { return FActions[static_cast<size_t>(id)]; }
    // The action's index in the action list, -1 when it is none of them.
    int ActionIndex(const QAction* action) const;
    const std::vector<QAction*>& Actions() const { return FActions; }
    QMdiArea* MdiArea() const { return FMdiArea; }
    QDockWidget* LayerDock() const { return FLayerDock; }
    QDockWidget* FrameDock() const { return FFrameDock; }
    TQrLayerListBox* LayerListBox() const { return FLayerListBox; }
    TQrFrameListBox* FrameListBox() const { return FFrameListBox; }
    // The menu bar lives in a tool bar of its own ("TBToolbarMenu") so that it docks, floats and locks like
    // the others. This hides QMainWindow::menuBar, which would make a second, empty bar.
    QMenuBar* menuBar() const { return FMenuBar; }
    QToolBar* ToolBarMenu() const { return FToolBarMenu; }
    QToolBar* ToolBarMain() const { return FToolBarMain; }
    QToolBar* ToolBarTool() const { return FToolBarTool; }
    QToolBar* ToolBarFrame() const { return FToolBarFrame; }
    QToolBar* ToolBarLayer() const { return FToolBarLayer; }
    TWinPlace* WinPlace() const { return FWinPlace; }
    TFileDrop* FileDrop() const { return FFileDrop; }
    // The docking rules of the toolbars and tool windows; a tool window made later joins with Register.
    TDockManager& Docks() const { return *FDocks; }
    // The layout the window was designed with, before any stored layout was applied.
    const QByteArray& DesignedLayout() const { return FDesignedLayout; }
    // Puts every toolbar and tool window back where the window was designed to have them.
    void ResetToolbarLayout();

    // ---- document windows ----
    // A new, empty document window in the MDI area (shown; the caller fills it).
    TFormEdit* NewEditWindow();
    // Every document window, in the MDI area's creation order.
    std::vector<TFormEdit*> EditWindows() const;
    // Closes every document window; false when one refused (Cancel in its close question).
    bool CloseAllEditWindows();
    // Called by a document window as it goes, so that nothing keeps pointing at it.
    void DocumentClosing(TFormEdit* window);
    // Empties the panels when they show window's document, before its frames are replaced.
    void ReleasePanels(TFormEdit* window);
    // A new document window filled by fill, then auto-zoomed and fitted. A fill that returns false has
    // reported and closed its window; one that raises gets its window closed and the error passed on.
    // nullptr when nothing opened.
    TFormEdit* OpenInNewWindow(const std::function<bool(TFormEdit* window)>& fill, bool processEvents = true);

    // The contents of the layer and frame tool windows.
    QWidget* CreateLayerPanel();
    QWidget* CreateFrameStrip();

    // Re-applies the captions of the two combine-layer commands ("..." unless they ask nothing).
    void UpdateCombineActionCaptions();

    // ---- configurable shortcuts ----
    TShortcutDispatcher& Shortcuts() const { return *FShortcuts; }

signals:
    // A document window brought itself up to date after a change (what: ViewChange.h); the tool
    // windows follow the active one.
    void DocumentChanged(TFormEdit* window, uint32_t what);
    // The document windows' other news (FormEdit.h): zoom, layout for the preview, the canvas pointer.
    void ZoomChanged(TFormEdit* window);
    void PreviewRecentre(TFormEdit* window);
    void CanvasPointer(TFormEdit* window);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void FormDestroy();
    void RunStep(int step);
    void CreateActions();
    void CreateMenus();
    void CreateToolBars();
    void CreateDocks();
    void LoadButtonImages();
    void ApplyLanguageTexts();
    void InitBackupFolder();
    void ClearHooks();

    void BindPanels();
    void BindDocumentAreaDrop();
    void CreateToolControls();
    void InstallCommands();
    // What the update pass leaves to the frame: the paint-mode button shows the mode in effect.
    void AfterActionUpdate();
    void ActivateEditWindow();
    void WMDocumentClosed();
    void WMActiveImageChanged();
    void WMRelayoutImages(intptr_t except);
    // The mouse wheel over the layer panel while a document window is active.
    void LayerPanelWheel(const QWheelEvent& event);
    int FLayerWheel = 0;

    QMdiArea* FMdiArea = nullptr;
    std::unique_ptr<TMainStatusBar> FStatus;
    QDockWidget* FLayerDock = nullptr;
    QDockWidget* FFrameDock = nullptr;
    TQrLayerListBox* FLayerListBox = nullptr;
    TQrFrameListBox* FFrameListBox = nullptr;
    QMenuBar* FMenuBar = nullptr;
    QToolBar* FToolBarMenu = nullptr;
    QToolBar* FToolBarMain = nullptr;
    QToolBar* FToolBarTool = nullptr;
    QToolBar* FToolBarFrame = nullptr;
    QToolBar* FToolBarLayer = nullptr;
    std::vector<QMenu*> FMenus;
    std::vector<QAction*> FActions;
    // The commands behind the actions; an action without one stays disabled until its command exists.
    std::unique_ptr<TCommandRegistry> FCommands;
    TCommandContext FCur;
    TShortcutDispatcher* FShortcuts = nullptr;
    TWinPlace* FWinPlace = nullptr;
    TFileDrop* FFileDrop = nullptr;
    TRecentFiles FRecentFiles;
    QByteArray FDesignedLayout;
    TDockManager* FDocks = nullptr;
    QTimer FIdleTimer;
    QTimer FTimerSel;
    bool FFileTypesReady = false;
    // The window the panels are bound to, so it can keep their state when another takes them.
    QPointer<TFormEdit> FBoundWindow;
    // ---- palette window ----
    TColorState* FColors = nullptr;
    TToolSettings* FTools = nullptr;
    QDockWidget* FPaletteDock = nullptr;
    TPaletteWindow* FPaletteWindow = nullptr;
};

} // namespace vell
