#pragma once
// The main window's own state, shared by its source files (FormMain*.cpp) and by no one else: what the
// rest of the editor needs of it goes through TFormMain's interface.
#include "editor/shell/DrawingResources.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/OpenFailures.h"
#include "widgets/FileDrop.h"
#include "widgets/WinPlace.h"

#include <QByteArray>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <optional>

class QMenu;

namespace vell {

struct TFormMain::TData {
    std::function<void(int step)> BeforeStep;
    bool Busy = false;
    bool ToolbarsReady = false;
    // Set as the last step of start-up; nothing is saved at shut-down without it.
    bool Created = false;
    // The toolbar layout as this run read or last wrote it.
    std::vector<uint8_t> LayoutSeen;
    // A quit signal is ending the program: the copies of unsaved work are written.
    bool EndingOnSignal = false;
    // The names last given to PublishUnsavedWork.
    std::vector<std::string> PublishedUnsaved;
    bool Shown = false;
    bool FileTypesReady = false;
    // The main window has agreed to close: nothing more opens.
    bool Closing = false;
    // The main window is being asked to close (its document windows' questions may be up): files that
    // come wait.
    bool CloseAsked = false;
    // Files waiting to open (OpenFiles), in the order they came; Opening while they are being opened.
    struct TOpenRequest {
        std::string Path;
        // Handed over by a second start.
        bool Handed = false;
    };
    std::deque<TOpenRequest> OpenQueue;
    // The file OpenFiles is loading, taken from the queue: a run that ends inside the load names it.
    std::optional<TOpenRequest> LoadingNow;
    // Files handed over that the window will not open because it closes: the program gives them to the
    // editor that runs next (TakeFilesToPassOn).
    std::vector<std::string> PassOn;
    bool Opening = false;
    // While files open: the files that could not be read, for one box at the end.
    bool CollectingFailures = false;
    std::vector<TOpenFailure> OpenFailures;
    std::unique_ptr<TDrawingResources> DrawingResources;
    TAnimePlay* AnimePlay = nullptr;
    TAskSaveName AskSaveName;

    QMdiArea* MdiArea = nullptr;
    std::unique_ptr<TMainStatusBar> Status;
    TPanelDocks Panels;
    QMenuBar* MenuBar = nullptr;
    QToolBar* ToolBarMenu = nullptr;
    QToolBar* ToolBarMain = nullptr;
    QToolBar* ToolBarTool = nullptr;
    QToolBar* ToolBarFrame = nullptr;
    QToolBar* ToolBarLayer = nullptr;
    // The tool bar's paint-mode button: shows the mode in effect, its menu the three modes.
    QToolButton* ToolBtnMode = nullptr;
    // The main tool bar's zoom button, made by the view commands: shows the active window's zoom.
    QToolButton* ToolBtnViewZoom = nullptr;
    std::vector<QMenu*> Menus;
    std::vector<QAction*> Actions;
    // The commands behind the actions; an action without one stays disabled until its command exists.
    std::unique_ptr<TCommandRegistry> Commands;
    TCommandContext Cur;
    TShortcutDispatcher* Shortcuts = nullptr;
    TWinPlace* WinPlace = nullptr;
    TFileDrop* FileDrop = nullptr;
    TRecentFiles RecentFiles;
    // The layout the window was designed with, before any stored layout was applied.
    QByteArray DesignedLayout;
    TDockManager* Docks = nullptr;
    QTimer IdleTimer;
    QTimer TimerSel;
    // The window the panels are bound to, so it can keep their state when another takes them.
    QPointer<TFormEdit> BoundWindow;
    TColorState* Colors = nullptr;
    TToolSettings* Tools = nullptr;
    TPaletteWindow* PaletteWindow = nullptr;
};

} // namespace vell
