#include "editor/pipelines/SpriteDetect.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vell {
namespace {

// How many runs are copied out between looks at the abort flag while one large group is written.
constexpr size_t AbortPollRuns = 1 << 14;

// Groups are found as horizontal runs of non-background pixels joined by a union-find: two runs at most
// d rows apart join when their spans, each widened by d, overlap. A group is complete once the scan is
// more than d rows below its last run, and groups go out in the order of their first run, which is the
// order in which a row scan meets their first pixel. Memory is linear in the number of runs.
class TSpriteDetector {
public:
    TSpriteDetector(TDIBSurface& source, const TSpriteDetectParams& params)
        : FSource(source), FParams(params), FWidth(source.Width), FHeight(source.Height),
          FDistance(std::clamp(params.MergeDistance, 0, std::max(source.Width, source.Height))) {}

    bool Run(TDIBSurface* output, const TSpriteFoundEvent& onSprite, const TSpriteProgressEvent& onProgress);

private:
    bool Stopped() const { return FParams.Abort && FParams.Abort->load(std::memory_order_relaxed); }
    bool Background(const uint8_t* row, int32_t x) const;
    // Finds the runs of row y and joins each with the groups within reach.
    void AddRuns(int32_t y);
    int32_t Find(int32_t run);
    void Union(int32_t a, int32_t b);
    // Reports every complete group from the emit cursor on, stopping at the first that may still grow;
    // false when stopped.
    bool EmitComplete(int32_t scanRow, TDIBSurface* output, const TSpriteFoundEvent& onSprite);
    bool Emit(int32_t root, TDIBSurface* output, const TSpriteFoundEvent& onSprite);
    bool CopyGroup(int32_t root, TDIBSurface& output, const TRect& rect);

    TDIBSurface& FSource;
    const TSpriteDetectParams& FParams;
    const int32_t FWidth;
    const int32_t FHeight;
    const int32_t FDistance;
    const uint8_t* FTop = nullptr;
    // Per run: its span (inclusive), row, union-find parent, and the next run of its group (a ring).
    // Sides are at most 65535, so places fit 16 bits: a sheet of single pixels costs 20 bytes a run.
    std::vector<uint16_t> FLeft, FRight, FRow;
    std::vector<int32_t> FParent, FNext;
    // Valid at a group's root (its first run): the group's extent. The top is the root's row.
    std::vector<uint16_t> FMinX, FMaxX, FMaxY;
    // Per column: the row of its last non-background pixel so far and that pixel's run.
    std::vector<int32_t> FLastRow, FLastRun;
    int32_t FEmitCursor = 0;
    int32_t FIndex = 0;
};

bool TSpriteDetector::Background(const uint8_t* row, int32_t x) const {
    const uint32_t mask = FParams.BackgroundMask, value = FParams.BackgroundValue;
    switch (FSource.BitCount) {
    case 32: {
        uint32_t raw;
        std::memcpy(&raw, row + 4 * static_cast<size_t>(x), 4);
        return (raw & mask) == value;
    }
    case 24: {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        return ((uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) & mask) == value;
    }
    case 8:
        return (uint32_t(row[x]) & mask) == value;
    default:
        return (ReadRaw(row, 0, FSource.BitCount, x, 0) & mask) == value;
    }
}

void TSpriteDetector::AddRuns(int32_t y) {
    const uint8_t* row = FTop + y * FSource.NextLine;
    const int32_t d = FDistance;
    for (int32_t x = 0; x < FWidth;) {
        if (Background(row, x)) {
            ++x;
            continue;
        }
        const int32_t left = x;
        // At distance 0 not even neighbours join: every pixel is a run of its own.
        ++x;
        if (d > 0)
            while (x < FWidth && !Background(row, x))
                ++x;
        const int32_t right = x - 1;
        const auto run = static_cast<int32_t>(FLeft.size());
        const auto l = static_cast<uint16_t>(left), r = static_cast<uint16_t>(right);
        const auto row16 = static_cast<uint16_t>(y);
        FLeft.push_back(l);
        FRight.push_back(r);
        FRow.push_back(row16);
        FParent.push_back(run);
        FNext.push_back(run);
        FMinX.push_back(l);
        FMaxX.push_back(r);
        FMaxY.push_back(row16);
        // The pixels within reach: the last one of each column up to d columns either side, if it
        // lies at most d rows up (this row's runs to the left included). An older pixel of a column
        // is within d rows of the last one, so it belongs to the same group already.
        int32_t joined = -1;
        for (int32_t c = std::max(0, left - d); c <= std::min(FWidth - 1, right + d); ++c) {
            const size_t column = static_cast<size_t>(c);
            if (FLastRow[column] < y - d || FLastRun[column] == joined) continue;
            joined = FLastRun[column];
            Union(joined, run);
        }
        for (int32_t c = left; c <= right; ++c) {
            FLastRow[static_cast<size_t>(c)] = y;
            FLastRun[static_cast<size_t>(c)] = run;
        }
    }
}

int32_t TSpriteDetector::Find(int32_t run) {
    while (FParent[size_t(run)] != run) {
        FParent[size_t(run)] = FParent[size_t(FParent[size_t(run)])];
        run = FParent[size_t(run)];
    }
    return run;
}

void TSpriteDetector::Union(int32_t a, int32_t b) {
    a = Find(a);
    b = Find(b);
    if (a == b) return;
    // The earlier run stays the root, so a group is always numbered by its first run.
    if (b < a) std::swap(a, b);
    FParent[size_t(b)] = a;
    FMinX[size_t(a)] = std::min(FMinX[size_t(a)], FMinX[size_t(b)]);
    FMaxX[size_t(a)] = std::max(FMaxX[size_t(a)], FMaxX[size_t(b)]);
    FMaxY[size_t(a)] = std::max(FMaxY[size_t(a)], FMaxY[size_t(b)]);
    // Two rings become one.
    std::swap(FNext[size_t(a)], FNext[size_t(b)]);
}

bool TSpriteDetector::CopyGroup(int32_t root, TDIBSurface& output, const TRect& rect) {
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
    const size_t bytes = static_cast<size_t>(bits / 8);
    size_t copied = 0;
    int32_t run = root;
    do {
        const int32_t y = FRow[size_t(run)], left = FLeft[size_t(run)], right = FRight[size_t(run)];
        if (bytes > 0) {
            std::memcpy(outTop + (y - rect.Top) * output.NextLine + (left - rect.Left) * bytes,
                        FTop + y * FSource.NextLine + left * bytes, (right - left + 1) * bytes);
        } else {
            for (int32_t x = left; x <= right; ++x)
                WriteRaw(outTop, output.NextLine, bits, x - rect.Left, y - rect.Top,
                         ReadRaw(FTop, FSource.NextLine, bits, x, y));
        }
        if ((++copied & (AbortPollRuns - 1)) == 0 && Stopped()) return false;
        run = FNext[size_t(run)];
    } while (run != root);
    return true;
}

bool TSpriteDetector::Emit(int32_t root, TDIBSurface* output, const TSpriteFoundEvent& onSprite) {
    const int32_t minX = FMinX[size_t(root)], maxX = FMaxX[size_t(root)];
    const int32_t minY = FRow[size_t(root)], maxY = FMaxY[size_t(root)];
    // Either side reaching its minimum keeps the group.
    if (maxX - minX + 1 < FParams.MinWidth && maxY - minY + 1 < FParams.MinHeight) return true;
    const TRect rect{minX, minY, maxX + 1, maxY + 1};
    if (output && !CopyGroup(root, *output, rect)) return false;
    onSprite(FIndex++, rect, output);
    return true;
}

bool TSpriteDetector::EmitComplete(int32_t scanRow, TDIBSurface* output, const TSpriteFoundEvent& onSprite) {
    const auto count = static_cast<int32_t>(FLeft.size());
    for (; FEmitCursor < count; ++FEmitCursor) {
        const int32_t run = FEmitCursor;
        if (FParent[size_t(run)] != run) continue; // part of an earlier group
        // Rows from scanRow on reach no further up than scanRow - d.
        if (int32_t(FMaxY[size_t(run)]) >= scanRow - FDistance) break;
        if (!Emit(run, output, onSprite)) return false;
    }
    return true;
}

bool TSpriteDetector::Run(TDIBSurface* output, const TSpriteFoundEvent& onSprite,
                          const TSpriteProgressEvent& onProgress) {
    FTop = FSource.GetTopPBitsReadOnly();
    FLastRow.assign(static_cast<size_t>(FWidth), INT32_MIN / 2);
    FLastRun.assign(static_cast<size_t>(FWidth), -1);
    int32_t lastPercent = -1;
    for (int32_t y = 0; y < FHeight; ++y) {
        if (!EmitComplete(y, output, onSprite)) return false;
        if (onProgress) {
            const auto percent = static_cast<int32_t>(static_cast<int64_t>(y) * 100 / FHeight);
            if (percent != lastPercent) {
                lastPercent = percent;
                bool abort = false;
                onProgress(percent, abort);
                if (abort) return false;
            }
        }
        if (Stopped()) return false;
        AddRuns(y);
    }
    // Past the last row every group is complete.
    if (!EmitComplete(FHeight + FDistance, output, onSprite)) return false;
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
