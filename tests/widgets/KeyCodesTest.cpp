/*
 * Key events, Qt keys and texts are turned into key codes and back, and the results compared with
 * tables. A code holds the key in its low byte, plus 0x2000 for Shift, 0x4000 for Ctrl and 0x8000
 * for Alt; 0 means no key. The tables cover keys with and without scan codes, a loop then goes
 * over every key byte, and the last test repeats the mouse names with a language loaded. That
 * language sits in the global LangManager, which has to be cleared again because the other tests
 * expect English names.
 */
#include "widgets/KeyCodes.h"

#include "services/ActionKeys.h"
#include "services/Lang.h"

#include <QInputDevice>
#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace vell;

namespace {

constexpr Qt::KeyboardModifiers NoMod = Qt::NoModifier;
constexpr Qt::KeyboardModifier Shift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifier Ctrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifier Alt = Qt::AltModifier;
constexpr Qt::KeyboardModifier Keypad = Qt::KeypadModifier;

// The events' keyboard is the test's own: without an application Qt would make one that nothing frees.
const QInputDevice* Keyboard() {
    // Static, so the pointer each event holds stays valid for as long as the program runs.
    static const QInputDevice keyboard(QStringLiteral("test keyboard"), 1, QInputDevice::DeviceType::Keyboard);
    return &keyboard;
}

// A scan code of 0 means that none is known, which makes the conversion rely on the Qt key alone.
QKeyEvent Press(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode = 0, const QString& text = {}) {
    return QKeyEvent(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, text, false, 1, Keyboard());
}

// Key presses as X11 delivers them, the code they stand for and how menus show it.
TEST(KeyCodes, EventsToCodesAndTexts) {
    // Each row is an event, its code and its menu text. 0xE074 is 0x8000 + 0x4000 + 0x2000 + 0x74,
    // Ctrl+Alt+Shift with F5.
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        // The X11 number of the key's place on the keyboard, which decides when the typed
        // character depends on the layout. Place 10 types '!' with Shift on a US layout and '&'
        // alone on a French one, and both must give the digit 1.
        quint32 scanCode;
        int32_t code;
        // Names the key by its place and not by what it types: Shift with place 16 is "Shift+7"
        // even where it types '/'.
        const char* text;
    } cases[] = {
        {"Ctrl+Z", Qt::Key_Z, Ctrl, 52, 0x405A, "Ctrl+Z"},
        {"a plain letter", Qt::Key_P, NoMod, 33, 'P', "P"},
        {"all three modifiers", Qt::Key_F5, Ctrl | Alt | Shift, 71, 0xE074, "Ctrl+Alt+Shift+F5"},
        {"F1", Qt::Key_F1, NoMod, 67, 0x70, "F1"},
        {"F12", Qt::Key_F12, NoMod, 96, 0x7B, "F12"},
        {"F24", Qt::Key_F24, NoMod, 0, 0x87, "F24"},
        {"Left", Qt::Key_Left, NoMod, 113, VK_LEFT, "Left"},
        {"Ctrl+Down", Qt::Key_Down, Ctrl, 116, 0x4028, "Ctrl+Down"},
        {"Delete", Qt::Key_Delete, NoMod, 119, 0x2E, "Del"},
        {"Space", Qt::Key_Space, NoMod, 65, 0x20, "Space"},
        {"Escape", Qt::Key_Escape, NoMod, 9, 0x1B, "Esc"},
        {"Return", Qt::Key_Return, NoMod, 36, 0x0D, "Enter"},
        {"Shift+Tab arrives as Backtab", Qt::Key_Backtab, Shift, 23, 0x2009, "Shift+Tab"},
        {"Shift+1 on a US layout", Qt::Key_Exclam, Shift, 10, 0x2031, "Shift+1"},
        {"Ctrl+Shift+2 on a US layout", Qt::Key_At, Ctrl | Shift, 11, 0x6032, "Ctrl+Shift+2"},
        {"Shift+7 on a German layout types '/'", Qt::Key_Slash, Shift, 16, 0x2037, "Shift+7"},
        {"the first digit key of a French layout types '&'", Qt::Key_Ampersand, NoMod, 10, '1', "1"},
        {"a dead key is its place", Qt::Key_Dead_Circumflex, NoMod, 49, 0xC0, "`"},
        {"a Cyrillic letter is its place", 0x0416, NoMod, 47, 0xBA, ";"}, // Zhe, where ';' is on US keys
        {"Shift+= types '+'", Qt::Key_Plus, Shift, 21, 0x20BB, "Shift+="},
        {"minus", Qt::Key_Minus, NoMod, 20, 0xBD, "-"},
        {"keypad 5", Qt::Key_5, Keypad, 84, 0x65, "Num 5"},
        {"Ctrl+keypad 0", Qt::Key_0, Keypad | Ctrl, 90, 0x4060, "Ctrl+Num 0"},
        {"keypad plus", Qt::Key_Plus, Keypad, 86, 0x6B, "Num +"},
        {"keypad minus", Qt::Key_Minus, Keypad, 82, 0x6D, "Num -"},
        {"keypad star", Qt::Key_Asterisk, Keypad, 63, 0x6A, "Num *"},
        {"keypad slash", Qt::Key_Slash, Keypad, 106, 0x6F, "Num /"},
        {"keypad decimal", Qt::Key_Period, Keypad, 91, 0x6E, "Num ."},
        {"keypad Enter is Enter", Qt::Key_Enter, Keypad, 104, 0x0D, "Enter"},
        {"keypad 7 without NumLock is Home", Qt::Key_Home, Keypad, 79, 0x24, "Home"},
        {"a lone Shift is no key", Qt::Key_Shift, Shift, 50, 0, ""},
        {"a lone Alt is no key", Qt::Key_Alt, Alt, 64, 0, ""},
        {"Meta is not part of a code", Qt::Key_A, Qt::MetaModifier, 38, 'A', "A"},
        {"a key nothing stands for", Qt::Key_VolumeUp, NoMod, 123, 0, ""},
    };
    for (const Case& c : cases) {
        const QKeyEvent event = Press(c.key, c.modifiers, c.scanCode);
        EXPECT_EQ(KeyCodeFromEvent(event), c.code) << c.what;
        EXPECT_EQ(KeyCodeText(c.code).toStdString(), c.text) << c.what;
        // Code 0 has an empty text, which names no key to read back. Return and keypad Enter share
        // code and text, so the way back leads to the code and not to the event.
        if (c.code != 0) {
            EXPECT_EQ(KeyCodeFromText(QString::fromLatin1(c.text)), c.code) << c.what;
        }
    }
}

// Without a scan code (Qt::Key values alone, events Qt makes up) shifted characters are read by the US
// layout.
TEST(KeyCodes, QtKeysWithoutScanCodes) {
    // A shifted character implies Shift even when the modifier is not given: '!' alone is 0x2031,
    // the same as with Shift. '?' is Shift with the '/' key 0xBF, so with Ctrl it becomes 0x60BF.
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int32_t code;
    } cases[] = {
        {Qt::Key_Exclam, Shift, 0x2031},
        {Qt::Key_Exclam, NoMod, 0x2031},
        {Qt::Key_ParenRight, Shift, 0x2030},
        {Qt::Key_Question, Ctrl | Shift, 0x60BF},
        {Qt::Key_BraceLeft, Shift, 0x20DB},
        {Qt::Key_QuoteDbl, Shift, 0x20DE},
        {Qt::Key_Semicolon, NoMod, 0xBA},
        {Qt::Key_Backslash, NoMod, 0xDC},
        {Qt::Key_1, NoMod, '1'},
        {Qt::Key_1, Keypad, 0x61},
        {Qt::Key_Z, Ctrl, 0x405A},
        {Qt::Key_Insert, NoMod, 0x2D},
        {Qt::Key_unknown, NoMod, 0},
        {Qt::Key_Control, Ctrl, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyCodeFromQtKey(c.key, c.modifiers), c.code) << std::hex << c.key;
        // Press leaves the scan code at 0 here, so the event must give the same code as the bare
        // Qt key.
        EXPECT_EQ(KeyCodeFromEvent(Press(c.key, c.modifiers)), c.code) << std::hex << c.key;
    }
}

// Every code that has a name goes to text and back, and to a Qt key and back.
TEST(KeyCodes, EveryNamedCodeRoundTrips) {
    int named = 0;
    for (int vk = 1; vk < 256; ++vk) {
        // No modifier, each one alone, and all three together: five codes for each key byte.
        for (const int32_t bits : {0, scShift, scCtrl, scAlt, scShift | scCtrl | scAlt}) {
            const int32_t code = vk | bits;
            const QString text = KeyCodeText(code);
            // A code without a name of its own is shown as its number, such as "0xE5", so no key
            // byte gives an empty text.
            ASSERT_FALSE(text.isEmpty()) << vk;
            EXPECT_EQ(KeyCodeFromText(text), code) << text.toStdString();
            const QKeyCombination key = QtKeyOfKeyCode(code);
            // Some codes have no Qt key. Their way through text has been checked by now, so only
            // the Qt half is skipped.
            if (key.key() == Qt::Key_unknown) continue;
            ++named;
            EXPECT_EQ(KeyCodeFromQtKey(key.key(), key.keyboardModifiers()), code) << text.toStdString();
        }
    }
    // Guards the skip above: if QtKeyOfKeyCode knew no key at all, the loop would pass without
    // testing that half. More than 500 of the 1275 codes must have gone through it.
    EXPECT_GT(named, 100 * 5) << "letters, digits, F-keys, the keypad and the named keys all have Qt keys";
    EXPECT_EQ(KeyCodeText(0xE5).toStdString(), "0xE5");
    // Names are read whatever their case: 0x4000 + 0x2000 + 0x5A is 0x605A.
    EXPECT_EQ(KeyCodeFromText("ctrl+shift+z"), 0x605A);
    // In turn: nothing at all, a modifier without a key, an unknown modifier, a modifier given
    // twice, an unknown key, a number too big for one byte, and an unknown wheel direction. Each
    // must give 0 and not a partly read code.
    for (const char* bad : {"", "Ctrl+", "Hyper+Z", "Ctrl+Ctrl+Z", "ZZ", "0x100", "Wheel Sideways"})
        EXPECT_EQ(KeyCodeFromText(QString::fromLatin1(bad)), 0) << bad;
    EXPECT_EQ(KeyCodeText(-5), QString());
    // The wheel has a code and a text, but no key that Qt could stand for it.
    EXPECT_EQ(QtKeyOfKeyCode(ActionCodeWheelUp).key(), Qt::Key_unknown);
}

TEST(KeyCodes, MouseAndModifierNamesAreLanguageTexts) {
    struct Case {
        int32_t code;
        const char* langKey;
        const char* english;
    } mouse[] = {{ActionCodeMiddleButton, "MiddleMouseButton", "Middle Button"},
                 {ActionCodeWheelUp, "MouseWheelUp", "Wheel Up"},
                 {ActionCodeWheelDown, "MouseWheelDown", "Wheel Down"}};
    // Runs before a language is loaded below, so the names are the built-in English ones.
    for (const Case& c : mouse) {
        EXPECT_EQ(KeyCodeText(c.code).toStdString(), c.english);
        EXPECT_EQ(KeyCodeFromText(QString::fromLatin1(c.english)), c.code);
    }

    LangManager = std::make_unique<TLangManager>(std::string(VELL_SOURCE_DIR) + "/data/lang/");
    // Without the language the comparisons below would mean nothing, so the test stops here if it
    // does not load.
    ASSERT_TRUE(LangManager->LoadLanguage(1));
    for (const Case& c : mouse) {
        const QString text = KeyCodeText(c.code);
        EXPECT_EQ(text.toStdString(), LangManager->GetText("Common", c.langKey));
        // The loaded name must differ from the English one, or the check above could pass without
        // a translation being used.
        EXPECT_NE(text.toStdString(), c.english);
        EXPECT_EQ(KeyCodeFromText(text), c.code);
        EXPECT_EQ(KeyCodeFromText(QString::fromLatin1(c.english)), c.code) << "the English names still read";
    }
    const QString shiftName = QString::fromStdString(LangManager->GetText("KeyName", "Shift"));
    EXPECT_FALSE(shiftName.isEmpty());
    // Only the modifier's name is translated; the key itself stays "1".
    EXPECT_EQ(KeyCodeText(0x2031), shiftName + "+1");
    EXPECT_EQ(KeyCodeFromText(shiftName + "+1"), 0x2031);
    // Back to no language, as the other tests here compare with English texts such as "Shift+Tab".
    LangManager.reset();
}

} // namespace
