/*
 * Holds the undo steps, which bring back a document's earlier pixels, alpha, palettes or
 * properties. A step whose constructor copies the present state, into memory or into a file, has
 * to be built before the change it covers. Steps find their frame and layer by index, so they
 * still work after the whole document has been reloaded. Some exchange the saved state with the
 * current one, some repeat an operation that is its own inverse, and the file-backed palette steps
 * reload the old state and calculate the new one again.
 */
#include "document/UndoSteps.h"
#include "document/LayerKeys.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "document/DocumentKeys.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/UndoFiles.h"
#include "document/LayerOwnKey.h"
#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "raster/NearestColor.h"
#include "raster/PixelAccess.h"
#include "services/ActionKeys.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/Settings.h"

namespace vell {

// ---- Base

TRect ClipRectToSize(const TRect& rect, int32_t width, int32_t height) {
    // In a 16 by 16 surface, {-5, 2, 20, 50} becomes {0, 2, 16, 16}. For {20, 0, 30, 5} the left
    // edge 20 lies past the right edge 16, and the answer is the plain empty rectangle instead of
    // an inverted one.
    const TRect clipped{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, width),
                        std::min(rect.Bottom, height)};
    return clipped.Left < clipped.Right && clipped.Top < clipped.Bottom ? clipped : TRect{};
}

TCustomUndo::TCustomUndo(TFrameList* owner, TFrame* frame) : Owner(owner) {
    SetFrame(frame);
}

TCustomUndo::TCustomUndo(TFrameList* owner, TCustomLayer* layer) : Owner(owner) {
    SetLayer(layer);
}

void TCustomUndo::SetFrame(TFrame* frame) {
    // An index is kept rather than the pointer, because other steps can replace the frame objects
    // between this step's creation and its undo.
    FrameIndex = Owner ? Owner->IndexOf(frame) : -1;
}

TFrame* TCustomUndo::GetFrame() const {
    return Owner ? Owner->GetFrame(FrameIndex) : nullptr;
}

void TCustomUndo::SetLayer(TCustomLayer* layer) {
    // Without a layer that belongs to a stack, both indices stay as they were.
    if (!layer || !layer->Owner || !Owner) return;
    TFastLayerList& stack = *layer->Owner;
    FrameIndex = Owner->IndexOfLayerList(&stack);
    // Counts the layers below this one without the temporary ones, so a floating block does not
    // shift the index. In a stack of A, a temporary layer and B, B gets 1, and GetLayer resolves
    // that among the real layers.
    LayerIndex = 0;
    for (int32_t i = 0; i < stack.Count() && stack.GetLayer(i) != layer; ++i)
        if (!stack.GetLayer(i)->Temporary) ++LayerIndex;
}

TCustomLayer* TCustomUndo::GetLayer() const {
    TFrame* frame = GetFrame();
    return frame ? frame->Layers->GetRealLayer(LayerIndex) : nullptr;
}

std::string TCustomUndo::GetTempFileName() const {
    // The step's own address makes the name unique among living steps: a step at 0x1A2B40 gets
    // 1A2B40.und. The folder is joined without a separator, so WorkFolder has to end with one.
    return Format("%s%llX.und", WorkFolder.c_str(),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
}

namespace {

const std::string& Caption(THistoryCaption which) {
    return HistoryCaptions[static_cast<size_t>(which)];
}

TCustomLayer& NeedLayer(const TCustomUndo& step) {
    TCustomLayer* layer = step.GetLayer();
    // Raising, rather than skipping the step, keeps the history cursor where it is, because Undo
    // and Redo move it only after success.
    if (!layer || !layer->GetSurface()) throw EListError("Layer index out of range");
    return *layer;
}

TFrame& NeedFrame(const TCustomUndo& step) {
    TFrame* frame = step.GetFrame();
    if (!frame) throw EListError("Frame index out of range");
    return *frame;
}

TDIBSurface& CompositeSurface(TFrame& frame) {
    // The composite's colour table serves as the frame's palette throughout these steps.
    return *frame.Layers->Composite->Surface;
}

// The frames a palette step touches: every frame, or only the entry frame.
template <typename Action> void ForFrames(TFrameList& doc, int32_t entry, bool all, Action action) {
    // With all set the entry index plays no part, so callers may then pass -1.
    for (int32_t i = 0; i < doc.Count(); ++i)
        if (all || i == entry) action(*doc.GetFrameRaw(i));
}

template <typename Action> void ForRealLayers(TFrame& frame, Action action) {
    TFastLayerList& stack = *frame.Layers;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        // Temporary layers are left out to match the way SetLayer counts.
        if (!layer->Temporary && layer->GetSurface()) action(*layer);
    }
}

// The layers as the frame shows them, a floating block not yet dropped included: what the palette steps
// remap and count.
template <typename Action> void ForShownLayers(TFrame& frame, Action action) {
    for (TCustomLayer* layer : frame.Layers->ShownPixelLayers())
        action(*layer);
}

// Whether a frame a step touches holds a floating block (or the text layer).
bool AnyFloat(TFrameList& doc, int32_t entry, bool all) {
    bool any = false;
    ForFrames(doc, entry, all, [&any](TFrame& frame) { any = any || frame.Layers->HasTemporaryLayer(); });
    return any;
}

// The second file of a step, which keeps what it made.
std::string ResultFileName(const std::string& fileName) {
    // Cuts off the four characters of the extension: 1A2B40.und gives 1A2B40R.und. R is no
    // hexadecimal digit, so the name cannot equal the first file of another step.
    return fileName.substr(0, fileName.size() - 4) + "R.und";
}

// Draw honours the clip rectangle; undo pixels go back whole.
void PlainCopy(TDIBSurface& target, int32_t x, int32_t y, TDIBSurface& source) {
    const TRect clip = target.ClipRect;
    // An empty rectangle stands for no clipping; the caller's clip rectangle is put back after the
    // copy.
    target.ClipRect = TRect{};
    target.DrawWhole(x, y, source);
    target.ClipRect = clip;
}

} // namespace

// ---- Pixels and alpha

TDrawUndo::TDrawUndo(TFrameList* owner, std::string caption, const TRect& rect, TCustomLayer* layer)
    : TCustomUndo(owner, layer), X(rect.Left), Y(rect.Top), Caption(std::move(caption)) {
    Pixels = std::make_unique<TDIBSurface>();
    Pixels->SetSwappable(false);
    // Copies the area as it is now, so the step must exist before the pixels change. Without a
    // layer the copy stays empty and Swap does nothing.
    if (layer && layer->GetSurface()) Pixels->CopyRectFrom(*layer->GetSurface(), rect, true);
}

void TDrawUndo::CropTo(const TRect& rect) {
    // For saved pixels at {10, 10, 30, 30} and a rectangle {20, 0, 50, 25}, the common area is
    // {20, 10, 30, 25}. Pixels outside it are given up, so the rectangle must cover whatever the
    // step has to restore.
    const TRect saved{X, Y, X + Pixels->Width, Y + Pixels->Height};
    TRect area{std::max(rect.Left, saved.Left), std::max(rect.Top, saved.Top),
               std::min(rect.Right, saved.Right), std::min(rect.Bottom, saved.Bottom)};
    if (area.Left >= area.Right || area.Top >= area.Bottom) {
        // Nothing in common: the emptied copy turns Swap into a no-op.
        Pixels->Clear();
        return;
    }
    // Crop counts from the saved block's own corner, so in the example above it gets {10, 0, 20,
    // 15}. X and Y must move after this, since they are still needed here as the old corner.
    Pixels->Crop(TRect{area.Left - X, area.Top - Y, area.Right - X, area.Bottom - Y});
    X = area.Left;
    Y = area.Top;
}

void TDrawUndo::Swap() {
    // Exchanges the saved pixels with the layer's, so a second call reverses the first and one
    // copy serves both directions.
    if (Pixels->GetEmpty()) return;
    TCustomLayer& layer = NeedLayer(*this);
    TDIBSurface& surface = *layer.GetSurface();
    auto current = std::make_unique<TDIBSurface>();
    current->SetSwappable(false);
    // The present pixels are taken before they are overwritten; they become the saved ones once
    // the copy back has succeeded.
    current->CopyRectFrom(surface, TRect{X, Y, X + Pixels->Width, Y + Pixels->Height}, true);
    PlainCopy(surface, X, Y, *Pixels);
    if (Pixels->AlphaPlane && surface.AlphaPlane) PlainCopy(*surface.AlphaPlane, X, Y, *Pixels->AlphaPlane);
    Pixels = std::move(current);
    // Only the swapped area changed: a jump through many steps rebuilds that much each time.
    if (layer.Owner) layer.Owner->RefreshArea(TRect{X, Y, X + Pixels->Width, Y + Pixels->Height});
}

TAlphaUndo::TAlphaUndo(TFrameList* owner, std::string caption, TCustomLayer* layer)
    : TCustomUndo(owner, layer), Caption(std::move(caption)) {
    // A missing alpha plane is recorded as a null Alpha, which is a state of its own: swapping it
    // in leaves the layer without a plane.
    if (layer) {
        AlphaOn = layer->AlphaOn;
        Opacity = layer->GetAlpha();
    }
    TDIBSurface* surface = layer ? layer->GetSurface() : nullptr;
    if (surface && surface->AlphaPlane) {
        Alpha = std::make_unique<TDIBSurface>();
        Alpha->SetSwappable(false);
        Alpha->CopyFrom(*surface->AlphaPlane);
    }
}

void TAlphaUndo::Swap() {
    TCustomLayer& layer = NeedLayer(*this);
    TDIBSurface& surface = *layer.GetSurface();
    // The saved plane and the layer's trade places; a plane of another size cannot belong here.
    if (Alpha && (Alpha->Width != surface.Width || Alpha->Height != surface.Height))
        throw EInvalidGraphicOperation("Alpha plane does not fit the layer");
    // Only the ownership changes hands, no pixels are copied, and null on either side is valid.
    // The size check has to come first, so that a refused step leaves the layer as it was.
    std::swap(Alpha, surface.AlphaPlane);
    const bool alphaOn = layer.AlphaOn;
    const int32_t opacity = layer.GetAlpha();
    layer.AlphaOn = AlphaOn;
    layer.SetAlpha(Opacity);
    AlphaOn = alphaOn;
    Opacity = opacity;
    layer.SetChanged();
}

TMoveUndo::TMoveUndo(TFrameList* owner, const TRect& sourceRect, TCustomLayer* layer)
    : TCustomUndo(owner, layer) {
    // An empty source rectangle leaves Source null, and the move then consists of the drop alone.
    if (sourceRect.Left < sourceRect.Right && sourceRect.Top < sourceRect.Bottom)
        Source = std::make_unique<TDrawUndo>(owner, std::string(), sourceRect, layer);
}

std::string TMoveUndo::GetCaption() const {
    return Caption(hcEditPasteMove);
}

void TMoveUndo::Undo() {
    // Drop's pixels were saved later than Source's. Where the two areas overlap, the older pixels
    // from Source must be written last, or the state between lifting and dropping would remain
    // there.
    if (Drop) Drop->Undo();
    if (Source) Source->Undo();
}

void TMoveUndo::Redo() {
    // The reverse order of Undo, because each part exchanges its pixels with what the other one
    // left.
    if (Source) Source->Redo();
    if (Drop) Drop->Redo();
}

void TMoveUndo::SetDropRect(const TRect& rect) {
    // Saves the target area as it is at this moment, so call it after the source area has been
    // changed and before the block is written. A further call with a non-empty area replaces the
    // earlier Drop.
    TCustomLayer* layer = GetLayer();
    if (!layer) return;
    const TRect clipped = ClipRectToSize(rect, layer->GetWidth(), layer->GetHeight());
    if (!clipped.IsEmpty()) Drop = std::make_unique<TDrawUndo>(Owner, std::string(), clipped, layer);
}

TMoveAllUndo::TMoveAllUndo(TFrameList* owner, const TRect& sourceRect, TFrame* frame)
    : TCustomUndo(owner, frame) {
    if (!frame) return;
    // The setting is read once, so changing it later does not alter which layers the step
    // restores.
    const bool invisibleToo = AppSettings.LayerEditInvisibleLayer == 1;
    ForRealLayers(*frame, [&](TCustomLayer& layer) {
        if (layer.Visible || invisibleToo)
            Moves.push_back(std::make_unique<TMoveUndo>(owner, sourceRect, &layer));
    });
}

std::string TMoveAllUndo::GetCaption() const {
    return Caption(hcEditPasteMove);
}

void TMoveAllUndo::Undo() {
    // Within each layer the drop goes back before the source, for the same reason as in TMoveUndo.
    for (auto& move : Moves)
        if (move->Drop) move->Drop->Undo();
    for (auto& move : Moves)
        if (move->Source) move->Source->Undo();
}

void TMoveAllUndo::Redo() {
    for (auto& move : Moves)
        if (move->Source) move->Source->Redo();
    for (auto& move : Moves)
        if (move->Drop) move->Drop->Redo();
}

void TMoveAllUndo::SetDropRect(const TRect& rect) {
    TFrame* frame = GetFrame();
    // The bottom layer gives the size for the first clipping, and each move then clips again to
    // its own layer. A frame without layers records no drop.
    TCustomLayer* bottom = frame ? frame->Layers->GetLayer(0) : nullptr;
    if (!bottom) return;
    const TRect clipped = ClipRectToSize(rect, bottom->GetWidth(), bottom->GetHeight());
    if (clipped.IsEmpty()) return;
    for (auto& move : Moves)
        move->SetDropRect(clipped);
}

// ---- Flips and scrolls

std::string TFlipHUndo::GetCaption() const {
    return Caption(hcImageFlipHorizontal);
}

void TFlipHUndo::Undo() {
    // A second flip restores the pixels, so none are saved. WithAlpha must have the same value in
    // both directions, or colour and alpha would no longer match.
    NeedLayer(*this).FlipH(WithAlpha);
}

std::string TFlipVUndo::GetCaption() const {
    return Caption(hcImageFlipVertical);
}

void TFlipVUndo::Undo() {
    NeedLayer(*this).FlipV(WithAlpha);
}

namespace {

// Whether negating the layer twice, as TNegaUndo does, gives its pixels back: negating holds the pixels
// of every key the layer shows (its own and its frame's) and moves an opaque pixel that turns into a key
// off it, which a second negation cannot undo.
bool NegateIsReversible(TCustomLayer& layer) {
    TDIBSurface& surface = *layer.GetSurface();
    const int32_t depth = layer.GetBpp();
    // At palette depths the answer is a plain no, so TNegaUndo keeps a copy of the pixels.
    if (depth <= 8) return false;
    const std::vector<int32_t> keys = KeysShownBy(layer, layer);
    if (keys.empty()) return true;
    // Negating flips the colour bits of the depth: 15 bits at depth 15, 16 at depth 16 and 24
    // above that.
    const uint32_t colourBits = depth == 15 ? 0x7FFFu : depth == 16 ? 0xFFFFu : 0xFFFFFFu;
    std::vector<TKeyTest> inverses;
    // Finds the colour that would turn into the key. For a white key 0xFFFFFF this is 0x000000: a
    // black pixel would become white, be moved off the key, and not return to black on the second
    // negation.
    for (int32_t key : keys)
        inverses.emplace_back(static_cast<uint32_t>(key) ^ colourBits, surface.BitCount);
    bool found = false;
    // The pixel format is chosen once for the whole surface, and both loops end at the first
    // match, since one such pixel is enough to need a copy.
    DispatchBits(surface.BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < surface.Height && !found; ++y) {
            const uint8_t* row = surface.GetScanLineReadOnly(y);
            for (int32_t x = 0; x < surface.Width && !found; ++x)
                for (const TKeyTest& inverse : inverses)
                    if (inverse.Match(P::Get(row, x))) found = true;
        }
    });
    return !found;
}

} // namespace

TNegaUndo::TNegaUndo(TFrameList* owner, TCustomLayer* layer) : TCustomUndo(owner, layer) {
    // Both the test and the copy look at the present pixels, so the step has to be made before the
    // layer is negated. The copy is spared when a second negation is enough.
    if (layer && layer->GetSurface() && !layer->GetSurface()->GetEmpty() && !NegateIsReversible(*layer))
        Saved = std::make_unique<TDrawUndo>(owner, std::string(), layer->GetSurface()->GetBounds(), layer);
}

std::string TNegaUndo::GetCaption() const {
    // Looked up on each call, so the caption follows the current language; it is empty when there
    // is no LangManager.
    return LangManager ? LangManager->GetActionCaption(IndexOfActionKey("ImageNegative")) : std::string();
}

void TNegaUndo::Undo() {
    // Saved exchanges pixels, so it works in either direction and the negation is not run at all.
    if (Saved) {
        Saved->Undo();
        return;
    }
    TCustomLayer& layer = NeedLayer(*this);
    layer.Negate(layer.Lock == lkTransLocked, layer.HasAlpha(), KeyShownBy(layer));
}

TScrollUndo::TScrollUndo(TFrameList* owner, TCustomLayer* layer, int32_t dx, int32_t dy)
    : TCustomUndo(owner, layer), DX(dx), DY(dy), WithAlpha(layer && layer->HasAlpha()) {}

std::string TScrollUndo::GetCaption() const {
    return Caption(hcImageScroll);
}

void TScrollUndo::Scroll(int32_t dx, int32_t dy) {
    TCustomLayer& layer = NeedLayer(*this);
    TDIBSurface& surface = *layer.GetSurface();
    // Pixels pushed out at one edge come in at the opposite one, so none are lost and the opposite
    // offset restores the layer: 30 to the right is undone by -30.
    surface.ScrollWrap(dx, dy);
    // The plane moves along so that each pixel keeps its alpha. WithAlpha holds the state at
    // creation.
    if (WithAlpha && surface.AlphaPlane) surface.AlphaPlane->ScrollWrap(dx, dy);
    layer.SetChanged();
}

TAllLayersUndo::TAllLayersUndo(TFrameList* owner, bool allLayers) : TCustomUndo(owner) {
    // Both lists get one entry per layer, frame by frame and from the bottom up, unaffected and
    // temporary layers included. With 2 layers in frame 0 and 3 in frame 1, entry 3 belongs to
    // layer 1 of frame 1.
    for (int32_t f = 0; f < owner->Count(); ++f) {
        TFastLayerList& stack = *owner->GetFrameRaw(f)->Layers;
        for (int32_t i = 0; i < stack.Count(); ++i) {
            TCustomLayer* layer = stack.GetLayer(i);
            HadAlpha.push_back(layer->HasAlpha());
            // Decided once here, so hiding or locking a layer later does not change what undo
            // touches.
            Affected.push_back((layer->Visible || allLayers) && layer->Lock != lkLocked);
        }
    }
}

template <typename Action> void TAllLayersUndo::ForAffected(Action action) {
    // Counts on through all frames in the order of the constructor, and must advance for skipped
    // layers too. The entries fit only while the document has the same layers as at creation; the
    // size test stops the walk at the end of the list.
    size_t k = 0;
    for (int32_t f = 0; f < Owner->Count(); ++f) {
        TFastLayerList& stack = *Owner->GetFrameRaw(f)->Layers;
        for (int32_t i = 0; i < stack.Count() && k < Affected.size(); ++i, ++k)
            if (Affected[k] && stack.GetLayer(i)->GetSurface()) action(*stack.GetLayer(i), HadAlpha[k] != 0);
        stack.Invalidate();
    }
}

TScrollAllUndo::TScrollAllUndo(TFrameList* owner, int32_t dx, int32_t dy, bool allLayers)
    : TAllLayersUndo(owner, allLayers), DX(dx), DY(dy) {}

std::string TScrollAllUndo::GetCaption() const {
    return Caption(hcAllFramesScroll);
}

void TScrollAllUndo::Scroll(int32_t dx, int32_t dy) {
    ForAffected([dx, dy](TCustomLayer& layer, bool hadAlpha) {
        TDIBSurface& surface = *layer.GetSurface();
        surface.ScrollWrap(dx, dy);
        // The alpha state at creation decides, not the present one, so undo treats the layer as
        // the step recorded it.
        if (hadAlpha && surface.AlphaPlane) surface.AlphaPlane->ScrollWrap(dx, dy);
    });
}

std::string TFlipHAllUndo::GetCaption() const {
    return Caption(hcAllFramesFlipHorizontal);
}

void TFlipHAllUndo::Undo() {
    // Vertical() picks the axis, so one body serves both directions of flip. Flipping again
    // restores the layers, and no pixels are kept.
    const bool vertical = Vertical();
    ForAffected([vertical](TCustomLayer& layer, bool hadAlpha) {
        if (vertical)
            layer.FlipV(hadAlpha);
        else
            layer.FlipH(hadAlpha);
    });
}

std::string TFlipVAllUndo::GetCaption() const {
    return Caption(hcAllFramesFlipVertical);
}

namespace {

uint32_t ColorKey(const TRGBQuad& q) {
    // Red 0x12, green 0x34 and blue 0x56 give 0x123456. The reserved byte is left out, so entries
    // that differ in it alone count as the same colour.
    return q.rgbBlue | (uint32_t(q.rgbGreen) << 8) | (uint32_t(q.rgbRed) << 16);
}

// The map of a colour table onto another: each index to the given index function's answer.
template <typename Find>
std::array<uint8_t, 256> TableMap(const TColorTable& table, int32_t count, Find find) {
    // Indices from count on map to 0; count is the number of entries that the depth can address.
    std::array<uint8_t, 256> map{};
    for (int32_t i = 0; i < count; ++i)
        map[static_cast<size_t>(i)] = static_cast<uint8_t>(find(table[static_cast<size_t>(i)]));
    return map;
}

void MapFrame(TFrame& frame, const std::array<uint8_t, 256>& frameMap,
              const std::function<std::array<uint8_t, 256>(TCustomLayer&)>& layerMap) {
    // The keys go through the same maps as the pixels, so transparent pixels still match their key
    // afterwards. Values outside 0 to 255, such as -1, are left alone.
    if (frame.TransColor >= 0 && frame.TransColor < 256)
        frame.TransColor = frameMap[static_cast<size_t>(frame.TransColor)];
    ForShownLayers(frame, [&](TCustomLayer& layer) {
        // Asked for per layer, because a layer's colour table can differ from its frame's. The
        // colour tables themselves are not changed here; that is up to the caller.
        const std::array<uint8_t, 256> map = layerMap(layer);
        MapPixelIndices(*layer.GetSurface(), map);
        const int32_t trans = TLayerOwnKey::Get(layer);
        if (trans >= 0 && trans < 256) TLayerOwnKey::Set(layer, map[static_cast<size_t>(trans)]);
    });
    frame.Layers->Invalidate();
}

} // namespace

// ---- Palettes

void MapPixelIndices(TDIBSurface& surface, const std::array<uint8_t, 256>& map) {
    const int32_t bits = surface.BitCount;
    // Above 8 bits the pixels hold colours and not indices, so there is nothing to map.
    if (bits > 8 || surface.GetEmpty()) return;
    for (int32_t y = 0; y < surface.Height; ++y) {
        uint8_t* row = surface.GetScanLine(y);
        if (bits == 8) {
            // Each pixel is read and written once, so with 1 to 2 and 2 to 3 in the map, a pixel
            // of value 1 ends as 2 and not as 3.
            for (int32_t x = 0; x < surface.Width; ++x)
                row[x] = map[row[x]];
        } else {
            // Below 8 bits several pixels share a byte, so they are picked out one at a time. The
            // mapped value has to fit the depth, for example below 16 at 4 bits.
            for (int32_t x = 0; x < surface.Width; ++x)
                WriteRaw(row, 0, bits, x, 0, map[ReadRaw(row, 0, bits, x, 0) & 0xFF]);
        }
    }
}

void TPaletteStepUndo::PushPalette(bool toAll) {
    // To be called after the entry frame's colour table has been changed: the composite is brought
    // up to date first, then its layers, and last the other frames if toAll asks for them.
    TFrame& frame = NeedFrame(*this);
    CompositeSurface(frame).UpdatePalette();
    frame.Layers->SpreadPalette();
    frame.Layers->Invalidate();
    if (toAll) Owner->CopyPaletteToAll(FrameIndex);
}

TPaletteUndo::TPaletteUndo(TFrameList* owner, std::string caption, TFrame* frame)
    : TPaletteStepUndo(owner, frame), SavedSyncPal(owner->SyncPal), Caption(std::move(caption)) {
    // The old palette is copied here, before the change. SavedSyncPal notes whether the frames
    // shared a palette then, so undo reaches the same frames even if the property has changed
    // since.
    if (frame) Palette = CompositeSurface(*frame).ColorTable;
}

void TPaletteUndo::Undo() {
    // The step then holds the replaced palette, and calling it again brings that one back.
    std::swap(CompositeSurface(NeedFrame(*this)).ColorTable, Palette);
    PushPalette(SavedSyncPal);
}

TPaletteColorUndo::TPaletteColorUndo(TFrameList* owner, TFrame* frame, int32_t index, int32_t newColour)
    : TPaletteStepUndo(owner, frame), Index(index), NewColour(newColour) {
    // Reads the old colour from the palette, so the step must be made before the entry is
    // overwritten.
    if (frame) OldColour = frame->Layers->GetPaletteEntry(index);
}

std::string TPaletteColorUndo::GetCaption() const {
    return Caption(hcPaletteRGB);
}

void TPaletteColorUndo::Apply(int32_t colour) {
    TFrame& frame = NeedFrame(*this);
    frame.Layers->SetPaletteEntry(Index, colour);
    frame.Layers->Invalidate();
    if (Owner->SyncPal) Owner->CopyPaletteToAll(FrameIndex);
}

// The caller passes in the earlier colour of the entry, since nothing is read from the palette
// here. Undo exchanges it with the one in the table.
TPaletteCopyUndo::TPaletteCopyUndo(TFrameList* owner, TFrame* frame, int32_t index, TRGBQuad entry)
    : TPaletteStepUndo(owner, frame), Saved(entry), Index(index), SavedSyncPal(owner->SyncPal) {}

std::string TPaletteCopyUndo::GetCaption() const {
    return Caption(hcPaletteCopy);
}

void TPaletteCopyUndo::Undo() {
    // Checked before the table is touched, because the index is used directly to address it.
    if (Index < 0 || Index > 255) throw EListError("Palette index out of range");
    std::swap(CompositeSurface(NeedFrame(*this)).ColorTable[static_cast<size_t>(Index)], Saved);
    PushPalette(SavedSyncPal);
}

TSwapPixelAllUndo::TSwapPixelAllUndo(TFrameList* owner, TFrame* frame, bool remapPixels, int32_t a, int32_t b,
                                     bool allFrames)
    : TPaletteStepUndo(owner, frame), RemapPixels(remapPixels), AllFrames(allFrames), A(a), B(b) {}

std::string TSwapPixelAllUndo::GetCaption() const {
    return Caption(hcPaletteMove);
}

void TSwapPixelAllUndo::Undo() {
    if (A < 0 || A > 255 || B < 0 || B > 255) throw EListError("Palette index out of range");
    TColorTable& table = CompositeSurface(NeedFrame(*this)).ColorTable;
    // Exchanging the two entries a second time restores them, so the step needs no saved palette.
    std::swap(table[static_cast<size_t>(A)], table[static_cast<size_t>(B)]);
    PushPalette(AllFrames);
    // Without the remap the pixels keep their numbers and change colour. With it the picture looks
    // the same: for entries 3 and 7, the colours trade places and pixels of value 3 become 7 and
    // the reverse.
    if (!RemapPixels) return;
    std::array<uint8_t, 256> map{};
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint8_t>(i);
    std::swap(map[static_cast<size_t>(A)], map[static_cast<size_t>(B)]);
    // Transparent keys follow their entry; a value that is neither A nor B, such as -1, passes
    // through unchanged.
    auto swapValue = [this](int32_t value) { return value == A ? B : value == B ? A : value; };
    ForFrames(*Owner, FrameIndex, AllFrames, [&](TFrame& frame) {
        frame.TransColor = swapValue(frame.TransColor);
        ForShownLayers(frame, [&](TCustomLayer& layer) {
            TLayerOwnKey::Set(layer, swapValue(TLayerOwnKey::Get(layer)));
            MapPixelIndices(*layer.GetSurface(), map);
        });
        frame.Layers->Invalidate();
    });
}

// ---- Palette remaps kept in files

TPaletteFileUndo::TPaletteFileUndo(TFrameList* owner, TFrame* frame, bool allFrames)
    : TCustomUndo(owner, frame), AllFrames(allFrames), FFileName(GetTempFileName()) {
    // Checked before anything is written, so a step without its frame leaves no file behind.
    if (!AllFrames && !frame) throw EListError("Frame index out of range");
    // A floating block takes part in the remap. When there is one, the first Undo keeps the result
    // in a second file, and Redo reloads that instead of calculating it again.
    FWithFloat = AnyFloat(*owner, FrameIndex, AllFrames);
    Keep(FFileName);
}

TPaletteFileUndo::~TPaletteFileUndo() {
    DeleteUndoFile(FFileName);
    if (FResultKept) DeleteUndoFile(ResultFileName(FFileName));
}

void TPaletteFileUndo::Keep(const std::string& fileName) {
    // The form of the file depends on AllFrames, a whole document or a header with one frame
    // record, and Restore relies on the same choice.
    if (AllFrames) {
        CreateUndoDocumentFile(fileName, *Owner);
        return;
    }
    TFrame& frame = NeedFrame(*this);
    const TUndoRecordHeader header =
        MakeUndoRecordHeader(*Owner, frame.Layers->GetWidth(), frame.Layers->GetHeight(), 1);
    CreateUndoFile(fileName, [&](TStream& data) {
        WriteUndoRecordHeader(data, header);
        UndoWriteFrame(frame, data, header);
    });
}

void TPaletteFileUndo::Restore(const std::string& fileName) {
    if (AllFrames) {
        LoadUndoDocumentFile(fileName, *Owner);
        Owner->AnnouncePalette(-1);
        return;
    }
    TFrame& frame = NeedFrame(*this);
    TMemoryStream data;
    const TUndoRecordHeader header = ReadUndoRecordFile(fileName, 1, data);
    // The record is read into a scratch frame first, so a broken file raises before the real frame
    // is changed. The file stays in place and can be restored from again.
    TFrame scratch(Owner, false);
    UndoReadFrame(scratch, data, header);
    frame.Assign(scratch);
    frame.Layers->Invalidate();
    Owner->AnnouncePalette(FrameIndex);
}

void TPaletteFileUndo::Undo() {
    // Undo runs with every later step undone: the document is what the step made.
    if (FWithFloat && !FResultKept) {
        Keep(ResultFileName(FFileName));
        // Set only after the file has been written, because Redo and the destructor take the flag
        // as proof that the file exists.
        FResultKept = true;
    }
    Restore(FFileName);
}

void TPaletteFileUndo::Redo() {
    if (FResultKept)
        Restore(ResultFileName(FFileName));
    else
        Remap();
}

template <typename Action> void TPaletteFileUndo::ForAffectedFrames(Action action) {
    // Raises for a missing entry frame before any frame is changed, even when all frames are
    // affected.
    NeedFrame(*this);
    ForFrames(*Owner, FrameIndex, AllFrames, action);
    // The remaps set the colour tables themselves.
    Owner->AnnouncePalette(AllFrames ? -1 : FrameIndex);
}

void TPaletteFileUndo::ApplyMap(const TColorTable& table, const std::array<uint8_t, 256>& map) {
    // One table and one map serve all affected frames. The map must say, for each old index, where
    // its pixels find their colour in the new table.
    ForAffectedFrames([&](TFrame& frame) {
        TDIBSurface& composite = CompositeSurface(frame);
        composite.ColorTable = table;
        composite.UpdatePalette();
        frame.Layers->SpreadPalette();
        MapFrame(frame, map, [&map](TCustomLayer&) { return map; });
    });
}

void TPaletteFileUndo::RemapToTable(const TColorTable& table) {
    const int32_t bpp = Owner->GetBpp();
    if (bpp < 1 || bpp > 8) return;
    const int32_t count = 1 << bpp;
    // A copy is needed, because the loop below overwrites this table while the keys are still
    // judged by it.
    const TColorTable old = CompositeSurface(NeedFrame(*this)).ColorTable;
    // Pixels go by colour, and a transparent entry may share its colour with a drawn one: the pixels
    // transparent by a key are followed as such and the keys take entries of their own afterwards.
    const TFastLayerList* entry = NeedFrame(*this).Layers.get();
    // Must be built before the first pixel is remapped, while the keys still mark the transparent
    // pixels. Without AllFrames it is limited to the layers of the entry frame.
    TDocumentKeys keys(
        *Owner, true, [&](TFastLayer& layer) { return AllFrames || layer.Owner == entry; }, true);
    TNearestColorCache nearest(table.data(), count);
    auto find = [&nearest](const TRGBQuad& q) { return nearest.Find(q.rgbRed, q.rgbGreen, q.rgbBlue); };
    const auto oldMap = TableMap(old, count, find);
    ForAffectedFrames([&](TFrame& frame) {
        // A layer's pixels mean the colours of its own table; its transparent colour is judged by the
        // entry frame's table.
        ForShownLayers(frame, [&](TCustomLayer& layer) {
            TDIBSurface& surface = *layer.GetSurface();
            // If index 5 is a red in this layer's table and the closest entry in the new table is
            // 2, pixels of value 5 become 2. The map has to be made before the layer's table is
            // replaced two lines below.
            const auto map = TableMap(surface.ColorTable, count, find);
            MapPixelIndices(surface, map);
            surface.ColorTable = table;
            surface.UpdatePalette();
            const int32_t trans = TLayerOwnKey::Get(layer);
            if (trans >= 0 && trans < count) TLayerOwnKey::Set(layer, oldMap[static_cast<size_t>(trans)]);
        });
        TDIBSurface& composite = CompositeSurface(frame);
        composite.ColorTable = table;
        composite.UpdatePalette();
        if (frame.TransColor >= 0 && frame.TransColor < count)
            frame.TransColor = oldMap[static_cast<size_t>(frame.TransColor)];
        frame.Layers->Invalidate();
    });
    // Comes last, when pixels and tables have their final form and entries for the keys can be
    // chosen.
    keys.Place(*Owner);
}

TReplacePixelsUndo::TReplacePixelsUndo(TFrameList* owner, TFrame* frame, const TColorTable& newPalette,
                                       bool allFrames, std::string caption)
    : TPaletteFileUndo(owner, frame, allFrames), NewPalette(newPalette), Caption(std::move(caption)) {}

std::string TRemoveUnusedColorUndo::GetCaption() const {
    return Caption(hcPaletteDeleteUnused);
}

void TRemoveUnusedColorUndo::Remap() {
    const int32_t bpp = Owner->GetBpp();
    if (bpp < 1 || bpp > 8) return;
    const size_t n = size_t(1) << bpp;
    // Collected over all affected frames together, because they get one common table: an index
    // used in a single frame is kept for all of them.
    std::array<bool, 256> used{};
    std::vector<uint8_t> indices;
    ForFrames(*Owner, FrameIndex, AllFrames, [&](TFrame& frame) {
        ForShownLayers(frame, [&](TCustomLayer& layer) {
            layer.GetSurface()->GetUsedIndices(indices);
            for (uint8_t index : indices)
                used[index] = true;
        });
    });
    TColorTable table = CompositeSurface(NeedFrame(*this)).ColorTable;
    std::array<uint8_t, 256> map{};
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint8_t>(i);
    // Used entries fill the table from the front in their old order, unused ones from the back. At
    // 4 bits with 0, 3 and 5 in use, 3 moves to 1 and 5 to 2, while 1 goes to 15 and 2 to 14. The
    // two ends meet, so no two indices share a place.
    size_t front = 0, back = n;
    for (size_t i = 0; i < n; ++i) {
        if (used[i]) {
            map[i] = static_cast<uint8_t>(front++);
        } else {
            map[i] = static_cast<uint8_t>(--back);
            table[i] = FillColour;
        }
    }
    // Starts as a copy, so entries beyond the depth's range stay as they are. A second table is
    // needed because moving entries within one would overwrite some before they are read.
    TColorTable packed = table;
    for (size_t i = 0; i < n; ++i)
        packed[map[i]] = table[i];
    ApplyMap(packed, map);
}

std::string TUniteDuplicateColorUndo::GetCaption() const {
    return Caption(hcPaletteUniteDupli);
}

void TUniteDuplicateColorUndo::Remap() {
    const int32_t bpp = Owner->GetBpp();
    if (bpp < 1 || bpp > 8) return;
    const size_t n = size_t(1) << bpp;
    const TColorTable old = CompositeSurface(NeedFrame(*this)).ColorTable;
    // A transparent entry (a frame's, a layer's or a floating block's key) is never a duplicate of another
    // entry: its pixels are transparent, the other's are drawn, whatever colour both show.
    std::array<bool, 256> keyed{};
    ForFrames(*Owner, FrameIndex, AllFrames, [&](TFrame& frame) {
        if (frame.TransColor >= 0 && frame.TransColor < 256) keyed[size_t(frame.TransColor)] = true;
        ForShownLayers(frame, [&](TCustomLayer& layer) {
            const int32_t trans = TLayerOwnKey::Get(layer);
            if (trans >= 0 && trans < 256) keyed[size_t(trans)] = true;
        });
    });
    // Each entry to the first entry of its colour; the kept entries move to the front in order, the
    // united ones' places at the back take the fill colour.
    std::array<size_t, 256> first{};
    std::array<bool, 256> marked{};
    // For the colours red, blue, red, green, entry 2 is united with entry 0. The kept entries 0, 1
    // and 3 move to 0, 1 and 2, the last place takes the fill colour, and the map becomes 0, 1, 0,
    // 2.
    for (size_t i = 0; i < n; ++i) {
        first[i] = i;
        if (keyed[i]) continue;
        // Only an earlier entry that is itself kept can be the partner, so first leads straight to
        // a kept entry and needs no second lookup.
        for (size_t j = 0; j < i; ++j)
            if (!keyed[j] && !marked[j] && ColorKey(old[j]) == ColorKey(old[i])) {
                first[i] = j;
                marked[i] = true;
                break;
            }
    }
    TColorTable table = old;
    std::array<uint8_t, 256> place{};
    size_t front = 0, back = n;
    for (size_t i = 0; i < n; ++i)
        if (!marked[i]) {
            // Filled for kept entries alone; a united entry gets its place through first when the
            // map is built.
            place[i] = static_cast<uint8_t>(front);
            table[front++] = old[i];
        }
    for (size_t i = 0; i < n; ++i)
        if (marked[i]) table[--back] = FillColour;
    std::array<uint8_t, 256> map{};
    // Indices beyond the depth's range map to themselves.
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = i < n ? place[first[i]] : static_cast<uint8_t>(i);
    ApplyMap(table, map);
}

// ---- Whole documents

TDrawAllUndo::TDrawAllUndo(TFrameList* owner, std::string caption)
    : TCustomUndo(owner), Caption(std::move(caption)), FFileName(GetTempFileName()) {
    // Writes the whole document now, so the step must be built before the change. If writing
    // fails, the exception keeps the step from reaching the history.
    CreateUndoDocumentFile(FFileName, *owner);
}

TDrawAllUndo::~TDrawAllUndo() {
    DeleteUndoFile(FFileName);
}

UndoRefreshFlags TDrawAllUndo::GetRefreshFlags() const {
    // SizeChanged has to be set before the step is added, since the history passes these flags on
    // at once.
    return urPaletteView | urFrameLayerLists | urAllComposites | (SizeChanged ? urSizeChanged : 0);
}

void TDrawAllUndo::Undo() {
    // Afterwards the file holds the document that was just replaced, so the same call goes back
    // again and one file covers both directions.
    SwapUndoDocumentFile(FFileName, *Owner);
}

TPropertyUndo::TPropertyUndo(TFrameList* owner, bool newSyncPal, uint8_t paletteMode, int32_t sourceFrame,
                             int32_t newBGColor, bool newNotFillBG)
    : TCustomUndo(owner), NewSyncPal(newSyncPal), OldSyncPal(owner->SyncPal), PaletteMode(paletteMode),
      NewBGColor(newBGColor), OldBGColor(owner->BGColor), NewNotFillBG(newNotFillBG),
      OldNotFillBG(owner->NotFillBG), SourceFrame(sourceFrame) {
    const int32_t bpp = owner->GetBpp();
    // Pixels can change only when a palette document goes from separate palettes to a single one.
    // In other cases the three old values are enough, and no file is written.
    FUnifies = bpp > 0 && bpp <= 8 && NewSyncPal && !OldSyncPal;
    if (FUnifies) {
        FFileName = GetTempFileName();
        CreateUndoDocumentFile(FFileName, *owner);
        FWithFloat = AnyFloat(*owner, -1, true);
    }
}

TPropertyUndo::~TPropertyUndo() {
    DeleteUndoFile(FFileName);
    if (FResultKept) DeleteUndoFile(ResultFileName(FFileName));
}

std::string TPropertyUndo::GetCaption() const {
    return LangManager ? LangManager->GetTextNoAccel("Common", "Properties") : std::string();
}

UndoRefreshFlags TPropertyUndo::GetRefreshFlags() const {
    // Unifying can change palettes and pixels in all frames. Otherwise only a change of NotFillBG
    // asks for a redraw; BGColor or SyncPal alone gives no flags.
    if (FUnifies) return urPaletteView | urDocumentView | urAllComposites;
    return NewNotFillBG != OldNotFillBG ? urDocumentView | urAllComposites : 0;
}

void TPropertyUndo::Undo() {
    if (FUnifies) {
        // At the first undo the document is still what the step made, so this is the moment to
        // keep it. Later undos find the flag set and write nothing.
        if (FWithFloat && !FResultKept) {
            CreateUndoDocumentFile(ResultFileName(FFileName), *Owner);
            FResultKept = true;
        }
        // The file also brings back SyncPal, BGColor and NotFillBG, so the three setters below are
        // not needed on this path.
        LoadUndoDocumentFile(FFileName, *Owner);
        return;
    }
    Owner->SetSyncPal(OldSyncPal);
    Owner->SetBGColor(OldBGColor);
    Owner->SetNotFillBG(OldNotFillBG);
}

void TPropertyUndo::Redo() {
    // Stays empty unless pixels are remapped by colour; Place at the end runs only in that case.
    std::optional<TDocumentKeys> keys;
    if (FResultKept) {
        LoadUndoDocumentFile(ResultFileName(FFileName), *Owner);
    } else if (FUnifies && Owner->Count() > 0) {
        // Can be null when SourceFrame is out of range. Mode 1 refuses that when it has to remap,
        // and the later copy into frame 0 is skipped.
        TFrame* source = Owner->GetFrameRaw(SourceFrame);
        // Mode 0 merges the colours of all frames and mode 1 remaps the frames to the source
        // palette. Mode 2 leaves the pixel values alone, so they take on the colours of the shared
        // palette.
        if (PaletteMode != 2 && !Owner->PalettesEqual()) {
            if (PaletteMode == 1 && !source) throw EListError("Frame index out of range");
            // Refused before anything changes.
            const std::vector<TRGBQuad> merged = PaletteMode == 0 ? MergedColors() : std::vector<TRGBQuad>();
            // Pixels go by colour, and a transparent entry may share its colour with a drawn one: the
            // pixels transparent by a key are followed as such, and the keys take entries of their own
            // once the frames share the table.
            keys.emplace(*Owner, true, std::function<bool(TFastLayer&)>(), true);
            if (PaletteMode == 0)
                MergePalettes(merged);
            else
                RemapToSource(*source);
        }
        // Modes 1 and 2: frame 0 carries the source frame's palette into the single palette.
        if (PaletteMode != 0 && SourceFrame > 0 && source) {
            TFrame& first = *Owner->GetFrameRaw(0);
            CompositeSurface(first).ColorTable = CompositeSurface(*source).ColorTable;
            CompositeSurface(first).UpdatePalette();
            first.Layers->SpreadPalette();
        }
    }
    // Follows the palette work, because frame 0 must already hold the table that is to be shared.
    Owner->SetSyncPal(NewSyncPal);
    Owner->SetBGColor(NewBGColor);
    Owner->SetNotFillBG(NewNotFillBG);
    if (keys) keys->Place(*Owner);
}

std::vector<TRGBQuad> TPropertyUndo::MergedColors() {
    // Every colour a pixel of any layer (hidden or covered ones too) or a transparent colour uses, so
    // that the merge changes no pixel's colour.
    const int32_t count = 1 << Owner->GetBpp();
    std::vector<TRGBQuad> colors;
    std::unordered_set<uint32_t> seen;
    auto collect = [&](const TRGBQuad& entry) {
        TRGBQuad quad = entry;
        quad.rgbReserved = 0;
        // Keeps the first of equal colours. The order in which they are met becomes their index in
        // the merged palette.
        if (seen.insert(ColorKey(quad)).second) colors.push_back(quad);
    };
    std::vector<uint8_t> used;
    for (int32_t f = 0; f < Owner->Count(); ++f) {
        TFrame& frame = *Owner->GetFrameRaw(f);
        const TColorTable& frameTable = CompositeSurface(frame).ColorTable;
        ForShownLayers(frame, [&](TCustomLayer& layer) {
            TDIBSurface& surface = *layer.GetSurface();
            surface.GetUsedIndices(used);
            // Sorting makes the merged order depend on the index numbers and not on the order in
            // which GetUsedIndices reports them.
            std::sort(used.begin(), used.end());
            for (uint8_t index : used)
                collect(surface.ColorTable[index]);
            // A layer's key is looked up in the layer's own table, the frame's key further down in
            // the frame's.
            const int32_t trans = TLayerOwnKey::Get(layer);
            if (trans >= 0 && trans < count) collect(surface.ColorTable[static_cast<size_t>(trans)]);
        });
        if (frame.TransColor >= 0 && frame.TransColor < count)
            collect(frameTable[static_cast<size_t>(frame.TransColor)]);
    }
    // At 4 bits, 17 different colours are refused. This method only reads, so the document is
    // unchanged when it raises.
    if (static_cast<int32_t>(colors.size()) > count) throw EInvalidGraphicOperation(ColorsTooManyMessage);
    return colors;
}

void TPropertyUndo::MergePalettes(const std::vector<TRGBQuad>& colors) {
    const int32_t count = 1 << Owner->GetBpp();
    std::unordered_map<uint32_t, int32_t> position;
    // Colours red and blue get positions 0 and 1; a frame that has blue at index 9 then has its
    // pixels of value 9 changed to 1.
    for (size_t i = 0; i < colors.size(); ++i)
        position.emplace(ColorKey(colors[i]), static_cast<int32_t>(i));
    TColorTable merged{};
    // Fits because MergedColors has already refused more colours than the depth allows; the places
    // left over stay black.
    std::copy(colors.begin(), colors.end(), merged.begin());
    // Indices no pixel uses have no partner; they keep a valid index.
    auto find = [&position](const TRGBQuad& q) {
        auto it = position.find(ColorKey(q));
        return it == position.end() ? 0 : it->second;
    };
    for (int32_t f = 0; f < Owner->Count(); ++f) {
        TFrame& frame = *Owner->GetFrameRaw(f);
        // The frame's key goes by the frame's table and each layer by its own, so layers with
        // differing tables still keep their colours.
        MapFrame(frame, TableMap(CompositeSurface(frame).ColorTable, count, find),
                 [&](TCustomLayer& layer) { return TableMap(layer.GetSurface()->ColorTable, count, find); });
    }
    // Only frame 0 gets the merged table here. Until Redo has called SetSyncPal, the other frames
    // have new indices beside their old tables.
    TFrame& first = *Owner->GetFrameRaw(0);
    CompositeSurface(first).ColorTable = merged;
    CompositeSurface(first).UpdatePalette();
    first.Layers->SpreadPalette();
}

void TPropertyUndo::RemapToSource(TFrame& source) {
    const int32_t count = 1 << Owner->GetBpp();
    // The source's table must stay as it is during the loop; MapFrame changes indices and keys but
    // no colour tables.
    TNearestColorCache nearest(CompositeSurface(source).ColorTable.data(), count);
    auto find = [&nearest](const TRGBQuad& q) { return nearest.Find(q.rgbRed, q.rgbGreen, q.rgbBlue); };
    for (int32_t f = 0; f < Owner->Count(); ++f) {
        // The source's pixels already refer to this palette. Mapping them could move a pixel to
        // another entry of the same colour.
        if (f == SourceFrame) continue;
        TFrame& frame = *Owner->GetFrameRaw(f);
        const auto map = TableMap(CompositeSurface(frame).ColorTable, count, find);
        MapFrame(frame, map, [&map](TCustomLayer&) { return map; });
    }
}

} // namespace vell
