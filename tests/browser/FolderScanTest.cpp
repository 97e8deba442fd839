/*
 * Checks the folder scan without any window: first how words and masks match a path, then which
 * files a scan finds in a real temporary tree. Run sets the folder, scans to the end and returns
 * the sorted names, which suits tests that ask only what is found. Where order, limit or abort
 * matter, the test builds its own TFolderScan and looks at Found, LimitReached and Aborted after
 * Run.
 */
#include "browser/FolderScan.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <unistd.h>

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

TEST(SearchMatch, WordsMasksAndTypes) {
    EXPECT_EQ(SearchWords("cat dog"), (std::vector<std::string>{"cat", "dog"}));
    // Runs of blanks give no empty word (which would match nothing at all).
    EXPECT_EQ(SearchWords("  cat  dog "), (std::vector<std::string>{"cat", "dog"}));
    EXPECT_TRUE(SearchWords("").empty());

    struct TCase {
        const char* Words;
        const char* Masks;
        const char* Path;
        bool Matches;
    };
    // In the rows with "*.*" the words decide; in the last three there are no words, so the type
    // masks decide alone.
    const TCase cases[] = {
        {"cat dog", "*.*", "/pets/cat_dog.png", true},
        {"cat dog", "*.*", "/pets/cat.png", false},
        {"cat dog", "*.*", "/cats/dog.png", true}, // plain words look at the whole path
        {"Cat", "*.*", "/pets/cat.png", false},    // as written
        {"*.png cat", "*.*", "/pets/cat.png", true},
        {"*.png cat", "*.*", "/pets/cat.bmp", false},
        {"*.PNG", "*.*", "/pets/Dog.png", true}, // masks fold case
        {"c?t*", "*.*", "/pets/CAT.png", true},
        {"*cat*", "*.*", "/cat/dog.png", false}, // masks look at the name only
        {"[12]*", "*.*", "/pets/1.png", true},   // and are fnmatch patterns
        {"", "*.png;*.bmp", "/pets/a.BMP", true},
        {"", "*.png;*.bmp", "/pets/a.txt", false},
        {"", "*.png;*.bmp", "/pets/png", false}, // no extension, no type
    };
    for (const TCase& c : cases) {
        TFolderSearch search;
        search.Words = SearchWords(c.Words);
        search.Masks = ParseMasks(c.Masks);
        const std::string path = c.Path;
        // The second argument is the offset of the file name: for "/pets/png" the last slash is at
        // 5, so the name starts at 6. Words look at the whole path and masks only from that offset
        // on.
        EXPECT_EQ(TSearchMatch(search).Matches(path, path.rfind('/') + 1), c.Matches)
            << c.Words << " " << c.Path;
    }
}

class FolderScanTest : public ::testing::Test {
protected:
    std::vector<std::string> Names(const std::vector<TFoundFile>& files) {
        std::vector<std::string> out;
        for (const TFoundFile& file : files)
            out.push_back(file.Path.substr(Dir.Path().size() + 1));
        // A folder gives its entries in no fixed order, so the names are sorted; a test of the
        // scan order has to compare parts of Found.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> Run(TFolderSearch search) {
        search.Folder = Dir.Path();
        TFolderScan scan(std::move(search));
        scan.Run();
        return Names(scan.Found);
    }
    TempDir Dir;
};

TEST_F(FolderScanTest, DateBoundsAreWholeDaysFromSinceToUntil) {
    using namespace std::chrono;
    const auto day = sys_days{2020y / 5 / 10};
    const auto stamp = [](sys_time<milliseconds> t) { return t.time_since_epoch().count(); };
    // One file on each side of both bounds, a millisecond apart. Since is inclusive and Until
    // exclusive: first.png at exactly midnight is in, after.png at exactly the next midnight is
    // out. An Until of 0 means no upper bound.
    const std::pair<const char*, sys_time<milliseconds>> files[] = {{"before.png", day - 1ms},
                                                                    {"first.png", day},
                                                                    {"last.png", day + 24h - 1ms},
                                                                    {"after.png", day + 24h}};
    for (const auto& [name, time] : files) {
        WriteFileBytes(Dir.File(name), "x");
        fs::last_write_time(Dir.File(name), file_clock::from_sys(time));
    }
    TFolderSearch search;
    search.Since = stamp(day);
    search.Until = stamp(day + 24h);
    EXPECT_EQ(Run(search), (std::vector<std::string>{"first.png", "last.png"}));
    search.Until = 0;
    EXPECT_EQ(Run(search), (std::vector<std::string>{"after.png", "first.png", "last.png"}));
}

TEST_F(FolderScanTest, LinkLoopsEndAndOnlyRegularFilesAreListed) {
    fs::create_directories(Dir.File("sub/deeper"));
    WriteFileBytes(Dir.File("a.png"), "x");
    WriteFileBytes(Dir.File("sub/deeper/b.png"), "x");
    // Two links lead back to the top folder, one absolute and one relative; a walk that followed
    // them blindly would list a.png again and again. Then come a link to itself, a link to nothing
    // and a pipe, none of which is a regular file. The link alias.png leads to one and is listed
    // under its own path.
    fs::create_directory_symlink(Dir.Path(), Dir.File("sub/deeper/up"));
    fs::create_directory_symlink("..", Dir.File("sub/parent"));
    fs::create_symlink("self.png", Dir.File("self.png"));
    fs::create_symlink("missing.png", Dir.File("dangling.png"));
    fs::create_symlink(Dir.File("a.png"), Dir.File("sub/alias.png"));
    ASSERT_EQ(::mkfifo(Dir.File("pipe.png").c_str(), 0600), 0);
    TFolderSearch search;
    search.Subfolders = true;
    EXPECT_EQ(Run(search), (std::vector<std::string>{"a.png", "sub/alias.png", "sub/deeper/b.png"}));
}

TEST_F(FolderScanTest, WalksDepthFirstAndStopsAtTheLimitOrWhenAborted) {
    for (const char* name : {"b/x/1.png", "b/2.png", "a/3.png", "a/4.png", "a/5.png"}) {
        fs::create_directories(fs::path(Dir.File(name)).parent_path());
        WriteFileBytes(Dir.File(name), "x");
    }
    TFolderSearch search;
    search.Folder = Dir.Path();
    search.Subfolders = true;
    // One less than the five files. The files of a come first in whatever order, so they are
    // compared as a sorted group, then b/2.png by itself; b/x/1.png is the one left out.
    search.Limit = 4;
    TFolderScan limited(search);
    limited.Run();
    EXPECT_TRUE(limited.LimitReached());
    ASSERT_EQ(limited.Found.size(), 4u);
    EXPECT_EQ(Names({limited.Found.begin(), limited.Found.begin() + 3}),
              (std::vector<std::string>{"a/3.png", "a/4.png", "a/5.png"}));
    EXPECT_EQ(Names({limited.Found.back()}).front(), "b/2.png"); // a folder's files before its subfolders

    // Exactly as many files as the limit: nothing was left out, so the limit was not reached.
    search.Limit = 5;
    TFolderScan whole(search);
    whole.Run();
    EXPECT_FALSE(whole.LimitReached());
    EXPECT_EQ(whole.Found.size(), 5u);

    // No limit, so only the abort can end this scan early. The interval of 0 keeps reports from
    // being held back by time. The abort at the second file leaves exactly two in Found, and the
    // first report names the folder itself.
    search.Limit = 0;
    TFolderScan aborted(search);
    aborted.ProgressInterval = std::chrono::milliseconds(0);
    std::vector<std::string> seen;
    aborted.OnProgress = [&](const std::string& path, int32_t count) {
        seen.push_back(path);
        if (count == 2) aborted.Abort();
    };
    aborted.Run();
    EXPECT_TRUE(aborted.Aborted());
    EXPECT_FALSE(aborted.LimitReached());
    EXPECT_EQ(aborted.Found.size(), 2u);
    EXPECT_EQ(seen.front(), Dir.Path());
}

TEST_F(FolderScanTest, UnreadableFoldersGiveNoEntries) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    fs::create_directory(Dir.File("closed"));
    WriteFileBytes(Dir.File("closed/a.png"), "x");
    WriteFileBytes(Dir.File("b.png"), "x");
    fs::permissions(Dir.File("closed"), fs::perms::none);
    TFolderSearch search;
    search.Subfolders = true;
    EXPECT_EQ(Run(search), (std::vector<std::string>{"b.png"}));
    // The rights are given back so that the folder can be emptied and removed after the test.
    fs::permissions(Dir.File("closed"), fs::perms::owner_all);
}

} // namespace
