// Holds a lock file for the lock-file tests, in a process of its own.
//   <qt|ours> <path> hold: takes the lock with Qt's lock file or ours, prints "locked" (or "failed"),
//     keeps it until standard input closes, then releases it.
//   <qt|ours> <path> die: takes the lock, prints "locked" and ends at once without releasing it.
#include "platform/LockFile.h"

#include <QLockFile>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const bool qt = std::strcmp(argv[1], "qt") == 0;
    const bool hold = std::strcmp(argv[3], "hold") == 0;
    std::unique_ptr<QLockFile> theirs;
    std::unique_ptr<vell::TLockFile> ours;
    bool locked;
    if (qt) {
        theirs = std::make_unique<QLockFile>(QString::fromLocal8Bit(argv[2]));
        locked = theirs->tryLock(0);
    } else {
        ours = std::make_unique<vell::TLockFile>(argv[2]);
        locked = ours->TryLock(0);
    }
    std::printf("%s\n", locked ? "locked" : "failed");
    std::fflush(stdout);
    if (!locked) return 1;
    if (!hold) _exit(0);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
