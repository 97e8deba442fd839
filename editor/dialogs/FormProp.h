#pragma once
// The image's properties: its facts (path, size, depth, frames and playing time) shown, and the
// document-wide settings edited: one palette for all frames and how to make it, the background colour
// and an opaque bottom layer. The dialog changes no document; the opener applies what comes out.
#include <cstdint>
#include <string>

#include "raster/DIBChannelFormat.h"
#include "services/ui/FormLang.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vell {

class TDIBSurface;
class TFrameList;
class TPickFromImage;

struct TImagePropParams {
    // The document's facts (in only).
    std::string Path;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bpp = 24;
    int32_t FrameCount = 1;
    double TotalSeconds = 0;
    // The frames share one palette already.
    bool HasSinglePalette = false;
    // Distinct colours of all frames; only counted at 8 bits or less without a single palette.
    int32_t ColorsInUse = 0;
    // Frame 0's palette, which the background may be chosen from.
    TColorTable Palette{};
    // The image the pick-from-image pop-up shows (frame 0 as it is drawn), kept alive by the opener;
    // nullptr disables the pick button.
    TDIBSurface* PickSource = nullptr;
    // The zoom the pop-up opens with; out: the one chosen last.
    int32_t PickZoom = 1;

    // The properties (in and out).
    bool SinglePalette = false;
    // 0 merge all colours in use, 1 match pixel and colour, 2 keep pixel indices.
    int32_t SinglePaletteMode = 0;
    // $00BBGGRR.
    int32_t BackgroundColor = 0xFFFFFF;
    bool DisableBottomTransparency = false;
};

// The facts and properties of doc, shown under path; counts the colours in use where they matter.
TImagePropParams ImagePropParamsOf(TFrameList& doc, const std::string& path);

class TFormProp : public TFormLang {
    Q_OBJECT
public:
    explicit TFormProp(QWidget* parent = nullptr);

    void SetParams(const TImagePropParams& params);
    TImagePropParams GetParams() const;

    // Refuses to close when the chosen merge cannot hold the colours in use.
    void accept() override;

private:
    bool MethodAsked() const;
    void UpdateMethodList();
    void ShowBackground();
    void ChooseBackground();
    void ChooseBackgroundFromPalette();
    void Picked(uint32_t value);

    TImagePropParams FParams;
    QLineEdit* EditPath = nullptr;
    QLabel* LabelWidth = nullptr;
    QLabel* LabelHeight = nullptr;
    QLabel* LabelBits = nullptr;
    QLabel* LabelFrame = nullptr;
    QCheckBox* CheckSyncPal = nullptr;
    QComboBox* ComboSyncPal = nullptr;
    QPushButton* ShapeBGCol = nullptr;
    QPushButton* BtnPick = nullptr;
    QPushButton* BtnBGColPal = nullptr;
    QCheckBox* CheckNoBG = nullptr;
    TPickFromImage* Picker = nullptr;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormProp(QWidget* parent, TImagePropParams& params);

} // namespace vell
