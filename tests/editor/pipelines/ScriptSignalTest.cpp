// The program in script mode stopped by SIGTERM or SIGINT while it saves in a loop: it stops between
// two lines, says so in the log, and leaves neither its work folder nor a save's temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ScriptTestSupport.h"
#include "TestSupport.h"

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
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir.File("data/Orvandel/Vellumar"), error))
            EXPECT_EQ(entry.path().filename().string().rfind("work_", 0), std::string::npos)
                << c.Signal << ": " << entry.path();
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << c.Signal << ": " << entry.path();
        EXPECT_GT(fs::file_size(dir.File("out.bmp")), 1500u * 1500u * 3u) << c.Signal;
    }
}

} // namespace
} // namespace vell
