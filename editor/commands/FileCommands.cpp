// The File menu: new, open, save in its forms, properties, batch conversion, the browser, close and exit.
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/UndoSteps.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/FileCommandParts.h"
#include "editor/dialogs/FormBatch.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormNewImg.h"
#include "editor/dialogs/FormProp.h"
#include "editor/dialogs/SaveOptionsRun.h"
#include "editor/pipelines/SaveDocument.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/PaletteWindow.h"
#include "formats/FileTypes.h"
#include "platform/PathBytes.h"
#include "platform/QuitSignals.h"
#include "platform/StandardFolders.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>
#include <filesystem>

namespace vell {

namespace {

// Where the image dialogs start without a file of their own: the folder of the image last opened or
// saved through them while it exists, else the home folder. It is stored at once, so it outlasts the run
// even when the program does not end normally.
constexpr const char* FileDialogFolderValue = "FileDialogFolder";

// The folder is bytes: one that text does not keep is stored as a file URL of them.
std::string StartFolder() {
    const std::string folder = PathOfStoredText(ReadSettingString("Common", FileDialogFolderValue, ""));
    std::error_code error;
    if (!folder.empty() && std::filesystem::is_directory(folder, error)) return folder;
    return HomeFolder();
}

void RememberFolderOf(const std::string& file) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(file, error);
    WriteSettingString("Common", FileDialogFolderValue,
                       StoredPathText(error ? file : full.parent_path().string()));
}

// Qt's file dialog holds names as text, so a proposed name whose bytes are not UTF-8 comes back as it
// was shown. Kept as shown, with the same or another extension or none, its bytes stand for it: the
// proposed file itself, or that name with the chosen extension. A file of such a name the dialog could
// not see to ask before replacing it: the question is asked here. False when the user keeps the file.
bool TakeProposedName(const std::string& proposed, std::string& fileName) {
    if (IsTextPath(proposed)) return true;
    const std::filesystem::path given(proposed);
    const std::string stem = (given.parent_path() / given.stem()).string();
    const std::string shown = PathText(stem).toStdString();
    if (!fileName.starts_with(shown)) return true;
    const std::string rest = fileName.substr(shown.size());
    if (!rest.empty() && (rest[0] != '.' || rest.find('/') != std::string::npos)) return true;
    fileName = stem + rest;
    std::error_code error;
    if (!std::filesystem::exists(fileName, error)) return true;
    std::string text = LangOr("Message", "ConfirmReplace", "%s already exists. Replace it?");
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, fileName);
    return ShowMessageBox(text, MainCaption, miQuestion, mbYesNoDefaultNo) == mrYes;
}

// The file dialog of Save As; fileName and ext in and out; false when cancelled.
bool AskSaveName(TFormMain& main, TDocumentWindow* window, std::string& fileName, std::string& ext,
                 bool asCopy) {
    // The types every writable built-in format offers, as the file types list them.
    const std::string filter =
        FileFilterList ? FileFilterList->GetSaveFilter() : TVellFileFilterList().GetSaveFilter();
    // A document with a file starts in that file's folder, under its name; any other where the dialogs
    // were used last.
    std::string proposed = fileName;
    const std::filesystem::path given(proposed);
    std::error_code error;
    if (proposed.find('/') == std::string::npos ||
        !std::filesystem::is_directory(given.parent_path(), error)) {
        std::string folder = window->File().SaveFolder();
        if (folder.empty() || !std::filesystem::is_directory(folder, error)) folder = StartFolder();
        const std::string name = given.filename().string();
        proposed = folder + "/" + (name.empty() ? std::string("NewImage") : name);
    }
    TSaveVellDialog dialog(&main);
    if (asCopy) dialog.SetTitle(QString::fromStdString(LangString("ActionName", "FileSaveaCopy")));
    // The option group shows the type's options for the frame that is saved.
    TFrameList& doc = *window->Document();
    TFrame* frame = doc.GetFrameRaw(std::clamp(window->FrameIndex(), 0, std::max(0, doc.Count() - 1)));
    TDIBSurface* source = nullptr;
    TAlphaByDefault alphaByDefault;
    if (frame != nullptr) {
        frame->Layers->Update();
        source = frame->Layers->Composite ? frame->Layers->Composite->Surface.get() : nullptr;
        alphaByDefault = [frame](const std::string& type) { return AlphaByDefault(*frame, type); };
    }
    dialog.Options = SaveDialogOptions(window->File().SaveOptions(), alphaByDefault, source);
    dialog.SetFilter(filter);
    dialog.SelectFilterByExt("." + ext);
    dialog.SetFileName(proposed);
    if (!dialog.Execute()) return false;
    fileName = dialog.FileName();
    if (!TakeProposedName(proposed, fileName)) return false;
    const std::string chosenName = std::filesystem::path(fileName).filename().string();
    const size_t dot = chosenName.rfind('.');
    std::string chosenExt = dot == std::string::npos ? std::string() : chosenName.substr(dot + 1);
    std::transform(chosenExt.begin(), chosenExt.end(), chosenExt.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (chosenExt.empty()) {
        chosenExt = dialog.DefaultExt;
        fileName += "." + chosenExt;
    }
    ext = chosenExt;
    RememberFolderOf(fileName);
    StoreSaveDialogOptions(dialog.Options, ext, window->File().SaveOptions());
    return true;
}

// A save of many frames stops at its next frame once a quit signal comes (EQuitSignal): the writer's
// temporary file goes, the file on disc stays as it was, and the window keeps its changes for the copy
// the program writes as it ends.
bool WriteStoppable(TDocumentWindow* window, const std::string& fileName, const std::string& ext, bool asCopy) {
    TStopOnQuitSignal stoppable;
    return window->File().SaveToFile(fileName, ext, asCopy);
}

bool SaveAs(TDocumentWindow* window, bool asCopy) {
    if (window == nullptr) return false;
    std::string fileName = window->File().FileName(), ext = window->File().FileExt();
    if (!window->File().AskSaveName(fileName, ext, asCopy)) return false;
    return WriteStoppable(window, fileName, ext, asCopy);
}

bool Save(TDocumentWindow* window) {
    if (window == nullptr) return false;
    if (!window->File().HasFile() || window->File().NeedsSaveDialog(window->File().FileExt()))
        return SaveAs(window, false);
    return WriteStoppable(window, window->File().FileName(), window->File().FileExt(), false);
}

void actFileNewExecute(const TCommandContext& c) {
    TNewImageParams params{AppSettings.DefWidth, AppSettings.DefHeight, AppSettings.DefBit,
                           UserDataFolder.empty() ? std::string() : UserDataFolder + "size.ini"};
    if (!ExecuteFormNewImg(c.Main, params)) return;
    AppSettings.DefWidth = params.Width;
    AppSettings.DefHeight = params.Height;
    AppSettings.DefBit = params.Bpp;
    c.Main->OpenInNewWindow([&params](TDocumentWindow* window) {
        window->NewImage(params.Width, params.Height, params.Bpp);
        return true;
    });
}

// The document-wide properties, applied as one undo step. The background colour may be picked off
// frame 0 as it is drawn.
void actFilePropertyExecute(const TCommandContext& c) {
    TDocumentWindow* window = c.Window;
    TFrameList& doc = *window->Document();
    if (TFrame* first = doc.GetFrameRaw(0)) first->Layers->Refresh();
    TImagePropParams params = ImagePropParamsOf(doc, window->File().FileName());
    params.PickZoom = AppSettings.BGColorZoom;
    const bool accepted = ExecuteFormProp(c.Main, params);
    AppSettings.BGColorZoom = params.PickZoom;
    if (!accepted) return;
    auto step = std::make_unique<TPropertyUndo>(
        &doc, params.SinglePalette, static_cast<uint8_t>(params.SinglePaletteMode), doc.CurrentFrame,
        params.BackgroundColor, params.DisableBottomTransparency);
    {
        formedit::TBusyScope busy(c.Main);
        step->Redo();
    }
    // The step's own flags and the composites it made stale (announced once the bulk change ends)
    // bring the views up to date.
    doc.AddUndo(std::move(step));
}

void actFileOpenExecute(const TCommandContext& c) {
    TOpenVellDialog dialog(c.Main);
    dialog.SetFilter(ImageOpenFilter());
    dialog.SetMultiSelect(true);
    dialog.SetInitialDir(StartFolder());
    if (!dialog.Execute()) return;
    RememberFolderOf(dialog.FileName());
    // Files that cannot be read are named in one box at the end.
    c.Main->OpenFiles(dialog.Files());
}

// Asks first; then saves, in order, every document that has changes or was never saved (an unchanged
// file is not written again). The first save that fails or is cancelled stops the rest.
void actFileSaveAllExecute(const TCommandContext& c) {
    if (ShowMessageBox(LangOr("Message", "SaveAll", "Save every changed or unsaved image?"), MainCaption,
                       miInformation, mbOKCancel) != mrOk)
        return;
    for (TDocumentWindow* window : c.Main->EditWindows()) {
        // Asked to end meanwhile: the rest are kept as copies instead.
        if (QuitSignalNumber() != 0) break;
        if ((window->Document()->NeedsSaving() || !window->File().HasFile()) && !Save(window)) break;
    }
}

// The batch window's choices last while the program runs; the two folders are settings.
void actFileBatchExecute(const TCommandContext& c) {
    static TBatchParams choices;
    choices.InputFolder = AppSettings.BatchInp;
    choices.OutputFolder = AppSettings.BatchOut;
    ExecuteFormBatch(c.Main, choices);
    AppSettings.BatchInp = choices.InputFolder;
    AppSettings.BatchOut = choices.OutputFolder;
}

void actFileCloseExecute(const TCommandContext& c) {
    if (QMdiSubWindow* sub = c.Main->MdiArea()->currentSubWindow()) sub->close();
}

} // namespace

void RegisterFileCommands(TFormMain& main, TCommandRegistry& registry) {
    main.SetAskSaveName([&main](TDocumentWindow* window, std::string& fileName, std::string& ext,
                                bool asCopy) { return AskSaveName(main, window, fileName, ext, asCopy); });
    registry.Add(TActionId::actFileNew, cnNoSpline, actFileNewExecute);
    registry.Add(TActionId::actFileOpen, cnNoSpline, actFileOpenExecute);
    registry.Add(TActionId::actFileSave, cnWindow | cnNoSpline,
                 [](const TCommandContext& c) { Save(c.Window); });
    registry.Add(TActionId::actFileSaveAs, cnWindow | cnNoSpline,
                 [](const TCommandContext& c) { SaveAs(c.Window, false); });
    registry.Add(TActionId::actFileSaveCopy, cnWindow | cnNoSpline,
                 [](const TCommandContext& c) { SaveAs(c.Window, true); });
    registry.Add(TActionId::actFileSaveAll, cnWindow | cnNoSpline, actFileSaveAllExecute);
    registry.Add(TActionId::actFileBatch, cnNone, actFileBatchExecute);
    registry.Add(TActionId::actFileProperty, cnWindow | cnNoSpline, actFilePropertyExecute);
    registry.Add(TActionId::actFileClose, cnWindow, actFileCloseExecute);
    registry.Add(TActionId::actFileExit, cnNone, [](const TCommandContext& c) { c.Main->close(); });
    RegisterFileMenuCommands(main, registry);
    RegisterScanCommands(main, registry);
    RegisterFileImportCommands(main, registry);

    RegisterSpriteCommands(main, registry);
}

} // namespace vell
