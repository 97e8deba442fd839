#pragma once
// An animation the GIF benchmarks share (header only: every bench_*.cpp is a program of its own).
#include <cstdint>
#include <memory>

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "raster/DIBSurface.h"

namespace vell::bench {

// A new frame of doc on table (the first sizes the document: 8 bits, width x height); its layer's
// surface, to be drawn and then refreshed.
inline TDIBSurface& AddPaletteFrame(TFrameList& doc, int32_t width, int32_t height,
                                    const TColorTable& table) {
    TFrame* frame = doc.AddFrame(false);
    if (doc.Count() == 1) frame->Layers->SetSize(width, height, 8);
    TDIBSurface& s = *frame->Layers->GetLayer(0)->GetSurface();
    s.ColorTable = table;
    s.UpdatePalette();
    frame->Layers->Composite->Surface->ColorTable = table;
    frame->Layers->Composite->Surface->UpdatePalette();
    return s;
}

// Pixel-art-like frames on one palette: a still background with a few shapes that move.
inline std::unique_ptr<TFrameList> MakeAnimation(int32_t frames, int32_t width, int32_t height) {
    auto doc = std::make_unique<TFrameList>();
    TColorTable table{};
    for (int32_t i = 0; i < 256; ++i)
        table[size_t(i)] = {uint8_t(i * 5), uint8_t(i * 3 + 40), uint8_t(i), 0};
    for (int32_t f = 0; f < frames; ++f) {
        TDIBSurface& s = AddPaletteFrame(*doc, width, height, table);
        TFrame* frame = doc->GetFrameRaw(f);
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < width; ++x)
                row[x] = uint8_t((x / 16 + y / 16) % 7 + 10);
        }
        for (int32_t k = 0; k < 4; ++k) {
            const int32_t cx = (f * (k + 2) + k * 70) % (width - 24), cy = (k * 53 + f) % (height - 24);
            for (int32_t y = cy; y < cy + 24; ++y)
                for (int32_t x = cx; x < cx + 24; ++x)
                    s.GetScanLine(y)[x] = uint8_t(100 + k * 20 + (x + y) % 8);
        }
        frame->Layers->Refresh();
        frame->Delay = 40;
        frame->Disposal = 1;
    }
    return doc;
}

} // namespace vell::bench
