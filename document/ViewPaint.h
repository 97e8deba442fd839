#pragma once
// What the frame view paints besides the pixels: custom grids and the dotted two-colour lines of every
// grid. The view buffer is a 24-bit surface; colours are colour values ($00BBGGRR), -1 none.
#include <cstdint>
#include <vector>

#include "raster/DIBSurface.h"

namespace vell {

// One grid of a custom grid definition: cells of GridX x GridY from the origin StartX, StartY.
struct TViewGrid {
    int32_t StartX = 0;
    int32_t StartY = 0;
    int32_t GridX = 0;
    int32_t GridY = 0;
    bool OwnColors = false;
    int32_t Color1 = -1;
    int32_t Color2 = -1;
};

// A custom grid definition as the view draws it: the main grid, then its sub-grids.
struct TViewGridSet {
    bool Visible = true;
    TViewGrid Main;
    std::vector<TViewGrid> SubGrids;
};

// Dotted lines: pixel (x, y) takes color1 where x + y is even, color2 where odd; -1 leaves it.
void DrawDottedHLine(TDIBSurface& target, int32_t x, int32_t y, int32_t width, int32_t color1,
                     int32_t color2);
void DrawDottedVLine(TDIBSurface& target, int32_t x, int32_t y, int32_t height, int32_t color1,
                     int32_t color2);

// The pixel grid over the image area (destX, destY, destWidth, destHeight): lines every step target
// pixels; nothing when step is not above 1.
void DrawPixelGrid(TDIBSurface& target, int32_t destX, int32_t destY, int32_t destWidth, int32_t destHeight,
                   int32_t step, int32_t color1, int32_t color2);

// One custom grid over the image area; sourceX, sourceY is the first image pixel shown. An axis whose
// cell side is below 1 has no lines.
void DrawCustomGrid(TDIBSurface& target, const TViewGrid& grid, int32_t color1, int32_t color2, int32_t zoom,
                    int32_t sourceX, int32_t sourceY, int32_t destX, int32_t destY, int32_t destWidth,
                    int32_t destHeight);

} // namespace vell
