// Many files as the frames of one image: the order of numbered names, and the build from files of
// different sizes, depths and frame counts; a file that cannot be read stops the import by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "FramesTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/ImportFiles.h"
#include "editor/pipelines/SaveDocument.h"

namespace vell {
namespace {

using test::TempDir;

TEST(NaturalFileCompare, NumberedNamesComeInTheOrderTheyAreRead) {
    const struct {
        std::vector<std::string> Given, Sorted;
    } cases[] = {
        {{"a9.bmp", "a10.bmp", "a1.bmp"}, {"a1.bmp", "a9.bmp", "a10.bmp"}},
        // Folders do not count; numbers of any length go by value; a shorter name comes first.
        {{"/z/walk2.png", "/a/walk10.png", "/m/walk.png"}, {"/m/walk.png", "/z/walk2.png", "/a/walk10.png"}},
        {{"f100000000000000000000.png", "f99999999999999999999.png"},
         {"f99999999999999999999.png", "f100000000000000000000.png"}},
        // Each run in turn: these three once went round in a circle.
        {{"a2", "a10", "a1x"}, {"a1x", "a2", "a10"}},
        // Case and leading zeros only break ties; then the extension, then the exact name.
        {{"walk3.png", "Walk3.png", "a01.bmp", "a1.bmp", "x1.png", "x1.bmp"},
         {"a01.bmp", "a1.bmp", "Walk3.png", "walk3.png", "x1.bmp", "x1.png"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names = c.Given;
        SortFilesNaturally(names);
        EXPECT_EQ(names, c.Sorted);
    }
}

TEST(NaturalFileCompare, IsAStrictWeakOrderOnRandomNames) {
    // Names built from pieces where the runs meet in every way: digits with leading zeros, letters in
    // both cases, dots, and the same name in two folders.
    const char* const pieces[] = {"a", "A", "b", "0", "00", "1", "01", "9", "10", "x1", ".", ".png", "-"};
    std::mt19937 random(20240611);
    std::vector<std::string> names;
    while (names.size() < 70) {
        std::string name = random() % 2 ? "/one/" : "/two/";
        for (uint32_t n = 1 + random() % 4; n > 0; --n)
            name += pieces[random() % std::size(pieces)];
        names.push_back(name);
    }
    const auto less = [](const std::string& a, const std::string& b) { return NaturalFileCompare(a, b) < 0; };
    for (const std::string& a : names) {
        EXPECT_FALSE(less(a, a)) << a;
        for (const std::string& b : names) {
            // Consistent both ways, and equal only for the same path.
            EXPECT_EQ(NaturalFileCompare(a, b), -NaturalFileCompare(b, a)) << a << " " << b;
            EXPECT_EQ(NaturalFileCompare(a, b) == 0, a == b) << a << " " << b;
            if (!less(a, b)) continue;
            for (const std::string& c : names)
                if (less(b, c)) {
                    EXPECT_TRUE(less(a, c)) << a << " " << b << " " << c;
                }
        }
    }
}

// A document of frames of one colour each, written as path (its extension names the type).
void ImportFilesWriteImage(const std::string& path, int32_t width, int32_t height, int32_t depth,
                std::initializer_list<int32_t> colors) {
    TFrameList doc;
    for (int32_t color : colors) {
        TFastLayerList& stack = *doc.AddFrame(false)->Layers;
        stack.SetSize(width, height, depth);
        // Paletted: the system colours, so each colour has its own entry.
        if (depth <= 8) stack.LoadSystemPalette();
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        s.FillRect(s.GetBounds(), s.ColorToPixel(color));
        stack.Refresh();
    }
    TSaveOption options;
    ASSERT_TRUE(SaveDocument(doc, path, "", options));
}

TDIBSurface& Pixels(TFrameList& doc, int32_t frame) {
    return *doc.GetFrameRaw(frame)->Layers->GetLayer(0)->GetSurface();
}

TEST(ReadFilesAsFrames, FilesOfEverySizeAndDepthBecomeOneImageOfAllTheirFrames) {
    TempDir dir;
    // A paletted 4 x 3 picture, a 24-bit 6 x 5 one and a two-frame 2 x 2 animation.
    ImportFilesWriteImage(dir.File("small.bmp"), 4, 3, 8, {0x0000FF});
    ImportFilesWriteImage(dir.File("large.png"), 6, 5, 24, {0x00FF00});
    ImportFilesWriteImage(dir.File("anim.gif"), 2, 2, 8, {0xFF0000, 0xFFFFFF});
    std::vector<int32_t> seen;
    TFrameList doc;
    ReadFilesAsFrames(doc, {dir.File("small.bmp"), dir.File("large.png"), dir.File("anim.gif")}, paRight,
                      paBottom, [&seen](int32_t percent) { seen.push_back(percent); });
    ASSERT_EQ(doc.Count(), 4);
    EXPECT_EQ(doc.GetFrameRaw(3)->Layers->GetWidth(), 6);
    EXPECT_EQ(doc.GetFrameRaw(3)->Layers->GetHeight(), 5);
    EXPECT_EQ(doc.GetBpp(), 24);
    EXPECT_FALSE(doc.SyncPal);
    // Each image sits at the right and bottom of the common size; raw 24-bit values are $00RRGGBB.
    EXPECT_EQ(Pixels(doc, 0).GetPixel(2, 2), 0xFF0000u);
    EXPECT_EQ(Pixels(doc, 1).GetPixel(0, 0), 0x00FF00u);
    EXPECT_EQ(Pixels(doc, 2).GetPixel(4, 3), 0x0000FFu);
    EXPECT_EQ(Pixels(doc, 3).GetPixel(5, 4), 0xFFFFFFu);
    EXPECT_NE(Pixels(doc, 2).GetPixel(3, 2), 0x0000FFu);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
}

TEST(ReadFilesAsFrames, AFileThatCannotBeReadIsNamedAndNothingIsBuilt) {
    TempDir dir;
    ImportFilesWriteImage(dir.File("good.png"), 3, 3, 24, {0x123456});
    test::WriteFileBytes(dir.File("broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + "not a png at all");
    test::WriteFileBytes(dir.File("empty.bmp"), "");
    const std::string goodBytes = test::ReadFileBytes(dir.File("good.png"));
    for (const char* bad : {"broken.png", "empty.bmp", "missing.gif"}) {
        TFrameList doc;
        try {
            ReadFilesAsFrames(doc, {dir.File("good.png"), dir.File(bad)}, paLeft, paTop);
            ADD_FAILURE() << bad << " was read";
        } catch (const EImportError& e) {
            EXPECT_NE(std::string(e.what()).find(dir.File(bad)), std::string::npos) << e.what();
        }
        EXPECT_EQ(doc.Count(), 0) << bad;
    }
    // The files of the list are only read.
    EXPECT_EQ(test::ReadFileBytes(dir.File("good.png")), goodBytes);
    TFrameList none;
    EXPECT_THROW(ReadFilesAsFrames(none, {}, paLeft, paTop), EVellError);
}

} // namespace
} // namespace vell
