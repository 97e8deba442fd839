#include "editor/pipelines/SaveDocument.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "formats/AniList.h"
#include "formats/AviDocument.h"
#include "formats/GifDocument.h"
#include "formats/NativeFormat.h"
#include "formats/PipelineServices.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

namespace {

// A language text of section Message with its "%s" replaced by what.
std::string MessageWith(const char* key, const char* fallback, const std::string& what) {
    std::string text = LangManager ? LangManager->GetText("Message", key) : std::string();
    if (text.empty()) text = fallback;
    const size_t at = text.find("%s");
    if (at != std::string::npos) return text.substr(0, at) + what + text.substr(at + 2);
    return what.empty() ? text : text + " " + what;
}

// GIF holds at most 256 colours: a copy with its visible layers merged, reduced to 8 bits.
std::unique_ptr<TFrameList> ReducedCopyForGif(TFrameList& doc) {
    auto copy = std::make_unique<TFrameList>();
    copy->AssignFrom(doc, true);
    for (int32_t f = 0; f < copy->Count(); ++f) {
        TFastLayerList& layers = *copy->GetFrameRaw(f)->Layers;
        layers.MergeVisible(true, -1);
        // What does not show is not in the file; one layer always stays.
        for (int32_t i = layers.Count() - 1; i >= 0 && layers.Count() > 1; --i)
            if (!layers.GetLayer(i)->Visible) layers.DeleteLayer(i);
    }
    copy->RefreshAll();
    ConvertFrameListColorDepth(*copy, 3, 8, 255, false);
    return copy;
}

} // namespace

bool ShowsAlpha(const TFastLayerList& stack) {
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (const TCustomLayer* layer = stack.GetLayer(i);
            layer != nullptr && !layer->Temporary && layer->Visible && layer->AlphaOn)
            return true;
    return false;
}

bool AnyFrameShowsAlpha(const TFrameList& doc) {
    for (int32_t i = 0; i < doc.Count(); ++i)
        if (ShowsAlpha(*doc.GetFrameRaw(i)->Layers)) return true;
    return false;
}

std::string SaveTypeOf(const std::string& ext, const std::string& fileName) {
    std::string type = ext;
    if (type.empty()) type = std::filesystem::path(fileName).extension().string();
    if (!type.empty() && type[0] == '.') type.erase(0, 1);
    type = LowerCaseName(type);
    return type.empty() ? std::string("vel") : type;
}

bool SavesEveryFrame(const std::string& ext) {
    return ext == "vel" || ext == "gif" || ext == "ani" || ext == "avi";
}

bool CanSaveType(const std::string& ext) {
    return SavesEveryFrame(ext) || HasFrameWriter(ext);
}

void CheckSaveTarget(const std::string& fileName, const std::string& ext) {
    const std::string type = SaveTypeOf(ext, fileName);
    if (!CanSaveType(type))
        throw EUnknownFormat(MessageWith("CannotSaveType", "Files of type \"%s\" cannot be saved", type));
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
        throw ESaveFolderNotFound(
            MessageWith("SaveFolderNotFound", "The folder does not exist: %s", folder.string()));
}

bool SaveDocument(TFrameList& doc, const std::string& fileName, const std::string& extIn,
                  TSaveOption& options, const TSaveDocumentParams& params) {
    const std::string ext = SaveTypeOf(extIn, fileName);
    CheckSaveTarget(fileName, ext);
    if (doc.Count() == 0)
        throw EInvalidGraphicOperation(MessageWith("SaveNoFrames", "The image has no frames", ""));

    // Composites the writers read are brought up to date; unchanged ones cost nothing.
    for (int32_t i = 0; i < doc.Count(); ++i)
        if (TFastLayerList& stack = *doc.GetFrameRaw(i)->Layers; stack.Changed) stack.Refresh();
    const int32_t code = options.FileCode < 0 ? ScrambleCode.load() : options.FileCode;

    if (ext == "vel") {
        SaveNativeToFile(doc, fileName, options.CompType, options.CompLevel, code);
        return true;
    }
    if (ext == "gif") {
        std::unique_ptr<TFrameList> reduced;
        if (doc.GetBpp() > 8) reduced = ReducedCopyForGif(doc);
        const bool optimized = options.Known ? options.GifOptimized : AppSettings.GifOptimized;
        SaveToGif(reduced ? *reduced : doc, fileName, optimized, options.GifInterlaced, options.GifLoop,
                  static_cast<uint16_t>(std::clamp(options.GifLoopCount, 0, 65535)), options.GifComment);
        options.GifOptimized = optimized;
        return true;
    }
    const int32_t frameIndex = std::clamp(params.FrameIndex, 0, doc.Count() - 1);
    TFrame& frame = *doc.GetFrameRaw(frameIndex);
    if (ext == "ani") {
        const bool alpha = params.AlphaFromLayers
                               ? AnyFrameShowsAlpha(doc)
                               : options.IcoAlpha || (!options.Known && ShowsAlpha(*frame.Layers));
        SaveToAni(doc, fileName, alpha, options.HotSpot);
        options.IcoAlpha = alpha;
        return true;
    }
    if (ext == "avi") return SaveToAvi(doc, fileName);

    TSaveOption chosen = options;
    if (params.AlphaFromLayers) {
        const bool alpha = ShowsAlpha(*frame.Layers);
        chosen.Alpha = chosen.PngAlpha = chosen.TiffAlpha = chosen.TgaAlpha = chosen.IcoAlpha = alpha;
    } else {
        chosen.PrepareAlpha(ext, !options.Known && ShowsAlpha(*frame.Layers));
    }
    TFrameSaveParams save;
    save.JpegQuality = chosen.JpegQuality > 0 ? chosen.JpegQuality : AppSettings.JpgQualty;
    save.Progressive = chosen.Progressive;
    save.TgaRle = chosen.TgaRle;
    save.GifInterlaced = chosen.GifInterlaced;
    save.GifComment = chosen.GifComment;
    save.BGColor = doc.BGColor;
    save.IconMode = params.IconMode;
    save.ImageIndex = params.IconMode == 1 ? chosen.ImageIndex : 0;
    save.Alpha = chosen.Alpha;
    save.HotSpot = chosen.HotSpot;
    save.CompType = chosen.CompType;
    save.CompLevel = chosen.CompLevel;
    save.Code = code;
    if (!frame.SaveToFile(fileName, ext, save)) return false;
    options.JpegQuality = save.JpegQuality;
    options.Progressive = save.Progressive;
    options.TgaRle = save.TgaRle;
    options.HotSpot = save.HotSpot;
    return true;
}

} // namespace vell
