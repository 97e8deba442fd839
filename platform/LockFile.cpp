#include "platform/LockFile.h"

#include "platform/HostInfo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vell {

namespace {

struct TLockInfo {
    int64_t Pid = 0;
    std::string Application, Host, HostId, BootId;
};

// Both locks: flock for other threads and processes on a local disk, a record lock for network file
// systems. A holder keeps them for its whole life, so a remover that gets them knows none is alive.
bool SetNativeLocks(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == -1) return false;
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    record.l_start = 0;
    record.l_len = 0; // the whole file
    return ::fcntl(fd, F_SETLK, &record) != -1;
}

std::string LockFileText() {
    const int64_t pid = ::getpid();
    return std::to_string(pid) + '\n' + ProcessNameByPid(pid) + '\n' + MachineHostName() + '\n' +
           MachineUniqueId() + '\n' + BootUniqueId() + '\n';
}

// A decimal number as the lock file's readers take it: blanks around it, a sign, no overflow.
bool ParsePid(std::string text, int64_t* pid) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    text.erase(0, start);
    if (text.empty()) return false;
    size_t digits = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (digits == text.size()) return false;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0') return false;
    *pid = value;
    return true;
}

// The file's lines as the other side reads them: "\r\n" taken as "\n", each line's last character
// dropped (its newline, or the last character of an unterminated last line).
bool ReadLockInfo(const std::string& path, TLockInfo* info) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return false;
    std::string lines[5];
    int line = 0;
    for (int c; line < 5 && (c = std::fgetc(file)) != EOF;) {
        if (c == '\r') {
            const int next = std::fgetc(file);
            if (next == '\n') c = '\n';
            else if (next != EOF) std::ungetc(next, file);
        }
        lines[line] += char(c);
        if (c == '\n') ++line;
    }
    std::fclose(file);
    for (std::string& text : lines)
        if (!text.empty()) text.pop_back();
    if (lines[0].empty()) return false;
    info->Application = lines[1];
    info->Host = lines[2];
    info->HostId = lines[3];
    info->BootId = lines[4];
    int64_t pid = 0;
    const bool ok = ParsePid(lines[0], &pid);
    info->Pid = ok ? pid : 0;
    return ok && pid > 0;
}

bool IsProcessRunning(int64_t pid, const std::string& application) {
    // A number beyond a process id names no process (and must not become a process group).
    if (pid > INT_MAX) return false;
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH) return false;
    const std::string running = ProcessNameByPid(pid);
    if (running.empty()) return true;
    std::string expected = application;
    // A name that is a link where we run stands for the program it leads to.
    struct stat st {};
    if (::lstat(application.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(application.c_str(), target, sizeof target);
        if (n > 0) {
            expected.assign(target, size_t(n));
            const size_t slash = expected.rfind('/');
            if (slash != std::string::npos) expected.erase(0, slash + 1);
        }
    }
    return running == expected; // else the id was given to another program
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

TLockFile::TLockFile(std::string path) : FPath(std::move(path)) {}

TLockFile::~TLockFile() {
    Unlock();
}

void TLockFile::SetStaleLockTime(int milliseconds) {
    FStaleLockTime = milliseconds;
}

bool TLockFile::IsLocked() const {
    return FLocked;
}

TLockFile::TLockError TLockFile::Error() const {
    return FError;
}

TLockFile::TLockError TLockFile::TryLockOnce() {
    const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        switch (errno) {
        case EEXIST:
            return TLockError::LockFailed;
        case EACCES:
        case EROFS:
            return TLockError::Permission;
        default:
            return TLockError::Unknown;
        }
    }
    // Held from the start, so that no remover of stale locks takes the file from under us.
    SetNativeLocks(fd);
    const std::string text = LockFileText();
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    if (written < text.size()) { // a full disk
        ::close(fd);
        ::unlink(FPath.c_str());
        return TLockError::Unknown;
    }
    // Not synced to the disk: a lock that a power loss leaves empty names no holder, and its age or the
    // caller judges it.
    FHandle = fd;
    return TLockError::NoError;
}

bool TLockFile::IsApparentlyStale() const {
    TLockInfo info;
    if (ReadLockInfo(FPath, &info)) {
        bool sameHost = info.Host.empty() || info.Host == MachineHostName();
        if (!info.HostId.empty()) {
            // The machine id outranks the host name where both sides know it.
            const std::string ours = MachineUniqueId();
            if (!ours.empty()) sameHost = ours == info.HostId;
        }
        if (sameHost) {
            if (!info.BootId.empty() && info.BootId != BootUniqueId()) return true; // made before a reboot
            if (!IsProcessRunning(info.Pid, info.Application)) return true;
        }
    }
    if (FStaleLockTime <= 0) return false;
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0) return false;
    const int64_t modified = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return std::llabs(NowMs() - modified) > FStaleLockTime; // a time in the future counts as well
}

bool TLockFile::RemoveStaleLock() {
    const int fd = ::open(FPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false; // gone already
    const bool removed = SetNativeLocks(fd) && ::unlink(FPath.c_str()) == 0;
    ::close(fd);
    return removed;
}

bool TLockFile::TryLock(int timeoutMs) {
    if (FLocked) {
        FError = TLockError::LockFailed;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    int sleepMs = 100;
    for (;;) {
        FError = TryLockOnce();
        if (FError == TLockError::NoError) {
            FLocked = true;
            return true;
        }
        if (FError != TLockError::LockFailed) return false;
        if (IsApparentlyStale()) {
            // One remover at a time: two could otherwise each take the other's fresh lock for stale.
            TLockFile removal(FPath + ".rmlock");
            if (removal.TryLock(0) && IsApparentlyStale() && RemoveStaleLock()) continue;
        }
        if (timeoutMs == 0) return false;
        int waitMs = sleepMs;
        if (timeoutMs > 0) {
            const int64_t elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            if (elapsed >= timeoutMs) return false;
            waitMs = int(std::min<int64_t>(sleepMs, timeoutMs - elapsed));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        if (sleepMs < 5000) sleepMs *= 2;
    }
}

void TLockFile::Unlock() {
    if (!FLocked) return;
    ::close(FHandle);
    FHandle = -1;
    ::unlink(FPath.c_str());
    FError = TLockError::NoError;
    FLocked = false;
}

bool TLockFile::GetLockInfo(int64_t* pid, std::string* host, std::string* application) const {
    TLockInfo info;
    if (!ReadLockInfo(FPath, &info)) return false;
    if (pid) *pid = info.Pid;
    if (host) *host = info.Host;
    if (application) *application = info.Application;
    return true;
}

bool TLockFile::RemoveStaleLockFile() {
    if (FLocked) return false;
    return RemoveStaleLock();
}

} // namespace vell
