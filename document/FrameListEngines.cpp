#include "document/FrameListEngines.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include "document/CompositeShare.h"
#include "document/DocumentKeys.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "platform/Exceptions.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"
#include "raster/SharedPalette.h"
#include "document/LayerOwnKey.h"

namespace vell {

namespace {

constexpr int64_t MaxStripSide = 65535;

int32_t ColorToRaw(TDIBSurface& surface, int32_t color) {
    if (color < 0) return -1;
    return static_cast<int32_t>(surface.ColorToPixel(color));
}

std::vector<TFastLayer*> PixelLayers(TFastLayerList& stack) {
    std::vector<TFastLayer*> layers;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (!layer->Temporary && layer->IsPixelLayer() && layer->GetSurface() != nullptr)
            layers.push_back(static_cast<TFastLayer*>(layer));
    }
    return layers;
}

// Cells of width x height laid out in rows, so that the strip stays within the side limit.
struct TStripLayout {
    int32_t Columns = 1;
    int32_t Rows = 1;
    TPoint Cell(int32_t k, int32_t width, int32_t height) const {
        return {(k % Columns) * width, (k / Columns) * height};
    }
};

TStripLayout LayoutStrip(int32_t count, int32_t width, int32_t height) {
    TStripLayout layout;
    const int64_t fit = std::max<int64_t>(1, MaxStripSide / std::max(1, width));
    layout.Columns = static_cast<int32_t>(std::min<int64_t>(std::max(1, count), fit));
    layout.Rows = (std::max(1, count) + layout.Columns - 1) / layout.Columns;
    if (int64_t(layout.Rows) * height > MaxStripSide) throw EVellError("The image is too large to convert");
    return layout;
}

// The layer takes back its cell of the converted strip; its alpha plane is kept.
void TakeBack(TFastLayer& layer, TDIBSurface& strip, const TPoint& cell, int32_t width, int32_t height,
              int32_t bitCount) {
    TDIBSurface& surface = *layer.Surface;
    std::unique_ptr<TDIBSurface> alpha = std::move(surface.AlphaPlane);
    surface.SetSize(width, height, bitCount);
    if (bitCount <= 8) {
        surface.ColorTable = strip.ColorTable;
        surface.UpdatePalette();
    }
    surface.Draw(0, 0, strip, Rect(cell.X, cell.Y, cell.X + width, cell.Y + height));
    surface.AlphaPlane = std::move(alpha);
}

// The bottom visible layer when rebuilding the composite draws it plainly over all of it (a pixel layer
// without mask covering width x height), so that nothing the composite held before shows through
// afterwards; nullptr otherwise.
TDIBSurface* LayerCoveringComposite(TFastLayerList& stack, int32_t width, int32_t height) {
    if (stack.Composite->Surface->AlphaPlane) return nullptr;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (!layer->Visible) continue;
        if (layer->Temporary || !layer->IsPixelLayer() || typeid(*layer) != typeid(TFastLayer) || layer->Mask)
            return nullptr;
        const TRect bounds = layer->GetBoundsRect();
        if (bounds.Left > 0 || bounds.Top > 0 || bounds.Right < width || bounds.Bottom < height) return nullptr;
        return static_cast<TFastLayer*>(layer)->Surface.get();
    }
    return nullptr;
}

// Gives the composite of width x height the pixels the refresh will draw over all of it (shared with that
// layer, so the refresh keeps them without a copy); false where the refresh does not cover it.
bool ShareCoveringLayer(TFastLayerList& stack, int32_t width, int32_t height) {
    TDIBSurface* bottom = LayerCoveringComposite(stack, width, height);
    if (bottom == nullptr || bottom->Width != width || bottom->Height != height ||
        GetDIBColorDepth(*bottom) != stack.GetBpp())
        return false;
    TDIBSurface& composite = *stack.Composite->Surface;
    // Indexes mean the frame's colours only where the layer's table is the composite's.
    if (composite.BitCount <= 8 && std::memcmp(composite.ImageColorTable().data(), bottom->ImageColorTable().data(),
                                               sizeof(TColorTable)) != 0)
        return false;
    composite.ShareFrom(*bottom);
    composite.FreeAlpha();
    return true;
}

} // namespace

void ConvertFrameListColorDepth(TFrameList& doc, int32_t method, int32_t bitCount, int32_t colorLimit,
                                bool dither, const TEngineProgress& progress, bool greyFirst) {
    const int32_t frames = doc.Count();
    if (frames == 0) return;
    TFrame& first = *doc.GetFrameRaw(0);
    const int32_t width = first.Layers->GetWidth();
    const int32_t height = first.Layers->GetHeight();
    const int32_t depth = doc.GetBpp();

    // Which pixels are transparent travels beside the conversion; colour values only serve keys that
    // no pixel layer holds.
    const bool oneTable = bitCount <= 8 && doc.SyncPal;
    TDocumentKeys keys(doc, oneTable);
    std::vector<std::vector<int32_t>> layerColors(frames);
    int32_t total = 0;
    for (int32_t f = 0; f < frames; ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        frame.ConvertTransColor(true, false);
        for (TFastLayer* layer : PixelLayers(*frame.Layers))
            layerColors[f].push_back(KeyColorOf(*layer->Surface, TLayerOwnKey::Get(*layer)));
        total += static_cast<int32_t>(layerColors[f].size());
    }

    // The strip at the document's depth, with the palette of the frame it starts from.
    auto prepareStrip = [&](TDIBSurface& strip, const TStripLayout& layout, TFastLayerList& palette,
                            TFastLayer* only) {
        strip.SetSwappable(false);
        TDIBSurface* whole = only != nullptr ? only->Surface.get() : nullptr;
        if (whole != nullptr && whole->Width == width && whole->Height == height &&
            GetDIBColorDepth(*whole) == depth) {
            // One layer fills the strip: it shares the layer's pixels instead of copying them.
            strip.ShareFrom(*whole);
            strip.FreeAlpha();
        } else {
            SetDIBSize(strip, layout.Columns * width, layout.Rows * height, depth);
            only = nullptr;
        }
        if (depth <= 8) {
            strip.ColorTable = palette.Composite->Surface->ColorTable;
            strip.UpdatePalette();
        }
        return only != nullptr;
    };

    const bool sharedPalette = doc.SyncPal && TSharedPaletteDepth::Handles(method, depth, bitCount);
    if (greyFirst && keys.Any()) {
        // The entries the keys need are found among the greys, which are counted once the layers are grey.
        greyFirst = false;
        for (int32_t f = 0; f < frames; ++f)
            for (TFastLayer* layer : PixelLayers(*doc.GetFrameRaw(f)->Layers))
                layer->Greyscale(false, false, -1);
    }
    // Reductions keep an entry free for each key.
    const int32_t documentLimit = keys.Highest(0, colorLimit, bitCount);
    if (greyFirst && !(sharedPalette && TSharedPaletteDepth::HandlesGrey(bitCount, documentLimit))) {
        greyFirst = false;
        for (int32_t f = 0; f < frames; ++f)
            for (TFastLayer* layer : PixelLayers(*doc.GetFrameRaw(f)->Layers))
                layer->Greyscale(false, false, -1);
    }

    if (sharedPalette) {
        // One palette from all layers of all frames, made without an image that holds them all: each
        // layer is counted, then converted in its own place, so the document is never held twice.
        TSharedPaletteDepth shared(method, bitCount, documentLimit, dither);
        if (greyFirst) shared.SetGreyFirst();
        for (int32_t f = 0; f < frames; ++f) {
            TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
            // The conversion replaces the layers' deep pixels: a composite that shares them lets them go (it
            // is sized again, or shares its converted layer, below) and never holds a frame beside them.
            stack.Composite->Surface->SetSize(0, 0, bitCount);
            for (TFastLayer* layer : PixelLayers(stack))
                shared.Count(*layer->Surface);
            if (progress) progress((f * 50 + 50) / frames);
        }
        shared.Build();
        // Layers that shared one image (frames that repeat a picture) share the converted one too.
        TRepeatedPictures repeats;
        for (int32_t f = 0; f < frames; ++f) {
            TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
            TDIBSurface& composite = *stack.Composite->Surface;
            auto sizeComposite = [&] {
                stack.Composite->SetSize(width, height, bitCount);
                composite.ColorTable = shared.Palette();
                composite.UpdatePalette();
            };
            stack.Selection->SetSize(width, height, 1);
            stack.SetSelectionActive(false);
            for (TFastLayer* layer : PixelLayers(stack)) {
                // The depth change clears alpha planes; the layers keep theirs across it.
                std::unique_ptr<TDIBSurface> alpha = std::move(layer->Surface->AlphaPlane);
                const TDIBSharedImage* from = &layer->Surface->Image();
                shared.Convert(*layer->Surface);
                repeats.Made(from, *layer->Surface);
                layer->Surface->AlphaPlane = std::move(alpha);
            }
            stack.Invalidate();
            // A composite the refresh covers whole with a converted layer shares that layer's pixels
            // instead of being made and filled first.
            TDIBSurface* covering = LayerCoveringComposite(stack, width, height);
            if (covering != nullptr && covering->Width == width && covering->Height == height &&
                GetDIBColorDepth(*covering) == bitCount &&
                std::memcmp(covering->ColorTable.data(), shared.Palette().data(), sizeof(TColorTable)) == 0) {
                composite.ShareFrom(*covering);
                composite.FreeAlpha();
            } else {
                sizeComposite();
            }
            if (progress) progress((f * 50 + 50) / frames + 50);
        }
    } else if (doc.SyncPal && bitCount <= 8) {
        const TStripLayout layout = LayoutStrip(total, width, height);
        TDIBSurface strip;
        std::vector<TFastLayer*> firstLayers = PixelLayers(*first.Layers);
        const bool shared = prepareStrip(strip, layout, *first.Layers,
                                         total == 1 && firstLayers.size() == 1 ? firstLayers[0] : nullptr);
        int32_t k = 0;
        for (int32_t f = 0; f < frames; ++f) {
            for (TFastLayer* layer : PixelLayers(*doc.GetFrameRaw(f)->Layers)) {
                const TPoint cell = layout.Cell(k++, width, height);
                if (!shared) strip.Draw(cell.X, cell.Y, *layer->Surface, layer->Surface->GetBounds());
            }
            if (progress) progress((f * 50 + 50) / frames);
        }
        strip.ChangeColorDepth(method, bitCount, documentLimit, dither);
        // The depth change clears alpha planes; the layers keep theirs across it.
        std::vector<std::unique_ptr<TDIBSurface>> alphas;
        alphas.reserve(static_cast<size_t>(total));
        for (int32_t f = 0; f < frames; ++f)
            for (TFastLayer* layer : PixelLayers(*doc.GetFrameRaw(f)->Layers))
                alphas.push_back(std::move(layer->Surface->AlphaPlane));
        doc.SetBpp(bitCount);
        k = 0;
        for (int32_t f = 0; f < frames; ++f) {
            TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
            if (bitCount <= 8) {
                stack.Composite->Surface->ColorTable = strip.ColorTable;
                stack.Composite->Surface->UpdatePalette();
            }
            for (TFastLayer* layer : PixelLayers(stack)) {
                layer->Surface->AlphaPlane = std::move(alphas[static_cast<size_t>(k)]);
                TakeBack(*layer, strip, layout.Cell(k++, width, height), width, height, bitCount);
            }
            if (progress) progress((f * 50 + 50) / frames + 50);
        }
    } else {
        for (int32_t f = 0; f < frames; ++f) {
            TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
            std::vector<TFastLayer*> layers = PixelLayers(stack);
            const int32_t count = static_cast<int32_t>(layers.size());
            const TStripLayout layout = LayoutStrip(count, width, height);
            TDIBSurface strip;
            const bool shared = prepareStrip(strip, layout, stack, count == 1 ? layers[0] : nullptr);
            for (int32_t k = 0; k < count && !shared; ++k) {
                const TPoint cell = layout.Cell(k, width, height);
                strip.Draw(cell.X, cell.Y, *layers[k]->Surface, layers[k]->Surface->GetBounds());
            }
            strip.ChangeColorDepth(method, bitCount, keys.Highest(f, colorLimit, bitCount), dither);
            stack.Composite->SetSize(width, height, bitCount);
            stack.Selection->SetSize(width, height, 1);
            if (bitCount <= 8) {
                stack.Composite->Surface->ColorTable = strip.ColorTable;
                stack.Composite->Surface->UpdatePalette();
            }
            for (int32_t k = 0; k < count; ++k)
                TakeBack(*layers[k], strip, layout.Cell(k, width, height), width, height, bitCount);
            stack.Invalidate();
            if (progress) progress((f + 1) * 100 / frames);
        }
    }

    std::vector<char> framePlaced;
    std::vector<std::vector<char>> layerPlaced;
    keys.Place(doc, framePlaced, layerPlaced);
    for (int32_t f = 0; f < frames; ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        if (!framePlaced[size_t(f)]) frame.ConvertTransColor(false, false);
        if (layerPlaced[size_t(f)].size() != layerColors[f].size()) continue;
        std::vector<TFastLayer*> layers = PixelLayers(*frame.Layers);
        for (size_t k = 0; k < layers.size() && k < layerColors[f].size(); ++k)
            if (!layerPlaced[size_t(f)][k])
                TLayerOwnKey::Set(*layers[k], ColorToRaw(*layers[k]->Surface, layerColors[f][k]));
    }
    doc.RefreshAll();
}

bool GreyscaleFrameListInPlace24(TFrameList& doc) {
    const int32_t frames = doc.Count();
    if (frames == 0 || doc.GetBpp() != 24) return false;
    for (int32_t f = 0; f < frames; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        if (GetDIBColorDepth(*stack.Composite->Surface) != 24) return false;
        for (TFastLayer* layer : PixelLayers(stack)) {
            const TDIBSurface& s = *layer->Surface;
            if (s.BitCount != 24 || s.Width != stack.GetWidth() || s.Height != stack.GetHeight()) return false;
        }
    }
    // A frame's key keeps to the pixels it had, whatever grey the others take (the layers keep their own
    // keys as they grey).
    bool frameKeys = false;
    for (int32_t f = 0; f < frames; ++f)
        frameKeys = frameKeys || doc.GetFrameRaw(f)->TransColor >= 0;
    std::unique_ptr<TDocumentKeys> keys;
    if (frameKeys) keys = std::make_unique<TDocumentKeys>(doc, false);
    for (int32_t f = 0; f < frames; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        // A composite that shares a layer's pixels would make greying copy them: it lets them go (a size
        // change to the same size keeps the image) and afterwards shares the greyed layer again. Only
        // where no layer covers it does it get a fresh image for the refresh to fill: making one first
        // and sharing over it would hold the frame twice for a moment.
        const int32_t width = stack.GetWidth(), height = stack.GetHeight();
        TDIBSurface* covering = LayerCoveringComposite(stack, width, height);
        if (covering != nullptr && (covering->Width != width || covering->Height != height ||
                                    GetDIBColorDepth(*covering) != 24))
            covering = nullptr;
        TDIBSurface& composite = *stack.Composite->Surface;
        composite.SetSize(0, 0, 24);
        for (int32_t k = 0; k < stack.Count(); ++k)
            stack.GetLayer(k)->Greyscale(false, false, -1);
        if (covering != nullptr) {
            composite.ShareFrom(*covering);
            composite.FreeAlpha();
        } else {
            composite.SetSize(width, height, 24);
        }
        stack.Invalidate();
    }
    if (keys) keys->Place(doc);
    doc.RefreshAll();
    return true;
}

void CropFrameList(TFrameList& doc, const TRect& rect, const TEngineProgress& progress) {
    const int32_t frames = doc.Count();
    if (frames == 0) return;
    const int32_t width = rect.Right - rect.Left;
    const int32_t height = rect.Bottom - rect.Top;
    TFastLayerList& first = *doc.GetFrameRaw(0)->Layers;
    const int32_t oldWidth = first.GetWidth(), oldHeight = first.GetHeight();
    if (width <= 0 || height <= 0 || rect.Left < 0 || rect.Top < 0 || rect.Right > oldWidth ||
        rect.Bottom > oldHeight)
        throw EVellError("Invalid crop rectangle");
    std::vector<std::vector<TFastLayer*>> layers(static_cast<size_t>(frames));
    for (int32_t f = 0; f < frames; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        stack.SetSelectionActive(false);
        // A composite holding a layer's pixels would turn that layer's crop into a copy; it is rebuilt below.
        TDIBSurface& composite = *stack.Composite->Surface;
        if (composite.Image().RefCount() > 1) composite.SetSize(1, 1, stack.GetBpp());
        layers[size_t(f)] = PixelLayers(stack);
    }
    // The frames' layers are cropped side by side, each frame by one thread.
    std::vector<char> cropped(static_cast<size_t>(frames), 0);
    auto finish = [&] {
        for (int32_t f = 0; f < frames; ++f) {
            TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
            // A frame a failure left whole keeps its size.
            const int32_t w = cropped[size_t(f)] ? width : oldWidth,
                          h = cropped[size_t(f)] ? height : oldHeight;
            // A composite the refresh below covers whole needs no filling nor its old corner drawn back.
            if (!ShareCoveringLayer(stack, w, h)) stack.Composite->SetSize(w, h, stack.GetBpp());
            stack.Selection->SetSize(w, h, 1);
            stack.Invalidate();
        }
        doc.RefreshAll();
    };
    try {
        SplitRows(
            frames, int64_t(width) * height * frames,
            [&](int32_t from, int32_t to) {
                TLocalRasterThreads single(1);
                for (int32_t f = from; f < to; ++f) {
                    for (TFastLayer* layer : layers[size_t(f)])
                        layer->Surface->Crop(rect);
                    cropped[size_t(f)] = 1;
                }
            },
            progress ? TRowsDoneProc([&](int32_t done) { progress(done * 100 / frames); }) : TRowsDoneProc{});
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

TRect FrameContentBounds(TFrameList& doc, int32_t index, bool cornerKey, bool includeInvisible) {
    TFrame& frame = *doc.GetFrameRaw(index);
    TFastLayerList& stack = *frame.Layers;
    std::vector<TCustomLayer*> shown;
    if (includeInvisible) {
        for (int32_t i = 0; i < stack.Count(); ++i)
            if (!stack.GetLayer(i)->Visible) shown.push_back(stack.GetLayer(i));
    }
    struct TRestore {
        std::vector<TCustomLayer*>& Layers;
        TFastLayerList& Stack;
        ~TRestore() {
            if (Layers.empty()) return;
            for (TCustomLayer* layer : Layers)
                layer->Visible = false;
            Stack.Invalidate();
            Stack.Refresh();
        }
    } restore{shown, stack};
    if (!shown.empty()) {
        for (TCustomLayer* layer : shown)
            layer->Visible = true;
        stack.Invalidate();
        stack.Refresh();
    }
    TDIBSurface& composite = *stack.Composite->Surface;
    const TRect whole = composite.GetBounds();
    if (frame.TransColor >= 0) return composite.GetContentBounds(frame.TransColor);
    TDIBSurface rendered;
    rendered.SetSwappable(false);
    frame.RenderTo(rendered);
    TRect bounds = rendered.AlphaPlane ? rendered.GetAlphaBounds(0) : whole;
    if (bounds == whole && cornerKey)
        bounds = composite.GetContentBounds(static_cast<int32_t>(composite.GetPixel(0, 0)));
    return bounds;
}

TRect AutoCropFrameList(TFrameList& doc, bool cornerKey, const std::string& undoCaption,
                        bool includeInvisible, const TEngineProgress& progress) {
    struct TResetProgress {
        const TEngineProgress& Progress;
        ~TResetProgress() {
            if (Progress) Progress(0);
        }
    } reset{progress};
    const int32_t frames = doc.Count();
    if (frames == 0) return {};
    doc.RefreshAll();
    TRect united{};
    bool any = false;
    for (int32_t f = 0; f < frames; ++f) {
        const TRect bounds = FrameContentBounds(doc, f, cornerKey, includeInvisible);
        if (bounds.Right > bounds.Left && bounds.Bottom > bounds.Top) {
            if (!any) {
                united = bounds;
                any = true;
            } else {
                united.Left = std::min(united.Left, bounds.Left);
                united.Top = std::min(united.Top, bounds.Top);
                united.Right = std::max(united.Right, bounds.Right);
                united.Bottom = std::max(united.Bottom, bounds.Bottom);
            }
        }
        if (progress) progress((f + 1) * 100 / frames);
    }
    TFastLayerList& first = *doc.GetFrameRaw(0)->Layers;
    const TRect whole = Rect(0, 0, first.GetWidth(), first.GetHeight());
    if (!any || united == whole) return {};
    if (!undoCaption.empty()) doc.AddDrawAllUndo(undoCaption, true);
    CropFrameList(doc, united, progress);
    return united;
}

} // namespace vell
