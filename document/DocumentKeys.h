#pragma once
// The pixels of a document that are transparent by a key (a frame's or a layer's transparent colour),
// held through a change of the layers' depth or colours (raster/KeyedPixels.h): one holder for the whole
// document where its frames share one colour table afterwards, else one per frame.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vell {

class TFastLayer;
class TFrameList;
class TKeyedPixels;

class TDocumentKeys {
public:
    // Holds the pixel layers of every frame (those which takes, all without it). A layer's pixels of its
    // own key and of its frame's key are marked: the latter show the frame's key in the composite.
    // withFloats: a floating block not yet dropped is held as part of the frame (for a change that
    // rewrites its pixels too).
    TDocumentKeys(TFrameList& doc, bool oneTable, const std::function<bool(TFastLayer&)>& which = {},
                  bool withFloats = false);
    ~TDocumentKeys();
    TDocumentKeys(const TDocumentKeys&) = delete;
    TDocumentKeys& operator=(const TDocumentKeys&) = delete;

    // Whether some pixel is transparent by a key.
    bool Any() const;
    // The highest index a reduction of frame's layers may use.
    int32_t Highest(int32_t frame, int32_t highestIndex, int32_t depth);
    // After the change: the keys take values no opaque pixel has, the frames and layers take the new keys
    // (a layer whose key found none gets its alpha plane switched on), composites take the layers'
    // colour table at indexed depths. framePlaced and layerPlaced (per frame, per pixel layer) tell which
    // keys were placed; others are the caller's to convert.
    void Place(TFrameList& doc, std::vector<char>& framePlaced, std::vector<std::vector<char>>& layerPlaced);
    void Place(TFrameList& doc);

private:
    TKeyedPixels& Of(int32_t frame);
    std::vector<std::unique_ptr<TKeyedPixels>> FGroups;
    std::vector<int32_t> FFrameKeys;
    std::vector<std::vector<TFastLayer*>> FLayers;
    std::vector<std::vector<int32_t>> FLayerKeys;
    std::vector<std::vector<char>> FHadAlpha;
};

} // namespace vell
