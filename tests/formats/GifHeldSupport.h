#pragma once
// What a GIF of the document's whole frames plays, for the tests of GIF saves.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "GifTestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "raster/DIBSurface.h"

namespace vell::test {

// The document's frames as a file of whole frames plays them: each drawn over what the frames before
// left (its transparent pixels show that), then disposed of over the whole screen.
inline TPlayed Held(TFrameList& doc) {
    doc.RefreshAll();
    TPlayed played;
    std::vector<uint8_t> left;
    for (int32_t f = 0; f < doc.Count(); ++f) {
        const TFrame& frame = *doc.GetFrameRaw(f);
        TDIBSurface& s = *frame.Layers->Composite->Surface;
        if (left.empty()) left.assign(size_t(s.Width) * size_t(s.Height) * 4, 0);
        std::vector<uint8_t> screen = left;
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x) {
                const uint32_t raw = s.GetPixel(x, y);
                if (frame.TransColor >= 0 && raw == uint32_t(frame.TransColor)) continue;
                uint8_t* out = &screen[(size_t(y) * size_t(s.Width) + size_t(x)) * 4];
                s.PixelToRGB(raw, out[0], out[1], out[2]);
                out[3] = 255;
            }
        if (frame.Disposal == 2)
            std::fill(left.begin(), left.end(), uint8_t(0));
        else if (frame.Disposal != 3)
            left = screen;
        played.Screens.push_back(std::move(screen));
        played.Delays.push_back(frame.Delay / 10);
    }
    return played;
}

} // namespace vell::test
