/*
 * Fills edit windows from each kind of source (clipboard, surface, layer, frame, builder callback,
 * list of files, sprite sheet) and compares the resulting document with what went in. The tests
 * write known pixels into a source, hand it to one of the Load calls or to a command of the main
 * window, then read title, depth and pixels back. Titles carry a number from a counter shared by
 * all windows, so the order in which a test fills its windows decides the names it expects. Loads
 * that fail must leave a window with its single starting frame.
 */
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"

#include "../ClipboardTestSupport.h"
#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShellMessages.h"
#include "formats/OpenDispatcher.h"
#include "platform/Clipboard.h"
#include "platform/Exceptions.h"
#include "services/Settings.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <gtest/gtest.h>

namespace vell {
namespace {

// Message boxes land in Messages, which is constructed before SetUp and outlives TearDown, so
// notes from the start-up are in it too. A test that counts messages after such notes has to clear
// it first.
class FormEditFillTest : public ::testing::Test {
protected:
    // The counter goes back to 1 because it is static and would otherwise carry on from the test
    // before, and the titles compared below contain its value. The clipboard is emptied for the
    // same reason: leftover content would make the empty-clipboard test load something.
    void SetUp() override {
        test::StartFreshEditor();
        Dir = test::FreshScratchFolder("formeditfill");
        RegisterFileReaders();
        TDocumentFile::SetUntitledCounter(1);
        ClipboardClear();
    }
    void TearDown() override {
        ClipboardClear();
        LangManager.reset();
    }
    std::string File(const std::string& name) const { return Dir + "/" + name; }

    // The reference points into the window's own document, so it must not be used after the window
    // is gone. The index is not checked here: the caller passes a frame that exists.
    static TFastLayerList& Stack(TFormEdit& window, int32_t frame = 0) {
        return *window.Document()->GetFrameRaw(frame)->Layers;
    }
    static TDIBSurface& Pixels(TFormEdit& window, int32_t frame = 0, int32_t layer = 0) {
        return *Stack(window, frame).GetLayer(layer)->GetSurface();
    }
    std::string WindowTitle(TFormEdit& window) { return window.windowTitle().toStdString(); }

    std::string Dir;
    test::RecordingMessages Messages;
};

// ---- the clipboard ----------------------------------------------------------------------------

TEST_F(FormEditFillTest, EmptyClipboardRaisesInvalidImageFormatAndKeepsTheFrame) {
    TFormEdit window(nullptr);
    // The inner try checks the text and throws again, so that one call proves both the message and
    // the exception type. Without the rethrow EXPECT_THROW would see nothing thrown and fail.
    EXPECT_THROW(
        try { window.LoadFromClipboard(); } catch (const EVellError& e) {
            EXPECT_STREQ(e.what(), "Invalid image format");
            throw;
        },
        EVellError);
    EXPECT_EQ(window.Document()->Count(), 1);
    // Frames: nothing pasted must delete nothing.
    EXPECT_THROW(window.LoadFramesFromClipboard(), EVellError);
    EXPECT_EQ(window.Document()->Count(), 1);
    // A failed paste takes no untitled number: the counter still stands at the 1 from SetUp.
    EXPECT_EQ(TDocumentFile::UntitledCounter(), 1);
}

TEST_F(FormEditFillTest, ClipboardBitmapAndFramesBecomeUntitledImages) {
    // The three colour bytes differ, so red and blue swapped on the way (0x302010) would not pass
    // for the original.
    test::PutBitmapOnClipboard(5, 3, 0x102030);
    TFormEdit fromBitmap(nullptr);
    fromBitmap.LoadFromClipboard();
    EXPECT_EQ(WindowTitle(fromBitmap), "Image1 5x3x24");
    EXPECT_EQ(Pixels(fromBitmap).GetPixel(4, 2), 0x102030u);
    EXPECT_EQ(fromBitmap.SecondColor(), 0xFFFFFF);

    // Three frames of a 4-bit document go through the private frame format.
    TFormEdit source(nullptr);
    source.NewImage(6, 2, 4);
    for (int32_t i = 1; i < 3; ++i)
        source.Document()->AddFrame(false);
    // Each frame gets its mark in another column, frame 2 at (2, 1) for example, so frames that
    // arrive in the wrong order or repeated are noticed.
    for (int32_t i = 0; i < 3; ++i)
        Pixels(source, i).SetPixel(i, 1, 9);
    source.Document()->CopyFramesToClipboard({0, 1, 2});
    TFormEdit fromFrames(nullptr);
    fromFrames.LoadFramesFromClipboard();
    ASSERT_EQ(fromFrames.Document()->Count(), 3);
    // The number is 3 because the bitmap window took 1 and the source's NewImage took 2. The
    // second colour below is 15, the highest index 4 bits can hold, as it was 0xFFFFFF at 24 bits.
    EXPECT_EQ(WindowTitle(fromFrames), "Image3 6x2x4");
    EXPECT_EQ(fromFrames.SecondColor(), 15);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Pixels(fromFrames, i).GetPixel(i, 1), 9u) << i;
}

TEST_F(FormEditFillTest, PasteNewOpensTheClipboardInAWindowOfItsOwn) {
    TFormMain form;
    form.show();
    // The start-up's notes (the backup folder) are not the command's.
    Messages.Messages.clear();
    QAction* paste = form.Action("actEditPasteNew");
    ASSERT_NE(paste, nullptr);
    // The enabled state is recomputed by hand before each look at the action, as no event loop
    // runs between the steps here.
    form.ActionListUpdate();
    EXPECT_FALSE(paste->isEnabled());
    test::PutBitmapOnClipboard(7, 4, 0x00FF00);
    form.ActionListUpdate();
    // This must hold before the trigger: Qt ignores trigger() on a disabled action, and the test
    // would then fail only later, on the missing window.
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
    ASSERT_EQ(form.EditWindows().size(), 1u);
    TFormEdit& window = *TFormEdit::Of(form.EditWindows().front());
    EXPECT_EQ(Stack(window).GetWidth(), 7);
    EXPECT_EQ(Pixels(window).GetPixel(0, 0), 0x00FF00u);
    EXPECT_TRUE(Messages.Messages.empty());
}

TEST_F(FormEditFillTest, LayersAndFramesDroppedOnTheMainWindowBecomeImages) {
    TFormMain form;
    form.show();
    TFormEdit* source = TFormEdit::Of(form.NewEditWindow());
    source->NewImage(6, 4, 24);
    source->Document()->SetBGColor(0x00FF00);
    Pixels(*source).SetPixel(2, 2, 0xABCDEF);
    source->Document()->GetFrameRaw(0)->TransColor = 0x123456;
    source->Document()->GetFrameRaw(0)->Delay = 90;
    form.ActionListUpdate();
    // The messages posted below name no window, so the main window has to take its current one. If
    // that were not the source, the copies would come from somewhere else.
    ASSERT_EQ(form.Cur().Window, source);
    QCoreApplication::postEvent(&form, new TShellMessage(WM_LAYERTONEWIMAGE, 0));
    // postEvent takes ownership of the message and only queues it; processEvents delivers it, so
    // the new window exists once that call returns.
    QCoreApplication::processEvents();
    // The new window became the active one: back to the source for the frame.
    form.MdiArea()->setActiveSubWindow(source->SubWindow());
    form.ActionListUpdate();
    QCoreApplication::postEvent(&form, new TShellMessage(WM_FRAMETONEWIMAGE, 0));
    QCoreApplication::processEvents();
    ASSERT_EQ(form.EditWindows().size(), 3u);
    // The windows are listed in the order they were made: 0 is the source, 1 came from the layer
    // and 2 from the frame.
    TFormEdit& fromLayer = *TFormEdit::Of(form.EditWindows()[1]);
    TFormEdit& fromFrame = *TFormEdit::Of(form.EditWindows()[2]);
    EXPECT_EQ(Pixels(fromLayer).GetPixel(2, 2), 0xABCDEFu);
    EXPECT_EQ(fromLayer.Document()->BGColor, 0x00FF00);
    EXPECT_EQ(fromLayer.Document()->GetFrameRaw(0)->TransColor, 0x123456);
    EXPECT_EQ(fromFrame.Document()->GetFrameRaw(0)->Delay, 90);
    EXPECT_EQ(Pixels(fromFrame).GetPixel(2, 2), 0xABCDEFu);
    // Copies: the source keeps its layer and frame.
    EXPECT_EQ(source->Document()->Count(), 1);
}

// ---- surfaces, layers, frames and builders -----------------------------------------------------

TEST_F(FormEditFillTest, SurfacesLayersFramesAndBuildersCopyWhatTheyShow) {
    // 32 bits: a 24-bit layer with the top bytes as alpha.
    TDIBSurface surface;
    surface.SetSwappable(false);
    surface.SetSize(3, 2, 32);
    // The top byte 0x80 is the alpha and 0x112233 the colour. The load has to split them: the
    // colour goes to the 24-bit layer and 0x80 to its alpha plane. The pixel set next has a top
    // byte of 0 and must come out fully transparent.
    surface.FillRect(surface.GetBounds(), 0x80112233);
    surface.SetPixel(2, 1, 0x00445566);
    TFormEdit fromSurface(nullptr);
    fromSurface.LoadFromSurface(surface);
    TDIBSurface& s = Pixels(fromSurface);
    EXPECT_EQ(s.BitCount, 24);
    ASSERT_TRUE(s.AlphaPlane);
    EXPECT_TRUE(Stack(fromSurface).GetLayer(0)->AlphaOn);
    EXPECT_EQ(s.GetPixel(0, 0), 0x112233u);
    EXPECT_EQ(s.AlphaPlane->GetPixel(0, 0), 0x80u);
    EXPECT_EQ(s.AlphaPlane->GetPixel(2, 1), 0u);

    // A layer with an offset, opacity and transparent colour.
    TFormEdit source(nullptr);
    source.NewImage(8, 5, 8);
    auto* layer = static_cast<TFastLayer*>(Stack(source).GetLayer(0));
    layer->Surface->SetPixel(1, 1, 42);
    TLayerOwnKey::Set(*layer, 3);
    layer->SetAlpha(100);
    layer->Name = "ink";
    layer->Left = 2;
    TFormEdit fromLayer(nullptr);
    fromLayer.LoadFromLayer(*layer);
    auto* copied = static_cast<TFastLayer*>(Stack(fromLayer).GetLayer(0));
    EXPECT_EQ(copied->Surface->GetPixel(1, 1), 42u);
    EXPECT_EQ(TLayerOwnKey::Get(*copied), 3);
    EXPECT_EQ(copied->Alpha, 100);
    EXPECT_EQ(copied->Name, "ink");
    // The offset is the one property not carried over: Left was 2 in the source and is 0 here,
    // while name, opacity and key are kept.
    EXPECT_EQ(copied->Left, 0);
    EXPECT_EQ(fromLayer.Document()->GetBpp(), 8);

    // A frame with two layers.
    source.Document()->GetFrameRaw(0)->Delay = 70;
    Stack(source).AddLayer(true, false);
    TFormEdit fromFrame(nullptr);
    fromFrame.LoadFromFrame(*source.Document()->GetFrameRaw(0));
    EXPECT_EQ(Stack(fromFrame).Count(), 2);
    EXPECT_EQ(fromFrame.Document()->GetFrameRaw(0)->Delay, 70);
    EXPECT_EQ(Pixels(fromFrame).GetPixel(1, 1), 42u);

    // This is the fifth image the test fills, after the surface, the source, the layer and the
    // frame, hence Image5 in its title. The callback receives the index unchanged and shapes the
    // document itself: the frame it adds joins the starting one, which makes two.
    TFormEdit built(nullptr);
    int32_t seen = -1;
    built.LoadFromBuilder(5, [&](TDocumentWindow* window, int32_t index) {
        seen = index;
        window->Document()->GetFrameRaw(0)->Layers->SetSize(4, 4, 24);
        window->Document()->AddFrame(false);
    });
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(built.Document()->Count(), 2);
    // One untitled number per image, in order.
    EXPECT_EQ(WindowTitle(built), "Image5 4x4x24");
}

// ---- many files and sheets ----------------------------------------------------------------------

TEST_F(FormEditFillTest, FilesOfMixedDepthsAreConvertedAndAligned) {
    // An 8-bit 4 x 3 image whose pixel (0, 0) is palette entry 1, and a 24-bit 6 x 5 one.
    TFormEdit small(nullptr);
    small.NewImage(4, 3, 8);
    TDIBSurface& p = Pixels(small);
    p.FillRect(p.GetBounds(), 0);
    p.SetPixel(0, 0, 1);
    const TRGBQuad entry = p.ColorTable[1];
    // Packs the palette entry as 0xRRGGBB, the form GetPixel gives at 24 bits, so that the
    // converted pixel can be compared with it directly.
    const uint32_t entryRGB =
        (uint32_t(entry.rgbRed) << 16) | (uint32_t(entry.rgbGreen) << 8) | entry.rgbBlue;
    // A black entry could not be told from an untouched pixel, and the comparison after the
    // conversion would prove nothing.
    ASSERT_NE(entryRGB, 0u);
    Stack(small).Refresh();
    ASSERT_TRUE(small.File().SaveToFile(File("small.bmp"), "bmp", true));
    TFormEdit large(nullptr);
    large.NewImage(6, 5, 24);
    Pixels(large).FillRect(Pixels(large).GetBounds(), 0x0000FF);
    Stack(large).Refresh();
    ASSERT_TRUE(large.File().SaveToFile(File("large.png"), "png", true));

    const int32_t counter = TDocumentFile::UntitledCounter();
    TFormEdit frames(nullptr);
    // The canvas takes the largest width and height, 6 x 5. The 4 x 3 image is therefore moved by
    // (6 - 4) / 2 = 1 column and (5 - 3) / 2 = 1 row.
    ASSERT_TRUE(frames.LoadFilesAsFrames({File("small.bmp"), File("large.png")}, 4, 4));
    ASSERT_EQ(frames.Document()->Count(), 2);
    EXPECT_EQ(Stack(frames).GetWidth(), 6);
    EXPECT_EQ(Stack(frames).GetHeight(), 5);
    EXPECT_EQ(frames.Document()->GetBpp(), 24);
    // Centred: the small image lands at (1, 1), its index converted to its colour.
    EXPECT_EQ(Pixels(frames, 0).GetPixel(1, 1), entryRGB);
    EXPECT_EQ(Pixels(frames, 1).GetPixel(5, 4), 0x0000FFu);
    // The combined image shares its number with the next untitled one.
    EXPECT_EQ(WindowTitle(frames), "Image" + std::to_string(counter) + " 6x5x24");
    EXPECT_EQ(TDocumentFile::UntitledCounter(), counter);

    // A file that cannot be read: the reason in a "Vellumar" box, nothing opened.
    TFormEdit broken(nullptr);
    // The first file is readable, yet one missing file is enough to fail the whole call.
    EXPECT_FALSE(broken.LoadFilesAsFrames({File("small.bmp"), File("missing.png")}, 0, 0));
    ASSERT_FALSE(Messages.Messages.empty());
    EXPECT_EQ(Messages.Messages.back().Caption, "Vellumar");
}

TEST_F(FormEditFillTest, SheetsAreCutIntoWholeCellsAndEmptyCellsAreRefused) {
    TFormEdit sheetWindow(nullptr);
    sheetWindow.NewImage(9, 4, 24);
    TDIBSurface& sheet = Pixels(sheetWindow);
    // Every pixel holds its own position as x * 16 + y. With y below 4 no two pixels share a
    // value, so a cell cut at the wrong place shows up.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 9; ++x)
            sheet.SetPixel(x, y, uint32_t(x * 16 + y));
    Stack(sheetWindow).Refresh();
    ASSERT_TRUE(sheetWindow.File().SaveToFile(File("sheet.png"), "png", true));

    // 4 x 2 cells: two columns (the last column is partial), two rows.
    TFormEdit cells(nullptr);
    ASSERT_TRUE(cells.LoadSheetAsFrames(File("sheet.png"), nullptr, 4, 2));
    ASSERT_EQ(cells.Document()->Count(), 4);
    EXPECT_EQ(Stack(cells).GetWidth(), 4);
    EXPECT_EQ(cells.Document()->GetFrameRaw(3)->Name, "Frame4");
    // Cells are taken row by row: frame 1 is the second column of the first row and starts at (4,
    // 0). Frame 3 starts at (4, 2), so its pixel (3, 1) is (7, 3) of the sheet, 7 * 16 + 3 = 115.
    EXPECT_EQ(Pixels(cells, 1).GetPixel(0, 0), uint32_t(4 * 16 + 0));
    EXPECT_EQ(Pixels(cells, 3).GetPixel(3, 1), uint32_t(7 * 16 + 3));

    // From a surface, as the clipboard source of the import gives it.
    TFormEdit fromSurface(nullptr);
    // With a surface given, the file name stays empty. Cells of 3 x 4 give 9 / 3 = 3 columns and
    // one row, and frame 2 starts at x = 6.
    ASSERT_TRUE(fromSurface.LoadSheetAsFrames("", &sheet, 3, 4));
    EXPECT_EQ(fromSurface.Document()->Count(), 3);
    EXPECT_EQ(Pixels(fromSurface, 2).GetPixel(0, 3), uint32_t(6 * 16 + 3));

    // The negative pair needs its own check: 9 / -3 = -3 columns times 4 / -3 = -1 rows is 3, a
    // count that looks valid, while a zero size would divide by zero.
    for (auto [w, h] : {std::pair{0, 2}, std::pair{4, 0}, std::pair{-3, -3}}) {
        Messages.Messages.clear();
        TFormEdit refused(nullptr);
        EXPECT_FALSE(refused.LoadSheetAsFrames(File("sheet.png"), nullptr, w, h)) << w << " " << h;
        ASSERT_EQ(Messages.Messages.size(), 1u);
        EXPECT_EQ(Messages.Messages[0].Caption, "Vellumar");
        EXPECT_EQ(refused.Document()->Count(), 1);
    }
}

} // namespace
} // namespace vell
