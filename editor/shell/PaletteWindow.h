#pragma once
// What the frame asks of the palette window, which the commands library builds and installs
// (TFormMain::SetPaletteWindow): the frame keeps its dock, the window its contents.
namespace vell {

class TFormEdit;

class TPaletteWindow {
public:
    virtual ~TPaletteWindow() = default;
    // Rebuilds the grid for the current depth and palette; window: the document window being bound
    // (its layers become the current ones), else the main window's current one.
    virtual void RefreshPaletteBox(bool reselect, TFormEdit* window = nullptr) = 0;
    // Applies the loaded settings (grid size and look, the slider page) and the designed dock sizes.
    virtual void ApplySettings() = 0;
    // default.pal of the user's data folder between runs; the save raises when the file cannot be written.
    virtual void LoadDefaultPalette() = 0;
    virtual void SaveDefaultPalette() = 0;
};

} // namespace vell
