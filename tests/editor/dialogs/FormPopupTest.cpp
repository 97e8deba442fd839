// The entry dialog of the canvas menu: what it offers, what it refuses, what it returns.
#include "../EditorTestSupport.h"
#include "editor/dialogs/FormPopup.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

namespace vell {
namespace {

class FormPopupTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
    TPopupEntryParams Params(int32_t data, const std::string& caption) {
        return {data, caption, {{4, "Edit", "Cut"}, {9, "Tool", "Pen"}}};
    }
};

TEST_F(FormPopupTest, ChoosesACommandAndRefusesCaptionsTheMenuCannotShow) {
    test::RecordingMessages messages;
    TFormPopup form;
    form.SetParams(Params(9, "My pen"));
    EXPECT_EQ(form.ComboFunc()->itemText(0), "[Edit] Cut");
    EXPECT_EQ(form.ComboFunc()->currentIndex(), 1);
    EXPECT_EQ(form.EditCap()->text(), "My pen");

    for (const char* bad : {"", "-", "two\nlines"}) {
        form.EditCap()->setText(QString::fromUtf8(bad));
        form.accept();
        EXPECT_EQ(form.result(), 0) << bad;
    }
    ASSERT_EQ(messages.Messages.size(), 3u);
    EXPECT_EQ(messages.Messages[0].Text, "Please specify the Caption.");
    EXPECT_EQ(messages.Messages[0].Icon, miInformation);

    // Choosing a command takes its caption.
    form.ComboFunc()->setCurrentIndex(0);
    emit form.ComboFunc()->activated(0);
    EXPECT_EQ(form.EditCap()->text(), "Cut");
    form.accept();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    const TPopupEntryParams out = form.GetParams();
    EXPECT_EQ(out.Data, 4);
    EXPECT_EQ(out.Caption, "Cut");

    // A group has no command to choose and keeps its data.
    TFormPopup group;
    group.SetParams(Params(-1, "Tools"));
    EXPECT_FALSE(group.ComboFunc()->isEnabled());
    group.EditCap()->setText("Drawing");
    EXPECT_EQ(group.GetParams().Data, -1);
    EXPECT_EQ(group.GetParams().Caption, "Drawing");
}

} // namespace
} // namespace vell
