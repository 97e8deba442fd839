#include "services/Backups.h"

#include "TestSupport.h"
#include "platform/Exceptions.h"
#include "services/MessageSeam.h"

#include <gtest/gtest.h>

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
    std::string Read(const std::string& name) const { return test::ReadFileBytes(Backups() + "/" + name); }
    bool Has(const std::string& name) const { return fs::exists(Backups() + "/" + name); }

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
    EXPECT_EQ(std::distance(fs::directory_iterator(Backups()), fs::directory_iterator()), 3);
    EXPECT_TRUE(Messages.empty());

    // A gap moves up as it is; a read-only oldest generation is deleted all the same.
    fs::remove(Backups() + "/walk.bk02.vel");
    fs::permissions(Backups() + "/walk.bk03.vel", fs::perms::owner_read);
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
    EXPECT_TRUE(fs::exists(Backups() + "/deep/er/notes.bk01"));
    EXPECT_EQ(fs::file_size(Backups() + "/deep/er/notes.bk01"), 0u);
    EXPECT_EQ(BackupFileName("/x/a.tar.gz", "/b/", 12), "/b/a.tar.bk12.gz");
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
    fs::create_directories(Backups() + "/a.bk02.png/full");
    test::WriteFileBytes(Backups() + "/a.bk01.png", "older");
    EXPECT_FALSE(MakeBackup(file, Backups(), 2));
    ASSERT_EQ(Messages.size(), 3u);
    EXPECT_EQ(Messages[2].rfind(Backups() + "/a.bk02.png\n", 0), 0u) << Messages[2];
    EXPECT_EQ(Read("a.bk01.png"), "older");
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
