// Fill and Stroke of the Edit menu: the fill dialog previews on the current layer (or on the
// floating selection) and the change becomes one history step on OK; the stroke draws along the
// selection's outline. Both leave pixels and history exactly as they were when cancelled.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/SelectionStroke.h"
#include "editor/commands/EditCommands.h"
#include "editor/commands/ImageCommandSupport.h"
#include "editor/commands/PreviewLift.h"
#include "editor/dialogs/FormFillSel.h"
#include "editor/dialogs/FormStroke.h"
#include "editor/dialogs/PatternFiles.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/EditGuards.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolSettings.h"
#include "formats/FileTypes.h"
#include "raster/DIBSurface.h"
#include "services/ActionKeys.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <memory>

namespace vell {

namespace {

// What the dialogs showed last, for the rest of the run.
TFillSelValues& RememberedFill() {
    // Built on the first call and returned by reference, so the fill command copies from it before
    // the dialog and assigns to it after OK; a cancelled dialog leaves it as it was.
    static TFillSelValues values;
    return values;
}

// The whole parameter set is kept here, fields that depend on the layer or the settings included,
// so the stroke command sets those anew before each dialog.
TStrokeDialogParams& RememberedStroke() {
    static TStrokeDialogParams values;
    return values;
}

std::string OpenFilter() {
    return FileFilterList ? FileFilterList->GetOpenFilter() : std::string();
}

// Picks one of three targets: a selection not yet floating is lifted first and its float filled, a
// selection already floating is filled as it is, and without a selection the whole current layer
// is filled. Only the first case has a lift, and undo and recording below branch on that.
void actEditFillExecute(const TCommandContext& c) {
    if (CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, true)) return;
    TFormMain& main = *c.Main;
    TFastLayerList& stack = *c.Layers;
    const bool selection = stack.SelectionActive;
    std::unique_ptr<TPreviewLift> lift;
    if (selection && !stack.HasTemporaryLayer()) lift = std::make_unique<TPreviewLift>(c);
    TCustomLayer* target = selection ? TopFloat(stack) : stack.GetRealLayer(c.LayerIndex);
    if (target == nullptr || target->GetSurface() == nullptr) {
        // The selection may already be lifted here, so leaving early has to put it back.
        if (lift) lift->Undo();
        return;
    }

    // The pixels from before the dialog: restore hands them back, and the history step of a plain
    // layer fill takes them as its earlier state.
    TDIBSurface saved;
    saved.SetSwappable(false);
    saved.ShareFrom(*target->GetSurface());
    // With a lift, undoing it is enough, since the preview only touched the lifted float;
    // otherwise the target takes its saved pixels back.
    auto restore = [&] {
        if (lift) {
            lift->Undo();
        } else {
            target->GetSurface()->ShareFrom(saved);
            target->SetChanged();
        }
        imagecmd::ShowPreview(c, stack);
    };

    TFillSelParams params;
    params.Target = target;
    params.TilePattern = main.Tools().TilePattern(&stack);
    params.OnChange = [&] { imagecmd::ShowPreview(c, stack); };
    params.FileFilter = OpenFilter();
    params.Values = RememberedFill();
    params.History = SplitPatternHistory(AppSettings.FillImage);
    params.PickZoom = AppSettings.BGColorZoom;
    params.BordersZoom = AppSettings.NineSlicingBordersZoom;
    bool ok = false;
    try {
        ok = ExecuteFormFillSel(&main, params);
    } catch (...) {
        // The two zooms are kept however the dialog ends: on OK, on cancel and on an exception.
        AppSettings.BGColorZoom = params.PickZoom;
        AppSettings.NineSlicingBordersZoom = params.BordersZoom;
        restore();
        throw;
    }
    AppSettings.BGColorZoom = params.PickZoom;
    AppSettings.NineSlicingBordersZoom = params.BordersZoom;
    if (!ok) {
        restore();
        return;
    }
    RememberedFill() = params.Values;
    AppSettings.FillImage = JoinPatternHistory(params.History);
    // Recording replaces the float that target points to, so the filled pixels are held in a
    // surface of their own first.
    if (lift) {
        TDIBSurface filled;
        filled.SetSwappable(false);
        filled.ShareFrom(*target->GetSurface());
        lift->Record(filled);
    }
    if (selection)
        stack.FloatModified = true;
    else
        imagecmd::PushDrawStepOf(c, *target, saved, "EditFill");
    // The recorded lift replaced the float the preview filled: the one on top now holds the fill.
    if (TCustomLayer* filled = selection ? TopFloat(stack) : target) filled->SetChanged();
}

// Floats are counted from 0: with one float, index 1 gives a negative result and Fill stays
// enabled; with two it is disabled.
bool FillEnabled(const TCommandContext& c) {
    // A second floating layer (a selection lifted from every layer) has no one target.
    return c.Layers->FloatIndex(1) < 0;
}

// Unlike the fill, nothing is drawn until the dialog returns OK, so a cancel has nothing to
// restore.
void actEditStrokeExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    if (stack.HasTemporaryLayer()) return;
    if (CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, true)) return;
    TCustomLayer* layer = stack.GetRealLayer(c.LayerIndex);
    if (layer == nullptr || layer->GetSurface() == nullptr) return;

    // The dialog works on a copy, so cancelling keeps the remembered values.
    TStrokeDialogParams params = RememberedStroke();
    params.LayerHasAlpha = layer->HasAlpha();
    // Nothing floats here, so every location can be drawn.
    params.InsideOnly = false;
    params.FileFilter = OpenFilter();
    params.History = SplitPatternHistory(AppSettings.FillImage);
    if (!ExecuteFormStroke(c.Main, params)) return;
    RememberedStroke() = params;
    AppSettings.FillImage = JoinPatternHistory(params.History);

    TStrokeParams stroke;
    stroke.Width = params.Width;
    stroke.Location = uint8_t(params.Location);
    stroke.Content = uint8_t(params.Content);
    stroke.FileName = params.FileName;
    stroke.Opacity = params.Opacity;
    stroke.PreserveTransparency = params.PreserveTransparency;
    stroke.ColorPattern = c.Main->Tools().TilePattern(&stack);
    TDIBSurface saved;
    saved.SetSwappable(false);
    saved.ShareFrom(*layer->GetSurface());
    // A stroke that throws may have drawn part of the outline; the saved pixels go back before the
    // exception travels on, and no step is pushed.
    try {
        StrokeSelection(*layer, *stack.Selection->Surface, stroke);
    } catch (...) {
        layer->GetSurface()->ShareFrom(saved);
        imagecmd::ShowPreview(c, stack);
        throw;
    }
    imagecmd::PushDrawStepOf(c, *layer, saved, "EditStroke");
    layer->SetChanged();
}

} // namespace

// Fill runs with or without a selection, while Stroke needs one that is not floating, because it
// draws from the selection's mask onto the layer itself.
void RegisterEditFillCommands(TCommandRegistry& registry) {
    registry.Add(TActionId::actEditFill, cnEditable, actEditFillExecute, FillEnabled);
    registry.Add(TActionId::actEditStroke, cnEditable | cnSelection | cnNoTempLayer, actEditStrokeExecute);
}

} // namespace vell
