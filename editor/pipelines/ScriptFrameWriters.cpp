/*
 * Saves one frame to a file: its layers become pixels in a surface, an encoder writes them to a
 * file stream, and the stream is committed last. Both writers take their pixels from FrameImage,
 * except that a BMP or DIB without alpha is streamed straight from the composite.
 * RegisterScriptFrameWriters enters them by file type, and callers reach them through that
 * registration, since the functions are local to this unit.
 */
#include "editor/pipelines/ScriptFrameWriters.h"

#include <mutex>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GifConvert.h"
#include "formats/GifImage.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"

namespace vell {

namespace {

// The frame's composite, or its rendering with alpha when asked for.
void FrameImage(TFrame& frame, TDIBSurface& image, bool alpha, int32_t& key) {
    // Without this the copy of the composite below would miss layer changes not yet drawn into it.
    if (frame.Layers->Changed) frame.Layers->Refresh();
    image.SetSwappable(false);
    key = -1;
    if (alpha) {
        frame.RenderTo(image);
    } else {
        image.CopyFrom(*frame.Layers->Composite->Surface);
        image.FreeAlpha();
        key = frame.TransColor;
    }
}

bool WriteCodecFrame(TFrame& frame, const std::string& fileName, const std::string& ext,
                     TFrameSaveParams& params) {
    const std::string type = NormalizeFileTypeKey(ext);
    TDIBSurface& composite = *frame.Layers->Composite->Surface;
    if ((type == "bmp" || type == "dib") && !params.Alpha) {
        // A bitmap is the composite as it stands: written without a copy of a large image.
        if (frame.Layers->Changed) frame.Layers->Refresh();
        TSafeFileStream stream(fileName);
        composite.SaveToStream(stream);
        stream.Commit();
        params.ImageIndex = 0;
        return true;
    }
    TDIBSurface image;
    int32_t key = -1;
    FrameImage(frame, image, params.Alpha, key);
    TSafeFileStream stream(fileName);
    if (type == "jpg" || type == "jpeg") {
        // Any other depth is turned into 24 bits before the encoder sees it.
        if (GetDIBColorDepth(image) != 24 && GetDIBColorDepth(image) != 8) image.SetBitCount(24);
        image.SaveJPEG(stream, params.JpegQuality < 0 ? 70 : params.JpegQuality, params.Progressive);
    } else if (type == "tga") {
        image.SaveTGA(stream, key, params.TgaRle, image.AlphaPlane.get());
    } else if (type == "tif" || type == "tiff") {
        image.SaveTIFF(stream, image.AlphaPlane.get());
    } else {
        image.SaveToStream(stream);
    }
    stream.Commit();
    params.ImageIndex = 0;
    return true;
}

bool WriteGifFrame(TFrame& frame, const std::string& fileName, TFrameSaveParams& params) {
    TDIBSurface image;
    int32_t key = -1;
    FrameImage(frame, image, false, key);
    if (GetDIBColorDepth(image) > 8) {
        int32_t color = -1;
        // The key is a pixel value at the old depth, so it is carried over the reduction as a
        // colour: red 255, green 128, blue 0 gives 255 + 128 * 256 = 33023, looked up again
        // afterwards.
        if (key >= 0) {
            uint8_t r, g, b;
            image.PixelToRGB(static_cast<uint32_t>(key), r, g, b, false);
            color = r | (g << 8) | (b << 16);
        }
        image.ChangeColorDepth(3, 8, 255, false);
        key = color < 0 ? -1 : static_cast<int32_t>(image.ColorToPixel(color));
    }
    TGIFImage gif;
    AssignToGIF(image, gif, key);
    TSafeFileStream stream(fileName);
    gif.SaveToStream(stream);
    stream.Commit();
    params.ImageIndex = 0;
    return true;
}

} // namespace

void RegisterScriptFrameWriters() {
    // Held over test and registration together, so two threads calling at once cannot both find a
    // type free.
    static std::mutex lock;
    std::lock_guard guard(lock);
    for (const char* type : {"bmp", "dib", "tga", "tif", "tiff", "jpg", "jpeg"})
        if (!HasFrameWriter(type)) RegisterFrameWriter(type, WriteCodecFrame);
    if (!HasFrameWriter("gif"))
        RegisterFrameWriter("gif",
                            [](TFrame& frame, const std::string& fileName, const std::string&,
                               TFrameSaveParams& params) { return WriteGifFrame(frame, fileName, params); });
}

} // namespace vell
