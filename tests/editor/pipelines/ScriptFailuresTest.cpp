// Scripts that fail: each names the line of the file and says why, and none takes the program down.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "platform/Stream.h"
#include "TestSupport.h"

namespace vell {
namespace {

using test::TScriptRun;

TEST(ScriptFailures, NameTheLineOfTheFileAndWhy) {
    // "@" in a script or message stands for the run's folder.
    struct Case {
        const char* Name;
        std::string Script;
        std::string LogLine;
    } cases[] = {
        {"a line that is no command", "Dim $i\nNext;$i\n", "Invalid command at line 2"},
        {"a loop without Next stops at its For", "Dim $i\nDim $n\nFor $i = 1 to 2\n$n = 1\n$n = 2\n",
         "Command Error at line 3: The loop has no Next: $i"},
        {"errors below loops",
         "Dim $i\nDim $j\nFor $i = 1 to 2\nFor $j = 1 to 2\nNext $j\nNext $i\nBogus,1\n",
         "Invalid command at line 7"},
        {"an error inside a loop body", "Dim $i\nFor $i = 1 to 3\n\n; the body\nFill,nothing,0\nNext,$i\n",
         "Command Error at line 5: No such image"},
        {"a missing file", "Load,a,missing.png\n", "Command Error at line 1: No such file: @/missing.png"},
        {"a file no reader takes", "Load,a,job.txt\n", "Command Error at line 1: @/job.txt: Unknown format"},
        {"an unsaveable type", "New,a,2,2,24\nSave,a,a.xyz\n",
         "Command Error at line 2: Files of type \"xyz\" cannot be saved"},
        {"no extension", "New,a,2,2,24\nSave,a,plain\n",
         "Command Error at line 2: The file name has no extension that names its type: @/plain"},
        {"an unquoted path cut at /", "New,a,2,2,24\nSave,a,sub/x.png\n",
         "Command Error at line 2: The path is cut at a sign such as \"/\" or \"-\""},
        {"a missing folder", "New,a,2,2,24\nSave,a,\"sub/x.png\"\n",
         "Command Error at line 2: The folder does not exist: @/sub"},
    };
    for (const Case& c : cases) {
        TScriptRun run(c.Script);
        std::string expected = c.LogLine;
        if (const size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, run.Dir.Path());
        EXPECT_EQ(run.Code, 1) << c.Name;
        EXPECT_EQ(run.Log.substr(0, expected.size()), expected) << c.Name;
    }
}

// Load and LoadPal of a name that is no regular file say what it is, and never open it: a FIFO
// without a writer would hold the open, a device would give bytes for ever.
TEST(ScriptFailures, LoadOfAFolderFifoOrDeviceSaysWhatItIs) {
    const std::string folder = "This is a folder, not a regular file: @/";
    const std::string special = "This is not a regular file (a device, a FIFO or a socket): @/";
    const struct {
        const char* Name;
        std::string Expected;
    } cases[] = {
        {"sub", folder},
        {"pipe", special},
        {"zero", special},
        {"dangling", "No such file: @/"},
    };
    for (const char* line : {"Load,b,", "LoadPal,a,"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(line) + c.Name);
            TScriptRun run("New,a,2,2,8\n" + std::string(line) + c.Name + "\n", [](const test::TempDir& dir) {
                std::filesystem::create_directory(dir.File("sub"));
                ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
                std::filesystem::create_symlink("/dev/zero", dir.File("zero"));
                std::filesystem::create_symlink(dir.File("gone"), dir.File("dangling"));
            });
            std::string expected = "Command Error at line 2: " + c.Expected;
            expected.replace(expected.find('@'), 1, run.Dir.Path());
            EXPECT_EQ(run.Code, 1);
            EXPECT_EQ(run.Log, expected + c.Name);
        }
}

TEST(ScriptFailures, LoopsWrittenWithCommasEndAndTheScriptGoesOn) {
    for (const char* loop : {"For $i = 1 to 3", "For,$i = 1 to 3"})
        for (const char* next : {"Next,$i", "Next $i"}) {
            TScriptRun run(std::string("Dim $i\nDim $n\n$n = 0\n") + loop + "\n$n = $n + 1\n" + next +
                           "\n$n = $n + 10\n");
            EXPECT_EQ(run.Code, 0) << loop << " / " << next << ": " << run.Log;
            EXPECT_EQ(run.Var("$n"), "13") << loop << " / " << next;
        }
}

TEST(ScriptFailures, DeeplyNestedIndexesFailWithAMessage) {
    auto nested = [](int depth) {
        std::string field = "0";
        for (int i = 0; i < depth; ++i)
            field = "$a[" + field + "]";
        return field;
    };
    // Fifteen thousand levels in one line: a message and exit code 1, not a crash.
    TScriptRun bomb("Dim $a[2]\n$a[0] = 0\nDim $x\n$x = " + nested(15000) + "\n");
    EXPECT_EQ(bomb.Code, 1);
    EXPECT_EQ(bomb.Log, "Error at line 4: Array indexes are nested too deeply");
    // Within the limit the value is read as always.
    TScriptRun deep("Dim $a[2]\n$a[0] = 0\nDim $x\n$x = " + nested(TScriptParser::MaxIndexDepth) + "\n");
    EXPECT_EQ(deep.Code, 0) << deep.Log;
    EXPECT_EQ(deep.Var("$x"), "0");
}

// The system reads a name only up to a NUL: a path holding one would reach another file.
TEST(ScriptFailures, PathsHoldingANulAreRefused) {
    using namespace std::string_literals;
    const std::string lines[] = {
        "Save,a,\"victim\0.png\""s,
        "Save,a,\"victim\0\""s,
        "Load,b,\"victim\0.png\""s,
        "LoadPal,a,\"victim\0.pal\""s,
        "Path,\"victim\0\""s,
    };
    for (const std::string& line : lines) {
        TScriptRun run("New,a,2,2,24\n" + line + "\n");
        EXPECT_EQ(run.Code, 1) << line;
        const size_t nul = line.find('\0');
        EXPECT_EQ(run.Log, "Error at line 2: A path may not hold a NUL character: victim\\0" +
                               line.substr(nul + 1, line.rfind('"') - nul - 1))
            << line;
        EXPECT_FALSE(FileExists(run.Dir.File("victim"))) << line;
    }
}

// A name of up to 255 bytes saves, and saves again over itself: the file being written has a short name.
TEST(ScriptFailures, TheLongestFileNamesSaveAndSaveAgain) {
    for (size_t length : {245u, 251u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        TScriptRun run("New,a,3,2,24\nSave,a,\"" + name + "\"\nSave,a,\"" + name + "\"\n");
        EXPECT_EQ(run.Code, 0) << length << ": " << run.Log;
        EXPECT_TRUE(FileExists(run.Dir.File(name))) << length;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(run.Dir.Path()))
            if (entry.path().filename() != name && entry.path().filename() != "job.txt" &&
                entry.path().filename() != "script.log")
                left.push_back(entry.path().filename());
        EXPECT_TRUE(left.empty()) << length << ": " << (left.empty() ? "" : left.front());
    }
}

} // namespace
} // namespace vell
