// The combined-image window by what it hands back: a source from a file or the clipboard, the two
// pages of spins kept in step, the cut lines drawn over the picture, and cuts past the limits refused.
#include "editor/dialogs/FormImportCombined.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "formats/OpenDispatcher.h"
#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

class FormImportCombinedTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        // Loading a file depends on the registered readers, so they go in before a window is made
        // and are taken out again in TearDown.
        RegisterFileReaders();
        Dir = test::FreshScratchFolder("import_combined");
    }
    void TearDown() override {
        // The clipboard outlives the window and the fixture, so a picture left there could change
        // the outcome of a later test.
        ClipboardClear();
        UnregisterFileReaders();
        LangManager.reset();
    }

    // A picture whose pixels all differ, saved as name.
    std::string WriteSheet(const std::string& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        // Red carries x and green carries y, both modulo 256, so a neighbouring pixel always has
        // another colour and a shifted picture would be noticed.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, 0x40));
        const std::string path = Dir + "/" + name;
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }
    static QSpinBox& Spin(TFormImportCombined& form, const char* name) {
        return *form.findChild<QSpinBox*>(name);
    }
    static QString Panel(TFormImportCombined& form, const char* name) {
        return form.findChild<QLabel*>(name)->text();
    }

    std::string Dir;
};

TEST_F(FormImportCombinedTest, ASheetCutThreeByTwoGivesPiecesOf33x25AndShowsTheCut) {
    const std::string sheet = WriteSheet("sheet.png", 100, 50);
    TFormImportCombined form;
    EXPECT_FALSE(form.actOk->isEnabled());
    ASSERT_TRUE(form.LoadSource(TImportSourceKind::File, sheet));
    EXPECT_EQ(Panel(form, "StatusSize"), "Size 100x50");
    // The window starts with two columns, as 100 / 2 gives the 50 here.
    EXPECT_EQ(Spin(form, "SpinWd").value(), 50);
    Spin(form, "SpinX").setValue(3);
    // 100 / 3 is 33 with one column of pixels left over, and two rows of a 50 pixel sheet are 25
    // high.
    EXPECT_EQ(Spin(form, "SpinWd").value(), 33);
    EXPECT_EQ(Spin(form, "SpinHt").value(), 25);
    EXPECT_EQ(Panel(form, "StatusFrames"), "6 Frames");
    const TImportCombinedParams params = form.GetParams();
    EXPECT_EQ(params.SourceKind, TImportSourceKind::File);
    EXPECT_EQ(params.SourcePath, sheet);
    EXPECT_EQ(params.PieceWidth, 33);
    EXPECT_EQ(params.PieceHeight, 25);
    EXPECT_TRUE(form.actOk->isEnabled());

    // The lines are inverted over the picture as it is painted; where two cross they cancel out.
    const QImage shown = form.PaintBox()->grab().toImage();
    const QImage source(QString::fromStdString(sheet));
    const auto inverted = [](QRgb c) { return qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c)); };
    // The cuts are at x 33 and 66 and at y 25, and each line is one pixel wide: x 32 and y 26,
    // tested next, are plain.
    for (const QPoint p : {QPoint(33, 3), QPoint(66, 40), QPoint(10, 25)})
        EXPECT_EQ(shown.pixel(p), inverted(source.pixel(p))) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(32, 3), QPoint(98, 40), QPoint(10, 26), QPoint(33, 25)})
        EXPECT_EQ(shown.pixel(p), source.pixel(p)) << p.x() << "," << p.y();

    // On the piece page the columns follow, and a piece wider than the sheet is one column.
    form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
    Spin(form, "SpinWd").setValue(500);
    // The 500 is held to the sheet's width of 100. That makes one column, and with the two rows
    // still there, two frames.
    EXPECT_EQ(form.GetPieceSize().X, 100);
    EXPECT_EQ(Spin(form, "SpinX").value(), 1);
    EXPECT_EQ(Panel(form, "StatusFrames"), "2 Frames");
}

TEST_F(FormImportCombinedTest, OnePixelPiecesOfALargeSheetAreRefusedAndTheWindowStays) {
    const std::string sheet = WriteSheet("large.png", 1024, 1024);
    test::RecordingMessages messages;
    bool stayed = false;
    test::WhenModal<TFormImportCombined>([&](TFormImportCombined& form) {
        ASSERT_TRUE(form.LoadSource(TImportSourceKind::File, sheet));
        // The page for piece sizes comes first, so that the width and height set next decide the
        // columns and rows.
        form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
        Spin(form, "SpinWd").setValue(1);
        Spin(form, "SpinHt").setValue(1);
        // A piece of one pixel makes each pixel a frame: 1024 * 1024 is 1048576, the number quoted
        // in the message below.
        EXPECT_EQ(form.FrameCount(), 1024 * 1024);
        form.actOk->trigger();
        stayed = form.isVisible();
        // OK was refused, so the modal call is still running and has to be ended here; this is
        // also why it returns false.
        form.reject();
    });
    TImportCombinedParams params;
    EXPECT_FALSE(ExecuteFormImportCombined(nullptr, params));
    // False too if the queued actions never ran, so this covers both the refusal and the run
    // itself.
    EXPECT_TRUE(stayed);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_NE(messages.Messages[0].Text.find("1048576 frames"), std::string::npos)
        << messages.Messages[0].Text;
    EXPECT_EQ(messages.Messages[0].Caption, "Vellumar");
}

TEST_F(FormImportCombinedTest, TheClipboardIsASourceOnlyWhileItHoldsAPicture) {
    test::RecordingMessages messages;
    ClipboardClear();
    TFormImportCombined form;
    // Called by hand after each change of the clipboard, so that the action's state is current
    // before it is checked.
    form.UpdateActions();
    EXPECT_FALSE(form.actClip->isEnabled());
    EXPECT_FALSE(form.LoadSource(TImportSourceKind::Clipboard, ""));
    EXPECT_FALSE(form.actOk->isEnabled());

    TDIBSurface picture;
    picture.SetSize(100, 50, 24);
    picture.FillRect(picture.GetBounds(), 0x123456);
    std::vector<TClipboardItem> items(1);
    items[0].Format = ClipFormatDIB;
    uint16_t format = 0;
    // The format number returned here is not used; the item was already marked as a DIB, and only
    // its data is filled in.
    picture.SaveToClipboardFormat(format, items[0].Data);
    ClipboardSetData(items);
    form.UpdateActions();
    EXPECT_TRUE(form.actClip->isEnabled());
    form.actClip->trigger();
    TImportCombinedParams params = form.GetParams();
    EXPECT_EQ(params.SourceKind, TImportSourceKind::Clipboard);
    EXPECT_EQ(params.SourcePath, "");
    // Has to stop the test on failure, since the next line reads through the pointer.
    ASSERT_TRUE(params.Source);
    EXPECT_EQ(params.Source->Width, 100);

    // A file that cannot be read says why and the picture already there stays.
    test::WriteFileBytes(Dir + "/broken.png", "\x89PNG\r\n\x1A\n broken");
    EXPECT_FALSE(form.LoadSource(TImportSourceKind::File, Dir + "/broken.png"));
    // One message in all, so the attempt on the empty clipboard was refused without one.
    EXPECT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(form.GetParams().SourceKind, TImportSourceKind::Clipboard);
    EXPECT_TRUE(form.actOk->isEnabled());
}

} // namespace
} // namespace vell
