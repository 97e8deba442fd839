#pragma once
// The Stroke command's engine: a band along the outline of the selection (inside the edge, across it
// or outside it) painted into a layer with the colour pattern, a pattern image from a file or the
// clipboard, or cleared to transparency.
#include <cstdint>
#include <string>

#include "document/FillEngine.h"

namespace vell {

class TCustomLayer;
class TDIBSurface;
class TTileDIB;

enum TStrokeLocation : uint8_t { slInside = 0, slCenter = 1, slOutside = 2 };

struct TStrokeParams {
    // 1..1000 pixels.
    int32_t Width = 1;
    uint8_t Location = slInside;
    // fcColor, fcFile, fcClipboard or fcClear.
    uint8_t Content = fcColor;
    std::string FileName;
    // 1..255.
    int32_t Opacity = 255;
    bool PreserveTransparency = false;
    // Content fcColor: the colour tile at the layer's depth, with an optional mask.
    TTileDIB* ColorPattern = nullptr;
};

// band becomes a 1-bit surface of selection's size: the ring of the stroke's width inside the edge
// (slInside), outside it (slOutside), or the larger half inside and the rest outside (slCenter).
void MakeStrokeBand(TDIBSurface& selection, int32_t width, uint8_t location, TDIBSurface& band);

// Paints the band of selection (1 bit, the layer's size) into layer. With Preserve Transparency or a
// transparency lock, a layer without alpha keeps its transparent-colour pixels. No history: the
// caller records the change. A pattern file that gives nothing paints nothing.
void StrokeSelection(TCustomLayer& layer, TDIBSurface& selection, const TStrokeParams& params);

} // namespace vell
