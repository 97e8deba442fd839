// The PNG writer's image data deflated in bands of rows on several threads: band edges, every depth it
// writes, one thread and many, the kinds of picture and their sizes, what other programs make of the
// files, and a quit signal between bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "TestSupport.h"
#include "formats/Png.h"
#include "formats/PngDeflate.h"
#include "platform/QuitSignals.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"

namespace vell {
// Named, so that these helpers stay apart from other suites' in a unity build.
namespace png_band_test {
namespace {

using test::TThreadSettings;

// Flat areas, gradients and some grain, so rows take every filter and bands hold matches and literals.
void MakePicture(TDIBSurface& s, int32_t depth, int32_t w, int32_t h, bool alpha) {
    s.SetSwappable(false);
    s.SetSize(w, h, depth);
    if (depth <= 8) {
        for (int i = 0; i < (1 << depth); ++i)
            s.ColorTable[i] = MakeRGBQuad(uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3 + 1));
        s.UpdatePalette();
    }
    const uint32_t mask = depth == 32 ? 0xFFFFFFFFu : (1u << (depth == 15 ? 15 : depth)) - 1;
    uint32_t noise = 12345;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            uint32_t v;
            if ((x / 40 + y / 30) % 3 == 0)
                v = uint32_t(x / 40 + y / 30) * 0x010203u;
            else if ((x / 40 + y / 30) % 3 == 1)
                v = uint32_t(x + y * 3) * 0x00010101u + (noise >> 30);
            else
                v = noise >> 8;
            s.SetPixel(x, y, v & mask);
        }
    if (alpha) {
        s.CreateAlpha();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                s.AlphaPlane->SetPixel(x, y, uint32_t(x + y) & 0xFF);
    }
}

enum class TKind { Grainy, Soft, Banded, Flat, Mixed };

// A 24-bit picture of one kind: a smooth field with grain (as a photograph), the same field nearly
// without grain (a soft gradient), in steps of 8 (banded), or blocks of five colours (flat pixel art);
// Mixed stacks the four in stripes of 300 rows, so neighbouring bands are of different kinds.
void MakeKind(TDIBSurface& s, TKind kind, int32_t w, int32_t h) {
    s.SetSwappable(false);
    s.SetSize(w, h, 24);
    uint32_t noise = 777;
    for (int32_t y = 0; y < h; ++y) {
        const TKind k = kind == TKind::Mixed ? TKind(y / 300 % 4) : kind;
        uint8_t* row = s.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int32_t grain = int32_t(noise >> 29) - 4;
            for (int32_t c = 0; c < 3; ++c) {
                const double field = std::sin((x + 37 * c) / 53.0) * std::cos((y - 11 * c) / 71.0) * 90 + 128;
                int32_t v = 0;
                switch (k) {
                case TKind::Grainy:
                    v = int32_t(field) + grain;
                    break;
                case TKind::Soft:
                    v = int32_t(field + (grain >> 2));
                    break;
                case TKind::Banded:
                    v = int32_t(field) / 8 * 8;
                    break;
                default:
                    v = (x / 16 * 7 + y / 16 * 13) % 5 * 50 + c;
                    break;
                }
                row[x * 3 + 2 - c] = uint8_t(std::clamp(v, 0, 255));
            }
        }
    }
}

std::string Save(TDIBSurface& s, int32_t threads, int32_t level = -1) {
    TThreadSettings setting(threads, 1);
    TGLDPNG png;
    AssignToPNG(s, png, -1, -1, s.AlphaPlane ? s.AlphaPlane.get() : nullptr);
    png.FilterMode = pfAdaptive;
    png.CompressionLevel = level;
    TMemoryStream m;
    png.SaveToStream(m);
    return std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

// The image data of a PNG file.
std::string IdatOf(const std::string& png) {
    std::string data;
    for (size_t pos = 8; pos + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data() + pos);
        const uint32_t len = (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (png.compare(pos + 4, 4, "IDAT") == 0) data += png.substr(pos + 8, len);
        pos += 12 + len;
    }
    return data;
}

// zlib's inflate of the whole stream (header and Adler-32 checked); empty on any error.
std::string InflateBands(const std::string& z, size_t size) {
    std::string out(size + 1, '\0');
    uLongf n = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(z.data()),
                   uLong(z.size())) != Z_OK ||
        n != size)
        return "";
    out.resize(n);
    return out;
}

// Whether the file read back by our reader holds the pixels (and alpha) of s.
bool ReadsBackSame(const std::string& bytes, TDIBSurface& s) {
    TGLDPNG in;
    in.KeepLowDepth = true;
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    in.LoadFromStream(stream);
    TDIBSurface back;
    AssignFromPNG(back, in);
    if (back.Width != s.Width || back.Height != s.Height) return false;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x) {
            uint8_t r1, g1, b1, r2, g2, b2;
            s.PixelToRGB(s.GetPixel(x, y), r1, g1, b1);
            back.PixelToRGB(back.GetPixel(x, y), r2, g2, b2);
            if (r1 != r2 || g1 != g2 || b1 != b2) return false;
            if (s.AlphaPlane && in.GetAlphaBitmap().GetPixel(x, y) != 255 - s.AlphaPlane->GetPixel(x, y))
                return false;
        }
    return true;
}

// Heights around the band size: one row and a band and one at each depth the writer writes, and at a
// packed and a wide depth also a band less one, one band, and several bands with a short last one; the
// same bytes on one thread and on many.
TEST(PngBandWriteTest, BandEdgesAtEveryDepthReadBackIdenticalOnOneThreadAndMany) {
    struct TCase {
        int32_t Depth;
        bool Alpha;
        int32_t Width;
    };
    for (const TCase c : {TCase{1, false, 3001}, TCase{4, false, 2999}, TCase{8, false, 2000},
                          TCase{15, false, 1500}, TCase{16, false, 1500}, TCase{24, false, 1000},
                          TCase{32, true, 800}}) {
        const int32_t channels = c.Depth <= 8 ? 0 : c.Alpha ? 4 : 3;
        const int64_t rowBytes = channels > 0 ? int64_t(c.Width) * channels : (int64_t(c.Width) * c.Depth + 7) / 8;
        const int32_t band = png::DeflateBandRows(rowBytes + 1);
        std::vector<int32_t> heights{1, band + 1};
        if (c.Depth == 4 || c.Depth == 32) heights.insert(heights.end(), {band - 1, band, 3 * band - 7});
        for (const int32_t h : heights) {
            SCOPED_TRACE(testing::Message() << "depth " << c.Depth << " height " << h << " band " << band);
            TDIBSurface s;
            MakePicture(s, c.Depth, c.Width, h, c.Alpha);
            const std::string one = Save(s, 1);
            const std::string many = Save(s, 6);
            EXPECT_TRUE(IdatOf(one) == IdatOf(many));
            EXPECT_EQ(InflateBands(IdatOf(many), size_t((rowBytes + 1) * h)).size(), size_t((rowBytes + 1) * h));
            EXPECT_TRUE(ReadsBackSame(many, s));
        }
    }
}

// Stored blocks (level 0, and grain that does not compress), fast and best levels, and flat pixel art
// deflated a second time at the stronger levels: every band's end is found and closed, whichever kind of
// block ends it.
TEST(PngBandWriteTest, EveryLevelAndIncompressibleBands) {
    TDIBSurface grain;
    grain.SetSwappable(false);
    grain.SetSize(700, 600, 24); // two bands
    uint32_t noise = 99;
    for (int32_t y = 0; y < grain.Height; ++y) {
        uint8_t* row = grain.GetScanLine(y);
        for (int32_t i = 0; i < grain.Width * 3; ++i) {
            noise = noise * 1103515245u + 12345u;
            row[i] = uint8_t(noise >> 23);
        }
    }
    TDIBSurface picture, art;
    MakePicture(picture, 24, 700, 600, false);
    MakeKind(art, TKind::Flat, 700, 600);
    const size_t raw = size_t(700 * 3 + 1) * 600;
    for (TDIBSurface* s : {&grain, &picture, &art})
        for (int32_t level : {-1, 0, 1, 6, 9}) {
            const char* name = s == &grain ? "grain" : s == &art ? "art" : "mixed";
            SCOPED_TRACE(testing::Message() << name << " level " << level);
            const std::string bytes = Save(*s, 4, level);
            EXPECT_TRUE(IdatOf(bytes) == IdatOf(Save(*s, 1, level)));
            EXPECT_EQ(InflateBands(IdatOf(bytes), raw).size(), raw);
            EXPECT_TRUE(ReadsBackSame(bytes, *s));
        }
}

// Each kind of picture, and bands of different kinds in one file, at the default level: the same bytes on
// one thread and on many, a valid stream, the pixels read back, and image data about as small as zlib's
// default level makes of the same filtered rows (the kinds that zlib's longer searches suit included):
// smooth bands keep a fast level's stream, which on some pictures is a few percent larger than zlib's.
TEST(PngBandWriteTest, EveryKindOfPictureIsAboutAsSmallAsZlibsDefault) {
    const int32_t w = 1024, h = 1100; // three bands and a short one
    const size_t raw = size_t(w * 3 + 1) * h;
    for (const TKind kind : {TKind::Grainy, TKind::Soft, TKind::Banded, TKind::Flat, TKind::Mixed}) {
        SCOPED_TRACE(int(kind));
        TDIBSurface s;
        MakeKind(s, kind, w, h);
        const std::string many = Save(s, 6);
        const std::string idat = IdatOf(many);
        EXPECT_TRUE(IdatOf(Save(s, 1)) == idat);
        const std::string filtered = InflateBands(idat, raw);
        ASSERT_EQ(filtered.size(), raw);
        EXPECT_TRUE(ReadsBackSame(many, s));
        uLongf zlibSize = compressBound(uLong(raw));
        std::vector<Bytef> zlib(zlibSize);
        ASSERT_EQ(compress2(zlib.data(), &zlibSize, reinterpret_cast<const Bytef*>(filtered.data()),
                            uLong(raw), Z_DEFAULT_COMPRESSION),
                  Z_OK);
        EXPECT_LE(idat.size(), size_t(zlibSize) * 21 / 20);
    }
}

// A stream whose last block is stored, fixed or dynamic, closed and followed by more, inflates whole.
TEST(PngBandWriteTest, ClosedDeflateStreamsTakeMoreBlocks) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "row " + std::to_string(i * 37 % 1000) + " ";
    // "!" as a raw deflate stream of its own, one final block.
    std::string bang(16, '\0');
    {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>("!"));
        z.avail_in = 1;
        z.next_out = reinterpret_cast<Bytef*>(bang.data());
        z.avail_out = uInt(bang.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        bang.resize(bang.size() - z.avail_out);
        deflateEnd(&z);
    }
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, -1}) {
        SCOPED_TRACE(strategy);
        for (size_t size : {size_t(0), size_t(1), size_t(100), text.size()}) {
            z_stream z{};
            ASSERT_EQ(deflateInit2(&z, strategy == -1 ? 0 : 6, Z_DEFLATED, -15, 8,
                                   strategy == -1 ? Z_DEFAULT_STRATEGY : strategy),
                      Z_OK);
            std::vector<uint8_t> out(deflateBound(&z, uLong(size)) + 16);
            z.next_in = reinterpret_cast<Bytef*>(text.data());
            z.avail_in = uInt(size);
            z.next_out = out.data();
            z.avail_out = uInt(out.size() - 8);
            ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
            size_t n = out.size() - 8 - z.avail_out;
            deflateEnd(&z);
            n = png::OpenDeflateEnd(out.data(), n, out.size());
            ASSERT_GT(n, 0u);
            // The tail of an empty stored block, then a final block holding "!".
            EXPECT_EQ(std::memcmp(out.data() + n - 4, "\0\0\xFF\xFF", 4), 0);
            std::string joined(reinterpret_cast<const char*>(out.data()), n);
            joined += bang;
            std::string back(size + 2, '\0');
            z_stream in{};
            ASSERT_EQ(inflateInit2(&in, -15), Z_OK);
            in.next_in = reinterpret_cast<Bytef*>(joined.data());
            in.avail_in = uInt(joined.size());
            in.next_out = reinterpret_cast<Bytef*>(back.data());
            in.avail_out = uInt(back.size());
            EXPECT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
            EXPECT_EQ(back.size() - in.avail_out, size + 1);
            inflateEnd(&in);
            EXPECT_EQ(back.substr(0, size), text.substr(0, size));
            EXPECT_EQ(back[size], '!');
        }
    }
    // Not a complete stream: refused, nothing written past it.
    std::vector<uint8_t> cut = {0x04, 0xC0};
    cut.resize(16);
    EXPECT_EQ(png::OpenDeflateEnd(cut.data(), 2, cut.size()), 0u);
}

// Files of several bands written on one thread and on many, as pngcheck, PIL and ImageMagick read them.
TEST(PngBandWriteTest, OtherProgramsReadMultiBandFiles) {
    const bool check = test::HaveTool("pngcheck"),
               pil = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0,
               magick = test::HaveTool("/usr/bin/convert");
    if (!check && !pil && !magick) GTEST_SKIP() << "no other reader installed";
    test::TempDir dir;
    for (const bool alpha : {false, true})
        for (const int32_t threads : {1, 5}) {
            SCOPED_TRACE(testing::Message() << "alpha " << alpha << " threads " << threads);
            TDIBSurface s;
            MakePicture(s, alpha ? 32 : 24, 1024, 700, alpha);
            const std::string file = dir.Path() + "/t.png";
            {
                TThreadSettings setting(threads, 1);
                TGLDPNG png;
                AssignToPNG(s, png, -1, -1, alpha ? s.AlphaPlane.get() : nullptr);
                png.FilterMode = pfAdaptive;
                png.SaveToFile(file);
            }
            // The pixels as R, G, B (and A) bytes, row by row.
            std::string expected;
            for (int32_t y = 0; y < s.Height; ++y)
                for (int32_t x = 0; x < s.Width; ++x) {
                    uint8_t r, g, b;
                    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
                    expected += {char(r), char(g), char(b)};
                    if (alpha) expected += char(s.AlphaPlane->GetPixel(x, y));
                }
            int status = -1;
            if (check) {
                const std::string said = test::RunCommand("pngcheck '" + file + "' 2>&1", &status);
                EXPECT_EQ(status, 0) << said;
            }
            const std::string mode = alpha ? "RGBA" : "RGB";
            if (pil) {
                const std::string raw = dir.Path() + "/pil.raw";
                const std::string said = test::RunCommand(
                    "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                    "im.load(); open(sys.argv[2], 'wb').write(im.convert('" +
                        mode + "').tobytes())\" '" + file + "' '" + raw + "' 2>&1",
                    &status);
                EXPECT_EQ(status, 0) << said;
                EXPECT_TRUE(test::ReadFileBytes(raw) == expected);
            }
            if (magick) {
                const std::string raw = dir.Path() + "/im.raw";
                const std::string said = test::RunCommand("/usr/bin/convert '" + file + "' -depth 8 " +
                                                              (alpha ? "rgba:'" : "rgb:'") + raw + "' 2>&1",
                                                          &status);
                EXPECT_EQ(status, 0) << said;
                EXPECT_TRUE(test::ReadFileBytes(raw) == expected);
            }
        }
}

// A quit signal stops a save of many bands between two of them, on one thread and on several, and
// the file is not written; without the stop scope the same save goes to its end.
TEST(PngBandWriteTest, AQuitSignalStopsTheSaveBetweenBands) {
    TDIBSurface s;
    MakePicture(s, 24, 1000, 1200, false);
    test::TempDir dir;
    const std::string file = dir.Path() + "/q.png";
    for (const int32_t threads : {1, 6}) {
        SCOPED_TRACE(threads);
        TThreadSettings setting(threads, 1);
        InstallQuitSignalHandlers();
        std::raise(SIGTERM);
        TGLDPNG png;
        AssignToPNG(s, png, -1, -1, nullptr);
        png.FilterMode = pfAdaptive;
        {
            TStopOnQuitSignal scope;
            EXPECT_THROW(png.SaveToFile(file), EQuitSignal);
        }
        EXPECT_FALSE(std::filesystem::exists(file));
        png.SaveToFile(file);
        EXPECT_TRUE(std::filesystem::exists(file));
        std::filesystem::remove(file);
        RemoveQuitSignalHandlers();
    }
    // The next test starts with no signal received.
    InstallQuitSignalHandlers();
    RemoveQuitSignalHandlers();
}

} // namespace
} // namespace png_band_test
} // namespace vell
