/*
 * Builds small fixed bitmaps pixel by pixel from formulas, and a 256-entry colour table from
 * evenly stepped hue, saturation and lightness. The constructor does all the painting once, so
 * users of the struct find the patterns ready. Colours written as $00BBGGRR pass through a byte
 * swap before they reach a 24-bit surface, while the one-bit stripe stores indexes into a black
 * and white table.
 */
#include "editor/shell/DrawingResources.h"

#include "raster/ToneTables.h"

namespace vell {

namespace {

std::unique_ptr<TDIBSurface> MakeSurface(int32_t width, int32_t height, int32_t depth) {
    auto surface = std::make_unique<TDIBSurface>();
    surface->SetSize(width, height, depth);
    if (depth == 1) {
        // Index 0 is black and 1 is white, so one-bit patterns are painted with 0 and 1, not with
        // colours.
        surface->ColorTable[0] = TRGBQuad{0, 0, 0, 0};
        surface->ColorTable[1] = TRGBQuad{255, 255, 255, 0};
        surface->UpdatePalette();
    }
    return surface;
}

// $00BBGGRR to a 24-bit raw value $00RRGGBB.
uint32_t Raw24(int32_t color) {
    // Swaps the outer bytes and keeps green: $FFFF00 becomes 0x00FFFF, and $FF0000 becomes
    // 0x0000FF.
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// True when p lies inside or on the edge of the triangle a, b, c.
bool InTriangle(int x, int y, const int (&t)[3][2]) {
    // Twice the signed area of corner i, corner j and the point. Its sign tells the side of the
    // edge; 0 means on the edge's line.
    auto side = [&](int i, int j) {
        return (t[j][0] - t[i][0]) * (y - t[i][1]) - (t[j][1] - t[i][1]) * (x - t[i][0]);
    };
    const int d0 = side(0, 1), d1 = side(1, 2), d2 = side(2, 0);
    const bool negative = d0 < 0 || d1 < 0 || d2 < 0;
    const bool positive = d0 > 0 || d1 > 0 || d2 > 0;
    // Only mixed signs put the point outside, so the corners may run either way round and edge
    // points count as inside.
    return !(negative && positive);
}

} // namespace

TDrawingResources::TDrawingResources() {
    HalftoneA = MakeSurface(2, 2, 24);
    HalftoneB = MakeSurface(2, 2, 24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const bool white = x == y;
            HalftoneA->SetPixel(x, y, white ? 0xFFFFFF : 0);
            HalftoneB->SetPixel(x, y, white ? 0 : 0xFFFFFF);
        }

    Checker = MakeSurface(4, 4, 24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            Checker->SetPixel(x, y, Raw24((x < 2) == (y < 2) ? 0xFFFF00 : 0xFF0000));

    Stripe = MakeSurface(8, 8, 1);
    const int triangle[3][2] = {{7, 1}, {1, 7}, {4, 7}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool black = (y == 0 && x <= 3) || InTriangle(x, y, triangle);
            Stripe->SetPixel(x, y, black ? 0 : 1);
        }

    Hatch = MakeSurface(32, 32, 24);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            Hatch->SetPixel(x, y, (x - y) % 4 == 0 ? 0 : 0xFFFFFF);

    // These three get no size here; whoever draws with them must set one first.
    Work = std::make_unique<TDIBSurface>();
    PenBrush = std::make_unique<TDIBSurface>();
    TilePattern = std::make_unique<TDIBSurface>();
}

std::array<TRGBQuad, 256> InitialFreePalette() {
    std::array<TRGBQuad, 256> palette{};
    for (int i = 0; i < 256; ++i) {
        // Hue has 16 steps, saturation 4 and lightness 4. Entry 17 has hue 31.8/255, saturation
        // 150/255 and lightness 55/255.
        const int32_t color =
            HSLToRGB((i % 16 + 1) * 15.9 / 255, ((i / 16) % 4 + 2) * 50.0 / 255, (i / 64 + 1) * 55.0 / 255);
        palette[static_cast<size_t>(i)] =
            TRGBQuad{static_cast<uint8_t>((color >> 16) & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
                     static_cast<uint8_t>(color & 0xFF), 0};
    }
    // The computed lightness runs from 55/255 to 220/255 and reaches neither black nor white, so
    // both ends are overwritten after the loop.
    palette[0] = TRGBQuad{0, 0, 0, 0};
    palette[255] = TRGBQuad{255, 255, 255, 0};
    return palette;
}

} // namespace vell
