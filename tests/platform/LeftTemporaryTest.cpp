// What a writer killed at the rename over its target leaves beside it, and how the next look settles
// it: a whole new file is never thrown away unless the target is newer; it takes the target's name when
// the target is missing and a visible name beside it when the target is older; a piece goes.
#include "platform/LeftTemporaries.h"
#include "platform/Stream.h"

#include "KillAtRename.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>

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
        if (c.Target != TTarget::Missing) EXPECT_EQ(test::ReadFileBytes(target), "old picture");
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
        if (c.Target != TTarget::Missing) EXPECT_EQ(test::ReadFileBytes(target), "old picture");
        EXPECT_TRUE(FindLeftTemporaries(dir.Path()).empty());
    }
}

// Which temporaries count as left: the writer's process is gone (or is this one, which holds no file of
// that name), or the file is an hour old; a piece is removed, a whole file whose target's name did not fit
// is kept under its own name without the dot, and names of other kinds are never touched.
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
    };
    for (const auto& c : cases) {
        test::WriteFileBytes(dir.File(c.Name), "bytes");
        if (c.Old) SetModified(dir.File(c.Name), old);
    }
    std::set<std::string> expected;
    for (const auto& c : cases)
        if (c.Left) expected.insert(dir.File(c.Name));
    std::set<std::string> found;
    for (const TLeftTemporary& left : FindLeftTemporaries(dir.Path())) {
        found.insert(left.Path);
        for (const auto& c : cases)
            if (dir.File(c.Name) == left.Path) EXPECT_EQ(left.Whole, c.Whole) << c.Name;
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
