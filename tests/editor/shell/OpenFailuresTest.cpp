#include "editor/shell/OpenFailures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vell {
namespace {

const std::string Ellipsis = "\xE2\x80\xA6";

// text without the line breaks the box's text put into its runs.
std::string Unbroken(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 2);
    return text;
}

// The reason says what to do at its end (the setting's name and the value to give it): whatever the length
// of the file's name, the box shortens the name and keeps every word of the reason, alone or in a list.
TEST(OpenFailures, NamesAreShortenedAndReasonsKeptWhole) {
    const std::string folder = "/home/user/" + std::string(150, 'd');
    const std::string file = folder + "/" + std::string(40, 'n') + ".png";
    const std::string reason =
        "The image declares 60000 x 60000 pixels (13732 MiB), out of all proportion to its 1234 bytes of data. "
        "To open it, raise [Common] DecodeLimitMB in the settings to 13733.";
    // The reader names the file by its whole path too.
    const std::string naming = "Cannot open " + file + ": the header is cut.";

    const std::string alone = OpenFailureText({{file, reason}});
    EXPECT_NE(alone.find(Ellipsis), std::string::npos) << alone;
    EXPECT_EQ(alone.find(folder), std::string::npos) << "the name is shortened: " << alone;
    EXPECT_NE(alone.find("\r\n" + reason), std::string::npos) << alone;

    const std::string listed = OpenFailureText({{file, reason}, {file, naming}, {"/x/short.png", reason}});
    EXPECT_EQ(listed.rfind("3 files cannot be read:\r\n", 0), 0u) << listed;
    EXPECT_EQ(listed.find(folder), std::string::npos) << listed;
    EXPECT_NE(listed.find(": " + reason + "\r\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\r\n/x/short.png: " + reason), std::string::npos) << listed;
    // By its name alone in the reason of the list.
    EXPECT_NE(listed.find(": Cannot open " + std::string(40, 'n') + ".png: the header is cut."), std::string::npos)
        << listed;

    // A run without blanks (a path the reader quotes) is broken so that the box can wrap it, and loses
    // nothing; it is never broken inside a character.
    const std::string run = std::string(100, 'a') + "\xE3\x81\x82" + std::string(100, 'b');
    const std::string quoting = "Cannot open the archive member " + run + " inside it.";
    const std::string broken = OpenFailureText({{"/x/a.zip", quoting}});
    EXPECT_EQ(Unbroken(broken), "/x/a.zip cannot be read." + quoting) << broken;
    size_t longest = 0, current = 0;
    for (const char c : broken) {
        current = c == ' ' || c == '\r' || c == '\n' ? 0 : current + 1;
        longest = std::max(longest, current);
    }
    EXPECT_LE(longest, 80u) << broken;
    EXPECT_EQ(broken.find("\xE3\r\n"), std::string::npos);
    EXPECT_EQ(broken.find("\xE3\x81\r\n"), std::string::npos);
}

} // namespace
} // namespace vell
