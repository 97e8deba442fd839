#pragma once
// The colours the drawing tools paint with, out of any window: the first, second and back colour, the
// opacity of each paint mode, and the pen and tile chosen. The palette window shows and edits them; the
// tools and the document windows read them here. Every change is told by a signal, and so is an edit of
// the colours the image itself shows, which the active document window turns into its refresh.
#include <QImage>
#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace vell {

class TDIBSurface;

enum TSwatch : uint8_t { swFirst = 0, swSecond = 1, swBack = 2 };

class TColorState : public QObject {
    Q_OBJECT
public:
    explicit TColorState(QObject* parent = nullptr);

    // The swatch as shown: its colour ($00BBGGRR), whether it shows no colour, and its palette entry.
    int32_t RGB(TSwatch swatch) const { return FSwatches[swatch].Rgb; }
    bool None(TSwatch swatch) const { return FSwatches[swatch].None; }
    int32_t Index(TSwatch swatch) const { return FSwatches[swatch].Index; }
    void SetRGB(TSwatch swatch, int32_t rgb);
    void SetNone(TSwatch swatch, bool none);
    void SetIndex(TSwatch swatch, int32_t index);

    // First and second colour as raw pixel values of the current image's depth (the palette entry at 8
    // bits and below); -1 means none.
    int32_t FirstColor() const { return PixelColor(swFirst); }
    int32_t SecondColor() const { return PixelColor(swSecond); }
    // Asks the palette window to show value (such a pixel value, -1 none) in the swatch.
    void SetFirstColor(int32_t value) { emit colorRequested(swFirst, value); }
    void SetSecondColor(int32_t value) { emit colorRequested(swSecond, value); }
    // The current image's composite when it is deeper than 8 bits, else nullptr: what turns the swatch
    // colours into pixel values.
    void SetDeepSurface(std::function<TDIBSurface*()> surface) { FDeepSurface = std::move(surface); }

    // The opacity (0..255) of the current paint mode, and of each mode (normal, clear, opacity).
    int32_t Opacity() const { return FOpacity[FOpacityMode]; }
    int32_t ModeOpacity(int32_t mode) const;
    int32_t OpacityMode() const { return static_cast<int32_t>(FOpacityMode); }
    void SetOpacity(int32_t value);
    void SetOpacityMode(int32_t mode);

    // The pen and tile chosen, as indexes into their image lists (built-in images first).
    int32_t PenIndex() const { return FPenIndex; }
    int32_t TileIndex() const { return FTileIndex; }
    void SetPenIndex(int32_t index);
    void SetTileIndex(int32_t index);
    const std::vector<QImage>& PenImages() const { return FPenImages; }
    const std::vector<QImage>& TileImages() const { return FTileImages; }
    // New lists: both choices go back to the first image without penChanged or tileChanged.
    void SetPenTileImages(const std::vector<QImage>& pens, const std::vector<QImage>& tiles);

    // The palette window changed colours the image shows (a palette entry, the opacity): imageColorsEdited.
    void ImageColorsEdited() { emit imageColorsEdited(); }

signals:
    void swatchChanged(vell::TSwatch swatch);
    void colorRequested(vell::TSwatch swatch, int32_t value);
    void opacityChanged(int32_t value);
    void penChanged(int32_t index);
    void tileChanged(int32_t index);
    void imagesChanged();
    void imageColorsEdited();

private:
    int32_t PixelColor(TSwatch swatch) const;

    struct TSwatchState {
        int32_t Rgb = 0;
        bool None = false;
        int32_t Index = 0;
    };
    std::array<TSwatchState, 3> FSwatches{TSwatchState{0, false, 0}, TSwatchState{0xFFFFFF, false, 1},
                                          TSwatchState{0, false, 1}};
    std::function<TDIBSurface*()> FDeepSurface;
    std::array<int32_t, 3> FOpacity{255, 255, 255};
    size_t FOpacityMode = 0;
    int32_t FPenIndex = 0;
    int32_t FTileIndex = 0;
    std::vector<QImage> FPenImages;
    std::vector<QImage> FTileImages;
};

} // namespace vell
