// GIF frames made from bitmaps and surfaces, rendered back, drawn, put on the clipboard and opened
// through the file registry.
#include <gtest/gtest.h>

#include "GifTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GifColor.h"
#include "formats/GifConvert.h"
#include "formats/OpenDispatcher.h"
#include "formats/PictureRegistry.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

using namespace vell;
using namespace vell::test;

namespace {

// An 8-bit bitmap w x 1 with the given indexes; entry i is (i, 2i, 3i).
std::unique_ptr<TDIBSurface> Indexed(const std::vector<uint8_t>& pixels, int32_t depth = 8) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    // Quads are stored blue first, and the casts wrap at 256: entry 200 has red 200, green 400 -
    // 256 = 144 and blue 600 - 512 = 88.
    for (int32_t i = 0; i < 256; ++i)
        s->ColorTable[size_t(i)] = {uint8_t(3 * i), uint8_t(2 * i), uint8_t(i), 0};
    // With a depth of 4 the caller must pass indexes below 16.
    s->SetSize(int32_t(pixels.size()), 1, depth);
    s->UpdatePalette();
    for (size_t x = 0; x < pixels.size(); ++x)
        s->SetPixel(int32_t(x), 0, pixels[x]);
    return s;
}

class GifBitmapTest : public ::testing::Test {
protected:
    // The palette display setting outlives a test, so it is reset here even when an assertion ends
    // the test that turned it on.
    void TearDown() override { SetGIFPaletteDisplay(false); }
};

} // namespace

TEST_F(GifBitmapTest, FramesFromBitmapsOfEveryDepth) {
    // 24 bits: reduced to the web palette; the empty image takes the frame's size.
    TGIFImage gif;
    TDIBSurface deep;
    deep.SetSwappable(false);
    deep.SetSize(3, 2, 24);
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t y = 0; y < 2; ++y)
            deep.SetPixel(x, y, x == 0 ? 0x000000 : x == 1 ? 0xFFFFFF : 0xFF0000);
    // The result is the new frame's position in Images.
    EXPECT_EQ(gif.AddFrame(&deep), 0);
    TGIFSubImage& f = *gif.Images.Items(0);
    EXPECT_EQ(gif.GetWidth(), 3);
    EXPECT_EQ(gif.GetHeight(), 2);
    EXPECT_EQ(f.ColorMap.Count, 256);
    // A web-palette index is 36 * red + 6 * green + blue with levels 0 to 5: white is 180 + 30 + 5
    // = 215, pure red 36 * 5 = 180. The rows repeat because the colour depends on x alone.
    EXPECT_EQ(f.Data, (std::vector<uint8_t>{0, 215, 180, 0, 215, 180}));

    // 8 bits keep indexes and palette.
    auto eight = Indexed({7, 200, 7});
    gif.AddFrame(eight.get());
    TGIFSubImage& g = *gif.Images.Items(1);
    EXPECT_EQ(g.Data, (std::vector<uint8_t>{7, 200, 7}));
    // Colours are 0x00BBGGRR here, so red sits in the low byte; the masks repeat the wrapping done
    // in Indexed.
    EXPECT_EQ(g.ColorMap.GetColorAt(200), 200 | (400 & 0xFF) << 8 | (600 & 0xFF) << 16);

    // 1 bit, 10 wide: one byte per pixel, most significant bit first; 4 bits, 3 wide: high nibble first.
    TDIB mono;
    mono.SetSwappable(false);
    mono.SetSize(10, 1, 1);
    // 0xA5 is 10100101 and gives the first eight pixels; the top two bits of 0x80 give the last
    // two, and its other six bits are padding.
    mono.GetScanLine(0)[0] = 0xA5;
    mono.GetScanLine(0)[1] = 0x80;
    gif.AddFrame(&mono);
    EXPECT_EQ(gif.Images.Items(2)->Data, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1, 0}));
    EXPECT_EQ(gif.Images.Items(2)->ColorMap.Count, 2);
    TDIB four;
    four.SetSwappable(false);
    four.SetSize(3, 1, 4);
    four.GetScanLine(0)[0] = 0x3C;
    // Only the high nibble, 9, belongs to the picture. The low nibble is set to F so that reading
    // a fourth pixel would show up in Data.
    four.GetScanLine(0)[1] = 0x9F;
    gif.AddFrame(&four);
    EXPECT_EQ(gif.Images.Items(3)->Data, (std::vector<uint8_t>{3, 12, 9}));
    EXPECT_EQ(gif.Images.Items(3)->ColorMap.Count, 16);

    // Neither a frame nor a bitmap.
    TGIFImage other;
    EXPECT_THROW(gif.AddFrame(&other), GIFException);
}

TEST_F(GifBitmapTest, TransparentBitmaps) {
    // Few colours: the table is packed, black appended as the transparent entry.
    TGIFImage gif;
    auto few = Indexed({5, 9, 9, 5, 9});
    // The key is a colour, not an index: red 9, green 18, blue 27, which is entry 9 of Indexed's
    // table.
    gif.AddFrame(few.get(), 9 * 3 << 16 | 9 * 2 << 8 | 9);
    TGIFSubImage& f = *gif.Images.Items(0);
    EXPECT_EQ(f.ColorMap.Count, 3);
    EXPECT_TRUE(f.Transparent);
    EXPECT_EQ(f.TransparentIndex(), 2);
    EXPECT_EQ(f.ColorMap.GetColorAt(2), 0);
    // Index 5 has become 1 in the packed table, and the pixels of the key colour have moved to the
    // appended entry 2.
    EXPECT_EQ(f.Data, (std::vector<uint8_t>{1, 2, 2, 1, 2}));
    // A colour that no pixel has adds nothing.
    auto none = Indexed({5, 9});
    // Red 0x56 would need green 0xAC in this table, but the key has green 0x34, so no entry can
    // match.
    gif.AddFrame(none.get(), 0x123456);
    EXPECT_FALSE(gif.Images.Items(1)->Transparent);
    EXPECT_EQ(gif.Images.Items(1)->ColorMap.Count, 2);
    // 256 colours in use leave no room for a transparent entry.
    std::vector<uint8_t> all(256);
    for (int32_t i = 0; i < 256; ++i)
        all[size_t(i)] = uint8_t(i);
    auto full = Indexed(all);
    // Key 0 is black, the colour of entry 0, and one pixel does use it. The frame stays opaque
    // only because the table is already full.
    gif.AddFrame(full.get(), 0);
    EXPECT_FALSE(gif.Images.Items(2)->Transparent);
    EXPECT_EQ(gif.Images.Items(2)->ColorMap.Count, 256);
}

TEST_F(GifBitmapTest, SurfacesIntoFrames) {
    // Key -1 leaves the frame opaque; key 3 on an 8-bit surface is entry 3's colour.
    TGIFImage gif;
    auto s = Indexed({3, 1, 3, 2});
    // Each AssignToGIF call appends a frame, so this one is item 0 and the next is item 1.
    AssignToGIF(*s, gif, -1);
    EXPECT_FALSE(gif.Images.Items(0)->Transparent);
    AssignToGIF(*s, gif, 3);
    TGIFSubImage& t = *gif.Images.Items(1);
    ASSERT_TRUE(t.Transparent);
    // The table may be renumbered on the way, so pixels are compared with the frame's own
    // transparent index rather than with 3.
    EXPECT_EQ(t.Data[0], t.TransparentIndex());
    EXPECT_EQ(t.Data[2], t.TransparentIndex());
    EXPECT_NE(t.Data[1], t.TransparentIndex());
    // 24 and 15 bits: the raw key.
    for (int32_t depth : {24, 15}) {
        TDIBSurface deep;
        deep.SetSwappable(false);
        deep.SetSize(3, 1, depth);
        // RGBToPixel builds the key in the surface's own pixel format, which differs between 24
        // and 15 bits.
        const uint32_t key = deep.RGBToPixel(255, 0, 0), other = deep.RGBToPixel(0, 0, 255);
        deep.SetPixel(0, 0, key);
        deep.SetPixel(1, 0, other);
        deep.SetPixel(2, 0, key);
        TGIFImage g;
        AssignToGIF(deep, g, int32_t(key));
        TGIFSubImage& f = *g.Images.Items(0);
        ASSERT_TRUE(f.Transparent) << depth;
        EXPECT_EQ(f.Data[0], f.TransparentIndex());
        EXPECT_EQ(f.Data[2], f.TransparentIndex());
        // 0xFF0000 is full blue in 0x00BBGGRR order. At 15 bits the channel's highest 5-bit value
        // must widen to 255 for this to hold.
        EXPECT_EQ(f.ColorMap.GetColorAt(f.Data[1]), 0xFF0000) << "pure blue stays blue";
    }
    // A 4-bit surface 5 wide: its own indexes into every byte of the frame's rows.
    auto four = Indexed({1, 15, 2, 14, 3}, 4);
    TGIFImage g4;
    g4.AddFrame(four.get());
    TGIFSubImage& f4 = *g4.Images.Items(0);
    // AddFrame has already filled Data with the right indexes; zeroing it proves that the values
    // checked below come from CopyDIB4ToGIFImage.
    std::fill(f4.Data.begin(), f4.Data.end(), 0);
    CopyDIB4ToGIFImage(*four, f4);
    EXPECT_EQ(f4.Data, (std::vector<uint8_t>{1, 15, 2, 14, 3}));
}

TEST_F(GifBitmapTest, RenderingMasksAndPalettes) {
    TGIFImage gif;
    gif.Header.Width = 4;
    gif.Header.Height = 2;
    // Row 0 holds 0 1 2 1 and row 1 holds 2 2 1 0, so with transparent index 2 the see-through
    // pixels are (2, 0), (0, 1) and (1, 1).
    TGIFSubImage* f = AddRawFrame(gif, 0, 0, 4, 2, {0, 1, 2, 1, 2, 2, 1, 0}, {0x000000, 0x3366CC, 0xFFFFFF});
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    gce->SetHasTransparency(true);
    gce->SetTransparentIndex(2);
    // Ownership passes to the frame and gce is empty afterwards; later steps reach the block
    // through f->GraphicControlExtension.
    f->Extensions.AddItem(std::move(gce));
    TDIB* bitmap = f->RenderBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->BitCount, 8);
    EXPECT_EQ(bitmap->GetPixel(1, 0), 1u);
    // The colour 0x3366CC has blue 0x33 in its high byte, and the quad lists blue first, so the
    // bytes appear in the same order.
    EXPECT_EQ(bitmap->ImageColorTable()[1], (TRGBQuad{0x33, 0x66, 0xCC, 0}));
    // The frame gave three colours; entry 3 is the first one past them and must be black.
    EXPECT_EQ(bitmap->ImageColorTable()[3], (TRGBQuad{0, 0, 0, 0}));
    ASSERT_NE(f->GetMask(), nullptr);
    // In the mask 1 marks a transparent pixel and 0 an opaque one.
    EXPECT_EQ(f->GetMask()->GetPixel(2, 0), 1u);
    EXPECT_EQ(f->GetMask()->GetPixel(1, 0), 0u);
    EXPECT_EQ(f->GetMask()->GetPixel(0, 1), 1u);
    f->KeepBitmap(false);
    EXPECT_FALSE(f->HasBitmap());

    // A transparent frame that never shows its transparent index has no mask.
    f->GraphicControlExtension->SetTransparentIndex(0);
    // No pixel has the index 0 that was just made transparent, so the rendering must leave the
    // mask null.
    f->Data = {1, 1, 1, 1, 1, 1, 1, 1};
    f->RenderBitmap();
    EXPECT_EQ(f->GetMask(), nullptr);

    // On a palette display the frame renders dithered in web-palette indexes.
    SetGIFPaletteDisplay(true);
    // Drops the previous rendering, made for other pixels and the other display setting, so that
    // the next RenderBitmap builds a new one.
    f->KeepBitmap(false);
    f->Data = {1, 1, 2, 2, 1, 1, 2, 2};
    f->GraphicControlExtension->SetTransparentIndex(2);
    bitmap = f->RenderBitmap();
    EXPECT_EQ(bitmap->ImageColorTable()[215], (TRGBQuad{255, 255, 255, 0}));
    // Opaque pixels: a web colour near (0x33, 0x66, 0xCC); transparent ones the fill value.
    const uint32_t web = bitmap->GetPixel(0, 0);
    // 204, 102 and 51 are levels 4, 2 and 1 of 51 each, giving 144 + 12 + 1 = 157. An exact match
    // leaves no error for dithering to spread.
    EXPECT_EQ(web, 36u * 4 + 6 * 2 + 1) << "(204, 102, 51) is exactly a web colour";
    // The sum is 216, the first index after the web colours 0 to 215, so a transparent pixel
    // cannot be mistaken for one of them.
    EXPECT_EQ(bitmap->GetPixel(2, 0), uint32_t(6 * 5 + 5 + 36 * 5 + 1) & 0xFF);
    ASSERT_NE(f->GetMask(), nullptr);
    EXPECT_EQ(f->GetMask()->GetPixel(3, 1), 1u);

    // An image without any colour table has no palette to render with.
    SetGIFPaletteDisplay(false);
    TGIFImage bare;
    TGIFSubImage* b = AddRawFrame(bare, 0, 0, 1, 1, {0});
    // Written as try and catch because the message is checked too; a render that does not throw is
    // reported as a failure.
    try {
        b->RenderBitmap();
        ADD_FAILURE();
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "No global or local color table defined");
    }
}

TEST_F(GifBitmapTest, FirstFrameAndDrawing) {
    TGIFImage gif;
    gif.Header.Width = 100;
    gif.Header.Height = 100;
    gif.Header.ColorMap.AppendColor(0x00FF00);
    gif.Header.ColorMap.AppendColor(0x0000FF);
    // All 400 pixels are index 1, red; the next line makes only the top left one index 0, the
    // transparent index.
    TGIFSubImage* f = AddRawFrame(gif, 10, 10, 20, 20, std::vector<uint8_t>(400, 1));
    f->Data[0] = 0;
    auto gce = std::make_unique<TGIFGraphicControlExtension>(f);
    gce->SetHasTransparency(true);
    gce->SetTransparentIndex(0);
    f->Extensions.AddItem(std::move(gce));
    // The screen with frame 0 at its place, drawn without transparency.
    TDIB* first = gif.RenderFirstFrame();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Width, 100);
    EXPECT_EQ(first->GetPixel(5, 5), 0u);
    // Frame pixel (0, 0) is written as its index 0, which here equals the value around the frame;
    // (11, 10) shows that the frame itself was placed.
    EXPECT_EQ(first->GetPixel(10, 10), 0u);
    EXPECT_EQ(first->GetPixel(11, 10), 1u);
    // The frame covers 10 to 29 in both directions, so (30, 30) is the first pixel beyond its
    // corner.
    EXPECT_EQ(first->GetPixel(30, 30), 0u);
    TDIB copy;
    gif.AssignTo(copy);
    EXPECT_EQ(copy.GetPixel(11, 10), 1u);

    // Drawn into 200 x 200: the frame lands at (20, 20), 40 x 40, its transparent pixel leaving the target.
    TDIB target;
    target.SetSwappable(false);
    target.SetSize(200, 200, 24);
    for (int32_t y = 0; y < 200; ++y)
        std::fill_n(target.GetScanLine(y), 600, 0x80);
    // The 100 x 100 screen is doubled, so the frame's span of 10 to 30 becomes 20 to 60, with 60
    // outside.
    gif.Draw(target.GetCanvas(), Rect(0, 0, 200, 200));
    // Drawing went through the canvas; it is flushed before the pixels are read directly.
    target.FlushCanvas();
    EXPECT_EQ(target.GetPixel(19, 25), 0x808080u);
    EXPECT_EQ(target.GetPixel(20, 20), 0x808080u) << "transparent";
    EXPECT_EQ(target.GetPixel(21, 21), 0x808080u) << "the transparent pixel doubled";
    // The first opaque pixel of the top row, x = 1 in the frame, starts at 20 + 2. Its red is
    // 0x0000FF in the GIF table but 0xFF0000 as a raw 24-bit pixel.
    EXPECT_EQ(target.GetPixel(22, 20), 0xFF0000u);
    EXPECT_EQ(target.GetPixel(59, 59), 0xFF0000u);
    EXPECT_EQ(target.GetPixel(60, 60), 0x808080u);
}

TEST_F(GifBitmapTest, CopiesAndTheClipboard) {
    TGIFImage gif;
    auto s = Indexed({1, 2, 3, 1});
    // The key is entry 3's colour (3, 6, 9), so the frame to be copied has a transparent pixel as
    // well as a comment.
    gif.AddFrame(s.get(), 3 * 3 << 16 | 3 * 2 << 8 | 3);
    auto comment = std::make_unique<TGIFCommentExtension>(gif.Images.Items(0));
    comment->Lines = {"kept"};
    gif.Images.Items(0)->Extensions.AddItem(std::move(comment));
    TGIFImage copy;
    copy.Assign(&gif);
    ASSERT_EQ(copy.Images.Count(), 1);
    // Comparing the saved bytes covers tables, extensions and pixels at once.
    EXPECT_EQ(SaveBytes(copy), SaveBytes(gif));
    EXPECT_EQ(copy.Images.Items(0)->TransparentIndex(), gif.Images.Items(0)->TransparentIndex());

    std::vector<TGIFImage::TClipboardBlock> blocks;
    gif.SaveToClipboardFormat(blocks);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].Format, "CF_DIB");
    EXPECT_EQ(blocks[1].Format, "GIF Image");
    TGIFImage pasted;
    pasted.LoadFromClipboardFormat(blocks[1].Format, blocks[1].Data.data(), int64_t(blocks[1].Data.size()));
    EXPECT_EQ(SaveBytes(pasted), SaveBytes(gif));
    TGIFImage fromBitmap;
    // The bitmap block carries a picture rather than GIF data, so only the frame count and width
    // are compared, not the bytes.
    fromBitmap.LoadFromClipboardFormat(blocks[0].Format, blocks[0].Data.data(),
                                       int64_t(blocks[0].Data.size()));
    ASSERT_EQ(fromBitmap.Images.Count(), 1);
    EXPECT_EQ(fromBitmap.GetWidth(), 4);
    // One format is not accepted at all; the other is accepted but comes without data. Both must
    // throw.
    for (const char* format : {"CF_TEXT", "GIF Image"})
        EXPECT_THROW(pasted.LoadFromClipboardFormat(format, nullptr, 0), GIFException);
    std::vector<TGIFImage::TClipboardBlock> none;
    TGIFImage().SaveToClipboardFormat(none);
    EXPECT_TRUE(none.empty());
}

TEST_F(GifBitmapTest, OpensThroughTheFileRegistry) {
    TempDir dir;
    TGIFImage gif;
    gif.Header.Width = 3;
    gif.Header.Height = 2;
    gif.Header.ColorMap.AppendColor(0x0000FF);
    gif.Header.ColorMap.AppendColor(0xFF0000);
    AddRawFrame(gif, 0, 0, 3, 2, {0, 1, 0, 1, 1, 1});
    // The second frame is all index 1, so the 0 read at (0, 0) further down can only come from the
    // first frame.
    AddRawFrame(gif, 0, 0, 3, 2, {1, 1, 1, 1, 1, 1});
    const std::string name = dir.File("two.gif");
    gif.SaveToFile(name);

    RegisterFileReaders();
    // Called after RegisterFileReaders, with an empty reader for gif; the list then opens a single
    // frame although the file holds two.
    RegisterDocumentReader("gif", {});
    // Lookups here use "GIF", ".gif" and "gif": neither letter case nor a leading dot may matter.
    EXPECT_TRUE(FileFormatRegistered("GIF"));
    EXPECT_EQ(FileFormatDescription(".gif"), "GIF Image");
    auto picture = LoadPictureFromFile(name);
    EXPECT_EQ(picture->GetWidth(), 3);
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(name, options, {}, false);
    ASSERT_EQ(doc.Count(), 1) << "the first frame";
    TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
    ASSERT_EQ(stack.Count(), 1);
    TDIBSurface& layer = *stack.GetLayer(0)->GetSurface();
    EXPECT_EQ(layer.BitCount, 8);
    EXPECT_EQ(layer.GetPixel(0, 0), 0u);
    EXPECT_EQ(layer.GetPixel(1, 0), 1u);
    // Blue comes first in a quad, so this is the 0xFF0000 appended as the header's second colour.
    EXPECT_EQ(layer.ImageColorTable()[1], (TRGBQuad{255, 0, 0, 0}));
    // A broken file opens as nothing.
    test::WriteFileBytes(dir.File("bad.gif"), "GIF89a\x05");
    TFrameList bad;
    bad.LoadFromFile(dir.File("bad.gif"), options, {}, false);
    EXPECT_EQ(bad.Count(), 0);
    // This fixture's TearDown does not unregister readers, so the test does it itself and then
    // checks that the format is gone.
    UnregisterFileReaders();
    EXPECT_FALSE(FileFormatRegistered("gif"));
}
