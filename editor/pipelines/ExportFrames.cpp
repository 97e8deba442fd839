/*
 * Writes a document's frames out as one file each or as a single sheet, with an optional CSV table
 * saying where each frame lies. Both routes check the extension and refuse to replace the file to
 * be kept before they back up or write anything. They then fill a TExportResult whose Rects and
 * FileNames run parallel to the frames. The CSV comes last because its rows are built from that
 * result. Library errors met while writing separate frames are turned into export errors that name
 * the file concerned.
 */
#include "editor/pipelines/ExportFrames.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <set>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "editor/pipelines/SaveDocument.h"
#include "platform/StrFormat.h"
#include "platform/QuitSignals.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "services/Backups.h"
#include "services/Lang.h"
#include "services/Settings.h"

namespace vell {

namespace {

// Indexed by the ec item numbers, so the order has to follow them. Column and Row stay at the end,
// because ExportCsvItemsOf leaves them out by cutting the list at ecColumn.
const char* const CsvKeys[ecItemCount] = {"Name",
                                          "TransparentColor",
                                          "TransparentColor(Hex)",
                                          "Delay1000",
                                          "Delay100",
                                          "Delay60",
                                          "Disposal",
                                          "FileName",
                                          "X",
                                          "Y",
                                          "Width",
                                          "Height",
                                          "Column",
                                          "Row"};

// Has to be called before the file at path is replaced, while the earlier contents are still there
// to copy.
void Backup(const std::string& path, const TExportOptions& options) {
    if (options.Backup) MakeBackup(path, AppSettings.BackupFolder, AppSettings.BackupGenerations);
}

// The extension without its dot, in lower case, as the frame writers name their types.
std::string WriterType(const std::string& extension) {
    std::string type = extension.substr(extension.starts_with('.') ? 1 : 0);
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type;
}

// Compares the normalised form, so ".PNG" passes as ".png".
void CheckExtension(const std::string& extension) {
    const std::string type = "." + WriterType(extension);
    const auto& offered = ExportExtensions();
    if (std::find(offered.begin(), offered.end(), type) == offered.end()) RaiseUnknownFormat();
}

// folder/name, refused unless it names a file directly inside folder.
std::string PathIn(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    // Joining with an absolute name would discard folder altogether, so the test below looks at
    // the name by itself as well as at the joined path.
    const fs::path path = fs::path(folder) / name;
    if (name.empty() || fs::path(name).has_parent_path() || path.filename() != fs::path(name) ||
        path.parent_path().lexically_normal() != fs::path(folder).lexically_normal())
        RaiseExportWriteFailed(path.string());
    return path.string();
}

// Every field is quoted, so commas and line breaks inside it do not split the row. Inner quotes
// are doubled: a"b becomes "a""b".
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

void WriteText(const std::string& path, const std::string& text) {
    TSafeFileStream file(path);
    file.Write(text.data(), static_cast<int64_t>(text.size()));
    // Reached only when the write did not throw, so a failed write is never committed.
    file.Commit();
}

// The frame's alpha as an 8-bit BMP; a frame without alpha gives an opaque plane.
void WriteAlphaBmp(TFrame& frame, const std::string& path) {
    // The frame is rendered and its plane completed before the stream is opened, so a rendering
    // error comes before the file is touched.
    TDIBSurface rendered;
    rendered.SetSwappable(false);
    frame.RenderTo(rendered);
    if (!rendered.AlphaPlane) {
        rendered.CreateAlpha();
        rendered.AlphaPlane->FillRect(rendered.AlphaPlane->GetBounds(), 255);
    }
    TSafeFileStream file(path);
    rendered.AlphaPlane->SaveToStream(file);
    file.Commit();
}

// The options a GIF of a frame or sheet is saved with: the Export window's interlace flag and comment.
TSaveOption GifExportOptions(const TFrameSaveParams& params) {
    TSaveOption options;
    options.GifInterlaced = params.GifInterlaced;
    // A comment of nothing but spaces counts as none and leaves the option at its default.
    if (params.GifComment.find_first_not_of(' ') != std::string::npos) options.GifComment = params.GifComment;
    // A frame or a sheet is a single picture, so there is nothing to loop.
    options.GifLoop = false;
    return options;
}

// Refuses the whole export when one of its files is the one to keep.
void RefuseKeptFile(const std::vector<std::string>& paths, const TExportOptions& options) {
    // Needs the full list of planned paths before the first write; checking file by file would
    // leave a half-finished export behind.
    if (options.KeepFile.empty()) return;
    for (const std::string& path : paths)
        if (NamesSameFile(path, options.KeepFile)) throw ExportReplacesKept(path);
}

// Call it once Rects and FileNames are filled, since the table is built from them. The CSV's own
// path joins Written only after it has been saved.
void WriteCsvBeside(TFrameList& doc, const std::string& path, TExportResult& result,
                    const TExportOptions& options) {
    if (!options.Csv) return;
    Backup(path, options);
    WriteText(path, ExportCsvTable(doc, result, options));
    result.Written.push_back(path);
}

} // namespace

// Returns the error instead of throwing it, so that the frame loop can store it for later. A
// reason equal to the message itself is left out, so the text does not appear twice.
EExportError ExportWriteFailed(const std::string& path, const std::string& reason) {
    const std::string text =
        Format(LangOr("Export", "WriteFailed", "Could not write %s").c_str(), path.c_str());
    return EExportError(reason.empty() || reason == text ? text : text + "\r\n" + reason);
}

void RaiseExportWriteFailed(const std::string& path, const std::string& reason) {
    throw ExportWriteFailed(path, reason);
}

// Decides whether writing path would replace keep. When both exist the file system answers, which
// also recognises hard links and symbolic links; otherwise the resolved names are compared. An
// empty name matches nothing.
bool NamesSameFile(const std::string& path, const std::string& keep) {
    namespace fs = std::filesystem;
    if (path.empty() || keep.empty()) return false;
    std::error_code error;
    if (fs::exists(path, error) && fs::exists(keep, error)) {
        const bool same = fs::equivalent(path, keep, error);
        // If the comparison itself fails, its answer is not used and the names below decide.
        if (!error) return same;
    }
    // One of them is not there (yet): the same name once links and dots are resolved.
    const fs::path a = fs::weakly_canonical(fs::absolute(path, error), error);
    const fs::path b = fs::weakly_canonical(fs::absolute(keep, error), error);
    return a.lexically_normal() == b.lexically_normal();
}

EExportError ExportReplacesKept(const std::string& path) {
    return EExportError(Format(LangOr("Export", "ReplacesDocument",
                                      "%s is the file of the open document: the export would replace the "
                                      "document with a flat image. Choose another name or folder.")
                                   .c_str(),
                               path.c_str()));
}

// CheckExtension searches this list with a lower-case name and a leading dot, so new entries have
// to be written that way.
const std::vector<std::string>& ExportExtensions() {
    static const std::vector<std::string> types = {".vel", ".bmp", ".dib", ".jpg", ".gif", ".png",
                                                   ".tga", ".tif", ".ico", ".cur", ".ani"};
    return types;
}

// Settings of all formats are copied whatever the type, and only Alpha depends on it. Types
// without a branch of their own, BMP among them, take BmpAlpha.
TFrameSaveParams ExportSaveParams(const TExportFormatOptions& formats, const std::string& extension) {
    const std::string type = WriterType(extension);
    TFrameSaveParams params;
    params.JpegQuality = formats.JpgQuality;
    params.Progressive = formats.JpgProgressive;
    params.TgaRle = formats.TgaCompressed;
    params.GifInterlaced = formats.GifInterlaced;
    params.GifComment = formats.GifComment;
    params.HotSpot = formats.CurHotSpot;
    params.CompType = formats.VelCompType;
    params.CompLevel = formats.VelLevel;
    params.Code = formats.VelCode;
    if (type == "png")
        params.Alpha = formats.PngAlpha;
    else if (type == "tif" || type == "tiff")
        params.Alpha = formats.TiffAlpha;
    else if (type == "tga")
        params.Alpha = formats.TgaAlpha;
    else if (type == "ico")
        params.Alpha = formats.IcoAlpha;
    else if (type == "cur" || type == "ani")
        params.Alpha = formats.CurAlpha;
    else
        params.Alpha = formats.BmpAlpha;
    return params;
}

// These names are fixed, unlike the headings from ExportCsvText, which follow the language. A
// number out of range gives an empty string, not null.
const char* ExportCsvKey(int32_t item) {
    return item >= 0 && item < ecItemCount ? CsvKeys[item] : "";
}

std::string ExportCsvText(int32_t item) {
    const std::string delay = LangOr("Common", "Delay", "Delay");
    switch (item) {
    case ecName:
        return LangOr("Common", "Name", "Name");
    case ecTransparentColor:
        return LangOr("Common", "TransparentColor", "Transparent Color");
    case ecTransparentColorHex:
        return LangOr("Common", "TransparentColor", "Transparent Color") + "(" +
               LangOr("Common", "Hex", "Hex") + ")";
    case ecDelay1000:
        return delay + "(1/1000)";
    case ecDelay100:
        return delay + "(1/100)";
    case ecDelay60:
        return delay + "(1/60)";
    case ecDisposal:
        return LangOr("Common", "Disposal", "Disposal");
    case ecFileName:
        return LangOr("Common", "FileName", "File name");
    case ecX:
        return "X";
    case ecY:
        return "Y";
    case ecWidth:
        return LangOr("Common", "Width", "Width");
    case ecHeight:
        return LangOr("Common", "Height", "Height");
    case ecColumn:
        return LangOr("Common", "Column", "Column");
    case ecRow:
        return LangOr("Common", "Row", "Row");
    default:
        return {};
    }
}

// The result is a count, so items 0 up to one below it are offered. Kind 1 has them all; other
// kinds stop before Column and Row, which describe cells of a sheet.
int32_t ExportCsvItemsOf(int32_t kind) {
    return kind == 1 ? ecItemCount : ecColumn;
}

// The digits exclude the sign and are a minimum: with 3 digits, 7 gives 007, -7 gives -007 and
// 1234 stays whole.
std::string ExportNumberName(int64_t n, int32_t digits) {
    std::string text = std::to_string(n < 0 ? -n : n);
    if (digits > 1 && static_cast<int32_t>(text.size()) < digits)
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    return n < 0 ? "-" + text : text;
}

// Keeps a frame name or prefix from acting as a path: "a/b" becomes "a_b", and the two directory
// names become "_". An empty name stays empty.
std::string SafeFileNamePart(const std::string& name) {
    if (name == "." || name == "..") return "_";
    std::string safe = name;
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    return safe;
}

// Gives one name per frame, in frame order, with no two equal. ExportFrameFiles relies on both
// when it looks a name up by frame index.
std::vector<std::string> ExportFileNames(TFrameList& doc, const TExportOptions& options) {
    std::vector<std::string> names;
    std::set<std::string> taken;
    const bool alpha = options.AlphaAsBmp;
    for (int32_t i = 0; i < doc.Count(); ++i) {
        const std::string name = options.NameByFrameName
                                     ? doc.GetFrameRaw(i)->GetDisplayName()
                                     : ExportNumberName(options.StartNumber + i, options.Digits);
        const std::string stem = SafeFileNamePart(options.Prefix + name);
        std::string candidate = stem;
        // Tries _2, _3 and so on until the name is free: Run, Run, Run_2 become Run, Run_2,
        // Run_2_2. With alpha files, both names of a frame must be free together: exporting to
        // .bmp, a frame "a" also takes a_a.bmp, so a frame "a_a" becomes a_a_2.
        for (int32_t n = 2; taken.count(candidate + options.Extension) != 0 ||
                            (alpha && taken.count(candidate + "_a.bmp") != 0);
             ++n)
            candidate = stem + "_" + std::to_string(n);
        taken.insert(candidate + options.Extension);
        if (alpha) taken.insert(candidate + "_a.bmp");
        names.push_back(candidate + options.Extension);
    }
    return names;
}

TExportResult ExportFrameFiles(TFrameList& doc, const std::string& folder, const TExportOptions& options) {
    CheckExtension(options.Extension);
    if (!std::filesystem::is_directory(folder)) RaiseExportWriteFailed(folder);
    TExportResult result;
    result.FileNames = ExportFileNames(doc, options);
    const std::string type = WriterType(options.Extension);
    const auto stemOf = [&options](const std::string& fileName) {
        // Cuts by length, which works because ExportFileNames ended each name with this same
        // extension.
        return fileName.substr(0, fileName.size() - options.Extension.size());
    };
    const std::string csvPath = PathIn(folder, SafeFileNamePart(options.Prefix) + ".csv");
    if (!options.KeepFile.empty()) {
        // The same paths the loop below will write, gathered beforehand so that a clash stops the
        // export while the folder is still unchanged.
        std::vector<std::string> planned;
        for (const std::string& name : result.FileNames) {
            planned.push_back(PathIn(folder, name));
            if (options.AlphaAsBmp) planned.push_back(PathIn(folder, stemOf(name) + "_a.bmp"));
        }
        if (options.Csv) planned.push_back(csvPath);
        RefuseKeptFile(planned, options);
    }

    // Each frame is copied into this small document before it is written, so trimming crops the
    // copy and leaves doc alone.
    TFrameList single;
    single.AssignFrom(doc, false);
    TFrame& copy = *single.AddFrame(false);
    // A frame that cannot be written ends the loop; the CSV still describes every frame (those not
    // written without a file name) before the error naming the file is raised.
    std::exception_ptr failure;
    for (int32_t i = 0; i < doc.Count(); ++i) {
        // Work that a quit signal stops ends after the file it was writing, each file written whole.
        StopIfQuitSignal();
        TFrame& frame = *doc.GetFrameRaw(i);
        const TRect whole = Rect(0, 0, frame.Layers->GetWidth(), frame.Layers->GetHeight());
        TRect rect = whole;
        std::string path = folder;
        bool written = false;
        // After a failure the rest of the body is skipped, but the loop runs on so that each
        // remaining frame still gets its entry in Rects.
        if (!failure) try {
            copy.Assign(frame);
            if (options.Trim) {
                const TRect content = FrameContentBounds(single, 0, false, false);
                // A frame with no visible content keeps its full size, since there is nothing to
                // crop to. The rectangle stays in the frame's own coordinates: content from (10,
                // 5) to (42, 37) is listed in the CSV as X 10, Y 5, 32 by 32.
                if (!content.IsEmpty() && !(content == rect)) {
                    CropFrameList(single, content);
                    rect = content;
                }
            }
            // The variable follows the file in progress, because the handler below puts it in the
            // error message.
            path = PathIn(folder, result.FileNames[static_cast<size_t>(i)]);
            Backup(path, options);
            TFrameSaveParams params = options.Format;
            params.BGColor = single.BGColor;
            params.IconMode = 0;
            // A deeper frame or one with alpha goes to GIF as Save writes it: reduced to its own table,
            // exact where it fits one, what it shows transparent kept.
            if (type == "gif" && GifNeedsReducedCopy(single))
                SaveDocumentGif(single, path, false, GifExportOptions(params));
            else if (!copy.SaveToFile(path, type, params))
                RaiseExportWriteFailed(path);
            result.Written.push_back(path);
            // Set before the alpha file is tried: if that one fails, the frame's own file exists
            // and keeps its name and rectangle in the CSV.
            written = true;
            if (options.AlphaAsBmp) {
                path = PathIn(folder, stemOf(result.FileNames[static_cast<size_t>(i)]) + "_a.bmp");
                Backup(path, options);
                WriteAlphaBmp(copy, path);
                result.Written.push_back(path);
            }
        } catch (const EExportError&) {
            // An export error already carries its message, so it is kept as it is; others are
            // wrapped to add the path.
            failure = std::current_exception();
        } catch (const EVellError& e) {
            failure = std::make_exception_ptr(ExportWriteFailed(path, e.what()));
        }
        // A frame that was not written reports its full area, even if it had been trimmed, and its
        // name is emptied.
        result.Rects.push_back(written ? rect : whole);
        if (!written) result.FileNames[static_cast<size_t>(i)].clear();
    }
    WriteCsvBeside(doc, csvPath, result, options);
    if (failure) std::rethrow_exception(failure);
    return result;
}

TExportResult ExportFrameSheet(TFrameList& doc, const std::string& fileName, const TExportOptions& options) {
    CheckExtension(options.Extension);
    TExportResult result;
    // Without frames there is no cell size to take, so neither a sheet nor a CSV is written.
    if (doc.Count() == 0) return result;
    // At least one column, because the cell positions below divide by this number.
    const int32_t columns = std::max(options.Columns, 1);
    const int32_t pad = std::clamp(options.Padding, 0, 100);
    const std::string csvPath = std::filesystem::path(fileName).replace_extension(".csv").string();
    // The CSV takes the sheet's name with its own extension, so it could hit the file to be kept
    // too; it is checked only when it will be written.
    RefuseKeptFile(options.Csv ? std::vector<std::string>{fileName, csvPath}
                               : std::vector<std::string>{fileName},
                   options);
    Backup(fileName, options);
    const std::string type = WriterType(options.Extension);
    if (type == "gif" && GifNeedsReducedCopy(doc)) {
        // As Save writes the document: the sheet reduced with what its frames show transparent.
        const std::unique_ptr<TFrameList> sheet = doc.SheetDocument(columns, pad);
        if (!sheet) RaiseExportWriteFailed(fileName);
        SaveDocumentGif(*sheet, fileName, false, GifExportOptions(options.Format));
    } else if (!doc.ExportSheet(fileName, type, columns, pad, options.Format, options.Format.Alpha)) {
        RaiseExportWriteFailed(fileName);
    }
    result.Written.push_back(fileName);
    const std::string name = std::filesystem::path(fileName).filename().string();
    // Frame 0 gives the cell size for the whole sheet.
    const int32_t w = doc.GetFrameRaw(0)->Layers->GetWidth();
    const int32_t h = doc.GetFrameRaw(0)->Layers->GetHeight();
    for (int32_t i = 0; i < doc.Count(); ++i) {
        // Each cell has padding on all four sides, so neighbouring frames lie 2 * pad apart. With
        // 32 x 16 frames, pad 2 and 3 columns, frame 4 is in column 1 of row 1, at X 1 * 36 + 2 =
        // 38 and Y 1 * 20 + 2 = 22. This has to agree with how the sheet itself is laid out.
        result.Rects.push_back(
            Bounds((i % columns) * (w + 2 * pad) + pad, (i / columns) * (h + 2 * pad) + pad, w, h));
        result.FileNames.push_back(name);
    }
    WriteCsvBeside(doc, csvPath, result, options);
    return result;
}

std::string ExportCsvTable(TFrameList& doc, const TExportResult& result, const TExportOptions& options) {
    const int32_t items = ExportCsvItemsOf(options.Kind);
    const int32_t columns = std::max(options.Columns, 1);
    // Drops ticks for items this kind does not offer, such as Column and Row outside a sheet.
    uint32_t ticked = options.CsvItems & ((1u << items) - 1);
    // A table asked for with no column ticked still says where each frame lies.
    if (ticked == 0) ticked = (1u << ecX) | (1u << ecY) | (1u << ecWidth) | (1u << ecHeight);
    // Headings and rows both go through this, so their columns match, and field is called only for
    // ticked items.
    const auto line = [&](const auto& field) {
        std::string text;
        for (int32_t item = 0; item < items; ++item) {
            if ((ticked & (1u << item)) == 0) continue;
            // An empty text marks the first column reliably, as even an empty field adds its two
            // quotes.
            if (!text.empty()) text += ',';
            text += Quoted(field(item));
        }
        return text + "\r\n";
    };
    std::string csv = line([](int32_t item) { return ExportCsvText(item); });
    for (int32_t i = 0; i < doc.Count(); ++i) {
        const TFrame& frame = *doc.GetFrameRaw(i);
        const size_t at = static_cast<size_t>(i);
        // A result with fewer entries than the document has frames gives a default rectangle, and
        // below an empty file name, instead of reading past the end.
        const TRect rect = at < result.Rects.size() ? result.Rects[at] : TRect{};
        csv += line([&](int32_t item) -> std::string {
            switch (item) {
            case ecName:
                return frame.GetDisplayName();
            case ecTransparentColor:
                return std::to_string(frame.TransColor);
            case ecTransparentColorHex:
                // The cast shows the value's 32 bits, so a TransColor of -1 reads FFFFFFFF here
                // and -1 in the decimal column.
                return Format("%08X", static_cast<uint32_t>(frame.TransColor));
            case ecDelay1000:
                return std::to_string(frame.Delay);
            case ecDelay100:
                // Whole division drops the rest: a delay of 125 is listed as 12.
                return std::to_string(frame.Delay / 10);
            case ecDelay60:
                return std::to_string(frame.Delay / 16);
            case ecDisposal:
                return std::to_string(frame.Disposal);
            case ecFileName:
                return at < result.FileNames.size() ? result.FileNames[at] : std::string();
            case ecX:
                return std::to_string(rect.Left);
            case ecY:
                return std::to_string(rect.Top);
            case ecWidth:
                return std::to_string(rect.Width());
            case ecHeight:
                return std::to_string(rect.Height());
            case ecColumn:
                // Uses the same lower limit of one column as ExportFrameSheet, so the column and
                // row name the cell the frame was placed in.
                return std::to_string(i % columns);
            case ecRow:
                return std::to_string(i / columns);
            default:
                return {};
            }
        });
    }
    return csv;
}

} // namespace vell
