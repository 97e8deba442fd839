#pragma once
// The size presets of the new-image dialog, kept in the user's data file size.ini, and the dialog that
// edits them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "services/ui/FormLang.h"

class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;
class QWidget;

namespace vell {

// One preset; a value of 0 or less anywhere makes it a separator, which carries no size.
struct TNewSize {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bpp = 0;
    bool IsSeparator() const { return Width <= 0 || Height <= 0 || Bpp <= 0; }
    bool operator==(const TNewSize&) const = default;
};

// The presets in order. size.ini holds one section per preset (any name, in file order) with the keys
// Width, Height and Bpp.
class TNewSizeList {
public:
    void Add(int32_t width, int32_t height, int32_t bpp) { FItems.push_back({width, height, bpp}); }
    void Delete(int32_t index);
    void Move(int32_t from, int32_t to);
    void Clear() { FItems.clear(); }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TNewSize& Items(int32_t index) { return FItems.at(static_cast<size_t>(index)); }
    const TNewSize& Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }

    // Replaces the list by the file's presets; a missing key reads as 100 x 100 at 8 bits. Raises when
    // the file cannot be read.
    void LoadFromFile(const std::string& path);
    // Writes the whole file anew as sections Size1, Size2, ... (a separator as three zeros), through a
    // temporary file. Raises when it cannot be written; the old file is then untouched.
    void SaveToFile(const std::string& path) const;
    // The seven presets a first start offers.
    void SetDefaults();

private:
    std::vector<TNewSize> FItems;
};

// "-" for a separator, else "W x H (Bbpp)".
std::string SizePresetCaption(const TNewSize& preset);

// The depths a new image can have, in the order of the depth lists.
inline constexpr std::array<int32_t, 7> NewImageDepths = {1, 4, 8, 15, 16, 24, 32};
// The position of bpp in NewImageDepths, -1 when it is none of them.
int32_t NewImageDepthIndex(int32_t bpp);
// Fills a depth list with the texts of NewImageDepths.
void FillDepthList(QComboBox* combo);
// Chooses bpp in a depth list; a depth that is none of the seven chooses 24.
void SelectDepthOr24(QComboBox* combo, int32_t bpp);

// Edits the presets of one file: loads it at creation, writes it on OK.
class TFormSizePreset : public TFormLang {
    Q_OBJECT
public:
    explicit TFormSizePreset(const std::string& presetFile, QWidget* parent = nullptr);

    const TNewSizeList& Presets() const { return FList; }

    void accept() override;

private:
    void RebuildList(const std::vector<bool>& selected);
    std::vector<bool> Selection() const;
    void SelectionChanged();
    void EditorsChanged();
    void AddPreset(const TNewSize& preset);
    void DeleteSelected();
    void MoveSelected(int32_t step);

    std::string FFile;
    TNewSizeList FList;
    bool FFilling = false;
    QListWidget* ListBox = nullptr;
    QWidget* Panel = nullptr;
    QSpinBox* EditWidth = nullptr;
    QSpinBox* EditHeight = nullptr;
    QComboBox* ComboBit = nullptr;
    QPushButton* BtnDel = nullptr;
    QPushButton* BtnUp = nullptr;
    QPushButton* BtnDown = nullptr;
};

// Shows the preset editor over parent; true when it closed with OK (the file is then written).
bool ExecuteFormSizePreset(QWidget* parent, const std::string& presetFile);

} // namespace vell
