/*
 * Carries the transparent colours of a document's frames and layers across a change to its pixels.
 * The constructor gathers the layers with their keys and hands each surface to a group of keyed
 * pixels; after the caller's conversion, Place has the groups put the keyed pixels back and writes
 * the new key values to frames and layers. Layers are held as plain pointers and frames by index,
 * so both must stay in place between the two steps.
 */
#include "document/DocumentKeys.h"

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "raster/DIBSurface.h"
#include "raster/KeyedPixels.h"

namespace vell {

TDocumentKeys::TDocumentKeys(TFrameList& doc, bool oneTable, const std::function<bool(TFastLayer&)>& which,
                             bool withFloats) {
    const int32_t frames = doc.Count();
    // One group for the whole document when the frames share a table, else one per frame: with 3
    // frames, Of(2) gives group 0 or group 2.
    FGroups.resize(oneTable ? 1 : size_t(frames));
    for (auto& group : FGroups)
        group = std::make_unique<TKeyedPixels>();
    FFrameKeys.resize(size_t(frames), -1);
    FLayers.resize(size_t(frames));
    FLayerKeys.resize(size_t(frames));
    FHadAlpha.resize(size_t(frames));
    for (int32_t f = 0; f < frames; ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        FFrameKeys[size_t(f)] = frame.TransColor;
        TFastLayerList& stack = *frame.Layers;
        for (TCustomLayer* custom : stack.ShownPixelLayers()) {
            // A bare layer's GetSurface is the owner's composite, which is not a layer's own
            // pixels and must not be held as such.
            if ((custom->Temporary && !withFloats) || !custom->IsPixelLayer() ||
                custom->GetSurface() == stack.Composite->Surface.get())
                continue;
            auto* layer = static_cast<TFastLayer*>(custom);
            if (which && !which(*layer)) continue;
            FLayers[size_t(f)].push_back(layer);
            FLayerKeys[size_t(f)].push_back(TLayerOwnKey::Get(*layer));
            // Lets Place tell an alpha plane that appeared since from one that was already there,
            // whose AlphaOn stays as it was.
            FHadAlpha[size_t(f)].push_back(layer->Surface->AlphaPlane != nullptr);
            // A pixel counts as keyed by either value, the layer's own or its frame's; -1 stands
            // for none.
            Of(f).Hold(*layer->Surface, {TLayerOwnKey::Get(*layer), frame.TransColor});
        }
    }
}

TDocumentKeys::~TDocumentKeys() = default;

bool TDocumentKeys::Any() const {
    for (const auto& group : FGroups)
        if (group->Reserve() > 0) return true;
    return false;
}

TKeyedPixels& TDocumentKeys::Of(int32_t frame) {
    return *FGroups[FGroups.size() == 1 ? 0 : size_t(frame)];
}

int32_t TDocumentKeys::Highest(int32_t frame, int32_t highestIndex, int32_t depth) {
    return Of(frame).ReducedHighest(highestIndex, depth);
}

void TDocumentKeys::Place(TFrameList& doc) {
    std::vector<char> framePlaced;
    std::vector<std::vector<char>> layerPlaced;
    Place(doc, framePlaced, layerPlaced);
}

void TDocumentKeys::Place(TFrameList& doc, std::vector<char>& framePlaced,
                          std::vector<std::vector<char>>& layerPlaced) {
    for (auto& group : FGroups)
        group->Place();
    // Frames added since the gathering have no records, and removed ones can't be reached.
    const int32_t frames = std::min<int32_t>(doc.Count(), static_cast<int32_t>(FLayers.size()));
    framePlaced.assign(size_t(frames), 0);
    layerPlaced.assign(size_t(frames), {});
    for (int32_t f = 0; f < frames; ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        TKeyedPixels& keys = Of(f);
        const std::vector<TFastLayer*>& layers = FLayers[size_t(f)];
        const int32_t oldFrame = FFrameKeys[size_t(f)];
        // A frame with no gathered layer keeps its old key and its flag stays 0.
        if (oldFrame >= 0 && !layers.empty()) {
            frame.TransColor = keys.NewKey(oldFrame);
            framePlaced[size_t(f)] = 1;
        }
        layerPlaced[size_t(f)].assign(layers.size(), 0);
        for (size_t k = 0; k < layers.size(); ++k) {
            TFastLayer& layer = *layers[k];
            if (FLayerKeys[size_t(f)][k] >= 0) {
                TLayerOwnKey::Set(layer, keys.NewKey(FLayerKeys[size_t(f)][k]));
                layerPlaced[size_t(f)][k] = 1;
            }
            // Pixels whose key found no free value are kept transparent by the alpha plane.
            if (!FHadAlpha[size_t(f)][k] && layer.Surface->AlphaPlane) layer.AlphaOn = true;
        }
        if (!layers.empty() && keys.Any() && layers.front()->Surface->BitCount <= 8) {
            // The key's entry may have taken a colour of its own.
            TDIBSurface& composite = *frame.Layers->Composite->Surface;
            composite.ColorTable = layers.front()->Surface->ColorTable;
            composite.UpdatePalette();
            frame.Layers->SpreadPalette();
        }
        // Done for every frame handled, since keys or pixels may have changed even where no colour
        // table was copied.
        frame.Layers->Invalidate();
    }
}

} // namespace vell
