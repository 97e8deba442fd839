// Surfaces to the platform bitmap (QImage) and the JPEG graphic.
#include <gtest/gtest.h>

#include <QImage>

#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"

namespace vell {
namespace {

// Gives each pixel a scattered value cut to the depth, so that swapped rows, columns or channels
// are likely to show up in a comparison. Palette bytes wrap at 256: entry 29 gets red 261 - 256 =
// 5.
void Fill(TDIBSurface& s, int32_t depth, int32_t w, int32_t h) {
    s.SetSwappable(false);
    s.SetSize(w, h, depth);
    if (depth <= 8) {
        for (int i = 0; i < (1 << depth); ++i)
            s.ColorTable[i] = MakeRGBQuad(uint8_t(i * 9), uint8_t(255 - i), uint8_t(i * 3));
        s.UpdatePalette();
    }
    // Depth 32 stands apart because shifting a 32-bit one by 32 is undefined. Depth 15 gives
    // 0x7FFF, which keeps the unused top bit of the word clear.
    const uint32_t mask = depth == 32 ? 0xFFFFFFFFu : (1u << (depth == 15 ? 15 : depth)) - 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s.SetPixel(x, y, (uint32_t(x * 131 + y * 977) * 2654435761u >> 3) & mask);
}

TEST(ConvertTest, BitmapKeepsPixelsAndPaletteAtEveryDepth) {
    const struct {
        int32_t Depth;
        QImage::Format Format;
    } cases[] = {{1, QImage::Format_Mono},    {4, QImage::Format_Indexed8}, {8, QImage::Format_Indexed8},
                 {15, QImage::Format_RGB555}, {16, QImage::Format_RGB16},   {24, QImage::Format_BGR888},
                 {32, QImage::Format_RGB32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Depth);
        TDIBSurface s;
        // Five pixels wide: the odd 4-bit width and the 1-bit padding.
        Fill(s, c.Depth, 5, 3);
        QImage image;
        s.AssignToBitmap(image);
        ASSERT_EQ(image.format(), c.Format);
        ASSERT_EQ(image.size(), QSize(5, 3));
        // A 4-bit surface lands in an 8-bit indexed image, yet with 16 colours and not 256.
        if (c.Depth <= 8) {
            EXPECT_EQ(image.colorCount(), 1 << c.Depth);
        }
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) {
                const uint32_t v = s.GetPixel(x, y);
                if (c.Depth == 15 || c.Depth == 16) {
                    // The very words.
                    EXPECT_EQ(reinterpret_cast<const uint16_t*>(image.constScanLine(y))[x], v);
                } else if (c.Depth <= 8) {
                    EXPECT_EQ(uint32_t(image.pixelIndex(x, y)), v);
                    uint8_t r, g, b;
                    s.PixelToRGB(v, r, g, b);
                    EXPECT_EQ(image.pixel(x, y), qRgb(r, g, b));
                } else {
                    // qRgb sets alpha to 255, and so does QImage::pixel for these formats without
                    // alpha, so at 32 bits the top byte of v takes no part.
                    EXPECT_EQ(image.pixel(x, y), qRgb(int(v >> 16) & 255, int(v >> 8) & 255, int(v) & 255));
                }
            }
    }
    TDIBSurface empty;
    QImage image(2, 2, QImage::Format_RGB32);
    // The target starts as a real 2 x 2 image, so a null result shows that an empty surface
    // replaces what was there.
    empty.AssignToBitmap(image);
    EXPECT_TRUE(image.isNull());
}

TEST(ConvertTest, JpegTakesThePixels) {
    TDIBSurface s;
    Fill(s, 8, 16, 8);
    // The plane is made to show that it stays behind: the JPEG graphic ends up without one.
    s.CreateAlpha();
    TJpegGraphic jpeg;
    jpeg.Quality = 90;
    s.AssignToJPEG(jpeg);
    EXPECT_EQ(jpeg.Quality, 90);
    EXPECT_FALSE(jpeg.AlphaPlane);
    TMemoryStream stream;
    jpeg.SaveToStream(stream);
    stream.SetPosition(0);
    TJpegGraphic back;
    back.LoadFromStream(stream);
    // JPEG is lossy, so the round trip compares the size and no pixels.
    EXPECT_EQ(back.Width, 16);
    EXPECT_EQ(back.Height, 8);
}

} // namespace
} // namespace vell
