/*
 * Exercises the grid definition list through its own load, save and default calls, without the
 * global list. Loading stops at the first definition without a usable size and leaves the list
 * empty when there is none; the defaults come only from a separate LoadDefaults call. Saving
 * rewrites the whole key, so the index in a value name is just the position in the list. The tests
 * share one Grid section in the store, which is erased before and after each of them.
 */
#include "services/GridData.h"
#include "services/SettingsStore.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

// The settings store of this test program lives in a private folder (set up by the settings tests);
// each test starts from an empty Grid section.
class GridDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        TSettingsStore store;
        store.EraseSection("Grid");
    }
    // Erasing again here keeps the last test's values from reaching other users of the same store.
    void TearDown() override { SetUp(); }
    static void Put(const std::string& section, const std::string& ident, const std::string& value) {
        TSettingsStore store;
        store.WriteString(section, ident, value);
    }
};

TEST_F(GridDataTest, AnEmptyKeyGivesTheFourDefaultsAndADefinitionEndsTheListAtAGap) {
    TGridDataSets list;
    list.LoadFromRegistry("Grid");
    EXPECT_EQ(list.Count(), 0);
    list.LoadDefaults();
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.GetItem(3)->GetCaption(), "64x64");
    EXPECT_TRUE(list.GetItem(0)->Visible);
    // An index past the end gives a null pointer rather than an exception, so callers have to
    // check it.
    EXPECT_EQ(list.GetItem(4), nullptr);

    Put("Grid", "GridX0", "16");
    Put("Grid", "GridY0", "8");
    Put("Grid", "GridColor0", "true"); // not exactly "1": no own colours
    Put("Grid", "GridVisible0", "no"); // anything but "0" is visible
    Put("Grid", "GridY1", "4");        // definition 1 lacks its width: the list ends
    Put("Grid", "GridX2", "2");
    Put("Grid", "GridY2", "2");
    // Loading drops the four defaults still in the list. Definition 2 is complete but lies behind
    // the gap at 1, so the count is 1.
    list.LoadFromRegistry("Grid");
    ASSERT_EQ(list.Count(), 1);
    const TGridDataSet& g = *list.GetItem(0);
    EXPECT_EQ(g.Grid.GridX, 16);
    EXPECT_FALSE(g.Grid.OwnColors);
    EXPECT_TRUE(g.Visible);
    EXPECT_FALSE(g.IsAdvanced());

    // A width of -1 counts as no definition. At index 0 that ends the list at once, and loading
    // does not fall back to the defaults.
    Put("Grid", "GridX0", "-1");
    list.LoadFromRegistry("Grid");
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(GridDataTest, DefinitionsWithColoursNamesAndSubGridsRoundTripAndSavingReplacesTheKey) {
    TGridDataSets list;
    TGridDataSet* named = list.Add();
    named->Name = "A";
    named->Grid = {0, 0, 32, 32, true, 0x0000FF, -1};
    named->Visible = false;
    TGridDataSet* plain = list.Add();
    // The pointer from the first Add is used again below, so definitions must stay where they are
    // when the list grows.
    plain->Grid.GridX = 16;
    plain->Grid.GridY = 16;
    plain->Grid.StartX = 4;
    plain->SubGrids.push_back({0, 0, 8, 8, false, 0, 0});
    plain->SubGrids.push_back({1, 1, 4, 4, true, 0x123456, 0x654321});
    EXPECT_EQ(named->GetCaption(), "A");
    EXPECT_EQ(plain->GetCaption(), "16x16 (4,0) (8x8 4x4)");
    EXPECT_TRUE(plain->IsAdvanced());
    list.SaveToRegistry("Grid");

    TGridDataSets back;
    back.LoadFromRegistry("Grid");
    ASSERT_EQ(back.Count(), 2);
    EXPECT_TRUE(back.GetItem(0)->IsSame(*named));
    EXPECT_TRUE(back.GetItem(1)->IsSame(*plain));
    EXPECT_EQ(back.GetItem(1)->SubGrids[1].Color2, 0x654321);

    // Deleting a definition and saving leaves nothing of it behind.
    list.Delete(0);
    // The unnamed definition moves from index 1 to 0. Both the name once stored at index 0 and the
    // subkey of index 1 would be leftovers, and a stale Name0 would replace the caption built from
    // the sizes.
    list.SaveToRegistry("Grid");
    back.LoadFromRegistry("Grid");
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.GetItem(0)->GetCaption(), "16x16 (4,0) (8x8 4x4)");
    TSettingsStore store;
    EXPECT_FALSE(store.ValueExists("Grid", "Name0"));
    EXPECT_FALSE(store.ValueExists("Grid/Grid1", "GridX0"));
}

TEST_F(GridDataTest, EditingDefinitionsAndSubGrids) {
    TGridDataSet g;
    g.Clear();
    EXPECT_EQ(g.Grid.Color1, -1);
    for (int i = 1; i <= 3; ++i)
        g.SubGrids[static_cast<size_t>(g.AddSubGrid())].GridX = i;
    // The sizes 1 2 3 become 2 3 1; deleting index 1 then leaves 2 1.
    g.MoveSubGrid(0, 2);
    EXPECT_EQ(g.SubGrids[0].GridX, 2);
    EXPECT_EQ(g.SubGrids[2].GridX, 1);
    g.DeleteSubGrid(1);
    g.DeleteSubGrid(7); // out of range: nothing
    ASSERT_EQ(g.SubGridCount(), 2);
    EXPECT_EQ(g.SubGrids[1].GridX, 1);

    TGridDataSet copy;
    copy.Assign(g);
    EXPECT_TRUE(copy.IsSame(g));
    // Colours count only with own colours.
    copy.Grid.Color1 = 5;
    EXPECT_TRUE(copy.IsSame(g));
    copy.Grid.OwnColors = g.Grid.OwnColors = true;
    EXPECT_FALSE(copy.IsSame(g));

    TGridDataSets list;
    list.LoadDefaults();
    // The last default moves to the front and the others shift back by one: 8 16 32 64 becomes 64
    // 8 16 32.
    list.Move(3, 0);
    EXPECT_EQ(list.GetItem(0)->Grid.GridX, 64);
    EXPECT_EQ(list.GetItem(1)->Grid.GridX, 8);
}

} // namespace
} // namespace vell
