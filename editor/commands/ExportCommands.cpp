// The File menu's export and printing: frames out as files or one sheet, and onto paper or PDF.
#include "editor/commands/ExportCommands.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormExport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormPrint.h"
#include "editor/dialogs/SelectOutputFolder.h"
#include "editor/pipelines/ExportFrames.h"
#include "editor/pipelines/PrintFrames.h"
#include "editor/pipelines/SaveDocument.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "platform/PathBytes.h"
#include "platform/QuitSignals.h"
#include "platform/StandardFolders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

// What the commands keep for the main window that owns it: the printer and the last export folder.
class TExportPrintState : public QObject {
public:
    explicit TExportPrintState(QObject* parent) : QObject(parent) { setObjectName(ObjectName); }
    static constexpr const char* ObjectName = "ExportPrintState";
    std::unique_ptr<QPrinter> Printer;
    std::string LastFolder;
    // The sheet's options as the save dialog's group last left them.
    std::optional<TSaveVellOptions> SheetOptions;
};

TExportPrintState& StateOf(TFormMain& main) {
    auto* state = static_cast<TExportPrintState*>(
        main.findChild<QObject*>(TExportPrintState::ObjectName, Qt::FindDirectChildrenOnly));
    return state != nullptr ? *state : *new TExportPrintState(&main);
}

// The prefix last used with a document window lives on the window.
constexpr const char* PrefixProperty = "vellExportPrefix";

QString Text(const char* section, const char* key, const char* fallback) {
    return QString::fromStdString(LangOr(section, key, fallback));
}

TExportParams ExportParamsFromSettings() {
    const TAppSettings& s = AppSettings;
    TExportParams p;
    p.Type = s.ExpType;
    p.Columns = s.ExpCol;
    p.Padding = s.ExpPad;
    p.Csv = s.ExpCsv;
    p.CsvMultiCheck = static_cast<uint32_t>(s.ExpCsvMultiCheck);
    p.CsvComboCheck = static_cast<uint32_t>(s.ExpCsvComboCheck);
    p.NameByFrameName = s.ExpName == 1;
    p.ExtIndex = s.ExpExt;
    p.AlphaAsBmp = s.ExpAlpha;
    p.Trim = s.ExpTrim;
    p.Digits = s.ExpNameDigits;
    p.StartNumber = s.ExpNameStartNo;
    TExportFormatOptions& f = p.Formats;
    f.JpgQuality = s.ExpJpgQty;
    f.JpgProgressive = s.ExpJpgProg;
    f.GifInterlaced = s.ExpGifInt;
    f.GifComment = s.ExpGifComment;
    f.PngAlpha = s.ExpPngAlpha;
    f.TiffAlpha = s.ExpTiffAlpha;
    f.TgaCompressed = s.ExpTgaComp;
    f.TgaAlpha = s.ExpTgaAlpha;
    f.BmpAlpha = s.ExpBmpAlpha;
    f.IcoAlpha = s.ExpIcoAlpha;
    f.CurAlpha = s.ExpCurAlpha;
    f.CurHotSpot = {s.ExpCurSpotX, s.ExpCurSpotY};
    f.VelCompType = s.ExpVelComp;
    f.VelLevel = s.ExpVelLevel;
    f.VelCode = s.ExpVelCode;
    return p;
}

void StoreExportSettings(const TExportParams& p) {
    TAppSettings& s = AppSettings;
    s.ExpType = p.Type;
    s.ExpCol = p.Columns;
    s.ExpPad = p.Padding;
    s.ExpCsv = p.Csv;
    s.ExpCsvMultiCheck = static_cast<int32_t>(p.CsvMultiCheck);
    s.ExpCsvComboCheck = static_cast<int32_t>(p.CsvComboCheck);
    s.ExpName = p.NameByFrameName ? 1 : 0;
    s.ExpExt = p.ExtIndex;
    s.ExpAlpha = p.AlphaAsBmp;
    s.ExpTrim = p.Trim;
    s.ExpNameDigits = p.Digits;
    s.ExpNameStartNo = p.StartNumber;
    const TExportFormatOptions& f = p.Formats;
    s.ExpJpgQty = f.JpgQuality;
    s.ExpJpgProg = f.JpgProgressive;
    s.ExpGifInt = f.GifInterlaced;
    s.ExpGifComment = f.GifComment;
    s.ExpPngAlpha = f.PngAlpha;
    s.ExpTiffAlpha = f.TiffAlpha;
    s.ExpTgaComp = f.TgaCompressed;
    s.ExpTgaAlpha = f.TgaAlpha;
    s.ExpBmpAlpha = f.BmpAlpha;
    s.ExpIcoAlpha = f.IcoAlpha;
    s.ExpCurAlpha = f.CurAlpha;
    s.ExpCurSpotX = f.CurHotSpot.X;
    s.ExpCurSpotY = f.CurHotSpot.Y;
    s.ExpVelComp = f.VelCompType;
    s.ExpVelLevel = f.VelLevel;
    s.ExpVelCode = f.VelCode;
}

// Names are bytes here, as the file system gives them: the document's folder need not be UTF-8.
std::string DocumentFolder(const TDocumentWindow& window) {
    const std::string& file = window.File().FileName();
    if (file.empty()) return {};
    const std::string folder = std::filesystem::path(AbsoluteNormalPath(file)).parent_path().string();
    return IsFolder(folder) ? folder : std::string();
}

// The name without its last extension.
std::string BaseNameOf(const std::string& file) {
    const std::string name = std::filesystem::path(file).filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// A file beside the document (else in the home folder) named as the document (else fallback).
std::string ProposedFile(const TDocumentWindow& window, const char* fallback, const std::string& extension) {
    std::string folder = DocumentFolder(window);
    if (folder.empty()) folder = HomeFolder();
    const std::string& file = window.File().FileName();
    const std::string base = file.empty() ? std::string(fallback) : BaseNameOf(file);
    return (folder == "/" ? folder : folder + "/") + base + extension;
}

// The sheet's own name: the document's name with "_sheet" (else "sheet") beside the document, in the
// chosen type, so the proposal is never the document's own file.
std::string ProposedSheetFile(const TDocumentWindow& window, const std::string& extension) {
    if (window.File().FileName().empty()) return ProposedFile(window, "sheet", extension);
    const std::string proposed = ProposedFile(window, "sheet", "");
    return proposed + "_sheet" + extension;
}

// The extension of a file name, lower-cased, without its dot; "" for none.
std::string ExtensionOf(const std::string& file) {
    const std::string name = std::filesystem::path(file).filename().string();
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return ext;
}

// The sheet's file in the image save dialog, its type among the export types, with the type's options
// from the dialog's option group; an empty path when cancelled. The group starts from the export's
// type options the first time, then from what was chosen last during the run; its alpha boxes follow
// frame 0.
struct TSheetTarget {
    std::string Path;
    TFrameSaveParams Format;
};

// An export that keeps none of the transparency a frame shows (and no alpha file beside, maskBeside) says
// so, and why, once it is written, as a save does; written names the sheet, or the folder of the frames'
// files.
void SayIfTransparencyDropped(TFrameList& doc, const TExportOptions& options, bool maskBeside,
                              const std::string& written) {
    if (maskBeside) return;
    const TTransparencyLoss loss =
        TypeTransparencyLoss(doc, SaveTypeOf(options.Extension, {}), options.Format.Alpha);
    if (loss != TTransparencyLoss::None)
        ShowMessageBox(written + ": " + TransparencyLossNote(loss), MainCaption,
                       loss == TTransparencyLoss::Dropped ? miWarning : miInformation);
}

TSheetTarget AskSheetTarget(TFormMain& main, const TDocumentWindow& window, const std::string& extension,
                            const TExportFormatOptions& formats) {
    std::string filter;
    for (const std::string& ext : ExportExtensions()) {
        const std::string type = ext.substr(1);
        const std::string upper = QString::fromStdString(type).toUpper().toStdString();
        filter += (filter.empty() ? "" : "|") + upper + " (*." + type + ")|*." + type;
    }
    TExportPrintState& state = StateOf(main);
    if (!state.SheetOptions) {
        TSaveVellOptions seed;
        seed.JpegQuality = std::clamp(formats.JpgQuality, 1, 100);
        seed.JpegProgressive = formats.JpgProgressive;
        seed.GifInterlaced = formats.GifInterlaced;
        seed.GifComment = formats.GifComment;
        seed.TgaCompressed = formats.TgaCompressed;
        seed.HotSpotX = static_cast<uint16_t>(std::clamp(formats.CurHotSpot.X, 0, 0xFFFF));
        seed.HotSpotY = static_cast<uint16_t>(std::clamp(formats.CurHotSpot.Y, 0, 0xFFFF));
        state.SheetOptions = seed;
    }
    TFastLayerList& first = *window.Document()->GetFrameRaw(0)->Layers;
    if (first.Changed) first.Refresh();
    TSaveVellOptions options = *state.SheetOptions;
    const bool alpha = ShowsAlpha(first);
    options.NativeAlpha = options.BmpAlpha = options.PngAlpha = options.TiffAlpha = options.TgaAlpha =
        options.IcoAlpha = alpha;
    options.ShowNativeAlpha = true;
    options.SourceImage = first.Composite->Surface.get();

    TSaveVellDialog dialog(&main);
    dialog.SetTitle(Text("Export", "SaveSheet", "Save the combined image"));
    dialog.Options = options;
    dialog.SetFilter(filter);
    dialog.SelectFilterByExt(extension);
    dialog.SetFileName(ProposedSheetFile(window, extension));
    TSheetTarget target;
    std::string type;
    // The document's own file is no place for a flat sheet: the user is told and asked again.
    for (;;) {
        if (!dialog.Execute()) return {};
        target.Path = dialog.FileName();
        type = ExtensionOf(target.Path);
        if (type.empty() && !dialog.DefaultExt.empty()) {
            type = dialog.DefaultExt;
            target.Path += "." + type;
        }
        if (!NamesSameFile(target.Path, window.File().FileName())) break;
        ShowMessageBox(ExportReplacesKept(target.Path).what(), MainCaption, miWarning);
        dialog.SetFileName(ProposedSheetFile(window, "." + type));
    }
    const TSaveVellOptions& chosen = dialog.Options;
    state.SheetOptions = chosen;
    state.SheetOptions->SourceImage = nullptr;

    // The native compression stays the export's own; the rest is what the group says.
    TFrameSaveParams& format = target.Format;
    format = ExportSaveParams(formats, "." + type);
    format.JpegQuality = chosen.JpegQuality;
    format.Progressive = chosen.JpegProgressive;
    format.TgaRle = chosen.TgaCompressed;
    format.GifInterlaced = chosen.GifInterlaced;
    format.GifComment = chosen.GifComment;
    format.HotSpot = TPoint{chosen.HotSpotX, chosen.HotSpotY};
    format.Alpha = SaveAlphaOf(chosen, type);
    // A sheet is no icon file's own image: only "customise" adds it to an existing file.
    std::error_code error;
    format.IconMode = (type == "ico" || type == "cur") && chosen.IcoSaveMode == 2 &&
                              std::filesystem::exists(target.Path, error)
                          ? 2
                          : 0;
    return target;
}

void actFileExportExecute(const TCommandContext& c) {
    TDocumentWindow& window = *c.Window;
    TFrameList& doc = *window.Document();
    if (doc.Count() == 0) return;
    TExportParams params = ExportParamsFromSettings();
    params.Prefix = window.Widget()->property(PrefixProperty).toString().toStdString();
    params.Source = doc.GetFrameRaw(0)->Layers->Composite->Surface.get();
    const bool ok = ExecuteFormExport(c.Main, params);
    StoreExportSettings(params);
    if (!ok) return;
    window.Widget()->setProperty(PrefixProperty, QString::fromStdString(params.Prefix));
    // Lossy native compression holds only full-colour images.
    if (AppSettings.ExpVelComp == 2 && doc.GetBpp() < 24)
        params.Formats.VelCompType = AppSettings.ExpVelComp = 1;

    TExportOptions options;
    options.Kind = params.Type;
    options.Columns = params.Columns;
    options.Padding = params.Padding;
    options.NameByFrameName = params.NameByFrameName;
    options.Prefix = params.Prefix;
    options.Extension = ExportExtensions()[static_cast<size_t>(
        params.ExtIndex >= 0 && params.ExtIndex < static_cast<int32_t>(ExportExtensions().size())
            ? params.ExtIndex
            : 0)];
    options.AlphaAsBmp = params.AlphaAsBmp;
    options.Trim = params.Trim;
    options.Digits = params.Digits;
    options.StartNumber = params.StartNumber;
    options.Csv = params.Csv;
    options.CsvItems = params.Type == 1 ? params.CsvComboCheck : params.CsvMultiCheck;
    options.KeepFile = window.File().FileName();

    if (params.Type == 1) {
        const TSheetTarget target = AskSheetTarget(*c.Main, window, options.Extension, params.Formats);
        if (target.Path.empty()) return;
        options.Extension = "." + ExtensionOf(target.Path);
        options.Format = target.Format;
        TStopOnQuitSignal stoppable;
        ExportFrameSheet(doc, target.Path, options);
        SayIfTransparencyDropped(doc, options, false, std::filesystem::path(target.Path).filename().string());
        return;
    }
    TExportPrintState& state = StateOf(*c.Main);
    std::string start = DocumentFolder(window);
    if (start.empty() && IsFolder(state.LastFolder)) start = state.LastFolder;
    const std::string folder = AskFolder(
        c.Main, Text("Message", "SelectOutputFolder", "Select the output folder"), start, "ExportFolder");
    if (folder.empty()) return;
    state.LastFolder = folder;
    options.Format = ExportSaveParams(params.Formats, options.Extension);
    // A quit signal ends the export after the frame it is writing (the document is not changed by it).
    TStopOnQuitSignal stoppable;
    ExportFrameFiles(doc, folder, options);
    SayIfTransparencyDropped(doc, options, options.AlphaAsBmp, folder);
}

// With no printer to print on the pages go to a PDF file, asked for each time.
bool ChoosePdfFile(TFormMain& main, QPrinter& printer, const TDocumentWindow& window) {
    if (printer.outputFormat() != QPrinter::PdfFormat) return true;
    QString proposed = printer.outputFileName();
    // The printer takes its file by a text name: beside a document whose folder text cannot name, the
    // proposal is in the nearest folder it can.
    if (proposed.isEmpty()) {
        const std::string file = ProposedFile(window, "print", ".pdf");
        const std::string shown = TextFolderOf(std::filesystem::path(file).parent_path().string());
        proposed = PathText(IsTextPath(file) ? file : (shown.empty() ? HomeFolder() : shown) + "/print.pdf");
    }
    QString chosen = QFileDialog::getSaveFileName(&main, Text("Print", "PdfFile", "Print to a PDF file"),
                                                  proposed, QStringLiteral("PDF (*.pdf)"), nullptr,
                                                  QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) return false;
    if (QFileInfo(chosen).suffix().isEmpty()) chosen += QStringLiteral(".pdf");
    printer.setOutputFileName(chosen);
    return true;
}

void actFilePrintExecute(const TCommandContext& c) {
    TFrameList& doc = *c.Frames;
    if (doc.Count() == 0) return;
    QPrinter& printer = MainPrinter(*c.Main);
    TPrintParams params;
    params.Metrics = PrintMetricsOf(printer.pageLayout(), printer.resolution());
    params.Document = &doc;
    if (!ExecuteFormPrint(c.Main, params)) return;
    if (!ChoosePdfFile(*c.Main, printer, *c.Window)) return;

    TPrintJob job;
    job.Range = params.Range;
    job.Place = params.Place;
    job.Copies = params.Copies;
    printer.setCopyCount(params.Copies);
    job.DeviceCopies = params.Copies > 1 && printer.supportsMultipleCopies();
    if (!job.DeviceCopies) printer.setCopyCount(1);
    job.Collate = printer.collateCopies();
    job.OnProgress = [&doc](int32_t percent) { DoProgress(&doc, percent); };
    struct TClearProgress {
        TFrameList* Doc;
        ~TClearProgress() { DoProgress(Doc, 0); }
    } clear{&doc};
    PrintFrames(doc, printer, job);
}

} // namespace

QPrinter& MainPrinter(TFormMain& main) {
    TExportPrintState& state = StateOf(main);
    if (!state.Printer) {
        state.Printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        if (QPrinterInfo::availablePrinters().isEmpty()) state.Printer->setOutputFormat(QPrinter::PdfFormat);
    }
    return *state.Printer;
}

void RegisterExportCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actFileExport, cnWindow | cnNoSpline, actFileExportExecute);
    registry.Add(TActionId::actFilePrint, cnWindow | cnNoSpline, actFilePrintExecute);
}

} // namespace vell
