#pragma once
// The custom grids the editor can lay over an image: cells of a size from an origin, optionally with
// their own two line colours and with sub-grids drawn inside. The list lives in GridDataSets and in
// the subkey Grid of the settings key.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell {

// One grid or sub-grid. Colours are colour values, -1 for none.
struct TGridRecord {
    int32_t StartX = 0;
    int32_t StartY = 0;
    int32_t GridX = 0;
    int32_t GridY = 0;
    bool OwnColors = false;
    int32_t Color1 = 0;
    int32_t Color2 = 0;
};

// Origin, size and the own-colours flag equal, and the colours too when the flag is set.
bool SameGridRecord(const TGridRecord& a, const TGridRecord& b);

class TGridDataSet {
public:
    std::string Name;
    TGridRecord Grid;
    bool Visible = true;
    std::vector<TGridRecord> SubGrids;

    // Empty name, origin, size and flag 0, both colours -1, visible, no sub-grids.
    void Clear();
    void Assign(const TGridDataSet& other);
    // Index of a new sub-grid whose fields are all 0.
    int32_t AddSubGrid();
    void DeleteSubGrid(int32_t index);
    void MoveSubGrid(int32_t curIndex, int32_t newIndex);
    int32_t SubGridCount() const { return static_cast<int32_t>(SubGrids.size()); }
    // The name; else "WxH", " (x,y)" for an origin other than (0,0), and " (WxH WxH ...)" of the
    // sub-grids.
    std::string GetCaption() const;
    // Needs the advanced editor: a name, own colours, an origin, hidden, or sub-grids.
    bool IsAdvanced() const;
    bool IsSame(const TGridDataSet& other) const;
};

class TGridDataSets {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // nullptr outside the list.
    TGridDataSet* GetItem(int32_t index) const;
    // Appends a definition with every field 0, visible, and returns it.
    TGridDataSet* Add();
    void Delete(int32_t index);
    void Move(int32_t curIndex, int32_t newIndex);
    void Clear() { FItems.clear(); }

    // Reads definitions 0, 1, ... from the settings section keyPath (for the editor "Grid") until one
    // lacks a non-negative cell size; sub-grids from the subkeys "Grid%d".
    void LoadFromRegistry(const std::string& keyPath);
    // Replaces the whole section by the list.
    void SaveToRegistry(const std::string& keyPath) const;
    // The four grids 8 x 8, 16 x 16, 32 x 32 and 64 x 64.
    void LoadDefaults();

private:
    std::vector<std::unique_ptr<TGridDataSet>> FItems;
};

// The editor's list, made while its main window is created and freed with it.
extern std::unique_ptr<TGridDataSets> GridDataSets;

} // namespace vell
