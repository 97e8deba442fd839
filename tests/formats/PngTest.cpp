/*
 * Tests the PNG reader and writer against files built here byte by byte, against zlib and against
 * other decoders. For reading, a TSpec describes an image, RawImageData filters its samples into
 * rows and MakePng wraps them into a file, so SampleAt can later say what a pixel must be. For
 * writing, MakeSurface fills a surface, AssignToPNG and SaveBytes write it, and the bytes are
 * reloaded or taken apart by ParseChunks. Several tests repeat their work under other thread
 * counts and split thresholds, which must not change the result. The document tests send the same
 * files through frames, layers and the file registry.
 */
#include "formats/Png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "PngTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/Adler32.h"
#include "formats/FrameExport.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "formats/PictureRegistry.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"

namespace vell {
namespace {

using test::HaveTool;
using test::TempDir;
using test::TThreadSettings;
using namespace std::string_literals;

// ---- a small PNG writer of the tests' own, for files our writer never makes ----

using test::Be32;
using test::PngChunk;
const std::string& Sig = test::PngSignature;

// Takes values that PNG does not allow as well: the broken-file cases pass colour type 5, depth 3
// or a width of 0 to see the reader refuse them.
std::string Ihdr(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0, int compression = 0,
                 int filter = 0) {
    return test::PngHeader(w, h, depth, colorType, interlace, compression, filter);
}

// One test image. The default 13 x 11 is no multiple of 8 either way, so rows of 1, 2 and 4 bits
// end in a part-filled byte (13 pixels of 2 bits take 26 bits, four bytes) and the interlace
// passes come out with uneven sizes.
struct TSpec {
    int W = 13;
    int H = 11;
    int Depth = 8;
    int ColorType = 2;
    int Interlace = 0;
    std::string Before; // chunks between IHDR and IDAT
    int IdatSplit = 0;  // IDAT pieces of this many bytes (0: one chunk)
    // Sample c of pixel x, y; else SampleAt's pattern.
    std::function<uint32_t(int x, int y, int c)> Sample;
};

// Samples per pixel by PNG colour type: 2 is RGB, 4 grey with alpha, 6 RGB with alpha. Grey (0)
// and palette images (3) have one.
int Channels(int colorType) {
    return colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
}

// A sample that varies in every bit of its depth.
uint32_t SampleAt(const TSpec& s, int x, int y, int c) {
    // A spec with its own Sample function decides the value alone; it is not masked to the depth,
    // so the function has to stay within it.
    if (s.Sample) return s.Sample(x, y, c);
    const uint32_t max = s.Depth == 16 ? 0xFFFF : (1u << s.Depth) - 1;
    uint32_t v = uint32_t(x * 37 + y * 101 + c * 59 + x * y * 7 + 3) * 2654435761u;
    // The low bits of a product depend only on the low bits of its input, so the shift skips the
    // seven weakest. At pixel 0, 0, sample 0, the sum is 3, the product wraps to 3668339987,
    // shifted it is 28658906, and 8 bits of that are 218.
    return (v >> 7) & max;
}

// The seven interlace passes as first column, first row, column step and row step. The second, {4,
// 0, 8, 8}, takes columns 4 and 12 of rows 0 and 8 in a 13 x 11 image. An image that is not
// interlaced counts as one pass from 0, 0 with steps of 1.
const int Passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Builds what the IDAT stream inflates to: pass after pass, each row as a filter byte and its
// filtered bytes. Rows are packed first and filtered second, because the filters work on bytes and
// not on samples. The prediction uses the unfiltered neighbours, which are what a reader has
// already rebuilt when it comes to the byte.
std::string RawImageData(const TSpec& s) {
    const int n = Channels(s.ColorType);
    const int bits = s.Depth * n;
    // The distance in bytes to the left neighbour of the filters: 6 for 16-bit RGB. It is held at
    // 1 for packed depths, where the left neighbour is simply the byte before, whatever number of
    // pixels it holds.
    const int bpp = std::max(1, bits / 8);
    std::string out;
    for (int p = 0; p < (s.Interlace ? 7 : 1); ++p) {
        const int x0 = s.Interlace ? Passes[p][0] : 0, y0 = s.Interlace ? Passes[p][1] : 0;
        const int xs = s.Interlace ? Passes[p][2] : 1, ys = s.Interlace ? Passes[p][3] : 1;
        // Divides rounding up, with 0 when the pass starts past the edge. Thirteen columns from
        // column 4 in steps of 8 give (13 - 4 + 7) / 8 = 2.
        const int pw = s.W > x0 ? (s.W - x0 + xs - 1) / xs : 0, ph = s.H > y0 ? (s.H - y0 + ys - 1) / ys : 0;
        // A pass without pixels has no rows, so it gets no filter bytes either; stray ones would
        // shift the passes after it.
        if (pw == 0 || ph == 0) continue;
        const size_t rb = (size_t(pw) * bits + 7) / 8;
        // The first row of a pass is predicted from zeros. The last row of the pass before is no
        // neighbour of it and mostly has another length, so the buffer is made anew here.
        std::vector<uint8_t> prev(rb, 0);
        for (int j = 0; j < ph; ++j) {
            std::vector<uint8_t> row(rb, 0);
            for (int i = 0; i < pw; ++i)
                for (int c = 0; c < n; ++c) {
                    const uint32_t v = SampleAt(s, x0 + i * xs, y0 + j * ys, c);
                    if (s.Depth == 16) {
                        // PNG stores 16-bit samples with the high byte first.
                        row[(size_t(i) * n + c) * 2] = uint8_t(v >> 8);
                        row[(size_t(i) * n + c) * 2 + 1] = uint8_t(v);
                    } else if (s.Depth == 8) {
                        row[size_t(i) * n + c] = uint8_t(v);
                    } else {
                        // Depths below 8 are used here only with one sample a pixel, so the
                        // pixel's index alone gives the bit. The leftmost pixel sits in the
                        // highest bits: at depth 2, pixel 1 starts at bit 2 and is shifted by 8 -
                        // 2 - 2 = 4.
                        const size_t bit = size_t(i) * s.Depth;
                        row[bit / 8] |= uint8_t(v << (8 - s.Depth - bit % 8));
                    }
                }
            // Every filter type in turn, so each unfilter path runs.
            const int filter = (j + p) % 5;
            std::string f(1, char(filter));
            for (size_t i = 0; i < rb; ++i) {
                // a is the byte to the left, b the one above and c the one above left. Before the
                // first pixel, a and c count as 0.
                const int a = i >= size_t(bpp) ? row[i - bpp] : 0, b = prev[i],
                          c = i >= size_t(bpp) ? prev[i - bpp] : 0;
                int pred = 0;
                if (filter == 1) pred = a;
                if (filter == 2) pred = b;
                // The sum is taken as int, so 200 and 100 average to 150; summed in a byte it
                // would wrap first.
                if (filter == 3) pred = (a + b) / 2;
                if (filter == 4) {
                    // Paeth's choice: of left, above and above left, the one nearest to a + b - c,
                    // with ties going to the left and then to above. A reader has to break ties in
                    // the same order. With a = 10, b = 20, c = 12 the estimate is 18, the
                    // distances are 8, 2 and 6, and b is taken.
                    const int pp = a + b - c, pa = std::abs(pp - a), pb = std::abs(pp - b),
                              pc = std::abs(pp - c);
                    pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                }
                // The difference is kept modulo 256: 5 predicted as 250 is stored as 11, and 250 +
                // 11 gives 5 again in a byte.
                f.push_back(char(uint8_t(row[i] - pred)));
            }
            out += f;
            // Keeps the row as it was before filtering, since the next row's predictions start
            // from the real bytes and not from the differences.
            prev = row;
        }
    }
    return out;
}

std::string Compress(const std::string& raw) {
    return test::ZlibCompress(raw);
}

// Cuts the zlib stream every split bytes without regard to what lies there, because the IDAT
// chunks of a file form one stream. A split of 0 or less gives a single chunk, even for empty
// data.
std::string IdatChunks(const std::string& z, int split) {
    if (split <= 0) return PngChunk("IDAT", z);
    std::string out;
    for (size_t i = 0; i < z.size(); i += size_t(split))
        out += PngChunk("IDAT", z.substr(i, size_t(split)));
    return out;
}

// Before stands between the header and the image data, where PLTE and tRNS have to be to take
// effect on the pixels.
std::string MakePng(const TSpec& s) {
    return Sig + Ihdr(uint32_t(s.W), uint32_t(s.H), s.Depth, s.ColorType, s.Interlace) + s.Before +
           IdatChunks(Compress(RawImageData(s)), s.IdatSplit) + PngChunk("IEND", "");
}

// The three channels run differently, so swapped channels or shifted entries show up: entry 1 is
// 3, 254, 0x5B. With 256 entries the first channel wraps, and entry 100 gets 300 - 256 = 44.
std::string Palette(int count) {
    std::string d;
    for (int i = 0; i < count; ++i)
        d += {char(i * 3), char(255 - i), char(i ^ 0x5A)};
    return PngChunk("PLTE", d);
}

// Loads from a read-only view of the bytes or, on request, from a memory stream filled with a copy
// of them, so both kinds of stream can be given to the reader.
void LoadBytes(TGLDPNG& png, const std::string& bytes, bool memoryStream = false) {
    if (memoryStream) {
        TMemoryStream m;
        m.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        // Writing left the position at the end, and loading reads on from where the stream stands.
        m.SetPosition(0);
        png.LoadFromStream(m);
    } else {
        TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
        png.LoadFromStream(s);
    }
}

// Returns the reader's message, or an empty string when the file loads, so a case that expects an
// error also fails on a file that is accepted. Exceptions other than EGLDPNG are not caught and
// fail the test by themselves.
std::string LoadError(const std::string& bytes) {
    TGLDPNG png;
    try {
        LoadBytes(png, bytes);
    } catch (const EGLDPNG& e) {
        return e.what();
    }
    return "";
}

std::string SaveBytes(TGLDPNG& png) {
    TMemoryStream m;
    png.SaveToStream(m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

struct TChunkInfo {
    std::string Type;
    std::string Data;
};

// Starts at byte 8, past the signature, and steps by the data length plus 12: four bytes each for
// length, type and CRC. The CRC is passed over without being compared, so a wrong one is not
// noticed here.
std::vector<TChunkInfo> ParseChunks(const std::string& png) {
    std::vector<TChunkInfo> chunks;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data() + pos);
        const uint32_t len = (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        chunks.push_back({png.substr(pos + 4, 4), png.substr(pos + 8, len)});
        pos += 12 + len;
    }
    return chunks;
}

// Joins the IDAT data in file order, which gives the whole zlib stream however the writer cut it
// into chunks.
std::string IdatData(const std::string& png) {
    std::string data;
    for (const TChunkInfo& c : ParseChunks(png))
        if (c.Type == "IDAT") data += c.Data;
    return data;
}

// zlib's own inflate, which checks the header and the Adler-32; empty on any error.
std::string Inflate(const std::string& z, size_t size) {
    std::string out(size, '\0');
    uLongf n = uLongf(size);
    // n goes in as the room there is and comes back as the number of bytes made. A stream that
    // holds more than size bytes fails for lack of room, and a shorter one is caught by the
    // comparison, so the result has exactly size bytes or none.
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()),
                   uLong(z.size())) != Z_OK ||
        n != size)
        return "";
    return out;
}

// ---- reading ----

TEST(PngReadTest, EveryColourTypeAndDepthInterlacedOrNot) {
    // Bits is the depth the bitmap takes. Two-bit images are widened to 4 bits, 16-bit samples are
    // cut to 8, and alpha goes into a bitmap of its own, which is why colour type 6 gives 24 and
    // not 32.
    struct TCase {
        int ColorType, Depth, Bits;
    } cases[] = {{0, 1, 1}, {0, 2, 4}, {0, 4, 4}, {0, 8, 8}, {0, 16, 8}, {2, 8, 24}, {2, 16, 24}, {3, 1, 1},
                 {3, 2, 4}, {3, 4, 4}, {3, 8, 8}, {4, 8, 8}, {4, 16, 8}, {6, 8, 24}, {6, 16, 24}};
    // Split threshold 1: rows are converted on worker threads, one band here (tall images below).
    for (int64_t threshold : {int64_t(1) << 40, int64_t(1)})
        for (const TCase& c : cases)
            for (int interlace : {0, 1}) {
                TThreadSettings threads(4, threshold);
                TSpec s;
                s.ColorType = c.ColorType;
                s.Depth = c.Depth;
                s.Interlace = interlace;
                // Chunks of seven bytes make the compressed data cross a chunk border again and
                // again, in the middle of codes and of the checksum.
                s.IdatSplit = 7;
                if (c.ColorType == 3) s.Before = Palette(1 << c.Depth);
                SCOPED_TRACE(testing::Message() << "type " << c.ColorType << " depth " << c.Depth
                                                << " interlace " << interlace << " threshold " << threshold);
                TGLDPNG png;
                // The interlaced files come from the memory stream and the others from the
                // read-only one.
                ASSERT_NO_THROW(LoadBytes(png, MakePng(s), interlace == 1));
                TDIB& image = png.GetImageBitmap();
                ASSERT_EQ(image.BitCount, c.Bits);
                ASSERT_EQ(image.Width, s.W);
                ASSERT_EQ(image.Height, s.H);
                EXPECT_EQ(png.Interlaced, interlace == 1);
                EXPECT_EQ(png.HasAlpha, (c.ColorType & 4) != 0);
                EXPECT_EQ(png.IsGrey, c.ColorType == 0 || c.ColorType == 4);
                // The bitmap keeps the high byte of a 16-bit sample and does not round: 0x12FF
                // becomes 0x12.
                auto hi = [&](uint32_t v) { return c.Depth == 16 ? v >> 8 : v; };
                bool same = true;
                // Results are gathered into one flag, so a wrong image gives one failure and not
                // one for each pixel. Grey and palette pixels are compared as table indexes: a
                // 2-bit sample of 3 is index 3 in the 4-bit bitmap.
                for (int y = 0; y < s.H; ++y)
                    for (int x = 0; x < s.W; ++x) {
                        uint32_t expect;
                        if (c.ColorType == 2 || c.ColorType == 6)
                            expect = (hi(SampleAt(s, x, y, 0)) << 16) | (hi(SampleAt(s, x, y, 1)) << 8) |
                                     hi(SampleAt(s, x, y, 2));
                        else
                            expect = hi(SampleAt(s, x, y, 0));
                        same = same && image.GetPixel(x, y) == expect;
                        if (c.ColorType & 4) {
                            // Alpha is the last sample: number 1 after a single grey one, number 3
                            // after red, green and blue. The alpha bitmap holds it inverted, so
                            // 255 in the file, opaque, reads back as 0.
                            const uint32_t a = hi(SampleAt(s, x, y, c.ColorType == 4 ? 1 : 3));
                            same = same && png.GetAlphaBitmap().GetPixel(x, y) == 255 - a;
                        }
                    }
                EXPECT_TRUE(same);
                if (c.ColorType == 0 || c.ColorType == 4) {
                    // The grey table of the file's depth: 2, 4, 16 or 256 levels.
                    const int levels = 1 << std::min(c.Depth, 8);
                    // Spreads the levels evenly over 0 to 255: four levels give a step of 85 and
                    // the greys 0, 85, 170 and 255, sixteen give a step of 17.
                    const int step = 255 / (levels - 1);
                    for (int i = 0; i < levels; ++i)
                        EXPECT_EQ(image.ColorTable[i].rgbGreen, i * step);
                }
                if (c.ColorType == 3) {
                    // Entry 1 as Palette made it; its three channels differ, so a wrong channel
                    // order would fail here.
                    EXPECT_EQ(image.ColorTable[1], MakeRGBQuad(3, 254, 1 ^ 0x5A));
                }
            }
}

TEST(PngReadTest, TallImagesConvertedInBandsOnWorkerThreads) {
    // Many bands of rows, more than the reader keeps at once, so band buffers are reused.
    struct TCase {
        int ColorType, Depth;
    } cases[] = {{2, 8}, {6, 8}, {6, 16}, {3, 4}, {0, 16}};
    for (const TCase& c : cases) {
        TSpec s;
        s.ColorType = c.ColorType;
        s.Depth = c.Depth;
        s.W = 500;
        s.H = 2500;
        if (c.ColorType == 3) s.Before = Palette(1 << c.Depth);
        const std::string head = Sig + Ihdr(uint32_t(s.W), uint32_t(s.H), s.Depth, s.ColorType) + s.Before;
        std::string z = Compress(RawImageData(s));
        const std::string bytes = head + IdatChunks(z, 65536) + PngChunk("IEND", "");
        // The intact file already has its own copy of the stream, so this spoils only the second
        // one. The byte belongs to the Adler-32 in the last four bytes: the data still inflates to
        // the right rows, and nothing but the checksum disagrees.
        z[z.size() - 2] ^= 0x10;
        const std::string badChecksum = head + IdatChunks(z, 65536) + PngChunk("IEND", "");
        for (int32_t threads : {2, 8}) {
            SCOPED_TRACE(testing::Message()
                         << "type " << c.ColorType << " depth " << c.Depth << " threads " << threads);
            // A threshold of 1 makes the reader split the work, with two threads and with eight,
            // which changes how many bands are under way at a time.
            TThreadSettings settings(threads, 1);
            TGLDPNG png;
            ASSERT_NO_THROW(LoadBytes(png, bytes));
            auto hi = [&](uint32_t v) { return c.Depth == 16 ? v >> 8 : v; };
            bool same = true;
            for (int y = 0; y < s.H; ++y)
                for (int x = 0; x < s.W; x += 3) {
                    // Palette images have type 3, in which bit 2 is set as well, so they are ruled
                    // out by name and compared as indexes.
                    const uint32_t expect = (c.ColorType & 2) && c.ColorType != 3
                                                ? (hi(SampleAt(s, x, y, 0)) << 16) |
                                                      (hi(SampleAt(s, x, y, 1)) << 8) |
                                                      hi(SampleAt(s, x, y, 2))
                                                : hi(SampleAt(s, x, y, 0));
                    same = same && png.GetImageBitmap().GetPixel(x, y) == expect;
                    if (c.ColorType == 6)
                        same = same && png.GetAlphaBitmap().GetPixel(x, y) == 255 - hi(SampleAt(s, x, y, 3));
                }
            EXPECT_TRUE(same);
            // Cut in its image data, or with a wrong checksum: the same error as a small file, and no
            // worker left behind.
            EXPECT_EQ(LoadError(bytes.substr(0, bytes.size() / 2)),
                      "The PNG file is cut short: its image data ends before the last row.");
            EXPECT_EQ(LoadError(badChecksum), "The PNG image data is damaged.");
        }
    }
}

TEST(PngReadTest, TransparencyAndBackgroundChunks) {
    // Trans and Background are given as the codec holds them: -1 for none, PngIndexFlag plus the
    // index where pixels are table entries, and otherwise a colour with red in the low byte. The
    // file's samples 0x11, 0x22, 0x33 thus become 0x332211.
    struct TCase {
        const char* Name;
        TSpec Spec;
        int32_t Trans;
        int32_t Background;
        bool Alpha;
    };
    auto spec = [](int type, int depth, std::string before) {
        TSpec s;
        s.ColorType = type;
        s.Depth = depth;
        s.Before = std::move(before);
        return s;
    };
    const std::string pal16 = Palette(16);
    std::string single(6, '\xFF');
    // Entries 0 to 4 are opaque and entry 5 is fully transparent. A table with one such entry and
    // no partial values is read as a colour key, not as an alpha bitmap.
    single[5] = 0;
    const TCase cases[] = {
        // A 2-bit grey sample is a table index, not a grey level.
        {"grey 2", spec(0, 2, PngChunk("tRNS", "\0\x02"s) + PngChunk("bKGD", "\0\x01"s)), PngIndexFlag + 2,
         PngIndexFlag + 1, false},
        // Pixels share the key's high byte, none its low byte too: nothing is transparent.
        {"grey 16", spec(0, 16, PngChunk("tRNS", "\x12\x34")), -1, -1, false},
        {"grey out of range", spec(0, 1, PngChunk("tRNS", "\0\x02"s)), -1, -1, false},
        {"rgb 8",
         spec(2, 8, PngChunk("tRNS", "\0\x11\0\x22\0\x33"s) + PngChunk("bKGD", "\0\x10\0\x20\0\x30"s)),
         0x332211, 0x302010, false},
        {"rgb 8 out of range", spec(2, 8, PngChunk("tRNS", "\x01\x11\x02\x22\x03\x33")), -1, -1, false},
        {"rgb 16", spec(2, 16, PngChunk("tRNS", "\x11\x01\x22\x02\x33\x03")), 0x332211, -1, false},
        {"palette single", spec(3, 4, pal16 + PngChunk("tRNS", single) + PngChunk("bKGD", "\x07")),
         PngIndexFlag + 5, PngIndexFlag + 7, false},
        {"palette partial", spec(3, 4, pal16 + PngChunk("tRNS", "\xFF\x80")), -1, -1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGLDPNG png;
        LoadBytes(png, MakePng(c.Spec));
        EXPECT_EQ(png.GetTransparentColor(), c.Trans);
        EXPECT_EQ(png.GetTransparent(), c.Trans != -1);
        EXPECT_EQ(png.BackgroundColor, c.Background);
        EXPECT_EQ(png.HasAlpha, c.Alpha);
        if (c.Alpha) {
            // 255 minus the table value of each pixel's index.
            for (int x = 0; x < c.Spec.W; ++x) {
                const uint32_t index = png.GetImageBitmap().GetPixel(x, 4);
                // The table has two values. Entry 1 has 0x80, so 255 - 128 = 127; entry 0 has 0xFF
                // and gives 0, and entries past the end of the table count as opaque, which is 0
                // as well.
                EXPECT_EQ(png.GetAlphaBitmap().GetPixel(x, 4), index == 1 ? 127u : index == 0 ? 0u : 0u);
            }
        }
    }
}

TEST(PngReadTest, MetadataChunks) {
    TSpec s;
    // Gamma is stored times 100000, so 100000 is read as 1.0. The year takes two bytes, 0x07E9 =
    // 2025. The lower-case first letter of zzZz marks a chunk that a reader may skip when it does
    // not know it.
    s.Before = PngChunk("gAMA", Be32(100000)) + PngChunk("pHYs", Be32(2835) + Be32(2836) + "\x01") +
               PngChunk("tIME", "\x07\xE9\x02\x03\x04\x05\x06") + PngChunk("tEXt", "Comment\0first"s) +
               PngChunk("tEXt", "Title\0skip"s) + PngChunk("tEXt", "Comment\0caf\xE9"s) +
               PngChunk("gIFg", "\x02\x00\x00\x0A"s) + PngChunk("qrNG", "GLD3\x01\x00\x00\x00"s) +
               PngChunk("zzZz", "unknown chunk");
    TGLDPNG png;
    LoadBytes(png, MakePng(s));
    EXPECT_DOUBLE_EQ(png.Gamma, 1.0);
    EXPECT_EQ(png.PixelsPerUnitX, 2835);
    EXPECT_EQ(png.PixelsPerUnitY, 2836);
    EXPECT_EQ(png.PixelUnit, 1);
    EXPECT_EQ(png.Time, (TPNGTime{2025, 2, 3, 4, 5, 6}));
    // The two Comment texts are joined in file order, each closed by CR LF, and the Title text is
    // left out. PNG text is Latin-1, so the single byte E9 comes back as the two UTF-8 bytes C3
    // A9.
    EXPECT_EQ(png.Comment, "first\r\ncaf\xC3\xA9\r\n");
    EXPECT_EQ(png.GIFControl, (std::array<uint8_t, 4>{2, 0, 0, 10}));
    EXPECT_TRUE(png.UserDataFlag);
}

TEST(PngReadTest, MacBinaryHeaderAndStreamPosition) {
    TSpec s;
    const std::string bare = MakePng(s);
    std::string wrapped(128, '\0');
    wrapped[1] = 5;
    // Bytes after the image show where the reader stops.
    wrapped += bare + "trailing bytes";
    TGLDPNG a, b;
    LoadBytes(a, bare);
    TReadOnlyMemoryStream stream(wrapped.data(), int64_t(wrapped.size()));
    b.LoadFromStream(stream);
    // The reader ends right behind the IEND chunk, counted from the start of the 128-byte header,
    // so a caller can go on reading from the same stream.
    EXPECT_EQ(stream.GetPosition(), int64_t(128 + bare.size()));
    for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x)
            ASSERT_EQ(a.GetImageBitmap().GetPixel(x, y), b.GetImageBitmap().GetPixel(x, y));
}

TEST(PngReadTest, BrokenFilesGiveClearErrors) {
    TSpec s;
    const std::string good = MakePng(s);
    const std::string idat = IdatChunks(Compress(RawImageData(s)), 0);
    // find gives the place of the chunk's type, and the chunk itself begins four bytes earlier
    // with its length.
    const size_t idatAt = good.find("IDAT") - 4;
    std::string badFilter = RawImageData(s);
    // The first raw byte is the filter type of the first row, and the types end at 4. It is
    // changed before compressing, so the stream itself stays valid and its checksum agrees.
    badFilter[0] = 7;
    std::string badZlib = Compress(RawImageData(s));
    // Bytes 0 and 1 are the zlib header, so these two lie in the deflate data behind it.
    badZlib[5] ^= 0x55;
    badZlib[6] ^= 0x55;
    std::string badAdler = Compress(RawImageData(s));
    // The last byte of the stream belongs to its checksum. The rows inflate as they should and
    // only the comparison at the end can fail.
    badAdler.back() ^= 1;
    std::string badHeader = Compress(RawImageData(s));
    // The two header bytes read as one number must be a multiple of 31. Changing the lowest bit
    // breaks that and leaves the rest of the stream alone.
    badHeader[1] ^= 1;
    std::string presetDictionary = Compress(RawImageData(s));
    presetDictionary[1] = char(0xBB); // FDICT set, header check still good
    std::string badWindow = Compress(RawImageData(s));
    // The high half of 0x88 gives a window of 2 to the power 8 + 8, 65536 bytes, past deflate's
    // limit. 0x881C is 34844 = 31 * 1124, so the header's own check passes and the window alone is
    // at fault.
    badWindow[0] = char(0x88), badWindow[1] = char(0x1C); // a 64 KiB window
    auto badSize = [](const char* size) {
        return "The PNG image has an invalid size of "s + size + " pixels: width and height must be 1 to 65535.";
    };
    const std::string badChunk = "The PNG file is damaged: a chunk has a wrong length.";
    const std::string head = Sig + Ihdr(13, 11, 8, 2);
    const std::string idatZ = Compress(RawImageData(s));
    // The cases with a bad header reuse the data of the 13 x 11 image, since the header is refused
    // before the data counts. For 65535 x 65535 pixels at four bytes each the need is 17179344900
    // bytes, a little over 16383.5 MiB, which the message gives as 16384.
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Error;
    } cases[] = {
        {"signature", "\x89PNG\r\n\x1a\x0b" + good.substr(8), "PNG LoadStream: Not PNG Format"},
        {"empty", "", "PNG LoadStream: Not PNG Format"},
        {"colour type 5", Sig + Ihdr(4, 4, 8, 5) + idat, "Read Header(PNG): Error ColorType"},
        {"colour type 10", Sig + Ihdr(4, 4, 8, 10) + idat, "Read Header(PNG): Error ColorType"},
        {"rgb depth 4", Sig + Ihdr(4, 4, 4, 2) + idat, "Read Header(PNG): Error BitDepth"},
        {"palette depth 16", Sig + Ihdr(4, 4, 16, 3) + idat, "Read Header(PNG): Error BitDepth"},
        {"grey depth 3", Sig + Ihdr(4, 4, 3, 0) + idat, "Read Header(PNG): Error Bitdepth"},
        {"grey alpha depth 4", Sig + Ihdr(4, 4, 4, 4) + idat, "Read Header(PNG): not Use AlphaChannel"},
        {"compression", Sig + Ihdr(4, 4, 8, 2, 0, 2) + idat, "Read Header(PNG): not support Compression"},
        {"filter method", Sig + Ihdr(4, 4, 8, 2, 0, 0, 2) + idat, "Read Header(PNG): not supprt Filter"},
        {"interlace method", Sig + Ihdr(4, 4, 8, 2, 2) + idat, "Read Header(PNG): not interlace type"},
        {"two headers", head + Ihdr(13, 11, 8, 2) + idat, "Read Header(PNG): appear two IHDR"},
        {"zero width", Sig + Ihdr(0, 11, 8, 2) + idat, badSize("0 x 11")},
        {"too wide", Sig + Ihdr(65536, 1, 8, 2) + idat, badSize("65536 x 1")},
        {"too many pixels", Sig + Ihdr(65535, 65535, 8, 6) + idat,
         "The PNG image of 65535 x 65535 pixels needs 16384 MiB of memory, more than the 4096 MiB an image may "
         "take."},
        {"short header", Sig + PngChunk("IHDR", Be32(13) + Be32(11)) + idat, badChunk},
        {"chunk past the end", head + Be32(1000) + "tEXtabc", badChunk},
        {"chunk length over 2^31", head + Be32(0x80000000u) + "tEXt" + idat, badChunk},
        {"cut header", good.substr(0, 20), badChunk},
        {"cut image data", good.substr(0, idatAt + 40),
         "The PNG file is cut short: its image data ends before the last row."},
        {"bad filter type", head + PngChunk("IDAT", Compress(badFilter)), "The PNG image data is damaged."},
        {"bad zlib data", head + PngChunk("IDAT", badZlib), "The PNG image data is damaged."},
        {"bad checksum", head + PngChunk("IDAT", badAdler), "The PNG image data is damaged."},
        {"checksum split over chunks", head + IdatChunks(badAdler, int(badAdler.size()) - 2),
         "The PNG image data is damaged."},
        {"bad zlib header", head + PngChunk("IDAT", badHeader), "The PNG image data is damaged."},
        {"preset dictionary", head + PngChunk("IDAT", presetDictionary), "The PNG image data is damaged."},
        {"window over 32 KiB", head + PngChunk("IDAT", badWindow), "The PNG image data is damaged."},
        {"one byte of image data", head + PngChunk("IDAT", badHeader.substr(0, 1)),
         "The PNG file is cut short: its image data ends before the last row."},
        {"short image data",
         head + PngChunk("IDAT", Compress(RawImageData(s).substr(0, 100))) + PngChunk("IEND", ""),
         "The PNG image data ends before the last row."},
        {"image data interrupted by another chunk",
         head + PngChunk("IDAT", idatZ.substr(0, idatZ.size() / 2)) + PngChunk("tEXt", "Comment\0x"s) +
             PngChunk("IDAT", idatZ.substr(idatZ.size() / 2)) + PngChunk("IEND", ""),
         "The PNG file is damaged: its image data is interrupted by a tEXt chunk before the last row (the IDAT "
         "chunks must follow one another)."},
        {"image data ending at the end chunk",
         head + PngChunk("IDAT", idatZ.substr(0, idatZ.size() / 2)) + PngChunk("IEND", ""),
         "The PNG image data ends before the last row."},
        {"no image data", head + PngChunk("IEND", ""), "The PNG file holds no image data."},
        {"image data before the header", Sig + idat + PngChunk("IEND", ""),
         "The PNG file holds no image data."},
    };
    // Also with rows converted on worker threads.
    for (int64_t threshold : {int64_t(1) << 40, int64_t(1)}) {
        // A threshold of 1 << 40 lies far beyond the images here and keeps the rows off the
        // workers, while 1 sends even 13 x 11 to them. Either way the message has to be the same,
        // so an error met on a worker must reach the caller unchanged.
        TThreadSettings threads(4, threshold);
        for (const auto& c : cases)
            EXPECT_EQ(LoadError(c.Bytes), c.Error) << c.Name << " threshold " << threshold;
    }
}

TEST(PngReadTest, NewMessagesComeFromTheLanguageFiles) {
    TempDir lang;
    for (const char* name : {"english.ini", "japanese.ini"})
        test::WriteFileBytes(lang.File(name),
                             test::ReadFileBytes(std::string(VELL_SOURCE_DIR) + "/data/lang/" + name));
    // LangManager is shared by the whole program: while it is set the reader's messages come from
    // the loaded language. The reset at the end matters to the other tests here, which compare
    // with the built-in English texts.
    LangManager = std::make_unique<TLangManager>(lang.Path());
    ASSERT_TRUE(LangManager->LoadLanguage(1));
    const std::string head = Sig + Ihdr(13, 11, 8, 2);
    EXPECT_EQ(LoadError(head + PngChunk("IEND", "")), LangManager->GetText("Message", "PngNoImage"));
    EXPECT_EQ(LoadError(Sig + Ihdr(0, 1, 8, 2)),
              Format(LangManager->GetText("Message", "PngBadSize").c_str(), 0LL, 1LL));
    EXPECT_EQ(LoadError(head + Be32(99) + "tEXt"), LangManager->GetText("Message", "PngBrokenChunk"));
    // The comparisons above would hold in any language, as both sides come from the same table.
    // This literal shows that the Japanese texts are the ones in use.
    EXPECT_EQ(LangManager->GetText("Message", "PngNoImage"), "PNG ファイルに画像データがありません。");
    EXPECT_EQ(LoadError(Sig + Ihdr(4, 3, 8, 3) + PngChunk("IDAT", "") + PngChunk("IEND", "")),
              LangManager->GetText("Message", "PngNoPalette"));
    // The place for the chunk's name has to survive in the translated text, or the message could
    // not say which chunk is meant.
    EXPECT_NE(LangManager->GetText("Message", "PngBadChunkName").find("%s"), std::string::npos);
    LangManager.reset();
}

TEST(PngReadTest, DamageAfterTheImageStillLoadsButNotABadCrcOfTheImageData) {
    TSpec s;
    const std::string good = MakePng(s);
    // IEND carries no data, so it is the last 12 bytes of the file: length, type and CRC.
    const size_t iend = good.size() - 12;
    std::string badCrc = good;
    badCrc[iend - 1] ^= 0x40; // the IDAT's CRC
    const std::string z = Compress(RawImageData(s));
    const std::string head = Sig + Ihdr(uint32_t(s.W), uint32_t(s.H), s.Depth, s.ColorType);
    // A stream with more data than the image: the extra is summed into the checksum.
    std::string longer = RawImageData(s);
    // One hundred bytes past the last row, compressed with it, so the checksum in the stream
    // covers them too and agrees only when they are summed as well.
    longer += std::string(100, '\x01');
    const std::string cases[] = {
        good.substr(0, iend),                               // no IEND
        good.substr(0, iend) + Be32(5000) + "tEXt",         // a cut chunk after the image
        head + PngChunk("IDAT", z.substr(0, z.size() - 4)), // no checksum
        head + PngChunk("IDAT", z.substr(0, z.size() - 2)) + PngChunk("IEND", ""), // half a checksum
        head + PngChunk("IDAT", Compress(longer)) + PngChunk("IEND", ""),
    };
    // These files hold every row, so the picture is kept. A checksum that is absent or cut in half
    // counts as the file ending early and not as a wrong checksum.
    for (const std::string& bytes : cases) {
        TGLDPNG png;
        ASSERT_NO_THROW(LoadBytes(png, bytes));
        EXPECT_EQ(png.GetImageBitmap().GetPixel(5, 7),
                  (SampleAt(s, 5, 7, 0) << 16) | (SampleAt(s, 5, 7, 1) << 8) | SampleAt(s, 5, 7, 2));
    }
    // A critical chunk that fails its check is damage, whatever the data inflates to.
    EXPECT_EQ(LoadError(badCrc), "The PNG file is damaged: its IDAT chunk fails its check.");
}

// The image data's checksum is checked however much data the stream holds past the last row (a flipped
// bit that still inflates is damage); past what a reader may fairly inflate the rest is left unread and
// named, not passed in silence.
TEST(PngReadTest, ChecksumCheckedHoweverLongTheDataPastTheRows) {
    TSpec s;
    const std::string head = Sig + Ihdr(uint32_t(s.W), uint32_t(s.H), s.Depth, s.ColorType);
    // The rows and bytes past them, deflated fast (level 1) into IDAT chunks; flip spoils the checksum.
    auto withSurplus = [&](int64_t bytes, bool flip) {
        const std::string raw = RawImageData(s) + std::string(size_t(bytes), '\x07');
        uLongf size = compressBound(uLong(raw.size()));
        std::string z(size, '\0');
        compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  uLong(raw.size()), 1);
        // compressBound gave more room than was needed. The rest is cut off so that the last byte
        // is the checksum's, which is the one the flip has to hit.
        z.resize(size);
        if (flip) z.back() ^= 1;
        return head + IdatChunks(z, 65536) + PngChunk("IEND", "");
    };
    const int64_t mib = int64_t(1) << 20;
    std::vector<std::pair<std::string, std::string>> files; // whole, spoilt
    // These sizes stay below the 64 MiB that the reader follows past the last row, so their
    // checksums have to be reached and compared.
    for (const int64_t surplus : {int64_t(100), 2 * mib, 40 * mib})
        files.emplace_back(withSurplus(surplus, false), withSurplus(surplus, true));
    // 80 MiB goes past that limit. The checksum is spoilt here as well, yet the file loads: the
    // reader stops before it and says so in ReadLoss.
    const std::string beyond = withSurplus(80 * mib, true);
    for (const int64_t threshold : {int64_t(1) << 40, int64_t(1)}) {
        SCOPED_TRACE(threshold == 1 ? "in bands" : "row by row");
        TThreadSettings threads(4, threshold);
        for (const auto& [whole, spoilt] : files) {
            SCOPED_TRACE(whole.size());
            EXPECT_EQ(LoadError(spoilt), "The PNG image data is damaged.");
            TGLDPNG png;
            ASSERT_NO_THROW(LoadBytes(png, whole));
            EXPECT_EQ(png.ReadLoss, "");
        }
        TGLDPNG png;
        ASSERT_NO_THROW(LoadBytes(png, beyond));
        EXPECT_EQ(png.ReadLoss, "the image data runs on for more than 64 MiB past its last row: the rest was not "
                                "read, so its checksum was not checked");
        EXPECT_EQ(png.GetImageBitmap().GetPixel(5, 7),
                  (SampleAt(s, 5, 7, 0) << 16) | (SampleAt(s, 5, 7, 1) << 8) | SampleAt(s, 5, 7, 2));
    }
}

// A palette image needs its palette; a chunk name that is not four letters is damage whatever the chunk
// was; a transparency chunk that fails its check is dropped but said to be lost. The messages are valid
// UTF-8 whatever bytes the damaged name holds.
TEST(PngReadTest, PaletteAndChunkNameDamageRefusedAndADamagedTransparencyReportedLost) {
    for (const test::TDamagedPng& c : test::DamagedPngs()) {
        SCOPED_TRACE(c.Name);
        TGLDPNG png;
        // Loading has to replace this text, or a loss from an earlier file would be reported for
        // the next one.
        png.ReadLoss = "left from before";
        std::string error;
        try {
            LoadBytes(png, c.Bytes);
        } catch (const EGLDPNG& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error);
        // Text made of bytes below 0x80 alone is valid UTF-8, so a raw byte of a damaged chunk
        // name must not have found its way into the message.
        EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char b) { return uint8_t(b) < 0x80; }));
        if (!c.Error.empty()) continue;
        EXPECT_EQ(png.ReadLoss, c.Loss);
        const std::string name = c.Name;
        // The expectation hangs on the names in the shared list of damaged files: these still have
        // their colour key after loading. Renaming one of them there changes what is expected
        // here.
        const bool keyed = name == "a palette image" || name == "a true-colour image" ||
                           name.rfind("a palette tRNS before PLTE", 0) == 0;
        // Where the key is kept it is entry 2 for an 8-bit palette image and the colour with 2 in
        // all three channels for true colour.
        EXPECT_EQ(png.GetTransparentColor(), !keyed                               ? -1
                                             : png.GetImageBitmap().BitCount == 8 ? PngIndexFlag + 2
                                                                                  : 0x020202);
        EXPECT_FALSE(png.HasAlpha);
    }
}

// ---- writing ----

// A surface of the depth with varied pixels (and, at 8 bits and below, its own palette).
void MakeSurface(TDIBSurface& s, int32_t depth, int32_t w = 23, int32_t h = 17) {
    s.SetSwappable(false);
    s.SetSize(w, h, depth);
    if (depth <= 8) {
        // The casts wrap, so colours stay varied up to the end of a 256-entry table: entry 255
        // becomes 1275 - 1024 = 251, -55 + 256 = 201 and 766 - 512 = 254.
        for (int i = 0; i < (1 << depth); ++i)
            s.ColorTable[i] = MakeRGBQuad(uint8_t(i * 5), uint8_t(200 - i), uint8_t(i * 3 + 1));
        s.UpdatePalette();
    }
    // Shifting a 32-bit value by 32 is undefined, so depth 32 has its mask written out. The others
    // come from the shift: 0x7FFF at 15 bits, 0xFFFFFF at 24.
    const uint32_t mask = depth == 32 ? 0xFFFFFFFFu : (1u << (depth == 15 ? 15 : depth)) - 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s.SetPixel(x, y, (uint32_t(x * 7919 + y * 104729 + x * y) * 2654435761u >> 5) & mask);
}

// Gives the surface a plane that changes from pixel to pixel and starts with 0 at the top left. In
// a surface 0 is transparent and 255 opaque, the reverse of the alpha bitmap that TGLDPNG holds,
// hence the 255 minus in the comparisons.
void MakeAlpha(TDIBSurface& s) {
    s.CreateAlpha();
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            s.AlphaPlane->SetPixel(x, y, uint32_t(x * 11 + y * 29) & 0xFF);
}

TEST(PngWriteTest, EveryDepthFilterAndInterlaceReloadsIdentical) {
    // Beside the named filter modes the loops pass a bare 9, which also has to give a file that
    // reloads the same.
    for (int32_t depth : {1, 4, 8, 15, 16, 24, 32})
        for (bool alpha : {false, true})
            for (uint8_t filter :
                 std::initializer_list<uint8_t>{pfAdaptive, pfNone, pfSub, pfUp, pfAverage, pfPaeth, 9})
                for (bool interlace : {false, true}) {
                    // Interlacing is tried with the adaptive and the Paeth filter only, so 9 of
                    // the 14 pairs of filter and interlacing are left for each depth and alpha.
                    if (interlace && filter != pfAdaptive && filter != pfPaeth) continue;
                    SCOPED_TRACE(testing::Message() << "depth " << depth << " alpha " << alpha << " filter "
                                                    << int(filter) << " interlace " << interlace);
                    TDIBSurface s;
                    MakeSurface(s, depth);
                    if (alpha) MakeAlpha(s);
                    TGLDPNG out;
                    AssignToPNG(s, out, -1, -1, alpha ? s.AlphaPlane.get() : nullptr);
                    out.FilterMode = filter;
                    out.WriteInterlaced = interlace;
                    const std::string bytes = SaveBytes(out);
                    if (alpha && depth >= 15) {
                        // The surface's own plane as the alpha gives the same image data as its inverted
                        // copy.
                        TGLDPNG fromPlane;
                        AssignToPNG(s, fromPlane, -1, -1, nullptr);
                        fromPlane.SetAlphaPlaneSource(s.AlphaPlane.get());
                        fromPlane.FilterMode = filter;
                        fromPlane.WriteInterlaced = interlace;
                        // The image data is compared and not the whole file, as the writer adds a
                        // tIME chunk that can differ between two saves.
                        EXPECT_EQ(IdatData(SaveBytes(fromPlane)), IdatData(bytes));
                    }

                    TGLDPNG in;
                    // Without this option a 15-bit file loads as 24 bits, and the raw pixel values
                    // could not be compared with those of the surface.
                    in.KeepLowDepth = true;
                    LoadBytes(in, bytes);
                    EXPECT_EQ(in.Interlaced, interlace);
                    TDIBSurface back;
                    AssignFromPNG(back, in);
                    // 32 bits lose their fourth byte; alpha needs true colour.
                    const int32_t expectDepth = depth == 32 || (alpha && depth <= 8) ? 24 : depth;
                    ASSERT_EQ(GetDIBColorDepth(back), expectDepth);
                    ASSERT_EQ(in.HasAlpha, alpha);
                    bool same = true;
                    for (int32_t y = 0; y < s.Height; ++y)
                        for (int32_t x = 0; x < s.Width; ++x) {
                            uint8_t r1, g1, b1, r2, g2, b2;
                            s.PixelToRGB(s.GetPixel(x, y), r1, g1, b1);
                            back.PixelToRGB(back.GetPixel(x, y), r2, g2, b2);
                            // Raw values are compared where the depth was kept. At 24 bits the
                            // comparison by colour below already covers the whole pixel, and where
                            // the depth changed the raw values have different layouts.
                            if (expectDepth == depth && depth != 24)
                                same = same && s.GetPixel(x, y) == back.GetPixel(x, y);
                            same = same && r1 == r2 && g1 == g2 && b1 == b2;
                            if (alpha)
                                same = same && in.GetAlphaBitmap().GetPixel(x, y) ==
                                                   255 - s.AlphaPlane->GetPixel(x, y);
                        }
                    EXPECT_TRUE(same);
                    if (depth <= 8 && !alpha) {
                        // The palette has to come back whole, with the entries that no pixel uses,
                        // and not just the colours in sight.
                        for (int i = 0; i < (1 << depth); ++i)
                            EXPECT_EQ(back.ColorTable[i], s.ColorTable[i]);
                    }
                }
}

TEST(PngWriteTest, RowsFilteredOnEveryCoreGiveTheSameBytesAsOneThread) {
    // Tall enough for several bands of rows, each split over the threads.
    for (int32_t depth : {8, 16, 24})
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " alpha " << alpha);
            TDIBSurface s;
            MakeSurface(s, depth, 1100, 2900);
            if (alpha) MakeAlpha(s);
            // Saves the surface on the given number of threads and returns the joined image data
            // with the whole file. The first is for comparing the two runs, the second for loading
            // the picture back.
            auto idat = [&](int32_t threads) {
                // The settings outlive this call, so the old ones are read first and put back
                // after the save; the second run and later tests would otherwise start from these.
                const int32_t oldThreads = RasterThreads();
                const int64_t oldThreshold = RasterSplitThreshold();
                SetRasterThreads(threads);
                SetRasterSplitThreshold(1);
                TGLDPNG out;
                AssignToPNG(s, out, -1, -1, alpha ? s.AlphaPlane.get() : nullptr);
                out.FilterMode = pfAdaptive;
                const std::string bytes = SaveBytes(out);
                SetRasterThreads(oldThreads);
                SetRasterSplitThreshold(oldThreshold);
                std::string data;
                for (const TChunkInfo& c : ParseChunks(bytes))
                    if (c.Type == "IDAT") data += c.Data;
                return std::make_pair(data, bytes);
            };
            const auto one = idat(1);
            const auto many = idat(5);
            ASSERT_FALSE(one.first.empty());
            EXPECT_TRUE(one.first == many.first);
            // Deflated in pieces, still one zlib stream that zlib itself takes, checksum and all.
            const size_t rowBytes = size_t(s.Width) * (alpha ? 4 : depth == 8 ? 1 : 3) + 1;
            EXPECT_EQ(Inflate(many.first, rowBytes * size_t(s.Height)).size(), rowBytes * size_t(s.Height));

            TGLDPNG in;
            in.KeepLowDepth = true;
            LoadBytes(in, many.second);
            TDIBSurface back;
            AssignFromPNG(back, in);
            bool same = true;
            for (int32_t y = 0; y < s.Height; y += 7)
                for (int32_t x = 0; x < s.Width; ++x) {
                    uint8_t r1, g1, b1, r2, g2, b2;
                    s.PixelToRGB(s.GetPixel(x, y), r1, g1, b1);
                    back.PixelToRGB(back.GetPixel(x, y), r2, g2, b2);
                    same = same && r1 == r2 && g1 == g2 && b1 == b2;
                }
            EXPECT_TRUE(same);
        }
}

TEST(PngWriteTest, LargeImagesDeflatedInPiecesAtEveryLevel) {
    TDIBSurface s;
    MakeSurface(s, 24, 900, 1300);
    for (int32_t level : {-1, 0, 1, 5, 6, 9}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        TGLDPNG out;
        AssignToPNG(s, out, -1, -1, nullptr);
        out.CompressionLevel = level;
        out.FilterMode = pfUp;
        // A small chunk size, so the joined stream is cut at many places that have nothing to do
        // with the pieces it was deflated in.
        out.IDATSize = 1000;
        const std::string bytes = SaveBytes(out);
        // The header zlib writes at the level, then a stream zlib takes; chunks of IDATSize but the last.
        const std::string data = IdatData(bytes);
        // A zlib header depends on the settings and not on the data, so ten bytes are enough for a
        // sample. Its second byte carries a hint of the level, which is why the sample is made
        // again for each level.
        uLongf n = 64;
        std::string small(64, '\0');
        compress2(reinterpret_cast<Bytef*>(small.data()), &n, reinterpret_cast<const Bytef*>("aaaaaaaaaa"),
                  10, level);
        EXPECT_EQ(data.substr(0, 2), small.substr(0, 2));
        // 900 * 3 + 1 = 2701 bytes a row, times 1300 rows, is 3511300; Inflate returns nothing
        // unless the stream gives exactly that many.
        const size_t raw = (size_t(s.Width) * 3 + 1) * size_t(s.Height);
        EXPECT_EQ(Inflate(data, raw).size(), raw);
        const std::vector<TChunkInfo> chunks = ParseChunks(bytes);
        // An IDAT followed by another IDAT must be full; the one before a different chunk is the
        // last and may be shorter. Writing the bound as i + 1 keeps it right for an empty list
        // too, where size() - 1 would wrap.
        for (size_t i = 0; i + 1 < chunks.size(); ++i)
            if (chunks[i].Type == "IDAT" && chunks[i + 1].Type == "IDAT") {
                EXPECT_EQ(chunks[i].Data.size(), 1000u);
            }
        TGLDPNG in;
        LoadBytes(in, bytes);
        bool same = true;
        for (int32_t y = 0; y < s.Height; y += 5)
            for (int32_t x = 0; x < s.Width; ++x)
                same = same && in.GetImageBitmap().GetPixel(x, y) == s.GetPixel(x, y);
        EXPECT_TRUE(same);
    }
}

// A stream that takes no more than Limit bytes.
class TFullStream : public TMemoryStream {
public:
    explicit TFullStream(int64_t limit) : Limit(limit) {}
    int64_t Write(const void* buffer, int64_t count) override {
        // A write that would pass the limit is refused whole and reports 0 bytes, as a full disk
        // might; nothing of it is stored, and smaller writes that still fit go on working.
        if (GetSize() + count > Limit) return 0;
        return TMemoryStream::Write(buffer, count);
    }
    int64_t Limit;
};

TEST(PngWriteTest, WriteErrorsOfLargeImagesStopEveryThread) {
    TDIBSurface s;
    MakeSurface(s, 24, 1000, 2000);
    TThreadSettings threads(6, 1);
    // Before the image data, in its first piece, and further on.
    for (int64_t limit : {10, 40000, 300000}) {
        TGLDPNG out;
        AssignToPNG(s, out, -1, -1, nullptr);
        out.FilterMode = pfAdaptive;
        TFullStream stream(limit);
        EXPECT_ANY_THROW(out.SaveToStream(stream)) << limit;
    }
}

TEST(PngWriteTest, LowDepthNeedsTheReaderOption) {
    TDIBSurface s;
    MakeSurface(s, 15);
    TGLDPNG out;
    AssignToPNG(s, out, -1, -1, nullptr);
    const std::string bytes = SaveBytes(out);
    TGLDPNG plain;
    LoadBytes(plain, bytes);
    EXPECT_EQ(plain.ColorDepth, 24);
    // One byte for each channel, five bits in each: this is what tells a reader with the option on
    // that the file was 5-5-5.
    EXPECT_EQ(plain.SignificantBits, 0x050505);
    // Top five bits of each expanded channel.
    const uint32_t v = s.GetPixel(3, 4), rgb = plain.GetImageBitmap().GetPixel(3, 4);
    // Red lies in bits 10 to 14 of the 15-bit value and in the byte from bit 16 on of the loaded
    // one. Its top five bits start at 16 + 3 = 19, and those of green and blue at 11 and 3.
    EXPECT_EQ((rgb >> 19) & 31, (v >> 10) & 31);
    EXPECT_EQ((rgb >> 11) & 31, (v >> 5) & 31);
    EXPECT_EQ((rgb >> 3) & 31, v & 31);
}

TEST(PngWriteTest, ChunkOrderIdatSizesAndSettings) {
    TDIBSurface s;
    MakeSurface(s, 16, 300, 200);
    TGLDPNG png;
    // The key is a raw 5-6-5 pixel value here, while the background is a colour with red in the
    // low byte; the two chunks checked below show both as samples.
    AssignToPNG(s, png, 0x1234, 0x00FF00, nullptr);
    png.Comment = "hello";
    png.GIFControl = {1, 0, 0, 5};
    png.Chromaticities = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    png.PixelsPerUnitX = png.PixelsPerUnitY = 3780;
    png.PixelUnit = 1;
    const std::vector<TChunkInfo> chunks = ParseChunks(SaveBytes(png));
    std::vector<std::string> types;
    // A run of IDAT chunks is folded into one name. Other repeats stay, so the two tEXt chunks are
    // both expected.
    for (const TChunkInfo& c : chunks)
        if (types.empty() || types.back() != c.Type || c.Type != "IDAT") types.push_back(c.Type);
    const std::vector<std::string> expect = {"IHDR", "tIME", "tEXt", "tEXt", "qrNG", "gIFg", "gAMA",
                                             "cHRM", "sBIT", "bKGD", "tRNS", "pHYs", "IDAT", "IEND"};
    EXPECT_EQ(types, expect);
    EXPECT_EQ(chunks[2].Data, std::string("Comment\0hello", 13));
    EXPECT_EQ(chunks[3].Data, std::string("Software\0GLDPNG ver 3.4", 23));
    EXPECT_EQ(chunks[4].Data, std::string("GLD3\0\0\0\0", 8));
    // 45455 is 1 / 2.2 times 100000, rounded.
    EXPECT_EQ(chunks[6].Data, Be32(45455));
    // Significant bits of red, green and blue for a 16-bit surface, whose green has one bit more.
    EXPECT_EQ(chunks[8].Data, "\x05\x06\x05");
    // The background 0x00FF00 as three 16-bit samples: for 8-bit images the value is in the low
    // byte and the high byte is 0.
    EXPECT_EQ(chunks[9].Data, std::string("\0\0\0\xFF\0\0", 6));
    // The key 0x1234 in 5-6-5, expanded: red 2, green 17, blue 20.
    EXPECT_EQ(chunks[10].Data, std::string("\0\x10\0\x45\0\xA5", 6));
    int idats = 0;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].Type == "IDAT") {
            ++idats;
            // IEND comes after the last IDAT, as the order above demands, so there is a next chunk
            // to look at. 32768 is the chunk size when IDATSize is left alone.
            if (chunks[i + 1].Type == "IDAT") {
                EXPECT_EQ(chunks[i].Data.size(), 32768u);
            }
        }
    EXPECT_GT(idats, 1);
}

TEST(PngWriteTest, PaletteTransparencyAndBackground) {
    TDIBSurface s;
    MakeSurface(s, 4);
    TGLDPNG png;
    // The document's background is a colour value at every depth: the nearest entry is written.
    const TRGBQuad e = s.ColorTable[9];
    AssignToPNG(s, png, 5, e.rgbRed | (e.rgbGreen << 8) | (e.rgbBlue << 16), nullptr);
    // The caller gives a plain index, and the codec keeps it with PngIndexFlag added, so entry 5
    // cannot be mistaken for a colour of value 5.
    EXPECT_EQ(png.GetTransparentColor(), PngIndexFlag + 5);
    const std::vector<TChunkInfo> chunks = ParseChunks(SaveBytes(png));
    for (const TChunkInfo& c : chunks) {
        if (c.Type == "PLTE") {
            // Sixteen entries of three bytes.
            EXPECT_EQ(c.Data.size(), 48u);
        }
        if (c.Type == "bKGD") {
            EXPECT_EQ(c.Data, "\x09");
        }
        if (c.Type == "tRNS") {
            // The table ends at the key's entry: five opaque values and a 0 for entry 5. Entries
            // behind it need no value, as a reader takes them for opaque.
            EXPECT_EQ(c.Data, std::string("\xFF\xFF\xFF\xFF\xFF\x00", 6));
        }
    }
    // The written alpha table covers no more entries than the palette.
    TGLDPNG partial;
    AssignToPNG(s, partial, -1, -1, nullptr);
    // Entry 2 becomes part-transparent with no key set. A tRNS chunk, where one is written, must
    // have 16 values for this 4-bit palette and not one for each of 256.
    partial.PaletteAlpha[2] = 7;
    for (const TChunkInfo& c : ParseChunks(SaveBytes(partial)))
        if (c.Type == "tRNS") {
            EXPECT_EQ(c.Data.size(), 16u);
        }
}

// ---- unfiltering ----

TEST(PngUnfilterTest, VectorPathsGiveTheByteLoopsResultForEveryPixelSize) {
    // Noise, and bytes from a few values near the ends and the middle, where Paeth's ties decide.
    uint32_t x = 7;
    // A repeatable generator that keeps its state in x. The high bits are taken because the low
    // bits of such a generator repeat after few steps.
    auto noise = [&] { return uint8_t((x = x * 1103515245u + 12345u) >> 23); };
    const uint8_t edges[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
    for (int32_t kind = 0; kind < 2; ++kind)
        for (int32_t bpp = 1; bpp <= 8; ++bpp)
            for (int32_t width : {1, 2, 3, 5, 16, 17, 33, 255}) {
                // Row length in bytes. Short rows of a few pixels and lengths just past 16 and 32
                // pixels leave odd ends behind whole blocks, where a path that works on several
                // bytes at once has to finish with care.
                const auto n = int64_t(width) * bpp;
                std::vector<uint8_t> above(static_cast<size_t>(n)), row(static_cast<size_t>(n));
                for (uint8_t* v : {above.data(), row.data()})
                    for (int64_t i = 0; i < n; ++i)
                        v[i] = kind == 0 ? noise() : edges[noise() % 9];
                for (uint8_t filter = 0; filter <= 4; ++filter)
                    for (bool firstRow : {false, true}) {
                        // The first row of an image is unfiltered against a row of zeros, which is
                        // a case of its own for the filters that look up.
                        const std::vector<uint8_t> prev =
                            firstRow ? std::vector<uint8_t>(size_t(n), 0) : above;
                        // Unfiltering works in place, so each path gets its own copy of the
                        // filtered row. The last argument chooses the path; the byte loop's result
                        // is the measure for the other.
                        std::vector<uint8_t> fast = row, plain = row;
                        PngUnfilterRow(filter, fast.data(), prev.data(), n, bpp, true);
                        PngUnfilterRow(filter, plain.data(), prev.data(), n, bpp, false);
                        ASSERT_EQ(fast, plain)
                            << "filter " << int(filter) << ", " << bpp << " bytes a pixel, " << width
                            << " pixels" << (firstRow ? ", first row" : "");
                    }
            }
}

// ---- the checksum ----

TEST(PngAdlerTest, SameAsZlibAtEveryLengthStartAndAlignment) {
    // All 0xFF bytes are the largest sums, where a missed reduction would overflow.
    std::vector<uint8_t> noise(300000), full(300000, 0xFF);
    uint32_t x = 1;
    for (uint8_t& b : noise)
        b = uint8_t((x = x * 1103515245u + 12345u) >> 23);
    // zlib sums at most 5552 bytes before it reduces, so the lengths lie on both sides of that and
    // at twice the number. The largest length and offset end at byte 299993, inside the buffers.
    // In the start value 0xFFF0FFF0 both halves are 65520, the largest remainder for the modulus
    // 65521.
    for (const std::vector<uint8_t>* data : {&noise, &full})
        for (size_t length :
             {0, 1, 31, 32, 33, 63, 64, 65, 100, 5551, 5552, 5553, 5568, 11104, 65536, 299990})
            for (size_t offset : {0, 1, 3})
                for (uint32_t start : {1u, 0u, 0x12345678u % 65521u | (40000u << 16), 0xFFF0FFF0u}) {
                    const uint8_t* p = data->data() + offset;
                    ASSERT_EQ(Adler32(start, p, length), uint32_t(adler32_z(start, p, length)))
                        << length << " " << offset << " " << start;
                }
}

// ---- the document's routes ----

class PngDocumentTest : public testing::Test {
protected:
    // Registration is shared by the whole program, so the readers are added before each test of
    // this group and taken out after it, also when the test fails.
    void SetUp() override { RegisterFileReaders(); }
    void TearDown() override { UnregisterFileReaders(); }
    // The fixture is made anew for each test, and so is this folder; files of the same name in two
    // tests do not meet.
    TempDir Dir;
};

TEST_F(PngDocumentTest, FrameSavesAndOpensThroughTheRegistry) {
    TFrameList doc;
    TFrame* frame = doc.AddFrame(false);
    frame->Layers->SetSize(9, 7, 8);
    TDIBSurface& comp = *frame->Layers->Composite->Surface;
    for (int i = 0; i < 256; ++i)
        comp.ColorTable[i] = MakeRGBQuad(uint8_t(i), uint8_t(i * 2), uint8_t(255 - i));
    comp.UpdatePalette();
    frame->Layers->SpreadPalette();
    auto& layer = static_cast<TFastLayer&>(*frame->Layers->GetLayer(0));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            layer.Surface->SetPixel(x, y, uint32_t((x + y * 3) % 6));
    frame->TransColor = 3;
    // Entry 10, so the nearest entry the writer picks is exact.
    doc.BGColor = 0xF5140A;

    // Alpha on: RGBA whose transparent pixels are exactly those of the transparent colour.
    TFrameSaveParams params;
    params.Alpha = true;
    // An index that makes no sense for a file of one image; the save has to set it back to 0 in
    // the caller's parameters.
    params.ImageIndex = 4;
    ASSERT_TRUE(frame->SaveToFile(Dir.File("alpha.png"), "PNG", params));
    EXPECT_EQ(params.ImageIndex, 0);
    TGLDPNG rgba;
    rgba.LoadFromFile(Dir.File("alpha.png"));
    ASSERT_TRUE(rgba.HasAlpha);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(rgba.GetAlphaBitmap().GetPixel(x, y), (x + y * 3) % 6 == 3 ? 255u : 0u);

    // Alpha off: a palette PNG with a colour key, which opens as the same frame.
    params.Alpha = false;
    // The type is in lower case here and was in capitals above; both have to find the same writer.
    ASSERT_TRUE(frame->SaveToFile(Dir.File("key.png"), "png", params));
    TFrameList back;
    TSaveOption options;
    back.LoadFromFile(Dir.File("key.png"), options, {}, false);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetBpp(), 8);
    // The frame gets the bare index back, without the PngIndexFlag that the codec adds.
    EXPECT_EQ(back.GetFrameRaw(0)->TransColor, 3);
    EXPECT_EQ(back.BGColor, 0xF5140A);
    EXPECT_FALSE(options.Alpha);
    auto& loaded = static_cast<TFastLayer&>(*back.GetFrameRaw(0)->Layers->GetLayer(0));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(loaded.Surface->GetPixel(x, y), uint32_t((x + y * 3) % 6));
    // The pixels use entries 0 to 5 only, so entry 200 shows that the whole palette came through.
    EXPECT_EQ(loaded.Surface->ColorTable[200], comp.ColorTable[200]);
}

TEST_F(PngDocumentTest, AlphaAndKeysReachTheLayer) {
    TDIBSurface s;
    MakeSurface(s, 24, 6, 5);
    MakeAlpha(s);
    TGLDPNG png;
    AssignToPNG(s, png, -1, -1, s.AlphaPlane.get());
    png.SaveToFile(Dir.File("a.png"));
    TSaveOption options;
    TLayerImage image = ReadImageFile(".png", Dir.File("a.png"), options, false);
    EXPECT_TRUE(options.Alpha);
    EXPECT_TRUE(options.PngAlpha);
    ASSERT_TRUE(image.Surface->AlphaPlane);
    // On this route the alpha is turned back to the sense of a surface: the loaded plane equals
    // the original, with no 255 minus.
    EXPECT_EQ(image.Surface->AlphaPlane->GetPixel(4, 3), s.AlphaPlane->GetPixel(4, 3));
    EXPECT_EQ(image.Surface->GetPixel(4, 3), s.GetPixel(4, 3));

    // A true-colour key becomes a raw value of the loaded depth.
    TDIBSurface k;
    MakeSurface(k, 16, 6, 5);
    TGLDPNG keyed;
    AssignToPNG(k, keyed, int32_t(k.GetPixel(2, 2)), -1, nullptr);
    keyed.SaveToFile(Dir.File("k.png"));
    TLayerImage keyImage = ReadImageFile(".png", Dir.File("k.png"), options, false);
    // The document's route keeps the 16-bit depth, so the key can be compared as a raw pixel value
    // of the first surface.
    EXPECT_EQ(GetDIBColorDepth(*keyImage.Surface), 16);
    EXPECT_EQ(keyImage.TransColor, int32_t(k.GetPixel(2, 2)));
}

// A grey or true-colour key is compared with every bit of a pixel's samples: pixels that match it only in
// what the bitmap keeps of them (the high bytes of 16-bit samples, the top bits of 5-5-5 packing) stay
// opaque, on every route a layer is read by. Where the bitmap can still tell the key's pixels by their
// value the key stays a key; where it cannot, the transparency comes as alpha; a key that no pixel has
// in full is dropped.
TEST_F(PngDocumentTest, KeysCompareEveryBitOfTheSamples) {
    enum TKind { Exact, Near, Other };
    enum TOutcome { Key, Alpha, None };
    // Samples of each kind by depth: the key, one that only the bits the bitmap drops tell from it,
    // one of its own.
    const uint32_t rgb16[3][3] = {{0x1234, 0x5678, 0x9ABC}, {0x12FF, 0x5678, 0x9ABC}, {0x4000, 0x6000, 0x8000}};
    // At 8 bits the first two rows differ only in red, 0x40 and 0x43. Shifted down to five bits
    // both are 8, just as 0x1234 and 0x12FF above both keep 0x12.
    const uint32_t rgb8[3][3] = {{0x40, 0x80, 0xC0}, {0x43, 0x80, 0xC0}, {0x10, 0x20, 0x30}};
    const auto mixed = [](int x, int y) { return TKind((x + y) % 3); };
    // The diagonals go round the three kinds. This pattern puts Other in the place of Near, and
    // the next one puts Near in the place of Exact, so no pixel has the key in full.
    const auto noNear = [](int x, int y) { return (x + y) % 3 == 1 ? Other : TKind((x + y) % 3); };
    const auto noExact = [](int x, int y) { return (x + y) % 3 == 0 ? Near : TKind((x + y) % 3); };
    // Writes the key as 16-bit samples. high is set into the upper byte of each: with 0x01 the
    // sample 0x40 becomes 0x0140, which no 8-bit pixel can equal, so the key must be dropped.
    auto trns = [](const uint32_t* key, int count, uint32_t high = 0) {
        std::string d;
        for (int c = 0; c < count; ++c)
            d += {char((key[c] >> 8) | high), char(key[c])};
        return PngChunk("tRNS", d);
    };
    const struct {
        const char* Name;
        int ColorType, Depth, Interlace;
        const uint32_t (*Samples)[3];
        std::function<TKind(int, int)> Kind;
        std::string Chunks;
        TOutcome Outcome;
    } cases[] = {
        {"rgb 16", 2, 16, 0, rgb16, mixed, trns(rgb16[0], 3), Alpha},
        {"rgb 16 interlaced", 2, 16, 1, rgb16, mixed, trns(rgb16[0], 3), Alpha},
        {"rgb 16, no pixel near the key", 2, 16, 0, rgb16, noNear, trns(rgb16[0], 3), Key},
        {"rgb 16, pixels only near the key", 2, 16, 0, rgb16, noExact, trns(rgb16[0], 3), None},
        {"grey 16", 0, 16, 0, rgb16, mixed, trns(rgb16[0], 1), Alpha},
        {"grey 16, no pixel near the key", 0, 16, 0, rgb16, noNear, trns(rgb16[0], 1), Key},
        {"rgb 8 of 5-5-5 significant bits", 2, 8, 0, rgb8, mixed, PngChunk("sBIT", "\5\5\5") + trns(rgb8[0], 3),
         Alpha},
        {"rgb 8, a key past 8 bits", 2, 8, 0, rgb8, mixed, trns(rgb8[0], 3, 0x01), None},
        {"rgb 8", 2, 8, 0, rgb8, mixed, trns(rgb8[0], 3), Key},
    };
    for (const auto& c : cases)
        for (const int64_t threshold : {int64_t(1) << 40, int64_t(1)}) {
            SCOPED_TRACE(testing::Message() << c.Name << (threshold == 1 ? ", in bands" : ""));
            TThreadSettings threads(4, threshold);
            TSpec spec;
            spec.W = 40;
            spec.H = 30;
            spec.ColorType = c.ColorType;
            spec.Depth = c.Depth;
            spec.Interlace = c.Interlace;
            spec.Before = c.Chunks;
            // The lambda refers to the case and the loop's variables, which is fine as MakePng
            // calls it before this round ends. It takes the place of SampleAt's pattern.
            spec.Sample = [&](int x, int y, int ch) { return c.Samples[c.Kind(x, y)][ch]; };
            test::WriteFileBytes(Dir.File("k.png"), MakePng(spec));
            // Fresh options for each file, so an Alpha set by one case does not reach the next.
            TSaveOption options;
            const TLayerImage image = ReadImageFile(".png", Dir.File("k.png"), options, false);
            TDIBSurface& s = *image.Surface;
            const bool alpha = s.AlphaPlane != nullptr;
            EXPECT_EQ(alpha, c.Outcome == Alpha);
            EXPECT_EQ(options.Alpha, c.Outcome == Alpha);
            EXPECT_EQ(image.TransColor != -1, c.Outcome == Key);
            int wrong = 0;
            for (int y = 0; y < spec.H; ++y)
                for (int x = 0; x < spec.W; ++x) {
                    // With a plane, alpha 0 means transparent; without one, the pixel has to equal
                    // the key as a raw value. When there is no key, TransColor is -1, which no
                    // pixel of up to 24 bits equals, so everything counts as opaque.
                    const bool transparent = alpha ? s.AlphaPlane->GetPixel(x, y) == 0
                                                   : int32_t(s.GetPixel(x, y)) == image.TransColor;
                    // Pixels that have the key in full must be transparent and the others opaque,
                    // except where the key is dropped and nothing is transparent. Counting gives
                    // one failure for the 1200 pixels of an image.
                    if (transparent != (c.Kind(x, y) == Exact && c.Outcome != None)) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
}

// The rows of a frame with alpha in every writer of alpha: what the flattening route writes (the frame
// flattened onto its background and written with its plane; for PNG with an inverted copy of it as the alpha)
// and what the frame writer writes, for frames written straight from their one layer and for those that
// still need flattening. PNG files carry their time and are compared read back, pixel for pixel; the others
// byte for byte.
TEST_F(PngDocumentTest, FramesWithAlphaWriteThePixelsOfTheirFlattenedImage) {
    // The table spells out when a frame is written straight from its layer: one visible layer with
    // its alpha on, at 24 or 32 bits, not moved and with no colour key. The other cases each break
    // one of these conditions or more.
    const struct {
        const char* Name;
        int32_t Depth;
        bool AlphaOn;
        bool SecondLayer;
        bool SecondVisible;
        int32_t Left;
        int32_t Key;
        // Written from the layer's own pixels and plane.
        bool Direct;
    } cases[] = {
        {"one alpha layer at 24 bits", 24, true, false, false, 0, -1, true},
        {"one alpha layer at 32 bits", 32, true, false, false, 0, -1, true},
        {"a hidden second layer", 24, true, true, false, 0, -1, true},
        {"two visible layers", 24, true, true, true, 0, -1, false},
        {"a layer moved aside", 24, true, false, false, 1, -1, false},
        {"a colour key", 24, true, false, false, 0, 5, false},
        {"alpha off", 24, false, false, false, 0, -1, false},
        {"alpha at 16 bits", 16, true, false, false, 0, -1, false},
        {"a palette image", 8, false, false, false, 0, 3, false},
    };
    // The flattened image as each writer wrote it before frames were written from their layer.
    const struct {
        const char* Type;
        bool Rle;
        // Writes the reference bytes from the flattened frame. It is empty for PNG, which takes
        // the comparison by pixels at the end of the loop.
        std::function<void(TStream&, TDIBSurface&)> Write;
    } writers[] = {
        {"png", false, {}},
        {"tga", false,
         [](TStream& s, TDIBSurface& flat) { flat.SaveTGA(s, -1, false, flat.AlphaPlane.get()); }},
        {"tga", true,
         [](TStream& s, TDIBSurface& flat) { flat.SaveTGA(s, -1, true, flat.AlphaPlane.get()); }},
        {"tif", false, [](TStream& s, TDIBSurface& flat) { flat.SaveTIFF(s, flat.AlphaPlane.get()); }},
        {"bmp", false, [](TStream& s, TDIBSurface& flat) { SaveComposedBMP(s, flat, *flat.AlphaPlane); }},
    };
    for (const auto& c : cases)
        for (const auto& w : writers) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << w.Type << (w.Rle ? " rle" : ""));
            TFrameList doc;
            doc.BGColor = 0x3366CC;
            TFrame* frame = doc.AddFrame(false);
            TFastLayerList& stack = *frame->Layers;
            stack.SetSize(19, 13, c.Depth);
            // Fills one layer with the pattern of its depth. From 15 bits up it also gets a plane,
            // even when the case leaves AlphaOn false, so a plane that is switched off must not
            // change the file.
            auto paint = [&](int32_t index) {
                auto& layer = static_cast<TFastLayer&>(*stack.GetLayer(index));
                MakeSurface(*layer.Surface, c.Depth, 19, 13);
                if (c.Depth >= 15) {
                    // Transparent pixels (alpha 0) among the rest.
                    MakeAlpha(*layer.Surface);
                    layer.Surface->AlphaPlane->SetPixel(3, 4, 0);
                    layer.AlphaOn = c.AlphaOn;
                }
            };
            paint(0);
            if (c.SecondLayer) {
                // AddLayer gives the new layer's index, which paint needs. The shift by 2 below
                // makes the second layer differ from the first, so drawing it when it is hidden
                // would show in the pixels.
                paint(stack.AddLayer(true, false));
                stack.GetLayer(1)->SetVisible(c.SecondVisible);
                stack.GetLayer(1)->SetLeft(2);
            }
            stack.GetLayer(0)->SetLeft(c.Left);
            frame->TransColor = c.Key;
            stack.Invalidate();

            const std::string file = Dir.File(std::string("frame.") + w.Type);
            TFrameSaveParams params;
            params.Alpha = true;
            params.TgaRle = w.Rle;
            ASSERT_TRUE(frame->SaveToFile(file, w.Type, params));
            TDIBSurface picture;
            // RenderAlphaPicture answers something other than -1 just for frames that need no
            // flattening.
            EXPECT_EQ(RenderAlphaPicture(*frame, picture) != -1, c.Direct);
            // The same address means that the picture shares the layer's pixels; a flattened frame
            // has pixels of its own.
            EXPECT_EQ(picture.GetTopPBitsReadOnly() ==
                          static_cast<TFastLayer&>(*stack.GetLayer(0)).Surface->GetTopPBitsReadOnly(),
                      c.Direct);
            stack.Refresh();
            // The reference: the frame flattened onto its background, with the resulting alpha in
            // the surface's plane. It goes through each format's plain writer and must match what
            // SaveToFile wrote above.
            TDIBSurface flat;
            frame->RenderTo(flat);
            if (w.Write) {
                TMemoryStream expected;
                w.Write(expected, flat);
                EXPECT_EQ(test::ReadFileBytes(file),
                          std::string(reinterpret_cast<const char*>(expected.Memory()),
                                      size_t(expected.GetSize())));
                continue;
            }
            TGLDPNG old;
            AssignToPNG(flat, old, -1, doc.BGColor, flat.AlphaPlane.get());
            old.SaveToFile(Dir.File("old.png"));

            TGLDPNG written, expected;
            written.LoadFromFile(file);
            expected.LoadFromFile(Dir.File("old.png"));
            ASSERT_TRUE(written.HasAlpha);
            ASSERT_TRUE(expected.HasAlpha);
            EXPECT_EQ(written.BackgroundColor, expected.BackgroundColor);
            auto sameRows = [](TDIB& a, TDIB& b) {
                if (a.Width != b.Width || a.Height != b.Height || a.BitCount != b.BitCount) return false;
                // Compares the pixel bytes of a row and leaves out the padding behind them: 19
                // pixels at 24 bits are 57 bytes, while a DIB row takes 60.
                for (int32_t y = 0; y < a.Height; ++y)
                    if (std::memcmp(a.GetScanLineReadOnly(y), b.GetScanLineReadOnly(y),
                                    size_t(int64_t(a.Width) * a.BitCount / 8)) != 0)
                        return false;
                return true;
            };
            EXPECT_TRUE(sameRows(written.GetImageBitmap(), expected.GetImageBitmap()));
            EXPECT_TRUE(sameRows(written.GetAlphaBitmap(), expected.GetAlphaBitmap()));
        }
}

TEST_F(PngDocumentTest, PictureRegistryReadsPng) {
    TDIBSurface s;
    MakeSurface(s, 4, 5, 3);
    TGLDPNG png;
    AssignToPNG(s, png, -1, -1, nullptr);
    png.SaveToFile(Dir.File("p.png"));
    InitGraphicClasses();
    EXPECT_EQ(FileFormatDescription("PNG"), "PNG Format");
    std::unique_ptr<TGraphic> g = LoadPictureFromFile(Dir.File("p.png"));
    // The registry hands the picture out as its base class; the cast shows that it made the PNG
    // class for this file.
    auto* loaded = dynamic_cast<TGLDPNG*>(g.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetImageBitmap().GetPixel(4, 2), s.GetPixel(4, 2));
    DoneGraphicClasses();
    // Taking the classes out again leaves no PNG entry behind for the tests that follow.
    EXPECT_FALSE(FileFormatRegistered("png"));
}

// ---- other decoders ----

TEST(PngToolsTest, FilesPassPngcheckAndDecodeAlikeElsewhere) {
    const bool pngcheck = HaveTool("pngcheck");
    // Debian's own Python carries python3-pil; another python3 may come first on the path.
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"})
        if (python.empty() &&
            std::system((std::string(candidate) + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0)
            python = candidate;
    // Both tools are needed, so with either one absent the test is skipped and does not count as
    // failed.
    if (!pngcheck || python.empty()) GTEST_SKIP() << "pngcheck or python3-pil is missing";
    TempDir dir;
    struct TCase {
        const char* Name;
        int32_t Depth;
        bool Alpha;
        int32_t Key;
        uint8_t Filter;
        bool Interlace;
        int32_t W = 41, H = 37;
        // The alpha given as the surface's own plane, as the frame writer gives it.
        bool Plane = false;
    } cases[] = {
        {"p1", 1, false, -1, pfAdaptive, false},
        {"p4key", 4, false, 5, pfAdaptive, false},
        {"p8", 8, false, 200, pfPaeth, true},
        {"rgb555", 15, false, -1, pfAdaptive, false},
        {"rgb565", 16, true, -1, pfSub, false},
        {"rgb24key", 24, false, 0, pfAdaptive, false},
        {"rgba", 32, true, -1, pfAdaptive, true},
        {"rgb24", 24, false, -1, pfAverage, false},
        // Image data deflated in pieces on several threads.
        {"large", 24, false, -1, pfAdaptive, false, 1200, 1000},
        {"largergba", 32, true, -1, pfAdaptive, false, 700, 800},
        {"rgb565plane", 16, true, -1, pfUp, false, 41, 37, true},
        {"largeplane", 24, true, -1, pfAdaptive, false, 700, 800, true},
    };
    std::string files;
    // Made in full size at the start, as the pictures are needed again after the other programs
    // have run and the references into the vector must not move.
    std::vector<TDIBSurface> surfaces(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        TDIBSurface& s = surfaces[i];
        MakeSurface(s, c.Depth, c.W, c.H);
        if (c.Alpha) MakeAlpha(s);
        TGLDPNG png;
        // Key has two meanings: a palette index up to 8 bits, and above that the column of a pixel
        // in row 0 whose value becomes the key. For rgb24key it is 0, so the key is the colour at
        // the top left.
        const int32_t key = c.Key < 0 ? -1 : c.Depth > 8 ? int32_t(s.GetPixel(c.Key, 0)) : c.Key;
        AssignToPNG(s, png, key, 0x808080, c.Alpha && !c.Plane ? s.AlphaPlane.get() : nullptr);
        if (c.Plane) png.SetAlphaPlaneSource(s.AlphaPlane.get());
        png.FilterMode = c.Filter;
        png.WriteInterlaced = c.Interlace;
        png.SaveToFile(dir.File(std::string(c.Name) + ".png"));
        files += " " + dir.File(std::string(c.Name) + ".png");
    }
    // pngcheck looks at all the files in one run. Its output goes to a file, so that the report
    // can be shown when it ends with an error.
    EXPECT_EQ(std::system(("pngcheck -q" + files + " >" + dir.File("check.txt") + " 2>&1").c_str()), 0)
        << test::ReadFileBytes(dir.File("check.txt"));
    // The script turns each file into plain RGBA bytes beside it, under the same name with .rgba
    // added, which brings all depths and both kinds of transparency to one form.
    const std::string script = "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
                               "    open(p + '.rgba', 'wb').write(Image.open(p).convert('RGBA').tobytes())\n";
    test::WriteFileBytes(dir.File("dump.py"), script);
    ASSERT_EQ(std::system((python + " " + dir.File("dump.py") + files).c_str()), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        TDIBSurface& s = surfaces[i];
        const std::string rgba = test::ReadFileBytes(dir.File(std::string(c.Name) + ".png.rgba"));
        // Four bytes a pixel with no padding between rows. The test stops here if the size is
        // wrong, since the loop below reads by position.
        ASSERT_EQ(rgba.size(), size_t(s.Width) * s.Height * 4);
        const int32_t key = c.Key < 0 ? -1 : c.Depth > 8 ? int32_t(s.GetPixel(c.Key, 0)) : c.Key;
        bool same = true;
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x) {
                const uint32_t v = s.GetPixel(x, y);
                uint32_t r, g, b;
                if (c.Depth <= 8) {
                    r = s.ColorTable[v].rgbRed, g = s.ColorTable[v].rgbGreen, b = s.ColorTable[v].rgbBlue;
                } else if (c.Depth == 15 || c.Depth == 16) {
                    r = (v >> (c.Depth == 15 ? 10 : 11)) & 31, b = v & 31;
                    g = c.Depth == 15 ? (v >> 5) & 31 : (v >> 5) & 63;
                    // Widens five bits to eight by repeating the top bits below, so 31 becomes 248
                    // + 7 = 255 and 0 stays 0. Six-bit green does the same: 63 gives 252 + 3 =
                    // 255.
                    r = r * 8 + r / 4, b = b * 8 + b / 4;
                    g = c.Depth == 15 ? g * 8 + g / 4 : g * 4 + g / 16;
                } else {
                    r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
                }
                // A colour key has to come out as alpha 0 on all pixels of that value, not only on
                // the one it was taken from. Images with neither alpha nor key are opaque
                // throughout.
                const uint32_t a = c.Alpha ? s.AlphaPlane->GetPixel(x, y) : (int32_t(v) == key ? 0 : 255);
                const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * s.Width + x) * 4;
                same = same && p[0] == r && p[1] == g && p[2] == b && p[3] == a;
            }
        EXPECT_TRUE(same);
    }
}

} // namespace
} // namespace vell
