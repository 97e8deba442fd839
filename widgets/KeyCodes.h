#pragma once
// The settings' key codes and Qt's keys, one table both ways: the key dispatcher, the preferences and
// the hot-key dialogs all read keys through here. A keyboard code is a virtual-key value in the low
// byte with scShift, scCtrl and scAlt (services/ActionKeys.h); the mouse codes are
// ActionCodeMiddleButton, ActionCodeWheelUp and ActionCodeWheelDown.
#include <QKeyCombination>
#include <QString>

#include <cstdint>

class QKeyEvent;

namespace vell {

// The code of a key press, 0 for a key that no code stands for (a lone Shift, Ctrl, Alt or Meta among
// them). A digit or punctuation key is told by where it sits, as its virtual key is: under X11 and
// Wayland from the native scan code, so Shift+1 is Shift+'1' whatever character the layout gives
// (Qt's key is then Key_Exclam on a US layout); without a scan code, by the US layout's shifted
// characters (KeyCodeFromQtKey). Keys with Qt::KeypadModifier are the numeric keypad's.
int32_t KeyCodeFromEvent(const QKeyEvent& event);
// The code of a Qt key with modifiers. A shifted character of the US layout ('!', '?', '{'...) is
// Shift and its unshifted key; Key_Backtab is Shift+Tab; Meta is not part of a code.
int32_t KeyCodeFromQtKey(int key, Qt::KeyboardModifiers modifiers);
// The key and modifiers that press a keyboard code (Key_unknown for none and mouse codes): keypad keys
// carry KeypadModifier; punctuation is the US layout's unshifted character.
QKeyCombination QtKeyOfKeyCode(int32_t code);

// The code as menus and the key lists show it: "Ctrl+Z", "Ctrl+Alt+Shift+F5", "Shift+1", "Num 5",
// "Del", "Wheel Down". Modifier and mouse names are language texts (KeyName/Ctrl, KeyName/Shift,
// KeyName/Alt, Common/MiddleMouseButton, Common/MouseWheelUp, Common/MouseWheelDown), English
// without a language. A virtual key without a name shows as "0xNN". Empty for 0 and undecodable codes.
QString KeyCodeText(int32_t code);
// The code of such a text, with the current language's or the English names, in any letter case;
// 0 when the text is not one.
int32_t KeyCodeFromText(const QString& text);

} // namespace vell
