#pragma once
// The docking rules of the main window's toolbars and tool windows: dockable or not, locked, the
// auto-hide of floating bars, the keep-away of the preview and loupe, their pop-up menus and the
// settings behind them. Bars are registered by object name; any QToolBar or QDockWidget of the main
// window can join. Everything runs on the interface thread: one timer reads the pointer, so nothing
// ever waits on another thread.
#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <vector>

class QDockWidget;
class QMainWindow;
class QMenu;
class QToolBar;
class QWidget;

namespace vell {

// What the watcher reads of the pointer on each pass.
struct TPointerState {
    QPoint Pos;
    Qt::MouseButtons Buttons;
    Qt::KeyboardModifiers Modifiers;
};

class TDockManager : public QObject {
    Q_OBJECT
public:
    // A bar that follows the rules: its name and its settings.
    struct TBarSpec;

    explicit TDockManager(QMainWindow& main);
    ~TDockManager() override;

    // Cursor watching and window placing need a window system that lets a client do both.
    static bool WatchingSupported();

    static constexpr int WatchInterval = 50;
    static constexpr int KeepAwayEvery = 4;
    static constexpr int KeepAwayMargin = 20;

    // Joins bar (a QToolBar or QDockWidget of the main window) by its object name: TBToolbarMenu,
    // TBToolbarMain, TBToolbarTool, TBToolbarFrame, TBToolbarLayer, TBWinPalette, TBWinFrame, TBWinLayer,
    // TBWinAnime, TBWinLoupe or TBWinHist. Applies the bar's stored settings. False for an unknown name.
    bool Register(QWidget* bar);
    // Registers every known bar among the main window's children.
    void RegisterAll();
    // Items of a bar's own appended to its pop-up menu.
    void SetExtraMenuItems(QWidget* bar, std::function<void(QMenu&)> items);
    // A bar's own pop-up menu gets the docking items appended each time it opens.
    void AttachBarItems(QWidget* bar, QMenu* menu);
    // Applies the stored settings and starts watching; called once the layout has been restored.
    void Start();
    // The pointer watcher runs only while a floating, shown bar can auto-hide or keep away; this
    // starts or stops it after the settings or the bars changed (the bars' own changes call it).
    void UpdateWatch();
    bool Watching() const;

    bool IsFloating(const QWidget* bar) const;
    // Floats a docked bar beside where it was.
    void Float(QWidget* bar);
    // Docks bar on area; refused (false) while the bar is not dockable.
    bool Dock(QWidget* bar, Qt::DockWidgetArea area);
    void SetDockable(QWidget* bar, bool dockable);
    void SetLocked(QWidget* bar, bool locked);
    void SetAutoHide(QWidget* bar, bool on);
    void SetKeepAway(QWidget* bar, bool on);
    bool IsCollapsed(const QWidget* bar) const;
    // Collapses (false) a floating bar to its title strip or expands (true) it again.
    void SetAutoHideState(QWidget* bar, bool expanded);
    // Expands every bar: the layout is saved with full sizes.
    void ExpandAll();
    // Brings every floating bar wholly onto a screen, its frame included (BringFrameOntoScreens).
    void BringFloatingOntoScreens();
    // The dock side's drag permission (the [Common] Floatable<Side> setting).
    void SetSideDraggable(Qt::DockWidgetArea side, bool on);

    // Builds the pop-up menu of bar as it would open now (empty for an unknown bar).
    void FillBarMenu(QWidget* bar, QMenu& menu);
    // One pass of the watcher: auto-hide, and keep-away on every KeepAwayEvery-th pass.
    void Poll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TBar {
        QPointer<QWidget> Widget;
        const TBarSpec* Spec = nullptr;
        bool Collapsed = false;
        // Set once the pointer has been over the floating bar; only then does leaving it collapse it.
        bool Armed = false;
        int64_t OutsideSince = -1;
        QSize ExpandedSize;
        std::function<void(QMenu&)> ExtraItems;
    };
    TBar* Find(const QWidget* bar);
    const TBar* Find(const QWidget* bar) const;
    void ApplyMovable(TBar& bar);
    void ApplyClientSize(TBar& bar);
    void DockStateChanged(TBar& bar);
    void AutoHidePass(TBar& bar, const TPointerState& pointer, int64_t now);
    void KeepAwayPass(TBar& bar, const TPointerState& pointer);
    void ShowBarMenu(TBar& bar, const QPoint& global);
    void ShowSideMenu(Qt::DockWidgetArea side, const QPoint& global);
    TPointerState Pointer() const;
    int64_t Now() const;

    QMainWindow& FMain;
    std::vector<TBar> FBars;
    QTimer FWatch;
    QElapsedTimer FClock;
    int FPass = 0;
    bool FChanging = false;
};

} // namespace vell
