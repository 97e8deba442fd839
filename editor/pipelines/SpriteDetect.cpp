#include "editor/pipelines/SpriteDetect.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vell {
namespace {

// How many grown points pass between looks at the abort flag while one group grows.
constexpr size_t AbortPollPoints = 1 << 16;
// Eight marked bytes of the grid read as one word.
constexpr uint64_t AllMarked = 0x0101010101010101ull;

class TSpriteDetector {
public:
    TSpriteDetector(TDIBSurface& source, const TSpriteDetectParams& params)
        : FSource(source), FParams(params), FWidth(source.Width), FHeight(source.Height),
          FDistance(std::clamp(params.MergeDistance, 0, std::max(source.Width, source.Height))) {}

    bool Run(TDIBSurface* output, const TSpriteFoundEvent& onSprite, const TSpriteProgressEvent& onProgress);

private:
    bool Stopped() const { return FParams.Abort && FParams.Abort->load(std::memory_order_relaxed); }
    void MarkBackground();
    // Grows the group of the seed into FPoints; false when stopped meanwhile.
    bool GrowRegion(int32_t seedX, int32_t seedY);
    void CopyRegion(TDIBSurface& output, const TRect& rect);

    TDIBSurface& FSource;
    const TSpriteDetectParams& FParams;
    const int32_t FWidth;
    const int32_t FHeight;
    const int32_t FDistance;
    const uint8_t* FTop = nullptr;
    // One byte per pixel: 1 once a pixel is known as background or taken by a group (always 0 or 1, so
    // eight can be tested as one word).
    std::vector<uint8_t> FBlocked;
    // The current group's points; grown in place, so the list is also the work queue.
    std::vector<TPoint> FPoints;
    int32_t FMinX = 0, FMaxX = 0, FMinY = 0, FMaxY = 0;
};

void TSpriteDetector::MarkBackground() {
    const int64_t nextLine = FSource.NextLine;
    const int32_t bits = FSource.BitCount;
    const uint32_t mask = FParams.BackgroundMask, value = FParams.BackgroundValue;
    for (int32_t y = 0; y < FHeight; ++y) {
        uint8_t* row = FBlocked.data() + static_cast<size_t>(y) * static_cast<size_t>(FWidth);
        const uint8_t* pixels = FTop + y * nextLine;
        if (bits == 32) {
            // The common sheet depth read straight from the row; every other depth through ReadRaw.
            for (int32_t x = 0; x < FWidth; ++x) {
                uint32_t raw;
                std::memcpy(&raw, pixels + 4 * static_cast<size_t>(x), 4);
                row[x] = (raw & mask) == value;
            }
            continue;
        }
        for (int32_t x = 0; x < FWidth; ++x)
            row[x] = (ReadRaw(FTop, nextLine, bits, x, y) & mask) == value;
    }
}

bool TSpriteDetector::GrowRegion(int32_t seedX, int32_t seedY) {
    const size_t width = static_cast<size_t>(FWidth);
    FPoints.clear();
    FPoints.push_back({seedX, seedY});
    FBlocked[static_cast<size_t>(seedY) * width + static_cast<size_t>(seedX)] = 1;
    FMinX = FMaxX = seedX;
    FMinY = FMaxY = seedY;
    for (size_t next = 0; next < FPoints.size(); ++next) {
        if ((next & (AbortPollPoints - 1)) == AbortPollPoints - 1 && Stopped()) return false;
        const TPoint p = FPoints[next];
        FMinX = std::min(FMinX, p.X);
        FMaxX = std::max(FMaxX, p.X);
        FMinY = std::min(FMinY, p.Y);
        FMaxY = std::max(FMaxY, p.Y);
        // The window cut to the image first, so no neighbour test ever leaves it.
        const int32_t top = std::max(p.Y - FDistance, 0), bottom = std::min(p.Y + FDistance, FHeight - 1);
        const int32_t left = std::max(p.X - FDistance, 0), right = std::min(p.X + FDistance, FWidth - 1);
        for (int32_t y = top; y <= bottom; ++y) {
            uint8_t* row = FBlocked.data() + static_cast<size_t>(y) * width;
            for (int32_t x = left; x <= right;) {
                // Wide windows are mostly taken already: step over eight marked pixels at a time.
                uint64_t eight;
                if (right - x >= 7 && (std::memcpy(&eight, row + x, 8), eight == AllMarked)) {
                    x += 8;
                    continue;
                }
                if (!row[x]) {
                    row[x] = 1;
                    FPoints.push_back({x, y});
                }
                ++x;
            }
        }
    }
    return true;
}

void TSpriteDetector::CopyRegion(TDIBSurface& output, const TRect& rect) {
    SetDIBSize(output, rect.Width(), rect.Height(), GetDIBColorDepth(FSource));
    output.FreeAlpha();
    if (FSource.BitCount <= 8) {
        output.ColorTable = FSource.ImageColorTable();
        output.UpdatePalette();
    }
    output.FillRect(output.GetBounds(), FParams.BackgroundValue);
    uint8_t* outTop = output.GetTopPBits();
    // Resizing the output may not move the source's pixels, but take the address again anyway.
    FTop = FSource.GetTopPBitsReadOnly();
    const int32_t bits = FSource.BitCount;
    for (const TPoint& p : FPoints)
        WriteRaw(outTop, output.NextLine, bits, p.X - rect.Left, p.Y - rect.Top,
                 ReadRaw(FTop, FSource.NextLine, bits, p.X, p.Y));
}

bool TSpriteDetector::Run(TDIBSurface* output, const TSpriteFoundEvent& onSprite,
                          const TSpriteProgressEvent& onProgress) {
    FTop = FSource.GetTopPBitsReadOnly();
    FBlocked.assign(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), 0);
    MarkBackground();
    int32_t lastPercent = -1;
    int32_t index = 0;
    for (int32_t y = 0; y < FHeight; ++y) {
        if (Stopped()) return false;
        if (onProgress) {
            const auto percent = static_cast<int32_t>(static_cast<int64_t>(y) * 100 / FHeight);
            if (percent != lastPercent) {
                lastPercent = percent;
                bool abort = false;
                onProgress(percent, abort);
                if (abort) return false;
            }
        }
        const uint8_t* row = FBlocked.data() + static_cast<size_t>(y) * static_cast<size_t>(FWidth);
        for (int32_t x = 0; x < FWidth; ++x) {
            if (row[x]) continue;
            if (!GrowRegion(x, y)) return false;
            // Either side reaching its minimum keeps the group.
            if (FMaxX - FMinX + 1 < FParams.MinWidth && FMaxY - FMinY + 1 < FParams.MinHeight) continue;
            const TRect rect{FMinX, FMinY, FMaxX + 1, FMaxY + 1};
            if (output) CopyRegion(*output, rect);
            onSprite(index++, rect, output);
        }
    }
    if (onProgress) {
        bool ignored = false;
        onProgress(100, ignored);
    }
    return true;
}

} // namespace

bool DetectSprites(TDIBSurface& source, const TSpriteDetectParams& params, TDIBSurface* output,
                   const TSpriteFoundEvent& onSprite, const TSpriteProgressEvent& onProgress) {
    if (!onSprite || source.Width <= 0 || source.Height <= 0) return true;
    if (output == &source) throw std::invalid_argument("DetectSprites: the output surface is the source");
    TSpriteDetector detector(source, params);
    return detector.Run(output, onSprite, onProgress);
}

} // namespace vell
