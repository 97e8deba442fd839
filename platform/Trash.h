#pragma once
// The desktop's trash, laid out as file managers on Linux lay it out: the home trash
// ($XDG_DATA_HOME/Trash) for files on its file system, and on any other file system the trash in its
// top directory ($topdir/.Trash/$uid when an administrator made $topdir/.Trash sticky and not a link,
// else $topdir/.Trash-$uid). Each trashed file gets a ".trashinfo" beside it in info/, made exclusively
// before the file moves (RenameNoReplace, platform/SafeRename.h), so two programs never take one name;
// Path= holds the file's bytes escaped as in URIs (absolute in the home trash, relative to the top directory elsewhere) and DeletionDate= the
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
