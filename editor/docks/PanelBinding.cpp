/*
 * Copies a document's layers and frames into the rows and cells of two list controls and draws
 * their small pictures. Both fills take the same path: mark the control as updating, clear it, add
 * bound entries, rearrange, pick the active entry, lift the mark. Rows get their picture while
 * being filled; cells are painted later through DrawFrameThumbnail, which checks the frame again.
 */
#include "editor/docks/PanelBinding.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "raster/DIBSurface.h"

#include <QPainter>

#include <algorithm>

namespace vell {

QImage SurfaceThumbnail(TDIBSurface* surface, int32_t width, int32_t height) {
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_RGB888);
    image.fill(Qt::white);
    if (!surface || surface->Width <= 0 || surface->Height <= 0) return image;
    const int64_t sw = surface->Width;
    const int64_t sh = surface->Height;
    // Pinned once, so that no sample below takes the swap lock.
    surface->GetPBitsReadOnly();
    for (int32_t y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        // Samples the middle of each target pixel: 4 source rows into 2 give rows 1 and 3. The
        // result stays below sh, and the 64-bit sh keeps the product from overflowing.
        const auto sy = static_cast<int32_t>((2 * y + 1) * sh / (2 * image.height()));
        for (int32_t x = 0; x < image.width(); ++x) {
            const auto sx = static_cast<int32_t>((2 * x + 1) * sw / (2 * image.width()));
            uint8_t r, g, b;
            surface->PixelToRGB(surface->GetPixelFast(sx, sy), r, g, b);
            line[3 * x] = r;
            line[3 * x + 1] = g;
            line[3 * x + 2] = b;
        }
    }
    return image;
}

bool LayerAlphaMark(TCustomLayer& layer) {
    const int32_t opacity = layer.GetAlpha();
    return layer.HasAlpha() || (opacity > 0 && opacity < 255);
}

void DrawLayerThumbnail(TQrLayerBtn& row) {
    QImage& picture = row.GetThumbnail();
    // picture refers to the row's own image, so its size is read before the new image replaces it
    // and the thumbnail keeps its dimensions.
    picture =
        SurfaceThumbnail(row.Layer ? row.Layer->GetSurface() : nullptr, picture.width(), picture.height());
    row.RepaintThumbnail();
}

void FillLayerRows(TQrLayerListBox& box, TFastLayerList* stack, int32_t current) {
    box.SetUpdating(true);
    box.Clear();
    TQrLayerBtn* active = nullptr;
    // i counts every layer, n only the rows made. With a temporary layer at index 1, current 1
    // selects layer 2.
    for (int32_t i = 0, n = 0; stack && i < stack->Count(); ++i) {
        TCustomLayer* layer = stack->GetLayer(i);
        if (!layer || layer->Temporary) continue;
        TQrLayerBtn* row = box.AddButton(false);
        row->Layer = layer;
        row->SetCaption(QString::fromStdString(layer->Name));
        row->SetLayerVisible(layer->Visible);
        row->SetLock(layer->Lock);
        row->SetAlpha(LayerAlphaMark(*layer));
        DrawLayerThumbnail(*row);
        if (n++ == current) active = row;
    }
    box.Rearrange();
    box.SetActive(active);
    box.SetUpdating(false);
}

void FillFrameCells(TQrFrameListBox& strip, TFrameList* doc) {
    strip.Updating = true;
    strip.Clear();
    for (int32_t i = 0; doc && i < doc->Count(); ++i) {
        TQrFrameBtn* cell = strip.AddButton(false);
        cell->Frame = doc->GetFrameRaw(i);
        // A missing frame still gets a cell, so cell numbers keep matching frame numbers for the
        // SetActive below.
        if (cell->Frame) cell->SetCaption(QString::fromStdString(cell->Frame->GetDisplayName()));
    }
    strip.Rearrange();
    strip.ClearSelection();
    if (doc) strip.SetActive(strip.GetButton(doc->CurrentFrame));
    strip.Updating = false;
}

void DrawFrameThumbnail(TQrFrameBtn& cell, const QRect& rect, TFrameList* doc) {
    QPainter* canvas = cell.GetCanvas();
    // The cell may outlive its frame's place in the document, so index and owner are checked
    // before the layers are used.
    if (!canvas || !doc || !cell.Frame || cell.Frame->GetIndex() < 0 || cell.Frame->Owner != doc) return;
    TFastLayerList* stack = cell.Frame->Layers.get();
    if (!stack || !stack->Composite) return;
    TDIBSurface* composite = stack->Composite->GetSurface();
    if (!composite || composite->Width <= 0 || composite->Height <= 0) return;
    canvas->drawImage(rect, SurfaceThumbnail(composite, rect.width(), rect.height()));
}

} // namespace vell
