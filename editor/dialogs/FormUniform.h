#pragma once
// One palette for several indexed images: the images are chosen, the colours they use extracted into
// one palette (at most as many as the shallowest image holds), rearranged by dragging, and applied.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster/DIBChannelFormat.h"
#include "services/ui/FormLang.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vell {

class TPaletBox;

struct TUniformSource {
    std::string FileName;
    int32_t BitCount = 8;
};

struct TUniformParams {
    // In: the images of 8 bits and below, in window order.
    std::vector<TUniformSource> Sources;
    // In: appends the colours image source uses that colors lacks (red, green and blue compared);
    // may stop, returning false, once colors holds more than limit.
    std::function<bool(int32_t source, std::vector<TRGBQuad>& colors, size_t limit)> CollectColors;
    // Out: the chosen images (indexes into Sources, in list order) and their palette, zeros past the
    // colour count.
    std::vector<int32_t> Selected;
    TColorTable Palette{};
    int32_t ColorCount = 0;
};

// Hue (a full turn as 0..359), then saturation (0..100), then round(lightness), as whole numbers;
// equal colours keep their order.
void SortUniformColors(std::vector<TRGBQuad>& colors);

class TFormUniform : public TFormLang {
    Q_OBJECT
public:
    explicit TFormUniform(QWidget* parent = nullptr);

    void SetParams(const TUniformParams& params);
    TUniformParams GetParams() const;

    int32_t GetSelectedCount() const;
    // The source of the n-th selected row in list order, -1 when fewer are selected.
    int32_t GetSelectedImage(int32_t n) const;
    void GetPalette(TColorTable& table) const;

    // Extract, or reselect after an extraction.
    void ExtractClick();
    // Swaps the colours of the dragged cell and the cell under x, y of the palette (below the count).
    bool DropOnPalette(int32_t x, int32_t y);

    QTreeWidget* ListSrc = nullptr;
    TPaletBox* PaletBox = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int32_t MaxDepth() const;
    void SelectionChanged();
    void SetExtracted(bool extracted);

    QLabel* LabelInfo = nullptr;
    QPushButton* BtnExtract = nullptr;
    QPushButton* BtnApply = nullptr;
    TUniformParams FParams;
    // 0 selecting, 1 extracted.
    int32_t FState = 0;
    int32_t FDragged = -1;
};

bool ExecuteFormUniform(QWidget* parent, TUniformParams& params);

} // namespace vell
