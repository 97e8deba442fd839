/*
 * Encodes a bitmap as a PNG: signature, header and descriptive chunks first, then the pixels as
 * IDAT chunks, then IEND. Each row is rebuilt from the DIB in PNG sample order, filtered against
 * the row above it and deflated, in parallel bands for a plain image or through a single zlib
 * stream for the seven interlace passes. Both routes share the row builder and the filter choice
 * and end in the same chunker, which cuts the compressed bytes into IDAT chunks. Output collects
 * in a write buffer that has to be flushed after the last chunk. A document frame is saved by
 * rendering it to a surface, handing that to the PNG object and running the same encoder.
 */
#include "formats/Png.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/FrameExport.h"
#include "formats/PngChunks.h"
#include "formats/PngDeflate.h"
#include "platform/ByteOrder.h"
#include "platform/MathUtil.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"

namespace vell {

using namespace png;

namespace {

#ifdef __SSE2__
// Paeth's choice on 16-bit lanes (values 0..255): pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; a wins
// ties, then b.
inline __m128i PaethSse2(__m128i a, __m128i b, __m128i c) {
    // SSE2 has no 16-bit absolute value, so each distance is the larger of v and -v. With a=10,
    // b=20, c=15: bc=5, ac=-5, abc=0, so pa=5, pb=5, pc=0 and c is taken.
    const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(-1);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i abc = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(abc, _mm_sub_epi16(zero, abc));
    // The three masks exclude one another and together cover every lane, so the masked values can
    // simply be ORed together.
    const __m128i takeA =
        _mm_andnot_si128(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), all);
    const __m128i takeB = _mm_andnot_si128(_mm_or_si128(takeA, _mm_cmpgt_epi16(pb, pc)), all);
    const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), all);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                        _mm_and_si128(takeC, c));
}
#endif

// tEXt holds Latin-1 without zero bytes: characters beyond it become '?'.
std::string Utf8ToLatin1(const std::string& s) {
    // The lead byte gives the length and the top bits, each following byte adds six more. C3 A9
    // gives 3, then (3 << 6) | 0x29 = 233, which fits one Latin-1 byte. A stray continuation byte
    // counts as one '?'.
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
        // In a sequence cut off by the end of the string, the last step of this loop is past the
        // end, so the whole character comes out as a single '?'.
        for (size_t k = 1; k < len; ++k)
            code = i + k < s.size() ? (code << 6) | (uint8_t(s[i + k]) & 0x3F) : '?';
        i += len;
        // Zero is dropped, not replaced: in a tEXt chunk a zero byte separates the keyword from
        // the text.
        if (code == 0) continue;
        out.push_back(code <= 0xFF ? char(code) : '?');
    }
    return out;
}

} // namespace

// ---- writing ----

// Collects output in a 64 KiB buffer; big blocks go straight through.
class TGLDPNGWriteStream {
public:
    explicit TGLDPNGWriteStream(TStream& stream) : FStream(stream) { FBuffer.reserve(65536); }
    // Destruction writes nothing: bytes still in the buffer reach the stream only through Flush,
    // so it has to be called after the last chunk.
    ~TGLDPNGWriteStream() = default;
    void Write(const uint8_t* p, size_t n) {
        if (n >= 65520) {
            // What is buffered comes before this block, so it must go out first to keep the order.
            Flush();
            FStream.WriteBuffer(p, int64_t(n));
            return;
        }
        // Blocks that get here are under 65520 bytes, so after a flush they fit, and the buffer
        // never grows past what was reserved.
        if (FBuffer.size() + n > 65536) Flush();
        FBuffer.insert(FBuffer.end(), p, p + n);
    }
    void Chunk(uint32_t type, const uint8_t* data, size_t n) {
        uint8_t head[8];
        PutBE32(head, uint32_t(n));
        PutBE32(head + 4, type);
        // The CRC covers the type and the data but not the length, hence the start at head + 4.
        uLong crc = crc32(0, head + 4, 4);
        // zlib's crc32 returns its starting value when given a null pointer, which would lose the
        // CRC of the type; IEND comes here with null and 0.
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
    // One pass over the histogram finds the number of distinct bytes and the three highest counts,
    // t1 >= t2 >= t3.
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
    // Few different values, or one value filling 90% of the row, is good enough to end the search.
    // The filter byte is among the n bytes counted.
    if (distinct <= 8 || t1 * 100.0 / double(n) >= 90) return -1;
    // Few distinct values weigh most, the share of the commonest ones decides between near equals.
    // For n=300, 20 distinct values and top counts 60, 30, 15, whole-byte pixels score 200/20*1000
    // + 105/300*1000 = 10350; below 8 bits a pixel it is 200/20*1500 + 90/300*1000 = 15300.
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
    // Stops when fewer than 16 bytes are left, so no load or store goes past the row; the caller's
    // byte loop does the rest.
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
            // PNG rounds the average down, the instruction rounds it up. For 3 and 4 it gives 4;
            // the lowest bits differ, so 1 comes off and 3 remains.
            pred = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        } else {
            const __m128i a = load(row + i - bpp), b = load(prev + i), c = load(prev + i - bpp);
            // Widened to 16 bits because a + b - 2c runs from -510 to 510. The results are again
            // 0..255, so the saturating pack below changes none of them.
            const __m128i lo =
                PaethSse2(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
            const __m128i hi =
                PaethSse2(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
            pred = _mm_packus_epi16(lo, hi);
        }
        // The subtraction wraps modulo 256, and the reader's wrapping addition undoes it exactly.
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
    // Any other type is written as 0 with the bytes copied, so the type byte always matches what
    // was done to the row.
    if (filter < 1 || filter > 4) {
        std::memcpy(o, row, size_t(n));
        out[0] = 0;
        return;
    }
    // The first pixel has no left neighbour (0): Sub keeps it, Average halves the byte above, Paeth
    // takes the byte above.
    const int64_t head = std::min<int64_t>(bpp, n);
    // Up shares the last case with Paeth. For the first row of an image or pass, prev must be all
    // zeros, as PNG defines the row above it.
    for (int64_t i = 0; i < head; ++i)
        o[i] = uint8_t(row[i] - (filter == 1 ? 0 : filter == 3 ? prev[i] >> 1 : prev[i]));
    int64_t i = head;
#ifdef __SSE2__
    i = FilterBytesSse2(filter, row, prev, n, bpp, o, i);
#endif
    // Finishes what the vector loop left, at most 15 bytes, or the whole row after the first pixel
    // where there is no SSE2. The formulas must agree with the vector ones, or the result would
    // depend on the build.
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
    // A size of at least 1 is needed: with 0, Add would take nothing on each turn and never end.
    TIdatChunker(TGLDPNGWriteStream& out, int32_t idatSize)
        : FOut(out), FSize(size_t(std::max(1, idatSize))) {
        FBuffer.reserve(FSize);
    }
    // Input parts and chunks need not line up. With a size of 8192, one call of 20000 bytes writes
    // two full chunks and keeps 3616 bytes for the next call or Finish.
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
    // After an exact multiple of the size the buffer is empty and no empty IDAT is written.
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
        // The zeroed zalloc, zfree and opaque fields make zlib use its own allocator; deflateInit
        // reads them, so this comes first.
        std::memset(&FZ, 0, sizeof(FZ));
        // Levels outside zlib's range of -1 to 9 fall back to its default instead of failing.
        if (level < -1 || level > 9) level = Z_DEFAULT_COMPRESSION;
        if (deflateInit(&FZ, level) != Z_OK) Raise(WriteError);
    }
    ~TIdatDeflater() { deflateEnd(&FZ); }
    TIdatDeflater(const TIdatDeflater&) = delete;
    TIdatDeflater& operator=(const TIdatDeflater&) = delete;

    void Add(const uint8_t* data, int64_t n) { Run(data, n, Z_NO_FLUSH); }
    // The order matters: Z_FINISH pushes the last compressed bytes and the Adler-32 into the
    // chunker, and only then may the chunker write its short last chunk. No rows can be added
    // afterwards.
    void Finish() {
        Run(nullptr, 0, Z_FINISH);
        FOut.Finish();
    }

private:
    // Takes in the whole input before it returns, so the caller may reuse its row buffer at once.
    // Often little or nothing comes out for a row, as deflate holds data back until a block is
    // ready.
    void Run(const uint8_t* data, int64_t n, int flush) {
        FZ.next_in = const_cast<Bytef*>(data);
        FZ.avail_in = uInt(n);
        for (;;) {
            FZ.next_out = FBuffer.data();
            FZ.avail_out = uInt(FBuffer.size());
            const int ret = deflate(&FZ, flush);
            if (ret == Z_STREAM_ERROR) Raise(WriteError);
            FOut.Add(FBuffer.data(), FBuffer.size() - FZ.avail_out);
            // A full output buffer may mean more is waiting inside zlib, even with all input
            // taken, so deflate is called again.
            if (FZ.avail_out == 0) continue;
            // Tested before the error check: when the call before had filled the buffer exactly,
            // this one may return Z_BUF_ERROR for having nothing to do, which is a normal end.
            if (flush == Z_FINISH ? ret == Z_STREAM_END : FZ.avail_in == 0) break;
            if (ret != Z_OK && ret != Z_BUF_ERROR) Raise(WriteError);
        }
    }

    TIdatChunker& FOut;
    z_stream FZ;
    std::vector<uint8_t> FBuffer = std::vector<uint8_t>(65536);
};

} // namespace

void TGLDPNG::SaveToStream(TStream& stream) {
    WritePng(stream);
}

// The chunk order below is partly fixed by PNG: IHDR first; gAMA, cHRM and sBIT before PLTE; bKGD
// and tRNS after PLTE; all of these and pHYs before the first IDAT.
void TGLDPNG::WritePng(TStream& stream) {
    TDIB& image = GetImageBitmap();
    if (image.GetEmpty()) Raise(WriteError);
    const int32_t depth = GetDIBColorDepth(image);
    const int32_t w = image.Width, h = image.Height;
    TDIB* alpha = nullptr;
    // The alpha as a surface's plane holds it (255 opaque), not as the alpha bitmap (0 opaque).
    bool planeAlpha = false;
    // Palette images carry transparency in tRNS instead, so alpha is looked for from 15 bits up. A
    // source of another size or depth is passed over, and the plane goes before the alpha bitmap.
    if (depth >= 15) {
        auto fits = [&](TDIB* a) {
            return a != nullptr && a->BitCount == 8 && a->Width == w && a->Height == h;
        };
        if (fits(FAlphaPlane)) {
            alpha = FAlphaPlane;
            planeAlpha = true;
        } else if (HasAlpha && fits(&GetAlphaBitmap())) {
            alpha = &GetAlphaBitmap();
        }
    }
    // The pixel written where the plane is 0, as little-endian bytes.
    const bool clearOwn = planeAlpha && FClearPixel >= 0;
    uint8_t clearBytes[4];
    PutLE32(clearBytes, uint32_t(FClearPixel));
    TPngHeader hd;
    hd.Width = w;
    hd.Height = h;
    hd.Interlace = WriteInterlaced ? 1 : 0;
    // Palette images keep their depth, so their rows can be copied as they are. Everything deeper
    // becomes 8-bit samples, RGBA (6) with alpha and RGB (2) without.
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
    // Payload buffer shared by the chunks below; each one has to clear or assign it first.
    std::vector<uint8_t> d;
    PutBE32(d, uint32_t(w));
    PutBE32(d, uint32_t(h));
    // The two zeros are the compression and filter methods, for which PNG defines only 0.
    d.insert(d.end(), {uint8_t(hd.Depth), uint8_t(hd.ColorType), 0, 0, uint8_t(hd.Interlace)});
    out.Chunk(IHDR, d);

    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    const TPNGTime utc{uint16_t(t.tm_year + 1900), uint8_t(t.tm_mon + 1), uint8_t(t.tm_mday),
                       uint8_t(t.tm_hour),         uint8_t(t.tm_min),     uint8_t(t.tm_sec)};
    // A second of 60 is let through, since PNG allows for leap seconds.
    if (utc.Year != 0 && utc.Month >= 1 && utc.Month <= 12 && utc.Day >= 1 && utc.Day <= 31 &&
        utc.Hour < 24 && utc.Minute < 60 && utc.Second < 61) {
        d.clear();
        PutBE16(d, utc.Year);
        d.insert(d.end(), {utc.Month, utc.Day, utc.Hour, utc.Minute, utc.Second});
        out.Chunk(tIME, d);
    }
    // Keyword, a zero byte, then the text without a terminator: the chunk length marks its end.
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
    // gAMA holds the value times 100000, so 0.5 becomes 50000. The upper bound keeps the product
    // within 32 bits, where the conversion is defined.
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
    // The samples are widened to 8 bits, so sBIT tells readers how many bits of each channel were
    // there to begin with: 5, 5, 5 or 5, 6, 5.
    if (depth == 15 || depth == 16) {
        d.assign({5, uint8_t(depth == 15 ? 5 : 6), 5});
        if (alpha != nullptr) d.push_back(8);
        out.Chunk(sBIT, d);
    }
    if (hd.ColorType == 3) {
        d.clear();
        // All 1 << depth entries are written, so no pixel value can point past the palette.
        for (int32_t i = 0; i < paletteCount; ++i)
            d.insert(d.end(), {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue});
        out.Chunk(PLTE, d);
    }
    if (BackgroundColor != -1) {
        d.clear();
        if (hd.ColorType == 3) {
            // A colour value is either a flagged palette index in its low 24 bits or a real
            // colour, which is matched to the nearest entry. An index out of range leaves d empty
            // and the chunk is left out.
            const int32_t index = (BackgroundColor & PngIndexFlag)
                                      ? BackgroundColor & 0xFFFFFF
                                      : NearestQuadIndex(table.data(), paletteCount, BackgroundColor);
            if (index >= 0 && index < paletteCount) d.push_back(uint8_t(index));
        } else if (!(BackgroundColor & PngIndexFlag)) {
            // Red is in the low byte, and PNG wants 16 bits a channel here even for 8-bit samples:
            // 0xFF8040 is written as 00 40 00 80 00 FF.
            PutBE16(d, BackgroundColor & 0xFF);
            PutBE16(d, (BackgroundColor >> 8) & 0xFF);
            PutBE16(d, (BackgroundColor >> 16) & 0xFF);
        }
        if (!d.empty()) out.Chunk(bKGD, d);
    }
    // PNG forbids tRNS next to a full alpha channel, so the key colour and palette alphas count
    // only without one.
    if (alpha == nullptr) {
        d.clear();
        const int32_t key = FTransparentColor;
        if (hd.ColorType == 3) {
            if (key == -1) {
                // Without a key, the palette's own alphas are written if at least one entry is not
                // fully opaque.
                if (std::any_of(PaletteAlpha.begin(), PaletteAlpha.begin() + paletteCount,
                                [](uint8_t v) { return v != 255; }))
                    d.assign(PaletteAlpha.begin(), PaletteAlpha.begin() + paletteCount);
            } else {
                const int32_t index =
                    (key & PngIndexFlag) ? key & 0xFFFFFF : NearestQuadIndex(table.data(), paletteCount, key);
                if (index >= 0 && index < paletteCount) {
                    // The table may stop early, as PNG takes missing entries as opaque. For index
                    // 3, four bytes are written: the alphas of entries 0 to 2 and a 0 for the key.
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
    // The filters look back one whole pixel, or one byte when pixels are smaller than that: 1 bit
    // gives 1 / 8 = 0, raised to 1.
    const int32_t bpp = std::max(1, hd.PixelBits() / 8);
    const auto rowSize = static_cast<size_t>(fullBytes);
    // Working rows of the interlaced loop, sized for the full width, which no pass exceeds. The
    // band workers below allocate their own, since they may run at the same time.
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
            // A DIB packs palette pixels leftmost first from the high bits, as PNG does. Copying
            // fullBytes leaves out the padding at the end of the DIB row.
            std::memcpy(o, src, size_t(fullBytes));
            return;
        }
        const uint8_t* a = alphaTop != nullptr ? alphaTop + y * alphaNext : nullptr;
        if (planeAlpha && (depth == 24 || depth == 32)) {
            PackAlphaRow(src, depth / 8, a, w, clearOwn ? FClearPixel : -1, true, o);
            return;
        }
        const int32_t n = a != nullptr ? 4 : 3;
        // 15-bit pixels take two bytes as well, but 15 / 8 would give 1.
        const int32_t pixelBytes = depth == 15 ? 2 : depth / 8;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = o + int64_t(x) * n;
            // clearOwn implies planeAlpha, so a is not null when it is read here.
            const uint8_t* s = clearOwn && a[x] == 0 ? clearBytes : src + int64_t(x) * pixelBytes;
            if (depth == 15 || depth == 16) {
                uint32_t r, g, b;
                ExpandWord(GetLE16(s), depth, r, g, b);
                p[0] = uint8_t(r);
                p[1] = uint8_t(g);
                p[2] = uint8_t(b);
            } else {
                // A DIB stores blue first, PNG red first.
                p[0] = s[2];
                p[1] = s[1];
                p[2] = s[0];
            }
            // The alpha bitmap is turned round, so its 0 (opaque) is written as 255.
            if (a != nullptr) p[3] = planeAlpha ? a[x] : uint8_t(255 - a[x]);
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
        // The fixed modes are the PNG filter types plus one, hence mode - 1.
        if (mode >= pfNone && mode <= pfPaeth) {
            FilterRow(uint8_t(mode - 1), row, prev, rb, bpp, out);
            return out;
        }
        // Type 0 is both the first candidate of the adaptive choice and the result for any mode
        // that is neither fixed nor adaptive.
        FilterRow(0, row, prev, rb, bpp, out);
        if (mode != pfAdaptive) return out;
        uint8_t* best = out;
        uint8_t* trial = scratch;
        int32_t bestScore = ScoreRow(best, rb + 1, pixelBits);
        // 4-bit images stay unfiltered, as does a row that already scores -1.
        bool done = bestScore == -1 || depth == 4;
        // Filtering seldom helps 1-bit and palette rows, so a filter has to more than double the
        // plain score: with 5000 it must reach 10001.
        if (!done && (depth == 1 || depth == 8)) bestScore *= 2;
        for (uint8_t f = 1; f <= 4 && !done; ++f) {
            FilterRow(f, row, prev, rb, bpp, trial);
            const int32_t score = ScoreRow(trial, rb + 1, pixelBits);
            // An equal score does not replace the earlier choice, so ties go to the lower filter
            // type.
            if (score == -1 || score > bestScore) {
                // Only the pointers change places: the better row is kept and the loser's buffer
                // takes the next trial. This is why the result may end up in either buffer.
                std::swap(best, trial);
                bestScore = score;
                if (score == -1) done = true;
            }
        }
        return best;
    };

    const int32_t passes = hd.Interlace ? 7 : 1;
    TIdatChunker chunker(out, IDATSize);
    if (passes == 1) {
        // Bands of rows, each built, filtered and deflated by one worker; a band's first row is filtered
        // over the row above it, built again there rather than waited for.
        const int64_t lineBytes = fullBytes + 1;
        auto filterRows = [&](int32_t first, int32_t last, uint8_t* o) {
            // Local to the call, because several workers may run this at once. The zeros in a
            // serve as the row above the first row of the image.
            std::vector<uint8_t> a(rowSize, 0), b(rowSize), scratch(rowSize + 1);
            uint8_t* prev = a.data();
            uint8_t* row = b.data();
            // With the true row above, the filtered bytes are the same wherever the bands are cut.
            if (first > 0) buildRowInto(first - 1, prev);
            for (int32_t y = first; y < last; ++y, o += lineBytes) {
                buildRowInto(y, row);
                const uint8_t* chosen = chooseFilter(row, prev, fullBytes, o, scratch.data());
                // The band needs its rows one after another in o, so a winner left in scratch is
                // copied over.
                if (chosen != o) std::memcpy(o, chosen, size_t(lineBytes));
                std::swap(prev, row);
            }
        };
        const int32_t threads = RasterThreadsFor(h, int64_t(w) * h);
        // The chunker appends whatever it is given, so the compressed parts have to reach it in
        // stream order.
        DeflateRowsInBands(h, lineBytes, CompressionLevel, threads, filterRows,
                           [&](const uint8_t* p, size_t n) { chunker.Add(p, n); });
        chunker.Finish();
        out.Chunk(IEND, nullptr, 0);
        out.Flush();
        return;
    }
    // Interlaced: one zlib stream of the passes' rows in order.
    TIdatDeflater deflater(chunker, CompressionLevel);
    for (int32_t pass = 0; pass < passes; ++pass) {
        const int32_t* a7 = hd.Interlace ? Adam7[pass] : nullptr;
        const int32_t x0 = a7 ? a7[0] : 0, y0 = a7 ? a7[1] : 0;
        const int32_t xs = a7 ? a7[2] : 1, ys = a7 ? a7[3] : 1;
        const int32_t pw = PassSize(w, x0, xs), ph = PassSize(h, y0, ys);
        // A pass without pixels is left out entirely, filter bytes included. In an image 4 pixels
        // wide the second pass, which starts at column 4, is such a one.
        if (pw == 0 || ph == 0) continue;
        const int64_t rb = hd.RowBytes(pw);
        // PNG filters each pass as an image of its own, so its first row must not see the last row
        // of the pass before.
        std::fill(prevRow.begin(), prevRow.end(), uint8_t(0));
        for (int32_t y = 0; y < ph; ++y) {
            // The full image row is built and the pass picks its pixels from it. The last pass
            // starts at row 1 with a step of 2, so its y=2 is image row 5.
            buildRow(y0 + y * ys);
            const uint8_t* row = full.data();
            if (a7 != nullptr) {
                // Clears what the row before left, so that the unused bits of the last byte are 0
                // when pixels are smaller than a byte.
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
            // The unfiltered row is kept, since the filters predict from the original bytes, which
            // the reader has restored by then.
            std::memcpy(prevRow.data(), row, size_t(rb));
        }
    }
    // Must come before IEND, as it writes the remaining IDAT data.
    deflater.Finish();
    out.Chunk(IEND, nullptr, 0);
    out.Flush();
}
// ---- the document's file registry ----

namespace png {

// Saves one frame either with its alpha plane or with a transparent key colour. The two exclude
// each other: key stays -1 with alpha, and clear stays -1 without.
bool WritePngFrame(TFrame& frame, const std::string& fileName, TFrameSaveParams& params) {
    TFastLayerList& stack = *frame.Layers;
    // Only read from here on: pixels are shared, not copied, and the alpha plane is written as it is.
    TDIBSurface image;
    image.SetSwappable(false);
    int32_t key = -1;
    int64_t clear = -1;
    if (params.Alpha) {
        clear = RenderAlphaPicture(frame, image);
    } else {
        stack.Refresh();
        image.ShareFrom(*stack.Composite->Surface);
        // Without this the shared surface could bring an alpha plane along, while this branch
        // expresses transparency by the key colour.
        image.FreeAlpha();
        key = frame.TransColor;
    }
    const int32_t background = frame.Owner != nullptr ? frame.Owner->BGColor : -1;
    TGLDPNG png;
    AssignToPNG(image, png, key, background, nullptr);
    if (params.Alpha) {
        // Alpha is written with true colour only.
        if (GetDIBColorDepth(image) <= 8) png.GetImageBitmap().SetBitCount(24);
        // The plane is passed as a plain pointer and read during SaveToFile, so image has to live
        // until then. It has to follow the change to 24 bits only in effect: WritePng ignores a
        // plane at palette depths.
        png.SetAlphaPlaneSource(image.AlphaPlane.get(), clear);
    }
    png.CompressionLevel = Z_DEFAULT_COMPRESSION;
    png.FilterMode = pfAdaptive;
    png.WriteInterlaced = false;
    png.SaveToFile(fileName);
    params.ImageIndex = 0;
    return true;
}

} // namespace png

} // namespace vell
