#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CodecTestUtil.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/IconChooser.h"
#include "raster/SaveOption.h"
#include "tests/support/TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

std::string SaveIconBytes(TDIBSurface& s, bool cursor, int32_t key, TDIB* alpha, bool alpha32,
                          TPoint hot = {}) {
    TMemoryStream stream;
    s.SaveIcon(stream, cursor, key, alpha, alpha32, hot);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.GetSize()));
}

struct TLoaded {
    std::unique_ptr<TDIBSurface> Surface = std::make_unique<TDIBSurface>();
    int32_t Key = -1;
    bool WasAlpha32 = false;
    TPoint HotSpot{};
};

TLoaded LoadEntry(const std::string& bytes, int32_t index, bool useAlpha, int32_t key) {
    TLoaded r;
    r.Surface->SetSwappable(false);
    r.Key = key;
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    r.Surface->LoadIconEntry(stream, index, r.HotSpot, r.WasAlpha32, useAlpha, r.Key);
    return r;
}

// Joins one-image files into one file of several images.
std::string JoinIcons(const std::vector<std::string>& files, int type) {
    std::string head(6, '\0'), blocks;
    head[2] = char(type);
    head[4] = char(files.size());
    const size_t base = 6 + 16 * files.size();
    for (const std::string& f : files) {
        std::string entry = f.substr(6, 16);
        const uint32_t offset = uint32_t(base + blocks.size());
        for (int i = 0; i < 4; ++i)
            entry[12 + i] = char(offset >> (8 * i));
        head += entry;
        blocks += f.substr(22);
    }
    return head + blocks;
}

// Sets the size that directory entry index gives its image.
std::string WithEntrySize(std::string file, int32_t index, uint32_t size) {
    for (int i = 0; i < 4; ++i)
        file[size_t(6 + 16 * index + 8 + i)] = char(size >> (8 * i));
    return file;
}

// What the file-level reader (as the open dispatcher calls it) makes of bytes: the loss, or the refusal.
std::string IconVerdict(const std::string& bytes, int32_t& width, bool chooser) {
    struct TFirst : TIconChooser {
        int32_t ChooseIcon(TStream&, const std::vector<std::string>&) override { return 0; }
    };
    SetIconChooser(chooser ? std::make_shared<TFirst>() : nullptr);
    TDIBSurface s;
    s.SetSwappable(false);
    int32_t key = 0xFF00FF;
    bool wasAlpha32 = false;
    TSaveOption options;
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    std::string verdict;
    try {
        s.LoadIcon(stream, false, true, key, true, wasAlpha32, options);
        verdict = "loss:" + options.ReadLoss;
    } catch (const EInvalidGraphic& e) {
        verdict = std::string("refused:") + e.what();
    }
    SetIconChooser(nullptr);
    width = s.Width;
    return verdict;
}

// Entries that understate their image's size (leave the mask out, say 0, or give the header alone) read
// silently, as other readers take them; bytes that are missing are said, whether the image shown or another
// one lacks them; only an image whose colours run past the file or into another image is refused.
TEST(IcoTest, EntrySizesAreNotTrustedButMissingBytesAreSaid) {
    // ImageMagick: 16, 32 and 48 at offsets 54, 1182 and 5446 (1128, 4264 and 9640 bytes each).
    const std::string magick = ReadFileBytes(FixturePath(VELL_FIXTURES, "ico_multi.ico"));
    // icotool: 8 x 8 at 38 (328 bytes), 16 x 16 at 366 (1128 bytes, the file's end).
    const std::string icotool = ReadFileBytes(FixturePath(VELL_FIXTURES, "ico_soft32.ico"));
    const std::string maskLost = "the image lacks 64 of its 1128 bytes (its transparency mask is cut short, or "
                                 "bytes before it are lost); it was read without its mask";
    const std::string cut = "The icon file is cut short: an image runs past its end";
    // 64 colour bytes of the icotool file's second image deleted: as long as the cut file, and said alike.
    const std::string colourLost = icotool.substr(0, 366 + 40 + 512) + icotool.substr(366 + 40 + 512 + 64);
    // A 4-bit image of ImageMagick whose entry leaves out its mask, before a second image.
    const std::string pal = ReadFileBytes(FixturePath(VELL_FIXTURES, "ico_pal.ico"));
    const std::string palTwice = JoinIcons({WithEntrySize(pal, 0, 164 - 20), pal}, 1);
    // Five such images, cut 10 bytes into the second: four cannot be read, three named and one more counted.
    const std::string palFiveCut =
        JoinIcons({pal, pal, pal, pal, pal}, 1).substr(0, 6 + 16 * 5 + pal.size() - 22 + 10);
    std::string palOverlap = palTwice;
    palOverlap[size_t(6 + 16 + 12)] = char(uint8_t(palOverlap[size_t(6 + 16 + 12)]) - 8);
    struct TCase {
        const char* Name;
        std::string Bytes;
        int32_t Index;
        std::string Entry;   // LoadIconEntry of Index: its loss, or its refusal
        std::string File;    // LoadIcon (image 0)
    } cases[] = {
        {"ImageMagick as written", magick, 2, "loss:", "loss:"},
        {"icotool as written", icotool, 1, "loss:", "loss:"},
        {"an entry without its mask's bytes", WithEntrySize(magick, 0, 1064), 0, "loss:", "loss:"},
        {"an entry giving the header alone", WithEntrySize(magick, 0, 40), 0, "loss:", "loss:"},
        {"entries of size 0", WithEntrySize(WithEntrySize(WithEntrySize(magick, 0, 0), 1, 0), 2, 0), 1,
         "loss:", "loss:"},
        {"a 4-bit entry without its mask's bytes", palTwice, 0, "loss:", "loss:"},
        {"the last image's mask cut off", icotool.substr(0, icotool.size() - 64), 1, "loss:" + maskLost,
         "loss:image 2 of 2: " + maskLost},
        {"colour bytes deleted", colourLost, 1, "loss:" + maskLost, "loss:image 2 of 2: " + maskLost},
        {"cut inside the second of three images", magick.substr(0, 1182 + 100), 1, "refused:" + cut,
         "loss:image 2 of 3: " + cut + "; image 3 of 3: " + cut},
        {"four of five images cut off", palFiveCut, 0, "loss:",
         "loss:image 2 of 5: " + cut + "; image 3 of 5: " + cut + "; image 4 of 5: " + cut +
             "; 1 more image of the file cannot be read"},
        {"an image running into the next", palOverlap, 0,
         "refused:Image 1 of the icon file runs into the bytes of the image stored after it",
         "refused:Image 1 of the icon file runs into the bytes of the image stored after it"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoaded one;
        std::string entry;
        try {
            TReadOnlyMemoryStream stream(c.Bytes.data(), int64_t(c.Bytes.size()));
            entry = "loss:" + one.Surface->LoadIconEntry(stream, c.Index, one.HotSpot, one.WasAlpha32, true, one.Key);
        } catch (const EInvalidGraphic& e) {
            entry = std::string("refused:") + e.what();
        }
        EXPECT_EQ(entry, c.Entry);
        // The file's verdict is the same with a chooser (the editor) or without (previews, thumbnails).
        int32_t width = 0, chosenWidth = 0;
        EXPECT_EQ(IconVerdict(c.Bytes, width, false), c.File);
        EXPECT_EQ(IconVerdict(c.Bytes, chosenWidth, true), c.File);
        EXPECT_EQ(width, chosenWidth);
    }
    // Read without their entries' sizes, the ImageMagick images are whole: the mask's clear quarter too.
    TLoaded big = LoadEntry(WithEntrySize(magick, 2, 0), 2, true, -1);
    ASSERT_EQ(big.Surface->Width, 48);
    EXPECT_EQ(big.Surface->AlphaPlane->GetPixel(0, 0), 0u);
    EXPECT_EQ(big.Surface->AlphaPlane->GetPixel(47, 47), 255u);
    EXPECT_EQ(ColourOf(*big.Surface, 47, 47), ColourK(6));
}

TEST(IcoTest, MultiSizeFixtureTakesTheFirstOrTheChosenImage) {
    const std::string path = FixturePath(VELL_FIXTURES, "ico_multi.ico");
    struct TChooser : TIconChooser {
        std::vector<std::string> Items;
        int32_t ChooseIcon(TStream&, const std::vector<std::string>& items) override {
            Items = items;
            return 2;
        }
    };
    auto chooser = std::make_shared<TChooser>();
    SetIconChooser(chooser);
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        TDIBSurface s;
        int32_t key = 0xFF00FF;
        TSaveOption options;
        const bool wasAlpha32 = LoadPath(s, path, key, false, allow, options);
        const int32_t n = allow ? 48 : 16;
        ASSERT_EQ(s.Width, n);
        ASSERT_EQ(s.Height, n);
        EXPECT_EQ(options.ImageIndex, allow ? 2 : 0);
        EXPECT_TRUE(wasAlpha32);
        EXPECT_TRUE(options.IcoAlpha);
        EXPECT_EQ(key, -1);
        EXPECT_EQ(s.BitCount, 24);
        ASSERT_TRUE(s.AlphaPlane);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                const bool clear = x < n / 2 && y < n / 2;
                ASSERT_EQ(s.AlphaPlane->GetPixel(x, y), clear ? 0u : 255u) << x << "," << y;
                if (!clear) {
                    ASSERT_EQ(ColourOf(s, x, y), ColourK(((x * 4 / n) + (y * 4 / n)) % 8));
                }
            }
    }
    EXPECT_EQ(chooser->Items, (std::vector<std::string>{"001 : 16 x 16  32 bpp", "002 : 32 x 32  32 bpp",
                                                        "003 : 48 x 48  32 bpp"}));
    SetIconChooser(nullptr);
}

TEST(IcoTest, PaletteFixtureWithAndWithoutAlpha) {
    const std::string path = FixturePath(VELL_FIXTURES, "ico_pal.ico");
    TDIBSurface s;
    int32_t key = 0x808080;
    TSaveOption options;
    EXPECT_FALSE(LoadPath(s, path, key, true, false, options));
    EXPECT_EQ(s.BitCount, 4);
    EXPECT_EQ(key, -1);
    EXPECT_TRUE(HasPattern(s));
    ASSERT_TRUE(s.AlphaPlane);
    EXPECT_TRUE(s.GetAlphaBounds(255).IsEmpty());

    // Without alpha an empty mask gives no key: nothing is transparent.
    key = 0x808080;
    LoadPath(s, path, key, false, false, options);
    EXPECT_FALSE(s.AlphaPlane);
    EXPECT_EQ(key, -1);
    EXPECT_TRUE(HasPattern(s));
}

TEST(IcoTest, IconsFromOtherWritersKeepTheirTransparencyExactly) {
    // ico_full16.ico (ImageMagick): 4 bits, all 16 entries used, magenta and grey among them, an
    // empty mask. No pixel turns into a key, whichever colour stands for transparency.
    const TRGB full16[16] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},     {0, 255, 0},
                             {0, 0, 255},   {255, 255, 0},   {0, 255, 255},   {255, 0, 255},
                             {128, 0, 0},   {0, 128, 0},     {0, 0, 128},     {128, 128, 0},
                             {0, 128, 128}, {128, 0, 128},   {192, 192, 192}, {128, 128, 128}};
    for (const int32_t transColour : {0xFF00FF, 0x808080, 0x000000}) {
        for (const bool useAlpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << transColour << (useAlpha ? " with alpha" : ""));
            TDIBSurface s;
            int32_t key = transColour;
            TSaveOption options;
            LoadPath(s, FixturePath(VELL_FIXTURES, "ico_full16.ico"), key, useAlpha, false, options);
            EXPECT_EQ(key, -1);
            ASSERT_EQ(s.BitCount, 4);
            EXPECT_EQ(bool(s.AlphaPlane), useAlpha);
            if (useAlpha) {
                EXPECT_TRUE(s.GetAlphaBounds(255).IsEmpty());
            }
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x)
                    ASSERT_EQ(ColourOf(s, x, y), full16[(x / 4 + (y / 4) * 4 + x) % 16]) << x << "," << y;
        }
    }

    // ico_soft32.ico (icotool): 32-bit 8 x 8 and 16 x 16 images; the 16 x 16 one has alpha y * 16 + x,
    // every value from 0 to 255, and the AND bit set wherever alpha is below 128.
    TLoaded soft = LoadEntry(ReadFileBytes(FixturePath(VELL_FIXTURES, "ico_soft32.ico")), 1, false, 0xFF00FF);
    EXPECT_TRUE(soft.WasAlpha32);
    EXPECT_EQ(soft.Key, -1);
    ASSERT_EQ(soft.Surface->Width, 16);
    ASSERT_TRUE(soft.Surface->AlphaPlane);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            ASSERT_EQ(soft.Surface->AlphaPlane->GetPixel(x, y), uint32_t(y * 16 + x)) << x << "," << y;
            if (y * 16 + x > 0) {
                ASSERT_EQ(ColourOf(*soft.Surface, x, y),
                          (TRGB{(x * 17) & 255, (y * 17) & 255, (255 - x * 8) & 255}))
                    << x << "," << y;
            }
        }
}

TEST(IcoTest, KeyedImageRoundTrip) {
    TDIBSurface s;
    MakePattern(s, 8);
    const std::string bytes = SaveIconBytes(s, false, 2, nullptr, false); // colour 2: green
    // With alpha: the keyed pixels are transparent and black in the image.
    TLoaded a = LoadEntry(bytes, 0, true, 0x123456);
    ASSERT_TRUE(a.Surface->AlphaPlane);
    EXPECT_EQ(a.Key, -1);
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x) {
            const bool keyed = PatternColour(x, y) == ColourK(2);
            ASSERT_EQ(a.Surface->AlphaPlane->GetPixel(x, y), keyed ? 0u : 255u);
            ASSERT_EQ(ColourOf(*a.Surface, x, y), (keyed ? TRGB{0, 0, 0} : PatternColour(x, y)));
        }
    // Without alpha: the keyed pixels carry the key, whose colour is the one passed in.
    TLoaded k = LoadEntry(bytes, 0, false, 0x123456);
    EXPECT_FALSE(k.Surface->AlphaPlane);
    ASSERT_GE(k.Key, 8);
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x)
            ASSERT_EQ(k.Surface->GetPixel(x, y) == uint32_t(k.Key), PatternColour(x, y) == ColourK(2));
    EXPECT_EQ(ColourOf(*k.Surface, 1, 2), (TRGB{0x56, 0x34, 0x12}));
}

TEST(IcoTest, AlphaImageRoundTrips) {
    TDIBSurface s, alpha;
    MakePattern(s, 24);
    MakePatternAlpha(alpha);
    // 32-bit: alpha kept exactly, colours where alpha is not 0.
    TLoaded a = LoadEntry(SaveIconBytes(s, false, -1, &alpha, true), 0, false, 0);
    EXPECT_TRUE(a.WasAlpha32);
    ASSERT_TRUE(a.Surface->AlphaPlane);
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x) {
            ASSERT_EQ(a.Surface->AlphaPlane->GetPixel(x, y), PatternAlpha(x, y));
            if (PatternAlpha(x, y) != 0) {
                ASSERT_EQ(ColourOf(*a.Surface, x, y), PatternColour(x, y));
            }
        }
    // 24-bit: alpha below 128 becomes the mask and a black pixel.
    TLoaded m = LoadEntry(SaveIconBytes(s, false, -1, &alpha, false), 0, true, 0);
    EXPECT_FALSE(m.WasAlpha32);
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x) {
            const bool clear = PatternAlpha(x, y) < 128;
            ASSERT_EQ(m.Surface->AlphaPlane->GetPixel(x, y), clear ? 0u : 255u);
            ASSERT_EQ(ColourOf(*m.Surface, x, y), (clear ? TRGB{0, 0, 0} : PatternColour(x, y)));
        }
}

TEST(IcoTest, ZeroFourthBytesFallBackToTheMask) {
    TDIBSurface s, alpha;
    MakePattern(s, 24);
    MakePatternAlpha(alpha);
    std::string bytes = SaveIconBytes(s, false, -1, &alpha, true);
    for (int64_t i = 0; i < int64_t(PatternW) * PatternH; ++i)
        bytes[size_t(22 + 40 + i * 4 + 3)] = 0;
    TLoaded a = LoadEntry(bytes, 0, false, 0);
    ASSERT_TRUE(a.Surface->AlphaPlane);
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x)
            ASSERT_EQ(a.Surface->AlphaPlane->GetPixel(x, y), PatternAlpha(x, y) == 0 ? 0u : 255u);
}

TEST(IcoTest, BitFieldImagesTakeAlphaOnlyFromAnAlphaMask) {
    // The same 32-bit image with bit fields in the other byte order, without an alpha mask: the AND
    // mask says what is transparent, not the fourth bytes.
    TDIBSurface s, alpha;
    MakePattern(s, 24);
    MakePatternAlpha(alpha);
    std::string bytes = SaveIconBytes(s, false, -1, &alpha, true);
    std::string masks(12, '\0');
    for (const auto& [at, mask] : {std::pair{0, 0xFF000000u}, std::pair{4, 0xFF0000u}, std::pair{8, 0xFF00u}})
        for (int i = 0; i < 4; ++i)
            masks[size_t(at + i)] = char((mask >> (8 * i)) & 255);
    bytes.insert(22 + 40, masks);
    bytes[22 + 16] = 3; // BI_BITFIELDS
    // The entry's block size grows by the masks.
    uint32_t blockSize = 0;
    for (int i = 3; i >= 0; --i)
        blockSize = blockSize << 8 | uint8_t(bytes[size_t(6 + 8 + i)]);
    blockSize += 12;
    for (int i = 0; i < 4; ++i)
        bytes[size_t(6 + 8 + i)] = char((blockSize >> (8 * i)) & 255);
    TLoaded a = LoadEntry(bytes, 0, false, 0);
    ASSERT_TRUE(a.Surface->AlphaPlane);
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x)
            ASSERT_EQ(a.Surface->AlphaPlane->GetPixel(x, y), PatternAlpha(x, y) == 0 ? 0u : 255u)
                << x << "," << y;
}

TEST(IcoTest, CursorHotSpotsAndSeveralImages) {
    TDIBSurface small, large;
    MakePattern(small, 24);
    large.SetSwappable(false);
    large.SetSize(40, 20, 8);
    const std::string file = JoinIcons({SaveIconBytes(small, true, -1, nullptr, false, {5, 3}),
                                        SaveIconBytes(large, true, -1, nullptr, false, {9, 8})},
                                       2);
    TempDir dir;
    WriteFileBytes(dir.File("two.cur"), file);
    TDIBSurface s;
    int32_t key = -1;
    TSaveOption options;
    LoadPath(s, dir.File("two.cur"), key, false, true, options);
    EXPECT_EQ(options.ImageIndex, 0) << "the default chooser takes the first image";
    EXPECT_EQ(options.HotSpot, (TPoint{5, 3}));
    EXPECT_TRUE(HasPattern(s));
    TLoaded second = LoadEntry(file, 1, true, -1);
    EXPECT_EQ(second.HotSpot, (TPoint{9, 8}));
    EXPECT_EQ(second.Surface->Width, 40);
}

TEST(IcoTest, LargeImagesWriteZeroSizeBytes) {
    for (int32_t w : {255, 256, 300}) {
        SCOPED_TRACE(w);
        TDIBSurface s;
        s.SetSwappable(false);
        s.SetSize(w, 2, 24);
        const std::string bytes = SaveIconBytes(s, false, -1, nullptr, false);
        EXPECT_EQ(uint8_t(bytes[6]), w >= 256 ? 0 : w);
        EXPECT_EQ(uint8_t(bytes[7]), 2);
        EXPECT_EQ(LoadEntry(bytes, 0, true, -1).Surface->Width, w);
    }
}

TEST(IcoTest, OneBitKeepsItsMaskAndBmpNamedIcoLoadsAsBmp) {
    TDIBSurface mono, alpha;
    mono.SetSwappable(false);
    mono.SetSize(PatternW, PatternH, 1);
    MakePatternAlpha(alpha);
    TLoaded m = LoadEntry(SaveIconBytes(mono, false, -1, &alpha, false), 0, false, 0xFF);
    EXPECT_EQ(m.Surface->BitCount, 1);
    EXPECT_EQ(m.Key, -1);
    ASSERT_TRUE(m.Surface->AlphaPlane);
    EXPECT_EQ(m.Surface->AlphaPlane->GetPixel(0, 0), 0u);
    EXPECT_EQ(m.Surface->AlphaPlane->GetPixel(7, 0), 255u); // alpha 140

    TempDir dir;
    TDIBSurface s;
    MakePattern(s, 24);
    TMemoryStream bmp;
    s.SaveToStream(bmp);
    bmp.SaveToFile(dir.File("really-bmp.ico"));
    TDIBSurface back;
    int32_t key = 0xFF00FF;
    TSaveOption options;
    LoadPath(back, dir.File("really-bmp.ico"), key, false, false, options);
    EXPECT_EQ(key, -1);
    EXPECT_TRUE(HasPattern(back));
}

// A 4 x 2 bitmap of bits per pixel whose header counts `used` colours and whose table holds `entries`,
// every pixel index 1; as a BMP file, or (icon) as a one-image icon file of the same header and table.
std::string IcoTestIndexedBitmap(int32_t bits, uint32_t used, int32_t entries, bool icon) {
    auto le = [](uint32_t v, int n) {
        std::string b;
        for (int i = 0; i < n; ++i)
            b += char(v >> (8 * i));
        return b;
    };
    const int32_t w = 4, h = 2;
    const std::string table(size_t(entries) * 4, '\x40');
    std::string rows;
    for (int32_t y = 0; y < h; ++y) {
        const std::string row = bits == 1   ? std::string{'\x70', 0, 0, 0}
                                : bits == 4 ? std::string{'\x11', '\x11', 0, 0}
                                : bits == 8 ? std::string(4, '\x01')
                                            : std::string(12, '\x40');
        rows += row;
    }
    const std::string info = le(40, 4) + le(w, 4) + le(icon ? 2 * h : h, 4) + le(1, 2) +
                             le(uint32_t(bits), 2) + le(0, 4) + le(0, 4) + le(0, 4) + le(0, 4) + le(used, 4) +
                             le(0, 4);
    if (icon) {
        const std::string block = info + table + rows + std::string(size_t(4 * h), '\0');
        return le(0, 2) + le(1, 2) + le(1, 2) + std::string{char(w), char(h), 0, 0} + le(1, 2) +
               le(uint32_t(bits), 2) + le(uint32_t(block.size()), 4) + le(22, 4) + block;
    }
    const uint32_t offset = 14 + 40 + uint32_t(table.size());
    return "BM" + le(offset + uint32_t(rows.size()), 4) + le(0, 4) + le(offset, 4) + info + table + rows;
}

// A header whose colour count is more than its indexed depth addresses disagrees with itself: the BMP
// reader, the clipboard DIB and an icon's image refuse it alike; counts within the depth (or 0), and any
// table of a true-colour bitmap, are what other writers make and load.
TEST(IcoTest, ColourCountsPastTheDepthAreRefusedAlikeAsFileClipboardAndIcon) {
    const std::string disagrees =
        "The file is not a valid bitmap (its header disagrees with itself: it counts ";
    const struct {
        int32_t Bits;
        uint32_t Used;
        int32_t Entries;
        std::string Error;
    } cases[] = {
        {1, 2, 2, ""},
        {1, 0, 2, ""},
        {4, 16, 16, ""},
        {8, 256, 256, ""},
        {8, 0, 256, ""},
        {8, 2, 2, ""},
        {24, 16, 16, ""},
        {24, 300, 256, ""},
        {1, 16, 16, disagrees + "16 colours where 1-bit pixels address at most 2)"},
        {1, 200, 200, disagrees + "200 colours where 1-bit pixels address at most 2)"},
        {4, 17, 17, disagrees + "17 colours where 4-bit pixels address at most 16)"},
        {8, 257, 256, disagrees + "257 colours where 8-bit pixels address at most 256)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bits << " bits, " << c.Used << " colours");
        auto verdict = [](const auto& load) {
            try {
                return "loaded " + std::to_string(load());
            } catch (const EInvalidGraphic& e) {
                return std::string(e.what());
            }
        };
        const std::string bmp = IcoTestIndexedBitmap(c.Bits, c.Used, c.Entries, false);
        const std::string icon = IcoTestIndexedBitmap(c.Bits, c.Used, c.Entries, true);
        const std::string expected = c.Error.empty() ? "loaded 4" : c.Error;
        EXPECT_EQ(verdict([&] {
                      TDIB dib;
                      TReadOnlyMemoryStream in(bmp.data(), int64_t(bmp.size()));
                      dib.LoadFromStream(in);
                      return dib.Width;
                  }),
                  expected);
        EXPECT_EQ(verdict([&] {
                      TDIB pasted;
                      pasted.LoadFromClipboardFormat(TDIB::CF_DIB, bmp.data() + 14, int64_t(bmp.size()) - 14);
                      return pasted.Width;
                  }),
                  expected);
        EXPECT_EQ(verdict([&] {
                      TDIBSurface s;
                      s.SetSwappable(false);
                      int32_t key = 0xFF00FF;
                      bool wasAlpha32 = false;
                      TSaveOption options;
                      TReadOnlyMemoryStream in(icon.data(), int64_t(icon.size()));
                      s.LoadIcon(in, false, false, key, false, wasAlpha32, options);
                      EXPECT_EQ(options.ReadLoss, "");
                      return s.Width;
                  }),
                  expected);
    }
}

} // namespace
