#pragma once
// The image status line of the status bar: cursor position (and grid cell), the colour under the
// cursor, the line or rectangle being drawn, and the current frame.
#include "platform/Geometry.h"

#include <cstdint>
#include <string>

namespace vell {

struct TImageStatus {
    int32_t X = 0;
    int32_t Y = 0;
    TRect Rect{};
    // 1 while a line is drawn (Rect: x, y, length, stair step).
    int32_t Mode = 0;
    // $00RRGGBB of the pixel under the cursor.
    int32_t Color = 0;
    // Raw pixel value; -1 outside the image.
    int64_t Value = -1;
    // -1 without alpha.
    int32_t Alpha = -1;
    int32_t ColorDepth = 24;
    // The document window's custom grid: cell size and origin.
    int32_t GridWidth = 0;
    int32_t GridHeight = 0;
    int32_t GridX = 0;
    int32_t GridY = 0;
    bool SnapEnabled = false;
    int32_t FrameIndex = 0;
    int32_t FrameCount = 0;
};

// frameText: the language's word for a frame.
std::string FormatImageStatus(const TImageStatus& status, const std::string& frameText);

} // namespace vell
