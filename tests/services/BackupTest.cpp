#include "services/Backups.h"

#include "KillAtRename.h"
#include "TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "services/MessageSeam.h"
#include "services/SysUtils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace vell {
namespace {

namespace fs = std::filesystem;

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBoxHandler = [this](const std::string& text, const std::string&, TMessageIcon icon,
                                   TMessageButtons) {
            Messages.push_back(text);
            EXPECT_EQ(icon, miWarning);
            return int32_t(mrOk);
        };
    }
    void TearDown() override { MessageBoxHandler = nullptr; }

    std::string Backups() const { return Dir.File("backups"); }
    // Where the backups of the files of Dir go.
    std::string Keyed() const {
        return fs::path(BackupFileName(Dir.File("x"), Backups(), 1)).parent_path().string();
    }
    std::string Read(const std::string& name) const { return test::ReadFileBytes(Keyed() + "/" + name); }
    bool Has(const std::string& name) const { return fs::exists(Keyed() + "/" + name); }

    test::TempDir Dir;
    std::vector<std::string> Messages;
};

TEST_F(BackupTest, GenerationsRotateAndTheOldestGoes) {
    const std::string file = Dir.File("walk.vel");
    for (const char* version : {"v1", "v2", "v3", "v4"}) {
        test::WriteFileBytes(file, version);
        ASSERT_TRUE(MakeBackup(file, Backups(), 3));
    }
    EXPECT_EQ(Read("walk.bk01.vel"), "v4");
    EXPECT_EQ(Read("walk.bk02.vel"), "v3");
    EXPECT_EQ(Read("walk.bk03.vel"), "v2");
    EXPECT_FALSE(Has("walk.bk04.vel"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Keyed()), fs::directory_iterator()), 3);
    EXPECT_TRUE(Messages.empty());

    // A read-only oldest generation is deleted all the same.
    fs::permissions(Keyed() + "/walk.bk03.vel", fs::perms::owner_read);
    test::WriteFileBytes(file, "v5");
    ASSERT_TRUE(MakeBackup(file, Backups(), 3));
    EXPECT_EQ(Read("walk.bk01.vel"), "v5");
    EXPECT_EQ(Read("walk.bk02.vel"), "v4");
    EXPECT_EQ(Read("walk.bk03.vel"), "v3");
}

TEST_F(BackupTest, OneGenerationNoExtensionAndEmptyFile) {
    const std::string file = Dir.File("notes");
    test::WriteFileBytes(file, "old");
    ASSERT_TRUE(MakeBackup(file, Backups() + "/deep/er", 1));
    test::WriteFileBytes(file, "");
    ASSERT_TRUE(MakeBackup(file, Backups() + "/deep/er", 1));
    const std::string one = BackupFileName(file, Backups() + "/deep/er", 1);
    EXPECT_EQ(fs::path(one).parent_path().parent_path().string(), Backups() + "/deep/er");
    EXPECT_EQ(fs::file_size(one), 0u);
    EXPECT_EQ(BackupFileName("/x/a.tar.gz", "/b/", 12), Format("/b/x-%08x/a.tar.bk12.gz", TextHash("/x")));
    EXPECT_EQ(BackupFileName("/a.png", "/b", 1), Format("/b/%08x/a.bk01.png", TextHash("/")));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(BackupTest, NothingToDoAndFailures) {
    const std::string file = Dir.File("a.png");
    EXPECT_TRUE(MakeBackup(file, Backups(), 3)) << "missing file";
    test::WriteFileBytes(file, "x");
    EXPECT_TRUE(MakeBackup(file, Backups(), 0));
    EXPECT_FALSE(fs::exists(Backups()));
    EXPECT_TRUE(Messages.empty());

    EXPECT_FALSE(MakeBackup(file, "", 3));
    test::WriteFileBytes(Dir.File("plain"), "not a folder");
    EXPECT_FALSE(MakeBackup(file, Dir.File("plain") + "/sub", 3));
    ASSERT_EQ(Messages.size(), 2u);

    // An oldest generation that cannot be deleted stops the backup before any move; the message names it.
    fs::create_directories(Keyed() + "/a.bk02.png/full");
    test::WriteFileBytes(Keyed() + "/a.bk01.png", "older");
    EXPECT_FALSE(MakeBackup(file, Backups(), 2));
    ASSERT_EQ(Messages.size(), 3u);
    EXPECT_EQ(Messages[2].rfind(Keyed() + "/a.bk02.png\n", 0), 0u) << Messages[2];
    EXPECT_EQ(Read("a.bk01.png"), "older");
}

TEST_F(BackupTest, FilesOfOneNameInTwoFoldersKeepTheirOwnGenerations) {
    fs::create_directories(Dir.File("a"));
    fs::create_directories(Dir.File("b"));
    fs::create_directory_symlink(Dir.File("a"), Dir.File("link"));
    for (const char* version : {"1", "2"})
        for (const char* folder : {"a", "b"}) {
            test::WriteFileBytes(Dir.File(folder) + "/walk.vel", std::string(folder) + version);
            ASSERT_TRUE(MakeBackup(Dir.File(folder) + "/walk.vel", Backups(), 2));
        }
    // Through a link to a folder: the same generations as the folder itself.
    test::WriteFileBytes(Dir.File("a/walk.vel"), "a3");
    ASSERT_TRUE(MakeBackup(Dir.File("link/walk.vel"), Backups(), 2));
    const struct {
        const char* File;
        int32_t Generation;
        const char* Held;
    } cases[] = {
        {"a/walk.vel", 1, "a3"}, {"a/walk.vel", 2, "a2"}, {"b/walk.vel", 1, "b2"}, {"b/walk.vel", 2, "b1"}};
    for (const auto& c : cases)
        EXPECT_EQ(test::ReadFileBytes(BackupFileName(Dir.File(c.File), Backups(), c.Generation)), c.Held)
            << c.File << " " << c.Generation;
    // The subfolder says which folder its backups came from.
    EXPECT_EQ(fs::path(BackupFileName(Dir.File("b/walk.vel"), Backups(), 1))
                  .parent_path()
                  .filename()
                  .string()
                  .rfind("b-", 0),
              0u);
    EXPECT_TRUE(Messages.empty());
}

// A save killed at the rename of the new generation 1, after the older ones moved up: the next backup
// gives it its name, so every generation is there and in order, and nothing is left hidden.
TEST_F(BackupTest, ARunKilledAtTheLastRenameLeavesNoGap) {
    const std::string file = Dir.File("walk.vel");
    for (const char* version : {"v0", "v1"}) {
        test::WriteFileBytes(file, version);
        ASSERT_TRUE(MakeBackup(file, Backups(), 3));
    }
    test::WriteFileBytes(file, "v2");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!test::KillAtNextRename()) ::_exit(2);
        MakeBackup(file, Backups(), 3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << status;
    EXPECT_FALSE(Has("walk.bk01.vel"));
    EXPECT_EQ(Read("walk.bk02.vel"), "v1");
    EXPECT_EQ(Read("walk.bk03.vel"), "v0");

    test::WriteFileBytes(file, "v3");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(MakeBackup(file, Backups(), 3));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(Keyed() + "/walk.bk01.vel"), std::string::npos) << said;
    EXPECT_EQ(Read("walk.bk01.vel"), "v3");
    EXPECT_EQ(Read("walk.bk02.vel"), "v2");
    EXPECT_EQ(Read("walk.bk03.vel"), "v1");
    EXPECT_EQ(std::distance(fs::directory_iterator(Keyed()), fs::directory_iterator()), 3);
    EXPECT_TRUE(Messages.empty());
}

// A run killed among the moves leaves a gap in the numbers (killed while generation 1 moved to 2, or
// after every move when its new generation 1 had no name yet): the next backup closes it before anything
// moves, so the numbers tell the age again and the oldest generation does not go a save early.
TEST_F(BackupTest, TheNextBackupClosesAGapInTheNumbers) {
    const struct {
        const char* Present; // the generations there before the backup, of five
        const char* After;   // what generations 1 to 5 then hold ('-' none)
    } cases[] = {
        {"1345", "N1345"},  // killed while 1 moved to 2
        {"2345", "N2345"},  // killed at the rename of a nameless new generation 1
        {"125", "N125-"},   // two gaps
        {"12345", "N1234"}, // no gap: the oldest goes
        {"5", "N5---"},
    };
    const std::string file = Dir.File("walk.vel");
    test::WriteFileBytes(file, "N");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Present);
        fs::remove_all(Backups());
        fs::create_directories(Keyed());
        for (const char* g = c.Present; *g; ++g)
            test::WriteFileBytes(Keyed() + Format("/walk.bk%.02d.vel", *g - '0'), std::string(1, *g));
        ASSERT_TRUE(MakeBackup(file, Backups(), 5));
        std::string after;
        for (int32_t k = 1; k <= 5; ++k) {
            const std::string name = Format("walk.bk%.02d.vel", k);
            after += Has(name) ? Read(name) : "-";
        }
        EXPECT_EQ(after, c.After);
    }
    EXPECT_TRUE(Messages.empty());
}

// A leftover piece that cannot be removed (its folder is read-only to this user) is said once in a run,
// however often its folder is opened from or saved to, and said to be what it is: not removed.
TEST_F(BackupTest, ALeftoverThatCannotBeRemovedIsSaidOnce) {
    const std::string folder = Dir.File("shared");
    fs::create_directories(folder);
    const std::string piece = folder + "/.vell-999999999-a1b2c3.walk.vel.part";
    test::WriteFileBytes(piece, "cut");
    ::chmod(piece.c_str(), 0644);
    // An hour old: left whoever looks, even where no lock can be asked about.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - LeftTemporarySeconds - 10, 0}};
    ::utimensat(AT_FDCWD, piece.c_str(), times, 0);
    ::chmod(Dir.Path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // The looks of a run (open, save, exit) in a child; root runs it as nobody, for whom the folder is
    // read-only too.
    int said[2];
    ASSERT_EQ(::pipe(said), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(said[0]);
        if (::dup2(said[1], STDERR_FILENO) < 0) ::_exit(3);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(4);
        for (int look = 0; look < 3; ++look)
            SettleLeftTemporaries(folder);
        ::_exit(0);
    }
    ::close(said[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(said[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, "A save that was cut short left " + piece + ", which could not be removed: " +
                        std::strerror(EACCES) + "\n");
    EXPECT_EQ(test::ReadFileBytes(piece), "cut");
}

// A save killed after its backup was made leaves the file as it was: the next save finds that content in
// generation 1 already and backs up nothing, so no two generations hold one version and the oldest
// distinct one stays. Content that only an older generation holds is a new version and is backed up.
TEST_F(BackupTest, ContentTheNewestGenerationHoldsIsNotBackedUpAgain) {
    const std::string file = Dir.File("walk.vel");
    const struct {
        const char* Content;
        const char* After; // generations 1 to 3 ('-' none)
    } saves[] = {
        {"v1", "1--"},
        {"v2", "21-"},
        {"v2", "21-"}, // the save after one killed in its picture's write
        {"v2", "21-"},
        {"v3", "321"},
        {"v1", "132"}, // back to an older version: newer than generation 1
        {"v1x", "x13"},
        {"v1y", "yx1"}, // as long as generation 1, other bytes
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.Content);
        test::WriteFileBytes(file, save.Content);
        ASSERT_TRUE(MakeBackup(file, Backups(), 3));
        std::string after;
        for (int32_t k = 1; k <= 3; ++k) {
            const std::string name = Format("walk.bk%.02d.vel", k);
            after += Has(name) ? std::string(1, Read(name).back()) : "-";
        }
        EXPECT_EQ(after, save.After);
    }
    EXPECT_TRUE(Messages.empty());
}

// A copy that cannot be made (the name now holds a FIFO, which is no file to copy) moves no generation:
// generation 1 does not go missing.
TEST_F(BackupTest, ACopyThatFailsMovesNothing) {
    const std::string file = Dir.File("walk.vel");
    test::WriteFileBytes(file, "v1");
    ASSERT_TRUE(MakeBackup(file, Backups(), 3));
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(MakeBackup(file, Backups(), 3));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Read("walk.bk01.vel"), "v1");
    EXPECT_FALSE(Has("walk.bk02.vel"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Keyed()), fs::directory_iterator()), 1);
}

// A PNG of chunks: signature, then each chunk as its length, type, data and a check sum (not checked
// here). stamp gives the tIME chunk's second, or none when negative.
std::string PngOf(const std::string& pixels, int stamp) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&](const char* type, const std::string& data) {
        const uint32_t n = uint32_t(data.size());
        png += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        png += type;
        png += data;
        png += "crc!";
    };
    chunk("IHDR", std::string(13, '\1'));
    if (stamp >= 0) chunk("tIME", std::string{'\x07', '\xea', 12, 17, 14, 0, char(stamp)});
    chunk("IDAT", pixels);
    chunk("IEND", "");
    return png;
}

// Each save of a PNG stamps its time in it: saving an unchanged picture again is no new version, and the
// original keeps its generation however often the user saves; a changed picture still rotates.
TEST_F(BackupTest, APngSavedAgainUnchangedIsTheSameVersion) {
    const std::string file = Dir.File("walk.png");
    test::WriteFileBytes(file, PngOf("original", 1));
    // One real edit, then three plain saves, each a second later; a save is the backup, then the write.
    const std::vector<std::string> saves = {PngOf("edited", 2), PngOf("edited", 3), PngOf("edited", -1),
                                            PngOf("edited", 5)};
    for (const std::string& save : saves) {
        ASSERT_TRUE(MakeBackup(file, Backups(), 3));
        test::WriteFileBytes(file, save);
    }
    ASSERT_TRUE(MakeBackup(file, Backups(), 3));
    EXPECT_EQ(Read("walk.bk01.png"), PngOf("edited", 2));
    EXPECT_EQ(Read("walk.bk02.png"), PngOf("original", 1));
    EXPECT_FALSE(Has("walk.bk03.png"));
    // A changed picture of the same size, and a file cut inside a chunk, are new versions.
    for (const std::string& next : {PngOf("editeD", 6), PngOf("edited", 7).substr(0, 40)}) {
        test::WriteFileBytes(file, next);
        ASSERT_TRUE(MakeBackup(file, Backups(), 3));
        EXPECT_EQ(Read("walk.bk01.png"), next);
    }
    EXPECT_EQ(Read("walk.bk03.png"), PngOf("edited", 2));
    EXPECT_TRUE(Messages.empty());
}

TEST(CopyStreamChunked, WholeSourceOrCount) {
    TMemoryStream source, dest;
    source.WriteBuffer("abcdef", 6);
    EXPECT_EQ(CopyStreamChunked(dest, source, 0), 6);
    source.SetPosition(2);
    EXPECT_EQ(CopyStreamChunked(dest, source, 3), 3);
    ASSERT_EQ(dest.GetSize(), 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.Memory()), 9), "abcdefcde");
    TMemoryStream empty;
    EXPECT_EQ(CopyStreamChunked(dest, empty, 0), 0);
    source.SetPosition(4);
    EXPECT_THROW(CopyStreamChunked(dest, source, 5), EReadError);
}

} // namespace
} // namespace vell
