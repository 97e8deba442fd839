/*
 * Grabs one key for the whole X11 session, finds the rectangle of the window in front and takes
 * pixels of the desktop. Register turns a shortcut into a key symbol, then into a key code, and
 * grabs that code on the root window once for each state of the lock keys. Presses then reach
 * nativeEventFilter, which asks IsHotKeyEvent and queues OnHotKey. FKeyCode ties these together:
 * it is nonzero only while a grab is held, and Unregister clears it. The xcb queries wait for the
 * server's reply, while the pixels come through Qt.
 */
#include "platform/ScreenCapture.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPixmap>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vell {

namespace {

// xcb replies are malloc'ed.
struct TFreeReply {
    void operator()(void* p) const { std::free(p); }
};
// Owns what an xcb reply call returns. A failed request gives null, so each holder is tested
// before it is read.
template <class T> using TReply = std::unique_ptr<T, TFreeReply>;

constexpr uint32_t XK_Num_Lock = 0xFF7F;
// The modifiers a capture key may carry; the lock keys are not among them.
constexpr uint16_t KeyModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// A round trip: a released key is free for other programs when this returns, not when the server
// gets to the request.
void Sync(xcb_connection_t* c) {
    // The focus itself is not wanted. The server handles one connection's requests in order, so
    // this reply proves that those sent earlier were carried out.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

xcb_window_t FirstRoot(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup == nullptr) return 0;
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Only the first screen's root is used; 0 means there is none, which Register reports as
    // hkNoDisplay.
    return it.rem > 0 ? it.data->root : 0;
}

// The first key code that gives keySym without or with Shift.
uint8_t KeyCodeOfKeySym(xcb_connection_t* c, uint32_t keySym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode;
    // X key codes run from 8 to 255, so the count is at most 248 and fits the one-byte request
    // field.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    TReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, first, static_cast<uint8_t>(count)), nullptr));
    if (!map || map->keysyms_per_keycode == 0) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(map.get());
    // The table holds per symbols for each key code. Columns are the outer loop so that a symbol
    // some key gives without Shift wins over a shifted one elsewhere. With first 8 and per 7, a
    // match at index 211 is i 30, column 1, hence key code 38.
    for (int column = 0; column < std::min(per, 2); ++column)
        for (int i = 0; i < count && i * per + column < length; ++i)
            if (syms[i * per + column] == keySym) return static_cast<uint8_t>(first + i);
    return 0;
}

// The modifier bit NumLock sets (Mod2 on nearly every keyboard).
uint16_t NumLockMask(xcb_connection_t* c) {
    const uint8_t numLock = KeyCodeOfKeySym(c, XK_Num_Lock);
    TReply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    // Must come before the search: unused slots of the modifier table hold 0, so a numLock of 0
    // would match one of them.
    if (numLock == 0 || !mods) return XCB_MOD_MASK_2;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
    const int per = mods->keycodes_per_modifier;
    // Eight rows of per key codes, in the order of the modifier bits: a match in row 4 gives 1 <<
    // 4, which is Mod2.
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int k = 0; k < per; ++k)
            if (codes[modifier * per + k] == numLock) return static_cast<uint16_t>(1u << modifier);
    return XCB_MOD_MASK_2;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 1 asks only for an atom that already exists, so a name no client has used gives
    // XCB_ATOM_NONE instead of being created.
    TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t ActiveWindow(xcb_connection_t* c, xcb_window_t root) {
    if (const xcb_atom_t active = Atom(c, "_NET_ACTIVE_WINDOW"); active != XCB_ATOM_NONE) {
        TReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr));
        // A property that is not set comes back with another type and no data; then, as with a
        // window of 0, the input focus decides.
        if (reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply.get()) >= 4) {
            xcb_window_t window = 0;
            std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
            if (window != 0) return window;
        }
    }
    // No desktop that names it: the window with the keyboard.
    TReply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // None, PointerRoot and the root itself name no particular window, so they count as no active
    // window.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == root)
        return 0;
    return focus->focus;
}

} // namespace

xcb_connection_t* QtX11Connection() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr) return nullptr;
    // Null when Qt runs on a platform other than X11, even though the application object exists.
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

bool CaptureAvailable() {
    return QtX11Connection() != nullptr && QGuiApplication::primaryScreen() != nullptr;
}

uint32_t KeySymOfVirtualKey(uint8_t vk) {
    if ((vk >= '0' && vk <= '9')) return vk;
    // Letters map to the lower-case symbol, the one a key gives without Shift: 0x41 becomes 0x61.
    if (vk >= 'A' && vk <= 'Z') return static_cast<uint32_t>(vk - 'A' + 'a');
    // Both ranges are consecutive, so an offset is enough: 0x7B (F12) gives 0xFFBE + 0x0B =
    // 0xFFC9.
    if (vk >= 0x70 && vk <= 0x87) return 0xFFBE + (vk - 0x70u); // F1..F24
    if (vk >= 0x60 && vk <= 0x69) return 0xFFB0 + (vk - 0x60u); // keypad digits
    switch (vk) {
    case 0x08:
        return 0xFF08; // BackSpace
    case 0x09:
        return 0xFF09; // Tab
    case 0x0D:
        return 0xFF0D; // Return
    case 0x13:
        return 0xFF13; // Pause
    case 0x1B:
        return 0xFF1B; // Escape
    case 0x20:
        return 0x20;
    case 0x21:
        return 0xFF55; // Prior
    case 0x22:
        return 0xFF56; // Next
    case 0x23:
        return 0xFF57; // End
    case 0x24:
        return 0xFF50; // Home
    case 0x25:
        return 0xFF51;
    case 0x26:
        return 0xFF52;
    case 0x27:
        return 0xFF53;
    case 0x28:
        return 0xFF54;
    case 0x2C:
        return 0xFF61; // Print
    case 0x2D:
        return 0xFF63; // Insert
    case 0x2E:
        return 0xFFFF; // Delete
    case 0x6A:
        return 0xFFAA;
    case 0x6B:
        return 0xFFAB;
    case 0x6D:
        return 0xFFAD;
    case 0x6E:
        return 0xFFAE;
    case 0x6F:
        return 0xFFAF;
    case 0xBA:
        // The symbols of these characters equal their character codes. The current layout then
        // decides which key is grabbed: the one that types the character.
        return ';';
    case 0xBB:
        return '=';
    case 0xBC:
        return ',';
    case 0xBD:
        return '-';
    case 0xBE:
        return '.';
    case 0xBF:
        return '/';
    case 0xC0:
        return '`';
    case 0xDB:
        return '[';
    case 0xDC:
        return '\\';
    case 0xDD:
        return ']';
    case 0xDE:
        return '\'';
    default:
        return 0;
    }
}

// ---- the global key ---------------------------------------------------------------------------

TGlobalHotKey::TGlobalHotKey(xcb_connection_t* connection) : FConnection(connection) {
    if (FConnection != nullptr) FRoot = FirstRoot(FConnection);
}

TGlobalHotKey::~TGlobalHotKey() {
    // Qt's connection ends with the application: then nothing is left to release.
    if (FFiltering && QCoreApplication::instance() == nullptr) return;
    // FFiltering is set only for Qt's connection, so a key grabbed on another connection is
    // released here even when the application object is gone.
    Unregister();
}

std::vector<uint16_t> TGlobalHotKey::LockCombinations() const {
    const uint16_t numLock = NumLockMask(FConnection);
    // The server matches a grab against the exact modifier state, so a lit lock key would hide the
    // shortcut without masks of its own. With NumLock on Mod2 the masks are 0, 2, 16 and 18.
    return {0, XCB_MOD_MASK_LOCK, numLock, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
}

TGlobalHotKey::TResult TGlobalHotKey::Register(int32_t shortcut) {
    // The old key goes first, so after any result but hkGrabbed no key is held.
    Unregister();
    if (FConnection == nullptr || FRoot == 0 || xcb_connection_has_error(FConnection) != 0)
        return hkNoDisplay;
    const uint32_t keySym = KeySymOfVirtualKey(static_cast<uint8_t>(shortcut & 0xFF));
    const uint8_t keyCode = keySym != 0 ? KeyCodeOfKeySym(FConnection, keySym) : 0;
    if (keyCode == 0) return hkNoKey;
    uint16_t modifiers = 0;
    // For example 0x4070 is Ctrl with virtual key 0x70: modifiers becomes XCB_MOD_MASK_CONTROL and
    // the symbol is that of F1.
    if (shortcut & 0x2000) modifiers |= XCB_MOD_MASK_SHIFT;
    if (shortcut & 0x4000) modifiers |= XCB_MOD_MASK_CONTROL;
    if (shortcut & 0x8000) modifiers |= XCB_MOD_MASK_1;
    const std::vector<uint16_t> locks = LockCombinations();
    std::vector<uint16_t> done;
    for (uint16_t lock : locks) {
        const uint16_t mask = static_cast<uint16_t>(modifiers | lock);
        // Masks coincide when NumLock shares a bit with the shortcut's modifiers or with CapsLock;
        // each is grabbed once.
        if (std::find(done.begin(), done.end(), mask) != done.end()) continue;
        // The checked form waits for the server's verdict on each mask, so a refusal is known
        // before the next grab. The asynchronous modes keep keyboard and pointer events flowing
        // during the grab.
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(FConnection, 1, FRoot, mask, keyCode,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (TReply<xcb_generic_error_t> error(xcb_request_check(FConnection, cookie)); error) {
            // Taken by another client in this combination: give back what was taken here.
            for (uint16_t grabbed : done)
                xcb_ungrab_key(FConnection, keyCode, FRoot, grabbed);
            Sync(FConnection);
            return hkRefused;
        }
        done.push_back(mask);
    }
    // Set only after every mask was granted, so a nonzero FKeyCode stands for a complete grab.
    FKeyCode = keyCode;
    FModifiers = modifiers;
    if (FConnection == QtX11Connection() && !FFiltering) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        FFiltering = true;
    }
    return hkGrabbed;
}

void TGlobalHotKey::Unregister() {
    if (FFiltering && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        FFiltering = false;
    }
    // A second call ends here, as the first one cleared the key code.
    if (FKeyCode == 0 || FConnection == nullptr) return;
    for (uint16_t lock : LockCombinations())
        xcb_ungrab_key(FConnection, FKeyCode, FRoot, static_cast<uint16_t>(FModifiers | lock));
    Sync(FConnection);
    FKeyCode = 0;
    FModifiers = 0;
}

bool TGlobalHotKey::IsHotKeyEvent(const void* event) const {
    if (FKeyCode == 0 || event == nullptr) return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    // The top bit only marks an event sent by a client with SendEvent; it is masked off to leave
    // the event type.
    if ((generic->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(event);
    // Lock bits are dropped from the state before comparing: Ctrl with CapsLock and NumLock on
    // Mod2 is 0x16, and masked with KeyModifiers (0x0D) leaves 0x04, plain Ctrl.
    return key->detail == FKeyCode && key->root == FRoot && (key->state & KeyModifiers) == FModifiers;
}

bool TGlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // False passes the event on to Qt, true ends its handling. The queued call holds a copy of
    // OnHotKey, so it does not depend on this object still existing when it runs.
    if (eventType != "xcb_generic_event_t" || !IsHotKeyEvent(message)) return false;
    // The capture opens windows: not from inside the native event dispatch.
    if (OnHotKey)
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handler = OnHotKey] { handler(); }, Qt::QueuedConnection);
    return true;
}

// ---- capture ---------------------------------------------------------------------------------

QRect ForegroundWindowRect(xcb_connection_t* c) {
    if (c == nullptr) return {};
    const xcb_window_t root = FirstRoot(c);
    xcb_window_t window = ActiveWindow(c, root);
    if (window == 0) return {};
    // Up to the child of the root: the frame the desktop drew around the window, where there is one.
    for (int depth = 0; depth < 64; ++depth) {
        // A window 5 inside frame 9 yields parent 9, whose parent is the root, so 9 is measured. A
        // window closed meanwhile gives no reply and an empty rectangle.
        TReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) return {};
        if (tree->parent == root || tree->parent == XCB_NONE) break;
        window = tree->parent;
    }
    TReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    TReply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!geometry || !origin) return {};
    // X sizes and origins leave the border out. An origin of 102,52 with border 2 and size 800x600
    // becomes 100,50 and 804x604.
    const int border = geometry->border_width;
    return {origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
            geometry->height + 2 * border};
}

int32_t ScreenBitsPerPixel() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 0;
    const int depth = screen->depth();
    if (xcb_connection_t* c = QtX11Connection()) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        // Depth counts the bits that carry colour; the server's format list tells how many each
        // pixel takes in memory, padding included.
        for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
             xcb_format_next(&it))
            if (it.data->depth == depth) return it.data->bits_per_pixel;
    }
    return depth;
}

QImage GrabDesktop(const QRect& rect) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    const QRect desktop = screen->virtualGeometry();
    // The area is in desktop coordinates, but grabWindow counts from the screen's own corner, so
    // that corner is subtracted below: with the primary screen at x 1920, desktop x 0 is passed as
    // -1920.
    const QRect area = rect.isEmpty() ? desktop : rect.intersected(desktop);
    if (area.isEmpty()) return {};
    // Window 0 is the whole desktop; the rectangle is in its coordinates.
    return screen
        ->grabWindow(0, area.x() - screen->geometry().x(), area.y() - screen->geometry().y(), area.width(),
                     area.height())
        .toImage();
}

} // namespace vell
