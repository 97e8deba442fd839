// Pictures on a canvas: the script runner draws them without any GUI library, the window programs through
// the painter once one is active; both must give the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "platform/GuiLayer.h"

namespace vell {
namespace {

// The canvas's pixels after drawing a 3 x 2 picture (one transparent pixel) into rect over a grey
// 10 x 8 shadow; throughPainter begins the session with the GUI layer's painter.
std::vector<uint32_t> Drawn(const TRect& rect, bool throughPainter) {
    const std::vector<uint32_t> picture = {0xFFFF0000u, 0x00000000u, 0xFF0000FFu,
                                           0xFF00FF00u, 0xFF123456u, 0xFFFFFFFFu};
    std::vector<uint32_t> result;
    TCanvas canvas(
        [](TCanvasShadow& shadow) {
            shadow.SetSize(10, 8);
            std::fill(shadow.Pixels.begin(), shadow.Pixels.end(), 0xFF808080u);
        },
        [&](const TCanvasShadow& shadow) { result = shadow.Pixels; });
    if (throughPainter) canvas.Painter();
    canvas.DrawPixels(rect, picture.data(), 3, 2);
    canvas.Flush();
    return result;
}

TEST(Canvas, PicturesAreTheSameWithAndWithoutThePainter) {
    ASSERT_NE(GuiLayer(), nullptr);
    const TRect cases[] = {
        Rect(0, 0, 3, 2),   // as it is
        Rect(2, 1, 8, 5),   // doubled
        Rect(1, 1, 8, 6),   // odd scales both ways
        Rect(0, 0, 2, 1),   // shrunk
        Rect(-2, -1, 5, 3), // partly outside
        Rect(7, 6, 13, 10), // cut at the far edges
    };
    for (const TRect& rect : cases) {
        const std::string at = std::to_string(rect.Left) + "," + std::to_string(rect.Top) + " " +
                               std::to_string(rect.Width()) + "x" + std::to_string(rect.Height());
        const std::vector<uint32_t> own = Drawn(rect, false);
        const std::vector<uint32_t> painted = Drawn(rect, true);
        ASSERT_EQ(own.size(), 80u);
        for (size_t i = 0; i < own.size(); ++i)
            ASSERT_EQ(own[i], painted[i]) << at << " pixel " << i % 10 << "," << i / 10;
    }
    // The transparent pixel leaves the canvas; the others cover it.
    const std::vector<uint32_t> same = Drawn(Rect(0, 0, 3, 2), false);
    EXPECT_EQ(same[0], 0xFFFF0000u);
    EXPECT_EQ(same[1], 0xFF808080u);
    EXPECT_EQ(same[11], 0xFF123456u);
}

} // namespace
} // namespace vell
