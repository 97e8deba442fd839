#pragma once
// The desktop's trash, laid out as file managers on Linux lay it out: the home trash
// ($XDG_DATA_HOME/Trash) for files on its file system, and on any other file system the trash in its
// top directory ($topdir/.Trash/$uid when an administrator made $topdir/.Trash sticky and not a link,
// else $topdir/.Trash-$uid). Each trashed file gets a ".trashinfo" beside it in info/, made exclusively
// before the file moves, so two programs never take one name; Path= holds the file's bytes escaped as
// in URIs (absolute in the home trash, relative to the top directory elsewhere) and DeletionDate= the
// local time. Paths are bytes throughout: a name need not be UTF-8.
//
// Every loop here has a bound: a name is numbered at most MaxTrashNumber times and shortened a few
// times at most, so a full or odd trash ends in an error, never in a spin.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vell {

struct TTrashResult {
    // 0 when the file is in the trash; else the errno that stopped it.
    int Error = 0;
    // The file is there but no trash of its file system can take it (none can be made or used, the
    // file lives in the trash itself): only a permanent delete is left. False for a file that is gone
    // and for a file its own folder will not let go (a permanent delete would fail the same way).
    bool NoTrash = false;
    // The trash folder used ("…/Trash") and the name the file has in its files/ and, with ".trashinfo",
    // in its info/.
    std::string TrashFolder;
    std::string TrashedName;
    bool Ok() const { return Error == 0; }
    // The system's words for Error ("" when done).
    std::string Message() const;
};

// Moves path (a file, a link, which is moved and not followed, or a folder) into the trash of the file
// system it lives on. Nothing is left behind when it fails: no ".trashinfo", the file where it was.
TTrashResult MoveToTrash(const std::string& path);

// The home trash: $XDG_DATA_HOME/Trash (~/.local/share/Trash when that is unset), as StandardFolders.h
// finds the folder.
std::string HomeTrashFolder();
// The top directory (mount point) of the file system that holds folder (a real path, no links), found by
// walking up while the device stays the same.
std::string TopDirectoryOf(const std::string& folder);

// Renames from to to unless to exists, never replacing what is there: RENAME_NOREPLACE where the file
// system has it, else RenameNoReplaceByLink. 0 on success, else the errno (EEXIST when to exists). The
// trash's move, the browser's renames and the editor's copies of unsaved work.
int RenameNoReplace(const std::string& from, const std::string& to);
// The same for a file system without RENAME_NOREPLACE, as atomic: a file or link gets its new name as a
// hard link (which fails when the name is taken) before its old name goes; a folder, which cannot be
// linked, first claims its new name as an empty folder of its own, which the rename then replaces. Where
// the file system has no hard links either, the name is claimed by an empty file made exclusively.
int RenameNoReplaceByLink(const std::string& from, const std::string& to);

// Which file a name led to: a later look tells whether the name still holds that very file, not another
// one put in its place (its inode number may be one freed meanwhile: the modification time tells them
// apart).
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    bool Known() const { return Inode != 0; }
    // The regular file path names (a link is not followed); unknown when there is none.
    static TFileIdentity Of(const std::string& path);
    bool operator==(const TFileIdentity&) const = default;
};

// Puts the file fresh in place of name while name still holds own (a file of the caller's, which goes):
// the look and the replacement are one step where the file system can exchange two names (name is never
// missing then), else RenameNoReplaceByMoving. Nothing but own is ever replaced. 0 when done; EEXIST when
// name holds another file (it stays, and fresh stays where it is); ENOENT when name holds nothing; else the
// errno. aside: a free name in the same folder for the fallback's look.
int ReplaceOwnFile(const std::string& fresh, const std::string& name, const TFileIdentity& own,
                   const std::string& aside);
// The fallback of ReplaceOwnFile without an exchange of names: what name holds moves to aside
// (RenameNoReplace) and is looked at there; own goes and fresh takes the name unless another file took it
// meanwhile; another file goes back to its name. name is missing for that moment.
int ReplaceOwnFileByMoving(const std::string& fresh, const std::string& name, const TFileIdentity& own,
                           const std::string& aside);

// A Path= value: every byte but letters, digits, "-", ".", "_", "~" and "/" as %XX.
std::string EscapeTrashPath(const std::string& path);
// The bytes back from a Path= value ("%" not followed by two hex digits stays as it is).
std::string UnescapeTrashPath(const std::string& text);

// The most numbers tried for one name in one trash.
constexpr int MaxTrashNumber = 1000;
// The name of name in a trash whose info file names may be maxInfoBytes long (".trashinfo" included):
// number 1 the name itself, 2 and up "stem.N.ext". A name too long loses bytes from the end of its stem,
// never in the middle of a UTF-8 sequence; its extension stays. "" when even that cannot fit.
std::string TrashName(const std::string& name, int number, size_t maxInfoBytes);

} // namespace vell
