// The browser program itself, started as the desktop starts it: ending the session (SIGTERM, SIGINT,
// SIGHUP) closes it as File > Exit does, so its settings are written, and then it ends by the signal
// (status 128 + the signal), so whoever sent it sees that it did end the program.
#include "BrowseTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vell {
namespace {

using test::TempDir;

TEST(BrowseProgram, QuitSignalsCloseTheWindowAndSaveTheSettings) {
    test::BrowserEnvironment();
    const struct {
        const char* Signal;
        int Status;
    } cases[] = {{"TERM", 143}, {"INT", 130}, {"HUP", 129}};
    for (const auto& [signal, status] : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir.File("pictures"));
        test::WriteBmp(dir.File("pictures/one.bmp"), 8, 8);
        // Signalled once its handlers are in place (the caught signals in its status), which is after
        // the window was made: before that the default would end it.
        const std::string command =
            "cd '" + dir.Path() + "'; env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_DATA_HOME='" +
            dir.File("data") + "' XDG_CONFIG_HOME='" + dir.File("config") + "' '" VELL_BIN_DIR "/VellBrowse' '" +
            dir.File("pictures") +
            "' 2>err.txt & pid=$!\n"
            "caught() { sed -n 's/^SigCgt:[[:space:]]*//p' /proc/$pid/status 2>/dev/null; }\n"
            "for i in $(seq 600); do c=$(caught); [ -n \"$c\" ] && [ $(( 0x$c & 0x4000 )) -ne 0 ] && break; "
            "sleep 0.05; done\n"
            "kill -" +
            std::string(signal) + " $pid; wait $pid; echo \"exit $?\"\n";
        const std::string out = test::RunCommand(command);
        EXPECT_NE(out.find("exit " + std::to_string(status) + "\n"), std::string::npos) << signal << ": " << out;
        const std::string settings = test::ReadFileBytes(dir.File("config/QUARROW/Vell.conf"));
        EXPECT_NE(settings.find("Path=" + dir.File("pictures")), std::string::npos) << signal << ": " << settings;
    }
}

} // namespace
} // namespace vell
