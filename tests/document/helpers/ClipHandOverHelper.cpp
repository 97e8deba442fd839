// Plays the two editors of a clipboard hand-over under a real X server. "put" copies a layer as the
// editor's Copy does (a picture with a colour key, a shape that is not a rectangle, the layer's
// properties), says READY and serves the clipboard until it is ended (or a minute passes); "get" reads
// the layer as a paste does, in another process, and checks every part. Exit status 0 when all is well.
#include "document/LayerClipBlock.h"
#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

using namespace vell;

namespace {

constexpr int32_t Width = 9, Height = 6;
// Pure green, a colour value and a raw 24-bit pixel alike.
constexpr int32_t Key = 0x00FF00;
constexpr int32_t Opacity = 200;
const char* const Name = "Sprite \xE3\x82\xB9";

uint32_t PixelAt(int32_t x, int32_t y) {
    if ((x + y) % 4 == 0) return Key;
    return (uint32_t((x * 37 + y * 11) & 0xFF) << 16) | (uint32_t((x * 5) & 0xFF) << 8) |
           uint32_t((y * 50) & 0xFF);
}

// A ring with a hole: the copied shape of a selection.
uint32_t ShapeAt(int32_t x, int32_t y) {
    return (x == 4 && y >= 2 && y <= 3) || x == 0 ? 0 : 1;
}

int Put() {
    TDIBSurface image, mask;
    image.SetSwappable(false);
    mask.SetSwappable(false);
    image.SetSize(Width, Height, 24);
    mask.SetSize(Width, Height, 1);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
            image.SetPixel(x, y, PixelAt(x, y));
            mask.SetPixel(x, y, ShapeAt(x, y));
        }
    ClipboardSetData(MakeLayerClipItems(image, mask, Key, Opacity, false, Name));
    QCoreApplication::processEvents();
    std::printf("READY\n");
    std::fflush(stdout);
    QTimer::singleShot(60000, qApp, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

int Get() {
    int failures = 0;
    auto check = [&failures](bool ok, const char* what) {
        if (!ok) {
            std::printf("FAIL: %s\n", what);
            ++failures;
        }
    };
    check(ClipboardHasFormat(ClipFormatLayer), "the layer format is offered");
    check(ClipboardHasFormat(ClipFormatDIB), "the bitmap is offered");
    std::vector<uint8_t> data;
    if (!ClipboardGetData(ClipFormatLayer, data)) {
        std::printf("FAIL: no layer block came over\n");
        return 1;
    }
    TLayerClipContent content;
    ReadLayerClipBlock(data.data(), static_cast<int64_t>(data.size()), content);
    TDIBSurface& image = *content.Image;
    TDIBSurface& mask = *content.Mask;
    check(image.Width == Width && image.Height == Height && image.BitCount == 24,
          "the picture's size and depth");
    check(mask.Width == Width && mask.Height == Height && mask.BitCount == 1, "the shape's size");
    if (failures != 0) return 1;
    bool pixels = true, shape = true;
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
            pixels = pixels && image.GetPixel(x, y) == PixelAt(x, y);
            shape = shape && mask.GetPixel(x, y) == ShapeAt(x, y);
        }
    check(pixels, "every pixel of the picture");
    check(shape, "every pixel of the shape");
    check(content.TransColor == Key, "the colour key");
    check(content.Opacity == Opacity, "the opacity");
    check(!content.AlphaOn, "the alpha switch");
    check(content.Name == Name, "the layer's name");
    std::vector<uint8_t> dib;
    TDIBSurface bitmap;
    bitmap.SetSwappable(false);
    if (ClipboardGetData(ClipFormatDIB, dib) && !dib.empty())
        bitmap.LoadFromClipboardFormat(0, dib.data(), int64_t(dib.size()));
    check(bitmap.Width == Width && bitmap.Height == Height && bitmap.GetPixel(1, 0) == PixelAt(1, 0),
          "the bitmap beside the block");
    if (failures == 0) std::printf("the layer came over whole\n");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "";
    try {
        if (std::strcmp(mode, "put") == 0) return Put();
        if (std::strcmp(mode, "get") == 0) return Get();
    } catch (const std::exception& e) {
        std::printf("FAIL: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s put|get\n", argv[0]);
    return 2;
}
