/*
 * Pins the action name table, the category of each action and the packing of a shortcut into one
 * integer. Indices and codes are compared as literal numbers, so reordering the table or moving a
 * bit fails here. Decoding is checked against encoding wherever a code stands for a real
 * assignment.
 */
#include "services/ActionKeys.h"

#include <gtest/gtest.h>
#include <string_view>

using namespace vell;

namespace {

TEST(ActionKeys, TablesAndCategories) {
    EXPECT_STREQ(ActionKeys[0], "FrameForwardFrame");
    EXPECT_STREQ(ActionKeys[50], "EditUndo");
    EXPECT_STREQ(ActionKeys[161], "FileSaveaCopy");
    EXPECT_STREQ(ActionKeys[226], "LayerLockTransparentSameLayers");
    EXPECT_EQ(IndexOfActionKey("HelpContents"), 110);
    // The lookup is case-sensitive, and an unknown name gives -1.
    EXPECT_EQ(IndexOfActionKey("helpcontents"), -1);

    struct Case {
        int action;
        const char* category;
    } cases[] = {{0, "Frame"},     {90, "AllFrames"}, {200, "Preview"}, {198, "PaintMode"},
                 {196, "Palette"}, {100, "Capture"},  {21, "Tool"},     {226, "Layer"}};
    for (const Case& c : cases)
        EXPECT_STREQ(ActionCategoryKeys[ActionCategoryOf[c.action]], c.category);
    // Every action name starts with the name of its category, so an action added under the wrong
    // category is caught.
    for (int i = 0; i < ActionKeyCount; ++i)
        EXPECT_TRUE(std::string_view(ActionKeys[i]).starts_with(ActionCategoryKeys[ActionCategoryOf[i]]))
            << i;
}

TEST(ActionKeys, EncodeAndDecode) {
    // The key is the low byte and the modifiers are bits above it: 90 is 0x5A and Ctrl is 0x4000.
    // Shift adds 0x2000 and Alt 0x8000, so all three make 0xE000.
    EXPECT_EQ(EncodeActionKey(akKey, 90, ssCtrl), 0x405A);
    EXPECT_EQ(EncodeActionKey(akKey, VK_LEFT, ssShift | ssCtrl | ssAlt), 0xE025);
    EXPECT_EQ(EncodeActionKey(akNone, 90, ssCtrl), 0);
    // Mouse codes set bit 16 and drop the key and modifiers passed with them.
    EXPECT_EQ(EncodeActionKey(akMiddleButton, 90, ssCtrl), 0x10001);
    EXPECT_EQ(EncodeActionKey(akWheelUp, 0, 0), 0x10002);
    EXPECT_EQ(EncodeActionKey(akWheelDown, 0, 0), 0x10003);
    EXPECT_EQ(EncodeActionKey(akKey, 0x100, 0), 0) << "a key beyond the low byte has no shortcut";

    struct Case {
        int32_t code;
        uint8_t kind;
        uint16_t key;
        TShiftState shift;
    } cases[] = {
        {0x405A, akKey, 90, ssCtrl},
        {0xA070, akKey, VK_F1, ssShift | ssAlt},
        {0x10001, akMiddleButton, 0, 0},
        {0x10002, akWheelUp, 0, 0},
        {0x10003, akWheelDown, 0, 0},
        {0x10004, akNone, 0, 0},
        {0, akNone, 0, 0},
        {-1, akNone, 0, 0}, // bit 16 is set in a negative code
        {-0xFFFF, akNone, 0, 0},
        {0x6000, akNone, 0, ssShift | ssCtrl}, // modifiers only
    };
    for (const Case& c : cases) {
        const TActionKeyAssignment a = DecodeActionKey(c.code);
        EXPECT_EQ(a.Kind, c.kind) << std::hex << c.code;
        EXPECT_EQ(a.Key, c.key) << std::hex << c.code;
        EXPECT_EQ(a.Shift, c.shift) << std::hex << c.code;
        // Codes that decode to akNone are left out because they do not come back: 0x6000 keeps its
        // modifiers when decoded, but akNone encodes to 0.
        if (c.kind != akNone) {
            EXPECT_EQ(EncodeActionKey(a.Kind, a.Key, a.Shift), c.code);
        }
    }
}

TEST(ActionKeys, FrameNamePlaceholders) {
    EXPECT_TRUE(HasFrameNamePlaceholder("Frame %frameindex%"));
    EXPECT_TRUE(HasFrameNamePlaceholder("%framenumber_zero%"));
    EXPECT_FALSE(HasFrameNamePlaceholder("Frame %Frameindex%"));
    EXPECT_FALSE(HasFrameNamePlaceholder("plain"));
    EXPECT_STREQ(CompTypeNames[2], "Nonreversible");
}

} // namespace
