#include "document/FrameList.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "document/CompositeShare.h"
#include "document/FastLayerList.h"
#include "platform/QuitSignals.h"
#include "platform/StrFormat.h"
#include "raster/KeyedPixels.h"
#include "raster/NearestColor.h"
#include "services/Geometry.h"
#include "services/ImageCompare.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

namespace vell {

namespace {

TDIBSurface& CompositeOf(const TFrame& frame) {
    return *frame.Layers->Composite->Surface;
}

std::unique_ptr<TDIBSurface> NewViewSurface() {
    return std::make_unique<TDIBSurface>();
}

// Sheet sizes are computed in 64 bits; anything past the raster limit is handed on as just past it,
// so the surface refuses it with its own error instead of an overflowed size.
int32_t SheetExtent(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, 65536));
}

// converted becomes image at the depth and palette of like, each pixel the nearest colour; alpha is
// left to the caller.
void ConvertToDepthOf(TDIBSurface& image, TDIBSurface& like, TDIBSurface& converted) {
    const int32_t depth = GetDIBColorDepth(like);
    converted.ColorTable = like.ColorTable;
    converted.SetSize(image.Width, image.Height, depth);
    converted.UpdatePalette();
    TNearestColorCache nearest(like.ColorTable.data(), depth <= 8 ? 1 << depth : 0);
    for (int32_t y = 0; y < image.Height; ++y)
        for (int32_t x = 0; x < image.Width; ++x) {
            uint8_t red, green, blue;
            image.PixelToRGB(image.GetPixel(x, y), red, green, blue);
            converted.SetPixel(x, y,
                               depth <= 8 ? static_cast<uint32_t>(nearest.Find(red, green, blue))
                                          : converted.RGBToPixel(red, green, blue));
        }
}

} // namespace

TFrameList::TFrameList()
    : OnionMode(AppSettings.OnionMode), NotFillBG(AppSettings.NotFillBG), OnionBuffer(NewViewSurface()),
      WorkMask(NewViewSurface()), TransMask(NewViewSurface()),
      PreviewMask(NewViewSurface()), NeighbourImages{NewViewSurface(), NewViewSurface()},
      NeighbourMasks{NewViewSurface(), NewViewSurface()} {}

TFrameList::~TFrameList() {
    // The frames go last; from here on nothing may touch the cache.
    FCacheAlive = false;
    FObservers.clear();
    RecentFrames.clear();
    ClearUndo();
    Clear();
}

// ---- Frames

int32_t TFrameList::IndexOf(const TFrame* frame) const {
    if (frame == nullptr) return -1;
    const int32_t i = frame->FIndex;
    return i >= 0 && i < Count() && FItems[static_cast<size_t>(i)].get() == frame ? i : -1;
}

void TFrameList::Renumber(int32_t from) {
    for (int32_t i = std::max(from, 0); i < Count(); ++i)
        FItems[static_cast<size_t>(i)]->FIndex = i;
}

TFrame* TFrameList::GetFrame(int32_t index) {
    TFrame* frame = GetFrameRaw(index);
    if (frame) TouchFrame(frame);
    return frame;
}

TFrame* TFrameList::GetFrameRaw(int32_t index) const {
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].get() : nullptr;
}

TFrame* TFrameList::TakeFrame(std::unique_ptr<TFrame> frame, int32_t index, bool fill) {
    if (!FItems.empty()) {
        TFastLayerList& first = *FItems.front()->Layers;
        frame->Layers->SetSize(first.GetWidth(), first.GetHeight(), first.GetBpp());
        frame->Layers->CopyPaletteFrom(first);
        if (fill) InitLayerBackground(*frame->Layers->GetLayer(0));
    }
    TFrame* result = frame.get();
    FItems.insert(FItems.begin() + index, std::move(frame));
    Renumber(index);
    Announce({TDocumentChangeKind::Frames, index});
    return result;
}

TFrame* TFrameList::AddFrame(bool fill) {
    return TakeFrame(std::make_unique<TFrame>(this, false), Count(), fill);
}

TFrame* TFrameList::AddBareFrame() {
    auto frame = std::make_unique<TFrame>(this, TFrame::TBare{});
    frame->FIndex = Count();
    FItems.push_back(std::move(frame));
    Announce({TDocumentChangeKind::Frames, Count() - 1});
    return FItems.back().get();
}

TFrame* TFrameList::InsertFrame(int32_t index, bool fill) {
    index = std::clamp(index, 0, Count());
    TFrame* frame = TakeFrame(std::make_unique<TFrame>(this, fill), index, fill);
    frame->Name = "Frame" + std::to_string(index + 1);
    return frame;
}

void TFrameList::DeleteFrame(int32_t index) {
    // Through GetFrame, as the cache expects: an uncached frame is touched first, then dropped.
    TFrame* frame = GetFrame(index);
    if (!frame) return;
    RecentFrames.erase(std::remove(RecentFrames.begin(), RecentFrames.end(), frame), RecentFrames.end());
    FItems.erase(FItems.begin() + index);
    Renumber(index);
    Announce({TDocumentChangeKind::Frames, index});
}

void TFrameList::SetCurrentFrame(int32_t index) {
    CurrentFrame = index;
    OnionDirty = true;
}

int32_t TFrameList::IndexOfLayerList(const TFastLayerList* stack) const {
    if (stack == nullptr) return -1;
    const int32_t i = IndexOf(stack->OwnerFrame);
    return i >= 0 && FItems[static_cast<size_t>(i)]->Layers.get() == stack ? i : -1;
}

double TFrameList::GetTotalSeconds() const {
    double seconds = 0;
    for (const auto& frame : FItems)
        seconds += frame->Delay / 1000.0;
    return seconds;
}

void TFrameList::Clear() {
    if (FCacheAlive) RecentFrames.clear();
    FItems.clear();
    if (FCacheAlive) Announce({TDocumentChangeKind::Frames, -1});
}

int32_t TFrameList::Subscribe(TDocumentObserver observer) {
    FObservers.emplace_back(FNextObserver, std::move(observer));
    return FNextObserver++;
}

void TFrameList::Unsubscribe(int32_t id) {
    FObservers.erase(std::remove_if(FObservers.begin(), FObservers.end(),
                                    [id](const auto& entry) { return entry.first == id; }),
                     FObservers.end());
}

void TFrameList::Announce(const TDocumentChange& change) {
    if (FObservers.empty() || FUnobserved > 0) return;
    // An observer told may unsubscribe itself or another: each is looked up again before it is told.
    std::vector<int32_t> ids;
    ids.reserve(FObservers.size());
    for (const auto& entry : FObservers)
        ids.push_back(entry.first);
    for (int32_t id : ids) {
        auto it = std::find_if(FObservers.begin(), FObservers.end(),
                               [id](const auto& entry) { return entry.first == id; });
        if (it == FObservers.end()) continue;
        TDocumentObserver observer = it->second;
        observer(*this, change);
    }
}

// ---- Colour

int32_t TFrameList::GetBpp() const {
    return FItems.empty() ? 0 : FItems.front()->Layers->GetBpp();
}

void TFrameList::SetBpp(int32_t depth) {
    if (depth == GetBpp()) return;
    for (auto& frame : FItems)
        frame->Layers->SetSize(frame->Layers->GetWidth(), frame->Layers->GetHeight(), depth);
}

void TFrameList::SetSyncPal(bool value) {
    SyncPal = value;
    if (!FItems.empty() && value && GetBpp() <= 8) CopyPaletteToAll(0);
}

const TColorTable& TFrameList::GetPalette(int32_t index) {
    static const TColorTable none{};
    TFrame* frame = SyncPal ? GetFrame(0) : GetFrameRaw(index);
    return frame ? CompositeOf(*frame).ColorTable : none;
}

void TFrameList::CopyPaletteToAll(int32_t sourceIndex) {
    TFrame* source = GetFrameRaw(sourceIndex);
    if (!source || Count() < 2) return;
    // Spread on every change of frame: only a spread that changes a table is announced.
    const TColorTable& table = CompositeOf(*source).ColorTable;
    const auto entries = static_cast<size_t>(GetBpp() >= 1 && GetBpp() <= 8 ? 1 << GetBpp() : 256);
    const auto differs = [&table, entries](const TDIBSurface* surface) {
        return surface != nullptr &&
               std::memcmp(surface->ImageColorTable().data(), table.data(), entries * sizeof(TRGBQuad)) != 0;
    };
    bool changed = false;
    {
        ++FPaletteSpreading;
        struct TDone {
            int32_t& Count;
            ~TDone() { --Count; }
        } done{FPaletteSpreading};
        for (int32_t i = 0; i < Count(); ++i) {
            TFrame* frame = GetFrameRaw(i);
            if (frame == source) continue;
            changed = changed || differs(&CompositeOf(*frame));
            for (int32_t l = 0; !changed && l < frame->Layers->Count(); ++l)
                if (TCustomLayer* layer = frame->Layers->GetLayer(l); layer->IsPixelLayer())
                    changed = differs(layer->GetSurface());
            TCustomLayer* bottom = frame->Layers->GetLayer(0);
            TDIBSurface* bottomSurface = bottom ? bottom->GetSurface() : nullptr;
            if (!bottomSurface || bottomSurface->GetEmpty()) {
                TDIBSurface& composite = CompositeOf(*frame);
                composite.ColorTable = CompositeOf(*source).ColorTable;
                composite.UpdatePalette();
            } else {
                frame->Layers->CopyPaletteFrom(*source->Layers);
            }
        }
    }
    if (changed) AnnouncePalette(-1);
}

void TFrameList::AnnouncePalette(int32_t frame) {
    if (FPaletteSpreading > 0 && frame >= 0) return;
    Announce({TDocumentChangeKind::Palette, frame});
}

bool TFrameList::PalettesEqual() const {
    if (GetBpp() > 8) return false;
    for (size_t i = 1; i < FItems.size(); ++i)
        if (!SamePalette(CompositeOf(*FItems[i]), CompositeOf(*FItems.front()))) return false;
    return true;
}

int32_t TFrameList::CollectUsedColors(TDynamicRGBQuadArray& colors) {
    colors.clear();
    std::unordered_set<uint32_t> seen;
    std::vector<TRGBQuad> frameColors;
    for (auto& frame : FItems) {
        CompositeOf(*frame).GetUsedColors(frameColors);
        for (TRGBQuad quad : frameColors) {
            quad.rgbReserved = 0;
            const uint32_t key = quad.rgbBlue | (quad.rgbGreen << 8) | (quad.rgbRed << 16);
            if (seen.insert(key).second) colors.push_back(quad);
        }
    }
    return static_cast<int32_t>(colors.size());
}

void TFrameList::SetBGColor(int32_t color) {
    if (color == BGColor) return;
    BGColor = color;
    for (auto& frame : FItems)
        frame->Layers->Invalidate();
}

void TFrameList::SetNotFillBG(bool value) {
    if (value == NotFillBG) return;
    NotFillBG = value;
    for (auto& frame : FItems)
        frame->Layers->Invalidate();
}

// ---- View and editing

void TFrameList::SetOnionMode(int32_t mode) {
    OnionMode = mode;
    OnionDirty = true;
    if (FItems.empty()) return;
    DirtyRect = CompositeOf(*FItems.front()).GetBounds();
    PreviewMask->FillRect(PreviewMask->GetBounds(), 0);
    // How the document is shown, as the window's own view settings are.
    Announce({TDocumentChangeKind::View});
}

void TFrameList::MarkOnionStale() {
    OnionDirty = true;
    if (!FItems.empty()) DirtyRect = CompositeOf(*FItems.front()).GetBounds();
}

void TFrameList::ResizeViewSurfaces() {
    if (FItems.empty()) return;
    const int32_t width = FItems.front()->Layers->GetWidth();
    const int32_t height = FItems.front()->Layers->GetHeight();
    if (OnionBuffer->Width == width && OnionBuffer->Height == height) return;
    OnionBuffer->SetSize(width, height, 24);
    WorkMask->SetSize(width, height, 1);
    TransMask->SetSize(width, height, 1);
    PreviewMask->SetSize(width, height, 1);
    for (auto& image : NeighbourImages)
        image->SetSize(width, height, 24);
    for (auto& mask : NeighbourMasks)
        mask->SetSize(width, height, 1);
}

void TFrameList::RefreshAll() {
    // Built at once: nothing is stale, so nothing but the builds is announced. Frames that repeat a picture
    // hold one composite for it.
    UpdateComposites(*this, true);
    OnionDirty = true;
    if (!FItems.empty()) DirtyRect = CompositeOf(*FItems.front()).GetBounds();
}

void TFrameList::TouchFrame(TFrame* frame) {
    if (!FCacheAlive || !frame) return;
    auto it = std::find(RecentFrames.begin(), RecentFrames.end(), frame);
    if (it != RecentFrames.end()) RecentFrames.erase(it);
    RecentFrames.push_back(frame);
    while (static_cast<int32_t>(RecentFrames.size()) > RecentFrameLimit) {
        TFrame* oldest = RecentFrames.front();
        if (IndexOf(oldest) >= 0) ReleaseFrameSections(*oldest);
        RecentFrames.erase(RecentFrames.begin());
    }
}

void TFrameList::ReleaseFrameSections(TFrame& frame) {
    TFastLayerList& stack = *frame.Layers;
    stack.Composite->Surface->MakeMemoryImage();
    stack.Selection->Surface->MakeMemoryImage();
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (!layer->Temporary && layer->GetSurface()) layer->GetSurface()->MakeMemoryImage();
    }
}

void TFrameList::AssignFrom(TFrameList& source, bool withFrames) {
    if (&source == this) return;
    Clear();
    Antialias = source.Antialias;
    TransparentFloat = source.TransparentFloat;
    SyncPal = source.SyncPal;
    if (withFrames)
        for (int32_t i = 0; i < source.Count(); ++i)
            AddFrame(false)->Assign(*source.GetFrameRaw(i));
    BGColor = source.BGColor;
    NotFillBG = source.NotFillBG;
}

void TFrameList::RotateAll(bool smooth, bool fillGiven, double angle, uint32_t fillValue, bool allLayers) {
    if (FItems.empty()) return;
    TRect bounds = CompositeOf(*FItems.front()).GetBounds();
    RotateRectBounds(bounds, angle);
    const int32_t width = bounds.Width();
    const int32_t height = bounds.Height();
    for (auto& frame : FItems) {
        // Work that a quit signal stops (platform/QuitSignals.h) stops between two frames; the caller's
        // step holds the whole document.
        StopIfQuitSignal();
        TFastLayerList& stack = *frame->Layers;
        TFastLayer& composite = *stack.Composite;
        composite.SetSize(width, height, stack.GetBpp());
        stack.Selection->SetSize(width, height, 1);
        for (int32_t i = 0; i < stack.Count(); ++i) {
            TCustomLayer* layer = stack.GetLayer(i);
            TDIBSurface* surface = layer->GetSurface();
            // A bare layer works on the composite itself; it has no pixels of its own to turn.
            if (!surface || surface == composite.Surface.get()) continue;
            if ((layer->Visible || allLayers) && layer->Lock != lkLocked) {
                // The backdrop of a smooth blend is what lies below this layer.
                if (smooth) stack.RefreshUpTo(i - 1);
                layer->RotateResize(angle, smooth, width, height, fillGiven, fillValue,
                                    composite.Surface.get());
            } else {
                surface->ExpandCanvas(width, height, 4, fillValue);
            }
        }
        stack.Invalidate();
    }
}

void TFrameList::MergeVisibleLayers(bool deleteMerged) {
    for (auto& frame : FItems)
        frame->Layers->MergeVisible(deleteMerged, -1);
}

bool TFrameList::AnyLayerHasLock(TQrLayerLock value) const {
    return std::any_of(FItems.begin(), FItems.end(),
                       [value](const auto& frame) { return frame->Layers->HasLock(value); });
}

namespace {

// The bits of a raw value at depth that tell colours apart (a 32-bit pixel's top byte carries none).
uint32_t ColourBits(int32_t depth) {
    if (depth <= 8) return (1u << depth) - 1u;
    if (depth == 15) return 0x7FFFu;
    if (depth == 16) return 0xFFFFu;
    return 0xFFFFFFu;
}

// Which raw values (by their colour bits) the pixels of sheet have whose alpha is not 0.
std::vector<bool> OpaqueValues(TDIBSurface& sheet, uint32_t bits) {
    std::vector<bool> used(size_t(bits) + 1, false);
    if (!sheet.AlphaPlane || sheet.GetEmpty()) return used;
    TDIBSurface& alpha = *sheet.AlphaPlane;
    for (int32_t y = 0; y < sheet.Height; ++y) {
        const uint8_t* a = alpha.GetScanLineReadOnly(y);
        for (int32_t x = 0; x < sheet.Width; ++x)
            if (a[x] != 0) used[sheet.GetPixel(x, y) & bits] = true;
    }
    return used;
}

// A key for the sheet that no pixel with alpha has: wanted when free, else the nearest free value by the
// low bits; -1 when every value is taken. At indexed depths its entry is coloured apart from every entry
// in use, so that the key means the same pixels read by colour as by index.
int32_t FreeSheetKey(TFastLayerList& stack, int32_t wanted) {
    TDIBSurface& sheet = *stack.GetLayer(0)->GetSurface();
    const int32_t depth = GetDIBColorDepth(sheet);
    const uint32_t bits = ColourBits(depth);
    const std::vector<bool> used = OpaqueValues(sheet, bits);
    const auto start = static_cast<uint32_t>(std::max(wanted, 0)) & bits;
    int64_t key = -1;
    for (uint32_t t = 0; t <= bits && key < 0; ++t)
        if (!used[(start ^ t) & bits]) key = (start ^ t) & bits;
    if (key < 0 || depth > 8) return static_cast<int32_t>(key);
    TDIBSurface& composite = *stack.Composite->Surface;
    TColorTable& table = composite.ColorTable;
    std::vector<char> inUse(table.size(), 0);
    for (size_t i = 0; i < used.size() && i < inUse.size(); ++i)
        inUse[i] = used[i];
    const auto entry = static_cast<size_t>(key);
    table[entry] = ColorToRGBQuad(ColorApart(table, inUse, int32_t(key), RGBQuadToColor(table[entry])));
    composite.UpdatePalette();
    stack.SpreadPalette();
    return static_cast<int32_t>(key);
}

// The pixels of sheet whose alpha is 0 take key; the alpha plane goes.
void KeySheet(TDIBSurface& sheet, uint32_t key) {
    if (!sheet.AlphaPlane) return;
    if (sheet.GetEmpty()) {
        sheet.FreeAlpha();
        return;
    }
    TDIBSurface& alpha = *sheet.AlphaPlane;
    for (int32_t y = 0; y < sheet.Height; ++y) {
        const uint8_t* a = alpha.GetScanLineReadOnly(y);
        for (int32_t x = 0; x < sheet.Width; ++x)
            if (a[x] == 0) sheet.SetPixel(x, y, key);
    }
    sheet.FreeAlpha();
}

// Whether the writer of a type keeps an alpha plane (GIF and JPEG files hold none).
bool WriterHoldsAlpha(const std::string& ext) {
    const std::string type = NormalizeFileTypeKey(ext);
    return type != "gif" && type != "jpg" && type != "jpeg";
}

} // namespace

TFrame* TFrameList::FirstKeyedFrame() const {
    for (const auto& frame : FItems)
        if (frame->TransColor >= 0) return frame.get();
    return nullptr;
}

int32_t TFrameList::SheetColors(TColorTable& table, bool byValue, bool keyed, int32_t& key) {
    const int32_t depth = GetBpp();
    TDIBSurface& first = CompositeOf(*FItems.front());
    // The key the sheet wants is that of the first frame with a transparent colour.
    TFrame* keyFrame = keyed ? FirstKeyedFrame() : nullptr;
    const int32_t trans = keyFrame != nullptr ? keyFrame->TransColor : -1;
    table = first.ColorTable;
    key = trans;
    if (depth > 8 || !byValue) return depth;
    // One table of every colour the frames show and the background colour. With a key, a frame's pixels
    // of its own transparent colour show nothing: they are left out, and the key gets an entry of its own
    // whose colour no other entry has.
    TDynamicRGBQuadArray colors;
    std::unordered_set<int32_t> seen;
    const auto add = [&](const TRGBQuad& quad) {
        if (seen.insert(RGBQuadToColor(quad)).second) colors.push_back(ColorToRGBQuad(RGBQuadToColor(quad)));
    };
    std::vector<uint8_t> indices;
    for (auto& frame : FItems) {
        TDIBSurface& composite = CompositeOf(*frame);
        composite.GetUsedIndices(indices);
        for (const uint8_t index : indices)
            if (trans < 0 || index != frame->TransColor) add(composite.ColorTable[index]);
    }
    if (BGColor >= 0) add(ColorToRGBQuad(BGColor));
    auto count = static_cast<int64_t>(colors.size());
    table = TColorTable{};
    std::copy_n(colors.begin(), std::min<int64_t>(count, 256), table.begin());
    if (trans >= 0) {
        const int32_t keyColor =
            RGBQuadToColor(CompositeOf(*keyFrame).ColorTable[static_cast<size_t>(std::clamp(trans, 0, 255))]);
        if (count < 256) {
            std::vector<char> inUse(table.size(), 0);
            std::fill_n(inUse.begin(), count, 1);
            table[static_cast<size_t>(count)] = ColorToRGBQuad(ColorApart(table, inUse, -1, keyColor));
            key = static_cast<int32_t>(count);
        } else {
            // Full colour: the key's colour as a pixel value ($00RRGGBB), moved off any opaque pixel later.
            key = ((keyColor & 0xFF) << 16) | (keyColor & 0xFF00) | ((keyColor >> 16) & 0xFF);
        }
        ++count;
    }
    if (count > 256) return 24;
    return count <= (1 << depth) ? depth : 8;
}

std::unique_ptr<TFrame> TFrameList::LayOutSheet(int32_t columns, int32_t margin, bool byValue,
                                                TSheetMode mode, int32_t& wanted) {
    TFrame& first = *FItems.front();
    const int64_t cellWidth = int64_t(first.Layers->GetWidth()) + 2 * int64_t(margin);
    const int64_t cellHeight = int64_t(first.Layers->GetHeight()) + 2 * int64_t(margin);
    const int64_t across = std::min(columns, Count());
    const int64_t rows = (int64_t(Count()) + columns - 1) / columns;
    const bool transparent = mode == TSheetMode::Alpha;
    const bool keyed = mode == TSheetMode::Keyed;
    const bool shown = mode == TSheetMode::Shown;

    TColorTable table{};
    const int32_t depth = SheetColors(table, byValue, keyed, wanted);
    auto sheet = std::make_unique<TFrame>(this, false);
    TFastLayerList& stack = *sheet->Layers;
    stack.SetSize(SheetExtent(across * cellWidth), SheetExtent(rows * cellHeight), depth);
    auto* layer = static_cast<TFastLayer*>(stack.GetLayer(0));
    TDIBSurface& target = *layer->Surface;
    if (mode != TSheetMode::Opaque) {
        target.CreateAlpha();
        // Margins are transparent with alpha and opaque background beside a key or what the frames show.
        if (transparent)
            target.ClearAlpha();
        else
            target.AlphaPlane->FillRect(target.AlphaPlane->GetBounds(), 255);
        if (transparent || shown) layer->SetAlphaOn(true);
    }
    TDIBSurface& sheetComposite = *stack.Composite->Surface;
    sheetComposite.ColorTable = table;
    sheetComposite.UpdatePalette();
    stack.SpreadPalette();
    target.FillRect(target.GetBounds(), sheetComposite.ColorToPixel(BGColor));

    for (int32_t i = 0; i < Count(); ++i) {
        TFrame& frame = *FItems[static_cast<size_t>(i)];
        const auto x = static_cast<int32_t>((i % columns) * cellWidth + margin);
        const auto y = static_cast<int32_t>((i / columns) * cellHeight + margin);
        TDIBSurface rendered;
        rendered.SetSwappable(false);
        TDIBSurface* source = &CompositeOf(frame);
        // A frame flattened without a transparent colour is 24 bits; a shallower sheet takes it
        // by nearest colour rather than not at all. Beside a key, a frame with a transparent colour
        // is its composite with the pixels of that colour cleared in the alpha plane.
        if (transparent || shown || (keyed && frame.TransColor >= 0)) {
            frame.RenderTo(rendered);
            source = &rendered;
        }
        TDIBSurface converted;
        converted.SetSwappable(false);
        TDIBSurface* pixels = source;
        if (byValue || GetDIBColorDepth(*source) != depth) {
            ConvertToDepthOf(*source, sheetComposite, converted);
            pixels = &converted;
        }
        target.DrawWhole(x, y, *pixels);
        if (rendered.AlphaPlane && target.AlphaPlane)
            target.AlphaPlane->DrawWhole(x, y, *rendered.AlphaPlane);
    }
    return sheet;
}

bool TFrameList::ExportSheet(const std::string& fileName, const std::string& ext, int32_t columns,
                             int32_t margin, const TFrameSaveParams& options, bool transparent) {
    // Nothing to lay out: no frames, no columns, or cells smaller than the frames.
    if (FItems.empty() || columns < 1 || margin < 0) return false;

    // Without alpha the sheet has the first keyed frame's transparent colour as its key. The pixels that
    // take it are those that were transparent in their frames (each frame's pixels of its own transparent
    // colour), followed through the sheet's alpha plane while the frames are drawn; the key then gets a
    // value no opaque pixel of the sheet has, so no opaque pixel, margin or other frame's, turns
    // transparent.
    const bool keyed = !transparent && FirstKeyedFrame() != nullptr;
    const TSheetMode mode = transparent ? TSheetMode::Alpha : keyed ? TSheetMode::Keyed : TSheetMode::Opaque;
    int32_t wanted = -1;

    // By value, every frame's colours are carried into the sheet's own table or depth; else indices are
    // copied (frames that share one palette, or deeper than 8 bits).
    const bool byValue = GetBpp() <= 8 && !PalettesEqual();
    std::unique_ptr<TFrame> sheet = LayOutSheet(columns, margin, byValue, mode, wanted);
    TFrameSaveParams params = options;
    params.Alpha = transparent;
    if (keyed) {
        int32_t key = FreeSheetKey(*sheet->Layers, wanted);
        // One palette with no entry left for the key: the sheet is made by value, where it has one.
        if (key < 0 && !byValue && GetBpp() <= 8) {
            sheet = LayOutSheet(columns, margin, true, mode, wanted);
            key = FreeSheetKey(*sheet->Layers, wanted);
        }
        auto* layer = static_cast<TFastLayer*>(sheet->Layers->GetLayer(0));
        if (key < 0 && WriterHoldsAlpha(ext)) {
            // No value is free: the transparent pixels stay in the alpha plane.
            layer->SetAlphaOn(true);
            params.Alpha = true;
        } else {
            // No value free and no alpha in the file: the nearest there is, the keyed frame's own key.
            if (key < 0) key = wanted;
            KeySheet(*layer->Surface, static_cast<uint32_t>(key));
            sheet->TransColor = key;
        }
    }

    sheet->Layers->RefreshUpTo(0);
    params.HotSpot = {0, 0};
    params.BGColor = BGColor;
    return sheet->SaveToFile(fileName, ext, params);
}

std::unique_ptr<TFrameList> TFrameList::SheetDocument(int32_t columns, int32_t margin) {
    if (FItems.empty() || columns < 1 || margin < 0) return nullptr;
    int32_t wanted = -1;
    std::unique_ptr<TFrame> sheet =
        LayOutSheet(columns, margin, GetBpp() <= 8 && !PalettesEqual(), TSheetMode::Shown, wanted);
    auto doc = std::make_unique<TFrameList>();
    doc->AssignFrom(*this, false);
    doc->SyncPal = false;
    TFrame& frame = *doc->AddFrame(false);
    frame.Assign(*sheet);
    frame.TransColor = -1;
    frame.Layers->Refresh();
    return doc;
}

// ---- Files

std::string ReadLossMessage(const std::string& fileName, const std::string& loss) {
    return Format(
        LangOr("Message", "PartlyRead",
               "%s could not be read whole: %s. What could be read is open; saving it keeps only that.")
            .c_str(),
        fileName.c_str(), loss.c_str());
}

std::string FramesLostText(int32_t first, int32_t last, int32_t count) {
    if (first == last)
        return Format(LangOr("Message", "FrameLost", "frame %d of %d could not be read").c_str(), first,
                      count);
    return Format(LangOr("Message", "FramesLost", "frames %d-%d of %d could not be read").c_str(), first,
                  last, count);
}

std::string FramesLostAfterText(int32_t frames) {
    return Format(LangOr("Message", "FramesLostAfter",
                         "the file is cut or damaged in or after frame %d; the rest could not be read")
                      .c_str(),
                  frames);
}

void TFrameList::LoadFromFile(const std::string& fileName, TSaveOption& options,
                              const TFrameLoadedEvent& onFrame, bool pick, bool raiseErrors) {
    const std::string ext = DetectFileType(fileName);
    ReadLoss.clear();
    if (HasDocumentReader(ext)) {
        ReadDocumentFile(ext, *this, fileName, options, onFrame, pick);
        if (!ReadLoss.empty()) ShowMessageBox(ReadLossMessage(fileName, ReadLoss), MainCaption, miWarning);
        return;
    }
    Clear();
    TFrame* frame = AddFrame(false);
    frame->Name = "Frame1";
    // Windowless callers treat an empty document as nothing loaded; a window shows the reason.
    try {
        ReadLoss = frame->Layers->LoadFromFile(fileName, options, pick);
    } catch (...) {
        Clear();
        if (raiseErrors) throw;
        return;
    }
    if (frame->Layers->Count() == 0) Clear();
    if (!ReadLoss.empty() && Count() > 0)
        ShowMessageBox(ReadLossMessage(fileName, ReadLoss), MainCaption, miWarning);
}

// ---- History

void TFrameList::ClearUndo() {
    History.clear();
    HistoryCursor = 0;
    HistoryTruncated = false;
    ChangeCount = 0;
    SavedHistoryCursor = Modified ? -1 : 0;
}

} // namespace vell
