#include "platform/SafeRename.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vell {

namespace {

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// An empty file made exclusively under a free hidden name in folder; its name, empty when none could be
// made.
std::string MakeProbeFile(const std::string& folder) {
    static std::atomic<uint32_t> serial{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = folder + "/.vell-probe-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(serial.fetch_add(1));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

// renameat2 refused with error, which may mean that the file system (or the kernel) lacks flag, or
// something else of the very rename (EINVAL is also a folder moved into itself). The file system that
// holds folder is asked with two files of its own: true when it lacks the flag. A probe that cannot be
// made counts as having the flag, so that the error stays what it was.
bool FlagUnsupported(int error, const std::string& folder, unsigned flag) {
    if (error == ENOSYS) return true;
    if (error != EINVAL && error != ENOTSUP && error != EOPNOTSUPP) return false;
    const std::string one = MakeProbeFile(folder);
    if (one.empty()) return false;
    std::string two = flag == RENAME_EXCHANGE ? MakeProbeFile(folder) : one + "-to";
    if (two.empty()) {
        ::unlink(one.c_str());
        return false;
    }
    const bool done = ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, two.c_str(), flag) == 0;
    const int probeError = errno;
    ::unlink(one.c_str());
    ::unlink(two.c_str());
    return !done && (probeError == EINVAL || probeError == ENOTSUP || probeError == EOPNOTSUPP);
}

// A folder replaces only an empty folder: the one made here, which nobody else made.
int RenameFolderOverClaim(const std::string& from, const std::string& to) {
    if (::mkdir(to.c_str(), 0700) != 0) return errno;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    const int error = errno;
    ::rmdir(to.c_str());
    return error;
}

} // namespace

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (!FlagUnsupported(error, FolderOf(to), RENAME_NOREPLACE)) return error;
    return RenameNoReplaceByLink(from, to);
}

int RenameNoReplaceByLink(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return RenameFolderOverClaim(from, to);
    // A link is linked itself, not followed.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
        if (::unlink(from.c_str()) == 0) return 0;
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    const int error = errno;
    // No hard links on this file system (or none allowed to this file, or it has all it may have).
    if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK)
        return error;
    return RenameNoReplaceByClaim(from, to);
}

int RenameNoReplaceByClaim(const std::string& from, const std::string& to) {
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) return errno;
    if (S_ISDIR(source.st_mode)) return RenameFolderOverClaim(from, to);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct stat claim {};
    const bool known = ::fstat(fd, &claim) == 0;
    ::close(fd);
    // The claim is replaced only while the name still holds it, empty: another program's file put there
    // meanwhile stays (and from with it).
    struct stat now {};
    if (!known || ::lstat(to.c_str(), &now) != 0 || now.st_dev != claim.st_dev || now.st_ino != claim.st_ino ||
        now.st_size != 0)
        return EEXIST;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    const int renameError = errno;
    ::unlink(to.c_str());
    return renameError;
}

TFileIdentity TFileIdentity::Of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
}

int ReplaceOwnFile(const std::string& fresh, const std::string& name, const TFileIdentity& own,
                   const std::string& aside) {
    if (!own.Known()) return EEXIST;
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        if (FlagUnsupported(error, FolderOf(name), RENAME_EXCHANGE))
            return ReplaceOwnFileByMoving(fresh, name, own, aside);
        return error;
    }
    // fresh now names what name held.
    if (TFileIdentity::Of(fresh) == own) {
        ::unlink(fresh.c_str());
        return 0;
    }
    // Another file: back to its name, untouched.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0) return EEXIST;
    // One of the two went meanwhile and the exchange cannot be undone: the new file keeps the name, and the
    // other one the name fresh had, where it is not lost.
    return 0;
}

int ReplaceOwnFileByMoving(const std::string& fresh, const std::string& name, const TFileIdentity& own,
                           const std::string& aside) {
    if (!own.Known()) return EEXIST;
    if (const int error = RenameNoReplace(name, aside); error != 0) return error;
    if (TFileIdentity::Of(aside) != own) {
        // Another file: back to its name (taken meanwhile by a third, it keeps aside, where it is not lost).
        RenameNoReplace(aside, name);
        return EEXIST;
    }
    // The new file has its name before the old one goes: a copy is there at every moment.
    const int error = RenameNoReplace(fresh, name);
    ::unlink(aside.c_str());
    return error;
}

} // namespace vell
