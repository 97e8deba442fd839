#pragma once
// Pieces the native format's reader, writer and their helpers share inside formats/ (not for other
// callers: NativeFormat.h is the format's interface).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/NativeFormat.h"
#include "raster/CodecUtil.h"
#include "services/ShellHooks.h"

struct libdeflate_decompressor;

namespace vell::native {

constexpr int32_t MaxSide = 65535;
constexpr int64_t MaxPlaneBytes = int64_t(4) << 30;
// deflate expands by at most about 1032:1, so a payload claiming more than that is lying: the rule every
// reader's check of declared pixels shares.
constexpr int64_t MaxDeflateRatio = MaxExpansionRatio;
constexpr int64_t DeflateSlack = ExpansionSlack;
// A JPEG spends at least a few bits on each 8 x 8 block of each component.
constexpr int64_t MaxJpegRatio = 2048;
// What a frame or layer costs besides its pixels, charged against the read limit so that a file
// of many tiny frames is bounded as well.
constexpr int64_t ObjectOverhead = 4096;
// The smallest zlib stream: its 2-byte header, an empty last block and the 4-byte check.
constexpr int64_t MinZlibStream = 8;

// A language text of section Message, the fallback where the language has none.
std::string MessageText(const char* key, const char* fallback);

// One block of a plane cut into BlockWidth x BlockHeight pieces, clipped to the plane.
struct TBlockGrid {
    int32_t Width, Height, BlockWidth, BlockHeight;
    int64_t Cols() const { return (int64_t(Width) + BlockWidth - 1) / BlockWidth; }
    int64_t Rows() const { return (int64_t(Height) + BlockHeight - 1) / BlockHeight; }
    int64_t Count() const { return Cols() * Rows(); }
    int32_t X(int64_t b) const { return static_cast<int32_t>(b % Cols() * BlockWidth); }
    int32_t Y(int64_t b) const { return static_cast<int32_t>(b / Cols() * BlockHeight); }
    int32_t W(int64_t b) const { return std::min(BlockWidth, Width - X(b)); }
    int32_t H(int64_t b) const { return std::min(BlockHeight, Height - Y(b)); }
    // Bytes of all blocks stored literally, rows unpadded.
    int64_t LiteralBytes(int32_t bits) const {
        const int64_t fullCols = Width / BlockWidth;
        const int64_t rowSum = fullCols * RowBytes(BlockWidth, bits) +
                               (Width % BlockWidth ? RowBytes(Width % BlockWidth, bits) : 0);
        return rowSum * Height;
    }
};

// Status and progress end at "" and 0 on every way out of a reader or writer.
class TNativeStatusScope {
public:
    TNativeStatusScope(void* sender, const std::string& text) : FSender(sender) { DoStatusText(sender, text); }
    ~TNativeStatusScope() {
        DoProgress(FSender, 0);
        DoStatusText(FSender, "");
    }
    TNativeStatusScope(const TNativeStatusScope&) = delete;
    TNativeStatusScope& operator=(const TNativeStatusScope&) = delete;

private:
    void* FSender;
};

// What became of a row plane's payload inflated into its rows.
enum class TInflateFault { None, Damaged, EndsEarly, RunsOn };

// A worker's buffer for planes inflated top down and then laid bottom up: reused from plane to plane.
struct TInflateScratch {
    std::unique_ptr<uint8_t[]> Data;
    int64_t Capacity = 0;
};

// Inflates a row plane's payload (one zlib stream of the file's rows, padded to the stride; the last may
// stop at its pixels) into the plane's rows at top, nextLine apart, at most largest bytes; the padding past
// each row's pixels is left clear. whole may be null (the plane is then inflated row by row). Thread-safe
// for distinct planes and scratches.
TInflateFault InflateRows(libdeflate_decompressor* whole, TInflateScratch& scratch, const uint8_t* packed,
                          int64_t packedSize, uint8_t* top, int64_t nextLine, int32_t width, int32_t height,
                          int32_t bits, int64_t largest);

} // namespace vell::native
