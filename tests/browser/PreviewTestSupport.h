#pragma once
// Pictures the preview's tests build in memory: one frame per entry of delays, w x h at 24 bits, each
// pixel given by a function of frame, x and y (0xRRGGBB).
#include "BrowseTestSupport.h"
#include "browser/PreviewImage.h"

#include <functional>
#include <memory>

namespace vell::test {

using TPixelOf = std::function<uint32_t(int32_t frame, int32_t x, int32_t y)>;

inline TDIBSurface& LayerSurface(TFrame& frame, int32_t layer = 0) {
    return *static_cast<TFastLayer&>(*frame.Layers->GetLayer(layer)).Surface;
}

inline std::unique_ptr<TFrameList> MakeDocument(int32_t w, int32_t h, const std::vector<int32_t>& delays,
                                                const TPixelOf& pixel) {
    auto doc = std::make_unique<TFrameList>();
    for (size_t f = 0; f < delays.size(); ++f) {
        TFrame* frame = doc->AddFrame(false);
        if (f == 0) frame->Layers->SetSize(w, h, 24);
        frame->Delay = delays[f];
        TDIBSurface& s = LayerSurface(*frame);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                s.SetPixel(x, y, pixel(static_cast<int32_t>(f), x, y));
    }
    return doc;
}

inline std::unique_ptr<TPreviewImage>
MakePreviewImage(int32_t w, int32_t h, const std::vector<int32_t>& delays, const TPixelOf& pixel) {
    return std::make_unique<TPreviewImage>(MakeDocument(w, h, delays, pixel));
}

} // namespace vell::test
