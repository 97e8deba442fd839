/*
 * Builds one line of text from left to right out of a TImageStatus: the cursor position with its
 * grid cell, the pixel's colour and raw value, the line or rectangle being drawn, then the frame.
 * FormatImageStatus appends each part only when its fields apply, and the small helpers print "*"
 * for a grid axis that has no cell.
 */
#include "editor/shell/ImageStatus.h"

#include <cstdio>

namespace vell {

namespace {

// Text beyond 255 bytes is cut off, which includes a long frameText.
template <class... T> std::string Fmt(const char* format, T... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// (value - origin) div cell, or "*" when the axis has no grid there.
std::string Cell(int32_t value, int32_t origin, int32_t cell) {
    if (cell <= 0 || value < origin) return "*";
    // The subtraction is done in 64 bits so that a far negative origin cannot overflow; value 37,
    // origin 5, cell 16 gives 32 / 16 = 2.
    return std::to_string((int64_t(value) - origin) / cell);
}

std::string Size(int32_t size, bool ok, int32_t cell) {
    if (!ok) return "*";
    // Callers pass ok only when cell is above 0, which keeps this from dividing by zero. Partial
    // cells are dropped: 40 / 16 gives 2.
    return std::to_string(size / cell);
}

} // namespace

std::string FormatImageStatus(const TImageStatus& st, const std::string& frameText) {
    std::string s = Fmt("( %d,%d", st.X, st.Y);
    const int32_t gw = st.GridWidth, gh = st.GridHeight;
    if ((gw > 0 && st.X >= st.GridX) || (gh > 0 && st.Y >= st.GridY))
        s += " [" + Cell(st.X, st.GridX, gw) + "," + Cell(st.Y, st.GridY, gh) + "]";
    if (st.Value == -1) {
        s += " )";
    } else {
        s += Fmt(" ) R:%.3d G:%.3d B:%.3d", (st.Color >> 16) & 0xFF, (st.Color >> 8) & 0xFF, st.Color & 0xFF);
        if (st.Alpha >= 0) s += Fmt(" A:%.3d", st.Alpha);
        s += "  ";
        const auto v = static_cast<unsigned long long>(st.Value);
        switch (st.ColorDepth) {
        case 15:
        case 16:
            s += Fmt("[%.4llXh]", v);
            break;
        case 24:
            s += Fmt("[%.6llXh]", v);
            break;
        case 32:
            s += Fmt("[%.8llXh]", v);
            break;
        default:
            // Other depths show decimal and hex: 10 becomes [010 (0Ah)].
            s += Fmt("[%.3lld (%.2llXh)]", static_cast<long long>(st.Value), v);
            break;
        }
    }
    const TRect& r = st.Rect;
    if (st.Mode == 1) {
        s += Fmt("  x:%d y:%d  Length:%d", r.Left, r.Top, r.Right);
        if (r.Bottom > 0) s += Fmt("  Stair-step:%d", r.Bottom);
    } else if (r.Right > r.Left && r.Bottom > r.Top) {
        const int32_t w = r.Right - r.Left, h = r.Bottom - r.Top;
        s += Fmt("  (%d,%d) %dx%d", r.Left, r.Top, w, h);
        const bool okX = gw > 0 && r.Left >= st.GridX;
        const bool okY = gh > 0 && r.Top >= st.GridY;
        if (st.SnapEnabled && (okX || okY))
            s += " [(" + Cell(r.Left, st.GridX, gw) + "," + Cell(r.Top, st.GridY, gh) + ") " +
                 Size(w, okX, gw) + "x" + Size(h, okY, gh) + "]";
    }
    s += Fmt("  %s:%d/%d", frameText.c_str(), st.FrameIndex + 1, st.FrameCount);
    return s;
}

} // namespace vell
