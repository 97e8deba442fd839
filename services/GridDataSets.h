#pragma once
// The custom grids the editor overlays besides the pixel grid: an ordered list of definitions, each a
// grid of cells from an origin with optional line colours of its own and optional sub-grids drawn
// inside it. The list lives in GridDataSets and is stored in the subkey "Grid" of the settings key.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell {

// One grid or sub-grid.
struct TGridRecord {
    int32_t StartX = 0;
    int32_t StartY = 0;
    // A definition is valid while both are 0 or more.
    int32_t GridX = 0;
    int32_t GridY = 0;
    bool OwnColors = false;
    // Colour values of the lines when OwnColors is set; -1 none.
    int32_t Color1 = 0;
    int32_t Color2 = 0;
};

// Origin, size and the own-colours flag equal; the colours only count when the flag is set.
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
    // Out-of-range indexes do nothing.
    void DeleteSubGrid(int32_t index);
    void MoveSubGrid(int32_t curIndex, int32_t newIndex);
    // The name, else "16x16", " (4,0)" for an origin other than 0 and " (8x8 4x4)" for sub-grids.
    std::string GetCaption() const;
    // Needs the advanced editor: a name, own colours, an origin, hidden, or sub-grids.
    bool IsAdvanced() const;
    bool IsSame(const TGridDataSet& other) const;
};

class TGridDataSets {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // nullptr out of range.
    TGridDataSet* GetItem(int32_t index) const;
    // Appends a definition with an empty name, every field 0, no own colours and visible.
    TGridDataSet* Add();
    void Delete(int32_t index);
    void Move(int32_t curIndex, int32_t newIndex);
    void Clear();
    // keyPath: a section of the settings key, subkeys separated by "\" ("Grid").
    void LoadFromRegistry(const std::string& keyPath);
    // Replaces everything under keyPath with the list.
    void SaveToRegistry(const std::string& keyPath);
    // Grids of 8, 16, 32 and 64 pixels.
    void LoadDefaults();

private:
    std::vector<std::unique_ptr<TGridDataSet>> FItems;
};

// The settings section of the grids.
constexpr const char* GridKeyPath = "Grid";

// Made by the main window: loaded from the settings, the default grids when none are stored.
extern std::unique_ptr<TGridDataSets> GridDataSets;
void CreateGridDataSets();

} // namespace vell
