#include "raster/ErrDef.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/Exceptions.h"
#include "raster/QuantBitmap.h"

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

std::unique_ptr<TDIB> ErrorDiffuse(TDIB& bitmap, TQuantizeColor& quantizer, bool swappable) {
    return FilterWindow(bitmap, swappable, [&](int32_t x, int32_t, uint8_t* const* rows, uint8_t* result) {
        uint8_t* c = rows[5] + Margin + 3 * x;
        uint8_t* below = rows[6] + Margin + 3 * x;
        uint8_t q[3];
        quantizer.Quantize(q, Rgb24(c));
        for (int ch = 0; ch < 3; ++ch) {
            result[ch] = q[ch];
            // No test for d = 0: it would change nothing, and the branch costs more than the stores.
            const int32_t d = q[ch] - c[ch];
            c[ch + 3] = ClampToByte(c[ch + 3] - d * 7 / 16);
            below[ch - 3] = ClampToByte(below[ch - 3] - d * 3 / 16);
            below[ch] = ClampToByte(below[ch] - d * 5 / 16);
            below[ch + 3] = ClampToByte(below[ch + 3] - d / 16);
        }
    });
}

} // namespace vell
