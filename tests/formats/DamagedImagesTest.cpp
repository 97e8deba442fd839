// Damaged TGA, BMP and icon files opened as the editor's Open and a script's Load open them (the
// document's LoadFromFile through the file registry): a file that cannot be read is refused with its
// reason, one read in part opens with what it gave and one box naming the loss, its whole twin without a
// word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DamagedImagesSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"

namespace vell {
namespace {

class DamagedImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearFileRegistry();
        InitGraphicClasses();
        RegisterFileReaders();
        MessageBoxHandler = [this](const std::string& text, const std::string&, TMessageIcon,
                                   TMessageButtons) {
            Messages.push_back(text);
            return int32_t(mrOk);
        };
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        DoneGraphicClasses();
        ClearFileRegistry();
    }
    // Opens bytes as a file of the extension; the refusal's text, or "" when it opened.
    std::string Open(TFrameList& doc, const std::string& name, const std::string& bytes) {
        Path = Dir.File(name);
        test::WriteFileBytes(Path, bytes);
        Messages.clear();
        TSaveOption options;
        try {
            doc.LoadFromFile(Path, options, {}, false, true);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // The colours of a document's first frame, row by row.
    static std::vector<uint32_t> Colours(TFrameList& doc) {
        std::vector<uint32_t> colours;
        TFastLayerList& layers = *doc.GetFrameRaw(0)->Layers;
        layers.Refresh();
        TDIBSurface& s = *layers.Composite->Surface;
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x) {
                uint8_t r, g, b;
                s.PixelToRGB(s.GetPixel(x, y), r, g, b);
                colours.push_back(uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16));
            }
        return colours;
    }

    test::TempDir Dir;
    std::string Path;
    std::vector<std::string> Messages;
};

TEST_F(DamagedImagesTest, EachIsRefusedOrOpensNamingTheLossAndItsTwinSilently) {
    int32_t n = 0;
    for (const test::TDamagedImage& c : test::DamagedImages()) {
        SCOPED_TRACE(c.Name);
        TFrameList doc;
        const std::string error = Open(doc, "image" + std::to_string(++n) + "." + c.Ext, c.Bytes);
        EXPECT_EQ(error, c.Error);
        if (!c.Error.empty()) {
            EXPECT_EQ(doc.Count(), 0);
            continue;
        }
        ASSERT_EQ(doc.Count(), 1);
        EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetWidth(), c.Width);
        EXPECT_EQ(doc.ReadLoss, c.Loss);
        if (c.Loss.empty()) {
            EXPECT_TRUE(Messages.empty());
        } else {
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0].rfind(Path + " could not be read whole: " + c.Loss + ".", 0), 0u)
                << Messages[0];
        }
    }
}

// What opens of a damaged file is the picture as far as the file gives it: the colours the short table
// has stay, the indexes it lacks are black, and an icon whose bitmap height is not doubled is its twin.
TEST_F(DamagedImagesTest, WhatOpensIsThePictureAsFarAsTheFileGivesIt) {
    TFrameList whole, cut;
    ASSERT_EQ(Open(whole, "whole.tga", test::MappedTga(0, 256)), "");
    ASSERT_EQ(Open(cut, "cut.tga", test::MappedTga(0, 2)), "");
    const std::vector<uint32_t> a = Colours(whole), b = Colours(cut);
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), 8u);
    // Indexes 0 1 2 3 / 3 2 1 0: entries 0 and 1 are there, 2 and 3 are not.
    for (size_t i : {0u, 1u, 6u, 7u})
        EXPECT_EQ(b[i], a[i]) << i;
    for (size_t i : {2u, 3u, 4u, 5u})
        EXPECT_EQ(b[i], 0u) << i;

    TFrameList doubled, single;
    ASSERT_EQ(Open(doubled, "doubled.ico", test::IconFile(test::IconBlock(4, 16), 4)), "");
    ASSERT_EQ(Open(single, "single.ico", test::IconFile(test::IconBlock(4, 8), 4)), "");
    EXPECT_EQ(Colours(single), Colours(doubled));
    EXPECT_EQ(single.GetFrameRaw(0)->Layers->GetHeight(), 8);
}

} // namespace
} // namespace vell
