// The Image menu's commands on the current layer, or with a selection on the floating pixels: flip,
// rotate, rotate by 90 degrees, negative, greyscale, wrap-around scroll, slant and counting colours.
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/LayerKeys.h"
#include "document/FrameList.h"
#include "document/SelectLayer.h"
#include "document/UndoSteps.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/ImageCommandSupport.h"
#include "editor/dialogs/FormRotate.h"
#include "editor/dialogs/FormScroll.h"
#include "editor/dialogs/FormSlope.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "raster/ColorStats.h"
#include "raster/DIBSurface.h"
#include "services/MessageSeam.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vell {

using namespace imagecmd;

namespace {

// The selection's mask mirrored inside the rectangle it was lifted from, as the floats' masks are,
// so that the outline follows them.
void FlipSelection(TSelectLayer& selection, bool horizontal) {
    // The mask has the size of the whole selection surface, but only this rectangle is mirrored,
    // so the outline stays where the floats are. An empty rectangle or an empty mask leaves
    // nothing to do.
    const TRect r = selection.OrigBounds;
    if (r.IsEmpty() || selection.Surface->GetEmpty()) return;
    // The rectangle is cut out, mirrored by itself and written back at the same corner. Flipping
    // the selection's surface directly would mirror about the middle of that surface and move the
    // outline away from the floats.
    TDIBSurface part;
    part.SetSwappable(false);
    part.CopyRectFrom(*selection.Surface, r, false);
    horizontal ? part.FlipHorizontal() : part.FlipVertical();
    selection.Surface->DrawWhole(r.Left, r.Top, part);
    // UpdateEdges needs somewhere to put the bounds, which are not used here; it runs last because
    // it must see the mirrored mask.
    TRect bounds;
    selection.UpdateEdges(bounds);
}

// With a selection, the floats and then the selection's mask are mirrored, and no step is added
// beyond the lift. Without one, the layer gets an undo step before it is flipped.
void Flip(const TCommandContext& c, bool horizontal) {
    if (!BeginImageCommand(c)) return;
    TFastLayerList& stack = *c.Layers;
    if (stack.SelectionActive) {
        for (TCustomLayer* layer : Floats(stack))
            horizontal ? layer->FlipH(true) : layer->FlipV(true);
        FlipSelection(*stack.Selection, horizontal);
    } else if (TCustomLayer* layer = stack.GetRealLayer(c.LayerIndex)) {
        // The vertical step derives from the horizontal one, so one pointer holds either and
        // WithAlpha is set in one place.
        std::unique_ptr<TFlipHUndo> step;
        if (horizontal)
            step = std::make_unique<TFlipHUndo>(c.Frames);
        else
            step = std::make_unique<TFlipVUndo>(c.Frames);
        // The step must record the same alpha choice that the flip below uses, or undoing it would
        // mirror other planes than the flip did. The value is copied out because step is null once
        // it has been moved into the history.
        step->WithAlpha = layer->HasAlpha();
        const bool withAlpha = step->WithAlpha;
        c.Frames->AddUndoForLayer(std::move(step), layer);
        horizontal ? layer->FlipH(withAlpha) : layer->FlipV(withAlpha);
    }
    EndImageCommand(c);
}

void actImgFlipHExecute(const TCommandContext& c) {
    Flip(c, true);
}

void actImgFlipVExecute(const TCommandContext& c) {
    Flip(c, false);
}

void actColNegaExecute(const TCommandContext& c) {
    if (!BeginImageCommand(c)) return;
    TFastLayerList& stack = *c.Layers;
    for (TCustomLayer* layer : ImageTargets(c)) {
        TCustomLayer& rules = TransparencyOwner(stack, *layer);
        // Floats get no step of their own, since their change is recorded when they are committed.
        // For a plain layer the step has to come before Negate, as PushDrawStep stores the layer
        // as it is at that moment.
        if (!layer->Temporary) {
            if (layer->GetBpp() <= 8)
                PushDrawStep(c, *layer, "ImageNegative");
            else
                c.Frames->AddUndo(std::make_unique<TNegaUndo>(c.Frames, layer));
        }
        // Lock, alpha and key come from the layer under a float, not from the float itself. For a
        // layer that does not float, rules is the layer.
        layer->Negate(rules.Lock == lkTransLocked, rules.HasAlpha(), KeyShownBy(rules));
    }
    EndImageCommand(c);
}

void actColGrayExecute(const TCommandContext& c) {
    if (!BeginImageCommand(c)) return;
    TFastLayerList& stack = *c.Layers;
    for (TCustomLayer* layer : ImageTargets(c)) {
        TCustomLayer& rules = TransparencyOwner(stack, *layer);
        // A draw step at every depth, unlike the negative: a grey pixel no longer tells which
        // colour it had, so undo needs the old pixels.
        if (!layer->Temporary) PushDrawStep(c, *layer, "ImageGrayscale");
        layer->Greyscale(rules.Lock == lkTransLocked, rules.HasAlpha(), KeyShownBy(rules));
    }
    EndImageCommand(c);
}

void actImgRotateExecute(const TCommandContext& c) {
    if (!BeginImageCommand(c)) return;
    TFastLayerList& stack = *c.Layers;
    const bool selection = stack.SelectionActive;
    std::vector<TCustomLayer*> targets = ImageTargets(c);
    // The lift in BeginImageCommand is a history step of its own, so leaving here or cancelling
    // the dialog does not take it back.
    if (targets.empty() || targets.front()->GetSurface() == nullptr) return;
    TRotateParams params;
    // Owns the copy that params.Source may point to, so it has to live until the dialog has
    // closed. It stays null when the surface itself can be shown.
    std::unique_ptr<TDIBSurface> preview;
    params.Source = PreviewSource(*targets.front()->GetSurface(),
                                  targets.front()->HasAlpha() ? -1 : KeyShownBy(*targets.front()), preview);
    params.CenterEnabled = !selection;
    if (selection) {
        params.Angle = stack.GetFloatAngle();
        params.Antialias = c.Window->Document()->Antialias;
    }
    if (!ExecuteFormRotate(c.Main, params)) return;
    // A float only receives a new angle, and the dialog started from its current one. A plain
    // layer has its pixels rotated at once, so its draw step goes first.
    if (selection) {
        stack.SetFloatAngle(params.Angle);
        // The action takes no value, so it runs only when the dialog's choice differs from the
        // document's setting.
        if (params.Antialias != c.Window->Document()->Antialias)
            c.Main->ExecuteAction(TActionId::actToolAnti);
    } else {
        TCustomLayer& layer = *targets.front();
        PushDrawStep(c, layer, "ImageRotate");
        layer.Rotate(params.Angle, params.Antialias, params.OffsetX, params.OffsetY,
                     AppSettings.UseSecondColor, LiftFillValue(*c.Main));
    }
}

void actImgRotate90Execute(const TCommandContext& c) {
    // BeginImageCommand does not fit here: the checks must precede Select All, so that a refused
    // command leaves the selection alone, and the lift must follow it.
    if (CheckLayerLocked(c, true) || CheckLayerInvisible(c, true, true)) return;
    TFastLayerList& stack = *c.Layers;
    // The whole frame floats and turns; the layer changes when the float is committed.
    if (!stack.SelectionActive) c.Main->ExecuteAction(TActionId::actEditSelAll);
    // Still no selection after Select All: there is nothing to lift or turn.
    if (!stack.SelectionActive) return;
    LiftStep(c, AppSettings.DupliSelection);
    // Adds a quarter turn, then drops what exceeds a multiple of 90. From 90 this gives 180; from
    // 270, 360 % 360 gives 0; from 37.5, 127 / 90 * 90 gives 90, so a free angle snaps to a
    // quarter.
    const int32_t quarter = (int32_t(std::trunc(stack.GetFloatAngle() + 90)) % 360) / 90 * 90;
    stack.SetFloatAngle(quarter);
}

// The surfaces a live preview changes: each float's image, alpha plane and mask, or the current
// layer's image and alpha plane.
std::vector<TDIBSurface*> PreviewTargets(const std::vector<TCustomLayer*>& layers) {
    // The pointers are borrowed from the layers, which must keep these surfaces while the dialog
    // uses the list. Image, alpha plane and mask are listed together so that one change moves them
    // alike.
    std::vector<TDIBSurface*> surfaces;
    for (TCustomLayer* layer : layers) {
        TDIBSurface* s = layer->GetSurface();
        if (s == nullptr) continue;
        surfaces.push_back(s);
        if (layer->HasAlpha() && s->AlphaPlane) surfaces.push_back(s->AlphaPlane.get());
        if (layer->Temporary && layer->Mask) surfaces.push_back(layer->Mask.get());
    }
    return surfaces;
}

// The size a preview dialog's ranges come from: the first float's, else the frame's.
void PreviewSize(const TCommandContext& c, const std::vector<TCustomLayer*>& targets, int32_t& w,
                 int32_t& h) {
    if (c.Layers->SelectionActive && !targets.empty()) {
        w = targets.front()->GetWidth();
        h = targets.front()->GetHeight();
    } else {
        w = c.Layers->GetWidth();
        h = c.Layers->GetHeight();
    }
}

// The selection's outline no longer matches its mask while a dialog moves or shears the float's
// pixels: it is marked stale (traced from the mask) until the float is put down, or until Cancel.
void SetOutlineStale(const TCommandContext& c, bool stale) {
    // The flag is set before the change is announced, so that listeners already see the new state.
    c.Layers->Selection->OutlineSuspended = stale;
    c.Layers->Selection->FireChange();
}

void actImgScrollExecute(const TCommandContext& c) {
    if (!BeginImageCommand(c)) return;
    TFastLayerList& stack = *c.Layers;
    const bool selection = stack.SelectionActive;
    std::vector<TCustomLayer*> targets = ImageTargets(c);
    if (targets.empty()) return;
    TScrollParams params;
    PreviewSize(c, targets, params.ImageWidth, params.ImageHeight);
    params.Targets = PreviewTargets(targets);
    // Set before the dialog opens, because its preview already moves the masks. Only Cancel clears
    // it below; after OK it stays set.
    if (selection) SetOutlineStale(c, true);
    auto redraw = [&] { ShowPreview(c, stack); };
    const bool ok = ExecuteFormScroll(c.Main, params, redraw);
    if (!ok && selection) SetOutlineStale(c, false);
    // The floats only count as modified. The plain layer gets a step, but not for offsets of 0, 0,
    // which would add an undo that changes nothing.
    if (ok && selection) {
        stack.FloatModified = true;
    } else if (ok && (params.OffsetX != 0 || params.OffsetY != 0)) {
        // The layer shows the offsets already; the step only records them.
        c.Frames->AddUndo(
            std::make_unique<TScrollUndo>(c.Frames, targets.front(), params.OffsetX, params.OffsetY));
    }
    // Runs after OK and Cancel alike, so the view does not keep the last preview.
    redraw();
}

void actImgScrollLeftExecute(const TCommandContext& c) {
    // Indexed by the action's tag as {x, y}: left, up, right, down, the order in which
    // RegisterImageCommands lists the four actions. Tag 2, for example, moves the pixels by one to
    // the right.
    static constexpr int32_t Steps[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    // The tag is tested first, so a value outside the table returns before anything is lifted.
    if (c.Tag < 0 || c.Tag > 3 || !BeginImageCommand(c)) return;
    // The floats' masks stay: the pixels turn inside the selection.
    for (TCustomLayer* layer : Floats(*c.Layers)) {
        TDIBSurface* s = layer->GetSurface();
        if (s == nullptr) continue;
        s->ScrollWrap(Steps[c.Tag][0], Steps[c.Tag][1]);
        // The alpha plane takes the same step as the image, or each pixel would end up with a
        // neighbour's opacity.
        if (layer->HasAlpha() && s->AlphaPlane) s->AlphaPlane->ScrollWrap(Steps[c.Tag][0], Steps[c.Tag][1]);
        layer->SetChanged();
    }
    EndImageCommand(c);
}

void actImgSlopeExecute(const TCommandContext& c) {
    if (!BeginImageCommand(c)) return;
    TFastLayerList& stack = *c.Layers;
    const bool selection = stack.SelectionActive;
    std::vector<TCustomLayer*> targets = ImageTargets(c);
    if (targets.empty()) return;
    TSlopeParams params;
    PreviewSize(c, targets, params.ImageWidth, params.ImageHeight);
    params.Targets = PreviewTargets(targets);
    // The outline cannot follow a sheared mask.
    if (selection) SetOutlineStale(c, true);
    TDIBSurface saved;
    saved.SetSwappable(false);
    // Taken before the dialog, whose preview writes into the layer. PushDrawStepOf later puts
    // these pixels into the history step; floats need none.
    if (!selection) saved.ShareFrom(*targets.front()->GetSurface());
    auto redraw = [&] { ShowPreview(c, stack); };
    const bool ok = ExecuteFormSlope(c.Main, params, redraw);
    if (ok && selection)
        stack.FloatModified = true;
    else if (ok && params.Step != 0)
        PushDrawStepOf(c, *targets.front(), saved, "ImageSlope");
    if (!ok && selection) SetOutlineStale(c, false);
    redraw();
}

// Distinct colours over images, with one marking table sized by depth.
int32_t CountColorsOf(const std::vector<TDIBSurface*>& images) {
    std::vector<uint8_t> table;
    int32_t total = 0;
    for (TDIBSurface* image : images) {
        const int32_t bits = image->BitCount;
        const size_t size = bits <= 4    ? NewColorsTable4Size
                            : bits <= 8  ? NewColorsTable8Size
                            : bits <= 16 ? NewColorsTable16Size
                                         : NewColorsTable24Size;
        // Growing the table keeps the marks already made and zeroes only the new bytes. It is
        // never cleared between images.
        if (table.size() < size) table.resize(size, 0);
        // Each call adds only colours not yet marked. If the first image has 3 colours and the
        // second shares 2 of them and brings 1 new, the total is 3 + 1 = 4.
        total += bits <= 4    ? CountNewColors4(*image, table.data())
                 : bits <= 8  ? CountNewColors8(*image, table.data())
                 : bits <= 16 ? CountNewColors16(*image, table.data())
                 : bits <= 24 ? CountNewColors24(*image, table.data())
                              : CountNewColors32(*image, table.data());
    }
    return total;
}

// The composites of every frame.
int32_t CountDocumentColors(TFrameList& doc) {
    std::vector<TDIBSurface*> images;
    for (int32_t i = 0; i < doc.Count(); ++i) {
        TFastLayerList& layers = *doc.GetFrameRaw(i)->Layers;
        // A composite that is out of date or was never built is refreshed first, or old pixels
        // would be counted.
        if (layers.Changed || layers.Composite->Surface->GetEmpty()) layers.Refresh();
        images.push_back(layers.Composite->Surface.get());
    }
    return CountColorsOf(images);
}

// The layer with its floating block, which the frame shows directly above it as part of it.
int32_t CountLayerColors(TFastLayerList& stack, TCustomLayer& layer) {
    const std::vector<TCustomLayer*> shown = stack.ShownPixelLayers();
    std::vector<TDIBSurface*> images{layer.GetSurface()};
    // Only the layer directly after this one can be its float. If the layer is not among those
    // shown, its own surface is counted alone.
    const auto at = std::find(shown.begin(), shown.end(), &layer);
    if (at != shown.end() && at + 1 != shown.end() && (*(at + 1))->Temporary)
        images.push_back((*(at + 1))->GetSurface());
    return CountColorsOf(images);
}

// text with each "%d" replaced by the next number (a language text is no format string).
std::string FillNumbers(std::string text, std::initializer_list<int64_t> numbers) {
    size_t at = 0;
    for (int64_t n : numbers) {
        // The search resumes behind the digits just inserted. With 12 and 7, "Layer: %d, Frame:
        // %d" becomes "Layer: 12, Frame: 7". Numbers without a placeholder are dropped, and
        // surplus placeholders stay in the text.
        at = text.find("%d", at);
        if (at == std::string::npos) break;
        const std::string digits = std::to_string(n);
        text.replace(at, 2, digits);
        at += digits.size();
    }
    return text;
}

void actImgCountColorsExecute(const TCommandContext& c) {
    TFastLayerList& stack = *c.Layers;
    TCustomLayer* layer = stack.GetRealLayer(c.LayerIndex);
    // No lock or visibility check and no lift: counting changes no layer's pixels.
    if (layer == nullptr || layer->GetSurface() == nullptr) return;
    const int32_t inLayer = CountLayerColors(stack, *layer);
    if (stack.Changed || stack.Composite->Surface->GetEmpty()) stack.Refresh();
    const int32_t inFrame = stack.Composite->Surface->CountColors();
    TFrameList& doc = *c.Frames;
    // With a single frame the document's count equals the frame's, so the second pass is skipped.
    const int32_t inDocument = doc.Count() <= 1 ? inFrame : CountDocumentColors(doc);
    const std::string text = FillNumbers(
        LangOr("Message", "UsedColorNumbers", "Colors used:\nLayer: %d\nFrame: %d\nAll frames: %d"),
        {inLayer, inFrame, inDocument});
    ShowMessageBox(text, MainCaption, miInformation);
}

} // namespace

void RegisterImageCommands(TFormMain& main, TCommandRegistry& registry) {
    (void)main;
    registry.Add(TActionId::actImgFlipH, cnEditable, actImgFlipHExecute);
    registry.Add(TActionId::actImgFlipV, cnEditable, actImgFlipVExecute);
    registry.Add(TActionId::actImgRotate, cnEditable, actImgRotateExecute);
    registry.Add(TActionId::actImgRotate90, cnEditable, actImgRotate90Execute);
    registry.Add(TActionId::actColNega, cnEditable, actColNegaExecute);
    registry.Add(TActionId::actColGray, cnEditable, actColGrayExecute);
    registry.Add(TActionId::actImgScroll, cnEditable, actImgScrollExecute);
    registry.Add({TActionId::actImgScrollLeft, TActionId::actImgScrollUp, TActionId::actImgScrollRight,
                  TActionId::actImgScrollDown},
                 cnEditable | cnSelection, actImgScrollLeftExecute);
    registry.Add(TActionId::actImgSlope, cnEditable, actImgSlopeExecute);
    registry.Add(TActionId::actImgCountColors, cnEditable, actImgCountColorsExecute);
}

} // namespace vell
