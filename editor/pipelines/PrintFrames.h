#pragma once
// Printing a range of frames laid out in a grid, page after page, and the sizes the print window
// offers. Windowless: it prints on any paged device (a printer, a PDF writer) through one painter
// session, and answers in the device's pixels. Each frame is drawn straight into its cell on the
// device, so no image of the whole page is ever made; the preview is a small image of its own.
#include <cstdint>
#include <functional>

#include <QImage>

#include "platform/Exceptions.h"
#include "platform/Geometry.h"

class QPageLayout;
class QPagedPaintDevice;

namespace vell {

class TFrameList;

// What(): the language text Print/CannotStart.
VELL_DECLARE_ERROR(EPrintError, EVellError);

// The device's paper and printable area in device pixels, and its pixels per inch.
struct TPrintMetrics {
    int32_t PaperWidth = 0;
    int32_t PaperHeight = 0;
    int32_t PageWidth = 0;
    int32_t PageHeight = 0;
    // The printable area's corner from the paper's.
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
    int32_t DpiX = 0;
    int32_t DpiY = 0;
};
TPrintMetrics PrintMetricsOf(const QPageLayout& layout, int32_t resolution);

enum class TPrintUnit { Inch, Millimetre };
// Device pixels of a length; millimetres go through 0.0394 inch each.
int32_t UnitToPixels(double value, TPrintUnit unit, int32_t dpi);
double PixelsToUnit(int32_t pixels, TPrintUnit unit, int32_t dpi);

// Which frames go on which page.
struct TPrintRange {
    // Frame numbers from 1; an end before the start prints the start alone.
    int32_t StartFrame = 1;
    int32_t EndFrame = 1;
    int32_t Columns = 1;
    int32_t Rows = 1;

    int32_t First() const { return StartFrame - 1; }
    int32_t Last() const { return EndFrame - 1 > First() ? EndFrame - 1 : First(); }
    int32_t Cells() const { return (Columns > 1 ? Columns : 1) * (Rows > 1 ? Rows : 1); }
    int32_t PageCount() const { return (Last() - First() + Cells()) / Cells(); }
    // The frame in cell of page, -1 when that cell stays white.
    int32_t FrameAt(int32_t page, int32_t cell) const;
};

// The page image's size: the grid of cells of frame 0's size.
QSize PrintPageSize(TFrameList& doc, const TPrintRange& range);
// The largest size of the image's proportions within area (keepAspect), else area itself.
QSize PrintSizeMaxima(QSize image, QSize area, bool keepAspect);
// The size that fills area: scaled by the smaller ratio (keepAspect), else area itself.
QSize PrintFullPageSize(QSize image, QSize area, bool keepAspect);

// A picture of page at most maxSide pixels wide or high, in the page's proportions.
QImage PrintPreview(TFrameList& doc, const TPrintRange& range, int32_t page, int32_t maxSide);

struct TPrintJob {
    TPrintRange Range;
    // In device pixels within the printable area.
    QRect Place;
    int32_t Copies = 1;
    // The device makes the copies itself: every page is drawn once.
    bool DeviceCopies = false;
    // Copies page after page in order (else each page its copies in a row).
    bool Collate = true;
    // Percent of the pages drawn, after each page.
    std::function<void(int32_t percent)> OnProgress;
};

// Prints every page of job on device in one painter session, pixel art as it is: no smoothing, no
// lossy compression. Raises EPrintError when the device cannot start or finish printing.
void PrintFrames(TFrameList& doc, QPagedPaintDevice& device, const TPrintJob& job);

} // namespace vell
