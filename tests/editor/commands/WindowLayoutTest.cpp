#include "editor/commands/WindowLayout.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

TEST(WindowLayout, AutoZoomRoundsDownToAStepWithinItsBounds) {
    const struct {
        QSize Available, Image;
        int32_t Min, Max, Zoom;
    } cases[] = {
        {{640, 480}, {64, 64}, 10, 4000, 700},      // 750 % rounds down to a hundred
        {{5000, 5000}, {64, 64}, 10, 4000, 4000},   // capped
        {{2000, 2000}, {64, 64}, 10, 4000, 3000},   // 3125: fives of hundreds above 1000
        {{640, 480}, {64, 64}, 10, 250, 200},       // the bound itself rounds down
        {{100, 100}, {3000, 3000}, 10, 4000, 10},   // never below 10
        {{300, 300}, {1000, 1000}, 10, 4000, 30},
        {{300, 300}, {1000, 1000}, 55, 4000, 50},
        {{640, 480}, {64, 640}, 10, 4000, 70},      // the tighter axis decides
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoZoomPercent(c.Available, c.Image, c.Min, c.Max), c.Zoom)
            << c.Available.width() << "x" << c.Available.height() << " " << c.Image.width() << "x"
            << c.Image.height() << " max " << c.Max;
}

TEST(WindowLayout, FitLeavesRoomForTheBarsTheClippingBrings) {
    const struct {
        QSize Extent, Available, Box;
    } cases[] = {
        {{200, 100}, {500, 400}, {200, 100}},   // fits: exactly the extent
        {{800, 100}, {500, 400}, {500, 116}},   // too wide: a horizontal bar below
        {{200, 900}, {500, 400}, {216, 400}},   // too tall: a vertical bar beside
        {{800, 390}, {500, 400}, {500, 400}},   // the horizontal bar makes it too tall as well
        {{800, 900}, {500, 400}, {500, 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitBoxSize(c.Extent, c.Available, 16), c.Box) << c.Extent.width() << "x" << c.Extent.height();
}

TEST(WindowLayout, TilesCoverTheAreaWithoutOverlap) {
    const QRect area(0, 0, 601, 400);
    for (bool horizontal : {true, false})
        for (int32_t count : {1, 2, 3, 7}) {
            SCOPED_TRACE(testing::Message() << (horizontal ? "horizontal " : "vertical ") << count);
            const std::vector<QRect> rects = TileRects(count, area, horizontal);
            ASSERT_EQ(rects.size(), size_t(count));
            int64_t covered = 0;
            for (size_t i = 0; i < rects.size(); ++i) {
                EXPECT_TRUE(area.contains(rects[i]));
                covered += int64_t(rects[i].width()) * rects[i].height();
                for (size_t j = i + 1; j < rects.size(); ++j) EXPECT_FALSE(rects[i].intersects(rects[j]));
                // Strips of the full width one below another, or of the full height side by side.
                EXPECT_EQ(horizontal ? rects[i].width() : rects[i].height(),
                          horizontal ? area.width() : area.height());
            }
            EXPECT_EQ(covered, int64_t(area.width()) * area.height());
        }
}

TEST(WindowLayout, CascadeStepsAndStaysInTheArea) {
    const QRect area(0, 0, 400, 300);
    const std::vector<QRect> few = CascadeRects(3, area, 20);
    EXPECT_EQ(few[0], QRect(0, 0, 360, 260));
    EXPECT_EQ(few[2].topLeft(), QPoint(40, 40));
    const std::vector<QRect> many = CascadeRects(30, area, 20);
    for (const QRect& r : many) {
        EXPECT_TRUE(area.contains(r)) << r.x() << "," << r.y();
        EXPECT_GE(r.width(), 200);
    }
    EXPECT_EQ(many[1].topLeft(), QPoint(20, 20));

    const std::vector<QRect> icons = IconRects(5, area, QSize(160, 30));
    EXPECT_EQ(icons[0], QRect(0, 270, 160, 30));
    EXPECT_EQ(icons[1].topLeft(), QPoint(160, 270));
    EXPECT_EQ(icons[2].topLeft(), QPoint(0, 240));
}

} // namespace
} // namespace vell
