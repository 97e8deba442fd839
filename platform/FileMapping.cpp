#include "platform/FileMapping.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"

namespace vell {

namespace {

// Every mapped image keeps its file open, and a document with many large layers, frames and undo
// copies easily holds more than the usual soft limit of 1024 descriptors: lift the soft limit to the
// hard one once.
void RaiseOpenFileLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

// An unlinked file in folder: O_TMPFILE where the file system has it, else mkstemp + unlink.
int CreateUnlinkedFile(const std::string& folder, const std::string& name) {
    RaiseOpenFileLimit();
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string pattern = folder + "/" + name + "XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::unlink(pattern.c_str());
    return fd;
}

// Takes the blocks of [from, to) now, so that a full disk is an error here and not a SIGBUS at the first
// write through a view. Where the file system cannot reserve, zeros are written instead. Returns 0 or
// an errno value.
int ReserveBlocks(int fd, int64_t from, int64_t to) {
    if (to <= from) return 0;
    int rc;
    do {
        rc = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from));
    } while (rc == EINTR);
    if (rc != EOPNOTSUPP && rc != ENOSYS && rc != EINVAL) return rc;
    static const std::vector<char> zeros(size_t(1) << 20, 0);
    for (int64_t at = from; at < to;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(to - at, static_cast<int64_t>(zeros.size())));
        const ssize_t written = ::pwrite(fd, zeros.data(), n, static_cast<off_t>(at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return written < 0 ? errno : ENOSPC;
        at += written;
    }
    return 0;
}

} // namespace

std::string TFileMapping::TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') return dir;
    return "/tmp";
}

int64_t TFileMapping::AllocationGranularity() {
    static const int64_t granularity = [] {
        long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<int64_t>(page) : int64_t(4096);
    }();
    return granularity;
}

TFileMapping::TFileMapping(const std::string& name, int64_t capacity)
    : FName(Format("%s_%d", name.c_str(), static_cast<int>(::getpid()))), FCapacity(capacity) {
    FHandle = CreateUnlinkedFile(TempFolder(), FName);
    if (FHandle < 0) RaiseLastOSError("Cannot create mapping " + FName);
    if (int code = ReserveBlocks(FHandle, 0, capacity); code != 0) {
        ::close(FHandle);
        FHandle = -1;
        errno = code;
        RaiseLastOSError("Cannot size mapping " + FName);
    }
}

TFileMapping::~TFileMapping() {
    if (FHandle >= 0) ::close(FHandle);
}

void TFileMapping::Grow(int64_t capacity) {
    if (capacity <= FCapacity) return;
    if (int code = ReserveBlocks(FHandle, FCapacity, capacity); code != 0) {
        // Give back what a partial reservation took; the views keep to the old capacity.
        [[maybe_unused]] const int shrunk = ::ftruncate(FHandle, static_cast<off_t>(FCapacity));
        errno = code;
        RaiseLastOSError("Cannot grow mapping " + FName);
    }
    FCapacity = capacity;
}

void* TFileMapping::MapView(int64_t offset, int64_t length, bool writable) {
    if (length <= 0 || offset < 0 || offset + length > FCapacity) {
        errno = EINVAL;
        return nullptr;
    }
    int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* base =
        ::mmap(nullptr, static_cast<size_t>(length), prot, MAP_SHARED, FHandle, static_cast<off_t>(offset));
    return base == MAP_FAILED ? nullptr : base;
}

void TFileMapping::UnmapView(void* base, int64_t length) {
    if (base != nullptr) ::munmap(base, static_cast<size_t>(length));
}

} // namespace vell
