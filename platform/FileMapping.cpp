#include "platform/FileMapping.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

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
    // Sparse: the blocks are only taken when written.
    if (::ftruncate(FHandle, static_cast<off_t>(capacity)) != 0) {
        int code = errno;
        ::close(FHandle);
        errno = code;
        RaiseLastOSError("Cannot size mapping " + FName);
    }
}

TFileMapping::~TFileMapping() {
    if (FHandle >= 0) ::close(FHandle);
}

void TFileMapping::Grow(int64_t capacity) {
    if (capacity <= FCapacity) return;
    if (::ftruncate(FHandle, static_cast<off_t>(capacity)) != 0)
        RaiseLastOSError("Cannot grow mapping " + FName);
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
