#pragma once
// The configurable shortcuts: keys, the middle button and the wheel run the action of the first slot
// whose stored code matches. Keys are taken from an application event filter (on ShortcutOverride, run on
// the key press) only while the main window or one of its floating bars has them, and never while a
// text field, a spin box, a combo box, a key-sequence edit or a modal dialog does. Keys typed right after a
// dialog closes go, in order, to the window shown next (HoldKey in ShortcutDispatch.cpp).
#include "editor/shell/MainActions.h"
#include "platform/KeyboardHandOver.h"

#include <QKeyEvent>
#include <QObject>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QAction;
class QWidget;

namespace vell {

class TFormMain;

// The code of the action's key: its slot's, or the built-in Delete and Escape.
int32_t ShortcutCode(TActionId id);
// Shows the action's key in its menu text, after a tab.
void ShowShortcutText(QAction* action, TActionId id);

class TShortcutDispatcher : public QObject {
    Q_OBJECT
public:
    explicit TShortcutDispatcher(TFormMain& main);
    ~TShortcutDispatcher() override;

    // Whether a key that reaches widget may be a shortcut at all.
    bool IsShortCut(QWidget* widget) const;

    // Binds the slots to their actions and shows each action's key in the menus (again after the
    // assignments changed).
    void BuildShortcutTable();
    // Runs the action of the lowest slot holding code (a key code or a mouse code) that has a command;
    // true when one did, also when it was disabled.
    bool DispatchShortcut(int32_t code);
    // That action: the lowest such slot's, else the built-in Delete or Escape command's; Count for none.
    TActionId ActionOfCode(int32_t code) const;

    // While one lives a command runs (TFormMain::ExecuteAction): keys for the main window, and keys sent to a
    // dialog it closed, wait until it has returned (or a dialog it opens is up), then go in order.
    class TCommandScope {
    public:
        // Nothing without a dispatcher (early in start-up).
        explicit TCommandScope(TShortcutDispatcher* dispatcher);
        ~TCommandScope();
        TCommandScope(const TCommandScope&) = delete;
        TCommandScope& operator=(const TCommandScope&) = delete;

    private:
        TShortcutDispatcher* FDispatcher;
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The code of a key press when it would run something, else 0.
    int32_t BoundCode(QWidget* widget, const QKeyEvent& key) const;
    // Holds key, or passes it on now; true when it is taken so.
    bool HoldKey(QWidget& widget, const QKeyEvent& key);
    void TakeHeldKeys();
    TFormMain& FMain;
    TKeysOfGoneWindows FKeysOfGoneWindows;
    // Keys waiting for the command that runs to return, in the order typed; the one being passed on.
    std::deque<std::unique_ptr<QKeyEvent>> FHeld;
    const QKeyEvent* FSending = nullptr;
    int FCommands = 0;
    // The action of each shortcut slot.
    std::vector<TActionId> FSlotActions;
};

} // namespace vell
