#include "editor/pipelines/SaveDocument.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/CompositeShare.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "document/LayerKeys.h"
#include "formats/AniList.h"
#include "formats/AviDocument.h"
#include "formats/GifDocument.h"
#include "formats/NativeFormat.h"
#include "formats/PipelineServices.h"
#include "platform/FnvHash.h"
#include "platform/Stream.h"
#include "raster/DIB.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

namespace {

// A language text of section Message with its "%s" replaced by what.
std::string MessageWith(const char* key, const char* fallback, const std::string& what) {
    std::string text = LangManager ? LangManager->GetText("Message", key) : std::string();
    if (text.empty()) text = fallback;
    const size_t at = text.find("%s");
    if (at != std::string::npos) return text.substr(0, at) + what + text.substr(at + 2);
    return what.empty() ? text : text + " " + what;
}

// Where nothing shows in a GIF: the pixels of the stack (rows from the top) that its visible layers leave
// below half cover. Empty when no visible layer carries alpha (the composite then covers the whole frame).
std::vector<bool> ClearPixels(TFastLayerList& stack) {
    const std::vector<uint8_t> cover = ShownCoverage(stack);
    std::vector<bool> clear(cover.size());
    for (size_t i = 0; i < cover.size(); ++i)
        clear[i] = cover[i] < 128;
    return clear;
}

using TClearMask = std::shared_ptr<const std::vector<bool>>;

using TInputs = std::vector<uintptr_t>;

struct TInputsHash {
    size_t operator()(const TInputs& inputs) const {
        TTableHash h;
        for (uintptr_t part : inputs)
            h.Add(uint64_t(part));
        return size_t(h.Value());
    }
};

uintptr_t Part(int64_t value) {
    return uintptr_t(uint64_t(value));
}

// Everything ShownCoverage reads of the stack, images by identity: equal inputs give equal coverage.
TInputs CoverageInputs(TFastLayerList& stack, TImageHold& hold) {
    TInputs inputs{Part(stack.GetWidth()), Part(stack.GetHeight())};
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (!layer->Visible || layer->Temporary) continue;
        TDIBSurface* s = layer->GetSurface();
        if (!layer->IsPixelLayer() || s == nullptr) {
            inputs.push_back(Part(-1));
            continue;
        }
        const bool alpha = layer->HasAlpha();
        inputs.insert(inputs.end(), {Part(alpha), hold.Hold(s->Image()),
                                     s->AlphaPlane != nullptr ? hold.Hold(s->AlphaPlane->Image()) : 0,
                                     Part(layer->GetAlpha()), Part(layer->Left), Part(layer->Top)});
        // The keys it shows transparent by, its frame's included, closed by a part no key can be.
        for (int32_t key : KeysShownBy(*layer, *layer))
            inputs.push_back(Part(key));
        inputs.push_back(Part(-1));
    }
    return inputs;
}

// What a fill of a layer's clear pixels reads: its image (pixels and colour table), its place, the mask.
// Empty where no other frame can have the same (an image nothing else holds: holding it would keep it
// beyond its frame) or where the surface's colour table has edits its image does not hold yet.
TInputs FillInputs(TCustomLayer& layer, TDIBSurface& s, const TClearMask& clear, int64_t extra,
                   TImageHold& hold) {
    if (s.Image().RefCount() <= 1 ||
        std::memcmp(s.ColorTable.data(), s.ImageColorTable().data(), sizeof(TColorTable)) != 0)
        return {};
    return {hold.Hold(s.Image()), Part(layer.Left), Part(layer.Top), reinterpret_cast<uintptr_t>(clear.get()),
            Part(extra)};
}

// Calls f(x, y, i) for each pixel x, y of layer (at its place in a stack width pixels wide) whose stack
// pixel i is set in clear.
template <typename F> void ForClearPixels(const std::vector<bool>& clear, int32_t width, TCustomLayer& layer,
                                          TDIBSurface& s, F&& f) {
    if (width <= 0) return;
    const int32_t height = int32_t(clear.size() / size_t(width));
    const int32_t y0 = std::max(0, layer.Top), y1 = std::min(height, layer.Top + s.Height);
    const int32_t x0 = std::max(0, layer.Left), x1 = std::min(width, layer.Left + s.Width);
    for (int32_t y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * size_t(width);
        for (int32_t x = x0; x < x1; ++x)
            if (clear[row + size_t(x)]) f(x - layer.Left, y - layer.Top);
    }
}

// Whether any pixel of the layer is set in clear.
bool AnyClearPixel(const std::vector<bool>& clear, int32_t width, TCustomLayer& layer, TDIBSurface& s) {
    bool any = false;
    ForClearPixels(clear, width, layer, s, [&](int32_t, int32_t) { any = true; });
    return any;
}

// How many of an indexed layer's pixels that are not set in clear use each entry of its table.
std::vector<int64_t> EntryUses(TCustomLayer& layer, TDIBSurface& s, const std::vector<bool>& clear,
                               int32_t width) {
    const size_t entries = size_t(1) << GetDIBColorDepth(s);
    std::vector<int64_t> uses(entries, 0);
    const TDIBRows pixels(s, false);
    for (int32_t y = 0; y < s.Height; ++y) {
        const int32_t sy = y + layer.Top;
        const bool inside = sy >= 0 && width > 0 && size_t(sy) < clear.size() / size_t(width);
        const size_t row = inside ? size_t(sy) * size_t(width) : 0;
        for (int32_t x = 0; x < s.Width; ++x) {
            const int32_t sx = x + layer.Left;
            const bool isClear = inside && sx >= 0 && sx < width && clear[row + size_t(sx)];
            if (!isClear) ++uses[pixels.Get(x, y) % entries];
        }
    }
    return uses;
}

// A 1- or 4-bit copy some of whose frames with clear pixels show every entry of their tables: every frame
// goes to the next depth with its indexes (a GIF table grows as well), so those pixels get an entry of
// their own instead of taking one a colour needs.
void WidenForClearPixels(TFrameList& copy, const std::vector<TClearMask>& clear) {
    const int32_t depth = copy.GetBpp();
    if (depth >= 8) return;
    bool full = false;
    for (int32_t f = 0; f < copy.Count() && !full; ++f) {
        TFrame& frame = *copy.GetFrameRaw(f);
        if (clear[size_t(f)]->empty() || frame.TransColor >= 0) continue;
        TCustomLayer& layer = *frame.Layers->GetLayer(0);
        const std::vector<int64_t> uses =
            EntryUses(layer, *layer.GetSurface(), *clear[size_t(f)], frame.Layers->GetWidth());
        full = std::find(uses.begin(), uses.end(), 0) == uses.end();
    }
    if (!full) return;
    const int32_t wider = depth == 1 ? 4 : 8;
    for (int32_t f = 0; f < copy.Count(); ++f) {
        TFastLayerList& stack = *copy.GetFrameRaw(f)->Layers;
        for (int32_t i = 0; i < stack.Count(); ++i)
            if (TDIBSurface* s = stack.GetLayer(i)->GetSurface()) s->SetBitCount(wider);
        stack.Composite->Surface->SetBitCount(wider);
        stack.Invalidate();
    }
}

// The index the clear pixels of an indexed layer take: one no other pixel uses, or, when those use every
// index, the least used one, whose pixels move to the nearest other colour. -1 above 8 bits.
int32_t FreeIndexFor(TCustomLayer& layer, TDIBSurface& s, const std::vector<bool>& clear, int32_t width) {
    const int32_t depth = GetDIBColorDepth(s);
    if (depth > 8) return -1;
    const size_t entries = size_t(1) << depth;
    const std::vector<int64_t> uses = EntryUses(layer, s, clear, width);
    for (size_t i = entries; i-- > 0;)
        if (uses[i] == 0) return int32_t(i);
    const size_t freed = size_t(std::min_element(uses.begin(), uses.end()) - uses.begin());
    const TRGBQuad& q = s.ColorTable[freed];
    size_t nearest = freed == 0 ? 1 : 0;
    int32_t best = -1;
    for (size_t i = 0; i < entries; ++i) {
        const TRGBQuad& c = s.ColorTable[i];
        const int32_t d = (c.rgbRed - q.rgbRed) * (c.rgbRed - q.rgbRed) +
                          (c.rgbGreen - q.rgbGreen) * (c.rgbGreen - q.rgbGreen) +
                          (c.rgbBlue - q.rgbBlue) * (c.rgbBlue - q.rgbBlue);
        if (i != freed && (best < 0 || d < best)) nearest = i, best = d;
    }
    const TDIBRows pixels(s, true);
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            if (pixels.Get(x, y) % entries == freed) pixels.Set(x, y, uint32_t(nearest));
    return int32_t(freed);
}

// Gives the layer's pixels that are set in clear the raw value.
void FillClearPixels(TCustomLayer& layer, TDIBSurface& s, const std::vector<bool>& clear, int32_t width,
                     uint32_t value) {
    if (!AnyClearPixel(clear, width, layer, s)) return;
    const TDIBRows pixels(s, true);
    ForClearPixels(clear, width, layer, s, [&](int32_t x, int32_t y) { pixels.Set(x, y, value); });
}

bool NeedsGifCopy(TFrameList& doc) {
    return doc.GetBpp() > 8 || AnyFrameShowsAlpha(doc);
}

// A document as a GIF shows it: a copy with its visible layers merged into one, at the document's depth,
// and for each frame the pixels that show nothing (empty: none).
struct TGifCopy {
    std::unique_ptr<TFrameList> Frames;
    std::vector<TClearMask> Clear;
    bool AnyClear = false;
};

// A deeper frame's transparent colour: its pixels join the frame's clear ones (what the writer of the
// frames' changes leaves out), and the frame keeps it, so that the reduction keeps it apart as the Colour
// Depth command does.
void KeyToClear(TFrame& frame, TCustomLayer& layer, TDIBSurface& s, TClearMask& cleared, int32_t width,
                int32_t height) {
    if (frame.TransColor < 0 || GetDIBColorDepth(s) <= 8) return;
    const uint32_t key = uint32_t(frame.TransColor);
    std::vector<bool> mask = cleared->empty() ? std::vector<bool>(size_t(width) * size_t(height)) : *cleared;
    bool any = false;
    const TDIBRows pixels(s, false);
    for (int32_t y = std::max(0, layer.Top); y < std::min(height, layer.Top + s.Height); ++y)
        for (int32_t x = std::max(0, layer.Left); x < std::min(width, layer.Left + s.Width); ++x)
            if (pixels.Get(x - layer.Left, y - layer.Top) == key) {
                mask[size_t(y) * size_t(width) + size_t(x)] = true;
                any = true;
            }
    if (any) cleared = std::make_shared<const std::vector<bool>>(std::move(mask));
}

TGifCopy MergedCopyForGif(TFrameList& doc) {
    auto copy = std::make_unique<TFrameList>();
    copy->AssignFrom(doc, false);
    std::vector<TClearMask> clear(size_t(doc.Count()));
    bool anyClear = false;
    // The copy is made a frame at a time, and frames that repeat a picture hold one copy of it and, until
    // the refresh below builds them again, one composite. Work that reads the same inputs as for an earlier
    // frame (its coverage, the fills of its clear pixels) takes that frame's result instead of being done
    // again.
    TRepeatedPictures repeats;
    std::unordered_map<const TDIBSharedImage*, int32_t> firstShowing;
    TImageHold hold;
    std::unordered_map<TInputs, TClearMask, TInputsHash> coverages;
    std::unordered_map<TInputs, std::unique_ptr<TDIB>, TInputsHash> filled;
    const TClearMask none = std::make_shared<const std::vector<bool>>();
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFastLayerList& source = *doc.GetFrameRaw(f)->Layers;
        copy->AddFrame(false)->Assign(*doc.GetFrameRaw(f));
        TFastLayerList& layers = *copy->GetFrameRaw(f)->Layers;
        layers.Update();
        TClearMask& cleared = clear[size_t(f)];
        {
            // Read from the document's frame, whose images the copy's layers copy: the copy's own are new.
            TInputs inputs = CoverageInputs(source, hold);
            if (const auto known = coverages.find(inputs); known != coverages.end()) {
                cleared = known->second;
            } else {
                std::vector<bool> mask = ClearPixels(layers);
                cleared = mask.empty() ? none : std::make_shared<const std::vector<bool>>(std::move(mask));
                coverages.emplace(std::move(inputs), cleared);
            }
        }
        anyClear = anyClear || !cleared->empty();
        layers.MergeVisible(true, -1);
        // What does not show is not in the file; one layer always stays.
        for (int32_t i = layers.Count() - 1; i >= 0 && layers.Count() > 1; --i)
            if (!layers.GetLayer(i)->Visible) layers.DeleteLayer(i);
        TCustomLayer& merged = *layers.GetLayer(0);
        TDIBSurface& s = *merged.GetSurface();
        merged.AlphaOn = false;
        s.FreeAlpha();
        KeyToClear(*copy->GetFrameRaw(f), merged, s, cleared, layers.GetWidth(), layers.GetHeight());
        anyClear = anyClear || !cleared->empty();
        const int32_t key = copy->GetFrameRaw(f)->TransColor;
        if (!cleared->empty() && copy->GetBpp() > 8) {
            // Before the reduction clear pixels take the frame's transparent colour, or, without one, a
            // colour the frame has anyway, so they cost the palette nothing.
            const int32_t width = layers.GetWidth();
            // The one layer copies the document's one layer: keyed by the image it copies.
            TDIBSurface* shown = source.Count() == 1 && layers.Count() == 1 ? source.GetLayer(0)->GetSurface() : nullptr;
            TInputs inputs =
                shown != nullptr && shown->Width == s.Width && shown->Height == s.Height &&
                        shown->BitCount == s.BitCount
                    ? FillInputs(merged, *shown, cleared, (int64_t(width) << 32) | uint32_t(key), hold)
                    : TInputs{};
            const auto known = inputs.empty() ? filled.end() : filled.find(inputs);
            if (known != filled.end()) {
                s.TDIB::Assign(known->second.get());
            } else {
                const auto opaque = std::find(cleared->begin(), cleared->end(), false);
                const size_t at = opaque == cleared->end() ? 0 : size_t(opaque - cleared->begin());
                const uint32_t fill = key >= 0 ? uint32_t(key)
                                               : s.GetPixel(int32_t(at % size_t(width)) - merged.Left,
                                                            int32_t(at / size_t(width)) - merged.Top);
                FillClearPixels(merged, s, *cleared, width, fill);
                if (!inputs.empty()) {
                    auto result = std::make_unique<TDIB>();
                    result->Assign(&s);
                    filled.emplace(std::move(inputs), std::move(result));
                }
            }
        }
        const TDIBSharedImage* from = layers.Count() == 1 ? DrawnFrom(source) : nullptr;
        if (repeats.Made(from, s)) {
            TFastLayerList& first = *copy->GetFrameRaw(firstShowing.at(from))->Layers;
            layers.Composite->Surface->ShareFrom(*first.Composite->Surface);
        } else if (from != nullptr) {
            firstShowing.try_emplace(from, f);
        }
        layers.Invalidate();
    }
    filled.clear();
    copy->RefreshAll();
    return TGifCopy{std::move(copy), std::move(clear), anyClear};
}

// Whether the frames of a deeper document show at most limit colours together.
bool FitsOneTable(TFrameList& doc, size_t limit) {
    std::unordered_set<uint32_t> colors;
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TDIBSurface& s = *doc.GetFrameRaw(f)->Layers->Composite->Surface;
        const TDIBRows pixels(s, false);
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x)
                if (colors.insert(pixels.Get(x, y)).second && colors.size() > limit) return false;
    }
    return true;
}

// Whether a frame's clear pixels need an index of their own beside its colours: it has some, and no
// transparent colour (whose entry the reduction keeps).
bool NeedsFreeIndex(const TFrame& frame, const TClearMask& clear) {
    return !clear->empty() && frame.TransColor < 0;
}

// How many colours of a deeper copy's frames one table holds: one entry less where clear pixels need one.
size_t TableRoom(const TGifCopy& merged) {
    for (int32_t f = 0; f < merged.Frames->Count(); ++f)
        if (NeedsFreeIndex(*merged.Frames->GetFrameRaw(f), merged.Clear[size_t(f)])) return 255;
    return 256;
}

// GIF holds at most 256 colours and one transparent colour: the merged copy reduced to 8 bits as the Colour
// Depth command reduces it (transparent colours kept apart), each frame to a table of its own, whose clear
// pixels take the frame's transparent colour.
std::unique_ptr<TFrameList> ReducedCopyForGif(TGifCopy merged) {
    std::unique_ptr<TFrameList>& copy = merged.Frames;
    const std::vector<TClearMask>& clear = merged.Clear;
    TImageHold hold;
    // One index is kept free for clear pixels without a transparent colour. Where the frames' colours
    // together do not fit one table, each frame is reduced to a table of its own (one for all would recolour
    // frames that each fit one), with the free index only where the frame needs it.
    const size_t room = TableRoom(merged);
    const bool deep = copy->GetBpp() > 8;
    if (deep && FitsOneTable(*copy, room)) {
        ConvertFrameListColorDepth(*copy, 3, 8, int32_t(room) - 1, false);
    } else if (deep) {
        // A frame alone is reduced as a document of that one frame: with its palette its own.
        const bool syncPal = copy->SyncPal;
        copy->SyncPal = false;
        // Frames that repeat a picture share its reduction.
        TRepeatedPictures reduced;
        for (int32_t f = 0; f < copy->Count(); ++f) {
            TFrame& frame = *copy->GetFrameRaw(f);
            const TDIBSharedImage* from = &frame.Layers->GetLayer(0)->GetSurface()->Image();
            TFrameList one;
            one.AssignFrom(*copy, false);
            one.SyncPal = syncPal;
            one.AddFrame(false)->Assign(frame);
            ConvertFrameListColorDepth(one, 3, 8, NeedsFreeIndex(frame, clear[size_t(f)]) ? 254 : 255, false);
            frame.Assign(*one.GetFrameRaw(0));
            reduced.Made(from, *frame.Layers->GetLayer(0)->GetSurface());
        }
    }
    // A transparent colour a reduction found no entry for went to an alpha plane: its pixels are clear ones
    // already, which take an index below.
    if (deep)
        for (int32_t f = 0; f < copy->Count(); ++f) {
            TCustomLayer& layer = *copy->GetFrameRaw(f)->Layers->GetLayer(0);
            layer.AlphaOn = false;
            layer.GetSurface()->FreeAlpha();
        }
    WidenForClearPixels(*copy, clear);
    TRepeatedPictures keyed;
    struct TKeyedResult {
        int32_t Index;
        std::unique_ptr<TDIB> Pixels;
    };
    std::unordered_map<TInputs, TKeyedResult, TInputsHash> keyedBefore;
    for (int32_t f = 0; f < copy->Count(); ++f) {
        const TClearMask& cleared = clear[size_t(f)];
        if (cleared->empty()) continue;
        TFrame& frame = *copy->GetFrameRaw(f);
        TCustomLayer& layer = *frame.Layers->GetLayer(0);
        TDIBSurface& s = *layer.GetSurface();
        const int32_t width = frame.Layers->GetWidth();
        const TDIBSharedImage* from = &s.Image();
        TInputs inputs = FillInputs(layer, s, cleared, (int64_t(width) << 32) | uint32_t(frame.TransColor), hold);
        int32_t index = -1;
        if (const auto known = inputs.empty() ? keyedBefore.end() : keyedBefore.find(inputs);
            known != keyedBefore.end()) {
            index = known->second.Index;
            if (index < 0) continue;
            s.TDIB::Assign(known->second.Pixels.get());
        } else {
            index = frame.TransColor >= 0 ? frame.TransColor : FreeIndexFor(layer, s, *cleared, width);
            if (index >= 0) FillClearPixels(layer, s, *cleared, width, uint32_t(index));
            if (!inputs.empty()) {
                auto result = std::make_unique<TDIB>();
                result->Assign(&s);
                keyedBefore.emplace(std::move(inputs), TKeyedResult{index, std::move(result)});
            }
            if (index < 0) continue;
        }
        keyed.Made(from, s);
        frame.TransColor = index;
        frame.Layers->Invalidate();
    }
    keyedBefore.clear();
    copy->RefreshAll();
    return std::move(copy);
}

// The merged copy's frames as the GIF writers of changes take them: each picture $FFRRGGBB, its clear
// pixels 0.
TGifPictureSource GifPictures(TGifCopy& merged) {
    TFrameList& copy = *merged.Frames;
    const int32_t width = copy.GetFrameRaw(0)->Layers->GetWidth();
    const int32_t height = copy.GetFrameRaw(0)->Layers->GetHeight();
    return [&merged, &copy, width, height](int32_t f, std::vector<uint32_t>& out, int32_t& delay,
                                           int32_t& disposal) {
        TDIBSurface& s = *copy.GetFrameRaw(f)->Layers->Composite->Surface;
        const std::vector<bool>& clear = *merged.Clear[size_t(f)];
        out.assign(size_t(width) * size_t(height), 0);
        const TDIBRows pixels(s, false);
        for (int32_t y = 0; y < std::min(height, s.Height); ++y)
            for (int32_t x = 0; x < std::min(width, s.Width); ++x) {
                const size_t i = size_t(y) * size_t(width) + size_t(x);
                if (!clear.empty() && clear[i]) continue;
                uint8_t r, g, b;
                s.PixelToRGB(pixels.Get(x, y), r, g, b);
                out[i] = 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
            }
        delay = copy.GetFrameRaw(f)->Delay;
        disposal = copy.GetFrameRaw(f)->Disposal;
    };
}

// Whether every frame of the merged copy shows at most 256 colours, its clear pixels counting as one.
bool EveryFrameFitsATable(TGifCopy& merged) {
    const TGifPictureSource pictures = GifPictures(merged);
    std::vector<uint32_t> colors;
    for (int32_t f = 0; f < merged.Frames->Count(); ++f) {
        int32_t delay = 0, disposal = 0;
        pictures(f, colors, delay, disposal);
        std::sort(colors.begin(), colors.end());
        colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
        // The transparent pixel (0) takes an entry as a colour does.
        if (colors.size() > 256) return false;
    }
    return true;
}

// Writes a deeper animation's GIF as the frames' changes (SaveChangesToGif) where some frame shows more
// colours than a table holds, so that none is recoloured; false when it did not (every frame fits a table
// of its own, or some frame's changes do not). A picture alone is its own change: one that fits no table
// is reduced as the Colour Depth command reduces it (ReducedCopyForGif) instead.
bool SaveGifChanges(TGifCopy& merged, const std::string& fileName, const TSaveOption& options,
                    uint16_t loops) {
    if (merged.Frames->Count() < 2 || EveryFrameFitsATable(merged)) return false;
    TFrameList& copy = *merged.Frames;
    return SaveChangesToGif(copy.GetFrameRaw(0)->Layers->GetWidth(), copy.GetFrameRaw(0)->Layers->GetHeight(),
                            copy.Count(), GifPictures(merged), fileName, options.GifInterlaced, options.GifLoop,
                            loops, options.GifComment, copy.BGColor);
}

// A pixel layer whose plane was taken away keeps its alpha switch but has no alpha in effect.
bool KeepsPlane(const TCustomLayer& layer) {
    if (!layer.IsPixelLayer()) return true;
    const TDIBSurface* s = const_cast<TCustomLayer&>(layer).GetSurface();
    return s != nullptr && s->AlphaPlane != nullptr;
}

} // namespace

bool GifNeedsReducedCopy(TFrameList& doc) {
    return NeedsGifCopy(doc);
}

void SaveDocumentGif(TFrameList& doc, const std::string& fileName, bool optimized,
                     const TSaveOption& options) {
    const auto loops = static_cast<uint16_t>(std::clamp(options.GifLoopCount, 0, 65535));
    std::unique_ptr<TFrameList> reduced;
    if (NeedsGifCopy(doc)) {
        TGifCopy merged = MergedCopyForGif(doc);
        // Optimised, what changes from frame to frame may fit tables where whole frames do not.
        if (optimized && merged.Frames->GetBpp() > 8 && SaveGifChanges(merged, fileName, options, loops))
            return;
        reduced = ReducedCopyForGif(std::move(merged));
    }
    SaveToGif(reduced ? *reduced : doc, fileName, optimized, options.GifInterlaced, options.GifLoop, loops,
              options.GifComment);
}

bool GifKeepsColorsOnlyUnconverted(TFrameList& doc, bool optimized) {
    if (doc.GetBpp() <= 8) return false;
    TGifCopy merged = MergedCopyForGif(doc);
    if (merged.Frames->GetBpp() <= 8 || FitsOneTable(*merged.Frames, TableRoom(merged))) return false;
    if (EveryFrameFitsATable(merged)) return true;
    TFrameList& copy = *merged.Frames;
    return optimized && GifChangesKeepEveryColor(copy.GetFrameRaw(0)->Layers->GetWidth(),
                                                 copy.GetFrameRaw(0)->Layers->GetHeight(), copy.Count(),
                                                 GifPictures(merged));
}

std::vector<uint8_t> ShownCoverage(TFastLayerList& stack) {
    const int32_t width = stack.GetWidth(), height = stack.GetHeight();
    std::vector<TCustomLayer*> shown;
    bool alpha = false;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (TCustomLayer* layer = stack.GetLayer(i); layer->Visible && !layer->Temporary) {
            shown.push_back(layer);
            alpha = alpha || (layer->IsPixelLayer() && layer->HasAlpha());
        }
    if (!alpha) return {};
    std::vector<uint8_t> cover(size_t(width) * size_t(height), 0);
    for (TCustomLayer* layer : shown) {
        TDIBSurface* s = layer->GetSurface();
        if (!layer->IsPixelLayer() || s == nullptr) {
            std::fill(cover.begin(), cover.end(), uint8_t(255));
            continue;
        }
        const bool plane = layer->HasAlpha() && s->AlphaPlane != nullptr;
        const TShownKeyTest key(*layer);
        const int32_t opacity = std::clamp(layer->GetAlpha(), 0, 255);
        const int32_t y0 = std::max(0, layer->Top), y1 = std::min(height, layer->Top + s->Height);
        const int32_t x0 = std::max(0, layer->Left), x1 = std::min(width, layer->Left + s->Width);
        if (y0 >= y1 || x0 >= x1) continue;
        // As the layer is drawn, a transparent colour counts only where no alpha plane is in effect.
        std::optional<TDIBRows> alpha, keyed;
        const int32_t alphaWidth = plane ? s->AlphaPlane->Width : 0, alphaHeight = plane ? s->AlphaPlane->Height : 0;
        if (plane)
            alpha.emplace(*s->AlphaPlane, false);
        else if (key.Active())
            keyed.emplace(*s, false);
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t ly = y - layer->Top;
            uint8_t* c = cover.data() + size_t(y) * size_t(width);
            for (int32_t x = x0; x < x1; ++x) {
                const int32_t lx = x - layer->Left;
                int32_t a = 255;
                if (alpha)
                    a = lx < alphaWidth && ly < alphaHeight ? int32_t(alpha->Get(lx, ly)) : 0;
                else if (keyed && key.Match(keyed->Get(lx, ly)))
                    a = 0;
                a = a * opacity / 255;
                c[x] = uint8_t(a + c[x] * (255 - a) / 255);
            }
        }
    }
    return cover;
}

bool ShowsAlpha(const TFastLayerList& stack) {
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (const TCustomLayer* layer = stack.GetLayer(i);
            layer != nullptr && !layer->Temporary && layer->Visible && layer->AlphaOn && KeepsPlane(*layer))
            return true;
    return false;
}

bool AnyFrameShowsAlpha(const TFrameList& doc) {
    for (int32_t i = 0; i < doc.Count(); ++i)
        if (ShowsAlpha(*doc.GetFrameRaw(i)->Layers)) return true;
    return false;
}

std::string SaveTypeOf(const std::string& ext, const std::string& fileName) {
    std::string type = ext;
    if (type.empty()) type = std::filesystem::path(fileName).extension().string();
    if (!type.empty() && type[0] == '.') type.erase(0, 1);
    type = LowerCaseName(type);
    return type.empty() ? std::string("vel") : type;
}

bool SavesEveryFrame(const std::string& ext) {
    return ext == "vel" || ext == "gif" || ext == "ani" || ext == "avi";
}

bool CanSaveType(const std::string& ext) {
    return SavesEveryFrame(ext) || HasFrameWriter(ext);
}

bool CheckSaveTarget(const std::string& fileName, const std::string& ext, const TConfirmReadOnly& confirm) {
    const std::string type = SaveTypeOf(ext, fileName);
    if (!CanSaveType(type))
        throw EUnknownFormat(MessageWith("CannotSaveType", "Files of type \"%s\" cannot be saved", type));
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
        throw ESaveFolderNotFound(
            MessageWith("SaveFolderNotFound", "The folder does not exist: %s", folder.string()));
    CheckReplaceableFile(fileName);
    if (!IsReadOnlyFile(fileName)) return true;
    if (!confirm)
        throw ESaveReadOnly(
            MessageWith("SaveReadOnly", "The file \"%s\" is read-only and was not replaced.", fileName));
    return confirm(MessageWith("ConfirmReadOnlyOverwrite", "The file \"%s\" is read-only. Replace it anyway?",
                               fileName));
}

bool AlphaByDefault(TFrame& frame, const std::string& ext) {
    return ShowsAlpha(*frame.Layers) ||
           ((ext == "tga" || ext == "tif" || ext == "tiff") && frame.TransColor >= 0);
}

bool ShowsTransparentPixels(TDIBSurface& image, int32_t key) {
    if (image.GetEmpty()) return false;
    if (TDIBSurface* alpha = image.AlphaPlane.get()) {
        const TDIBRows rows(*alpha, false);
        for (int32_t y = 0; y < alpha->Height; ++y) {
            const uint8_t* row = rows.Row(y);
            if (std::any_of(row, row + alpha->Width, [](uint8_t a) { return a != 255; })) return true;
        }
    }
    const TKeyTest test(key, image.BitCount);
    if (!test.Active) return false;
    const TDIBRows pixels(image, false);
    for (int32_t y = 0; y < image.Height; ++y)
        for (int32_t x = 0; x < image.Width; ++x)
            if (test.Match(pixels.Get(x, y))) return true;
    return false;
}

namespace {

// The alpha flag of a single-frame save of frame: AlphaByDefault for windowless callers, else the
// options' flag of the type (AlphaByDefault until the user chose).
bool WritesAlpha(TFrame& frame, const std::string& ext, const TSaveOption& options,
                 const TSaveDocumentParams& params) {
    if (params.AlphaFromLayers) return AlphaByDefault(frame, ext);
    TSaveOption chosen = options;
    chosen.PrepareAlpha(ext, !options.AlphaChosen && AlphaByDefault(frame, ext));
    return chosen.Alpha;
}

} // namespace

namespace {

// Whether some pixel of the frame shows nothing by its layers' alpha.
bool CoverageShowsTransparency(TFrame& frame) {
    const std::vector<uint8_t> cover = ShownCoverage(*frame.Layers);
    return std::any_of(cover.begin(), cover.end(), [](uint8_t a) { return a != 255; });
}

} // namespace

bool FrameShowsTransparency(TFrame& frame) {
    if (CoverageShowsTransparency(frame)) return true;
    if (frame.TransColor < 0) return false;
    TFastLayerList& stack = *frame.Layers;
    stack.Update();
    return ShowsTransparentPixels(*stack.Composite->Surface, frame.TransColor);
}

bool TypeHoldsTransparency(const std::string& ext, bool alpha) {
    if (ext == "bmp" || ext == "dib" || ext == "tif" || ext == "tiff") return alpha;
    return ext != "jpg" && ext != "jpeg" && ext != "avi";
}

namespace {

// The loss of writing frame as a file of type ext with alpha or without.
TTransparencyLoss FrameLoss(TFrame& frame, const std::string& ext, bool alpha) {
    // A TGA without alpha marks a transparent colour; what the layers' alpha hides it leaves out.
    if (ext == "tga" && !alpha)
        return CoverageShowsTransparency(frame) ? TTransparencyLoss::LeftOut : TTransparencyLoss::None;
    if (TypeHoldsTransparency(ext, alpha) || !FrameShowsTransparency(frame)) return TTransparencyLoss::None;
    return TypeHoldsTransparency(ext, true) ? TTransparencyLoss::LeftOut : TTransparencyLoss::Dropped;
}

} // namespace

TTransparencyLoss SaveTransparencyLoss(TFrameList& doc, const std::string& fileName, const std::string& extIn,
                                       const TSaveOption& options, const TSaveDocumentParams& params) {
    const std::string ext = SaveTypeOf(extIn, fileName);
    if (doc.Count() == 0) return TTransparencyLoss::None;
    if (SavesEveryFrame(ext)) return TypeTransparencyLoss(doc, ext, true);
    TFrame& frame = *doc.GetFrameRaw(std::clamp(params.FrameIndex, 0, doc.Count() - 1));
    const TTransparencyLoss loss = FrameLoss(frame, ext, WritesAlpha(frame, ext, options, params));
    // A windowless save writes alpha wherever the layers show it: what it cannot hold without is dropped
    // (a BMP of a picture keyed by a colour), no choice of the user's left it out.
    return params.AlphaFromLayers && loss == TTransparencyLoss::LeftOut ? TTransparencyLoss::Dropped : loss;
}

TTransparencyLoss TypeTransparencyLoss(TFrameList& doc, const std::string& ext, bool alpha) {
    TTransparencyLoss loss = TTransparencyLoss::None;
    for (int32_t f = 0; f < doc.Count() && loss == TTransparencyLoss::None; ++f)
        loss = FrameLoss(*doc.GetFrameRaw(f), ext, alpha);
    return loss;
}

std::string TransparencyDroppedNote() {
    return LangOr("Message", "TransparencyDropped",
                  "the transparency was dropped: this file type cannot hold it");
}

std::string TransparencyLossNote(TTransparencyLoss loss) {
    if (loss == TTransparencyLoss::LeftOut)
        return LangOr("Message", "TransparencyLeftOut",
                      "the transparency was left out: its alpha box was not ticked");
    return TransparencyDroppedNote();
}

bool SaveDocument(TFrameList& doc, const std::string& fileName, const std::string& extIn,
                  TSaveOption& options, const TSaveDocumentParams& params) {
    const std::string ext = SaveTypeOf(extIn, fileName);
    if (!CheckSaveTarget(fileName, ext, params.ConfirmReadOnly)) return false;
    if (doc.Count() == 0)
        throw EInvalidGraphicOperation(MessageWith("SaveNoFrames", "The image has no frames", ""));

    // Composites the writers of every frame read are brought up to date; unchanged ones cost nothing, and
    // frames that repeat one picture share one. A writer of one frame brings its frame up to date where it
    // reads the composite (a layer with alpha is written from the layers).
    if (SavesEveryFrame(ext)) UpdateComposites(doc);
    const int32_t code = options.FileCode < 0 ? ScrambleCode.load() : options.FileCode;

    if (ext == "vel") {
        SaveNativeToFile(doc, fileName, options.CompType, options.CompLevel, code);
        return true;
    }
    if (ext == "gif") {
        const bool optimized = options.Known ? options.GifOptimized : AppSettings.GifOptimized;
        SaveDocumentGif(doc, fileName, optimized, options);
        options.GifOptimized = optimized;
        return true;
    }
    const int32_t frameIndex = std::clamp(params.FrameIndex, 0, doc.Count() - 1);
    TFrame& frame = *doc.GetFrameRaw(frameIndex);
    if (ext == "ani") {
        const bool alpha = params.AlphaFromLayers
                               ? AnyFrameShowsAlpha(doc)
                               : options.IcoAlpha || (!options.AlphaChosen && ShowsAlpha(*frame.Layers));
        SaveToAni(doc, fileName, alpha, options.HotSpot);
        options.IcoAlpha = alpha;
        return true;
    }
    if (ext == "avi") return SaveToAvi(doc, fileName);

    TFrameSaveParams save;
    save.JpegQuality = options.JpegQuality > 0 ? options.JpegQuality : AppSettings.JpgQualty;
    save.Progressive = options.Progressive;
    save.TgaRle = options.TgaRle;
    save.GifInterlaced = options.GifInterlaced;
    save.GifComment = options.GifComment;
    save.BGColor = doc.BGColor;
    save.IconMode = params.IconMode;
    save.ImageIndex = params.IconMode == 1 ? options.ImageIndex : 0;
    save.Alpha = WritesAlpha(frame, ext, options, params);
    save.HotSpot = options.HotSpot;
    save.CompType = options.CompType;
    save.CompLevel = options.CompLevel;
    save.Code = code;
    if (!frame.SaveToFile(fileName, ext, save)) return false;
    options.JpegQuality = save.JpegQuality;
    options.Progressive = save.Progressive;
    options.TgaRle = save.TgaRle;
    options.HotSpot = save.HotSpot;
    return true;
}

} // namespace vell
