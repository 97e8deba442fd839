// The standard folders against Qt's answers for the same environment.
#include "platform/StandardFolders.h"

#include "../services/helpers/ScopedEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sys/stat.h>

using namespace vell;

namespace {

// Sets or clears a variable for the life of the object.
class TEnv {
public:
    // Even for an unset variable the guard is made first, with an empty value, and only then is
    // the variable removed. ScopedEnv thus covers the variable in both branches, and its end of
    // life comes with that of this object.
    TEnv(const char* name, const std::optional<std::string>& value) {
        if (value) {
            FSet.emplace(name, *value);
        } else {
            FSet.emplace(name, std::string());
            ::unsetenv(name);
        }
    }

private:
    // Optional so that either branch of the constructor can build the guard in place, without
    // copying or moving it.
    std::optional<test::ScopedEnv> FSet;
};

// Both sides look at the environment when called, so the caller's guards must already be in force.
// Qt's answer is the expected value; the test states no paths of its own here.
void ExpectQtsFolders() {
    EXPECT_EQ(HomeFolder(), QDir::homePath().toStdString());
    EXPECT_EQ(UserConfigFolder(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString());
    EXPECT_EQ(UserDataHome(), QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString());
    EXPECT_EQ(UserDocumentsFolder(),
              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
}

} // namespace

TEST(StandardFolders, EnvironmentsAsQtReadsThem) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    using V = std::optional<std::string>;
    // An optional without a value stands for an absent variable, which is a different input from a
    // variable that is set to something empty.
    const V unset;
    struct TCase {
        V Home, Config, Data;
    };
    // None of these folders is created, so only the text of the paths counts. For example, root +
    // "//a/./b/../c/" comes down to root + "/a/c". The "~" and "$HOME" in the last cases are plain
    // characters, as no shell expands them.
    const TCase cases[] = {
        {root, unset, unset},
        {root + "/", unset, unset},
        {root + "//a/./b/../c/", unset, unset},
        {unset, unset, unset},
        {"", unset, unset},
        {"relative/home", unset, unset},
        {"./x/..", unset, unset},
        {"/", unset, unset},
        {"/..", unset, unset},
        {"../up", unset, unset},
        {root, "", ""},
        {root, root + "/cfg", root + "/data"},
        {root, root + "//cfg/../x/", root + "/./data/"},
        {root, "relative/cfg", "relative/data"},
        {root, "~/cfg", "$HOME/data"},
        {unset, "/c", unset},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Home) + " " + testing::PrintToString(c.Config) + " " +
                     testing::PrintToString(c.Data));
        // Named objects, so they last to the end of the loop body and the comparison runs under
        // all three. They are undone in reverse order before the next case starts.
        TEnv home("HOME", c.Home), config("XDG_CONFIG_HOME", c.Config), data("XDG_DATA_HOME", c.Data);
        ExpectQtsFolders();
    }
}

TEST(StandardFolders, CleanPathAsQtCleansIt) {
    // Cleaning works on the text alone: "a/b/../../c/./d/" becomes "c/d", while "a/../.." climbs
    // above its start and keeps a "..". Names such as "..." are ordinary ones.
    for (const char* path : {"", "/", "//", ".", "..", "./", "a/..", "a/../..", "/..", "/../a", "/a/../..", "../x",
                             "//a//b/", "/a/./b/.", "./a", "x/", "a/b/../../c/./d/", "...", "a/.../b", ".hidden/..",
                             "/a/b/c/../../../..", "a//..//b"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(CleanPath(path), QDir::cleanPath(QString::fromUtf8(path)).toStdString());
    }
}

// The documents folder from the user's folder list, the configuration folder's user-dirs.dirs.
TEST(StandardFolders, DocumentsFromTheUserFolderListAsQtReadsIt) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    test::ScopedEnv home("HOME", root + "/home");
    // The list is looked up in the configuration folder, so this has to be the folder that the
    // loop below writes to.
    test::ScopedEnv config("XDG_CONFIG_HOME", root + "/config");
    ::mkdir((root + "/config").c_str(), 0700);
    // Each entry is the whole content of one list file, byte for byte, including a carriage
    // return, a byte order mark or a missing last newline. What a malformed line should give is
    // left to Qt.
    const char* lists[] = {
        "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
        "XDG_DOCUMENTS_DIR=\"$HOME\"\n",
        "XDG_DOCUMENTS_DIR=$HOME/bare\n",
        "XDG_DOCUMENTS_DIR=\"$HOMEx\"\n",
        "XDG_DOCUMENTS_DIR=\"${HOME}/braced\"\n",
        "XDG_DOCUMENTS_DIR=\"/abs/path/\"\n",
        "XDG_DOCUMENTS_DIR=\"/a//b/\"\n",
        "XDG_DOCUMENTS_DIR=/\n",
        "XDG_DOCUMENTS_DIR=\"/\"\n",
        "XDG_DOCUMENTS_DIR=relative\n",
        "XDG_DOCUMENTS_DIR=\n",
        "XDG_DOCUMENTS_DIR=\"\"\n",
        "XDG_DOCUMENTS_DIR=\"\"\"\n",
        "XDG_DOCUMENTS_DIR=\"/q\" # a comment\n",
        "XDG_DOCUMENTS_DIR='/single'\n",
        "XDG_DOCUMENTS_DIR=\"/open\n",
        "XDG_DOCUMENTS_DIR=\"$HOME/Dok\xC3\xBCmente\"\n",
        "# XDG_DOCUMENTS_DIR=\"/commented\"\n",
        " XDG_DOCUMENTS_DIR=\"/indented\"\n",
        "xdg_documents_dir=\"/lower\"\n",
        "XDG_DOCUMENTS_DIR =\"/spaced\"\n",
        "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"\n",
        "XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\n",
        "XDG_DOCUMENTS_DIR=\"$HOME/a_DIR=b\"\n",
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/dl\"\n",
        "XDG_DESKTOP_DOCUMENTS_DIR=\"/not\"\n",
        "XDG__DIR=\"/empty-key\"\nXDG_DIR=/x\n",
        "XDG_DOCUMENTS_DIR=\"/crlf\"\r\nXDG_MUSIC_DIR=\"/m\"\r\n",
        "XDG_DOCUMENTS_DIR=\"/no-newline\"",
        "\xEF\xBB\xBFXDG_DOCUMENTS_DIR=\"/after-a-mark\"\n",
        "\n\n# only comments\n",
        "",
    };
    for (const char* list : lists) {
        SCOPED_TRACE(testing::PrintToString(std::string(list)));
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before either side reads it. Truncating drops the previous list.
        std::ofstream(root + "/config/user-dirs.dirs", std::ios::binary | std::ios::trunc) << list;
        EXPECT_EQ(UserDocumentsFolder(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
    }
    ::unlink((root + "/config/user-dirs.dirs").c_str());
    // Without a list the answer is the fixed name under HOME. The loop ran in this same process,
    // so a folder remembered from an earlier list would show up here.
    EXPECT_EQ(UserDocumentsFolder(), root + "/home/Documents");
    ExpectQtsFolders();
}
