#include "platform/PathBytes.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace vell
