#pragma once
// The properties of one layer: name, transparent colour and opacity. The layer commands open it for a
// new, duplicated or pasted layer and for an existing one, which it previews live through OnChange.
#include <cstdint>
#include <functional>
#include <string>

#include "raster/DIBChannelFormat.h"
#include "services/ui/FormLang.h"

class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;

namespace vell {

class TDIBSurface;
class TPickFromImage;
class TTransColorEdit;
struct TLayerPropParams;

using TLayerPropChange = std::function<void(const TLayerPropParams& params)>;

struct TLayerPropParams {
    // The document's colour depth (1, 4, 8, 15, 16, 24, 32). At 8 or less the transparent colour is a
    // palette index among 2^depth entries, else a raw pixel value.
    int32_t BitCount = 24;
    // The current frame's composite palette.
    TColorTable Palette{};
    // The layer's surface to pick the transparent colour from, or nullptr (no pick button). Not
    // owned; the opener keeps it for the dialog's life. Its pixels format raw values as well.
    TDIBSurface* PickSource = nullptr;
    // False for a layer with an alpha plane: the opacity cannot be edited.
    bool AlphaEnabled = true;

    // In and out.
    std::string Name;
    // A palette index or raw pixel value; -1 none.
    int32_t TransparentColor = -1;
    // 0..255: the absolute value of a layer's opacity.
    int32_t AlphaBlend = 255;
    // The pick pop-up's zoom ([Prop] BGColorZoom): comes back whatever the result, since the pop-up
    // remembers it as soon as it is chosen.
    int32_t PickZoom = 1;

    // Called after every change of the transparent colour or the opacity (live preview); may be empty.
    TLayerPropChange OnChange;
};

class TFormLayerProp : public TFormLang {
    Q_OBJECT
public:
    explicit TFormLayerProp(QWidget* parent = nullptr);
    ~TFormLayerProp() override;

    void SetParams(const TLayerPropParams& params);
    TLayerPropParams GetParams() const;

    void SetLayerName(const std::string& name);
    std::string GetLayerName() const;
    // 0..255.
    void SetAlphaBlend(int32_t value);
    int32_t GetAlphaBlend() const;
    void SetAlphaEnabled(bool enabled);
    // Negative: none. Indexed: the palette entry of the value clamped to 0..255 is shown and the value
    // itself kept; else a raw value of the pick source's (or the depth's) pixel format.
    void SetTransparentColor(int32_t value);
    int32_t GetTransparentColor() const;
    bool IsIndexed() const;

    TPickFromImage* Picker() const;

private:
    void AlphaChanged(int32_t value, bool fromSlider);
    void Changed();

    QLineEdit* EditName = nullptr;
    TTransColorEdit* FTrans = nullptr;
    QLabel* LabelAlpha = nullptr;
    QSpinBox* EditAlpha = nullptr;
    QSlider* TrackAlpha = nullptr;
    QLabel* LabelPerc = nullptr;

    bool FAlphaGuard = false;
    TLayerPropChange FOnChange;
};

// Shows the dialog modally over parent; on OK params take name, transparent colour and opacity and the
// result is true. PickZoom comes back either way.
bool ExecuteFormLayerProp(QWidget* parent, TLayerPropParams& params);

} // namespace vell
