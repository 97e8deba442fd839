#include "formats/GifConvert.h"

#include "formats/GifCompose.h"
#include "formats/GifImage.h"
#include "formats/PictureRegistry.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"

namespace vell {

void AssignToGIF(TDIBSurface& surface, TGIFImage& gif, int32_t key) {
    TDIB bitmap;
    bitmap.SetSwappable(false);
    bitmap.Assign(&surface);
    const int32_t depth = GetDIBColorDepth(surface);
    if (depth <= 8) {
        // A palette frame keeps its indexes and table: its transparent index stays the one entry it names,
        // whatever colour that entry shares with others, and a full table keeps it too.
        const int32_t index = gif.AddFrame(&bitmap, -1);
        TGIFSubImage& frame = *gif.Images.Items(index);
        if (key >= 0 && (key & 0xFF) < frame.ColorMap.Count) {
            auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
            frame.GraphicControlExtension = control.get();
            control->SetHasTransparency(true);
            control->SetTransparentIndex(key & 0xFF);
            frame.Extensions.AddItem(std::move(control));
        }
        return;
    }
    int32_t color = -1;
    if (key >= 0) {
        // Deeper pixels are their colours: the key is one, and only its pixels become the transparent entry.
        uint8_t r, g, b;
        surface.PixelToRGB(uint32_t(key), r, g, b);
        color = r | (g << 8) | (b << 16);
    }
    gif.AddFrame(&bitmap, color);
}

void CopyDIB4ToGIFImage(TDIB& dib, TGIFSubImage& frame) {
    if (dib.BitCount != 4 || frame.Empty()) return;
    const int32_t w = std::min<int32_t>(dib.Width, frame.Width);
    const int32_t h = std::min<int32_t>(dib.Height, frame.Height);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* in = dib.GetScanLineReadOnly(y);
        uint8_t* out = frame.GetScanLine(y);
        for (int32_t x = 0; x < w; ++x)
            out[x] = (x & 1) ? in[x >> 1] & 0x0F : in[x >> 1] >> 4;
    }
    frame.FreeBitmap();
    frame.FreeMask();
}

TLayerImage ReadGifImage(const std::string& fileName) {
    // Only the first frame is read and composed.
    TGIFComposer composer;
    composer.LoadFromFile(fileName, 1);
    TLayerImage image;
    // At 8 bits unless the frame's colours and its transparent parts do not fit one table together.
    composer.ComposeAll(8, [&image](TGIFComposedFrame& frame) { image.Surface = std::move(frame.Surface); });
    // What the first frame lost: its data cut or damaged, colours its table lacks.
    if (image.Surface) image.ReadLoss = composer.Loss(1);
    return image;
}

void InitGIFCodec() {
    RegisterFileFormat("gif", "GIF Image", [] { return std::make_unique<TGIFImage>(); });
    RegisterImageReader(
        "gif", [](const std::string& fileName, TSaveOption&, bool) { return ReadGifImage(fileName); });
}

void DoneGIFCodec() {
    UnregisterFileFormat("gif");
    RegisterImageReader("gif", {});
}

} // namespace vell
