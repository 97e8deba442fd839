#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecTestUtil.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "tests/support/TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

// A TGA of the pattern, built byte by byte: image type, pixel depth, descriptor (origin bits 4 and 5,
// alpha bits). Colour-mapped files carry an 8-entry map, grey files the grey 30 k of colour k. The top
// bit of a 16-bit pixel is attribute: 1 set, 0 clear, -1 set where the pattern's alpha is 128 or more.
std::string BuildTga(int type, int depth, int descriptor, bool zeroAlpha = false, int attribute = 1) {
    const int kind = type & 7;
    std::string f(18, '\0');
    f[0] = 3; // an image ID, skipped
    f[2] = char(type);
    if (kind == 1) {
        f[1] = 1;
        f[5] = 8;
        f[7] = 24;
    }
    f[12] = PatternW;
    f[14] = PatternH;
    f[16] = char(depth);
    f[17] = char(descriptor);
    f += "abc";
    if (kind == 1)
        for (int k = 0; k < 8; ++k) {
            TRGB c = ColourK(k);
            f += {char(c.B), char(c.G), char(c.R)};
        }
    std::vector<std::string> pixels;
    for (int r = 0; r < PatternH; ++r)
        for (int c = 0; c < PatternW; ++c) {
            int y = descriptor & 0x20 ? r : PatternH - 1 - r;
            int x = descriptor & 0x10 ? PatternW - 1 - c : c;
            int k = ((x / 3) + y) % 8;
            TRGB col = ColourK(k);
            std::string p;
            if (kind == 1) {
                p = std::string(1, char(k));
            } else if (kind == 3) {
                p = std::string(1, char(k * 30));
            } else if (depth <= 16) {
                const bool top = attribute < 0 ? PatternAlpha(x, y) >= 128 : attribute == 1;
                int w = ((col.R >> 3) << 10) | ((col.G >> 3) << 5) | (col.B >> 3) |
                        (depth == 16 && top ? 0x8000 : 0);
                p = {char(w & 255), char(w >> 8)};
            } else {
                p = {char(col.B), char(col.G), char(col.R)};
                if (depth == 32) p += char(zeroAlpha ? 0 : PatternAlpha(x, y));
            }
            pixels.push_back(p);
        }
    if (type < 9) {
        for (auto& p : pixels)
            f += p;
        return f;
    }
    // Runs of equal pixels and single raw pixels, across row ends as many writers do.
    for (size_t i = 0; i < pixels.size();) {
        size_t n = 1;
        while (i + n < pixels.size() && n < 128 && pixels[i + n] == pixels[i])
            ++n;
        f += n > 1 ? char(0x80 | (n - 1)) : char(0);
        f += pixels[i];
        i += n;
    }
    return f;
}

void LoadTgaBytes(TDIBSurface& s, const std::string& bytes, int32_t& key, TSaveOption& options,
                  bool useAlpha) {
    s.SetSwappable(false);
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    s.LoadTGA(stream, key, options, useAlpha);
}

std::string SaveTgaBytes(TDIBSurface& s, int32_t key, bool rle, TDIB* alpha) {
    TMemoryStream stream;
    s.SaveTGA(stream, key, rle, alpha);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}

TEST(TgaTest, LoadsEveryTypeDepthAndOrigin) {
    struct TCase {
        int Kind, Depth;
    } cases[] = {{1, 8}, {2, 15}, {2, 16}, {2, 24}, {2, 32}, {3, 8}};
    for (const TCase& c : cases)
        for (int rle = 0; rle < 2; ++rle)
            for (int origin : {0x00, 0x10, 0x20, 0x30}) {
                SCOPED_TRACE(testing::Message() << "kind " << c.Kind << " depth " << c.Depth << " rle " << rle
                                                << " origin " << origin);
                TDIBSurface s;
                int32_t key = 5;
                TSaveOption options;
                LoadTgaBytes(s, BuildTga(c.Kind + 8 * rle, c.Depth, origin | (c.Depth == 32 ? 8 : 0)), key,
                             options, false);
                EXPECT_EQ(key, -1);
                EXPECT_EQ(options.TgaRle, rle == 1);
                EXPECT_EQ(GetDIBColorDepth(s), c.Depth == 16 ? 15 : c.Depth);
                if (c.Kind == 3) {
                    for (int32_t y = 0; y < PatternH; ++y)
                        for (int32_t x = 0; x < PatternW; ++x) {
                            int g = (((x / 3) + y) % 8) * 30;
                            ASSERT_EQ(ColourOf(s, x, y), (TRGB{g, g, g})) << x << "," << y;
                        }
                } else {
                    EXPECT_TRUE(HasPattern(s));
                }
                if (c.Depth == 32) {
                    // Without UseAlpha the fourth byte stays in the pixels.
                    EXPECT_EQ(s.GetPixel(1, 2) >> 24, PatternAlpha(1, 2));
                    EXPECT_FALSE(s.AlphaPlane);
                }
            }
}

// With alpha, the pixels go straight into 24-bit rows and the alpha plane: what comes out is the 32-bit
// read split afterwards, for every origin, raw or run-length, whole or cut (with the same loss named).
TEST(TgaTest, AlphaReadByRowsEqualsTheSplitOfTheThirtyTwoBitRead) {
    for (int rle = 0; rle < 2; ++rle)
        for (int origin : {0x00, 0x10, 0x20, 0x30})
            for (size_t cut : {0, 7, 60}) {
                SCOPED_TRACE(testing::Message() << "rle " << rle << " origin " << origin << " cut " << cut);
                std::string bytes = BuildTga(2 + 8 * rle, 32, origin | 8);
                bytes.resize(bytes.size() - cut);
                TDIBSurface split, reference;
                int32_t key = -1;
                TSaveOption withAlpha, without;
                LoadTgaBytes(split, bytes, key, withAlpha, true);
                LoadTgaBytes(reference, bytes, key, without, false);
                SplitAlpha32(reference);
                EXPECT_TRUE(withAlpha.TgaAlpha);
                EXPECT_EQ(withAlpha.ReadLoss, without.ReadLoss);
                EXPECT_EQ(cut == 0, withAlpha.ReadLoss.empty()) << withAlpha.ReadLoss;
                ASSERT_EQ(split.BitCount, 24);
                ASSERT_TRUE(split.AlphaPlane && reference.AlphaPlane);
                for (int32_t y = 0; y < PatternH; ++y)
                    for (int32_t x = 0; x < PatternW; ++x) {
                        ASSERT_EQ(split.GetPixel(x, y), reference.GetPixel(x, y)) << x << "," << y;
                        ASSERT_EQ(split.AlphaPlane->GetPixel(x, y), reference.AlphaPlane->GetPixel(x, y))
                            << x << "," << y;
                    }
                if (cut == 0) {
                    EXPECT_TRUE(HasPattern(split));
                    EXPECT_TRUE(HasPatternAlpha(split));
                }
            }
}

TEST(TgaTest, AlphaGoesToThePlaneAndZeroAlphaMeansOpaque) {
    TDIBSurface s;
    int32_t key = -1;
    TSaveOption options;
    LoadTgaBytes(s, BuildTga(10, 32, 0x28), key, options, true);
    EXPECT_EQ(s.BitCount, 24);
    EXPECT_TRUE(options.TgaAlpha);
    EXPECT_TRUE(HasPattern(s));
    EXPECT_TRUE(HasPatternAlpha(s));

    TDIBSurface z;
    LoadTgaBytes(z, BuildTga(2, 32, 0x20, true), key, options, true);
    ASSERT_TRUE(z.AlphaPlane);
    EXPECT_TRUE(z.GetAlphaBounds(255).IsEmpty()) << "every alpha value is 255";
    EXPECT_TRUE(HasPattern(z));
}

// A1R5G5B5: with one alpha bit in the descriptor, each pixel's top bit is its alpha (read with alpha);
// a bit that is the same in every pixel, no alpha bit in the descriptor, or a read without alpha give an
// opaque picture. The colours are the same in every case.
TEST(TgaTest, SixteenBitsWithOneAttributeBitReadItAsAlpha) {
    struct TCase {
        const char* Name;
        int AlphaBits, Attribute;
        bool UseAlpha, Clear;
    } cases[] = {
        {"attribute bit as alpha", 1, -1, true, true}, {"read without alpha", 1, -1, false, false},
        {"no alpha bit declared", 0, -1, true, false}, {"every bit clear", 1, 0, true, false},
        {"every bit set", 1, 1, true, false},
    };
    for (const TCase& c : cases)
        for (int rle = 0; rle < 2; ++rle)
            for (int origin : {0x00, 0x10, 0x20, 0x30}) {
                SCOPED_TRACE(testing::Message() << c.Name << " rle " << rle << " origin " << origin);
                TDIBSurface s;
                int32_t key = -1;
                TSaveOption options;
                LoadTgaBytes(s, BuildTga(2 + 8 * rle, 16, origin | c.AlphaBits, false, c.Attribute), key,
                             options, c.UseAlpha);
                EXPECT_EQ(GetDIBColorDepth(s), 15);
                EXPECT_TRUE(HasPattern(s));
                EXPECT_EQ(options.TgaAlpha, c.Clear);
                ASSERT_EQ(s.AlphaPlane != nullptr, c.Clear);
                if (!c.Clear) continue;
                for (int32_t y = 0; y < PatternH; ++y)
                    for (int32_t x = 0; x < PatternW; ++x)
                        ASSERT_EQ(s.AlphaPlane->GetPixel(x, y), PatternAlpha(x, y) >= 128 ? 255u : 0u)
                            << x << "," << y;
                // The pixels carry no attribute bit: written again, the words are plain 5-5-5.
                EXPECT_EQ(s.GetPixel(0, 0) & 0x8000u, 0u);
            }
}

TEST(TgaTest, SavesAndReloadsEveryDepth) {
    for (int depth : {4, 8, 15, 16, 24, 32})
        for (bool rle : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " rle " << rle);
            TDIBSurface s;
            MakePattern(s, depth);
            TDIBSurface back;
            int32_t key = 7;
            TSaveOption options;
            LoadTgaBytes(back, SaveTgaBytes(s, -1, rle, nullptr), key, options, false);
            EXPECT_EQ(key, -1);
            EXPECT_EQ(options.TgaRle, rle);
            EXPECT_EQ(GetDIBColorDepth(back), depth == 4 ? 8 : depth == 16 ? 15 : depth);
            EXPECT_TRUE(HasPattern(back));
        }
}

TEST(TgaTest, SavesAlphaImageAsThirtyTwoBits) {
    TDIBSurface s, alpha;
    MakePattern(s, 24);
    MakePatternAlpha(alpha);
    const std::string bytes = SaveTgaBytes(s, 0x00FF00, true, &alpha);
    EXPECT_EQ(bytes[16], 32);
    EXPECT_EQ(bytes[17], 8) << "alpha bits for other readers";
    TDIBSurface back;
    int32_t key = 0;
    TSaveOption options;
    LoadTgaBytes(back, bytes, key, options, true);
    EXPECT_EQ(key, -1) << "no extension area with an alpha image";
    EXPECT_TRUE(HasPattern(back));
    EXPECT_TRUE(HasPatternAlpha(back));
}

TEST(TgaTest, KeyTravelsInTheExtensionArea) {
    struct TCase {
        int Depth;
        TRGB Colour;
    } cases[] = {
        {8, {0, 255, 0}}, {15, {255, 0, 255}}, {16, {255, 255, 0}}, {24, {0, 0, 255}}, {24, {0, 0, 0}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Depth);
        TDIBSurface s;
        MakePattern(s, c.Depth);
        const int32_t key =
            c.Depth <= 8
                ? 2
                : int32_t(s.RGBToPixel(uint8_t(c.Colour.R), uint8_t(c.Colour.G), uint8_t(c.Colour.B)));
        TDIBSurface back;
        int32_t loaded = -1;
        TSaveOption options;
        LoadTgaBytes(back, SaveTgaBytes(s, key, false, nullptr), loaded, options, false);
        ASSERT_GE(loaded, 0);
        uint8_t r, g, b;
        back.PixelToRGB(uint32_t(loaded), r, g, b);
        EXPECT_EQ((TRGB{r, g, b}), c.Colour);
    }
}

// The key colour field of the extension area. This program's earlier files hold nothing else there,
// and their black key must stay a key; another writer that fills the other fields leaves the field zero
// for "no key", and black stays black. A footer without an extension area gives no key either.
TEST(TgaTest, ZeroKeyColourFieldIsBlackOnlyInThisProgramsOwnLayout) {
    for (int depth : {8, 24}) {
        SCOPED_TRACE(depth);
        TDIBSurface s;
        MakePattern(s, depth);
        const int32_t black = depth <= 8 ? 0 : int32_t(s.RGBToPixel(0, 0, 0));
        ASSERT_EQ(ColourOf(s, 0, 0), (TRGB{0, 0, 0}));
        const std::string plain = SaveTgaBytes(s, -1, false, nullptr);
        const std::string pixels = plain.substr(0, plain.size() - 26);
        // As the writer wrote it before it marked its keys in byte 470.
        std::string unmarked = SaveTgaBytes(s, black, false, nullptr);
        const size_t area = unmarked.size() - 26 - 495;
        ASSERT_EQ(uint8_t(unmarked[area + 470]), 0xFF);
        unmarked[area + 470] = 0;
        auto withArea = [&](size_t at, const std::string& field) {
            std::string extension(495, '\0');
            extension[0] = char(495 & 255);
            extension[1] = char(495 >> 8);
            extension.replace(at, field.size(), field);
            std::string footer(26, '\0');
            for (int i = 0; i < 4; ++i)
                footer[size_t(i)] = char(uint32_t(pixels.size()) >> (8 * i));
            footer.replace(8, 18, std::string("TRUEVISION-XFILE.") + '\0');
            return pixels + extension + footer;
        };
        const struct {
            const char* Name;
            std::string File;
            bool BlackKey;
        } cases[] = {
            {"this program's earlier layout", unmarked, true},
            {"this program's marked key", SaveTgaBytes(s, black, false, nullptr), true},
            {"an area with its size only", withArea(0, ""), true},
            {"an author name", withArea(2, "A. Artist"), false},
            {"a date stamp", withArea(367, std::string("\x05\0\x11\0\xE8\x07", 6)), false},
            {"a software name", withArea(426, "Some Paint"), false},
            {"a job name", withArea(378, "sprites"), false},
            {"no extension area", plain, false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Name);
            TDIBSurface back;
            int32_t key = 5;
            TSaveOption options;
            LoadTgaBytes(back, c.File, key, options, false);
            EXPECT_TRUE(HasPattern(back));
            if (!c.BlackKey) {
                EXPECT_EQ(key, -1);
                continue;
            }
            ASSERT_GE(key, 0);
            uint8_t r, g, b;
            back.PixelToRGB(uint32_t(key), r, g, b);
            EXPECT_EQ((TRGB{r, g, b}), (TRGB{0, 0, 0}));
        }
    }
}

TEST(TgaTest, RunLengthPacketsStayWithinRowsAndOneHundredTwentyEight) {
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(300, 2, 8);
    for (int32_t x = 0; x < 300; ++x) {
        s.SetPixel(x, 0, 5);
        s.SetPixel(x, 1, 1 + x % 2);
    }
    TMemoryStream stream;
    s.SaveTGA(stream, -1, true, nullptr);
    const uint8_t* p = stream.Memory() + 18 + 256 * 3;
    // Bottom row first: alternating pixels as raw packets of 128, 128 and 44.
    for (int n : {128, 128, 44}) {
        ASSERT_EQ(p[0], n - 1);
        EXPECT_EQ(p[1], 1);
        EXPECT_EQ(p[2], 2);
        p += 1 + n;
    }
    // Then the one-colour row as runs of 128, 128 and 44.
    for (int n : {128, 128, 44}) {
        ASSERT_EQ(p[0], n + 127);
        EXPECT_EQ(p[1], 5);
        p += 2;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 8, 18), std::string("TRUEVISION-XFILE.\0", 18));
}

// A last packet that runs past the picture is cut at the pixel count, as the format's readers cut it:
// with every pixel given the picture is whole, and what lay beyond is only noted. Where the data end
// before the picture does, the rows lost are the loss.
TEST(TgaTest, ALastPacketPastThePictureIsANote) {
    const std::string overrun =
        "the run-length data run on past the picture's last pixel: what lay beyond was ignored";
    // The last pixel (the bottom row's last, alone in its run) is a raw packet of one: made a run of six,
    // or a raw packet of four with three more pixels after it.
    const std::string rle = BuildTga(10, 24, 0x20);
    std::string run = rle, raw = rle;
    run[run.size() - 4] = char(0x85);
    raw[raw.size() - 4] = char(0x03);
    raw += std::string(9, '\x5A');
    for (const std::string& bytes : {run, raw}) {
        SCOPED_TRACE(&bytes == &run ? "run packet" : "raw packet");
        TDIBSurface s;
        int32_t key = 0;
        TSaveOption options;
        LoadTgaBytes(s, bytes, key, options, false);
        EXPECT_EQ(options.ReadLoss, "");
        EXPECT_EQ(s.LoadNote, overrun);
        EXPECT_TRUE(HasPattern(s));
        // Read again, whole: the note is of that read alone.
        LoadTgaBytes(s, rle, key, options, false);
        EXPECT_EQ(s.LoadNote, "");
    }
    // The run packet's pixel cut away with the data: the bottom row is lost (the loss names it with the
    // overrun).
    TDIBSurface s;
    int32_t key = 0;
    TSaveOption options;
    LoadTgaBytes(s, run.substr(0, run.size() - 2), key, options, false);
    EXPECT_EQ(options.ReadLoss.rfind("row 5 of 5 could not be read", 0), 0u) << options.ReadLoss;
    EXPECT_EQ(s.LoadNote, "");
}

TEST(TgaTest, FixturesFromAnotherProgram) {
    struct TCase {
        const char* File;
        int Depth;
        bool Rle;
    } cases[] = {{"tga_rgb24_rle.tga", 24, true}, {"tga_pal8.tga", 8, false}, {"tga_rgba32.tga", 24, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TDIBSurface s;
        int32_t key = 3;
        TSaveOption options;
        LoadPath(s, FixturePath(VELL_FIXTURES, c.File), key, true, false, options);
        EXPECT_EQ(key, -1);
        EXPECT_EQ(s.BitCount, c.Depth);
        EXPECT_EQ(options.TgaRle, c.Rle);
        EXPECT_TRUE(HasPattern(s));
        if (std::string(c.File) == "tga_rgba32.tga") {
            EXPECT_TRUE(HasPatternAlpha(s));
        }
    }

    TDIBSurface grey;
    grey.SetSwappable(false);
    grey.LoadFromFile(FixturePath(VELL_FIXTURES, "tga_grey8.tga"));
    ASSERT_EQ(grey.Width, 24);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 24; ++x)
            ASSERT_EQ(ColourOf(grey, x, y), (TRGB{GreyAt(x, y), GreyAt(x, y), GreyAt(x, y)}));

    // Extension area with key colour bytes 0, 0, 255 (red, green, blue).
    TDIBSurface ext;
    int32_t key = -1;
    TSaveOption options;
    LoadPath(ext, FixturePath(VELL_FIXTURES, "tga_extension.tga"), key, false, false, options);
    EXPECT_TRUE(HasPattern(ext));
    EXPECT_EQ(key, 0x0000FF);
    // The same picture with an author, a date and a software name in the area and no key: its black
    // pixels stay opaque black.
    TDIBSurface fields;
    key = 7;
    LoadPath(fields, FixturePath(VELL_FIXTURES, "tga_ext_fields.tga"), key, false, false, options);
    EXPECT_TRUE(HasPattern(fields));
    EXPECT_EQ(key, -1);
}

} // namespace
