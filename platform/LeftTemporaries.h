#pragma once
// What a writer killed before its last rename leaves beside its target, and how it is settled later.
// TSafeFileStream (platform/Stream.h) writes a new file without a name where the file system allows it
// and names it ".vell-PID-TAG.TARGET.tmp" only once it is written and synced whole, just before the rename
// over the target; elsewhere it writes it as ".vell-PID-TAG.TARGET.part" and renames it to the ".tmp"
// form once whole. PID is the writing process and TARGET the target's name (left out when the two would
// not fit in a file name), so a later look knows what the file was for. The writer holds an
// open-file-description write lock on the file from its making until its rename, which tells a later
// look that the writer is still at work even where PID means nothing to it (a writer on another machine
// sharing the folder, or in another pid namespace).
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

// A temporary file of TSafeFileStream's that its writer left: the writer was killed before the rename
// over the target.
struct TLeftTemporary {
    std::string Path;
    // The target's path, from the temporary's name; empty when its name was too long to be carried.
    std::string Target;
    // The temporary holds the whole new file (".tmp": named only once all was written); a ".part" was
    // cut short while being written.
    bool Whole = false;
};
// A temporary file is taken as left when nobody holds a lock on it and its writer is gone: the process
// its name carries has ended (or is this very process, which has no file of that name open), or it was
// last changed an hour ago or more (the older form ".vell-XXXXXX.tmp", which carries no process, only
// then). A file under a lock is never taken. Where the file system takes no locks (or the file cannot
// be opened to ask), only the hour decides: the process number may be one of another machine.
constexpr int64_t LeftTemporarySeconds = 60 * 60;
// The temporaries in folder whose writers are gone, in name order.
std::vector<TLeftTemporary> FindLeftTemporaries(const std::string& folder);
// The parts of a temporary's name ("" and false for any other name): pid 0 for the older form.
bool ParseTemporaryName(const std::string& name, int64_t& pid, std::string& targetName, bool& whole);

// What became of one left temporary.
enum class TLeftOutcome {
    Removed,      // not whole, or its target is newer: nothing of the user's is lost
    NamedTarget,  // the target was missing: the temporary took its name, as the save meant it to
    KeptVisible,  // the target is older than the temporary (or unknown): kept under NewPath
    NotRemoved,   // was to be removed and could not be; Error says why
    NotNamed,     // a whole one that could not be given a name; Error says why
};
struct TSettledTemporary {
    TLeftOutcome Outcome = TLeftOutcome::NotNamed;
    std::string Path;
    std::string NewPath;
    int Error = 0;
};
// Settles one left temporary: a piece is removed, a whole one is never removed unless its target is
// there and newer. A whole one gets the target's name when the target is missing, else a visible name
// beside it ("walk.recovered.png", "walk.recovered.2.png", ...; without a known target the temporary's
// name without its leading dot). Never replaces a file.
TSettledTemporary SettleLeftTemporary(const TLeftTemporary& left);

} // namespace vell
