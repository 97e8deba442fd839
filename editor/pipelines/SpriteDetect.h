#pragma once
// Finds the sprites on a sheet: groups of non-background pixels where pixels up to a merge distance
// apart (in both directions at once) count as connected. Windowless and touching nothing but the
// source it reads and the output it writes, so it runs on a worker thread.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

namespace vell {

struct TSpriteDetectParams {
    // A pixel is background when (raw value AND BackgroundMask) = BackgroundValue. A corner colour
    // uses the full mask; a 32-bit sheet with alpha in its fourth byte uses $FF000000 and 0.
    uint32_t BackgroundValue = 0;
    uint32_t BackgroundMask = 0xFFFFFFFF;
    // Pixels whose columns and rows both differ by at most this much join one sprite.
    int32_t MergeDistance = 1;
    // A group is kept when its width reaches MinWidth or its height reaches MinHeight.
    int32_t MinWidth = 1;
    int32_t MinHeight = 1;
    // Optional stop request from another thread, looked at every row and while one large group is
    // copied out; the progress callback's answer is the other way to stop.
    const std::atomic<bool>* Abort = nullptr;
};

// index counts kept sprites from 0; rect is in sheet coordinates (right and bottom exclusive);
// output is the caller's output surface (nullptr when none was given), valid during the call only.
using TSpriteFoundEvent = std::function<void(int32_t index, const TRect& rect, TDIBSurface* output)>;
// percent 0..100; set abort to stop at once.
using TSpriteProgressEvent = std::function<void(int32_t percent, bool& abort)>;

// Scans rows from the top; groups come in the order in which the scan meets their first pixel, each
// reported once the scan has passed it by more than the merge distance. When output is given, it becomes for
// each sprite a surface of the sprite's size at the source's depth and colour table, background-filled,
// holding the group's own pixels only (pixels of other groups inside the rectangle stay background); it must
// not be the source. Progress is reported when the row percentage changes and as 100 at the end. Without
// onSprite, or on an empty source, nothing is done. Returns false when stopped.
bool DetectSprites(TDIBSurface& source, const TSpriteDetectParams& params, TDIBSurface* output,
                   const TSpriteFoundEvent& onSprite, const TSpriteProgressEvent& onProgress);

} // namespace vell
