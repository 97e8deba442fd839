// Loading and saving by extension: BMP with alpha, and broken TGA, ICO, CUR, TIFF and JPEG files, each
// of which raises a clear error, prints nothing and leaves an empty surface.
#include <gtest/gtest.h>

#include <string>

#include "CodecTestUtil.h"
#include "platform/Exceptions.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "tests/support/TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

// Gives two bytes, low byte first: 300 is 0x012C and becomes 2C 01. The braced list of chars fixes
// the length at two, so zero bytes are kept, where a C string would stop at the first one.
std::string Le16(int v) {
    return {char(v & 255), char((v >> 8) & 255)};
}
// Low half first, then the high half. 100000 is 0x000186A0 and comes out as A0 86 01 00. Masking
// and shifting keep both halves within the 16 bits that Le16 writes.
std::string Le32(uint32_t v) {
    return Le16(int(v & 0xFFFF)) + Le16(int(v >> 16));
}

// An 18-byte TGA header.
std::string TgaHeader(int type, int width, int height, int depth, int mapType = 0, int mapLength = 0) {
    // Starting from a std::string makes each following char append as one byte. The 24 is the bits
    // per colour map entry, so a mapLength of 300 promises 900 bytes. 0x20 marks the rows as
    // stored top first.
    return std::string(1, '\0') + char(mapType) + char(type) + Le16(0) + Le16(mapLength) + char(24) +
           Le16(0) + Le16(0) + Le16(width) + Le16(height) + char(depth) + char(0x20);
}

// An icon directory of count entries, the first pointing at offset, followed by a 40-byte header.
std::string IconFile(int type, int count, uint32_t offset, int width, int height2, int bits,
                     uint32_t compression = 0, const std::string& tail = std::string(64, '\0')) {
    // The directory head takes 6 bytes and the single entry 16, so offset 22 points exactly at the
    // image header. Only one entry is written whatever count says.
    std::string f = Le16(0) + Le16(type) + Le16(count);
    // The eight zeros cover the entry's size, colour and plane fields. The byte count that follows
    // is the 40-byte header plus tail.
    f += std::string(8, '\0') + Le32(uint32_t(40 + tail.size())) + Le32(offset);
    // height2 counts the colour rows and the mask rows together, so an 8 x 8 icon passes 16.
    f +=
        Le32(40) + Le32(uint32_t(width)) + Le32(uint32_t(height2)) + Le16(1) + Le16(bits) + Le32(compression);
    f += std::string(20, '\0');
    return f + tail;
}

// The 26 bytes that end a TGA file: two offsets, a 17-character signature and a zero byte. An
// offset of 0 means the area is absent, which lets a case damage one offset and leave the other
// out.
std::string Footer(uint32_t extension, uint32_t developer) {
    return Le32(extension) + Le32(developer) + "TRUEVISION-XFILE." + std::string(1, '\0');
}

// Each refusal says why; a table that runs past the file is a refusal, pixel data cut short is not
// (see DamagedCodecTest).
TEST(CodecFileTest, BrokenFilesAreRefusedWithTheirReason) {
    const std::string tiff = ReadFileBytes(FixturePath(VELL_FIXTURES, "tiff_rgb.tif"));
    const std::string tgaShort = "The file is too short to hold a TGA header";
    const std::string tgaType = "The TGA image type or its bits per pixel are not supported";
    const std::string badSize = "The image has an invalid size";
    // 65535 x 65535 pixels at 4 bytes each come to about 16383.5 MiB, shown rounded up. The 4000 x
    // 4000 case needs only about 46 MiB and gets another message: its 20 bytes hold five run
    // packets of 128 pixels, 640 in place of 16 million.
    const std::string tooLarge = "The image of 65535 x 65535 pixels needs 16384 MiB of memory";
    // Nine entries need 6 + 9 * 16 = 150 bytes, while that case's file has 26.
    const std::string directory = "The icon file's directory is cut short or damaged";
    // In the mask case the 1024 bytes of colour table and 64 of pixels are all there, and only the
    // 8 mask rows of 4 bytes are missing. Cutting the same file at 900 bytes ends it inside the
    // colour table.
    const std::string iconCut = "The icon file is cut short: an image runs past its end";
    // A cursor of zero height gets this message too, not the one about an invalid size.
    const std::string iconFormat = "The icon image has a format this reader does not know";
    // Ends at the open bracket because only the start of the message is compared; the detail after
    // it is left unchecked.
    const std::string tiffError = "The TIFF file cannot be read (";
    const std::string jpegHeader = "The JPEG header is missing, cut short or damaged";
    struct TCase {
        const char* Name;
        const char* Ext;
        std::string Bytes;
        std::string Error;
    } cases[] = {
        {"tga empty", "tga", "", tgaShort},
        {"tga short header", "tga", std::string(10, '\0'), tgaShort},
        {"tga unknown type", "tga", TgaHeader(4, 2, 2, 24) + std::string(12, '\0'), tgaType},
        {"tga no image", "tga", TgaHeader(0, 2, 2, 24) + std::string(12, '\0'), tgaType},
        {"tga odd depth", "tga", TgaHeader(2, 2, 2, 12) + std::string(12, '\0'), tgaType},
        {"tga zero width", "tga", TgaHeader(2, 0, 2, 24), badSize},
        {"tga no pixels", "tga", TgaHeader(2, 4, 4, 24) + std::string(11, '\0'),
         "The TGA file ends before its pixel data"},
        {"tga huge rle from a few bytes", "tga", TgaHeader(10, 65535, 65535, 32) + std::string(20, '\xFF'),
         tooLarge},
        {"tga rle far more pixels than its data", "tga",
         TgaHeader(10, 4000, 4000, 24) + std::string(20, '\xFF'),
         "The TGA header declares far more pixels than its data holds"},
        {"tga map past the end", "tga", TgaHeader(1, 2, 2, 8, 1, 300) + std::string(30, '\0'),
         "The TGA colour map is longer than the file"},
        {"tga extension offset past the end", "tga", TgaHeader(2, 1, 1, 24) + "abc" + Footer(5000, 0),
         "The TGA footer is damaged: its extension area offset points into the header or past the end of "
         "the file"},
        {"tga extension offset inside the header", "tga", TgaHeader(2, 1, 1, 24) + "abc" + Footer(4, 0),
         "The TGA footer is damaged: its extension area offset points into the header or past the end of "
         "the file"},
        {"tga developer offset inside the header", "tga", TgaHeader(2, 1, 1, 24) + "abc" + Footer(0, 4),
         "The TGA footer is damaged: its developer area offset points into the header or past the end of "
         "the file"},
        {"ico no images", "ico", Le16(0) + Le16(1) + Le16(0), directory},
        {"ico wrong type", "ico", IconFile(3, 1, 22, 2, 4, 24), directory},
        {"ico entries past the end", "ico", Le16(0) + Le16(1) + Le16(9) + std::string(20, '\0'), directory},
        {"ico offset past the end", "ico", IconFile(1, 1, 100000, 2, 4, 24), iconCut},
        {"ico png image", "ico",
         Le16(0) + Le16(1) + Le16(1) + std::string(8, '\0') + Le32(60) + Le32(22) + "\x89PNG\r\n\x1A\n" +
             std::string(52, '\0'),
         "Cannot load image"},
        {"ico odd bit count", "ico", IconFile(1, 1, 22, 2, 4, 7), iconFormat},
        {"ico compressed", "ico", IconFile(1, 1, 22, 2, 4, 8, 1), iconFormat},
        {"ico huge width", "ico", IconFile(1, 1, 22, 100000, 4, 24), badSize},
        // An image's bytes run to the file's end whatever its entry says: one that needs more is cut.
        {"ico pixels past the end", "ico", IconFile(1, 1, 22, 64, 128, 24), iconCut},
        {"ico mask past the end", "ico", IconFile(1, 1, 22, 8, 16, 8, 0, std::string(1024 + 64, '\0')), iconCut},
        {"ico cut inside its entry", "ico",
         IconFile(1, 1, 22, 8, 16, 8, 0, std::string(1024 + 64, '\0')).substr(0, 900), iconCut},
        {"cur zero height", "cur", IconFile(2, 1, 22, 8, 0, 24), iconFormat},
        {"tiff empty", "tif", "", tiffError},
        {"tiff garbage", "tif", "II*\0" + std::string(60, '\x7F'), tiffError},
        {"tiff cut short", "tiff", tiff.substr(0, 40), tiffError},
        {"jpeg empty", "jpg", "", jpegHeader},
        {"jpeg garbage", "jpeg", "\xFF\xD8\xFF\xC0" + std::string(40, '\x01'), jpegHeader},
        {"jpeg not a jpeg", "jpg", tiff, jpegHeader},
    };
    TempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File(std::string("broken.") + c.Ext);
        WriteFileBytes(path, c.Bytes);
        TDIBSurface s;
        // The surface starts with a picture in it, so finding it empty afterwards shows that the
        // failed load cleared it.
        MakePattern(s, 24);
        int32_t key = 0;
        bool wasAlpha32 = false;
        TSaveOption options;
        // Googletest allows one stderr capture at a time, so each one must be collected before the
        // next case starts.
        testing::internal::CaptureStderr();
        try {
            s.LoadFromFileEx(path, key, true, true, wasAlpha32, options);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidGraphic& e) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(std::string(e.what()).rfind(c.Error, 0), 0u) << e.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(s.GetEmpty());
        EXPECT_FALSE(s.AlphaPlane);
    }
}

TEST(CodecFileTest, BmpCarriesAlphaAsFourthBytes) {
    TempDir dir;
    TDIBSurface s, alpha;
    MakePattern(s, 8);
    MakePatternAlpha(alpha);
    s.SaveToFileEx(dir.File("a.bmp"), -1, &alpha, false, false, TPoint{});
    TDIBSurface back;
    // Starts at a value other than the expected -1, so the check below proves that loading sets
    // the key.
    int32_t key = 5;
    TSaveOption options;
    LoadPath(back, dir.File("a.bmp"), key, true, false, options);
    EXPECT_EQ(key, -1);
    EXPECT_TRUE(options.Alpha);
    // The 8-bit picture returns as 24-bit colour, with the fourth bytes moved to a separate alpha
    // plane.
    EXPECT_EQ(back.BitCount, 24);
    EXPECT_TRUE(HasPattern(back));
    EXPECT_TRUE(HasPatternAlpha(back));

    // Fourth bytes all 0, as many writers leave them: opaque, not invisible.
    TDIBSurface zero;
    MakePattern(zero, 32);
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x)
            zero.SetPixel(x, y, zero.GetPixel(x, y) & 0xFFFFFF);
    // Saved without an alpha surface, so the 32-bit pixels supply the zero fourth bytes
    // themselves.
    zero.SaveToFile(dir.File("zero.bmp"));
    LoadPath(back, dir.File("zero.bmp"), key, true, false, options);
    // The plane must exist before its bounds are asked for, hence an assertion that stops the
    // test.
    ASSERT_TRUE(back.AlphaPlane);
    EXPECT_TRUE(back.GetAlphaBounds(255).IsEmpty());
    EXPECT_TRUE(HasPattern(back));
    // Without UseAlpha the 32 bits stay as they are.
    LoadPath(back, dir.File("zero.bmp"), key, false, false, options);
    // options is reused from the loads above, the first of which set Alpha, so false here means
    // this load reset it.
    EXPECT_EQ(back.BitCount, 32);
    EXPECT_FALSE(options.Alpha);
}

TEST(CodecFileTest, FailedSavesLeaveTheOldFile) {
    TempDir dir;
    TDIBSurface s, empty;
    MakePattern(s, 24);
    for (const char* name : {"a.tga", "a.ico", "a.cur", "a.tif", "a.jpg"}) {
        SCOPED_TRACE(name);
        s.SaveToFile(dir.File(name));
        const std::string saved = ReadFileBytes(dir.File(name));
        // Without this, two empty reads would compare equal below and prove nothing.
        ASSERT_FALSE(saved.empty());
        // An empty surface has nothing to encode, so the save must throw, and the byte comparison
        // after it shows the existing file was not truncated or replaced.
        EXPECT_THROW(empty.SaveToFile(dir.File(name)), EInvalidGraphicOperation);
        EXPECT_EQ(ReadFileBytes(dir.File(name)), saved);
        TDIBSurface back;
        back.SetSwappable(false);
        // Loading the file again shows that the kept bytes are a readable image of the right
        // width.
        back.LoadFromFile(dir.File(name));
        EXPECT_EQ(back.Width, PatternW);
    }
}

} // namespace
