/*
 * Keeps the stack of layers of one frame and builds the composite, the picture seen, from it.
 * Changes go through Invalidate, which collects a stale area; Update later rebuilds just that
 * area, or Refresh the whole, and both end in RebuildLayers, which draws from the bottom up. The
 * composite may share the bottom layer's pixels instead of copying them, so code here checks for
 * sharing before it fills or resizes. At indexed depths the composite's colour table is the
 * master, which the layers are kept equal to. Observers hear through the document, and only once
 * the stack is among its frames.
 */
#include "document/FastLayerList.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "document/CompositeShare.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/RasterShapes.h"
#include "document/LayerKeys.h"
#include "document/LayerOwnKey.h"
#include "platform/StrFormat.h"
#include "raster/Blit.h"
#include "raster/DeferCommit.h"
#include "raster/NearestColor.h"
#include "services/Geometry.h"
#include "services/ImageCompare.h"
#include "services/Lang.h"
#include "services/Settings.h"

namespace vell {

namespace {

// The static entries of the system palette (red, green, blue); the others stay black.
struct TSysEntry {
    int index;
    uint8_t r, g, b;
};
// Ten entries at each end of the 256; LoadSystemPalette relies on the outer eight of either end
// for its 16 colour table.
constexpr TSysEntry SystemEntries[] = {
    {0, 0, 0, 0},         {1, 128, 0, 0},     {2, 0, 128, 0},       {3, 128, 128, 0},
    {4, 0, 0, 128},       {5, 128, 0, 128},   {6, 0, 128, 128},     {7, 192, 192, 192},
    {8, 192, 220, 192},   {9, 166, 202, 240}, {246, 255, 251, 240}, {247, 160, 160, 164},
    {248, 128, 128, 128}, {249, 255, 0, 0},   {250, 0, 255, 0},     {251, 255, 255, 0},
    {252, 0, 0, 255},     {253, 255, 0, 255}, {254, 0, 255, 255},   {255, 255, 255, 255},
};

// The entries are listed red first while TRGBQuad starts with blue, hence the turned order.
TColorTable SystemPaletteTable() {
    TColorTable t{};
    for (const TSysEntry& e : SystemEntries)
        t[e.index] = TRGBQuad{e.b, e.g, e.r, 0};
    return t;
}

// Text layers are temporary as well but do not count as floats here.
bool IsFloat(const TCustomLayer* layer) {
    return layer->Temporary && !layer->IsTextLayer();
}

// Whether the composite has pixels of its own yet: one sized in a TDeferCommitScope holds none until it is
// first written.
bool NeverWritten(TDIBSurface& composite) {
    const TDIBSharedImage& image = composite.Image();
    return image.SwapStream && IsStreamDeferred(*image.SwapStream);
}

// Whether the layer drawn plainly (as the bottom layer is) covers all of the composite: a pixel layer
// without mask over the whole frame.
bool CoversPlainly(TCustomLayer& layer, const TDIBSurface& composite) {
    // The exact type is compared, so a class derived from TFastLayer, which may draw differently,
    // does not pass.
    return !layer.Temporary && typeid(layer) == typeid(TFastLayer) && !layer.Mask &&
           layer.GetBoundsRect() == composite.GetBounds();
}

// Whether the bottom layer drawn over the background gives exactly its own pixels over all of the
// composite: an opaque pixel layer over the whole frame at the composite's depth, keyed by a transparent
// colour that is the background's own pixel value (a new canvas, white with white transparent, on white).
// The composite may then share its pixels as it does an opaque layer's.
bool ShowsOwnPixels(TCustomLayer& layer, const TDIBSurface& composite, const TRect& area,
                    uint32_t background) {
    if (layer.Temporary || typeid(layer) != typeid(TFastLayer) || layer.Mask) return false;
    auto& fast = static_cast<TFastLayer&>(layer);
    const TDIBSurface& s = *fast.Surface;
    const TRect whole = composite.GetBounds();
    const std::vector<int32_t> keys = KeysShownBy(fast, fast);
    // The test for no keys is needed because all_of over an empty list would answer true.
    if (area != whole || layer.GetBoundsRect() != whole || (layer.AlphaOn && s.AlphaPlane) ||
        fast.Alpha < 255 || keys.empty() || composite.BitCount == 32 || s.BitCount != composite.BitCount)
        return false;
    // Where a key takes a pixel the background shows the same value: the raw values compared as keys are.
    const uint32_t mask = composite.BitCount >= 24 ? 0xFFFFFFu : 0xFFFFFFFFu;
    // At 24 bits the top byte is left out on both sides: key 0xFFFFFF on a white background
    // agrees, key 0xFF00FF does not, and one key that differs is enough to prevent sharing.
    return std::all_of(keys.begin(), keys.end(), [&](int32_t key) {
        return (static_cast<uint32_t>(key) & mask) == (background & mask);
    });
}

// Whether the bottom layer lets through a key other than its frame's: what shows there is the frame's
// ground (GroundPixel), which it must be drawn over.
bool ShowsOtherKey(TCustomLayer& layer, const TFrame* frame) {
    // With frame key 5, a layer showing keys 5 and 7 gives true, one showing just 5 gives false.
    // Layers with alpha are left to NeedsBackground in RebuildLayers.
    if (frame == nullptr || frame->TransColor < 0 || layer.HasAlpha()) return false;
    const std::vector<int32_t> keys = KeysShownBy(layer, layer);
    return std::any_of(keys.begin(), keys.end(), [frame](int32_t key) { return key != frame->TransColor; });
}

} // namespace

// Composite and Selection name this stack as owner but are not in FItems, so loops over the layers
// do not meet them.
TFastLayerList::TFastLayerList(TFrameList* document)
    : Document(document), Composite(std::make_unique<TFastLayer>(this)),
      Selection(std::make_unique<TSelectLayer>(this)) {}

TDIBSurface& TFastLayerList::GetDashPattern() {
    if (!FDashPattern) MakeDashPattern();
    return *FDashPattern;
}

TFastLayerList::~TFastLayerList() {
    // Layers may ask their owner while they go; free them first.
    FItems.clear();
}

// The corners of the two black shapes lie on the diagonals x + y = 0 to 3 and 8 to 11. The stripes
// thus repeat every 8 pixels and carry on across the edge where the tile is laid again.
void TFastLayerList::MakeDashPattern() {
    FDashPattern = std::make_unique<TDIBSurface>();
    FDashPattern->SetSwappable(false);
    FDashPattern->SetSize(8, 8, 1);
    FDashPattern->ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    FDashPattern->ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    FDashPattern->UpdatePalette();
    FDashPattern->FillRect(FDashPattern->GetBounds(), 1);
    FillPolygonRaw(*FDashPattern, {{0, 0}, {3, 0}, {0, 3}}, 0);
    FillPolygonRaw(*FDashPattern, {{7, 1}, {1, 7}, {4, 7}, {7, 4}}, 0);
}

// ---- the list ----

TCustomLayer* TFastLayerList::GetLayer(int32_t index) const {
    // An index out of range gives null, which GetRealLayer and MergeVisible count on when they
    // pass -1 through.
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
}

int32_t TFastLayerList::IndexOf(const TCustomLayer* layer) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)].get() == layer) return i;
    return -1;
}

namespace {

// A change of several layers is told to the observers once, when it is done.
struct TLayerNoticeHold {
    // The holds may nest: the counter lives in the stack, and the outermost one to go makes the
    // announcement. It is lowered first because AnnounceLayers is silent while it is above 0.
    TFastLayerList& Stack;
    int32_t& Hold;
    TLayerNoticeHold(TFastLayerList& stack, int32_t& hold) : Stack(stack), Hold(hold) { ++Hold; }
    ~TLayerNoticeHold() {
        if (--Hold == 0) Stack.AnnounceLayers();
    }
    TLayerNoticeHold(const TLayerNoticeHold&) = delete;
    TLayerNoticeHold& operator=(const TLayerNoticeHold&) = delete;
};

} // namespace

// The list takes ownership. Neither Add nor Insert marks the composite stale; that is left to the
// caller.
int32_t TFastLayerList::Add(std::unique_ptr<TCustomLayer> layer) {
    layer->Owner = this;
    FItems.push_back(std::move(layer));
    AnnounceLayers();
    return Count() - 1;
}

void TFastLayerList::Insert(int32_t index, std::unique_ptr<TCustomLayer> layer) {
    layer->Owner = this;
    // An index below 0 puts the layer at the bottom, one past the end on top.
    index = std::clamp(index, 0, Count());
    FItems.insert(FItems.begin() + index, std::move(layer));
    AnnounceLayers();
}

// Hands the layer over to the caller, or null when the index is out of range. The layer's Owner is
// left pointing to this stack.
std::unique_ptr<TCustomLayer> TFastLayerList::Extract(int32_t index) {
    if (index < 0 || index >= Count()) return nullptr;
    auto layer = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    AnnounceLayers();
    return layer;
}

// newIndex is the place after the removal: moving 0 to 2 in A, B, C, D gives B, C, A, D. Indices
// out of range change nothing, and no one is told.
void TFastLayerList::Move(int32_t curIndex, int32_t newIndex) {
    if (curIndex == newIndex || curIndex < 0 || curIndex >= Count() || newIndex < 0 || newIndex >= Count())
        return;
    auto layer = std::move(FItems[static_cast<size_t>(curIndex)]);
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, std::move(layer));
    AnnounceLayers();
}

void TFastLayerList::Clear() {
    if (FItems.empty()) return;
    FItems.clear();
    AnnounceLayers();
}

// Silent while a change of several layers is under way, without a document, and for a stack that
// is not one of the document's frames.
void TFastLayerList::AnnounceLayers() {
    if (FLayerNoticeHold > 0 || Document == nullptr) return;
    const int32_t frame = Document->IndexOfLayerList(this);
    if (frame >= 0) Document->Announce({TDocumentChangeKind::Layers, frame});
}

// ---- layers and size ----

std::unique_ptr<TCustomLayer> TFastLayerList::NewLayer(bool pixelLayer, int32_t width, int32_t height,
                                                       bool swappable) {
    // Anything but a pixel layer is made without a surface, so size and swappable have no bearing
    // on it.
    if (!pixelLayer) return std::make_unique<TCustomLayer>(this);
    auto layer = std::make_unique<TFastLayer>(this);
    TDIBSurface& s = *layer->Surface;
    s.SetSwappable(swappable);
    // Without a usable size the new layer follows the first frame's composite, provided the
    // document has more than one frame; otherwise it stays empty.
    if (width < 1 || height < 1) {
        if (Document != nullptr && Document->Count() > 1) {
            TDIBSurface& c0 = *Document->GetFrameRaw(0)->Layers->Composite->Surface;
            if (!c0.GetEmpty()) s.SetSize(c0.Width, c0.Height, GetDIBColorDepth(c0));
        }
    } else if (GetBpp() != 0) {
        // A stack without depth gives no surface: the layer comes back empty, and the fill below
        // is skipped.
        s.SetSize(width, height, GetBpp());
    }
    if (s.GetEmpty()) return layer;
    // New pixels are undefined: a new layer starts at 0 (index 0, black), opaque at 32 bits.
    s.FillRect(s.GetBounds(), 0);
    if (s.BitCount == 32) s.SetOpaqueAlphaBytes();
    // The new layer takes the stack's colour table, so that its index 0 shows the same colour as
    // elsewhere in the frame.
    if (s.BitCount <= 8) {
        s.ColorTable = Composite->Surface->ColorTable;
        s.UpdatePalette();
    }
    return layer;
}

int32_t TFastLayerList::AddLayer(bool pixelLayer, bool fillBackground) {
    auto layer = NewLayer(pixelLayer, GetWidth(), GetHeight(), true);
    // The count is taken before the layer is added, so the third layer is called Layer3. The name
    // is not compared with those present.
    layer->Name = Format("Layer%d", Count() + 1);
    if (fillBackground) InitLayerBackground(*layer);
    int32_t index = Add(std::move(layer));
    Invalidate();
    return index;
}

int32_t TFastLayerList::InsertLayer(int32_t newIndex, bool pixelLayer, bool fillBackground) {
    // Adding and moving would each announce the layers; the hold makes one notice of the two.
    TLayerNoticeHold hold(*this, FLayerNoticeHold);
    int32_t index = AddLayer(pixelLayer, fillBackground);
    Move(index, newIndex);
    Invalidate();
    return newIndex;
}

void TFastLayerList::DeleteLayer(int32_t index) {
    // An index out of range leaves the composite valid. An extracted layer is freed here before
    // the stack is marked stale.
    if (Extract(index)) Invalidate();
}

int32_t TFastLayerList::GetWidth() const {
    return Composite->Surface->Width;
}

int32_t TFastLayerList::GetHeight() const {
    return Composite->Surface->Height;
}

// 0 says that the stack has no pixels yet. Callers test for it apart from the indexed depths,
// since 0 would also pass as 8 or less.
int32_t TFastLayerList::GetBpp() const {
    return Composite->Surface->GetEmpty() ? 0 : GetDIBColorDepth(*Composite->Surface);
}

// A composite that is empty or changes depth is made anew; otherwise it is resized by its own
// SetSize, as the layers are. The selection mask follows at one bit. The layers must have their
// new size before the selection is ended.
void TFastLayerList::SetSize(int32_t width, int32_t height, int32_t depth) {
    TDIBSurface& composite = *Composite->Surface;
    const bool unchanged =
        composite.Width == width && composite.Height == height && GetDIBColorDepth(composite) == depth;
    if (!unchanged && (composite.GetEmpty() || GetDIBColorDepth(composite) != depth)) {
        // No old pixels come back: the composite holds only the fill of its transparent colour until it is
        // built again (Invalidate below). That fill is made by the build, and only where the build does not
        // share the bottom layer's pixels instead, so that a new canvas is held once (NeverWritten).
        {
            // The scope closes right after the resize, so that later writes to the composite are
            // not deferred.
            TDeferCommitScope defer;
            composite.SetSize(width, height, depth);
        }
        // Where the resize was not deferred, the fill has to be made now, as RebuildLayers settles
        // it only for a composite never written.
        if (!composite.GetEmpty() && !NeverWritten(composite))
            composite.FillRect(composite.GetBounds(), static_cast<uint32_t>(TLayerOwnKey::Get(*Composite)));
        if (composite.AlphaPlane && !composite.GetEmpty()) composite.ClearAlpha();
    } else {
        Composite->SetSize(width, height, depth);
    }
    Selection->SetSize(width, height, 1);
    // Floats keep their own size: ending the selection below draws them onto the new layers.
    for (auto& layer : FItems)
        if (!layer->Temporary) layer->SetSize(width, height, depth);
    Invalidate();
    SetSelectionActive(false);
}

// Copies the layers of the other stack except its temporary ones. Each copy is a pixel layer, so a
// source without a surface ends up with empty pixels.
void TFastLayerList::AssignFrom(TFastLayerList& other) {
    {
        // The inner block ends the hold, so observers hear of the new layers before they hear of
        // the new pixels.
        TLayerNoticeHold hold(*this, FLayerNoticeHold);
        Clear();
        Composite->SetSize(other.GetWidth(), other.GetHeight(), other.GetBpp());
        Selection->SetSize(other.GetWidth(), other.GetHeight(), 1);
        for (int32_t i = 0; i < other.Count(); ++i) {
            TCustomLayer* source = other.GetLayer(i);
            if (source->Temporary) continue;
            auto layer = std::make_unique<TFastLayer>(this);
            layer->Assign(*source);
            Add(std::move(layer));
        }
        if (Count() > 0 && GetBpp() != 0 && GetBpp() <= 8) {
            // The table comes from the bottom layer just copied, which is a TFastLayer and so has
            // a surface.
            Composite->Surface->ColorTable = GetLayer(0)->GetSurface()->ColorTable;
            Composite->Surface->UpdatePalette();
        }
    }
    Invalidate();
    Refresh();
}

// Copies the surface and leaves the caller's as it is. The composite is just marked stale here,
// while the overload that takes ownership rebuilds it at once.
void TFastLayerList::AssignSurface(TDIBSurface& surface) {
    TLayerNoticeHold hold(*this, FLayerNoticeHold);
    Clear();
    auto layer = std::make_unique<TFastLayer>(this);
    layer->Name = "Layer1";
    layer->Surface->CopyFrom(surface);
    layer->AlphaOn = layer->Surface->AlphaPlane != nullptr;
    int32_t depth = GetDIBColorDepth(surface);
    Composite->SetSize(surface.Width, surface.Height, depth);
    Selection->SetSize(surface.Width, surface.Height, 1);
    if (depth <= 8) {
        Composite->Surface->ColorTable = surface.ColorTable;
        Composite->Surface->UpdatePalette();
    }
    Add(std::move(layer));
    Invalidate();
}

void TFastLayerList::AssignSurface(std::unique_ptr<TDIBSurface> surface) {
    TLayerNoticeHold hold(*this, FLayerNoticeHold);
    Clear();
    // The measures are read before the surface is moved into the layer; afterwards the parameter
    // is null.
    const int32_t width = surface->Width, height = surface->Height, depth = GetDIBColorDepth(*surface);
    auto layer = std::make_unique<TFastLayer>(this);
    layer->Name = "Layer1";
    layer->Surface = std::move(surface);
    layer->AlphaOn = layer->Surface->AlphaPlane != nullptr;
    // The refresh below lets the composite share the pixels of a layer that covers it: sharing them now
    // spares making, filling and then dropping a composite image of the frame's size.
    TDIBSurface& composite = *Composite->Surface;
    TDIBSurface& pixels = *layer->Surface;
    // Sharing is left to plain pixels: a layer with alpha has to be drawn over the background, so
    // its composite differs from it, and an empty or compressed image takes the ordinary path too.
    if (pixels.AlphaPlane == nullptr && !pixels.GetEmpty() && !pixels.Image().Compressed) {
        composite.FreeAlpha();
        composite.ShareFrom(pixels);
    } else {
        Composite->SetSize(width, height, depth);
    }
    Selection->SetSize(width, height, 1);
    if (depth <= 8) {
        Composite->Surface->ColorTable = layer->Surface->ColorTable;
        Composite->Surface->UpdatePalette();
    }
    Add(std::move(layer));
    Refresh();
}

// ---- palette ----

int32_t TFastLayerList::GetPaletteEntry(int32_t i) const {
    // Depths above 8 bits have no table to read, so they give 0, which is also black.
    if (GetBpp() > 8 || i < 0 || i > 255) return 0;
    return RGBQuadToColor(Composite->Surface->ColorTable[static_cast<size_t>(i)]);
}

void TFastLayerList::SetPaletteEntry(int32_t i, int32_t color) {
    if (GetBpp() > 8 || i < 0 || i > 255) return;
    auto c = static_cast<uint32_t>(color);
    // The colour holds red in its lowest byte: 0x0080FF gives red 255, green 128, blue 0.
    TRGBQuad q{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 0};
    auto put = [&](TDIBSurface* s) {
        if (s == nullptr) return;
        s->ColorTable[static_cast<size_t>(i)] = q;
        s->UpdatePalette();
    };
    // Composite and layers each have a table of their own, and all must get the entry, or the same
    // index would show different colours. The pixels themselves stay untouched.
    put(Composite->Surface.get());
    for (auto& layer : FItems)
        if (layer->IsPixelLayer()) put(layer->GetSurface());
    AnnouncePalette();
}

// Copies tables, not pixels: indices keep their numbers and change colour with the table.
void TFastLayerList::SpreadPalette() {
    for (auto& layer : FItems) {
        if (!layer->IsPixelLayer()) continue;
        TDIBSurface* s = layer->GetSurface();
        s->ColorTable = Composite->Surface->ColorTable;
        s->UpdatePalette();
    }
    AnnouncePalette();
}

void TFastLayerList::CopyPaletteFrom(TFastLayerList& other) {
    int32_t depth = GetBpp();
    if (depth == 0 || depth > 8) return;
    auto copy = [&](TDIBSurface* s) {
        // Entries beyond this stack's depth stay as they are: at 4 bits 16 are copied. The depth
        // of the other stack is not compared, so the caller has to choose one that matches.
        std::copy_n(other.Composite->Surface->ColorTable.begin(), 1 << depth, s->ColorTable.begin());
        s->UpdatePalette();
    };
    copy(Composite->Surface.get());
    for (auto& layer : FItems)
        if (layer->IsPixelLayer()) copy(layer->GetSurface());
    AnnouncePalette();
}

void TFastLayerList::AnnouncePalette() {
    if (Document == nullptr) return;
    // A stack not yet among the document's frames is nobody's view yet.
    const int32_t frame = Document->IndexOfLayerList(this);
    if (frame >= 0) Document->AnnouncePalette(frame);
}

// Sets the composite's table first and hands it to the layers through SpreadPalette, which also
// tells the observers. Depths other than 1, 4 and 8 are left alone.
void TFastLayerList::LoadSystemPalette() {
    int32_t depth = GetBpp();
    TColorTable& t = Composite->Surface->ColorTable;
    if (depth == 1) {
        t[0] = TRGBQuad{0, 0, 0, 0};
        t[1] = TRGBQuad{255, 255, 255, 0};
    } else if (depth == 4 || depth == 8) {
        TColorTable sys = SystemPaletteTable();
        // The first eight and the last eight system entries make up the 16: entry 249, red, lands
        // at 9.
        if (depth == 4) {
            std::copy_n(sys.begin(), 8, t.begin());
            std::copy_n(sys.begin() + 248, 8, t.begin() + 8);
        } else {
            t = sys;
        }
    } else {
        return;
    }
    Composite->Surface->UpdatePalette();
    SpreadPalette();
}

// ---- composite ----

uint32_t TFastLayerList::BackgroundPixel() const {
    // The value depends on the composite's depth and, when indexed, on its table, so it must be
    // asked for again after either has changed. Without a document the background is white.
    return Composite->Surface->ColorToPixel(Document != nullptr ? Document->BGColor : 0xFFFFFF);
}

// The pixel value that lies under the bottom layer. A frame with a key shows that key, so
// uncovered places count as transparent. Below a layer with alpha or partial opacity the
// background is used instead, as the key's colour would mix into the layer's pixels. With no
// bottom layer at all a keyed frame is filled with its key.
uint32_t TFastLayerList::GroundPixel(TCustomLayer* bottom) const {
    const TFrame* frame = GetFrame();
    if (frame == nullptr || frame->TransColor < 0 ||
        (bottom != nullptr && (bottom->HasAlpha() || bottom->GetAlpha() < 255)))
        return BackgroundPixel();
    return static_cast<uint32_t>(frame->TransColor);
}

// An empty area stands for the whole frame in this notice.
void TFastLayerList::AnnouncePixels(const TRect& area) {
    if (Document == nullptr) return;
    const int32_t frame = Document->IndexOfLayerList(this);
    if (frame >= 0) Document->Announce({TDocumentChangeKind::Pixels, frame, area});
}

// An empty area means the whole frame, and one beside the frame is ignored. Several areas grow
// into the one rectangle around them: 0 to 10 and 20 to 30 become 0 to 30 in each direction.
void TFastLayerList::Invalidate(const TRect& area) {
    const TRect whole = Composite->Surface->GetBounds();
    TRect r = whole;
    if (!area.IsEmpty() && !whole.IsEmpty() && !IntersectRect(r, area, whole)) return;
    if (!r.IsEmpty()) FStale = FStale.IsEmpty() ? r : UnionRects(FStale, r);
    Changed = true;
    // Observers get one notice, at the first change after a build; MarkBuilt arms it again. Later
    // changes still widen FStale, so a listener should ask for the stale area when it builds and
    // not rely on the rectangle it was sent.
    if (FStaleHeard || Document == nullptr) return;
    const int32_t frame = Document->IndexOfLayerList(this);
    // The flag is not set for a stack outside the document, so that the first change after it has
    // joined is still told.
    if (frame < 0) return;
    FStaleHeard = true;
    Document->Announce({TDocumentChangeKind::Stale, frame, r == whole ? TRect{} : r});
}

void UnshareComposite(TCustomLayer& layer) {
    TFastLayerList* stack = layer.Owner;
    TDIBSurface* surface = layer.GetSurface();
    if (stack == nullptr || surface == nullptr) return;
    TDIBSurface& composite = *stack->Composite->Surface;
    // The two share when they refer to the very same image object; equal pixels in separate images
    // do not matter.
    if (surface == &composite || composite.GetEmpty() || &surface->Image() != &composite.Image()) return;
    RenewImage(composite);
    stack->Invalidate();
}

// Empty means up to date, or a composite without pixels.
TRect TFastLayerList::StaleArea() const {
    if (!Changed) return {};
    // Changed set by other means than Invalidate counts for the whole frame.
    return FStale.IsEmpty() ? Composite->Surface->GetBounds() : FStale;
}

// An empty area stands for a full build. A partial one clears the mark only if it covers all that
// was stale: with 0 to 30 stale and 0 to 10 built, the whole of 0 to 30 stays stale.
void TFastLayerList::MarkBuilt(const TRect& area) {
    const TRect stale = StaleArea();
    TRect common;
    if (!area.IsEmpty() && !stale.IsEmpty() &&
        !(IntersectRect(common, stale, area) && common == stale))
        return;
    Changed = false;
    FStale = {};
    FStaleHeard = false;
}

// Does nothing while the composite is current, so it can be called before each reading of it.
void TFastLayerList::Update() {
    if (!Changed) return;
    const TRect stale = StaleArea();
    if (stale.IsEmpty() || stale == Composite->Surface->GetBounds())
        Refresh();
    else
        RefreshArea(stale);
}

// The notice goes out last: an observer that reads the composite in answer finds it built and no
// longer marked stale.
void TFastLayerList::Refresh() {
    RebuildComposite(TRect{}, -1);
    MarkBuilt(TRect{});
    if (Document != nullptr) Document->DirtyRect = Composite->Surface->GetBounds();
    MultiLayerChange = false;
    AnnouncePixels(TRect{});
}

// Takes the finished composite of a stack with the same picture instead of drawing it again. The
// code compares size and depth, and asks that the other be current and neither have an overlay;
// that the layers look alike is the caller's to know.
void TFastLayerList::RefreshFrom(TFastLayerList& same) {
    TDIBSurface& mine = *Composite->Surface;
    TDIBSurface& theirs = *same.Composite->Surface;
    if (&same == this || same.Changed || Overlay || same.Overlay || theirs.GetEmpty() ||
        theirs.Width != mine.Width || theirs.Height != mine.Height || theirs.BitCount != mine.BitCount) {
        Refresh();
        return;
    }
    mine.ShareFrom(theirs);
    MarkBuilt(TRect{});
    if (Document != nullptr) Document->DirtyRect = mine.GetBounds();
    MultiLayerChange = false;
    AnnouncePixels(TRect{});
}

void TFastLayerList::RefreshArea(const TRect& rect) {
    TDIBSurface& c = *Composite->Surface;
    TRect area;
    if (c.GetEmpty() || !IntersectRect(area, rect, c.GetBounds())) return;
    // Kept because RebuildLayers sets DirtyRect to the area it was given. The union below brings
    // back what was dirty before and not yet dealt with.
    const TRect before = Document != nullptr ? Document->DirtyRect : TRect{};
    RebuildComposite(area, -1);
    MarkBuilt(area);
    if (Document != nullptr && !before.IsEmpty()) Document->DirtyRect = UnionRects(before, area);
    MultiLayerChange = false;
    AnnouncePixels(area);
}

// Calls RebuildLayers directly because RebuildComposite takes a negative n for all layers. The
// overlay, the stale mark and the observers are left alone, so the composite holds an interim
// state until it is refreshed.
void TFastLayerList::RefreshUpTo(int32_t n) {
    // Below the bottom layer (n < 0) nothing is drawn: the state under layer 0 is the background.
    RebuildLayers(TRect{}, std::min(n, Count() - 1));
}

// n is the topmost layer to draw; a value outside the list means all of them.
void TFastLayerList::RebuildComposite(const TRect& rect, int32_t n) {
    RebuildLayers(rect, n < 0 || n >= Count() ? Count() - 1 : n);
    if (!Overlay) return;
    // The overlay is the composite with a tool's preview on it: what was rebuilt shows through, and an
    // overlay of another size than the composite's is of no use any more.
    TDIBSurface& c = *Composite->Surface;
    TDIBSurface& o = *Overlay->Surface;
    if (o.Width != c.Width || o.Height != c.Height || o.BitCount != c.BitCount) {
        Overlay.reset();
        return;
    }
    // The table goes first, so that the indices copied below mean the same colours in the overlay.
    if (c.BitCount <= 8) {
        o.ColorTable = c.ColorTable;
        o.UpdatePalette();
    }
    TRect area;
    if (IntersectRect(area, rect.IsEmpty() ? c.GetBounds() : rect, c.GetBounds()))
        o.Draw(area.Left, area.Top, c, area);
}

// Draws the visible layers up to last, from the bottom up, into rect, an empty rect meaning the
// whole frame. The ground is laid only if the bottom layer can let something through, and a layer
// that covers the frame may be shared instead of drawn.
void TFastLayerList::RebuildLayers(const TRect& rect, int32_t last, bool skipTemporary) {
    TDIBSurface& c = *Composite->Surface;
    if (c.GetEmpty()) return;
    TRect area = rect.IsEmpty() ? c.GetBounds() : rect;
    const bool whole = area == c.GetBounds();
    // A composite sized but never written stands for the fill of its transparent colour (SetSize): made
    // before anything is drawn that leaves part of it showing.
    bool unwritten = NeverWritten(c);
    // Runs the fill once at most, and has to come before the first write to the composite, as
    // after that it would no longer count as never written.
    auto settle = [&] {
        if (unwritten) c.FillRect(c.GetBounds(), static_cast<uint32_t>(TLayerOwnKey::Get(*Composite)));
        unwritten = false;
    };
    // True until the ground is laid or a layer is drawn. It is passed on as plain: an opaque
    // bottom layer is copied as it is, while a keyed one, once the ground lies below it, is drawn
    // with its key and opacity.
    bool first = true;
    for (int32_t i = 0; i <= last; ++i) {
        TCustomLayer* layer = GetLayer(i);
        if (!layer->Visible || (skipTemporary && layer->Temporary)) continue;
        if (first && Document != nullptr &&
            (layer->Temporary || layer->NeedsBackground() || ShowsOtherKey(*layer, GetFrame()))) {
            const uint32_t background = GroundPixel(layer);
            // ShowsOwnPixels holds just for a build of the whole frame, so a partial build goes on
            // to fill its area.
            if (ShowsOwnPixels(*layer, c, area, background) &&
                c.ShareWholeFrom(*static_cast<TFastLayer*>(layer)->Surface)) {
                unwritten = false;
                first = false;
                continue;
            }
            // A fill of the whole frame writes each pixel anyway; a partial one leaves the rest
            // showing, which must be settled first.
            if (!whole) settle();
            unwritten = false;
            c.FillRect(area, background);
            first = false;
        }
        // The bottom layer drawn plainly over all of it shares its pixels or writes every one.
        if (!(first && whole && CoversPlainly(*layer, c))) settle();
        unwritten = false;
        if (layer->Temporary)
            layer->Render(first, &c); // a float is drawn whole
        else
            layer->DrawTo(area, first, &c);
        first = false;
    }
    // No layer was drawn, because none is visible or last is below 0, so the ground alone is the
    // picture.
    if (first && Document != nullptr) {
        if (!whole) settle();
        unwritten = false;
        c.FillRect(area, GroundPixel(nullptr));
    }
    // Reaches a composite that nothing has written so far, as when a stack without a document has
    // no visible layer.
    settle();
    if (!rect.IsEmpty() && Document != nullptr) Document->DirtyRect = rect;
}

// Gives the picture with its transparency: the surface starts at the background colour with alpha
// 0, and each visible layer stamps colour and alpha onto it. Where no layer lands, alpha stays 0.
// The composite's own pixels are not read, so it need not be current.
void TFastLayerList::FlattenTo(TDIBSurface& surface) {
    TDIBSurface& c = *Composite->Surface;
    surface.SetSize(c.Width, c.Height, GetBpp());
    if (surface.GetEmpty()) return;
    surface.ColorTable = c.ColorTable;
    surface.UpdatePalette();
    surface.CreateAlpha();
    surface.ClearAlpha();
    surface.FillRect(surface.GetBounds(), BackgroundPixel());
    for (auto& layer : FItems)
        if (layer->Visible) layer->DrawWithAlpha(surface);
    // Last, because the layers are stamped at the composite's depth; shallower results are raised
    // to 24 bits, deeper ones kept.
    if (surface.BitCount < 24) surface.SetBitCount(24);
}

// Works on whole bytes of one-bit rows: columns 10 to 20 touch bytes 1 and 2, that is pixels 8 to
// 23. Rows are limited to the height of both masks, but both must be as wide as the part of rect
// inside the frame.
void TFastLayerList::CombineMask(TDIBSurface& mask, const TRect& rect, TDIBSurface& other, bool invert) {
    TRect r;
    if (!IntersectRect(r, rect, Rect(0, 0, GetWidth(), GetHeight()))) return;
    r.Bottom = std::min({r.Bottom, mask.Height, other.Height});
    auto flip = static_cast<uint8_t>(invert ? 0xFF : 0x00);
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* d = mask.GetScanLine(y);
        const uint8_t* s = other.GetScanLineReadOnly(y);
        for (int32_t b = r.Left / 8; b < (r.Right + 7) / 8; ++b)
            d[b] &= static_cast<uint8_t>(s[b] ^ flip);
    }
}

void TFastLayerList::AndMask(TDIBSurface& mask, const TRect& rect, TDIBSurface& other) {
    CombineMask(mask, rect, other, false);
}

void TFastLayerList::AndNotMask(TDIBSurface& mask, const TRect& rect, TDIBSurface& other) {
    CombineMask(mask, rect, other, true);
}

// ---- overlay ----

TOverLayer* TFastLayerList::GetOverlay() {
    // The first call copies the composite. Later ones put back just RestoreRect, the part a tool
    // has drawn over, so a tool must record there what it touches. The stack owns the overlay and
    // drops it when the composite changes size or depth, so the pointer should be fetched anew for
    // each use.
    if (!Overlay) {
        Overlay = std::make_unique<TOverLayer>(this);
        Overlay->Surface->SetSwappable(false);
        Overlay->Surface->CopyFrom(*Composite->Surface);
    } else if (!Overlay->RestoreRect.IsEmpty()) {
        TRect r = Overlay->RestoreRect;
        Overlay->Surface->Draw(r.Left, r.Top, *Composite->Surface, r);
        Overlay->RestoreRect = {};
    }
    return Overlay.get();
}

// ---- imports ----

std::string TFastLayerList::LoadFromFile(const std::string& fileName, TSaveOption& options, bool pick) {
    std::string ext = DetectFileType(fileName);
    // The old layers go before anything is read, so a file that fails to load leaves the stack
    // empty.
    Clear();
    if (ext == ".vel" && HasDocumentReader(ext)) {
        TFrameList temp;
        TSaveOption zero;
        ReadDocumentFile(ext, temp, fileName, zero, {}, pick);
        // Of a whole document just the first frame is taken over; the others go with temp.
        if (TFrame* frame = temp.GetFrameRaw(0)) AssignFrom(*frame->Layers);
        return temp.ReadLoss;
    }
    TLayerImage image = ReadImageFile(ext, fileName, options, pick);
    options.ReadLoss.clear();
    if (!image.Surface || image.Surface->GetEmpty())
        throw EInvalidGraphic(LangOr("Message", "CannotLoadImage", "Cannot load image"));
    auto layer = std::make_unique<TFastLayer>(this);
    layer->Name = "Layer1";
    layer->Surface = std::move(image.Surface);
    TDIBSurface& s = *layer->Surface;
    if (s.AlphaPlane) {
        // Only an alpha chunk is sure to be real; top bytes of other files may all be 0.
        if (ext != ".png") KeepAlphaOrOpaque(s);
        layer->AlphaOn = true;
    }
    if (image.BGColor >= 0 && Document != nullptr) Document->SetBGColor(image.BGColor);
    int32_t depth = GetDIBColorDepth(s);
    if (s.AlphaPlane) {
        // The new layer is not in the list yet, so this sizes the composite and the selection and
        // leaves the loaded pixels alone.
        SetSize(s.Width, s.Height, depth);
    } else {
        // The composite of one opaque layer is that layer's pixels: it shares them (copy on write)
        // rather than filling and copying a second image; the first change of either parts them.
        Composite->Surface->ShareFrom(s);
        Selection->SetSize(s.Width, s.Height, 1);
        Invalidate();
        SetSelectionActive(false);
    }
    // Deep images that came without alpha get an opaque plane if the setting asks for it. That
    // looks the same as before, so the composite shared above still fits.
    if (AppSettings.LoadAlpha && depth >= 15 && !s.AlphaPlane && !image.NativeGraphic) {
        s.CreateAlpha();
        s.FillAlphaOpaque();
        layer->AlphaOn = true;
    }
    if (depth <= 8) {
        Composite->Surface->ColorTable = s.ColorTable;
        Composite->Surface->UpdatePalette();
    }
    Add(std::move(layer));
    // The key belongs to the frame, not the layer, so it is dropped for a stack that has no frame
    // in the document.
    if (image.SetsFrameTransColor && image.TransColor >= 0)
        if (TFrame* frame = GetFrame()) frame->TransColor = image.TransColor;
    Invalidate();
    return image.ReadLoss;
}

// ---- merging ----

void TFastLayerList::MergeVisible(bool deleteMerged, int32_t nameSourceIndex) {
    int32_t visible = 0;
    for (auto& layer : FItems)
        if (layer->Visible) ++visible;
    // One visible layer or none leaves nothing to merge.
    if (visible < 2) return;
    // Brings the composite up to date first, since the merged layer is a copy of it.
    Refresh();
    TLayerNoticeHold hold(*this, FLayerNoticeHold);
    auto merged = std::make_unique<TFastLayer>(this);
    merged->Surface->CopyFrom(*Composite->Surface);
    TCustomLayer* source = GetLayer(nameSourceIndex);
    // The name is copied while its layer still exists; the loop below may remove it.
    merged->Name = deleteMerged && nameSourceIndex >= 0 && source != nullptr ? source->Name : "Combined";
    int32_t index = Add(std::move(merged));
    // Runs downwards so that a removal does not shift the indices still to come. With A visible, B
    // hidden and C visible, the merged layer is added at 3, then 2 and 0 go, leaving B with the
    // merged layer on top.
    if (deleteMerged)
        for (int32_t i = index - 1; i >= 0; --i)
            if (GetLayer(i)->Visible) Extract(i);
    Invalidate();
}

// ---- queries ----

int32_t TFastLayerList::IndexOfName(const std::string& text) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (GetLayer(i)->Name == text) return i;
    return -1;
}

// Of several layers with that name the nearest to index wins, and on a tie the lower one: with
// matches at 1 and 5, index 3 gives 1 and index 4 gives 5.
int32_t TFastLayerList::FindNameNear(const std::string& text, int32_t index) const {
    int32_t best = -1;
    for (int32_t i = 0; i < Count(); ++i)
        if (GetLayer(i)->Name == text && (best < 0 || std::abs(i - index) < std::abs(best - index))) best = i;
    return best;
}

bool TFastLayerList::HasTextLayer() const {
    return GetTextLayer() != nullptr;
}

TCustomLayer* TFastLayerList::GetTextLayer() const {
    for (auto& layer : FItems)
        if (layer->IsTextLayer()) return layer.get();
    return nullptr;
}

// Turns a count over the lasting layers into an index of the list. n is lowered only at a layer
// that is not temporary: for lasting, float, lasting, n = 1 gives 2.
int32_t TFastLayerList::RealToIndex(int32_t n) const {
    if (n < 0) return -1;
    for (int32_t i = 0; i < Count(); ++i)
        if (!GetLayer(i)->Temporary && n-- == 0) return i;
    return -1;
}

TCustomLayer* TFastLayerList::GetRealLayer(int32_t n) const {
    if (n < 0 || n >= Count()) return nullptr;
    // Where temporary layers make n too large, RealToIndex gives -1 and GetLayer turns that into
    // null.
    return GetLayer(RealToIndex(n));
}

// The reverse of RealToIndex; a temporary layer and one not in the list both give -1.
int32_t TFastLayerList::RealIndexOf(const TCustomLayer* layer) const {
    int32_t n = 0;
    for (auto& item : FItems) {
        if (item.get() == layer) return item->Temporary ? -1 : n;
        if (!item->Temporary) ++n;
    }
    return -1;
}

// Counts every temporary layer, text layers included, unlike IsFloat.
int32_t TFastLayerList::FloatIndex(int32_t n) const {
    if (n < 0) return -1;
    for (int32_t i = 0; i < Count(); ++i)
        if (GetLayer(i)->Temporary && n-- == 0) return i;
    return -1;
}

// The bottom layer is the fallback when nothing above it qualifies, even if it is hidden itself;
// an empty stack gives null.
TCustomLayer* TFastLayerList::FirstVisibleUpperLayer() const {
    for (int32_t i = 1; i < Count(); ++i) {
        TCustomLayer* layer = GetLayer(i);
        if (layer->Visible && !layer->Temporary) return layer;
    }
    return GetLayer(0);
}

bool TFastLayerList::HasLock(TQrLayerLock value) const {
    return std::any_of(FItems.begin(), FItems.end(), [&](auto& l) { return l->Lock == value; });
}

// Needs at least one float that is not text; then each temporary layer is held against the one
// directly below it, which must be visible and carry the lock.
bool TFastLayerList::FloatOverLock(TQrLayerLock value) const {
    if (!std::any_of(FItems.begin(), FItems.end(), [](auto& l) { return IsFloat(l.get()); })) return false;
    for (int32_t i = 1; i < Count(); ++i) {
        TCustomLayer* below = GetLayer(i - 1);
        if (GetLayer(i)->Temporary && below->Visible && below->Lock == value) return true;
    }
    return false;
}

bool TFastLayerList::FloatOverInvisible() const {
    // Without a float the question becomes whether any layer is hidden at all.
    if (!std::any_of(FItems.begin(), FItems.end(), [](auto& l) { return IsFloat(l.get()); }))
        return std::any_of(FItems.begin(), FItems.end(), [](auto& l) { return !l->Visible; });
    for (int32_t i = 1; i < Count(); ++i)
        if (GetLayer(i)->Temporary && !GetLayer(i - 1)->Visible) return true;
    return false;
}

bool TFastLayerList::FloatHasAlpha() const {
    return std::any_of(FItems.begin(), FItems.end(), [](auto& l) { return l->Temporary && l->HasAlpha(); });
}

bool TFastLayerList::IsPastedFloat() const {
    return FloatPasted || (SelectionActive && HasTextLayer());
}

// OwnerFrame counts only while the document lists this stack, so a stack still being put together
// has no frame and thus no key.
TFrame* TFastLayerList::GetFrame() const {
    return Document != nullptr && Document->IndexOfLayerList(this) >= 0 ? OwnerFrame : nullptr;
}

bool TFastLayerList::GetSmoothTransform() const {
    return Document != nullptr && Document->Antialias;
}

bool TFastLayerList::IsDragging() const {
    // The document's IsDragging is a callback that may be unset, so it is tested before it is
    // called.
    return Document != nullptr && Document->IsDragging && Document->IsDragging();
}

} // namespace vell
