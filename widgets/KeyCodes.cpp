#include "widgets/KeyCodes.h"

#include "services/ActionKeys.h"
#include "services/Lang.h"

#include <QKeyEvent>

#include <array>

namespace vell {

namespace {

// Virtual keys of the punctuation keys (US layout characters).
constexpr uint8_t VK_OEM_1 = 0xBA;      // ; :
constexpr uint8_t VK_OEM_PLUS = 0xBB;   // = +
constexpr uint8_t VK_OEM_COMMA = 0xBC;  // , <
constexpr uint8_t VK_OEM_MINUS = 0xBD;  // - _
constexpr uint8_t VK_OEM_PERIOD = 0xBE; // . >
constexpr uint8_t VK_OEM_2 = 0xBF;      // / ?
constexpr uint8_t VK_OEM_3 = 0xC0;      // ` ~
constexpr uint8_t VK_OEM_4 = 0xDB;      // [ {
constexpr uint8_t VK_OEM_5 = 0xDC;      // \ |
constexpr uint8_t VK_OEM_6 = 0xDD;      // ] }
constexpr uint8_t VK_OEM_7 = 0xDE;      // ' "
constexpr uint8_t VK_OEM_102 = 0xE2;    // the extra key of ISO and JIS keyboards
constexpr uint8_t VK_NUMPAD0 = 0x60;
constexpr int FunctionKeyCount = 24;

// Named keys. The first row of a virtual key is the one shown and pressed back.
struct TNamedKey {
    int QtKey;
    uint8_t Vk;
    const char* Name;
};
constexpr std::array NamedKeys{
    TNamedKey{Qt::Key_Backspace, 0x08, "Backspace"},
    TNamedKey{Qt::Key_Tab, 0x09, "Tab"},
    TNamedKey{Qt::Key_Clear, 0x0C, "Clear"},
    TNamedKey{Qt::Key_Return, 0x0D, "Enter"},
    TNamedKey{Qt::Key_Enter, 0x0D, "Enter"},
    TNamedKey{Qt::Key_Pause, 0x13, "Pause"},
    TNamedKey{Qt::Key_CapsLock, 0x14, "CapsLock"},
    TNamedKey{Qt::Key_Escape, 0x1B, "Esc"},
    TNamedKey{Qt::Key_Space, 0x20, "Space"},
    TNamedKey{Qt::Key_PageUp, 0x21, "PgUp"},
    TNamedKey{Qt::Key_PageDown, 0x22, "PgDown"},
    TNamedKey{Qt::Key_End, 0x23, "End"},
    TNamedKey{Qt::Key_Home, 0x24, "Home"},
    TNamedKey{Qt::Key_Left, 0x25, "Left"},
    TNamedKey{Qt::Key_Up, 0x26, "Up"},
    TNamedKey{Qt::Key_Right, 0x27, "Right"},
    TNamedKey{Qt::Key_Down, 0x28, "Down"},
    TNamedKey{Qt::Key_Print, 0x2C, "Print"},
    TNamedKey{Qt::Key_Insert, 0x2D, "Ins"},
    TNamedKey{Qt::Key_Delete, 0x2E, "Del"},
    TNamedKey{Qt::Key_Help, 0x2F, "Help"},
    TNamedKey{Qt::Key_Menu, 0x5D, "Menu"},
    TNamedKey{Qt::Key_NumLock, 0x90, "NumLock"},
    TNamedKey{Qt::Key_ScrollLock, 0x91, "ScrollLock"},
};

// The numeric keypad: VK_NUMPAD0 + digit, then the operators.
constexpr std::array KeypadOperators{
    TNamedKey{Qt::Key_Asterisk, 0x6A, "Num *"},
    TNamedKey{Qt::Key_Plus, 0x6B, "Num +"},
    TNamedKey{Qt::Key_Minus, 0x6D, "Num -"},
    TNamedKey{Qt::Key_Period, 0x6E, "Num ."},
    // The decimal key of locales with a decimal comma.
    TNamedKey{Qt::Key_Comma, 0x6E, "Num ."},
    TNamedKey{Qt::Key_Slash, 0x6F, "Num /"},
};

// The digit and punctuation keys with the US layout's unshifted and shifted characters.
struct TCharKey {
    uint8_t Vk;
    char Plain;
    char Shifted;
};
constexpr std::array CharKeys{
    TCharKey{'1', '1', '!'},          TCharKey{'2', '2', '@'},          TCharKey{'3', '3', '#'},
    TCharKey{'4', '4', '$'},          TCharKey{'5', '5', '%'},          TCharKey{'6', '6', '^'},
    TCharKey{'7', '7', '&'},          TCharKey{'8', '8', '*'},          TCharKey{'9', '9', '('},
    TCharKey{'0', '0', ')'},          TCharKey{VK_OEM_1, ';', ':'},     TCharKey{VK_OEM_PLUS, '=', '+'},
    TCharKey{VK_OEM_COMMA, ',', '<'}, TCharKey{VK_OEM_MINUS, '-', '_'}, TCharKey{VK_OEM_PERIOD, '.', '>'},
    TCharKey{VK_OEM_2, '/', '?'},     TCharKey{VK_OEM_3, '`', '~'},     TCharKey{VK_OEM_4, '[', '{'},
    TCharKey{VK_OEM_5, '\\', '|'},    TCharKey{VK_OEM_6, ']', '}'},     TCharKey{VK_OEM_7, '\'', '"'},
};
// The extra key of ISO and JIS keyboards has no US character; it is named by its ISO one.
constexpr const char* Oem102Name = "<";

// xkb keycodes (evdev code + 8: Qt's native scan codes under X11 and Wayland) of the keys whose virtual
// key follows their place: the digit row, the punctuation keys (with the ISO key and the two extra JIS
// keys) and, for layouts without Latin letters, the letter keys.
struct TScanKey {
    uint16_t ScanCode;
    uint8_t Vk;
};
constexpr std::array ScanKeys{
    TScanKey{10, '1'},      TScanKey{11, '2'},        TScanKey{12, '3'},          TScanKey{13, '4'},
    TScanKey{14, '5'},      TScanKey{15, '6'},        TScanKey{16, '7'},          TScanKey{17, '8'},
    TScanKey{18, '9'},      TScanKey{19, '0'},        TScanKey{20, VK_OEM_MINUS}, TScanKey{21, VK_OEM_PLUS},
    TScanKey{34, VK_OEM_4}, TScanKey{35, VK_OEM_6},   TScanKey{47, VK_OEM_1},     TScanKey{48, VK_OEM_7},
    TScanKey{49, VK_OEM_3}, TScanKey{51, VK_OEM_5},   TScanKey{59, VK_OEM_COMMA}, TScanKey{60, VK_OEM_PERIOD},
    TScanKey{61, VK_OEM_2}, TScanKey{94, VK_OEM_102}, TScanKey{97, VK_OEM_102},   TScanKey{132, VK_OEM_5},
    TScanKey{24, 'Q'},      TScanKey{25, 'W'},        TScanKey{26, 'E'},          TScanKey{27, 'R'},
    TScanKey{28, 'T'},      TScanKey{29, 'Y'},        TScanKey{30, 'U'},          TScanKey{31, 'I'},
    TScanKey{32, 'O'},      TScanKey{33, 'P'},        TScanKey{38, 'A'},          TScanKey{39, 'S'},
    TScanKey{40, 'D'},      TScanKey{41, 'F'},        TScanKey{42, 'G'},          TScanKey{43, 'H'},
    TScanKey{44, 'J'},      TScanKey{45, 'K'},        TScanKey{46, 'L'},          TScanKey{52, 'Z'},
    TScanKey{53, 'X'},      TScanKey{54, 'C'},        TScanKey{55, 'V'},          TScanKey{56, 'B'},
    TScanKey{57, 'N'},      TScanKey{58, 'M'},
};

bool IsLoneModifier(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

int32_t ModifierBits(Qt::KeyboardModifiers modifiers) {
    int32_t bits = 0;
    if (modifiers & Qt::ShiftModifier) bits |= scShift;
    if (modifiers & Qt::ControlModifier) bits |= scCtrl;
    if (modifiers & Qt::AltModifier) bits |= scAlt;
    return bits;
}

// The virtual key of a keypad key; 0 when the key is no keypad digit or operator.
uint8_t KeypadVk(int key) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint8_t>(VK_NUMPAD0 + (key - Qt::Key_0));
    for (const TNamedKey& k : KeypadOperators)
        if (k.QtKey == key) return k.Vk;
    return 0;
}

// Letters, F-keys and named keys, which mean the same on every layout. Shift is added for Backtab.
uint8_t FixedVk(int key, int32_t& extraBits) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint8_t>(key);
    if (key >= Qt::Key_F1 && key < Qt::Key_F1 + FunctionKeyCount)
        return static_cast<uint8_t>(VK_F1 + (key - Qt::Key_F1));
    if (key == Qt::Key_Backtab) {
        extraBits |= scShift;
        return 0x09;
    }
    for (const TNamedKey& k : NamedKeys)
        if (k.QtKey == key) return k.Vk;
    return 0;
}

uint8_t ScanCodeVk(quint32 scanCode) {
    for (const TScanKey& k : ScanKeys)
        if (k.ScanCode == scanCode) return k.Vk;
    return 0;
}

// The key of a character of the US layout; shifted tells whether Shift types it.
uint8_t CharVk(int key, bool& shifted) {
    if (key <= 0 || key > 0x7E) return 0;
    for (const TCharKey& k : CharKeys) {
        if (key == k.Plain || key == k.Shifted) {
            shifted = key == k.Shifted;
            return k.Vk;
        }
    }
    return 0;
}

// scanCode is an xkb keycode or 0 when there is none.
int32_t ResolveKey(int key, Qt::KeyboardModifiers modifiers, quint32 scanCode) {
    if (IsLoneModifier(key)) return 0;
    int32_t bits = ModifierBits(modifiers);
    if (modifiers & Qt::KeypadModifier) {
        if (const uint8_t vk = KeypadVk(key)) return vk | bits;
    }
    if (const uint8_t vk = FixedVk(key, bits)) return vk | bits;
    if (const uint8_t vk = ScanCodeVk(scanCode)) return vk | bits;
    bool shifted = false;
    if (const uint8_t vk = CharVk(key, shifted)) return vk | bits | (shifted ? scShift : 0);
    return 0;
}

QString LangText(const char* section, const char* key, const char* english) {
    return QString::fromStdString(LangOr(section, key, english));
}

struct TModifierName {
    int32_t Bit;
    const char* Key;
};
// The order a code's modifiers are shown in.
constexpr std::array<TModifierName, 3> ModifierNames{{{scCtrl, "Ctrl"}, {scAlt, "Alt"}, {scShift, "Shift"}}};

struct TMouseName {
    int32_t Code;
    const char* Key;
    const char* English;
};
constexpr std::array<TMouseName, 3> MouseNames{{
    {ActionCodeMiddleButton, "MiddleMouseButton", "Middle Button"},
    {ActionCodeWheelUp, "MouseWheelUp", "Wheel Up"},
    {ActionCodeWheelDown, "MouseWheelDown", "Wheel Down"},
}};

// The name of a virtual key; empty when it has none.
QString VkName(uint8_t vk) {
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return QString(QChar(vk));
    if (vk >= VK_F1 && vk < VK_F1 + FunctionKeyCount) return QStringLiteral("F%1").arg(vk - VK_F1 + 1);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return QStringLiteral("Num %1").arg(vk - VK_NUMPAD0);
    for (const TNamedKey& k : NamedKeys)
        if (k.Vk == vk) return QString::fromLatin1(k.Name);
    for (const TNamedKey& k : KeypadOperators)
        if (k.Vk == vk) return QString::fromLatin1(k.Name);
    for (const TCharKey& k : CharKeys)
        if (k.Vk == vk) return QString(QChar(k.Plain));
    if (vk == VK_OEM_102) return QString::fromLatin1(Oem102Name);
    return {};
}

// The virtual key of a name as VkName gives it, or "0xNN"; -1 when unknown.
int VkOfName(const QString& name) {
    for (int vk = 1; vk < 256; ++vk) {
        const QString known = VkName(static_cast<uint8_t>(vk));
        if (!known.isEmpty() && known.compare(name, Qt::CaseInsensitive) == 0) return vk;
    }
    if (name.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) && name.size() <= 4) {
        bool ok = false;
        const int vk = name.mid(2).toInt(&ok, 16);
        if (ok && vk > 0 && vk < 256) return vk;
    }
    return -1;
}

} // namespace

int32_t KeyCodeFromQtKey(int key, Qt::KeyboardModifiers modifiers) {
    return ResolveKey(key, modifiers, 0);
}

int32_t KeyCodeFromEvent(const QKeyEvent& event) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Qt's native scan codes are xkb keycodes here under both X11 and Wayland.
    const quint32 scanCode = event.nativeScanCode();
#else
    const quint32 scanCode = 0;
#endif
    return ResolveKey(event.key(), event.modifiers(), scanCode);
}

QKeyCombination QtKeyOfKeyCode(int32_t code) {
    const TActionKeyAssignment a = DecodeActionKey(code);
    if (a.Kind != akKey) return QKeyCombination(Qt::Key_unknown);
    Qt::KeyboardModifiers modifiers;
    if (a.Shift & ssShift) modifiers |= Qt::ShiftModifier;
    if (a.Shift & ssCtrl) modifiers |= Qt::ControlModifier;
    if (a.Shift & ssAlt) modifiers |= Qt::AltModifier;
    const uint8_t vk = static_cast<uint8_t>(a.Key);
    auto combine = [&](int key) { return QKeyCombination(modifiers, static_cast<Qt::Key>(key)); };
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return combine(vk);
    if (vk >= VK_F1 && vk < VK_F1 + FunctionKeyCount) return combine(Qt::Key_F1 + (vk - VK_F1));
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
        modifiers |= Qt::KeypadModifier;
        return combine(Qt::Key_0 + (vk - VK_NUMPAD0));
    }
    for (const TNamedKey& k : KeypadOperators)
        if (k.Vk == vk) {
            modifiers |= Qt::KeypadModifier;
            return combine(k.QtKey);
        }
    for (const TNamedKey& k : NamedKeys)
        if (k.Vk == vk) return combine(k.QtKey);
    for (const TCharKey& k : CharKeys)
        if (k.Vk == vk) return combine(k.Plain);
    return QKeyCombination(Qt::Key_unknown);
}

QString KeyCodeText(int32_t code) {
    for (const TMouseName& m : MouseNames)
        if (m.Code == code) return LangText("Common", m.Key, m.English);
    const TActionKeyAssignment a = DecodeActionKey(code);
    if (a.Kind != akKey) return {};
    QString name = VkName(static_cast<uint8_t>(a.Key));
    if (name.isEmpty())
        name = QStringLiteral("0x") + QString::number(a.Key, 16).toUpper().rightJustified(2, '0');
    QString text;
    for (const TModifierName& m : ModifierNames)
        if (code & m.Bit) text += LangText("KeyName", m.Key, m.Key) + QLatin1Char('+');
    return text + name;
}

int32_t KeyCodeFromText(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return 0;
    for (const TMouseName& m : MouseNames)
        if (trimmed.compare(LangText("Common", m.Key, m.English), Qt::CaseInsensitive) == 0 ||
            trimmed.compare(QLatin1String(m.English), Qt::CaseInsensitive) == 0)
            return m.Code;
    // Modifier prefixes first: the key's own name may hold a '+' ("Num +").
    int32_t bits = 0;
    QStringView rest(trimmed);
    for (bool found = true; found;) {
        found = false;
        for (const TModifierName& m : ModifierNames) {
            for (const QString& name : {LangText("KeyName", m.Key, m.Key), QString::fromLatin1(m.Key)}) {
                const QString prefix = name + QLatin1Char('+');
                if ((bits & m.Bit) == 0 && rest.size() > prefix.size() &&
                    rest.startsWith(prefix, Qt::CaseInsensitive)) {
                    bits |= m.Bit;
                    rest = rest.mid(prefix.size());
                    found = true;
                    break;
                }
            }
        }
    }
    const int vk = VkOfName(rest.toString());
    return vk < 0 ? 0 : vk | bits;
}

} // namespace vell
