#include "formats/Png.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELL_PNG_SSSE3 1
#endif

#include "formats/PngReadStream.h"
#include "platform/Processors.h"

namespace vell {

namespace png {

namespace {

#ifdef VELL_PNG_SSSE3
// Undoes Paeth one pixel (bpp bytes, 2 to 8) at a time: the channels of a pixel are independent, so a
// pixel is one vector of 16-bit lanes and only the chain from each pixel to the next remains. What
// does not depend on the pixel to the left (the row above, |b - c|, the filtered bytes) is worked out
// off the chain, and the chain is kept short: byte-wise adds wrap each lane without a mask, and blends
// pick the predictor. The filtered bytes are read from a copy, so that no load waits on a store just
// made to the row. Returns the bytes done.
__attribute__((target("sse4.1"))) int64_t UnfilterPaethSse41(uint8_t* row, const uint8_t* prev, int64_t n,
                                                             int32_t bpp) {
    static thread_local std::vector<uint8_t> copy;
    copy.assign(row, row + n);
    copy.resize(size_t(n) + 8, 0);
    const uint8_t* filtered = copy.data();
    const __m128i zero = _mm_setzero_si128();
    // The lanes of one pixel; the others stay 0 all along the row.
    alignas(16) int16_t lanes[8];
    for (int32_t k = 0; k < 8; ++k)
        lanes[k] = k < bpp ? -1 : 0;
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
    auto load = [&](const uint8_t* p) {
        return _mm_and_si128(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero),
                             mask);
    };
    __m128i a = zero, c = zero;
    int64_t i = 0;
    for (; i + bpp <= n; i += bpp) {
        __m128i b;
        if (i + 8 <= n) {
            b = load(prev + i);
        } else {
            uint8_t tail[8] = {};
            std::memcpy(tail, prev + i, size_t(bpp));
            b = load(tail);
        }
        const __m128i x = load(filtered + i);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i pa = _mm_abs_epi16(bc);
        // From here on each step waits for a.
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pb = _mm_abs_epi16(ac);
        const __m128i pc = _mm_abs_epi16(_mm_add_epi16(ac, bc));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
        // Lanes hold 0..255 with a zero high byte: a byte-wise add is the sum modulo 256.
        const __m128i out = _mm_add_epi8(x, _mm_blendv_epi8(a, bOrC, notA));
        const __m128i bytes = _mm_packus_epi16(out, out);
        if (i + 8 <= n) {
            // The bytes past the pixel are rewritten by the pixels after it.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), bytes);
        } else {
            uint8_t tail[8];
            _mm_storel_epi64(reinterpret_cast<__m128i*>(tail), bytes);
            std::memcpy(row + i, tail, size_t(bpp));
        }
        a = out;
        c = b;
    }
    return i;
}
#endif

} // namespace

void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp, bool vector) {
    switch (filter) {
    case 0:
        break;
    case 1: {
        int64_t i = bpp;
        if (bpp == 3 && n >= 3) {
            // The running sums stay in registers: reading back each byte just stored chains every
            // addition through the store buffer.
            uint8_t a = row[0], b = row[1], c = row[2];
            for (; i + 3 <= n; i += 3) {
                a = uint8_t(a + row[i]);
                b = uint8_t(b + row[i + 1]);
                c = uint8_t(c + row[i + 2]);
                row[i] = a;
                row[i + 1] = b;
                row[i + 2] = c;
            }
        }
        for (; i < n; ++i)
            row[i] = uint8_t(row[i] + row[i - bpp]);
        break;
    }
    case 2:
        for (int64_t i = 0; i < n; ++i)
            row[i] = uint8_t(row[i] + prev[i]);
        break;
    case 3:
        for (int64_t i = 0; i < std::min<int64_t>(bpp, n); ++i)
            row[i] = uint8_t(row[i] + (prev[i] >> 1));
        for (int64_t i = bpp; i < n; ++i)
            row[i] = uint8_t(row[i] + ((row[i - bpp] + prev[i]) >> 1));
        break;
    case 4: {
        int64_t i = 0;
#ifdef VELL_PNG_SSSE3
        // With one byte a pixel the chain is the whole work, and bytes are quicker on their own.
        if (vector && bpp >= 2 && bpp <= 8 && HaveSse41()) i = UnfilterPaethSse41(row, prev, n, bpp);
#endif
        for (; i < std::min<int64_t>(bpp, n); ++i)
            row[i] = uint8_t(row[i] + prev[i]);
        for (; i < n; ++i)
            row[i] = uint8_t(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
        break;
    }
    default:
        RaiseDataDamaged();
    }
}

// Rows of a non-interlaced image: inflated and unfiltered in order on the calling thread while workers
// convert the bands before into the bitmaps, whose first writes are the slow part of a large load.
// Every row is converted exactly as the one-row loop would; workers only write rows of their own band.
void ReadRowsInBands(TIdatInflater& inflater, int32_t rows, int64_t rb, int32_t bpp, int32_t workerCount,
                     const TConvertRowProc& convert) {
    const int64_t lineBytes = rb + 1;
    const auto bandRows =
        static_cast<int32_t>(std::clamp<int64_t>((int64_t(256) << 10) / lineBytes, 1, rows));
    const int32_t bands = (rows + bandRows - 1) / bandRows;
    // A slot is filled again only once its band is converted, so the band before the one being filled
    // (its last row is the row above) is never overwritten meanwhile. The slots are one block left
    // uncleared and kept small: fresh pages cost a fault each on their first write.
    const int32_t slotCount = workerCount + 3;
    const auto slotBytes = size_t(bandRows * lineBytes);
    std::unique_ptr<uint8_t[]> slotMemory(new uint8_t[slotBytes * size_t(slotCount)]);
    auto slot = [&](int32_t band) { return slotMemory.get() + size_t(band % slotCount) * slotBytes; };
    std::vector<uint8_t> zeros(size_t(lineBytes), 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> converted(size_t(bands), 0); // under mutex
    int32_t filled = 0, claimed = 0;                  // under mutex
    bool stop = false;                                // under mutex
    std::exception_ptr error;                         // under mutex

    auto work = [&] {
        for (;;) {
            int32_t band;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || claimed < filled || claimed >= bands; });
                if (stop || claimed >= bands) return;
                band = claimed++;
            }
            try {
                const uint8_t* line = slot(band);
                const int32_t first = band * bandRows, last = std::min(first + bandRows, rows);
                for (int32_t y = first; y < last; ++y, line += lineBytes)
                    convert(line, y);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
                stop = true;
            }
            {
                std::lock_guard lock(mutex);
                converted[size_t(band)] = 1;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    try {
        for (int32_t i = 0; i < workerCount; ++i)
            workers.emplace_back(work);
    } catch (...) {
        // No further thread to be had: those started do the work.
    }
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& t : workers)
            t.join();
    };
    try {
        const uint8_t* prev = zeros.data();
        for (int32_t band = 0; band < bands; ++band) {
            if (band >= slotCount && !workers.empty()) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || converted[size_t(band - slotCount)] != 0; });
                if (stop) break;
            }
            uint8_t* line = slot(band);
            const int32_t first = band * bandRows, last = std::min(first + bandRows, rows);
            // The band in one call: zlib copies what it gives into its window on every call.
            inflater.ReadRow(line, (last - first) * lineBytes);
            for (int32_t y = first; y < last; ++y, line += lineBytes) {
                Unfilter(line[0], line + 1, prev + 1, rb, bpp);
                prev = line;
            }
            if (workers.empty()) {
                line = slot(band);
                for (int32_t y = first; y < last; ++y, line += lineBytes)
                    convert(line, y);
                continue;
            }
            {
                std::lock_guard lock(mutex);
                filled = band + 1;
            }
            changed.notify_all();
        }
        bool stopped = false;
        if (!workers.empty()) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || claimed >= bands; });
            stopped = stop;
        }
        // Checked while the last bands are converted.
        if (!stopped) inflater.Finish();
    } catch (...) {
        finish();
        throw;
    }
    // Workers leave once every band is claimed; the last ones finish their band first.
    for (std::thread& t : workers)
        t.join();
    if (error) std::rethrow_exception(error);
}

} // namespace png

void PngUnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp, bool vector) {
    png::Unfilter(filter, row, prev, n, bpp, vector);
}

} // namespace vell
