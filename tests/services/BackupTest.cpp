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
#include <cstdio>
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

    // A gap moves up as it is; a read-only oldest generation is deleted all the same.
    fs::remove(Keyed() + "/walk.bk02.vel");
    fs::permissions(Keyed() + "/walk.bk03.vel", fs::perms::owner_read);
    test::WriteFileBytes(file, "v5");
    ASSERT_TRUE(MakeBackup(file, Backups(), 3));
    EXPECT_EQ(Read("walk.bk01.vel"), "v5");
    EXPECT_EQ(Read("walk.bk02.vel"), "v4");
    EXPECT_FALSE(Has("walk.bk03.vel"));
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
