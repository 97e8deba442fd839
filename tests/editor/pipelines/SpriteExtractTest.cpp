// The sprite window's work without the window: where a sheet's alpha is taken as real, the reading
// order of sprites, the list's merge and moves, sprites as frames and as numbered files, and layered
// images searched as the user sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <numeric>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/SpriteExtract.h"
#include "formats/NativeFormat.h"
#include "platform/Clipboard.h"
#include "services/Settings.h"

namespace vell {
namespace {

using test::TempDir;

constexpr uint32_t White = 0xFFFFFF;

// A 24-bit sheet of width x height on white with the blocks in the colours given.
struct TBlock {
    TRect Rect;
    uint32_t Color;
};
void SpriteExtractMakeSheet(TDIBSurface& sheet, int32_t width, int32_t height, const std::vector<TBlock>& blocks) {
    sheet.SetSwappable(false);
    SetDIBSize(sheet, width, height, 24);
    sheet.FillRect(sheet.GetBounds(), White);
    for (const TBlock& b : blocks)
        sheet.FillRect(b.Rect, b.Color);
}

std::string SpriteExtractShow(const TRect& r) {
    return "(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom) + ")";
}

std::string Rects(const TSpriteList& list) {
    std::string text;
    for (int32_t i = 0; i < list.Count(); ++i)
        text += SpriteExtractShow(list.Item(i).Rect);
    return text;
}

TSpriteList SpriteExtractDetect(TDIBSurface& sheet, int32_t background = sbTopLeft, int32_t minSide = 1) {
    TSpriteDetectSettings settings;
    settings.Background = background;
    settings.MinWidth = settings.MinHeight = minSide;
    TSpriteExtraction found = ExtractSprites(sheet, settings, nullptr, {});
    EXPECT_EQ(found.Result, 0);
    TSpriteList list;
    list.Assign(std::move(found));
    return list;
}

TEST(SpriteExtract, ReadingOrderIsByRowBandsThenLeftWhateverTheInputOrder) {
    struct TCase {
        const char* Name;
        std::vector<TRect> Rects;
        std::vector<size_t> Expected;
    };
    const std::vector<TCase> cases = {
        {"side by side: the left one first though the right starts higher",
         {{20, 0, 30, 10}, {0, 5, 10, 15}},
         {1, 0}},
        {"wholly below comes after whatever its x", {{0, 20, 10, 30}, {50, 0, 60, 10}}, {1, 0}},
        // a overlaps b, b overlaps c, c lies above a: pairwise comparison would go round in a circle.
        {"a chain of overlapping rows is one band",
         {{30, 0, 40, 5}, {10, 10, 20, 20}, {20, 0, 30, 15}},
         {1, 2, 0}},
        {"same left: higher first", {{0, 6, 5, 9}, {0, 0, 5, 8}}, {1, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every input order gives the same places in the same order.
        std::vector<size_t> perm(c.Rects.size());
        std::iota(perm.begin(), perm.end(), 0);
        do {
            std::vector<TRect> shuffled;
            for (size_t i : perm)
                shuffled.push_back(c.Rects[i]);
            std::string got, want;
            for (size_t i : OrderSpritesByPlace(shuffled))
                got += SpriteExtractShow(shuffled[i]);
            for (size_t i : c.Expected)
                want += SpriteExtractShow(c.Rects[i]);
            EXPECT_EQ(got, want);
        } while (std::next_permutation(perm.begin(), perm.end()));
    }
}

TEST(SpriteExtract, AConstantFourthByteIsNoAlpha) {
    // A picture pasted as 32 bits: 255 (or 0, or any one value) in every fourth byte says nothing about
    // shapes, and the corner colour finds the sprites; fourth bytes that differ are alpha.
    struct TCase {
        uint32_t Ground, Sprite;
        bool Alpha;
        int32_t Background;
    };
    for (const TCase& c :
         {TCase{0xFFFFFFFF, 0xFF0000FF, false, sbTopLeft}, TCase{0x00FFFFFF, 0x000000FF, false, sbTopLeft},
          TCase{0x80FFFFFF, 0x800000FF, false, sbTopLeft}, TCase{0x00FFFFFF, 0xFF0000FF, true, sbAlpha}}) {
        SCOPED_TRACE(c.Sprite);
        TDIBSurface picture;
        SetDIBSize(picture, 20, 10, 32);
        picture.FillRect(picture.GetBounds(), c.Ground);
        picture.FillRect({2, 2, 5, 5}, c.Sprite);
        picture.FillRect({12, 3, 16, 8}, c.Sprite);
        std::vector<uint8_t> dib;
        uint16_t format = 0;
        picture.SaveToClipboardFormat(format, dib);
        ClipboardSetData({{ClipFormatDIB, dib}});
        TDIBSurface sheet;
        ASSERT_TRUE(LoadSpriteSheetClipboard(sheet));
        EXPECT_EQ(sheet.AlphaPlane != nullptr, c.Alpha);
        EXPECT_EQ(Rects(SpriteExtractDetect(sheet, c.Background)), "(2,2,5,5)(12,3,16,8)");
    }
    ClipboardClear();
    TDIBSurface sheet;
    EXPECT_FALSE(LoadSpriteSheetClipboard(sheet));
}

TEST(SpriteExtract, ALayeredImageIsSearchedAsItShows) {
    // The bottom layer is plain white; the sprites are on the layer above it.
    TFrameList doc;
    TFrame& frame = *doc.AddFrame(false);
    TFastLayerList& stack = *frame.Layers;
    stack.SetSize(24, 12, 24);
    stack.GetLayer(0)->GetSurface()->FillRect({0, 0, 24, 12}, White);
    stack.AddLayer(true, false);
    TCustomLayer& top = *stack.GetLayer(1);
    top.AddClearAlpha();
    TDIBSurface& upper = *top.GetSurface();
    upper.FillRect({1, 1, 4, 4}, 0x0000FF);
    upper.FillAlphaRect({1, 1, 4, 4}, 255);
    upper.FillRect({10, 5, 20, 9}, 0xFF0000);
    upper.FillAlphaRect({10, 5, 20, 9}, 255);
    stack.Refresh();
    TempDir dir;
    const std::string file = dir.File("sheet.vel");
    SaveNativeToFile(doc, file, 0, 70, 0);

    TDIBSurface sheet;
    LoadSpriteSheetFile(file, sheet);
    ASSERT_EQ(sheet.Width, 24);
    // Opaque everywhere (the white layer covers it all): no alpha, the corners give the background.
    EXPECT_EQ(sheet.AlphaPlane, nullptr);
    EXPECT_EQ(Rects(SpriteExtractDetect(sheet)), "(1,1,4,4)(10,5,20,9)");

    test::WriteFileBytes(dir.File("broken.png"), "\x89PNG\r\n\x1a\nnot really");
    EXPECT_THROW(LoadSpriteSheetFile(dir.File("broken.png"), sheet), std::exception);
    EXPECT_EQ(sheet.Width, 24);
}

TEST(SpriteExtract, MergeAndMovesKeepTheListWhole) {
    TDIBSurface sheet;
    SpriteExtractMakeSheet(sheet, 40, 10,
              {{{1, 1, 4, 4}, 0x0000FF},
               {{10, 2, 14, 8}, 0x00FF00},
               {{20, 1, 22, 3}, 0xFF0000},
               {{30, 4, 35, 9}, 0x808080}});
    TSpriteList list = SpriteExtractDetect(sheet);
    ASSERT_EQ(Rects(list), "(1,1,4,4)(10,2,14,8)(20,1,22,3)(30,4,35,9)");

    // Moves: a block keeps its order; nothing moves past the ends.
    EXPECT_TRUE(list.MoveDown({0, 1}));
    EXPECT_EQ(Rects(list), "(20,1,22,3)(1,1,4,4)(10,2,14,8)(30,4,35,9)");
    EXPECT_FALSE(list.MoveUp({0, 2}));
    EXPECT_FALSE(list.MoveDown({3}));
    EXPECT_TRUE(list.MoveUp({1, 2}));
    EXPECT_EQ(Rects(list), "(1,1,4,4)(10,2,14,8)(20,1,22,3)(30,4,35,9)");

    // An unchecked row among the selected ones stays as it is.
    list.Item(1).Checked = false;
    EXPECT_EQ(list.Merge({0}), -1);
    EXPECT_EQ(list.Merge({3, 0, 1, 2}), 0);
    EXPECT_EQ(Rects(list), "(1,1,35,9)(10,2,14,8)");
    TDIBSurface& merged = *list.Item(0).Surface;
    EXPECT_EQ(merged.GetPixel(0, 0), 0x0000FFu);
    EXPECT_EQ(merged.GetPixel(29, 3), 0x808080u);
    EXPECT_EQ(merged.GetPixel(19, 0), 0xFF0000u);
    // The middle sprite was not merged: its place shows the background.
    EXPECT_EQ(merged.GetPixel(10, 2), White);
    EXPECT_EQ(list.Item(0).Thumbnail.width(), SpriteThumbnailSize);
}

TEST(SpriteExtract, SpritesBecomeFramesOfTheLargestSize) {
    TDIBSurface sheet;
    SpriteExtractMakeSheet(sheet, 30, 12, {{{1, 1, 5, 3}, 0x0000FF}, {{10, 1, 16, 11}, 0x00FF00}});
    TSpriteList list = SpriteExtractDetect(sheet);
    struct TCase {
        TSpriteFrameLayout Layout;
        TPoint RedAt;
    };
    // The 4 x 2 sprite in a 6 x 10 cell.
    for (const TCase& c : {TCase{{0, 0}, {0, 0}}, TCase{{1, 1}, {1, 4}}, TCase{{2, 2}, {2, 8}}}) {
        SCOPED_TRACE(SpriteExtractShow({c.RedAt.X, c.RedAt.Y, 0, 0}));
        TFrameList doc;
        list.BuildFrames(doc, -1, c.Layout);
        ASSERT_EQ(doc.Count(), 2);
        TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
        EXPECT_EQ(stack.GetWidth(), 6);
        EXPECT_EQ(stack.GetHeight(), 10);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        EXPECT_EQ(s.GetPixel(c.RedAt.X, c.RedAt.Y), 0x0000FFu);
        EXPECT_EQ(s.GetPixel(c.RedAt.X + 3, c.RedAt.Y + 1), 0x0000FFu);
        // No alpha in the sheet: the background is the frame's transparent colour.
        EXPECT_EQ(doc.GetFrameRaw(0)->TransColor, int32_t(White));
        EXPECT_EQ(doc.BGColor, AppSettings.DefBGCol);
    }
    TFrameList one;
    list.BuildFrames(one, 1, {});
    ASSERT_EQ(one.Count(), 1);
    EXPECT_EQ(one.GetFrameRaw(0)->Layers->GetWidth(), 6);
}

TEST(SpriteExtract, ExportWritesNumberedFilesAndReportsWhatItCannotWrite) {
    TDIBSurface sheet;
    SpriteExtractMakeSheet(sheet, 40, 10,
              {{{1, 1, 4, 4}, 0x0000FF}, {{10, 2, 14, 8}, 0x00FF00}, {{20, 1, 22, 3}, 0xFF0000}});
    TSpriteList list = SpriteExtractDetect(sheet);
    list.Item(1).Checked = false;
    TempDir dir;
    TSpriteExportOptions options;
    options.Prefix = "s";
    options.Digits = 2;
    options.StartNumber = 1;
    options.Backup = false;
    const std::vector<std::string> written = list.Export(dir.Path(), options);
    EXPECT_EQ(written, (std::vector<std::string>{dir.File("s01.png"), dir.File("s02.png")}));
    TFrameList back;
    TSaveOption read;
    back.LoadFromFile(dir.File("s02.png"), read, {}, false, true);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetFrameRaw(0)->Layers->GetWidth(), 2);

    // A type that holds no single image is refused before anything is written.
    options.Prefix = "a";
    options.Extension = ".avi";
    EXPECT_THROW(list.Export(dir.Path(), options), EExportError);
    EXPECT_FALSE(std::filesystem::exists(dir.File("a01.avi")));
    // A write that fails names the file; the one before it stays.
    options.Extension = ".bmp";
    std::filesystem::create_directory(dir.File("a02.bmp"));
    try {
        list.Export(dir.Path(), options);
        ADD_FAILURE() << "no error";
    } catch (const EExportError& e) {
        EXPECT_NE(std::string(e.what()).find("a02.bmp"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::exists(dir.File("a01.bmp")));
}

} // namespace
} // namespace vell
