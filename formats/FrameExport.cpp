#include "formats/FrameExport.h"

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/PipelineServices.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"

namespace vell {

namespace {

const char* const ExportTypes[] = {"bmp", "dib", "tga", "tif", "tiff", "jpg", "jpeg"};

bool WriteFrame(TFrame& frame, const std::string& fileName, const std::string& type,
                TFrameSaveParams& params) {
    TFastLayerList& stack = *frame.Layers;
    // With alpha and no key the picture is flattened from the layers: the composite is not read, and a
    // stale one is not built for the write.
    if (stack.Changed && (!params.Alpha || frame.TransColor >= 0 || type == "jpg" || type == "jpeg"))
        stack.Refresh();
    TDIBSurface& composite = *stack.Composite->Surface;

    if (type == "jpg" || type == "jpeg") {
        int32_t quality = params.JpegQuality;
        bool progressive = params.Progressive;
        if (quality < 0) {
            std::unique_ptr<TFormJpeg> form = CreateFormJpeg();
            form->SetSourceImage(&composite);
            if (form->ShowModal() != ModalResultOk) return false;
            quality = form->GetQuality();
            progressive = form->GetProgressive();
        }
        TSafeFileStream file(fileName);
        composite.SaveJPEG(file, quality, progressive);
        file.Commit();
        params.ImageIndex = 0;
        return true;
    }

    // The image a format receives: with alpha, the frame's transparency as an alpha plane; without,
    // the composite and its transparent colour as the colour key.
    TDIBSurface rendered;
    rendered.SetSwappable(false);
    TDIBSurface* image = &composite;
    TDIB* alpha = nullptr;
    int32_t key = frame.TransColor;
    if (params.Alpha) {
        frame.RenderTo(rendered);
        image = &rendered;
        alpha = rendered.AlphaPlane.get();
        key = -1;
    }
    TSafeFileStream file(fileName);
    if (type == "tga") {
        image->SaveTGA(file, key, params.TgaRle, alpha);
    } else if (type == "tif" || type == "tiff") {
        image->SaveTIFF(file, alpha);
    } else if (alpha != nullptr) {
        SaveComposedBMP(file, *image, *alpha);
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
