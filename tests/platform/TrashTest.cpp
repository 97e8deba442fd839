#include "platform/Trash.h"

#include "SmallTempFolder.h"
#include "TestSupport.h"
#include "TrashTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TDataHome;
using test::TempDir;
using test::WriteFileBytes;

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > s.size()) return false;
        for (int k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

std::string Japanese(int characters) {
    std::string text;
    for (int i = 0; i < characters; ++i)
        text += "\xE6\x97\xA5"; // 日
    return text;
}

TEST(TrashTest, PathValuesAreEscapedAsUrisAndComeBackByteForByte) {
    const std::map<std::string, std::string> cases{
        {"/tmp/new\nline.png", "/tmp/new%0Aline.png"},
        {"/tmp/a%20b.png", "/tmp/a%2520b.png"},
        {"/tmp/a b.png", "/tmp/a%20b.png"},
        {"/tmp/" + Japanese(1) + "%.png", "/tmp/%E6%97%A5%25.png"},
        {std::string("/tmp/bad\xFF\xFEutf8.png"), "/tmp/bad%FF%FEutf8.png"},
        {"rel/x-y_z~.png", "rel/x-y_z~.png"},
    };
    for (const auto& [path, escaped] : cases) {
        EXPECT_EQ(EscapeTrashPath(path), escaped) << path;
        EXPECT_EQ(UnescapeTrashPath(escaped), path) << escaped;
    }
    // A "%" that starts no escape stays.
    EXPECT_EQ(UnescapeTrashPath("a%2"), "a%2");
    EXPECT_EQ(UnescapeTrashPath("a%zz"), "a%zz");
}

TEST(TrashTest, NamesAreShortenedKeepingTheirExtensionAndNumberedBeforeIt) {
    EXPECT_EQ(TrashName("photo.png", 1, 255), "photo.png");
    EXPECT_EQ(TrashName("photo.png", 2, 255), "photo.2.png");
    EXPECT_EQ(TrashName(".hidden", 3, 255), ".hidden.3");
    EXPECT_EQ(TrashName("noext", 1000, 255), "noext.1000");

    const std::string ascii = std::string(251, 'a') + ".png";
    for (int number : {1, 2, 999}) {
        const std::string name = TrashName(ascii, number, 255);
        EXPECT_LE(name.size() + 10, 255u) << number;
        EXPECT_EQ(name.substr(name.size() - 4), ".png");
    }
    EXPECT_EQ(TrashName(ascii, 2, 255), std::string(241 - 2, 'a') + ".2.png");

    // 84 characters of three bytes: cut between characters, never inside one.
    const std::string japanese = Japanese(84) + ".png";
    for (int number : {1, 2, 10, 100}) {
        const std::string name = TrashName(japanese, number, 255);
        EXPECT_TRUE(ValidUtf8(name)) << number;
        EXPECT_LE(name.size() + 10, 255u);
        EXPECT_EQ(name.substr(name.size() - 4), ".png");
    }
    // Bytes that are not UTF-8 are cut where the room ends.
    const std::string latin = std::string(250, '\xE9') + ".jpg";
    EXPECT_EQ(TrashName(latin, 1, 255).size(), 245u);
    // No room at all.
    EXPECT_EQ(TrashName("x.png", 1, 10), "");
}

// The home trash with the names real folders hold: each file arrives whole, its .trashinfo says where
// it came from in its own bytes and when it went, and no name is longer than a folder takes.
TEST(TrashTest, HomeTrashTakesEveryNameWithAnInfoThatReadsBack) {
    TempDir home, files;
    const TDataHome data(home.Path());
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(home.Path().c_str(), &a), 0);
    ASSERT_EQ(::stat(files.Path().c_str(), &b), 0);
    if (a.st_dev != b.st_dev) GTEST_SKIP() << "the scratch folders lie on two file systems";

    const std::vector<std::string> names{
        std::string(250, 'a') + ".png", // 254 bytes
        std::string(250, 'a') + ".png", // the same name again
        std::string(255, 'b'),
        Japanese(81) + ".png",
        Japanese(81) + ".png",
        "new\nline.png",
        "a%20b.png",
        std::string("bad\xFF\xFEutf8.png"),
    };
    const std::regex date(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");
    std::vector<std::string> trashedNames;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = files.File(names[i]);
        const std::string content = "file " + std::to_string(i);
        WriteFileBytes(path, content);
        const std::time_t before = std::time(nullptr);
        const TTrashResult result = MoveToTrash(path);
        ASSERT_TRUE(result.Ok()) << i << ": " << result.Message();
        EXPECT_EQ(result.TrashFolder, fs::canonical(home.Path()).string() + "/Trash");
        EXPECT_FALSE(fs::exists(path)) << i;
        const std::string trashed = result.TrashFolder + "/files/" + result.TrashedName;
        EXPECT_EQ(ReadFileBytes(trashed), content) << i;
        EXPECT_LE(result.TrashedName.size() + 10, 255u);
        const test::TTrashInfo info =
            test::ReadTrashInfo(result.TrashFolder + "/info/" + result.TrashedName + ".trashinfo");
        EXPECT_TRUE(info.Header) << i;
        EXPECT_EQ(info.Path, fs::canonical(files.Path()).string() + "/" + names[i]) << i;
        ASSERT_TRUE(std::regex_match(info.DeletionDate, date)) << info.DeletionDate;
        struct tm local {};
        ASSERT_NE(::strptime(info.DeletionDate.c_str(), "%Y-%m-%dT%H:%M:%S", &local), nullptr);
        local.tm_isdst = -1;
        EXPECT_LE(std::abs(std::difftime(std::mktime(&local), before)), 5.0) << "local time";
        trashedNames.push_back(result.TrashedName);
    }
    // Twice the same name: two entries.
    EXPECT_NE(trashedNames[0], trashedNames[1]);
    EXPECT_NE(trashedNames[3], trashedNames[4]);
    EXPECT_TRUE(ValidUtf8(trashedNames[4]));
    // Every info has its file and nothing else is there.
    size_t infos = 0;
    for (const auto& entry : fs::directory_iterator(home.Path() + "/Trash/info")) {
        ++infos;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(fs::exists(home.Path() + "/Trash/files/" + name.substr(0, name.size() - 10)));
    }
    EXPECT_EQ(infos, names.size());
}

TEST(TrashTest, AFailureLeavesNoInfoAndTheFileInPlace) {
    TempDir home, files;
    const TDataHome data(home.Path());
    // Gone already: said so, and nothing to delete for good.
    const TTrashResult gone = MoveToTrash(files.File("missing.png"));
    EXPECT_EQ(gone.Error, ENOENT);
    EXPECT_FALSE(gone.NoTrash);

    // A trash that cannot be made (a file in its place): the file exists, only a delete is left.
    WriteFileBytes(home.File("Trash"), "not a folder");
    WriteFileBytes(files.File("kept.png"), "kept");
    const TTrashResult blocked = MoveToTrash(files.File("kept.png"));
    EXPECT_FALSE(blocked.Ok());
    EXPECT_TRUE(blocked.NoTrash);
    EXPECT_FALSE(blocked.Message().empty());
    EXPECT_EQ(ReadFileBytes(files.File("kept.png")), "kept");
    fs::remove(home.File("Trash"));

    // The move fails after the info was written (files/ lies on another file system): the info goes.
    fs::create_directories(home.File("Trash/info"));
    TempDir elsewhere;
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(home.Path().c_str(), &a), 0);
    if (::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev && ::access("/dev/shm", W_OK) == 0) {
        const std::string shm = "/dev/shm/velltrash" + std::to_string(::getpid());
        fs::create_directories(shm);
        fs::create_directory_symlink(shm, home.File("Trash/files"));
        const TTrashResult moved = MoveToTrash(files.File("kept.png"));
        EXPECT_EQ(moved.Error, EXDEV);
        EXPECT_TRUE(moved.NoTrash);
        EXPECT_TRUE(fs::is_empty(home.File("Trash/info")));
        EXPECT_EQ(ReadFileBytes(files.File("kept.png")), "kept");
        fs::remove_all(shm);
        fs::remove(home.File("Trash/files"));
    }

    // A trash with every number of a name taken: an error after a bounded search, nothing added.
    fs::create_directories(home.File("Trash/files"));
    for (int number = 1; number <= MaxTrashNumber; ++number)
        WriteFileBytes(home.File("Trash/info/" + TrashName("kept.png", number, 255) + ".trashinfo"), "");
    const TTrashResult full = MoveToTrash(files.File("kept.png"));
    EXPECT_EQ(full.Error, EEXIST);
    EXPECT_EQ(ReadFileBytes(files.File("kept.png")), "kept");
    size_t infos = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home.File("Trash/info")))
        ++infos;
    EXPECT_EQ(infos, static_cast<size_t>(MaxTrashNumber));

    // A file of the trash itself is not trashed again.
    WriteFileBytes(home.File("Trash/files/inside.png"), "x");
    const TTrashResult inside = MoveToTrash(home.File("Trash/files/inside.png"));
    EXPECT_FALSE(inside.Ok());
    EXPECT_TRUE(inside.NoTrash);
    EXPECT_TRUE(fs::exists(home.File("Trash/files/inside.png")));
}

// Another file system (a tmpfs of the test's own) gets the trash of its top directory, with Path=
// relative to it: $topdir/.Trash/$uid when .Trash is a sticky folder, else $topdir/.Trash-$uid.
TEST(TrashTest, OtherFileSystemsUseTheTrashOfTheirTopDirectory) {
    TempDir home;
    const TDataHome data(home.Path());
    test::SmallTempFolder mount("4m");
    if (!mount.Mounted()) GTEST_SKIP() << "no right to mount a file system here";
    const std::string top = mount.Path();
    const std::string uid = std::to_string(::getuid());
    fs::create_directories(top + "/sub/deeper");
    EXPECT_EQ(TopDirectoryOf(top + "/sub/deeper"), top);
    EXPECT_EQ(TopDirectoryOf(top), top);

    const auto trash = [&](const std::string& relative) {
        WriteFileBytes(top + "/" + relative, relative);
        return MoveToTrash(top + "/" + relative);
    };
    const auto checkInfo = [&](const TTrashResult& result, const std::string& relative) {
        ASSERT_TRUE(result.Ok()) << result.Message();
        EXPECT_EQ(ReadFileBytes(result.TrashFolder + "/files/" + result.TrashedName), relative);
        const test::TTrashInfo info =
            test::ReadTrashInfo(result.TrashFolder + "/info/" + result.TrashedName + ".trashinfo");
        EXPECT_TRUE(info.Header);
        EXPECT_EQ(info.Path, relative);
        EXPECT_FALSE(fs::exists(top + "/" + relative));
    };

    // No .Trash: .Trash-$uid, made private.
    const std::string name = "sub/deeper/" + Japanese(81) + ".png";
    const TTrashResult own = trash(name);
    checkInfo(own, name);
    EXPECT_EQ(own.TrashFolder, top + "/.Trash-" + uid);
    struct stat st {};
    ASSERT_EQ(::lstat(own.TrashFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(home.Path())) << "the home trash is not used";

    // A sticky .Trash: the user's folder in it.
    fs::create_directory(top + "/.Trash");
    ::chmod((top + "/.Trash").c_str(), 01777);
    const TTrashResult shared = trash("sub/new\nline.png");
    checkInfo(shared, "sub/new\nline.png");
    EXPECT_EQ(shared.TrashFolder, top + "/.Trash/" + uid);

    // Not sticky, or a link: not used.
    fs::remove_all(top + "/.Trash");
    fs::create_directory(top + "/.Trash");
    ::chmod((top + "/.Trash").c_str(), 0777);
    const TTrashResult plain = trash("a%20b.png");
    checkInfo(plain, "a%20b.png");
    EXPECT_EQ(plain.TrashFolder, top + "/.Trash-" + uid);
    fs::remove_all(top + "/.Trash");
    fs::create_directory(top + "/sticky");
    ::chmod((top + "/sticky").c_str(), 01777);
    fs::create_directory_symlink(top + "/sticky", top + "/.Trash");
    const TTrashResult linked = trash("linked.png");
    checkInfo(linked, "linked.png");
    EXPECT_EQ(linked.TrashFolder, top + "/.Trash-" + uid);
    EXPECT_TRUE(fs::is_empty(top + "/sticky"));

    // Neither can be used (a file where .Trash-$uid would be): the file stays and only a delete is left.
    fs::remove(top + "/.Trash");
    fs::remove_all(top + "/.Trash-" + uid);
    WriteFileBytes(top + "/.Trash-" + uid, "");
    const TTrashResult refused = trash("stays.png");
    EXPECT_FALSE(refused.Ok());
    EXPECT_TRUE(refused.NoTrash);
    EXPECT_TRUE(fs::exists(top + "/stays.png"));
}

} // namespace
} // namespace vell
