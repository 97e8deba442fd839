#include "platform/KeyboardHandOver.h"

#include "platform/ScreenCapture.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

namespace vell {

namespace {

// Qt's own window of that X11 id, when one is.
QWindow* WindowOfId(xcb_window_t id) {
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle() != nullptr && static_cast<xcb_window_t>(window->winId()) == id) return window;
    return nullptr;
}

} // namespace

void GiveKeyboardTo(const QWindow& window) {
    xcb_connection_t* connection = QtX11Connection();
    if (connection == nullptr || window.handle() == nullptr || !window.isVisible()) return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window.winId()),
                        XCB_CURRENT_TIME);
}

bool TKeysOfGoneWindows::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = static_cast<xcb_key_press_event_t*>(message);
    if (WindowOfId(key->event) != nullptr) return false;
    // Sent to a window of ours that has gone (a dialog closed meanwhile): the window with the keyboard now
    // takes it, as Qt takes a key of any of its windows.
    QWindow* now = QGuiApplication::focusWindow();
    if (now == nullptr || now->handle() == nullptr) return false;
    key->event = static_cast<xcb_window_t>(now->winId());
    return false;
}

} // namespace vell
