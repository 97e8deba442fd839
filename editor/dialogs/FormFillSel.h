#pragma once
// The Fill dialog: fills a target layer with the current colour, a pattern from a file or the
// clipboard (as tiles, bricks, a random scatter or a 9-slice frame), a two-colour gradient, or
// transparency. Unlike most dialogs it changes the layer itself: every change re-runs the fill from a
// copy of the layer taken when the target is set and calls OnChange so the opener redraws (live
// preview). The opener records the history; the dialog restores the copy on Cancel.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QElapsedTimer>

#include "editor/dialogs/PatternFiles.h"
#include "services/ui/FormLang.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

namespace vell {

class TCustomLayer;
class TDIBSurface;
class TFrameList;
class TPickFromImage;
class TPopupPanel;
class TQrBar;
class TSelectFileCombo;
class TTileDIB;
class TNineSliceEditor;

// What the dialog remembers from one use to the next (the opener keeps it for the run).
struct TFillSelValues {
    // A content code of PatternFiles.h (fcColor .. fcClear, PatternGradient).
    int32_t Content = 0;
    bool PreserveTransparency = false;
    int32_t Opacity = 255;
    // TFillArrangement.
    int32_t Arrangement = 0;
    int32_t TileSpaceX = 0, TileSpaceY = 0, TileOffsetX = 0, TileOffsetY = 0;
    bool TileClip = true;
    int32_t BrickSpaceX = 0, BrickSpaceY = 0, BrickOffsetX = 0, BrickOffsetY = 0;
    bool BrickClip = true;
    // Percent.
    double RandomAmount = 10.0;
    // 0 off, 1..9 the anchor in the grid cell (top-left .. bottom-right).
    int32_t SnapMode = 0;
    int32_t SnapWidth = 32, SnapHeight = 32;
    bool SnapEmptyOnly = false;
    bool RandomClip = true;
    bool Preview = true;
    // $00BBGGRR.
    int32_t Color1 = 0x000000, Color2 = 0xFFFFFF;
    int32_t Opacity1 = 255, Opacity2 = 255;
    // TGradientType.
    int32_t GradientType = 0;
    // 0 stretch, 1 tiled.
    int32_t SliceMode = 0;
    int32_t BorderLeft = 0, BorderRight = 0, BorderTop = 0, BorderBottom = 0;
    // The pattern size the borders belong to; 0 x 0: none remembered.
    int32_t BorderPatternWidth = 0, BorderPatternHeight = 0;
};

struct TFillSelParams {
    // In: the layer filled (kept alive by the opener for the dialog's life), the colour tile (without
    // it no fill runs), the redraw after each fill (may be empty), the open filter of the file types.
    TCustomLayer* Target = nullptr;
    TTileDIB* TilePattern = nullptr;
    std::function<void()> OnChange;
    std::string FileFilter;
    // In and out.
    TFillSelValues Values;
    // Pattern files, newest first.
    std::vector<std::string> History;
    // [Prop] BGColorZoom and [Prop] 9slicingBordersZoom: come back whatever the result.
    int32_t PickZoom = 1;
    int32_t BordersZoom = 1;
    // Out: the pattern file of the combo, and how long the last fill took.
    std::string FileName;
    int64_t LastFillMs = 0;
};

class TFormFillSel : public TFormLang {
    Q_OBJECT
public:
    explicit TFormFillSel(QWidget* parent = nullptr);
    ~TFormFillSel() override;

    // The values, history, zooms and the colour tile; no fill runs.
    void SetParams(const TFillSelParams& params);
    TFillSelParams GetParams() const;
    // Binds the layer and copies its pixels; the contents and controls follow what it has.
    void SetTargetLayer(TCustomLayer* layer);
    // Runs the fill from the copy when a colour tile is set and force or Preview is on.
    void ExecuteFill(bool force);
    // The same, showing an error in a box instead of raising it.
    void ExecuteFillShowingErrors(bool force);
    bool GetPreview() const;
    // The target as it was when it was set.
    void RestoreTarget();
    // Whether changes of the random arrangement may refresh the preview: not more than 500 placements.
    bool IsRandomCountSmall() const;
    int64_t LastFillMs() const { return FLastFillMs; }
    TFrameList* PatternDocument() const { return FPattern.get(); }

    // Controls, by the object names the tests find them by.
    QComboBox* ComboMode = nullptr;
    TSelectFileCombo* ComboFile = nullptr;
    QCheckBox* CheckTrans = nullptr;
    TQrBar* BarOpa = nullptr;
    QCheckBox* CheckPreview = nullptr;
    QComboBox* ComboArrange = nullptr;
    QSpinBox* SpinTileSpaceX = nullptr;
    QSpinBox* SpinTileSpaceY = nullptr;
    QSpinBox* SpinTileOffsetX = nullptr;
    QSpinBox* SpinTileOffsetY = nullptr;
    QCheckBox* CheckTileClip = nullptr;
    QSpinBox* SpinBrickSpaceX = nullptr;
    QSpinBox* SpinBrickSpaceY = nullptr;
    QSpinBox* SpinBrickOffsetX = nullptr;
    QSpinBox* SpinBrickOffsetY = nullptr;
    QCheckBox* CheckBrickClip = nullptr;
    QDoubleSpinBox* SpinRandomAmount = nullptr;
    QCheckBox* CheckRandomClip = nullptr;
    QCheckBox* CheckRandomSnap = nullptr;
    QLineEdit* EditRandomSnap = nullptr;
    QToolButton* BtnRandomSnap = nullptr;
    QSpinBox* SpinRandomSnapWidth = nullptr;
    QSpinBox* SpinRandomSnapHeight = nullptr;
    QCheckBox* CheckRandomSnapEmptyOnly = nullptr;
    QComboBox* Combo9slicingMode = nullptr;
    QPushButton* Btn9slicingBorders = nullptr;
    std::vector<QToolButton*> TypeButtons;
    QToolButton* BtnColor1 = nullptr;
    QToolButton* BtnColor2 = nullptr;
    QToolButton* BtnPick1 = nullptr;
    QToolButton* BtnPick2 = nullptr;
    QToolButton* BtnPalette1 = nullptr;
    QToolButton* BtnPalette2 = nullptr;
    TQrBar* BarOpa1 = nullptr;
    TQrBar* BarOpa2 = nullptr;
    TPatternThumb* PaintPreview = nullptr;
    QLabel* LabelSize = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnGenerate = nullptr;
    TPopupPanel* SnapPopup = nullptr;
    TNineSliceEditor* BorderEditor = nullptr;

    // The colours of the gradient ($00BBGGRR).
    int32_t GetColor(int32_t which) const { return which == 1 ? FColor1 : FColor2; }
    void SetColor(int32_t which, int32_t color);
    void SetSnapMode(int32_t mode);
    int32_t GetSnapMode() const { return FSnapMode; }
    // Sets the 9-slice borders (clamped to the pattern) and re-runs the fill.
    void SetBorders(int32_t left, int32_t right, int32_t top, int32_t bottom);
    void GetBorders(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const;
    // OK's enabled state and Regenerate's, as the idle update sets them.
    void UpdateActions();
    TPickFromImage* Picker(int32_t which) const { return which == 1 ? FPick1 : FPick2; }

private:
    QWidget* BuildPatternPage();
    QWidget* BuildGradientPage();
    QWidget* BuildArrangePages();
    void BuildSnapPopup();
    void ContentChanged();
    void UpdateOpacityVisible();
    void ArrangeChanged();
    // A change of a control that re-runs the fill; randomPage ones only while few copies are placed.
    void Changed(bool randomPage = false);
    void PreviewToggled(bool on);
    void LoadPattern(const std::string& name);
    void ShowPatternSize();
    void ChoosePaletteColor(int32_t which);
    void PaintColorButton(int32_t which);
    void ToggleSnapPopup();
    int32_t CurrentContent() const;
    int32_t GradientType() const;
    bool PatternContent() const;
    bool LayerHasAlpha() const;

    TFillSelParams FParams;
    TCustomLayer* FTarget = nullptr;
    std::unique_ptr<TDIBSurface> FSaved;
    std::unique_ptr<TFrameList> FPattern;
    std::string FPatternName;
    TFileAge FPatternAge;
    QStackedWidget* FPages = nullptr;
    QStackedWidget* FArrangePages = nullptr;
    QButtonGroup* FTypeGroup = nullptr;
    QLabel* FLabelOpa = nullptr;
    QLabel* FLabelFile = nullptr;
    QWidget* FSnapControls = nullptr;
    TPickFromImage* FPick1 = nullptr;
    TPickFromImage* FPick2 = nullptr;
    int32_t FColor1 = 0;
    int32_t FColor2 = 0xFFFFFF;
    int32_t FSnapMode = 0;
    int32_t FBorders[4] = {0, 0, 0, 0};
    int32_t FBorderPatternWidth = 0;
    int32_t FBorderPatternHeight = 0;
    int64_t FLastFillMs = 0;
    QElapsedTimer FSnapClosed;
    // Set while values are put into the controls: no fill runs.
    bool FSetting = false;
};

// Shows the dialog over parent after a first fill (when Preview is on); on OK runs the fill once more
// when Preview is off, params take the values and the result is true; on Cancel the target is as it
// was. Zooms come back either way. Errors of the last fill pass on (the target then is as it was).
bool ExecuteFormFillSel(QWidget* parent, TFillSelParams& params);

} // namespace vell
