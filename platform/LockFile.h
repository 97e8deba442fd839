#pragma once
// A lock file that programs built on Qt's lock file respect and that respects theirs: the same file made
// exclusively, the same text (process id, program name, host name, machine id, boot id, one per line),
// the same advisory locks on it and the same rules for a stale lock. Either side clears the other's
// stale lock and leaves a live one alone.
#include <cstdint>
#include <string>

namespace vell {

class TLockFile {
public:
    enum class TLockError { NoError, LockFailed, Permission, Unknown };

    explicit TLockFile(std::string path);
    ~TLockFile(); // unlocks when held
    TLockFile(const TLockFile&) = delete;
    TLockFile& operator=(const TLockFile&) = delete;

    // Default 30000; 0: only a dead holder (or one of another boot) makes a lock stale, never its age.
    void SetStaleLockTime(int milliseconds);
    // Takes the lock, waiting up to timeoutMs (-1: without end; 0: one try) and retrying at growing
    // intervals; clears a stale lock on the way. False at once on a held lock of this object.
    bool TryLock(int timeoutMs = 0);
    bool Lock() { return TryLock(-1); }
    // Releases the lock and removes the file.
    void Unlock();
    bool IsLocked() const;
    TLockError Error() const;
    // The holder the file names; false when it names none (empty, unreadable, no valid process id).
    bool GetLockInfo(int64_t* pid, std::string* host, std::string* application) const;
    // Removes the file unless a live holder has its advisory lock on it; not while this object holds it.
    bool RemoveStaleLockFile();

private:
    TLockError TryLockOnce();
    bool IsApparentlyStale() const;
    bool RemoveStaleLock();

    std::string FPath;
    int FStaleLockTime = 30000;
    int FHandle = -1;
    bool FLocked = false;
    TLockError FError = TLockError::NoError;
};

} // namespace vell
