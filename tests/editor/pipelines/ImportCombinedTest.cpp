// One sheet cut into frames: whole pieces row by row, from a file or the clipboard, and cuts that
// would make too many frames or need too much memory refused with the reason.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/FrameFill.h"
#include "editor/pipelines/ImportCombined.h"
#include "editor/pipelines/SaveDocument.h"
#include "platform/Clipboard.h"

namespace vell {
namespace {

using test::TempDir;

// A 24-bit sheet whose every pixel tells where it is: raw value x * 256 + y.
std::unique_ptr<TFrameList> MakeSheet(int32_t width, int32_t height) {
    auto doc = std::make_unique<TFrameList>();
    TFastLayerList& stack = *doc->AddFrame(false)->Layers;
    stack.SetSize(width, height, 24);
    TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            s.SetPixel(x, y, uint32_t(x * 256 + y));
    stack.Refresh();
    return doc;
}

void ExpectSixPieces(TFrameList& doc) {
    ASSERT_EQ(doc.Count(), 6);
    for (int32_t i = 0; i < 6; ++i) {
        TFastLayerList& stack = *doc.GetFrameRaw(i)->Layers;
        EXPECT_EQ(stack.GetWidth(), 33);
        EXPECT_EQ(stack.GetHeight(), 25);
        EXPECT_EQ(doc.GetFrameRaw(i)->Name, "Frame" + std::to_string(i + 1));
        // Row by row from the top, left to right; the sheet's last column is left over.
        const int32_t left = (i % 3) * 33, top = (i / 3) * 25;
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        EXPECT_EQ(s.GetPixel(0, 0), uint32_t(left * 256 + top)) << i;
        EXPECT_EQ(s.GetPixel(32, 24), uint32_t((left + 32) * 256 + top + 24)) << i;
    }
}

TEST(ImportCombined, ASheetOf100x50CutThreeByTwoGivesSix33x25Frames) {
    TempDir dir;
    auto sheet = MakeSheet(100, 50);
    TSaveOption options;
    ASSERT_TRUE(SaveDocument(*sheet, dir.File("sheet.png"), "", options));
    std::vector<TClipboardItem> items(1);
    items[0].Format = ClipFormatDIB;
    uint16_t format = 0;
    sheet->GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface()->SaveToClipboardFormat(format, items[0].Data);
    ClipboardSetData(items);

    // The window shows the picture and measures the cut on it.
    TDIBSurface shown;
    TAviChoice avi;
    ASSERT_TRUE(LoadImportSource(TImportSourceKind::File, dir.File("sheet.png"), shown, avi));
    EXPECT_EQ(shown.Width, 100);
    EXPECT_EQ(MeasureSheetCut(shown.Width, shown.Height, 100 / 3, 50 / 2).Frames(), 6);

    // From the file: read again and cut.
    TFrameList fromFile;
    ReadSheetFile(fromFile, dir.File("sheet.png"), avi);
    TFrameList cutFile;
    CutSheetIntoFrames(cutFile, fromFile, 33, 25);
    ExpectSixPieces(cutFile);

    // From the clipboard: the picture shown is what is cut.
    TDIBSurface clip;
    ASSERT_TRUE(LoadImportSource(TImportSourceKind::Clipboard, "", clip, avi));
    TFrameList fromClip;
    FillFrameFromSurface(*fromClip.AddFrame(false), clip);
    TFrameList cutClip;
    CutSheetIntoFrames(cutClip, fromClip, 33, 25);
    ExpectSixPieces(cutClip);
    ClipboardClear();
}

TEST(ImportCombined, TheSourceKindDecidesNotThePath) {
    // "/Clipboard" is a path like any other: a file of that name is read as a file.
    TempDir dir;
    auto sheet = MakeSheet(7, 5);
    TSaveOption options;
    ASSERT_TRUE(SaveDocument(*sheet, dir.File("Clipboard"), "png", options));
    ClipboardClear();
    TDIBSurface surface;
    TAviChoice avi;
    EXPECT_FALSE(LoadImportSource(TImportSourceKind::Clipboard, dir.File("Clipboard"), surface, avi));
    EXPECT_TRUE(surface.GetEmpty());
    ASSERT_TRUE(LoadImportSource(TImportSourceKind::File, dir.File("Clipboard"), surface, avi));
    EXPECT_EQ(surface.Width, 7);
    EXPECT_FALSE(LoadImportSource(TImportSourceKind::None, dir.File("Clipboard"), surface, avi));
}

TEST(ImportCombined, CutsPastTheLimitsAreRefusedWithTheReason) {
    const struct {
        int32_t Width, Height, Depth, Layers, CellWidth, CellHeight;
        const char* Says; // a part of the reason; nullptr: the cut is made
    } cases[] = {
        {1024, 1024, 24, 1, 1, 1, "1048576 frames"},  {1024, 1024, 24, 1, 0, 4, "Invalid cell size"},
        {100, 50, 24, 1, 101, 10, "does not fit"},    {60000, 60000, 24, 1, 600, 600, "MB of memory"},
        {20000, 20000, 24, 1, 10000, 10000, nullptr}, {1000, 1000, 8, 3, 10, 10, nullptr},
    };
    for (const auto& c : cases) {
        const std::string reason =
            SheetCutRefusal(c.Width, c.Height, c.Depth, c.Layers, 0, c.CellWidth, c.CellHeight);
        if (c.Says == nullptr)
            EXPECT_EQ(reason, "") << c.CellWidth;
        else
            EXPECT_NE(reason.find(c.Says), std::string::npos) << reason;
    }
    // The cut itself refuses before the document changes.
    auto sheet = MakeSheet(1024, 1024);
    TFrameList doc;
    doc.AddFrame(false)->Layers->SetSize(9, 9, 8);
    EXPECT_THROW(CutSheetIntoFrames(doc, *sheet, 1, 1), EImportError);
    ASSERT_EQ(doc.Count(), 1);
    EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetWidth(), 9);
}

} // namespace
} // namespace vell
