/*
 * Exercises the folder watch on real temporary folders: a test starts a watch, changes the disk
 * and sees whether OnChange was called. Notifications arrive through the event loop, so the
 * fixture's Reports and Silent run it before and after the change and compare a shared counter.
 * Covered are the kinds of change, subfolders, loss of the watched folder, the watch limit, an
 * overflowing kernel queue and callbacks that end or restart the watch.
 */
#include "platform/FolderWatch.h"

#include "Eventually.h"
#include "GuiAppSupport.h"
#include "TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        // Makes a tree of three folders, counting the root; the watch counts expected further down
        // rest on this.
        fs::create_directories(Dir.File("sub/deeper"));
        WriteFileBytes(Dir.File("a.png"), "first");
        WriteFileBytes(Dir.File("sub/deeper/b.png"), "first");
        Watch.OnChange = [this] { ++Changes; };
    }
    // Whether the watch reports act (and only after it: nothing is pending before).
    bool Reports(const std::function<void()>& act) {
        // Lets notifications of earlier steps arrive before the counter is reset, or they would be
        // credited to act.
        QTest::qWait(20);
        Changes = 0;
        act();
        return Eventually([&] { return Changes > 0; }, 2000);
    }
    // Whether the watch stays silent through act.
    bool Silent(const std::function<void()>& act) {
        QTest::qWait(20);
        Changes = 0;
        act();
        // Silence can only be judged by waiting, so this costs the full time on each call, while
        // Reports returns at the first change.
        QTest::qWait(150);
        return Changes == 0;
    }

    // Declared before Watch and so destroyed after it: the watch is gone by the time the folder is
    // cleaned up.
    TempDir Dir;
    TFolderWatch Watch;
    int Changes = 0;
};

// The mode decides what happens to the old content: in with out keeps the file and writes over it
// from the start, app adds to the end, trunc empties it first. The file is closed on return, so
// the write is complete by then.
void Overwrite(const std::string& path, const std::string& bytes, std::ios::openmode mode) {
    std::ofstream out(path, std::ios::binary | mode);
    out << bytes;
}

TEST_F(FolderWatchTest, ReportsEveryKindOfChangeButNotReading) {
    ASSERT_TRUE(Watch.Start(Dir.Path(), false));
    EXPECT_FALSE(Watch.Incomplete());
    const std::string a = Dir.File("a.png");
    // The steps build on each other and must stay in this order: c.png is made, renamed to d.png,
    // then moved into sub. The writes to a.png come before it is made read-only, and its deletion
    // comes last.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"new file", [&] { WriteFileBytes(Dir.File("c.png"), "x"); }},
        // The same inode written again: no name changes, only the write.
        {"rewritten in place", [&] { Overwrite(a, "second", std::ios::in | std::ios::out); }},
        {"appended to", [&] { Overwrite(a, "more", std::ios::app); }},
        {"attributes", [&] { fs::permissions(a, fs::perms::owner_read, fs::perm_options::replace); }},
        {"renamed", [&] { fs::rename(Dir.File("c.png"), Dir.File("d.png")); }},
        {"moved away", [&] { fs::rename(Dir.File("d.png"), Dir.File("sub/d.png")); }},
        {"deleted", [&] { fs::remove(a); }},
        {"new folder", [&] { fs::create_directory(Dir.File("made")); }},
    };
    for (const auto& [what, act] : changes)
        EXPECT_TRUE(Reports(act)) << what;
    EXPECT_TRUE(Silent([&] {
        (void)ReadFileBytes(Dir.File("sub/d.png"));
        (void)fs::exists(Dir.File("sub/d.png"));
    }));
}

TEST_F(FolderWatchTest, SubfoldersAreWatchedOnlyWhenAskedAndLinksAreNotFollowed) {
    const std::string deep = Dir.File("sub/deeper/b.png");
    ASSERT_TRUE(Watch.Start(Dir.Path(), false));
    EXPECT_TRUE(Silent([&] { Overwrite(deep, "second", std::ios::trunc); }));

    TempDir outside;
    fs::create_directory_symlink(outside.Path(), Dir.File("link"));
    ASSERT_TRUE(Watch.Start(Dir.Path(), true));
    // The root, sub and sub/deeper; the link to the outside folder adds none.
    EXPECT_EQ(Watch.WatchCount(), 3);
    EXPECT_TRUE(Reports([&] { Overwrite(deep, "third", std::ios::trunc); }));
    EXPECT_TRUE(Silent([&] { WriteFileBytes(outside.File("e.png"), "x"); }));

    // A folder made or moved in later is watched from then on; one moved out is not.
    ASSERT_TRUE(Reports([&] { fs::create_directories(Dir.File("new/inner")); }));
    EXPECT_TRUE(Reports([&] { WriteFileBytes(Dir.File("new/inner/f.png"), "x"); }));
    fs::create_directory(outside.File("moving"));
    // A rename works only within one file system, so both temporary folders must be on the same
    // one.
    ASSERT_TRUE(Reports([&] { fs::rename(outside.File("moving"), Dir.File("moved")); }));
    EXPECT_TRUE(Reports([&] { WriteFileBytes(Dir.File("moved/g.png"), "x"); }));
    // An inotify watch belongs to the folder itself, not to its path, and would go on reporting
    // from the new place. It has to be removed for sub and for deeper below it.
    ASSERT_TRUE(Reports([&] { fs::rename(Dir.File("sub"), outside.File("sub")); }));
    EXPECT_TRUE(Silent([&] { WriteFileBytes(outside.File("sub/deeper/h.png"), "x"); }));
}

TEST_F(FolderWatchTest, TheFolderItselfGoingIsReportedAndEndsTheWatch) {
    TempDir other;
    const std::string folder = Dir.File("sub");
    ASSERT_TRUE(Watch.Start(folder, false));
    ASSERT_TRUE(Reports([&] { fs::rename(folder, other.File("sub")); }));
    EXPECT_FALSE(Watch.Watching());
    EXPECT_TRUE(Silent([&] { WriteFileBytes(other.File("sub/x.png"), "x"); }));

    ASSERT_TRUE(Watch.Start(Dir.Path(), false));
    EXPECT_TRUE(Reports([&] { fs::remove_all(Dir.Path()); }));
    EXPECT_FALSE(Watch.Watching());
    EXPECT_FALSE(Watch.Start(Dir.Path(), false)); // nothing there to watch
    EXPECT_FALSE(Watch.Incomplete());
}

TEST_F(FolderWatchTest, TheWatchLimitLeavesFoldersOutAndSaysSo) {
    // One less than the tree needs, so a folder is left out; the start still succeeds.
    Watch.WatchLimit = 2;
    ASSERT_TRUE(Watch.Start(Dir.Path(), true));
    EXPECT_TRUE(Watch.Incomplete());
    EXPECT_EQ(Watch.WatchCount(), 2);
    // Zero doesn't mean that nothing may be watched: the whole tree fits again.
    Watch.WatchLimit = 0;
    ASSERT_TRUE(Watch.Start(Dir.Path(), true));
    EXPECT_FALSE(Watch.Incomplete());
}

TEST_F(FolderWatchTest, LostEventsAreReportedAndFoldersMadeMeanwhileWatched) {
    // The kernel's queue length sets how many files are needed. One more than the limit is
    // created, each giving at least one event; a limit of 16384 means 16385 files.
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    int limit = 0;
    if (!(limitFile >> limit) || limit <= 0 || limit > 100000) GTEST_SKIP() << "queue size unknown or large";
    ASSERT_TRUE(Watch.Start(Dir.Path(), true));
    // More events than the kernel keeps, with no chance to read them: the queue overflows, and the
    // folder made after that is announced to nobody.
    for (int i = 0; i <= limit; ++i) {
        // Different names: equal events in a row would be merged into one.
        const int fd = ::open(Dir.File("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    fs::create_directory(Dir.File("late"));
    // The counter isn't reset first, as the event loop hasn't run since the start.
    EXPECT_TRUE(Eventually([&] { return Changes > 0; }, 2000));
    // Passes only if the watch looked through the tree again after the overflow, since the event
    // for this folder was lost.
    EXPECT_TRUE(Reports([&] { WriteFileBytes(Dir.File("late/x.png"), "x"); }));
}

TEST_F(FolderWatchTest, TheOwnerMayEndTheWatchFromItsCallback) {
    auto watch = std::make_unique<TFolderWatch>();
    int calls = 0;
    watch->OnChange = [&] {
        ++calls;
        // Destroys the watch during its own call, together with the OnChange it holds. The count
        // is therefore raised first, and the watch must not use its members once the callback
        // returns.
        watch.reset();
    };
    ASSERT_TRUE(watch->Start(Dir.Path(), false));
    WriteFileBytes(Dir.File("c.png"), "x");
    ASSERT_TRUE(Eventually([&] { return watch == nullptr; }, 2000));
    WriteFileBytes(Dir.File("d.png"), "x");
    QTest::qWait(50);
    EXPECT_EQ(calls, 1);

    // Stopped and started again from inside, as a rescan of another folder does.
    TempDir other;
    Watch.OnChange = [&] {
        ++Changes;
        Watch.Start(other.Path(), false);
    };
    ASSERT_TRUE(Watch.Start(Dir.Path(), false));
    ASSERT_TRUE(Reports([&] { WriteFileBytes(Dir.File("e.png"), "x"); }));
    // The first report moved the watch to the other folder, so this one shows that a start made
    // inside the callback stays in force after it returns.
    EXPECT_TRUE(Reports([&] { WriteFileBytes(other.File("f.png"), "x"); }));
}

} // namespace
