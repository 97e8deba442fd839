// The File menu's imports: many files as the frames of one image, and one image cut into frames.
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/FileCommandParts.h"
#include "editor/dialogs/FormImportCombined.h"
#include "editor/dialogs/FormImportMulti.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "formats/FileTypes.h"
#include "services/Lang.h"

namespace vell {

std::string ImageOpenFilter() {
    return FileFilterList ? FileFilterList->GetOpenFilter()
                          : LangString("Common", "AllImages") + "|*.vel;*.png;*.bmp;*.gif;*.jpg;*.jpeg";
}

namespace {

// The alignment and the folder of the file dialog last for the run; Cancel keeps the earlier ones.
TImportMultiParams MultiChoices;
std::string CombinedFolder;

void actFileOpenMultiExecute(const TCommandContext& c) {
    TImportMultiParams params = MultiChoices;
    params.OpenFilter = ImageOpenFilter();
    // A list with a file that cannot be read comes back after the reason is shown, to be mended.
    while (ExecuteFormImportMulti(c.Main, params)) {
        MultiChoices.HorzAlign = params.HorzAlign;
        MultiChoices.VertAlign = params.VertAlign;
        MultiChoices.Folder = params.Folder;
        const TDocumentWindow* opened = c.Main->OpenInNewWindow([&params](TDocumentWindow* window) {
            return window->LoadFilesAsFrames(params.Files, params.HorzAlign, params.VertAlign);
        });
        if (opened != nullptr) return;
    }
}

void actFileOpenCombinedExecute(const TCommandContext& c) {
    TImportCombinedParams params;
    params.OpenFilter = ImageOpenFilter();
    params.Folder = CombinedFolder;
    const bool chosen = ExecuteFormImportCombined(c.Main, params);
    if (chosen) CombinedFolder = params.Folder;
    if (!chosen || params.SourceKind == TImportSourceKind::None) return;
    c.Main->OpenInNewWindow([&params](TDocumentWindow* window) {
        TFrameList& doc = *window->Document();
        doc.AviImportMode = params.Avi.Mode;
        doc.AviStartFrame = params.Avi.StartFrame;
        doc.AviEndFrame = params.Avi.EndFrame;
        doc.AviRateFactor = params.Avi.RateFactor;
        // A clipboard picture is cut as it was shown; a file is read again with its layers.
        const bool fromFile = params.SourceKind == TImportSourceKind::File;
        return window->LoadSheetAsFrames(fromFile ? params.SourcePath : std::string(),
                                         fromFile ? nullptr : params.Source.get(), params.PieceWidth,
                                         params.PieceHeight);
    });
}

} // namespace

void RegisterFileImportCommands(TFormMain&, TCommandRegistry& registry) {
    registry.Add(TActionId::actFileOpenMulti, cnNoSpline, actFileOpenMultiExecute);
    registry.Add(TActionId::actFileOpenCombined, cnNoSpline, actFileOpenCombinedExecute);
}

} // namespace vell
