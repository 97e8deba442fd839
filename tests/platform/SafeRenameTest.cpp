// Renames that never replace what a name holds, and the replacement of a file of one's own only while
// its name still holds it (platform/SafeRename.h).
#include "platform/SafeRename.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// A rename that never replaces: with RENAME_NOREPLACE and, for file systems without it, by a hard link
// (a folder by claiming its new name as an empty folder). Both ways give the same results.
TEST(SafeRename, RenamesNeverReplaceWhatIsThereWithOrWithoutTheFlag) {
    for (const auto rename : {&RenameNoReplace, &RenameNoReplaceByLink, &RenameNoReplaceByClaim}) {
        SCOPED_TRACE(rename == &RenameNoReplace ? "RenameNoReplace"
                     : rename == &RenameNoReplaceByLink ? "RenameNoReplaceByLink"
                                                        : "RenameNoReplaceByClaim");
        TempDir dir;
        // A file to a free name: the same file (inode) under the new name only.
        WriteFileBytes(dir.File("one"), "one");
        struct stat before {}, after {};
        ASSERT_EQ(::lstat(dir.File("one").c_str(), &before), 0);
        EXPECT_EQ(rename(dir.File("one"), dir.File("free")), 0);
        ASSERT_EQ(::lstat(dir.File("free").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_FALSE(fs::exists(dir.File("one")));
        // A taken name (a file, a dangling link, an empty folder): both stay as they were.
        WriteFileBytes(dir.File("taken"), "taken");
        fs::create_symlink(dir.File("nowhere"), dir.File("dangling"));
        fs::create_directory(dir.File("empty"));
        for (const char* name : {"taken", "dangling", "empty"}) {
            EXPECT_EQ(rename(dir.File("free"), dir.File(name)), EEXIST) << name;
            EXPECT_EQ(ReadFileBytes(dir.File("free")), "one") << name;
        }
        EXPECT_EQ(ReadFileBytes(dir.File("taken")), "taken");
        EXPECT_TRUE(fs::is_symlink(dir.File("dangling")));
        EXPECT_TRUE(fs::is_empty(dir.File("empty")));
        // A link moves itself, not what it leads to.
        fs::create_symlink("free", dir.File("link"));
        EXPECT_EQ(rename(dir.File("link"), dir.File("moved-link")), 0);
        EXPECT_TRUE(fs::is_symlink(dir.File("moved-link")));
        EXPECT_EQ(ReadFileBytes(dir.File("free")), "one");
        // A folder with its content to a free name; not over a taken one, not even an empty folder.
        fs::create_directory(dir.File("folder"));
        WriteFileBytes(dir.File("folder/inside"), "inside");
        EXPECT_EQ(rename(dir.File("folder"), dir.File("empty")), EEXIST);
        EXPECT_EQ(rename(dir.File("folder"), dir.File("taken")), EEXIST);
        EXPECT_EQ(rename(dir.File("folder"), dir.File("new-folder")), 0);
        EXPECT_EQ(ReadFileBytes(dir.File("new-folder/inside")), "inside");
        EXPECT_FALSE(fs::exists(dir.File("folder")));
        // Nothing to rename.
        EXPECT_EQ(rename(dir.File("missing"), dir.File("other")), ENOENT);
        EXPECT_FALSE(fs::exists(dir.File("other")));
    }
}

// A file of one's own is replaced only while its name still leads to that very file, looked at in the
// step that replaces it: with an exchange of names and, where the file system has none, by moving it
// aside first. Whatever a rival put under the name stays, and so does the new file.
TEST(SafeRename, OnlyTheOwnFileIsReplacedWhateverCameInItsPlace) {
    using TReplace = int (*)(const std::string&, const std::string&, const TFileIdentity&, const std::string&);
    const struct {
        const char* Name;
        TReplace Replace;
    } ways[] = {{"exchange", &ReplaceOwnFile}, {"moving", &ReplaceOwnFileByMoving}};
    enum class TRival { None, Replaced, Removed, RewrittenInPlace };
    for (const auto& way : ways) {
        for (const TRival rival : {TRival::None, TRival::Replaced, TRival::Removed, TRival::RewrittenInPlace}) {
            SCOPED_TRACE(std::string(way.Name) + " " + std::to_string(int(rival)));
            TempDir dir;
            const std::string name = dir.File("copy.vel"), fresh = dir.File(".fresh"), aside = dir.File(".aside");
            WriteFileBytes(name, "old copy");
            const TFileIdentity own = TFileIdentity::Of(name);
            ASSERT_TRUE(own.Known());
            EXPECT_EQ(TFileIdentity::Of(dir.File("missing")), TFileIdentity{});
            WriteFileBytes(fresh, "new copy");
            const TFileIdentity freshIdentity = TFileIdentity::Of(fresh);
            switch (rival) {
            case TRival::None:
                break;
            case TRival::Replaced:
                // Another program's file renamed over the name after the copy was written.
                WriteFileBytes(dir.File("theirs"), "theirs");
                fs::rename(dir.File("theirs"), name);
                break;
            case TRival::Removed:
                fs::remove(name);
                break;
            case TRival::RewrittenInPlace: {
                // The same inode holding other content (as a freed inode number taken again would):
                // another modification time.
                WriteFileBytes(name, "theirs");
                const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
                break;
            }
            }
            const int result = way.Replace(fresh, name, own, aside);
            EXPECT_FALSE(fs::exists(aside));
            switch (rival) {
            case TRival::None:
                EXPECT_EQ(result, 0);
                EXPECT_EQ(ReadFileBytes(name), "new copy");
                EXPECT_EQ(TFileIdentity::Of(name), freshIdentity);
                EXPECT_FALSE(fs::exists(fresh));
                break;
            case TRival::Replaced:
            case TRival::RewrittenInPlace:
                EXPECT_EQ(result, EEXIST);
                EXPECT_EQ(ReadFileBytes(name), "theirs");
                EXPECT_EQ(ReadFileBytes(fresh), "new copy");
                break;
            case TRival::Removed:
                EXPECT_EQ(result, ENOENT);
                EXPECT_FALSE(fs::exists(name));
                EXPECT_EQ(ReadFileBytes(fresh), "new copy");
                break;
            }
        }
    }
}


// A refusal of the rename itself keeps its own reason: EINVAL for a folder moved into itself is not taken
// for a file system without the flag (which would try another way), and nothing moves.
TEST(SafeRename, ARenameRefusedForItsOwnReasonSaysWhy) {
    TempDir dir;
    fs::create_directories(dir.File("folder/inner"));
    WriteFileBytes(dir.File("folder/inner/file"), "file");
    for (const auto rename : {&RenameNoReplace, &RenameNoReplaceByLink}) {
        EXPECT_EQ(rename(dir.File("folder"), dir.File("folder/inner/moved")), EINVAL);
        EXPECT_EQ(ReadFileBytes(dir.File("folder/inner/file")), "file");
        EXPECT_FALSE(fs::exists(dir.File("folder/inner/moved")));
    }
    // Nothing of the look at the file system stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("folder/inner")), fs::directory_iterator()), 1);
}

} // namespace
} // namespace vell
