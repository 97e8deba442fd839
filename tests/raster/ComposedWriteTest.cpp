// The writers of 32 bits with alpha compose their rows one at a time and TIFF goes to its stream as it is
// made: the files hold the same bytes as a composed copy of the whole image written at once, also where a
// clear pixel stands in for the pixels of alpha 0.
#include <gtest/gtest.h>

#include <string>

#include "CodecTestUtil.h"
#include "platform/ByteOrder.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

using namespace vell;
using namespace vell::test;

namespace {

std::string StreamBytes(TMemoryStream& stream, int64_t from = 0) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()) + from,
                       size_t(stream.GetSize() - from));
}

int64_t PixelOffset(TMemoryStream& bmp) {
    return GetLE32(bmp.Memory() + 10);
}

// The whole composed copy, and where a clear pixel is given, that pixel's colour wherever the alpha is 0.
void ComposeWhole(TDIBSurface& whole, TDIBSurface& s, TDIBSurface& alpha, int64_t clear) {
    whole.SetSwappable(false);
    whole.ComposeFrom(s, alpha);
    if (clear == -1) return;
    for (int32_t y = 0; y < whole.Height; ++y)
        for (int32_t x = 0; x < whole.Width; ++x)
            if (alpha.GetPixel(x, y) == 0) whole.SetPixel(x, y, uint32_t(clear));
}

TEST(ComposedWrite, RowsAsTheWholeComposedCopy) {
    for (int32_t depth : {4, 8, 15, 16, 24, 32})
        for (int64_t clear : {int64_t(-1), int64_t(0x123456)}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, clear pixel " << clear);
            TDIBSurface s, alpha;
            MakePattern(s, depth);
            MakePatternAlpha(alpha);
            // A run of hidden pixels besides the pattern's own.
            alpha.SetPixel(5, 2, 0);
            alpha.SetPixel(6, 2, 0);
            TDIBSurface whole;
            ComposeWhole(whole, s, alpha, clear);

            TMemoryStream expected, written;
            whole.SaveToStream(expected);
            SaveComposedBMP(written, s, alpha, clear);
            // The same pixels; the header names the fourth bytes alpha.
            EXPECT_EQ(StreamBytes(written, PixelOffset(written)),
                      StreamBytes(expected, PixelOffset(expected)))
                << "bmp";

            for (bool rle : {false, true}) {
                TMemoryStream tgaExpected, tgaWritten;
                whole.SaveTGA(tgaExpected, -1, rle, nullptr);
                s.SaveTGA(tgaWritten, -1, rle, &alpha, clear);
                std::string want = StreamBytes(tgaExpected);
                want[17] = 8; // the descriptor's alpha bits, which only a write with alpha sets
                EXPECT_EQ(StreamBytes(tgaWritten), want) << "tga, rle " << rle;
            }

            // TIFF reads 5-bit channels its own way: read back, the clear colour stands where the alpha is 0
            // and the image's own elsewhere.
            TMemoryStream tiffPlain, tiffWritten;
            s.SaveTIFF(tiffPlain, &alpha);
            s.SaveTIFF(tiffWritten, &alpha, clear);
            TDIBSurface plain, back;
            plain.SetSwappable(false);
            back.SetSwappable(false);
            TSaveOption options;
            tiffPlain.SetPosition(0);
            tiffWritten.SetPosition(0);
            plain.LoadTIFF(tiffPlain, options);
            back.LoadTIFF(tiffWritten, options);
            ASSERT_TRUE(back.AlphaPlane);
            for (int32_t y = 0; y < s.Height; ++y)
                for (int32_t x = 0; x < s.Width; ++x) {
                    const uint32_t a = alpha.GetPixel(x, y);
                    ASSERT_EQ(back.AlphaPlane->GetPixel(x, y), a);
                    ASSERT_EQ(back.GetPixel(x, y),
                              a == 0 && clear != -1 ? uint32_t(clear) : plain.GetPixel(x, y))
                        << "tif " << x << "," << y;
                }
        }
}

TEST(ComposedWrite, TiffGoesStraightToItsStream) {
    // Written after other bytes, as a stream that already holds some: the file starts where the stream
    // stood, its offsets count from there, and the stream is left at its end.
    TDIBSurface s, alpha;
    MakePattern(s, 24);
    MakePatternAlpha(alpha);
    TMemoryStream alone, after;
    s.SaveTIFF(alone, &alpha);
    after.WriteBuffer("prefix", 6);
    s.SaveTIFF(after, &alpha);
    EXPECT_EQ(after.GetPosition(), after.GetSize());
    EXPECT_EQ(StreamBytes(after, 6), StreamBytes(alone));
    TMemoryStream copy;
    copy.WriteBuffer(after.Memory() + 6, after.GetSize() - 6);
    copy.SetPosition(0);
    TDIBSurface back;
    back.SetSwappable(false);
    TSaveOption options;
    back.LoadTIFF(copy, options);
    EXPECT_TRUE(HasPattern(back));
    EXPECT_TRUE(HasPatternAlpha(back));
}

} // namespace
