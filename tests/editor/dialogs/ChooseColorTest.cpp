/*
 * Checks both ways a colour can be chosen: through Qt's colour dialog, or through a hook that
 * answers in its place. One int32_t carries the colour in and out, with red in its lowest byte,
 * and a cancelled choice leaves it as it was.
 */
#include "editor/dialogs/ChooseColor.h"

#include <gtest/gtest.h>

#include <QColorDialog>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

TEST(ChooseColor, DialogTakesAndGivesBlueGreenRedValues) {
    test::EditorApplication();
    int32_t color = 0x0000FF; // red
    QColor shown;
    test::WhenModal<QColorDialog>([&shown](QColorDialog& dialog) {
        shown = dialog.currentColor();
        dialog.setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog.accept();
    });
    ASSERT_TRUE(ChooseColor(nullptr, color));
    EXPECT_EQ(shown, QColor(255, 0, 0));
    // Red 0x12 goes to the low byte, green 0x34 to the middle and blue 0x56 on top, giving
    // 0x563412.
    EXPECT_EQ(color, 0x563412);

    test::WhenModal<QColorDialog>([](QColorDialog& dialog) { dialog.reject(); });
    EXPECT_FALSE(ChooseColor(nullptr, color));
    EXPECT_EQ(color, 0x563412);
}

TEST(ChooseColor, HookAnswersInsteadOfTheDialog) {
    test::EditorApplication();
    int32_t seen = 0;
    SetChooseColorHook([&seen](int32_t& color) {
        seen = color;
        color = 0x010203;
        return true;
    });
    int32_t color = 0x0A0B0C;
    EXPECT_TRUE(ChooseColor(nullptr, color));
    EXPECT_EQ(seen, 0x0A0B0C);
    EXPECT_EQ(color, 0x010203);
    // The hook refers to a local of this test, so it must be cleared before that local goes.
    SetChooseColorHook({});
    EXPECT_FALSE(GetChooseColorHook());
}

} // namespace
} // namespace vell
