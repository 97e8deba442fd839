/*
 * Decides what a drop does, turns dropped files into source and target pairs, and carries out
 * copies, moves and deletes one file at a time. Copy and Move pass each pair through CheckTarget,
 * whose step says whether to go ahead, replace, skip or stop the run; Move then tries a rename and
 * otherwise copies and unlinks. Results gather in Done, Errors and Gone, which nothing here
 * clears, so a reused object adds to its earlier results.
 */
#include "browser/FileOperation.h"

#include "browser/FileRename.h"
#include "browser/Thumbnail.h"
#include "platform/PathBytes.h"
#include "platform/Stream.h"
#include "platform/SafeRename.h"
#include "platform/Trash.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vell {

namespace fs = std::filesystem;

namespace {

std::string FolderOf(const std::string& path) {
    return fs::path(path).parent_path().string();
}


// Closes a descriptor on every way out.
struct TFd {
    // Negative when open failed; the destructor then has nothing to close.
    int Handle;
    ~TFd() {
        if (Handle >= 0) ::close(Handle);
    }
};

} // namespace

bool StatDevice(const std::string& path, uint64_t& device) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    device = static_cast<uint64_t>(info.st_dev);
    return true;
}

// The order of the tests sets the priority: Shift wins over the device comparison, and Ctrl turns
// a same-device move into a copy only if the drag allows copying. With CanCopy false, Ctrl on the
// same device still gives Move.
TDropEffect DropEffectFor(const TDropQuery& query, const TDeviceOf& deviceOf) {
    if (query.IncludeSubfolders) return TDropEffect::None;
    if (!query.SourceFolder.empty() && AbsoluteNormalPath(query.SourceFolder) == AbsoluteNormalPath(query.Folder))
        return TDropEffect::None;
    if (query.ShiftOnly && query.CanMove) return TDropEffect::Move;
    uint64_t source = 0, target = 0;
    // Both lookups must succeed before the numbers are compared; otherwise two unread devices
    // would match as 0 == 0.
    const bool sameDevice = !query.SourceFolder.empty() && deviceOf && deviceOf(query.SourceFolder, source) &&
                            deviceOf(query.Folder, target) && source == target;
    if (sameDevice && query.CanMove && !(query.CtrlOnly && query.CanCopy)) return TDropEffect::Move;
    if (query.CanCopy) return TDropEffect::Copy;
    return query.CanMove ? TDropEffect::Move : TDropEffect::None;
}

std::vector<TFilePair> CollectDrop(const std::vector<std::string>& files, const std::string& folder,
                                   const std::vector<std::string>& masks, TDropEffect effect) {
    std::vector<TFilePair> pairs;
    if (effect == TDropEffect::Link || effect == TDropEffect::None) return pairs;
    const std::string target = AbsoluteNormalPath(folder);
    for (const std::string& file : files) {
        const fs::path path(file);
        const std::string name = path.filename().string();
        const std::string extension = path.extension().string();
        // A leading dot does not start an extension, so ".profile" has none and is passed over, as
        // is "photo." whose extension is just the dot.
        if (extension.empty() || extension == ".") continue;
        std::error_code error;
        if (!fs::is_regular_file(path, error)) continue;
        if (!MatchesMasks(name, masks)) continue;
        const std::string to = target + "/" + name;
        // Reached only by files that passed the tests above, so a rejected file already in the
        // folder does not end the list. Dropping /a/x.jpg, /b/y.jpg, /a/z.jpg on /b, with masks
        // that accept them, yields the x.jpg pair alone.
        if (to == AbsoluteNormalPath(file)) break;
        pairs.push_back({file, to});
    }
    return pairs;
}

std::string CopyFileKeepingTime(const std::string& from, const std::string& to) {
    TFd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.Handle < 0) return std::strerror(errno);
    struct stat info {};
    if (::fstat(in.Handle, &info) != 0) return std::strerror(errno);
    // Opening a directory for reading succeeds, so the type is tested here, on the open descriptor
    // rather than on the path, which could name something else by now.
    if (!S_ISREG(info.st_mode)) return std::strerror(EINVAL);
    // The stream and the buffer report trouble by throwing; callers expect a reason as text, so
    // exceptions end here.
    try {
        // A link in the target's place is replaced, not written through.
        struct stat existing {};
        if (::lstat(to.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode) && ::unlink(to.c_str()) != 0)
            return std::strerror(errno);
        TSafeFileStream out(to);
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t got = ::read(in.Handle, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::strerror(errno);
            }
            if (got == 0) break;
            out.WriteBuffer(buffer.data(), got);
        }
        // Reached only after read has returned 0 for end of file; a read error returns earlier,
        // without a commit.
        out.Commit();
    } catch (const std::exception& e) {
        return e.what();
    }
    ::chmod(to.c_str(), info.st_mode & 07777);
    // Access time first, then modification time, as utimensat expects. They are set last because
    // writing the data stamps the file with the current time.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return std::strerror(errno);
    return {};
}

TFileOperation::TFileOperation() = default;

void TFileOperation::Fail(const std::string& path, const std::string& reason) {
    Errors.push_back(path + ": " + reason);
}

// The order matters: a free name needs no question, the same file must be recognised before a
// replacement is offered, and a directory is refused without asking.
TFileOperation::TStep TFileOperation::CheckTarget(const TFilePair& pair) {
    struct stat target {};
    // lstat also finds a link whose destination is missing, so such a name counts as taken.
    if (::lstat(pair.To.c_str(), &target) != 0) return TStep::Go;
    // The same file under another name (a link, a folder reached twice): nothing to do, and removing
    // the source would lose it.
    struct stat source {};
    // stat follows links, so device and inode are those of the files finally reached. It also
    // overwrites target, which makes a link to a directory count as a directory below.
    if (::stat(pair.From.c_str(), &source) == 0 && ::stat(pair.To.c_str(), &target) == 0 &&
        source.st_dev == target.st_dev && source.st_ino == target.st_ino)
        return TStep::Skip;
    if (S_ISDIR(target.st_mode)) {
        Fail(pair.To, std::strerror(EISDIR));
        return TStep::Skip;
    }
    switch (AskReplace ? AskReplace(pair.To) : TCollisionAnswer::Skip) {
    case TCollisionAnswer::Replace:
        return TStep::Replace;
    case TCollisionAnswer::Cancel:
        return TStep::Cancel;
    case TCollisionAnswer::Skip:
        break;
    }
    return TStep::Skip;
}

// The target's folder is asked, since the target itself may not exist yet. An unreadable device
// gives false, which sends Move down the copying path.
bool TFileOperation::SameFileSystem(const TFilePair& pair) const {
    uint64_t source = 0, target = 0;
    return DeviceOf && DeviceOf(pair.From, source) && DeviceOf(FolderOf(pair.To), target) && source == target;
}

bool TFileOperation::Copy(const std::vector<TFilePair>& pairs) {
    for (const TFilePair& pair : pairs) {
        const TStep step = CheckTarget(pair);
        // Cancelling ends the run at this pair: earlier pairs stay done and later ones are not
        // touched.
        if (step == TStep::Cancel) return false;
        if (step == TStep::Skip) continue;
        // A file made meanwhile under the name is not replaced unasked.
        if (step == TStep::Go && ::access(pair.To.c_str(), F_OK) == 0) {
            Fail(pair.To, std::strerror(EEXIST));
            continue;
        }
        const std::string error = CopyFileKeepingTime(pair.From, pair.To);
        if (error.empty())
            Done.push_back(pair.To);
        else
            Fail(pair.From, error);
    }
    return true;
}

bool TFileOperation::Move(const std::vector<TFilePair>& pairs) {
    for (const TFilePair& pair : pairs) {
        const TStep step = CheckTarget(pair);
        if (step == TStep::Cancel) return false;
        if (step == TStep::Skip) continue;
        if (SameFileSystem(pair)) {
            // A plain rename overwrites the target, so it is used only after the user agreed to
            // replace. Otherwise RenameNoReplace keeps a file that appeared since CheckTarget.
            // Both give 0 or an errno value.
            const int error = step == TStep::Replace
                                  ? (::rename(pair.From.c_str(), pair.To.c_str()) == 0 ? 0 : errno)
                                  : RenameNoReplace(pair.From, pair.To);
            if (error == 0) {
                Done.push_back(pair.To);
                continue;
            }
            // The same device number across a mount boundary: copy as across file systems.
            if (error != EXDEV) {
                Fail(pair.From, std::strerror(error));
                continue;
            }
        }
        // The copying path does not go through RenameNoReplace, so the name is looked at again
        // here.
        if (step == TStep::Go && ::access(pair.To.c_str(), F_OK) == 0) {
            Fail(pair.To, std::strerror(EEXIST));
            continue;
        }
        // Copied and synced first; the source goes only once the copy is safe.
        const std::string error = CopyFileKeepingTime(pair.From, pair.To);
        if (!error.empty()) {
            Fail(pair.From, error);
            continue;
        }
        // When the source cannot be removed, the pair shows up twice: the source in Errors and the
        // target in Done, because the copy is in place.
        if (::unlink(pair.From.c_str()) != 0) Fail(pair.From, std::strerror(errno));
        Done.push_back(pair.To);
    }
    return true;
}

void TFileOperation::Delete(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        const TTrashResult trashed = MoveToTrash(file);
        if (trashed.Ok()) {
            Done.push_back(file);
            continue;
        }
        // Removed meanwhile: nothing to delete, nothing to ask.
        struct stat info {};
        // lstat does not follow links, so a link with a missing destination still counts as there
        // and is not reported as gone.
        if (trashed.Error == ENOENT || ::lstat(file.c_str(), &info) != 0) {
            Gone.push_back(file);
            continue;
        }
        // Deleting for good is offered only where no trash can take the file; where its own folder
        // refuses, a delete would fail the same way.
        if (!trashed.NoTrash || !AskDeleteForGood) {
            Fail(file, trashed.Message());
            continue;
        }
        // The user chose to keep it: not a failure.
        if (!AskDeleteForGood(file, trashed.Message())) continue;
        // The question may have stayed open for a while, so the file can vanish before this call;
        // that counts as gone, not as an error.
        if (::unlink(file.c_str()) == 0)
            Done.push_back(file);
        else if (errno == ENOENT)
            Gone.push_back(file);
        else
            Fail(file, std::strerror(errno));
    }
}

} // namespace vell
