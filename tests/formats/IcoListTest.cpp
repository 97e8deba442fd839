/*
 * Exercises reading, writing and choosing the images of .ico and .cur files. MakeImage paints
 * surfaces whose colours and alpha can be computed again from the coordinates, so a test compares
 * what comes back with a freshly made image instead of stored samples. Byte builders such as
 * IconOfBlocks, PngIconHeader and IcoListKeyBlock assemble files by hand, sound ones and damaged
 * ones, which go through TIcoList directly or through TFrameList as a document. The fixture
 * registers the graphic classes and file readers before each test and removes the two global
 * choosers after it. The last group runs on files made by the icotool program and is skipped where
 * that is not installed.
 */
#include "formats/IcoList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DamagedImagesSupport.h"
#include "PngTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "formats/Png.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/IconChooser.h"
#include "raster/SaveOption.h"
#include "services/Settings.h"

namespace vell {
namespace {

using test::HaveTool;
using test::ReadFileBytes;
using test::RunCommand;
using test::TempDir;
using test::WriteFileBytes;

// A 24-bit image whose colour says where a pixel is, with an alpha plane when alpha is set (the
// left half semi-transparent, the top left pixel clear).
std::unique_ptr<TDIBSurface> MakeImage(int32_t w, int32_t h, bool alpha) {
    auto s = std::make_unique<TDIBSurface>();
    // Swapping is turned off before the size is set, and the other surfaces the tests create with
    // SetSwappable follow the same order.
    s->SetSwappable(false);
    s->SetSize(w, h, 24);
    // Red grows with x and green with y while blue stays at 0x40. The division keeps both below
    // 255: in a 256 wide image x = 200 gives 200 * 255 / 256 = 199, and in a 16 wide one x = 15
    // gives 239.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            s->SetPixel(x, y, uint32_t((x * 255 / w) << 16 | (y * 255 / h) << 8 | 0x40));
    if (alpha) {
        s->CreateAlpha();
        // Tests rely on these three levels. At width 256, (0, 0) is 0, (10, 10) is 128 because 10
        // is below 128, and (200, 10) is 255.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                s->AlphaPlane->SetPixel(x, y, x == 0 && y == 0 ? 0 : x < w / 2 ? 128 : 255);
    }
    return s;
}

// Gives the displayed colour with red in the low byte, going through the surface's own PixelToRGB.
// That lets a paletted surface be compared with a true-colour one, or with one whose palette is
// ordered differently, where raw pixel values would not match.
int32_t IcoListColorAt(TDIBSurface& s, int32_t x, int32_t y) {
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return r | (g << 8) | (b << 16);
}

// The two -1 arguments are passed for every image; the surface's alpha plane goes along when it
// has one and is null otherwise, so the same helper writes PNGs with and without alpha.
void WritePng(TDIBSurface& s, const std::string& fileName) {
    TGLDPNG png;
    AssignToPNG(s, png, -1, -1, s.AlphaPlane.get());
    png.SaveToFile(fileName);
}

// Answers the icon choosers of the single-image reader and of the save.
class TPickChooser : public TIconChooser {
public:
    // The pick is returned as it stands, without a check against the number of items offered, so a
    // test must choose an index that its file has.
    explicit TPickChooser(int32_t pick) : Pick(pick) {}
    int32_t ChooseIcon(TStream&, const std::vector<std::string>& items) override {
        Items = items;
        return Pick;
    }
    int32_t Pick;
    std::vector<std::string> Items;
};

// Stands in for the dialog that asks which images to keep. What it was shown is recorded before Ok
// is looked at, so the caption can be checked after a cancelled choice too, and on cancel the
// caller's keep list is left untouched.
class TKeepChooser : public TIcoImagesChooser {
public:
    bool ChooseImages(const TIcoList&, const std::string& caption, const std::vector<std::string>& items,
                      std::vector<int32_t>& keep) override {
        Caption = caption;
        Items = items;
        if (!Ok) return false;
        keep = Keep;
        return true;
    }
    bool Ok = true;
    // Indexes into the offered images in the order wanted. They are handed over unfiltered, so a
    // test can put duplicates and out-of-range values here.
    std::vector<int32_t> Keep;
    std::string Caption;
    std::vector<std::string> Items;
};

class IcoListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry is global, so it is emptied first: whatever an earlier test left registered
        // must not mix with the readers registered here.
        ClearFileRegistry();
        InitGraphicClasses();
        RegisterFileReaders();
    }
    void TearDown() override {
        // The choosers are set through global functions and would outlive the test. Without this
        // reset a later test that expects no chooser would get the answers of an earlier one.
        SetIconChooser(nullptr);
        SetIcoImagesChooser(nullptr);
        DoneGraphicClasses();
        ClearFileRegistry();
    }
    TempDir Dir;
};

// The bytes of image i's block in an icon file.
std::string Block(const std::string& file, int32_t i) {
    // The directory starts after the 6-byte header with 16 bytes per entry; an entry holds its
    // block's size at +8 and its offset at +12. For i = 1 the entry is at 22, the size at 30 and
    // the offset at 34. Nothing checks i against the image count, so the caller must pass an index
    // the file has.
    const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + 6 + 16 * i;
    return file.substr(GetLE32(p + 12), GetLE32(p + 8));
}

// Saves one 256 x 256 image under both extensions and checks the directory bytes by position, then
// reads the cursor back, changes it and saves it as an icon.
TEST_F(IcoListTest, OneLargeImageAndCursorDirectory) {
    TIcoList list;
    TIcoData* d = list.Add();
    d->Surface = MakeImage(256, 256, true);
    d->Alpha32 = true;
    d->HotSpot = TPoint{7, 200};
    list.SaveToFile(Dir.File("a.ico"));
    // The upper-case extension is deliberate input: it must still select the cursor form of the
    // file, with type 2 and hot spots in the directory.
    list.SaveToFile(Dir.File("a.CUR"));
    const std::string ico = ReadFileBytes(Dir.File("a.ico"));
    const std::string cur = ReadFileBytes(Dir.File("a.CUR"));
    // 22 bytes are the 6-byte header plus one 16-byte entry; the fixed offsets read below need at
    // least that much.
    ASSERT_GE(ico.size(), 22u);
    const auto* p = reinterpret_cast<const uint8_t*>(ico.data());
    EXPECT_EQ(GetLE16(p + 2), 1);
    EXPECT_EQ(GetLE16(p + 4), 1);
    // Width and height take one byte each in the directory, so 256 does not fit and is stored as
    // 0.
    EXPECT_EQ(p[6], 0);
    EXPECT_EQ(p[7], 0);
    EXPECT_EQ(GetLE16(p + 12), 32);
    // With a single entry the image data starts right behind the directory, at 6 + 16 = 22, and
    // runs to the end of the file.
    EXPECT_EQ(GetLE32(p + 18), 22u);
    EXPECT_EQ(GetLE32(p + 14), ico.size() - 22);
    const auto* c = reinterpret_cast<const uint8_t*>(cur.data());
    EXPECT_EQ(GetLE16(c + 2), 2);
    // A cursor's directory entry keeps the hot spot in the two words at +4 and +6, where an icon's
    // entry has its planes and bit count. The first entry starts at 6, hence offsets 10 and 12.
    EXPECT_EQ(GetLE16(c + 10), 7);
    EXPECT_EQ(GetLE16(c + 12), 200);

    // Read back: transparency and the 32-bit flag survive, and the hot spot of the cursor.
    TIcoList back;
    back.LoadFromFile(Dir.File("a.CUR"));
    ASSERT_EQ(back.Count(), 1);
    TIcoData& b = *back.GetItem(0);
    EXPECT_TRUE(b.Alpha32);
    EXPECT_EQ(b.HotSpot.X, 7);
    EXPECT_EQ(b.HotSpot.Y, 200);
    ASSERT_NE(b.Surface->AlphaPlane, nullptr);
    EXPECT_EQ(b.Surface->AlphaPlane->GetPixel(0, 0), 0u);
    EXPECT_EQ(b.Surface->AlphaPlane->GetPixel(10, 10), 128u);
    EXPECT_EQ(b.Surface->AlphaPlane->GetPixel(200, 10), 255u);
    // Compared with an image made without alpha, which shows that the transparency did not alter
    // the stored colour.
    EXPECT_EQ(b.Surface->GetPixel(200, 100), MakeImage(256, 256, false)->GetPixel(200, 100));
    // Written again after a change it is encoded anew, still 32 bits with alpha.
    b.Changed();
    back.SaveToFile(Dir.File("b.ico"));
    TIcoList again;
    again.LoadFromFile(Dir.File("b.ico"));
    EXPECT_TRUE(again.GetItem(0)->Alpha32);
    EXPECT_EQ(again.GetItem(0)->Surface->AlphaPlane->GetPixel(10, 10), 128u);
    // The icon form has no place for a hot spot, since those two words carry planes and bit count,
    // so the 7 is gone after this save and the default 0 comes back.
    EXPECT_EQ(again.GetItem(0)->HotSpot.X, 0);
}

TEST_F(IcoListTest, ChooserKeepsReordersAndCancels) {
    TIcoList list;
    for (int32_t size : {16, 32, 48})
        list.Add()->Surface = MakeImage(size, size, false);
    list.CurrentIndex = 1;
    // The star marks the image at CurrentIndex, here the second one.
    EXPECT_EQ(list.ItemTexts(),
              (std::vector<std::string>{"16 x 16  24 bpp", "32 x 32  24 bpp *", "48 x 48  24 bpp"}));

    // Without a chooser every image stays.
    EXPECT_TRUE(list.ChooseImages("ico"));
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.CurrentIndex, 1);

    auto chooser = std::make_shared<TKeepChooser>();
    SetIcoImagesChooser(chooser);
    // Cancelling must report false and leave the list as it was, although the chooser has already
    // seen the caption made from the extension, whatever its case.
    chooser->Ok = false;
    EXPECT_FALSE(list.ChooseImages("CUR"));
    EXPECT_EQ(chooser->Caption, "Cursor");
    EXPECT_EQ(list.Count(), 3);

    chooser->Ok = true;
    // Index 2 is given twice, and 9 and -1 name no image. After dropping these, 2 and 1 remain in
    // that order, so the 48 x 48 image comes first and the 32 x 32 one second. CurrentIndex
    // follows its image, which here lands on 1 again.
    chooser->Keep = {2, 1, 2, 9, -1};
    EXPECT_TRUE(list.ChooseImages("ico"));
    EXPECT_EQ(chooser->Caption, "Icon");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(0)->GetWidth(), 48);
    EXPECT_EQ(list.CurrentIndex, 1);
    // Index 0 is now the 48 x 48 image. The current one, 32 x 32, is dropped, so CurrentIndex
    // becomes -1 instead of pointing at an image that was not chosen.
    chooser->Keep = {0};
    EXPECT_TRUE(list.ChooseImages("ico"));
    EXPECT_EQ(list.CurrentIndex, -1);
    // Keeping nothing is no answer.
    chooser->Keep = {};
    EXPECT_FALSE(list.ChooseImages("ico"));
    EXPECT_EQ(list.Count(), 1);
}

// Starts from a sound two-image file and spoils one thing per case. Loading must throw each time,
// and Kept says how many images read before the fault remain in the list.
TEST_F(IcoListTest, BrokenFilesAreRefusedWithTheImagesReadSoFar) {
    TIcoList good;
    good.Add()->Surface = MakeImage(8, 8, false);
    good.Add()->Surface = MakeImage(16, 16, false);
    TMemoryStream ms;
    good.SaveToStream(ms, false);
    const std::string bytes(reinterpret_cast<const char*>(ms.Memory()), size_t(ms.GetSize()));
    // Returns a copy of the sound file with four bytes at the given position replaced,
    // little-endian. The original stays intact for the next case.
    auto with = [&](size_t at, uint32_t value) {
        std::string b = bytes;
        PutLE32(reinterpret_cast<uint8_t*>(&b[at]), value);
        return b;
    };
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
    // The second entry's offset field is at 6 + 16 + 12 = 34. The value 0x7FFFFFF0 is 15 below the
    // largest signed 32-bit number, so adding a block size to it in that type would overflow; 10
    // points into the 38 bytes taken by header and directory. The huge width is written 4 bytes
    // into the first block, whose offset is read from position 18. A count of 0xFFFF would need a
    // directory of 16 * 65535 bytes in a file of 46.
    struct Case {
        const char* Name;
        std::string Bytes;
        int32_t Kept;
    } cases[] = {
        {"short", bytes.substr(0, 5), 0},
        {"count 0", bytes.substr(0, 4) + std::string(2, '\0'), 0},
        {"directory past the end", bytes.substr(0, 4) + std::string("\xFF\xFF", 2) + bytes.substr(6, 40), 0},
        {"second offset past the end", with(6 + 16 + 12, 0x7FFFFFF0), 1},
        {"second offset inside the directory", with(6 + 16 + 12, 10), 1},
        {"cut in the second image", bytes.substr(0, bytes.size() - 20), 1},
        {"huge width", with(GetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + 18) + 4, 0x7FFFFFFF), 0},
        {"garbage PNG entry", bytes.substr(0, 22 + 16) + png, 0},
    };
    for (const Case& c : cases) {
        // Names the case in any failure reported inside the loop body.
        SCOPED_TRACE(c.Name);
        TIcoList list;
        TReadOnlyMemoryStream in(c.Bytes.data(), int64_t(c.Bytes.size()));
        EXPECT_THROW(list.LoadFromStream(in), EVellError);
        EXPECT_EQ(list.Count(), c.Kept);
    }
}

// A file of 8 x 8 images, each entry's size its block's: an image is read within its entry, never into
// the next one's bytes; one read in part is named by its number in the list's ReadLoss.
std::string IconOfBlocks(const std::vector<std::pair<std::string, int32_t>>& blocks) {
    std::string head = test::Le16(0) + test::Le16(1) + test::Le16(uint32_t(blocks.size())), data;
    // Data begins after the header and all entries. For two blocks the first is at 6 + 32 = 38 and
    // the second at 38 plus the first one's size, so the blocks lie back to back without a gap
    // that could hide reading too far.
    uint32_t offset = uint32_t(6 + 16 * blocks.size());
    for (const auto& [block, bits] : blocks) {
        // The braces make a string of four single bytes: width, height, colour count and a
        // reserved zero. The entry says 8 x 8 whatever the block holds.
        head += std::string{8, 8, 0, 0} + test::Le16(1) + test::Le16(uint32_t(bits)) +
                test::Le32(uint32_t(block.size())) + test::Le32(offset);
        offset += uint32_t(block.size());
        data += block;
    }
    return head + data;
}

// Each case expects either an error, compared word for word, or a successful load of two 8 x 8
// images with the given ReadLoss. A first image that would need bytes of the second is an error,
// while a shortage inside one image is only reported.
TEST_F(IcoListTest, EachImageIsReadWithinItsEntryAndItsLossesNamed) {
    const std::string good = test::IconBlock(4, 16), alpha = test::IconBlock(32, 16, 0, 0, false);
    const std::string lacks = "pixels use colours the file's palette lacks";
    // A whole 4-bit block takes 40 header + 64 palette + 32 pixel + 32 mask = 168 bytes. The last
    // case therefore keeps the first block and 120 bytes of the second, ending inside its pixel
    // rows. A missing mask is accepted for 32 bits, but a 4-bit image needs it, and the 32 bytes
    // it lacks would come from the neighbour.
    struct Case {
        const char* Name;
        std::string Bytes;
        std::string Error;
        std::string Loss;
    } cases[] = {
        {"two whole images", IconOfBlocks({{good, 4}, {good, 4}}), "", ""},
        {"a 32-bit image without its mask before another", IconOfBlocks({{alpha, 32}, {good, 4}}), "", ""},
        {"a huge biClrUsed in the first image",
         IconOfBlocks({{test::IconBlock(4, 16, 0xFFFF), 4}, {good, 4}}),
         "The file is not a valid bitmap (its header disagrees with itself: it counts 65535 colours where "
         "4-bit "
         "pixels address at most 16)",
         ""},
        {"a 4-bit image without its mask before another",
         IconOfBlocks({{test::IconBlock(4, 16, 0, 16, false), 4}, {alpha, 32}}),
         "Image 1 of the icon file runs into the bytes of the image stored after it", ""},
        {"a second image short of colours", IconOfBlocks({{good, 4}, {test::IconBlock(4, 16, 2, 2), 4}}), "",
         "image 2: " + lacks},
        {"both images damaged", IconOfBlocks({{test::IconBlock(4, 8), 4}, {test::IconBlock(4, 16, 2, 2), 4}}),
         "",
         "image 1: the image's bitmap height (8) is not doubled for its mask where the directory says 8 x 8; "
         "it was read at that size; image 2: " +
             lacks},
        {"the last image cut short", IconOfBlocks({{good, 4}, {good, 4}}).substr(0, 6 + 32 + 168 + 120),
         "The icon file is cut short: an image runs past its end", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TIcoList list;
        // A load must replace the text of an earlier one. This leftover would show up in the
        // comparison for the cases that expect an empty ReadLoss.
        list.ReadLoss = "left from before";
        TReadOnlyMemoryStream in(c.Bytes.data(), int64_t(c.Bytes.size()));
        std::string error;
        // Only EInvalidGraphic is caught here; any other exception ends the test as a failure.
        try {
            list.LoadFromStream(in);
        } catch (const EInvalidGraphic& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error);
        // After an expected error neither ReadLoss nor the list's contents are compared, so the
        // checks below apply to successful loads.
        if (!c.Error.empty()) continue;
        EXPECT_EQ(list.ReadLoss, c.Loss);
        ASSERT_EQ(list.Count(), 2);
        for (int32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(list.GetItem(i)->GetWidth(), 8);
            EXPECT_EQ(list.GetItem(i)->GetHeight(), 8);
        }
    }
}

// The header and directory of an icon file of one PNG entry of width x height, the bit count its entry names.
std::string PngIconHeader(const std::string& png, uint8_t width, uint8_t height, uint16_t bitCount) {
    // Starts from 22 zero bytes, so fields not set below stay 0, the planes word among them. The
    // caller appends the PNG itself, which the entry places at offset 22, directly behind this
    // header.
    std::string file(22, '\0');
    auto* p = reinterpret_cast<uint8_t*>(file.data());
    PutLE16(p + 2, 1);
    PutLE16(p + 4, 1);
    p[6] = width;
    p[7] = height;
    PutLE16(p + 12, bitCount);
    PutLE32(p + 14, uint32_t(png.size()));
    PutLE32(p + 18, 22);
    return file;
}

// Runs the same 20 x 10 image with and without alpha. In both runs the list's surface has an alpha
// plane; for the opaque PNG it is filled with 255, so even the top left pixel reads 255 there and
// 0 in the other run.
TEST_F(IcoListTest, PngEntriesWithAndWithoutAlpha) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        WritePng(*MakeImage(20, 10, alpha), Dir.File("e.png"));
        const std::string png = ReadFileBytes(Dir.File("e.png"));
        const std::string file = PngIconHeader(png, 20, 10, 32);
        WriteFileBytes(Dir.File("e.ico"), file + png);
        TIcoList list;
        list.LoadFromFile(Dir.File("e.ico"));
        ASSERT_EQ(list.Count(), 1);
        TDIBSurface& s = *list.GetItem(0)->Surface;
        ASSERT_EQ(s.Width, 20);
        ASSERT_NE(s.AlphaPlane, nullptr);
        EXPECT_EQ(s.AlphaPlane->GetPixel(0, 0), alpha ? 0u : 255u);
        EXPECT_EQ(s.AlphaPlane->GetPixel(19, 9), 255u);
        EXPECT_EQ(IcoListColorAt(s, 19, 9), IcoListColorAt(*MakeImage(20, 10, false), 19, 9));
        // Unchanged, the PNG goes back as it came.
        list.SaveToFile(Dir.File("f.ico"));
        // Compares the directory as well as the PNG, so the entry must be written back as it was
        // read, including its planes word of 0.
        EXPECT_EQ(ReadFileBytes(Dir.File("f.ico")), file + png);
    }
}

TEST_F(IcoListTest, PalettePngEntriesKeepTheirDepthWithoutAPlane) {
    // A 1-bit PNG is read as the PNG reader reads it: 1 bit, no opaque alpha plane eight times its size.
    TDIBSurface image;
    image.SetSize(64, 32, 1);
    image.ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    image.ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    // Called once the two colour table entries are filled in and before any pixel is drawn.
    image.UpdatePalette();
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            image.SetPixel(x, y, (x * 3 + y) % 5 == 0 ? 1u : 0u);
    WritePng(image, Dir.File("bits.png"));
    const std::string png = ReadFileBytes(Dir.File("bits.png"));
    WriteFileBytes(Dir.File("bits.ico"), PngIconHeader(png, 64, 32, 1) + png);
    TIcoList list;
    list.LoadFromFile(Dir.File("bits.ico"));
    ASSERT_EQ(list.Count(), 1);
    TDIBSurface& s = *list.GetItem(0)->Surface;
    EXPECT_EQ(s.BitCount, 1);
    EXPECT_EQ(s.AlphaPlane, nullptr);
    // The same file goes through the document as well, because the depth and the missing alpha
    // plane must survive the step from list to layer, not just the reading of the list.
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(Dir.File("bits.ico"), options, {}, false);
    ASSERT_EQ(doc.Count(), 1);
    EXPECT_EQ(doc.GetBpp(), 1);
    TDIBSurface& layer = *doc.GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface();
    EXPECT_EQ(layer.AlphaPlane, nullptr);
    // Every pixel is compared by colour, so the check holds even if the layer's two palette
    // entries were in another order than the source's.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(IcoListColorAt(layer, x, y), IcoListColorAt(image, x, y)) << x << "," << y;
}

// A PNG entry whose transparency is one colour (tRNS) is transparent where that colour is, at every depth:
// palette entries and grey levels of 1 to 8 bits as true colour, in an icon and in an animated cursor's
// step.
TEST_F(IcoListTest, PngEntriesWithOneTransparentColourAtEveryDepth) {
    // The odd width leaves unused bits at the end of a row for depths below 8: 7 pixels take 7
    // bits, 14 bits or 28 bits, in rows of 1, 2 or 4 bytes.
    constexpr int32_t w = 7, h = 3;
    // Pixel values cycle through the depth's first three (two at 1 bit); the key is 1.
    auto value = [](int32_t x, int32_t y, int depth) { return (x + y) % (depth == 1 ? 2 : 3); };
    // Builds the uncompressed PNG rows: a zero filter byte, then samples packed from the high bit
    // down. At depth 2, x = 5 starts at bit 10, so it goes into byte 1 shifted left by 8 - 2 - 2 =
    // 4. At depth 1 the first row is 0101010 plus a spare bit, 0x54. For RGB the three channels
    // get the same value, which makes the key colour (1, 1, 1).
    auto packed = [&](int depth, int channels) {
        std::string raw;
        for (int32_t y = 0; y < h; ++y) {
            raw += '\0';
            std::string row((size_t(w) * depth * channels + 7) / 8, '\0');
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int64_t bit = (int64_t(x) * channels + c) * depth;
                    row[size_t(bit / 8)] |= char(value(x, y, depth) << (8 - depth - bit % 8));
                }
            raw += row;
        }
        return raw;
    };
    // Red, green and blue. The length is given because the string contains zero bytes and would
    // otherwise end after the first byte.
    const std::string palette("\xFF\0\0\0\xFF\0\0\0\xFF", 9);
    // The tRNS chunk has to follow the palette and precede the image data. Its contents depend on
    // the colour type: for a palette, one alpha byte per entry, so FF 00 clears entry 1 and
    // entries beyond the list stay opaque; for grey and RGB, one 16-bit sample per channel naming
    // the transparent value.
    auto png = [&](int depth, int colorType, const std::string& trns) {
        const int channels = colorType == 2 ? 3 : 1;
        return test::PngSignature + test::PngHeader(w, h, depth, colorType) +
               (colorType == 3 ? test::PngChunk("PLTE", palette) : "") + test::PngChunk("tRNS", trns) +
               test::PngChunk("IDAT", test::ZlibCompress(packed(depth, channels))) +
               test::PngChunk("IEND", "");
    };
    const struct {
        const char* Name;
        std::string Png;
    } cases[] = {
        {"8-bit palette", png(8, 3, std::string("\xFF\0", 2))},
        {"4-bit palette", png(4, 3, std::string("\xFF\0", 2))},
        {"1-bit palette", png(1, 3, std::string("\xFF\0", 2))},
        {"8-bit grey", png(8, 0, std::string("\0\1", 2))},
        {"4-bit grey", png(4, 0, std::string("\0\1", 2))},
        {"2-bit grey", png(2, 0, std::string("\0\1", 2))},
        {"1-bit grey", png(1, 0, std::string("\0\1", 2))},
        {"8-bit RGB", png(8, 2, std::string("\0\1\0\1\0\1", 6))},
    };
    for (const auto& c : cases) {
        const std::string icon = PngIconHeader(c.Png, w, h, 32) + c.Png;
        // A minimal animated cursor with one frame. Each chunk size leaves out its own 8-byte tag
        // and length: the RIFF size counts ACON (4), the anih chunk (8 + 36), the LIST head with
        // fram (12), the icon chunk head (8) and the icon. Chunks are padded to an even length,
        // hence the extra byte when the icon's size is odd, which the icon's own length field does
        // not count.
        const std::string ani =
            "RIFF" + test::Le32(uint32_t(4 + 8 + 36 + 12 + 8 + icon.size() + (icon.size() & 1))) + "ACON" +
            "anih" + test::Le32(36) + test::Le32(36) + test::Le32(1) + test::Le32(1) + std::string(16, '\0') +
            test::Le32(6) + test::Le32(1) + "LIST" +
            test::Le32(uint32_t(4 + 8 + icon.size() + (icon.size() & 1))) + "fram" + "icon" +
            test::Le32(uint32_t(icon.size())) + icon + std::string(icon.size() & 1, '\0');
        for (const auto& [ext, bytes] : {std::pair{"ico", icon}, std::pair{"ani", ani}}) {
            SCOPED_TRACE(testing::Message() << c.Name << " as ." << ext);
            const std::string path = Dir.File(std::string("trns.") + ext);
            WriteFileBytes(path, bytes);
            TFrameList doc;
            TSaveOption options;
            doc.LoadFromFile(path, options, {}, false);
            ASSERT_EQ(doc.Count(), 1);
            EXPECT_EQ(doc.ReadLoss, "");
            TFrame& frame = *doc.GetFrameRaw(0);
            TDIBSurface shown;
            shown.SetSwappable(false);
            frame.Layers->Refresh();
            frame.RenderTo(shown);
            ASSERT_EQ(shown.Width, w);
            ASSERT_TRUE(shown.AlphaPlane);
            // The depth is taken from the first character of the case's name, so a name must begin
            // with its one-digit depth; otherwise value() would compute the wrong pattern.
            const int depth = std::string(c.Name)[0] - '0';
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(shown.AlphaPlane->GetPixel(x, y), value(x, y, depth) == 1 ? 0u : 255u)
                        << x << "," << y;
        }
    }
}

// A 16 x 16 icon image block of bits (4, 8 or 24) showing magenta (the colour that stands for transparency)
// at (13, 2), the pixels listed in masked transparent. 4 bits: the standard 16-colour palette, pixel x
// showing entry x, or x mod 15 (freeIndex: entry 15 unused); 8 bits: pixel x + 16 y showing entry x + 16 y,
// magenta at entry 45; 24 bits: a ramp.
std::string IcoListKeyBlock(int32_t bits, bool freeIndex,
                            const std::vector<std::pair<int32_t, int32_t>>& masked) {
    // Magenta is entry 13, so at 4 bits every row shows it at x = 13.
    static const uint32_t Vga[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                     0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                     0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF}; // $RRGGBB
    // True colour has no palette, so no entries are written for 24 bits.
    const int32_t entries = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    // A 40-byte bitmap header for 16 x 32: the height counts the colour rows and the mask rows
    // together.
    std::string b = test::Le32(40) + test::Le32(16) + test::Le32(32) + test::Le16(1) +
                    test::Le16(uint32_t(bits)) + test::Le32(0) + test::Le32(0) + test::Le32(0) +
                    test::Le32(0) + test::Le32(0) + test::Le32(0);
    // Entries are stored blue, green, red, zero. At 8 bits entry 45 = 13 + 16 * 2 is magenta and
    // the others run through distinct colours with blue at 40, so no second entry equals it.
    for (int32_t i = 0; i < entries; ++i) {
        const uint32_t c = bits == 4 ? Vga[i]
                           : i == 45 ? 0xFF00FF
                                     : uint32_t(i) << 16 | uint32_t(255 - i) << 8 | 40;
        b += std::string{char(c), char(c >> 8), char(c >> 16), 0};
    }
    // Bitmap rows are stored from the bottom up. They come to 8, 16 or 48 bytes, all multiples of
    // 4, so no padding is needed.
    for (int32_t y = 15; y >= 0; --y)
        for (int32_t x = 0; x < 16; ++x) {
            // Two pixels share a byte, the left one in the high half, so a byte is written on even
            // x and odd x adds nothing. With freeIndex the last pair is 14 and 15 mod 15 = 0,
            // giving 0xE0, and entry 15 is never used.
            if (bits == 4 && x % 2 == 0) {
                const int32_t m = freeIndex ? 15 : 16;
                b += char(((x % m) << 4) | ((x + 1) % m));
            } else if (bits == 8) {
                b += char(x + 16 * y);
            } else if (bits == 24) {
                // Bytes go blue, green, red. The ramp keeps green at 128, so no ramp pixel can
                // equal magenta, whose green is 0.
                b += x == 13 && y == 2 ? std::string{char(255), 0, char(255)}
                                       : std::string{char(16 * y), char(128), char(16 * x)};
            }
        }
    // The mask has one bit per pixel, also bottom up, with 2 bytes of bits padded to a 4-byte row.
    // Pixel (13, 2) sets 0x80 >> 5 = 0x04 in byte 1 of its row.
    for (int32_t y = 15; y >= 0; --y) {
        std::string row(4, '\0');
        for (const auto& [mx, my] : masked)
            if (my == y) row[size_t(mx / 8)] = char(uint8_t(row[size_t(mx / 8)]) | (0x80 >> (mx % 8)));
        b += row;
    }
    return b;
}

// Opened as the program opens them, with the settings' transparent colour magenta (IcoTrans 0), an icon and
// an animated cursor of one such image make transparent exactly the pixels their mask names: the colour key
// is taken only where no opaque pixel shows it (a free palette entry, or magenta under the mask alone);
// otherwise the mask stays the alpha plane, and the opaque magenta pixels stay magenta.
TEST_F(IcoListTest, OnlyMaskedPixelsBecomeTransparentWhenNoIndexIsFree) {
    // The expected results hold for these two settings, so the test stops at once if they differ
    // instead of failing later with misleading pixel errors.
    ASSERT_EQ(AppSettings.IcoTrans, 0);
    ASSERT_EQ(AppSettings.IcoTransColor, 0xFF00FF);
    const std::vector<std::pair<int32_t, int32_t>> twoPixels = {{3, 0}, {4, 0}},
                                                   withMagenta = {{3, 0}, {13, 2}};
    const struct {
        const char* Name;
        int32_t Bits;
        bool FreeIndex;
        std::vector<std::pair<int32_t, int32_t>> Masked;
        bool Keyed;
    } cases[] = {
        {"16 colours, every entry used, magenta opaque", 4, false, twoPixels, false},
        {"16 colours, entry 15 free", 4, true, twoPixels, true},
        {"256 colours, every entry used, magenta opaque", 8, false, twoPixels, false},
        {"256 colours, every entry used, magenta masked", 8, false, withMagenta, true},
        {"true colour, magenta opaque", 24, false, twoPixels, false},
        {"true colour, magenta masked", 24, false, withMagenta, true},
    };
    for (const auto& c : cases) {
        const std::string block = IcoListKeyBlock(c.Bits, c.FreeIndex, c.Masked);
        // The colours as the file gives them, every pixel opaque.
        TIcoData plain;
        const std::string opaque = IconOfBlocks({{IcoListKeyBlock(c.Bits, c.FreeIndex, {}), c.Bits}});
        plain.LoadFromImageFile(reinterpret_cast<const uint8_t*>(opaque.data()), opaque.size());
        const std::string icon = IconOfBlocks({{block, c.Bits}});
        const std::string ani =
            "RIFF" + test::Le32(uint32_t(4 + 44 + 12 + 8 + icon.size() + (icon.size() & 1))) + "ACON" +
            "anih" + test::Le32(36) + test::Le32(36) + test::Le32(1) + test::Le32(1) + std::string(16, '\0') +
            test::Le32(6) + test::Le32(1) + "LIST" +
            test::Le32(uint32_t(4 + 8 + icon.size() + (icon.size() & 1))) + "fram" + "icon" +
            test::Le32(uint32_t(icon.size())) + icon + std::string(icon.size() & 1, '\0');
        for (const auto& [ext, bytes] : {std::pair{"ico", icon}, std::pair{"ani", ani}}) {
            SCOPED_TRACE(testing::Message() << c.Name << " as ." << ext);
            const std::string path = Dir.File(std::string("key.") + ext);
            WriteFileBytes(path, bytes);
            TFrameList doc;
            TSaveOption options;
            doc.LoadFromFile(path, options, {}, false);
            ASSERT_EQ(doc.Count(), 1);
            EXPECT_EQ(doc.ReadLoss, "");
            TFrame& frame = *doc.GetFrameRaw(0);
            // A TransColor of 0 or more means the frame uses a colour key; a negative one means it
            // has none and the transparency must come from the alpha plane.
            EXPECT_EQ(frame.TransColor >= 0, c.Keyed);
            TDIBSurface shown;
            shown.SetSwappable(false);
            frame.Layers->Refresh();
            frame.RenderTo(shown);
            // The directory entry written by IconOfBlocks says 8 x 8, so the 16 expected here
            // comes from the block's own header.
            ASSERT_EQ(shown.Width, 16);
            ASSERT_TRUE(shown.AlphaPlane);
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                    const bool isMasked =
                        std::find(c.Masked.begin(), c.Masked.end(), std::pair{x, y}) != c.Masked.end();
                    ASSERT_EQ(shown.AlphaPlane->GetPixel(x, y), isMasked ? 0u : 255u) << x << "," << y;
                    // Colours are compared for opaque pixels alone: where a key is used, a masked
                    // pixel may carry the key's colour instead of its own.
                    if (!isMasked) {
                        ASSERT_EQ(IcoListColorAt(shown, x, y), IcoListColorAt(*plain.Surface, x, y))
                            << x << "," << y;
                    }
                }
        }
    }
}

// ---- files made by another program ----

class IcotoolTest : public IcoListTest {
protected:
    // The base setup comes first because TearDown runs even when this one skips or fails, and it
    // undoes what the base did.
    void SetUp() override {
        IcoListTest::SetUp();
        if (!HaveTool("icotool")) GTEST_SKIP() << "icotool (Debian icoutils) is not installed";
        // 16 x 16 opaque, 32 x 32 with alpha, 256 x 256 with alpha stored as PNG.
        WritePng(*MakeImage(16, 16, false), Dir.File("a.png"));
        WritePng(*MakeImage(32, 32, true), Dir.File("b.png"));
        WritePng(*MakeImage(256, 256, true), Dir.File("c.png"));
        Icon = Dir.File("t.ico");
        // The order of the files fixes the indexes the tests use: 0 is 16 x 16, 1 is 32 x 32 and 2
        // is the 256 x 256 image, which -r stores as PNG.
        const std::string cmd = "cd '" + Dir.Path() + "' && icotool -c -o t.ico a.png b.png -r c.png 2>&1";
        // The exit status comes from std::system. The command is run a second time only on
        // failure, to put its output into the message.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << RunCommand(cmd);
        Listing = RunCommand("icotool -l '" + Icon + "'");
        ASSERT_NE(Listing.find("--width=256"), std::string::npos) << Listing;
    }
    std::string Icon, Listing;
};

TEST_F(IcotoolTest, OpensEveryImageIncludingPng) {
    TIcoList list;
    list.LoadFromFile(Icon);
    ASSERT_EQ(list.Count(), 3);
    const int32_t sizes[] = {16, 32, 256};
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        TIcoData& d = *list.GetItem(i);
        ASSERT_EQ(d.GetWidth(), sizes[i]);
        ASSERT_EQ(d.GetHeight(), sizes[i]);
        // The alpha flag does not influence the colours, so this image serves for the opaque 16 x
        // 16 entry too. Both sample points lie in the right half, where the alpha is 255.
        auto expected = MakeImage(sizes[i], sizes[i], true);
        for (auto [x, y] : {std::pair{sizes[i] - 1, sizes[i] / 3}, std::pair{sizes[i] / 2, sizes[i] - 1}})
            EXPECT_EQ(IcoListColorAt(*d.Surface, x, y), IcoListColorAt(*expected, x, y)) << x << "," << y;
        ASSERT_NE(d.Surface->AlphaPlane, nullptr);
        if (i > 0) {
            EXPECT_EQ(d.Surface->AlphaPlane->GetPixel(0, 0), 0u);
            EXPECT_EQ(d.Surface->AlphaPlane->GetPixel(1, 5), 128u);
        }
        EXPECT_EQ(d.Surface->AlphaPlane->GetPixel(sizes[i] - 1, 3), 255u);
    }

    // The single-image route of the document takes the chooser's pick, the PNG entry too.
    auto chooser = std::make_shared<TPickChooser>(2);
    SetIconChooser(chooser);
    TFrameList doc;
    TSaveOption options;
    // With true as the last argument the load asks the chooser set above, and the chosen index
    // comes back in options.ImageIndex.
    doc.LoadFromFile(Icon, options, {}, true);
    ASSERT_EQ(doc.Count(), 1);
    EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetWidth(), 256);
    EXPECT_EQ(options.ImageIndex, 2);
    EXPECT_EQ(chooser->Items.size(), 3u);
    // The graphic class (previews, the browser) reads the first image.
    TIcoGraphic graphic;
    graphic.LoadFromFile(Icon);
    EXPECT_EQ(graphic.Width, 16);
}

// Opens the icon as the editor does (the transparent colour setting at its default) and saves the
// frame as PNG: the PNG's colours, alpha and transparent colour (-1 none) as read back.
void OpenIconSavePng(const std::string& icon, const std::string& png, TDIBSurface& out, int32_t& pngKey) {
    // Results go out through references because the ASSERT macros need a function that returns
    // void. A failed ASSERT leaves just this helper, not the test that called it.
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(icon, options, {}, false);
    ASSERT_EQ(doc.Count(), 1);
    TFrameSaveParams params;
    // Hands on to the save what loading found out about the icon's alpha, so that the PNG gets it
    // as well.
    params.Alpha = options.IcoAlpha;
    ASSERT_TRUE(doc.GetFrameRaw(0)->SaveToFile(png, "png", params));
    TGLDPNG read;
    TDIB alpha;
    alpha.SetSwappable(false);
    // The alpha target must be set before the file is read, since the decoder fills it while
    // loading. Without alpha in the PNG it is not assigned, and out then has whatever plane
    // AssignFromPNG gives it.
    read.SetAlphaTarget(&alpha);
    read.LoadFromFile(png);
    AssignFromPNG(out, read);
    if (read.HasAlpha) AssignAlphaFromPNG(out, alpha);
    pngKey = read.GetTransparentColor();
}

TEST_F(IcotoolTest, IconTransparencySurvivesOpeningAndSavingAsPng) {
    // 16 x 16, alpha 16 y + x: every value once; icotool sets the AND bit wherever alpha is below 128.
    auto soft = MakeImage(16, 16, true);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            soft->AlphaPlane->SetPixel(x, y, uint32_t(y * 16 + x));
    WritePng(*soft, Dir.File("soft.png"));
    // 16 colours, every one used (magenta among them), opaque: a 4-bit icon with an empty mask.
    auto full = MakeImage(16, 16, false);
    const int32_t colours[16] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF,
                                 0xFFFF00, 0xFF00FF, 0x000080, 0x008000, 0x800000, 0x008080,
                                 0x808000, 0x800080, 0xC0C0C0, 0x808080};
    // Each row goes through all 16 colours, shifted by 3 from the row above, so no palette entry
    // is left over that could serve as a transparent colour.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            full->SetPixel(x, y, full->ColorToPixel(colours[(x + y * 3) % 16]));
    WritePng(*full, Dir.File("full.png"));
    const std::string cmd =
        "cd '" + Dir.Path() +
        "' && icotool -c -o soft.ico soft.png && icotool -c -b 4 -o full.ico full.png 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << RunCommand(cmd);
    // Makes sure the file really has 4 bits per pixel; at a greater depth there would be unused
    // entries and the case would test nothing.
    ASSERT_NE(RunCommand("icotool -l '" + Dir.File("full.ico") + "'").find("--bit-depth=4"),
              std::string::npos);

    TDIBSurface back;
    int32_t key = 0;
    OpenIconSavePng(Dir.File("soft.ico"), Dir.File("soft-out.png"), back, key);
    ASSERT_EQ(back.Width, 16);
    ASSERT_NE(back.AlphaPlane, nullptr);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            // The alpha has to win over the mask. Pixel (4, 5) has alpha 84, so its mask bit is
            // set, yet 84 must come back and not 0. Pixel (0, 0) is fully transparent, and its
            // colour is left out of the comparison.
            ASSERT_EQ(back.AlphaPlane->GetPixel(x, y), uint32_t(y * 16 + x)) << x << "," << y;
            if (y * 16 + x > 0) {
                ASSERT_EQ(IcoListColorAt(back, x, y), IcoListColorAt(*soft, x, y)) << x << "," << y;
            }
        }

    TDIBSurface opaque;
    OpenIconSavePng(Dir.File("full.ico"), Dir.File("full-out.png"), opaque, key);
    ASSERT_EQ(opaque.Width, 16);
    EXPECT_EQ(key, -1) << "no transparent colour";
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            // The saved PNG may come back with or without an alpha plane; if there is one it must
            // be opaque throughout.
            if (opaque.AlphaPlane) {
                ASSERT_EQ(opaque.AlphaPlane->GetPixel(x, y), 255u) << x << "," << y;
            }
            ASSERT_EQ(IcoListColorAt(opaque, x, y), IcoListColorAt(*full, x, y)) << x << "," << y;
        }
}

TEST_F(IcotoolTest, ReplacingOneImageKeepsTheOthersByteForByte) {
    const std::string before = ReadFileBytes(Icon);
    SetIconChooser(std::make_shared<TPickChooser>(1));
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(Icon, options, {}, true);
    ASSERT_EQ(doc.Count(), 1);
    ASSERT_EQ(options.ImageIndex, 1);
    TFrame& frame = *doc.GetFrameRaw(0);
    TDIBSurface& s = *frame.Layers->GetLayer(0)->GetSurface();
    // The bottom right pixel lies in the opaque half, so the change affects a visible colour and
    // makes the image's block differ.
    s.SetPixel(31, 31, 0x00FF00);
    frame.Layers->Refresh();

    TFrameSaveParams params;
    // Mode 1 replaces the image at ImageIndex within the existing file, while mode 2, used further
    // down, adds the frame to the images already there.
    params.IconMode = 1;
    params.ImageIndex = options.ImageIndex;
    params.Alpha = true;
    ASSERT_TRUE(frame.SaveToFile(Icon, "ico", params));
    EXPECT_EQ(params.ImageIndex, 1);
    // Size, depth and order are the same after the replacement, so icotool's listing must match
    // the one taken in SetUp word for word.
    EXPECT_EQ(RunCommand("icotool -l '" + Icon + "'"), Listing);
    const std::string after = ReadFileBytes(Icon);
    EXPECT_EQ(Block(after, 0), Block(before, 0));
    EXPECT_EQ(Block(after, 2), Block(before, 2));
    EXPECT_NE(Block(after, 1), Block(before, 1));
    TIcoList list;
    list.LoadFromFile(Icon);
    EXPECT_EQ(list.GetItem(1)->Surface->GetPixel(31, 31), 0x00FF00u);

    // Adding asks which images to keep; here the new one goes first.
    auto keep = std::make_shared<TKeepChooser>();
    // The file's three images are offered as 0 to 2 and the new one as 3. Putting 3 first moves
    // the old ones up by one, so the PNG goes from index 2 to 3, which icotool, counting from 1,
    // lists as 4. SaveToFile reports the new image's final place, 0, in params.ImageIndex.
    keep->Keep = {3, 0, 1, 2};
    SetIcoImagesChooser(keep);
    params.IconMode = 2;
    ASSERT_TRUE(frame.SaveToFile(Icon, "ico", params));
    EXPECT_EQ(params.ImageIndex, 0);
    EXPECT_EQ(keep->Items.back(), "32 x 32  32 bpp *");
    const std::string listing = RunCommand("icotool -l '" + Icon + "'");
    EXPECT_NE(listing.find("--index=4 --width=256"), std::string::npos) << listing;
    EXPECT_EQ(Block(ReadFileBytes(Icon), 3), Block(before, 2));
    // A cancelled choice leaves the file alone.
    keep->Ok = false;
    const std::string kept = ReadFileBytes(Icon);
    EXPECT_FALSE(frame.SaveToFile(Icon, "ico", params));
    EXPECT_EQ(ReadFileBytes(Icon), kept);
}

TEST_F(IcotoolTest, CursorKeepsItsHotSpot) {
    // Each --cursor with its -X and -Y applies to the file named after it: (3, 5) to the 16 x 16
    // image and (20, 1) to the 32 x 32 one.
    const std::string cmd =
        "cd '" + Dir.Path() +
        "' && icotool -c --cursor -X 3 -Y 5 -o t.cur a.png --cursor -X 20 -Y 1 b.png 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << RunCommand(cmd);
    const std::string cursor = Dir.File("t.cur");
    const std::string listing = RunCommand("icotool -l '" + cursor + "'");
    TIcoList list;
    list.LoadFromFile(cursor);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(1)->HotSpot.X, 20);
    EXPECT_EQ(list.GetItem(1)->HotSpot.Y, 1);
    // Written back unchanged, the file is the same.
    list.SaveToFile(Dir.File("u.cur"));
    EXPECT_EQ(ReadFileBytes(Dir.File("u.cur")), ReadFileBytes(cursor));

    // Opened as a document and saved as a cursor of its own, the hot spot goes along.
    TFrameList doc;
    TSaveOption options;
    // No chooser is asked here, and the hot spot (3, 5) shows that the first of the two images was
    // opened.
    doc.LoadFromFile(cursor, options, {}, false);
    ASSERT_EQ(doc.Count(), 1);
    EXPECT_EQ(options.HotSpot.X, 3);
    EXPECT_EQ(options.HotSpot.Y, 5);
    TFrameSaveParams params;
    // The frame is saved with the hot spot found in params, so it has to be copied over from the
    // load options; the document route does not do this by itself here.
    params.HotSpot = options.HotSpot;
    ASSERT_TRUE(doc.GetFrameRaw(0)->SaveToFile(Dir.File("v.cur"), "cur", params));
    EXPECT_NE(RunCommand("icotool -l '" + Dir.File("v.cur") + "'").find("--hotspot-x=3 --hotspot-y=5"),
              std::string::npos);
    // This looks at the listing of the source cursor, taken before anything was loaded, and
    // confirms that icotool gave the second image its own hot spot.
    EXPECT_NE(listing.find("--hotspot-x=20 --hotspot-y=1"), std::string::npos) << listing;
}

} // namespace
} // namespace vell
