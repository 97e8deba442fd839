#include "platform/Trash.h"

#include "platform/SafeRename.h"
#include "platform/StandardFolders.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vell {

namespace {

constexpr const char* InfoSuffix = ".trashinfo";
constexpr size_t InfoSuffixSize = 10;
// An extension longer than this is part of the name, not a type (a long name with a dot in it).
constexpr size_t MaxExtension = 32;
// ENAMETOOLONG although the file system said the name fits (a stacked file system): shorter names, a few
// times at most.
constexpr int MaxShortenings = 8;
constexpr size_t ShortenStep = 24;

bool IsLink(const struct stat& st) {
    return S_ISLNK(st.st_mode);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string RealFolder(const std::string& folder, int& error) {
    char* real = ::realpath(folder.c_str(), nullptr);
    if (!real) {
        error = errno;
        return {};
    }
    std::string result(real);
    std::free(real);
    return result;
}

// folder and its missing parents, each made private to the user.
int MakeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT) return errno;
    const std::string parent = ParentOf(folder);
    if (parent != folder && parent != "/" && parent != ".")
        if (const int error = MakeFolders(parent); error != 0) return error;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

// A trash folder of the user's own: a folder (no link) owned by the user.
int CheckOwnFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return errno;
    if (IsLink(st) || !S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != ::getuid()) return EACCES;
    return 0;
}

// A trash folder and its files/ and info/, made when missing.
int PrepareTrash(const std::string& trash) {
    for (const char* sub : {"/files", "/info"}) {
        const std::string folder = trash + sub;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    }
    return 0;
}

// The device of path, or of its nearest parent that is there.
bool DeviceOfNearest(std::string path, dev_t& device) {
    for (int depth = 0; depth < PATH_MAX / 2 && !path.empty(); ++depth) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        const std::string parent = ParentOf(path);
        if (parent == path) break;
        path = parent;
    }
    return false;
}

// The user's trash of top directory topdir: $topdir/.Trash/$uid when $topdir/.Trash is a sticky folder
// and no link, else $topdir/.Trash-$uid. error says why neither can be used.
std::string TopDirTrash(const std::string& topdir, int& error) {
    const std::string uid = std::to_string(::getuid());
    const std::string shared = Join(topdir, ".Trash");
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && !IsLink(st) && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const std::string own = shared + "/" + uid;
        if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && CheckOwnFolder(own) == 0 &&
            PrepareTrash(own) == 0)
            return own;
    }
    const std::string own = Join(topdir, ".Trash-" + uid);
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return {};
    }
    if ((error = CheckOwnFolder(own)) != 0 || (error = PrepareTrash(own)) != 0) return {};
    return own;
}

// The longest name (".trashinfo" included) the trash's info/ and files/ take.
size_t NameLimit(const std::string& trash) {
    size_t limit = NAME_MAX;
    struct statvfs vfs {};
    if (::statvfs((trash + "/info").c_str(), &vfs) == 0 && vfs.f_namemax > 0)
        limit = std::min<size_t>(limit, vfs.f_namemax);
    if (::statvfs((trash + "/files").c_str(), &vfs) == 0 && vfs.f_namemax > 0)
        limit = std::min<size_t>(limit, vfs.f_namemax + InfoSuffixSize);
    return limit;
}

std::string DeletionDate() {
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

int WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<size_t>(wrote);
    }
    return 0;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// The info file and the move, into one trash: name numbered on a clash, shortened when too long.
TTrashResult MoveInto(const std::string& path, const std::string& trash, const std::string& pathValue) {
    TTrashResult result;
    result.TrashFolder = trash;
    const std::string name = NameOf(path);
    const std::string content =
        "[Trash Info]\nPath=" + EscapeTrashPath(pathValue) + "\nDeletionDate=" + DeletionDate() + "\n";
    size_t limit = NameLimit(trash);
    int shortenings = 0;
    int number = 1;
    // A name taken: the next number; a name too long for the file system after all: shorter names.
    const auto tryAgain = [&](int error) {
        if (error == EEXIST) {
            ++number;
            return true;
        }
        if (error != ENAMETOOLONG || shortenings >= MaxShortenings || limit <= ShortenStep * 2) return false;
        ++shortenings;
        limit -= ShortenStep;
        return true;
    };
    while (number <= MaxTrashNumber) {
        const std::string trashed = TrashName(name, number, limit);
        if (trashed.empty()) {
            result.Error = ENAMETOOLONG;
            result.NoTrash = true;
            return result;
        }
        const std::string info = trash + "/info/" + trashed + InfoSuffix;
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            if (tryAgain(error)) continue;
            result.Error = error;
            result.NoTrash = error != EROFS;
            return result;
        }
        int error = WriteAll(fd, content);
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error == 0) error = RenameNoReplace(path, trash + "/files/" + trashed);
        if (error == 0) {
            result.TrashedName = trashed;
            return result;
        }
        ::unlink(info.c_str());
        // EEXIST: a file without its info under that name.
        if (tryAgain(error)) continue;
        result.Error = error;
        // Another file system after all (a bind mount): the trash cannot take it; the file's own folder
        // refusing (permissions, a read-only file system, a busy file) would refuse a delete too.
        result.NoTrash = error == EXDEV || error == ENOSPC || error == EDQUOT;
        return result;
    }
    result.Error = EEXIST;
    result.NoTrash = true;
    return result;
}

} // namespace

std::string TTrashResult::Message() const {
    return Error == 0 ? std::string() : std::string(std::strerror(Error));
}

std::string HomeTrashFolder() {
    return UserDataHome() + "/Trash";
}

std::string TopDirectoryOf(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return {};
    const dev_t device = st.st_dev;
    std::string current = folder;
    // One step per path component: the walk ends at "/" at the latest.
    for (size_t steps = 0; steps <= folder.size() && current != "/"; ++steps) {
        const std::string parent = ParentOf(current);
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != device) return current;
        current = parent;
    }
    return "/";
}

std::string EscapeTrashPath(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(path.size());
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/') {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
        }
    }
    return escaped;
}

std::string UnescapeTrashPath(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
            bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string TrashName(const std::string& name, int number, size_t maxInfoBytes) {
    std::string stem = name;
    std::string extension;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= MaxExtension) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::string suffix = number > 1 ? "." + std::to_string(number) : std::string();
    if (maxInfoBytes <= InfoSuffixSize) return {};
    size_t room = maxInfoBytes - InfoSuffixSize;
    if (suffix.size() + extension.size() >= room) {
        // No room for a stem beside the extension: the extension goes too.
        stem = name;
        extension.clear();
        if (suffix.size() >= room) return {};
    }
    room -= suffix.size() + extension.size();
    if (stem.size() > room) {
        size_t cut = room;
        // Back to the start of a UTF-8 sequence (a lead byte or a single one).
        for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80;
             ++back)
            --cut;
        if (cut == 0) cut = room;
        stem.resize(cut);
    }
    return stem + suffix + extension;
}

TTrashResult MoveToTrash(const std::string& path) {
    TTrashResult result;
    struct stat file {};
    if (path.empty() || ::lstat(path.c_str(), &file) != 0) {
        result.Error = path.empty() ? ENOENT : errno;
        return result;
    }
    int error = 0;
    const std::string folder = RealFolder(ParentOf(path), error);
    if (folder.empty()) {
        result.Error = error;
        return result;
    }
    const std::string name = NameOf(path);
    if (name.empty() || name == "." || name == "..") {
        result.Error = EINVAL;
        return result;
    }
    const std::string original = Join(folder, name);

    const std::string home = HomeTrashFolder();
    dev_t homeDevice = 0;
    const bool homeKnown = DeviceOfNearest(home, homeDevice);
    std::string trash;
    std::string pathValue;
    if (homeKnown && homeDevice == file.st_dev) {
        if ((error = MakeFolders(home)) != 0 || (error = PrepareTrash(home)) != 0) {
            result.Error = error;
            result.NoTrash = error != EROFS;
            return result;
        }
        trash = RealFolder(home, error);
        pathValue = original;
    } else {
        const std::string topdir = TopDirectoryOf(folder);
        if (topdir.empty()) {
            result.Error = errno ? errno : ENOENT;
            return result;
        }
        trash = TopDirTrash(topdir, error);
        if (trash.empty()) {
            result.Error = error;
            result.NoTrash = error != EROFS;
            return result;
        }
        trash = RealFolder(trash, error);
        pathValue = topdir == "/" ? original.substr(1) : original.substr(topdir.size() + 1);
    }
    if (trash.empty()) {
        result.Error = error;
        result.NoTrash = true;
        return result;
    }
    // A file of the trash itself: trashing it again would leave its info behind.
    if (folder == trash || folder.rfind(trash + "/", 0) == 0) {
        result.Error = EINVAL;
        result.NoTrash = true;
        return result;
    }
    return MoveInto(path, trash, pathValue);
}

} // namespace vell
