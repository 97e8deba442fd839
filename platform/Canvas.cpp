/*
 * Collects drawing in a 32-bit pixel shadow that a begin handler fills in and an end handler
 * receives. Drawing calls open the session through Begin on demand; Flush closes it and hands the
 * shadow over, while Discard closes it without calling the end handler. The painter is made on the
 * first call to Painter, so DrawPixels alone works without a GUI layer.
 */
#include "platform/Canvas.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/Exceptions.h"
#include "platform/GuiLayer.h"

namespace vell {

void TCanvasShadow::SetSize(int32_t width, int32_t height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    const uint64_t count = uint64_t(width) * uint64_t(height);
    // The cap is 2^30 pixels, so 32768 x 32768 just passes; throwing here leaves the old size and
    // pixels unchanged.
    if (count > (uint64_t(1) << 32) / sizeof(uint32_t)) throw std::bad_alloc();
    Pixels.resize(static_cast<size_t>(count));
    Width = width;
    Height = height;
}

TCanvas::TCanvas() = default;

TCanvas::TCanvas(TBeginHandler onBegin, TEndHandler onEnd)
    : FOnBegin(std::move(onBegin)), FOnEnd(std::move(onEnd)) {}

TCanvas::~TCanvas() {
    Discard();
}

void TCanvas::SetHandlers(TBeginHandler onBegin, TEndHandler onEnd) {
    FOnBegin = std::move(onBegin);
    FOnEnd = std::move(onEnd);
}

void TCanvas::Begin() {
    if (FActive) return;
    FShadow = TCanvasShadow{};
    if (FOnBegin) FOnBegin(FShadow);
    // With no handler, or a pixel count that disagrees with the size, one opaque black pixel
    // stands in, so drawing has a valid buffer.
    if (FShadow.Width <= 0 || FShadow.Height <= 0 ||
        FShadow.Pixels.size() != static_cast<size_t>(FShadow.Width) * static_cast<size_t>(FShadow.Height)) {
        FShadow.SetSize(1, 1);
        FShadow.Pixels[0] = 0xFF000000u;
    }
    FActive = true;
}

QPainter& TCanvas::Painter() {
    Begin();
    if (!FPainter) {
        TGuiLayer* gui = GuiLayer();
        if (gui != nullptr) FPainter = gui->NewCanvasPainter(FShadow);
        if (!FPainter) throw EInvalidGraphicOperation("Drawing on a canvas needs the window program's libraries");
    }
    return FPainter->Painter();
}

void TCanvas::DrawPixels(const TRect& rect, const uint32_t* pixels, int32_t width, int32_t height) {
    if (pixels == nullptr || width <= 0 || height <= 0 || rect.Width() <= 0 || rect.Height() <= 0) return;
    Begin();
    if (FPainter) {
        FPainter->DrawPixels(rect.Left, rect.Top, rect.Width(), rect.Height(), pixels, width, height);
        return;
    }
    // Nearest neighbour, each target pixel taking the source pixel under its centre, stepped in 16.16
    // fixed point with the step cut towards zero exactly as the painter steps, so both give the same
    // pixels at every scale.
    const int64_t stepX = static_cast<int64_t>(65536.0 / (double(rect.Width()) / width));
    const int64_t stepY = static_cast<int64_t>(65536.0 / (double(rect.Height()) / height));
    const int32_t x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, FShadow.Width);
    const int32_t y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, FShadow.Height);
    if (x0 >= x1 || y0 >= y1) return;
    // Stretching 2 pixels to 4 gives a step of 32768 and a start of 16383, so fx >> 16 runs 0, 0,
    // 1, 1. The -1 makes a centre exactly on a source boundary take the lower pixel.
    const int64_t startX = static_cast<int64_t>(std::ceil((x0 + 0.5 - rect.Left) * double(stepX))) - 1;
    int64_t fy = static_cast<int64_t>(std::ceil((y0 + 0.5 - rect.Top) * double(stepY))) - 1;
    for (int32_t y = y0; y < y1; ++y, fy += stepY) {
        const int64_t sy = std::min<int64_t>(fy >> 16, height - 1);
        const uint32_t* from = pixels + static_cast<size_t>(sy) * static_cast<size_t>(width);
        uint32_t* to = FShadow.Row(y);
        int64_t fx = startX;
        for (int32_t x = x0; x < x1; ++x, fx += stepX) {
            const uint32_t p = from[std::min<int64_t>(fx >> 16, width - 1)];
            // Alpha is a switch, not a blend: zero keeps the target pixel, anything else is
            // written opaque.
            if ((p >> 24) != 0) to[x] = p | 0xFF000000u;
        }
    }
}

void TCanvas::Flush() {
    if (!FActive) return;
    if (FPainter) {
        FPainter->End();
        FPainter.reset();
    }
    // Cleared before the handler runs, so if that throws, the next Begin still starts afresh.
    FActive = false;
    if (FOnEnd) FOnEnd(FShadow);
    FShadow = TCanvasShadow{};
}

void TCanvas::Discard() {
    if (!FActive) return;
    if (FPainter) {
        FPainter->End();
        FPainter.reset();
    }
    FActive = false;
    FShadow = TCanvasShadow{};
}

} // namespace vell
