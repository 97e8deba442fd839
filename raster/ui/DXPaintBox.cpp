/*
 * Turns a surface into a QImage and draws it in the control at a place and size worked out from
 * the current options. Setters store a value and call update(); the later paintEvent clips the
 * painter and calls Paint, which asks GetDrawRect for the target and DIBPicture for a fresh image.
 * No picture is kept between repaints, so pixels changed in place show at the next one.
 */
#include "raster/ui/DXPaintBox.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <QPaintEvent>
#include <QPainter>

#include "platform/MathUtil.h"

namespace vell {

namespace {

bool HasMasks(const TDIB& dib, uint32_t red, uint32_t green, uint32_t blue) {
    return dib.NowPixelFormat.RedMask == red && dib.NowPixelFormat.GreenMask == green &&
           dib.NowPixelFormat.BlueMask == blue;
}

} // namespace

// A picture is made on every repaint, so this stays cheap.
QImage DIBPicture(TDIB& dib) {
    const int32_t w = dib.Width, h = dib.Height;
    QImage::Format format = QImage::Format_RGB32;
    if (dib.BitCount == 1) format = QImage::Format_Mono;
    if (dib.BitCount == 4 || dib.BitCount == 8) format = QImage::Format_Indexed8;
    // Blue comes first in memory in both layouts, so 24-bit rows can be copied as they are.
    if (dib.BitCount == 24) format = QImage::Format_BGR888;
    // Other channel layouts are widened by the surface's own rule (ExpandChannel), as everywhere else.
    const bool unpack =
        dib.BitCount == 16 || (dib.BitCount == 32 && !HasMasks(dib, 0xFF0000, 0x00FF00, 0x0000FF));
    QImage picture(w, h, format);
    // QImage reports a failed allocation as a null image, and gives one for a zero size too; Paint
    // returns before it gets here with an empty surface.
    if (picture.isNull()) throw std::bad_alloc();
    if (dib.BitCount <= 8) {
        const TColorTable& table = dib.ImageColorTable();
        QList<QRgb> colors;
        // 4-bit pixels are widened to a byte each but still need only 16 colours, as their indexes
        // cannot pass 15.
        for (int32_t i = 0; i < (1 << dib.BitCount); ++i)
            colors.append(qRgb(table[size_t(i)].rgbRed, table[size_t(i)].rgbGreen, table[size_t(i)].rgbBlue));
        picture.setColorTable(colors);
    }
    // Counts only the bytes that hold pixels, without row padding: 10 pixels of 1 bit take 2
    // bytes, 5 of 24 bits take 15.
    const auto rowBytes = static_cast<size_t>((int64_t(w) * dib.BitCount + 7) / 8);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = dib.GetScanLineReadOnly(y);
        uchar* dst = picture.scanLine(y);
        if (unpack) {
            auto* out = reinterpret_cast<QRgb*>(dst);
            uint8_t r, g, b;
            for (int32_t x = 0; x < w; ++x) {
                uint32_t value = 0;
                std::memcpy(&value, src + int64_t(x) * (dib.BitCount / 8), size_t(dib.BitCount / 8));
                UnpackDIBPixel(dib.NowPixelFormat, value, r, g, b);
                out[x] = qRgb(r, g, b);
            }
        } else if (dib.BitCount == 4) {
            // The high half of a byte is the left pixel: x = 4 reads the top of byte 2, x = 5 its
            // bottom.
            for (int32_t x = 0; x < w; ++x)
                dst[x] = uchar((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
        } else if (dib.BitCount == 32) {
            // The fourth bytes are no part of the colour; the platform's format wants them opaque.
            auto* out = reinterpret_cast<QRgb*>(dst);
            std::memcpy(out, src, rowBytes);
            for (int32_t x = 0; x < w; ++x)
                out[x] |= 0xFF000000u;
        } else {
            std::memcpy(dst, src, rowBytes);
        }
    }
    return picture;
}

TPoint FitSize(int32_t width, int32_t height, int32_t areaWidth, int32_t areaHeight) {
    if (width <= 0 || height <= 0) return {0, 0};
    // The smaller ratio makes both sides fit, and it may exceed 1. 200 x 100 in 100 x 100 gives
    // 100 x 50; 1000 x 1 there gives a height of 0, which Paint skips.
    const float r = std::min(static_cast<float>(areaWidth) / static_cast<float>(width),
                             static_cast<float>(areaHeight) / static_cast<float>(height));
    return {Round(static_cast<double>(width) * r), Round(static_cast<double>(height) * r)};
}

TCustomDXPaintBox::TCustomDXPaintBox(QWidget* parent) : QWidget(parent), FDIB(std::make_unique<TDIB>()) {
    resize(105, 105);
}

TCustomDXPaintBox::~TCustomDXPaintBox() = default;

void TCustomDXPaintBox::SetDIB(TDIB& source) {
    if (&source == FDIB.get()) return;
    FDIB->Assign(&source);
    update();
}

void TCustomDXPaintBox::SetAutoStretch(bool value) {
    if (FAutoStretch == value) return;
    FAutoStretch = value;
    update();
}

void TCustomDXPaintBox::SetCenter(bool value) {
    if (FCenter == value) return;
    FCenter = value;
    update();
}

void TCustomDXPaintBox::SetKeepAspect(bool value) {
    if (FKeepAspect == value) return;
    FKeepAspect = value;
    update();
}

void TCustomDXPaintBox::SetStretch(bool value) {
    if (FStretch == value) return;
    FStretch = value;
    update();
}

void TCustomDXPaintBox::SetViewWidth(int32_t value) {
    // Limited before the comparison, so -5 over a stored 0 causes no repaint.
    value = std::max(value, 0);
    if (FViewWidth == value) return;
    FViewWidth = value;
    update();
}

void TCustomDXPaintBox::SetViewHeight(int32_t value) {
    value = std::max(value, 0);
    if (FViewHeight == value) return;
    FViewHeight = value;
    update();
}

// A view size comes first, then FAutoStretch, then FStretch; with none of them the image keeps its
// own size. FKeepAspect counts only under FStretch.
TRect TCustomDXPaintBox::GetDrawRect() const {
    const int32_t iw = FDIB->Width, ih = FDIB->Height;
    if (FDIB->Size == 0 || iw <= 0 || ih <= 0) return {};
    const int32_t cw = width(), ch = height();
    int32_t w = iw, h = ih;
    if (FViewWidth > 0 || FViewHeight > 0) {
        // A side left at 0 keeps the image's length, so the proportions may change: 100 x 50 with
        // a view width of 200 becomes 200 x 50.
        w = FViewWidth > 0 ? FViewWidth : iw;
        h = FViewHeight > 0 ? FViewHeight : ih;
        if (FAutoStretch && (cw < w || ch < h)) {
            const TPoint fit = FitSize(w, h, cw, ch);
            w = fit.X;
            h = fit.Y;
        }
    } else if (FAutoStretch) {
        // Shrinks an image too big for the control but never enlarges a smaller one, unlike
        // FStretch below.
        if (iw > cw || ih > ch) {
            const TPoint fit = FitSize(iw, ih, cw, ch);
            w = fit.X;
            h = fit.Y;
        }
    } else if (FStretch) {
        if (FKeepAspect) {
            const TPoint fit = FitSize(iw, ih, cw, ch);
            w = fit.X;
            h = fit.Y;
        } else {
            w = cw;
            h = ch;
        }
    }
    // Halving a negative difference truncates toward zero, as the position always has.
    const int32_t x = FCenter ? (cw - w) / 2 : 0;
    const int32_t y = FCenter ? (ch - h) / 2 : 0;
    return Bounds(x, y, w, h);
}

void TCustomDXPaintBox::Paint(QPainter& painter) {
    const TRect r = GetDrawRect();
    if (r.Width() <= 0 || r.Height() <= 0) return;
    const QImage picture = DIBPicture(*FDIB);
    if (picture.isNull()) return;
    // Plain pixel replication, never smoothing: a preview of pixel art shows its pixels.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect target(r.Left, r.Top, r.Width(), r.Height());
    if (r.Width() == picture.width() && r.Height() == picture.height())
        painter.drawImage(target.topLeft(), picture);
    else
        painter.drawImage(target, picture);
}

void TCustomDXPaintBox::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Set before the virtual call, so an override of Paint starts with the same clip.
    painter.setClipRegion(event->region());
    Paint(painter);
}

} // namespace vell
