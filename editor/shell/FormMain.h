#pragma once
// The editor's main window: the frame around every document window, with the menus, toolbars, the tool
// windows the docks hand it and the status bar. It caches the active document for the commands, takes files
// from the command line, a second start or a drop, and keeps its settings, layout and placement between
// runs: saved only when its start-up completed. Its state lives in FormMainData.h, for its sources only.
#include "editor/shell/ColorState.h"
#include "editor/shell/CommandRegistry.h"
#include "editor/shell/MainStatusBar.h"
#include "editor/shell/RecentFiles.h"
#include "editor/shell/ToolSettings.h"
#include "services/ui/FormLang.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QDockWidget;
class QMdiArea;
class QMenuBar;
class QToolBar;
class QToolButton;

namespace vell {

class TFormEdit;
class TDocumentWindow;
class TFastLayerList;
class TQrFrameListBox;
class TQrLayerListBox;
class TAnimePlay;
class TShortcutDispatcher;
class TPaletteWindow;
class TDockManager;
class TFileDrop;
struct TDrawingResources;

class TFormMain : public TLangFormOf<QMainWindow> {
    Q_OBJECT
public:
    // Called with each start-up step's number before the step runs; one that raises ends the start-up,
    // as a failing step does: the constructor passes the error on and nothing is ever saved.
    explicit TFormMain(QWidget* parent = nullptr, std::function<void(int step)> beforeStep = {});
    ~TFormMain() override;
    // The size the window is built with, before a stored placement or the screen changes it.
    static constexpr int BuiltWidth = 1085;
    static constexpr int BuiltHeight = 581;

    // The cache of the active document: the window, its document, layer stack, frame and layer index
    // and the flags of the enabling rules, as the last update pass found them (ActionListUpdate).
    const TCommandContext& Cur() const;
    // A window being bound to the panels is the cached one until the next update pass.
    void CacheWindow(TDocumentWindow* window);
    // A document is being filled or recomposed: the update pass, the colour refresh and autosave wait.
    // BusyChanged tells every change.
    bool Busy() const;
    void SetBusy(bool busy);
    // Start-up reached its tool bars; start-up completed (nothing is saved at shut-down without it);
    // the window has been shown.
    bool ToolbarsReady() const;
    bool Created() const;
    bool Shown() const;

    // ---- colours and tools: the palette window shows and edits them, the tools read them ----
    TColorState& Colors();
    const TColorState& Colors() const;
    QDockWidget* PaletteDock() const;
    TPaletteWindow* PaletteWindow() const; // nullptr until the commands install one
    void SetPaletteWindow(TPaletteWindow* window);
    TToolSettings& Tools();
    const TToolSettings& Tools() const;
    // The paint mode in effect on the active window's layer: Normal without alpha.
    uint8_t PaintMode() const;
    // The main tool bar's zoom button, which the view commands make: it shows the active window's zoom.
    void SetViewZoomButton(QToolButton* button);
    // Brushes, hatch and patterns of the document windows' drawing feedback (from start-up step 11).
    const TDrawingResources* DrawingResources() const;
    // The preview player, owned by the preview window the commands install; none without it.
    TAnimePlay* AnimePlay() const;
    void SetAnimePlay(TAnimePlay* player);

    // ---- the active document and the actions ----
    // The active document window; none while no document window exists (or the main window is inactive).
    TDocumentWindow* ActiveImageWindow() const;
    // The window the layer panel and frame strip show: the active one, kept while the main window is inactive.
    TDocumentWindow* BoundWindow() const;
    TFastLayerList* ActiveLayers() const;
    int32_t CurrentFrameIndex() const;
    int32_t CurrentLayerIndex() const;
    // Refreshes the cache and the flags, then every action's enabled and checked state.
    void ActionListUpdate();
    // The context of a command run now (the cache as ActionListUpdate computes it).
    TCommandContext CommandContext() const;
    // Runs the command of id when it is enabled now; false when it is not (or has no command).
    bool ExecuteAction(TActionId id);
    const TCommandRegistry& Commands() const;
    // Asks for ActionListUpdate at the next idle moment.
    void UpdateActions();
    // The application became active again: what happened elsewhere (a key released, a drag ended)
    // never reached the active document window, so its drag feedback and pick mode end here.
    void ApplicationActivate();
    TMainStatusBar& Status();
    TShortcutDispatcher& Shortcuts();

    // ---- files ----
    // Opens path in a new document window, and only when it opened lists it among the recent files and
    // fits its window; a file that cannot be read is reported by its window.
    bool OpenImageFile(const std::string& path);
    // Opens each of paths as OpenImageFile does, after the files still waiting from an earlier call (one
    // that comes while files open only adds its own to the queue). Files that cannot be read are listed in
    // one box at the end. Events are processed before each load, so that windows show first and a close
    // asked for meanwhile is met between two files, not after them all. handedOver: a second start's files,
    // which a window that closes before it opens them leaves to the editor that runs next
    // (TakeFilesToPassOn) rather than names.
    void OpenFiles(const std::vector<std::string>& paths, bool handedOver = false);
    // While OpenFiles runs, a file that cannot be read goes into its box: true when taken.
    bool CollectOpenFailure(const std::string& file, const std::string& reason);
    // Every argument that is not a switch, made absolute; one that fails does not stop the others.
    void OpenCommandLineFiles(const std::vector<std::string>& args);
    // The lines a second start handed over (absolute paths and switches); switches are skipped.
    void ReceiveCommandLine(const std::vector<std::string>& lines);
    // Files that come while the window is being asked to close wait: a close that is cancelled opens them,
    // one that goes on (or a quit signal) names each on standard error instead (SayNotOpened), or leaves a
    // second start's to the editor that runs next (TakeFilesToPassOn), so that no file taken is dropped in
    // silence.
    static void SayNotOpened(const std::string& path);
    // The files second starts handed over that the window, now closed, did not open; the caller gives them
    // to the editor that runs next or names them. The window's own files still waiting are named here.
    std::vector<std::string> TakeFilesToPassOn();
    // The display is gone and the process ends from inside whatever ran: the copies of unsaved work are
    // written and named as for a quit signal, and the window counts as closed, so that TakeFilesToPassOn
    // gives (or names) every file not opened, the one whose load was cut off first.
    void EndOnDisplayLoss();
    // The window agreed to close (and was not shown again since).
    bool Closed() const;
    // Files dropped on the window, in order: a symbolic link opens (and is listed as) its target, one
    // whose target is gone is skipped; other names are tried as they are.
    void OpenDroppedFiles(const std::vector<std::string>& files);
    TRecentFiles& RecentFiles();
    const TRecentFiles& RecentFiles() const;
    // Where an untitled document or one of another type is saved: the save dialog the file commands install;
    // fileName and ext in, the chosen ones out; the flag titles it Save a Copy. False when cancelled or none.
    using TAskSaveName = std::function<bool(TDocumentWindow*, std::string& fileName, std::string& ext, bool)>;
    void SetAskSaveName(TAskSaveName ask);
    bool AskSaveName(TDocumentWindow* window, std::string& fileName, std::string& ext, bool asCopy) const;

    // ---- parts of the window ----
    QAction* Action(const char* name) const;
    QAction* Action(TActionId id) const;
    // The action's index in the action list, -1 when it is none of them.
    int ActionIndex(const QAction* action) const;
    const std::vector<QAction*>& Actions() const;
    QMdiArea* MdiArea() const;
    // The palette, layer and frame tool windows and the two panels in them: made with the other docks
    // (editor/docks/DockHosts.h) and handed here; nullptr until then.
    struct TPanelDocks {
        QDockWidget* Palette = nullptr;
        QDockWidget* Layers = nullptr;
        QDockWidget* Frames = nullptr;
        TQrLayerListBox* Rows = nullptr;
        TQrFrameListBox* Cells = nullptr;
    };
    void SetPanelDocks(const TPanelDocks& docks);
    QDockWidget* LayerDock() const;
    QDockWidget* FrameDock() const;
    TQrLayerListBox* LayerListBox() const;
    TQrFrameListBox* FrameListBox() const;
    // The menu bar lives in a tool bar of its own ("TBToolbarMenu") so that it docks, floats and locks like
    // the others. This hides QMainWindow::menuBar, which would make a second, empty bar.
    QMenuBar* menuBar() const;
    QToolBar* ToolBarMenu() const;
    QToolBar* ToolBarMain() const;
    QToolBar* ToolBarTool() const;
    QToolBar* ToolBarFrame() const;
    QToolBar* ToolBarLayer() const;
    TFileDrop* FileDrop() const;
    // The docking rules of the toolbars and tool windows; a tool window made later joins with Register.
    TDockManager& Docks();
    // Puts every toolbar and tool window back where the window was designed to have them.
    void ResetToolbarLayout();
    // Re-applies the captions of the two combine-layer commands ("..." unless they ask nothing).
    void UpdateCombineActionCaptions();

    // ---- document windows ----
    // A new, empty document window in the MDI area (shown; the caller fills it).
    TDocumentWindow* NewEditWindow();
    // Every document window, in the MDI area's creation order.
    std::vector<TDocumentWindow*> EditWindows() const;
    // Close All: closes the document windows newest first and stops at the first that refuses (Cancel in
    // its close question); false then. A window answered No before that stays open with its changes.
    bool CloseAllEditWindows();
    // Closing the program: asks every document window first and closes them only when all agreed; false
    // (and every window kept) when one refused.
    bool CloseEveryEditWindow();
    // Called by a document window as it goes, so that nothing keeps pointing at it.
    void DocumentClosing(TFormEdit* window);
    // The panels let window's document go (PanelsReleased) before its frames are replaced or it closes.
    void ReleasePanels(TFormEdit* window);
    // A new document window filled by fill, then auto-zoomed and fitted. A fill that returns false has
    // reported and closed its window; one that raises gets its window closed and the error passed on.
    // nullptr when nothing opened.
    TDocumentWindow* OpenInNewWindow(const std::function<bool(TDocumentWindow* window)>& fill,
                                     bool processEvents = true);

signals:
    // A document window brought itself up to date after a change (what: ViewChange.h); the tool
    // windows follow the active one.
    void DocumentChanged(TDocumentWindow* window, uint32_t what);
    // The document windows' other news (FormEdit.h): zoom, layout for the preview, the canvas pointer.
    void ZoomChanged(TDocumentWindow* window);
    void PreviewRecentre(TDocumentWindow* window);
    void CanvasPointer(TDocumentWindow* window);
    // The active window's selection timer stepped its outline.
    void SelectionOutlineStepped(TDocumentWindow* window);
    void BusyChanged(bool busy);
    // The layer panel and the frame strip show window's document from now on (the window took them
    // again after a fill or a change of the active window); PanelsReleased: they let it go.
    void PanelsBound(TDocumentWindow* window);
    void PanelsReleased(TDocumentWindow* window);
    // Closing begins (before any document window is asked), and a close that was cancelled: whoever takes
    // files for the window from elsewhere (a second start) stops and goes on.
    void ClosingBegun();
    void CloseRefused();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void customEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TData;
    const std::unique_ptr<TData> D;

    void FormCreate();
    void CreateActions();
    void CreateMenus();
    void CreateToolBars();
    void ApplyLanguageTexts();
    void CreateToolControls();
    void InstallCommands();
    // What the update pass leaves to the frame: the zoom and paint-mode buttons show what is in effect.
    void AfterActionUpdate();
    void ActivateEditWindow();
    // Files came from elsewhere (a drop, a second start): the window comes to the front for them.
    void BringForward();
    void WMDocumentClosed();
    // Names every file still waiting to open and forgets it (the window is closing).
    void NameUnopened();
    // A quit signal ends the program without a question: every document with unsaved work is written
    // as a copy first, each named on standard error, and from then on no box waits for an answer.
    void EndOnQuitSignal();
    // The name a document's unsaved work goes by on standard error when the program ends on a signal.
    static std::string UnsavedWorkName(TDocumentWindow& window);
    // Tells the quit watchdog (platform/QuitSignals.h) which documents hold unsaved work, so that one it
    // cannot wait for is named; called before work that may take long and at every action update.
    void PublishUnsavedWork();
};

} // namespace vell
