// Our lock file against Qt's, both ways: each must respect the other's live lock, clear the other's
// stale one, and read the other's file alike.
#include "platform/HostInfo.h"
#include "platform/LockFile.h"

#include <gtest/gtest.h>

#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vell;

namespace {

// Binary mode hands back carriage returns and newlines as they stand, so two lock files can be
// compared byte for byte. A file that cannot be opened reads as an empty string, just like an
// empty one.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file and then shifts its access and modification times: 60 makes it a minute old,
// -60 puts it a minute into the future, and 0 keeps the time of writing. The unnamed stream closes
// at the end of its own statement, so the last write is done before the times are set and cannot
// overwrite them.
void WriteFile(const std::string& path, const std::string& text, int ageSeconds = 0) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    if (ageSeconds != 0) {
        struct timeval now {};
        ::gettimeofday(&now, nullptr);
        struct timeval times[2] = {now, now};
        times[0].tv_sec -= ageSeconds;
        times[1].tv_sec -= ageSeconds;
        ::utimes(path.c_str(), times);
    }
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target does
// not.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A process id that no process has: a child that has ended and been reaped.
int64_t DeadPid() {
    const pid_t child = ::fork();
    // The child leaves through _exit so that it runs none of the test program's exit handlers. The
    // wait that follows is needed because an ended child still occupies its process id until it is
    // reaped.
    if (child == 0) _exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Goes through the same lookup that the host tests check, so a lock text naming this process
// differs from "another-program" only in the name.
std::string OwnName() {
    return ProcessNameByPid(::getpid());
}

// Builds a lock file's five lines in their fixed order, each ended by a newline, the last one too.
// Cases that need a shorter or malformed file write their string by hand instead.
std::string Text(int64_t pid, const std::string& app, const std::string& host, const std::string& machine,
                 const std::string& boot) {
    return std::to_string(pid) + "\n" + app + "\n" + host + "\n" + machine + "\n" + boot + "\n";
}

// A lock held in a helper process with Qt's lock file or ours, released when the object goes.
class THolder {
public:
    // Returns once the helper has reported its first line, or after about ten seconds without one.
    // A helper that fails to start, stays silent or says anything but "locked" leaves FLocked
    // false, so tests assert Locked() before they rely on the holder.
    THolder(const char* kind, const std::string& path, const char* mode) {
        FProcess.start(QStringLiteral(VELL_LOCK_HELPER),
                       {QString::fromLatin1(kind), QString::fromStdString(path), QString::fromLatin1(mode)});
        FProcess.waitForStarted();
        FProcess.waitForReadyRead(10000);
        FLocked = FProcess.readLine().trimmed() == "locked";
        // In this mode the helper must have ended before the constructor returns, or the tests
        // would meet a live holder where they want a dead one.
        if (QString::fromLatin1(mode) == QLatin1String("die")) FProcess.waitForFinished(10000);
    }
    // Closing the helper's input is the signal to finish. Waiting for its end lets a test check
    // straight after the scope that the lock file is gone.
    ~THolder() {
        FProcess.closeWriteChannel();
        FProcess.waitForFinished(10000);
    }
    bool Locked() const { return FLocked; }
    // Meaningful only while the helper runs: QProcess gives 0 once the process has ended.
    int64_t Pid() const { return FProcess.processId(); }

private:
    QProcess FProcess;
    bool FLocked = false;
};

// Every test gets a fresh folder, removed with the fixture. The order of the fields matters, since
// Path is initialised from Dir and QPath from Path.
class LockFileTest : public testing::Test {
protected:
    QTemporaryDir Dir;
    std::string Path = Dir.path().toStdString() + "/test.lock";
    QString QPath = QString::fromStdString(Path);
};

} // namespace

TEST(HostInfo, IdsAreQtsIds) {
    EXPECT_EQ(MachineHostName(), QSysInfo::machineHostName().toStdString());
    EXPECT_EQ(MachineUniqueId(), QSysInfo::machineUniqueId().toStdString());
    EXPECT_EQ(BootUniqueId(), QSysInfo::bootUniqueId().toStdString());
    // An ended process has no name to look up, and the lookup answers with this fixed text rather
    // than an empty string.
    EXPECT_EQ(ProcessNameByPid(DeadPid()), "/ERROR/");
}

TEST_F(LockFileTest, WritesQtsTextAndRemovesItsFileOnUnlock) {
    // Qt locks a neighbouring path, so both locks can be held at once by the same process and
    // their texts must match in full.
    QLockFile theirs(QPath + ".qt");
    ASSERT_TRUE(theirs.tryLock(0));
    const std::string qtText = ReadAll(Path + ".qt");
    {
        TLockFile ours(Path);
        ASSERT_TRUE(ours.TryLock(0));
        EXPECT_TRUE(ours.IsLocked());
        EXPECT_EQ(ours.Error(), TLockFile::TLockError::NoError);
        EXPECT_EQ(ReadAll(Path), qtText);
        // A second take of a held lock fails at once rather than waiting on itself.
        EXPECT_FALSE(ours.TryLock(-1));
        EXPECT_EQ(ours.Error(), TLockFile::TLockError::LockFailed);
        ours.Unlock();
        EXPECT_FALSE(ours.IsLocked());
        EXPECT_FALSE(Exists(Path));
        // Taken again so that the destructor has a held lock to release; it also shows that an
        // unlocked object can be used anew.
        ASSERT_TRUE(ours.TryLock(0));
    }
    EXPECT_FALSE(Exists(Path)); // the destructor unlocks
}

TEST_F(LockFileTest, ReadsHoldersAsQtDoes) {
    // The first lines cover blanks, signs, other bases, trailing letters and range:
    // 9223372036854775807 is the largest signed 64-bit number, while the twenty nines do not fit
    // in 64 bits at all.
    const char* cases[] = {
        "",
        "\n",
        "12",
        "12\n",
        "12\nprog\nhost\nmachine\nboot\n",
        " 12 \nprog\nhost\n",
        "+12\nprog\n",
        "-3\nprog\nhost\n",
        "0\nprog\nhost\n",
        "abc\nprog\nhost\n",
        "12x\nprog\n",
        "0x10\nprog\n",
        "12\r\nprog\r\nhost\r\n",
        "12\nprog\rx\nhost",
        "99999999999999999999\nprog\nhost\n",
        "9223372036854775807\nprog\nhost\n",
        "12\nprog",
        "12\n\n\n",
        "7\nna\xC3\xAFve\nh\xC3\xB4te\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        WriteFile(Path, text);
        qint64 qtPid = -1;
        QString qtHost, qtApp;
        // Qt's answer is the expected value, so no case spells out its own result. Reading the
        // holder does not need the lock to be held.
        const bool qtKnows = QLockFile(QPath).getLockInfo(&qtPid, &qtHost, &qtApp);
        int64_t pid = -1;
        std::string host, app;
        EXPECT_EQ(TLockFile(Path).GetLockInfo(&pid, &host, &app), qtKnows);
        // Without a valid holder the out values carry no meaning, so only the verdict is compared.
        if (!qtKnows) continue;
        EXPECT_EQ(pid, qtPid);
        EXPECT_EQ(host, qtHost.toStdString());
        EXPECT_EQ(app, qtApp.toStdString());
    }
    // Null is accepted for each out value, and a file that does not exist has no holder.
    EXPECT_FALSE(TLockFile(Path + ".none").GetLockInfo(nullptr, nullptr, nullptr));
}

// Each case is a lock file no object of this process holds; both sides must agree on taking it.
TEST_F(LockFileTest, JudgesStaleLocksAsQtDoes) {
    const std::string host = MachineHostName(), machine = MachineUniqueId(), boot = BootUniqueId();
    // This process stands in for a live holder: its id is running, though no lock object here
    // holds the file.
    const int64_t self = ::getpid();
    const int64_t dead = DeadPid();
    const std::string otherBoot = "00000000-1111-2222-3333-444444444444";
    // The age is in seconds but the stale time in milliseconds: 60 against 30000 is past the
    // limit, 10 against 30000 is within it. A stale time of 0 turns off judging by age.
    struct TCase {
        const char* What;
        std::string Text;
        int AgeSeconds;
        int StaleMs;
    };
    // The last case uses 2^33, 8589934592, which does not fit in a 32-bit process id.
    const TCase cases[] = {
        {"live holder", Text(self, OwnName(), host, machine, boot), 0, 0},
        {"live holder, old file, no stale time", Text(self, OwnName(), host, machine, boot), 3600, 0},
        {"live holder, old file past the stale time", Text(self, OwnName(), host, machine, boot), 60, 30000},
        {"live holder, file from the future", Text(self, OwnName(), host, machine, boot), -60, 30000},
        {"live holder, young file", Text(self, OwnName(), host, machine, boot), 10, 30000},
        {"dead holder", Text(dead, "prog", host, machine, boot), 0, 0},
        {"dead holder, old style without ids", std::to_string(dead) + "\nprog\n" + host + "\n", 0, 0},
        {"dead holder, no host named", std::to_string(dead) + "\nprog\n\n", 0, 0},
        {"another program under a live id", Text(self, "another-program", host, machine, boot), 0, 0},
        {"another boot", Text(self, OwnName(), host, machine, otherBoot), 0, 0},
        {"another host", Text(dead, "prog", "elsewhere.example", "0123456789abcdef0123456789abcdef", boot), 0, 0},
        {"another host, old file", Text(dead, "prog", "elsewhere.example", "0123", boot), 60, 30000},
        {"another machine under our host name", Text(dead, "prog", host, "0123456789abcdef0123456789abcdef", boot), 0, 0},
        {"our machine under another host name", Text(dead, "prog", "elsewhere.example", machine, boot), 0, 0},
        {"holderless", "", 0, 0},
        {"holderless, old", "", 3600, 0},
        {"holderless, past the stale time", "", 60, 30000},
        {"holderless, young", "", 5, 30000},
        {"no valid id", "abc\nprog\n" + host + "\n", 60, 30000},
        {"id of a process group", Text(-1, "prog", host, machine, boot), 0, 0},
        {"id beyond any process", Text(int64_t(1) << 33, "prog", host, machine, boot), 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        WriteFile(Path, c.Text, c.AgeSeconds);
        QLockFile theirs(QPath);
        theirs.setStaleLockTime(c.StaleMs);
        const bool qtTakes = theirs.tryLock(0);
        if (qtTakes) theirs.unlock();
        // Qt's attempt may have replaced and removed the file, so it is written afresh to give our
        // side the same text and age.
        WriteFile(Path, c.Text, c.AgeSeconds);
        TLockFile ours(Path);
        ours.SetStaleLockTime(c.StaleMs);
        EXPECT_EQ(ours.TryLock(0), qtTakes);
        EXPECT_EQ(ours.Error(), qtTakes ? TLockFile::TLockError::NoError : TLockFile::TLockError::LockFailed);
        ours.Unlock();
        ::unlink(Path.c_str());
        // Neither side may leave this helper file behind after dealing with a stale lock.
        EXPECT_FALSE(Exists(Path + ".rmlock"));
    }
}

// A holder in another process keeps its lock against the other side, and its file cannot be removed as
// stale; a holder that died leaves a file the other side takes.
TEST_F(LockFileTest, HoldersInOtherProcessesBothWays) {
    {
        THolder holder("ours", Path, "hold");
        ASSERT_TRUE(holder.Locked());
        QLockFile theirs(QPath);
        // With no stale time the refusal has to come from the holder being alive, not from the age
        // of its file.
        theirs.setStaleLockTime(0);
        EXPECT_FALSE(theirs.tryLock(300));
        EXPECT_EQ(theirs.error(), QLockFile::LockFailedError);
        EXPECT_FALSE(theirs.removeStaleLockFile());
        qint64 pid = 0;
        QString host, app;
        ASSERT_TRUE(theirs.getLockInfo(&pid, &host, &app));
        EXPECT_EQ(pid, holder.Pid());
        EXPECT_EQ(host, QSysInfo::machineHostName());
        EXPECT_EQ(app, QStringLiteral("vell_lock_helper"));
    }
    EXPECT_FALSE(Exists(Path));
    {
        THolder holder("qt", Path, "hold");
        ASSERT_TRUE(holder.Locked());
        TLockFile ours(Path);
        ours.SetStaleLockTime(0);
        EXPECT_FALSE(ours.TryLock(300));
        EXPECT_EQ(ours.Error(), TLockFile::TLockError::LockFailed);
        EXPECT_FALSE(ours.RemoveStaleLockFile());
        int64_t pid = 0;
        std::string host, app;
        ASSERT_TRUE(ours.GetLockInfo(&pid, &host, &app));
        EXPECT_EQ(pid, holder.Pid());
        EXPECT_EQ(host, MachineHostName());
        EXPECT_EQ(app, "vell_lock_helper");
        // Even a file old beyond the stale time stays while its holder has its lock on it.
        struct timeval old[2] = {{1, 0}, {1, 0}};
        ::utimes(Path.c_str(), old);
        // The file now dates from one second after the epoch, so it is decades beyond this limit
        // of one second.
        ours.SetStaleLockTime(1000);
        EXPECT_FALSE(ours.TryLock(0));
        EXPECT_TRUE(Exists(Path));
    }
    for (const char* kind : {"ours", "qt"}) {
        SCOPED_TRACE(kind);
        {
            THolder holder(kind, Path, "die");
            ASSERT_TRUE(holder.Locked());
        }
        ASSERT_TRUE(Exists(Path));
        // Taking and unlocking removes the dead holder's file, which is why a second helper has to
        // die before our side gets its turn.
        QLockFile theirs(QPath);
        theirs.setStaleLockTime(0);
        EXPECT_TRUE(theirs.tryLock(0));
        theirs.unlock();
        {
            THolder holder(kind, Path, "die");
            ASSERT_TRUE(holder.Locked());
        }
        TLockFile ours(Path);
        ours.SetStaleLockTime(0);
        EXPECT_TRUE(ours.TryLock(0));
    }
}

// A wait ends as soon as the other side lets go; without a release it ends at the time given.
TEST_F(LockFileTest, WaitsForTheOtherSide) {
    {
        QLockFile theirs(QPath);
        ASSERT_TRUE(theirs.tryLock(0));
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            theirs.unlock();
        });
        TLockFile ours(Path);
        // This check must not be an ASSERT: returning early would destroy a thread that is still
        // joinable, which terminates the program. The join also keeps the Qt lock alive until the
        // thread is done with it.
        EXPECT_TRUE(ours.TryLock(20000));
        release.join();
    }
    {
        TLockFile ours(Path);
        ASSERT_TRUE(ours.TryLock(0));
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            ours.Unlock();
        });
        // The same wait with the sides swapped. Until the join, only the release thread touches
        // our lock object.
        QLockFile theirs(QPath);
        EXPECT_TRUE(theirs.tryLock(20000));
        release.join();
    }
    QLockFile theirs(QPath);
    ASSERT_TRUE(theirs.tryLock(0));
    TLockFile ours(Path);
    EXPECT_FALSE(ours.TryLock(150));
    EXPECT_EQ(ours.Error(), TLockFile::TLockError::LockFailed);
}

// Where no lock file can be made, both sides fail alike (a read-only folder binds all but the superuser).
TEST_F(LockFileTest, FailsAsQtWhereNoFileCanBeMade) {
    const std::string readOnly = Dir.path().toStdString() + "/ro";
    ::mkdir(readOnly.c_str(), 0500);
    // The first path lacks its parent folders; the second has a parent that its owner may read and
    // enter but not write.
    for (const std::string& path : {Dir.path().toStdString() + "/no/such/folder/x.lock", readOnly + "/x.lock"}) {
        SCOPED_TRACE(path);
        QLockFile theirs(QString::fromStdString(path));
        const bool qtTakes = theirs.tryLock(0);
        const QLockFile::LockError qtError = theirs.error();
        // Where Qt did get the lock, as the superuser can in the read-only folder, it must let go
        // before our attempt or the two would not start alike.
        theirs.unlock();
        TLockFile ours(path);
        EXPECT_EQ(ours.TryLock(0), qtTakes);
        // Compared as numbers, so TLockError has to keep its values equal to those of Qt's enum.
        EXPECT_EQ(int(ours.Error()), int(qtError));
    }
}
