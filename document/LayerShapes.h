#pragma once
// The types of the drawing operations of layers (lines, shapes, brush stamps, flood fill and magic
// wands) and the free functions that go with them. The members themselves are declared in
// document/CustomLayerShapes.inc inside TCustomLayer.
#include <cstdint>

#include "platform/Geometry.h"

namespace vell {

class TCustomLayer;
class TDIBSurface;
class TTileDIB;

// The tool's per-pixel procedure: it stamps its brush at x, y.
using TLayerPixelProc = void (*)(void* userData, TCustomLayer* layer, int32_t x, int32_t y);
// Receives the four mirrored points of one ellipse step.
using TLayerSpanProc = void (*)(void* userData, TCustomLayer* layer, int32_t x1, int32_t y1, int32_t x2,
                                int32_t y2);

// What painting does on a layer whose alpha is in effect; modes 1 and 2 touch only the alpha plane.
enum TAlphaMode : uint8_t {
    amPaint = 0, // the colour, blended with the amount as alpha
    amLowerAlpha = 1,
    amSetAlpha = 2
};

// How far a colour may lie from the start colour and still count as similar; 0 means exact. Named
// fields, so that callers cannot hand the two over in the wrong order.
struct TFillTolerance {
    double Alpha = 0; // |a - a0| / 255 must stay below it
    double Color = 0; // sqrt(|Y - Y0| + |I - I0| + |Q - Q0|) must stay below it
};

// Everything the region growing needs besides the seed.
struct TFloodParams {
    bool UseAlpha = false;
    uint32_t StartColor = 0; // raw value
    uint8_t StartAlpha = 0;
    TFillTolerance Tolerance;
    // nullptr paints nothing (the wands only collect the region).
    TTileDIB* Pattern = nullptr;
    int32_t Amount = 0;
    TAlphaMode Mode = amPaint;
    // 1 bit, the layer's size: ExtraMask may be nullptr, Visited may not.
    TDIBSurface* ExtraMask = nullptr;
    TDIBSurface* Visited = nullptr;
    TRect* Damaged = nullptr;
};

// The callback for the top and bottom rows of the rectangle (top pixel, then bottom, for each x),
// then, when height >= 3, for the left and right columns between them.
void EnumRectOutline(TCustomLayer* layer, void* userData, TLayerPixelProc callback, int32_t left, int32_t top,
                     int32_t width, int32_t height);
// The filled ellipse inscribed in rect: for every ellipse step the spans x1 .. x2 of rows y1 and y2 of
// surface set to value.
void FillEllipseMask(TCustomLayer* layer, const TRect& rect, uint32_t value, TDIBSurface& surface);
// The process-wide scratch of brush masks, re-created only for a brush of another size or depth.
TDIBSurface& EnsureStampScratch(int32_t width, int32_t height, int32_t depth);

} // namespace vell
