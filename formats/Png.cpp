#include "formats/Png.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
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

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/Adler32.h"
#include "platform/MathUtil.h"
#include "platform/Processors.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"

namespace vell {

namespace {

const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t MaxChunkLength = 0x7FFFFFFF;
constexpr int64_t MacBinarySize = 128;

// Fixed texts of the codec.
const char* const NotPngFormat = "PNG LoadStream: Not PNG Format";
const char* const ErrorZlib = "PNG LoadStream: Error ZLIB";
const char* const TwoIHDR = "Read Header(PNG): appear two IHDR";
const char* const ErrorColorType = "Read Header(PNG): Error ColorType";
const char* const NoCompression = "Read Header(PNG): not support Compression";
const char* const NoFilter = "Read Header(PNG): not supprt Filter";
const char* const NoInterlace = "Read Header(PNG): not interlace type";
const char* const NoAlphaChannel = "Read Header(PNG): not Use AlphaChannel";
const char* const ErrorGreyDepth = "Read Header(PNG): Error Bitdepth";
const char* const ErrorBitDepth = "Read Header(PNG): Error BitDepth";
const char* const WriteError = "Write Image (PNG): Write Error";
const char* const SoftwareText = "GLDPNG ver 3.4";

std::string MessageText(const char* key, const char* fallback) {
    if (LangManager) {
        std::string text = LangManager->GetText("Message", key);
        if (!text.empty()) return text;
    }
    return fallback;
}

[[noreturn]] void Raise(const char* text) {
    throw EGLDPNG(text);
}
[[noreturn]] void RaiseBadSize() {
    throw EGLDPNG(MessageText("PngBadSize",
                              "The PNG image has an invalid size: width and height must be 1 to "
                              "65535 and the pixels at most 4 GiB."));
}
[[noreturn]] void RaiseBrokenChunk() {
    throw EGLDPNG(MessageText("PngBrokenChunk", "The PNG file is damaged: a chunk has a wrong length."));
}
[[noreturn]] void RaiseBadCrc(const uint8_t* type) {
    const std::string name(reinterpret_cast<const char*>(type), 4);
    throw EGLDPNG(
        Format(MessageText("PngBadCrc", "The PNG file is damaged: its %s chunk fails its check.").c_str(),
               name.c_str()));
}
// The image data: cut off by the end of the file, ended before the last row, or damaged.
[[noreturn]] void RaiseDataCut() {
    throw EGLDPNG(
        MessageText("PngDataCut", "The PNG file is cut short: its image data ends before the last row."));
}
[[noreturn]] void RaiseDataShort() {
    throw EGLDPNG(MessageText("PngDataShort", "The PNG image data ends before the last row."));
}
[[noreturn]] void RaiseDataDamaged() {
    throw EGLDPNG(MessageText("PngDataDamaged", "The PNG image data is damaged."));
}
[[noreturn]] void RaiseNoImage() {
    throw EGLDPNG(MessageText("PngNoImage", "The PNG file holds no image data."));
}

inline uint32_t GetBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t GetBE16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void PutBE16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
inline void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

uint32_t ChunkType(const char* t) {
    return GetBE32(reinterpret_cast<const uint8_t*>(t));
}

const uint32_t IHDR = ChunkType("IHDR"), PLTE = ChunkType("PLTE"), IDAT = ChunkType("IDAT"),
               IEND = ChunkType("IEND"), tRNS = ChunkType("tRNS"), bKGD = ChunkType("bKGD"),
               gAMA = ChunkType("gAMA"), sBIT = ChunkType("sBIT"), pHYs = ChunkType("pHYs"),
               cHRM = ChunkType("cHRM"), gIFg = ChunkType("gIFg"), tIME = ChunkType("tIME"),
               tEXt = ChunkType("tEXt"), qrNG = ChunkType("qrNG");

// Adam7: x start, y start, x step, y step of each pass.
const int32_t Adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

int32_t PassSize(int32_t size, int32_t start, int32_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
}

inline uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    if (pb <= pc) return uint8_t(b);
    return uint8_t(c);
}

#ifdef __SSE2__
// Paeth's choice on 16-bit lanes (values 0..255): pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; a wins
// ties, then b.
inline __m128i PaethSse2(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(-1);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i abc = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
    const __m128i takeA = _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), all);
    const __m128i takeB = _mm_andnot_si128(_mm_or_si128(takeA, _mm_cmpgt_epi16(pb, pc)), all);
    const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), all);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)), _mm_and_si128(takeC, c));
}
#endif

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
        return _mm_and_si128(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero), mask);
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

// tEXt holds Latin-1 without zero bytes: characters beyond it become '?'.
std::string Utf8ToLatin1(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = uint8_t(s[i]);
        uint32_t code = c;
        size_t len = 1;
        if (c >= 0xF0)
            len = 4, code = c & 0x07;
        else if (c >= 0xE0)
            len = 3, code = c & 0x0F;
        else if (c >= 0xC0)
            len = 2, code = c & 0x1F;
        else if (c >= 0x80)
            code = '?';
        for (size_t k = 1; k < len; ++k)
            code = i + k < s.size() ? (code << 6) | (uint8_t(s[i + k]) & 0x3F) : '?';
        i += len;
        if (code == 0) continue;
        out.push_back(code <= 0xFF ? char(code) : '?');
    }
    return out;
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

struct TPngHeader {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Depth = 0;
    int32_t ColorType = 0;
    int32_t Interlace = 0;
    int32_t Channels() const {
        switch (ColorType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
        }
    }
    bool Alpha() const { return (ColorType & 4) != 0; }
    int32_t PixelBits() const { return Depth * Channels(); }
    int64_t RowBytes(int32_t width) const { return (int64_t(width) * PixelBits() + 7) / 8; }
};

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

inline void SetPacked(uint8_t* row, int32_t bits, int32_t x, uint32_t v) {
    if (bits == 1) {
        const uint8_t mask = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = v ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
    } else if (bits == 4) {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | (v << 4));
    } else {
        row[x] = uint8_t(v);
    }
}

// Sample i of a row of depth-bit samples (1, 2, 4, 8; 16 gives the high byte).
inline uint32_t Sample(const uint8_t* row, int32_t depth, int64_t i) {
    switch (depth) {
    case 1:
        return (row[i >> 3] >> (7 - (i & 7))) & 1;
    case 2:
        return (row[i >> 2] >> (6 - 2 * (i & 3))) & 3;
    case 4:
        return (row[i >> 1] >> (4 - 4 * (i & 1))) & 15;
    case 8:
        return row[i];
    default:
        return row[2 * i];
    }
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

// A 5-5-5 or 5-6-5 word as 8-bit channels, the top bits repeated below.
void ExpandWord(uint32_t v, int32_t depth, uint32_t& r, uint32_t& g, uint32_t& b) {
    if (depth == 15) {
        r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        g = g * 8 + g / 4;
    } else {
        r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        g = g * 4 + g / 16;
    }
    r = r * 8 + r / 4;
    b = b * 8 + b / 4;
}

int32_t ColorValue(uint32_t r, uint32_t g, uint32_t b) {
    return int32_t((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// 16-bit samples of tRNS and bKGD: low bytes at depth 8, high bytes at 16.
int32_t SampleByte(const uint8_t* p, int32_t depth) {
    return depth == 16 ? p[0] : p[1];
}

} // namespace

void PngUnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp, bool vector) {
    Unfilter(filter, row, prev, n, bpp, vector);
}

TGLDPNG::TGLDPNG() : FImage(std::make_unique<TDIB>()), FAlpha(std::make_unique<TDIB>()) {
    FAlpha->SetSwappable(false);
    PaletteAlpha.fill(255);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    Time = {uint16_t(t.tm_year + 1900), uint8_t(t.tm_mon + 1), uint8_t(t.tm_mday),
            uint8_t(t.tm_hour),         uint8_t(t.tm_min),     uint8_t(t.tm_sec)};
}

TGLDPNG::~TGLDPNG() = default;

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

// Checks every chunk's CRC up to IEND before anything is used: a damaged critical chunk (IHDR, PLTE,
// IDAT, IEND or another whose name starts upper case) refuses the file; the starts of damaged ancillary
// chunks are returned, in order, for the reader to drop. A chunk cut by the end of the file is left to
// the reader.
std::vector<int64_t> DamagedAncillaryChunks(TGLDPNGReadStream& in) {
    const int64_t begin = in.Position();
    const bool eof = in.Eof;
    std::vector<int64_t> damaged;
    while (in.Remaining() >= 12) {
        uint8_t head[8];
        in.Read(head, 8);
        const uint32_t length = GetBE32(head);
        if (length > MaxChunkLength || int64_t(length) + 4 > in.Remaining()) break;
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
            // An ancillary chunk that fails its check is dropped.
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

// ---- writing ----

// Collects output in a 64 KiB buffer; big blocks go straight through.
class TGLDPNGWriteStream {
public:
    explicit TGLDPNGWriteStream(TStream& stream) : FStream(stream) { FBuffer.reserve(65536); }
    ~TGLDPNGWriteStream() = default;
    void Write(const uint8_t* p, size_t n) {
        if (n >= 65520) {
            Flush();
            FStream.WriteBuffer(p, int64_t(n));
            return;
        }
        if (FBuffer.size() + n > 65536) Flush();
        FBuffer.insert(FBuffer.end(), p, p + n);
    }
    void Chunk(uint32_t type, const uint8_t* data, size_t n) {
        uint8_t head[8];
        PutBE32(head, uint32_t(n));
        PutBE32(head + 4, type);
        uLong crc = crc32(0, head + 4, 4);
        if (n > 0) crc = crc32(crc, data, uInt(n));
        Write(head, 8);
        if (n > 0) Write(data, n);
        uint8_t tail[4];
        PutBE32(tail, uint32_t(crc));
        Write(tail, 4);
    }
    void Chunk(uint32_t type, const std::vector<uint8_t>& data) { Chunk(type, data.data(), data.size()); }
    void Flush() {
        if (!FBuffer.empty()) FStream.WriteBuffer(FBuffer.data(), int64_t(FBuffer.size()));
        FBuffer.clear();
    }

private:
    TStream& FStream;
    std::vector<uint8_t> FBuffer;
};

namespace {

// Row score of the adaptive filter choice: higher compresses better, -1 takes the row at once.
int32_t ScoreRow(const uint8_t* row, int64_t n, int32_t pixelBits) {
    // Four tables in turn: filtered rows are mostly runs of one byte, and one table would make every
    // count wait for the one before.
    uint32_t part[4][256] = {};
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++part[0][row[i]];
        ++part[1][row[i + 1]];
        ++part[2][row[i + 2]];
        ++part[3][row[i + 3]];
    }
    for (; i < n; ++i)
        ++part[0][row[i]];
    uint32_t counts[256];
    for (int32_t v = 0; v < 256; ++v)
        counts[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
    int32_t distinct = 0;
    uint32_t t1 = 0, t2 = 0, t3 = 0;
    for (uint32_t c : counts) {
        if (c == 0) continue;
        ++distinct;
        if (c > t1) {
            t3 = t2, t2 = t1, t1 = c;
        } else if (c > t2) {
            t3 = t2, t2 = c;
        } else if (c > t3) {
            t3 = c;
        }
    }
    if (distinct <= 8 || t1 * 100.0 / double(n) >= 90) return -1;
    if (pixelBits < 8) return Trunc(n / 1.5 / distinct * 1500 + double(t1 + t2) / n * 1000);
    return Trunc(n / 1.5 / distinct * 1000 + double(t1 + t2 + t3) / n * 1000);
}

#ifdef __SSE2__
// Filtered bytes from i on, 16 at a time (every input of a byte is known, so there is no chain);
// returns where the byte loop goes on. Needs i >= bpp.
int64_t FilterBytesSse2(uint8_t filter, const uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp,
                        uint8_t* o, int64_t i) {
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        const __m128i x = load(row + i);
        __m128i pred;
        if (filter == 1) {
            pred = load(row + i - bpp);
        } else if (filter == 2) {
            pred = load(prev + i);
        } else if (filter == 3) {
            // The rounded-up average less the bit it rounded.
            const __m128i a = load(row + i - bpp), b = load(prev + i);
            pred = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        } else {
            const __m128i a = load(row + i - bpp), b = load(prev + i), c = load(prev + i - bpp);
            const __m128i lo =
                PaethSse2(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
            const __m128i hi =
                PaethSse2(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
            pred = _mm_packus_epi16(lo, hi);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_sub_epi8(x, pred));
    }
    return i;
}
#endif

// out[0] = filter, out[1..n] the filtered bytes.
void FilterRow(uint8_t filter, const uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp,
               uint8_t* out) {
    out[0] = filter;
    uint8_t* o = out + 1;
    if (filter < 1 || filter > 4) {
        std::memcpy(o, row, size_t(n));
        out[0] = 0;
        return;
    }
    // The first pixel has no left neighbour (0): Sub keeps it, Average halves the byte above, Paeth
    // takes the byte above.
    const int64_t head = std::min<int64_t>(bpp, n);
    for (int64_t i = 0; i < head; ++i)
        o[i] = uint8_t(row[i] - (filter == 1 ? 0 : filter == 3 ? prev[i] >> 1 : prev[i]));
    int64_t i = head;
#ifdef __SSE2__
    i = FilterBytesSse2(filter, row, prev, n, bpp, o, i);
#endif
    switch (filter) {
    case 1:
        for (; i < n; ++i)
            o[i] = uint8_t(row[i] - row[i - bpp]);
        break;
    case 2:
        for (; i < n; ++i)
            o[i] = uint8_t(row[i] - prev[i]);
        break;
    case 3:
        for (; i < n; ++i)
            o[i] = uint8_t(row[i] - ((row[i - bpp] + prev[i]) >> 1));
        break;
    default:
        for (; i < n; ++i)
            o[i] = uint8_t(row[i] - Paeth(row[i - bpp], prev[i], prev[i - bpp]));
    }
}

// Deflates filtered rows into IDAT chunks of idatSize bytes.
// Cuts a zlib stream given in parts into IDAT chunks of idatSize bytes (the last one shorter).
class TIdatChunker {
public:
    TIdatChunker(TGLDPNGWriteStream& out, int32_t idatSize)
        : FOut(out), FSize(size_t(std::max(1, idatSize))) {
        FBuffer.reserve(FSize);
    }
    void Add(const uint8_t* p, size_t n) {
        while (n > 0) {
            const size_t take = std::min(n, FSize - FBuffer.size());
            FBuffer.insert(FBuffer.end(), p, p + take);
            p += take;
            n -= take;
            if (FBuffer.size() == FSize) {
                FOut.Chunk(IDAT, FBuffer.data(), FSize);
                FBuffer.clear();
            }
        }
    }
    void Finish() {
        if (!FBuffer.empty()) FOut.Chunk(IDAT, FBuffer.data(), FBuffer.size());
        FBuffer.clear();
    }

private:
    TGLDPNGWriteStream& FOut;
    const size_t FSize;
    std::vector<uint8_t> FBuffer;
};

// One zlib stream of rows given in order, into IDAT chunks.
class TIdatDeflater {
public:
    TIdatDeflater(TIdatChunker& out, int32_t level) : FOut(out) {
        std::memset(&FZ, 0, sizeof(FZ));
        if (level < -1 || level > 9) level = Z_DEFAULT_COMPRESSION;
        if (deflateInit(&FZ, level) != Z_OK) Raise(WriteError);
    }
    ~TIdatDeflater() { deflateEnd(&FZ); }
    TIdatDeflater(const TIdatDeflater&) = delete;
    TIdatDeflater& operator=(const TIdatDeflater&) = delete;

    void Add(const uint8_t* data, int64_t n) { Run(data, n, Z_NO_FLUSH); }
    void Finish() {
        Run(nullptr, 0, Z_FINISH);
        FOut.Finish();
    }

private:
    void Run(const uint8_t* data, int64_t n, int flush) {
        FZ.next_in = const_cast<Bytef*>(data);
        FZ.avail_in = uInt(n);
        for (;;) {
            FZ.next_out = FBuffer.data();
            FZ.avail_out = uInt(FBuffer.size());
            const int ret = deflate(&FZ, flush);
            if (ret == Z_STREAM_ERROR) Raise(WriteError);
            FOut.Add(FBuffer.data(), FBuffer.size() - FZ.avail_out);
            if (FZ.avail_out == 0) continue;
            if (flush == Z_FINISH ? ret == Z_STREAM_END : FZ.avail_in == 0) break;
            if (ret != Z_OK && ret != Z_BUF_ERROR) Raise(WriteError);
        }
    }

    TIdatChunker& FOut;
    z_stream FZ;
    std::vector<uint8_t> FBuffer = std::vector<uint8_t>(65536);
};

// Filters rows first..last - 1 into out, each row's filter byte first.
using TFilterRowsProc = std::function<void(int32_t first, int32_t last, uint8_t* out)>;

// Filtered image data of at least this many bytes per piece; smaller data stays one zlib stream.
constexpr int64_t DeflatePieceBytes = int64_t(1) << 20;

// A raw deflate stream that one thread uses for piece after piece.
class TRawDeflate {
public:
    explicit TRawDeflate(int32_t level) : FLevel(level) { std::memset(&FZ, 0, sizeof(FZ)); }
    ~TRawDeflate() {
        if (FReady) deflateEnd(&FZ);
    }
    TRawDeflate(const TRawDeflate&) = delete;
    TRawDeflate& operator=(const TRawDeflate&) = delete;

    // The stream, fresh for the next piece.
    z_stream& Begin() {
        if (!FReady) {
            if (deflateInit2(&FZ, FLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) Raise(WriteError);
            FReady = true;
        } else if (deflateReset(&FZ) != Z_OK) {
            Raise(WriteError);
        }
        return FZ;
    }

private:
    const int32_t FLevel;
    z_stream FZ;
    bool FReady = false;
};

// One zlib stream of a large image's filtered rows, deflated in pieces on several threads: each piece
// is raw deflate primed with the last 32 KiB of the piece before, ended by a sync flush (the last by
// finish), so that the pieces joined make one valid stream. The pieces depend on the image alone, so
// the bytes are the same whatever the number of threads. Rows are filtered and deflated by the same
// workers, so filtering overlaps deflating; the calling thread writes the pieces in order.
class TPieceDeflater {
public:
    TPieceDeflater(int32_t rows, int64_t lineBytes, int32_t pieceRows, int32_t level,
                   const TFilterRowsProc& filter)
        : FRows(rows), FLineBytes(lineBytes), FPieceRows(pieceRows),
          FPieces((rows + pieceRows - 1) / pieceRows),
          FLevel(level < -1 || level > 9 ? Z_DEFAULT_COMPRESSION : level), FFilter(filter),
          FFiltered(size_t(FPieces), 0), FDeflated(size_t(FPieces), 0) {}

    void Run(int32_t threads, TIdatChunker& out) {
        threads = std::clamp(threads, 1, FPieces);
        // Room for every worker's piece and for the writer to lag behind a little.
        FSlots.resize(size_t(threads) + 3);
        std::vector<std::thread> workers;
        if (threads > 1) {
            try {
                for (int32_t i = 0; i < threads; ++i)
                    workers.emplace_back([this] { Work(); });
            } catch (...) {
                // No further thread to be had: those started do the work.
            }
        }
        try {
            TRawDeflate stream(FLevel);
            out.Add(Header().data(), 2);
            uint32_t adler = 1;
            for (int32_t k = 0; k < FPieces; ++k) {
                if (workers.empty()) {
                    Piece(k, stream);
                } else {
                    std::unique_lock lock(FMutex);
                    FChanged.wait(lock, [&] { return FFailed || FDeflated[size_t(k)] != 0; });
                    if (FFailed) break;
                }
                const TSlot& slot = Slot(k);
                out.Add(slot.Output.Data(), slot.Output.Size);
                adler = uint32_t(adler32_combine(adler, slot.Adler, z_off_t(slot.Input.Size)));
                {
                    std::lock_guard lock(FMutex);
                    FWritten = k + 1;
                }
                FChanged.notify_all();
            }
            if (!FFailed) {
                uint8_t tail[4];
                PutBE32(tail, adler);
                out.Add(tail, 4);
            }
        } catch (...) {
            Fail();
        }
        for (std::thread& t : workers)
            t.join();
        if (FError) std::rethrow_exception(FError);
    }

private:
    // Bytes left uninitialised: a piece's output buffer is far larger than what most images deflate to,
    // and clearing it would touch every page.
    struct TBuffer {
        std::unique_ptr<uint8_t[]> Memory;
        size_t Capacity = 0;
        size_t Size = 0;
        uint8_t* Data() const { return Memory.get(); }
        void Reserve(size_t n, bool keep) {
            if (n <= Capacity) return;
            std::unique_ptr<uint8_t[]> grown(new uint8_t[n]);
            if (keep && Size > 0) std::memcpy(grown.get(), Memory.get(), Size);
            Memory = std::move(grown);
            Capacity = n;
        }
    };
    struct TSlot {
        TBuffer Input;  // filtered rows
        TBuffer Output; // their raw deflate
        uint32_t Adler = 1;
    };

    // The two bytes zlib's deflateInit writes at this level.
    std::array<uint8_t, 2> Header() const {
        const int32_t level = FLevel == Z_DEFAULT_COMPRESSION ? 6 : FLevel;
        const uint32_t flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
        uint32_t header = (0x78u << 8) | (flags << 6);
        header += 31 - header % 31;
        return {uint8_t(header >> 8), uint8_t(header)};
    }

    TSlot& Slot(int32_t k) { return FSlots[size_t(k) % FSlots.size()]; }

    void Work() {
        TRawDeflate stream(FLevel);
        for (;;) {
            int32_t k;
            {
                std::unique_lock lock(FMutex);
                // A slot is free once its piece is written and the piece after it has its dictionary.
                const int32_t lag = int32_t(FSlots.size()) - 2;
                FChanged.wait(lock, [&] { return FFailed || FNext >= FPieces || FWritten >= FNext - lag; });
                if (FFailed || FNext >= FPieces) return;
                k = FNext++;
            }
            try {
                Piece(k, stream);
            } catch (...) {
                Fail();
                return;
            }
        }
    }

    void Piece(int32_t k, TRawDeflate& stream) {
        TSlot& slot = Slot(k);
        const int32_t first = k * FPieceRows;
        const int32_t last = std::min(first + FPieceRows, FRows);
        slot.Input.Reserve(size_t(int64_t(last - first) * FLineBytes), false);
        slot.Input.Size = size_t(int64_t(last - first) * FLineBytes);
        FFilter(first, last, slot.Input.Data());
        slot.Adler = Adler32(1, slot.Input.Data(), slot.Input.Size);
        {
            std::lock_guard lock(FMutex);
            FFiltered[size_t(k)] = 1;
        }
        FChanged.notify_all();

        z_stream& z = stream.Begin();
        if (k > 0) {
            {
                std::unique_lock lock(FMutex);
                FChanged.wait(lock, [&] { return FFailed || FFiltered[size_t(k - 1)] != 0; });
                if (FFailed) return;
            }
            // The slot before stays until this piece is written (see Work).
            const TBuffer& before = Slot(k - 1).Input;
            const size_t n = std::min<size_t>(before.Size, 32768);
            if (deflateSetDictionary(&z, before.Data() + before.Size - n, uInt(n)) != Z_OK) Raise(WriteError);
        }
        const int flush = k == FPieces - 1 ? Z_FINISH : Z_SYNC_FLUSH;
        TBuffer& output = slot.Output;
        output.Reserve(size_t(deflateBound(&z, uLong(slot.Input.Size))) + 64, false);
        z.next_in = slot.Input.Data();
        z.avail_in = uInt(slot.Input.Size);
        output.Size = 0;
        for (;;) {
            z.next_out = output.Data() + output.Size;
            z.avail_out = uInt(output.Capacity - output.Size);
            const int ret = deflate(&z, flush);
            output.Size = output.Capacity - z.avail_out;
            if (ret == Z_STREAM_ERROR) Raise(WriteError);
            if (flush == Z_FINISH ? ret == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) break;
            if (z.avail_out == 0)
                output.Reserve(output.Capacity * 2, true);
            else if (ret != Z_OK && ret != Z_BUF_ERROR)
                Raise(WriteError);
        }
        {
            std::lock_guard lock(FMutex);
            FDeflated[size_t(k)] = 1;
        }
        FChanged.notify_all();
    }

    void Fail() {
        {
            std::lock_guard lock(FMutex);
            if (!FError) FError = std::current_exception();
            FFailed = true;
        }
        FChanged.notify_all();
    }

    const int32_t FRows;
    const int64_t FLineBytes;
    const int32_t FPieceRows;
    const int32_t FPieces;
    const int32_t FLevel;
    const TFilterRowsProc FFilter;
    std::vector<TSlot> FSlots;
    std::mutex FMutex;
    std::condition_variable FChanged;
    // All below under FMutex.
    std::vector<uint8_t> FFiltered;
    std::vector<uint8_t> FDeflated;
    int32_t FNext = 0;
    int32_t FWritten = 0;
    std::atomic<bool> FFailed{false};
    std::exception_ptr FError;
};

} // namespace

void TGLDPNG::SaveToStream(TStream& stream) {
    WritePng(stream);
}

void TGLDPNG::WritePng(TStream& stream) {
    TDIB& image = GetImageBitmap();
    if (image.GetEmpty()) Raise(WriteError);
    const int32_t depth = GetDIBColorDepth(image);
    const int32_t w = image.Width, h = image.Height;
    TDIB* alpha = nullptr;
    if (HasAlpha && depth >= 15) {
        TDIB& a = GetAlphaBitmap();
        if (a.BitCount == 8 && a.Width == w && a.Height == h) alpha = &a;
    }
    TPngHeader hd;
    hd.Width = w;
    hd.Height = h;
    hd.Interlace = WriteInterlaced ? 1 : 0;
    if (depth <= 8) {
        hd.ColorType = 3;
        hd.Depth = depth;
    } else {
        hd.ColorType = alpha != nullptr ? 6 : 2;
        hd.Depth = 8;
    }
    image.UpdatePalette();
    const TColorTable& table = image.ImageColorTable();
    const int32_t paletteCount = depth <= 8 ? 1 << depth : 0;

    TGLDPNGWriteStream out(stream);
    out.Write(Signature, 8);
    std::vector<uint8_t> d;
    PutBE32(d, uint32_t(w));
    PutBE32(d, uint32_t(h));
    d.insert(d.end(), {uint8_t(hd.Depth), uint8_t(hd.ColorType), 0, 0, uint8_t(hd.Interlace)});
    out.Chunk(IHDR, d);

    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    const TPNGTime utc{uint16_t(t.tm_year + 1900), uint8_t(t.tm_mon + 1), uint8_t(t.tm_mday),
                       uint8_t(t.tm_hour),         uint8_t(t.tm_min),     uint8_t(t.tm_sec)};
    if (utc.Year != 0 && utc.Month >= 1 && utc.Month <= 12 && utc.Day >= 1 && utc.Day <= 31 &&
        utc.Hour < 24 && utc.Minute < 60 && utc.Second < 61) {
        d.clear();
        PutBE16(d, utc.Year);
        d.insert(d.end(), {utc.Month, utc.Day, utc.Hour, utc.Minute, utc.Second});
        out.Chunk(tIME, d);
    }
    auto text = [&](const char* keyword, const std::string& value) {
        d.assign(keyword, keyword + std::strlen(keyword));
        d.push_back(0);
        d.insert(d.end(), value.begin(), value.end());
        out.Chunk(tEXt, d);
    };
    if (!Comment.empty()) text("Comment", Utf8ToLatin1(Comment));
    text("Software", SoftwareText);
    d.assign({'G', 'L', 'D', '3', 0, 0, 0, 0});
    out.Chunk(qrNG, d);
    if (GIFControl[0] != 0 || GIFControl[1] != 0 || GIFControl[2] != 0) out.Chunk(gIFg, GIFControl.data(), 4);
    if (Gamma > 0 && Gamma * 100000 < 4294967296.0) {
        d.clear();
        PutBE32(d, uint32_t(Gamma * 100000));
        out.Chunk(gAMA, d);
    }
    if (Chromaticities[0] != 0 || Chromaticities[1] != 0) {
        d.clear();
        for (int32_t v : Chromaticities)
            PutBE32(d, uint32_t(v));
        out.Chunk(cHRM, d);
    }
    if (depth == 15 || depth == 16) {
        d.assign({5, uint8_t(depth == 15 ? 5 : 6), 5});
        if (alpha != nullptr) d.push_back(8);
        out.Chunk(sBIT, d);
    }
    if (hd.ColorType == 3) {
        d.clear();
        for (int32_t i = 0; i < paletteCount; ++i)
            d.insert(d.end(), {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue});
        out.Chunk(PLTE, d);
    }
    if (BackgroundColor != -1) {
        d.clear();
        if (hd.ColorType == 3) {
            const int32_t index = (BackgroundColor & PngIndexFlag)
                                      ? BackgroundColor & 0xFFFFFF
                                      : NearestQuadIndex(table.data(), paletteCount, BackgroundColor);
            if (index >= 0 && index < paletteCount) d.push_back(uint8_t(index));
        } else if (!(BackgroundColor & PngIndexFlag)) {
            PutBE16(d, BackgroundColor & 0xFF);
            PutBE16(d, (BackgroundColor >> 8) & 0xFF);
            PutBE16(d, (BackgroundColor >> 16) & 0xFF);
        }
        if (!d.empty()) out.Chunk(bKGD, d);
    }
    if (alpha == nullptr) {
        d.clear();
        const int32_t key = FTransparentColor;
        if (hd.ColorType == 3) {
            if (key == -1) {
                if (std::any_of(PaletteAlpha.begin(), PaletteAlpha.begin() + paletteCount,
                                [](uint8_t v) { return v != 255; }))
                    d.assign(PaletteAlpha.begin(), PaletteAlpha.begin() + paletteCount);
            } else {
                const int32_t index =
                    (key & PngIndexFlag) ? key & 0xFFFFFF : NearestQuadIndex(table.data(), paletteCount, key);
                if (index >= 0 && index < paletteCount) {
                    d.assign(PaletteAlpha.begin(), PaletteAlpha.begin() + index + 1);
                    d[size_t(index)] = 0;
                }
            }
        } else if (key != -1 && !(key & PngIndexFlag)) {
            PutBE16(d, key & 0xFF);
            PutBE16(d, (key >> 8) & 0xFF);
            PutBE16(d, (key >> 16) & 0xFF);
        }
        if (!d.empty()) out.Chunk(tRNS, d);
    }
    if (PixelsPerUnitX > 0 && PixelsPerUnitY > 0) {
        d.clear();
        PutBE32(d, uint32_t(PixelsPerUnitX));
        PutBE32(d, uint32_t(PixelsPerUnitY));
        d.push_back(PixelUnit);
        out.Chunk(pHYs, d);
    }

    // Image data.
    const int64_t fullBytes = hd.RowBytes(w);
    const int32_t bpp = std::max(1, hd.PixelBits() / 8);
    const auto rowSize = static_cast<size_t>(fullBytes);
    std::vector<uint8_t> full(rowSize), passRow(rowSize), prevRow(rowSize + 1);
    std::vector<uint8_t> best(rowSize + 1), trial(rowSize + 1);
    const uint8_t* top = image.GetTopPBitsReadOnly();
    const int64_t next = image.NextLine;
    const uint8_t* alphaTop = alpha != nullptr ? alpha->GetTopPBitsReadOnly() : nullptr;
    const int64_t alphaNext = alpha != nullptr ? alpha->NextLine : 0;

    // Row y of the image as PNG samples, into o (fullBytes long).
    auto buildRowInto = [&](int32_t y, uint8_t* o) {
        const uint8_t* src = top + y * next;
        if (hd.ColorType == 3) {
            std::memcpy(o, src, size_t(fullBytes));
            return;
        }
        const uint8_t* a = alphaTop != nullptr ? alphaTop + y * alphaNext : nullptr;
        const int32_t n = a != nullptr ? 4 : 3;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = o + int64_t(x) * n;
            if (depth == 15 || depth == 16) {
                uint32_t r, g, b;
                ExpandWord(GetLE16(src + 2 * x), depth, r, g, b);
                p[0] = uint8_t(r);
                p[1] = uint8_t(g);
                p[2] = uint8_t(b);
            } else {
                const uint8_t* s = src + int64_t(x) * (depth / 8);
                p[0] = s[2];
                p[1] = s[1];
                p[2] = s[0];
            }
            if (a != nullptr) p[3] = uint8_t(255 - a[x]);
        }
    };
    auto buildRow = [&](int32_t y) { buildRowInto(y, full.data()); };
    const int32_t pixelBits = hd.PixelBits();

    // The filtered row (filter byte first) of row over prev: written into out, or left in scratch and
    // returned there when the adaptive choice ends on it. Used by both row loops below, so they
    // write the same bytes.
    const uint8_t mode = FilterMode;
    auto chooseFilter = [&, mode](const uint8_t* row, const uint8_t* prev, int64_t rb, uint8_t* out,
                                  uint8_t* scratch) -> uint8_t* {
        if (mode >= pfNone && mode <= pfPaeth) {
            FilterRow(uint8_t(mode - 1), row, prev, rb, bpp, out);
            return out;
        }
        FilterRow(0, row, prev, rb, bpp, out);
        if (mode != pfAdaptive) return out;
        uint8_t* best = out;
        uint8_t* trial = scratch;
        int32_t bestScore = ScoreRow(best, rb + 1, pixelBits);
        bool done = bestScore == -1 || depth == 4;
        if (!done && (depth == 1 || depth == 8)) bestScore *= 2;
        for (uint8_t f = 1; f <= 4 && !done; ++f) {
            FilterRow(f, row, prev, rb, bpp, trial);
            const int32_t score = ScoreRow(trial, rb + 1, pixelBits);
            if (score == -1 || score > bestScore) {
                std::swap(best, trial);
                bestScore = score;
                if (score == -1) done = true;
            }
        }
        return best;
    };

    const int32_t passes = hd.Interlace ? 7 : 1;
    const int64_t lineBytes = fullBytes + 1;
    const auto pieceRows =
        static_cast<int32_t>(std::clamp<int64_t>((DeflatePieceBytes + lineBytes - 1) / lineBytes, 1, h));
    TIdatChunker chunker(out, IDATSize);
    if (passes == 1 && pieceRows < h) {
        auto filterRows = [&](int32_t first, int32_t last, uint8_t* o) {
            std::vector<uint8_t> a(rowSize, 0), b(rowSize), scratch(rowSize + 1);
            uint8_t* prev = a.data();
            uint8_t* row = b.data();
            if (first > 0) buildRowInto(first - 1, prev);
            for (int32_t y = first; y < last; ++y, o += lineBytes) {
                buildRowInto(y, row);
                const uint8_t* chosen = chooseFilter(row, prev, fullBytes, o, scratch.data());
                if (chosen != o) std::memcpy(o, chosen, size_t(lineBytes));
                std::swap(prev, row);
            }
        };
        const int32_t threads = RasterThreadsFor(h, int64_t(w) * h);
        TPieceDeflater(h, lineBytes, pieceRows, CompressionLevel, filterRows).Run(threads, chunker);
        chunker.Finish();
        out.Chunk(IEND, nullptr, 0);
        out.Flush();
        return;
    }
    TIdatDeflater deflater(chunker, CompressionLevel);
    if (passes == 1) {
        // Rows are built and filtered on every core a band at a time (each from its own row and the
        // one above); zlib takes them in order, as one row at a time would give them.
        const int64_t rb = fullBytes;
        const int32_t bandRows =
            static_cast<int32_t>(std::clamp<int64_t>((int64_t(4) << 20) / (rb + 1), 1, std::max(h, 1)));
        std::vector<uint8_t> raw(size_t(bandRows) * rowSize), filtered(size_t(bandRows) * (rowSize + 1));
        std::vector<uint8_t> above(rowSize, 0); // the raw row above the band (0s above the first)
        for (int32_t y0 = 0; y0 < h; y0 += bandRows) {
            const int32_t n = std::min(bandRows, h - y0);
            SplitRows(n, int64_t(w) * h, [&](int32_t first, int32_t last) {
                std::vector<uint8_t> scratch(rowSize + 1), prevOwn;
                const uint8_t* prev = above.data();
                if (first > 0) {
                    // The row above belongs to another band: built again here rather than waited for.
                    prevOwn.resize(rowSize);
                    buildRowInto(y0 + first - 1, prevOwn.data());
                    prev = prevOwn.data();
                }
                for (int32_t i = first; i < last; ++i) {
                    uint8_t* row = raw.data() + size_t(i) * rowSize;
                    buildRowInto(y0 + i, row);
                    uint8_t* o = filtered.data() + size_t(i) * (rowSize + 1);
                    const uint8_t* chosen = chooseFilter(row, prev, rb, o, scratch.data());
                    if (chosen != o) std::memcpy(o, chosen, rowSize + 1);
                    prev = row;
                }
            });
            for (int32_t i = 0; i < n; ++i)
                deflater.Add(filtered.data() + size_t(i) * (rowSize + 1), rb + 1);
            std::memcpy(above.data(), raw.data() + size_t(n - 1) * rowSize, rowSize);
        }
    }
    for (int32_t pass = 0; pass < passes && passes > 1; ++pass) {
        const int32_t* a7 = hd.Interlace ? Adam7[pass] : nullptr;
        const int32_t x0 = a7 ? a7[0] : 0, y0 = a7 ? a7[1] : 0;
        const int32_t xs = a7 ? a7[2] : 1, ys = a7 ? a7[3] : 1;
        const int32_t pw = PassSize(w, x0, xs), ph = PassSize(h, y0, ys);
        if (pw == 0 || ph == 0) continue;
        const int64_t rb = hd.RowBytes(pw);
        std::fill(prevRow.begin(), prevRow.end(), uint8_t(0));
        for (int32_t y = 0; y < ph; ++y) {
            buildRow(y0 + y * ys);
            const uint8_t* row = full.data();
            if (a7 != nullptr) {
                std::fill(passRow.begin(), passRow.begin() + rb, uint8_t(0));
                if (pixelBits >= 8) {
                    const int32_t pb = pixelBits / 8;
                    for (int32_t i = 0; i < pw; ++i)
                        std::memcpy(&passRow[size_t(i) * pb], &full[size_t(x0 + i * xs) * pb], size_t(pb));
                } else {
                    for (int32_t i = 0; i < pw; ++i) {
                        const uint32_t v = Sample(full.data(), pixelBits, x0 + i * xs);
                        SetPacked(passRow.data(), pixelBits == 1 ? 1 : 4, i, v);
                    }
                }
                row = passRow.data();
            }
            const uint8_t* chosen = chooseFilter(row, prevRow.data(), rb, best.data(), trial.data());
            deflater.Add(chosen, rb + 1);
            std::memcpy(prevRow.data(), row, size_t(rb));
        }
    }
    deflater.Finish();
    out.Chunk(IEND, nullptr, 0);
    out.Flush();
}

void TGLDPNG::Assign(TGraphic* source) {
    if (auto* png = dynamic_cast<TGLDPNG*>(source)) {
        if (png == this) return;
        GetImageBitmap().Assign(&png->GetImageBitmap());
        GetAlphaBitmap().Assign(&png->GetAlphaBitmap());
        HasAlpha = png->HasAlpha;
        BackgroundColor = png->BackgroundColor;
        Comment = png->Comment;
        Gamma = png->Gamma;
        SignificantBits = png->SignificantBits;
        PixelUnit = png->PixelUnit;
        PixelsPerUnitX = png->PixelsPerUnitX;
        PixelsPerUnitY = png->PixelsPerUnitY;
        Chromaticities = png->Chromaticities;
        GIFControl = png->GIFControl;
        Time = png->Time;
        Interlaced = png->Interlaced;
        IsGrey = png->IsGrey;
        ColorDepth = png->ColorDepth;
        UserDataFlag = png->UserDataFlag;
        GreyAlphaFlag = png->GreyAlphaFlag;
        PaletteAlpha = png->PaletteAlpha;
        CompressionLevel = png->CompressionLevel;
        FilterMode = png->FilterMode;
        WriteInterlaced = png->WriteInterlaced;
        IDATSize = png->IDATSize;
        KeepLowDepth = png->KeepLowDepth;
        SetTransparentColor(png->FTransparentColor);
        Changed();
        return;
    }
    GetImageBitmap().Assign(source);
    Changed();
}

void TGLDPNG::AssignTo(TGraphic& dest) {
    dest.Assign(&GetImageBitmap());
}

void TGLDPNG::Draw(TCanvas& canvas, const TRect& rect) {
    GetImageBitmap().Draw(canvas, rect);
}

bool TGLDPNG::GetEmpty() {
    return GetImageBitmap().GetEmpty();
}
int32_t TGLDPNG::GetWidth() {
    return GetImageBitmap().Width;
}
int32_t TGLDPNG::GetHeight() {
    return GetImageBitmap().Height;
}
void TGLDPNG::SetWidth(int32_t value) {
    if (!GetImageBitmap().GetEmpty()) GetImageBitmap().SetWidth(value);
    if (!GetAlphaBitmap().GetEmpty()) GetAlphaBitmap().SetWidth(value);
}
void TGLDPNG::SetHeight(int32_t value) {
    if (!GetImageBitmap().GetEmpty()) GetImageBitmap().SetHeight(value);
    if (!GetAlphaBitmap().GetEmpty()) GetAlphaBitmap().SetHeight(value);
}

void TGLDPNG::SetTransparentColor(int32_t value) {
    FTransparentColor = value;
    SetTransparent(value != -1 && !GetImageBitmap().GetEmpty());
}

void TGLDPNG::SetImageTarget(TDIB* bitmap) {
    FImageTarget = bitmap;
}
void TGLDPNG::SetAlphaTarget(TDIB* bitmap) {
    FAlphaTarget = bitmap;
}

// ---- conversions ----

bool AssignAlphaFromPNG(TDIBSurface& surface, TDIB& alpha) {
    if (alpha.Width != surface.Width || alpha.Height != surface.Height) return false;
    surface.CreateAlpha();
    for (int32_t y = 0; y < surface.Height; ++y) {
        const uint8_t* a = alpha.GetScanLineReadOnly(y);
        uint8_t* d = surface.AlphaPlane->GetScanLine(y);
        for (int32_t x = 0; x < surface.Width; ++x)
            d[x] = uint8_t(255 - a[x]);
    }
    return true;
}

void AssignFromPNG(TDIBSurface& surface, TGLDPNG& png) {
    TDIB& image = png.GetImageBitmap();
    surface.ShareFrom(image);
    if (image.BitCount <= 8) {
        // Entries past the depth's count mean nothing.
        for (int32_t i = 1 << image.BitCount; i < 256; ++i)
            surface.ColorTable[i] = TRGBQuad{};
        surface.UpdatePalette();
    }
}

void AssignToPNG(TDIBSurface& surface, TGLDPNG& png, int32_t key, int32_t background, TDIB* alphaImage) {
    TDIB& image = png.GetImageBitmap();
    image.Assign(&surface);
    png.KeepLowDepth = true;
    const int32_t depth = GetDIBColorDepth(surface);
    if (alphaImage != nullptr && alphaImage->BitCount == 8 && alphaImage->Width == surface.Width &&
        alphaImage->Height == surface.Height) {
        // Alpha is written with true colour only.
        if (depth <= 8) image.SetBitCount(24);
        png.HasAlpha = true;
        TDIB& alpha = png.GetAlphaBitmap();
        alpha.Clear();
        alpha.PixelFormat = PixelFormat888();
        alpha.SetSize(surface.Width, surface.Height, 8);
        alpha.ColorTable = alphaImage->ImageColorTable();
        alpha.UpdatePalette();
        for (int32_t y = 0; y < surface.Height; ++y) {
            const uint8_t* s = alphaImage->GetScanLineReadOnly(y);
            uint8_t* d = alpha.GetScanLine(y);
            for (int32_t x = 0; x < surface.Width; ++x)
                d[x] = uint8_t(255 - s[x]);
        }
        png.SetTransparentColor(-1);
    } else {
        png.HasAlpha = false;
        if (key >= 0) {
            if (depth == 15 || depth == 16) {
                // Expanded as the writer expands the pixels, so the key matches them in any decoder.
                uint32_t r, g, b;
                ExpandWord(uint32_t(key), depth, r, g, b);
                png.SetTransparentColor(ColorValue(r, g, b));
            } else if (depth > 8) {
                uint8_t r, g, b;
                surface.PixelToRGB(uint32_t(key), r, g, b, true);
                png.SetTransparentColor(ColorValue(r, g, b));
            } else {
                png.SetTransparentColor(PngIndexFlag + key);
            }
        } else {
            png.SetTransparentColor(-1);
        }
    }
    // A colour value at every depth: palette images write the nearest entry.
    png.BackgroundColor = background < 0 ? -1 : background & 0xFFFFFF;
}

// ---- the document's file registry ----

namespace {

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
    return result;
}

bool WritePngFrame(TFrame& frame, const std::string& fileName, TFrameSaveParams& params) {
    frame.Layers->Refresh();
    TDIBSurface image;
    image.SetSwappable(false);
    int32_t key = -1;
    TDIB* alpha = nullptr;
    if (params.Alpha) {
        frame.RenderTo(image);
        alpha = image.AlphaPlane.get();
    } else {
        // Only read from here on: the composite's pixels are shared, not copied.
        image.ShareFrom(*frame.Layers->Composite->Surface);
        image.FreeAlpha();
        key = frame.TransColor;
    }
    const int32_t background = frame.Owner != nullptr ? frame.Owner->BGColor : -1;
    TGLDPNG png;
    AssignToPNG(image, png, key, background, alpha);
    png.CompressionLevel = Z_DEFAULT_COMPRESSION;
    png.FilterMode = pfAdaptive;
    png.WriteInterlaced = false;
    png.SaveToFile(fileName);
    params.ImageIndex = 0;
    return true;
}

} // namespace

void RegisterPngFormat() {
    RegisterImageReader("png", [](const std::string& fileName, TSaveOption& options, bool) {
        return ReadPngImage(fileName, options);
    });
    RegisterFrameWriter("png",
                        [](TFrame& frame, const std::string& fileName, const std::string&,
                           TFrameSaveParams& params) { return WritePngFrame(frame, fileName, params); });
}

void UnregisterPngFormat() {
    RegisterImageReader("png", {});
    RegisterFrameWriter("png", {});
}

// ---- helpers ----

int64_t RowBytesAligned(int64_t width, int32_t bits) {
    return ((width * bits + 7) / 8 + 3) & ~int64_t(3);
}

int32_t NearestQuadIndex(const TRGBQuad* quads, int32_t count, int32_t color) {
    const int32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    int32_t best = -1, bestDistance = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t distance =
            std::abs(quads[i].rgbRed - r) + std::abs(quads[i].rgbGreen - g) + std::abs(quads[i].rgbBlue - b);
        if (distance == 0) return i;
        if (best < 0 || distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
}

int32_t NearestPaletteIndex(TPaletteHandle palette, int32_t color) {
    TRGBQuad quads[256];
    const int32_t count = GetPaletteQuads(palette, quads);
    return NearestQuadIndex(quads, count, color);
}

TPaletteHandle CreatePaletteFromQuads(const TRGBQuad* quads, int32_t count) {
    return PaletteManager().CreatePalette(quads, std::clamp(count, 0, 256));
}

int32_t PaletteEntryColor(TPaletteHandle palette, int32_t index) {
    TPaletteEntry entries[256];
    const int32_t count = PaletteManager().GetPaletteEntries(palette, entries, 256);
    if (index < 0 || index >= count) return -1;
    return ColorValue(entries[index].peRed, entries[index].peGreen, entries[index].peBlue);
}

int32_t GetPaletteQuads(TPaletteHandle palette, TRGBQuad* quads) {
    TPaletteEntry entries[256];
    const int32_t count = PaletteManager().GetPaletteEntries(palette, entries, 256);
    for (int32_t i = 0; i < count; ++i)
        quads[i] = MakeRGBQuad(entries[i].peRed, entries[i].peGreen, entries[i].peBlue);
    return count;
}

int32_t MakeGreyPalette(TRGBQuad* quads, int32_t bitDepth) {
    const int32_t bits = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 ? bitDepth : 8;
    const int32_t count = 1 << bits;
    const int32_t step = 255 / (count - 1);
    for (int32_t i = 0; i < count; ++i)
        quads[i] = MakeRGBQuad(uint8_t(i * step), uint8_t(i * step), uint8_t(i * step));
    return count;
}

} // namespace vell
