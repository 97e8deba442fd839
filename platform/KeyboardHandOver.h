#pragma once
// Keys typed while a dialog closes, where the session is X11. A window manager moves the keyboard to the
// window beneath only after the dialog has gone from the screen; until then the X server sends keys to
// wherever its focus reverted (the pointer's window, the root), and a fast typist's next keys are lost
// there. So the program hands the keyboard over itself before the dialog's window goes (GiveKeyboardTo),
// and keys the server had already sent to the closed dialog's window, which Qt drops once that window is
// gone, are taken as keys of the window that has the keyboard now (TKeysOfGoneWindows).
// Elsewhere (Wayland, offscreen) both do nothing.
#include <QAbstractNativeEventFilter>

class QWindow;

namespace vell {

// Gives window (shown, ours) the X11 input focus at once.
void GiveKeyboardTo(const QWindow& window);

class TKeysOfGoneWindows : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

} // namespace vell
