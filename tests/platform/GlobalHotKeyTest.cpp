// The capture key against a real X server: runs where DISPLAY names one (xvfb-run), else skips. Two
// connections play the editor and another program.
#include "platform/ScreenCapture.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace vell {
namespace {

constexpr int32_t F11 = 0x7A;
// No lock, CapsLock, NumLock (Mod2 on the test server) and both.
constexpr uint16_t Locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr int32_t CtrlShiftF = 0x4000 | 0x2000 | 'F';

struct TConnection {
    TConnection() : C(xcb_connect(nullptr, nullptr)) {}
    ~TConnection() { xcb_disconnect(C); }
    bool Ok() const { return xcb_connection_has_error(C) == 0; }
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(C)).data->root; }
    // Whether this client may grab keyCode with exactly mask on the root window (released again).
    bool CanGrab(uint8_t keyCode, uint16_t mask) {
        xcb_generic_error_t* error = xcb_request_check(
            C, xcb_grab_key_checked(C, 1, Root(), mask, keyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error != nullptr) {
            std::free(error);
            return false;
        }
        xcb_ungrab_key(C, keyCode, Root(), mask);
        std::free(xcb_get_input_focus_reply(C, xcb_get_input_focus(C), nullptr));
        return true;
    }
    xcb_connection_t* C;
};

class GlobalHotKey : public ::testing::Test {
protected:
    // One pair for the suite: a connection made right after another closed is refused now and then.
    static void SetUpTestSuite() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == 0) return;
        Editor = new TConnection;
        Other = new TConnection;
    }
    static void TearDownTestSuite() {
        delete Editor;
        delete Other;
        Editor = Other = nullptr;
    }
    void SetUp() override {
        if (Editor == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        if (!Editor->Ok() || !Other->Ok()) GTEST_SKIP() << "cannot connect to the X display";
    }
    static inline TConnection* Editor = nullptr;
    static inline TConnection* Other = nullptr;
};

TEST_F(GlobalHotKey, GrabsEveryLockCombinationAndReleasesThem) {
    TGlobalHotKey key(Editor->C);
    ASSERT_EQ(key.Register(F11), TGlobalHotKey::hkGrabbed);
    const uint8_t code = key.KeyCode();
    ASSERT_NE(code, 0);
    // CapsLock and NumLock must not let the key slip to another program.
    for (uint16_t lock : Locks)
        EXPECT_FALSE(Other->CanGrab(code, lock)) << "lock mask " << lock;
    // Other modifiers stay free.
    EXPECT_TRUE(Other->CanGrab(code, XCB_MOD_MASK_SHIFT));

    key.Unregister();
    EXPECT_FALSE(key.Registered());
    for (uint16_t lock : Locks)
        EXPECT_TRUE(Other->CanGrab(code, lock)) << "lock mask " << lock;

    // Going away releases it too.
    {
        TGlobalHotKey scoped(Editor->C);
        ASSERT_EQ(scoped.Register(F11), TGlobalHotKey::hkGrabbed);
    }
    EXPECT_TRUE(Other->CanGrab(code, 0));
}

TEST_F(GlobalHotKey, KeyHeldElsewhereIsRefusedAndLeavesNothingGrabbed) {
    TGlobalHotKey other(Other->C);
    ASSERT_EQ(other.Register(F11), TGlobalHotKey::hkGrabbed);
    const uint8_t code = other.KeyCode();

    TGlobalHotKey key(Editor->C);
    EXPECT_EQ(key.Register(F11), TGlobalHotKey::hkRefused);
    EXPECT_FALSE(key.Registered());
    other.Unregister();
    // The refused attempt kept none of its combinations.
    for (uint16_t lock : Locks)
        EXPECT_TRUE(Other->CanGrab(code, lock)) << "lock mask " << lock;
    EXPECT_EQ(key.Register(F11), TGlobalHotKey::hkGrabbed);
}

TEST_F(GlobalHotKey, PressesMatchTheKeyWhateverTheLocks) {
    TGlobalHotKey key(Editor->C);
    ASSERT_EQ(key.Register(CtrlShiftF), TGlobalHotKey::hkGrabbed);
    xcb_key_press_event_t press{};
    press.response_type = XCB_KEY_PRESS;
    press.detail = key.KeyCode();
    press.root = Editor->Root();
    press.state = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
    EXPECT_TRUE(key.IsHotKeyEvent(&press));
    press.state = XCB_MOD_MASK_CONTROL;
    EXPECT_FALSE(key.IsHotKeyEvent(&press));
    press.state = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    press.response_type = XCB_KEY_RELEASE;
    EXPECT_FALSE(key.IsHotKeyEvent(&press));
    press.response_type = XCB_KEY_PRESS;
    key.Unregister();
    EXPECT_FALSE(key.IsHotKeyEvent(&press));
}

TEST(GlobalHotKeyNoDisplay, WithoutAConnectionNothingIsGrabbed) {
    TGlobalHotKey key(nullptr);
    EXPECT_EQ(key.Register(F11), TGlobalHotKey::hkNoDisplay);
    EXPECT_FALSE(key.Registered());
    EXPECT_EQ(KeySymOfVirtualKey(0x7A), 0xFFC8u);
    EXPECT_EQ(KeySymOfVirtualKey('F'), static_cast<uint32_t>('f'));
    EXPECT_EQ(KeySymOfVirtualKey(0xFF), 0u);
}

} // namespace
} // namespace vell
