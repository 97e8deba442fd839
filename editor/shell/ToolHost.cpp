// The line measures of the status line, which the window and the line tools share.
#include "editor/shell/ToolHost.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vell {

int32_t TToolHost::StairStep(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int64_t x = std::abs(int64_t(x1) - x0) + 1, y = std::abs(int64_t(y1) - y0) + 1;
    if (x <= 1 || y <= 1) return 0;
    const int64_t lo = std::min(x, y), hi = std::max(x, y);
    return hi % lo != 0 ? 0 : static_cast<int32_t>(hi / lo);
}

TRect TToolHost::LineInfo(TPoint a, TPoint b) {
    const int64_t dx = int64_t(b.X) - a.X, dy = int64_t(b.Y) - a.Y;
    const double ex = double(std::abs(dx) + 1), ey = double(std::abs(dy) + 1);
    return TRect{static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                 static_cast<int32_t>(std::lround(std::sqrt(ex * ex + ey * ey))),
                 StairStep(a.X, a.Y, b.X, b.Y)};
}

} // namespace vell
