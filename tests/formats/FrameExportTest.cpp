// One frame written to every single-image type and opened again; the image each type receives, the
// JPEG options dialog, and icon saves into files that hold other images.
#include <gtest/gtest.h>

#include "../document/FrameTestSupport.h"
#include "TestSupport.h"
#include "formats/FrameExport.h"
#include "formats/GifImage.h"
#include "formats/OpenDispatcher.h"
#include "formats/PipelineServices.h"
#include "raster/SaveOption.h"

using namespace vell;
using namespace vell::test;

namespace {

// Packs a pixel as 0x00BBGGRR whatever the surface's depth, since PixelToRGB resolves the raw
// value first. The raw 24-bit pixel 0xCC3300 (red 0xCC) comes back as 0x0033CC, so only results of
// this function are compared with each other.
int32_t FrameExportColorAt(TDIBSurface& s, int32_t x, int32_t y) {
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return r | (g << 8) | (b << 16);
}

// A 24-bit frame of 32 x 32 in four flat quarters on JPEG's block grid, so JPEG keeps the colours nearly.
std::unique_ptr<TFrameList> Quarters() {
    auto doc = MakeDocument(1, 32, 32, 24);
    TFrame& f = *doc->GetFrameRaw(0);
    TDIBSurface& s = *LayerOf(f).Surface;
    // Web-palette colours: a true-colour frame reaches GIF through that palette.
    const uint32_t colors[] = {0xCC3300, 0x33CC66, 0x3366CC, 0xCCCCCC};
    // The two comparisons form the index: x = 20, y = 3 gives 1 (top right), x = 20, y = 20 gives
    // 3 (bottom right).
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
            s.SetPixel(x, y, colors[(x >= 16) + 2 * (y >= 16)]);
    // The pixels went straight into the layer's surface, so the stack is refreshed before a test
    // reads CompositeOf.
    f.Layers->Refresh();
    f.Delay = 120;
    f.Disposal = 1;
    return doc;
}

// Answers the options dialog at once with the result given to the constructor, so a test can play
// either button without a window.
class FakeJpegForm : public TFormJpeg {
public:
    explicit FakeJpegForm(int32_t result) : FResult(result) {}
    int32_t ShowModal() override { return FResult; }
    int32_t GetQuality() override { return 90; }

private:
    int32_t FResult;
};

class FrameExportTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFileReaders(); }
    void TearDown() override {
        UnregisterFileReaders();
        // The factory is global and the JPEG test's lambdas hold a reference to a local counter;
        // clearing it here keeps them from being called after that test has ended.
        FormJpegFactory = {};
    }
    TempDir Dir;
};

} // namespace

TEST_F(FrameExportTest, EveryTypeWritesAFileThatOpensAgain) {
    auto doc = Quarters();
    TFrame& frame = *doc->GetFrameRaw(0);
    TDIBSurface& original = CompositeOf(frame);
    // The last two entries repeat known types in other letter cases, so the type must be matched
    // without regard to case.
    for (const char* ext : {"vel", "bmp", "dib", "ico", "cur", "tga", "tif", "tiff", "jpg", "jpeg", "gif",
                            "png", "JPEG", "Tga"}) {
        SCOPED_TRACE(ext);
        const std::string file = Dir.File(std::string("out.") + ext);
        TFrameSaveParams params;
        params.JpegQuality = 95;
        // Preset to a wrong value so that the check for 0 after the save proves SaveToFile sets
        // this field itself.
        params.ImageIndex = 7;
        ASSERT_TRUE(frame.SaveToFile(file, ext, params));
        EXPECT_EQ(params.ImageIndex, 0);
        TFrameList back;
        TSaveOption options;
        back.LoadFromFile(file, options, {}, false);
        ASSERT_EQ(back.Count(), 1);
        back.GetFrameRaw(0)->Layers->Refresh();
        TDIBSurface& c = CompositeOf(*back.GetFrameRaw(0));
        ASSERT_EQ(c.Width, 32);
        ASSERT_EQ(c.Height, 32);
        const std::string e = ext;
        const bool lossy = e == "jpg" || e == "jpeg" || e == "JPEG";
        const int32_t tolerance = 24;
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                const int32_t a = FrameExportColorAt(c, x, y), b = FrameExportColorAt(original, x, y);
                // Within each 16-pixel quarter only offsets 3 to 12 are compared, which leaves 10
                // x 10 pixels per quarter.
                if (lossy) {
                    // Only the middle of each quarter: the edges carry the coding's ringing.
                    if ((x % 16 < 3 || x % 16 > 12 || y % 16 < 3 || y % 16 > 12)) continue;
                    // Channels are compared one by one: in the packed number one step of blue
                    // already counts 65536, far beyond the tolerance.
                    for (int32_t shift : {0, 8, 16})
                        ASSERT_NEAR((a >> shift) & 0xFF, (b >> shift) & 0xFF, tolerance) << x << "," << y;
                } else {
                    // Exact equality holds for GIF too, because every channel in Quarters is a
                    // multiple of 0x33 and so lies on the web palette.
                    ASSERT_EQ(a, b) << x << "," << y;
                }
            }
        if (std::string(ext) == "vel") {
            EXPECT_EQ(back.GetFrameRaw(0)->Name, "Frame1");
            EXPECT_EQ(back.GetFrameRaw(0)->Delay, 120);
        }
    }
    // Outside the list nothing is written.
    TFrameSaveParams params;
    EXPECT_FALSE(frame.SaveToFile(Dir.File("out.xyz"), "xyz", params));
}

TEST_F(FrameExportTest, TransparencyBecomesAColourKeyOrAnAlphaPlane) {
    auto doc = MakeDocument(1, 4, 2, 8);
    TFrame& frame = *doc->GetFrameRaw(0);
    TDIBSurface& s = *LayerOf(frame).Surface;
    // Quads are ordered blue, green, red: entry 1 is red and entry 2 green.
    s.ColorTable[1] = {0, 0, 255, 0};
    s.ColorTable[2] = {0, 255, 0, 0};
    s.UpdatePalette();
    frame.Layers->SpreadPalette();
    for (int32_t x = 0; x < 4; ++x)
        s.SetPixel(x, 0, 1), s.SetPixel(x, 1, 2);
    frame.Layers->Refresh();
    // On this 8-bit frame the value is a palette index, so the whole of row 1 is transparent and
    // row 0 opaque.
    frame.TransColor = 2;

    // Alpha on: a 32-bit BMP whose transparent pixels are exactly those of the transparent colour.
    const std::string file = Dir.File("a.bmp");
    TFrameSaveParams params;
    params.Alpha = true;
    ASSERT_TRUE(frame.SaveToFile(file, "bmp", params));
    TDIBSurface back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.BitCount, 32);
    // Alpha is the top byte of a 32-bit pixel: 255 across row 0, 0 across row 1.
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(back.GetPixel(x, 0) >> 24, 255u);
        EXPECT_EQ(back.GetPixel(x, 1) >> 24, 0u);
    }
    // Alpha off into a GIF: the colour key becomes the frame's transparency; a comment of spaces is none.
    params = {};
    params.GifComment = "   ";
    ASSERT_TRUE(frame.SaveToFile(Dir.File("a.gif"), "gif", params));
    TGIFImage gif;
    gif.LoadFromFile(Dir.File("a.gif"));
    ASSERT_EQ(gif.Images.Count(), 1);
    // Only the presence of a transparent index is required, not its number.
    EXPECT_GE(gif.Images.Items(0)->TransparentIndex(), 0);
    EXPECT_EQ(gif.Images.Items(0)->Extensions.Find<TGIFCommentExtension>(), nullptr);
    // The same file is written again; the text must come back with its outer spaces, so blanks
    // count only when deciding whether there is a comment at all.
    params.GifComment = " note ";
    ASSERT_TRUE(frame.SaveToFile(Dir.File("a.gif"), "gif", params));
    gif.LoadFromFile(Dir.File("a.gif"));
    ASSERT_NE(gif.Images.Items(0)->Extensions.Find<TGIFCommentExtension>(), nullptr);
    EXPECT_EQ(gif.Images.Items(0)->Extensions.Find<TGIFCommentExtension>()->Lines.at(0), " note ");
}

TEST_F(FrameExportTest, JpegAsksWhenNoQualityIsGivenAndACancelWritesNothing) {
    auto doc = Quarters();
    TFrame& frame = *doc->GetFrameRaw(0);
    const std::string file = Dir.File("q.jpg");
    // Known content put there first shows that a cancelled save leaves an existing file as it was.
    WriteFileBytes(file, "old");
    int32_t asked = 0;
    FormJpegFactory = [&asked] {
        ++asked;
        return std::make_unique<FakeJpegForm>(2);
    };
    TFrameSaveParams params;
    // A negative quality means none was chosen, which makes SaveToFile create the form; the
    // counter shows how often that happens.
    params.JpegQuality = -1;
    EXPECT_FALSE(frame.SaveToFile(file, "jpg", params));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFileBytes(file), "old");

    FormJpegFactory = [&asked] {
        ++asked;
        return std::make_unique<FakeJpegForm>(ModalResultOk);
    };
    EXPECT_TRUE(frame.SaveToFile(file, "jpeg", params));
    EXPECT_EQ(asked, 2);
    // These two bytes open every JPEG stream, so the old content has been replaced.
    EXPECT_EQ(ReadFileBytes(file).substr(0, 2), "\xFF\xD8");
    // With a quality given the factory is not called, so the count stays at 2.
    params.JpegQuality = 85;
    EXPECT_TRUE(frame.SaveToFile(file, "jpg", params));
    EXPECT_EQ(asked, 2);
}

TEST_F(FrameExportTest, SpriteSheetOfFiveFramesInThreeColumnsWithAMargin) {
    auto doc = MakeDocument(5, 4, 3, 24);
    doc->BGColor = 0x00FFFF;
    // The factor keeps the five fills distinct without a carry between channels: the last is
    // 0x50A0F0.
    for (int32_t i = 0; i < 5; ++i)
        FillFrame(*doc->GetFrameRaw(i), uint32_t(0x102030 * (i + 1)));
    const std::string file = Dir.File("sheet.bmp");
    // Three columns and a margin of 2; five frames then need two rows, giving 3 * 8 = 24 by 2 * 7
    // = 14 pixels.
    ASSERT_TRUE(doc->ExportSheet(file, "bmp", 3, 2, TFrameSaveParams{}, false));
    TDIBSurface sheet;
    sheet.LoadFromFile(file);
    // Cells of (4 + 2 * 2) x (3 + 2 * 2), three across and two down.
    ASSERT_EQ(sheet.Width, 24);
    ASSERT_EQ(sheet.Height, 14);
    for (int32_t y = 0; y < 14; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            // For x = 10, y = 9: column 1, row 1, frame 4, and both offsets are 2, the first pixel
            // inside the margin. The sixth cell (i = 5) has no frame and must be all background.
            const int32_t col = x / 8, row = y / 7, i = row * 3 + col;
            const bool inside = x % 8 >= 2 && x % 8 < 6 && y % 7 >= 2 && y % 7 < 5 && i < 5;
            // The frame is fetched only when inside is true, so index 5 is never asked for. One
            // pixel stands for the whole frame because each is filled with a single colour.
            const int32_t want = inside ? FrameExportColorAt(CompositeOf(*doc->GetFrameRaw(i)), 0, 0) : 0x00FFFF;
            ASSERT_EQ(FrameExportColorAt(sheet, x, y), want) << x << "," << y;
        }
}
