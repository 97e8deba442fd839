#pragma once
// Filling the layer panel and the frame strip from a document, as their observer (DocumentPanels.h)
// does when the shown document or frame changes, and the thumbnails they show. The controls themselves stay
// ignorant of documents; these helpers only read the document.
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"

#include <QImage>

namespace vell {

class TDIBSurface;
class TFastLayerList;
class TFrameList;

// surface stretched into a width x height 24-bit image, nearest pixel (colour on colour). An empty
// surface gives a white image.
QImage SurfaceThumbnail(TDIBSurface* surface, int32_t width, int32_t height);

// Rows on: the alpha mark of a layer: its alpha plane in effect, or an opacity strictly between 0
// and 255.
bool LayerAlphaMark(TCustomLayer& layer);

// Redraws row's thumbnail from its layer (a white one without a layer).
void DrawLayerThumbnail(TQrLayerBtn& row);

// One row per non-temporary layer of stack from the bottom up, each bound to its layer with caption,
// visible mark, lock, alpha mark and thumbnail; the row of layer index current (counted among the
// non-temporary layers) becomes active. No events are raised. A nullptr stack leaves the panel empty.
void FillLayerRows(TQrLayerListBox& box, TFastLayerList* stack, int32_t current);

// One cell per frame of doc, bound to its frame and captioned with its display name; the current
// frame's cell becomes active. No events are raised. A nullptr doc leaves the strip empty.
void FillFrameCells(TQrFrameListBox& strip, TFrameList* doc);

// For the strip's OnDraw: the cell's frame composite stretched into rect, when the frame still
// belongs to doc.
void DrawFrameThumbnail(TQrFrameBtn& cell, const QRect& rect, TFrameList* doc);

} // namespace vell
