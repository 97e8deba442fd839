#pragma once
// What a change of a document touched, as the document window and the panels that follow it read it:
// the undo steps' UndoRefreshFlags in the low bits, and the shell's own bits above them for changes a
// step does not describe (or that happen outside the history).
#include "document/CustomUndo.h"

#include <cstdint>

namespace vell {

using TViewChange = uint32_t;
// Pixels of the shown frame: the canvas, the loupe and the preview.
constexpr TViewChange vcCanvas = 1u << 16;
// The selection or its outline.
constexpr TViewChange vcSelection = 1u << 17;
// The history list and the caption.
constexpr TViewChange vcHistory = 1u << 18;
// The layer rows (names, marks, thumbnails) and the thumbnail of every frame cell.
constexpr TViewChange vcThumbnails = 1u << 19;
// A view setting (grid, onion skins, colours of the view): the canvas only.
constexpr TViewChange vcView = 1u << 20;
// The onion skins: the neighbours' pictures and the shown frame's transparent pixels, over the whole image.
constexpr TViewChange vcOnion = 1u << 21;
// Colours the image shows: a palette the document announced (its frames' composites, the overlay, the
// rows and the cells), or the drawing colours and opacity (the tile pattern, the text being written). It
// waits while the main window is busy filling a document.
constexpr TViewChange vcColors = 1u << 22;
// The window shows another frame, or another layer is current: the strip's active cell, the layer rows,
// the canvas and whatever shows the shown frame (loupe, status bar, palette of the frame).
constexpr TViewChange vcCurrentFrame = 1u << 23;
constexpr TViewChange vcCurrentLayer = 1u << 24;
// Frames were added or removed, or the document was filled anew: the frame count on the status bar.
constexpr TViewChange vcFrames = 1u << 25;
// Composites the document called stale: each is built again over its stale part, which the canvas (for
// the shown frame), the rows and the cells then show.
constexpr TViewChange vcStale = 1u << 26;
// Composites built again outside a refresh: the canvas redraws the announced part of the shown frame.
constexpr TViewChange vcRebuilt = 1u << 27;

} // namespace vell
