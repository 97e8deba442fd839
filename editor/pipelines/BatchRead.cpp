// Reading the inputs of a batch: each type by its own reader, brought to the frames the batch converts.
#include "editor/pipelines/BatchConv.h"

#include <mutex>
#include <string>

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/BatchGif.h"
#include "editor/pipelines/BatchSupport.h"
#include "formats/FileTypes.h"
#include "formats/OpenDispatcher.h"
#include "formats/SusiePlugIn.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"

namespace vell {

using namespace batchconv;

namespace {

// The frame of a document that the batch takes: the one layer when it alone carries alpha, else the
// composite.
void TakeDocumentFrame(TFrame& source, TBatchDIB& frame) {
    TFastLayerList& stack = *source.Layers;
    stack.Update();
    TCustomLayer* only = nullptr;
    int32_t layers = 0;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (!stack.GetLayer(i)->Temporary) ++layers, only = stack.GetLayer(i);
    TDIBSurface* surface = only != nullptr ? only->GetSurface() : nullptr;
    if (layers == 1 && only->HasAlpha() && surface != nullptr && surface->Width == stack.GetWidth() &&
        surface->Height == stack.GetHeight()) {
        frame.ShareFrom(*surface);
    } else {
        frame.ShareFrom(*stack.Composite->Surface);
        frame.FreeAlpha();
    }
    frame.SetTransparentPixel(source.TransColor);
    frame.Delay = source.Delay;
}

void TakeLayerImage(TLayerImage& image, TBatchDIBList& list, bool checkAlpha) {
    if (!image.Surface || image.Surface->GetEmpty())
        throw EInvalidGraphic(LangOr("Message", "CannotLoadImage", "Cannot load image"));
    TBatchDIB& frame = *list.AddFrame();
    frame.ShareFrom(*image.Surface);
    // Top bytes that are all 0 carry no alpha, as in the editor.
    if (checkAlpha && frame.AlphaPlane) KeepAlphaOrOpaque(frame);
    frame.SetTransparentPixel(image.TransColor);
    if (image.BGColor >= 0) list.BGColor = image.BGColor;
}

// Plug-ins are called one at a time, whatever the pool.
std::mutex PlugInLock;

void ReadPlugInFile(const std::string& path, TBatchDIBList& list) {
    std::lock_guard<std::mutex> guard(PlugInLock);
    // A host of its own, so the program's plug-ins stay as they are; it unloads its own on the way out.
    TSusiePlugIn host;
    host.LoadPlugIns(PlugInFolder() + "*.spi");
    TDIB bitmap;
    if (!host.LoadFromFile(path, &bitmap) || bitmap.GetEmpty())
        throw EInvalidGraphic(LangOr("Message", "CannotLoadImage", "Cannot load image"));
    list.AddFrame()->CopyFrom(bitmap);
}

bool IsPlugInType(const std::string& ext) {
    if (!FileFilterList) return false;
    const int32_t index = FileFilterList->IndexOfExt("." + ext);
    const TVellFileFilter* filter = index >= 0 ? FileFilterList->GetFilter(index) : nullptr;
    return filter != nullptr && filter->PlugIn;
}

// The batch's one call into the writers: the document built from a file's frames, saved as the window
} // namespace

void TBatchConv::ReadFile(const std::string& path, TBatchDIBList& list) const {
    list.Clear();
    list.BGColor = -1;
    const std::string ext = ExtOf(path);
    // What of the file could not be read: the rest is converted, and the log says what was lost.
    std::string loss;
    if (ext == "vel" || ext == "ani") {
        TFrameList doc;
        TSaveOption options;
        ReadDocumentFile(ext, doc, path, options, {}, false);
        for (int32_t i = 0; i < doc.Count(); ++i)
            TakeDocumentFrame(*doc.GetFrameRaw(i), *list.AddFrame());
        list.BGColor = doc.BGColor;
        loss = doc.ReadLoss;
    } else if (ext == "bmp" || ext == "dib" || ext == "tga" || ext == "cur" || ext == "tif" ||
               ext == "tiff" || ext == "ico" || ext == "jpg" || ext == "jpeg") {
        TSaveOption options;
        TLayerImage image = ReadCodecImage(path, "." + ext, options, false);
        TakeLayerImage(image, list, true);
        loss = image.ReadLoss;
    } else if (ext == "png") {
        TSaveOption options;
        TLayerImage image = ReadImageFile("png", path, options, false);
        TakeLayerImage(image, list, false);
        loss = image.ReadLoss;
    } else if (ext == "gif") {
        loss = ReadBatchGif(path, list);
    } else if (!ext.empty() && IsPlugInType(ext)) {
        ReadPlugInFile(path, list);
    } else {
        throw EBatchError(
            FillText(LangOr("Batch", "UnableOpen", "%s cannot be converted: its file type is not known."),
                     {FileNameOf(path)}));
    }
    if (list.Count() == 0) throw EInvalidGraphic(LangOr("Message", "CannotLoadImage", "Cannot load image"));
    // Noted in the file's lines of the log (the run notes every message of its workers).
    if (!loss.empty())
        ShowMessageBox(
            FillText(LangOr("Batch", "PartlyRead", "read only in part (%s); what could be read is converted"),
                     {loss}),
            MainCaption, miWarning);
}

} // namespace vell
