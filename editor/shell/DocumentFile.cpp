// The file behind a document window: the save itself, the names it offers, autosave and the question on
// closing.
#include "editor/shell/DocumentFile.h"

#include "document/CustomLayer.h"
#include "document/CustomUndo.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "editor/pipelines/SaveDocument.h"
#include "editor/shell/FormEditFiles.h"
#include "editor/shell/MainActions.h"
#include "formats/FileTypes.h"
#include "platform/PathBytes.h"
#include "platform/Trash.h"
#include "services/ActionKeys.h"
#include "services/Backups.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"
#include "widgets/WaitCursor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>
#include <vector>

namespace vell {

using namespace formedit;

namespace {

int32_t RealLayerCount(const TFastLayerList& stack) {
    int32_t layers = 0;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (const TCustomLayer* layer = stack.GetLayer(i); layer != nullptr && !layer->Temporary) ++layers;
    return layers;
}

// Some frame or pixel layer of doc has a transparent colour.
bool HasTransparentColor(TFrameList& doc) {
    for (int32_t f = 0; f < doc.Count(); ++f) {
        const TFrame& frame = *doc.GetFrameRaw(f);
        if (frame.TransColor >= 0) return true;
        for (int32_t i = 0; i < frame.Layers->Count(); ++i)
            if (TCustomLayer* layer = frame.Layers->GetLayer(i);
                layer != nullptr && layer->IsPixelLayer() && layer->GetTransColor() >= 0)
                return true;
    }
    return false;
}

// GIF holds at most 256 colours: the document itself goes to 8 bits as the Colour Depth command takes
// it there, as one history step, with one index left free for the transparent colour. Returns the step.
TCustomUndo* ConvertForGif(TFrameList& doc, const TDocumentFile::TSite& site) {
    const std::string caption =
        LangManager ? LangManager->GetActionCaption(IndexOfActionKey("AllFramesColorDepth")) : std::string();
    TCustomUndo* step = nullptr;
    auto change = [&] {
        TWaitCursor wait;
        doc.AddDrawAllUndo(caption, false);
        step = doc.LastUndo();
        try {
            ConvertFrameListColorDepth(doc, 3, 8, 254, false);
        } catch (...) {
            step->Undo();
            doc.CancelLastUndo();
            throw;
        }
    };
    if (site.ChangeInBulk)
        site.ChangeInBulk(change);
    else
        change();
    return step;
}

} // namespace

TDocumentFile::TDocumentFile(TFrameList& document, TSite site) : FDocument(document), FSite(std::move(site)) {
    FSaveOptions.FileCode = -1;
    FSaveOptions.GifLoop = true;
}

// ---- names -----------------------------------------------------------------------------------

bool TDocumentFile::HasFile() const {
    return !FFileExt.empty() && FFileName.find('/') != std::string::npos;
}

bool TDocumentFile::NeedsSaveDialog(const std::string& extIn) const {
    const std::string ext = NormalizeExt(extIn);
    if (ext.empty()) return true;
    bool builtIn = ext == "vel" || ext == "ani" || ext == "avi" || IsFrameSaveType(ext);
    if (FileFilterList) {
        const TVellFileFilter* filter = FileFilterList->GetFilter(FileFilterList->IndexOfExt("." + ext));
        builtIn = builtIn && filter != nullptr && filter->BuiltIn;
    }
    if (!builtIn || !FSaveOptions.Known) return true;
    if (FDocument.Count() > 1 && ext != "vel" && ext != "gif" && ext != "ani") return true;
    // Lossy native compression of a paletted image is chosen again each time.
    return ext == "vel" && FSaveOptions.CompType == 2 && FDocument.GetBpp() <= 23;
}

void TDocumentFile::SetFileName(const std::string& name) {
    FFileName = name;
    std::string display = std::filesystem::path(name).filename().string();
    if (display.empty()) display = "NewImage";
    int32_t width = 0, height = 0;
    if (FDocument.Count() > 0) {
        width = FDocument.GetFrameRaw(0)->Layers->GetWidth();
        height = FDocument.GetFrameRaw(0)->Layers->GetHeight();
    }
    std::string caption = display + " " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                          std::to_string(FDocument.GetBpp());
    if (FSaveOptions.Known) {
        const std::string ext = FileExtOf(display);
        if ((ext == "jpg" || ext == "jpeg") && FSaveOptions.Progressive) caption += " [Progressive]";
        if (ext == "gif" && FSaveOptions.GifInterlaced) caption += " [Interlaced]";
        if (ext == "gif" && !FSaveOptions.GifComment.empty())
            caption +=
                " <" + FSaveOptions.GifComment.substr(0, FSaveOptions.GifComment.find_first_of("\r\n")) + ">";
        if (ext == "tga" && FSaveOptions.TgaRle) caption += " [Compressed]";
    }
    // The name's bytes need not be UTF-8: the caption shows them as the file lists of the desktop do.
    FSite.SetCaption(PathText(caption));
    if (FBaseName.empty()) {
        const size_t dot = display.rfind('.');
        FBaseName = dot == std::string::npos ? display : display.substr(0, dot);
    }
    std::error_code error;
    if (FSaveFolder.empty() || !std::filesystem::is_directory(FSaveFolder, error))
        FSaveFolder = std::filesystem::path(FFileName).parent_path().string();
}

void TDocumentFile::Loaded(const std::string& fileName) {
    SetFileName(fileName);
    FFileAge = FileDate(fileName);
    FFileExt = FileExtOf(fileName);
}

// ---- saving ----------------------------------------------------------------------------------

bool TDocumentFile::SaveToFile(const std::string& fileNameIn, const std::string& extIn, bool asCopy) {
    std::string fileName = fileNameIn;
    const std::string ext = SaveTypeOf(extIn, fileName);
    if (FileExtOf(fileName).empty()) fileName += "." + ext;
    // Refused before anything is asked, converted or backed up. A read-only file is replaced only when
    // the user says so (autosave never asks).
    bool readOnlyAgreed = false;
    TConfirmReadOnly confirm;
    if (!FAutoSaving)
        confirm = [&readOnlyAgreed](const std::string& question) {
            readOnlyAgreed = ShowMessageBox(question, MainCaption, miQuestion, mbYesNoDefaultNo) == mrYes;
            return readOnlyAgreed;
        };
    if (!CheckSaveTarget(fileName, ext, confirm)) return false;

    const int32_t frameIndex = std::clamp(FSite.ShownFrame(), 0, std::max(0, FDocument.Count() - 1));
    TFrame* frame = FDocument.GetFrameRaw(frameIndex);
    if (frame == nullptr) return false;
    TFastLayerList* stack = frame->Layers.get();
    // A floating selection is not part of any layer yet: it goes down into its layer first, so the
    // file holds what the window shows.
    if (stack->SelectionActive) {
        stack->SetSelectionActive(false);
        stack->Refresh();
        FSite.RedrawImage();
    }
    stack->Refresh();

    // GIF holds at most 256 colours. Asked before anything is backed up or written: No changes nothing.
    // Yes converts the document itself, so that it is what the file holds; a copy reduces only what it
    // writes.
    const bool reducedColors = ext == "gif" && FDocument.GetBpp() > 8;
    if (reducedColors && !asCopy &&
        ShowMessageBox(LangOr("Message", "SaveGifSubBpp",
                              "A GIF file holds at most 256 colors. Convert the image to 256 colors "
                              "and save it?"),
                       MainCaption, miQuestion, mbYesNoDefaultNo) != mrYes)
        return false;
    struct TSavingScope {
        bool& Flag;
        bool Was;
        ~TSavingScope() { Flag = Was; }
    } saving{FSaving, std::exchange(FSaving, true)};
    // A save that writes nothing takes the conversion back: the window is as it was before, changed
    // as it was (a document that holds more than its file stays changed without a step of its own).
    struct TConversion {
        TFrameList& Doc;
        bool Modified;
        TCustomUndo* Step;
        ~TConversion() {
            if (Step == nullptr || Doc.LastUndo() != Step) return;
            try {
                Step->Undo();
                Doc.CancelLastUndo();
                Doc.Modified = Modified;
            } catch (...) {
                // The step stays: the user can still undo it.
            }
        }
    } conversion{FDocument, FDocument.Modified,
                 reducedColors && !asCopy ? ConvertForGif(FDocument, FSite) : nullptr};

    if (!asCopy && !FAutoSaving && AppSettings.BackupGenerations > 0 && !AppSettings.BackupFolder.empty())
        MakeBackup(fileName, AppSettings.BackupFolder, AppSettings.BackupGenerations);

    if (ext == "vel" && FSaveOptions.CompType == 2 && HasTransparentColor(FDocument))
        ShowMessageBox(LangOr("Message", "LossyTransColor",
                              "With lossy compression the transparent colors of frames and layers may "
                              "not match when the file is read again."),
                       MainCaption, miInformation);
    TSaveDocumentParams params;
    params.FrameIndex = frameIndex;
    if (readOnlyAgreed) params.ConfirmReadOnly = [](const std::string&) { return true; };
    if (ext == "ico" || ext == "cur") {
        // Over an existing icon file, as the save dialog chose: a new file in its place; or, updating,
        // the image back in its place when the file is this document's own and unchanged since it was
        // read, else added; or added, the user choosing the images the file keeps.
        std::error_code error;
        const int32_t mode = FSaveOptions.IcoSaveMode;
        if (mode != 0 && std::filesystem::exists(fileName, error)) {
            const bool own = mode == 1 && !FFileName.empty() && std::filesystem::exists(FFileName, error) &&
                             std::filesystem::equivalent(fileName, FFileName, error) &&
                             FileDate(fileName) == FFileAge;
            params.IconMode = own ? 1 : 2;
        }
    }
    // A copy leaves the remembered options as they were.
    TSaveOption copyOptions = FSaveOptions;
    // The writer has said why when it returns false (or the user stopped it).
    if (!SaveDocument(FDocument, fileName, ext, asCopy ? copyOptions : FSaveOptions, params)) return false;
    conversion.Step = nullptr;

    // What the file does not keep: the layers (every type but the native one) and the other frames.
    bool lossy = false;
    const bool wholeDocument = SavesEveryFrame(ext);
    if (ext != "vel") {
        if (wholeDocument) {
            for (int32_t i = 0; i < FDocument.Count() && !lossy; ++i)
                lossy = RealLayerCount(*FDocument.GetFrameRaw(i)->Layers) > 1;
        } else {
            lossy = FDocument.Count() > 1 || RealLayerCount(*stack) > 1;
        }
    }
    if (asCopy) {
        if (!FAutoSaving) FLastSaveCopyExt = ext;
        return true;
    }
    FSaveOptions.Known = true;
    SetFileName(fileName);
    FFileAge = FileDate(fileName);
    FFileExt = ext;
    FSite.Saved(fileName);
    if (lossy) {
        // The file holds less than the document: closing must still ask. Saved from the close question,
        // the window goes all the same, and the warning says so.
        if (FSavingToClose)
            ShowMessageBox(wholeDocument
                               ? LangOr("Message", "SaveMergesLayersClosing",
                                        "The file keeps every frame but with its layers merged. The "
                                        "window closes: its separate layers are not kept.")
                               : LangOr("Message", "SaveKeepsOneFrameClosing",
                                        "The file keeps only the shown frame with its layers merged. "
                                        "The window closes: its other frames and separate layers "
                                        "are not kept."),
                           MainCaption, miWarning);
        else if (wholeDocument)
            ShowMessageBox(LangOr("Message", "SaveMergesLayers",
                                  "The file keeps every frame but merges its layers; the image stays marked "
                                  "as changed."),
                           MainCaption, miWarning);
        else
            ShowMessageBox(LangOr("Message", "SaveKeepsOneFrame",
                                  "The file keeps only the shown frame with its layers merged; the image "
                                  "stays marked as changed."),
                           MainCaption, miWarning);
        FDocument.Modified = true;
    } else {
        FDocument.MarkSaved();
    }
    return true;
}

namespace {

// A type the editor writes itself (not through a plug-in).
bool IsBuiltInSaveType(const std::string& ext) {
    if (ext.empty()) return false;
    if (FileFilterList) {
        const TVellFileFilter* filter = FileFilterList->GetFilter(FileFilterList->IndexOfExt("." + ext));
        return filter != nullptr && !filter->PlugIn;
    }
    return ext == "vel" || ext == "ani" || ext == "avi" || IsFrameSaveType(ext);
}

} // namespace

std::string TDocumentFile::ProposedSaveExt(const std::string& extIn, bool asCopy,
                                           std::string& fileName) const {
    if (asCopy && !FLastSaveCopyExt.empty()) {
        if (!fileName.empty())
            fileName = std::filesystem::path(fileName).replace_extension("." + FLastSaveCopyExt).string();
        return FLastSaveCopyExt;
    }
    const std::string ext = NormalizeExt(extIn);
    if (IsBuiltInSaveType(ext)) return ext;
    if (std::string own = FileExtOf(fileName); !own.empty()) return own;
    if (!FLastSaveDialogExt.empty()) return FLastSaveDialogExt;
    return "vel";
}

bool TDocumentFile::AskSaveName(std::string& fileName, std::string& ext, bool asCopy) {
    std::string name = fileName.empty() ? FFileName : fileName;
    std::string chosen = ProposedSaveExt(ext, asCopy, name);
    if (!FSite.AskSaveName(name, chosen, asCopy)) return false;
    chosen = NormalizeExt(chosen);
    if (chosen.empty()) chosen = FileExtOf(name);
    if (chosen.empty()) chosen = "vel";
    FLastSaveDialogExt = chosen;
    if (FileExtOf(name).empty()) name += "." + chosen;
    fileName = name;
    ext = chosen;
    return true;
}

// ---- autosave --------------------------------------------------------------------------------

namespace {

// The most names tried for one image's copy in one folder.
constexpr int MaxCopyNumber = 1000;

// The name of copy number `number` of the image called base: "base.autosave.vel", from the second on
// "base.autosave.N.vel", as the trash numbers the names it takes. A base too long for a file name loses
// bytes from its end, never inside a UTF-8 sequence.
std::string CopyName(std::string base, int number) {
    const std::string numberPart = number > 1 ? "." + std::to_string(number) : std::string();
    const std::string tail = ".autosave" + numberPart + ".vel";
    const size_t room = NAME_MAX > tail.size() ? NAME_MAX - tail.size() : 0;
    if (base.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    if (base.empty()) base = "NewImage";
    return base + tail;
}

} // namespace

std::string TDocumentFile::CopyTarget(const std::string& folder, bool& own, std::string& error) const {
    own = false;
    if (!FCopyPath.empty() &&
        std::filesystem::path(FCopyPath).parent_path() == std::filesystem::path(folder)) {
        struct stat st {};
        own = ::lstat(FCopyPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
              uint64_t(st.st_dev) == FCopyDevice && uint64_t(st.st_ino) == FCopyInode;
        if (own) return FCopyPath;
    }
    // Written first under a hidden name of this process, then renamed to a free name: no one sees the
    // numbered name before it holds the whole image. The save makes the hidden file only when it is
    // complete, so an editor killed meanwhile leaves nothing behind.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = std::strerror(errno);
        return {};
    }
    static int32_t counter = 0;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string hidden =
            folder + "/.vell-copy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".vel";
        struct stat st {};
        if (::lstat(hidden.c_str(), &st) != 0 && errno == ENOENT) return hidden;
    }
    error = std::strerror(EEXIST);
    return {};
}

std::string TDocumentFile::WriteCopy(const std::string& folderIn, std::string& error) {
    error.clear();
    std::string folder = folderIn;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::error_code fault;
    std::filesystem::create_directories(folder, fault);
    if (!std::filesystem::is_directory(folder, fault)) {
        error = fault ? fault.message() : std::strerror(ENOTDIR);
        return {};
    }
    bool own = false;
    std::string target = CopyTarget(folder, own, error);
    if (target.empty()) return {};

    // The copy is the whole document, uncompressed, whatever the file's own options are.
    struct TCopyScope {
        TSaveOption& Options;
        TSaveOption Saved;
        bool& AutoSaving;
        bool WasAutoSaving;
        ~TCopyScope() {
            Options = Saved;
            AutoSaving = WasAutoSaving;
        }
    } scope{FSaveOptions, FSaveOptions, FAutoSaving, std::exchange(FAutoSaving, true)};
    FSaveOptions.CompType = 0;
    FSaveOptions.CompLevel = 0;
    FSaveOptions.FileCode = 0;
    FSaveOptions.Known = true;
    bool written = false;
    try {
        written = SaveToFile(target, "vel", true);
    } catch (const std::bad_alloc&) {
        error = LangOr("Message", "OutOfMemory", "Out of memory");
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = LangOr("Message", "UnexpectedError", "Unexpected error");
    }
    if (written && !own) {
        // The first free name takes it; a name taken meanwhile by another editor is passed by.
        written = false;
        for (int number = 1; number <= MaxCopyNumber; ++number) {
            const std::string name = folder + "/" + CopyName(FBaseName, number);
            const int result = RenameNoReplace(target, name);
            if (result == EEXIST) continue;
            if (result != 0) {
                error = std::strerror(result);
                break;
            }
            target = name;
            written = true;
            break;
        }
        if (!written && error.empty()) error = std::strerror(EEXIST);
    }
    if (!written) {
        if (!own) ::unlink(target.c_str());
        return {};
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        FCopyPath = target;
        FCopyDevice = uint64_t(st.st_dev);
        FCopyInode = uint64_t(st.st_ino);
    }
    return target;
}

void TDocumentFile::AutoSaveFailed(const std::string& message) {
    if (FAutoSaveFailReported) return;
    FAutoSaveFailReported = true;
    ShowMessageBox(message, LangOr("AutoSave", "Caption", "Autosave"), miWarning);
}

void TDocumentFile::AutoSave(bool onClose) {
    // A document being filled (a clip read while the wait window lets events run) is not saved half-made.
    // Ending on a quit signal, the copy of the work is written already.
    if (FSaving || FEndingWithoutQuestions || FSite.Busy() || FSite.Editing()) return;
    const int32_t n = AppSettings.AutoSaveUntil;
    const int32_t changes = FDocument.ChangeCount;
    const bool act = n > 0 && ((!onClose && changes - FChangeCountAtAutoSave >= n) ||
                               (onClose && changes > 0 && AppSettings.AutoSaveClosing != 0 &&
                                (AppSettings.AutoSaveClosing != 2 || !FFileExt.empty())));
    if (!act) return;
    FChangeCountAtAutoSave = changes;
    const std::string folder = AppSettings.AutoSaveFolder;
    std::string error;
    if (!folder.empty() && !WriteCopy(folder, error).empty()) return;
    std::string message = LangOr("AutoSave", "ErrorFolderNotExist", "The autosave folder cannot be written.");
    if (!folder.empty()) message += "\r\n" + folder + (error.empty() ? std::string() : ": " + error);
    AutoSaveFailed(message);
}

// ---- closing ---------------------------------------------------------------------------------

std::string TDocumentFile::WriteRescueCopy(std::string& error) {
    error.clear();
    // No box may wait for an answer now: what a writer would say becomes the error.
    std::string said;
    TThreadMessageScope quiet(
        [&said](const std::string& text, const std::string&, TMessageIcon, TMessageButtons buttons) {
            if (said.empty()) said = text;
            return buttons == mbOK ? mrOk : buttons == mbOKCancel ? mrCancel : mrNo;
        });
    // A folder that cannot take the copy (a removed disk, no permission, full) passes it on to the next.
    std::vector<std::string> folders;
    for (const std::string& folder :
         {AppSettings.AutoSaveFolder, AppSettings.BackupFolder, UserDataFolder + "autosave"})
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    for (const std::string& folder : folders) {
        said.clear();
        std::string fault;
        const std::string copy = WriteCopy(folder, fault);
        if (!copy.empty()) {
            error.clear();
            return copy;
        }
        if (!error.empty()) error += "; ";
        if (!said.empty()) fault = said;
        error += fault.empty() ? folder : folder + ": " + fault;
    }
    return {};
}

bool TDocumentFile::ConfirmClose() {
    if (FEndingWithoutQuestions || !FDocument.NeedsSaving()) return true;
    const std::string name = FFileName.empty() ? std::string("NewImage") : FFileName;
    // A picture no file holds yet has not merely changed: it would be lost.
    const char* question = FDocument.UnsavedContent ? "ConfirmCloseUnsaved" : "ConfirmClose";
    const int32_t answer = ShowMessageBox(name + "\r\n" + LangString("Message", question), MainCaption,
                                          miQuestion, mbYesNoCancel);
    // A quit signal came while the question waited: the copy is written, the window goes.
    if (FEndingWithoutQuestions) return true;
    if (answer == mrCancel) {
        FCloseCancelled = true;
        return false;
    }
    if (answer == mrYes) {
        bool saved = false;
        try {
            std::string name2 = FFileName, ext = FFileExt;
            struct TClosingScope {
                bool& Flag;
                ~TClosingScope() { Flag = false; }
            } closing{FSavingToClose};
            FSavingToClose = true;
            if ((HasFile() && !NeedsSaveDialog(FFileExt)) || AskSaveName(name2, ext, false))
                saved = SaveToFile(name2, ext, false);
        } catch (const std::bad_alloc&) {
            ShowMessageBox(LangOr("Message", "OutOfMemory", "Out of memory"), MainCaption, miError);
        } catch (const std::exception& e) {
            ShowMessageBox(e.what(), MainCaption, miError);
        }
        // A failed or cancelled save keeps the window and stops Close All (unless a quit signal came
        // meanwhile: the copy is written). A file of a type that keeps less than the document was the
        // user's choice: once written, the window closes.
        if (!saved && !FEndingWithoutQuestions) {
            FCloseCancelled = true;
            return false;
        }
    }
    return true;
}

} // namespace vell
