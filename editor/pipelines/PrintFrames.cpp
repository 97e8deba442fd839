/*
 * Draws a document's frames into grid cells with QPainter, on a paged device or into a preview
 * image. PrintPreview and PrintFrames both hand their painter to DrawPage, so the preview and the
 * print share one layout. DrawPage asks TPrintRange::FrameAt which frame a cell holds and CellRect
 * where that cell lies. The remaining functions are plain arithmetic for page sizes and units and
 * keep no state.
 */
#include "editor/pipelines/PrintFrames.h"

#include <algorithm>

#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "platform/MathUtil.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"

namespace vell {

namespace {

[[noreturn]] void RaiseCannotPrint() {
    throw EPrintError(LangOr("Print", "CannotStart", "Printing could not start."));
}

QImage CompositeImage(TFrameList& doc, int32_t index) {
    QImage image;
    doc.GetFrameRaw(index)->Layers->Composite->Surface->AssignToBitmap(image);
    return image;
}

// Cell col, row of a grid of columns x rows stretched over place, on whole pixels so that
// neighbouring cells share their edges.
QRect CellRect(const QRect& place, int32_t col, int32_t row, int32_t columns, int32_t rows) {
    // Edge i is extent * i / n rounded to nearest, in 64 bits so the product cannot overflow. A
    // width of 10 in 3 columns has edges 0, 3, 7 and 10, so the cells are 3, 4 and 3 wide and
    // leave no gap.
    const auto edge = [](int32_t origin, int32_t extent, int32_t i, int32_t n) {
        return origin + static_cast<int32_t>((int64_t(extent) * i * 2 + n) / (int64_t(n) * 2));
    };
    const int32_t x0 = edge(place.left(), place.width(), col, columns);
    const int32_t x1 = edge(place.left(), place.width(), col + 1, columns);
    const int32_t y0 = edge(place.top(), place.height(), row, rows);
    const int32_t y1 = edge(place.top(), place.height(), row + 1, rows);
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

void DrawPage(QPainter& painter, TFrameList& doc, const TPrintRange& range, int32_t page,
              const QRect& place) {
    painter.fillRect(place, Qt::white);
    for (int32_t cell = 0; cell < range.Cells(); ++cell) {
        const int32_t frame = range.FrameAt(page, cell);
        // Frame numbers rise with the cell, so the first one past the range or the document ends
        // the page; the cells after it stay white.
        if (frame < 0 || frame >= doc.Count()) break;
        const int32_t columns = std::max(range.Columns, 1);
        const QRect target =
            CellRect(place, cell % columns, cell / columns, columns, std::max(range.Rows, 1));
        // A cell rounds to nothing when the grid has more columns or rows than place has pixels.
        if (!target.isEmpty()) painter.drawImage(target, CompositeImage(doc, frame));
    }
}

} // namespace

TPrintMetrics PrintMetricsOf(const QPageLayout& layout, int32_t resolution) {
    const QRect paper = layout.fullRectPixels(resolution);
    const QRect page = layout.paintRectPixels(resolution);
    return {paper.width(),
            paper.height(),
            page.width(),
            page.height(),
            page.left() - paper.left(),
            page.top() - paper.top(),
            resolution,
            resolution};
}

int32_t UnitToPixels(double value, TPrintUnit unit, int32_t dpi) {
    return Round((unit == TPrintUnit::Millimetre ? value * 0.0394 : value) * dpi);
}

double PixelsToUnit(int32_t pixels, TPrintUnit unit, int32_t dpi) {
    const double inches = dpi > 0 ? double(pixels) / dpi : 0.0;
    return unit == TPrintUnit::Millimetre ? inches * 25.4 : inches;
}

int32_t TPrintRange::FrameAt(int32_t page, int32_t cell) const {
    if (cell < 0 || cell >= Cells()) return -1;
    // With frames 3 to 8 in a 2 x 2 grid, page 1 cell 1 gives 2 + 4 + 1 = 7, the last index; cell
    // 2 gives 8 and so -1.
    const int32_t frame = First() + page * Cells() + cell;
    return frame <= Last() ? frame : -1;
}

QSize PrintPageSize(TFrameList& doc, const TPrintRange& range) {
    if (doc.Count() == 0) return {};
    TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
    return {range.Columns * stack.GetWidth(), range.Rows * stack.GetHeight()};
}

QSize PrintSizeMaxima(QSize image, QSize area, bool keepAspect) {
    if (!keepAspect || image.isEmpty()) return area;
    // The larger ratio decides: 400 x 200 in 100 x 100 gives g = 4 and a size of 100 x 50.
    const double g = std::max(double(image.width()) / area.width(), double(image.height()) / area.height());
    return {Round(image.width() / g), Round(image.height() / g)};
}

QSize PrintFullPageSize(QSize image, QSize area, bool keepAspect) {
    if (!keepAspect || image.isEmpty()) return area;
    // A ratio above 1 enlarges: 50 x 20 in 100 x 100 gives f = 2 and 100 x 40.
    const double f = std::min(double(area.width()) / image.width(), double(area.height()) / image.height());
    return {Round(f * image.width()), Round(f * image.height())};
}

QImage PrintPreview(TFrameList& doc, const TPrintRange& range, int32_t page, int32_t maxSide) {
    const QSize whole = PrintPageSize(doc, range);
    if (whole.isEmpty()) return {};
    const double scale = std::min(1.0, double(maxSide) / std::max(whole.width(), whole.height()));
    // The lower bound of 1 keeps a very thin page drawable: 1000 x 1 with maxSide 100 would
    // otherwise round to a height of 0.
    QImage preview(std::max(1, Round(whole.width() * scale)), std::max(1, Round(whole.height() * scale)),
                   QImage::Format_RGB32);
    QPainter painter(&preview);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
    DrawPage(painter, doc, range, page, preview.rect());
    return preview;
}

void PrintFrames(TFrameList& doc, QPagedPaintDevice& device, const TPrintJob& job) {
    const int32_t pages = job.Range.PageCount();
    const int32_t copies = job.DeviceCopies ? 1 : std::max(job.Copies, 1);
    const int32_t total = pages * copies;
    if (doc.Count() == 0 || total <= 0) return;
    QPainter painter;
    if (!painter.begin(&device)) RaiseCannotPrint();
    // Pixel art: each image pixel a sharp block, and never JPEG-compressed on its way to the device.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    for (int32_t done = 0; done < total; ++done) {
        // For 3 pages and 2 copies, collated order is 0 1 2 0 1 2, otherwise 0 0 1 1 2 2.
        const int32_t page = job.Collate ? done % pages : done / copies;
        // begin() already opened the first page, so a new one is requested only between pages.
        if (done > 0 && !device.newPage()) {
            painter.end();
            RaiseCannotPrint();
        }
        DrawPage(painter, doc, job.Range, page, job.Place);
        if (job.OnProgress) job.OnProgress(static_cast<int32_t>(int64_t(done + 1) * 100 / total));
    }
    if (!painter.end()) RaiseCannotPrint();
}

} // namespace vell
