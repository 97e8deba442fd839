#include "services/Folders.h"

#include "platform/Exceptions.h"
#include "platform/LockFile.h"
#include "platform/StandardFolders.h"
#include "platform/StrFormat.h"
#include "platform/SafeRename.h"
#include "services/SysUtils.h"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace vell {

namespace fs = std::filesystem;

std::string UserDataFolder;
std::string WorkFolder;

namespace {

// Where SeedUserFile copies from; set by InitUserFolders.
std::string ProgramDataFolder;
std::string PreviousVersionFolder;
// The lock this instance holds on its work folder.
std::unique_ptr<TLockFile> WorkLock;

constexpr int64_t StaleUndoAge = 24 * 60 * 60; // seconds
// A lock file is given its holder at once after it is made; one that names none after this long was
// cut short by a process killed in between.
constexpr int64_t HolderlessLockAge = 10; // seconds

std::string ProgramFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return IncludeTrailingPathDelimiter(ec ? fs::current_path(ec).string() : exe.parent_path().string());
}

bool IsRealFolder(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

// The names of a folder's entries, read once, so that seeding several files scans each folder once.
class TFolderNames {
public:
    explicit TFolderNames(std::string folder) : FFolder(std::move(folder)) {
        if (FFolder.empty()) return;
        std::error_code ec;
        for (fs::directory_iterator it(FFolder, ec), end; !ec && it != end; it.increment(ec))
            FNames.push_back(it->path().filename().string());
        FListed = !ec;
    }
    // The path of the entry named name, compared without regard to ASCII case (the exact spelling
    // first); empty when none.
    std::string Find(const std::string& name) const {
        for (const std::string& entry : FNames)
            if (entry == name) return FFolder + entry;
        for (const std::string& entry : FNames)
            if (SameText(entry, name)) return FFolder + entry;
        // A folder that may be entered but not listed still has the files named exactly.
        std::error_code ec;
        if (!FListed && !FFolder.empty() && fs::exists(FFolder + name, ec)) return FFolder + name;
        return {};
    }
    void Add(const std::string& name) { FNames.push_back(name); }

private:
    std::string FFolder;
    std::vector<std::string> FNames;
    bool FListed = false;
};

// Copies source to target only when target does not exist; a file that appears meanwhile is kept, and
// the target is never seen half-written.
void CopyFileNoReplace(const std::string& source, const std::string& target) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return;
    const std::string temp = target + Format(".seed%d", static_cast<int>(::getpid()));
    if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec)) return;
    // Never a plain rename, which would replace a file put at target meanwhile: without RENAME_NOREPLACE
    // or hard links the name is claimed exclusively first.
    if (RenameNoReplace(temp, target) != 0) fs::remove(temp, ec);
}

void SeedFromFolder(TFolderNames& user, const std::string& sourceFolder, const TFolderNames& source,
                    const std::string& fileName) {
    if (sourceFolder.empty() || !user.Find(fileName).empty()) return;
    const std::string from = source.Find(fileName);
    if (from.empty()) return;
    CopyFileNoReplace(from, UserDataFolder + fileName);
    std::error_code ec;
    if (fs::exists(UserDataFolder + fileName, ec)) user.Add(fileName);
}

// Seeds each of names as SeedUserFile does, reading each folder's names once.
void SeedUserFiles(std::initializer_list<const char*> names) {
    TFolderNames user(UserDataFolder);
    const TFolderNames program(ProgramDataFolder);
    const TFolderNames previous(PreviousVersionFolder);
    for (const char* name : names) {
        SeedFromFolder(user, ProgramDataFolder, program, name);
        SeedFromFolder(user, PreviousVersionFolder, previous, name);
    }
}

void SeedPenFolder() {
    const std::string pen = UserDataFolder + "pen/";
    std::error_code ec;
    if (fs::exists(pen, ec)) return;
    fs::create_directories(pen, ec);
    for (const std::string& from : {ProgramDataFolder, PreviousVersionFolder}) {
        if (from.empty()) continue;
        for (fs::directory_iterator it(from + "pen", ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec))
                CopyFileNoReplace(it->path().string(), pen + it->path().filename().string());
        }
        ec.clear();
    }
}

std::unique_ptr<TLockFile> MakeWorkLock(const std::string& folder) {
    auto lock = std::make_unique<TLockFile>(folder + WorkFolderLockName);
    // Only a dead holder makes the lock stale, never its age: an editor may run for weeks.
    lock->SetStaleLockTime(0);
    return lock;
}

// Creates and locks this instance's work folder. Another clean-up may remove an empty folder between
// its creation and the lock, and a process of the same id in another namespace may hold the name:
// both are met by trying again, under another name in the second case.
void CreateWorkFolder() {
    const unsigned pid = static_cast<unsigned>(::getpid());
    for (int suffix = 0, attempt = 0; suffix < 8 && attempt < 16; ++attempt) {
        const std::string name = suffix == 0 ? Format("work_%X", pid) : Format("work_%X_%d", pid, suffix);
        const std::string folder = UserDataFolder + name + "/";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The lock file is not synced to the disk (no wait for it at start-up): one cut short by a crash
        // names no holder and is cleared as such (HolderlessLock).
        auto lock = MakeWorkLock(folder);
        if (lock->TryLock(100)) {
            WorkFolder = folder;
            WorkLock = std::move(lock);
            return;
        }
        if (lock->Error() == TLockFile::TLockError::LockFailed) ++suffix;
    }
    // Without a lock the folder still works; only the protection against another clean-up is lost.
    WorkFolder = UserDataFolder + Format("work_%X/", pid);
    std::error_code ec;
    fs::create_directories(WorkFolder, ec);
}

// True when folder holds nothing but its lock file.
bool OnlyLockLeft(const std::string& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != WorkFolderLockName) return false;
    }
    return !ec;
}

bool IsStaleUndoFile(const fs::directory_entry& entry, int64_t now) {
    if (!SameText(entry.path().extension().string(), ".und")) return false;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return now - static_cast<int64_t>(st.st_mtime) >= StaleUndoAge;
}

// Whether the lock of folder, which could not be taken, names no holder and is old enough that none is
// still writing it.
bool HolderlessLock(const TLockFile& lock, const std::string& folder, int64_t now) {
    if (lock.GetLockInfo(nullptr, nullptr, nullptr)) return false;
    struct stat st {};
    if (::lstat((folder + WorkFolderLockName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return now - static_cast<int64_t>(st.st_mtime) >= HolderlessLockAge;
}

void ClearStaleWorkFolder(const std::string& folder, int64_t now) {
    auto lock = MakeWorkLock(folder);
    if (!lock->TryLock(0)) {
        // A running instance's, or not ours to judge; unless the lock names no holder at all.
        if (lock->Error() != TLockFile::TLockError::LockFailed || !HolderlessLock(*lock, folder, now)) return;
        lock->RemoveStaleLockFile();
        if (!lock->TryLock(0)) return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removeEc;
        if (IsStaleUndoFile(*it, now)) fs::remove(it->path(), removeEc);
    }
    const bool empty = OnlyLockLeft(folder);
    lock->Unlock();
    if (empty) fs::remove(folder, ec); // fails harmlessly when an instance moved in meanwhile
}

} // namespace

std::string GetSpecialFolderPath(int32_t csidl) {
    std::string path;
    switch (csidl) {
    case CSIDL_PERSONAL:
        path = UserDocumentsFolder();
        break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        path = UserDataHome();
        break;
    default:
        throw EOSError(EINVAL, Format("Unknown special folder %d", csidl));
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty()) throw EOSError(ENOENT, Format("The special folder %d cannot be determined", csidl));
    return path;
}

std::string ProgramShareFolder() {
    const std::string program = ProgramFolder();
    std::error_code ec;
    if (fs::is_directory(program + "lang", ec)) return program;
#ifdef VELL_SHARE_FROM_BIN
    const fs::path installed = (fs::path(program) / VELL_SHARE_FROM_BIN).lexically_normal();
    if (fs::is_directory(installed / "lang", ec)) return IncludeTrailingPathDelimiter(installed.string());
#endif
    return program;
}

std::string DefaultProgramDataFolder() {
    return ProgramShareFolder() + "data/";
}

void InitUserFolders(bool fullSetup, const std::string& programDataFolder) {
    ProgramDataFolder =
        programDataFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(programDataFolder);
    try {
        const std::string data = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA);
        UserDataFolder = data + "/Orvandel/Vellumar/";
        PreviousVersionFolder = data + "/Orvandel/VellumarFree/";
        std::error_code ec;
        if (!fs::is_directory(PreviousVersionFolder, ec)) PreviousVersionFolder.clear();
    } catch (const EVellError&) {
        UserDataFolder = ProgramFolder();
        PreviousVersionFolder.clear();
    }
    std::error_code ec;
    fs::create_directories(UserDataFolder, ec);

    // Names spelt as the code that opens them spells them; a user's file in another case counts as present.
    if (fullSetup)
        SeedUserFiles({"ColorSet.ini", "fonts.ini", "popup.ini", "size.ini", "default.pal", "bookmark.ini"});
    else
        SeedUserFiles({"bookmark.ini"});
    if (fullSetup) {
        SeedPenFolder();
        CreateWorkFolder();
    }
}

void SeedUserFile(const std::string& fileName) {
    SeedUserFiles({fileName.c_str()});
}

bool WorkFolderInUse(const std::string& folder) {
    if (WorkLock && IncludeTrailingPathDelimiter(folder) == WorkFolder) return true;
    auto lock = MakeWorkLock(IncludeTrailingPathDelimiter(folder));
    if (lock->TryLock(0)) {
        lock->Unlock(); // removes the lock file again (and a dead holder's with it)
        return false;
    }
    return lock->Error() == TLockFile::TLockError::LockFailed;
}

void CleanupWorkFolders(bool clearStale) {
    std::error_code ec;
    if (!WorkFolder.empty()) {
        const bool empty = OnlyLockLeft(WorkFolder);
        WorkLock.reset();
        if (empty) fs::remove(WorkFolder, ec);
        WorkFolder.clear();
    }
    if (clearStale) ClearStaleWorkFolders();
}

void RemoveWorkFolder() {
    if (WorkFolder.empty()) return;
    const std::string folder = WorkFolder;
    // The files first, under the lock, so that no other instance judges the folder meanwhile; then the
    // lock and the folder.
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path() != fs::path(folder + WorkFolderLockName)) files.push_back(it->path());
    for (const fs::path& file : files) {
        std::error_code removed;
        fs::remove_all(file, removed);
    }
    WorkLock.reset();
    fs::remove_all(folder, ec);
    WorkFolder.clear();
}

void ClearStaleWorkFolders() {
    if (UserDataFolder.empty()) return;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::error_code ec;
    for (fs::directory_iterator it(UserDataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("work_") || !IsRealFolder(it->path())) continue;
        const std::string folder = IncludeTrailingPathDelimiter(it->path().string());
        // This instance's own folder is in use while it holds the lock: no need to judge it.
        if (WorkLock && folder == WorkFolder) continue;
        ClearStaleWorkFolder(folder, now);
    }
}

} // namespace vell
