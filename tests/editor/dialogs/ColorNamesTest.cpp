/*
 * Checks the table of named colours and the two functions that read colours from text. One reads a
 * single colour and answers -1 when there is none; the other goes through a text line by line,
 * appends what it finds and returns how many it found. Both give blue in the high byte and red in
 * the low one.
 */
#include "editor/dialogs/ColorNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vell {
namespace {

TEST(ColorNames, TheTableIsSortedByValueWithUniqueLowerCaseNames) {
    std::set<std::string> names;
    for (size_t i = 0; i < NetscapeColors.size(); ++i) {
        const std::string name = NetscapeColors[i].Name;
        EXPECT_TRUE(names.insert(name).second) << name;
        for (char c : name)
            EXPECT_TRUE(c >= 'a' && c <= 'z') << name;
        if (i > 0) {
            // Equal neighbours are allowed, because two names can share a value: cyan and aqua
            // both read as 0xFFFF00.
            EXPECT_LE(NetscapeColors[i - 1].Value, NetscapeColors[i].Value) << name;
        }
    }
    EXPECT_EQ(std::string(NetscapeColors.front().Name), "black");
    EXPECT_EQ(std::string(NetscapeColors.back().Name), "white");
}

TEST(ColorNames, ColourTextIsANameOrAHexadecimalCode) {
    // A code of three digits doubles each of them: abc stands for AA, BB and CC as red, green and
    // blue, which is stored as 0xCCBBAA.
    const struct {
        const char* text;
        int32_t color;
    } cases[] = {
        // Names in any case; colour values are $00BBGGRR.
        {"red", 0x0000FF},
        {"RED", 0x0000FF},
        {"Red", 0x0000FF},
        {"cyan", 0xFFFF00},
        {"aqua", 0xFFFF00},
        {"lightgrey", 0xD3D3D3},
        {"gray", 0x808080},
        {"grey", -1},
        {"lightgray", -1},
        {"tomato", 0x4763FF},
        // Codes with one optional prefix.
        {"#ff8000", 0x0080FF},
        {"FF8000", 0x0080FF},
        {"0xff8000", 0x0080FF},
        {"0XFF8800", 0x0088FF},
        {"#F80", 0x0088FF},
        {"abc", 0xCCBBAA},
        {"#0xFF8800", -1},
        {"#ff800", -1},
        {"FF88", -1},
        {"FF880000", -1},
        {"#ff80000", -1},
        {"#GG0000", -1},
        {"0x", -1},
        {"#", -1},
        {"", -1},
        // Nothing is trimmed: blanks make a text no colour.
        {"  #123456 ", -1},
        {" red", -1},
        {"red ", -1},
        {"\tred", -1},
        // The colour ends at the first CR or LF.
        {"red\r\nmore text", 0x0000FF},
        {"#00F\nred", 0xFF0000},
        {"\nred", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseColorText(c.text), c.color) << '"' << c.text << '"';
}

TEST(ColorNames, AListTakesEveryColourLineInOrderWhateverTheLineBreaks) {
    const struct {
        const char* text;
        std::vector<int32_t> colors;
    } cases[] = {
        {"red\n\n#00F", {0x0000FF, 0xFF0000}},
        {"red\r\n\r\n#00F", {0x0000FF, 0xFF0000}},
        {"red\rgreen\rblue\r", {0x0000FF, 0x008000, 0xFF0000}},
        {"red\ngreen\nblue", {0x0000FF, 0x008000, 0xFF0000}},
        {"#ff8000\r\nnot a colour\n\n#000\r\n0x0000ff", {0x0080FF, 0x000000, 0xFF0000}},
        {"", {}},
        {"\r\n\n", {}},
    };
    for (const auto& c : cases) {
        // The 7 already in the list shows that colours are appended behind what is there, while
        // the returned count covers the new ones alone.
        std::vector<int32_t> list = {7};
        EXPECT_EQ(ParseColorList(c.text, &list), static_cast<int32_t>(c.colors.size())) << c.text;
        std::vector<int32_t> expected = {7};
        expected.insert(expected.end(), c.colors.begin(), c.colors.end());
        EXPECT_EQ(list, expected) << c.text;
        // With a null list the colours are only counted.
        EXPECT_EQ(ParseColorList(c.text, nullptr), static_cast<int32_t>(c.colors.size()));
    }
}

TEST(ColorNames, ALongTextIsReadOnlyToItsCap) {
    std::string text;
    while (text.size() < MaxColorListText)
        text += "#123456\n";
    // One line takes 8 bytes with its break, so this many whole lines fit under the cap.
    const auto within = static_cast<int32_t>(MaxColorListText / 8);
    // These names lie past the cap. With two characters dropped from the front, the first line
    // shrinks to 3456, which is no colour, and for a cap divisible by 8 just the "re" of the first
    // red moves inside it.
    text += "red\nred\n";
    EXPECT_EQ(ParseColorList(text, nullptr), within);
    // A line cut by the cap is no colour.
    EXPECT_EQ(ParseColorList(text.substr(2), nullptr), within - 1);
}

} // namespace
} // namespace vell
