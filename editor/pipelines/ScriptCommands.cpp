// The command handlers of the script interpreter.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <new>
#include <vector>

#include "document/CompositeShare.h"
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
#include "raster/DIBFont.h"
#include "raster/PixelAccess.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

namespace vell {

namespace {

constexpr int32_t MaxSide = 65535;
constexpr int64_t MaxPixelBytes = int64_t(4) << 30;
constexpr int64_t MaxVarLength = 1 << 20;

std::string TrimText(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ')
        ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ')
        --b;
    return s.substr(a, b - a);
}

bool ValidDepth(int32_t bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 15 || bpp == 16 || bpp == 24;
}

bool SizeFits(int64_t w, int64_t h, int32_t depth) {
    if (w <= 0 || h <= 0 || w > MaxSide || h > MaxSide) return false;
    const int64_t bits = depth == 15 ? 16 : std::max(depth, 8);
    return w * h * bits / 8 <= MaxPixelBytes;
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
        if (!SaveDocument(*image->Document, path, {}, options, params))
            return Fail("NotWritten", "The file was not written", path);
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

bool TScriptParser::DoTransfer(const script::TTabStrings& f, bool stretch, bool alpha, bool whole) {
    TScriptImage* dest = ImageOf(f.Get(1));
    const int64_t x = IntValue(f.Get(2)), y = IntValue(f.Get(3));
    int64_t w = 0, h = 0, sx = 0, sy = 0, sw = 0, sh = 0;
    bool smooth = false;
    TScriptImage* source = nullptr;
    if (whole) {
        source = ImageOf(f.Get(4));
    } else {
        w = IntValue(f.Get(4));
        h = IntValue(f.Get(5));
        source = ImageOf(f.Get(6));
        sx = IntValue(f.Get(7));
        sy = IntValue(f.Get(8));
        if (stretch) {
            sw = IntValue(f.Get(9));
            sh = IntValue(f.Get(10));
            smooth = IntValue(f.Get(11)) != 0;
        } else {
            sw = w, sh = h;
        }
        if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
            return Fail("BadRect", "The rectangle is outside the image");
    }
    if (!dest || !source) return Fail("NoImage", "No such image");
    TCustomLayer* from = CurrentLayerOf(*source);
    TCustomLayer* to = CurrentLayerOf(*dest);
    if (!from || !to) return Fail("NoLayer", "No such frame or layer");
    TDIBSurface& src = *from->GetSurface();
    TDIBSurface& dst = *to->GetSurface();
    if (whole) {
        sw = w = src.Width;
        sh = h = src.Height;
    }
    // Sizes are checked before anything is allocated.
    if (!SizeFits(w, h, 24) || !SizeFits(sw, sh, 24) || std::abs(x) > MaxSide || std::abs(y) > MaxSide)
        return Fail("BadSize", "Invalid size");
    if (alpha) {
        if (!dst.AlphaPlane) {
            dst.CreateAlpha();
            dst.AlphaPlane->FillRect(dst.GetBounds(), 255);
        }
        to->SetAlphaOn(true);
    }
    // A source rectangle reaching past the source is cut to it: only what lies inside is drawn, at the
    // place in the destination it would have had, and the rest of the destination stays as it was.
    const int64_t left = std::max<int64_t>(sx, 0), top = std::max<int64_t>(sy, 0);
    const int64_t right = std::min<int64_t>(sx + sw, src.Width),
                  bottom = std::min<int64_t>(sy + sh, src.Height);
    if (left >= right || top >= bottom) return true;
    const TRect inside = Rect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
    const bool clipped = left != sx || top != sy || right != sx + sw || bottom != sy + sh;
    const TRect destRect = Rect(int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h));
    // The transparency the source shows: its layer's key, else its frame's (a loaded file's), and its
    // alpha plane where alpha is in effect.
    int32_t key = from->GetTransColor();
    if (key < 0 && from->Owner != nullptr)
        if (const TFrame* frame = from->Owner->GetFrame()) key = frame->TransColor;
    const bool sourceAlpha = from->HasAlpha() && src.AlphaPlane != nullptr;
    const bool carriesAlpha = !alpha && sourceAlpha && to->HasAlpha();

    // Written where it stands: a composite that shares the layer's pixels lets them go first, so that the
    // write neither copies the layer nor holds the image twice.
    UnshareComposite(*to);
    TDIBSurface part;
    part.SetSwappable(false);
    if (!clipped && inside == src.GetBounds()) {
        // The whole source: its pixels are shared, not copied (nothing below writes to part's pixels).
        part.ShareFrom(src);
        part.FreeAlpha();
    } else {
        SetDIBSize(part, int32_t(sw), int32_t(sh), GetDIBColorDepth(src));
        part.ColorTable = src.ColorTable;
        part.UpdatePalette();
        part.Draw(int32_t(left - sx), int32_t(top - sy), src, inside);
    }
    // Where part holds no source pixel, or (drawn without alpha) a pixel of alpha 0, the mask keeps it
    // from being drawn.
    TDIBSurface cut;
    TDIBSurface* mask = nullptr;
    // An alpha transfer draws the source's grey levels as they are: only colour transfers cut.
    const bool alphaCut = !alpha && sourceAlpha && !carriesAlpha;
    // Drawn through a copy of another depth, the key is no value of what is drawn, and its colour may be a
    // drawn one's: the key's pixels are masked out instead.
    const bool keyCut =
        key >= 0 && !alpha && !carriesAlpha && GetDIBColorDepth(part) != GetDIBColorDepth(dst);
    if (clipped || alphaCut || keyCut) {
        cut.SetSwappable(false);
        cut.SetSize(int32_t(sw), int32_t(sh), 1);
        cut.FillRect(cut.GetBounds(), 0);
        cut.FillRect(Rect(int32_t(left - sx), int32_t(top - sy), int32_t(right - sx), int32_t(bottom - sy)),
                     1);
        if (alphaCut) {
            TDIBSurface& a = *src.AlphaPlane;
            for (int64_t py = top; py < bottom; ++py) {
                const uint8_t* row = a.GetScanLineReadOnly(int32_t(py));
                for (int64_t px = left; px < right; ++px)
                    if (row[px] == 0) cut.SetPixel(int32_t(px - sx), int32_t(py - sy), 0);
            }
        }
        if (keyCut) {
            const TKeyTest test(key, src.BitCount);
            for (int64_t py = top; py < bottom; ++py)
                for (int64_t px = left; px < right; ++px)
                    if (test.Match(src.GetPixel(int32_t(px), int32_t(py))))
                        cut.SetPixel(int32_t(px - sx), int32_t(py - sy), 0);
        }
        mask = &cut;
    }

    if (alpha) {
        TDIBSurface grey;
        grey.SetSwappable(false);
        SetDIBSize(grey, int32_t(sw), int32_t(sh), GetDIBColorDepth(src));
        grey.Greyscale(8);
        grey.DrawConverted(0, 0, part, -1);
        dst.AlphaPlane->DrawRotated(destRect, int32_t(w), int32_t(h), grey, mask, from->GetTransColor(), 0,
                                    255, smooth);
    } else if (carriesAlpha) {
        part.CreateAlpha();
        part.AlphaPlane->Draw(int32_t(left - sx), int32_t(top - sy), *src.AlphaPlane, inside);
        if (GetDIBColorDepth(part) != GetDIBColorDepth(dst)) {
            TDIBSurface converted;
            converted.SetSwappable(false);
            SetDIBSize(converted, int32_t(sw), int32_t(sh), GetDIBColorDepth(dst));
            converted.ColorTable = dst.ColorTable;
            converted.UpdatePalette();
            converted.DrawConverted(0, 0, part, -1);
            converted.CreateAlpha();
            converted.AlphaPlane->Draw(0, 0, *part.AlphaPlane, part.GetBounds());
            dst.DrawRotatedAlpha(destRect, int32_t(w), int32_t(h), converted, mask, 0, smooth, nullptr, true);
        } else {
            dst.DrawRotatedAlpha(destRect, int32_t(w), int32_t(h), part, mask, 0, smooth, nullptr, true);
        }
    } else if (GetDIBColorDepth(part) != GetDIBColorDepth(dst)) {
        // Images of other depths are brought to the destination's depth first; the key's pixels are masked.
        TDIBSurface converted;
        converted.SetSwappable(false);
        SetDIBSize(converted, int32_t(sw), int32_t(sh), GetDIBColorDepth(dst));
        converted.ColorTable = dst.ColorTable;
        converted.UpdatePalette();
        converted.DrawConverted(0, 0, part, -1);
        dst.DrawRotated(destRect, int32_t(w), int32_t(h), converted, mask, -1, 0, 255, smooth);
    } else {
        dst.DrawRotated(destRect, int32_t(w), int32_t(h), part, mask, key, 0, 255, smooth);
    }
    to->SetChanged();
    return true;
}

bool TScriptParser::DoFillAlpha(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    const int32_t value = IntValue(f.Get(2));
    if (value < 0 || value > 255) return Fail("BadValue", "The value is out of range");
    TCustomLayer* layer = CurrentLayerOf(*image);
    if (!layer) return Fail("NoLayer", "No such frame or layer");
    TDIBSurface& surface = *layer->GetSurface();
    surface.CreateAlpha();
    surface.AlphaPlane->FillRect(surface.GetBounds(), static_cast<uint32_t>(value));
    layer->SetAlphaOn(true);
    layer->SetChanged();
    return true;
}

bool TScriptParser::DoDeleteAlpha(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TCustomLayer* layer = CurrentLayerOf(*image);
    if (!layer) return Fail("NoLayer", "No such frame or layer");
    // As the editor's command leaves it: no plane, and the switch off, so that nothing saves alpha made
    // from the transparent colour in its place.
    layer->DeleteAlpha();
    layer->SetAlphaOn(false);
    return true;
}

bool TScriptParser::DoDrawText(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TCustomLayer* layer = CurrentLayerOf(*image);
    if (!layer) return Fail("NoLayer", "No such frame or layer");
    const int32_t x = IntValue(f.Get(2)), y = IntValue(f.Get(3));
    TDIBFont font;
    font.Name = StrValue(f.Get(4));
    font.Height = IntValue(f.Get(5));
    font.Color = IntValue(f.Get(6));
    font.BorderColor = IntValue(f.Get(7));
    uint8_t style = 0;
    for (int i = 0; i < 4; ++i)
        if (IntValue(f.Get(8 + i)) != 0) style |= uint8_t(1u << i);
    font.Style = style;
    font.Border = std::clamp(IntValue(f.Get(12)), 0, 255);
    const int32_t pitch = std::clamp(IntValue(f.Get(13)), -1000, 1000);
    const std::string text = StrValue(f.Get(14));
    font.Antialias = IntValue(f.Get(15)) != 0;
    if (font.Height < -4096 || font.Height > 4096) return Fail("BadValue", "The value is out of range");
    TRect drawn{};
    layer->GetSurface()->DrawTextLines(x, y, font, text, pitch, nullptr, 255, false, FontNameList, 0, 0,
                                       drawn);
    layer->SetChanged();
    return true;
}

bool TScriptParser::DoDim(const script::TTabStrings& f) {
    const std::string field = TrimText(f.Get(1));
    std::string name = field;
    int64_t count = 1;
    const size_t bracket = field.find('[');
    if (bracket != std::string::npos) {
        if (field.back() != ']') return Fail("BadVariable", "Invalid variable");
        name = field.substr(0, bracket);
        const std::string inner = TrimText(field.substr(bracket + 1, field.size() - bracket - 2));
        if (inner.empty())
            count = f.Count() - 3;
        else {
            int32_t n = 0;
            count = TryStrToInt(inner, n) ? n : 0;
        }
    }
    if (name.empty() || name[0] != '$' || count <= 0 || Vars.Find(name))
        return Fail("BadVariable", "Invalid variable");
    if (count > MaxVarLength) return Fail("TooLarge", "The variable is too large");
    TVar* var = Vars.Add(name);
    var->SetLength(count);
    if (f.Get(2) != "=") return f.Count() <= 2 ? true : Fail("BadVariable", "Invalid variable");
    for (int32_t i = 0; i < var->Length() && 3 + i < f.Count(); ++i)
        var->Set(i, StrValue(f.Get(3 + i)));
    return true;
}

bool TScriptParser::DoFor(const script::TTabStrings& f) {
    if (f.Get(2) != "=" || !SameText(f.Get(4), "to")) return Fail("BadFor", "Invalid loop");
    const std::string name = f.Get(1);
    TVar* var = Vars.Find(name);
    if (!var || Loops.Contains(name)) return Fail("BadFor", "Invalid loop");
    const int32_t start = IntValue(f.Get(3));
    const int32_t end = IntValue(f.Get(5));
    int32_t step = 1;
    if (f.Count() >= 7) {
        if (!SameText(f.Get(6), "step") || f.Count() < 8) return Fail("BadFor", "Invalid loop");
        step = IntValue(f.Get(7));
    }
    var->Set(0, std::to_string(start));
    if ((end > start && step <= 0) || (end < start && step >= 0))
        return Fail("BadStep", "The loop never ends");
    TLoopInfo info;
    info.Name = var->Name;
    info.EndValue = end;
    info.Step = step;
    info.Line = CurrentLine + 1;
    Loops.Push(info);
    return true;
}

bool TScriptParser::DoForLoop(const script::TTabStrings& f) {
    const std::string name = f.Get(1);
    TVar* var = Vars.Find(name);
    TLoopInfo* loop = Loops.FindEntry(name);
    if (!var || !loop) return Fail("BadFor", "Invalid loop");
    const int32_t value = var->GetInt(0);
    bool finished = loop->Exhausted || (loop->Step < 0 && value < loop->EndValue) ||
                    (loop->Step > 0 && loop->EndValue < value);
    // A step of 0 would never end: its body runs once.
    if (loop->Step == 0) finished = loop->Ran;
    loop->Ran = true;
    if (!finished) return true;
    // The first Next of this variable below; the lines were split as the runner splits them, so
    // "Next,$i" ends the loop as "Next $i" does.
    const auto next = FNextLines.find(LowerCaseName(name));
    if (next != FNextLines.end()) {
        const auto at = std::upper_bound(next->second.begin(), next->second.end(), CurrentLine);
        if (at != next->second.end()) {
            Loops.Pop();
            CurrentLine = *at;
            return true;
        }
    }
    // Without its Next the rest of the script would be skipped unseen.
    return Fail("NoNext", "The loop has no Next", name);
}

bool TScriptParser::DoNext(const script::TTabStrings& f) {
    const std::string name = f.Get(1);
    TVar* var = Vars.Find(name);
    if (!var || !Loops.TopIs(name)) return Fail("BadNext", "Next does not match the innermost loop");
    TLoopInfo& loop = Loops.Item(Loops.Count() - 1);
    const int64_t value = int64_t(var->GetInt(0)) + loop.Step;
    // The end lies within 32 bits, so a step that leaves them has passed it: the loop test ends the loop
    // and the variable keeps the last value the body saw.
    if (value < INT32_MIN || value > INT32_MAX)
        loop.Exhausted = true;
    else
        var->Set(0, std::to_string(value));
    CurrentLine = loop.Line - 1;
    return true;
}

bool TScriptParser::DoAssign(const script::TTabStrings& f) {
    if (f.Get(0).empty() || f.Get(0)[0] != '$' || (f.Count() != 3 && f.Count() != 5))
        return Fail("BadAssign", "Invalid assignment");
    int64_t index = 0;
    TVar* var = VarReference(f.Get(0), index);
    if (f.Count() == 3) {
        var->Set(index, StrValue(f.Get(2)));
        return true;
    }
    const std::string left = StrValue(f.Get(2));
    const std::string right = StrValue(f.Get(4));
    const std::string op = f.Get(3);
    if (op == "++") {
        // Refused before the joined text is made.
        if (static_cast<int64_t>(left.size() + right.size()) > TVarList::MaxValueBytes)
            TVarList::RaiseValuesTooLarge();
        var->Set(index, left + right);
        return true;
    }
    int32_t a = 0, b = 0;
    if (!TryStrToInt(left, a) || !TryStrToInt(right, b))
        return Fail("NotNumber", "The value is not a number");
    int64_t result = 0;
    if (op == "+")
        result = int64_t(a) + b;
    else if (op == "-")
        result = int64_t(a) - b;
    else if (op == "*")
        result = int64_t(a) * b;
    else if (op == "/" || op == "%") {
        if (b == 0) return Fail("DivByZero", "Division by zero");
        result = op == "/" ? int64_t(a) / b : int64_t(a) % b;
    } else
        return Fail("BadOperator", "Unknown operator");
    if (result < INT32_MIN || result > INT32_MAX) return Fail("Overflow", "The result is outside 32 bits");
    var->Set(index, std::to_string(result));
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

bool TScriptParser::DoFill(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TCustomLayer* layer = CurrentLayerOf(*image);
    if (!layer) return Fail("NoLayer", "No such frame or layer");
    const auto value = static_cast<uint32_t>(IntValue(f.Get(2)));
    TDIBSurface& surface = *layer->GetSurface();
    TRect rect = surface.GetBounds();
    if (f.Count() >= 7) {
        const int64_t x = IntValue(f.Get(3)), y = IntValue(f.Get(4)), w = IntValue(f.Get(5)),
                      h = IntValue(f.Get(6));
        TRect wanted = Rect(int32_t(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2)),
                            int32_t(std::clamp<int64_t>(y, INT32_MIN / 2, INT32_MAX / 2)),
                            int32_t(std::clamp<int64_t>(x + w, INT32_MIN / 2, INT32_MAX / 2)),
                            int32_t(std::clamp<int64_t>(y + h, INT32_MIN / 2, INT32_MAX / 2)));
        if (!IntersectRect(rect, wanted, surface.GetBounds())) return true;
    }
    // Written where it stands: a composite that shares the layer's pixels lets them go first.
    UnshareComposite(*layer);
    surface.FillRect(rect, value);
    layer->SetChanged();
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
