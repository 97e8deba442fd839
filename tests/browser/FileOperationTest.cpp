/*
 * Runs the rules for dropped files and the copy, move and delete operations against real files in
 * scratch folders, and judges them by what is left on disk and by the Errors, Done and Gone lists.
 * The operation reaches the outside through replaceable callbacks: DeviceOf says which file system
 * a path is on, AskReplace and AskDeleteForGood answer the questions a user would get. A test sets
 * these before it calls Copy, Move or Delete. That way one machine with a single file system can
 * still go through the paths for two.
 */
#include "browser/FileOperation.h"
#include "browser/Thumbnail.h"

#include "BrowseTestSupport.h"
#include "TestSupport.h"
#include "TrashTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace vell;
using namespace vell::test;

namespace fs = std::filesystem;

namespace {

// Devices as the test says: every path under one of the prefixes is on that prefix's device.
TDeviceOf FakeDevices(std::vector<std::string> prefixes) {
    // The list is captured by value because the returned function outlives this call. The match is
    // on plain text and the first prefix wins; a path under none of them, such as an empty one,
    // reports failure.
    return [prefixes](const std::string& path, uint64_t& device) {
        for (size_t i = 0; i < prefixes.size(); ++i)
            if (path.rfind(prefixes[i], 0) == 0) {
                // Numbered from 1, so with {"/one", "/two"} the path "/two/other" is on device 2.
                device = i + 1;
                return true;
            }
        return false;
    };
}

// Widened to 64 bits before multiplying, as the seconds times 1000000000 would overflow 32 bits.
// If stat fails, the zeroed struct gives 0.
int64_t ModifiedNs(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

void SetModified(const std::string& path, time_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(DropEffectTest, FollowsTheFoldersTheirFileSystemsAndTheKeys) {
    const TDeviceOf devices = FakeDevices({"/one", "/two"});
    struct Case {
        const char* Source;
        bool Shift, Ctrl, CanCopy, CanMove, Subfolders;
        TDropEffect Effect;
    };
    // Without keys the same device means move and another device copy; Ctrl turns the first into a
    // copy, Shift the second into a move. Where the source allows only one of the two, that one is
    // taken whatever the devices. With subfolders included nothing is accepted. An empty source
    // folder has no known device and falls to copy.
    const Case cases[] = {
        {"/one/shown/", false, false, true, true, false, TDropEffect::None}, // the folder shown itself
        {"/one/other", false, false, true, true, false, TDropEffect::Move},
        {"/one/other", false, true, true, true, false, TDropEffect::Copy},
        {"/two/other", false, false, true, true, false, TDropEffect::Copy},
        {"/two/other", true, false, true, true, false, TDropEffect::Move},
        {"/two/other", false, false, false, true, false, TDropEffect::Move},
        {"/one/other", false, false, true, false, false, TDropEffect::Copy},
        {"/one/other", false, false, true, true, true, TDropEffect::None},
        {"", false, false, true, true, false, TDropEffect::Copy},
    };
    for (const Case& c : cases) {
        TDropQuery query;
        query.Folder = "/one/shown";
        query.SourceFolder = c.Source;
        query.ShiftOnly = c.Shift;
        query.CtrlOnly = c.Ctrl;
        query.CanCopy = c.CanCopy;
        query.CanMove = c.CanMove;
        query.IncludeSubfolders = c.Subfolders;
        EXPECT_EQ(DropEffectFor(query, devices), c.Effect)
            << c.Source << " shift " << c.Shift << " ctrl " << c.Ctrl;
    }
}

TEST(CollectDropTest, TakesFilesTheFilterShowsAndStopsAtOneAlreadyThere) {
    BrowserEnvironment();
    TempDir from, to;
    for (const char* name : {"a.bmp", "B.BMP", "noext", "dot.", "notes.txt", "x.bm", "c.bmp"})
        WriteFileBytes(from.File(name), "x");
    // A folder whose name fits the mask, to show that the name alone is not enough.
    fs::create_directories(from.File("folder.bmp"));
    WriteFileBytes(to.File("here.bmp"), "x");
    const std::vector<std::string> masks = ParseMasks("*.bmp;*.png");
    // The order matters: here.bmp already lies in the target folder and ends the collecting, so
    // c.bmp after it is lost although it fits the mask. The names that are merely passed over
    // stand before it, so their absence is not due to the stop.
    const std::vector<std::string> dropped = {
        from.File("a.bmp"),      from.File("B.BMP"),     from.File("noext"),
        from.File("dot."),       from.File("notes.txt"), from.File("x.bm"),
        from.File("folder.bmp"), to.File("here.bmp"),    from.File("c.bmp")};
    const std::vector<TFilePair> pairs = CollectDrop(dropped, to.Path(), masks, TDropEffect::Copy);
    // B.BMP fits *.bmp despite its case and keeps its spelling in the target.
    EXPECT_EQ(pairs, (std::vector<TFilePair>{{from.File("a.bmp"), to.File("a.bmp")},
                                             {from.File("B.BMP"), to.File("B.BMP")}}));
    EXPECT_TRUE(CollectDrop(dropped, to.Path(), masks, TDropEffect::Link).empty());
}

class FileOperationTest : public ::testing::Test {
protected:
    void SetUp() override { BrowserEnvironment(); }
    TempDir From, To;
};

TEST_F(FileOperationTest, MoveAcrossFileSystemsCopiesKeepsTheTimeAndRemovesTheSourceLast) {
    WriteFileBytes(From.File("a.bmp"), "picture");
    // The odd nanoseconds make a copy that keeps only whole seconds fail the comparison below.
    SetModified(From.File("a.bmp"), 1500000000, 123456789);
    ::chmod(From.File("a.bmp").c_str(), 0640);
    TFileOperation operation;
    // Source and target get devices 1 and 2, so the move has to copy even if both folders are
    // really on one file system.
    operation.DeviceOf = FakeDevices({From.Path(), To.Path()});
    ASSERT_TRUE(operation.Move({{From.File("a.bmp"), To.File("a.bmp")}}));
    EXPECT_TRUE(operation.Errors.empty());
    EXPECT_FALSE(fs::exists(From.File("a.bmp")));
    EXPECT_EQ(ReadFileBytes(To.File("a.bmp")), "picture");
    EXPECT_EQ(ModifiedNs(To.File("a.bmp")), int64_t(1500000000) * 1000000000 + 123456789);
    EXPECT_EQ(fs::status(To.File("a.bmp")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing stays behind of the temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(To.Path()), fs::directory_iterator()), 1);

    // The copy fails (no such folder): the source stays.
    WriteFileBytes(From.File("b.bmp"), "kept");
    operation.Errors.clear();
    // The target folder does not exist, so the copy cannot be made. A source removed before the
    // copy was complete would be lost here.
    operation.Move({{From.File("b.bmp"), To.File("missing/b.bmp")}});
    EXPECT_EQ(operation.Errors.size(), 1u);
    EXPECT_EQ(ReadFileBytes(From.File("b.bmp")), "kept");
}

TEST_F(FileOperationTest, MoveToAnotherRealFileSystem) {
    uint64_t tmp = 0, shm = 0;
    // Skipped unless both devices can be read, differ, and the shared memory folder can be
    // written.
    if (!StatDevice(From.Path(), tmp) || !StatDevice("/dev/shm", shm) || tmp == shm ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    // The process id keeps test runs at the same time out of each other's folder. It is not a
    // TempDir, so it is removed by hand at the end.
    const std::string folder = "/dev/shm/vell_move_" + std::to_string(::getpid());
    fs::create_directories(folder);
    WriteFileBytes(From.File("a.bmp"), "picture");
    TFileOperation operation;
    operation.Move({{From.File("a.bmp"), folder + "/a.bmp"}});
    EXPECT_TRUE(operation.Errors.empty());
    EXPECT_FALSE(fs::exists(From.File("a.bmp")));
    EXPECT_EQ(ReadFileBytes(folder + "/a.bmp"), "picture");
    fs::remove_all(folder);
}

TEST_F(FileOperationTest, AnExistingNameIsReplacedSkippedOrEndsTheOperationAsAnswered) {
    for (const bool move : {false, true}) {
        for (const TCollisionAnswer answer :
             {TCollisionAnswer::Replace, TCollisionAnswer::Skip, TCollisionAnswer::Cancel}) {
            // Fresh folders for each of the six combinations, as a move or a replacement changes
            // the files the next one starts from.
            TempDir from, to;
            WriteFileBytes(from.File("a.bmp"), "new");
            WriteFileBytes(from.File("b.bmp"), "second");
            WriteFileBytes(to.File("a.bmp"), "old");
            TFileOperation operation;
            std::vector<std::string> asked;
            operation.AskReplace = [&](const std::string& target) {
                asked.push_back(target);
                return answer;
            };
            // Only a.bmp collides. b.bmp comes after it and shows whether the operation went on.
            const std::vector<TFilePair> pairs = {{from.File("a.bmp"), to.File("a.bmp")},
                                                  {from.File("b.bmp"), to.File("b.bmp")}};
            const bool finished = move ? operation.Move(pairs) : operation.Copy(pairs);
            const auto what = ::testing::Message() << (move ? "move " : "copy ") << int(answer);
            EXPECT_EQ(asked, std::vector<std::string>{to.File("a.bmp")}) << what;
            // Skipping still counts as finished; only Cancel makes the call return false.
            EXPECT_EQ(finished, answer != TCollisionAnswer::Cancel) << what;
            EXPECT_EQ(ReadFileBytes(to.File("a.bmp")), answer == TCollisionAnswer::Replace ? "new" : "old")
                << what;
            // The source disappears in one case only, a move whose replacement was agreed to.
            EXPECT_EQ(fs::exists(from.File("a.bmp")), !move || answer != TCollisionAnswer::Replace) << what;
            EXPECT_EQ(fs::exists(to.File("b.bmp")), answer != TCollisionAnswer::Cancel) << what;
            EXPECT_TRUE(operation.Errors.empty()) << what;
        }
    }
}

TEST_F(FileOperationTest, TheSameFileUnderAnotherPathIsLeftAlone) {
    WriteFileBytes(From.File("a.bmp"), "only copy");
    // The link leads back to the source folder, so link/a.bmp is a.bmp itself.
    fs::create_directory_symlink(From.Path(), To.File("link"));
    // The second pass pretends the two paths are on different devices. Copying and then removing
    // the source would there destroy the only copy, even with the replacement agreed to.
    for (const bool crossDevice : {false, true}) {
        TFileOperation operation;
        if (crossDevice) operation.DeviceOf = FakeDevices({From.Path(), To.File("link")});
        operation.AskReplace = [](const std::string&) { return TCollisionAnswer::Replace; };
        operation.Move({{From.File("a.bmp"), To.File("link/a.bmp")}});
        EXPECT_EQ(ReadFileBytes(From.File("a.bmp")), "only copy");
    }
}

// The trash is the desktop's own (in a scratch $XDG_DATA_HOME); deleting for good is asked only where no
// trash can take a file that is there, never for a file that has gone.
TEST_F(FileOperationTest, DeleteGoesToTheTrashAndAsksBeforeDeletingForGoodOnlyWhereNoTrashCanTakeIt) {
    TempDir data;
    const TDataHome home(data.Path());
    // The bytes FF and FE never occur in UTF-8, so the name survives only if it is carried as raw
    // bytes into the trash and its record.
    const std::string odd = From.File(std::string("bad\xFF\xFEutf8.bmp"));
    WriteFileBytes(odd, "x");
    int32_t asked = 0;
    TFileOperation real;
    // Counts the question, then answers yes through the comma operator. A count of 0 afterwards
    // proves that the trash took the file and that the missing one raised no question.
    real.AskDeleteForGood = [&](const std::string&, const std::string&) { return ++asked, true; };
    real.Delete({odd, From.File("missing.bmp")});
    EXPECT_TRUE(real.Errors.empty());
    EXPECT_EQ(real.Done, std::vector<std::string>{odd});
    EXPECT_EQ(real.Gone, std::vector<std::string>{From.File("missing.bmp")});
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(fs::exists(odd));
    // The folder is resolved rather than the file, since canonical fails on a path that no longer
    // exists.
    EXPECT_EQ(TrashedPaths(data.File("Trash")),
              std::vector<std::string>{fs::canonical(From.Path()).string() + "/bad\xFF\xFEutf8.bmp"});

    // No trash can be made: asked, with the reason.
    fs::remove_all(data.File("Trash"));
    // A plain file where the trash folder belongs keeps the folder from being created. It stays
    // there for the rest of the test.
    WriteFileBytes(data.File("Trash"), "in the way");
    for (const bool yes : {false, true}) {
        WriteFileBytes(From.File("stuck.bmp"), "x");
        TFileOperation operation;
        std::string askedError;
        operation.AskDeleteForGood = [&](const std::string&, const std::string& error) {
            askedError = error;
            return yes;
        };
        operation.Delete({From.File("stuck.bmp")});
        EXPECT_FALSE(askedError.empty());
        // With no the file stays, with yes it is deleted for good; neither answer counts as an
        // error.
        EXPECT_EQ(fs::exists(From.File("stuck.bmp")), !yes);
        EXPECT_TRUE(operation.Errors.empty());
    }
    // Nobody to ask: the file stays and the failure is told.
    WriteFileBytes(From.File("stuck.bmp"), "x");
    // AskDeleteForGood is left unset here, which must not be taken as a yes.
    TFileOperation unasked;
    unasked.Delete({From.File("stuck.bmp")});
    EXPECT_TRUE(fs::exists(From.File("stuck.bmp")));
    EXPECT_EQ(unasked.Errors.size(), 1u);
}

} // namespace
