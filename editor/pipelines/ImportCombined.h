#pragma once
// One image (a sheet) cut into frames of equal cells: reading the sheet from a file or the clipboard,
// measuring a cut against the limits, and the cut itself. Windowless: the import window chooses the
// cells, the document window shows the result.
#include <cstdint>
#include <string>

#include "editor/pipelines/ImportFiles.h"

namespace vell {

class TDIBSurface;
class TFrameList;

// Where the sheet comes from. A flag of its own: every path, "/Clipboard" too, may name a file.
enum class TImportSourceKind : uint8_t { None, File, Clipboard };

// The frame of an AVI clip chosen when the sheet was first read, so a second read takes it unasked.
struct TAviChoice {
    uint8_t Mode = 0;
    int32_t StartFrame = 0;
    int32_t EndFrame = 0;
    float RateFactor = 1.0f;
};

// A cut makes at most this many frames (each frame is a layer stack of its own, some 12 KB besides its
// pixels): 8 x 8 tiles of a 1024 x 1024 sheet.
constexpr int64_t MaxSheetFrames = 16384;

struct TSheetCut {
    int32_t Columns = 0;
    int32_t Rows = 0;
    int64_t Frames() const { return int64_t(Columns) * Rows; }
};

// The whole cells of cellWidth x cellHeight in a sheet of width x height (none for a side below 1).
TSheetCut MeasureSheetCut(int32_t width, int32_t height, int32_t cellWidth, int32_t cellHeight);

// Why the cut cannot be made, empty when it can: a cell side below 1, no whole cell, more than
// MaxSheetFrames frames, or frames whose layers (layers pixel layers and the composite each, at depth
// bits, alphaLayers of them with an alpha plane) need more than MaxImportPixelMemory.
std::string SheetCutRefusal(int32_t width, int32_t height, int32_t depth, int32_t layers, int32_t alphaLayers,
                            int32_t cellWidth, int32_t cellHeight);
// The same for frame 0 of a sheet document.
std::string SheetCutRefusal(TFrameList& sheet, int32_t cellWidth, int32_t cellHeight);

// The picture the import window shows and measures. File: the file read (an AVI clip asks for one
// frame and avi keeps the choice, mode 3), frame 0's composite. Clipboard: the frames of the private
// frame format (frame 0 rendered as one picture), else the clipboard bitmap. False, with surface left
// alone, when there is nothing (an empty clipboard, a cancelled choice); a file that cannot be read
// raises its reader's reason.
bool LoadImportSource(TImportSourceKind kind, const std::string& path, TDIBSurface& surface, TAviChoice& avi);

// Reads the sheet file into sheet with the AVI frame chosen before (avi.Mode 0 asks again).
void ReadSheetFile(TFrameList& sheet, const std::string& fileName, const TAviChoice& avi,
                   const TImportProgress& progress = {});

// Fills doc with the whole cells of frame 0 of sheet, row by row from the top, left to right, one
// frame each named "Frame%d" from 1, every pixel layer cut with its alpha plane and values; the
// frames take the sheet frame's palette, delay, disposal and transparent colour. doc's frame 0 is
// used first (made, or resized to the cell, when needed). A refused cut raises EImportError with
// SheetCutRefusal's reason before doc is touched.
void CutSheetIntoFrames(TFrameList& doc, TFrameList& sheet, int32_t cellWidth, int32_t cellHeight);

} // namespace vell
