#include "editor/dialogs/SaveOptionsRun.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/FormCur.h"
#include "editor/dialogs/FormGif.h"
#include "editor/dialogs/FormJpeg.h"
#include "editor/dialogs/FormSaveOptions.h"
#include "editor/dialogs/FormTga.h"
#include "editor/pipelines/SaveDocument.h"
#include "raster/SaveOption.h"
#include "services/Settings.h"

#include <algorithm>
#include <cctype>

namespace vell {

namespace {

std::string TypeOf(const std::string& ext) {
    std::string type = !ext.empty() && ext[0] == '.' ? ext.substr(1) : ext;
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type;
}

// The alpha flag of a type, in the record.
bool* AlphaFlag(TSaveOption& options, const std::string& type) {
    if (type == "png") return &options.PngAlpha;
    if (type == "tif" || type == "tiff") return &options.TiffAlpha;
    if (type == "tga") return &options.TgaAlpha;
    if (type == "ico" || type == "cur" || type == "ani") return &options.IcoAlpha;
    return &options.Alpha;
}

} // namespace

bool HasSaveOptions(const std::string& ext) {
    static const char* const types[] = {"bmp", "dib", "png",  "tif", "tiff", "tga",
                                        "gif", "jpg", "jpeg", "ico", "cur",  "ani"};
    const std::string type = TypeOf(ext);
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

bool RunSaveOptions(QWidget* parent, const std::string& ext, TFrameList& document, TSaveOption& options) {
    const std::string type = TypeOf(ext);
    if (!HasSaveOptions(type)) return true;
    TFrame* frame =
        document.GetFrameRaw(std::clamp(document.CurrentFrame, 0, std::max(0, document.Count() - 1)));
    const bool frameAlpha = frame != nullptr && ShowsAlpha(*frame->Layers);

    // What the save would take for every value never chosen, so that knowing the options changes
    // nothing but what the user picks now.
    TSaveOption chosen = options;
    if (!chosen.Known) {
        chosen.GifOptimized = AppSettings.GifOptimized;
        chosen.TgaRle = true;
        chosen.Alpha = chosen.PngAlpha = chosen.TiffAlpha = chosen.TgaAlpha = chosen.IcoAlpha = frameAlpha;
        chosen.Known = true;
    }
    bool* alphaFlag = AlphaFlag(chosen, type);
    TAlphaOption alpha;
    alpha.DocumentAlpha = frameAlpha;
    if (options.Known) alpha.Chosen = *alphaFlag;

    bool ok = false;
    if (type == "gif") {
        TGifParams params{chosen.GifInterlaced, chosen.GifComment};
        ok = ExecuteFormGif(parent, params);
        chosen.GifInterlaced = params.Interlaced;
        chosen.GifComment = params.Comment;
    } else if (type == "jpg" || type == "jpeg") {
        TJpegParams params;
        params.Quality = chosen.JpegQuality > 0 ? chosen.JpegQuality : AppSettings.JpgQualty;
        params.Progressive = chosen.Progressive;
        TDIBSurface* source =
            frame != nullptr && frame->Layers->Composite ? frame->Layers->Composite->Surface.get() : nullptr;
        ok = ExecuteFormJpeg(parent, params, source);
        chosen.JpegQuality = params.Quality;
        chosen.Progressive = params.Progressive;
    } else if (type == "tga") {
        TTgaParams params{chosen.TgaRle, alpha};
        ok = ExecuteFormTga(parent, params);
        chosen.TgaRle = params.Compressed;
        *alphaFlag = params.Alpha.Value();
    } else if (type == "cur" || type == "ani") {
        TCurParams params;
        params.Alpha = alpha;
        params.HotSpot = chosen.HotSpot;
        params.ImageWidth = frame != nullptr ? frame->Layers->GetWidth() : 0;
        params.ImageHeight = frame != nullptr ? frame->Layers->GetHeight() : 0;
        ok = ExecuteFormCur(parent, params);
        chosen.HotSpot = params.HotSpot;
        *alphaFlag = params.Alpha.Value();
    } else {
        TAlphaParams params{alpha};
        ok = type == "png"                     ? ExecuteFormPng(parent, params)
             : type == "tif" || type == "tiff" ? ExecuteFormTiff(parent, params)
             : type == "ico"                   ? ExecuteFormIcoOpt(parent, params)
                                               : ExecuteFormBmp(parent, params);
        *alphaFlag = params.Alpha.Value();
    }
    if (!ok) return false;
    // The alpha box was answered: from now on it decides, not whether the layers carry alpha.
    if (type != "gif" && type != "jpg" && type != "jpeg") chosen.AlphaChosen = true;
    options = chosen;
    return true;
}

} // namespace vell
