// Reading the inputs of a batch: each type by its own reader, brought to the frames the batch converts.
#include "editor/pipelines/BatchConv.h"

#include <cctype>
#include <cstdint>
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
#include "platform/Stream.h"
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

bool IsBuiltInInputType(const std::string& ext) {
    static const char* const types[] = {"vel",  "ani", "bmp", "dib",  "tga", "cur", "tif",
                                        "tiff", "ico", "jpg", "jpeg", "png", "gif"};
    for (const char* type : types)
        if (ext == type) return true;
    return false;
}

// The type the file's first bytes name by the open path's detector (GIF, PNG, JPEG, TIFF, BMP, native),
// without its dot; "" when they name none or the file cannot be opened (its reader then says why).
std::string SignatureTypeOf(const std::string& path) {
    uint8_t head[16] = {};
    int64_t got = 0;
    try {
        // Through the file stream, which refuses what is not a file (a FIFO would block here).
        TFileStream in(path, fmOpenRead);
        got = in.Read(head, sizeof head);
    } catch (const EStreamError&) {
        return {};
    }
    const std::string type = DetectImageTypeFromBytes(head, got > 0 ? static_cast<size_t>(got) : 0, {});
    return type.empty() ? type : type.substr(1);
}

// Extensions that name the same reader.
std::string ReaderOf(const std::string& ext) {
    if (ext == "jpeg") return "jpg";
    if (ext == "tiff") return "tif";
    if (ext == "dib") return "bmp";
    return ext;
}

std::string TypeNameOf(const std::string& ext) {
    const std::string reader = ReaderOf(ext);
    if (reader == "jpg") return "JPEG";
    if (reader == "tif") return "TIFF";
    if (reader == "vel") return "Vell";
    std::string name = ext;
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

void TBatchConv::ReadFile(const std::string& path, TBatchDIBList& list) const {
    list.Clear();
    list.BGColor = -1;
    std::string ext = ExtOf(path);
    // The reader is picked by the extension. A file whose first bytes name another type (a PNG saved
    // under a .jpg name) is read as that type, as the open path reads it, and the log says so: the
    // extension's reader would call a whole file damaged.
    if (IsBuiltInInputType(ext) || (!ext.empty() && IsPlugInType(ext))) {
        if (const std::string held = SignatureTypeOf(path);
            !held.empty() && ReaderOf(held) != ReaderOf(ext)) {
            ShowMessageBox(
                FillText(LangOr("Batch", "OtherType", "the file holds a %s image, not %s; it is read as %s"),
                         {TypeNameOf(held), TypeNameOf(ext), TypeNameOf(held)}),
                MainCaption, miInformation);
            ext = held;
        }
    }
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
