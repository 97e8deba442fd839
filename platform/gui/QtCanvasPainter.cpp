/*
 * Lets a QPainter draw straight into a canvas shadow's pixel buffer by wrapping that buffer in a
 * QImage. The shadow must outlive the painter and its buffer must not be reallocated meanwhile,
 * since the image holds only a pointer to it.
 */
#include "platform/gui/QtGui.h"

#include <QImage>
#include <QPainter>

#include "platform/Canvas.h"

namespace vell {

namespace {

// A QPainter on a 32-bit image over the shadow's own pixels: nothing is copied either way.
class TQtCanvasPainter : public TCanvasPainter {
public:
    explicit TQtCanvasPainter(TCanvasShadow& shadow)
        : FImage(reinterpret_cast<uchar*>(shadow.Pixels.data()), shadow.Width, shadow.Height,
                 static_cast<qsizetype>(shadow.Width) * 4, QImage::Format_RGB32),
          FPainter(&FImage) {}

    QPainter& Painter() override { return FPainter; }

    void DrawPixels(int32_t left, int32_t top, int32_t width, int32_t height, const uint32_t* pixels,
                    int32_t pixelWidth, int32_t pixelHeight) override {
        // Rows are taken as packed, pixelWidth * 4 bytes each; widening before the multiplication
        // keeps it from overflowing int.
        const QImage picture(reinterpret_cast<const uchar*>(pixels), pixelWidth, pixelHeight,
                             static_cast<qsizetype>(pixelWidth) * 4, QImage::Format_ARGB32);
        // Plain pixel replication, as colour-on-colour stretching does.
        const bool smooth = FPainter.testRenderHint(QPainter::SmoothPixmapTransform);
        FPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        FPainter.drawImage(QRect(left, top, width, height), picture);
        FPainter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    }

    void End() override {
        // The check makes a second End do nothing.
        if (FPainter.isActive()) FPainter.end();
    }

private:
    // Declared before FPainter so that it is built first and destroyed last: a QPainter must not
    // outlive the image it paints on.
    QImage FImage;
    QPainter FPainter;
};

} // namespace

std::unique_ptr<TCanvasPainter> NewQtCanvasPainter(TCanvasShadow& shadow) {
    if (shadow.Width <= 0 || shadow.Height <= 0) return nullptr;
    return std::make_unique<TQtCanvasPainter>(shadow);
}

} // namespace vell
