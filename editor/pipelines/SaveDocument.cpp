#include "editor/pipelines/SaveDocument.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <vector>

#include "document/CompositeShare.h"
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
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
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

// Where nothing shows in a GIF: the pixels of the stack that its visible layers leave below half cover.
// Empty when no visible layer carries alpha (the composite then covers the whole frame).
std::vector<bool> ClearPixels(TFastLayerList& stack) {
    const std::vector<uint8_t> cover = ShownCoverage(stack);
    std::vector<bool> clear(cover.size());
    for (size_t i = 0; i < cover.size(); ++i)
        clear[i] = cover[i] < 128;
    return clear;
}

// The index the clear pixels of an indexed surface take: one no other pixel uses, or, when those use
// every index, the least used one, whose pixels move to the nearest other colour. -1 above 8 bits.
int32_t FreeIndexFor(TDIBSurface& s, const std::vector<bool>& clear) {
    const int32_t depth = GetDIBColorDepth(s);
    if (depth > 8) return -1;
    const size_t entries = size_t(1) << depth;
    std::vector<int64_t> uses(entries, 0);
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            if (!clear[size_t(y) * size_t(s.Width) + size_t(x)]) ++uses[s.GetPixel(x, y) % entries];
    for (size_t i = entries; i-- > 0;)
        if (uses[i] == 0) return int32_t(i);
    const size_t freed = size_t(std::min_element(uses.begin(), uses.end()) - uses.begin());
    const TRGBQuad& q = s.ColorTable[freed];
    size_t nearest = freed == 0 ? 1 : 0;
    int32_t best = -1;
    for (size_t i = 0; i < entries; ++i) {
        const TRGBQuad& c = s.ColorTable[i];
        const int32_t d = (c.rgbRed - q.rgbRed) * (c.rgbRed - q.rgbRed) +
                          (c.rgbGreen - q.rgbGreen) * (c.rgbGreen - q.rgbGreen) +
                          (c.rgbBlue - q.rgbBlue) * (c.rgbBlue - q.rgbBlue);
        if (i != freed && (best < 0 || d < best)) nearest = i, best = d;
    }
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            if (s.GetPixel(x, y) % entries == freed) s.SetPixel(x, y, uint32_t(nearest));
    return int32_t(freed);
}

bool NeedsGifCopy(TFrameList& doc) {
    return doc.GetBpp() > 8 || AnyFrameShowsAlpha(doc);
}

// GIF holds at most 256 colours and one transparent colour: a copy with its visible layers merged,
// reduced to 8 bits, whose pixels of less than half cover take the frame's transparent colour.
std::unique_ptr<TFrameList> ReducedCopyForGif(TFrameList& doc) {
    auto copy = std::make_unique<TFrameList>();
    copy->AssignFrom(doc, false);
    std::vector<std::vector<bool>> clear(size_t(doc.Count()));
    bool anyClear = false;
    // The copy is made a frame at a time, and frames that repeat a picture hold one copy of it and, until
    // the refresh below builds them again, one composite.
    TRepeatedPictures repeats;
    std::unordered_map<const TDIBSharedImage*, int32_t> firstShowing;
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFastLayerList& source = *doc.GetFrameRaw(f)->Layers;
        copy->AddFrame(false)->Assign(*doc.GetFrameRaw(f));
        TFastLayerList& layers = *copy->GetFrameRaw(f)->Layers;
        layers.Update();
        clear[size_t(f)] = ClearPixels(layers);
        anyClear = anyClear || !clear[size_t(f)].empty();
        layers.MergeVisible(true, -1);
        // What does not show is not in the file; one layer always stays.
        for (int32_t i = layers.Count() - 1; i >= 0 && layers.Count() > 1; --i)
            if (!layers.GetLayer(i)->Visible) layers.DeleteLayer(i);
        TCustomLayer& merged = *layers.GetLayer(0);
        TDIBSurface& s = *merged.GetSurface();
        merged.AlphaOn = false;
        s.FreeAlpha();
        if (!clear[size_t(f)].empty() && copy->GetBpp() > 8) {
            // Before the reduction clear pixels take a colour the frame has anyway, so they cost the
            // palette nothing.
            const auto opaque = std::find(clear[size_t(f)].begin(), clear[size_t(f)].end(), false);
            const size_t at =
                opaque == clear[size_t(f)].end() ? 0 : size_t(opaque - clear[size_t(f)].begin());
            const uint32_t fill = s.GetPixel(int32_t(at % size_t(s.Width)), int32_t(at / size_t(s.Width)));
            for (size_t i = 0; i < clear[size_t(f)].size(); ++i)
                if (clear[size_t(f)][i])
                    s.SetPixel(int32_t(i % size_t(s.Width)), int32_t(i / size_t(s.Width)), fill);
        }
        const TDIBSharedImage* from = layers.Count() == 1 ? DrawnFrom(source) : nullptr;
        if (repeats.Made(from, s)) {
            TFastLayerList& first = *copy->GetFrameRaw(firstShowing.at(from))->Layers;
            layers.Composite->Surface->ShareFrom(*first.Composite->Surface);
        } else if (from != nullptr) {
            firstShowing.try_emplace(from, f);
        }
        layers.Invalidate();
    }
    copy->RefreshAll();
    // One index is kept free for the transparent colour.
    if (copy->GetBpp() > 8) ConvertFrameListColorDepth(*copy, 3, 8, anyClear ? 254 : 255, false);
    TRepeatedPictures keyed;
    for (int32_t f = 0; f < copy->Count(); ++f) {
        if (clear[size_t(f)].empty()) continue;
        TFrame& frame = *copy->GetFrameRaw(f);
        TDIBSurface& s = *frame.Layers->GetLayer(0)->GetSurface();
        const int32_t index = frame.TransColor >= 0 ? frame.TransColor : FreeIndexFor(s, clear[size_t(f)]);
        if (index < 0) continue;
        const TDIBSharedImage* from = &s.Image();
        for (size_t i = 0; i < clear[size_t(f)].size(); ++i)
            if (clear[size_t(f)][i])
                s.SetPixel(int32_t(i % size_t(s.Width)), int32_t(i / size_t(s.Width)), uint32_t(index));
        keyed.Made(from, s);
        frame.TransColor = index;
        frame.Layers->Invalidate();
    }
    copy->RefreshAll();
    return copy;
}

// A pixel layer whose plane was taken away keeps its alpha switch but has no alpha in effect.
bool KeepsPlane(const TCustomLayer& layer) {
    if (!layer.IsPixelLayer()) return true;
    const TDIBSurface* s = const_cast<TCustomLayer&>(layer).GetSurface();
    return s != nullptr && s->AlphaPlane != nullptr;
}

} // namespace

std::vector<uint8_t> ShownCoverage(TFastLayerList& stack) {
    const int32_t width = stack.GetWidth(), height = stack.GetHeight();
    std::vector<TCustomLayer*> shown;
    bool alpha = false;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (TCustomLayer* layer = stack.GetLayer(i); layer->Visible && !layer->Temporary) {
            shown.push_back(layer);
            alpha = alpha || (layer->IsPixelLayer() && layer->HasAlpha());
        }
    if (!alpha) return {};
    std::vector<uint8_t> cover(size_t(width) * size_t(height), 0);
    for (TCustomLayer* layer : shown) {
        TDIBSurface* s = layer->GetSurface();
        if (!layer->IsPixelLayer() || s == nullptr) {
            std::fill(cover.begin(), cover.end(), uint8_t(255));
            continue;
        }
        const bool plane = layer->HasAlpha() && s->AlphaPlane != nullptr;
        const int32_t key = layer->GetTransColor();
        const int32_t opacity = std::clamp(layer->GetAlpha(), 0, 255);
        for (int32_t y = std::max(0, layer->Top); y < std::min(height, layer->Top + s->Height); ++y)
            for (int32_t x = std::max(0, layer->Left); x < std::min(width, layer->Left + s->Width); ++x) {
                const int32_t lx = x - layer->Left, ly = y - layer->Top;
                // As the layer is drawn, a transparent colour counts only where no alpha plane is in
                // effect.
                int32_t a = plane ? int32_t(s->AlphaPlane->GetPixel(lx, ly)) : 255;
                if (!plane && key >= 0 && s->GetPixel(lx, ly) == uint32_t(key)) a = 0;
                a = a * opacity / 255;
                uint8_t& c = cover[size_t(y) * size_t(width) + size_t(x)];
                c = uint8_t(a + c * (255 - a) / 255);
            }
    }
    return cover;
}

bool ShowsAlpha(const TFastLayerList& stack) {
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (const TCustomLayer* layer = stack.GetLayer(i);
            layer != nullptr && !layer->Temporary && layer->Visible && layer->AlphaOn && KeepsPlane(*layer))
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

bool CheckSaveTarget(const std::string& fileName, const std::string& ext, const TConfirmReadOnly& confirm) {
    const std::string type = SaveTypeOf(ext, fileName);
    if (!CanSaveType(type))
        throw EUnknownFormat(MessageWith("CannotSaveType", "Files of type \"%s\" cannot be saved", type));
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error))
        throw ESaveFolderNotFound(
            MessageWith("SaveFolderNotFound", "The folder does not exist: %s", folder.string()));
    CheckReplaceableFile(fileName);
    if (!IsReadOnlyFile(fileName)) return true;
    if (!confirm)
        throw ESaveReadOnly(
            MessageWith("SaveReadOnly", "The file \"%s\" is read-only and was not replaced.", fileName));
    return confirm(MessageWith("ConfirmReadOnlyOverwrite", "The file \"%s\" is read-only. Replace it anyway?",
                               fileName));
}

bool SaveDocument(TFrameList& doc, const std::string& fileName, const std::string& extIn,
                  TSaveOption& options, const TSaveDocumentParams& params) {
    const std::string ext = SaveTypeOf(extIn, fileName);
    if (!CheckSaveTarget(fileName, ext, params.ConfirmReadOnly)) return false;
    if (doc.Count() == 0)
        throw EInvalidGraphicOperation(MessageWith("SaveNoFrames", "The image has no frames", ""));

    // Composites the writers of every frame read are brought up to date; unchanged ones cost nothing, and
    // frames that repeat one picture share one. A writer of one frame brings its frame up to date where it
    // reads the composite (a layer with alpha is written from the layers).
    if (SavesEveryFrame(ext)) UpdateComposites(doc);
    const int32_t code = options.FileCode < 0 ? ScrambleCode.load() : options.FileCode;

    if (ext == "vel") {
        SaveNativeToFile(doc, fileName, options.CompType, options.CompLevel, code);
        return true;
    }
    if (ext == "gif") {
        std::unique_ptr<TFrameList> reduced;
        if (NeedsGifCopy(doc)) reduced = ReducedCopyForGif(doc);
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
                               : options.IcoAlpha || (!options.AlphaChosen && ShowsAlpha(*frame.Layers));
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
        chosen.PrepareAlpha(ext, !options.AlphaChosen && ShowsAlpha(*frame.Layers));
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
