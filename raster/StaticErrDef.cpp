/*
 * Maps colours onto a fixed palette through one 256-entry table per channel, so finding an entry
 * takes three reads and no search. Tables and palette are built together on first use and shared
 * from then on. Dithering gives the error diffusion a quantizer for the palette colour and a
 * callback for its index.
 */
#include "raster/StaticErrDef.h"

#include <array>

#include "raster/QuantBitmap.h"

namespace vell {

namespace {

struct TStaticLevels {
    // The level of each channel value, and the value of each level.
    std::array<uint8_t, 256> Red{}, Green{}, Blue{};
    TColorTable Palette{};

    TStaticLevels() {
        static constexpr uint8_t RedLevels[] = {0, 51, 102, 153, 204, 255};
        static constexpr uint8_t GreenLevels[] = {0, 43, 85, 128, 171, 214, 255};
        static constexpr uint8_t BlueLevels[] = {0, 64, 128, 192, 255};
        // The first channel value of each level above 0.
        static constexpr int RedStarts[] = {26, 77, 128, 179, 231};
        static constexpr int GreenStarts[] = {22, 64, 107, 150, 193, 234};
        static constexpr int BlueStarts[] = {32, 96, 160, 224};
        Fill(Red, RedStarts, 5);
        Fill(Green, GreenStarts, 6);
        Fill(Blue, BlueStarts, 4);
        // Red varies slowest and blue fastest, so the last entry filled is 5 * 35 + 6 * 5 + 4 =
        // 209.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 7; ++g)
                for (int b = 0; b < 5; ++b)
                    Palette[static_cast<size_t>(r * 35 + g * 5 + b)] =
                        MakeRGBQuad(RedLevels[r], GreenLevels[g], BlueLevels[b]);
    }

    static void Fill(std::array<uint8_t, 256>& table, const int* starts, int count) {
        uint8_t level = 0;
        for (int v = 0; v < 256; ++v) {
            // level doubles as the index of the next start, so starts must ascend, and the count
            // test prevents a read past the last one. Red values 0 to 25 get level 0, 26 to 76
            // level 1.
            if (level < count && v == starts[level]) ++level;
            table[static_cast<size_t>(v)] = level;
        }
    }
};

const TStaticLevels& Levels() {
    static const TStaticLevels levels;
    return levels;
}

} // namespace

const TColorTable& StaticPalette() {
    return Levels().Palette;
}

int32_t StaticPaletteIndex(uint8_t red, uint8_t green, uint8_t blue) {
    const TStaticLevels& l = Levels();
    // Channels of 100 each give level 2, so the entry is 2 * 35 + 2 * 5 + 2 = 82, which holds
    // (102, 85, 128).
    return l.Red[red] * 35 + l.Green[green] * 5 + l.Blue[blue];
}

void TQuantizeToStaticColor::Quantize(uint8_t* colorBytes, uint32_t color) {
    const TRGBQuad& q = StaticPalette()[static_cast<size_t>(StaticPaletteIndex(
        static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color)))];
    colorBytes[0] = q.rgbBlue;
    colorBytes[1] = q.rgbGreen;
    colorBytes[2] = q.rgbRed;
}

std::unique_ptr<TDIB> StaticPaletteDither(TDIB& bitmap) {
    CheckFilterBitmap(bitmap);
    TQuantizeToStaticColor quantizer;
    // Each diffused colour goes straight to its index: no diffused copy of the image is held.
    auto result = NewBitmap8(bitmap.Width, bitmap.Height, StaticPalette());
    // Quantizer and callback both use StaticPaletteIndex, so for the same colour the index names
    // the quantizer's result; at most 209, it fits a byte.
    ErrorDiffuseIndexed(
        bitmap, quantizer, *result,
        [](uint32_t colour, const void*) {
            return static_cast<uint8_t>(StaticPaletteIndex(static_cast<uint8_t>(colour >> 16),
                                                           static_cast<uint8_t>(colour >> 8),
                                                           static_cast<uint8_t>(colour)));
        },
        nullptr);
    return result;
}

} // namespace vell
