// The list of files to import by what it hands back: moving, removing and sorting entries with the
// commands enabled as the list allows, and the two alignment lists as placement codes.
#include "editor/dialogs/FormImportMulti.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QTreeWidget>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

// Both calls touch editor-wide state, so each test starts fresh and drops LangManager at its end.
class FormImportMultiTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }

    // Clears the old selection first, so the given rows end up as the whole selection. The rows
    // must exist: topLevelItem gives null for one out of range, and the loop does not check.
    static void Select(TFormImportMulti& form, std::initializer_list<int> rows) {
        auto& list = *form.findChild<QTreeWidget*>("ListView");
        list.clearSelection();
        for (int row : rows)
            list.topLevelItem(row)->setSelected(true);
    }
    // Walks the list from top to bottom, so the names come in list order, whatever order the rows
    // were selected in.
    static std::vector<std::string> Selected(TFormImportMulti& form) {
        std::vector<std::string> names;
        auto& list = *form.findChild<QTreeWidget*>("ListView");
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            if (list.topLevelItem(i)->isSelected())
                names.push_back(list.topLevelItem(i)->text(0).toStdString());
        return names;
    }
    using Names = std::vector<std::string>;
};

TEST_F(FormImportMultiTest, EntriesMoveAsABlockAndTheCommandsFollowTheList) {
    TFormImportMulti form;
    TImportMultiParams params;
    params.Files = {"/f/a", "/f/b", "/f/c", "/f/d"};
    form.SetParams(params);
    Select(form, {0});
    // Row 0 has nothing above it, so only the way down is open.
    EXPECT_FALSE(form.actUp->isEnabled());
    EXPECT_TRUE(form.actDown->isEnabled());

    // Two neighbours go down together and stay selected, in their order.
    Select(form, {1, 2});
    form.actDown->trigger();
    EXPECT_EQ(form.Files(), (Names{"/f/a", "/f/d", "/f/b", "/f/c"}));
    EXPECT_EQ(Selected(form), (Names{"/f/b", "/f/c"}));
    EXPECT_FALSE(form.actDown->isEnabled());
    // From a, d, b, c the first step up gives a, b, c, d and the second b, c, a, d. The block then
    // touches the top and actUp goes off.
    form.actUp->trigger();
    form.actUp->trigger();
    EXPECT_EQ(form.Files(), (Names{"/f/b", "/f/c", "/f/a", "/f/d"}));
    EXPECT_FALSE(form.actUp->isEnabled());

    // The moved b and c are still selected, so these two go. Nothing is selected afterwards, which
    // turns actDel off, while sorting needs only the entries that are left.
    form.actDel->trigger();
    EXPECT_EQ(form.Files(), (Names{"/f/a", "/f/d"}));
    EXPECT_FALSE(form.actDel->isEnabled());
    EXPECT_TRUE(form.actSort->isEnabled());
    form.actClear->trigger();
    for (QAction* action : {form.actClear, form.actSort, form.actOK, form.actUp, form.actDown})
        EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
}

TEST_F(FormImportMultiTest, SortPutsNumberedNamesInReadingOrder) {
    TFormImportMulti form;
    TImportMultiParams params;
    params.Files = {"/f/a9.bmp", "/f/a10.bmp", "/f/a1.bmp"};
    form.SetParams(params);
    Select(form, {1});
    form.actSort->trigger();
    // A plain text compare would give a1, a10, a9; here the digits count as numbers, so 9 comes
    // before 10. The selection stays with a10 as it goes from row 1 to row 2, rather than with the
    // row.
    EXPECT_EQ(form.Files(), (Names{"/f/a1.bmp", "/f/a9.bmp", "/f/a10.bmp"}));
    EXPECT_EQ(Selected(form), Names{"/f/a10.bmp"});
}

TEST_F(FormImportMultiTest, TheAlignmentListsGivePlacementCodesAndCancelKeepsTheChoice) {
    // One index serves both lists: index 0 is left in one and top in the other, and paCenter is
    // shared.
    const struct {
        int Index;
        TPlaceAlign Horz, Vert;
    } cases[] = {{0, paLeft, paTop}, {1, paCenter, paCenter}, {2, paRight, paBottom}};
    for (const auto& c : cases) {
        TFormImportMulti form;
        form.findChild<QComboBox*>("ComboHAlign")->setCurrentIndex(c.Index);
        form.findChild<QComboBox*>("ComboVAlign")->setCurrentIndex(c.Index);
        EXPECT_EQ(form.GetHorzAlign(), c.Horz) << c.Index;
        EXPECT_EQ(form.GetVertAlign(), c.Vert) << c.Index;
        TImportMultiParams params;
        params.HorzAlign = c.Horz;
        params.VertAlign = c.Vert;
        // A second form takes the codes in, so the way from code to list entry is tested apart
        // from the way back.
        TFormImportMulti again;
        again.SetParams(params);
        EXPECT_EQ(again.GetParams().HorzAlign, c.Horz);
        EXPECT_EQ(again.GetParams().VertAlign, c.Vert);
    }

    TImportMultiParams params;
    params.HorzAlign = paRight;
    // Set up before the call, because ExecuteFormImportMulti returns only once the dialog has
    // ended.
    test::WhenModal<TFormImportMulti>([](TFormImportMulti& form) {
        form.AddFiles({"/f/x.png"});
        form.findChild<QComboBox*>("ComboHAlign")->setCurrentIndex(0);
        form.reject();
    });
    EXPECT_FALSE(ExecuteFormImportMulti(nullptr, params));
    // The dialog had moved the list to index 0, paLeft, and added a file; reject() drops both.
    EXPECT_EQ(params.HorzAlign, paRight);
    EXPECT_TRUE(params.Files.empty());

    test::WhenModal<TFormImportMulti>([](TFormImportMulti& form) {
        // OK is refused while the list is empty.
        form.accept();
        // accept() was called directly, so the refusal holds even without going through the
        // disabled actOK.
        EXPECT_TRUE(form.isVisible());
        form.AddFiles({"/f/x.png"});
        form.actOK->trigger();
    });
    EXPECT_TRUE(ExecuteFormImportMulti(nullptr, params));
    EXPECT_EQ(params.Files, Names{"/f/x.png"});
}

} // namespace
} // namespace vell
