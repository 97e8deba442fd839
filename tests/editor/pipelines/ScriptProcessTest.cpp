// The program in script mode where it meets the world: stopped by SIGTERM or SIGINT while it saves in a
// loop, and running out of memory. Either way it says so in the log and leaves neither its work folder
// nor a save's temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScriptTestSupport.h"
#include "TestSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELL_ADDRESS_SANITIZER 1
#endif

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The program beside its language files in a folder of its own, so that its script.log is the test's.
void PlaceProgram(const TempDir& dir) {
    std::error_code error;
    fs::create_hard_link(VELL_BIN_DIR "/Vell", dir.File("Vell"), error);
    if (error) fs::copy_file(VELL_BIN_DIR "/Vell", dir.File("Vell"));
    fs::copy(VELL_BIN_DIR "/lang", dir.File("lang"), fs::copy_options::recursive);
}

// The instance's work folder is still there.
bool HasWorkFolder(const TempDir& dir) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir.File("data/Orvandel/Vellumar"), error))
        if (entry.path().filename().string().rfind("work_", 0) == 0) return true;
    return false;
}

TEST(ScriptProgram, QuitSignalsStopTheScriptAndLeaveNothingBehind) {
    const struct {
        const char* Signal;
        int Number;
    } cases[] = {{"TERM", 15}, {"INT", 2}};
    for (const auto& c : cases) {
        TempDir dir;
        PlaceProgram(dir);
        test::WriteFileBytes(dir.File("job.txt"), "New,img,1500,1500,24\nFill,img,0x336699\nDim $i\n"
                                                  "For $i = 1 to 100000\nSave,img,out.bmp\nNext $i\n");
        // Signalled once the first file is there, so most likely in the middle of another save.
        const std::string command =
            "cd '" + dir.Path() + "'; env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME='" +
            dir.File("data") + "' XDG_CONFIG_HOME='" + dir.File("config") +
            "' ./Vell -cjob.txt 2>err.txt & pid=$!\n"
            "for i in $(seq 600); do [ -e out.bmp ] && break; sleep 0.05; done\n"
            "ls -d data/Orvandel/Vellumar/work_* >/dev/null 2>&1 && echo working\n"
            "kill -" +
            std::string(c.Signal) + " $pid; wait $pid; echo \"exit $?\"\n";
        const std::string out = test::RunCommand(command);
        EXPECT_NE(out.find("working"), std::string::npos) << c.Signal << ": " << out;
        EXPECT_NE(out.find("exit " + std::to_string(128 + c.Number)), std::string::npos)
            << c.Signal << ": " << out;
        const std::string log = test::LastLogLine(dir.File("script.log"));
        EXPECT_EQ(log.rfind("Stopped before line ", 0), 0u) << c.Signal << ": " << log;
        EXPECT_FALSE(HasWorkFolder(dir)) << c.Signal;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << c.Signal << ": " << entry.path();
        EXPECT_GT(fs::file_size(dir.File("out.bmp")), 1500u * 1500u * 3u) << c.Signal;
    }
}

TEST(ScriptProgram, OutOfMemoryIsSaidInWords) {
#ifdef VELL_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    TempDir dir;
    PlaceProgram(dir);
    // The text doubles until the process's address space is used up.
    test::WriteFileBytes(dir.File("job.txt"),
                         "Dim $s\n$s = x\nDim $i\nFor $i = 1 to 40\n$s = $s ++ $s\nNext $i\n");
    const std::string out = test::RunCommand(
        "cd '" + dir.Path() +
        "'; ulimit -v 400000; env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_DATA_HOME='" +
        dir.File("data") + "' XDG_CONFIG_HOME='" + dir.File("config") +
        "' ./Vell -cjob.txt 2>err.txt; echo \"exit $?\"");
    EXPECT_NE(out.find("exit 1"), std::string::npos) << out;
    EXPECT_EQ(test::LastLogLine(dir.File("script.log")), "Error at line 5: Out of memory");
    EXPECT_FALSE(HasWorkFolder(dir));
}

} // namespace
} // namespace vell
