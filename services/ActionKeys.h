#pragma once
// Identifiers of the configurable actions and their categories, the packing of key assignments, and
// small constant tables several layers share.
#include <array>
#include <cstdint>
#include <string_view>

namespace vell {

constexpr int ActionKeyCount = 227;
constexpr int ActionCategoryCount = 14;

// The slot tables, built from services/ActionList.def.
// Action index -> identifier (language keys of ActionName/ActionHint, settings value "Key%d").
extern const std::array<const char*, ActionKeyCount> ActionKeys;
// Action index -> the code the settings start with: the arrow keys move the selection, Ctrl with a
// letter for the usual commands, F1 for help and Ctrl with an arrow key to scroll the image.
extern const std::array<int32_t, ActionKeyCount> ActionDefaultKeys;
// Category index -> identifier (keys of language section ActionCategory).
extern const std::array<const char*, ActionCategoryCount> ActionCategoryKeys;
// Action index -> category index.
extern const std::array<uint8_t, ActionKeyCount> ActionCategoryOf;

// Index of an action identifier (exact spelling), -1 when unknown.
int IndexOfActionKey(std::string_view key);

// Shift state of a shortcut, as bit flags.
using TShiftState = uint8_t;
constexpr TShiftState ssShift = 0x01;
constexpr TShiftState ssAlt = 0x02;
constexpr TShiftState ssCtrl = 0x04;

// The 16-bit shortcut encoding: virtual-key code in the low byte plus modifier bits.
constexpr int32_t scShift = 0x2000;
constexpr int32_t scCtrl = 0x4000;
constexpr int32_t scAlt = 0x8000;

// Virtual-key codes the default assignments use.
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_F1 = 0x70;
constexpr uint16_t VK_F11 = 0x7A;

// Packs a key and shift state; 0 for a key that does not fit the low byte.
int32_t ShortCut(uint16_t key, TShiftState shift);
// Unpacks a 16-bit shortcut code.
void ShortCutToKey(int32_t shortCut, uint16_t& key, TShiftState& shift);

// Kinds of assignment, as the hot-key dialog lists them.
enum TActionKeyKind : uint8_t {
    akNone = 0,
    akKey = 1,
    akMiddleButton = 2,
    akWheelUp = 3,
    akWheelDown = 4,
};

// Mouse assignments.
constexpr int32_t ActionCodeMiddleButton = 0x10001;
constexpr int32_t ActionCodeWheelUp = 0x10002;
constexpr int32_t ActionCodeWheelDown = 0x10003;

struct TActionKeyAssignment {
    uint8_t Kind = akNone;
    uint16_t Key = 0;
    TShiftState Shift = 0;
};

// Kind 0 gives 0; kinds 2, 3, 4 the mouse codes; any other kind the shortcut of key and shift.
int32_t EncodeActionKey(uint8_t kind, uint16_t key, TShiftState shift);
// A code below 1 is none; with bit 16 set the low word 1, 2, 3 gives kinds 2, 3, 4 (else none);
// otherwise a shortcut, kind 1 when its key is not 0.
TActionKeyAssignment DecodeActionKey(int32_t code);

// Placeholders a frame-name pattern may hold.
extern const std::array<const char*, 4> FrameNamePlaceholders;
// Keys of language section Compression, by native compression type.
extern const std::array<const char*, 3> CompTypeNames;

// True when name contains one of the placeholders (case-sensitive).
bool HasFrameNamePlaceholder(std::string_view name);

} // namespace vell
