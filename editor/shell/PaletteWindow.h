#pragma once
// What the frame asks of the palette window, which the commands library builds and installs
// (TFormMain::SetPaletteWindow): the frame keeps its dock, the window its contents.
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

class TDocumentWindow;
struct TCommandContext;

class TPaletteWindow {
public:
    virtual ~TPaletteWindow() = default;
    // Rebuilds the grid for the current depth and palette; window: the document window being bound
    // (its layers become the current ones), else the main window's current one.
    virtual void RefreshPaletteBox(bool reselect, TDocumentWindow* window = nullptr) = 0;
    // Applies the loaded settings (grid size and look, the slider page) and the designed dock sizes.
    virtual void ApplySettings() = 0;
    // default.pal of the user's data folder between runs; the save raises when the file cannot be written.
    virtual void LoadDefaultPalette() = 0;
    virtual void SaveDefaultPalette() = 0;
};

// The edits of the document's palette that the palette window's controls make: the palette commands
// (editor/commands/PaletteEditCommands.cpp) give them to the window. Each edits the palette of the
// context's current frame (every frame's when they share one) as one undo step; the document announces
// the change and the views follow it. Colours are $00BBGGRR; an entry out of the depth's range, or a
// context without a paletted document, changes nothing.
class TPaletteEdits {
public:
    virtual ~TPaletteEdits() = default;
    // Entry takes colour. Edits of the same entry in a row (a slider dragged, the colour dialog again)
    // stay one step while that step is the newest and lies after the saved state.
    virtual void SetEntry(const TCommandContext& c, int32_t entry, int32_t colour) = 0;
    // Entry target becomes colour, a copy of another entry.
    virtual void CopyEntry(const TCommandContext& c, int32_t target, int32_t colour) = 0;
    // Entries a and b change places; with remapPixels the pixels and transparent colours follow, so the
    // picture looks the same.
    virtual void SwapEntries(const TCommandContext& c, int32_t a, int32_t b, bool remapPixels) = 0;
    // The entries from start on take colours (those past the last entry are left out); caption: the step's.
    virtual void WriteEntries(const TCommandContext& c, int32_t start, const std::vector<int32_t>& colours,
                              const std::string& caption) = 0;
};

} // namespace vell
