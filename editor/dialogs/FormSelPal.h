#pragma once
// Picks one palette entry: a palette grid and an OK button below it. Serves every swatch that stands
// for a palette index (transparent colours of layers, images and frames, the fill dialog).
#include <cstdint>

#include <QString>

#include "raster/DIBChannelFormat.h"
#include "services/ui/FormLang.h"

class QPushButton;

namespace vell {

class TPaletBox;

struct TSelPalParams {
    TColorTable Palette{};
    // Entries offered, 1..256.
    int32_t ColorCount = 256;
    // In: the entry selected at the start (outside 0..ColorCount-1: the first); out: the choice.
    int32_t ItemIndex = 0;
    // Empty: the language's "Color".
    QString Caption;
};

class TFormSelPal : public TFormLang {
    Q_OBJECT
public:
    explicit TFormSelPal(QWidget* parent = nullptr);

    // 256 entries.
    void SetPalette(const TColorTable& palette);
    void SetColorCount(int32_t count);
    // Ignored unless 0 <= index < the colour count.
    void SetItemIndex(int32_t index);
    int32_t GetItemIndex() const;
    // color: $00BBGGRR; the index of the nearest entry.
    int32_t NearestIndex(int32_t color) const;
    // The selected entry as a palette value $00RRGGBB.
    int32_t GetSelectedColor() const;

    void SetParams(const TSelPalParams& params);
    TSelPalParams GetParams() const;

private:
    void FitToGrid();

    TPaletBox* PaletBox = nullptr;
    QPushButton* BtnOk = nullptr;
};

// Shows the picker modally over parent; on OK params.ItemIndex takes the choice and the result is true.
bool ExecuteFormSelPal(QWidget* parent, TSelPalParams& params);

} // namespace vell
