#include "editor/shell/ColorClip.h"

#include "../EditorTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vell {
namespace {

TEST(ColorClip, TheBlockAndTheTextOfOneAndOfSeveralColours) {
    const std::vector<int32_t> one = {0x0080FF}; // red 255, green 128, blue 0
    EXPECT_EQ(MakeRGBClipBlock(one), (std::vector<uint8_t>{1, 0, 0, 0, 0xFF, 0x80, 0, 0}));
    EXPECT_EQ(MakeColorText(one), "#ff8000");
    const std::vector<int32_t> three = {0x000000, 0xFFFFFF, 0x563412};
    EXPECT_EQ(MakeColorText(three), "#000000\r\n#ffffff\r\n#123456");
    EXPECT_EQ(ReadRGBClipBlock(MakeRGBClipBlock(three)), three);
}

TEST(ColorClip, ABlockNeverYieldsMoreColoursThanItHolds) {
    std::vector<uint8_t> block = MakeRGBClipBlock({0x010203, 0x040506, 0x070809});
    block[0] = 200; // says 200, holds 3
    EXPECT_EQ(ReadRGBClipBlock(block).size(), 3u);
    block.resize(4 + 4 * 2 + 3); // a torn last colour is not read
    EXPECT_EQ(ReadRGBClipBlock(block), (std::vector<int32_t>{0x010203, 0x040506}));
    block[3] = 0x80; // negative count
    EXPECT_TRUE(ReadRGBClipBlock(block).empty());
    EXPECT_TRUE(ReadRGBClipBlock({1, 0}).empty());
    // The top byte of a colour is not part of it.
    EXPECT_EQ(ReadRGBClipBlock({1, 0, 0, 0, 1, 2, 3, 0xFF}), (std::vector<int32_t>{0x030201}));
}

class DefaultPaletteFile : public ::testing::Test {
protected:
    void SetUp() override {
        test::EditorApplication();
        File = test::ScratchRoot() + "/default_pal_test.pal";
        std::filesystem::remove_all(File);
        Colors.fill(TRGBQuad{7, 7, 7, 0});
    }
    void Write(const std::string& text) { std::ofstream(File, std::ios::binary) << text; }
    std::string File;
    TColorTable Colors{};
};

TEST_F(DefaultPaletteFile, ReadsWhatTheFileHoldsAndNothingWithoutAMarkerOrACount) {
    Write("JASC-PAL\r\n0100\r\n3\r\n255 128 0\r\n1 2\r\nx 300 -1\r\n");
    EXPECT_EQ(ReadDefaultPalette(File, 256, Colors), 3);
    EXPECT_EQ(Colors[0], (TRGBQuad{0, 128, 255, 0}));
    EXPECT_EQ(Colors[1], (TRGBQuad{0, 2, 1, 0}));            // a missing number counts as 0
    EXPECT_EQ(Colors[2], (TRGBQuad{255, 300 & 0xFF, 0, 0})); // stored as bytes
    EXPECT_EQ(Colors[3], (TRGBQuad{7, 7, 7, 0}));

    // A count larger than the grid takes the grid's count; a short file only the entries it has.
    std::string many = "JASC-PAL\n0100\n300\n";
    for (int i = 0; i < 300; ++i)
        many += std::to_string(i % 256) + " 0 0\n";
    Write(many);
    EXPECT_EQ(ReadDefaultPalette(File, 256, Colors), 256);
    EXPECT_EQ(Colors[255].rgbRed, 255);
    Write("jasc-pal\n0100\n10\n9 9 9\n");
    EXPECT_EQ(ReadDefaultPalette(File, 16, Colors), 1);

    for (const char* text : {"0100\n3\n1 2 3\n", "JASC-PAL\n0100\n0\n1 2 3\n", "JASC-PAL\n0100\n-5\n1 2 3\n",
                             "JASC-PAL\n0100\nmany\n1 2 3\n", ""}) {
        Write(text);
        EXPECT_EQ(ReadDefaultPalette(File, 256, Colors), 0) << text;
    }
    // The marker may stand on any line.
    Write("0100\n\n2\n1 1 1\n2 2 2\nJASC-PAL\n");
    EXPECT_EQ(ReadDefaultPalette(File, 256, Colors), 2);
    std::filesystem::remove(File);
    EXPECT_EQ(ReadDefaultPalette(File, 256, Colors), 0);
}

TEST_F(DefaultPaletteFile, WritesAll256EntriesAndReadsThemBack) {
    for (size_t i = 0; i < 256; ++i)
        Colors[i] = TRGBQuad{uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 0};
    WriteDefaultPalette(File, Colors);
    std::ifstream in(File, std::ios::binary);
    std::string head(28, '\0');
    in.read(head.data(), 28);
    EXPECT_EQ(head, "JASC-PAL\r\n0100\r\n256\r\n255 0 0");
    TColorTable back{};
    EXPECT_EQ(ReadDefaultPalette(File, 256, back), 256);
    EXPECT_EQ(back, Colors);
    // A target that cannot be written raises and leaves nothing half-written.
    std::filesystem::remove(File);
    std::filesystem::create_directory(File);
    EXPECT_ANY_THROW(WriteDefaultPalette(File, Colors));
    EXPECT_TRUE(std::filesystem::is_directory(File));
    std::filesystem::remove(File);
}

} // namespace
} // namespace vell
