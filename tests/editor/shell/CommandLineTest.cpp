#include "editor/shell/ProgramMain.h"

#include <QDir>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vell {
namespace {

// An existing script file with an absolute path.
std::string Script() {
    static const std::string path = [] {
        const std::string name = QDir::temp().filePath(QStringLiteral("vell-cmdline-job.txt")).toStdString();
        std::ofstream(name) << "\n";
        return name;
    }();
    return path;
}

TEST(CommandLine, ScriptSwitchIsTheFirstDashOrSlashCAndTheRestIsThePath) {
    using Args = std::vector<std::string>;
    struct Case {
        Args In;
        std::optional<std::string> Script;
    } cases[] = {
        {{"-cjob.txt"}, "job.txt"},
        {{"-c", "job.txt"}, "job.txt"}, // the path as the next argument
        {{"-c"}, ""},
        {{"a.png", "-c", "-cother"}, ""},           // "-c" alone: an empty path, reported by the runner
        {{"/cjob.txt"}, "job.txt"},                 // no such path: a switch
        {{"-Cjob.txt"}, std::nullopt},              // case matters
        {{"/tmp/a.png", "/english"}, std::nullopt}, // absolute paths are files
        {{"/cdrom/missing.png"}, std::nullopt},     // a missing file inside a folder beginning with "c"
        {{"/c/no-such-vell-job.txt"}, std::nullopt},
        {{"/c" + Script()}, Script()}, // a script named by its absolute path
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindScriptArgument(c.In), c.Script) << (c.In.empty() ? "" : c.In[0]);
}

TEST(CommandLine, OnlySwitchesAreSkippedSoAbsolutePathsAreFiles) {
    const std::vector<std::string> args = {"/tmp/a.png", "/english", "rel/b.vel",          "/japanese",
                                           "/English",   "-Cx.png",  "/cdrom/missing.png", "/cjob.txt"};
    EXPECT_EQ(CommandLineFiles(args), (std::vector<std::string>{"/tmp/a.png", "rel/b.vel", "/English",
                                                                "-Cx.png", "/cdrom/missing.png"}));
}

TEST(CommandLine, LongFilePathIsAbsoluteAndClean) {
    const std::string cwd = QDir::currentPath().toStdString();
    EXPECT_EQ(LongFilePath("/a/./b//c.png"), "/a/b/c.png");
    EXPECT_EQ(LongFilePath("//a/b/"), "/a/b");
    EXPECT_EQ(LongFilePath("/"), "/");
    EXPECT_EQ(LongFilePath("/.."), "/");
    EXPECT_EQ(LongFilePath(""), "");
    // Names are bytes: what is not UTF-8 comes through unchanged.
    EXPECT_EQ(LongFilePath("/x/\xff/./\xfe.png"), "/x/\xff/\xfe.png");
    // A ".." after a folder that does not exist stays: the system would not open the shortened name.
    EXPECT_EQ(LongFilePath("no-such-vell-dir/../y.png"), cwd + "/no-such-vell-dir/../y.png");
    EXPECT_EQ(LongFilePath("d\xe9j\xe0/../bad\xff\xfe.png"), cwd + "/d\xe9j\xe0/../bad\xff\xfe.png");
}

// "ln/../name" with ln a link to a folder elsewhere names the file next to the link's target, as the
// system opens it: the name a document gets (and is saved under) is that file, never the one beside ln.
TEST(CommandLine, LongFilePathFollowsALinkBeforeDotDot) {
    namespace fs = std::filesystem;
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string root = fs::canonical(temp.path().toStdString()).string();
    fs::create_directories(root + "/files");
    fs::create_directories(root + "/else\xff/where");
    fs::create_directory_symlink(root + "/else\xff/where", root + "/files/ln");
    const std::string here = fs::current_path().string();
    fs::current_path(root + "/files");
    const std::string viaLink = LongFilePath("ln/../target.png");
    const std::string twice = LongFilePath("./ln/./../where/../../files/ln/x.png");
    const std::string beside = LongFilePath("ln/x.png");
    fs::current_path(here);
    EXPECT_EQ(viaLink, root + "/else\xff/target.png");
    EXPECT_EQ(twice, root + "/files/ln/x.png");
    EXPECT_EQ(beside, root + "/files/ln/x.png") << "a link without \"..\" after it keeps its name";
}

} // namespace
} // namespace vell
