#pragma once
// The editor's commands: every action of the main window (services/ActionList.def) with its category,
// the shortcut slot it is bound to (-1 for the few outside the slot table) and the key of its texts, the
// accelerator letter of its caption and whether the caption ends in "..." because the command opens a
// dialog.
#include <array>
#include <cstdint>
#include <string>

namespace vell {

enum class TActionCategory : uint8_t {
    acFile,
    acEdit,
    acView,
    acImage,
    acAllFrames,
    acCapture,
    acWindow,
    acTool,
    acFrame,
    acLayer,
    acPalette,
    acPreview,
    acToolOption,
    acHelp
};

// Every action by name, in table order: checked at compile time where code names an action.
enum class TActionId : uint16_t {
#define ACTION(name, category, slot, key, defaultKey, letter, ellipsis, tag) name,
#include "services/ActionList.def"
#undef ACTION
    Count
};

struct TMainActionDef {
    const char* Name;
    TActionCategory Category;
    int16_t Slot;
    // The language key of the slot (ActionKeys[Slot]); nullptr outside the slot table.
    const char* Key;
    char Letter;
    bool Ellipsis;
    int32_t Tag;
};

constexpr int MainActionCount = static_cast<int>(TActionId::Count);
extern const std::array<TMainActionDef, MainActionCount> MainActionDefs;

constexpr int ActionIndex(TActionId id) { return static_cast<int>(id); }
const TMainActionDef& ActionDef(TActionId id);
// Index of an action by name (exact spelling), -1 when unknown.
int IndexOfMainAction(const char* name);
// The key of section ActionCategory naming the category.
const char* ActionCategoryLangKey(TActionCategory category);

// The twelve categories the preferences and the pop-up menu manager know, by these names in this order.
constexpr const char* ActionCategoryNames[] = {"File",   "Edit", "View",  "Image", "All Frames", "Capture",
                                               "Window", "Tool", "Frame", "Layer", "Palette",    "Preview"};
// The text of section Common whose key is name without its blanks, its accelerator removed.
std::string TranslateActionCategory(const std::string& name);
// 0 to 11 for the names above, -1 for any other.
int ActionCategoryIndex(const std::string& name);

} // namespace vell
