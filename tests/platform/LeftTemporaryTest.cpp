// What a writer killed at the rename over its target leaves beside it, and how the next look settles
// it: a whole new file is never thrown away unless the target is newer; it takes the target's name when
// the target is missing and a visible name beside it when the target is older; a piece goes.
#include "platform/LeftTemporaries.h"
#include "platform/Stream.h"

#include "KillAtRename.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

namespace vell {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A process that has ended: its number names no writer.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Saves text over target in a child that the kernel kills at the rename; true when it died so.
bool SaveKilledAtRename(const std::string& target, const std::string& text) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!test::KillAtNextRename()) ::_exit(2);
        TSafeFileStream out(target);
        out.WriteBuffer(text.data(), int64_t(text.size()));
        out.Commit();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS;
}

void SetModified(const std::string& path, time_t when) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A process that holds a writer's lock on each of paths until it is let go, as a writer on another machine
// or in another pid namespace does while the numbers in the names mean nothing here.
class TLockHolder {
public:
    explicit TLockHolder(const std::vector<std::string>& paths) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        std::fflush(nullptr);
        FChild = ::fork();
        if (FChild == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            for (const std::string& path : paths) {
                const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(2);
            }
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            while (::read(hold[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        FHold = hold[1];
        char byte = 0;
        FHolding = FChild > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~TLockHolder() { LetGo(); }
    bool Holding() const { return FHolding; }
    void LetGo() {
        if (FHold >= 0) ::close(FHold);
        FHold = -1;
        if (FChild > 0) ::waitpid(FChild, nullptr, 0);
        FChild = -1;
        FHolding = false;
    }

private:
    pid_t FChild = -1;
    int FHold = -1;
    bool FHolding = false;
};

// Refuses files without a name in the calling process (a forked child), as a network file system, a
// FUSE file system or a vfat stick do: its writers then write under a temporary name. False when the
// kernel refused the filter.
bool RefuseNamelessFilesHere() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Runs look in a child of a pid namespace of its own, where no process of this one is seen (a sandboxed
// editor beside an ordinary one). Its exit status; -1 when no namespace could be made.
int RunInOwnPidNamespace(const std::function<int()>& look) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(100);
        const pid_t inner = ::fork();
        if (inner == 0) ::_exit(look());
        int status = 0;
        if (inner < 0 || ::waitpid(inner, &status, 0) != inner || !WIFEXITED(status)) ::_exit(101);
        ::_exit(WEXITSTATUS(status));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 101;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

TEST(LeftTemporary, AWholeFileLeftByAKillIsNamedOrKeptAndNeverLost) {
    enum class TTarget { Missing, Older, Newer };
    const struct {
        TTarget Target;
        TLeftOutcome Outcome;
        const char* Kept; // the name the new picture ends under ("" gone)
    } cases[] = {
        {TTarget::Missing, TLeftOutcome::NamedTarget, "pic.png"},
        {TTarget::Older, TLeftOutcome::KeptVisible, "pic.recovered.png"},
        {TTarget::Newer, TLeftOutcome::Removed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Target));
        test::TempDir dir;
        const std::string target = dir.File("pic.png");
        if (c.Target != TTarget::Missing) test::WriteFileBytes(target, "old picture");
        if (c.Target == TTarget::Older) SetModified(target, std::time(nullptr) - 100);
        ASSERT_TRUE(SaveKilledAtRename(target, "new picture"));
        // The target is as it was, and the new picture is there whole under a name of its writer.
        const std::set<std::string> left = Names(dir.Path());
        ASSERT_EQ(left.size(), c.Target == TTarget::Missing ? 1u : 2u);
        const std::string temp = *left.begin();
        EXPECT_EQ(temp.rfind(".vell-", 0), 0u) << temp;
        EXPECT_EQ(temp.substr(temp.size() - 12), ".pic.png.tmp") << temp;
        if (c.Target != TTarget::Missing) {
            EXPECT_EQ(test::ReadFileBytes(target), "old picture");
        }
        if (c.Target == TTarget::Newer) SetModified(target, std::time(nullptr) + 100);

        const std::vector<TLeftTemporary> found = FindLeftTemporaries(dir.Path());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Path, dir.File(temp));
        EXPECT_EQ(found[0].Target, target);
        EXPECT_TRUE(found[0].Whole);
        const TSettledTemporary settled = SettleLeftTemporary(found[0]);
        EXPECT_EQ(settled.Outcome, c.Outcome);
        EXPECT_FALSE(fs::exists(dir.File(temp)));
        if (*c.Kept) {
            EXPECT_EQ(settled.NewPath, dir.File(c.Kept));
            EXPECT_EQ(test::ReadFileBytes(dir.File(c.Kept)), "new picture");
        }
        if (c.Target != TTarget::Missing) {
            EXPECT_EQ(test::ReadFileBytes(target), "old picture");
        }
        EXPECT_TRUE(FindLeftTemporaries(dir.Path()).empty());
    }
}

// Which temporaries count as left: nobody holds a lock on it, and the writer's process is gone (or is
// this one, which holds no file of that name) or the file is an hour old; a piece is removed, a whole file
// whose target's name did not fit is kept under its own name without the dot, and names of other kinds
// are never touched. A file under a lock stays whatever its name and age say, and is left once let go.
TEST(LeftTemporary, OnlyFilesOfWritersThatAreGoneAreTaken) {
    test::TempDir dir;
    const std::string gone = std::to_string(EndedProcess());
    const std::string running = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    const time_t old = std::time(nullptr) - LeftTemporarySeconds - 10;
    const struct {
        std::string Name;
        bool Old;
        bool Left;
        bool Whole;
        bool Locked = false;
    } cases[] = {
        {".vell-" + gone + "-a1b2c3.cut.png.part", false, true, false},
        {".vell-" + gone + "-a1b2c4.tmp", false, true, true},
        {".vell-" + self + "-a1b2c5.mine.png.tmp", false, true, true},
        {".vell-" + running + "-a1b2c6.theirs.png.tmp", false, false, true},
        {".vell-" + running + "-a1b2c7.stuck.png.tmp", true, true, true},
        {".vell-0a6f4c.tmp", false, false, true},
        {".vell-0a6f4d.tmp", true, true, true},
        {".vell-copy-" + gone + "-1.walk.vel", true, false, true},
        {".vell-" + gone + "-zz.tmp", true, false, true},
        {"vell-" + gone + "-a1b2c8.tmp", true, false, true},
        // Held by a writer whose process is not seen here, or that has written for an hour.
        {".vell-" + gone + "-b1b2c3.far.png.part", false, false, false, true},
        {".vell-" + gone + "-b1b2c4.far.png.tmp", true, false, true, true},
        {".vell-" + running + "-b1b2c5.long.png.part", true, false, false, true},
        {".vell-0a6f4e.tmp", true, false, true, true},
    };
    std::vector<std::string> locked;
    for (const auto& c : cases) {
        test::WriteFileBytes(dir.File(c.Name), "bytes");
        if (c.Old) SetModified(dir.File(c.Name), old);
        if (c.Locked) locked.push_back(dir.File(c.Name));
    }
    TLockHolder holder(locked);
    ASSERT_TRUE(holder.Holding());
    std::set<std::string> expected;
    for (const auto& c : cases)
        if (c.Left) expected.insert(dir.File(c.Name));
    std::set<std::string> found;
    for (const TLeftTemporary& left : FindLeftTemporaries(dir.Path())) {
        found.insert(left.Path);
        for (const auto& c : cases)
            if (dir.File(c.Name) == left.Path) {
                EXPECT_EQ(left.Whole, c.Whole) << c.Name;
            }
    }
    EXPECT_EQ(found, expected);

    // Settling: the piece goes, a whole file without a known target keeps its name without the dot.
    for (const TLeftTemporary& left : FindLeftTemporaries(dir.Path())) SettleLeftTemporary(left);
    EXPECT_FALSE(fs::exists(dir.File(".vell-" + gone + "-a1b2c3.cut.png.part")));
    EXPECT_EQ(test::ReadFileBytes(dir.File("vell-" + gone + "-a1b2c4.tmp")), "bytes");
    EXPECT_EQ(test::ReadFileBytes(dir.File("mine.png")), "bytes");
    EXPECT_EQ(test::ReadFileBytes(dir.File("stuck.png")), "bytes");
    EXPECT_EQ(test::ReadFileBytes(dir.File("vell-0a6f4d.tmp")), "bytes");
    EXPECT_TRUE(fs::exists(dir.File(".vell-" + running + "-a1b2c6.theirs.png.tmp")));
    EXPECT_TRUE(fs::exists(dir.File(".vell-0a6f4c.tmp")));
    for (const std::string& path : locked) EXPECT_TRUE(fs::exists(path)) << path;

    // Let go, the held files are left like any other: their writers are gone or an hour old.
    holder.LetGo();
    found.clear();
    for (const TLeftTemporary& left : FindLeftTemporaries(dir.Path())) found.insert(left.Path);
    EXPECT_EQ(found, std::set<std::string>(locked.begin(), locked.end()));

    // A name's parts.
    int64_t pid = 0;
    std::string target;
    bool whole = false;
    EXPECT_TRUE(ParseTemporaryName(".vell-42-abcdef.a.b.c.vel.tmp", pid, target, whole));
    EXPECT_EQ(pid, 42);
    EXPECT_EQ(target, "a.b.c.vel");
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ParseTemporaryName(".vell-Zq09aB.tmp", pid, target, whole));
    EXPECT_EQ(pid, 0);
    EXPECT_FALSE(ParseTemporaryName(".vell-42-abcdef..tmp", pid, target, whole));
    EXPECT_FALSE(ParseTemporaryName(".vell-42-abcdef.x.bak", pid, target, whole));
}

// A save under way where the looking process cannot see the writer's process (a sandboxed editor beside
// an ordinary one, or editors on two machines sharing a folder) keeps its file, even an hour old, and
// completes; a piece nobody holds under the same process number is taken as before.
TEST(LeftTemporary, AWriterThatTheLookCannotSeeKeepsItsFileAndCompletes) {
    test::TempDir dir;
    const std::string target = dir.File("pic.png");
    test::WriteFileBytes(target, "old picture");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        if (!RefuseNamelessFilesHere()) ::_exit(2);
        try {
            TSafeFileStream out(target);
            out.WriteBuffer("new ", 4);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(3);
            out.WriteBuffer("picture", 7);
            out.Commit();
        } catch (const std::exception&) {
            ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char byte = 0;
    const bool writing = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::string part;
    for (const std::string& name : Names(dir.Path()))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) part = dir.File(name);
    const std::string unheld = dir.File(".vell-" + std::to_string(writer) + "-c1c2c3.other.png.part");
    int looked = -1;
    if (writing && !part.empty()) {
        SetModified(part, std::time(nullptr) - LeftTemporarySeconds - 10);
        test::WriteFileBytes(unheld, "piece");
        looked = RunInOwnPidNamespace([&] {
            if (::kill(writer, 0) == 0) return 5; // the writer is seen: no namespace of its own
            for (const TLeftTemporary& left : FindLeftTemporaries(dir.Path()))
                if (SettleLeftTemporary(left).Outcome != TLeftOutcome::Removed) return 6;
            return 0;
        });
        EXPECT_TRUE(fs::exists(part));
    }
    // The writer goes on and commits (or ends, when it could not start).
    if (writing) {
        EXPECT_EQ(::write(go[1], &byte, 1), 1);
    }
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(writing) << "the writer could not start: " << status;
    ASSERT_FALSE(part.empty()) << "the writer wrote under no temporary name";
    if (looked < 0) GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_EQ(looked, 0);
    EXPECT_FALSE(fs::exists(unheld));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ReadFileBytes(target), "new picture");
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"pic.png"});
}

// A writer that is still writing in this process is not taken for a left one, and a name of its own
// carries its process and target.
TEST(LeftTemporary, ThisProcessesOwnWritesAreLeftAlone) {
    test::TempDir dir;
    TSafeFileStream out(dir.File("busy.vel"));
    out.WriteBuffer("x", 1);
    EXPECT_TRUE(FindLeftTemporaries(dir.Path()).empty());
    out.Commit();
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"busy.vel"});
}

} // namespace
} // namespace vell
