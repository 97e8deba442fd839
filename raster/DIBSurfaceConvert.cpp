/*
 * Hands a surface's picture over to a QImage or to a JPEG graphic. For the QImage, the colour
 * depth picks the Qt format, depths up to 8 pass their palette on first, and each row is then
 * copied or unpacked into Qt's layout. The caller's image is replaced only by the finished one, so
 * a failed allocation leaves it as it was.
 */
#include <cstring>
#include <new>

#include <QImage>

#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"

namespace vell {

void TDIBSurface::AssignToBitmap(QImage& bitmap) {
    if (GetEmpty()) {
        bitmap = QImage();
        return;
    }
    const int32_t depth = GetDIBColorDepth(*this);
    QImage::Format format = QImage::Format_RGB32;
    switch (depth) {
    case 1:
        format = QImage::Format_Mono;
        break;
    case 4:
    // Qt has no 4-bit indexed format, so these pixels grow to a byte each, while the colour table
    // still gets just 16 entries.
    case 8:
        format = QImage::Format_Indexed8;
        break;
    case 15:
        format = QImage::Format_RGB555;
        break;
    case 16:
        format = QImage::Format_RGB16;
        break;
    case 24:
        format = QImage::Format_BGR888;
        break;
    default:
        break;
    }
    QImage out(Width, Height, format);
    if (out.isNull()) throw std::bad_alloc();
    if (depth <= 8) {
        const TColorTable& table = ImageColorTable();
        QList<QRgb> colours;
        for (int32_t i = 0; i < (1 << depth); ++i)
            colours.append(qRgb(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue));
        out.setColorTable(colours);
    }
    for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* src = GetScanLineReadOnly(y);
        uchar* dst = out.scanLine(y);
        switch (depth) {
        case 1:
            // Only the bytes that hold pixels are copied, since the two row strides may differ: a
            // width of 10 copies 2 bytes.
            std::memcpy(dst, src, size_t((Width + 7) / 8));
            break;
        case 4:
            for (int32_t x = 0; x < Width; ++x)
                dst[x] = uchar((x & 1) ? src[x >> 1] & 0x0F : src[x >> 1] >> 4);
            break;
        case 8:
            std::memcpy(dst, src, size_t(Width));
            break;
        case 15:
        case 16:
            std::memcpy(dst, src, size_t(Width) * 2);
            break;
        case 24:
            std::memcpy(dst, src, size_t(Width) * 3);
            break;
        default: {
            auto* px = reinterpret_cast<QRgb*>(dst);
            // qRgb sets the alpha to 255, so the fourth source byte is not carried over.
            for (int32_t x = 0; x < Width; ++x)
                px[x] = qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
            break;
        }
        }
    }
    bitmap = std::move(out);
}

void TDIBSurface::AssignToJPEG(TJpegGraphic& jpeg) {
    jpeg.CopyFrom(*this);
    // This follows the copy so that alpha which came across with it is released too.
    jpeg.FreeAlpha();
}

} // namespace vell
