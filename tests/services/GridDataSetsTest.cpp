/*
 * Checks how grid definitions travel between a TGridDataSets list and the settings store, and how
 * a single TGridDataSet is edited and compared. Raw values are written first and then loaded, to
 * fix how odd text is read; other cases save a list and load it into a second one. Values of
 * definition n carry the suffix n under the Grid key, while its sub-grids sit in a subkey Gridn
 * with suffixes of their own. The store and the global GridDataSets outlive a single test, so the
 * fixture clears both.
 */
#include "services/GridDataSets.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "services/SettingsStore.h"

namespace vell {
namespace {

// The store lives in the scratch configuration folder of the test run; each test starts without a
// Grid key.
class GridDataSetsTest : public ::testing::Test {
protected:
    void SetUp() override { Erase(); }
    void TearDown() override {
        Erase();
        // The list is global; without the reset, the next test could see definitions loaded by
        // this one.
        GridDataSets.reset();
    }
    static void Erase() {
        TSettingsStore store;
        store.EraseSection("Grid");
    }
    static void Write(const std::string& path, const std::string& name, const std::string& value) {
        TSettingsStore store;
        store.WriteString(path, name, value);
    }
};

TEST_F(GridDataSetsTest, EmptyKeyGivesTheDefaults) {
    CreateGridDataSets();
    ASSERT_EQ(GridDataSets->Count(), 4);
    const char* captions[] = {"8x8", "16x16", "32x32", "64x64"};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(GridDataSets->GetItem(i)->GetCaption(), captions[i]);
        EXPECT_FALSE(GridDataSets->GetItem(i)->IsAdvanced());
    }
    // One stored definition is all there is.
    Write("Grid", "GridX0", "10");
    Write("Grid", "GridY0", "12");
    // A second call replaces the global list instead of adding to it: the four defaults are gone
    // and only the stored 10x12 remains.
    CreateGridDataSets();
    ASSERT_EQ(GridDataSets->Count(), 1);
    EXPECT_EQ(GridDataSets->GetItem(0)->GetCaption(), "10x12");
}

TEST_F(GridDataSetsTest, ReadsValuesAsTheyAreStored) {
    // Definition 0 full; 1 lacks GridX, which ends the list before 2.
    Write("Grid", "GridStartX0", "4");
    Write("Grid", "GridX0", "16");
    Write("Grid", "GridY0", "16");
    Write("Grid", "GridColor0", "true");
    Write("Grid", "GridColor1_0", "255");
    Write("Grid", "GridVisible0", "no");
    Write("Grid\\Grid0", "GridX0", "8");
    Write("Grid\\Grid0", "GridY0", "8");
    Write("Grid\\Grid0", "GridColor0", "1");
    Write("Grid\\Grid0", "GridColor2_0", "65280");
    Write("Grid\\Grid0", "GridX1", "4");
    Write("Grid\\Grid0", "GridY1", "4");
    // A size of -1 ends the sub-grid list just as a missing one does, so sub-grid 3 is never
    // reached although it is complete.
    Write("Grid\\Grid0", "GridX2", "-1");
    Write("Grid\\Grid0", "GridY2", "4");
    Write("Grid\\Grid0", "GridX3", "2");
    Write("Grid\\Grid0", "GridY3", "2");
    Write("Grid", "GridY1", "20");
    Write("Grid", "GridX2", "30");
    Write("Grid", "GridY2", "30");
    TGridDataSets sets;
    sets.LoadFromRegistry("Grid");
    ASSERT_EQ(sets.Count(), 1);
    const TGridDataSet& set = *sets.GetItem(0);
    // "true" is not own colours; "no" is not hidden.
    EXPECT_FALSE(set.Grid.OwnColors);
    EXPECT_TRUE(set.Visible);
    EXPECT_EQ(set.Grid.StartX, 4);
    ASSERT_EQ(set.SubGrids.size(), 2u);
    EXPECT_TRUE(set.SubGrids[0].OwnColors);
    // Sub-grid 0 has own colours but no stored first colour, which reads as -1. Sub-grid 1 has no
    // own colours, and its colour stays 0.
    EXPECT_EQ(set.SubGrids[0].Color1, -1);
    EXPECT_EQ(set.SubGrids[0].Color2, 65280);
    EXPECT_EQ(set.SubGrids[1].Color1, 0);
    EXPECT_EQ(set.GetCaption(), "16x16 (4,0) (8x8 4x4)");
    EXPECT_TRUE(set.IsAdvanced());
}

TEST_F(GridDataSetsTest, SavesLoadsAndDeletes) {
    TGridDataSets sets;
    TGridDataSet* a = sets.Add();
    a->Name = "A";
    a->Grid.GridX = 12;
    a->Grid.GridY = 6;
    a->Grid.OwnColors = true;
    a->Grid.Color1 = 0x123456;
    a->Grid.Color2 = -1;
    a->Visible = false;
    TGridDataSet* b = sets.Add();
    // The fields run start x, start y, width, height, own colours, first and second colour. A
    // negative start must survive the round trip too.
    b->Grid = {-3, 5, 16, 16, false, 0, 0};
    b->SubGrids.push_back({0, 0, 8, 8, false, 0, 0});
    b->SubGrids.push_back({1, 1, 4, 4, true, 7, 9});
    TGridDataSet* c = sets.Add();
    c->Grid.GridX = c->Grid.GridY = 32;
    sets.SaveToRegistry("Grid");

    TGridDataSets back;
    back.LoadFromRegistry("Grid");
    ASSERT_EQ(back.Count(), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(back.GetItem(i)->IsSame(*sets.GetItem(i))) << i;
    EXPECT_EQ(back.GetItem(0)->GetCaption(), "A");
    {
        // The braces destroy this store before the list is saved again. Definition 1 has neither a
        // name nor own colours, and such values are left out rather than written empty.
        TSettingsStore store;
        EXPECT_FALSE(store.ValueExists("Grid", "Name1"));
        EXPECT_FALSE(store.ValueExists("Grid", "GridColor1_1"));
        EXPECT_EQ(store.ReadString("Grid", "GridColor0", ""), "1");
    }

    // Deleting the definition with sub-grids takes its values and subkey along.
    sets.Delete(1);
    // The 32x32 definition moves from index 2 to 1, so saving must drop the old values with suffix
    // 2 as well. Otherwise loading would find a third definition, and the subkey Grid1 would hand
    // its sub-grids to the wrong one.
    sets.SaveToRegistry("Grid");
    back.LoadFromRegistry("Grid");
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.GetItem(1)->GetCaption(), "32x32");
    EXPECT_TRUE(back.GetItem(1)->SubGrids.empty());
    TSettingsStore store;
    EXPECT_FALSE(store.ValueExists("Grid", "GridX2"));
    EXPECT_TRUE(store.SubkeyNames("Grid").empty());
}

TEST(GridDataSetTest, EditsAndCompares) {
    TGridDataSet set;
    set.Clear();
    EXPECT_EQ(set.Grid.Color1, -1);
    EXPECT_EQ(set.AddSubGrid(), 0);
    EXPECT_EQ(set.AddSubGrid(), 1);
    EXPECT_EQ(set.AddSubGrid(), 2);
    for (int32_t i = 0; i < 3; ++i)
        set.SubGrids[size_t(i)].GridX = i + 1;
    // Moving takes the entry out and puts it back at the target index: 1 2 3 becomes 2 3 1.
    // Deleting index 1 then leaves 2 1, and the out-of-range index 5 changes nothing.
    set.MoveSubGrid(0, 2);
    EXPECT_EQ(set.SubGrids[0].GridX, 2);
    EXPECT_EQ(set.SubGrids[2].GridX, 1);
    set.DeleteSubGrid(1);
    set.DeleteSubGrid(5);
    ASSERT_EQ(set.SubGrids.size(), 2u);
    EXPECT_EQ(set.SubGrids[1].GridX, 1);

    TGridDataSet copy;
    copy.Assign(set);
    EXPECT_TRUE(copy.IsSame(set));
    // Colours count only with own colours.
    copy.Grid.Color2 = 5;
    EXPECT_TRUE(copy.IsSame(set));
    // Switching own colours on in both makes the differing Color2 count, though neither colour
    // value has changed since the last comparison.
    copy.Grid.OwnColors = set.Grid.OwnColors = true;
    EXPECT_FALSE(copy.IsSame(set));
    // Brings the copy back in line, so that the name is the only difference left.
    copy.Assign(set);
    copy.Name = "a";
    EXPECT_FALSE(copy.IsSame(set));
}

} // namespace
} // namespace vell
