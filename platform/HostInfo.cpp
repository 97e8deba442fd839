/*
 * Looks up host, boot and process identity through uname, small id files and /proc, reporting
 * failed system calls in the returned string.
 */
#include "platform/HostInfo.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace vell {

namespace {

// Exactly length bytes from the start of the first of the files that can be opened (the second only
// when the first does not exist); empty otherwise.
std::string ReadIdFile(const char* path, const char* fallback, size_t length) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && fallback) fd = ::open(fallback, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string id(length, '\0');
    size_t got = 0;
    // A read may deliver less than asked, so it repeats until length bytes are in; an interrupted
    // call is retried, end of file or another error stops it.
    while (got < length) {
        const ssize_t n = ::read(fd, id.data() + got, length - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    // A short file gives nothing rather than a partial id. Of 32 digits and a newline, only the
    // digits were read.
    return got == length ? id : std::string();
}

} // namespace

std::string MachineHostName() {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.nodename) : std::string();
}

std::string MachineUniqueId() {
    return ReadIdFile("/etc/machine-id", "/var/lib/dbus/machine-id", 32);
}

std::string BootUniqueId() {
    return ReadIdFile("/proc/sys/kernel/random/boot_id", nullptr, 36);
}

std::string ProcessNameByPid(int64_t pid) {
    if (::access("/proc/version", F_OK) != 0) return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0) return "/ERROR/";
    // readlink adds no terminating null; its return value is the length.
    target.resize(size_t(n));
    constexpr std::string_view deleted = " (deleted)";
    // Linux appends this once the executable is unlinked: "/usr/bin/foo (deleted)" becomes
    // "/usr/bin/foo", then "foo" below.
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    const size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

} // namespace vell
