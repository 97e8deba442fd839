#pragma once
// Screen capture and the system-wide capture key, where the session is X11: the key is grabbed on the
// root window through an xcb connection (Qt's own in the programs) in every combination of NumLock and
// CapsLock, and its presses are taken from Qt's native event stream. Wayland refuses other clients'
// pixels and global keys, and the offscreen platform has no display: there CaptureAvailable is false.
#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <vector>

struct xcb_connection_t;

namespace vell {

// Qt's X11 connection; nullptr when the program does not run on X11.
xcb_connection_t* QtX11Connection();
// Whether the screen can be captured and a global key grabbed.
bool CaptureAvailable();

// The X11 key symbol of a shortcut's virtual key (low byte of a 16-bit shortcut); 0 for none.
uint32_t KeySymOfVirtualKey(uint8_t virtualKey);

class TGlobalHotKey : public QAbstractNativeEventFilter {
public:
    enum TResult { hkGrabbed, hkRefused, hkNoKey, hkNoDisplay };

    // connection: the X11 connection to grab on, Qt's by default. Only with Qt's connection do the
    // presses arrive through the native event filter; with another the owner reads its events and
    // hands them to IsHotKeyEvent.
    explicit TGlobalHotKey(xcb_connection_t* connection = QtX11Connection());
    ~TGlobalHotKey() override;
    TGlobalHotKey(const TGlobalHotKey&) = delete;
    TGlobalHotKey& operator=(const TGlobalHotKey&) = delete;

    // Grabs shortcut (virtual key in the low byte, scShift, scCtrl, scAlt) on the root window, releasing
    // any key grabbed before. hkRefused when another client holds the key in any lock combination
    // (then nothing stays grabbed); hkNoKey when the keyboard has no such key.
    TResult Register(int32_t shortcut);
    // Releases the key; nothing when none is grabbed.
    void Unregister();
    bool Registered() const { return FKeyCode != 0; }
    uint8_t KeyCode() const { return FKeyCode; }

    // Called from the event loop (queued, never from inside the native event filter) when the key is
    // pressed.
    std::function<void()> OnHotKey;

    // Whether event (an xcb_generic_event_t of this connection) is a press of the grabbed key.
    bool IsHotKeyEvent(const void* event) const;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // The lock masks: none, CapsLock, NumLock and both.
    std::vector<uint16_t> LockCombinations() const;

    xcb_connection_t* FConnection = nullptr;
    uint32_t FRoot = 0;
    uint8_t FKeyCode = 0;
    uint16_t FModifiers = 0;
    bool FFiltering = false;
};

// The outer rectangle, in desktop coordinates, of the window in front (the desktop's active window,
// else the one with the input focus); empty when there is none or no X11 display.
QRect ForegroundWindowRect(xcb_connection_t* connection = QtX11Connection());

// Bits per pixel of the screen's pixels (32 for a 24-bit X11 visual); 0 without a screen.
int32_t ScreenBitsPerPixel();

// The pixels of rect on the desktop (the whole desktop when rect is empty), clipped to the desktop;
// a null image when nothing of it is on the desktop or there is no screen.
QImage GrabDesktop(const QRect& rect = {});

} // namespace vell
