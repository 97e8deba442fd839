// Files that are damaged or lie about their size, and scripts that would take all memory: each ends with
// an error that names the file (or the line) and says why, and a following Save never runs.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "../../document/FrameTestSupport.h"
#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "formats/AniList.h"
#include "formats/AviDocument.h"
#include "formats/GifDocument.h"
#include "formats/NativeFormat.h"
#include "services/Settings.h"

namespace vell {
namespace {

using test::TScriptRun;

void PutLE(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}
void PutBE32(std::string& out, uint32_t value) {
    for (int i = 3; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xFF);
}

// An 8-bit RLE BMP of two colours whose codes are rle.
std::string RleBmp(uint32_t width, uint32_t height, const std::string& rle) {
    std::string b = "BM";
    const uint32_t offset = 14 + 40 + 8;
    PutLE(b, offset + uint32_t(rle.size()), 4);
    PutLE(b, 0, 4);
    PutLE(b, offset, 4);
    for (uint32_t v : {40u, width, height})
        PutLE(b, v, 4);
    PutLE(b, 1, 2);
    PutLE(b, 8, 2);
    for (uint32_t v : {1u, uint32_t(rle.size()), 0u, 0u, 2u, 0u})
        PutLE(b, v, 4);
    b += std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    return b + rle;
}

std::string PngChunk(const char* type, const std::string& data) {
    std::string c;
    PutBE32(c, uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    c += body;
    PutBE32(c, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    return c;
}

// An 8-bit RGB PNG whose header says width x height over a few bytes of image data.
std::string ShortPng(uint32_t width, uint32_t height) {
    std::string header;
    PutBE32(header, width);
    PutBE32(header, height);
    header += std::string("\x08\x02\0\0\0", 5);
    std::string raw(200, '\0');
    uLongf size = compressBound(uLong(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             uLong(raw.size()));
    packed.resize(size);
    return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

// A GIF whose screen is width x height with one 1 x 1 frame.
std::string TinyFrameGif(uint16_t width, uint16_t height) {
    std::string g = "GIF89a";
    PutLE(g, width, 2);
    PutLE(g, height, 2);
    g += std::string("\x80\0\0", 3) + std::string("\0\0\0\xFF\xFF\xFF", 6);
    g += std::string(",\0\0\0\0\1\0\1\0\0", 10);
    g += std::string("\x02\x02\x44\x01\0;", 6);
    return g;
}

std::string Expected(const TScriptRun& run, const std::string& text) {
    std::string out = text;
    for (size_t at; (at = out.find('@')) != std::string::npos;)
        out.replace(at, 1, run.Dir.Path());
    return out;
}

// A file of the given bytes, and the error its Load ends the script with ("@" the run's folder).
struct TRefusedLoad {
    const char* Name;
    std::string File;
    std::string Bytes;
    std::string Error;
};

// Load of file (holding bytes) stops the script at line 1 with error; the Save after it never runs.
// Returns the run's log.
std::string ExpectLoadRefused(const std::string& file, const std::string& bytes, const std::string& error,
                              const std::string& saveAs) {
    TScriptRun run("Load,a," + file + "\nSave,a," + saveAs + "\n",
                   [&](const test::TempDir& dir) { test::WriteFileBytes(dir.File(file), bytes); });
    EXPECT_EQ(run.Code, 1);
    const std::string expected = Expected(run, "Command Error at line 1: " + error);
    EXPECT_EQ(run.Log.substr(0, expected.size()), expected) << run.Log;
    EXPECT_FALSE(std::filesystem::exists(run.Dir.File(saveAs)));
    return run.Log;
}

TEST(ScriptDamage, ImagesOutOfProportionToTheirFilesAreRefusedBeforeTheirPixelsAreMade) {
    // A few kilobytes of runs, then the end code: the rest of 65535 x 65535 would be left unwritten.
    std::string runs;
    for (int i = 0; i < 4400; ++i)
        runs += "\xFF\x01";
    runs += std::string("\0\1", 2);
    const TRefusedLoad cases[] = {
        {"an RLE bitmap of 65535 x 65535", "big.bmp", RleBmp(65535, 65535, runs),
         "@/big.bmp: The image declares 65535 x 65535 pixels (4096 MiB), out of all proportion to its 8802 "
         "bytes of data. To open it, raise [Common] DecodeLimitMB in the settings to 4096."},
        {"an RLE bitmap of 30000 x 30000", "wide.bmp", RleBmp(30000, 30000, std::string("\0\1", 2)),
         "@/wide.bmp: The image declares 30000 x 30000 pixels (859 MiB)"},
        {"a PNG of 32767 x 32767", "big.png", ShortPng(32767, 32767),
         "@/big.png: The image declares 32767 x 32767"},
        // One frame at 1 bit and its selection mask: 858 MiB.
        {"a GIF screen of 60000 x 60000", "big.gif", TinyFrameGif(60000, 60000),
         "@/big.gif: The image declares 60000 x 60000 pixels (859 MiB)"},
    };
    for (const TRefusedLoad& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectLoadRefused(c.File, c.Bytes, c.Error, "out.png");
    }
}

// RLE codes above a bitmap's top row leave every row of its picture whole: the load goes on, and the log
// tells what was passed over on a line of its own before the run's verdict.
TEST(ScriptDamage, RleCodesAboveTheTopRowAreANoteThatDoesNotStopTheScript) {
    const std::string codes("\x04\x01\x00\x00\x04\x01\x00\x00\x04\x01\x00\x00\x04\x01\x00\x01", 16);
    TScriptRun run("Load,a,above.bmp\nSave,a,out.png\n", [&](const test::TempDir& dir) {
        test::WriteFileBytes(dir.File("above.bmp"), RleBmp(4, 3, codes));
    });
    ASSERT_EQ(run.Code, 0) << run.Log;
    EXPECT_EQ(run.Log, "Succeeded");
    EXPECT_TRUE(std::filesystem::exists(run.Dir.File("out.png")));
    const std::string log = test::ReadFileBytes(run.Dir.File("script.log"));
    EXPECT_NE(log.find("Note at line 1: " + run.Dir.File("above.bmp") +
                       ": the RLE data runs on above the picture's top row: what lies there was ignored"),
              std::string::npos)
        << log;
}

// A TGA whose last run-length packet runs past its picture, every pixel given: the packet is cut at the
// pixel count, the load goes on, and the log notes what was passed over. Cut inside that packet, the file
// lacks a pixel: the script stops.
TEST(ScriptDamage, ATgaRunPastThePictureIsANoteThatDoesNotStopTheScript) {
    // 2 x 2, 24 bits, top row first: a raw packet of two, then a run of five where two are wanted.
    std::string tga(18, '\0');
    tga[2] = 10;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 24;
    tga[17] = 0x20;
    tga += std::string("\x01\x10\x20\x30\x40\x50\x60\x84\x70\x80\x90", 11);
    TScriptRun run("Load,a,over.tga\nSave,a,out.png\n",
                   [&](const test::TempDir& dir) { test::WriteFileBytes(dir.File("over.tga"), tga); });
    ASSERT_EQ(run.Code, 0) << run.Log;
    EXPECT_EQ(run.Log, "Succeeded");
    EXPECT_TRUE(std::filesystem::exists(run.Dir.File("out.png")));
    const std::string log = test::ReadFileBytes(run.Dir.File("script.log"));
    const std::string note = "Note at line 1: " + run.Dir.File("over.tga") +
                             ": the run-length data run on past the picture's last pixel: what lay beyond "
                             "was ignored";
    EXPECT_NE(log.find(note), std::string::npos) << log;
    TScriptRun cut("Load,a,cut.tga\nSave,a,out.png\n", [&](const test::TempDir& dir) {
        test::WriteFileBytes(dir.File("cut.tga"), tga.substr(0, tga.size() - 2));
    });
    EXPECT_NE(cut.Code, 0);
    EXPECT_NE(cut.Log.find("row 2 of 2 could not be read"), std::string::npos) << cut.Log;
    EXPECT_FALSE(std::filesystem::exists(cut.Dir.File("out.png")));
}

TEST(ScriptDamage, TheDecodeLimitIsASettingThatRaisesTheFreeAllowance) {
    const TAppSettings saved = AppSettings;
    // 16 MiB of pixels from a few bytes: within the default allowance of 256 MiB.
    const std::string bomb = RleBmp(4096, 4096, std::string("\0\1", 2));
    auto load = [&] {
        return TScriptRun("Load,a,small.bmp\n", [&](const test::TempDir& dir) {
            test::WriteFileBytes(dir.File("small.bmp"), bomb);
        });
    };
    EXPECT_EQ(load().Code, 0);
    WriteSettingInteger("Common", "DecodeLimitMB", 8);
    LoadSettings();
    {
        TScriptRun run = load();
        EXPECT_EQ(run.Code, 1);
        EXPECT_NE(run.Log.find("raise [Common] DecodeLimitMB in the settings to 16."), std::string::npos)
            << run.Log;
    }
    WriteSettingInteger("Common", "DecodeLimitMB", 256);
    LoadSettings();
    AppSettings = saved;
    EXPECT_EQ(load().Code, 0);
}

// Four frames of different colours, written by the program's own writers.
std::unique_ptr<TFrameList> FourFrames() {
    auto doc = test::MakeDocument(4, 24, 16, 24);
    for (int32_t i = 0; i < 4; ++i)
        test::FillFrame(*doc->GetFrameRaw(i), 0x102030u * uint32_t(i + 1));
    return doc;
}

TEST(ScriptDamage, AFileReadOnlyInPartStopsTheScriptNamingTheFileAndWhatWasLost) {
    auto doc = FourFrames();
    test::TempDir source;
    SaveNativeToFile(*doc, source.File("whole.vel"), 0, 6, 0);
    SaveToGif(*doc, source.File("whole.gif"), false, false, true, 0, "");
    ASSERT_TRUE(SaveToAvi(*doc, source.File("whole.avi")));
    const std::string vel = test::ReadFileBytes(source.File("whole.vel"));
    const std::string gif = test::ReadFileBytes(source.File("whole.gif"));
    const std::string avi = test::ReadFileBytes(source.File("whole.avi"));
    std::string flipped = vel;
    flipped[flipped.size() - 40] ^= 0x10;
    // Frames of four colours make four images.
    SaveToAni(*doc, source.File("whole.ani"), false, TPoint{0, 0});
    std::string damagedAni = test::ReadFileBytes(source.File("whole.ani"));
    damagedAni[damagedAni.find("icon", damagedAni.find("icon") + 4) + 1] = 'C';
    const TRefusedLoad cases[] = {
        {"a .vel cut by 5 bytes", "cut.vel", vel.substr(0, vel.size() - 5),
         "@/cut.vel: frame 4 of 4 could not be read"},
        // Which frame the flipped bit lies in depends on the writer's layout; frame 1 is read whole.
        {"a .vel with a bit flipped near its end", "flip.vel", flipped, "@/flip.vel: frames "},
        {"a GIF cut in its last frame", "cut.gif", gif.substr(0, gif.size() - 30),
         "@/cut.gif: the file is cut or damaged in or after frame 4; the rest could not be read"},
        // Cut inside the last frame, before the index: the frames before it are found without one.
        {"an AVI cut in its last frame", "cut.avi", avi.substr(0, avi.rfind("idx1") - 10),
         "@/cut.avi: frame 4 of 4 could not be read"},
        // The image list ends at a chunk that is not an image.
        {"an ANI whose second image's chunk id is damaged", "damaged.ani", damagedAni,
         "@/damaged.ani: images 2-4 of 4 could not be read"},
    };
    for (const TRefusedLoad& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string log = ExpectLoadRefused(c.File, c.Bytes, c.Error, "out.vel");
        EXPECT_NE(log.find("could not be read"), std::string::npos) << log;
    }
    // The whole files still load, and so does a GIF that lacks nothing but its trailer: it saves all
    // its frames.
    test::WriteFileBytes(source.File("untrailed.gif"), gif.substr(0, gif.size() - 1));
    for (const char* name : {"whole.vel", "whole.gif", "whole.avi", "whole.ani", "untrailed.gif"}) {
        TScriptRun run(std::string("Load,a,") + name + "\nSave,a,out.gif\n", [&](const test::TempDir& dir) {
            std::filesystem::copy_file(source.File(name), dir.File(name));
        });
        EXPECT_EQ(run.Code, 0) << name << ": " << run.Log;
        EXPECT_EQ(run.Parser.Images.Find("a")->Document->Count(), 4) << name;
        TFrameList saved;
        TSaveOption options;
        EXPECT_TRUE(LoadFromGif(saved, run.Dir.File("out.gif"), options, {})) << name;
        EXPECT_EQ(saved.Count(), 4) << name;
    }
}

// Files of other programs (the codec fixtures) cut short, and files refused whole: the script stops at
// the Load, naming the file and what was lost, or the reason it cannot be read at all. A .vel whose
// signature "VellX200" is damaged is no newer version: only a version number above the known ones is.
TEST(ScriptDamage, DamagedFilesStopTheScriptSayingWhatIsWrong) {
    auto fixture = [](const char* name) {
        return test::ReadFileBytes(test::FixturePath(VELL_SOURCE_DIR "/tests/raster/fixtures", name));
    };
    const std::string tga = fixture("tga_rgb24_rle.tga");
    const std::string jpeg = fixture("jpeg_progressive.jpg");
    // A code no Huffman table has, in the baseline file's scan (bytes 271 to its end).
    std::string huffman = fixture("jpeg_baseline.jpg");
    huffman.replace(320, 8, std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8));
    // A grey page (read through libtiff's RGBA route) of a compression (tag 259) that does not exist.
    std::string grey = fixture("tiff_grey8.tif");
    const size_t greyIfd = size_t(uint8_t(grey[4])) | size_t(uint8_t(grey[5])) << 8;
    for (size_t e = greyIfd + 2; e + 12 <= grey.size(); e += 12)
        if (uint8_t(grey[e]) == 0x03 && uint8_t(grey[e + 1]) == 0x01) {
            grey[e + 8] = char(12345 & 0xFF);
            grey[e + 9] = char(12345 >> 8);
            break;
        }
    std::string tiff = fixture("tiff_pal8.tif");
    // The colour map's entry count (tag 320 of the first directory) one short.
    const size_t ifd = size_t(uint8_t(tiff[4])) | size_t(uint8_t(tiff[5])) << 8;
    for (size_t e = ifd + 2; e + 12 <= tiff.size(); e += 12)
        if (uint8_t(tiff[e]) == 0x40 && uint8_t(tiff[e + 1]) == 0x01) {
            tiff[e + 4] = char(uint8_t(tiff[e + 4]) - 1);
            break;
        }
    auto doc = FourFrames();
    test::TempDir source;
    SaveNativeToFile(*doc, source.File("whole.vel"), 0, 6, 0);
    ASSERT_TRUE(SaveToAvi(*doc, source.File("whole.avi")));
    const std::string vel = test::ReadFileBytes(source.File("whole.vel"));
    std::string avi = test::ReadFileBytes(source.File("whole.avi"));
    std::string deep = avi;
    deep.replace(deep.find("strf") + 8 + 14, 2, std::string("\x0C\0", 2));
    avi.replace(avi.find("strf") + 8 + 16, 4, "XVID");
    auto signature = [&vel](size_t at, char c) {
        std::string b = vel;
        b[at] = c;
        return b;
    };
    const std::string notOurs = "This file is not a Vellumar image, or it is damaged.";
    const TRefusedLoad cases[] = {
        {"an RLE TGA one byte short", "cut.tga", tga.substr(0, tga.size() - 1), "@/cut.tga: row 5 of 5 could not be read"},
        {"a .vel whose first byte is damaged", "sig0.vel", signature(0, 'X'), "@/sig0.vel: " + notOurs},
        {"a .vel whose fourth byte is damaged", "sig3.vel", signature(3, 'I'), "@/sig3.vel: " + notOurs},
        {"a .vel whose generation letter is damaged", "sig4.vel", signature(4, 'Y'),
         "@/sig4.vel: " + notOurs},
        {"a .vel of a newer major version", "newer.vel", signature(5, '3'),
         "@/newer.vel: This file was made by a newer version"},
        {"an AVI of an unknown codec", "xvid.avi", avi,
         "@/xvid.avi: The AVI video is compressed with \"XVID\", a codec that cannot be read here"},
        {"a progressive JPEG cut at half", "cut.jpg", jpeg.substr(0, jpeg.size() / 2),
         "@/cut.jpg: the file ends before its image data does: part of the picture is made up"},
        {"a TIFF with a damaged colour map", "map.tif", tiff,
         "@/map.tif: The TIFF file's colour table is cut short or damaged"},
        {"an AVI of 12 bits per pixel", "deep.avi", deep,
         "@/deep.avi: The AVI video's frames are 12-bit RGB, a depth that cannot be read here"},
        {"a JPEG with a bad Huffman code", "huffman.jpg", huffman,
         "@/huffman.jpg: the image data is damaged from row "},
        {"a grey TIFF of an unknown compression", "grey.tif", grey, "@/grey.tif: The TIFF file cannot be read ("},
    };
    for (const TRefusedLoad& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectLoadRefused(c.File, c.Bytes, c.Error, "out.png");
    }
    // A palette file that lost colour lines changes nothing and stops the script.
    TScriptRun run("New,a,5,3,8\nLoadPal,a,cut.pal\nSave,a,out.png\n", [](const test::TempDir& dir) {
        test::WriteFileBytes(dir.File("cut.pal"), "JASC-PAL\r\n0100\r\n16\r\n1 2 3\r\n4 5 6\r\n");
    });
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Log.find(run.Dir.File("cut.pal")), std::string::npos) << run.Log;
    EXPECT_NE(run.Log.find("declares 16 colours but holds only 2"), std::string::npos) << run.Log;
    EXPECT_FALSE(std::filesystem::exists(run.Dir.File("out.png")));
    // An ACT palette holds what its length holds (500 bytes: 166 colours); one without a whole colour
    // stops the script.
    TScriptRun act("New,a,5,3,8\nLoadPal,a,short.act\nSave,a,out.png\n", [](const test::TempDir& dir) {
        test::WriteFileBytes(dir.File("short.act"), std::string(500, '\x20'));
    });
    EXPECT_EQ(act.Code, 0) << act.Log;
    EXPECT_TRUE(std::filesystem::exists(act.Dir.File("out.png")));
    TScriptRun cut("New,a,5,3,8\nLoadPal,a,cut.act\nSave,a,out.png\n", [](const test::TempDir& dir) {
        test::WriteFileBytes(dir.File("cut.act"), std::string(2, '\x20'));
    });
    EXPECT_EQ(cut.Code, 1);
    EXPECT_NE(cut.Log.find(cut.Dir.File("cut.act")), std::string::npos) << cut.Log;
    EXPECT_FALSE(std::filesystem::exists(cut.Dir.File("out.png")));
}

TEST(ScriptDamage, APngChunkThatFailsItsCheckRefusesTheFileWhenItIsCritical) {
    // An 8-bit PNG has IHDR, PLTE, IDAT and IEND; a comment is put after its header.
    TScriptRun made("New,a,5,3,8\nSave,a,base.png\n");
    ASSERT_EQ(made.Code, 0) << made.Log;
    const std::string base = test::ReadFileBytes(made.Dir.File("base.png"));
    const std::string comment = PngChunk("tEXt", std::string("Comment\0hello", 13));
    const size_t afterHeader = 8 + 25;
    const std::string commented = base.substr(0, afterHeader) + comment + base.substr(afterHeader);
    // Flips a bit of the CRC of the first chunk of that type.
    auto badCrc = [](std::string bytes, const char* type) {
        size_t at = 8;
        while (at + 8 <= bytes.size()) {
            const uint32_t length = uint32_t(uint8_t(bytes[at])) << 24 |
                                    uint32_t(uint8_t(bytes[at + 1])) << 16 |
                                    uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
            if (bytes.compare(at + 4, 4, type) == 0) {
                bytes[at + 8 + length] ^= 0x01;
                return bytes;
            }
            at += 12 + length;
        }
        ADD_FAILURE() << "no " << type;
        return bytes;
    };
    for (const char* type : {"IHDR", "PLTE", "IDAT", "IEND"}) {
        SCOPED_TRACE(type);
        const std::string bytes = badCrc(commented, type);
        TScriptRun run("Load,a,bad.png\n",
                       [&](const test::TempDir& dir) { test::WriteFileBytes(dir.File("bad.png"), bytes); });
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(
            run.Log,
            Expected(run, std::string("Command Error at line 1: @/bad.png: The PNG file is damaged: its ") +
                              type + " chunk fails its check."));
    }
    // An ancillary chunk that fails its check is dropped; the image is read.
    for (const std::string& bytes : {commented, badCrc(commented, "tEXt")}) {
        TScriptRun run("Load,a,ok.png\n",
                       [&](const test::TempDir& dir) { test::WriteFileBytes(dir.File("ok.png"), bytes); });
        EXPECT_EQ(run.Code, 0) << run.Log;
        EXPECT_EQ(run.Stack("a").GetWidth(), 5);
    }
}

TEST(ScriptDamage, ScriptsStayWithinTheirMemoryLimits) {
    // A doubled string ends at the values' limit, at the line that would pass it.
    {
        TScriptRun run(
            "Dim $s\n$s = \"0123456789abcdef\"\nDim $i\nFor $i = 1 to 40\n$s = $s ++ $s\nNext $i\n");
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Log, "Error at line 5: The script's values exceed 128 MB");
    }
    // Blank lines cost nothing, and lines keep their numbers around them and through loops.
    {
        std::string text = "Dim $i\nDim $n\n$n = 0\nFor $i = 1 to 3\n";
        text += std::string(300000, '\n') + "  \t\r\n$n = $n + 1\r\n\r\nNext $i\n";
        TScriptRun ok(text);
        EXPECT_EQ(ok.Code, 0) << ok.Log;
        EXPECT_EQ(ok.Var("$n"), "3");
        TScriptRun bad(text + "\n\nBogus,1\n");
        EXPECT_EQ(bad.Log, "Invalid command at line 300011");
    }
    // New images end at the run's limit of pixel memory, a setting: five new images of 3 MB of pixels and
    // a 1-bit selection each fit in 16 MB, a sixth does not.
    WriteSettingInteger("Common", "ScriptImageLimitMB", 16);
    {
        TScriptRun run("Dim $i\nFor $i = 1 to 2000\nNew,$i,1000,1000,24\nNext $i\n");
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Log, "Error at line 3: The script's images exceed 16 MB");
        EXPECT_EQ(run.Parser.Images.Count(), 5);
    }
    {
        // A deleted image gives its memory back, and names are found in any case.
        TScriptRun run(
            "Dim $i\nFor $i = 1 to 50\nNew,a,1000,1000,24\nNew,b,1000,1000,24\nDelete,A\nDelete,B\n"
            "Next $i\nNew,c,1000,1000,24\nNew,C,8,8,24\n");
        EXPECT_EQ(run.Code, 1);
        EXPECT_EQ(run.Log, "Command Error at line 9: The image name is empty or already used");
        EXPECT_EQ(run.Parser.Images.Count(), 1);
        EXPECT_EQ(run.Parser.Images.PixelBytes(), TScriptImageManager::NewImageBytes(1000, 1000, 24));
    }
    WriteSettingInteger("Common", "ScriptImageLimitMB", 4096);
}

// Images count what they take as stored: a picture of 1 bit a pixel an eighth of one of 8 bits, every
// frame and every layer.
TEST(ScriptDamage, ImagesCountWhatTheyTakeAsStored) {
    test::TempDir files;
    // frames x layers of 1000 x 1000 at 24 bits (3 MB each), each layer of its own colour.
    auto writeNative = [&files](const std::string& name, int32_t frames, int32_t layers) {
        auto doc = test::MakeDocument(frames, 1000, 1000, 24);
        for (int32_t f = 0; f < frames; ++f) {
            TFastLayerList& stack = *doc->GetFrameRaw(f)->Layers;
            while (stack.Count() < layers)
                stack.AddLayer(true, false);
            for (int32_t l = 0; l < layers; ++l) {
                TDIBSurface& surface = *test::LayerOf(*doc->GetFrameRaw(f), l).Surface;
                surface.FillRect(surface.GetBounds(), uint32_t(0x102030 + f * 64 + l));
            }
            stack.Refresh();
        }
        SaveNativeToFile(*doc, files.File(name), 0, 0, 0);
        return files.File(name);
    };
    const std::string twoFrames = writeNative("two.vel", 2, 1), eightFrames = writeNative("eight.vel", 8, 1),
                      sixLayers = writeNative("six.vel", 1, 6);
    const std::string tooLarge = "The script's images exceed 16 MB";
    WriteSettingInteger("Common", "ScriptImageLimitMB", 16);
    const struct {
        std::string Script;
        std::string Log; // empty: the run succeeds
    } cases[] = {
        // 6000 x 6000 at 1 bit is 4.5 MB (and as much for the selection); at 8 bits 36 MB.
        {"New,a,6000,6000,1\nSave,a,a.png\nDelete,a\nLoad,b,a.png\nColorDepth,b,8,256,0\n",
         "Error at line 5: " + tooLarge},
        {"Load,v,\"" + twoFrames + "\"\n", ""},
        {"Load,v,\"" + eightFrames + "\"\n", "Error at line 1: " + tooLarge},
        {"Load,v,\"" + sixLayers + "\"\n", "Error at line 1: " + tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        TScriptRun run(c.Script);
        EXPECT_EQ(run.Code, c.Log.empty() ? 0 : 1) << run.Log;
        if (!c.Log.empty()) {
            EXPECT_EQ(run.Log, c.Log);
        }
    }
    WriteSettingInteger("Common", "ScriptImageLimitMB", 4096);
}

} // namespace
} // namespace vell
