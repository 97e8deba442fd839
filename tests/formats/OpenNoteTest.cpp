// What an open says of the images or pages of a file it leaves behind: a multi-image icon or cursor opens
// one image, a multi-page TIFF its first page, an animated cursor the first image of each step's cursor
// file. Said where the caller lets the user pick (the window's open, a script's Load), as the window shows
// what an open lost; thumbnails and batch reads stay quiet, and so do files of one image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/FrameList.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "platform/ByteOrder.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/IconChooser.h"
#include "raster/SaveOption.h"
#include "raster/TiffPages.h"
#include "services/MessageSeam.h"

namespace vell {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::string Bytes(TMemoryStream& ms) {
    return std::string(reinterpret_cast<const char*>(ms.Memory()), size_t(ms.GetSize()));
}

// A one-image icon (or cursor) of side x side pixels.
std::string OneIcon(int32_t side, bool cursor) {
    TDIBSurface s;
    s.SetSize(side, side, 24);
    s.FillRect(TRect{0, 0, side, side}, s.ColorToPixel(0x3366CC + side));
    TMemoryStream ms;
    s.SaveIcon(ms, cursor, -1, nullptr, false, TPoint{1, 1});
    return Bytes(ms);
}

// One file of the images of one-image files: their directory entries, moved, and their blocks.
std::string Joined(const std::vector<std::string>& ones) {
    std::string head = ones[0].substr(0, 6), entries, blocks;
    PutLE16(reinterpret_cast<uint8_t*>(&head[4]), uint16_t(ones.size()));
    uint32_t at = uint32_t(6 + 16 * ones.size());
    for (const std::string& one : ones) {
        std::string entry = one.substr(6, 16);
        const std::string block = one.substr(GetLE32(reinterpret_cast<const uint8_t*>(one.data()) + 18));
        PutLE32(reinterpret_cast<uint8_t*>(&entry[12]), at);
        entries += entry;
        blocks += block;
        at += uint32_t(block.size());
    }
    return head + entries + blocks;
}

// A TIFF of the given pages: a one-page file whose directory is repeated at the end of the file, each copy
// linked from the one before (the pages share their pixels).
std::string Tiff(int32_t pages) {
    TDIBSurface s;
    s.SetSize(5, 4, 24);
    s.FillRect(TRect{0, 0, 5, 4}, s.ColorToPixel(0x804020));
    TMemoryStream ms;
    s.SaveTIFF(ms, nullptr);
    std::string file = Bytes(ms);
    EXPECT_EQ(file.substr(0, 4), std::string("II*\0", 4));
    auto u8 = [&file](size_t at) { return reinterpret_cast<uint8_t*>(&file[at]); };
    const uint32_t first = GetLE32(u8(4));
    const size_t length = 2 + 12 * size_t(GetLE16(u8(first)));
    const std::string directory = file.substr(first, length);
    uint32_t link = uint32_t(first + length);
    for (int32_t i = 1; i < pages; ++i) {
        file.resize((file.size() + 1) & ~size_t(1), '\0');
        const auto at = uint32_t(file.size());
        PutLE32(u8(link), at);
        file += directory + std::string(4, '\0');
        link = uint32_t(at + length);
    }
    return file;
}

// The TIFF with the link after its last directory set to link; -1: to six zero bytes put at its end (a
// directory of no entries).
std::string WithTiffLink(std::string file, int64_t link) {
    auto u8 = [&file](size_t at) { return reinterpret_cast<uint8_t*>(&file[at]); };
    uint32_t at = GetLE32(u8(4));
    size_t last = 0;
    while (at != 0) {
        last = at + 2 + 12 * size_t(GetLE16(u8(at)));
        at = GetLE32(u8(last));
    }
    if (link < 0) {
        file.resize((file.size() + 1) & ~size_t(1), '\0');
        link = int64_t(file.size());
        file += std::string(6, '\0');
    }
    PutLE32(u8(last), uint32_t(link));
    return file;
}

// An animated cursor whose steps (two unless given) are cursor files of `images` images each.
std::string Ani(int32_t images, int32_t steps = 2) {
    auto chunk = [](const std::string& id, const std::string& data) {
        std::string c = id + std::string(4, '\0') + data;
        PutLE32(reinterpret_cast<uint8_t*>(&c[4]), uint32_t(data.size()));
        if (data.size() & 1) c += '\0';
        return c;
    };
    std::string anih(36, '\0');
    for (const auto& [at, value] : {std::pair{0, 36}, {4, steps}, {8, steps}, {28, 6}, {32, 1}})
        PutLE32(reinterpret_cast<uint8_t*>(&anih[size_t(at)]), uint32_t(value));
    std::vector<std::string> ones;
    for (int32_t i = 0; i < images; ++i)
        ones.push_back(OneIcon(16 + 16 * i, true));
    const std::string step = chunk("icon", Joined(ones));
    std::string list = "fram";
    for (int32_t i = 0; i < steps; ++i)
        list += step;
    return chunk("RIFF", "ACON" + chunk("anih", anih) + chunk("LIST", list));
}

class OpenNoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearFileRegistry();
        InitGraphicClasses();
        RegisterFileReaders();
        MessageBoxHandler = [this](const std::string& text, const std::string&, TMessageIcon icon,
                                   TMessageButtons) {
            Boxes.push_back({text, icon});
            return int32_t(mrOk);
        };
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        SetIconChooser(nullptr);
        DoneGraphicClasses();
        ClearFileRegistry();
    }
    struct TBox {
        std::string Text;
        TMessageIcon Icon;
    };
    TempDir Dir;
    std::vector<TBox> Boxes;
};

TEST_F(OpenNoteTest, AnOpenSaysHowManyImagesOrPagesItLeftBehind) {
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Note; // after the file's name; empty: nothing said
    } cases[] = {
        {"three.ico", Joined({OneIcon(16, false), OneIcon(32, false), OneIcon(48, false)}),
         ": 2 of its 3 images were left behind; image 1 was read"},
        {"two.cur", Joined({OneIcon(16, true), OneIcon(32, true)}),
         ": 1 of its 2 images was left behind; image 1 was read"},
        {"one.ico", OneIcon(16, false), ""},
        {"three.tif", Tiff(3), ": 2 of its 3 pages were left behind; page 1 was read"},
        {"one.tif", Tiff(1), ""},
        {"steps.ani", Ani(2),
         ": 2 images of its steps' cursor files were left behind; each step shows the first image of its "
         "file"},
        {"one step.ani", Ani(2, 1),
         ": 1 image of its steps' cursor files was left behind; each step shows the first image of its file"},
        {"plain.ani", Ani(1), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.File(c.Name);
        WriteFileBytes(file, c.Bytes);
        for (const bool pick : {true, false}) {
            Boxes.clear();
            TFrameList doc;
            TSaveOption options;
            doc.LoadFromFile(file, options, {}, pick, true);
            ASSERT_GT(doc.Count(), 0);
            EXPECT_EQ(doc.ReadLoss, "");
            if (!pick || c.Note.empty()) {
                EXPECT_TRUE(Boxes.empty()) << Boxes[0].Text;
                continue;
            }
            ASSERT_EQ(Boxes.size(), 1u);
            EXPECT_EQ(Boxes[0].Text, file + c.Note);
            EXPECT_EQ(Boxes[0].Icon, miInformation);
        }
    }
}

// An image the user chose opens without a word of the others; where the chooser could not ask (no window
// to ask in), the first image opens and is named, and a note scope on the thread takes the note instead of
// a box.
TEST_F(OpenNoteTest, AChosenImageOpensWithoutANoteAndAScopeTakesTheNote) {
    struct TPick : TIconChooser {
        explicit TPick(int32_t answer) : Answer(answer) {}
        int32_t ChooseIcon(TStream&, const std::vector<std::string>&) override { return Answer; }
        int32_t Answer;
    };
    const std::string file = Dir.File("three.ico");
    WriteFileBytes(file, Joined({OneIcon(16, false), OneIcon(32, false), OneIcon(48, false)}));
    const struct {
        int32_t Answer;
        int32_t Width;
        std::string Note; // after the file's name; empty: nothing said
    } cases[] = {
        {1, 32, ""},
        {0, 16, ""},
        {-1, 16, ": 2 of its 3 images were left behind; image 1 was read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer);
        SetIconChooser(std::make_shared<TPick>(c.Answer));
        std::vector<std::string> notes;
        {
            TOpenNoteScope scope([&notes](const std::string& note) { notes.push_back(note); });
            TFrameList doc;
            TSaveOption options;
            doc.LoadFromFile(file, options, {}, true, true);
            ASSERT_EQ(doc.Count(), 1);
            EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetWidth(), c.Width);
        }
        EXPECT_TRUE(Boxes.empty());
        if (c.Note.empty()) {
            EXPECT_TRUE(notes.empty()) << notes[0];
        } else {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0], file + c.Note);
        }
    }
}

// The page count follows the chain of directories as far as it is sound: a link out of the file or back to
// a directory already counted ends it, and bytes that are no TIFF have none.
TEST_F(OpenNoteTest, PagesAreCountedAlongASoundChain) {
    auto count = [](const std::string& bytes) {
        TMemoryStream ms;
        ms.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        return CountTiffPages(ms);
    };
    const std::string three = Tiff(3);
    EXPECT_EQ(count(three), 3);
    EXPECT_EQ(count(Tiff(1)), 1);
    EXPECT_EQ(count("not a tiff at all"), 0);
    // The last directory links back to the first: a loop, counted once round.
    std::string looped = three;
    const uint32_t first = GetLE32(reinterpret_cast<const uint8_t*>(looped.data()) + 4);
    PutLE32(reinterpret_cast<uint8_t*>(&looped[looped.size() - 4]), first);
    EXPECT_EQ(count(looped), 3);
    // The last link points past the end of the file: the pages before it stay counted.
    std::string outside = three;
    PutLE32(reinterpret_cast<uint8_t*>(&outside[outside.size() - 4]), 0x7FFFFFF0u);
    EXPECT_EQ(count(outside), 3);
    // Cut inside the last directory: it is not counted.
    EXPECT_EQ(count(three.substr(0, three.size() - 10)), 2);
    // A link to bytes that hold no entries: no page there.
    EXPECT_EQ(count(WithTiffLink(Tiff(1), -1)), 1);
}

// A chain of pages that loops, breaks or is cut short after its last page is named, after the pages left
// behind (counted in number with the page or pages they are).
TEST_F(OpenNoteTest, ADamagedChainOfPagesIsNamed) {
    const std::string three = Tiff(3);
    const std::string loops = "leads back to an earlier page, so any pages after it cannot be found";
    const std::string broken = "leads to no page, so any pages after it cannot be found";
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Note;
    } cases[] = {
        {"two.tif", Tiff(2), ": 1 of its 2 pages was left behind; page 1 was read"},
        {"looped.tif", WithTiffLink(three, GetLE32(reinterpret_cast<const uint8_t*>(three.data()) + 4)),
         ": 2 of its 3 pages were left behind; page 1 was read; the link after page 3 " + loops},
        {"outside.tif", WithTiffLink(three, 0x7FFFFFF0),
         ": 2 of its 3 pages were left behind; page 1 was read; the link after page 3 " + broken},
        {"cut.tif", three.substr(0, three.size() - 10),
         ": 1 of its 2 pages was left behind; page 1 was read; the file ends inside the directory after page 2, "
         "so the pages from there on are lost"},
        {"no entries.tif", WithTiffLink(Tiff(1), -1), ": the link after page 1 " + broken},
        {"no entries after two.tif", WithTiffLink(Tiff(2), -1),
         ": 1 of its 2 pages was left behind; page 1 was read; the link after page 2 " + broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Dir.File(c.Name);
        WriteFileBytes(file, c.Bytes);
        Boxes.clear();
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(file, options, {}, true, true);
        ASSERT_GT(doc.Count(), 0);
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, file + c.Note);
    }
}

} // namespace
} // namespace vell
