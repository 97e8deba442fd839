#include "formats/Png.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELL_PNG_SSSE3 1
#endif

#include "document/FileRegistry.h"
#include "formats/Adler32.h"
#include "formats/PngChunks.h"
#include "platform/Processors.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"

namespace vell {

using namespace png;

namespace {

constexpr int64_t MacBinarySize = 128;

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

std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] < 0x80) {
            s.push_back(char(p[i]));
        } else {
            s.push_back(char(0xC0 | (p[i] >> 6)));
            s.push_back(char(0x80 | (p[i] & 0x3F)));
        }
    }
    return s;
}

} // namespace

// ---- reading ----

// The bytes of a PNG from the source stream's position to its end: straight from the memory of a
// memory stream, else through a 64 KiB buffer. Reads past the end set Eof and give zeros.
class TGLDPNGReadStream {
public:
    explicit TGLDPNGReadStream(TStream& stream) : FStream(stream) {
        FBase = stream.GetPosition();
        const int64_t size = stream.GetSize();
        FEnd = size > FBase ? size - FBase : 0;
        FStreamPos = FBase;
        if (auto* memory = dynamic_cast<TMemoryStream*>(&stream))
            FMemory = memory->Memory() + FBase;
        else
            FBuffer.resize(65536);
    }

    bool Eof = false;
    int64_t Position() const { return FPos; }
    int64_t Remaining() const { return FEnd - FPos; }
    void SetPosition(int64_t pos) {
        if (pos > FEnd) Eof = true;
        FPos = std::clamp<int64_t>(pos, 0, FEnd);
    }
    void Skip(int64_t count) { SetPosition(FPos + count); }
    // Moves the source to just after the bytes used.
    void Finish() { FStream.Seek(FBase + FPos, soBeginning); }

    // Up to count contiguous bytes at the position; count becomes how many.
    const uint8_t* Take(int64_t& count) {
        count = std::min(count, Remaining());
        if (count <= 0) {
            count = 0;
            Eof = true;
            return nullptr;
        }
        if (FMemory != nullptr) {
            const uint8_t* p = FMemory + FPos;
            FPos += count;
            return p;
        }
        if (FPos < FBufStart || FPos >= FBufStart + FBufLen) Fill();
        count = std::min(count, FBufStart + FBufLen - FPos);
        if (count <= 0) {
            count = 0;
            Eof = true;
            return nullptr;
        }
        const uint8_t* p = FBuffer.data() + (FPos - FBufStart);
        FPos += count;
        return p;
    }
    int64_t Read(void* buffer, int64_t count) {
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count) {
            int64_t n = count - done;
            const uint8_t* p = Take(n);
            if (n == 0) break;
            std::memcpy(out + done, p, size_t(n));
            done += n;
        }
        if (done < count) {
            std::memset(out + done, 0, size_t(count - done));
            Eof = true;
        }
        return done;
    }
    uint32_t ReadU32() {
        uint8_t b[4];
        Read(b, 4);
        return GetBE32(b);
    }
    std::vector<uint8_t> ReadBytes(int64_t count) {
        std::vector<uint8_t> data(size_t(std::max<int64_t>(0, std::min(count, Remaining()))));
        Read(data.data(), int64_t(data.size()));
        return data;
    }

private:
    void Fill() {
        const int64_t at = FBase + FPos;
        if (FStreamPos != at) FStream.Seek(at, soBeginning);
        const int64_t want = std::min<int64_t>(int64_t(FBuffer.size()), FEnd - FPos);
        int64_t got = 0;
        while (got < want) {
            const int64_t n = FStream.Read(FBuffer.data() + got, want - got);
            if (n <= 0) break;
            got += n;
        }
        FStreamPos = at + got;
        FBufStart = FPos;
        FBufLen = got;
    }

    TStream& FStream;
    int64_t FBase = 0;
    int64_t FEnd = 0;
    int64_t FPos = 0;
    int64_t FStreamPos = 0;
    const uint8_t* FMemory = nullptr;
    std::vector<uint8_t> FBuffer;
    int64_t FBufStart = 0;
    int64_t FBufLen = 0;
};

namespace {

// The chunk header the image decoder met after the last IDAT: the chunk loop carries on from it.
struct TPendingChunk {
    bool Valid = false;
    uint32_t Length = 0;
    uint32_t Type = 0;
};

// Inflates the IDAT chunks that follow one another, starting inside the first one. The zlib header is
// read here and the data inflated raw, so that the Adler-32 goes through our faster routine.
class TIdatInflater {
public:
    TIdatInflater(TGLDPNGReadStream& in, int64_t chunkLeft) : FIn(in), FChunkLeft(chunkLeft) {
        std::memset(&FZ, 0, sizeof(FZ));
    }
    ~TIdatInflater() {
        if (FStarted) inflateEnd(&FZ);
    }
    TIdatInflater(const TIdatInflater&) = delete;
    TIdatInflater& operator=(const TIdatInflater&) = delete;

    // Exactly count bytes (a row or more), else "Read Error".
    void ReadRow(uint8_t* out, int64_t count) {
        if (!FStarted) Start();
        FZ.next_out = out;
        FZ.avail_out = uInt(count);
        while (FZ.avail_out > 0) {
            if (FZ.avail_in == 0 && !Refill()) RaiseDataCut();
            const int ret = inflate(&FZ, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                if (FZ.avail_out > 0) RaiseDataShort();
                FStreamEnded = true;
                break;
            }
            if (ret != Z_OK && !(ret == Z_BUF_ERROR && FZ.avail_in == 0)) RaiseDataDamaged();
        }
        FAdler = Adler32(FAdler, out, size_t(count));
    }

    // After the last row: the Adler-32 is checked when the end of the stream and its trailer are there
    // (a file cut after its image data still loads). Data beyond the rows counts in the sum.
    void Finish() {
        if (!FStarted) return;
        if (!FStreamEnded) {
            uint8_t scratch[4096];
            int64_t extra = 0;
            while (!FStreamEnded) {
                if (FZ.avail_in == 0 && !Refill()) return;
                FZ.next_out = scratch;
                FZ.avail_out = sizeof scratch;
                const int ret = inflate(&FZ, Z_NO_FLUSH);
                const size_t got = sizeof scratch - FZ.avail_out;
                FAdler = Adler32(FAdler, scratch, got);
                extra += int64_t(got);
                if (ret == Z_STREAM_END)
                    FStreamEnded = true;
                else if (ret != Z_OK && !(ret == Z_BUF_ERROR && FZ.avail_in == 0))
                    RaiseDataDamaged();
                // Far more data than the image holds: not summed to its end.
                else if (extra > (int64_t(1) << 20))
                    return;
            }
        }
        uint8_t tail[4];
        for (uint8_t& b : tail)
            if (!TakeByte(b)) return;
        if (GetBE32(tail) != FAdler) RaiseDataDamaged();
    }

    // What is left of the current IDAT chunk (its CRC not counted).
    int64_t ChunkLeft() const { return FChunkLeft; }
    TPendingChunk Pending;

private:
    // The zlib header, checked as inflate checks it; the window it names is the one inflated with.
    void Start() {
        uint8_t cmf, flg;
        if (!TakeByte(cmf) || !TakeByte(flg)) RaiseDataCut();
        const int32_t windowBits = (cmf >> 4) + 8;
        if ((cmf & 0x0F) != Z_DEFLATED || windowBits > 15 || ((cmf << 8) | flg) % 31 != 0 ||
            (flg & 0x20) != 0)
            RaiseDataDamaged();
        // The input already taken stays where it is.
        const Bytef* next = FZ.next_in;
        const uInt avail = FZ.avail_in;
        if (inflateInit2(&FZ, -windowBits) != Z_OK) Raise(ErrorZlib);
        FStarted = true;
        FZ.next_in = const_cast<Bytef*>(next);
        FZ.avail_in = avail;
    }
    bool TakeByte(uint8_t& b) {
        if (FZ.avail_in == 0 && !Refill()) return false;
        b = *FZ.next_in++;
        --FZ.avail_in;
        return true;
    }
    bool Refill() {
        while (FChunkLeft == 0) {
            if (Pending.Valid || FEnded) return false;
            // Next chunk: an IDAT continues the data, anything else ends it.
            FIn.Skip(4);
            if (FIn.Remaining() < 8) {
                FEnded = true;
                return false;
            }
            const uint32_t length = FIn.ReadU32();
            const uint32_t type = FIn.ReadU32();
            if (type != IDAT) {
                Pending = {true, length, type};
                return false;
            }
            if (length > MaxChunkLength) RaiseBrokenChunk();
            FChunkLeft = std::min<int64_t>(length, FIn.Remaining());
        }
        int64_t n = std::min<int64_t>(FChunkLeft, 32768);
        const uint8_t* p = FIn.Take(n);
        if (n == 0) {
            FEnded = true;
            return false;
        }
        FChunkLeft -= n;
        FZ.next_in = const_cast<Bytef*>(p);
        FZ.avail_in = uInt(n);
        return true;
    }

    TGLDPNGReadStream& FIn;
    z_stream FZ;
    int64_t FChunkLeft;
    bool FEnded = false;
    bool FStarted = false;
    bool FStreamEnded = false;
    uint32_t FAdler = 1;
};

void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp, bool vector = true) {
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

// Converts one unfiltered row (filter byte first) into row y of the bitmaps.
using TConvertRowProc = std::function<void(const uint8_t* row, int32_t y)>;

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

#ifdef VELL_PNG_SSSE3
// The pixels done, from the first; the caller does the rest. Stores are 16 bytes wide, so each step
// stays 16 bytes inside the row.
__attribute__((target("ssse3"))) int32_t RgbToBgrSsse3(const uint8_t* src, int32_t count, uint8_t* dst) {
    // Five pixels a step; the 16th byte stored is rewritten by the next step.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int32_t i = 0;
    for (; i + 6 <= count; i += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
    }
    return i;
}

__attribute__((target("ssse3"))) int32_t RgbaToBgrSsse3(const uint8_t* src, int32_t count, uint8_t* dst,
                                                        uint8_t* alpha) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m128i alphas = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i all = _mm_set1_epi8(-1);
    int32_t i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
        const auto a = uint32_t(_mm_cvtsi128_si32(_mm_xor_si128(_mm_shuffle_epi8(v, alphas), all)));
        std::memcpy(alpha + i, &a, 4);
    }
    return i;
}
#endif

// How unfiltered PNG rows become bitmap rows.
struct TRowConverter {
    TPngHeader H;
    int32_t OutBits = 0; // 1, 4, 8, 16, 24
    bool Pack555 = false;
    bool Pack565 = false;
    bool Alpha = false;

    // count pixels of src go to x0, x0 + step, ... of dst (and alpha).
    void Convert(const uint8_t* src, int32_t count, uint8_t* dst, uint8_t* alpha, int32_t x0,
                 int32_t step) const {
        const int32_t d = H.Depth;
        switch (H.ColorType) {
        case 0:
        case 3:
            if (step == 1 && x0 == 0 && (d == 1 || d == 4 || d == 8) && OutBits == d) {
                std::memcpy(dst, src, size_t((int64_t(count) * d + 7) / 8));
                return;
            }
            for (int32_t i = 0; i < count; ++i)
                SetPacked(dst, OutBits, x0 + i * step, Sample(src, d, i));
            return;
        case 4: {
            const int32_t s = d / 8;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t x = x0 + i * step;
                dst[x] = src[2 * s * i];
                alpha[x] = uint8_t(255 - src[2 * s * i + s]);
            }
            return;
        }
        default: {
            const int32_t s = d / 8;
            const int32_t n = H.Channels();
            const int32_t stride = n * s;
            if (Pack555 || Pack565) {
                for (int32_t i = 0; i < count; ++i) {
                    const uint8_t* p = src + int64_t(i) * stride;
                    const int32_t x = x0 + i * step;
                    const uint32_t r = p[0], g = p[s], b = p[2 * s];
                    const uint32_t w = Pack565 ? ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
                                               : ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
                    dst[2 * x] = uint8_t(w);
                    dst[2 * x + 1] = uint8_t(w >> 8);
                    if (Alpha) alpha[x] = uint8_t(255 - p[3 * s]);
                }
                return;
            }
            if (step == 1 && x0 == 0 && s == 1) {
                int32_t i = 0;
#ifdef VELL_PNG_SSSE3
                if (HaveSsse3())
                    i = n == 3 ? RgbToBgrSsse3(src, count, dst) : RgbaToBgrSsse3(src, count, dst, alpha);
#endif
                if (n == 3) {
                    for (; i < count; ++i) {
                        dst[3 * i] = src[3 * i + 2];
                        dst[3 * i + 1] = src[3 * i + 1];
                        dst[3 * i + 2] = src[3 * i];
                    }
                } else {
                    for (; i < count; ++i) {
                        dst[3 * i] = src[4 * i + 2];
                        dst[3 * i + 1] = src[4 * i + 1];
                        dst[3 * i + 2] = src[4 * i];
                        alpha[i] = uint8_t(255 - src[4 * i + 3]);
                    }
                }
                return;
            }
            for (int32_t i = 0; i < count; ++i) {
                const uint8_t* p = src + int64_t(i) * stride;
                const int32_t x = x0 + i * step;
                dst[3 * x] = p[2 * s];
                dst[3 * x + 1] = p[s];
                dst[3 * x + 2] = p[0];
                if (n == 4) alpha[x] = uint8_t(255 - p[3 * s]);
            }
            return;
        }
        }
    }
};

// 16-bit samples of tRNS and bKGD: low bytes at depth 8, high bytes at 16.
int32_t SampleByte(const uint8_t* p, int32_t depth) {
    return depth == 16 ? p[0] : p[1];
}

} // namespace

void PngUnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp, bool vector) {
    Unfilter(filter, row, prev, n, bpp, vector);
}

void TGLDPNG::LoadFromStream(TStream& stream) {
    TGLDPNGReadStream in(stream);
    try {
        ReadPng(in);
    } catch (...) {
        in.Finish();
        throw;
    }
    in.Finish();
    Changed();
}

namespace {

bool IsChunkName(const uint8_t* type) {
    return std::all_of(type, type + 4,
                       [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Checks every chunk's name and CRC up to IEND before anything is used: a name that is not four ASCII
// letters, or a damaged critical chunk (IHDR, PLTE, IDAT, IEND or another whose name starts upper case),
// refuses the file; the starts of damaged ancillary chunks are returned, in order, for the reader to
// drop. A chunk cut by the end of the file is left to the reader.
std::vector<int64_t> DamagedAncillaryChunks(TGLDPNGReadStream& in) {
    const int64_t begin = in.Position();
    const bool eof = in.Eof;
    std::vector<int64_t> damaged;
    while (in.Remaining() >= 12) {
        uint8_t head[8];
        in.Read(head, 8);
        const uint32_t length = GetBE32(head);
        if (length > MaxChunkLength || int64_t(length) + 4 > in.Remaining()) break;
        // Whether such a chunk was critical cannot be told.
        if (!IsChunkName(head + 4)) RaiseBadChunkName(head + 4);
        const int64_t start = in.Position();
        uLong crc = crc32(0, head + 4, 4);
        for (int64_t left = length; left > 0;) {
            int64_t n = left;
            const uint8_t* p = in.Take(n);
            if (n == 0) break;
            crc = crc32(crc, p, uInt(n));
            left -= n;
        }
        if (in.ReadU32() != uint32_t(crc)) {
            if ((head[4] & 0x20) == 0) RaiseBadCrc(head + 4);
            damaged.push_back(start);
        }
        if (GetBE32(head + 4) == IEND) break;
    }
    in.SetPosition(begin);
    in.Eof = eof;
    return damaged;
}

} // namespace

void TGLDPNG::ReadPng(TGLDPNGReadStream& in) {
    FAlpha->Clear();
    HasAlpha = false;
    ReadLoss.clear();
    // A MacBinary wrapper begins with a zero byte and has a zero at offset 74.
    if (in.Remaining() > MacBinarySize) {
        uint8_t head[75];
        in.Read(head, 75);
        in.SetPosition(head[0] == 0 && head[74] == 0 ? MacBinarySize : 0);
    }
    uint8_t sig[8];
    if (in.Read(sig, 8) != 8 || std::memcmp(sig, Signature, 8) != 0) Raise(NotPngFormat);
    const std::vector<int64_t> damaged = DamagedAncillaryChunks(in);

    int32_t transparent = -1;
    BackgroundColor = -1;
    SignificantBits = 0;
    PaletteAlpha.fill(255);
    Time = {};
    Chromaticities.fill(0);
    GIFControl.fill(0);
    Comment.clear();
    UserDataFlag = GreyAlphaFlag = false;

    TPngHeader h;
    bool seenHeader = false, seenPalette = false, seenData = false, decoded = false, seenPrivate = false;
    bool paletteTrns = false;
    int32_t paletteCount = 0;
    TColorTable palette{};
    TPendingChunk pending;

    for (;;) {
        uint32_t length, type;
        if (pending.Valid) {
            length = pending.Length;
            type = pending.Type;
            pending.Valid = false;
        } else {
            if (in.Remaining() < 8) break;
            length = in.ReadU32();
            type = in.ReadU32();
        }
        if (length > MaxChunkLength || length > in.Remaining()) {
            // A file cut after its image data still gives the whole image; cut image data fails on the
            // first missing row.
            if (decoded) break;
            if (length > MaxChunkLength || type != IDAT || !seenHeader) RaiseBrokenChunk();
        }
        const int64_t start = in.Position();
        const int64_t end = start + std::min<int64_t>(length, in.Remaining());
        auto data = [&]() { return in.ReadBytes(length); };
        if (std::binary_search(damaged.begin(), damaged.end(), start)) {
            // An ancillary chunk that fails its check is dropped; a transparency chunk the image would
            // have taken is a loss the caller is told of.
            if (type == tRNS && seenHeader && !seenData && !h.Alpha()) ReadLoss = TransparencyLostText();
            in.SetPosition(end);
            in.Skip(4);
            continue;
        }

        if (type == IHDR) {
            if (seenHeader) Raise(TwoIHDR);
            if (length < 13) RaiseBrokenChunk();
            const std::vector<uint8_t> d = data();
            const uint32_t width = GetBE32(&d[0]), height = GetBE32(&d[4]);
            h.Depth = d[8];
            h.ColorType = d[9];
            if (h.ColorType > 6 || (h.ColorType & 7) == 1 || (h.ColorType & 7) == 5 || (h.ColorType & 7) == 7)
                Raise(ErrorColorType);
            if (d[10] >= 2) Raise(NoCompression);
            if (d[11] >= 2) Raise(NoFilter);
            if (d[12] >= 2) Raise(NoInterlace);
            h.Interlace = d[12];
            const int32_t base = h.ColorType & 3;
            if (base == 0) {
                if (h.Alpha() && h.Depth < 8) Raise(NoAlphaChannel);
                if (h.Depth != 1 && h.Depth != 2 && h.Depth != 4 && h.Depth != 8 && h.Depth != 16)
                    Raise(ErrorGreyDepth);
            } else if (base == 2) {
                if (h.Depth != 8 && h.Depth != 16) Raise(ErrorBitDepth);
            } else if (h.Depth != 1 && h.Depth != 2 && h.Depth != 4 && h.Depth != 8) {
                Raise(ErrorBitDepth);
            }
            // Image and alpha bitmaps of at most 32 bits per pixel each, within the load limit.
            if (width < 1 || height < 1 || width > 65535 || height > 65535) RaiseBadSize();
            if ((RowBytesAligned(width, 24) + RowBytesAligned(width, 8)) * int64_t(height) >
                GetLoadPixelLimit())
                RaiseBadSize();
            h.Width = int32_t(width);
            h.Height = int32_t(height);
            seenHeader = true;
        } else if (!seenHeader) {
            // Nothing but the header counts before the header.
        } else if (type == PLTE) {
            if (!seenData && !seenPalette && (h.ColorType & 3) != 0) {
                const std::vector<uint8_t> d = data();
                paletteCount = std::min<int32_t>(int32_t(d.size() / 3), 256);
                for (int32_t i = 0; i < paletteCount; ++i)
                    palette[i] = MakeRGBQuad(d[3 * i], d[3 * i + 1], d[3 * i + 2]);
                seenPalette = true;
            }
        } else if (type == tRNS) {
            if (!seenData && !h.Alpha()) {
                const std::vector<uint8_t> d = data();
                if (h.ColorType == 0 && d.size() >= 2) {
                    // The palette index of the grey sample: at 1, 2 and 4 bits the sample is no grey level.
                    const uint32_t v = GetBE16(&d[0]);
                    const uint32_t index = h.Depth == 16 ? v >> 8 : v;
                    if (index < (1u << std::min(h.Depth, 8))) transparent = PngIndexFlag + int32_t(index);
                } else if (h.ColorType == 2 && d.size() >= 6) {
                    transparent = ColorValue(SampleByte(&d[0], h.Depth), SampleByte(&d[2], h.Depth),
                                             SampleByte(&d[4], h.Depth));
                } else if (h.ColorType == 3) {
                    const size_t n = std::min<size_t>(d.size(), seenPalette ? size_t(paletteCount) : 256);
                    std::copy_n(d.begin(), n, PaletteAlpha.begin());
                    paletteTrns = true;
                }
            }
        } else if (type == bKGD) {
            if (!seenData) {
                const std::vector<uint8_t> d = data();
                if (h.ColorType == 3 && d.size() >= 1) {
                    BackgroundColor = PngIndexFlag + d[0];
                } else if ((h.ColorType == 0 || h.ColorType == 4) && d.size() >= 2) {
                    const uint32_t v = GetBE16(&d[0]);
                    const uint32_t index = h.Depth == 16 ? v >> 8 : v;
                    if (index < (1u << std::min(h.Depth, 8))) BackgroundColor = PngIndexFlag + int32_t(index);
                } else if ((h.ColorType == 2 || h.ColorType == 6) && d.size() >= 6) {
                    BackgroundColor = ColorValue(SampleByte(&d[0], h.Depth), SampleByte(&d[2], h.Depth),
                                                 SampleByte(&d[4], h.Depth));
                }
            }
        } else if (type == gAMA) {
            if (!seenPalette && !seenData && length >= 4) Gamma = in.ReadU32() / 100000.0;
        } else if (type == sBIT) {
            const int32_t need = h.Alpha() ? 4 : 3;
            if (!seenPalette && !seenData && (h.ColorType & 3) != 0 && int32_t(length) >= need) {
                const std::vector<uint8_t> d = data();
                SignificantBits = d[0] | (d[1] << 8) | (d[2] << 16) | (h.Alpha() ? d[3] << 24 : 0);
            }
        } else if (type == pHYs) {
            if (!seenData && length >= 9) {
                const std::vector<uint8_t> d = data();
                PixelsPerUnitX = int32_t(GetBE32(&d[0]));
                PixelsPerUnitY = int32_t(GetBE32(&d[4]));
                PixelUnit = d[8];
            }
        } else if (type == cHRM) {
            if (!seenPalette && !seenData && length == 32)
                for (int32_t& v : Chromaticities)
                    v = int32_t(in.ReadU32());
        } else if (type == gIFg) {
            if (!seenPalette && !seenData && length == 4) in.Read(GIFControl.data(), 4);
        } else if (type == tIME) {
            if (length == 7) {
                const std::vector<uint8_t> d = data();
                Time = {GetBE16(&d[0]), d[2], d[3], d[4], d[5], d[6]};
            }
        } else if (type == tEXt) {
            const std::vector<uint8_t> d = data();
            const auto zero = std::find(d.begin(), d.end(), uint8_t(0));
            if (zero != d.end() && std::string(d.begin(), zero) == "Comment") {
                if (!Comment.empty() && Comment.size() >= 2 &&
                    Comment.compare(Comment.size() - 2, 2, "\r\n") != 0)
                    Comment += "\r\n";
                Comment += Latin1ToUtf8(&*(zero + 1), size_t(d.end() - zero - 1));
                Comment += "\r\n";
            }
        } else if (type == qrNG) {
            if (!seenData && !seenPrivate && length >= 8) {
                seenPrivate = true;
                const std::vector<uint8_t> d = data();
                if (std::memcmp(d.data(), "GLD3", 4) == 0) {
                    UserDataFlag = d[4] == 1;
                    GreyAlphaFlag = d[5] == 1;
                }
            }
        } else if (type == IDAT) {
            seenData = true;
            if (!decoded) {
                // Without its palette every index of a palette image would read as black.
                if (h.ColorType == 3 && paletteCount == 0) RaiseNoPalette();
                decoded = true;
                const int64_t chunkLeft = end - start;
                // The output format.
                TDIB& image = GetImageBitmap();
                TRowConverter conv;
                conv.H = h;
                int32_t depth = 24;
                if (h.ColorType == 0 || h.ColorType == 3) {
                    depth = h.Depth == 1 ? 1 : (h.Depth <= 4 ? 4 : 8);
                } else if (h.ColorType == 4) {
                    depth = 8;
                } else if (KeepLowDepth) {
                    const int32_t rgb = SignificantBits & 0xFFFFFF;
                    if (rgb == 0x050505) depth = 15, conv.Pack555 = true;
                    if (rgb == 0x050605) depth = 16, conv.Pack565 = true;
                }
                conv.OutBits = depth == 15 ? 16 : depth;
                // The filtered rows the header asks for against what the rest of the file can inflate to,
                // before any pixel is allocated.
                int64_t rawBytes = 0;
                for (int32_t pass = 0; pass < (h.Interlace ? 7 : 1); ++pass) {
                    const int32_t* a7 = h.Interlace ? Adam7[pass] : nullptr;
                    const int32_t pw = a7 ? PassSize(h.Width, a7[0], a7[2]) : h.Width;
                    const int32_t ph = a7 ? PassSize(h.Height, a7[1], a7[3]) : h.Height;
                    if (pw > 0 && ph > 0) rawBytes += int64_t(ph) * (h.RowBytes(pw) + 1);
                }
                CheckDeclaredPixels(h.Width, h.Height, rawBytes, in.Remaining());
                image.Clear();
                SetDIBSize(image, h.Width, h.Height, depth);
                image.ColorTable = TColorTable{};
                if (h.ColorType == 3)
                    image.ColorTable = palette;
                else if (h.ColorType == 0 || h.ColorType == 4)
                    MakeGreyPalette(image.ColorTable.data(), std::min(h.Depth, 8));
                image.UpdatePalette();
                ColorDepth = depth;

                if (paletteTrns) {
                    int32_t zeros = 0, opaque = 0, index = -1;
                    for (int32_t i = 0; i < 256; ++i) {
                        if (PaletteAlpha[i] == 0) ++zeros, index = i;
                        if (PaletteAlpha[i] == 255) ++opaque;
                    }
                    if (zeros == 1 && opaque == 255) {
                        transparent = PngIndexFlag + index;
                        paletteTrns = false;
                    }
                }
                const bool withAlpha = h.Alpha() || paletteTrns;
                TDIB* alpha = nullptr;
                if (withAlpha) {
                    alpha = &GetAlphaBitmap();
                    alpha->Clear();
                    alpha->PixelFormat = PixelFormat888();
                    alpha->SetSize(h.Width, h.Height, 8);
                    alpha->ColorTable = MakeGreyColorTable();
                    alpha->UpdatePalette();
                }
                conv.Alpha = h.Alpha();

                TIdatInflater inflater(in, chunkLeft);
                const int64_t maxRow = h.RowBytes(h.Width);
                const int32_t bpp = std::max(1, h.PixelBits() / 8);
                const int32_t threads = RasterThreadsFor(h.Height, int64_t(h.Width) * h.Height);
                const bool banded = !h.Interlace && threads > 1;
                std::vector<uint8_t> rowA(size_t(maxRow + 1)), rowB(size_t(maxRow + 1));
                uint8_t* top = image.GetTopPBits();
                const int64_t next = image.NextLine;
                uint8_t* alphaTop = alpha != nullptr ? alpha->GetTopPBits() : nullptr;
                const int64_t alphaNext = alpha != nullptr ? alpha->NextLine : 0;
                const int32_t passes = h.Interlace ? 7 : 1;
                if (banded) {
                    uint8_t* alphaRows = alphaTop;
                    ReadRowsInBands(inflater, h.Height, maxRow, bpp, std::min(threads - 1, 4),
                                    [&](const uint8_t* row, int32_t y) {
                                        conv.Convert(
                                            row + 1, h.Width, top + y * next,
                                            alphaRows != nullptr ? alphaRows + y * alphaNext : nullptr, 0, 1);
                                    });
                }
                for (int32_t pass = 0; pass < passes && !banded; ++pass) {
                    const int32_t* a7 = h.Interlace ? Adam7[pass] : nullptr;
                    const int32_t x0 = a7 ? a7[0] : 0, y0 = a7 ? a7[1] : 0;
                    const int32_t xs = a7 ? a7[2] : 1, ys = a7 ? a7[3] : 1;
                    const int32_t pw = PassSize(h.Width, x0, xs), ph = PassSize(h.Height, y0, ys);
                    if (pw == 0 || ph == 0) continue;
                    const int64_t rb = h.RowBytes(pw);
                    uint8_t* cur = rowA.data();
                    uint8_t* prev = rowB.data();
                    std::memset(prev, 0, size_t(rb + 1));
                    for (int32_t y = 0; y < ph; ++y) {
                        inflater.ReadRow(cur, rb + 1);
                        Unfilter(cur[0], cur + 1, prev + 1, rb, bpp);
                        const int32_t oy = y0 + y * ys;
                        conv.Convert(cur + 1, pw, top + oy * next,
                                     alphaTop != nullptr ? alphaTop + oy * alphaNext : nullptr, x0, xs);
                        std::swap(cur, prev);
                    }
                }
                if (!banded) inflater.Finish();
                // The palette's alpha for each pixel.
                if (paletteTrns) {
                    for (int32_t y = 0; y < h.Height; ++y) {
                        const uint8_t* row = top + y * next;
                        uint8_t* a = alphaTop + y * alphaNext;
                        for (int32_t x = 0; x < h.Width; ++x)
                            a[x] = uint8_t(255 - PaletteAlpha[ReadRaw(row, 0, image.BitCount, x, 0)]);
                    }
                }
                // Indexes past a short palette are black.
                if (h.ColorType == 3 && paletteCount < (1 << h.Depth) &&
                    UsesIndexesOutside(image, 0, paletteCount))
                    AddReadLoss(ReadLoss, PaletteLacksText());
                HasAlpha = withAlpha;
                Interlaced = h.Interlace != 0;
                IsGrey = h.ColorType == 0 || h.ColorType == 4;
                if (inflater.Pending.Valid) {
                    pending = inflater.Pending;
                    continue;
                }
                in.SetPosition(in.Position() + inflater.ChunkLeft());
                in.Skip(4);
                continue;
            }
        }
        in.SetPosition(end);
        in.Skip(4);
        if (type == IEND) break;
    }
    if (!decoded) RaiseNoImage();
    // The colour key is dropped when alpha carries the transparency.
    FTransparentColor = HasAlpha ? -1 : transparent;
    SetTransparent(FTransparentColor != -1);
}

// ---- the document's file registry ----

namespace png {

TLayerImage ReadPngImage(const std::string& fileName, TSaveOption& options) {
    TGLDPNG png;
    png.KeepLowDepth = true;
    TDIB alpha;
    alpha.SetSwappable(false);
    png.SetAlphaTarget(&alpha);
    {
        TFileStream stream(fileName, fmOpenRead);
        png.LoadFromStream(stream);
    }
    options.Alpha = png.HasAlpha;
    options.PngAlpha = png.HasAlpha;
    TLayerImage result;
    result.Surface = std::make_unique<TDIBSurface>();
    TDIBSurface& s = *result.Surface;
    AssignFromPNG(s, png);
    if (png.HasAlpha) AssignAlphaFromPNG(s, alpha);
    const int32_t key = png.GetTransparentColor();
    if (key != -1) {
        const int32_t depth = GetDIBColorDepth(s);
        if (key & PngIndexFlag) {
            const int32_t index = key & 0xFFFFFF;
            if (depth <= 8 && index < (1 << depth)) result.TransColor = index;
        } else if (depth > 8) {
            result.TransColor = int32_t(s.ColorToPixel(key));
        } else {
            result.TransColor = NearestQuadIndex(s.ColorTable.data(), 1 << depth, key);
        }
    }
    const int32_t bg = png.BackgroundColor;
    if (bg != -1) {
        if (bg & PngIndexFlag) {
            const int32_t index = bg & 0xFFFFFF;
            if (s.BitCount <= 8 && index < (1 << s.BitCount)) {
                const TRGBQuad& q = s.ColorTable[size_t(index)];
                result.BGColor = ColorValue(q.rgbRed, q.rgbGreen, q.rgbBlue);
            }
        } else {
            result.BGColor = bg & 0xFFFFFF;
        }
    }
    result.SetsFrameTransColor = true;
    result.ReadLoss = png.ReadLoss;
    return result;
}

} // namespace png

} // namespace vell
