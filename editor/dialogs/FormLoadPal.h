#pragma once
// Builds a palette from another one: a palette file, the palette of an image file or the clipboard is
// shown beside the palette being built; colours are selected by dragging in the loaded palette and
// pasted by a click into the other, or all of them copied at once.
#include <cstdint>
#include <memory>
#include <string>

#include <QTimer>

#include "raster/DIBChannelFormat.h"
#include "services/ui/FormLang.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace vell {

class TDXPaintBox;
class TPalBox;

struct TLoadPalParams {
    // In: the palette being built as it is; out: as edited.
    TColorTable Palette{};
    int32_t ColorCount = 256;
    // In: the image's depth; pixels can be matched to the new colours only at 8 bits and below.
    int32_t BitCount = 8;
    // Out.
    bool MatchPixels = true;
};

class TFormLoadPal : public TFormLang {
    Q_OBJECT
public:
    explicit TFormLoadPal(QWidget* parent = nullptr);
    ~TFormLoadPal() override;

    void SetParams(const TLoadPalParams& params);
    TLoadPalParams GetParams() const;

    // The given palette is also what Undo puts back.
    void SetDestPalette(const TColorTable& colors);
    const TColorTable& GetDestPalette() const;
    void SetDestColorCount(int32_t count);
    int32_t GetDestColorCount() const;
    void SetImageBitCount(int32_t bitCount);
    bool GetMatchPixels() const;
    void SetSourcePalette(const TColorTable& colors);
    // Sizes the loaded palette's grid; OK needs at least one colour.
    void SetSourceColorCount(int32_t count);

    // The loaded palette from a file or the clipboard; false (after a message where the reader
    // gives one) when it holds no colour, the loaded palette staying as it was.
    bool ImportFile(const std::string& fileName);
    bool ImportClipboard();

    TPalBox& Source() const { return *FSource; }
    TPalBox& Dest() const { return *FDest; }
    TDXPaintBox* SourceBox() const { return FSourceBox; }
    TDXPaintBox* DestBox() const { return FDestBox; }
    // "All" and "Undo".
    void AllClick();
    void UndoClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChooseFile();
    // The cell of the loaded palette at x, y, kept within the grid while a selection is dragged.
    int32_t SourceCellClamped(int32_t x, int32_t y) const;
    void SelectTo(int32_t cell);
    void PreviewTimer();
    void SizeGrid(TDXPaintBox* box, int32_t count);

    TDXPaintBox* FSourceBox = nullptr;
    TDXPaintBox* FDestBox = nullptr;
    std::unique_ptr<TPalBox> FSource;
    std::unique_ptr<TPalBox> FDest;
    QCheckBox* CheckMatch = nullptr;
    QPushButton* BtnOk = nullptr;
    QToolButton* BtnFile = nullptr;
    QTimer FTimer;
    TColorTable FGiven{};
    int32_t FAnchor = -1;
    int32_t FBitCount = 8;
};

bool ExecuteFormLoadPal(QWidget* parent, TLoadPalParams& params);

} // namespace vell
