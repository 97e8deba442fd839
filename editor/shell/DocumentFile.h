#pragma once
// The file behind one document window: its name, type, save options and folder, the save itself with the
// names it offers, autosave copies, and the question before unsaved changes are lost.
#include "platform/SafeRename.h"
#include "raster/SaveOption.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vell {

class TFrameList;

class TDocumentFile {
public:
    // What the file part uses of its window.
    struct TSite {
        // The frame the window shows (the one a single-frame type keeps).
        std::function<int32_t()> ShownFrame;
        // The canvas is composed again (a floating selection went down before saving).
        std::function<void()> RedrawImage;
        // A drag or a floating selection is in progress, or nothing is shown: no autosave now.
        std::function<bool()> Editing;
        // The main window is filling or recomposing a document: no autosave now.
        std::function<bool()> Busy;
        // The window's caption.
        std::function<void(const QString&)> SetCaption;
        // Where to save: the save dialog, fileName and ext in, the chosen ones out; false when cancelled.
        std::function<bool(std::string& fileName, std::string& ext, bool asCopy)> AskSaveName;
        // A save under a new name went well (the recent files list it).
        std::function<void(const std::string& fileName)> Saved;
        // Runs a change of the whole document with the views held until it is done (none: just runs it).
        std::function<void(const std::function<void()>& change)> ChangeInBulk;
        // A line for the status bar (none: not shown).
        std::function<void(const std::string& text)> ShowStatus;
    };
    TDocumentFile(TFrameList& document, TSite site);

    const std::string& FileName() const { return FFileName; }
    // The name, and the caption made from it with the size, depth and options of note.
    void SetFileName(const std::string& name);
    // After a load of fileName: the name, its date and its type.
    void Loaded(const std::string& fileName);
    // The extension of the file's format (empty: never saved or loaded).
    const std::string& FileExt() const { return FFileExt; }
    void SetFileExt(const std::string& ext) { FFileExt = ext; }
    // The folder the save dialog opens in.
    const std::string& SaveFolder() const { return FSaveFolder; }
    TSaveOption& SaveOptions() { return FSaveOptions; }
    const TSaveOption& SaveOptions() const { return FSaveOptions; }
    // True when the document can be saved back to FileName without asking where.
    bool HasFile() const;
    // Whether saving as ext must go through the save dialog: an unknown or plug-in type, options not
    // known yet (a new image), many frames in a type that keeps one, or lossy native compression of a
    // paletted image.
    bool NeedsSaveDialog(const std::string& ext) const;

    // Saves the document as ext (with or without its dot; empty: fileName's extension). AsCopy leaves
    // the name, Modified flag and caption alone and keeps no backups. False when nothing was written;
    // writers' exceptions propagate. A format that keeps only the shown frame or flattens the layers
    // warns and keeps Modified, so that closing still asks. GIF above 8 bits: after a question (No:
    // false, nothing changed) the document itself becomes 8 bits as one undoable step, taken back when
    // the write then fails; with AsCopy only the written copy is reduced.
    bool SaveToFile(const std::string& fileName, const std::string& ext, bool asCopy);
    // Asks through the save dialog with the extension proposed for this document and remembers the one
    // chosen; fileName and ext come back as chosen (the name with its extension). False when cancelled.
    bool AskSaveName(std::string& fileName, std::string& ext, bool asCopy);

    // The autosave check; never raises. The document's state is written as it is now: the window runs
    // it once a command has done its whole change. True when it was held back by a passing state (the
    // window busy filling a document, or saving) and is worth trying again soon.
    bool AutoSave(bool onClose);

    // The question before unsaved changes are lost, and the save it may lead to. False when the window is
    // to stay open (cancelled, or the save failed); Close All stops then. A save in a type that keeps less
    // than the document warns and closes. Asks nothing while the program ends on a quit signal.
    bool ConfirmClose();

    // The program ends on a quit signal: the document is written, without a question or a box, as a copy
    // where autosave writes it: the autosave folder, and where that cannot take it the backup folder, then
    // "autosave" in the user data folder. No view of the document is told or drawn for it, nor the status
    // bar. The copy's path; empty when no folder took it, with error saying why for each folder tried.
    std::string WriteRescueCopy(std::string& error);
    // Writes the document as a native copy into folder (made when missing). The first copy of the run
    // there takes a name no file has ("Name.autosave.vel", then "Name.autosave.2.vel" and on), claimed at
    // once so that another editor or a later run can never take it too; later copies replace it while it
    // is still the file this document wrote. Never replaces any other file. The copy's path; empty when
    // nothing was written, with error saying why (empty when a writer has said it already).
    std::string WriteCopy(const std::string& folder, std::string& error);
    // From then on closing asks nothing: the copies are written.
    static void SetEndingWithoutQuestions(bool on) { FEndingWithoutQuestions = on; }
    // At start, in the folders copies go to: a copy that an editor killed between writing and naming it
    // left under its hidden name gets a name as every copy does, and standard error says which. One whose
    // editor still runs is left to it unless it is old. The names given.
    static std::vector<std::string> NameHiddenCopies();
    // The hidden name in folder under which process pid writes its copy number `number` of the image called
    // base: ".vell-copy-PID-N.BASE.vel" (base shortened to fit a file name).
    static std::string HiddenCopyPath(const std::string& folder, const std::string& base, int64_t pid,
                                      int32_t number);

    // Numbers untitled images for the whole process; starts at 1.
    static int32_t UntitledCounter() { return FUntitledCounter; }
    static void SetUntitledCounter(int32_t next) { FUntitledCounter = next; }
    // Set when a close question was cancelled; Close All reads and clears it.
    static bool CloseCancelled() { return FCloseCancelled; }
    static void SetCloseCancelled(bool cancelled) { FCloseCancelled = cancelled; }
    // The last extension chosen in the save dialog and the last one Save a Copy wrote are kept for the
    // run; this forgets them.
    static void ForgetSaveExtensions() {
        FLastSaveDialogExt.clear();
        FLastSaveCopyExt.clear();
    }

private:
    // The extension the save dialog proposes: with asCopy the last Save a Copy type (fileName takes
    // it), else ext when it is a built-in type, fileName's own, the last chosen one, or "vel".
    std::string ProposedSaveExt(const std::string& ext, bool asCopy, std::string& fileName) const;
    // A free hidden name of this process in folder for a copy being written (empty when none is free).
    std::string HiddenCopyName(const std::string& folder) const;
    // A failed autosave: a box the first time (again after one that went well), the status line each time
    // (why: the folder and the reason, or message when no folder is set).
    void AutoSaveFailed(const std::string& message, const std::string& why);

    static inline int32_t FUntitledCounter = 1;
    static inline bool FCloseCancelled = false;
    static inline bool FEndingWithoutQuestions = false;
    static inline std::string FLastSaveDialogExt;
    static inline std::string FLastSaveCopyExt;

    TFrameList& FDocument;
    TSite FSite;
    std::string FFileName;
    std::string FFileExt;
    std::string FSaveFolder;
    TSaveOption FSaveOptions;
    // The file's date after the last load or save, and the name without extension autosave copies take.
    int64_t FFileAge = 0;
    std::string FBaseName;
    int32_t FChangeCountAtAutoSave = 0;
    bool FAutoSaving = false;
    // A save is converting or writing the document: no autosave of it half-way.
    bool FSaving = false;
    bool FAutoSaveFailReported = false;
    // Yes at the close question is saving: a file that keeps less closes the window all the same.
    bool FSavingToClose = false;
    // This document's copy (autosave, or on a quit signal) and the file there after the last write:
    // later copies replace it only while it is still that file.
    std::string FCopyPath;
    TFileIdentity FCopyIdentity;
};

} // namespace vell
