#include "raster/ErrDef.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "raster/QuantBitmap.h"
#include "raster/RowSplit.h"

namespace vell {

namespace {

constexpr int32_t WindowRows = 11;
constexpr int32_t Margin = 15; // 5 pixels of 3 bytes on either side of a row

// The window driver: f(x, y, rows, result) with rows[k] the unadvanced buffer of row y - 5 + k.
template <class F> std::unique_ptr<TDIB> FilterWindow(TDIB& bitmap, bool swappable, F&& f) {
    CheckFilterBitmap(bitmap);
    const int32_t w = bitmap.Width, h = bitmap.Height;
    auto result = std::make_unique<TDIB>();
    result->SetSwappable(swappable);
    result->PixelFormat = PixelFormat888();
    result->SetSize(w, h, 24);
    if (w <= 0 || h <= 0) return result;

    const size_t bufferBytes = size_t(3) * static_cast<size_t>(w) + 2 * Margin;
    std::vector<uint8_t> store(bufferBytes * WindowRows);
    std::array<uint8_t*, WindowRows> rows;
    auto load = [&](uint8_t* buffer, int32_t y) {
        std::memset(buffer, 0, bufferBytes);
        if (y >= 0 && y < h) std::memcpy(buffer + Margin, bitmap.GetScanLineReadOnly(y), size_t(3) * w);
    };
    for (int32_t k = 0; k < WindowRows; ++k) {
        rows[static_cast<size_t>(k)] = store.data() + bufferBytes * static_cast<size_t>(k);
        load(rows[static_cast<size_t>(k)], k - 5);
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = result->GetScanLine(y);
        for (int32_t x = 0; x < w; ++x)
            f(x, y, rows.data(), out + 3 * x);
        uint8_t* oldest = rows[0];
        for (int32_t k = 0; k + 1 < WindowRows; ++k)
            rows[static_cast<size_t>(k)] = rows[static_cast<size_t>(k) + 1];
        rows[WindowRows - 1] = oldest;
        load(oldest, y + 6);
    }
    return result;
}

} // namespace

void CheckFilterBitmap(const TDIB& bitmap) {
    if (bitmap.BitCount != 24) throw EVellError("BitmapFiletr accepts only 24Bit DIB");
}

std::unique_ptr<TDIB> BitmapFilter24(TDIB& bitmap, TBitmapFilterProc proc, void* data) {
    return FilterWindow(bitmap, true, [&](int32_t x, int32_t y, uint8_t* const* rows, uint8_t* result) {
        uint8_t* advanced[WindowRows];
        for (int32_t k = 0; k < WindowRows; ++k)
            advanced[k] = rows[k] + 3 * x;
        proc(x, y, advanced, result, data);
    });
}

namespace {

// One pixel: c is its place in its row's buffer, below the same place in the next row's; q receives the
// quantiser's colour (blue, green, red).
inline void DiffusePixel(TQuantizeColor& quantizer, uint8_t* c, uint8_t* below, uint8_t* q) {
    quantizer.Quantize(q, Rgb24(c));
    for (int ch = 0; ch < 3; ++ch) {
        // No test for d = 0: it would change nothing, and the branch costs more than the stores.
        const int32_t d = q[ch] - c[ch];
        c[ch + 3] = ClampToByte(c[ch + 3] - d * 7 / 16);
        below[ch - 3] = ClampToByte(below[ch - 3] - d * 3 / 16);
        below[ch] = ClampToByte(below[ch] - d * 5 / 16);
        below[ch + 3] = ClampToByte(below[ch + 3] - d / 16);
    }
}

// Rows on threads at once (one or more), each a few pixels behind the row above: pixel x of a row starts
// once the row above has finished pixel x + 2, so every pixel receives its errors in the order one
// thread gives them (the clamping makes the order matter) and the result is the same. Only a ring of a few
// rows of colours is held; pixel(out, x, c, below) diffuses pixel x of the row whose output row is out.
template <class F>
void DiffuseRows(TDIB& bitmap, int32_t threads, uint8_t* outTop, int64_t outNext, F&& pixel) {
    const int32_t w = bitmap.Width, h = bitmap.Height;
    if (w <= 0 || h <= 0) return;
    threads = std::max(threads, 1);
    constexpr int32_t Block = 64;
    const size_t bufferBytes = size_t(3) * static_cast<size_t>(w) + 2 * Margin;
    // Row y uses buffer y % ringRows; a row's thread fills the buffer of the row below before it starts,
    // and that buffer's last user (threads + 1 rows up) has finished by then, as rows finish in order
    // and fewer than threads rows are under way.
    const int32_t ringRows = threads + 2;
    std::vector<uint8_t> store(bufferBytes * static_cast<size_t>(ringRows));
    auto slot = [&](int32_t y) { return store.data() + bufferBytes * static_cast<size_t>(y % ringRows); };
    // Addresses are taken here, on the calling thread.
    const uint8_t* sourceTop = bitmap.GetTopPBitsReadOnly();
    const int64_t sourceNext = bitmap.NextLine;
    auto load = [&](int32_t y) {
        uint8_t* buffer = slot(y);
        std::memset(buffer, 0, bufferBytes);
        if (y < h)
            std::memcpy(buffer + Margin, sourceTop + y * sourceNext, size_t(3) * static_cast<size_t>(w));
    };
    std::vector<std::atomic<int32_t>> done(static_cast<size_t>(h)); // pixels finished, per row
    load(0);
    std::atomic<int32_t> nextRow{0};
    // Rows are taken in order, one at a time per thread, so the rows not finished are the last few
    // taken, fewer than the threads.
    auto work = [&] {
        for (int32_t y = nextRow.fetch_add(1); y < h; y = nextRow.fetch_add(1)) {
            load(y + 1);
            uint8_t* c = slot(y) + Margin;
            uint8_t* below = slot(y + 1) + Margin;
            uint8_t* out = outTop + y * outNext;
            std::atomic<int32_t>* above = y > 0 ? &done[static_cast<size_t>(y - 1)] : nullptr;
            std::atomic<int32_t>& mine = done[static_cast<size_t>(y)];
            for (int32_t x0 = 0; x0 < w; x0 += Block) {
                const int32_t x1 = std::min(w, x0 + Block);
                if (above != nullptr) {
                    const int32_t need = std::min(w, x1 + 2);
                    for (int32_t seen = above->load(std::memory_order_acquire); seen < need;
                         seen = above->load(std::memory_order_acquire))
                        above->wait(seen, std::memory_order_acquire);
                }
                for (int32_t x = x0; x < x1; ++x)
                    pixel(out, x, c + 3 * x, below + 3 * x);
                mine.store(x1, std::memory_order_release);
                mine.notify_all();
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int32_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads: the rows go to those there are.
    }
    work();
    for (std::thread& thread : pool)
        thread.join();
}

int32_t DiffuseThreads(const TDIB& bitmap, const TQuantizeColor& quantizer) {
    return quantizer.ThreadSafe() ? RasterThreadsFor(bitmap.Height, int64_t(bitmap.Width) * bitmap.Height)
                                  : 1;
}

} // namespace

std::unique_ptr<TDIB> ErrorDiffuse(TDIB& bitmap, TQuantizeColor& quantizer, bool swappable) {
    CheckFilterBitmap(bitmap);
    const int32_t threads = DiffuseThreads(bitmap, quantizer);
    if (threads > 1 && bitmap.Width > 0) {
        auto result = std::make_unique<TDIB>();
        result->SetSwappable(swappable);
        result->PixelFormat = PixelFormat888();
        result->SetSize(bitmap.Width, bitmap.Height, 24);
        DiffuseRows(bitmap, threads, result->GetTopPBits(), result->NextLine,
                    [&](uint8_t* out, int32_t x, uint8_t* c, uint8_t* below) {
                        DiffusePixel(quantizer, c, below, out + 3 * x);
                    });
        return result;
    }
    return FilterWindow(bitmap, swappable, [&](int32_t x, int32_t, uint8_t* const* rows, uint8_t* result) {
        DiffusePixel(quantizer, rows[5] + Margin + 3 * x, rows[6] + Margin + 3 * x, result);
    });
}

void ErrorDiffuseIndexed(TDIB& bitmap, TQuantizeColor& quantizer, TDIB& result, TColourIndex index,
                         const void* data) {
    CheckFilterBitmap(bitmap);
    if (bitmap.Width <= 0 || bitmap.Height <= 0) return;
    if (result.BitCount != 8 || result.Width != bitmap.Width || result.Height != bitmap.Height)
        throw EVellError("ErrorDiffuseIndexed needs an 8-bit result of the bitmap's size");
    DiffuseRows(bitmap, DiffuseThreads(bitmap, quantizer), result.GetTopPBits(), result.NextLine,
                [&](uint8_t* out, int32_t x, uint8_t* c, uint8_t* below) {
                    uint8_t q[3];
                    DiffusePixel(quantizer, c, below, q);
                    out[x] = index(Rgb24(q), data);
                });
}

} // namespace vell
