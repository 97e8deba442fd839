#include "platform/Stream.h"

#include "platform/Exceptions.h"
#include "platform/LeftTemporaries.h"
#include "platform/SafeRename.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vell {

// ---- TStream --------------------------------------------------------------------------------

int64_t TStream::GetSize() {
    int64_t pos = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count < 0 || Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count < 0 || Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    const int64_t total = count;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    while (count > 0) {
        int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

uint8_t TStream::ReadU8() {
    uint8_t v;
    ReadBuffer(&v, 1);
    return v;
}

uint16_t TStream::ReadU16() {
    uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TStream::ReadU32() {
    uint8_t b[4];
    ReadBuffer(b, 4);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void TStream::WriteU8(uint8_t v) {
    WriteBuffer(&v, 1);
}

void TStream::WriteU16(uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    WriteBuffer(b, 2);
}

void TStream::WriteU32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    WriteBuffer(b, 4);
}

static int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t pos, int64_t size) {
    switch (origin) {
    case soBeginning:
        return offset;
    case soCurrent:
        return pos + offset;
    case soEnd:
        return size + offset;
    }
    return pos;
}

// ---- TMemoryStream --------------------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    int64_t n = std::min<int64_t>(count, GetSize() - FPosition);
    if (n <= 0) return 0;
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t end = FPosition + count;
    if (FPosition == GetSize()) {
        // Appending: the bytes go in once, with no zero fill before them.
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        FData.insert(FData.end(), bytes, bytes + count);
        FPosition = end;
        return count;
    }
    if (end > GetSize()) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Like the platform's memory stream, a position past the end is allowed; writing there
    // fills the gap with zeros.
    int64_t target = SeekTarget(offset, origin, FPosition, GetSize());
    FPosition = std::max<int64_t>(0, target);
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    FData.resize(static_cast<size_t>(newSize));
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    int64_t size = source.GetSize();
    SetSize(size);
    if (size > 0) source.ReadBuffer(FData.data(), size);
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
    if (!FData.empty()) dest.WriteBuffer(FData.data(), GetSize());
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TSafeFileStream f(fileName);
    SaveToStream(f);
    f.Commit();
}

// ---- TReadOnlyMemoryStream ------------------------------------------------------------------

int64_t TReadOnlyMemoryStream::Read(void* buffer, int64_t count) {
    int64_t n = std::min<int64_t>(count, FSize - FPosition);
    if (n <= 0) return 0;
    std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TReadOnlyMemoryStream::Write(const void*, int64_t) {
    return 0;
}

int64_t TReadOnlyMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    FPosition = std::clamp<int64_t>(SeekTarget(offset, origin, FPosition, FSize), 0, FSize);
    return FPosition;
}

// ---- TFileStream ----------------------------------------------------------------------------

namespace {

std::atomic<TStreamTextLookup> StreamTextLookup{nullptr};

// The user text of section Message and key with its "%s" replaced by what.
std::string StreamText(const char* key, const char* fallback, const std::string& what) {
    const TStreamTextLookup lookup = StreamTextLookup.load();
    std::string text = lookup != nullptr ? lookup("Message", key, fallback) : std::string(fallback);
    const size_t at = text.find("%s");
    return at == std::string::npos ? text + " " + what : text.replace(at, 2, what);
}

} // namespace

void SetStreamTextLookup(TStreamTextLookup lookup) {
    StreamTextLookup.store(lookup);
}

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : FFileName(fileName) {
    // Opened without waiting, so that a FIFO cannot hold the open (or the first read) for good; only a
    // regular file is kept, and it gets ordinary blocking reads and writes.
    if (mode == fmCreate) {
        FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        if (FHandle < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\": " + std::strerror(errno));
    } else {
        int flags = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
        FHandle = ::open(fileName.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
        // A FIFO without a reader refuses a writer with ENXIO: it is no file either way.
        if (FHandle < 0 && errno == ENXIO)
            throw ENotRegularFile(
                StreamText("NotRegularFile", "Cannot open \"%s\": it is not a regular file.", fileName));
        if (FHandle < 0) throw EFOpenError("Cannot open file \"" + fileName + "\": " + std::strerror(errno));
    }
    struct stat st {};
    const bool statted = ::fstat(FHandle, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(FHandle);
        FHandle = -1;
        if (!statted) throw EFOpenError("Cannot open file \"" + fileName + "\": " + std::strerror(error));
        if (S_ISDIR(st.st_mode))
            throw ENotRegularFile("Cannot open file \"" + fileName + "\": it is a folder");
        throw ENotRegularFile(
            StreamText("NotRegularFile", "Cannot open \"%s\": it is not a regular file.", fileName));
    }
    const int flags = ::fcntl(FHandle, F_GETFL);
    if (flags >= 0) ::fcntl(FHandle, F_SETFL, flags & ~O_NONBLOCK);
    // Truncated only now that it is known to be a file.
    if (mode == fmCreate && ::ftruncate(FHandle, 0) != 0) {
        const int error = errno;
        ::close(FHandle);
        FHandle = -1;
        throw EFCreateError("Cannot create file \"" + fileName + "\": " + std::strerror(error));
    }
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::read(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError("Cannot read \"" + FFileName + "\": " + std::strerror(errno));
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EWriteError("Cannot write \"" + FFileName + "\": " + std::strerror(errno));
        }
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (r < 0) throw EStreamError("Cannot seek in \"" + FFileName + "\": " + std::strerror(errno));
    return r;
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
        throw EWriteError("Cannot resize \"" + FFileName + "\": " + std::strerror(errno));
    if (GetPosition() > newSize) Seek(newSize, soBeginning);
}

// ---- TSafeFileStream ------------------------------------------------------------------------

namespace {

// A target that is a symbolic link is written where the link points, so saving keeps the link.
std::string ResolveSaveTarget(const std::string& fileName) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(fileName, ec)) return fileName;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(fileName, ec);
    return ec ? fileName : resolved.string();
}

// The process umask, read without changing it (other threads may be creating files meanwhile).
mode_t CurrentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(f);
                return static_cast<mode_t>(mask);
            }
        }
        std::fclose(f);
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

constexpr const char* TemporaryPrefix = ".vell-";
constexpr size_t TagSize = 6;

// The name of a file being written, beside its target: hidden, carrying the writing process (so that a
// later look can tell whether its writer is gone) and the target's name when that fits in a file name
// (a target of 255 bytes leaves no room for it), ending in ".tmp" when whole, ".part" while written.
std::string TemporaryNameIn(const std::string& folder, const std::string& tag, const std::string& target,
                            bool whole) {
    const std::string head = TemporaryPrefix + std::to_string(::getpid()) + "-" + tag;
    const std::string tail = whole ? ".tmp" : ".part";
    const std::string name = std::filesystem::path(target).filename().string();
    const bool fits = !name.empty() && head.size() + 1 + name.size() + tail.size() <= 255;
    return folder + "/" + head + (fits ? "." + name : std::string()) + tail;
}

// The temporaries this process is writing now: the same process number in a name is no sign of a
// writer that runs when the file is not among them (a process of an earlier boot or namespace).
std::mutex OwnTemporariesLock;
std::set<std::string>& OwnTemporaries() {
    static std::set<std::string> names;
    return names;
}
void HoldOwnTemporary(const std::string& path, bool hold) {
    std::lock_guard<std::mutex> guard(OwnTemporariesLock);
    if (hold)
        OwnTemporaries().insert(path);
    else
        OwnTemporaries().erase(path);
}
bool IsOwnTemporary(const std::string& path) {
    std::lock_guard<std::mutex> guard(OwnTemporariesLock);
    return OwnTemporaries().count(path) != 0;
}

// Freeing the blocks of a large file takes the file system a while (a tenth of a second for 300 MB here):
// smaller files are let go at once.
constexpr int64_t LetGoAsideBytes = int64_t(16) << 20;

std::atomic<bool> LetGoAside{false};

// The file a rename over target is about to unlink for good, held open so that its blocks are not freed
// inside the rename, when a thread is to let go of it: only where that would take a while (a large file
// with no other name). -1 otherwise.
int HoldReplacedFile(const std::string& target) {
    if (!LetGoAside.load()) return -1;
    struct stat before {};
    if (::stat(target.c_str(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_nlink != 1 ||
        int64_t(before.st_blocks) * 512 < LetGoAsideBytes)
        return -1;
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held {};
    if (::fstat(fd, &held) != 0 || held.st_dev != before.st_dev || held.st_ino != before.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Lets go of a replaced file that has no name left on a thread of its own; here when none can be started.
void LetGoOfReplacedFile(int fd) {
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

} // namespace

void SetReplacedFilesLetGoAside(bool aside) {
    LetGoAside.store(aside);
}

void CheckReplaceableFile(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throw ENotRegularFile(StreamText("SaveNotRegularFile",
                                             "Cannot save over \"%s\": it is not a regular file.", fileName));
        return;
    }
    // Links that lead round in a circle reach no file: the rename would put a file in the link's place.
    if (errno == ELOOP)
        throw ENotRegularFile(StreamText(
            "SaveLinkLoop", "Cannot save over \"%s\": its symbolic links lead round in a circle.", fileName));
}

bool IsReadOnlyFile(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::geteuid() == 0) return (st.st_mode & 0222) == 0;
    return ::access(fileName.c_str(), W_OK) != 0 && errno == EACCES;
}

TSafeFileStream::TSafeFileStream(const std::string& fileName) : FTarget(ResolveSaveTarget(fileName)) {
    CheckReplaceableFile(FTarget);
    // Keep the permissions of the file being replaced; a new file gets the usual mode.
    struct stat st {};
    const mode_t mode = ::stat(FTarget.c_str(), &st) == 0 ? st.st_mode & 07777 : 0666 & ~CurrentUmask();
    // The cached pages of a large file about to be replaced are of no further use: given back before the
    // new file is written, they make room for its pages instead of other files' being pushed out, and
    // pages given back a moment ago are the quickest to have again (on a virtual machine, memory left
    // free for a while goes back to the host and costs a fault to take up again). The file on disk is
    // untouched, so a save that fails leaves it as it was.
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && int64_t(st.st_size) >= LetGoAsideBytes) {
        const int old = ::open(FTarget.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (old >= 0) {
            ::posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED);
            ::close(old);
        }
    }
    // The new file lives in the target's folder, so the rename stays on one file system.
    std::string folder = std::filesystem::path(FTarget).parent_path().string();
    if (folder.empty()) folder = ".";
    FHandle = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Commit names it through /proc; without /proc it could never get a name.
    if (FHandle >= 0 && ::access("/proc/self/fd", X_OK) != 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    if (FHandle >= 0) {
        FAnonymous = true;
        FFileName = FTarget;
    } else {
        const std::string tmpl = TemporaryNameIn(folder, "XXXXXX", FTarget, false);
        // The six X of the tag are the first after the folder (the target's name may hold some too).
        const size_t suffix = tmpl.size() - tmpl.find("XXXXXX", folder.size()) - TagSize;
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        FHandle = ::mkostemps(buf.data(), int(suffix), O_CLOEXEC);
        if (FHandle < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\": " + std::strerror(errno));
        FFileName = buf.data();
        HoldOwnTemporary(FFileName, true);
    }
    HoldWriterLock();
    ::fchmod(FHandle, mode);
}

TSafeFileStream::~TSafeFileStream() {
    if (!FCommitted) {
        if (FHandle >= 0) ::close(FHandle);
        FHandle = -1;
        if (!FAnonymous) {
            ::unlink(FFileName.c_str());
            HoldOwnTemporary(FFileName, false);
        }
    }
    LetGoOfWriterLock();
}

void TSafeFileStream::HoldWriterLock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The whole file, however far it grows.
    lock.l_start = 0;
    lock.l_len = 0;
    // A file system that takes no locks (or a kernel without this kind) leaves the file to the look by age.
    if (::fcntl(FHandle, F_OFD_SETLK, &lock) != 0) return;
    // The lock belongs to the open file description: it lasts while either handle is open.
    FLockHandle = ::fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
}

void TSafeFileStream::LetGoOfWriterLock() {
    if (FLockHandle >= 0) ::close(FLockHandle);
    FLockHandle = -1;
}

int64_t TSafeFileStream::Write(const void* buffer, int64_t count) {
    constexpr int64_t Piece = int64_t(8) << 20;
    const auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        done += TFileStream::Write(p + done, std::min(count - done, Piece));
        const int64_t position = GetPosition();
        if (position < FUnsentFrom) FUnsentFrom = position; // a writer went back to patch a header
        if (position - FUnsentFrom >= Piece) {
#ifdef SYNC_FILE_RANGE_WRITE
            // Only a hint: Commit's fsync reports any failure.
            ::sync_file_range(FHandle, FUnsentFrom, position - FUnsentFrom, SYNC_FILE_RANGE_WRITE);
#endif
            FUnsentFrom = position;
        }
    }
    return done;
}

int TSafeFileStream::LinkAnonymous() {
    const std::string source = "/proc/self/fd/" + std::to_string(FHandle);
    static std::atomic<uint32_t> serial{0};
    std::string folder = std::filesystem::path(FTarget).parent_path().string();
    if (folder.empty()) folder = ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%06x",
                      (uint32_t(::getpid()) * 2654435761u + serial.fetch_add(1) * 40503u) & 0xFFFFFF);
        const std::string name = TemporaryNameIn(folder, tag, FTarget, true);
        HoldOwnTemporary(name, true);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            FFileName = name;
            FAnonymous = false;
            return 0;
        }
        HoldOwnTemporary(name, false);
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

void TSafeFileStream::Commit(bool sync) {
    if (FCommitted) return;
    FCommitted = true;
    // The handle is closed even when the sync fails; a name given is taken away again on failure. The
    // writer's lock stays on the second handle until the file has its target's name or is gone.
    int error = sync && ::fsync(FHandle) != 0 ? errno : 0;
    if (error == 0 && FAnonymous) error = LinkAnonymous();
    if (::close(FHandle) != 0 && error == 0) error = errno;
    FHandle = -1;
    if (error == 0 && !FAnonymous && FFileName.size() > 5 &&
        FFileName.compare(FFileName.size() - 5, 5, ".part") == 0) {
        // Written whole: its name says so from now on, so that a kill before the rename below leaves a
        // file known to be whole. Where the name cannot change, the piece is renamed as it is.
        const std::string whole = FFileName.substr(0, FFileName.size() - 5) + ".tmp";
        HoldOwnTemporary(whole, true);
        if (RenameNoReplace(FFileName, whole) == 0) {
            HoldOwnTemporary(FFileName, false);
            FFileName = whole;
        } else {
            HoldOwnTemporary(whole, false);
        }
    }
    const int replaced = error == 0 ? HoldReplacedFile(FTarget) : -1;
    if (error == 0 && ::rename(FFileName.c_str(), FTarget.c_str()) != 0) error = errno;
    if (replaced >= 0) {
        if (error == 0)
            LetGoOfReplacedFile(replaced);
        else
            ::close(replaced);
    }
    if (error != 0 && !FAnonymous) ::unlink(FFileName.c_str());
    if (!FAnonymous) HoldOwnTemporary(FFileName, false);
    LetGoOfWriterLock();
    if (error != 0) throw EWriteError("Cannot write \"" + FTarget + "\": " + std::strerror(error));
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace vell

// ---- What a killed writer leaves ----------------------------------------------------------

namespace vell {

namespace {

bool IsTagByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The process pid still runs and may be writing path.
bool WriterRuns(int64_t pid, const std::string& path) {
    if (pid <= 0) return false;
    if (pid == ::getpid()) return IsOwnTemporary(path);
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

enum class TWriterLock {
    Held,    // a writer holds the file: it is being written, wherever its process runs
    Free,    // nobody holds it
    Unknown, // the file system takes no locks, or the file cannot be opened to ask
    Gone,    // the file is gone meanwhile
};

// Whether anyone holds a lock on path, asked without taking one: a look that takes no lock cannot stand
// in a writer's way. A writer of this very process (another handle, so another open file description)
// is seen like any other.
TWriterLock ProbeWriterLock(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? TWriterLock::Gone : TWriterLock::Unknown;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    const bool asked = ::fcntl(fd, F_OFD_GETLK, &lock) == 0;
    ::close(fd);
    if (!asked) return TWriterLock::Unknown;
    return lock.l_type == F_UNLCK ? TWriterLock::Free : TWriterLock::Held;
}

} // namespace

bool ParseTemporaryName(const std::string& name, int64_t& pid, std::string& targetName, bool& whole) {
    pid = 0;
    targetName.clear();
    const std::string prefix = TemporaryPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    whole = EndsWith(name, ".tmp");
    if (!whole && !EndsWith(name, ".part")) return false;
    const size_t end = name.size() - (whole ? 4 : 5);
    size_t at = prefix.size();
    // The older form: ".vell-" six letters or digits ".tmp", no process.
    if (whole && end == at + TagSize &&
        std::all_of(name.begin() + long(at), name.begin() + long(end), IsTagByte))
        return true;
    const size_t digitsFrom = at;
    while (at < end && name[at] >= '0' && name[at] <= '9')
        ++at;
    if (at == digitsFrom || at - digitsFrom > 9 || at >= end || name[at] != '-') return false;
    pid = std::stoll(name.substr(digitsFrom, at - digitsFrom));
    ++at;
    if (end < at + TagSize || !std::all_of(name.begin() + long(at), name.begin() + long(at + TagSize), IsTagByte))
        return false;
    at += TagSize;
    if (at == end) return pid > 0;
    if (name[at] != '.' || at + 1 == end) return false;
    targetName = name.substr(at + 1, end - at - 1);
    return pid > 0;
}

std::vector<TLeftTemporary> FindLeftTemporaries(const std::string& folderIn) {
    std::string folder = folderIn;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty()) folder = ".";
    std::vector<std::string> names;
    std::error_code fault;
    for (std::filesystem::directory_iterator it(folder, fault), end; !fault && it != end; it.increment(fault)) {
        std::string name = it->path().filename().string();
        if (name.compare(0, 6, TemporaryPrefix) == 0) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    std::vector<TLeftTemporary> left;
    const int64_t now = int64_t(std::time(nullptr));
    for (const std::string& name : names) {
        int64_t pid = 0;
        std::string targetName;
        bool whole = false;
        if (!ParseTemporaryName(name, pid, targetName, whole)) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A writer holds its file as long as it writes it, so a held file is never left, however old, and
        // whichever process, machine or container holds it. A file nobody holds is left when its process
        // is gone; where no lock can be asked about, a process number says nothing (it may be one of
        // another machine or pid namespace). Either way a file nobody holds that was last written an hour
        // ago or more is left: a writer writes all the while it has its file.
        const TWriterLock lock = ProbeWriterLock(path);
        if (lock == TWriterLock::Held || lock == TWriterLock::Gone) continue;
        const bool old = now - int64_t(st.st_mtim.tv_sec) >= LeftTemporarySeconds;
        if (!old && (lock == TWriterLock::Unknown || pid == 0 || WriterRuns(pid, path))) continue;
        left.push_back({path, targetName.empty() ? std::string() : folder + "/" + targetName, whole});
    }
    return left;
}

TSettledTemporary SettleLeftTemporary(const TLeftTemporary& left) {
    TSettledTemporary settled;
    settled.Path = left.Path;
    const auto remove = [&] {
        if (::unlink(left.Path.c_str()) == 0 || errno == ENOENT) {
            settled.Outcome = TLeftOutcome::Removed;
        } else {
            settled.Outcome = TLeftOutcome::NotRemoved;
            settled.Error = errno;
        }
        return settled;
    };
    if (!left.Whole) return remove();
    struct stat temp {};
    if (::lstat(left.Path.c_str(), &temp) != 0) {
        settled.Error = errno;
        return settled;
    }
    if (!left.Target.empty()) {
        struct stat target {};
        if (::stat(left.Target.c_str(), &target) == 0) {
            // The target was written after the temporary: the user has newer work there.
            if (S_ISREG(target.st_mode) &&
                (target.st_mtim.tv_sec > temp.st_mtim.tv_sec ||
                 (target.st_mtim.tv_sec == temp.st_mtim.tv_sec && target.st_mtim.tv_nsec > temp.st_mtim.tv_nsec)))
                return remove();
        } else if (errno == ENOENT) {
            const int error = RenameNoReplace(left.Path, left.Target);
            if (error == 0) {
                settled.Outcome = TLeftOutcome::NamedTarget;
                settled.NewPath = left.Target;
                return settled;
            }
            if (error != EEXIST) {
                settled.Error = error;
                return settled;
            }
        }
    }
    // A visible name beside the target (or the temporary's own without its dot).
    const std::filesystem::path folder = std::filesystem::path(left.Path).parent_path();
    std::string stem, ext;
    if (!left.Target.empty()) {
        const std::filesystem::path target(left.Target);
        stem = target.stem().string() + ".recovered";
        ext = target.extension().string();
    } else {
        stem = std::filesystem::path(left.Path).filename().string().substr(1);
    }
    for (int number = 1; number <= 1000; ++number) {
        std::string name = stem + (number > 1 ? "." + std::to_string(number) : std::string()) + ext;
        if (name.size() > 255) name = "vell.recovered" + (number > 1 ? "." + std::to_string(number) : std::string()) + ext;
        const std::string path = (folder / name).string();
        const int error = RenameNoReplace(left.Path, path);
        if (error == EEXIST) continue;
        if (error != 0) {
            settled.Error = error;
            return settled;
        }
        settled.Outcome = TLeftOutcome::KeptVisible;
        settled.NewPath = path;
        return settled;
    }
    settled.Error = EEXIST;
    return settled;
}

} // namespace vell
