#pragma once
// The drawing tools' settings, out of any window: the current tool, the pen brush and the tile pattern
// built from the colour state's images and colours, and the paint mode. Changes are told by signals; the
// brush and the pattern are rebuilt when they are asked for after a change.
#include "document/TileDIB.h"
#include "platform/Geometry.h"

#include <QCursor>
#include <QImage>
#include <QObject>

#include <cstdint>
#include <memory>

namespace vell {

class TColorState;
class TCustomLayer;
class TFastLayerList;

// The tool numbers: the Tag of each tool action.
enum TDrawTool : uint8_t {
    dtZoom = 0,
    dtMove,
    dtSelRect,
    dtSelCircle,
    dtSelPoly,
    dtMagicWand,
    dtPen,
    dtLine,
    dtRect,
    dtFillRect,
    dtCircle,
    dtFillCircle,
    dtFill,
    dtReplace,
    dtText,
    dtColorWand,
    dtSpline
};

class TToolSettings : public QObject {
    Q_OBJECT
public:
    explicit TToolSettings(TColorState& colors, QObject* parent = nullptr);
    ~TToolSettings() override;

    uint8_t Tool() const { return FTool; }
    // Tells toolChanging (while the old tool is still current), then toolChanged.
    void SetTool(uint8_t tool);
    // The cursor slot of the current tool; -1 for the system I-beam, 0 for the arrow.
    int ToolCursor() const;
    QCursor ToolCursorShape() const;
    // The drag rectangle of the current tool is drawn as an oval.
    bool OvalFeedback() const;

    // The pen brush cropped to its set pixels (1 bit); empty when the brush image has none.
    TDIBSurface& PenBrush();
    // Where the cropped brush's top-left lies relative to the stamped pixel, and its size.
    static inline TPoint BrushOffset{-15, -15};
    static inline TPoint BrushSize{32, 32};

    // The tile pattern for the stack's depth and palette in the first and second colour; nullptr without
    // a stack. force rebuilds it even when nothing changed.
    TTileDIB* TilePattern(TFastLayerList* stack);
    TTileDIB* BuildTilePattern(TFastLayerList* stack, int32_t first, int32_t second, bool force);
    // The pattern's colours or image changed: it is rebuilt when next asked for.
    void TileChanged() { FTileDirty = true; }

    // 0 Normal, 1 Clear, 2 Opacity as chosen; each mode keeps its own opacity in the colour state.
    uint8_t ChosenPaintMode() const { return FPaintMode; }
    // The mode in effect on layer: Normal on a layer without alpha.
    uint8_t PaintModeOn(TCustomLayer* layer) const;
    void SetPaintMode(uint8_t mode);

    // The built-in pen (32 x 32) and tile (16 x 16) images, then the bitmaps of the pen folder of those
    // sizes; unreadable files are skipped. The colour state holds the lists.
    void ReloadPenTiles();

signals:
    void toolChanging(uint8_t from, uint8_t to);
    void toolChanged(uint8_t tool);
    // Before the brush is rebuilt for another pen image.
    void penChanging();
    void paintModeChanged(uint8_t mode);

private:
    void PenChanged();

    TColorState& FColors;
    uint8_t FTool = dtZoom;
    uint8_t FPaintMode = 0;
    bool FPenDirty = true;
    bool FTileDirty = true;
    std::unique_ptr<TDIBSurface> FPenBrush;
    std::unique_ptr<TTileDIB> FTilePattern;
    // The colours the pattern was built from: another pair rebuilds it even when nobody said so.
    int32_t FTileFirst = -2;
    int32_t FTileSecond = -2;
};

} // namespace vell
