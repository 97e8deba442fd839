#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolDriver.h"

#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "services/Settings.h"

#include <QCoreApplication>
#include <QScreen>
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
        window.View().SetZoom(zoom);
        window.View().RedrawImage();
        // On the screen.
        QCoreApplication::processEvents();
    }
    static std::vector<uint8_t> Buffer(TFormEdit& window) {
        TDIBSurface& b = window.View().Canvas()->ViewBuffer;
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < b.Height; ++y) {
            const uint8_t* row = b.GetScanLineReadOnly(y);
            bytes.insert(bytes.end(), row, row + size_t(b.Width) * 3);
        }
        return bytes;
    }
    static QImage Screen(TFormEdit& window) {
        return window.View().Canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // What the screen holds of the canvas now, without painting it first.
    static QImage Shown(TFormEdit& window) {
        QWidget* canvas = window.View().Canvas();
        QWidget* top = canvas->window();
        const QImage all = top->screen()->grabWindow(top->winId()).toImage();
        EXPECT_FALSE(all.isNull());
        const QPoint at = canvas->mapTo(top, QPoint(0, 0)) * all.devicePixelRatio();
        return all.copy(QRect(at, canvas->size())).convertToFormat(QImage::Format_RGB32);
    }
    // The rows and columns of the canvas that the feedback inverted across more than half its width or
    // height.
    struct TLines {
        std::vector<int32_t> Rows, Columns;
    };
    static TLines Lines(const QImage& before, const QImage& after) {
        TLines lines;
        for (int32_t y = 0; y < before.height(); ++y) {
            int32_t changed = 0;
            for (int32_t x = 0; x < before.width(); ++x)
                changed += before.pixel(x, y) != after.pixel(x, y);
            if (changed * 2 > before.width()) lines.Rows.push_back(y);
        }
        for (int32_t x = 0; x < before.width(); ++x) {
            int32_t changed = 0;
            for (int32_t y = 0; y < before.height(); ++y)
                changed += before.pixel(x, y) != after.pixel(x, y);
            if (changed * 2 > before.height()) lines.Columns.push_back(x);
        }
        return lines;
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
        window.View().SetGridMode(c.Grid ? 1 : 0);
        // Scrolled, so that the view starts inside the image.
        window.View().ScrollBox()->ScrollBy(c.Zoom, c.Zoom);
        QCoreApplication::processEvents();
        TDIBSurface* s = window.CurrentLayers()->GetLayer(0)->GetSurface();
        for (int32_t y = std::max(0, c.Changed.Top); y < std::min(30, c.Changed.Bottom); ++y)
            for (int32_t x = std::max(0, c.Changed.Left); x < std::min(40, c.Changed.Right); ++x)
                s->SetPixel(x, y, 0xFF00FF);
        window.CurrentLayers()->Refresh();
        window.View().RedrawRect(c.Changed, true);
        const std::vector<uint8_t> partial = Buffer(window);
        // Flushed: the screen shows the buffer as it is, at once.
        EXPECT_EQ(Shown(window), Screen(window)) << "zoom " << c.Zoom;
        window.View().RedrawImage();
        EXPECT_EQ(partial, Buffer(window)) << "zoom " << c.Zoom << " grid " << c.Grid;
    }
}

TEST_F(FormEditViewTest, RedrawRectWithoutFlushWaitsForTheNextFlush) {
    TFormEdit window(nullptr);
    MakeWindow(window, 200);
    TDIBSurface* s = window.CurrentLayers()->GetLayer(0)->GetSurface();
    for (TPoint p : {TPoint{1, 1}, TPoint{2, 1}, TPoint{5, 1}, TPoint{0, 0}, TPoint{9, 9}})
        s->SetPixel(p.X, p.Y, 0xFF00FF);
    window.CurrentLayers()->Refresh();
    const QImage old = Shown(window);
    // Canvas pixels at 200 %: image pixel (x, y) starts at (2x, 2y).
    const auto onScreen = [&](TPoint p) { return Shown(window).pixel(p.X * 2, p.Y * 2) & 0xFFFFFF; };
    window.View().RedrawRect({1, 1, 3, 2}, false);
    window.View().RedrawRect({5, 1, 6, 2}, false);
    for (TPoint p : {TPoint{1, 1}, TPoint{2, 1}, TPoint{5, 1}})
        EXPECT_EQ(onScreen(p), old.pixel(p.X * 2, p.Y * 2) & 0xFFFFFF) << p.X;
    // One flush brings every pending part to the screen; a part not redrawn stays as it was.
    window.View().RedrawRect({0, 0, 1, 1}, true);
    for (TPoint p : {TPoint{1, 1}, TPoint{2, 1}, TPoint{5, 1}, TPoint{0, 0}})
        EXPECT_EQ(onScreen(p), 0xFF00FFu) << p.X;
    EXPECT_EQ(onScreen({9, 9}), old.pixel(18, 18) & 0xFFFFFF);
    // Outside the image: nothing, and nothing waits.
    window.View().RedrawRect({50, 50, 60, 60}, true);
    EXPECT_EQ(onScreen({9, 9}), old.pixel(18, 18) & 0xFFFFFF);
}

// ---- drag feedback ---------------------------------------------------------------------------------

TEST_F(FormEditViewTest, FeedbackIsInvertedOnTheScreenAndNeverInTheBuffer) {
    TFormEdit window(nullptr);
    MakeWindow(window, 100);
    const std::vector<uint8_t> plain = Buffer(window);
    const QImage before = Screen(window);
    window.Tools().SetDragRect({5, 6, 20, 15});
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
    window.View().RedrawImage();
    EXPECT_EQ(window.View().DragRect(), (TRect{5, 6, 20, 15}));
    window.Tools().SetDragRect(TToolHost::NoDragRect);
    EXPECT_EQ(Screen(window), before);
}

TEST_F(FormEditViewTest, FeedbackShapesFollowZoomGridAndMarkers) {
    struct Case {
        int32_t Zoom;
        bool Grid;
        TRect Rect;
        std::vector<int32_t> Rows, Columns;
    };
    // 2 pixels thick at 400 % over a grid; a marker is a cross-hair; a flat rectangle has no right line.
    for (const Case& c :
         {Case{100, false, {2, 2, 8, 8}, {2, 8}, {2, 8}}, Case{400, false, {2, 2, 8, 8}, {8, 32}, {8, 32}},
          Case{400, true, {2, 2, 8, 8}, {8, 9, 32, 33}, {8, 9, 32, 33}},
          Case{200, true, {2, 2, 8, 8}, {4, 16}, {4, 16}}, Case{100, false, {3, 4, -1, -1}, {4}, {3}},
          Case{100, false, {3, 4, 3, 9}, {4, 9}, {3}}}) {
        TFormEdit window(nullptr);
        MakeWindow(window, c.Zoom);
        window.View().SetGridMode(c.Grid ? 1 : 0);
        const QImage before = Screen(window);
        window.Tools().SetDragRect(c.Rect);
        const TLines lines = Lines(before, Screen(window));
        EXPECT_EQ(lines.Rows, c.Rows) << c.Zoom << " " << c.Grid << " " << c.Rect.Right;
        EXPECT_EQ(lines.Columns, c.Columns) << c.Zoom << " " << c.Grid << " " << c.Rect.Right;
    }
}

TEST_F(FormEditViewTest, OvalToolsGetAnInvertedOval) {
    TFormEdit window(nullptr);
    MakeWindow(window, 100);
    const QImage before = Screen(window);
    // Without an oval tool only the lines show.
    window.View().SetDragRect({4, 4, 25, 15}, false);
    QImage shown = Screen(window);
    for (QPoint p : {QPoint(21, 5), QPoint(7, 13)})
        EXPECT_EQ(shown.pixel(p), before.pixel(p)) << p.x();
    // As while an oval tool is current: points of the oval inside the rectangle (bounds (4, 4) to
    // (24, 14)) away from its lines are inverted; its centre is not.
    window.View().SetDragRect({4, 4, 25, 15}, true);
    shown = Screen(window);
    for (QPoint p : {QPoint(21, 5), QPoint(7, 13), QPoint(24, 9), QPoint(14, 14)})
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
    window.View().SetFeedbackPolyline({{2, 2}, {10, 6}, {10, 12}}, false);
    std::vector<QPoint> shown = inverted(Screen(window));
    EXPECT_EQ(shown.size(), 15u);
    for (QPoint p : {QPoint(2, 2), QPoint(3, 3), QPoint(6, 4), QPoint(10, 6), QPoint(10, 9), QPoint(10, 12)})
        EXPECT_NE(std::find(shown.begin(), shown.end(), p), shown.end()) << p.x() << "," << p.y();
    // Closed, the last corner joins the first.
    window.View().SetFeedbackPolyline({{2, 2}, {10, 6}, {10, 12}}, true);
    shown = inverted(Screen(window));
    EXPECT_EQ(shown.size(), 23u);
    EXPECT_NE(std::find(shown.begin(), shown.end(), QPoint(6, 7)), shown.end());
    window.View().SetFeedbackPolyline({}, false);
    EXPECT_EQ(Screen(window), before);
}

// ---- pixel grid ------------------------------------------------------------------------------------

TEST_F(FormEditViewTest, PixelGridHasOneCellPerImagePixelAtEveryZoom) {
    TFormMain main;
    main.show();
    TFormEdit& window = *TFormEdit::Of(main.NewEditWindow());
    MakeWindow(window, 400);
    main.ActionListUpdate();
    main.ExecuteAction(TActionId::actViewGrid); // View > Grid
    ASSERT_GE(window.View().GridMode(), 1);
    // The image has no grey pixel, so the grey rows and columns of the canvas are the grid's lines.
    auto grey = [](uint32_t v) {
        return v == uint32_t(AppSettings.GridCol1) || v == uint32_t(AppSettings.GridCol2);
    };
    for (int32_t zoom : {400, 2000}) {
        window.View().SetZoom(zoom);
        window.View().RedrawImage();
        TDIBSurface& b = window.View().Canvas()->ViewBuffer;
        std::vector<int32_t> rows, columns;
        for (int32_t y = 0; y < b.Height; ++y) {
            int32_t n = 0;
            for (int32_t x = 0; x < b.Width; ++x)
                n += grey(b.GetPixel(x, y));
            if (n * 2 > b.Width) rows.push_back(y);
        }
        for (int32_t x = 0; x < b.Width; ++x) {
            int32_t n = 0;
            for (int32_t y = 0; y < b.Height; ++y)
                n += grey(b.GetPixel(x, y));
            if (n * 2 > b.Height) columns.push_back(x);
        }
        const int32_t step = zoom / 100;
        for (const std::vector<int32_t>* lines : {&rows, &columns}) {
            ASSERT_GE(lines->size(), 3u) << zoom;
            for (size_t k = 1; k < lines->size(); ++k)
                EXPECT_EQ((*lines)[k] - (*lines)[k - 1], step) << zoom << " line " << k;
        }
        // Between two lines a cell is one image pixel: one colour, and the next cell another.
        const int32_t x0 = columns[0] + 1, y0 = rows[0] + 1;
        for (int32_t y = y0; y < y0 + step - 1; ++y)
            for (int32_t x = x0; x < x0 + step - 1; ++x)
                EXPECT_EQ(b.GetPixel(x, y), b.GetPixel(x0, y0)) << zoom << " " << x << "," << y;
        EXPECT_NE(b.GetPixel(x0 + step, y0), b.GetPixel(x0, y0)) << zoom;
        EXPECT_NE(b.GetPixel(x0, y0 + step), b.GetPixel(x0, y0)) << zoom;
    }
}

// ---- marching ants ---------------------------------------------------------------------------------

TEST_F(FormEditViewTest, MarchingAntsStepOnlyWhileNoToolDrags) {
    TFormEdit window(nullptr);
    MakeWindow(window, 300);
    TFastLayerList* stack = window.CurrentLayers();
    stack->Selection->SelectRect({2, 2, 12, 9});
    stack->SetSelectionActive(true);
    window.View().RedrawImage();
    const std::vector<uint8_t> first = Buffer(window);
    window.Tools().Drag().State = 1;
    window.View().StepMarchingAnts();
    EXPECT_EQ(Buffer(window), first);
    window.Tools().Drag().State = 0;
    window.View().StepMarchingAnts();
    const std::vector<uint8_t> stepped = Buffer(window);
    EXPECT_NE(stepped, first);
    window.View().StepMarchingAnts();
    EXPECT_NE(Buffer(window), stepped);
    // Eight steps bring the stripes round again.
    for (int i = 0; i < 7; ++i)
        window.View().StepMarchingAnts();
    EXPECT_EQ(Buffer(window), stepped);
}

} // namespace
} // namespace vell
