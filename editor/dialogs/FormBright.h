#pragma once
// Colour adjustment: brightness, contrast, gamma, a shift of each channel and saturation, with named
// presets in ColorSet.ini and a live preview through the opener's callback. The dialog owns the tone
// tables and applies them to any surface the opener gives it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster/ToneTables.h"
#include "services/ui/FormLang.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QScrollBar;
class QTimer;

namespace vell {

class TDIBSurface;

// A named set of slider positions.
struct TBrightTemplate {
    std::string Name;
    int32_t Brightness = 0;
    int32_t Contrast = 0;
    int32_t Gamma = 10000;
    int32_t Red = 0;
    int32_t Green = 0;
    int32_t Blue = 0;
    int32_t Saturation = 256;
    bool operator==(const TBrightTemplate&) const = default;
};

// Every value held inside its slider's range.
TBrightTemplate ClampBrightTemplate(TBrightTemplate values);
// The presets of the file in file order (sections with a name, values clamped); none when it is missing.
std::vector<TBrightTemplate> LoadBrightTemplates(const std::string& path);
// Rewrites the file with one section per preset. Raises when it cannot be written.
void SaveBrightTemplates(const std::string& path, const std::vector<TBrightTemplate>& presets);

class TFormBright : public TFormLang {
    Q_OBJECT
public:
    explicit TFormBright(QWidget* parent = nullptr);
    ~TFormBright() override;

    // Called from the preview timer: the opener restores its pixels and calls ApplyToSurface.
    std::function<void(TFormBright&)> OnChange;

    // Loads the presets of path; the dialog rewrites that file when it closes.
    void SetPresetFile(const std::string& path);
    // The adjustment on surface; indexed keeps the colour table of a surface of 8 bits or less and
    // moves its pixels to the nearest colours instead.
    void ApplyToSurface(TDIBSurface& surface, bool indexed);
    bool GetPreserveTransparency() const;
    void SetPreserveTransparencyVisible(bool visible);
    void ResetAdjustments();
    // The sliders (clamped to their ranges) and every table rebuilt; a preview is requested.
    void SetValues(const TBrightTemplate& values);
    TBrightTemplate GetValues() const;
    const std::vector<TBrightTemplate>& Presets() const { return FPresets; }
    void SelectPreset(int index);
    void SavePreset();
    void DeletePreset();
    // One tick of the preview timer.
    void PreviewTick();

    QScrollBar* ScrollBright = nullptr;
    QScrollBar* ScrollContrast = nullptr;
    QScrollBar* ScrollGamma = nullptr;
    QScrollBar* ScrollR = nullptr;
    QScrollBar* ScrollG = nullptr;
    QScrollBar* ScrollB = nullptr;
    QScrollBar* ScrollSatu = nullptr;
    QCheckBox* CheckTrans = nullptr;
    QCheckBox* CheckPreview = nullptr;
    QComboBox* ComboTemplate = nullptr;

public slots:
    void done(int result) override;

private:
    QScrollBar* AddSlider(QGridLayout* grid, int row, const char* name, const QString& text, int low,
                          int high, int large);
    void SliderMoved(QScrollBar* bar);
    void RebuildTables(QScrollBar* bar);
    void UpdateLabel(QScrollBar* bar);
    void RequestPreview();
    void WritePresets();

    std::vector<QScrollBar*> FBars;
    std::vector<QLabel*> FLabels;
    std::vector<int> FBuilt;
    // Per channel (red, green, blue): brightness, contrast, shift, gamma.
    TToneTable FTables[3][4];
    TSaturationTable FSaturation{};
    std::vector<TBrightTemplate> FPresets;
    std::string FPresetFile;
    QTimer* TimerPreview = nullptr;
    bool FPending = false;
    int FCountdown = 0;
    int FDuration = 100;
    bool FWritten = false;
};

} // namespace vell
