#pragma once
// The browser's file operations, without a window: what a drop onto the shown folder does (copy, move
// or nothing), which dropped files take part, and the copy, move and delete themselves.
//
// Copies are written to a temporary file in the target folder and renamed into place, keeping the
// source's modification time and permissions. A move within one file system is a rename; across file
// systems it is a copy that is synced to the disk before the source is removed, and the source stays
// when anything fails. A name that exists in the target folder is never replaced without asking.
// Delete moves to the trash (platform/Trash.h) and deletes for good only when the trash cannot take a
// file that is there, and only when asked. Paths are bytes as the folder scan gave them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vell {

enum class TDropEffect { None, Copy, Move, Link };

// The device (file system) a path lives on; false when it cannot be read.
using TDeviceOf = std::function<bool(const std::string& path, uint64_t& device)>;
// stat's st_dev.
bool StatDevice(const std::string& path, uint64_t& device);

struct TDropQuery {
    // The folder shown and the folder of the first dragged file.
    std::string Folder;
    std::string SourceFolder;
    // Exactly Shift / exactly Ctrl of the modifier keys is held.
    bool ShiftOnly = false;
    bool CtrlOnly = false;
    // What the drag allows.
    bool CanCopy = true;
    bool CanMove = true;
    // The view lists subfolders too: a drop could not say which folder it meant.
    bool IncludeSubfolders = false;
};

// None onto the folder the files come from and while subfolders are listed; Move with Shift, or from
// the same file system unless Ctrl asks for a copy; else Copy (Move when only that is allowed).
TDropEffect DropEffectFor(const TDropQuery& query, const TDeviceOf& deviceOf = StatDevice);

struct TFilePair {
    std::string From;
    std::string To;
    bool operator==(const TFilePair&) const = default;
};

// The pairs a drop of files onto folder makes: regular files only, with an extension that masks (the
// type filter's, ParseMasks) accept, each to the same name in folder. Nothing for a link. A file that
// is already in folder ends the list there: it and the files after it are left alone.
std::vector<TFilePair> CollectDrop(const std::vector<std::string>& files, const std::string& folder,
                                   const std::vector<std::string>& masks, TDropEffect effect);

enum class TCollisionAnswer { Replace, Skip, Cancel };

class TFileOperation {
public:
    TFileOperation();

    // A file of the target's name exists: replace it, skip this file or stop. Without an answerer
    // the file is skipped.
    std::function<TCollisionAnswer(const std::string& target)> AskReplace;
    // No trash can take path, which is there (error says why): true deletes it for good. Without an
    // answerer it stays.
    std::function<bool(const std::string& path, const std::string& error)> AskDeleteForGood;
    TDeviceOf DeviceOf = StatDevice;

    // Each returns false when the user cancelled; files that failed are in Errors (path and reason),
    // the ones done in Done, files to delete that were gone already in Gone.
    bool Copy(const std::vector<TFilePair>& pairs);
    bool Move(const std::vector<TFilePair>& pairs);
    void Delete(const std::vector<std::string>& files);

    std::vector<std::string> Errors;
    std::vector<std::string> Done;
    std::vector<std::string> Gone;

private:
    enum class TStep { Go, Replace, Skip, Cancel };
    // Whether pair may go ahead, and whether it replaces a file.
    TStep CheckTarget(const TFilePair& pair);
    bool SameFileSystem(const TFilePair& pair) const;
    void Fail(const std::string& path, const std::string& reason);
};

// Copies from to to through a temporary file beside to, keeping the modification time and permissions.
// "" on success, else the reason; to is untouched on failure.
std::string CopyFileKeepingTime(const std::string& from, const std::string& to);

} // namespace vell
