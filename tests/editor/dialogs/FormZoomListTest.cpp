/*
 * Checks the zoom-list dialog and the small dialog that adds an entry to it. New entries go to the
 * end without sorting, moved lines stay selected, and the list keeps at least one entry through
 * deleting and clearing. The tests call the form's methods directly and compare the list from
 * GetParams with the state of its buttons.
 */
#include "editor/dialogs/FormZoomList.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "services/Settings.h"

namespace vell {
namespace {

class FormZoomListTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
    static void Select(TFormZoom& form, std::initializer_list<int> rows) {
        form.ListBox->clearSelection();
        for (int row : rows) form.ListBox->item(row)->setSelected(true);
    }
};

TEST_F(FormZoomListTest, OnlyTensUpToAHundredAndHundredsAboveAreAccepted) {
    TFormAddZoom form;
    const struct {
        int32_t Value;
        bool Valid;
    } cases[] = {{50, true}, {100, true}, {200, true}, {8000, true}, {150, false}, {105, false}, {110, false}};
    // One form takes all the values in turn, so the OK button has to switch both ways. 110 and 150
    // are multiples of ten, but above 100 only whole hundreds pass.
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidZoomEntry(c.Value), c.Valid) << c.Value;
        form.SetValue(c.Value);
        EXPECT_EQ(form.BtnOk->isEnabled(), c.Valid) << c.Value;
    }
}

TEST_F(FormZoomListTest, AddAppendsUnsortedAndTheListIsNeverEmptied) {
    test::RecordingMessages messages(mrOk);
    TFormZoom form;
    form.SetParams({DefaultZoomList()});
    // Set up before Add, which opens the dialog modally and returns only once it is closed.
    test::WhenModal<TFormAddZoom>([](TFormAddZoom& add) {
        add.SetValue(300);
        add.accept();
    });
    form.Add();
    std::vector<int32_t> expected = DefaultZoomList();
    expected.push_back(300);
    EXPECT_EQ(form.GetParams().List, expected);
    EXPECT_TRUE(form.ListBox->item(form.ListBox->count() - 1)->isSelected());
    EXPECT_EQ(form.ListBox->item(form.ListBox->count() - 1)->text(), QStringLiteral("300%"));

    // Every line selected: Delete is off; two lines go and the rest stay in order.
    form.ListBox->selectAll();
    EXPECT_FALSE(form.BtnDelete->isEnabled());
    Select(form, {0, 1});
    EXPECT_TRUE(form.BtnDelete->isEnabled());
    form.Delete();
    EXPECT_EQ(form.GetParams().List.front(), 30);

    // Clearing leaves the single entry 100, since the list may not be empty.
    form.ClearList();
    EXPECT_EQ(form.GetParams().List, std::vector<int32_t>{100});
    Select(form, {0});
    EXPECT_FALSE(form.BtnDelete->isEnabled());
    // Called directly, past the disabled button: Delete itself must refuse to take the last line.
    form.Delete();
    EXPECT_EQ(form.GetParams().List, std::vector<int32_t>{100});

    form.ResetToDefault();
    EXPECT_EQ(form.GetParams().List, DefaultZoomList());
    EXPECT_EQ(messages.Messages.size(), 3u);
}

TEST_F(FormZoomListTest, MovingKeepsTheSelectionOnTheMovedLines) {
    TFormZoom form;
    form.SetParams({{10, 20, 30, 40, 50}});
    Select(form, {1, 3});
    // 20 and 40 each change places with the line above. 20 reaches row 0, which switches Up off.
    form.MoveSelected(-1);
    EXPECT_EQ(form.GetParams().List, (std::vector<int32_t>{20, 10, 40, 30, 50}));
    EXPECT_TRUE(form.ListBox->item(0)->isSelected());
    EXPECT_TRUE(form.ListBox->item(2)->isSelected());
    EXPECT_FALSE(form.BtnUp->isEnabled());
    // The first step down undoes the move up; the second takes 20 past 30 and 40 past 50, so 40
    // ends on the last row and Down goes off.
    form.MoveSelected(1);
    form.MoveSelected(1);
    EXPECT_EQ(form.GetParams().List, (std::vector<int32_t>{10, 30, 20, 50, 40}));
    EXPECT_FALSE(form.BtnDown->isEnabled());
}

} // namespace
} // namespace vell
