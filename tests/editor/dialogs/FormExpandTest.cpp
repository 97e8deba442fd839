// The canvas-size dialog: the size starts at and cannot go below the current one, OK wants it larger,
// the anchor buttons show arrows away from the anchor, and a large image can still grow.
#include "editor/dialogs/FormExpand.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormExpandTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormExpandTest, ArrowsPointAwayFromTheAnchor) {
    TFormExpand form;
    auto shown = [&form] {
        std::vector<int> buttons;
        for (int i = 0; i < 9; ++i)
            if (!form.BtnPos[size_t(i)]->text().isEmpty()) buttons.push_back(i);
        return buttons;
    };
    EXPECT_EQ(form.Anchor, 4);
    EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(form.BtnPos[0]->text(), QString::fromUtf8(TFormExpand::Arrows[0]));
    form.BtnPos[0]->click();
    EXPECT_EQ(form.Anchor, 0);
    EXPECT_EQ(shown(), (std::vector<int>{0, 1, 3, 4}));
    // The anchor shows the centre mark, the button right of it the arrow to the right.
    EXPECT_EQ(form.BtnPos[0]->text(), QString::fromUtf8(TFormExpand::Arrows[4]));
    EXPECT_EQ(form.BtnPos[1]->text(), QString::fromUtf8(TFormExpand::Arrows[5]));
    form.BtnPos[8]->click();
    EXPECT_EQ(shown(), (std::vector<int>{4, 5, 7, 8}));
}

TEST_F(FormExpandTest, OkWantsALargerSize) {
    test::RecordingMessages messages;
    TExpandParams params{30, 20};
    test::WhenModal<TFormExpand>([&messages](TFormExpand& form) {
        EXPECT_EQ(form.UpDownWidth->minimum(), 30);
        form.findChild<QPushButton*>("BtnOk")->click();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(messages.Messages.size(), 1u);
        form.UpDownHeight->setValue(25);
        form.BtnPos[6]->click();
        form.findChild<QPushButton*>("BtnOk")->click();
    });
    ASSERT_TRUE(ExecuteFormExpand(nullptr, params));
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Text, "Please specify a size larger than the current one.");
    EXPECT_EQ(params.NewWidth, 30);
    EXPECT_EQ(params.NewHeight, 25);
    EXPECT_EQ(params.Anchor, 6);
}

TEST_F(FormExpandTest, AnImagePastTheFieldLimitCanStillGrow) {
    TFormExpand form;
    form.SetParams({25000, 100});
    EXPECT_EQ(form.GetNewWidth(), 25000);
    form.UpDownWidth->setValue(30000);
    EXPECT_EQ(form.GetNewWidth(), 30000);
    EXPECT_EQ(form.UpDownHeight->maximum(), TFormExpand::SizeLimit);
}

} // namespace
} // namespace vell
