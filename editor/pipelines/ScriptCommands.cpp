// The script interpreter's image and file commands: images made, loaded, saved and deleted, the code and
// folder a script works with, and the commands that change a whole image (its size, depth, palette, greys,
// layers and background). Drawing on a layer is in ScriptDrawing.cpp, variables and loops in
// ScriptVariables.cpp.
#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameListEngines.h"
#include "document/FrameListResize.h"
#include "editor/pipelines/SaveDocument.h"
#include "editor/pipelines/ScriptParser.h"
#include "formats/FileTypes.h"
#include "formats/OpenDispatcher.h"
#include "formats/PaletteMan.h"
#include "formats/PipelineServices.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

namespace {

bool ValidDepth(int32_t bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24;
}

constexpr const char* PathCutText =
    "The path is cut at a sign such as \"/\" or \"-\": write it in double quotes";

// An unquoted path with a sign of the script language inside ("a-b.png", "sub/x.png") arrives as
// several fields: the field after it is that sign.
bool PathWasCut(const script::TTabStrings& f, int32_t pathField) {
    return script::IsToken(f.Get(pathField + 1));
}

// Why path (followed through links) is no file to read, as a script text key and its English text;
// nullptr for a regular file. Nothing is opened: a FIFO or a device is never read from.
const char* NotAFileKey(const std::string& path, const char*& english) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::is_regular_file(status)) return nullptr;
    if (std::filesystem::is_directory(status)) {
        english = "This is a folder, not a regular file";
        return "IsFolder";
    }
    if (std::filesystem::exists(status)) {
        english = "This is not a regular file (a device, a FIFO or a socket)";
        return "NotRegularFile";
    }
    english = "No such file";
    return "NoFile";
}

} // namespace

bool TScriptParser::NotAvailable(const script::TTabStrings& f) {
    (void)f;
    return Fail("NotAvailable", "This command is not available yet");
}

bool TScriptParser::DoPass(const script::TTabStrings& f) {
    if (!SetScrambleCodeText(StrValue(f.Get(1))))
        return Fail("BadPass", "The code must be empty or 4 characters long");
    return true;
}

bool TScriptParser::DoPath(const script::TTabStrings& f) {
    const std::string folder = StrValue(f.Get(1));
    if (folder.empty()) return Fail("NoFolder", "No such folder");
    const std::string path = ResolvePath(folder);
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return Fail("NoFolder", "No such folder");
    BaseFolder = IncludeTrailingPathDelimiter(path);
    return true;
}

bool TScriptParser::DoNew(const script::TTabStrings& f) {
    const std::string name = StrValue(f.Get(1));
    const int32_t width = IntValue(f.Get(2));
    const int32_t height = IntValue(f.Get(3));
    const int32_t bpp = IntValue(f.Get(4));
    if (name.empty() || Images.Find(name))
        return Fail("NameInUse", "The image name is empty or already used");
    if (width < 1 || width > 10000 || height < 1 || height > 10000) return Fail("BadSize", "Invalid size");
    if (!ValidDepth(bpp)) return Fail("BadDepth", "Invalid colour depth");
    if (Images.PixelBytes() + TScriptImageManager::NewImageBytes(width, height, bpp) > Images.MaxPixelBytes)
        RaiseImagesTooLarge();
    TScriptImage* image = Images.Add(name);
    TFastLayerList& stack = *image->Document->GetFrameRaw(0)->Layers;
    stack.SetSize(width, height, bpp);
    stack.LoadSystemPalette();
    for (int32_t i = 0; i < stack.Count(); ++i)
        InitLayerBackground(*stack.GetLayer(i));
    stack.Invalidate();
    stack.Refresh();
    return true;
}

bool TScriptParser::DoDelete(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    Images.Remove(image);
    return true;
}

bool TScriptParser::DoLoad(const script::TTabStrings& f) {
    const std::string name = StrValue(f.Get(1));
    const std::string path = ResolvePath(StrValue(f.Get(2)));
    if (name.empty() || Images.Find(name))
        return Fail("NameInUse", "The image name is empty or already used");
    if (PathWasCut(f, 2)) return Fail("PathCut", PathCutText);
    const char* english = nullptr;
    if (const char* key = NotAFileKey(path, english)) return Fail(key, english, path);
    TScriptImage* image = Images.Add(name);
    // What the open leaves behind is told in the log, after the load's own verdict.
    std::vector<std::string> notes;
    try {
        TOpenNoteScope noting([&notes](const std::string& note) { notes.push_back(note); });
        image->Document->LoadFromFile(path, image->Options, {}, true, true);
    } catch (const std::bad_alloc&) {
        Images.Remove(image);
        throw;
    } catch (const std::exception& e) {
        // The reader's reason with the file's name, as the editor window shows it.
        Images.Remove(image);
        if (*e.what() == '\0') return Fail("CantRead", "The file cannot be read", path);
        Reason = path + ": " + e.what();
        return false;
    }
    // A file read only in part stops the script: a following Save would make the loss permanent.
    if (!image->Document->ReadLoss.empty()) {
        Reason = path + ": " + image->Document->ReadLoss;
        Images.Remove(image);
        return false;
    }
    TFrame* first = image->Document->GetFrameRaw(0);
    if (image->Document->Count() == 0 || !first || first->Layers->Count() == 0 ||
        first->Layers->GetWidth() <= 0) {
        Images.Remove(image);
        return Fail("CantRead", "The file cannot be read", path);
    }
    for (int32_t i = 0; i < image->Document->Count(); ++i)
        image->Document->GetFrameRaw(i)->Layers->Invalidate();
    Notes.insert(Notes.end(), notes.begin(), notes.end());
    return true;
}

bool TScriptParser::DoSave(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    if (PathWasCut(f, 2)) return Fail("PathCut", PathCutText);
    const std::string path = ResolvePath(StrValue(f.Get(2)));
    if (std::filesystem::path(path).extension().string().size() < 2)
        return Fail("NoExtension", "The file name has no extension that names its type", path);
    // What the load found (GIF loop and comment, ...), with the script's code and the stored JPEG
    // quality; every frame where the type keeps them, frame 0 otherwise, alpha wherever it is.
    TSaveOption options = image->Options;
    options.FileCode = ScrambleCode.load();
    options.JpegQuality = 0;
    options.CompType = 0;
    options.CompLevel = 0;
    TSaveDocumentParams params;
    params.AlphaFromLayers = true;
    try {
        // The run goes on; the log says what the file could not hold.
        const TTransparencyLoss loss = SaveTransparencyLoss(*image->Document, path, {}, options, params);
        if (!SaveDocument(*image->Document, path, {}, options, params))
            return Fail("NotWritten", "The file was not written", path);
        if (loss != TTransparencyLoss::None) Notes.push_back(path + ": " + TransparencyLossNote(loss));
    } catch (const EUnknownFormat& e) {
        Reason = e.what();
        return false;
    } catch (const ESaveFolderNotFound& e) {
        Reason = e.what();
        return false;
    } catch (const EVellError& e) {
        Reason = path + ": " + e.what();
        return false;
    }
    return true;
}

bool TScriptParser::DoTrim(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    const int64_t x = IntValue(f.Get(2)), y = IntValue(f.Get(3)), w = IntValue(f.Get(4)),
                  h = IntValue(f.Get(5));
    TFastLayerList& stack = *image->Document->GetFrameRaw(0)->Layers;
    if (x < 0 || x >= stack.GetWidth() || y < 0 || y >= stack.GetHeight() || w <= 0 || h <= 0 ||
        x + w > stack.GetWidth() || y + h > stack.GetHeight())
        return Fail("BadRect", "The rectangle is outside the image");
    CropFrameList(*image->Document, Rect(int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)));
    return true;
}

bool TScriptParser::DoColorDepth(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    const int32_t bpp = IntValue(f.Get(2));
    if (!ValidDepth(bpp)) return Fail("BadDepth", "Invalid colour depth");
    int64_t colors = IntValue(f.Get(3));
    const bool dither = IntValue(f.Get(4)) != 0;
    if (colors < 2) return Fail("FewColors", "At least 2 colours are needed");
    colors = std::min<int64_t>(colors, bpp <= 8 ? (int64_t(1) << bpp) : 256);
    ConvertFrameListColorDepth(*image->Document, 3, bpp, static_cast<int32_t>(colors - 1), dither);
    return true;
}

bool TScriptParser::DoFit(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TFrameList& doc = *image->Document;
    doc.RefreshAll();
    auto bounds = [&](int32_t index) {
        TFrame& frame = *doc.GetFrameRaw(index);
        TFastLayerList& stack = *frame.Layers;
        if (stack.Count() == 1 && stack.GetLayer(0)->HasAlpha())
            return stack.GetLayer(0)->GetSurface()->GetAlphaBounds(0);
        TDIBSurface& composite = *stack.Composite->Surface;
        const int32_t key =
            frame.TransColor >= 0 ? frame.TransColor : static_cast<int32_t>(composite.GetPixel(0, 0));
        return composite.GetContentBounds(key);
    };
    TFastLayerList& first = *doc.GetFrameRaw(0)->Layers;
    const TRect whole = Rect(0, 0, first.GetWidth(), first.GetHeight());
    TRect united = bounds(0);
    for (int32_t i = 1; i < doc.Count() && !(united == whole); ++i) {
        const TRect r = bounds(i);
        if (r.IsEmpty()) continue;
        if (united.IsEmpty()) {
            united = r;
            continue;
        }
        united = Rect(std::min(united.Left, r.Left), std::min(united.Top, r.Top),
                      std::max(united.Right, r.Right), std::max(united.Bottom, r.Bottom));
    }
    if (united == whole) return true;
    if (united.IsEmpty()) return Fail("NoContent", "The image has no content");
    CropFrameList(doc, united);
    return true;
}

bool TScriptParser::DoLoadPal(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    const std::string path = ResolvePath(StrValue(f.Get(2)));
    const char* english = nullptr;
    if (const char* key = NotAFileKey(path, english)) return Fail(key, english, path);
    TPaletteMan palette;
    // The reader's own reason (a file cut short, a type it cannot read) goes with the file's name.
    std::string said;
    bool loaded = false;
    {
        TThreadMessageScope scope(
            [&said](const std::string& text, const std::string&, TMessageIcon, TMessageButtons) {
                if (said.empty()) said = text;
                return int32_t(mrOk);
            });
        loaded = palette.LoadFromFile(path) && palette.Count > 0;
    }
    if (!loaded && !said.empty()) {
        Reason = path + ": " + said;
        return false;
    }
    if (!loaded) return Fail("NoColors", "The file gives no colours", path);
    const int32_t count = std::min(palette.Count, 256);
    TFrameList& doc = *image->Document;
    TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
    TDIBSurface& composite = *stack.Composite->Surface;
    for (int32_t i = 0; i < count; ++i)
        composite.ColorTable[static_cast<size_t>(i)] = palette.Colors[static_cast<size_t>(i)];
    composite.UpdatePalette();
    stack.SpreadPalette();
    if (doc.SyncPal) doc.CopyPaletteToAll(0);
    doc.RefreshAll();
    return true;
}

bool TScriptParser::DoSetIndex(const script::TTabStrings& f, bool frame) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    (frame ? image->CurrentFrame : image->CurrentLayer) = IntValue(f.Get(2));
    return true;
}

bool TScriptParser::DoMerge(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TFrameList& doc = *image->Document;
    for (int32_t fi = 0; fi < doc.Count(); ++fi) {
        TFastLayerList& stack = *doc.GetFrameRaw(fi)->Layers;
        for (int32_t i = stack.Count() - 1; i >= 0 && stack.Count() > 1; --i)
            if (!stack.GetLayer(i)->Visible) stack.DeleteLayer(i);
        // A single layer is what the stack shows already.
        if (stack.Count() <= 1) continue;
        stack.Invalidate();
        stack.Refresh();
        // The one layer left holds what the stack shows: the composite's pixels, and where some layer
        // carries alpha, how much all of them together cover each pixel.
        const std::vector<uint8_t> cover = ShownCoverage(stack);
        TCustomLayer& bottom = *stack.GetLayer(0);
        TDIBSurface& layer0 = *bottom.GetSurface();
        layer0.CopyFrom(*stack.Composite->Surface);
        layer0.FreeAlpha();
        bottom.Left = bottom.Top = 0;
        bottom.SetAlpha(255);
        if (!cover.empty()) {
            layer0.CreateAlpha();
            // The composite shows the background through what is partly covered; the layer keeps the
            // colours alone, since its alpha says how much shows.
            uint8_t bgRed, bgGreen, bgBlue;
            layer0.PixelToRGB(stack.BackgroundPixel(), bgRed, bgGreen, bgBlue);
            const int32_t background[3] = {bgRed, bgGreen, bgBlue};
            for (int32_t y = 0; y < layer0.Height; ++y) {
                const uint8_t* a = cover.data() + ptrdiff_t(y) * layer0.Width;
                std::copy_n(a, layer0.Width, layer0.AlphaPlane->GetScanLine(y));
                for (int32_t x = 0; x < layer0.Width; ++x) {
                    if (a[x] == 0 || a[x] == 255) continue;
                    uint8_t rgb[3];
                    layer0.PixelToRGB(layer0.GetPixel(x, y), rgb[0], rgb[1], rgb[2]);
                    for (int c = 0; c < 3; ++c)
                        rgb[c] = uint8_t(std::clamp(
                            (int32_t(rgb[c]) * 255 - background[c] * (255 - a[x]) + a[x] / 2) / a[x], 0,
                            255));
                    layer0.SetPixel(x, y, layer0.RGBToPixel(rgb[0], rgb[1], rgb[2]));
                }
            }
        }
        bottom.SetAlphaOn(!cover.empty());
        while (stack.Count() > 1)
            stack.DeleteLayer(stack.Count() - 1);
        stack.Invalidate();
        stack.Refresh();
    }
    return true;
}

bool TScriptParser::DoSetBGColor(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TFrameList& doc = *image->Document;
    TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
    stack.Refresh();
    TDIBSurface& composite = *stack.Composite->Surface;
    const std::string& corner = f.Get(2);
    const int32_t right = composite.Width - 1, bottom = composite.Height - 1;
    int32_t value = 0;
    if (corner == "TL")
        value = int32_t(composite.GetPixel(0, 0));
    else if (corner == "TR")
        value = int32_t(composite.GetPixel(right, 0));
    else if (corner == "BL")
        value = int32_t(composite.GetPixel(0, bottom));
    else if (corner == "BR")
        value = int32_t(composite.GetPixel(right, bottom));
    else
        value = IntValue(corner);
    doc.SetBGColor(value);
    return true;
}

bool TScriptParser::DoRemoveEdge(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    const int64_t top = IntValue(f.Get(2)), right = IntValue(f.Get(3)), bottom = IntValue(f.Get(4)),
                  left = IntValue(f.Get(5));
    TFastLayerList& stack = *image->Document->GetFrameRaw(0)->Layers;
    const int64_t width = stack.GetWidth(), height = stack.GetHeight();
    if (top < 0 || right < 0 || bottom < 0 || left < 0 || top >= height || bottom >= height ||
        right >= width || left >= width || width - left - right <= 0 || height - top - bottom <= 0)
        return Fail("BadRect", "The rectangle is outside the image");
    CropFrameList(*image->Document,
                  Rect(int32_t(left), int32_t(top), int32_t(width - right), int32_t(height - bottom)));
    return true;
}

bool TScriptParser::DoGreyscale(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TFrameList& doc = *image->Document;
    int32_t bpp = f.Count() >= 3 ? IntValue(f.Get(2)) : 0;
    if (bpp < 1) bpp = doc.GetBpp();
    if (!ValidDepth(bpp)) return Fail("BadDepth", "Invalid colour depth");
    // When every frame is deep, the depth change below greys the pixel layers as it converts them.
    bool allDeep = true;
    for (int32_t i = 0; i < doc.Count() && allDeep; ++i)
        allDeep = GetDIBColorDepth(*doc.GetFrameRaw(i)->Layers->Composite->Surface) > 8;
    // At 24 bits staying 24 the depth change changes nothing: the layers are greyed where they are.
    if (bpp == 24 && allDeep && GreyscaleFrameListInPlace24(doc)) return true;
    // Palette frames grey their entries where they are, as Image > Greyscale does: every pixel keeps its
    // entry, so it takes the grey of its own colour and a transparent entry stays apart; the depth change
    // below then maps those greys by colour. (Spreading a grey ramp first would have the layers read
    // their indexes as levels.)
    if (doc.GetBpp() <= 8) GreyscaleFrameList(doc, false, true);
    for (int32_t i = 0; i < doc.Count(); ++i) {
        TFastLayerList& stack = *doc.GetFrameRaw(i)->Layers;
        stack.Refresh();
        TDIBSurface& composite = *stack.Composite->Surface;
        if (GetDIBColorDepth(composite) <= 8) continue;
        // Deep frames: the layers are greyed and the composite is made again from them by the depth
        // change below; until then it shares the bottom layer's pixels, so that no frame is held twice.
        TDIBSurface* bottom = nullptr;
        for (int32_t k = 0; k < stack.Count(); ++k) {
            TCustomLayer* layer = stack.GetLayer(k);
            if (!allDeep || layer->Temporary || !layer->IsPixelLayer() || !layer->GetSurface())
                layer->Greyscale(false, false, -1);
            TDIBSurface* s = layer->IsPixelLayer() ? layer->GetSurface() : nullptr;
            if (!bottom && s && s->Width == composite.Width && s->Height == composite.Height &&
                s->BitCount == composite.BitCount)
                bottom = s;
        }
        if (bottom && !composite.AlphaPlane) {
            composite.ShareFrom(*bottom);
            composite.FreeAlpha();
        }
        stack.Invalidate();
    }
    // As many grey levels as the depth holds, at most 256.
    const int32_t colors = bpp <= 8 ? (1 << bpp) : 256;
    ConvertFrameListColorDepth(doc, 2, bpp, colors - 1, false, {}, allDeep);
    return true;
}

bool TScriptParser::DoPasteNew(const script::TTabStrings& f) {
    const std::string name = StrValue(f.Get(1));
    if (name.empty() || Images.Find(name))
        return Fail("NameInUse", "The image name is empty or already used");
    // The image stays, empty, when the clipboard holds no picture.
    TScriptImage* image = Images.Add(name);
    if (!image->Document->PasteDIBAsImage()) return Fail("NoClipboardImage", "The clipboard holds no image");
    image->Document->GetFrameRaw(0)->Layers->Refresh();
    return true;
}

} // namespace vell
