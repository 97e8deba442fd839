#pragma once
// The Fill command's engine: a layer filled where an area mask is set, with a colour pattern, an image
// from a file or the clipboard (tiles, bricks, a random scatter or a 9-slice frame), or cleared.
#include <cstdint>
#include <memory>
#include <string>

#include "document/TileDIB.h"

namespace vell {

class TCustomLayer;

enum TFillContent : uint8_t { fcColor = 0, fcFile = 1, fcClipboard = 2, fcClear = 3 };
enum TFillArrangement : uint8_t { faTile = 0, faBrick = 1, faRandom = 2, faNineSlice = 3 };

struct TFillParams {
    // 1 bit, the layer's size: where the fill applies.
    TDIB* AreaMask = nullptr;
    uint8_t Content = fcColor;
    // The 9-slice borders in pattern pixels.
    int32_t BorderLeft = 0;
    int32_t BorderRight = 0;
    int32_t BorderTop = 0;
    int32_t BorderBottom = 0;
    // 0 stretch, 1 tiled.
    uint8_t SliceMode = 0;
    bool EmptyCellsOnly = false;
    int32_t CellWidth = 32;
    int32_t CellHeight = 32;
    // 0 free random placement; 1 .. 9 snap to the grid, aligned top-left .. bottom-right in the cell.
    uint8_t Alignment = 0;
    bool PreserveTransparency = false;
    // 1 .. 255.
    int32_t Opacity = 255;
    // Images crossing the area's edge are drawn cut; off: only whole images (and whole cells).
    bool Clipping = true;
    // Percent.
    double Amount = 100;
    int32_t OffsetY = 0;
    int32_t OffsetX = 0;
    int32_t RowSpacing = 0;
    int32_t ColumnSpacing = 0;
    uint8_t Arrangement = faTile;
    std::string FileName;
    // 1 bit, the layer's size, all zeros on entry: pixels already painted by this fill.
    TDIB* DoneMask = nullptr;
    // Contents 0 and 3: the colour (or gradation) tile at the layer's depth, with an optional mask.
    TTileDIB* ColorPattern = nullptr;
    // The scatter's random source; 0 a new one every time (the dialog's Regenerate).
    uint32_t RandomSeed = 0;
};

class TFrameList;

// The pattern of content 1 (the file) or 2 (the clipboard: the private layer block, else a bitmap) as
// the one composed frame of doc, an empty document; false when there is none. fromLayerBlock tells
// that it came from the layer block. The layer block that cannot be read raises "Cannot load image".
bool LoadFillDocument(TFrameList& doc, uint8_t content, const std::string& fileName,
                      bool* fromLayerBlock = nullptr);

// An empty surface kept in memory, for work that lasts one call.
std::unique_ptr<TDIBSurface> ScratchSurface();

// Clears every bit of mask (1 bit) where tileMask (1 bit), laid repeatedly from 0, 0, is clear.
void ClearOutsideTiledMask(TDIB& mask, TDIB& tileMask);

// The pattern image of contents 1 and 2 at the layer's depth, its 8-bit alpha image and its transparent
// colour (a raw value of the image, -1 none). Empty when the file gives nothing. The clipboard's layer
// block that cannot be read raises "Cannot load image".
void LoadFillImage(std::unique_ptr<TDIBSurface>& image, std::unique_ptr<TDIBSurface>& alphaImage,
                   uint8_t content, int32_t& transColor, const std::string& fileName, TCustomLayer& layer);

} // namespace vell
