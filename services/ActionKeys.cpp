/*
 * Builds the action tables at compile time from one list and converts key assignments to and from
 * the single integer that stands for them. The rows are checked, then placed by slot into keys and
 * default keys, and the category table is derived from those keys; these steps are constant
 * expressions, so a bad list stops the build. EncodeActionKey and DecodeActionKey use ShortCut and
 * ShortCutToKey for ordinary keys and separate codes for mouse input.
 */
#include "services/ActionKeys.h"

#include <algorithm>
#include <string_view>

namespace vell {

namespace {

// What the slot tables need of each action of services/ActionList.def.
struct TActionRow {
    int Slot;
    const char* Key;
    int32_t DefaultKey;
};

// Rows stand in the list's order, not by slot; BySlot puts them in place.
constexpr TActionRow ActionRows[] = {
#define ACTION(name, category, slot, key, defaultKey, letter, ellipsis, tag) {slot, key, defaultKey},
#include "services/ActionList.def"
#undef ACTION
};

// Each slot holds one action with its key; an action outside the slots has neither key nor default.
// A table that breaks this fails the build.
constexpr bool ActionRowsValid() {
    std::array<bool, ActionKeyCount> taken{};
    for (const TActionRow& row : ActionRows) {
        if (row.Slot < 0) {
            if (row.Key != nullptr || row.DefaultKey != 0) return false;
            continue;
        }
        // The range test has to come before taken is indexed.
        if (row.Slot >= ActionKeyCount || taken[row.Slot] || row.Key == nullptr) return false;
        taken[row.Slot] = true;
    }
    // A slot that no row claimed would leave a null key in ActionKeys.
    return std::all_of(taken.begin(), taken.end(), [](bool t) { return t; });
}
static_assert(ActionRowsValid(), "every slot needs exactly one action with a key");

// field picks the member to copy. ActionRowsValid ensures that each entry is written exactly once.
template <typename T, typename Field> constexpr std::array<T, ActionKeyCount> BySlot(Field field) {
    std::array<T, ActionKeyCount> result{};
    for (const TActionRow& row : ActionRows)
        if (row.Slot >= 0) result[row.Slot] = row.*field;
    return result;
}

} // namespace

constexpr std::array<const char*, ActionKeyCount> ActionKeys = BySlot<const char*>(&TActionRow::Key);
constexpr std::array<int32_t, ActionKeyCount> ActionDefaultKeys = BySlot<int32_t>(&TActionRow::DefaultKey);

// A name's position is the number stored in ActionCategoryOf, so the order matters.
constexpr std::array<const char*, ActionCategoryCount> ActionCategoryKeys = {
    "AllFrames", "Capture",   "Edit",    "File", "Frame", "Help",   "Image",
    "Layer",     "PaintMode", "Palette", "Tool", "View",  "Window", "Preview"};

namespace {

// An action belongs to the category whose identifier begins its own (the longest such one).
constexpr std::array<uint8_t, ActionKeyCount> MakeCategoryTable() {
    std::array<uint8_t, ActionKeyCount> result{};
    for (int a = 0; a < ActionKeyCount; ++a) {
        const std::string_view key = ActionKeys[a];
        size_t best = 0;
        for (int c = 0; c < ActionCategoryCount; ++c) {
            const std::string_view cat = ActionCategoryKeys[c];
            // The length test keeps the result independent of the order should one category name
            // begin another.
            if (key.starts_with(cat) && cat.size() > best) {
                best = cat.size();
                result[a] = static_cast<uint8_t>(c);
            }
        }
        // Fails the build should an identifier start with no category.
        if (best == 0) throw "action without a category";
    }
    return result;
}

} // namespace

constexpr std::array<uint8_t, ActionKeyCount> ActionCategoryOf = MakeCategoryTable();

// Compares exactly, case included; -1 means no such key.
int IndexOfActionKey(std::string_view key) {
    for (int i = 0; i < ActionKeyCount; ++i)
        if (key == ActionKeys[i]) return i;
    return -1;
}

int32_t ShortCut(uint16_t key, TShiftState shift) {
    // A larger key would spill out of the low byte that ShortCutToKey reads; the 0 returned
    // decodes as no assignment.
    if (key > 0xFF) return 0;
    int32_t code = key;
    if (shift & ssShift) code |= scShift;
    if (shift & ssCtrl) code |= scCtrl;
    if (shift & ssAlt) code |= scAlt;
    return code;
}

void ShortCutToKey(int32_t shortCut, uint16_t& key, TShiftState& shift) {
    key = static_cast<uint16_t>(shortCut & 0xFF);
    shift = 0;
    if (shortCut & scShift) shift |= ssShift;
    if (shortCut & scCtrl) shift |= ssCtrl;
    if (shortCut & scAlt) shift |= ssAlt;
}

// The mouse kinds ignore key and shift, so modifiers passed with them are not kept.
int32_t EncodeActionKey(uint8_t kind, uint16_t key, TShiftState shift) {
    switch (kind) {
    case akNone:
        return 0;
    case akMiddleButton:
        return ActionCodeMiddleButton;
    case akWheelUp:
        return ActionCodeWheelUp;
    case akWheelDown:
        return ActionCodeWheelDown;
    default:
        return ShortCut(key, shift);
    }
}

TActionKeyAssignment DecodeActionKey(int32_t code) {
    TActionKeyAssignment result;
    // Checked first: a negative code has bit 16 set too, and still means no assignment.
    if (code < 1) return result;
    // Bit 16 marks mouse input and the low word says which: 0x10002 is akWheelUp. An unknown low
    // word leaves result as it was made.
    if (code & 0x10000) {
        switch (code & 0xFFFF) {
        case 1:
            result.Kind = akMiddleButton;
            break;
        case 2:
            result.Kind = akWheelUp;
            break;
        case 3:
            result.Kind = akWheelDown;
            break;
        default:
            break;
        }
        return result;
    }
    ShortCutToKey(code, result.Key, result.Shift);
    // Modifiers without a key fill Shift but leave Kind as it was.
    if (result.Key != 0) result.Kind = akKey;
    return result;
}

const std::array<const char*, 4> FrameNamePlaceholders = {"%framenumber%", "%framenumber_zero%",
                                                          "%frameindex%", "%frameindex_zero%"};

const std::array<const char*, 3> CompTypeNames = {"Default", "No", "Nonreversible"};

// The match is case-sensitive. The closing percent sign keeps %framenumber% from being found
// inside %framenumber_zero%.
bool HasFrameNamePlaceholder(std::string_view name) {
    return std::any_of(FrameNamePlaceholders.begin(), FrameNamePlaceholders.end(),
                       [name](const char* p) { return name.find(p) != std::string_view::npos; });
}

} // namespace vell
