// Frames on the clipboard: copying them as one block, pasting them as new frames or as layers of the
// existing ones, and a plain clipboard bitmap as a new image.
#include "document/FrameClipboard.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "document/CustomLayer.h"
#include "document/DocumentKeys.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "document/UndoSteps.h"
#include "platform/Clipboard.h"
#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/NearestColor.h"
#include "services/Lang.h"
#include "services/Settings.h"

namespace vell {

TFrameClipRecordIO FrameClipRecordIO;

std::string ClipDataBrokenMessage() {
    if (LangManager) {
        std::string text = LangManager->GetText("Message", "ClipDataBroken");
        if (!text.empty()) return text;
    }
    return "The frames on the clipboard cannot be read.";
}

std::string PastedFramesFittedNote(int64_t pixels) {
    return Format(LangOr("Message", "PastedFramesFitted",
                         "The pasted frames took this image's single palette, which has no room for all "
                         "their colors: %lld pixels show the nearest color it has.")
                      .c_str(),
                  static_cast<long long>(pixels));
}

namespace {

void PutI32(uint8_t* at, int32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}

int32_t GetI32(const uint8_t* at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(at[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

bool ValidDepth(int32_t bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24 || bpp == 32;
}

template <typename Hook> const Hook& Need(const Hook& hook) {
    if (!hook) throw EStreamError(ClipDataBrokenMessage());
    return hook;
}

// The block's header, and the stream placed at its first record; false when the block is malformed.
bool ReadClipBlock(const std::vector<uint8_t>& block, TReadOnlyMemoryStream& stream, TFrameClipHeader& header) {
    if (!ReadFrameClipHeader(block.data(), static_cast<int64_t>(block.size()), header)) return false;
    stream.SetPosition(FrameClipHeaderSize);
    return true;
}

std::vector<uint8_t> ClipboardFramesBlock() {
    std::vector<uint8_t> data;
    ClipboardGetData(ClipFormatFrames, data);
    return data;
}

int64_t PlaneBytes(int64_t width, int64_t height, int32_t depth) {
    return (width * depth + 31) / 32 * 4 * height;
}

// The pixel bytes of a stack: its layers and its composite.
int64_t StackBytes(int64_t width, int64_t height, int32_t depth, int64_t layers) {
    return PlaneBytes(width, height, depth) * (layers + 1);
}

int64_t StackBytes(const TFastLayerList& stack) {
    return StackBytes(stack.GetWidth(), stack.GetHeight(), stack.GetBpp(), stack.Count());
}

// Pixel memory a paste adds to the document, counted against the load limit: each record is read
// within the record reader's own limit, and what the records add up to is counted here, before the
// document's frames are fitted or resized to a block that may claim any size.
class TPasteBudget {
public:
    void Spend(int64_t bytes) {
        FUsed += bytes;
        if (FUsed > GetLoadPixelLimit())
            throw EOutOfResources(LangOr("Message", "OutOfMemory", "There is not enough memory."));
    }

private:
    int64_t FUsed = 0;
};

// A record read into a new frame must have the block's depth. Where the paste takes the block's size
// (adopting its format, or into a document without a size) the record must have that size too: a
// header whose size no record backs is refused before anything is allocated at it. Otherwise the
// frame is fitted to the document's size.
void FitReadFrame(TFrame& frame, int32_t width, int32_t height, int32_t depth, bool blockSize,
                  TPasteBudget& budget) {
    TFastLayerList& stack = *frame.Layers;
    if (stack.GetBpp() != depth) throw EReadError(ClipDataBrokenMessage());
    budget.Spend(StackBytes(stack));
    if (stack.GetWidth() == width && stack.GetHeight() == height) return;
    if (blockSize) throw EReadError(ClipDataBrokenMessage());
    budget.Spend(StackBytes(width, height, depth, stack.Count()));
    stack.SetSize(width, height, depth);
}

// The frame as the window shows it, its composite: each pixel's colour with $FF000000 set, 0 where it shows
// nothing (the frame's key, or no alpha).
std::vector<uint32_t> ShownPixels(TFrame& frame) {
    frame.Layers->Update();
    TDIBSurface& composite = *frame.Layers->Composite->Surface;
    std::vector<uint32_t> shown(size_t(composite.Width) * size_t(composite.Height));
    for (int32_t y = 0; y < composite.Height; ++y)
        for (int32_t x = 0; x < composite.Width; ++x) {
            const uint32_t pixel = composite.GetPixel(x, y);
            if (int64_t(pixel) == frame.TransColor ||
                (composite.AlphaPlane && composite.AlphaPlane->GetPixel(x, y) == 0))
                continue;
            uint8_t r, g, b;
            composite.PixelToRGB(pixel, r, g, b);
            shown[size_t(y) * size_t(composite.Width) + size_t(x)] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return shown;
}

bool SameRgb(const TRGBQuad& a, const TRGBQuad& b) {
    return a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue;
}

bool SameColors(const TColorTable& a, const TColorTable& b, int32_t count) {
    return std::equal(a.begin(), a.begin() + count, b.begin(), SameRgb);
}

void TakeTable(TDIBSurface& surface, const TColorTable& table) {
    surface.ColorTable = table;
    surface.UpdatePalette();
}

bool HasColor(const TColorTable& table, int32_t count, const TRGBQuad& c) {
    return std::any_of(table.begin(), table.begin() + count,
                       [&c](const TRGBQuad& e) { return SameRgb(e, c); });
}

// The colours the pasted frames (their stacks in pasted) show that table lacks go into entries no other
// frame uses (by a pixel, a key or the background its composite is filled with), as long as there are
// such entries: the other frames show what they showed, and the pasted ones keep those colours.
void TakeMissingColors(TFrameList& doc, const std::unordered_set<const TFastLayerList*>& pasted,
                       TColorTable& table, int32_t entries) {
    std::array<bool, 256> used{};
    std::vector<uint8_t> indices;
    auto mark = [&used, entries](int64_t index) {
        if (index >= 0 && index < entries) used[size_t(index)] = true;
    };
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        if (pasted.count(frame.Layers.get()) > 0) continue;
        for (TCustomLayer* layer : frame.Layers->ShownPixelLayers()) {
            layer->GetSurface()->GetUsedIndices(indices);
            for (uint8_t index : indices)
                mark(index);
            mark(TLayerOwnKey::Get(*layer));
        }
        mark(frame.TransColor);
        mark(frame.Layers->BackgroundPixel());
    }
    // Taken from the last entry down: the first ones (entry 0 is a GIF's background) stay as they were.
    int32_t free = entries - 1;
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        if (pasted.count(frame.Layers.get()) == 0) continue;
        for (TCustomLayer* layer : frame.Layers->ShownPixelLayers()) {
            TDIBSurface& surface = *layer->GetSurface();
            surface.GetUsedIndices(indices);
            for (uint8_t index : indices) {
                // Pixels of a key show nothing: their colour need not be kept.
                if (index == TLayerOwnKey::Get(*layer) || index == frame.TransColor) continue;
                TRGBQuad color = surface.ColorTable[index];
                color.rgbReserved = 0;
                if (HasColor(table, entries, color)) continue;
                while (free >= 0 && used[size_t(free)])
                    --free;
                if (free < 0) return;
                table[size_t(free)] = color;
                used[size_t(free)] = true;
            }
        }
    }
}

// In a document of one palette, the pasted frames first .. first + count - 1 take the palette of frame
// from, which takes the colours they show that it lacks into entries no other frame uses: each layer's
// pixels go to the entry of their colour, or the nearest colour where the palette has no room, and the
// pixels a key makes transparent stay so, the keys taking entries no opaque pixel of their frame uses.
// Returns the number of pixels that show another colour than before.
int64_t FitToSharedPalette(TFrameList& doc, int32_t first, int32_t count, int32_t from) {
    const int32_t depth = doc.GetBpp();
    if (!doc.SyncPal || depth < 1 || depth > 8 || from < 0 || from >= doc.Count()) return 0;
    const int32_t entries = 1 << depth;
    TColorTable table = doc.GetFrameRaw(from)->Layers->Composite->Surface->ColorTable;
    std::vector<TFrame*> frames;
    std::unordered_set<const TFastLayerList*> stacks;
    for (int32_t i = std::max(first, 0); i < first + count && i < doc.Count(); ++i) {
        TFrame* frame = doc.GetFrameRaw(i);
        if (i == from || SameColors(frame->Layers->Composite->Surface->ColorTable, table, entries)) continue;
        frames.push_back(frame);
        stacks.insert(frame->Layers.get());
    }
    if (frames.empty()) return 0;
    const TColorTable shared = table;
    TakeMissingColors(doc, stacks, table, entries);
    if (!SameColors(table, shared, entries)) {
        // Only entries no other frame uses change.
        TFastLayerList& source = *doc.GetFrameRaw(from)->Layers;
        TakeTable(*source.Composite->Surface, table);
        source.SpreadPalette();
        for (int32_t i = 0; i < doc.Count(); ++i)
            if (i != from && stacks.count(doc.GetFrameRaw(i)->Layers.get()) == 0) {
                TakeTable(*doc.GetFrameRaw(i)->Layers->Composite->Surface, table);
                doc.GetFrameRaw(i)->Layers->SpreadPalette();
            }
    }
    std::vector<std::vector<uint32_t>> before;
    for (TFrame* frame : frames)
        before.push_back(ShownPixels(*frame));
    TDocumentKeys keys(doc, false, [&stacks](TFastLayer& layer) { return stacks.count(layer.Owner) > 0; });
    TNearestColorCache nearest(table.data(), entries);
    auto mapOf = [&](const TColorTable& old) {
        std::array<uint8_t, 256> map{};
        for (size_t i = 0; i < size_t(entries); ++i)
            map[i] = uint8_t(nearest.Find(old[i].rgbRed, old[i].rgbGreen, old[i].rgbBlue));
        return map;
    };
    for (TFrame* frame : frames) {
        TDIBSurface& composite = *frame->Layers->Composite->Surface;
        for (TCustomLayer* layer : frame->Layers->ShownPixelLayers()) {
            TDIBSurface& surface = *layer->GetSurface();
            if (&surface == &composite) continue;
            const std::array<uint8_t, 256> map = mapOf(surface.ColorTable);
            MapPixelIndices(surface, map);
            TakeTable(surface, table);
            const int32_t own = TLayerOwnKey::Get(*layer);
            if (own >= 0 && own < entries) TLayerOwnKey::Set(*layer, map[size_t(own)]);
        }
        if (frame->TransColor >= 0 && frame->TransColor < entries)
            frame->TransColor = mapOf(composite.ColorTable)[size_t(frame->TransColor)];
        TakeTable(composite, table);
        frame->Layers->Invalidate();
    }
    keys.Place(doc);
    int64_t changed = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        // A key may have given its entry a colour of its own, which no opaque pixel of the frame shows:
        // the frame keeps the palette it shares.
        TakeTable(*frames[k]->Layers->Composite->Surface, table);
        frames[k]->Layers->SpreadPalette();
        frames[k]->Layers->Invalidate();
        const std::vector<uint32_t> after = ShownPixels(*frames[k]);
        for (size_t i = 0; i < after.size() && i < before[k].size(); ++i)
            changed += after[i] != before[k][i];
    }
    return changed;
}

} // namespace

void WriteFrameClipHeader(TStream& stream, const TFrameClipHeader& header) {
    uint8_t record[FrameClipHeaderSize] = {};
    PutI32(record + 0, header.Version);
    PutI32(record + 4, header.Width);
    PutI32(record + 8, header.Height);
    PutI32(record + 12, header.Bpp);
    PutI32(record + 16, header.Count);
    record[20] = header.SyncPal;
    record[21] = header.Randomized;
    record[22] = header.CompType;
    PutI32(record + 24, header.BGColor);
    PutI32(record + 28, header.BlockWidth);
    PutI32(record + 32, header.BlockHeight);
    record[36] = header.NotFillBG;
    record[37] = header.CompLevel;
    stream.WriteBuffer(record, FrameClipHeaderSize);
}

bool ReadFrameClipHeader(const uint8_t* data, int64_t size, TFrameClipHeader& header) {
    if (data == nullptr || size < FrameClipHeaderSize) return false;
    TFrameClipHeader h;
    h.Version = GetI32(data);
    h.Width = GetI32(data + 4);
    h.Height = GetI32(data + 8);
    h.Bpp = GetI32(data + 12);
    h.Count = GetI32(data + 16);
    h.SyncPal = data[20];
    h.Randomized = data[21];
    h.CompType = data[22];
    h.BGColor = GetI32(data + 24);
    h.BlockWidth = GetI32(data + 28);
    h.BlockHeight = GetI32(data + 32);
    h.NotFillBG = data[36];
    h.CompLevel = data[37];
    const int64_t records = size - FrameClipHeaderSize;
    if (h.Version < 100 || h.Version > 200 || h.Width < 1 || h.Width > 65535 || h.Height < 1 ||
        h.Height > 65535 || !ValidDepth(h.Bpp) || h.Count < 0 ||
        int64_t(h.Count) * MinFrameClipRecord > records)
        return false;
    header = h;
    return true;
}

void TFrameList::CopyFramesToClipboard(const std::vector<int32_t>& frames) {
    if (Count() == 0) return;
    const auto& write = Need(FrameClipRecordIO.WriteFrame);
    std::vector<int32_t> chosen;
    for (int32_t i = 0; i < Count(); ++i)
        if (std::find(frames.begin(), frames.end(), i) != frames.end()) chosen.push_back(i);
    TFastLayerList& first = *GetFrameRaw(0)->Layers;
    TFrameClipHeader header;
    header.Width = first.GetWidth();
    header.Height = first.GetHeight();
    header.Bpp = GetBpp();
    header.Count = static_cast<int32_t>(chosen.size());
    header.SyncPal = SyncPal ? 1 : 0;
    header.BGColor = BGColor;
    header.NotFillBG = NotFillBG ? 1 : 0;
    TMemoryStream stream;
    WriteFrameClipHeader(stream, header);
    for (int32_t i : chosen)
        write(*GetFrameRaw(i), stream, header);
    std::vector<TClipboardItem> items(1);
    items[0].Format = ClipFormatFrames;
    items[0].Data = std::move(stream.Data());
    ClipboardSetData(std::move(items));
}

int32_t TFrameList::PasteFrames(int32_t index, TFrameClipHeader& header, bool adoptFormat,
                                bool adoptSettings) {
    return PasteFrames(ClipboardFramesBlock(), index, header, adoptFormat, adoptSettings);
}

int32_t TFrameList::PasteFrames(const std::vector<uint8_t>& block, int32_t index, TFrameClipHeader& header,
                                bool adoptFormat, bool adoptSettings, int64_t* fitted) {
    if (fitted) *fitted = 0;
    if (Count() == 0) return 0;
    TReadOnlyMemoryStream stream(block.data(), static_cast<int64_t>(block.size()));
    if (!ReadClipBlock(block, stream, header)) return 0;
    if (!adoptFormat && header.Bpp != GetBpp()) return 0;
    if (index < 0 || header.Count == 0) return header.Count;
    const auto& read = Need(FrameClipRecordIO.ReadFrame);

    TFastLayerList& first = *GetFrameRaw(0)->Layers;
    const bool hadSize = first.GetWidth() > 0 && first.GetHeight() > 0;
    const bool blockSize = adoptFormat || !hadSize;
    const int32_t width = blockSize ? header.Width : first.GetWidth();
    const int32_t height = blockSize ? header.Height : first.GetHeight();
    if (adoptSettings) {
        SetSyncPal(header.SyncPal != 0);
        SetNotFillBG(header.NotFillBG != 0);
        SetBGColor(header.BGColor);
    }
    // The records come first: the document's frames take the block's size only once records of that
    // size have been read.
    TPasteBudget budget;
    index = std::min(index, Count());
    for (int32_t i = 0; i < header.Count; ++i) {
        TFrame* frame = InsertFrame(index + i, false);
        try {
            read(*frame, stream, header);
            FitReadFrame(*frame, width, height, header.Bpp, blockSize, budget);
        } catch (...) {
            DeleteFrame(index + i);
            throw;
        }
    }
    if (adoptFormat) {
        const auto own = [&](int32_t i) { return i < index || i >= index + header.Count; };
        for (int32_t i = 0; i < Count(); ++i)
            if (own(i)) budget.Spend(StackBytes(width, height, header.Bpp, GetFrameRaw(i)->Layers->Count()));
        for (int32_t i = 0; i < Count(); ++i)
            if (own(i)) GetFrameRaw(i)->Layers->SetSize(width, height, header.Bpp);
    }
    // Frames of one palette share it: the pasted frames take the document's (the first pasted frame's
    // where the document takes the block's format), showing their colours as near as it has them.
    const int32_t from = adoptFormat ? index : index > 0 ? 0 : index + header.Count;
    const int64_t recoloured = FitToSharedPalette(*this, index, header.Count, from);
    if (fitted) *fitted = recoloured;
    if (adoptFormat && SyncPal) CopyPaletteToAll(index);
    return header.Count;
}

int32_t TFrameList::PasteFramesAsLayers(int32_t index, int32_t& width, int32_t& height, int32_t& depth) {
    return PasteFramesAsLayers(ClipboardFramesBlock(), index, width, height, depth);
}

int32_t TFrameList::PasteFramesAsLayers(const std::vector<uint8_t>& block, int32_t index, int32_t& width,
                                        int32_t& height, int32_t& depth, int64_t* fitted) {
    if (fitted) *fitted = 0;
    if (Count() == 0) return 0;
    TReadOnlyMemoryStream stream(block.data(), static_cast<int64_t>(block.size()));
    TFrameClipHeader header;
    if (!ReadClipBlock(block, stream, header)) return 0;
    width = header.Width;
    height = header.Height;
    depth = header.Bpp;
    TFastLayerList& first = *GetFrameRaw(0)->Layers;
    if (first.GetWidth() != width || first.GetHeight() != height || GetBpp() != depth) return 0;
    if (index < 0) return header.Count;
    const int32_t existing = Count();
    const auto& read = Need(FrameClipRecordIO.ReadFrame);
    const auto& append = Need(FrameClipRecordIO.ReadFrameIntoExisting);
    TPasteBudget budget;
    for (int32_t i = 0; i < header.Count; ++i) {
        const int32_t target = index + i;
        if (target < Count()) {
            const int32_t before = GetFrameRaw(target)->Layers->Count();
            append(*GetFrameRaw(target), stream, header);
            budget.Spend(PlaneBytes(width, height, depth) * (GetFrameRaw(target)->Layers->Count() - before));
            GetFrameRaw(target)->Layers->Invalidate();
            continue;
        }
        TFrame* frame = AddFrame(false);
        try {
            read(*frame, stream, header);
            FitReadFrame(*frame, width, height, depth, false, budget);
        } catch (...) {
            DeleteFrame(Count() - 1);
            throw;
        }
    }
    // Frames added past the end share the document's one palette too.
    const int64_t recoloured = FitToSharedPalette(*this, existing, Count() - existing, 0);
    if (fitted) *fitted = recoloured;
    return header.Count;
}

bool ReadClipboardDIB(TDIBSurface& image) {
    std::vector<uint8_t> data;
    if (!ClipboardGetData(ClipFormatDIB, data)) return false;
    image.SetSwappable(false);
    image.LoadFromClipboardFormat(TDIB::CF_DIB, data.data(), static_cast<int64_t>(data.size()));
    return !image.GetEmpty();
}

bool TFrameList::PasteDIBAsImage() {
    TDIBSurface image;
    if (!ReadClipboardDIB(image)) return false;
    SetBGColor(AppSettings.DefBGCol);
    if (Count() == 0) AddFrame(false);
    TFastLayerList& stack = *GetFrameRaw(0)->Layers;
    const int32_t depth = image.BitCount == 32 ? 24 : GetDIBColorDepth(image);
    stack.SetSize(image.Width, image.Height, depth);
    if (stack.Count() == 0) stack.AddLayer(true, false);
    stack.Composite->Surface->ColorTable = image.ColorTable;
    stack.Composite->Surface->UpdatePalette();
    stack.SpreadPalette();
    auto* layer = static_cast<TFastLayer*>(stack.GetLayer(0));
    TDIBSurface& s = *layer->Surface;
    if (image.BitCount == 32) {
        s.DrawConverted(0, 0, image, -1);
        s.SetAlphaFrom32(image);
        // Top bytes that are all 0, as many programs leave them, carry no alpha.
        KeepAlphaOrOpaque(s);
        layer->SetAlphaOn(true);
    } else {
        s.DrawWhole(0, 0, image);
        s.FreeAlpha();
        layer->AlphaOn = false;
    }
    stack.Invalidate();
    return true;
}

} // namespace vell
