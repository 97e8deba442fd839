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
#include "document/LayerKeys.h"
#include "editor/pipelines/SaveDocument.h"
#include "editor/shell/FormEditFiles.h"
#include "editor/shell/MainActions.h"
#include "formats/FileTypes.h"
#include "platform/LeftTemporaries.h"
#include "platform/PathBytes.h"
#include "platform/SafeRename.h"
#include "services/ActionKeys.h"
#include "services/Backups.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "services/SysUtils.h"
#include "widgets/WaitCursor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>
#include <vector>

namespace vell {

using namespace formedit;

namespace {

// What a save cut short left in the folder of fileName is settled, and the status bar says so.
void SettleFolderOf(const std::string& fileName, const TDocumentFile::TSite& site) {
    const std::string folder = std::filesystem::path(fileName).parent_path().string();
    if (folder.empty()) return;
    const std::vector<std::string> said = SettleLeftTemporaries(folder);
    if (!said.empty() && site.ShowStatus) site.ShowStatus(said.back());
}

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
                layer != nullptr && layer->IsPixelLayer() && KeyShownBy(*layer) >= 0)
                return true;
    }
    return false;
}

// GIF holds at most 256 colours: the document itself goes to 8 bits as the Colour Depth command takes
// it there, as one history step, with one index left free for the pixels its alpha leaves clear (a
// transparent colour keeps an entry of its own through the change). Returns the step.
TCustomUndo* ConvertForGif(TFrameList& doc, const TDocumentFile::TSite& site) {
    const std::string caption =
        LangManager ? LangManager->GetActionCaption(IndexOfActionKey("AllFramesColorDepth")) : std::string();
    TCustomUndo* step = nullptr;
    auto change = [&] {
        TWaitCursor wait;
        doc.AddDrawAllUndo(caption, false);
        step = doc.LastUndo();
        try {
            ConvertFrameListColorDepth(doc, 3, 8, AnyFrameShowsAlpha(doc) ? 254 : 255, false);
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
    SettleFolderOf(fileName, FSite);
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
        if (FDocument.Observed()) FSite.RedrawImage();
    }
    stack->Refresh();

    // GIF holds at most 256 colours a frame. Asked before anything is backed up or written: No changes
    // nothing; Yes converts the document itself, so that it is what the file holds; a copy reduces only
    // what it writes. Where that conversion would recolour frames that the file holds with every colour
    // (each frame in a table of its own, or, optimised, what changes from frame to frame), the document
    // is written as it is and nothing is asked.
    const bool optimizedGif = FSaveOptions.Known ? FSaveOptions.GifOptimized : AppSettings.GifOptimized;
    const bool reducedColors = ext == "gif" && FDocument.GetBpp() > 8 &&
                               !GifKeepsColorsOnlyUnconverted(FDocument, optimizedGif);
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

    // What an earlier save cut short left beside the file is settled before this one writes there.
    if (!FAutoSaving) SettleFolderOf(fileName, FSite);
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
    TSaveOption& options = asCopy ? copyOptions : FSaveOptions;
    // What the file cannot hold of the transparency the document shows is said once it is written.
    const TTransparencyLoss loss = FAutoSaving
                                       ? TTransparencyLoss::None
                                       : SaveTransparencyLoss(FDocument, fileName, ext, options, params);
    // The writer has said why when it returns false (or the user stopped it).
    if (!SaveDocument(FDocument, fileName, ext, options, params)) return false;
    conversion.Step = nullptr;
    if (loss != TTransparencyLoss::None)
        ShowMessageBox(std::filesystem::path(fileName).filename().string() + ": " +
                           TransparencyLossNote(loss),
                       MainCaption, loss == TTransparencyLoss::Dropped ? miWarning : miInformation);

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
// Copies are written under a hidden name of the writing process and named at once: one that is still
// hidden after this long was left by an editor that ended, whatever process has its number now.
constexpr int64_t HiddenCopyAbandonedSeconds = 60 * 60;
constexpr const char* HiddenCopyPrefix = ".vell-copy-";

// base with bytes taken from its end until it leaves room bytes free in a file name, never cut inside a
// UTF-8 sequence.
std::string FitName(std::string base, size_t used) {
    const size_t room = NAME_MAX > used ? NAME_MAX - used : 0;
    if (base.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    return base;
}

// The name of copy number `number` of the image called base: "base.autosave.vel", from the second on
// "base.autosave.N.vel", as the trash numbers the names it takes. A base too long for a file name loses
// bytes from its end.
std::string CopyName(std::string base, int number) {
    const std::string numberPart = number > 1 ? "." + std::to_string(number) : std::string();
    const std::string tail = ".autosave" + numberPart + ".vel";
    base = FitName(std::move(base), tail.size());
    if (base.empty()) base = "NewImage";
    return base + tail;
}

// The parts of a hidden copy's name ".vell-copy-PID-N.BASE.vel" (or ".vell-copy-PID-N.vel"): false for
// any other name.
bool ParseHiddenCopyName(const std::string& name, pid_t& pid, std::string& base) {
    const std::string prefix = HiddenCopyPrefix;
    const std::string ext = ".vel";
    if (name.size() <= prefix.size() + ext.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return false;
    size_t at = prefix.size();
    const auto digits = [&name, &at] {
        const size_t from = at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9')
            ++at;
        return name.substr(from, at - from);
    };
    const std::string pidText = digits();
    if (pidText.empty() || pidText.size() > 9 || at >= name.size() || name[at++] != '-') return false;
    if (digits().empty()) return false;
    const size_t baseEnd = name.size() - ext.size();
    if (at == baseEnd) {
        base.clear();
    } else {
        if (name[at] != '.') return false;
        base = name.substr(at + 1, baseEnd - at - 1);
    }
    pid = static_cast<pid_t>(std::stol(pidText));
    return pid > 0;
}

// The process that wrote a hidden copy still runs. At start this process has written none: a file with
// its number was left by an earlier one.
bool WriterRuns(pid_t pid) {
    if (pid == ::getpid()) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Fills one %s of text after from with part; the position after it.
size_t FillIn(std::string& text, const std::string& part, size_t from) {
    const size_t at = text.find("%s", from);
    if (at == std::string::npos) return from;
    text.replace(at, 2, part);
    return at + part.size();
}

// The folders copies go to, in the order they are tried.
std::vector<std::string> CopyFolders() {
    std::vector<std::string> folders;
    for (const std::string& folder :
         {AppSettings.AutoSaveFolder, AppSettings.BackupFolder, UserDataFolder + "autosave"})
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    return folders;
}

// Names the complete copy hidden (of the image called base) as copy number 1, 2, ... of folder,
// whichever is free first; a name taken meanwhile by another editor is passed by. The name; empty with
// error set when none could be given.
std::string NameCopy(const std::string& hidden, const std::string& folder, const std::string& base,
                     std::string& error) {
    for (int number = 1; number <= MaxCopyNumber; ++number) {
        const std::string name = folder + "/" + CopyName(base, number);
        const int result = RenameNoReplace(hidden, name);
        if (result == EEXIST) continue;
        if (result != 0) {
            error = std::strerror(result);
            return {};
        }
        return name;
    }
    error = std::strerror(EEXIST);
    return {};
}

// Says on standard error what became of the hidden copy at path: named copy, or kept hidden for error.
void SayHiddenCopy(const std::string& path, const std::string& copy, const std::string& error) {
    std::string text = copy.empty() ? LangOr("Message", "HiddenCopyNotNamed",
                                             "A copy of unsaved work stays hidden as %s: %s")
                                    : LangOr("Message", "HiddenCopyNamed",
                                             "A copy of unsaved work that an editor left hidden when "
                                             "it ended is now %s");
    const size_t at = FillIn(text, copy.empty() ? path : copy, 0);
    FillIn(text, error, at);
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

std::string TDocumentFile::HiddenCopyPath(const std::string& folder, const std::string& base, int64_t pid,
                                          int32_t number) {
    const std::string head = std::string(HiddenCopyPrefix) + std::to_string(pid) + "-" + std::to_string(number);
    // Room left for the prefix and suffix of the writer's temporary file, which carries this name.
    const std::string fitted = FitName(base, head.size() + 5 + 32);
    return folder + "/" + head + (fitted.empty() ? std::string() : "." + fitted) + ".vel";
}

std::string TDocumentFile::HiddenCopyName(const std::string& folder) const {
    // Written first under a hidden name of this process, then named: no one sees a copy's name before it
    // holds the whole image. The save makes the hidden file only when it is complete; a copy left hidden
    // by an editor killed before it was named is named at the next start (NameHiddenCopies), under the
    // image's name that the hidden one carries.
    static int32_t counter = 0;
    for (int tries = 0; tries < 100; ++tries) {
        const std::string hidden = HiddenCopyPath(folder, FBaseName, ::getpid(), ++counter);
        struct stat st {};
        if (::lstat(hidden.c_str(), &st) != 0 && errno == ENOENT) return hidden;
    }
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
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = std::strerror(errno);
        return {};
    }
    const std::string hidden = HiddenCopyName(folder);
    if (hidden.empty()) {
        error = std::strerror(EEXIST);
        return {};
    }

    // The copy is the whole document at the native form's plain settings (its planes deflated fast on every
    // core), whatever the file's own options are.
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
        written = SaveToFile(hidden, "vel", true);
    } catch (const std::bad_alloc&) {
        error = LangOr("Message", "OutOfMemory", "Out of memory");
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = LangOr("Message", "UnexpectedError", "Unexpected error");
    }
    // Which file this copy is, taken before it has a name anyone else could put another file under.
    const TFileIdentity identity = written ? TFileIdentity::Of(hidden) : TFileIdentity{};
    if (!written || !identity.Known()) {
        if (written && error.empty()) error = std::strerror(ENOENT);
        ::unlink(hidden.c_str());
        return {};
    }
    // In place of this window's own copy while the name still holds that very file (looked at in the same
    // step that replaces it); else, and for the first copy here, under a name no file has.
    std::string named;
    if (!FCopyPath.empty() && std::filesystem::path(FCopyPath).parent_path() == std::filesystem::path(folder)) {
        const std::string aside = HiddenCopyName(folder);
        if (!aside.empty() && ReplaceOwnFile(hidden, FCopyPath, FCopyIdentity, aside) == 0) named = FCopyPath;
    }
    if (named.empty()) named = NameCopy(hidden, folder, FBaseName, error);
    if (named.empty()) {
        ::unlink(hidden.c_str());
        return {};
    }
    FCopyPath = named;
    FCopyIdentity = identity;
    return named;
}

std::vector<std::string> TDocumentFile::NameHiddenCopies() {
    std::vector<std::string> copies;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (std::string folder : CopyFolders()) {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        std::error_code fault;
        // First what a writer killed before its last rename left: the whole picture of a copy takes a
        // copy's name; anything else is settled as beside any saved file.
        for (const TLeftTemporary& left : FindLeftTemporaries(folder)) {
            const std::string targetName = std::filesystem::path(left.Target).filename().string();
            pid_t writer = 0;
            std::string base = "NewImage";
            const bool copy = left.Target.empty() || ParseHiddenCopyName(targetName, writer, base);
            if (!left.Whole || !copy) continue;
            std::string error;
            const std::string named = NameCopy(left.Path, folder, base.empty() ? "NewImage" : base, error);
            SayHiddenCopy(left.Path, named, error);
            if (!named.empty()) copies.push_back(named);
        }
        SettleLeftTemporaries(folder);
        std::vector<std::string> hidden;
        for (std::filesystem::directory_iterator it(folder, fault), end; !fault && it != end; it.increment(fault))
            hidden.push_back(it->path().filename().string());
        for (const std::string& name : hidden) {
            pid_t pid = 0;
            std::string base;
            if (!ParseHiddenCopyName(name, pid, base)) continue;
            const std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // Named or renamed last (the change time) a moment ago by an editor that runs: its own.
            if (WriterRuns(pid) && now - int64_t(st.st_ctim.tv_sec) < HiddenCopyAbandonedSeconds) continue;
            // A name claimed for a file that never came holds nothing.
            if (st.st_size == 0) {
                ::unlink(path.c_str());
                continue;
            }
            std::string error;
            const std::string copy = NameCopy(path, folder, base, error);
            SayHiddenCopy(path, copy, error);
            if (!copy.empty()) copies.push_back(copy);
        }
    }
    std::fflush(stderr);
    return copies;
}

void TDocumentFile::AutoSaveFailed(const std::string& message, const std::string& why) {
    // One line on the status bar each time a copy is not written, the folder and why first (the panel
    // is narrow); the box once.
    if (FSite.ShowStatus) {
        std::string line = LangOr("AutoSave", "Skipped", "Autosave skipped: %s");
        FillIn(line, why, 0);
        for (char& c : line)
            if (c == '\r' || c == '\n') c = ' ';
        FSite.ShowStatus(line);
    }
    if (FAutoSaveFailReported) return;
    FAutoSaveFailReported = true;
    ShowMessageBox(message, LangOr("AutoSave", "Caption", "Autosave"), miWarning);
}

bool TDocumentFile::AutoSave(bool onClose) {
    // A document being filled (a clip read while the wait window lets events run) is not saved half-made.
    // Ending on a quit signal, the copy of the work is written already.
    if (FEndingWithoutQuestions) return false;
    const int32_t n = AppSettings.AutoSaveUntil;
    const int32_t changes = FDocument.ChangeCount;
    const bool act = n > 0 && ((!onClose && changes - FChangeCountAtAutoSave >= n) ||
                               (onClose && changes > 0 && AppSettings.AutoSaveClosing != 0 &&
                                (AppSettings.AutoSaveClosing != 2 || !FFileExt.empty())));
    if (!act) return false;
    if (FSaving || FSite.Busy()) return true;
    // A drag, a floating selection: the next step or the end of the stroke brings the check again.
    if (FSite.Editing()) return false;
    FChangeCountAtAutoSave = changes;
    const std::string folder = AppSettings.AutoSaveFolder;
    std::string error;
    if (!folder.empty() && !WriteCopy(folder, error).empty()) {
        FAutoSaveFailReported = false;
        return false;
    }
    std::string message = LangOr("AutoSave", "ErrorFolderNotExist", "The autosave folder cannot be written.");
    const std::string why = folder.empty() ? message : folder + (error.empty() ? std::string() : ": " + error);
    if (!folder.empty()) message += "\r\n" + why;
    AutoSaveFailed(message, why);
    return false;
}

// ---- closing ---------------------------------------------------------------------------------

std::string TDocumentFile::WriteRescueCopy(std::string& error) {
    error.clear();
    // The program is ending (its display may be gone): the copy goes past every view, and no panel, canvas
    // or status bar is drawn for it.
    TFrameList::TUnobserved unobserved(FDocument);
    TQuietShellHooks quietHooks;
    // No box may wait for an answer now: what a writer would say becomes the error.
    std::string said;
    TThreadMessageScope quiet(
        [&said](const std::string& text, const std::string&, TMessageIcon, TMessageButtons buttons) {
            if (said.empty()) said = text;
            return buttons == mbOK ? mrOk : buttons == mbOKCancel ? mrCancel : mrNo;
        });
    // A folder that cannot take the copy (a removed disk, no permission, full) passes it on to the next.
    std::vector<std::pair<std::string, std::string>> failed;
    for (const std::string& folder : CopyFolders()) {
        said.clear();
        std::string fault;
        const std::string copy = WriteCopy(folder, fault);
        if (!copy.empty()) {
            // Why the copy is not where the user looks for it first.
            const std::string name = FFileName.empty() ? std::string("NewImage") : FFileName;
            for (const auto& [where, why] : failed) {
                std::string text = LangOr("Message", "RescueCopyFolderFailed", "The copy of %s could not go to %s: %s");
                FillIn(text, why, FillIn(text, where, FillIn(text, name, 0)));
                std::fprintf(stderr, "%s\n", text.c_str());
            }
            error.clear();
            return copy;
        }
        if (!said.empty()) fault = said;
        if (!error.empty()) error += "; ";
        error += fault.empty() ? folder : folder + ": " + fault;
        failed.emplace_back(folder, fault);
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
