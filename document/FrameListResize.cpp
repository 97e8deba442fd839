#include "document/FrameListResize.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

#include "document/CustomLayer.h"
#include "document/DocumentKeys.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerKeys.h"
#include "document/LayerOwnKey.h"
#include "platform/Exceptions.h"
#include "platform/QuitSignals.h"
#include "raster/DIBSurface.h"
#include "raster/Mask.h"
#include "services/Lang.h"

namespace vell {

namespace {

constexpr int64_t MaxSide = 65535;
constexpr int64_t MaxImageBytes = int64_t(4) << 30;

int64_t ImageBytes(int64_t width, int64_t height, int32_t depth) {
    const int64_t bits = depth == 15 ? 16 : depth;
    return ((width * bits + 31) / 32) * 4 * height;
}

// The temporary folder's free space: large images are paged out there.
int64_t TemporarySpace() {
    std::error_code error;
    const auto space = std::filesystem::space(std::filesystem::temp_directory_path(error), error);
    return error ? 0 : static_cast<int64_t>(space.available);
}

template <typename Action> void ForEachPixelLayer(TFastLayerList& stack, Action action) {
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (layer->IsPixelLayer() && layer->GetSurface() != nullptr &&
            layer->GetSurface() != stack.Composite->Surface.get())
            action(*static_cast<TFastLayer*>(layer), i);
    }
}

// The composite and the selection of every frame take the new size; the layers are the caller's.
// Each size of a huge frame takes a while to allocate and fill: work that a quit signal stops
// (platform/QuitSignals.h) stops between them; the caller's step holds the whole document.
void SizeFrame(TFastLayerList& stack, int32_t width, int32_t height) {
    stack.SetSelectionActive(false);
    StopIfQuitSignal();
    stack.Composite->SetSize(width, height, stack.GetBpp());
    StopIfQuitSignal();
    stack.Selection->SetSize(width, height, 1);
    stack.Invalidate();
}

bool Affected(TCustomLayer& layer, bool includeInvisible) {
    return layer.Lock != lkLocked && (layer.Visible || includeInvisible);
}

void ChangePalettes(TFrameList& doc, const std::function<void(TColorTable& table)>& change);

void Report(const TEngineProgress& progress, int32_t done, int32_t total) {
    if (progress) progress(done * 100 / std::max(total, 1));
}

// action on every layer of every frame that is not locked and visible (or any with includeInvisible),
// each with the pixels of its keys held (document/LayerKeys.h), then the composites rebuilt.
template <typename Action>
void ForAffectedLayers(TFrameList& doc, bool includeInvisible, const TEngineProgress& progress,
                       Action action) {
    const int32_t frames = doc.Count();
    for (int32_t f = 0; f < frames; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        ForEachPixelLayer(stack, [&](TFastLayer& layer, int32_t) {
            if (!Affected(layer, includeInvisible)) return;
            THeldLayerKeys held(layer);
            action(layer);
            held.Place();
        });
        stack.Invalidate();
        Report(progress, f + 1, frames);
    }
    doc.RefreshAll();
}

} // namespace

int64_t AvailableMemoryBytes() {
    int64_t available = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string key; meminfo >> key;) {
        int64_t kib = 0;
        meminfo >> kib;
        if (key == "MemAvailable:") available = kib * 1024;
        meminfo.ignore(64, '\n');
    }
    if (available <= 0) available = int64_t(::sysconf(_SC_AVPHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    return available;
}

void CheckFrameListSize(TFrameList& doc, int64_t width, int64_t height) {
    const int32_t depth = doc.GetBpp();
    const int64_t image = ImageBytes(width, height, depth);
    auto refuse = [](const char* key, const char* fallback) {
        throw EVellError(LangOr("Message", key, fallback));
    };
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide || image > MaxImageBytes)
        refuse("ImageSizeTooLarge", "The image would be too large: at most 65535 pixels a side and 4 GiB.");
    // Every layer (with its alpha plane), the composite and the selection of every frame, new.
    int64_t needed = 0;
    const int64_t alpha = ImageBytes(width, height, 8);
    const int64_t mask = ImageBytes(width, height, 1);
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        needed += image + mask;
        ForEachPixelLayer(stack, [&](TFastLayer& layer, int32_t) {
            needed += image + (layer.Surface->AlphaPlane ? alpha : 0);
        });
    }
    if (needed > AvailableMemoryBytes() + TemporarySpace())
        refuse("OutOfMemory", "There is not enough memory.");
}

void ResampleFrameList(TFrameList& doc, int32_t width, int32_t height, bool smooth,
                       const TEngineProgress& progress) {
    CheckFrameListSize(doc, width, height);
    const int32_t frames = doc.Count();
    for (int32_t f = 0; f < frames; ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        TFastLayerList& stack = *frame.Layers;
        SizeFrame(stack, width, height);
        ForEachPixelLayer(stack, [&](TFastLayer& layer, int32_t) {
            StopIfQuitSignal();
            // A layer without a key of its own shows the frame's key where it has that value: smoothing
            // keeps those pixels apart as it keeps a layer key's.
            const int32_t key = KeyShownBy(layer);
            layer.Surface->Resize(width, height, layer.HasAlpha(), smooth, key);
        });
        Report(progress, f + 1, frames);
    }
    doc.RefreshAll();
}

void ExpandFrameList(TFrameList& doc, int32_t width, int32_t height, uint8_t anchor, bool useFill,
                     uint32_t fill, const TEngineProgress& progress) {
    CheckFrameListSize(doc, width, height);
    const int32_t frames = doc.Count();
    for (int32_t f = 0; f < frames; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        // A layer without a transparent colour gets the document's background (white without one).
        const uint32_t background =
            stack.Composite->Surface->ColorToPixel(doc.BGColor >= 0 ? doc.BGColor : 0xFFFFFF);
        SizeFrame(stack, width, height);
        ForEachPixelLayer(stack, [&](TFastLayer& layer, int32_t) {
            // The new border shows through where the layer shows a key: its own, else its frame's.
            const int32_t key = KeyShownBy(layer);
            const uint32_t value = useFill ? fill : key >= 0 ? static_cast<uint32_t>(key) : background;
            StopIfQuitSignal();
            layer.Surface->ExpandCanvas(width, height, std::min<uint8_t>(anchor, 8), value);
        });
        Report(progress, f + 1, frames);
    }
    doc.RefreshAll();
}

void ApplyToPalettes(TFrameList& doc, const std::function<void(TColorTable& table)>& change) {
    // A changed entry may take the colour of a transparent one: the transparent pixels are followed as
    // such and their keys kept apart from every colour in use.
    TDocumentKeys keys(doc, doc.SyncPal);
    ChangePalettes(doc, change);
    keys.Place(doc);
    doc.RefreshAll();
}

namespace {

void ChangePalettes(TFrameList& doc, const std::function<void(TColorTable& table)>& change) {
    const int32_t frames = doc.SyncPal ? std::min(doc.Count(), 1) : doc.Count();
    for (int32_t f = 0; f < frames; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        TDIBSurface& composite = *stack.Composite->Surface;
        change(composite.ColorTable);
        composite.UpdatePalette();
        stack.SpreadPalette();
        stack.Invalidate();
    }
    if (doc.SyncPal && doc.Count() > 1) doc.CopyPaletteToAll(0);
}

} // namespace

void NegateFrameList(TFrameList& doc, bool includeInvisible, const TEngineProgress& progress) {
    if (doc.Count() == 0) return;
    if (doc.GetBpp() <= 8) {
        ApplyToPalettes(doc, [](TColorTable& table) {
            for (TRGBQuad& q : table) {
                q.rgbRed = static_cast<uint8_t>(~q.rgbRed);
                q.rgbGreen = static_cast<uint8_t>(~q.rgbGreen);
                q.rgbBlue = static_cast<uint8_t>(~q.rgbBlue);
            }
        });
        return;
    }
    ForAffectedLayers(doc, includeInvisible, progress, [](TFastLayer& layer) {
        layer.Negate(layer.Lock == lkTransLocked, layer.HasAlpha(), KeyShownBy(layer));
    });
}

void GreyscaleFrameList(TFrameList& doc, bool to8Bits, bool includeInvisible,
                        const TEngineProgress& progress) {
    if (doc.Count() == 0) return;
    const int32_t depth = doc.GetBpp();
    // Greying may give an opaque pixel the grey of a transparent colour: the transparent pixels are
    // followed as such and their keys kept apart from every grey in use.
    if (depth <= 8) {
        // The pixels keep their entries; the entries turn grey.
        ApplyToPalettes(doc, [](TColorTable& table) {
            for (TRGBQuad& q : table) {
                const auto level =
                    static_cast<uint8_t>(GreyLevelOf(q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16)));
                q = TRGBQuad{level, level, level, 0};
            }
        });
        return;
    }
    if (!to8Bits) {
        TDocumentKeys keys(doc, false, [&](TFastLayer& layer) { return Affected(layer, includeInvisible); });
        ForAffectedLayers(doc, includeInvisible, progress, [](TFastLayer& layer) {
            layer.Greyscale(layer.Lock == lkTransLocked, layer.HasAlpha(), KeyShownBy(layer));
        });
        keys.Place(doc);
        doc.RefreshAll();
        return;
    }
    TDocumentKeys keys(doc, doc.SyncPal);
    const int32_t frames = doc.Count();
    // One pass per layer straight to 8-bit grey: the grey ramp needs no colour reduction afterwards.
    for (int32_t f = 0; f < frames; ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        TFastLayerList& stack = *frame.Layers;
        frame.ConvertTransColor(true, false);
        ForEachPixelLayer(stack, [&](TFastLayer& layer, int32_t) {
            const int32_t color = layer.ConvertTransColor(true, false);
            TDIBSurface& surface = *layer.Surface;
            std::unique_ptr<TDIBSurface> alpha = std::move(surface.AlphaPlane);
            surface.Greyscale(8);
            surface.AlphaPlane = std::move(alpha);
            TLayerOwnKey::Set(layer, color < 0 ? -1 : GreyLevelOf(color));
        });
        TDIBSurface& composite = *stack.Composite->Surface;
        composite.SetSize(stack.GetWidth(), stack.GetHeight(), 8);
        // The grey ramp every layer took.
        for (int32_t i = 0; i < 256; ++i)
            composite.ColorTable[static_cast<size_t>(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        composite.UpdatePalette();
        stack.SpreadPalette();
        frame.TransColor = frame.TransColor < 0 ? -1 : GreyLevelOf(frame.TransColor);
        stack.Invalidate();
        Report(progress, f + 1, frames);
    }
    keys.Place(doc);
    doc.RefreshAll();
}

TFastLayer* SingleAlphaLayerOf(TFastLayerList& stack) {
    TFastLayer* single = nullptr;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (layer->Temporary) continue;
        if (single != nullptr || !layer->IsPixelLayer()) return nullptr;
        single = static_cast<TFastLayer*>(layer);
    }
    return single != nullptr && single->HasAlpha() && single->Surface->AlphaPlane ? single : nullptr;
}

namespace {

void Unite(TRect& into, const TRect& r) {
    if (r.Right <= r.Left || r.Bottom <= r.Top) return;
    if (into.Right <= into.Left || into.Bottom <= into.Top) {
        into = r;
        return;
    }
    into = {std::min(into.Left, r.Left), std::min(into.Top, r.Top), std::max(into.Right, r.Right),
            std::max(into.Bottom, r.Bottom)};
}

} // namespace

TRect AnimatedArea(TFrameList& doc, const TEngineProgress& progress) {
    TRect area{};
    const int32_t frames = doc.Count();
    if (frames < 2) return area;
    doc.RefreshAll();
    TFastLayerList& first = *doc.GetFrameRaw(0)->Layers;
    const TRect whole{0, 0, first.GetWidth(), first.GetHeight()};
    for (int32_t e = 1; e < frames && area != whole; ++e) {
        TFrame& a = *doc.GetFrameRaw(e - 1);
        TFrame& b = *doc.GetFrameRaw(e);
        Unite(area, GetDifferenceBounds(*a.Layers->Composite->Surface, *b.Layers->Composite->Surface,
                                        a.TransColor, b.TransColor));
        TFastLayer* alphaA = SingleAlphaLayerOf(*a.Layers);
        TFastLayer* alphaB = SingleAlphaLayerOf(*b.Layers);
        if (alphaA != nullptr && alphaB != nullptr)
            Unite(area, alphaA->Surface->GetAlphaDifferenceBounds(*alphaB->Surface));
        Report(progress, e + 1, frames);
    }
    return area;
}

} // namespace vell
