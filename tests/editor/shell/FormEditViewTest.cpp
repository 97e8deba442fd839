#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"

#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "services/Settings.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace vell {
namespace {

class FormEditViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        TDocumentFile::SetUntitledCounter(1);
    }
    void TearDown() override { LangManager.reset(); }

    // A shown 40 x 30 window whose pixel (x, y) is (x * 6, y * 8, 0x40).
    static void MakeWindow(TFormEdit& window, int32_t zoom) {
        window.resize(200, 150);
        window.show();
        window.NewImage(40, 30, 24);
        TFastLayerList* stack = window.CurrentLayers();
        TDIBSurface* s = stack->GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < s->Height; ++y)
            for (int32_t x = 0; x < s->Width; ++x)
                s->SetPixel(x, y, (uint32_t(x * 6) << 16) | (uint32_t(y * 8) << 8) | 0x40u);
        stack->Refresh();
        window.SetZoom(zoom);
        window.RedrawImage();
    }
    static std::vector<uint8_t> Buffer(TFormEdit& window) {
        TDIBSurface& b = window.Canvas()->ViewBuffer;
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < b.Height; ++y) {
            const uint8_t* row = b.GetScanLineReadOnly(y);
            bytes.insert(bytes.end(), row, row + size_t(b.Width) * 3);
        }
        return bytes;
    }
    static QImage Screen(TFormEdit& window) {
        return window.Canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// ---- partial redraw ------------------------------------------------------------------------------

TEST_F(FormEditViewTest, RedrawRectLeavesTheBufferAFullCompositionWouldMake) {
    struct Case {
        int32_t Zoom;
        bool Grid;
        TRect Changed;
    };
    for (const Case& c : {Case{100, false, {3, 4, 9, 7}}, Case{300, false, {0, 0, 5, 5}},
                          Case{800, true, {10, 8, 14, 13}}, Case{800, false, {-5, -5, 60, 2}}}) {
        TFormEdit window(nullptr);
        MakeWindow(window, c.Zoom);
        window.SetGridMode(c.Grid ? 1 : 0);
        // Scrolled, so that the view starts inside the image.
        window.ScrollBox()->ScrollBy(c.Zoom, c.Zoom);
        TDIBSurface* s = window.CurrentLayers()->GetLayer(0)->GetSurface();
        for (int32_t y = std::max(0, c.Changed.Top); y < std::min(30, c.Changed.Bottom); ++y)
            for (int32_t x = std::max(0, c.Changed.Left); x < std::min(40, c.Changed.Right); ++x)
                s->SetPixel(x, y, 0xFF00FF);
        window.CurrentLayers()->Refresh();
        window.RedrawRect(c.Changed, true);
        EXPECT_TRUE(window.PendingRect().isEmpty());
        const std::vector<uint8_t> partial = Buffer(window);
        window.ComposeView();
        EXPECT_EQ(partial, Buffer(window)) << "zoom " << c.Zoom << " grid " << c.Grid;
    }
}

TEST_F(FormEditViewTest, RedrawRectWithoutFlushWaitsAsPending) {
    TFormEdit window(nullptr);
    MakeWindow(window, 200);
    window.RedrawRect({1, 1, 3, 2}, false);
    EXPECT_EQ(window.PendingRect(), QRect(2, 2, 4, 2));
    window.RedrawRect({5, 1, 6, 2}, false);
    EXPECT_EQ(window.PendingRect(), QRect(2, 2, 10, 2));
    window.RedrawRect({0, 0, 1, 1}, true);
    EXPECT_TRUE(window.PendingRect().isEmpty());
    // Outside the image: nothing.
    window.RedrawRect({50, 50, 60, 60}, false);
    EXPECT_TRUE(window.PendingRect().isEmpty());
}

// ---- drag feedback ---------------------------------------------------------------------------------

TEST_F(FormEditViewTest, FeedbackIsInvertedOnTheScreenAndNeverInTheBuffer) {
    TFormEdit window(nullptr);
    MakeWindow(window, 100);
    const std::vector<uint8_t> plain = Buffer(window);
    const QImage before = Screen(window);
    window.SetDragRect({5, 6, 20, 15});
    ASSERT_EQ(window.FeedbackLines().size(), 4u);
    EXPECT_EQ(Buffer(window), plain);
    const QImage shown = Screen(window);
    // The top line at y = 6: hatch black where x - y is a multiple of 4 (kept), inverted elsewhere.
    for (int32_t x = 0; x < 12; ++x) {
        // Where the left line crosses it the two inversions cancel.
        if (x == 5) continue;
        const QRgb was = before.pixel(x, 6), now = shown.pixel(x, 6);
        if ((x - 6) % 4 == 0)
            EXPECT_EQ(now, was) << x;
        else
            EXPECT_EQ(now & 0xFFFFFF, ~was & 0xFFFFFF) << x;
    }
    // Inside the rectangle away from its lines nothing changes.
    EXPECT_EQ(shown.pixel(10, 10), before.pixel(10, 10));
    // A full redraw keeps the tool's rectangle; the sentinel removes it.
    window.RedrawImage();
    EXPECT_EQ(window.DragRect(), (TRect{5, 6, 20, 15}));
    window.SetDragRect(TFormEdit::NoDragRect);
    EXPECT_TRUE(window.FeedbackLines().empty());
    EXPECT_EQ(Screen(window), before);
}

TEST_F(FormEditViewTest, FeedbackShapesFollowZoomGridAndMarkers) {
    struct Case {
        int32_t Zoom;
        bool Grid;
        TRect Rect;
        size_t Lines;
        int32_t Thickness;
    };
    for (const Case& c : {Case{100, false, {2, 2, 8, 8}, 4, 1}, Case{400, false, {2, 2, 8, 8}, 4, 1},
                          Case{400, true, {2, 2, 8, 8}, 4, 2}, Case{200, true, {2, 2, 8, 8}, 4, 1},
                          Case{100, false, {3, 4, -1, -1}, 2, 1}, Case{100, false, {3, 4, 3, 9}, 3, 1}}) {
        TFormEdit window(nullptr);
        MakeWindow(window, c.Zoom);
        window.SetGridMode(c.Grid ? 1 : 0);
        window.SetDragRect(c.Rect);
        ASSERT_EQ(window.FeedbackLines().size(), c.Lines) << c.Zoom;
        EXPECT_EQ(window.FeedbackLines()[0].height(), c.Thickness) << c.Zoom << " " << c.Grid;
        EXPECT_EQ(window.FeedbackLines()[0].top(), c.Rect.Top * c.Zoom / 100);
    }
}

TEST_F(FormEditViewTest, OvalToolsGetAnInvertedOval) {
    TFormEdit window(nullptr);
    MakeWindow(window, 100);
    const QImage before = Screen(window);
    // As while an oval tool is current.
    window.SetDragRect({4, 4, 25, 15}, true);
    EXPECT_EQ(window.FeedbackEllipse(), QRect(QPoint(4, 4), QPoint(24, 14)));
    const QImage shown = Screen(window);
    // Points of the oval away from the rectangle's lines are inverted; its centre is not.
    for (QPoint p : {QPoint(21, 5), QPoint(7, 13)})
        EXPECT_EQ(shown.pixel(p) & 0xFFFFFF, ~before.pixel(p) & 0xFFFFFF) << p.x();
    EXPECT_EQ(shown.pixel(14, 9), before.pixel(14, 9));
}

TEST_F(FormEditViewTest, PolylineFeedbackInvertsEveryPixelOfItsSegmentsOnce) {
    TFormEdit window(nullptr);
    MakeWindow(window, 100);
    const QImage before = Screen(window);
    const auto inverted = [&](const QImage& shown) {
        std::vector<QPoint> points;
        for (int32_t y = 0; y < before.height(); ++y)
            for (int32_t x = 0; x < before.width(); ++x)
                if (shown.pixel(x, y) != before.pixel(x, y)) {
                    EXPECT_EQ(shown.pixel(x, y) & 0xFFFFFF, ~before.pixel(x, y) & 0xFFFFFF) << x << "," << y;
                    points.emplace_back(x, y);
                }
        return points;
    };
    // Two segments of 9 and 7 pixels sharing the vertex (10, 6), which stays inverted.
    window.SetFeedbackPolyline({{2, 2}, {10, 6}, {10, 12}}, false);
    std::vector<QPoint> shown = inverted(Screen(window));
    EXPECT_EQ(shown.size(), 15u);
    for (QPoint p : {QPoint(2, 2), QPoint(3, 3), QPoint(6, 4), QPoint(10, 6), QPoint(10, 9), QPoint(10, 12)})
        EXPECT_NE(std::find(shown.begin(), shown.end(), p), shown.end()) << p.x() << "," << p.y();
    // Closed, the last corner joins the first.
    window.SetFeedbackPolyline({{2, 2}, {10, 6}, {10, 12}}, true);
    shown = inverted(Screen(window));
    EXPECT_EQ(shown.size(), 23u);
    EXPECT_NE(std::find(shown.begin(), shown.end(), QPoint(6, 7)), shown.end());
    window.SetFeedbackPolyline({}, false);
    EXPECT_EQ(Screen(window), before);
}

// ---- marching ants ---------------------------------------------------------------------------------

TEST_F(FormEditViewTest, MarchingAntsStepOnlyWhileNoToolDrags) {
    TFormEdit window(nullptr);
    MakeWindow(window, 300);
    TFastLayerList* stack = window.CurrentLayers();
    stack->Selection->SelectRect({2, 2, 12, 9});
    stack->SetSelectionActive(true);
    window.RedrawImage();
    const std::vector<uint8_t> first = Buffer(window);
    window.Drag().State = 1;
    window.StepMarchingAnts();
    EXPECT_EQ(Buffer(window), first);
    window.Drag().State = 0;
    window.StepMarchingAnts();
    const std::vector<uint8_t> stepped = Buffer(window);
    EXPECT_NE(stepped, first);
    window.StepMarchingAnts();
    EXPECT_NE(Buffer(window), stepped);
    // Eight steps bring the stripes round again.
    for (int i = 0; i < 7; ++i)
        window.StepMarchingAnts();
    EXPECT_EQ(Buffer(window), stepped);
}

} // namespace
} // namespace vell
