// Colour adjustment and effects on the current layer, or on the floating selection: the dialog works
// on the pixels (or on a copy of them), OK makes one history step, and Cancel leaves pixels and
// history exactly as they were.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/ImageCommandSupport.h"
#include "editor/commands/PreviewLift.h"
#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormEffect.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "raster/DIBSurface.h"
#include "services/Folders.h"

#include <memory>

namespace vell {

namespace {

// The pixels a dialog changes: the current layer, or the floating selection (lifted for the dialog
// without a history step when nothing floats yet). The owner is the real layer whose lock, alpha and
// transparent colour decide which pixels stay transparent.
class TAdjustTarget {
public:
    explicit TAdjustTarget(const TCommandContext& c) : FContext(c), FStack(*c.Layers) {
        FSelection = FStack.SelectionActive;
        if (FSelection && !FStack.HasTemporaryLayer()) FLift = std::make_unique<TPreviewLift>(c);
        Owner = FStack.GetRealLayer(c.LayerIndex);
        Layer = FSelection ? TopFloat(FStack) : Owner;
        Saved.SetSwappable(false);
        if (Layer != nullptr && Layer->GetSurface() != nullptr && Owner != nullptr)
            Saved.ShareFrom(*Layer->GetSurface());
        else
            Layer = nullptr;
        if (Layer == nullptr && FLift) FLift->Undo();
    }

    bool Valid() const { return Layer != nullptr; }
    TDIBSurface& Surface() { return *Layer->GetSurface(); }

    // Pixels that were transparent before get their old values back.
    void KeepTransparent(bool always) {
        const bool alpha = Owner->HasAlpha();
        if (always || alpha || Owner->Lock == lkTransLocked)
            RestoreTransparentPixels(Surface(), Saved, alpha, Owner->GetTransColor());
    }

    void Redraw() {
        Layer->SetChanged();
        imagecmd::ShowPreview(FContext, FStack);
    }

    void Restore() {
        if (FLift) {
            // The undone lift deletes the float: what is left to redraw is the layer it came from.
            FLift->Undo();
            Layer = Owner;
        } else {
            Surface().ShareFrom(Saved);
        }
        Redraw();
    }

    // The change as one history step: the lift, or a draw step of the layer.
    void Commit(const char* actionKey) {
        if (FLift) {
            TDIBSurface changed;
            changed.SetSwappable(false);
            changed.ShareFrom(Surface());
            FLift->Record(changed);
            Layer = TopFloat(FStack);
        }
        if (FSelection)
            FStack.FloatModified = true;
        else
            imagecmd::PushDrawStepOf(FContext, *Layer, Saved, actionKey);
        Redraw();
    }

    TCustomLayer* Layer = nullptr;
    TCustomLayer* Owner = nullptr;
    TDIBSurface Saved;

private:
    const TCommandContext& FContext;
    TFastLayerList& FStack;
    bool FSelection = false;
    std::unique_ptr<TPreviewLift> FLift;
};

// Runs the dialog with the target restored on Cancel and on an exception; true on OK.
template <class TRun> bool RunOnTarget(TAdjustTarget& target, TRun run) {
    bool ok = false;
    try {
        ok = run();
    } catch (...) {
        target.Restore();
        throw;
    }
    if (!ok) target.Restore();
    return ok;
}

bool RefuseEdit(const TCommandContext& c) {
    return CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, true);
}

void actColBrightExecute(const TCommandContext& c) {
    if (RefuseEdit(c)) return;
    TAdjustTarget target(c);
    if (!target.Valid()) return;
    auto apply = [&target](TFormBright& form) {
        // Into the layer's own pixels from the second preview on: no new image at every step.
        target.Surface().CopyFrom(target.Saved);
        form.ApplyToSurface(target.Surface(), target.Surface().GetBitCount() <= 8);
        target.KeepTransparent(form.GetPreserveTransparency());
    };
    TFormBright form(c.Main);
    form.SetPresetFile(UserDataFolder.empty() ? std::string() : UserDataFolder + "ColorSet.ini");
    form.OnChange = [&](TFormBright& f) {
        apply(f);
        target.Redraw();
    };
    if (!RunOnTarget(target, [&] { return form.exec() == QDialog::Accepted; })) return;
    // Once more from the saved pixels: the preview may be off or behind the sliders.
    apply(form);
    target.Commit("ImageAdjustColor");
}

void actImgFilterExecute(const TCommandContext& c) {
    if (RefuseEdit(c)) return;
    TAdjustTarget target(c);
    if (!target.Valid()) return;
    bool ok = RunOnTarget(target, [&] {
        TFormEffect form(c.Main);
        form.SetSource(target.Surface());
        if (form.exec() != QDialog::Accepted) return false;
        target.Surface().DrawConverted(0, 0, *form.GetResult(), -1);
        return true;
    });
    if (!ok) return;
    target.KeepTransparent(false);
    target.Commit("ImageEffect");
}

// A second floating layer (a selection lifted from every layer) has no one target.
bool OneTarget(const TCommandContext& c) {
    return c.Layers != nullptr && c.Layers->FloatIndex(1) < 0;
}

} // namespace

void RegisterImageAdjustCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actColBright, cnEditable, actColBrightExecute, OneTarget);
    registry.Add(TActionId::actImgFilter, cnWindow | cnNoSpline, actImgFilterExecute, OneTarget);
}

} // namespace vell
