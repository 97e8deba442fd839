#pragma once
// The configurable shortcuts: keys, the middle button and the wheel run the action of the first slot
// whose stored code matches. Keys are taken from an application event filter (on ShortcutOverride, run on
// the key press) only while the main window or one of its floating bars has them, and never while a
// text field, a spin box, a combo box, a key-sequence edit or a modal dialog does.
#include <QObject>

#include <cstdint>

class QKeyEvent;
class QWidget;

namespace vell {

class TFormMain;

class TShortcutDispatcher : public QObject {
    Q_OBJECT
public:
    explicit TShortcutDispatcher(TFormMain& main);
    ~TShortcutDispatcher() override;

    // Whether a key that reaches widget may be a shortcut at all.
    bool IsShortCut(QWidget* widget) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The code of a key press when it would run something, else 0.
    int32_t BoundCode(QWidget* widget, const QKeyEvent& key) const;
    TFormMain& FMain;
};

} // namespace vell
