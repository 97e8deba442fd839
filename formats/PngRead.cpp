#include "formats/Png.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELL_PNG_SSSE3 1
#endif

#include "document/FileRegistry.h"
#include "formats/PngChunks.h"
#include "formats/PngReadStream.h"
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
    // The tRNS colour of a grey or true-colour image whose bitmap keeps fewer bits than its samples (16
    // bits, or 5- and 6-bit packing): a pixel is transparent when every bit of its samples equals the
    // key's, which the bitmap can no longer tell, so each row marks them in the alpha row (255).
    bool KeyCheck = false;
    uint8_t KeySamples[6] = {};

    // count pixels of src go to x0, x0 + step, ... of dst (and alpha).
    void Convert(const uint8_t* src, int32_t count, uint8_t* dst, uint8_t* alpha, int32_t x0,
                 int32_t step) const {
        ConvertPixels(src, count, dst, alpha, x0, step);
        if (!KeyCheck) return;
        const auto bytes = size_t(H.PixelBits() / 8);
        for (int32_t i = 0; i < count; ++i)
            alpha[x0 + i * step] = std::memcmp(src + bytes * size_t(i), KeySamples, bytes) == 0 ? 255 : 0;
    }

private:
    void ConvertPixels(const uint8_t* src, int32_t count, uint8_t* dst, uint8_t* alpha, int32_t x0,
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

// How a colour key whose pixels the bitmap cannot tell by their value (TRowConverter::KeyCheck) is kept:
// as the key where the pixels of its value in the bitmap are exactly those of its samples; dropped where
// no pixel has its samples; else as an alpha bitmap of the pixels that have them. alpha holds 255 where a
// pixel's samples are the key's.
enum class TKeyOutcome { Key, None, Alpha };
TKeyOutcome WeighKey(const TRowConverter& conv, TDIB& image, TDIB& alpha) {
    // The key's value in the bitmap: its samples converted as a pixel.
    TRowConverter plain = conv;
    plain.KeyCheck = false;
    plain.Alpha = false;
    uint8_t key[4] = {};
    plain.Convert(conv.KeySamples, 1, key, nullptr, 0, 1);
    const auto bytes = size_t(conv.OutBits / 8);
    bool any = false, differ = false;
    const uint8_t* top = image.GetTopPBitsReadOnly();
    const uint8_t* alphaTop = alpha.GetTopPBitsReadOnly();
    for (int32_t y = 0; y < image.Height && !differ; ++y) {
        const uint8_t* row = top + int64_t(y) * image.NextLine;
        const uint8_t* a = alphaTop + int64_t(y) * alpha.NextLine;
        for (int32_t x = 0; x < image.Width; ++x) {
            const bool exact = a[x] != 0;
            any = any || exact;
            if (exact != (std::memcmp(row + bytes * size_t(x), key, bytes) == 0)) differ = true;
        }
    }
    if (!differ) return TKeyOutcome::Key;
    return any ? TKeyOutcome::Alpha : TKeyOutcome::None;
}

} // namespace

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
struct TChunkScan {
    std::vector<int64_t> Damaged;
    // A PLTE chunk with at least one colour somewhere in the file, for a palette image that met none
    // in its place.
    bool AnyPalette = false;
};

TChunkScan ScanChunks(TGLDPNGReadStream& in) {
    const int64_t begin = in.Position();
    const bool eof = in.Eof;
    TChunkScan scan;
    std::vector<int64_t>& damaged = scan.Damaged;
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
        else if (GetBE32(head + 4) == PLTE && length >= 3)
            scan.AnyPalette = true;
        if (GetBE32(head + 4) == IEND) break;
    }
    in.SetPosition(begin);
    in.Eof = eof;
    return scan;
}

// The bytes the bitmaps of an image take: the image at its depth (15 stored in 16 bits) and, with
// alpha, the 8-bit alpha bitmap.
int64_t BitmapBytes(int64_t width, int64_t height, int32_t depth, bool alpha) {
    return (RowBytesAligned(width, depth == 15 ? 16 : depth) + (alpha ? RowBytesAligned(width, 8) : 0)) *
           height;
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
    const TChunkScan scan = ScanChunks(in);
    const std::vector<int64_t>& damaged = scan.Damaged;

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
    // tRNS chunks the image did not take: damaged, before the header, after the image data. Each is a
    // loss only when no tRNS in its place gave the transparency and the image has no alpha channel.
    bool trnsUsed = false, trnsDamaged = false, trnsBeforeHeader = false, trnsAfterData = false;
    int32_t paletteCount = 0;
    TColorTable palette{};
    // The samples of a grey or true-colour tRNS as the image's rows store them.
    uint8_t keySamples[6] = {};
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
            // An ancillary chunk that fails its check is dropped; a transparency chunk is a loss the
            // caller is told of.
            if (type == tRNS) trnsDamaged = true;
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
            // The memory the bitmaps take is known at the image data, where the depth and the alpha are.
            if (width < 1 || height < 1 || width > 65535 || height > 65535) RaiseBadSize(width, height);
            h.Width = int32_t(width);
            h.Height = int32_t(height);
            seenHeader = true;
        } else if (!seenHeader) {
            // Nothing but the header counts before the header.
            if (type == tRNS) trnsBeforeHeader = true;
        } else if (type == PLTE) {
            if (!seenData && !seenPalette && (h.ColorType & 3) != 0) {
                const std::vector<uint8_t> d = data();
                paletteCount = std::min<int32_t>(int32_t(d.size() / 3), 256);
                for (int32_t i = 0; i < paletteCount; ++i)
                    palette[i] = MakeRGBQuad(d[3 * i], d[3 * i + 1], d[3 * i + 2]);
                seenPalette = true;
            }
        } else if (type == tRNS) {
            if (seenData) {
                trnsAfterData = true;
            } else if (!h.Alpha()) {
                trnsUsed = true;
                const std::vector<uint8_t> d = data();
                // Samples are compared whole: one past the depth's range matches no pixel.
                const auto inRange = [&](size_t count) {
                    for (size_t i = 0; i < count; ++i)
                        if (h.Depth < 16 && GetBE16(&d[2 * i]) >= (1u << h.Depth)) return false;
                    return true;
                };
                transparent = -1;
                if ((h.ColorType == 0 && d.size() >= 2 && inRange(1)) ||
                    (h.ColorType == 2 && d.size() >= 6 && inRange(3))) {
                    const size_t samples = h.ColorType == 0 ? 1 : 3;
                    for (size_t i = 0; i < samples; ++i) {
                        if (h.Depth == 16) {
                            keySamples[2 * i] = d[2 * i];
                            keySamples[2 * i + 1] = d[2 * i + 1];
                        } else {
                            keySamples[i] = d[2 * i + 1];
                        }
                    }
                    // A grey sample is the palette index of its level (at 1, 2 and 4 bits no grey level).
                    transparent = h.ColorType == 0
                                      ? PngIndexFlag + SampleByte(&d[0], h.Depth)
                                      : ColorValue(SampleByte(&d[0], h.Depth), SampleByte(&d[2], h.Depth),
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
                if (h.ColorType == 3 && paletteCount == 0) {
                    if (scan.AnyPalette) RaisePaletteOutOfPlace();
                    RaiseNoPalette();
                }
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
                conv.KeyCheck = transparent != -1 && (h.ColorType == 0 || h.ColorType == 2) &&
                                (h.Depth == 16 || conv.Pack555 || conv.Pack565);
                std::memcpy(conv.KeySamples, keySamples, sizeof keySamples);
                const bool withAlpha = h.Alpha() || paletteTrns;
                // What the document holds of the image, within the load limit (the key's alpha bitmap is
                // counted once it is kept).
                const int64_t bitmapBytes = BitmapBytes(h.Width, h.Height, depth, withAlpha);
                if (bitmapBytes > GetLoadPixelLimit()) RaiseTooLarge(h.Width, h.Height, bitmapBytes);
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

                TDIB* alpha = nullptr;
                if (withAlpha || conv.KeyCheck) {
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
                if (inflater.SurplusUnread > 0)
                    AddReadLoss(ReadLoss, DataSurplusText(inflater.SurplusUnread));
                if (inflater.Unended) AddReadLoss(ReadLoss, DataUnendedText());
                // Indexes past a short palette are black.
                if (h.ColorType == 3 && paletteCount < (1 << h.Depth) &&
                    UsesIndexesOutside(image, 0, paletteCount))
                    AddReadLoss(ReadLoss, PaletteLacksText());
                HasAlpha = withAlpha;
                if (conv.KeyCheck) {
                    switch (WeighKey(conv, image, *alpha)) {
                    case TKeyOutcome::Key:
                        alpha->Clear();
                        break;
                    case TKeyOutcome::None:
                        alpha->Clear();
                        transparent = -1;
                        break;
                    case TKeyOutcome::Alpha: {
                        const int64_t bytes = BitmapBytes(h.Width, h.Height, depth, true);
                        if (bytes > GetLoadPixelLimit()) RaiseTooLarge(h.Width, h.Height, bytes);
                        HasAlpha = true;
                        break;
                    }
                    }
                }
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
    if (!h.Alpha() && !trnsUsed) {
        if (trnsDamaged) AddReadLoss(ReadLoss, TransparencyLostText());
        if (trnsBeforeHeader) AddReadLoss(ReadLoss, TransparencyOutOfPlaceText(false));
        if (trnsAfterData) AddReadLoss(ReadLoss, TransparencyOutOfPlaceText(true));
    }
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