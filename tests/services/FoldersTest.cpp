/*
 * Follows the user's data folder and the per-process work folder from start to exit, on real files
 * in temporary directories. InitUserFolders sets the globals UserDataFolder and WorkFolder, seeds
 * missing settings and, if asked, creates and locks a work folder. CleanupWorkFolders releases
 * that folder and can clear old undo files of instances that no longer run. The two calls must be
 * paired within a test, since the globals and the lock outlive a single call. Forked children and
 * hand-made lock files stand for other instances.
 */
#include "services/Folders.h"

#include "TestSupport.h"
#include "platform/Exceptions.h"
#include "helpers/ScopedEnv.h"

#include <QLockFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vell {
namespace {

namespace fs = std::filesystem;

// Points XDG_DATA_HOME at a temporary directory, so that the tests never touch the real user's
// settings.
class FoldersTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so the lock and both globals do not leak into the next
    // test. Passing false leaves stale files of other folders alone.
    void TearDown() override {
        CleanupWorkFolders(false);
        UserDataFolder.clear();
    }

    std::string UserFolder() const { return Data.Path() + "/Orvandel/Vellumar/"; }

    static void Write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        test::WriteFileBytes(path, text);
    }
    // Sets access and modification time alike. The ages of 23 and 25 hours used below lie on
    // either side of the one-day limit for stale undo files.
    static void SetAge(const std::string& path, int hours) {
        const timeval now{std::time(nullptr) - hours * 3600, 0};
        const timeval times[2] = {now, now};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    }

    // Data must be declared before DataHome, whose initialiser reads its path. Destruction runs
    // the other way, so the variable is released before the directory goes.
    test::TempDir Data;
    test::ScopedEnv DataHome{"XDG_DATA_HOME", Data.Path()};
    test::TempDir Program;
};

TEST_F(FoldersTest, SeedsMissingFilesAndNeverOverwrites) {
    // The same names are placed in up to three folders to show who wins: the user's file first,
    // then the program's, then the previous edition's. Thus pen/a.bmp comes from the program,
    // while pen/b.bmp and size.ini, which the program lacks, come from the previous edition.
    Write(Program.File("ColorSet.ini"), "program colours");
    Write(Program.File("Fonts.ini"), "program fonts"); // another case than the data folder's name
    Write(Program.File("popup.ini"), "program popup");
    Write(Program.File("pen/a.bmp"), "program pen a");
    const std::string previous = Data.Path() + "/Orvandel/VellumarFree/";
    Write(previous + "size.ini", "previous sizes");
    Write(previous + "popup.ini", "previous popup");
    Write(previous + "pen/a.bmp", "previous pen a");
    Write(previous + "pen/b.bmp", "previous pen b");
    Write(UserFolder() + "Popup.ini", "the user's popup");

    InitUserFolders(true, Program.Path());
    EXPECT_EQ(UserDataFolder, UserFolder());
    EXPECT_EQ(test::ReadFileBytes(UserFolder() + "ColorSet.ini"), "program colours");
    // The source is found whatever its case, but the copy takes the data folder's spelling.
    EXPECT_EQ(test::ReadFileBytes(UserFolder() + "fonts.ini"), "program fonts");
    EXPECT_EQ(test::ReadFileBytes(UserFolder() + "size.ini"), "previous sizes");
    EXPECT_EQ(test::ReadFileBytes(UserFolder() + "Popup.ini"), "the user's popup");
    // The user's Popup.ini already counts as popup.ini. On a case-sensitive file system a plain
    // existence test would miss it and seed a second file beside it.
    EXPECT_FALSE(fs::exists(UserFolder() + "popup.ini"));
    // Neither source has this file, so nothing is created, not even an empty one.
    EXPECT_FALSE(fs::exists(UserFolder() + "default.pal"));
    EXPECT_EQ(test::ReadFileBytes(UserFolder() + "pen/a.bmp"), "program pen a");
    EXPECT_EQ(test::ReadFileBytes(UserFolder() + "pen/b.bmp"), "previous pen b");
    CleanupWorkFolders(false);

    // A second run keeps what the user changed, and a pen folder the user has stays as it is.
    Write(UserFolder() + "ColorSet.ini", "changed colours");
    // Seeding looks at the pen folder as a whole on the second run: it exists, so a pen the user
    // deleted does not come back.
    fs::remove(UserFolder() + "pen/b.bmp");
    InitUserFolders(true, Program.Path());
    EXPECT_EQ(test::ReadFileBytes(UserFolder() + "ColorSet.ini"), "changed colours");
    EXPECT_FALSE(fs::exists(UserFolder() + "pen/b.bmp"));
    // No copy is left behind, also where the name was taken (the previous version's pen/a.bmp).
    for (const auto& entry : fs::recursive_directory_iterator(UserFolder())) {
        EXPECT_EQ(entry.path().string().find(".seed"), std::string::npos) << entry.path();
    }
}

// The special folders are the ones Qt's standard paths give, without a trailing slash.
TEST_F(FoldersTest, SpecialFoldersAsQtFindsThem) {
    // Qt's answer may end in a slash, so the slashes are cut before comparing, down to but not
    // including a lone "/".
    const auto qt = [](QStandardPaths::StandardLocation location) {
        std::string path = QStandardPaths::writableLocation(location).toStdString();
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    test::ScopedEnv home("HOME", Data.Path() + "/home");
    Write(Data.Path() + "/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers/\"\n");
    // Covers a plain path, one with a trailing slash and an empty value, which counts as unset and
    // falls back to a folder under HOME. An empty config path likewise means the user-dirs.dirs
    // file above is not found.
    for (const std::string& data : {Data.Path(), Data.Path() + "/share/", std::string()}) {
        for (const std::string& config : {Data.Path() + "/config", std::string()}) {
            SCOPED_TRACE(data + " " + config);
            // These override the fixture's own setting and are undone at the end of each round.
            test::ScopedEnv dataHome("XDG_DATA_HOME", data), configHome("XDG_CONFIG_HOME", config);
            EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), qt(QStandardPaths::DocumentsLocation));
            EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), qt(QStandardPaths::GenericDataLocation));
            EXPECT_EQ(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), qt(QStandardPaths::GenericDataLocation));
        }
    }
    EXPECT_THROW(GetSpecialFolderPath(0x7777), EOSError);
}

TEST_F(FoldersTest, WorkFolderPerInstanceAndLocked) {
    // With false the data folder is still set up, but no work folder is made and WorkFolder stays
    // empty.
    InitUserFolders(false, Program.Path());
    EXPECT_EQ(UserDataFolder, UserFolder());
    EXPECT_EQ(WorkFolder, "");

    InitUserFolders(true, Program.Path());
    char name[32];
    // The folder name carries the process id in upper-case hex: process 4660 gets work_1234/.
    std::snprintf(name, sizeof name, "work_%X/", static_cast<unsigned>(::getpid()));
    EXPECT_EQ(WorkFolder, UserFolder() + name);
    EXPECT_TRUE(fs::is_directory(WorkFolder));
    EXPECT_TRUE(WorkFolderInUse(WorkFolder));
    {
        // The lock file names this process as Qt's own lock would, so that other instances judge it alike.
        QLockFile other(QString::fromStdString(WorkFolder + WorkFolderLockName));
        // Zero turns off expiry by age, so the failed tryLock shows that the holder is seen as
        // running, not merely that the lock is recent.
        other.setStaleLockTime(0);
        EXPECT_FALSE(other.tryLock(0));
        EXPECT_EQ(other.error(), QLockFile::LockFailedError);
        qint64 pid = 0;
        QString host, application;
        EXPECT_TRUE(other.getLockInfo(&pid, &host, &application));
        EXPECT_EQ(pid, ::getpid());
        const std::string reference = UserFolder() + "reference.lock";
        QLockFile own(QString::fromStdString(reference));
        ASSERT_TRUE(own.tryLock(0));
        // Qt writes the reference lock from this same process, so equal bytes mean equal process
        // id, application and host entries.
        EXPECT_EQ(test::ReadFileBytes(WorkFolder + WorkFolderLockName), test::ReadFileBytes(reference));
    }

    // An empty work folder goes at exit; one that still holds files stays, no longer locked.
    const std::string first = WorkFolder;
    CleanupWorkFolders(false);
    EXPECT_EQ(WorkFolder, "");
    EXPECT_FALSE(fs::exists(first));
    InitUserFolders(true, Program.Path());
    Write(WorkFolder + "1.und", "undo");
    CleanupWorkFolders(false);
    EXPECT_TRUE(fs::exists(first + "1.und"));
    EXPECT_FALSE(WorkFolderInUse(first));
}

TEST_F(FoldersTest, CleanupSparesRunningInstancesAndOtherFolders) {
    InitUserFolders(true, Program.Path());
    const std::string dead = UserFolder() + "work_DEAD/";
    const std::string gone = UserFolder() + "work_GONE/";
    const std::string live = UserFolder() + "work_LIVE/";
    // This name lacks the work_ prefix, so its old undo file must survive although no lock
    // protects it.
    const std::string other = UserFolder() + "network/";
    for (const std::string& folder : {dead, live, other}) {
        Write(folder + "old.und", "u");
        SetAge(folder + "old.und", 25);
        Write(folder + "new.UND", "u");
        SetAge(folder + "new.UND", 23);
        Write(folder + "old.txt", "t");
        SetAge(folder + "old.txt", 25);
    }
    Write(gone + "old.und", "u");
    SetAge(gone + "old.und", 48);
    // The dead instance's lock was left by a process that ended without releasing it.
    const pid_t child = ::fork();
    // _exit runs no destructors, so the QLockFile never releases and its file stays behind, as
    // after a crash. The exit code tells the parent whether the lock was taken.
    if (child == 0) {
        QLockFile lock(QString::fromStdString(dead + WorkFolderLockName));
        ::_exit(lock.tryLock(0) ? 0 : 1);
    }
    int status = 0;
    // The wait also reaps the child. Until then its process id still exists, and the lock would
    // look held.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(dead + WorkFolderLockName));
    // This lock is held until the test ends, so the folder counts as in use through both cleanups
    // below.
    QLockFile liveLock(QString::fromStdString(live + WorkFolderLockName));
    ASSERT_TRUE(liveLock.tryLock(0));
    EXPECT_TRUE(WorkFolderInUse(live));
    EXPECT_FALSE(WorkFolderInUse(dead));

    const std::string own = WorkFolder;
    CleanupWorkFolders(true);
    EXPECT_FALSE(fs::exists(own));
    // Only the undo file older than a day goes. new.UND is too recent and old.txt is no undo file,
    // and with those two left the folder stays as well.
    EXPECT_FALSE(fs::exists(dead + "old.und"));
    EXPECT_TRUE(fs::exists(dead + "new.UND"));
    EXPECT_TRUE(fs::exists(dead + "old.txt"));
    EXPECT_FALSE(fs::exists(gone)) << "emptied folder of a dead instance is removed";
    for (const std::string& folder : {live, other}) {
        for (const char* file : {"old.und", "new.UND", "old.txt"})
            EXPECT_TRUE(fs::exists(folder + file)) << folder << file;
    }
    EXPECT_TRUE(fs::exists(live + WorkFolderLockName));

    // A process killed between making its lock and writing its name in it leaves a lock of no holder:
    // free once it is older than the moment that writing takes.
    const std::string cut = UserFolder() + "work_CUT/";
    const std::string fresh = UserFolder() + "work_FRESH/";
    for (const std::string& folder : {cut, fresh})
        Write(folder + WorkFolderLockName, "");
    // Both locks are empty and name no holder, so age alone decides. The one set back an hour is
    // abandoned, while the fresh one may belong to an instance that is just starting.
    SetAge(cut + WorkFolderLockName, 1);
    ClearStaleWorkFolders();
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_TRUE(fs::exists(fresh + WorkFolderLockName));
    EXPECT_TRUE(fs::exists(live + WorkFolderLockName));

    // Without the instance mutex stale files stay.
    InitUserFolders(true, Program.Path());
    Write(gone + "old.und", "u");
    SetAge(gone + "old.und", 48);
    // The file is 48 hours old and its folder has no lock, so only the false argument keeps it.
    CleanupWorkFolders(false);
    EXPECT_TRUE(fs::exists(gone + "old.und"));
}

} // namespace
} // namespace vell
