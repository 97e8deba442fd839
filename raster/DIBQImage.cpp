// The surface from a Qt image: kept apart from DIB.cpp so that only the window programs, which take
// images from the screen, link it.
#include "raster/DIB.h"

#include <QImage>

#include <algorithm>
#include <cstring>

namespace vell {

void TDIB::Assign(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        Clear();
        return;
    }
    // QImage shares its data implicitly, so this copy is cheap and the conversions below leave the
    // caller's image alone.
    QImage src = image;
    int32_t bits = 24;
    if (src.format() == QImage::Format_Indexed8 || src.format() == QImage::Format_MonoLSB ||
        src.format() == QImage::Format_Mono) {
        // 1-bit DIB rows keep the leftmost pixel in the highest bit, as Format_Mono does, so after
        // this the rows can be copied bytewise.
        if (src.format() == QImage::Format_MonoLSB) src = src.convertToFormat(QImage::Format_Mono);
        bits = src.format() == QImage::Format_Mono ? 1 : 8;
        // Entries past the image's own colours stay black.
        ColorTable = TColorTable{};
        const QList<QRgb> colours = src.colorTable();
        for (int i = 0; i < std::min<int>(256, static_cast<int>(colours.size())); ++i)
            ColorTable[i] =
                MakeRGBQuad(static_cast<uint8_t>(qRed(colours[i])), static_cast<uint8_t>(qGreen(colours[i])),
                            static_cast<uint8_t>(qBlue(colours[i])));
    } else {
        // Gives one 32-bit QRgb per pixel, which the cast in the row loop relies on.
        src = src.convertToFormat(QImage::Format_RGB32);
    }
    // TDIBSharedImage::NewImage refuses other masks at 1, 8 and 24 bits.
    PixelFormat = PixelFormat888();
    SetSize(src.width(), src.height(), bits);
    UpdatePalette();
    for (int32_t y = 0; y < Height; ++y) {
        uint8_t* row = GetScanLine(y);
        const uchar* from = src.constScanLine(y);
        if (bits == 1) {
            // Rounds up to whole bytes: 10 pixels take 2; row padding is not copied.
            std::memcpy(row, from, static_cast<size_t>((Width + 7) / 8));
        } else if (bits == 8) {
            std::memcpy(row, from, static_cast<size_t>(Width));
        } else {
            const auto* px = reinterpret_cast<const QRgb*>(from);
            for (int32_t x = 0; x < Width; ++x) {
                // Blue comes first: pixel 2 fills bytes 6 to 8.
                row[3 * x] = static_cast<uint8_t>(qBlue(px[x]));
                row[3 * x + 1] = static_cast<uint8_t>(qGreen(px[x]));
                row[3 * x + 2] = static_cast<uint8_t>(qRed(px[x]));
            }
        }
    }
}

} // namespace vell
