#pragma once
// The main window's private messages: Qt events of type QEvent::User + the message number, with the
// two parameters the messages carry.
#include <QEvent>

#include <cstdint>

namespace vell {

constexpr int WM_USER = 0x400;
constexpr int WM_DELETELAYER = WM_USER + 0x202;
constexpr int WM_DELETEFRAME = WM_USER + 0x203;
constexpr int WM_LAYERTONEWIMAGE = WM_USER + 0x204;
constexpr int WM_FRAMETONEWIMAGE = WM_USER + 0x205;
constexpr int WM_DOCUMENTCLOSED = WM_USER + 0x206;
constexpr int WM_RELAYOUTIMAGES = WM_USER + 0x209;
constexpr int WM_ACTIVEIMAGECHANGED = WM_USER + 0x20A;
constexpr int WM_AUTOHIDE = WM_USER + 0x20B;
constexpr int WM_KEEPAWAY = WM_USER + 0x20C;
constexpr int WM_AUTOSHOW = WM_USER + 0x20F;

constexpr QEvent::Type ShellEventType(int message) {
    return static_cast<QEvent::Type>(QEvent::User + message);
}

class TShellMessage : public QEvent {
public:
    TShellMessage(int message, intptr_t wParam = 0, intptr_t lParam = 0)
        : QEvent(ShellEventType(message)), Message(message), WParam(wParam), LParam(lParam) {}
    const int Message;
    const intptr_t WParam;
    const intptr_t LParam;
};

} // namespace vell
