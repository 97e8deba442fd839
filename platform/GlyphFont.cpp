#include "platform/GlyphFont.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/MathUtil.h"

namespace vell {

namespace {

// Pixel sizes beyond this are refused: the glyph would not fit any surface anyway.
constexpr int MaxPixelSize = 32767;

bool HaveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

bool EnsureGuiApplication() {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (QCoreApplication::instance() == nullptr) {
        // Kept for the rest of the process and never destroyed: tearing it down among the other static
        // objects at exit would outlive Qt's own per-thread state. Arguments must outlive it.
        static int argc = 3;
        static char arg0[] = "vell";
        static char arg1[] = "-platform";
        static char arg2[] = "offscreen";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        static QGuiApplication* app = new QGuiApplication(argc, argv);
        (void)app;
    }
    return HaveGuiApplication();
}

struct TGlyphFont::TImpl {
    QFont Font;
    int Ascent = 0;
};

TGlyphFont::TGlyphFont(const std::string& name, int32_t height, uint8_t style) {
    if (!EnsureGuiApplication()) return;
    auto impl = std::make_unique<TImpl>();
    QFont& f = impl->Font;
    f.setFamily(QString::fromStdString(name));
    f.setBold((style & fsBold) != 0);
    f.setItalic((style & fsItalic) != 0);
    f.setUnderline((style & fsUnderline) != 0);
    f.setStrikeOut((style & fsStrikeOut) != 0);
    // Two-level glyphs: the smoothing, where wanted, is done by supersampling in the raster core.
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    int64_t cell = height == 0 ? DefaultGlyphCellHeight : height;
    int pixelSize;
    if (cell < 0) {
        pixelSize = static_cast<int>(std::min<int64_t>(-cell, MaxPixelSize));
    } else {
        // A cell height: scale the em so that ascent + descent come to the height asked for.
        constexpr int Reference = 1000;
        f.setPixelSize(Reference);
        const double refCell = QFontMetricsF(f).height();
        const double em = refCell > 0 ? double(std::min<int64_t>(cell, MaxPixelSize)) * Reference / refCell
                                      : double(std::min<int64_t>(cell, MaxPixelSize));
        pixelSize = std::clamp(Round(em), 1, MaxPixelSize);
    }
    f.setPixelSize(std::max(pixelSize, 1));
    impl->Ascent = QFontMetrics(f).ascent();
    FImpl = std::move(impl);
}

TGlyphFont::~TGlyphFont() = default;

bool TGlyphFont::Valid() const {
    return FImpl != nullptr;
}

bool TGlyphFont::Measure(uint32_t code, bool exact, int32_t& width, int32_t& height) const {
    width = height = 0;
    if (!FImpl || code == 0 || code > 0x10FFFF) return false;
    const char32_t ch = code;
    const QString s = QString::fromUcs4(&ch, 1);
    const QFontMetrics fm(FImpl->Font);
    width = fm.horizontalAdvance(s);
    height = fm.height() + (exact ? fm.lineWidth() : 0);
    return true;
}

void TGlyphFont::Render(uint32_t code, int32_t x, int32_t y, int32_t width, int32_t height,
                        std::vector<uint8_t>& mask) const {
    mask.assign(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), 0);
    if (!FImpl || width <= 0 || height <= 0 || code == 0 || code > 0x10FFFF) return;
    QImage image(width, height, QImage::Format_Grayscale8);
    if (image.isNull()) return;
    image.fill(0);
    {
        const char32_t ch = code;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setFont(FImpl->Font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(x, y + FImpl->Ascent), QString::fromUcs4(&ch, 1));
    }
    for (int32_t row = 0; row < height; ++row) {
        const uchar* src = image.constScanLine(row);
        uint8_t* dst = mask.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
        for (int32_t col = 0; col < width; ++col)
            dst[col] = src[col] >= 128 ? 1 : 0;
    }
}

} // namespace vell
