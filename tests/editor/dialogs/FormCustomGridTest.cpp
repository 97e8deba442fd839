#include "editor/dialogs/FormCustomGrid.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormCustomGridTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TGridDataSet Plain(int32_t x, int32_t y) {
    TGridDataSet grid;
    grid.Grid.GridX = x;
    grid.Grid.GridY = y;
    return grid;
}

TEST_F(FormCustomGridTest, SizesAndDivisionsComeBackPerCheckedAxis) {
    const struct {
        const char* Name;
        TAddSnapParams In;
        bool NumPage;
        TAddSnapParams Out;
    } cases[] = {
        {"16 x 16", {16, 16, false, 10, 10, false}, false, {16, 16, false, 0, 0, false}},
        {"a size of 1 stays unchecked", {1, 8, false, 10, 10, false}, false, {0, 8, false, 0, 0, false}},
        {"divisions page", {8, 0, true, 4, 0, false}, true, {8, 0, true, 4, 0, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFormAddSnap form;
        form.SetParams(c.In);
        EXPECT_EQ(form.Pages->count(), c.In.DividedPage ? 2 : 1);
        if (c.NumPage) form.Pages->setCurrentIndex(1);
        const TAddSnapParams out = form.GetParams();
        EXPECT_EQ(out.SizeX, c.Out.SizeX);
        EXPECT_EQ(out.SizeY, c.Out.SizeY);
        EXPECT_EQ(out.Divided, c.Out.Divided);
        EXPECT_EQ(out.DividedX, c.Out.DividedX);
        EXPECT_EQ(out.DividedY, c.Out.DividedY);
    }
    // Unchecking the Y box stores 0.
    TFormAddSnap form;
    form.SetParams({16, 16, false, 10, 10, false});
    form.CheckSizeY->setChecked(false);
    EXPECT_EQ(form.GetParams().SizeY, 0);
}

TEST_F(FormCustomGridTest, TheListAddsEditsMovesAndDeletes) {
    test::RecordingMessages messages(mrOk);
    TFormSnap form;
    TGridDataSet named = Plain(8, 8);
    named.Name = "tiles";
    form.SetParams({{Plain(16, 16), named}, false});
    EXPECT_FALSE(form.GetParams().Modified);

    test::WhenModal<TFormAddSnap>([](TFormAddSnap& add) {
        add.CheckSizeX->setChecked(true);
        add.SpinSizeX->setValue(24);
        add.CheckSizeY->setChecked(false);
        add.accept();
    });
    form.Add();
    ASSERT_EQ(form.GetParams().Grids.size(), 3u);
    EXPECT_EQ(form.GetParams().Grids[2].Grid.GridX, 24);
    EXPECT_EQ(form.GetParams().Grids[2].Grid.GridY, 0);
    EXPECT_EQ(form.ListBox->currentRow(), 2);
    EXPECT_TRUE(form.GetParams().Modified);

    // A grid that needs more than a cell size is not edited here.
    form.ListBox->setCurrentRow(1);
    EXPECT_FALSE(form.BtnEdit->isEnabled());
    form.ListBox->setCurrentRow(0);
    ASSERT_TRUE(form.BtnEdit->isEnabled());
    test::WhenModal<TFormAddSnap>([](TFormAddSnap& edit) {
        EXPECT_EQ(edit.SpinSizeX->value(), 16);
        edit.SpinSizeY->setValue(32);
        edit.accept();
    });
    form.Edit();
    EXPECT_EQ(form.GetParams().Grids[0].Grid.GridY, 32);
    EXPECT_EQ(form.ListBox->currentRow(), 0);

    form.Move(0, 2);
    EXPECT_EQ(form.GetParams().Grids[2].Grid.GridY, 32);
    EXPECT_EQ(form.ListBox->currentRow(), 2);

    // Deleting the last line selects the new last; deleting the only one leaves none.
    form.Delete();
    EXPECT_EQ(form.GetParams().Grids.size(), 2u);
    EXPECT_EQ(form.ListBox->currentRow(), 1);
    form.Delete();
    form.Delete();
    EXPECT_TRUE(form.GetParams().Grids.empty());
    EXPECT_EQ(form.ListBox->currentRow(), -1);
    EXPECT_EQ(messages.Messages.size(), 3u);
}

} // namespace
} // namespace vell
