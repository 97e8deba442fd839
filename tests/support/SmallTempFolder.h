#pragma once
// A temporary folder ($TMPDIR) on a small file system of its own, for tests of what a full disk does.
// The file system is mounted in a mount namespace of the calling thread alone, so nothing outside the
// test sees it and nothing stays mounted; it needs the right to mount (the tests skip without it).
#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace vell::test {

class SmallTempFolder {
public:
    explicit SmallTempFolder(const std::string& size = "8m") {
        if (const char* tmp = std::getenv("TMPDIR")) {
            FSavedTmp = tmp;
            FHadTmp = true;
        }
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", FDir.Path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            return;
        FMounted = true;
        ::setenv("TMPDIR", FDir.Path().c_str(), 1);
    }
    ~SmallTempFolder() {
        if (FHadTmp)
            ::setenv("TMPDIR", FSavedTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        if (FMounted) ::umount2(FDir.Path().c_str(), MNT_DETACH);
    }
    SmallTempFolder(const SmallTempFolder&) = delete;
    SmallTempFolder& operator=(const SmallTempFolder&) = delete;
    bool Mounted() const { return FMounted; }
    const std::string& Path() const { return FDir.Path(); }

private:
    TempDir FDir;
    std::string FSavedTmp;
    bool FHadTmp = false;
    bool FMounted = false;
};

} // namespace vell::test
