#include "formats/FrameExport.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/PipelineServices.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

// The layer RenderAlphaPicture shares, or nullptr.
TDIBSurface* SoleAlphaLayer(TFrame& frame) {
    TFastLayerList& stack = *frame.Layers;
    if (frame.TransColor >= 0) return nullptr;
    TCustomLayer* sole = nullptr;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (!layer->Visible) continue;
        if (sole != nullptr) return nullptr;
        sole = layer;
    }
    auto* layer = dynamic_cast<TFastLayer*>(sole);
    if (layer == nullptr || layer->Temporary || !layer->AlphaOn || layer->Left != 0 || layer->Top != 0)
        return nullptr;
    TDIBSurface* surface = layer->Surface.get();
    const TDIBSurface& composite = *stack.Composite->Surface;
    if (surface == nullptr || !surface->AlphaPlane || surface->Width != composite.Width ||
        surface->Height != composite.Height || (surface->BitCount != 24 && surface->BitCount != 32) ||
        GetDIBColorDepth(*surface) != stack.GetBpp())
        return nullptr;
    return surface;
}

} // namespace

int64_t RenderAlphaPicture(TFrame& frame, TDIBSurface& image) {
    image.SetSwappable(false);
    if (TDIBSurface* sole = SoleAlphaLayer(frame)) {
        // Neither the composite nor a flattened copy is needed.
        image.ShareFrom(*sole);
        return int64_t(frame.Layers->BackgroundPixel());
    }
    // A colour key is made from the composite; without one the layers are flattened and it is not read.
    if (frame.TransColor >= 0 && frame.Layers->Changed) frame.Layers->Refresh();
    frame.RenderTo(image);
    return -1;
}

TDIBSurface& ShownOverBackground(TDIBSurface& image, int32_t key, int32_t background, TDIBSurface& scratch) {
    const TKeyTest test(key, image.BitCount);
    if (!test.Active || background < 0 || image.GetEmpty()) return image;
    scratch.SetSwappable(false);
    scratch.ShareFrom(image);
    if (image.BitCount <= 8) {
        scratch.ColorTable = image.ImageColorTable();
        TRGBQuad& entry = scratch.ColorTable[size_t(key)];
        entry.rgbRed = uint8_t(background);
        entry.rgbGreen = uint8_t(background >> 8);
        entry.rgbBlue = uint8_t(background >> 16);
        scratch.UpdatePalette();
        return scratch;
    }
    const uint32_t fill = image.ColorToPixel(background);
    const TDIBRows rows(scratch, true);
    for (int32_t y = 0; y < scratch.Height; ++y)
        for (int32_t x = 0; x < scratch.Width; ++x)
            if (test.Match(rows.Get(x, y))) rows.Set(x, y, fill);
    return scratch;
}

namespace {

const char* const ExportTypes[] = {"bmp", "dib", "tga", "tif", "tiff", "jpg", "jpeg"};

bool WriteFrame(TFrame& frame, const std::string& fileName, const std::string& type,
                TFrameSaveParams& params) {
    TFastLayerList& stack = *frame.Layers;
    // With alpha the picture is made by RenderAlphaPicture, which brings the composite up to date only where
    // it reads it.
    if (stack.Changed && (!params.Alpha || type == "jpg" || type == "jpeg")) stack.Refresh();
    TDIBSurface& composite = *stack.Composite->Surface;
    // A file that holds no transparency shows the document's background colour where the frame shows
    // nothing (a TGA marks its transparent colour instead).
    const bool flattened = type == "jpg" || type == "jpeg" || (!params.Alpha && type != "tga");
    TDIBSurface flat;
    TDIBSurface& opaque =
        flattened ? ShownOverBackground(composite, frame.TransColor, params.BGColor, flat) : composite;

    if (type == "jpg" || type == "jpeg") {
        int32_t quality = params.JpegQuality;
        bool progressive = params.Progressive;
        if (quality < 0) {
            std::unique_ptr<TFormJpeg> form = CreateFormJpeg();
            form->SetSourceImage(&opaque);
            if (form->ShowModal() != ModalResultOk) return false;
            quality = form->GetQuality();
            progressive = form->GetProgressive();
        }
        TSafeFileStream file(fileName);
        opaque.SaveJPEG(file, quality, progressive);
        file.Commit();
        params.ImageIndex = 0;
        return true;
    }

    // The image a format receives: with alpha, the frame's transparency as an alpha plane; without, the
    // composite and its transparent colour as the colour key of a TGA (a BMP or TIFF holds none: its
    // transparent pixels show the background colour). Whether alpha is written is the caller's choice.
    TDIBSurface rendered;
    TDIBSurface* image = &opaque;
    TDIB* alpha = nullptr;
    int32_t key = frame.TransColor;
    int64_t clear = -1;
    if (params.Alpha) {
        clear = RenderAlphaPicture(frame, rendered);
        image = &rendered;
        alpha = rendered.AlphaPlane.get();
        key = -1;
    }
    TSafeFileStream file(fileName);
    if (type == "tga") {
        image->SaveTGA(file, key, params.TgaRle, alpha, clear);
    } else if (type == "tif" || type == "tiff") {
        image->SaveTIFF(file, alpha, clear);
    } else if (alpha != nullptr) {
        SaveComposedBMP(file, *image, *alpha, clear);
    } else {
        image->SaveToStream(file);
    }
    file.Commit();
    params.ImageIndex = 0;
    return true;
}

} // namespace

void RegisterFrameExport() {
    for (const char* type : ExportTypes)
        RegisterFrameWriter(type, [type = std::string(type)](TFrame& frame, const std::string& fileName,
                                                             const std::string&, TFrameSaveParams& params) {
            return WriteFrame(frame, fileName, type, params);
        });
}

void UnregisterFrameExport() {
    for (const char* type : ExportTypes)
        RegisterFrameWriter(type, {});
}

} // namespace vell
