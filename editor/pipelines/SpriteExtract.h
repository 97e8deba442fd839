#pragma once
// The work of the sprite window without a window: the sheet read from a file or the clipboard, the
// detection with its ordering and pictures (run on a worker thread, which makes QImages only), the
// list of sprites the user checks, reorders and merges, and the sprites turned into frames or into
// numbered files.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "editor/pipelines/ExportFrames.h"
#include "platform/Geometry.h"
#include "raster/DIBSurface.h"

namespace vell {

class TFrameList;

// Where the background comes from: the alpha channel, or the colour of a corner.
enum TSpriteBackground : int32_t { sbAlpha = 0, sbTopLeft, sbTopRight, sbBottomLeft, sbBottomRight };

// Side of the list's pictures.
constexpr int32_t SpriteThumbnailSize = 48;

// ---- the sheet

// An alpha plane that is the same everywhere tells no shape apart (a picture pasted from another
// program comes with 255 everywhere): it is dropped.
void DropConstantAlpha(TDIBSurface& surface);
// Frame 0 of an image file: its one layer with its alpha, or the visible layers of a layered image
// flattened with their alpha. A clip asks for one frame. The reader's errors pass on; a file that
// gives no picture raises "Cannot load image".
void LoadSpriteSheetFile(const std::string& fileName, TDIBSurface& sheet);
// The clipboard's frames (frame 0 flattened) before its bitmap; false when it holds neither.
bool LoadSpriteSheetClipboard(TDIBSurface& sheet);
// Whether the clipboard holds either (answered from the clipboard cache).
bool SpriteSheetOnClipboard();

// ---- detection

struct TSpriteDetectSettings {
    int32_t Background = sbTopLeft;
    int32_t Distance = 1;
    int32_t MinWidth = 8;
    int32_t MinHeight = 8;
};

struct TSprite {
    // In sheet coordinates.
    TRect Rect;
    // The sprite's own pixels on the background: 24 bits with an alpha plane when the sheet had alpha,
    // else the sheet's depth and colour table.
    std::unique_ptr<TDIBSurface> Surface;
    // The sprite over transparency (the previews draw it), and the list's picture.
    QImage Picture;
    QImage Thumbnail;
    bool Checked = true;
};

struct TSpriteExtraction {
    std::vector<TSprite> Sprites;
    int32_t Background = sbTopLeft;
    // The background's raw value in the sprites' depth (0 for the alpha channel).
    uint32_t BackgroundValue = 0;
    // 0 done, 1 stopped (the sprites found so far), 2 failed (the same, with Error).
    int32_t Result = 0;
    std::string Error;
};

// Sorts rectangles into reading order: rectangles whose rows overlap, directly or through others, form
// one band; bands go top to bottom, and within a band rectangles go left to right (then top to
// bottom). Returns the indexes in that order; equal places keep their order.
std::vector<size_t> OrderSpritesByPlace(const std::vector<TRect>& rects);

// The sprite as 24 bits with an alpha plane: with a corner colour, alpha 0 where the pixel is the
// background value and the sprite's own alpha (else 255) elsewhere; with the alpha channel, the
// sprite's alpha plane (false without one).
bool MakeSpriteAlphaImage(TDIBSurface& sprite, int32_t background, uint32_t backgroundValue,
                          TDIBSurface& image);
// The picture and thumbnail of a sprite (empty images when MakeSpriteAlphaImage gives none).
void MakeSpritePictures(TSprite& sprite, int32_t background, uint32_t backgroundValue);
// A 24-bit surface with an alpha plane as an ARGB image; without a plane opaque.
QImage SurfaceToArgb(TDIBSurface& surface);

// The worker's job, on any thread: a copy of the sheet (with alpha in the fourth byte when it has
// alpha), the background from the settings, the detection, the order and the pictures. percent is
// reported as it changes; abort stops at the next row (or inside a large group) with what was found.
TSpriteExtraction ExtractSprites(TDIBSurface& sheet, const TSpriteDetectSettings& settings,
                                 const std::atomic<bool>* abort,
                                 const std::function<void(int32_t)>& onProgress);

// ---- the list

struct TSpriteFrameLayout {
    // 0 left, 1 centre, 2 right; 0 top, 1 middle, 2 bottom.
    int32_t AlignHorz = 1;
    int32_t AlignVert = 1;
};

struct TSpriteExportOptions {
    std::string Prefix;
    // One of ExportExtensions (any case).
    std::string Extension = ".png";
    int32_t Digits = 0;
    int64_t StartNumber = 1;
    TExportFormatOptions Formats;
    TSpriteFrameLayout Layout;
    // Numbered backups of every file about to be overwritten.
    bool Backup = true;
};

class TSpriteList {
public:
    void Assign(TSpriteExtraction&& extraction);
    void Clear();
    int32_t Count() const { return static_cast<int32_t>(FSprites.size()); }
    TSprite& Item(int32_t row) { return FSprites.at(static_cast<size_t>(row)); }
    const TSprite& Item(int32_t row) const { return FSprites.at(static_cast<size_t>(row)); }
    int32_t Background() const { return FBackground; }
    uint32_t BackgroundValue() const { return FBackgroundValue; }
    // The rows of the checked sprites, in list order.
    std::vector<int32_t> CheckedRows() const;

    // rows: selected rows, any order. Each moves one place, the block keeping its order; nothing moves
    // (false) when the first (last) row is selected.
    bool MoveUp(std::vector<int32_t> rows);
    bool MoveDown(std::vector<int32_t> rows);
    // The checked ones of rows become one sprite over the union of their rectangles, earlier rows
    // drawn over later ones, in the place of the first of them; the others leave the list. Unchecked
    // rows stay as they are. Returns the merged sprite's row, -1 when fewer than two were checked.
    int32_t Merge(std::vector<int32_t> rows);

    // Fills doc (its frame 0 is reused) with the checked sprites as frames of the largest sprite's size,
    // or (n >= 0) with the n-th checked sprite alone at its own size. The background colour becomes
    // the DefBGCol setting; a sprite without alpha gives its frame the background as transparent colour.
    void BuildFrames(TFrameList& doc, int32_t n, const TSpriteFrameLayout& layout) const;
    // Writes the checked sprites to folder as prefix + number + extension, one file each; returns the
    // paths written. A type the writers cannot write as a single image, or a write that fails, raises
    // EExportError naming it; the files before it stay.
    std::vector<std::string> Export(const std::string& folder, const TSpriteExportOptions& options) const;

private:
    std::vector<TSprite> FSprites;
    int32_t FBackground = sbTopLeft;
    uint32_t FBackgroundValue = 0;
};

} // namespace vell
