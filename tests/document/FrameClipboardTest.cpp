// The multi-frame block's header checks, and a clipboard bitmap as a new image. The record round trip
// needs the file formats' records and is tested there.
#include <gtest/gtest.h>

#include "GuiAppSupport.h"
#include "LayerTestSupport.h"
#include "document/FrameClipboard.h"
#include "platform/Clipboard.h"

using namespace vell;
using namespace vell::test;

namespace {

// Writes the header with the real writer and appends zero bytes in place of the records. That
// suffices for the header check, which weighs the count against the block's size.
std::vector<uint8_t> HeaderBlock(const TFrameClipHeader& header, size_t extra) {
    TMemoryStream stream;
    WriteFrameClipHeader(stream, header);
    std::vector<uint8_t> block(stream.Memory(), stream.Memory() + stream.GetSize());
    block.resize(block.size() + extra, 0);
    return block;
}

// Begins with a header that is accepted, then changes one field per case, so each refusal can be
// traced to that field alone.
TEST(FrameClipHeader, HostileHeadersAreRefused) {
    TFrameClipHeader good;
    good.Width = 32;
    good.Height = 16;
    good.Bpp = 8;
    good.Count = 2;
    good.BGColor = 0x123456;
    good.SyncPal = 1;
    // Room for exactly two records of the smallest size. The good header's count of 2 just fits,
    // and a count of 3 is the first that cannot.
    const size_t room = 2 * MinFrameClipRecord;
    TFrameClipHeader read;
    auto ok = HeaderBlock(good, room);
    ASSERT_TRUE(ReadFrameClipHeader(ok.data(), static_cast<int64_t>(ok.size()), read));
    EXPECT_EQ(read.Width, 32);
    EXPECT_EQ(read.Count, 2);
    EXPECT_EQ(read.BGColor, 0x123456);
    EXPECT_EQ(read.SyncPal, 1);

    // Works on a copy, so one case's change does not carry into the next.
    auto with = [&](auto change) {
        TFrameClipHeader h = good;
        change(h);
        return h;
    };
    const struct {
        const char* name;
        TFrameClipHeader header;
        size_t extra;
    } cases[] = {
        {"count larger than the records can be", with([](auto& h) { h.Count = 3; }), room},
        {"huge count", with([](auto& h) { h.Count = 0x7FFFFFFF; }), room},
        {"negative count", with([](auto& h) { h.Count = -1; }), room},
        {"zero width", with([](auto& h) { h.Width = 0; }), room},
        {"height above 65535", with([](auto& h) { h.Height = 65536; }), room},
        {"depth 7", with([](auto& h) { h.Bpp = 7; }), room},
        {"unknown version", with([](auto& h) { h.Version = 300; }), room},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = HeaderBlock(c.header, c.extra);
        EXPECT_FALSE(ReadFrameClipHeader(block.data(), static_cast<int64_t>(block.size()), read));
    }
    // The block itself is the accepted one; only the size passed in is too small, so the reader
    // must go by that size.
    EXPECT_FALSE(ReadFrameClipHeader(ok.data(), 39, read)) << "shorter than the header";
}

class FrameClipboardDoc : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the clipboard is not touched
        // without a GUI application.
        if (!EnsureGuiApp()) GTEST_SKIP() << "another test made a non-GUI application";
        ClipboardClear();
    }
    // Puts the bitmap on the clipboard as a single item. The format number that the save reports
    // is not used; the item is marked as a DIB directly.
    static void PutDIB(TDIB& dib) {
        std::vector<TClipboardItem> items(1);
        items[0].Format = ClipFormatDIB;
        uint16_t format = 0;
        dib.SaveToClipboardFormat(format, items[0].Data);
        ClipboardSetData(items);
    }
};

TEST_F(FrameClipboardDoc, MalformedOrMissingBlocksPasteNothing) {
    auto doc = MakeLayerDoc(4, 4, 24);
    TFrameClipHeader header;
    int32_t w, h, d;
    // The clipboard is still empty here, so both ways of pasting must report 0 frames before a
    // malformed block is tried.
    EXPECT_EQ(doc->PasteFrames(0, header, true, true), 0);
    EXPECT_EQ(doc->PasteFramesAsLayers(0, w, h, d), 0);
    TFrameClipHeader lying;
    lying.Width = lying.Height = 4;
    lying.Bpp = 24;
    // Claims 1000 records with only 100 bytes behind the header. Width, height and depth are
    // valid, so the count alone makes the block refused.
    lying.Count = 1000;
    ClipboardSetData({{ClipFormatFrames, HeaderBlock(lying, 100)}});
    EXPECT_EQ(doc->PasteFrames(0, header, true, true), 0);
    EXPECT_EQ(doc->PasteFramesAsLayers(0, w, h, d), 0);
    EXPECT_EQ(doc->Count(), 1);
    EXPECT_EQ(doc->BGColor, 0xFFFFFF) << "no settings adopted from a refused block";
}

TEST_F(FrameClipboardDoc, ThirtyTwoBitBitmapAsImage) {
    TDIB dib;
    // The top byte of each 32-bit pixel is its alpha. The pasted image has 24 bits, with the alpha
    // moved to a plane of its own.
    dib.SetSize(2, 1, 32);
    dib.SetPixel(0, 0, 0x00FF0000);
    dib.SetPixel(1, 0, 0x000000FF);
    PutDIB(dib);
    TFrameList doc;
    doc.AddFrame(false);
    ASSERT_TRUE(doc.PasteDIBAsImage());
    TFastLayerList& stack = StackOf(doc);
    EXPECT_EQ(stack.GetBpp(), 24);
    EXPECT_EQ(stack.GetWidth(), 2);
    TFastLayer& layer = PixelLayer(stack, 0);
    EXPECT_EQ(RowOf(*layer.Surface), (std::vector<uint32_t>{0xFF0000, 0x0000FF}));
    ASSERT_TRUE(layer.HasAlpha());
    EXPECT_EQ(RowOf(*layer.Surface->AlphaPlane), (std::vector<uint32_t>{255, 255}))
        << "all-zero alpha: opaque";

    // One alpha byte that is not zero is enough to have the alpha taken as meant: the second pixel
    // gets 0x80, and the first, still 0, is now transparent instead of opaque.
    dib.SetPixel(1, 0, 0x800000FF);
    PutDIB(dib);
    ASSERT_TRUE(doc.PasteDIBAsImage());
    EXPECT_EQ(RowOf(*PixelLayer(StackOf(doc), 0).Surface->AlphaPlane), (std::vector<uint32_t>{0, 0x80}));

    // A paletted bitmap keeps its depth and colour table.
    TDIB paletted;
    paletted.SetSize(3, 1, 8);
    paletted.ColorTable[7] = TRGBQuad{9, 8, 7, 0};
    paletted.UpdatePalette();
    // Uses entry 7, whose colour was set above, so both the index and its table entry can be
    // checked after the paste. No alpha plane may appear for this depth.
    paletted.SetPixel(2, 0, 7);
    PutDIB(paletted);
    ASSERT_TRUE(doc.PasteDIBAsImage());
    EXPECT_EQ(StackOf(doc).GetBpp(), 8);
    EXPECT_EQ(PixelLayer(StackOf(doc), 0).Surface->GetPixel(2, 0), 7u);
    EXPECT_TRUE(PixelLayer(StackOf(doc), 0).Surface->ColorTable[7] == (TRGBQuad{9, 8, 7, 0}));
    EXPECT_FALSE(PixelLayer(StackOf(doc), 0).HasAlpha());

    // With nothing on the clipboard the paste reports failure instead of making an image.
    ClipboardClear();
    EXPECT_FALSE(doc.PasteDIBAsImage());
}

} // namespace
