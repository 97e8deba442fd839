#pragma once
// The transparent-colour row of the properties dialogs: a check box, a swatch that opens the
// palette-index picker (indexed depths) or the colour dialog, and a pick-from-image button. The value
// is a palette index at 8 bits or less, else a raw pixel value of the image's format.
#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

#include "raster/DIBChannelFormat.h"

class QCheckBox;
class QHBoxLayout;
class QToolButton;
class QWidget;

namespace vell {

class TColorShape;
class TDIBSurface;
class TPickFromImage;

class TTransColorEdit : public QObject {
    Q_OBJECT
public:
    // The controls are children of dialog, laid out in Row() for the dialog to place.
    explicit TTransColorEdit(QWidget* dialog);
    ~TTransColorEdit() override;

    QHBoxLayout* Row() const { return FRow; }
    QCheckBox* Check() const { return CheckTrans; }
    TPickFromImage* Picker() const { return FPicker; }

    void SetBitCount(int32_t bitCount);
    int32_t GetBitCount() const { return FBitCount; }
    bool IsIndexed() const { return FBitCount <= 8; }
    void SetPalette(const TColorTable& palette);
    const TColorTable& GetPalette() const { return FPalette; }
    // The image picked from (nullptr disables the pick button); not owned.
    void SetPickSource(TDIBSurface* source);
    TDIBSurface* GetPickSource() const { return FPickSource; }
    // Stands in for the pick source, without a pick button: its format reads raw values and its pixel
    // (0, 0) is taken when the box is checked. Not owned; may be nullptr.
    void SetFallbackSource(TDIBSurface* source) { FFallback = source; }

    // Negative: none. Indexed: the palette entry of the value clamped to 0..255 is shown and the value
    // itself kept; else a raw value of the pick source's (or the fallback's, or the depth's) format.
    void SetTransparentColor(int32_t value);
    // -1 unless the box is checked.
    int32_t GetTransparentColor() const;

    // A third, grayed state of the box that stands for "leave unchanged".
    void SetAllowGrayed(bool allow);
    void SetGrayed();
    bool IsGrayed() const;

    // After every change the user makes; may be empty.
    std::function<void()> OnChange;

private:
    // A surface of the raw values' pixel format.
    const TDIBSurface& FormatSurface() const;
    // The surface whose pixel (0, 0) a checked box takes, or nullptr.
    TDIBSurface* SampleSurface() const;
    void ShowSwatch(bool shown);
    void Clicked();
    void SwatchClicked();
    void Changed();

    QHBoxLayout* FRow = nullptr;
    QCheckBox* CheckTrans = nullptr;
    TColorShape* ShapeTrans = nullptr;
    QToolButton* btnPick = nullptr;
    TPickFromImage* FPicker = nullptr;

    int32_t FBitCount = 24;
    TColorTable FPalette{};
    TDIBSurface* FPickSource = nullptr;
    TDIBSurface* FFallback = nullptr;
    std::unique_ptr<TDIBSurface> FFormat;
    int32_t FTransIndex = 0;
    int32_t FTransRaw = 0;
};

} // namespace vell
