/*
 * Expands the action list into a table indexed by TActionId and answers lookups on it by id and by
 * name. The category functions turn a category into a language key, or a category's name into its
 * translated text or its index. Name lookups compare exactly and scan from the start.
 */
#include "editor/shell/MainActions.h"

#include "services/Lang.h"

#include <algorithm>
#include <cstring>

namespace vell {

// The same list, in the same order, makes the TActionId enumerators, so an id is its own index
// here. defaultKey is not stored.
const std::array<TMainActionDef, MainActionCount> MainActionDefs = {{
#define ACTION(name, category, slot, key, defaultKey, letter, ellipsis, tag)                                 \
    {#name, TActionCategory::ac##category, slot, key, letter, ellipsis, tag},
#include "services/ActionList.def"
#undef ACTION
}};

// id must be a real action: Count would index one past the end.
const TMainActionDef& ActionDef(TActionId id) {
    return MainActionDefs[static_cast<size_t>(id)];
}

int IndexOfMainAction(const char* name) {
    for (int i = 0; i < MainActionCount; ++i)
        if (std::strcmp(MainActionDefs[static_cast<size_t>(i)].Name, name) == 0) return i;
    return -1;
}

const char* ActionCategoryLangKey(TActionCategory category) {
    switch (category) {
    case TActionCategory::acFile:
        return "File";
    case TActionCategory::acEdit:
        return "Edit";
    case TActionCategory::acView:
        return "View";
    case TActionCategory::acImage:
        return "Image";
    case TActionCategory::acAllFrames:
        return "AllFrames";
    case TActionCategory::acCapture:
        return "Capture";
    case TActionCategory::acWindow:
        return "Window";
    case TActionCategory::acTool:
        return "Tool";
    case TActionCategory::acFrame:
        return "Frame";
    case TActionCategory::acLayer:
        return "Layer";
    case TActionCategory::acPalette:
        return "Palette";
    case TActionCategory::acPreview:
        return "Preview";
    case TActionCategory::acToolOption:
        // Tool options share the caption key of acTool, so the key does not lead back to one
        // category.
        return "Tool";
    case TActionCategory::acHelp:
        return "Help";
    }
    return "";
}

std::string TranslateActionCategory(const std::string& name) {
    std::string key = name;
    // "All Frames" becomes the key "AllFrames".
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    // Without a language manager the result is empty, not the name.
    return LangManager ? StripAccelerator(LangManager->GetText("Common", key)) : std::string();
}

int ActionCategoryIndex(const std::string& name) {
    for (int i = 0; i < static_cast<int>(std::size(ActionCategoryNames)); ++i)
        if (name == ActionCategoryNames[i]) return i;
    return -1;
}

} // namespace vell
