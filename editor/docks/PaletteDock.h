#pragma once
// The palette tool window: the swatches of the first, second and back colour, the pen and tile choosers,
// the opacity bar, the palette grid and the colour sliders, all kept in step with the main window's colour
// state. Palette entries are edited through the palette commands' edits (TPaletteEdits), each an undo
// step; the grid follows the document's palette changes. The grid's colours for deep images are the free
// palette, kept in default.pal between runs; colours are copied and pasted as the editor's own block and
// as text.
#include "editor/shell/ColorState.h"
#include "editor/shell/PaletteWindow.h"
#include "raster/DIBSurface.h"

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QMenu;
class QMouseEvent;
class QScrollArea;
class QTabWidget;
class QToolButton;

namespace vell {

class TColorShape;
class TFormMain;
class TPaletBox;
class TQrBar;
class TQrHslCustomPanel;
class TQrHslPanel;
class TQrHsvPanel;
class TQrRGBPanel;
class TSliderPacer;
class TThumbCombo;

class TPaletteDock : public QWidget, public TPaletteWindow {
    Q_OBJECT
public:
    // Fills main's palette dock and becomes its palette window.
    explicit TPaletteDock(TFormMain& main);
    ~TPaletteDock() override;
    // The main window's palette window, nullptr without one.
    static TPaletteDock* Of(const TFormMain& main);
    // The palette commands' edits, which the controls' edits of an indexed image's entries run; without
    // them those controls change nothing.
    void SetEdits(std::unique_ptr<TPaletteEdits> edits);
    // On: the window keeps its swatches and colour sliders whole (only the grid gives way), however short
    // its side; off: a short side scrolls the whole window.
    void SetSlidersKept(bool on);

    void RefreshPaletteBox(bool reselect, TDocumentWindow* window = nullptr) override;
    void ApplySettings() override;
    void LoadDefaultPalette() override;
    void SaveDefaultPalette() override;
    std::string DefaultPaletteFileName() const;

    // The grid's colour table while the image is deeper than 8 bits.
    const std::array<TRGBQuad, 256>& FreePalette() const { return FFreePalette; }
    void SetFreePalette(const std::array<TRGBQuad, 256>& colors) { FFreePalette = colors; }

    // The commands of the Palette menu.
    void PalNextExecute();
    void PalPrevExecute();
    void PalSwapExecute();
    void PalSelTransCol1Execute();
    // many: actPalCopyRGBs, else actPalCopyRGB.
    void PalCopyRGBExecute(bool many);
    bool PalPasteRGBEnabled() const;
    void PalPasteRGBExecute();

    // The paste mode for several colours: 0 first colour, 1 second colour, 2 into the palette, -1
    // cancelled. Empty: a plain choice.
    std::function<int32_t(int32_t count)> OnAskPasteMode;

    // The swatch the sliders edit.
    uint8_t ColorTarget() const { return FColorTarget; }
    TPaletBox* PaletBox() const { return FPaletBox; }
    TColorShape* Shape(TSwatch swatch) const;
    QLabel* LabelSwap() const { return FLabelSwap; }
    TThumbCombo* ComboPen() const { return FComboPen; }
    TThumbCombo* ComboTile() const { return FComboTile; }
    TQrBar* BarOpa() const { return FBarOpa; }
    QTabWidget* PageRGB() const { return FPageRGB; }
    TQrHslCustomPanel* ShownSliderPanel() const;
    QMenu* PopupColor() const { return FPopupColor; }
    // The colour hint; nullptr while none is shown.
    QLabel* PaletteHint() const { return FPaletteHint; }
    bool HintTimerActive() const { return FTimerPaletIndex.isActive(); }

    // What the grid does with a control dragged over it or dropped on it at x, y.
    bool PaletBoxDragOver(QObject* source, int32_t x, int32_t y);
    void PaletBoxDragDrop(QObject* source, int32_t x, int32_t y, Qt::KeyboardModifiers modifiers);
    // The hint of index and value ($00RRGGBB) beside source; the timer takes it away once the pointer
    // has left the grid and the swatches.
    void ShowColorHint(QWidget* source, int32_t index, int32_t value);
    void TimerPaletIndexTimer();
    // Page Up and Down in the sliders step the swatch they edit through the grid.
    void BarOpaPageUp();
    void BarOpaPageDown();

private:
    // The grid changed its size (another colour count): the window grows to hold it, the sliders and the
    // tabs whole, as the designed layout does; a window larger than that stays as it is.
    void FitToGrid();
    void LayOutDocks();
    void BuildControls();
    void ConnectState();
    void SetColorTarget(uint8_t target);
    void ShowColorInSliders(int32_t color);
    void ShowSwatch(TSwatch swatch);
    // Selects entry index of the grid for the first (second false) or second colour.
    void SetBoxIndex(bool second, int32_t index);
    bool PaletteIndexed() const;
    void ApplyRequestedColor(bool second, int32_t value);
    // The grid holds the colours of the bound document's current palette already (its own edit).
    bool ShowsDocumentPalette() const;
    void ResendMouseMove();

    void PaletBoxChangeIndex(int32_t n);
    void PaletBoxSelFirst();
    void PaletBoxSelSecond();
    void PaletBoxSelBack();
    void PaletBoxDblClick();
    void PaletBoxMouseDown(QMouseEvent* event);
    void PaletBoxMouseMove(QMouseEvent* event);
    void ShapeMouseDown(TColorShape* shape, QMouseEvent* event);
    void ShapeMouseMove(TColorShape* shape, QMouseEvent* event);
    void RGBPanelChanged();
    void BarOpaChanged();
    void RGBPanelKillFocus();
    void PageRGBChange(int index);

    TFormMain& FMain;
    TColorState& FColors;
    std::unique_ptr<TPaletteEdits> FEdits;
    std::array<TRGBQuad, 256> FFreePalette{};
    TPaletBox* FPaletBox = nullptr;
    TColorShape* FShapeFirst = nullptr;
    TColorShape* FShapeSecond = nullptr;
    TColorShape* FShapeBack = nullptr;
    QLabel* FLabelSwap = nullptr;
    TThumbCombo* FComboPen = nullptr;
    // Shows the tile pattern in the first and second colour.
    TThumbCombo* FComboTile = nullptr;
    TQrBar* FBarOpa = nullptr;
    QTabWidget* FPageRGB = nullptr;
    // The scroll area around the whole window.
    QScrollArea* FPanelScroller = nullptr;
    TQrRGBPanel* FRGBPanel = nullptr;
    TQrHslPanel* FHslPanel = nullptr;
    TQrHsvPanel* FHSVPanel = nullptr;
    QToolButton* FBtnPaletEdit = nullptr;
    QMenu* FPopupColor = nullptr;
    QTimer FTimerPaletIndex;
    // Paces the entry edits of a slider being dragged.
    TSliderPacer* FSliderPacer = nullptr;
    QLabel* FPaletteHint = nullptr;

    uint8_t FColorTarget = 0;
    bool FColorUpdating = false;
    // The swatch colours to choose entries by when the depth changes.
    int32_t FFirstRGB = 0;
    int32_t FSecondRGB = 0xFFFFFF;
    int32_t FPopupColorTarget = 0;
    bool FPaletteDblClicked = false;
    int32_t FPaletteHintIndex = -1;
    int32_t FPaletteHintColor = 0;
    int FShownSliderPage = 0;
    QPoint FDragStart;
    QObject* FDragArmed = nullptr;
};

} // namespace vell
