/*
 * Checks that palettes survive a trip through palette files, image files, native documents and
 * clipboard blocks, and that a refused load leaves the palette as it was. The tests write bytes
 * into a temporary folder or build a block in memory, load them into the fixture's one palette,
 * and compare it with colours computed by ColorFor. Refusals are read from the message texts the
 * fixture collects, while broken or unreachable files must throw. The palette and the messages
 * carry over from load to load within a test, so they are reset wherever an earlier result could
 * hide a later one. The file registry, the language manager and the message handler are global, so
 * SetUp installs them afresh and TearDown takes them down.
 */
#include "formats/PaletteMan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/NativeFormat.h"
#include "formats/OpenDispatcher.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

namespace vell {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Green is 255 - i, so the 256 indices give 256 different colours and a shifted entry shows. The
// seed moves only red, wrapping at 256: ColorFor(1) is (3, 254, 91) and ColorFor(1, 4) is (7, 254,
// 91).
TRGBQuad ColorFor(int32_t i, int32_t seed = 0) {
    return MakeRGBQuad(uint8_t(i * 3 + seed), uint8_t(255 - i), uint8_t(i ^ 0x5A));
}

// Palette messages recorded by key, with the palette's own texts.
class PaletteManTest : public ::testing::Test {
protected:
    // The language file must exist before the manager is built on its folder. Each text starts
    // with "T:" and its key, so a recorded box tells which message was shown and with which
    // numbers.
    void SetUp() override {
        WriteFileBytes(Lang.File("english.ini"),
                       "[Lang]\nID=0\nCaption=English\n[Palette]\nEmptyData=T:EmptyData\n"
                       "CantLoadFormat=T:CantLoadFormat\nCantSaveFormat=T:CantSaveFormat\n"
                       "ColorsMissing=T:ColorsMissing %d %d\nDpfEntriesMissing=T:DpfEntriesMissing %d\n");
        LangManager = std::make_unique<TLangManager>(Lang.Path());
        // The caption and icon are checked here, for each box as it comes, so the tests need to
        // compare only the texts.
        MessageBoxHandler = [this](const std::string& text, const std::string& caption, TMessageIcon icon,
                                   TMessageButtons) {
            EXPECT_EQ(caption, "Vellumar");
            EXPECT_EQ(icon, miInformation);
            Boxes.push_back(text);
            return int32_t(mrOk);
        };
        // Tests add readers of their own to the registry, so it is emptied before the standard
        // readers are registered.
        ClearFileRegistry();
        RegisterFileReaders();
        // A palette the loads must replace or leave alone.
        ResetPalette();
    }
    // The message handler holds a pointer to this fixture and must be gone before the fixture is
    // destroyed.
    void TearDown() override {
        ClearFileRegistry();
        MessageBoxHandler = nullptr;
        LangManager.reset();
    }
    // Back to the palette of SetUp, no messages.
    void ResetPalette() {
        // All 256 entries get the same marker colour, not just the three counted, so an entry
        // written by a load stands out wherever it lies.
        Pal.Count = 3;
        for (int32_t i = 0; i < 256; ++i)
            Pal.Colors[size_t(i)] = MakeRGBQuad(7, 7, 7);
        Boxes.clear();
    }
    // Judges by the count and the first entry, which is enough to notice a load that filled the
    // palette from its start.
    void ExpectUnchanged() {
        EXPECT_EQ(Pal.Count, 3);
        EXPECT_EQ(Pal.Colors[0], MakeRGBQuad(7, 7, 7));
    }
    static TPaletteMan Sample(int32_t count) {
        TPaletteMan p;
        p.Count = count;
        for (int32_t i = 0; i < count; ++i)
            p.Colors[size_t(i)] = ColorFor(i);
        return p;
    }
    TempDir Dir;
    TempDir Lang;
    // The texts of the boxes shown since the last clearing, in order.
    std::vector<std::string> Boxes;
    TPaletteMan Pal;
};

TEST_F(PaletteManTest, JascPalWritesTextAndRoundTrips) {
    TPaletteMan source = Sample(16);
    // A fixed first colour makes the start of the file predictable: 10 bytes of magic line, 6 of
    // version, 4 of count and 10 of colour are the 30 compared below. The upper-case extension
    // must be recognised as well.
    source.Colors[0] = MakeRGBQuad(255, 0, 10);
    const std::string file = Dir.File("p.PAL");
    ASSERT_TRUE(source.SaveToFile(file));
    const std::string text = ReadFileBytes(file);
    EXPECT_EQ(text.substr(0, 30), "JASC-PAL\r\n0100\r\n16\r\n255 0 10\r\n");
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    ASSERT_TRUE(Pal.LoadFromFile(file));
    EXPECT_EQ(Pal.Count, 16);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ(Pal.Colors[size_t(i)], source.Colors[size_t(i)]) << i;
    EXPECT_TRUE(Boxes.empty());
}

// A load ends in one of three ways: colours taken, a refusal with a message, or a silent refusal
// when the count is zero, negative or no number. ColorsMissing names the stated count and the
// whole colours found, so a count of 3 followed by "1 2 3" and a cut "4 5" gives 3 and 1. With no
// colour lines at all the file counts as unreadable instead.
TEST_F(PaletteManTest, JascPalCountsAreCheckedAgainstTheLines) {
    // Exactly 256 lines under a stated count of 300: the count is held to 256 before it is
    // compared with the lines, so nothing is reported missing.
    std::string lines256;
    for (int32_t i = 0; i < 256; ++i)
        lines256 += std::to_string(i) + " 1 2\r\n";
    struct Case {
        const char* Name;
        std::string Text;
        int32_t Count;       // -1: unchanged
        const char* Message; // nullptr: none
    } const cases[] = {
        {"count above 256", "JASC-PAL\r\n0100\r\n300\r\n" + lines256, 256, nullptr},
        // Colour lines cut off: the colours lost are unknown, so nothing changes.
        {"count above its lines", "JASC-PAL\r\n0100\r\n5\r\n1 2 3\r\n4 5 6\r\n", -1, "T:ColorsMissing 5 2"},
        {"count above its lines, cut in a line", "JASC-PAL\r\n0100\r\n3\r\n1 2 3\r\n4 5", -1,
         "T:ColorsMissing 3 1"},
        {"count without lines", "JASC-PAL\r\n0100\r\n5\r\n", -1, "T:CantLoadFormat"},
        {"count 0", "JASC-PAL\r\n0100\r\n0\r\n1 2 3\r\n", -1, nullptr},
        {"count not a number", "JASC-PAL\r\n0100\r\nmany\r\n1 2 3\r\n", -1, nullptr},
        {"negative count", "JASC-PAL\r\n0100\r\n-4\r\n1 2 3\r\n", -1, nullptr},
        {"no magic line", "JASC\r\n0100\r\n1\r\n1 2 3\r\n", -1, "T:CantLoadFormat"},
        {"binary junk", std::string("\0\1\2\3", 4), -1, "T:CantLoadFormat"},
        {"empty file", "", -1, "T:CantLoadFormat"},
        // Cut in its last line: the lines are all there, the last colour is not.
        {"cut in its last line", "JASC-PAL\r\n0100\r\n3\r\n1 2 3\r\n4 5 6\r\n7 8", -1, "T:ColorsMissing 3 2"},
        {"cut after a last line's first value", "JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n4 ", -1,
         "T:ColorsMissing 2 1"},
        {"the last line whole without its line break", "JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n4 5 6", 2, nullptr},
        // Lines short of values that the file does not end in read 0 for each missing value.
        {"a line of two values among four", "JASC-PAL\r\n0100\r\n4\r\n1 2 3\r\n4 5\r\n7 8 9\r\n10 11 12\r\n", 4,
         nullptr},
        {"an empty colour line", "JASC-PAL\r\n0100\r\n2\r\n\r\n4 5 6\r\n", 2, nullptr},
        {"a last line of two values with its line break", "JASC-PAL\r\n0100\r\n2\r\n1 2 3\r\n4 5\r\n", 2, nullptr},
        {"a cut line past the count", "JASC-PAL\r\n0100\r\n1\r\n1 2 3\r\n4 5", 1, nullptr},
        // Last: its colours are looked at below.
        {"LF endings, lower case, mark, blanks", "\xEF\xBB\xBFjasc-pal\n0100\n 2 \n  1   2\t3 \nx 300 -1\n",
         2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetPalette();
        const std::string file = Dir.File("case.pal");
        WriteFileBytes(file, c.Text);
        const bool loaded = Pal.LoadFromFile(file);
        // A Count of -1 in the table stands for a refused load, so the expected return value
        // follows from its sign.
        EXPECT_EQ(loaded, c.Count >= 0);
        if (c.Count < 0)
            ExpectUnchanged();
        else
            EXPECT_EQ(Pal.Count, c.Count);
        EXPECT_EQ(Boxes, c.Message ? std::vector<std::string>{c.Message} : std::vector<std::string>{});
        // The missing third value becomes 0 and the short line still takes its place, so the
        // fourth line lands in entry 3 and not in entry 2.
        if (std::string(c.Name) == "a line of two values among four") {
            EXPECT_EQ(Pal.Colors[1], MakeRGBQuad(4, 5, 0));
            EXPECT_EQ(Pal.Colors[3], MakeRGBQuad(10, 11, 12));
        }
        // An empty line within the count is a colour too, black, and is not skipped.
        if (std::string(c.Name) == "an empty colour line") {
            EXPECT_EQ(Pal.Colors[0], MakeRGBQuad(0, 0, 0));
        }
    }
    // The tolerant case read its values, out-of-range ones held to 0..255.
    EXPECT_EQ(Pal.Colors[0], MakeRGBQuad(1, 2, 3));
    // From "x 300 -1": a word reads as 0, 300 is held to 255 and -1 to 0. This looks at what the
    // loop left in the palette, so that case has to stay last in the table.
    EXPECT_EQ(Pal.Colors[1], MakeRGBQuad(0, 255, 0));
}

TEST_F(PaletteManTest, ActRoundTripsInBothLengths) {
    TPaletteMan source = Sample(16);
    const std::string file = Dir.File("p.act");
    ASSERT_TRUE(source.SaveToFile(file));
    const std::string bytes = ReadFileBytes(file);
    // 256 triplets of 3 bytes, however few colours the palette counts.
    ASSERT_EQ(bytes.size(), 768u);
    EXPECT_EQ(uint8_t(bytes[3]), ColorFor(1).rgbRed);
    EXPECT_EQ(uint8_t(bytes[4]), ColorFor(1).rgbGreen);
    EXPECT_EQ(uint8_t(bytes[5]), ColorFor(1).rgbBlue);
    // 16 colours fill 48 bytes; the other 240 triplets, 720 bytes, are zero.
    EXPECT_EQ(bytes.substr(48), std::string(720, '\0'));
    ASSERT_TRUE(Pal.LoadFromFile(file));
    // The 768-byte form has no room for a count, so 16 colours come back as 256, the rest of them
    // black.
    EXPECT_EQ(Pal.Count, 256);
    EXPECT_EQ(Pal.Colors[15], ColorFor(15));
    EXPECT_EQ(Pal.Colors[16], MakeRGBQuad(0, 0, 0));

    // The longer form names its number of colours (big-endian) and a transparent index.
    WriteFileBytes(file, bytes + std::string("\x00\x10\xFF\xFF", 4));
    ASSERT_TRUE(Pal.LoadFromFile(file));
    // The bytes 00 10 are 16 with the high byte first; read the other way round they would be
    // 4096.
    EXPECT_EQ(Pal.Count, 16);
    EXPECT_EQ(Pal.Colors[15], ColorFor(15));
    ASSERT_TRUE(Pal.SaveToFile(file));
    // Saving goes back to the form without a count, even after a load from the longer one.
    EXPECT_EQ(ReadFileBytes(file), bytes);
    // A count the longer form cannot hold means all of them.
    WriteFileBytes(file, bytes + std::string("\x00\x00\xFF\xFF", 4));
    ASSERT_TRUE(Pal.LoadFromFile(file));
    // A stated count of 0 is not taken as an empty palette.
    EXPECT_EQ(Pal.Count, 256);

    // Any length: the whole triplets there, at most 256; other programs write short palettes (16 colours
    // in 48 bytes). Bytes short of a triplet are no colour.
    struct {
        // The expected count is Size / 3 rounded down and held to 256: 767 gives 255 with 2 bytes
        // over, 500 gives 166, 5 gives 1 and 2000 stops at 256. 770 is not the length of the
        // longer form, so its last two bytes are not read as a count.
        size_t Size;
        int32_t Count;
    } const lengths[] = {{770, 256}, {768, 256}, {2000, 256}, {767, 255}, {500, 166},
                         {48, 16},   {5, 1},     {3, 1}};
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.Size);
        ResetPalette();
        // Sizes up to 768 take the start of the saved file; longer ones are filled up with 0x11
        // bytes, which must not turn into colours.
        WriteFileBytes(file, bytes.substr(0, std::min(c.Size, bytes.size())) +
                                 std::string(c.Size > bytes.size() ? c.Size - bytes.size() : 0, '\x11'));
        ASSERT_TRUE(Pal.LoadFromFile(file));
        EXPECT_EQ(Pal.Count, c.Count);
        EXPECT_EQ(Pal.Colors[0], ColorFor(0));
        // Only the first 16 entries of the sample hold colours, so the last loaded entry can be
        // compared with ColorFor only up to that count.
        if (c.Count <= 16) {
            EXPECT_EQ(Pal.Colors[size_t(c.Count - 1)], ColorFor(c.Count - 1));
        }
        EXPECT_TRUE(Boxes.empty());
    }
    // Fewer bytes than one colour.
    for (size_t size : {size_t(0), size_t(2)}) {
        ResetPalette();
        WriteFileBytes(file, bytes.substr(0, size));
        EXPECT_FALSE(Pal.LoadFromFile(file));
        ExpectUnchanged();
        EXPECT_EQ(Boxes, std::vector<std::string>{"T:CantLoadFormat"});
    }
}

TEST_F(PaletteManTest, DpfWritesItsHeaderAndRoundTrips) {
    static const char headerText[] = "PF\n D-Pixed ver.2.00 for Windows95\n 256 color Palette file\n"
                                     "Copyright(C)1996 QAZinel!\n";
    // Guards the comparison below: 85 is the length of the text without its closing zero.
    ASSERT_EQ(sizeof(headerText) - 1, 85u);
    EXPECT_EQ(std::memcmp(DpfHeader, headerText, 85), 0);
    EXPECT_EQ(DpfHeader[85], 0x00);
    EXPECT_EQ(DpfHeader[86], 0x13);
    EXPECT_EQ(DpfHeader[143], 0x00);
    EXPECT_EQ(DpfHeader[129], 0x01);

    TPaletteMan source = Sample(16);
    const std::string file = Dir.File("p.dpf");
    ASSERT_TRUE(source.SaveToFile(file));
    const std::string bytes = ReadFileBytes(file);
    // The 144-byte header is followed by 256 entries of 4 bytes.
    ASSERT_EQ(bytes.size(), 144u + 1024u);
    EXPECT_EQ(std::memcmp(bytes.data(), DpfHeader, 144), 0);
    // Entries are stored blue, green, red and a fourth byte, so entry 1 starts at 148 with its
    // blue and has its red at 150.
    EXPECT_EQ(uint8_t(bytes[144 + 4]), ColorFor(1).rgbBlue);
    EXPECT_EQ(uint8_t(bytes[144 + 6]), ColorFor(1).rgbRed);
    // 16 entries take 64 bytes and the rest of the table is zero.
    EXPECT_EQ(bytes.substr(144 + 64), std::string(1024 - 64, '\0'));
    ASSERT_TRUE(Pal.LoadFromFile(file));
    // The count is not kept in this format either: 16 colours saved are 256 loaded.
    EXPECT_EQ(Pal.Count, 256);
    EXPECT_EQ(Pal.Colors[15], ColorFor(15));

    // Only the name at offset 4 is required; the 256 entries must all be there.
    std::string entries;
    // Entry i has blue i, green i + 1 and red i + 2, so entry 1 must load as red 3, green 2, blue
    // 1; swapped channels would show.
    for (int32_t i = 0; i < 256; ++i)
        entries += std::string{char(i), char(i + 1), char(i + 2), '\0'};
    // The 11 characters and 133 zeros make up the 144 bytes of the header, so the entries start
    // where they should.
    WriteFileBytes(file, std::string("xxxxD-Pixed") + std::string(133, '\0') + entries);
    ASSERT_TRUE(Pal.LoadFromFile(file));
    EXPECT_EQ(Pal.Count, 256);
    EXPECT_EQ(Pal.Colors[1], MakeRGBQuad(3, 2, 1));
    EXPECT_TRUE(Boxes.empty());
    // Cut short: the entries it lost are unknown, so nothing changes.
    for (const auto& [size, message] : {std::pair{size_t(144 + 9), "T:DpfEntriesMissing 2"},
                                        std::pair{bytes.size() - 1, "T:DpfEntriesMissing 255"}}) {
        // The number in the message is that of the whole entries still there: 9 bytes after the
        // header hold 2, and a file one byte short holds 255.
        SCOPED_TRACE(size);
        ResetPalette();
        WriteFileBytes(file, bytes.substr(0, size));
        EXPECT_FALSE(Pal.LoadFromFile(file));
        ExpectUnchanged();
        EXPECT_EQ(Boxes, std::vector<std::string>{message});
    }
    Boxes.clear();
    // In turn a wrong name in a file of some length, a file that ends inside the name, and the
    // right name with nothing after it.
    for (const std::string& broken : {std::string("xxxxD-Pixel") + std::string(200, '\0'),
                                      std::string("xxxxD-Pix"), std::string("xxxxD-Pixed")}) {
        Pal.Count = 3;
        WriteFileBytes(file, broken);
        EXPECT_FALSE(Pal.LoadFromFile(file));
        EXPECT_EQ(Pal.Count, 3);
    }
    // One box for each of the three files; they are gathered over the loop, which is why it sets
    // back only the count.
    EXPECT_EQ(Boxes.size(), 3u);
}

TEST_F(PaletteManTest, UnknownTypesAndMissingFiles) {
    // The type is refused before the file is created, so no empty file stays behind.
    EXPECT_FALSE(Pal.SaveToFile(Dir.File("p.txt")));
    EXPECT_FALSE(std::ifstream(Dir.File("p.txt")).good());
    EXPECT_EQ(Boxes, std::vector<std::string>{"T:CantSaveFormat"});
    Boxes.clear();
    WriteFileBytes(Dir.File("notes.txt"), "JASC-PAL\r\n0100\r\n1\r\n1 2 3\r\n");
    // The content is a valid JASC palette, but under a .txt name it is not tried as one.
    EXPECT_FALSE(Pal.LoadFromFile(Dir.File("notes.txt")));
    EXPECT_EQ(Boxes, std::vector<std::string>{"T:EmptyData"});
    ExpectUnchanged();
    // A file that cannot be opened or created is an exception, not a message and a false result.
    EXPECT_THROW(Pal.LoadFromFile(Dir.File("missing.pal")), EVellError);
    EXPECT_THROW(Pal.SaveToFile(Dir.File("no/such/folder/p.act")), EVellError);
    ExpectUnchanged();
}

// A BMP of the depth whose colour table holds ColorFor(i, depth).
std::string PaletteManWriteBmp(const std::string& path, int32_t depth) {
    // The colour table is filled before SetSize here and needs no UpdatePalette; WriteNative fills
    // it after SetSize and calls UpdatePalette. Depths above 8 have no table to fill.
    TDIBSurface s;
    if (depth <= 8)
        for (int32_t i = 0; i < (1 << depth); ++i)
            s.ColorTable[size_t(i)] = ColorFor(i, depth);
    s.SetSize(5, 3, depth);
    TMemoryStream ms;
    s.SaveToStream(ms);
    ms.SaveToFile(path);
    // Handing the path back lets a test write and load in one expression.
    return path;
}

// The depth is also the seed of the colours, so the palette left by one depth cannot pass for that
// of the next: entry 1 has red 4, 7 and 11 for depths 1, 4 and 8.
TEST_F(PaletteManTest, PalettesComeOutOfImageFiles) {
    for (int32_t depth : {1, 4, 8}) {
        SCOPED_TRACE(depth);
        ASSERT_TRUE(Pal.LoadFromFile(PaletteManWriteBmp(Dir.File("i.bmp"), depth)));
        EXPECT_EQ(Pal.Count, 1 << depth);
        EXPECT_EQ(Pal.Colors[1], ColorFor(1, depth));
        EXPECT_EQ(Pal.Colors[size_t(Pal.Count - 1)], ColorFor(Pal.Count - 1, depth));
    }
    // The other single-image types of the codecs, icons through the chooser.
    for (const char* name : {"i.ico", "i.cur", "i.tga"}) {
        SCOPED_TRACE(name);
        TDIBSurface s;
        for (int32_t i = 0; i < 16; ++i)
            s.ColorTable[size_t(i)] = ColorFor(i, 4);
        s.SetSize(5, 3, 4);
        s.SaveToFileEx(Dir.File(name), -1, nullptr, false, false, {});
        ASSERT_TRUE(Pal.LoadFromFile(Dir.File(name)));
        // At least 16, as the count may come back larger than the depth of 4 would give; the
        // colours written must be there in any case.
        EXPECT_GE(Pal.Count, 16);
        EXPECT_EQ(Pal.Colors[15], ColorFor(15, 4));
    }
    // The type comes from the first bytes: a bitmap under another name still gives its palette.
    ASSERT_TRUE(Pal.LoadFromFile(PaletteManWriteBmp(Dir.File("odd.img"), 4)));
    EXPECT_EQ(Pal.Count, 16);
    ResetPalette();
    // A bitmap of 24 bits reads well but has no colour table, so it is refused with a message,
    // unlike the broken one below, which throws.
    EXPECT_FALSE(Pal.LoadFromFile(PaletteManWriteBmp(Dir.File("t.bmp"), 24)));
    ExpectUnchanged();
    EXPECT_EQ(Boxes, std::vector<std::string>{"T:EmptyData"});
    // A broken image is an error of its reader, and the palette stays.
    WriteFileBytes(Dir.File("b.bmp"), std::string("BM\x10\0\0\0junk", 10));
    EXPECT_THROW(Pal.LoadFromFile(Dir.File("b.bmp")), EVellError);
    ExpectUnchanged();
}

// A native document of two frames, each with a palette of its own.
void WriteNative(const std::string& path, int32_t depth) {
    // SyncPal is switched off before the frames are added, so that each can have a palette of its
    // own.
    TFrameList doc;
    doc.SyncPal = false;
    for (int32_t f = 0; f < 2; ++f) {
        TFrame* frame = doc.AddFrame(false);
        if (f == 0) frame->Layers->SetSize(4, 4, depth);
        TFastLayerList& stack = *frame->Layers;
        if (depth <= 8) {
            // Red is 50 higher in the second frame: entry 5 has red 15 in the first and 65 in the
            // second, which shows whose palette was loaded.
            for (int32_t i = 0; i < (1 << depth); ++i)
                stack.Composite->Surface->ColorTable[size_t(i)] = ColorFor(i, f * 50);
            stack.Composite->Surface->UpdatePalette();
        }
        stack.AddLayer(true, false);
        // The order matters to the palette: it goes into the composite first, then the layer is
        // added, and only then is it spread. The .xdoc reader further down does the same.
        stack.SpreadPalette();
        stack.Refresh();
    }
    SaveNativeToFile(doc, path, 0, 0, 0);
}

TEST_F(PaletteManTest, NativeFilesGiveTheFirstFramesPalette) {
    WriteNative(Dir.File("d.vel"), 4);
    ASSERT_TRUE(Pal.LoadFromFile(Dir.File("d.vel")));
    EXPECT_EQ(Pal.Count, 16);
    EXPECT_EQ(Pal.Colors[5], ColorFor(5, 0));
    WriteNative(Dir.File("e.vel"), 24);
    Pal.Count = 3;
    EXPECT_FALSE(Pal.LoadFromFile(Dir.File("e.vel")));
    EXPECT_EQ(Pal.Count, 3);
    EXPECT_EQ(Boxes, std::vector<std::string>{"T:EmptyData"});
}

// Readers registered for a type are used without the palette code knowing the type.
TEST_F(PaletteManTest, ReadersRegisteredLaterGiveTheirPalettes) {
    RegisterImageReader(".xim", [](const std::string&, TSaveOption&, bool pick) {
        // The palette load must ask with pick set, so a reader of a file with several images may
        // let the user choose.
        EXPECT_TRUE(pick);
        TLayerImage image;
        image.Surface = std::make_unique<TDIBSurface>();
        image.Surface->ColorTable[3] = MakeRGBQuad(1, 2, 3);
        image.Surface->SetSize(2, 2, 4);
        return image;
    });
    RegisterDocumentReader(
        ".xdoc", [](TFrameList& doc, const std::string&, TSaveOption&, const TFrameLoadedEvent&, bool) {
            TFrame* frame = doc.AddFrame(false);
            frame->Layers->SetSize(2, 2, 8);
            frame->Layers->Composite->Surface->ColorTable[200] = MakeRGBQuad(9, 8, 7);
            frame->Layers->Composite->Surface->UpdatePalette();
            frame->Layers->AddLayer(true, false);
            frame->Layers->SpreadPalette();
        });
    // RaiseUnknownFormat from a reader is taken as "no palette here" and ends in EmptyData, where
    // the error of a broken bitmap reaches the caller.
    RegisterDocumentReader(".xnone", [](TFrameList&, const std::string&, TSaveOption&,
                                        const TFrameLoadedEvent&, bool) { RaiseUnknownFormat(); });
    for (const char* name : {"a.xim", "a.xdoc", "a.xnone", "a.xpal"})
        WriteFileBytes(Dir.File(name), "content");

    ASSERT_TRUE(Pal.LoadFromFile(Dir.File("a.xim")));
    // The count follows from the depth of the surface, 4 bits giving 16, though the reader set
    // only one colour.
    EXPECT_EQ(Pal.Count, 16);
    EXPECT_EQ(Pal.Colors[3], MakeRGBQuad(1, 2, 3));
    ASSERT_TRUE(Pal.LoadFromFile(Dir.File("a.xdoc")));
    EXPECT_EQ(Pal.Count, 256);
    EXPECT_EQ(Pal.Colors[200], MakeRGBQuad(9, 8, 7));
    // A reader that is not there yet refuses the type: no palette, nothing changed.
    Pal.Count = 3;
    EXPECT_FALSE(Pal.LoadFromFile(Dir.File("a.xnone")));
    EXPECT_EQ(Pal.Count, 3);
    EXPECT_EQ(Boxes, std::vector<std::string>{"T:EmptyData"});

    // A whole-document type whose reader has not landed still gives the palette of its single image.
    RegisterImageReader(".xnone", [](const std::string&, TSaveOption&, bool) {
        TLayerImage image;
        image.Surface = std::make_unique<TDIBSurface>();
        image.Surface->SetSize(2, 2, 1);
        return image;
    });
    // The document reader of .xnone is still registered and still raises, so the load has to go on
    // to the image reader; its depth of 1 gives 2 colours.
    ASSERT_TRUE(Pal.LoadFromFile(Dir.File("a.xnone")));
    EXPECT_EQ(Pal.Count, 2);

    // A palette reader of the type comes first, with a count below the depth's.
    RegisterDocumentReader(".xpal",
                           [](TFrameList&, const std::string&, TSaveOption&, const TFrameLoadedEvent&, bool) {
                               FAIL() << "the palette reader comes first";
                           });
    // Registered in upper case and without the dot, yet it must be found for a .xpal file.
    RegisterPaletteReader("XPAL", [](const std::string&, int32_t& count, TColorTable& colors) {
        count = 5;
        colors[4] = MakeRGBQuad(4, 4, 4);
        return true;
    });
    ASSERT_TRUE(Pal.LoadFromFile(Dir.File("a.xpal")));
    EXPECT_EQ(Pal.Count, 5);
    EXPECT_EQ(Pal.Colors[4], MakeRGBQuad(4, 4, 4));
    RegisterPaletteReader(".xpal", [](const std::string&, int32_t&, TColorTable&) { return false; });
    // A palette reader that returns false ends the load. Going on to the document reader would
    // trip its FAIL.
    EXPECT_FALSE(Pal.LoadFromFile(Dir.File("a.xpal")));
    EXPECT_EQ(Pal.Count, 5);
    // An empty function takes the place of the reader registered above.
    RegisterPaletteReader(".xpal", {});
}

// Builds a block of a 4-byte count and 4-byte values with red in the lowest byte. The count is
// written as given, whatever the number of values, so that tests can make the two disagree.
std::vector<uint8_t> RgbBlock(int32_t count, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> block(4 + 4 * values.size());
    std::memcpy(block.data(), &count, 4);
    if (!values.empty()) std::memcpy(block.data() + 4, values.data(), 4 * values.size());
    return block;
}

// The block a bitmap gives to the clipboard. Seed 1 sets its colours apart from those of the
// colour block.
std::vector<uint8_t> DibBlock(int32_t depth) {
    TDIB dib;
    if (depth <= 8)
        for (int32_t i = 0; i < (1 << depth); ++i)
            dib.ColorTable[size_t(i)] = ColorFor(i, 1);
    dib.SetSize(3, 2, depth);
    uint16_t format = 0;
    std::vector<uint8_t> data;
    dib.SaveToClipboardFormat(format, data);
    return data;
}

// The count taken is the smallest of the stated one, the whole values in the block and 256, and
// never below 0: 100 stated over 2 values gives 2, and 1000 over 300 gives 256. A count of -5
// still loads, as an empty palette; only a block too short for the count itself is refused.
TEST_F(PaletteManTest, ClipboardBlocksAreCheckedAgainstTheirSize) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Rgb;
        int32_t Count; // -1: unchanged with EmptyData
    } const cases[] = {
        {"colour values", RgbBlock(3, {0x030201, 0x060504, 0xFFEEDD}), 3},
        {"count above the block", RgbBlock(100, {0x030201, 0x060504}), 2},
        {"count above 256", RgbBlock(1000, std::vector<uint32_t>(300, 0x112233)), 256},
        {"negative count", RgbBlock(-5, {0x030201}), 0},
        {"ragged tail",
         [] {
             // One byte more than two values, 13 in all: the loose byte is no colour, and of the 3
             // stated 2 are taken.
             auto b = RgbBlock(3, {0x030201, 0x060504});
             b.push_back(9);
             return b;
         }(),
         2},
        {"no count", {1, 2}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ResetPalette();
        // The null first argument stands for a clipboard without a bitmap, so the colour block
        // alone decides.
        const bool loaded = Pal.LoadFromClipboardBlocks(nullptr, &c.Rgb);
        EXPECT_EQ(loaded, c.Count >= 0);
        if (c.Count < 0) {
            ExpectUnchanged();
            EXPECT_EQ(Boxes, std::vector<std::string>{"T:EmptyData"});
        } else {
            EXPECT_EQ(Pal.Count, c.Count);
            EXPECT_TRUE(Boxes.empty());
        }
    }
    ResetPalette();
    // A marker in the one byte the block must not touch; ResetPalette has just filled the rest.
    Pal.Colors[1].rgbReserved = 0x77;
    ASSERT_TRUE(Pal.LoadFromClipboardBlocks(nullptr, &cases[0].Rgb));
    // Red, green and blue from the value; the reserved byte is left as it was.
    EXPECT_EQ(Pal.Colors[1], (TRGBQuad{0x06, 0x05, 0x04, 0x77}));
    EXPECT_EQ(Pal.Colors[2], (TRGBQuad{0xFF, 0xEE, 0xDD, 0x00}));
    // The block the editor writes reads back.
    TPaletteMan copy;
    const std::vector<uint8_t> block = Pal.SaveToClipboardBlock();
    // 4 bytes of count and three values of 4 bytes.
    ASSERT_EQ(block.size(), 16u);
    ASSERT_TRUE(copy.LoadFromClipboardBlocks(nullptr, &block));
    EXPECT_EQ(copy.Count, 3);
    EXPECT_EQ(copy.Colors[2].rgbRed, 0xDD);
}

TEST_F(PaletteManTest, ClipboardBitmapComesBeforeTheColourBlock) {
    std::vector<std::string> asked;
    std::map<std::string, std::vector<uint8_t>> clipboard;
    // Stands in for the clipboard and notes each format it is asked for, so the order of the
    // questions can be checked as well as the answers.
    auto reader = [&](const std::string& format, std::vector<uint8_t>& data) {
        asked.push_back(format);
        const auto it = clipboard.find(format);
        if (it == clipboard.end()) return false;
        data = it->second;
        return true;
    };
    // With neither format there the load fails without a message, while a block that is there but
    // unusable gives one.
    EXPECT_FALSE(Pal.LoadFromClipboard(reader));
    ExpectUnchanged();
    EXPECT_TRUE(Boxes.empty());
    EXPECT_EQ(asked, (std::vector<std::string>{"CF_DIB", "VellumarRGBClipFormat"}));

    clipboard["VellumarRGBClipFormat"] = RgbBlock(1, {0x0000FF});
    clipboard["CF_DIB"] = DibBlock(4);
    // Both formats are there now: 16 colours show that the bitmap won, as the colour block holds
    // one.
    ASSERT_TRUE(Pal.LoadFromClipboard(reader));
    EXPECT_EQ(Pal.Count, 16);
    EXPECT_EQ(Pal.Colors[15], ColorFor(15, 1));
    clipboard["CF_DIB"] = DibBlock(8);
    ASSERT_TRUE(Pal.LoadFromClipboard(reader));
    EXPECT_EQ(Pal.Count, 256);

    // One bitmap without a colour table and one that ends inside its header. The colour block is
    // still on the clipboard, but the load must not fall back to it: that would give a count of 1.
    for (const std::vector<uint8_t>& dib : {DibBlock(24), std::vector<uint8_t>{40, 0, 0, 0, 1}}) {
        ResetPalette();
        clipboard["CF_DIB"] = dib;
        EXPECT_FALSE(Pal.LoadFromClipboard(reader));
        ExpectUnchanged();
        EXPECT_EQ(Boxes, std::vector<std::string>{"T:EmptyData"});
    }
    clipboard.erase("CF_DIB");
    // Once the bitmap is gone the same colour block is used; 0x0000FF is pure red.
    ASSERT_TRUE(Pal.LoadFromClipboard(reader));
    EXPECT_EQ(Pal.Count, 1);
    EXPECT_EQ(Pal.Colors[0].rgbRed, 0xFF);
}

} // namespace
} // namespace vell
