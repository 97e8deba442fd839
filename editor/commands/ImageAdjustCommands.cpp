// Colour adjustment and effects on the current layer, or on the floating selection: the dialog works
// on the pixels (or on a copy of them), OK makes one history step, and Cancel leaves pixels and
// history exactly as they were.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/LayerKeys.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/ImageCommandSupport.h"
#include "editor/commands/PreviewLift.h"
#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormEffect.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormMain.h"
#include "raster/DIBSurface.h"
#include "services/Folders.h"

#include <memory>
#include <optional>
#include <vector>

namespace vell {

namespace {

// The pixels a dialog changes: the current layer, or every floating layer of the selection (lifted for
// the dialog without a history step when nothing floats yet). Each part keeps its pixels as they were
// and the layer whose lock, alpha and transparent colour decide which of its pixels stay transparent:
// the layer below a float, else the layer itself.
class TAdjustTarget {
public:
    struct TPart {
        TCustomLayer* Layer = nullptr;
        TCustomLayer* Owner = nullptr;
        TDIBSurface Saved;
        TDIBSurface& Surface() { return *Layer->GetSurface(); }
    };

    explicit TAdjustTarget(const TCommandContext& c) : FContext(c), FStack(*c.Layers) {
        FSelection = FStack.SelectionActive;
        if (FSelection && !FStack.HasTemporaryLayer()) FLift = std::make_unique<TPreviewLift>(c);
        if (FSelection) {
            for (TCustomLayer* layer : imagecmd::Floats(FStack))
                AddPart(layer, &imagecmd::TransparencyOwner(FStack, *layer));
        } else {
            TCustomLayer* current = FStack.GetRealLayer(c.LayerIndex);
            AddPart(current, current);
        }
        if (Parts.empty() && FLift) FLift->Undo();
    }

    bool Valid() const { return !Parts.empty(); }
    // The first part: what a dialog that works on one image is given.
    TPart& First() { return *Parts.front(); }

    // Pixels of part that were transparent before get their old values back.
    static void KeepTransparent(TPart& part, bool always) {
        const bool alpha = part.Owner->HasAlpha();
        if (always || alpha || part.Owner->Lock == lkTransLocked)
            RestoreShownTransparentPixels(part.Surface(), part.Saved, alpha,
                                          KeysShownBy(*part.Layer, *part.Owner));
    }

    void Redraw() {
        for (auto& part : Parts)
            if (part->Layer != nullptr) part->Layer->SetChanged();
        imagecmd::ShowPreview(FContext, FStack);
    }

    void Restore() {
        if (FLift) {
            // The undone lift deletes the float: what is left to redraw is the layer it came from.
            FLift->Undo();
            for (auto& part : Parts)
                part->Layer = part->Owner;
        } else {
            for (auto& part : Parts)
                part->Surface().ShareFrom(part->Saved);
        }
        Redraw();
    }

    // The change as one history step: the lift, or a draw step of the layer.
    void Commit(const char* actionKey) {
        if (FLift) {
            // A lift makes one float, over the current layer.
            TDIBSurface changed;
            changed.SetSwappable(false);
            changed.ShareFrom(First().Surface());
            FLift->Record(changed);
            First().Layer = TopFloat(FStack);
        }
        if (FSelection)
            FStack.FloatModified = true;
        else
            imagecmd::PushDrawStepOf(FContext, *First().Layer, First().Saved, actionKey);
        Redraw();
    }

    std::vector<std::unique_ptr<TPart>> Parts;

private:
    void AddPart(TCustomLayer* layer, TCustomLayer* owner) {
        if (layer == nullptr || layer->GetSurface() == nullptr || owner == nullptr) return;
        auto part = std::make_unique<TPart>();
        part->Layer = layer;
        part->Owner = owner;
        part->Saved.SetSwappable(false);
        part->Saved.ShareFrom(*layer->GetSurface());
        Parts.push_back(std::move(part));
    }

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
        // Into the layers' own pixels from the second preview on: no new image at every step.
        for (auto& part : target.Parts) {
            TDIBSurface& surface = part->Surface();
            surface.CopyFrom(part->Saved);
            const bool keep = form.GetPreserveTransparency();
            std::optional<THeldLayerKeys> held;
            // A transparency lock keeps them as well: no opaque pixel may take a key's value.
            if (keep || part->Owner->Lock == lkTransLocked) held.emplace(*part->Layer, *part->Owner);
            auto change = [&form](TDIBSurface& s) { form.ApplyToSurface(s, s.GetBitCount() <= 8); };
            change(surface);
            TAdjustTarget::KeepTransparent(*part, keep);
            if (held)
                held->Place();
            else if (!part->Owner->HasAlpha())
                KeepOpaquePixels(surface, part->Saved, KeysShownBy(*part->Layer, *part->Owner), change);
        }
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
    // The pixels of the keys take their opaque neighbours' values for the effect, which never spreads a
    // key's colour nor makes one; they stay transparent afterwards.
    // The preview shows the key's pixels transparent: their alpha is taken before they are held.
    TCustomLayer& owner = *target.First().Owner;
    std::unique_ptr<TDIBSurface> shownCopy;
    TDIBSurface* shown = imagecmd::PreviewSource(target.First().Surface(),
                                                 owner.HasAlpha() ? -1 : KeyShownBy(owner), shownCopy);
    std::optional<THeldLayerKeys> held;
    held.emplace(*target.First().Layer, owner);
    bool ok = RunOnTarget(target, [&] {
        TFormEffect form(c.Main);
        form.SetSource(target.First().Surface(), shown->AlphaPlane.get());
        if (form.exec() != QDialog::Accepted) return false;
        target.First().Surface().DrawConverted(0, 0, *form.GetResult(), -1);
        return true;
    });
    if (!ok) return;
    TAdjustTarget::KeepTransparent(target.First(), false);
    held->Place();
    target.Commit("ImageEffect");
}

// A second floating layer (a selection lifted from every layer) has no one target.
bool OneTarget(const TCommandContext& c) {
    return c.Layers != nullptr && c.Layers->FloatIndex(1) < 0;
}

} // namespace

void RegisterImageAdjustCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actColBright, cnEditable, actColBrightExecute);
    registry.Add(TActionId::actImgFilter, cnWindow | cnNoSpline, actImgFilterExecute, OneTarget);
}

} // namespace vell
