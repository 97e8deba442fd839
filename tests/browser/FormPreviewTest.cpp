/*
 * Drives the preview window through its public calls, synthetic keys and mouse events, and checks
 * zoom, frames, scroll position, info line and messages. Pictures arrive either ready-made through
 * ShowImage, with pixels that encode their own frame and position, or from files on disk through
 * LoadFile. The fit arithmetic is also checked alone, without a window. The tests share a fixture
 * that holds one window at a time through a guarded pointer, because closing the window frees it.
 */
#include "browser/FormPreview.h"
#include "raster/CodecUtil.h"

#include "PreviewTestSupport.h"
#include "TestSupport.h"
#include "platform/MathUtil.h"

#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vell;
using namespace vell::test;

namespace {

// Packs frame, x and y into one 24-bit colour, so a wrong pixel tells where it came from: frame 0
// at (10, 7) gives 0x100A07. The masks keep x and y from carrying into the next byte, so values
// repeat after 256 pixels.
uint32_t Pattern(int32_t frame, int32_t x, int32_t y) {
    return static_cast<uint32_t>(0x100000 * (frame + 1) + ((x & 0xFF) << 8) + (y & 0xFF));
}

// A test calls Open first, since the other helpers use Form without a null check.
class FormPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEnvironment();
        StartLanguage();
    }
    // After a test that closed the window the pointer is already null, and deleting null does
    // nothing.
    void TearDown() override { delete Form.data(); }

    // A preview of 507 x 413 (the designed size) without a saved place.
    void Open(const TPreviewOptions& options = {}, const QRect& saved = {}) {
        // The previous pointer is overwritten, not deleted, so a test that opens twice must wait
        // until the first window is gone.
        Form = new TFormPopupImg(nullptr, saved);
        Form->SetOptions(options);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.data()));
    }
    // One delay makes one frame, so the default is a still picture.
    void Show(int32_t w, int32_t h, const std::vector<int32_t>& delays = {0}) {
        Form->ShowImage(MakePreviewImage(w, h, delays, Pattern), "/pictures/shown.png");
    }
    QSize BoxSize() const { return Form->PaintBox()->size(); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(Form->PaintBox(), static_cast<Qt::Key>(key), modifiers);
    }

    // Turns null by itself when the window is destroyed, which is how the tests see that closing
    // freed it.
    QPointer<TFormPopupImg> Form;
};

// The plain factor is the smaller of the two ratios: 100 x 80 gives min(3, 2.5) = 2.5, and 600 x
// 300 gives min(0.5, 0.67) = 0.5. While loading, PixelPerfect cuts 2.5 to 2 but leaves 0.5 alone,
// and NoZoomOut lifts 0.5 to 1.
TEST(PreviewFit, LoadingRulesApplyOnlyToTheLayoutOfALoad) {
    struct TCase {
        int32_t W, H;
        bool Loading, PixelPerfect, NoZoomOut;
        double Expected;
    };
    // Client 300 x 200.
    const TCase cases[] = {
        {100, 80, false, false, false, 2.5}, {100, 80, true, false, false, 2.5},
        {100, 80, true, true, false, 2.0},   {100, 80, false, true, false, 2.5},
        {600, 300, true, false, false, 0.5}, {600, 300, true, false, true, 1.0},
        {600, 300, false, false, true, 0.5}, {600, 300, true, true, false, 0.5},
    };
    for (const TCase& c : cases) {
        const TPreviewOptions options{true, c.PixelPerfect, c.NoZoomOut};
        EXPECT_DOUBLE_EQ(PreviewFitFactor(c.W, c.H, 300, 200, c.Loading, options), c.Expected)
            << c.W << " " << c.Loading << c.PixelPerfect << c.NoZoomOut;
    }
}

TEST_F(FormPreviewTest, OpensFittedAndZoomsWithItsKeys) {
    Open({true, true, false});
    const QSize client = Form->ScrollBox()->size();
    Show(40, 30);
    // Enlarged by the whole part of the fit factor, centred.
    const int32_t factor = std::min(client.width() / 40, client.height() / 30);
    EXPECT_EQ(Form->ZoomIndex(), PreviewZoomFit);
    EXPECT_EQ(BoxSize(), QSize(40 * factor, 30 * factor));
    EXPECT_NE(Form->PaintBox()->x(), 0);
    EXPECT_EQ(Form->InfoLabel()->text(), QStringLiteral("shown.png  40x30  24bpp  Frames:1"));

    // Resizing the window refits with the plain factor.
    Form->resize(Form->width() + 37, Form->height());
    // The scroll area follows the window's new size through events, so the box is measured only
    // once the new width has arrived.
    ASSERT_TRUE(Eventually([&] { return Form->ScrollBox()->size().width() == client.width() + 37; }, 5000));
    const double plain = std::min((client.width() + 37) / 40.0, client.height() / 30.0);
    // PixelPerfect is still on, but a resize is not a load, so the factor keeps its fraction and
    // the width has to be rounded.
    EXPECT_EQ(BoxSize().width(), Round(40 * plain));

    Key(Qt::Key_W); // from fit to actual size
    EXPECT_EQ(Form->ZoomIndex(), PreviewZoomActual);
    EXPECT_EQ(BoxSize(), QSize(40, 30));
    for (int i = 0; i < 5; ++i)
        Key(Qt::Key_W);
    EXPECT_EQ(Form->ZoomIndex(), 8);
    EXPECT_EQ(BoxSize(), QSize(320, 240));
    // More presses than there are steps from 8 down to 1, so the surplus ones must leave the index
    // where it is.
    for (int i = 0; i < 10; ++i)
        Key(Qt::Key_S);
    EXPECT_EQ(Form->ZoomIndex(), 1); // stops at 0.1
    EXPECT_EQ(BoxSize(), QSize(4, 3));
    Key(Qt::Key_F);
    EXPECT_EQ(Form->ZoomIndex(), PreviewZoomFit);
    Key(Qt::Key_1);
    EXPECT_EQ(Form->ZoomIndex(), PreviewZoomActual);
}

TEST_F(FormPreviewTest, NoZoomOutOpensALargePictureAtThePreviousZoom) {
    Open({true, false, true});
    Show(2000, 1500);
    EXPECT_EQ(Form->ZoomIndex(), PreviewZoomActual);
    EXPECT_EQ(BoxSize(), QSize(2000, 1500));
    // Without it, the large picture is fitted.
    Form->SetOptions({true, false, false});
    // Shown again because NoZoomOut bears only on the layout of a load.
    Show(2000, 1500);
    EXPECT_EQ(Form->ZoomIndex(), PreviewZoomFit);
    EXPECT_LE(BoxSize().width(), Form->ScrollBox()->width());
}

TEST_F(FormPreviewTest, ShowsThePictureOverTheGround) {
    Open({false, false, false});
    Show(64, 48);
    // With the first option off the picture opens at actual size, not fitted, so a single step
    // reaches x2.
    Key(Qt::Key_W); // x2
    Form->PaintBox()->repaint();
    const QImage shot = Form->PaintBox()->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(128, 96));
    // Source pixel (10, 7) covers a 2 x 2 block, and (21, 15) is its lower right corner. The mask
    // drops the alpha byte, which Pattern does not set.
    EXPECT_EQ(shot.pixel(2 * 10 + 1, 2 * 7 + 1) & 0xFFFFFF, Pattern(0, 10, 7));
    EXPECT_EQ(shot.pixel(127, 95) & 0xFFFFFF, Pattern(0, 63, 47));
}

TEST_F(FormPreviewTest, ABrokenFileKeepsTheLastPictureAndSaysWhy) {
    TempDir dir;
    WriteBmp(dir.File("good.bmp"), 20, 10, 0x336699);
    WriteFileBytes(dir.File("broken.png"), "not a picture at all");
    // Opening a pipe for plain reading blocks until a writer comes, and there is none here, so a
    // loader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(dir.File("pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("folder.png"));
    WriteFileBytes(dir.File("zero.png"), "");
    Open();
    RecordingMessages messages;
    Form->LoadFile(dir.File("good.bmp"));
    ASSERT_NE(Form->Image(), nullptr);
    // Kept to compare addresses: a failed load must leave this very object in place, not an equal
    // copy.
    TPreviewImage* good = Form->Image();
    const QString line = Form->InfoLabel()->text();
    for (const char* name : {"broken.png", "pipe.png", "folder.png", "zero.png"}) {
        Form->LoadFile(dir.File(name));
        ASSERT_EQ(messages.Messages.size(), 1u) << name;
        EXPECT_EQ(messages.Messages[0].Caption, "Vellumar");
        EXPECT_EQ(messages.Messages[0].Icon, miError);
        // rfind with start 0 can match only at the beginning, so this checks that the text starts
        // with the path.
        EXPECT_EQ(messages.Messages[0].Text.rfind(dir.File(name) + "\n", 0), 0u) << messages.Messages[0].Text;
        EXPECT_EQ(Form->Image(), good);
        EXPECT_EQ(Form->Path(), dir.File("good.bmp"));
        EXPECT_EQ(Form->InfoLabel()->text(), line);
        if (std::string(name) == "zero.png") {
            EXPECT_EQ(messages.Messages[0].Text, dir.File(name) + "\nThe file is empty.");
        }
        // Emptied each round so that the count of one holds for each file by itself.
        messages.Messages.clear();
    }
    // A file removed since it was listed changes only the name line.
    Form->LoadFile(dir.File("gone.png"));
    EXPECT_TRUE(messages.Messages.empty());
    EXPECT_EQ(Form->Image(), good);
    EXPECT_EQ(Form->InfoLabel()->text(), QStringLiteral("gone.png"));
}

TEST_F(FormPreviewTest, AFileThatNeedsMoreThanTheEditorsPixelMemorySaysSo) {
    // Three frames of 1200 x 1200 at 24 bits: each within the limit, together past it.
    TempDir dir;
    // A frame takes 1200 * 1200 * 3 = 4,320,000 bytes. The limit set below is 8,388,608, so one
    // frame fits and the second already goes past it.
    WriteNative(dir.File("frames.vel"), 1200, 1200, {100, 100, 100});
    Open();
    RecordingMessages messages;
    const int64_t limit = GetLoadPixelLimit();
    SetLoadPixelLimit(int64_t(8) << 20);
    Form->LoadFile(dir.File("frames.vel"));
    // The limit outlives this test, so it is put back before the first ASSERT, which would leave
    // the function on failure.
    SetLoadPixelLimit(limit);
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Text, dir.File("frames.vel") +
                                             "\nReading it needs more than 8 MB of pixel memory, the most an "
                                             "image may take.");
    // The same file loads under the restored limit, so the refusal came from the limit and not
    // from the file.
    Form->LoadFile(dir.File("frames.vel"));
    ASSERT_NE(Form->Image(), nullptr);
    EXPECT_EQ(Form->Image()->FrameCount(), 3);
}

TEST_F(FormPreviewTest, PlaysPausesAndStepsFrames) {
    Open();
    Show(8, 8, {0});
    EXPECT_FALSE(Form->Animating()); // one frame: no timer
    Show(8, 8, {100, 0, 50});
    EXPECT_TRUE(Form->Animating());
    // Elapsed time adds up across calls: 60 is short of frame 0's 100, and 40 more reaches it. The
    // result says whether the frame changed.
    EXPECT_FALSE(Form->Animate(60));
    EXPECT_TRUE(Form->Animate(40));
    EXPECT_EQ(Form->CurrentFrame(), 2); // the frame of delay 0 is skipped
    EXPECT_TRUE(Form->Animate(50));
    EXPECT_EQ(Form->CurrentFrame(), 0);

    Key(Qt::Key_Right, Qt::ControlModifier); // only while paused
    EXPECT_EQ(Form->CurrentFrame(), 0);
    Key(Qt::Key_End);
    EXPECT_TRUE(Form->Paused());
    EXPECT_FALSE(Form->Animating());
    // Stepping by hand does not skip the frame of delay 0: two presses go from 0 through 1 to 2.
    Key(Qt::Key_Right, Qt::ControlModifier);
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(Form->CurrentFrame(), 2);
    Key(Qt::Key_Right, Qt::ControlModifier); // not past the last
    EXPECT_EQ(Form->CurrentFrame(), 2);
    Key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(Form->CurrentFrame(), 1);
    Key(Qt::Key_End);
    EXPECT_TRUE(Form->Animating());
}

TEST_F(FormPreviewTest, AClickClosesAndADragScrolls) {
    Open({false, false, false});
    Show(2000, 2000);
    TPreviewBox* box = Form->PaintBox();
    QScrollBar* v = Form->ScrollBox()->verticalScrollBar();
    QScrollBar* h = Form->ScrollBox()->horizontalScrollBar();
    const QPoint start(200, 200);
    QTest::mousePress(box, Qt::LeftButton, {}, start);
    // Built by hand so that the move carries the left button as held down.
    QMouseEvent move(QEvent::MouseMove, QPointF(150, 120), box->mapToGlobal(QPointF(150, 120)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box, &move);
    QTest::mouseRelease(box, Qt::LeftButton, {}, box->mapFromGlobal(box->mapToGlobal(QPoint(150, 120))));
    // The picture follows the pointer, so the bars move the opposite way: 200 - 150 = 50 across
    // and 200 - 120 = 80 down.
    EXPECT_EQ(h->value(), 50);
    EXPECT_EQ(v->value(), 80);
    EXPECT_TRUE(Form->isVisible());

    Key(Qt::Key_Down);
    // One press of the arrow key scrolls by 16, from 80 to 96.
    EXPECT_EQ(v->value(), 96);

    QTest::mouseClick(Form->PaintBox(), Qt::LeftButton, {}, QPoint(300, 300));
    // The window may be gone already or only hidden and waiting to be freed, so null is tested
    // before the pointer is used.
    EXPECT_TRUE(Form.isNull() || !Form->isVisible());
    EXPECT_TRUE(Eventually([&] { return Form.isNull(); }, 5000)); // closing frees it
}

TEST_F(FormPreviewTest, ShortcutsBelongToThePreviewOnly) {
    QWidget other;
    other.show();
    Open();
    Show(40, 30);
    const int32_t zoom = Form->ZoomIndex();
    QTest::keyClick(&other, Qt::Key_W);
    QTest::keyClick(&other, Qt::Key_F);
    EXPECT_EQ(Form->ZoomIndex(), zoom);
}

TEST_F(FormPreviewTest, ReportsItsPlaceAndTakesASavedOneOnlyOnAScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect saved(screen.left() + 30, screen.top() + 40, 333, 222);
    Open({}, saved);
    EXPECT_EQ(Form->size(), saved.size());
    QRect reported;
    // The handler writes to a local variable, so the window has to close before this test returns.
    Form->OnClosed = [&reported](const QRect& rect) { reported = rect; };
    Form->close();
    EXPECT_EQ(reported.size(), saved.size());
    ASSERT_TRUE(Eventually([&] { return Form.isNull(); }, 5000));

    // A place far beyond the right and bottom edges is dropped along with its size, and the
    // designed size is used.
    Open({}, QRect(screen.right() + 5000, screen.bottom() + 5000, 333, 222));
    EXPECT_EQ(Form->size(), QSize(507, 413));
}

} // namespace
