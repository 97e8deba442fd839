#include "platform/Canvas.h"

namespace vell {

TCanvas::~TCanvas() {
    Discard();
}

void TCanvas::SetHandlers(TBeginHandler onBegin, TEndHandler onEnd) {
    FOnBegin = std::move(onBegin);
    FOnEnd = std::move(onEnd);
}

QPainter& TCanvas::Painter() {
    if (!FPainter) {
        FShadow = QImage();
        if (FOnBegin) FOnBegin(FShadow);
        if (FShadow.isNull()) FShadow = QImage(1, 1, QImage::Format_RGB32);
        FPainter = std::make_unique<QPainter>(&FShadow);
    }
    return *FPainter;
}

void TCanvas::Flush() {
    if (!FPainter) return;
    FPainter->end();
    FPainter.reset();
    if (FOnEnd) FOnEnd(FShadow);
    FShadow = QImage();
}

void TCanvas::Discard() {
    if (!FPainter) return;
    FPainter->end();
    FPainter.reset();
    FShadow = QImage();
}

} // namespace vell
