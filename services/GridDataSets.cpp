/*
 * Holds the editor's grid definitions in order, edits them by index and keeps them in the settings
 * between runs. CreateGridDataSets makes the shared list, fills it from the store and falls back
 * to the defaults when nothing was loaded. ReadRecord and WriteRecord handle one numbered record
 * and are used for definitions and for sub-grids, which differ only in the path. The end of a
 * stored list is not written down: it is the first number whose cell size is missing or negative.
 * Index arguments outside the list are ignored or answered with nullptr.
 */
#include "services/GridDataSets.h"

#include <algorithm>

#include "services/SettingsStore.h"
#include "services/SysUtils.h"

namespace vell {

// Null until CreateGridDataSets runs.
std::unique_ptr<TGridDataSets> GridDataSets;

namespace {

std::string Numbered(const char* name, int32_t index) {
    return name + std::to_string(index);
}

// A missing value, or one that is not a whole number, reads as fallback.
int32_t ReadNumber(const TSettingsStore& store, const std::string& path, const std::string& name,
                   int32_t fallback) {
    // Tested first so that an absent value and unreadable text end up with the same fallback.
    if (!store.ValueExists(path, name)) return fallback;
    return StrToIntDef(store.ReadString(path, name, ""), fallback);
}

// Fields of record index; false when its size is missing or negative (the list ends there).
bool ReadRecord(const TSettingsStore& store, const std::string& path, int32_t index, TGridRecord& record) {
    // Text such as "abc" becomes -1 here and ends the list just as a missing value does; 0 is
    // accepted.
    record.GridX = ReadNumber(store, path, Numbered("GridX", index), -1);
    record.GridY = ReadNumber(store, path, Numbered("GridY", index), -1);
    if (record.GridX < 0 || record.GridY < 0) return false;
    record.StartX = ReadNumber(store, path, Numbered("GridStartX", index), 0);
    record.StartY = ReadNumber(store, path, Numbered("GridStartY", index), 0);
    record.OwnColors = store.ReadString(path, Numbered("GridColor", index), "") == "1";
    // With the flag off, both colours keep what the caller's record held, which is 0 for the new
    // records used in loading.
    if (record.OwnColors) {
        record.Color1 = ReadNumber(store, path, Numbered("GridColor1_", index), -1);
        record.Color2 = ReadNumber(store, path, Numbered("GridColor2_", index), -1);
    }
    return true;
}

// The value names must match those in ReadRecord. Writing a record without own colours does not
// remove colours stored earlier under its number; SaveToRegistry erases them beforehand.
void WriteRecord(TSettingsStore& store, const std::string& path, int32_t index, const TGridRecord& record) {
    store.WriteInteger(path, Numbered("GridStartX", index), record.StartX);
    store.WriteInteger(path, Numbered("GridStartY", index), record.StartY);
    store.WriteInteger(path, Numbered("GridX", index), record.GridX);
    store.WriteInteger(path, Numbered("GridY", index), record.GridY);
    store.WriteString(path, Numbered("GridColor", index), record.OwnColors ? "1" : "0");
    if (record.OwnColors) {
        // The trailing underscore separates the colour's number from the record's: "GridColor1_2"
        // cannot be taken for "GridColor12", the flag of record 12.
        store.WriteInteger(path, Numbered("GridColor1_", index), record.Color1);
        store.WriteInteger(path, Numbered("GridColor2_", index), record.Color2);
    }
}

// Serves both the records held by value and the owning pointers, which can be moved but not
// copied; hence the std::move calls.
template <typename T> void MoveItem(std::vector<T>& items, int32_t curIndex, int32_t newIndex) {
    const int32_t count = static_cast<int32_t>(items.size());
    if (curIndex < 0 || curIndex >= count || newIndex < 0 || newIndex >= count || curIndex == newIndex)
        return;
    T item = std::move(items[size_t(curIndex)]);
    items.erase(items.begin() + curIndex);
    // After the erase there is one item fewer, so inserting at newIndex makes that the final
    // position: moving 3 to 1 in A B C D gives A D B C. For the last position the insert is at the
    // end.
    items.insert(items.begin() + newIndex, std::move(item));
}

} // namespace

bool SameGridRecord(const TGridRecord& a, const TGridRecord& b) {
    if (a.StartX != b.StartX || a.StartY != b.StartY || a.GridX != b.GridX || a.GridY != b.GridY ||
        a.OwnColors != b.OwnColors)
        return false;
    // Colours count only when both records use their own; the flags are known to be equal at this
    // point.
    return !a.OwnColors || (a.Color1 == b.Color1 && a.Color2 == b.Color2);
}

// ---- one definition

void TGridDataSet::Clear() {
    Name.clear();
    Grid = TGridRecord{};
    // Differs from a new definition, whose colours are 0. IsSame does not see this, because the
    // flag is off.
    Grid.Color1 = Grid.Color2 = -1;
    Visible = true;
    SubGrids.clear();
}

// Copies every field, so later edits of either definition leave the other as it was.
void TGridDataSet::Assign(const TGridDataSet& other) {
    Name = other.Name;
    Grid = other.Grid;
    Visible = other.Visible;
    SubGrids = other.SubGrids;
}

int32_t TGridDataSet::AddSubGrid() {
    SubGrids.push_back(TGridRecord{});
    // The index is taken after the append; the first sub-grid gets 0.
    return static_cast<int32_t>(SubGrids.size()) - 1;
}

void TGridDataSet::DeleteSubGrid(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(SubGrids.size())) return;
    SubGrids.erase(SubGrids.begin() + index);
}

void TGridDataSet::MoveSubGrid(int32_t curIndex, int32_t newIndex) {
    MoveItem(SubGrids, curIndex, newIndex);
}

std::string TGridDataSet::GetCaption() const {
    // A name hides size, origin and sub-grids, so two different grids with one name show the same
    // caption.
    if (!Name.empty()) return Name;
    std::string caption = std::to_string(Grid.GridX) + "x" + std::to_string(Grid.GridY);
    // One coordinate other than 0 is enough to show both, as in " (4,0)".
    if (Grid.StartX != 0 || Grid.StartY != 0)
        caption += " (" + std::to_string(Grid.StartX) + "," + std::to_string(Grid.StartY) + ")";
    if (!SubGrids.empty()) {
        caption += " (";
        for (size_t i = 0; i < SubGrids.size(); ++i) {
            if (i > 0) caption += " ";
            caption += std::to_string(SubGrids[i].GridX) + "x" + std::to_string(SubGrids[i].GridY);
        }
        caption += ")";
    }
    return caption;
}

bool TGridDataSet::IsAdvanced() const {
    // A field added to the definition has to be considered here as well as in Assign, IsSame,
    // loading and saving.
    return !Name.empty() || Grid.OwnColors || Grid.StartX != 0 || Grid.StartY != 0 || !Visible ||
           !SubGrids.empty();
}

bool TGridDataSet::IsSame(const TGridDataSet& other) const {
    if (Name != other.Name || !SameGridRecord(Grid, other.Grid) || Visible != other.Visible ||
        SubGrids.size() != other.SubGrids.size())
        return false;
    // The sizes are equal by now, so the index is valid in both lists. Order matters: 8x8 then 4x4
    // is not the same as 4x4 then 8x8.
    for (size_t i = 0; i < SubGrids.size(); ++i)
        if (!SameGridRecord(SubGrids[i], other.SubGrids[i])) return false;
    return true;
}

// ---- the list

TGridDataSet* TGridDataSets::GetItem(int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    // The list stays the owner; the caller must not delete the result or keep it past Delete or
    // Clear.
    return FItems[size_t(index)].get();
}

TGridDataSet* TGridDataSets::Add() {
    FItems.push_back(std::make_unique<TGridDataSet>());
    return FItems.back().get();
}

void TGridDataSets::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return;
    FItems.erase(FItems.begin() + index);
}

void TGridDataSets::Move(int32_t curIndex, int32_t newIndex) {
    // Only the owning pointers change places, so pointers from GetItem and Add still lead to the
    // same definitions, though their indexes shift.
    MoveItem(FItems, curIndex, newIndex);
}

void TGridDataSets::Clear() {
    FItems.clear();
}

void TGridDataSets::LoadFromRegistry(const std::string& keyPath) {
    // What was in memory goes even when the store turns out to hold nothing, and the list is then
    // left empty.
    Clear();
    const TSettingsStore store;
    // Read once for the whole list and searched for each definition below.
    const std::vector<std::string> subkeys = store.SubkeyNames(keyPath);
    for (int32_t i = 0;; ++i) {
        TGridRecord record;
        if (!ReadRecord(store, keyPath, i, record)) break;
        TGridDataSet* set = Add();
        set->Grid = record;
        // Hidden only when the text is exactly "0", so entries without the value are shown.
        set->Visible = store.ReadString(keyPath, Numbered("GridVisible", i), "") != "0";
        set->Name = store.ReadString(keyPath, Numbered("Name", i), "");
        const std::string subkey = Numbered("Grid", i);
        // The definition has already been added, so skipping here costs it only its sub-grids.
        if (std::find(subkeys.begin(), subkeys.end(), subkey) == subkeys.end()) continue;
        const std::string subPath = keyPath + "\\" + subkey;
        for (int32_t j = 0;; ++j) {
            TGridRecord sub;
            // Sub-grids follow the same rule as the outer list: numbered from 0 and ended by the
            // first unusable size.
            if (!ReadRecord(store, subPath, j, sub)) break;
            set->SubGrids.push_back(sub);
        }
    }
}

void TGridDataSets::SaveToRegistry(const std::string& keyPath) {
    TSettingsStore store;
    // Whole key first, so values of definitions deleted since the last save go as well.
    store.EraseSection(keyPath);
    for (int32_t i = 0; i < Count(); ++i) {
        const TGridDataSet& set = *FItems[size_t(i)];
        WriteRecord(store, keyPath, i, set.Grid);
        store.WriteString(keyPath, Numbered("GridVisible", i), set.Visible ? "1" : "0");
        // Leaving out an empty name loads back the same, since the reader's fallback is empty
        // text.
        if (!set.Name.empty()) store.WriteString(keyPath, Numbered("Name", i), set.Name);
        // Must be built as in LoadFromRegistry, with i as the position in this save, so a moved
        // definition takes its sub-grids to the new number.
        const std::string subPath = keyPath + "\\" + Numbered("Grid", i);
        for (size_t j = 0; j < set.SubGrids.size(); ++j)
            WriteRecord(store, subPath, static_cast<int32_t>(j), set.SubGrids[j]);
    }
    // Comes last so that it covers the writes of the whole list.
    store.Flush();
}

void TGridDataSets::LoadDefaults() {
    Clear();
    // Gives captions 8x8 to 64x64, and IsAdvanced is false for all four.
    for (int32_t size : {8, 16, 32, 64}) {
        TGridDataSet* set = Add();
        set->Grid.GridX = set->Grid.GridY = size;
    }
}

void CreateGridDataSets() {
    // A second call destroys the previous list and with it each definition still pointed to from
    // outside.
    GridDataSets = std::make_unique<TGridDataSets>();
    GridDataSets->LoadFromRegistry(GridKeyPath);
    // An empty list cannot be told from one that was never saved, so after saving with every grid
    // deleted the four defaults return here.
    if (GridDataSets->Count() == 0) GridDataSets->LoadDefaults();
}

} // namespace vell
