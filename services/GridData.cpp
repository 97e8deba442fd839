/*
 * Keeps an ordered list of grid definitions, edits it by index and moves it to and from a settings
 * section. Values are numbered by position, and the sub-grids of definition i sit in the subkey
 * Grid followed by i, in the same numbered form, so ReadGrid and WriteGrid serve both levels and
 * must agree on names. Loading stops at the first number without a usable cell size, so saving
 * writes numbers without gaps after erasing the section. The list owns its definitions and hands
 * out plain pointers to them.
 */
#include "services/GridData.h"

#include "services/SettingsStore.h"

#include <algorithm>

namespace vell {

// Starts out null, so code that may run before the list is made has to test it.
std::unique_ptr<TGridDataSets> GridDataSets;

namespace {

// A hostile settings file cannot make the list grow without end.
constexpr int32_t MaxGridCount = 4096;

std::string Indexed(const char* name, int32_t i) {
    return name + std::to_string(i);
}

std::string Size(const TGridRecord& r) {
    return std::to_string(r.GridX) + "x" + std::to_string(r.GridY);
}

// Reads grid i of section; false when its cell size is missing, not a number or negative.
bool ReadGrid(const TSettingsStore& store, const std::string& section, int32_t i, TGridRecord& r,
              int32_t colourDefault) {
    // The fallback -1 makes a missing size fail the test below, while a stored 0 still counts as a
    // grid.
    r.GridX = store.ReadInteger(section, Indexed("GridX", i), -1);
    r.GridY = store.ReadInteger(section, Indexed("GridY", i), -1);
    if (r.GridX < 0 || r.GridY < 0) return false;
    r.StartX = store.ReadInteger(section, Indexed("GridStartX", i), 0);
    r.StartY = store.ReadInteger(section, Indexed("GridStartY", i), 0);
    // Text other than "1", a missing value included, means no own colours.
    r.OwnColors = store.ReadString(section, Indexed("GridColor", i), "") == "1";
    r.Color1 = colourDefault;
    r.Color2 = colourDefault;
    if (r.OwnColors) {
        // The underscore keeps colour names apart from the flags: without it, colour 1 of grid 2
        // would be "GridColor12", the flag of grid 12.
        r.Color1 = store.ReadInteger(section, "GridColor1_" + std::to_string(i), -1);
        r.Color2 = store.ReadInteger(section, "GridColor2_" + std::to_string(i), -1);
    }
    return true;
}

void WriteGrid(TSettingsStore& store, const std::string& section, int32_t i, const TGridRecord& r) {
    store.WriteInteger(section, Indexed("GridStartX", i), r.StartX);
    store.WriteInteger(section, Indexed("GridStartY", i), r.StartY);
    store.WriteInteger(section, Indexed("GridX", i), r.GridX);
    store.WriteInteger(section, Indexed("GridY", i), r.GridY);
    store.WriteString(section, Indexed("GridColor", i), r.OwnColors ? "1" : "0");
    // Colours are stored only with the flag, matching ReadGrid, which ignores them otherwise.
    if (r.OwnColors) {
        store.WriteInteger(section, "GridColor1_" + std::to_string(i), r.Color1);
        store.WriteInteger(section, "GridColor2_" + std::to_string(i), r.Color2);
    }
}

} // namespace

bool SameGridRecord(const TGridRecord& a, const TGridRecord& b) {
    if (a.StartX != b.StartX || a.StartY != b.StartY || a.GridX != b.GridX || a.GridY != b.GridY ||
        a.OwnColors != b.OwnColors)
        return false;
    // Colours left over from a time when the flag was set do not make two records differ.
    return !a.OwnColors || (a.Color1 == b.Color1 && a.Color2 == b.Color2);
}

void TGridDataSet::Clear() {
    Name.clear();
    Grid = TGridRecord{};
    // A fresh record has colours 0, a cleared one -1. As the flag is off in both, SameGridRecord
    // still finds them equal.
    Grid.Color1 = -1;
    Grid.Color2 = -1;
    Visible = true;
    SubGrids.clear();
}

// The sub-grids are held by value, so the copy shares nothing with other.
void TGridDataSet::Assign(const TGridDataSet& other) {
    Name = other.Name;
    Grid = other.Grid;
    Visible = other.Visible;
    SubGrids = other.SubGrids;
}

int32_t TGridDataSet::AddSubGrid() {
    SubGrids.emplace_back();
    return SubGridCount() - 1;
}

void TGridDataSet::DeleteSubGrid(int32_t index) {
    // An index outside the list is ignored, so a caller may pass -1 for no selection.
    if (index < 0 || index >= SubGridCount()) return;
    SubGrids.erase(SubGrids.begin() + index);
}

// newIndex is the position after the move. Moving 0 to 2 in A B C D leaves B C D after the erase,
// and the insert gives B C A D. The last valid newIndex then equals the end, which insert accepts.
void TGridDataSet::MoveSubGrid(int32_t curIndex, int32_t newIndex) {
    if (curIndex < 0 || curIndex >= SubGridCount() || newIndex < 0 || newIndex >= SubGridCount()) return;
    const TGridRecord moved = SubGrids[static_cast<size_t>(curIndex)];
    SubGrids.erase(SubGrids.begin() + curIndex);
    SubGrids.insert(SubGrids.begin() + newIndex, moved);
}

// A 16 x 16 grid from (4,0) with sub-grids of 8 and 4 reads "16x16 (4,0) (8x8 4x4)"; a name
// replaces all of it.
std::string TGridDataSet::GetCaption() const {
    if (!Name.empty()) return Name;
    std::string caption = Size(Grid);
    if (Grid.StartX != 0 || Grid.StartY != 0)
        caption += " (" + std::to_string(Grid.StartX) + "," + std::to_string(Grid.StartY) + ")";
    if (!SubGrids.empty()) {
        caption += " (";
        for (size_t i = 0; i < SubGrids.size(); ++i)
            caption += (i > 0 ? " " : "") + Size(SubGrids[i]);
        caption += ")";
    }
    return caption;
}

// False means that the cell size alone describes the grid.
bool TGridDataSet::IsAdvanced() const {
    return !Name.empty() || Grid.OwnColors || Grid.StartX != 0 || Grid.StartY != 0 || !Visible ||
           !SubGrids.empty();
}

bool TGridDataSet::IsSame(const TGridDataSet& other) const {
    if (Name != other.Name || !SameGridRecord(Grid, other.Grid) || Visible != other.Visible ||
        SubGrids.size() != other.SubGrids.size())
        return false;
    // Compared by position, so the same sub-grids in another order count as different.
    for (size_t i = 0; i < SubGrids.size(); ++i)
        if (!SameGridRecord(SubGrids[i], other.SubGrids[i])) return false;
    return true;
}

TGridDataSet* TGridDataSets::GetItem(int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return FItems[static_cast<size_t>(index)].get();
}

// Each definition has its own allocation, so the returned pointer survives later calls of Add and
// Move. It ends when the definition is deleted or the list is cleared, as both loading methods do
// first.
TGridDataSet* TGridDataSets::Add() {
    FItems.push_back(std::make_unique<TGridDataSet>());
    return FItems.back().get();
}

void TGridDataSets::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return;
    FItems.erase(FItems.begin() + index);
}

void TGridDataSets::Move(int32_t curIndex, int32_t newIndex) {
    if (curIndex < 0 || curIndex >= Count() || newIndex < 0 || newIndex >= Count()) return;
    // The pointer is taken out before the erase, which would otherwise destroy the definition.
    std::unique_ptr<TGridDataSet> moved = std::move(FItems[static_cast<size_t>(curIndex)]);
    FItems.erase(FItems.begin() + curIndex);
    FItems.insert(FItems.begin() + newIndex, std::move(moved));
}

void TGridDataSets::LoadFromRegistry(const std::string& keyPath) {
    Clear();
    const TSettingsStore store;
    const std::vector<std::string> subkeys = store.SubkeyNames(keyPath);
    for (int32_t i = 0; i < MaxGridCount; ++i) {
        TGridRecord grid;
        // A gap ends the list: with sizes stored for 0, 1 and 3, only 0 and 1 are loaded.
        if (!ReadGrid(store, keyPath, i, grid, 0)) break;
        TGridDataSet* set = Add();
        set->Grid = grid;
        // Only an explicit "0" hides a grid; a missing value leaves it visible.
        set->Visible = store.ReadString(keyPath, Indexed("GridVisible", i), "") != "0";
        set->Name = store.ReadString(keyPath, Indexed("Name", i), "");
        const std::string sub = Indexed("Grid", i);
        // Without its subkey the definition stays in the list and simply has no sub-grids.
        if (std::find(subkeys.begin(), subkeys.end(), sub) == subkeys.end()) continue;
        const std::string subPath = keyPath + "/" + sub;
        for (int32_t j = 0; j < MaxGridCount; ++j) {
            TGridRecord subGrid;
            if (!ReadGrid(store, subPath, j, subGrid, 0)) break;
            set->SubGrids.push_back(subGrid);
        }
    }
}

void TGridDataSets::SaveToRegistry(const std::string& keyPath) const {
    TSettingsStore store;
    // Without this, saving two grids over five would leave numbers 2 to 4 behind, and the next
    // load would bring them back.
    store.EraseSection(keyPath);
    for (int32_t i = 0; i < Count(); ++i) {
        const TGridDataSet& set = *FItems[static_cast<size_t>(i)];
        WriteGrid(store, keyPath, i, set.Grid);
        store.WriteString(keyPath, Indexed("GridVisible", i), set.Visible ? "1" : "0");
        // An absent name loads as empty, so nothing is lost by leaving it out.
        if (!set.Name.empty()) store.WriteString(keyPath, Indexed("Name", i), set.Name);
        for (int32_t j = 0; j < set.SubGridCount(); ++j)
            WriteGrid(store, keyPath + "/" + Indexed("Grid", i), j, set.SubGrids[static_cast<size_t>(j)]);
    }
}

void TGridDataSets::LoadDefaults() {
    Clear();
    // Only the size is set; origin 0, no own colours and visible come from the defaults of the
    // types.
    for (int32_t size : {8, 16, 32, 64}) {
        TGridDataSet* set = Add();
        set->Grid.GridX = size;
        set->Grid.GridY = size;
    }
}

} // namespace vell
