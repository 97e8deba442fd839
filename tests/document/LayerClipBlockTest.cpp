// The clipboard commands' layer block: what goes out comes back, and broken blocks are refused.
#include <gtest/gtest.h>

#include <climits>

#include "LayerTestSupport.h"
#include "document/LayerClipBlock.h"
#include "platform/Exceptions.h"

using namespace vell;
using namespace vell::test;

namespace {

// Copies a red, green and blue picture whose mask selects the first and last pixel. The items are
// built once in the constructor, and both tests read the block from them.
struct TCopied {
    TDIBSurface Image;
    TDIBSurface Mask;
    std::vector<TClipboardItem> Items;
    TCopied() {
        Image.SetSize(3, 1, 24);
        SetRow(Image, {0xFF0000, 0x00FF00, 0x0000FF});
        Mask.SetSize(3, 1, 1);
        Mask.FillRect(Mask.GetBounds(), 0);
        Mask.SetPixel(0, 0, 1);
        Mask.SetPixel(2, 0, 1);
        // The key has 0x7F above its 24 colour bits, to show that reading strips them: 0x7F00FF00
        // comes back as 0x0000FF00.
        Items = MakeLayerClipItems(Image, Mask, 0x7F00FF00, 128, true, "Sprite");
    }
    // The order of the items is fixed: the bitmap is at 0 and the layer block at 1, as the round
    // trip test checks by format.
    const std::vector<uint8_t>& Block() const { return Items[1].Data; }
};

// Builds one part of a block: a 32-bit length, lowest byte first, then the bytes. Five bytes start
// with 05 00 00 00, and an empty part is four zero bytes. A block is three such parts in order:
// picture, mask and property text.
std::vector<uint8_t> Part(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

std::vector<uint8_t> BitmapFile(TDIB& image) {
    TMemoryStream stream;
    image.SaveToStream(stream);
    // The braces select the vector's range constructor, since pointers do not convert to uint8_t.
    // The bytes are thus copied out before the stream is destroyed.
    return {stream.Memory(), stream.Memory() + stream.GetSize()};
}

// Reads a length as Part writes it. Each byte is widened to unsigned before the shift, because a
// byte of 0x80 or more shifted by 24 would overflow a signed int.
uint32_t LengthAt(const std::vector<uint8_t>& b, size_t at) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= uint32_t(b[at + i]) << (8 * i);
    return n;
}

TEST(LayerClipBlock, RoundTripKeepsPictureMaskKeyAndProperties) {
    TCopied copied;
    ASSERT_EQ(copied.Items.size(), 2u);
    EXPECT_EQ(copied.Items[0].Format, ClipFormatDIB);
    EXPECT_EQ(copied.Items[1].Format, ClipFormatLayer);

    TLayerClipContent content;
    ReadLayerClipBlock(copied.Block().data(), static_cast<int64_t>(copied.Block().size()), content);
    EXPECT_EQ(RowOf(*content.Image), RowOf(copied.Image));
    ASSERT_EQ(content.Mask->BitCount, 1);
    EXPECT_EQ(RowOf(*content.Mask), (std::vector<uint32_t>{1, 0, 1}));
    // The key keeps only its colour bits.
    EXPECT_EQ(content.TransColor, 0x0000FF00);
    EXPECT_EQ(content.Opacity, 128);
    EXPECT_TRUE(content.AlphaOn);
    EXPECT_EQ(content.Name, "Sprite");

    // CF_DIB is the same picture, kept as a part of the block and read whole from the clipboard.
    EXPECT_TRUE(copied.Items[0].Data.empty());
    ClipboardSetData(copied.Items);
    std::vector<uint8_t> bitmap;
    ASSERT_TRUE(ClipboardGetData(ClipFormatDIB, bitmap));
    TDIBSurface dib;
    dib.LoadFromClipboardFormat(TDIB::CF_DIB, bitmap.data(), static_cast<int64_t>(bitmap.size()));
    EXPECT_EQ(RowOf(dib), RowOf(copied.Image));
    // The clipboard outlives this test, so it is emptied for whichever test comes next.
    ClipboardClear();

    // Missing keys keep the caller's values: no TransColor means no key when the caller starts at -1.
    TLayerClipContent bare;
    bare.Name = "Mine";
    bare.Opacity = 7;
    std::vector<uint8_t> block = Part(BitmapFile(copied.Image));
    for (const auto& p : {Part(BitmapFile(copied.Mask)), Part({})})
        block.insert(block.end(), p.begin(), p.end());
    // The third part, the property text, is empty here. That is a valid block, so reading must
    // succeed and leave the preset values alone.
    ReadLayerClipBlock(block.data(), static_cast<int64_t>(block.size()), bare);
    EXPECT_EQ(bare.TransColor, -1);
    EXPECT_EQ(bare.Opacity, 7);
    EXPECT_EQ(bare.Name, "Mine");
}

TEST(LayerClipBlock, BrokenOversizedAndWrongMaskBlocksAreRefusedWithAMessage) {
    TCopied copied;
    const std::vector<uint8_t>& good = copied.Block();
    // The picture's length puts the mask's length field at 4 + n1 and the mask's first byte at 8 +
    // n1.
    const uint32_t n1 = LengthAt(good, 0);
    // Overwrites one length field in a copy, so the good block stays intact for the other cases.
    auto with = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    TDIBSurface alpha;
    alpha.SetSize(3, 1, 8);
    TDIBSurface smallMask;
    smallMask.SetSize(2, 1, 1);
    auto withMask = [&](TDIB& mask) {
        std::vector<uint8_t> b = Part(BitmapFile(copied.Image));
        for (const auto& p : {Part(BitmapFile(mask)), Part({})})
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // The truncated block ends right after the mask's length field, which then announces bytes
    // that are not there. 0x80000000 turns negative when read as a signed 32-bit number.
    // 0x7FFFFFFF stays positive, but adding it to an offset overflows 32 bits, so the bounds check
    // has to cope with that.
    const struct {
        const char* name;
        std::vector<uint8_t> block;
        const char* says;
    } cases[] = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 8 + n1), "cannot be read"},
        {"part over 2 GiB", with(0, 0x80000000u), "cannot be read"},
        {"part past the end", with(4 + n1, 0x7FFFFFFFu), "cannot be read"},
        {"picture not a bitmap",
         [] {
             std::vector<uint8_t> b = Part({'B', 'M', 1, 2, 3});
             for (const auto& p : {Part({}), Part({})})
                 b.insert(b.end(), p.begin(), p.end());
             return b;
         }(),
         "cannot be read"},
        {"8-bit alpha plane as mask", withMask(alpha), "1-bit"},
        {"mask of another size", withMask(smallMask), "1-bit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLayerClipContent content;
        content.Name = "Keep";
        try {
            ReadLayerClipBlock(c.block.data(), static_cast<int64_t>(c.block.size()), content);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const EReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // A refused block must leave the caller's content as it was, even when the picture part
        // was good and only the mask was wrong.
        EXPECT_TRUE(content.Image->GetEmpty());
        EXPECT_EQ(content.Name, "Keep");
    }
    // Writing refuses a part whose length does not fit the signed 32-bit field.
    EXPECT_NO_THROW(CheckClipPartSize(INT32_MAX));
    // The value is widened to 64 bits before 1 is added; in 32 bits the sum itself would overflow.
    EXPECT_THROW(CheckClipPartSize(int64_t(INT32_MAX) + 1), EWriteError);
}

} // namespace
