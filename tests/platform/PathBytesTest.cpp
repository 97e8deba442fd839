#include "platform/PathBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vell {
namespace {

// A path in a text value: UTF-8 stays as older values were; anything text would not keep, or that could
// be taken for the URL form, becomes a file URL of its bytes, and every form reads back to the same bytes.
TEST(PathBytes, StoredTextKeepsUtf8AsItIsAndEveryOtherPathAsItsBytes) {
    struct Case {
        std::string Path;
        std::string Stored;
    } cases[] = {
        {"/home/u/a b.png", "/home/u/a b.png"},
        {"/home/u/d\xc3\xa9j\xc3\xa0.png", "/home/u/d\xc3\xa9j\xc3\xa0.png"},
        {"/home/u/bad\xff\xfe.png", "file:///home/u/bad%FF%FE.png"},
        {"/home/u/d\xe9j\xe0 %41.png", "file:///home/u/d%E9j%E0%20%2541.png"},
        {"/a/\xed\xa0\x80.png", "file:///a/%ED%A0%80.png"}, // a surrogate's UTF-8 form is no text
        {"rel/\xff.png", "file:rel/%FF.png"},
        {"file:///tmp/x.png", "file:///tmp/x.png"}, // the name itself: written escaped...
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string stored = StoredPathText(c.Path);
        if (c.Path.starts_with("file:"))
            EXPECT_NE(stored, c.Path);
        else
            EXPECT_EQ(stored, c.Stored) << c.Path;
        EXPECT_EQ(PathOfStoredText(stored), c.Path) << stored;
    }
    // ...while a value written by hand in the URL form, or one that is no URL, reads as well as it can.
    EXPECT_EQ(PathOfStoredText("file:///tmp/x.png"), "/tmp/x.png");
    EXPECT_EQ(PathOfStoredText("file:"), "file:");
    EXPECT_EQ(PathOfStoredText("/plain/%FF"), "/plain/%FF");
}

TEST(PathBytes, UrlsCarryTheBytesAndOnlyLocalFilesAreTaken) {
    const std::string odd = "/tmp/d\xe9j\xe0 \xff.png";
    EXPECT_EQ(PathOfUrl(UrlOfPath(odd)), odd);
    EXPECT_EQ(PathsOfUrls({UrlOfPath(odd), QUrl(QStringLiteral("https://example.invalid/x.png")),
                           QUrl(QStringLiteral("file:///tmp/a%20b.png"))}),
              (std::vector<std::string>{odd, "/tmp/a b.png"}));
    EXPECT_EQ(PathText(odd), QStringLiteral("/tmp/d\uFFFDj\uFFFD \uFFFD.png"));
    EXPECT_TRUE(IsTextPath("/tmp/d\xc3\xa9j\xc3\xa0.png"));
    EXPECT_FALSE(IsTextPath(odd));
}

// What Qt's file dialogs give back for names that are not UTF-8 (U+FFFD in place of their bytes) finds
// the entries they stand for, step by step; what no entry, or more than one, shows as stays as typed.
TEST(PathBytes, ShownTextFindsTheEntriesItStandsFor) {
    char pattern[] = "/tmp/vell_pathbytes_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string odd = root + "/caf\xe9";
    std::filesystem::create_directories(odd + "/sub");
    std::ofstream(odd + "/a\xff.png") << "x";
    // Two names that show alike: neither is taken for the other.
    std::ofstream(odd + "/b\xfe.png") << "x";
    std::ofstream(odd + "/b\xfd.png") << "x";
    const QString shown = PathText(odd);
    struct Case {
        QString Shown;
        std::string Path;
    } cases[] = {
        {shown, odd},
        {shown + "/sub", odd + "/sub"},
        {shown + "/a\uFFFD.png", odd + "/a\xff.png"},
        {shown + "/new.png", odd + "/new.png"},               // a new name in such a folder
        {shown + "/b\uFFFD.png", odd + "/b\xef\xbf\xbd.png"}, // which of the two is not known
        {PathText(root) + "/plain.png", root + "/plain.png"},
        {PathText(root) + "/caf\u00e9", root + "/caf\xc3\xa9"}, // real UTF-8 is itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathOfShownText(c.Shown), c.Path) << c.Shown.toStdString();

    // The folder a text-only view can start in: the nearest one text can name.
    EXPECT_EQ(TextFolderOf(odd + "/sub"), root);
    EXPECT_EQ(TextFolderOf(root), root);
    EXPECT_EQ(TextFolderOf("/\xff"), "/");
    EXPECT_EQ(TextFolderOf("rel\xff"), "");
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace vell
