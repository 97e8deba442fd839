// The guards every edit passes: a locked or hidden layer refuses, or asks, as the settings say.
#include "editor/shell/EditGuards.h"

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

namespace vell {

namespace {

// Returns nullptr without a layer list or with a negative index; the guards below then find
// nothing to refuse.
TCustomLayer* CurrentLayer(const TCommandContext& c) {
    if (c.Layers == nullptr || c.LayerIndex < 0) return nullptr;
    return c.Layers->GetRealLayer(c.LayerIndex);
}

// The guards' default argument is an empty std::function, and calling that would throw.
void CallRefused(const TRefusedEvent& onRefused) {
    if (onRefused) onRefused();
}

} // namespace

// The callback runs before the box opens, and also when showMessage is false, so a caller can drop
// its own state while the user still reads.
bool CheckLayerLocked(const TCommandContext& c, bool showMessage, const TRefusedEvent& onRefused) {
    bool refused = false;
    // A selection that floats is judged by the layers under the floats; one not lifted yet will be lifted
    // from the current layer, so that layer's lock decides.
    if (c.Layers != nullptr && c.Layers->SelectionActive && c.Layers->HasTemporaryLayer()) {
        refused = c.Layers->FloatOverLock(lkLocked);
    } else if (const TCustomLayer* layer = CurrentLayer(c)) {
        refused = layer->Lock == lkLocked;
    }
    if (!refused) return false;
    CallRefused(onRefused);
    if (showMessage) ShowMessageBox(LangString("Message", "LayerLocked"), MainCaption, miInformation);
    return true;
}

// One locked layer in one frame is enough to refuse the edit of all frames. Without a frame list
// nothing is refused.
bool CheckAllFramesLocked(const TCommandContext& c, bool showMessage, const TRefusedEvent& onRefused) {
    if (c.Frames == nullptr || !c.Frames->AnyLayerHasLock(lkLocked)) return false;
    CallRefused(onRefused);
    if (showMessage) ShowMessageBox(LangString("Message", "LayerLocked"), MainCaption, miInformation);
    return true;
}

bool CheckLayerInvisible(const TCommandContext& c, bool showMessage, bool ask,
                         const TRefusedEvent& onRefused) {
    const TCustomLayer* layer = CurrentLayer(c);
    if (layer == nullptr || layer->Visible) return false;
    // As used here, 1 lets the edit through, 2 asks and 0 refuses.
    const int mode = AppSettings.LayerEditInvisibleLayer;
    if (mode == 1) return false;
    // OK gives false, so the edit goes on. Another answer gives true without calling onRefused,
    // since the user chose it.
    if (mode == 2 && ask)
        return ShowMessageBox(LangString("Message", "ConfirmEditingInvisibleLayer"), MainCaption, miQuestion,
                              mbOKCancel) != mrOk;
    // Mode 2 gets here only when the caller may not ask, and then refuses just as mode 0 does.
    if (mode == 0 || mode == 2) {
        CallRefused(onRefused);
        if (showMessage) ShowMessageBox(LangString("Message", "LayerInvisible"), MainCaption, miInformation);
        return true;
    }
    return false;
}

bool AskIncludeInvisibleLayers(const TCommandContext& c, bool& includeInvisible) {
    // Set before the early returns, so the caller has a defined value on each path, even after a
    // cancel.
    includeInvisible = AppSettings.LayerEditInvisibleLayer == 1;
    if (AppSettings.LayerEditInvisibleLayer != 2 || c.Layers == nullptr) return true;
    bool anyHidden = false;
    // Temporary layers are skipped: a hidden float alone doesn't bring up the question.
    for (int32_t i = 0; i < c.Layers->Count(); ++i)
        if (const TCustomLayer* layer = c.Layers->GetLayer(i);
            layer != nullptr && !layer->Temporary && !layer->Visible)
            anyHidden = true;
    if (!anyHidden) return true;
    switch (ShowMessageBox(LangString("Message", "ChooseEditingInvisibleLayer"), MainCaption, miQuestion,
                           mbYesNoCancel)) {
    case mrYes:
        includeInvisible = true;
        return true;
    case mrNo:
        return true;
    // Cancel ends here: the caller must drop the whole edit, not just leave out the hidden layers.
    default:
        return false;
    }
}

} // namespace vell
