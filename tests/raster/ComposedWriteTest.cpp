// The writers of 32 bits with alpha compose their rows one at a time and TIFF goes to its stream as it is
// made: the files hold the same bytes as a composed copy of the whole image written at once.
#include <gtest/gtest.h>

#include <string>

#include "CodecTestUtil.h"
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

TEST(ComposedWrite, RowsAsTheWholeComposedCopy) {
    for (int32_t depth : {4, 8, 15, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        TDIBSurface s, alpha;
        MakePattern(s, depth);
        MakePatternAlpha(alpha);
        TDIBSurface whole;
        whole.SetSwappable(false);
        whole.ComposeFrom(s, alpha);

        TMemoryStream expected, written;
        whole.SaveToStream(expected);
        SaveComposedBMP(written, s, alpha);
        EXPECT_EQ(StreamBytes(written), StreamBytes(expected)) << "bmp";

        for (bool rle : {false, true}) {
            TMemoryStream tgaExpected, tgaWritten;
            whole.SaveTGA(tgaExpected, -1, rle, nullptr);
            s.SaveTGA(tgaWritten, -1, rle, &alpha);
            std::string want = StreamBytes(tgaExpected);
            want[17] = 8; // the descriptor's alpha bits, which only a write with alpha sets
            EXPECT_EQ(StreamBytes(tgaWritten), want) << "tga, rle " << rle;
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
