// The watchdog of a quit signal: a program whose interface thread does not take the signal up in time
// still ends, by that signal, with its work folder gone and a word on standard error naming each document
// whose unsaved work is lost; one that takes it up in time is left to end its own way.
#include "platform/QuitSignals.h"

#include "../support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace vell {
namespace {

namespace fs = std::filesystem;

TEST(QuitWatchdog, ASignalNotTakenUpInTimeEndsTheProgramByIt) {
    test::TempDir dir;
    for (const bool takenUp : {false, true}) {
        SCOPED_TRACE(takenUp ? "taken up" : "not taken up");
        const std::string folder = dir.File(takenUp ? "work_B" : "work_A");
        fs::create_directories(folder);
        test::WriteFileBytes(folder + "/1.und", "undo");
        const std::string said = dir.File(takenUp ? "err_B" : "err_A");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            InstallQuitSignalHandlers();
            TQuitWatchdog watchdog(std::chrono::milliseconds(200), folder, "too late", "lost: %s");
            // Published by the interface thread as it goes; the watchdog reads the last list.
            PublishUnsavedWork({"first.png"});
            PublishUnsavedWork({"/pictures/a b.png", "NewImage"});
            std::raise(SIGTERM);
            if (takenUp) watchdog.Begun();
            // An interface thread busy with something of its own.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (takenUp) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
            EXPECT_TRUE(fs::exists(folder));
            EXPECT_EQ(test::ReadFileBytes(said), "");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_EQ(test::ReadFileBytes(said), "too late\nlost: /pictures/a b.png\nlost: NewImage\n");
        }
    }
}

} // namespace
} // namespace vell
