/*
 * Checks how the border removal dialog turns four margins into the rectangle that is kept. Filling
 * the form and changing a margin both report that rectangle through OnChange, but only while it
 * has an area; the OK button follows the same condition.
 */
#include "editor/dialogs/FormRemove.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <vector>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormRemoveTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormRemoveTest, MarginsThatMeetLeaveNothingToPreviewOrConfirm) {
    TFormRemove form;
    std::vector<TRect> previews;
    // Must be set before SetParams, which already reports the first rectangle.
    form.OnChange = [&previews](const TRect& kept) { previews.push_back(kept); };
    form.SetParams({10, 8, 0, 0, 0, 0});
    EXPECT_EQ(previews, (std::vector<TRect>{{0, 0, 10, 8}}));
    auto* left = form.findChild<QSpinBox*>("SpinLeft");
    auto* right = form.findChild<QSpinBox*>("SpinRight");
    // A single margin can take at most the size less one, 10 - 1 and 8 - 1. Two opposite margins
    // can still meet, as the next step does.
    EXPECT_EQ(left->maximum(), 9);
    EXPECT_EQ(form.findChild<QSpinBox*>("SpinBottom")->maximum(), 7);
    auto* info = form.findChild<QLabel*>("LabelInfo");
    auto* ok = form.findChild<QPushButton*>("BtnOk");

    previews.clear();
    left->setValue(5);
    right->setValue(5);
    EXPECT_EQ(info->text(), "Image size: 0 x 8");
    EXPECT_FALSE(ok->isEnabled());
    // Only the left margin was reported. The right one brought the width to 10 - 5 - 5 = 0, which
    // gives no preview.
    EXPECT_EQ(previews, (std::vector<TRect>{{5, 0, 10, 8}}));

    previews.clear();
    right->setValue(3);
    form.findChild<QSpinBox*>("SpinTop")->setValue(2);
    EXPECT_EQ(info->text(), "Image size: 2 x 6");
    EXPECT_TRUE(ok->isEnabled());
    // One preview for each change: the right edge moves to 10 - 3 = 7, then the top to 2.
    EXPECT_EQ(previews, (std::vector<TRect>{{5, 0, 7, 8}, {5, 2, 7, 8}}));
    EXPECT_EQ(form.GetParams().KeptRect(), (TRect{5, 2, 7, 8}));
}

TEST_F(FormRemoveTest, MarginsComeOutOnOk) {
    TRemoveBorderParams params{10, 10, 1, 2, 3, 4};
    int calls = 0;
    test::WhenModal<TFormRemove>([](TFormRemove& form) {
        form.findChild<QSpinBox*>("SpinLeft")->setValue(6);
        form.findChild<QPushButton*>("BtnOk")->click();
    });
    ASSERT_TRUE(ExecuteFormRemove(nullptr, params, [&calls](const TRect&) { ++calls; }));
    // One call for the margins given at the start and one for the new left margin; OK adds none.
    EXPECT_EQ(calls, 2);
    // The margins run left, top, right, bottom, so the far edges are 10 - 3 = 7 and 10 - 4 = 6.
    EXPECT_EQ(params.KeptRect(), (TRect{6, 2, 7, 6}));
}

} // namespace
} // namespace vell
