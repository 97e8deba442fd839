/*
 * Drives the custom grid dialogs through their widgets and methods. The list dialog holds the grid
 * sets and opens one of two editors: a simple one for a bare cell size, and an advanced one for
 * grids that carry more, such as a name or further grids. Values go in through SetParams, and
 * GetParams is read after each step to see what was stored. The editors run modally from inside
 * Add and Edit, so a handler must be registered with WhenModal before the call that opens them.
 */
#include "editor/dialogs/FormCustomGrid.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/FormAddSnapEx.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormCustomGridTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

// Only the cell size is set and the rest stays at its default, so such a grid is edited in the
// simple dialog until a test adds a name or further grids.
TGridDataSet Plain(int32_t x, int32_t y) {
    TGridDataSet grid;
    grid.Grid.GridX = x;
    grid.Grid.GridY = y;
    return grid;
}

TEST_F(FormCustomGridTest, SizesAndDivisionsComeBackPerCheckedAxis) {
    const struct {
        const char* Name;
        // The values run SizeX, SizeY, DividedPage, DividedX, DividedY, Divided. DividedPage only
        // decides whether the second page is offered; Divided is the answer. Without that page,
        // the 10 and 10 passed in come back as 0 and 0.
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
        // The page left open decides the answer: the third case goes in with Divided false and
        // comes back with it true, because the divisions page is current.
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
    // Every message is answered with mrOk, so each Delete goes ahead. The three deletions below
    // account for the three messages counted at the end.
    test::RecordingMessages messages(mrOk);
    TFormSnap form;
    TGridDataSet named = Plain(8, 8);
    named.Name = "tiles";
    form.SetParams({{Plain(16, 16), named}, false});
    EXPECT_FALSE(form.GetParams().Modified);

    test::WhenModal<TFormAddSnap>([](TFormAddSnap& add) {
        // X is 24 and Y is unchecked, so the new grid is 24 by 0. It is appended as row 2 and
        // becomes the selected line.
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

    // A grid that needs more than a cell size is edited in the advanced dialog; Cancel leaves it.
    form.ListBox->setCurrentRow(1);
    ASSERT_TRUE(form.BtnEdit->isEnabled());
    bool advanced = false;
    test::WhenModal<TFormAddSnapEx>(
        [](TFormAddSnapEx& edit) {
            EXPECT_EQ(edit.EditName->text(), QStringLiteral("tiles"));
            // The 12 is typed and then rejected, so a GridX still at 8 afterwards shows that the
            // editor does not write into the list before it is accepted.
            edit.SpinMainX->setValue(12);
            edit.reject();
        },
        &advanced);
    form.Edit();
    EXPECT_TRUE(advanced);
    EXPECT_EQ(form.GetParams().Grids[1].Grid.GridX, 8);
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

    // The order goes from 16x32, tiles, 24x0 to tiles, 24x0, 16x32, and the selection follows the
    // moved line. The deletions below therefore remove 16x32, then 24x0, then tiles.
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

TEST_F(FormCustomGridTest, APlainGridGivenANameMovesToTheAdvancedDialog) {
    TFormSnap form;
    form.SetParams({{Plain(16, 16)}, false});
    form.ListBox->setCurrentRow(0);
    // Plain: the simple dialog.
    bool simple = false;
    test::WhenModal<TFormAddSnap>([](TFormAddSnap& edit) { edit.reject(); }, &simple);
    form.Edit();
    EXPECT_TRUE(simple);

    // A name needs the advanced dialog, added from the Add button's drop-down.
    test::WhenModal<TFormAddSnapEx>([](TFormAddSnapEx& add) {
        EXPECT_TRUE(add.CheckMainVisible->isChecked());
        // The name box appears only once its check box is ticked. isVisible can be used here
        // because the dialog is on screen while the handler runs.
        EXPECT_FALSE(add.EditName->isVisible());
        add.CheckName->setChecked(true);
        add.EditName->setText(QStringLiteral("tiles"));
        add.SpinMainX->setValue(16);
        add.SpinMainY->setValue(16);
        add.accept();
    });
    // The action is looked up by object name in the button's menu. Triggering it opens the
    // advanced dialog and returns after it closes, so the new grid can be checked at once.
    QAction* addAdvanced = form.BtnAdd->menu()->findChild<QAction*>(QStringLiteral("actEditAddMulti"));
    ASSERT_NE(addAdvanced, nullptr);
    addAdvanced->trigger();
    ASSERT_EQ(form.GetParams().Grids.size(), 2u);
    EXPECT_EQ(form.GetParams().Grids[1].Name, "tiles");
    EXPECT_EQ(form.ListBox->item(1)->text(), QStringLiteral("tiles"));

    // After which Edit opens the advanced dialog, and unchecking the name takes it away again.
    bool advanced = false;
    test::WhenModal<TFormAddSnapEx>(
        [](TFormAddSnapEx& edit) {
            EXPECT_EQ(edit.SpinMainX->value(), 16);
            // Without its name the line falls back to the cell size as its text, 16x16.
            edit.CheckName->setChecked(false);
            edit.accept();
        },
        &advanced);
    form.Edit();
    EXPECT_TRUE(advanced);
    EXPECT_EQ(form.GetParams().Grids[1].Name, "");
    EXPECT_EQ(form.ListBox->item(1)->text(), QStringLiteral("16x16"));
    EXPECT_TRUE(form.GetParams().Modified);
}

TEST_F(FormCustomGridTest, FurtherGridLinesShowSizeOriginAndOwnColours) {
    TGridRecord plain;
    plain.GridX = 16;
    plain.GridY = 8;
    plain.StartX = 2;
    TGridRecord coloured = plain;
    // Colours are added to the line only when the grid has its own. -1 is written as the
    // language's text for transparent, and 0x0000FF as six hex digits with the leading zeros kept.
    coloured.OwnColors = true;
    coloured.Color1 = -1;
    coloured.Color2 = 0x0000FF;
    EXPECT_EQ(SubGridLine(plain), "16x8 (2,0)");
    EXPECT_EQ(SubGridLine(coloured),
              "16x8 (2,0)  (1) " + LangString("Common", "TransparentColor") + "  (2) 0000FF");
}

TEST_F(FormCustomGridTest, TheAdvancedDialogEditsTheMainGridAndItsFurtherGrids) {
    TGridDataSet grid = Plain(16, 16);
    grid.Name = "tiles";
    grid.Grid.StartX = 4;
    grid.Grid.OwnColors = true;
    grid.Grid.Color1 = 0x00FF00;
    grid.Grid.Color2 = -1;
    grid.Visible = false;
    grid.SubGrids.push_back(Plain(8, 8).Grid);
    TFormAddSnapEx form;
    form.SetParams({grid});

    // Loaded as given; the colour buttons show only with own colours.
    EXPECT_TRUE(form.CheckName->isChecked());
    EXPECT_EQ(form.SpinMainStartX->value(), 4);
    EXPECT_FALSE(form.CheckMainVisible->isChecked());
    // The form is never shown in this test, so isVisible would be false throughout. isVisibleTo
    // asks whether the button would appear if the form did.
    EXPECT_TRUE(form.BtnMainColor1->isVisibleTo(&form));
    EXPECT_FALSE(form.BtnOtherColor1->isVisibleTo(&form));
    ASSERT_EQ(form.ListOther->count(), 1);
    // No further grid is selected after loading, so there is no line to replace.
    EXPECT_FALSE(form.BtnReplace->isEnabled());
    // Compared before anything is touched, so loading alone must not alter the name, colours,
    // visibility or further grids.
    EXPECT_TRUE(form.GetParams().Grid.IsSame(grid));

    // The main controls write at once; the colour button asks the colour dialog, its menu clears it.
    SetChooseColorHook([](int32_t& color) {
        EXPECT_EQ(color, 0x00FF00);
        color = 0x123456;
        return true;
    });
    form.BtnMainColor1->click();
    // The hook is set through a free function and is not tied to this form, so it is removed
    // before anything else can ask for a colour.
    SetChooseColorHook(nullptr);
    form.BtnMainColor2->menu()->actions().first()->trigger();
    form.CheckMainVisible->setChecked(true);
    form.SpinMainY->setValue(24);
    TGridDataSet out = form.GetParams().Grid;
    EXPECT_EQ(out.Grid.Color1, 0x123456);
    EXPECT_EQ(out.Grid.Color2, -1);
    EXPECT_TRUE(out.Visible);
    EXPECT_EQ(out.Grid.GridY, 24);

    // The editor changes only its record until Add or Replace.
    form.SpinOtherX->setValue(4);
    form.SpinOtherY->setValue(2);
    form.CheckOtherColor->setChecked(true);
    EXPECT_TRUE(form.BtnOtherColor1->isVisibleTo(&form));
    // The menu's first action sets the colour to -1, seen in the stored record once it has been
    // added.
    form.BtnOtherColor1->menu()->actions().first()->trigger();
    EXPECT_EQ(form.GetParams().Grid.SubGrids.size(), 1u);
    form.AddSub();
    ASSERT_EQ(form.ListOther->count(), 2);
    EXPECT_EQ(form.ListOther->currentRow(), 1);
    // The list text must match the line built from the editor's own record, so what is listed and
    // what is being edited agree.
    EXPECT_EQ(form.ListOther->item(1)->text().toStdString(), SubGridLine(form.SubEditor()));
    out = form.GetParams().Grid;
    EXPECT_EQ(out.SubGrids[1].GridX, 4);
    EXPECT_EQ(out.SubGrids[1].Color1, -1);

    // A line loads into the editor; Replace writes the editor back over the selected line.
    form.SelectSub(0);
    // The first line is 8x8 without its own colours, so loading it also unticks the colour box
    // left on from the record just added.
    EXPECT_EQ(form.SpinOtherX->value(), 8);
    EXPECT_FALSE(form.CheckOtherColor->isChecked());
    form.SpinOtherStartY->setValue(3);
    form.ReplaceSub();
    EXPECT_EQ(form.GetParams().Grid.SubGrids[0].StartY, 3);
    // The second record still has GridX 4, so Replace touched only the selected line.
    EXPECT_EQ(form.GetParams().Grid.SubGrids[1].GridX, 4);

    // The 8x8 grid with StartY 3 moves to index 1 and stays selected, so the next deletion removes
    // it and leaves the 4x2 grid, whose 4 then shows in the editor.
    form.MoveSub(0, 1);
    EXPECT_EQ(form.GetParams().Grid.SubGrids[1].StartY, 3);
    EXPECT_EQ(form.ListOther->currentRow(), 1);

    // Deleting the last line selects and loads the new last one; the only one leaves none.
    form.DeleteSub();
    EXPECT_EQ(form.ListOther->currentRow(), 0);
    EXPECT_EQ(form.SpinOtherX->value(), 4);
    form.DeleteSub();
    EXPECT_EQ(form.ListOther->count(), 0);
    EXPECT_FALSE(form.BtnDelete->isEnabled());
    EXPECT_TRUE(form.GetParams().Grid.SubGrids.empty());
    // Removing every further grid leaves the main grid's own data, such as its name, as it was.
    EXPECT_EQ(form.GetParams().Grid.Name, "tiles");
}

} // namespace
} // namespace vell
