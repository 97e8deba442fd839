/*
 * Fills the save dialog's option group from a document's remembered options and, after the dialog,
 * writes the choice back. Two flags steer this: Known tells whether the GIF optimisation and TGA
 * compression were stored, AlphaChosen whether the alpha flags were. Storing sets Known, and
 * AlphaChosen for a type with an alpha box, so the next SaveDialogOptions shows the stored values
 * instead of the defaults.
 */
#include "editor/dialogs/SaveOptionsRun.h"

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

// Clamped before the cast, which would otherwise wrap 65536 to 0.
uint16_t HotSpotAxis(int32_t value) {
    return static_cast<uint16_t>(std::clamp(value, 0, 0xFFFF));
}

} // namespace

TSaveVellOptions SaveDialogOptions(const TSaveOption& options, const TAlphaByDefault& alphaByDefault,
                                   TDIBSurface* source) {
    // Until the user chose, each box is what the save would write without asking.
    const auto alpha = [&](bool flag, const char* type) {
        // A stored tick counts even before a choice; the default can add one but not remove it. An
        // empty alphaByDefault adds nothing.
        return options.AlphaChosen ? flag : flag || (alphaByDefault && alphaByDefault(type));
    };
    TSaveVellOptions o;
    o.GifInterlaced = options.GifInterlaced;
    o.GifOptimize = options.Known ? options.GifOptimized : AppSettings.GifOptimized;
    o.GifLoop = options.GifLoop;
    o.GifLoopCount = std::clamp(options.GifLoopCount, 0, 65535);
    o.GifComment = options.GifComment;
    o.JpegProgressive = options.Progressive;
    // A quality of 0 or less means none is remembered: with 0 stored and a setting of 90 the box
    // shows 90.
    o.JpegQuality = std::clamp(options.JpegQuality > 0 ? options.JpegQuality : AppSettings.JpgQualty, 1, 100);
    o.BmpAlpha = alpha(options.Alpha, "bmp");
    o.PngAlpha = alpha(options.PngAlpha, "png");
    o.TiffAlpha = alpha(options.TiffAlpha, "tif");
    o.TgaAlpha = alpha(options.TgaAlpha, "tga");
    o.TgaCompressed = options.Known ? options.TgaRle : true;
    o.IcoAlpha = alpha(options.IcoAlpha, "ico");
    o.IcoSaveMode = std::clamp(options.IcoSaveMode, 0, 2);
    o.HotSpotX = HotSpotAxis(options.HotSpot.X);
    o.HotSpotY = HotSpotAxis(options.HotSpot.Y);
    o.ShowNativeAlpha = false;
    o.SourceImage = source;
    return o;
}

void StoreSaveDialogOptions(const TSaveVellOptions& chosen, const std::string& ext, TSaveOption& options) {
    const std::string type = TypeOf(ext);
    options.GifInterlaced = chosen.GifInterlaced;
    options.GifOptimized = chosen.GifOptimize;
    options.GifLoop = chosen.GifLoop;
    options.GifLoopCount = chosen.GifLoopCount;
    options.GifComment = chosen.GifComment;
    options.Progressive = chosen.JpegProgressive;
    // Other types keep "the setting's quality" until a JPEG is saved with one.
    if (type == "jpg" || type == "jpeg") options.JpegQuality = chosen.JpegQuality;
    options.TgaRle = chosen.TgaCompressed;
    options.IcoSaveMode = chosen.IcoSaveMode;
    options.HotSpot = TPoint{chosen.HotSpotX, chosen.HotSpotY};
    // Without an alpha box for the type the old flags and AlphaChosen stay, so a save that offered
    // no alpha does not count as a choice about it.
    if (SaveAlphaField(type, chosen.ShowNativeAlpha) != nullptr) {
        options.Alpha = chosen.BmpAlpha;
        options.PngAlpha = chosen.PngAlpha;
        options.TiffAlpha = chosen.TiffAlpha;
        options.TgaAlpha = chosen.TgaAlpha;
        options.IcoAlpha = chosen.IcoAlpha;
        options.AlphaChosen = true;
    }
    options.Known = true;
}

} // namespace vell
