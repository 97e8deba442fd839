// The watchdog of a quit signal: a program whose interface thread does not take the signal up in time
// still ends, by that signal, with its work folder gone and a word on standard error naming each document
// whose unsaved work is lost; one that takes it up in time is left to end its own way.
#include "platform/QuitSignals.h"

#include "../support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// A rescue that writes its copies without the window's close (the display lost) notes its progress: one
// that goes on making progress is never cut off, however long it takes, and one that stops making any is
// ended after the grace, saying that its copies stalled and naming what is left.
TEST(QuitWatchdog, ARescueMakingProgressIsNotCutOff) {
    test::TempDir dir;
    for (const bool stalls : {false, true}) {
        SCOPED_TRACE(stalls ? "stalls" : "goes on");
        const std::string folder = dir.File(stalls ? "work_B" : "work_A");
        fs::create_directories(folder);
        const std::string said = dir.File(stalls ? "err_B" : "err_A");
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            InstallQuitSignalHandlers();
            TQuitWatchdog watchdog(std::chrono::milliseconds(2000), folder, "too late", "lost: %s", "stalled");
            PublishUnsavedWork({"a.png", "b.png", "c.png"});
            RequestQuit(SIGHUP);
            NoteQuitProgress();
            // Copies that take longer all together than the grace allows from the signal.
            for (const char* rest : {"b.png", "c.png"}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(900));
                PublishUnsavedWork({rest});
                NoteQuitProgress();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            if (stalls) std::this_thread::sleep_for(std::chrono::seconds(8));
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!stalls) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
            EXPECT_TRUE(fs::exists(folder));
            EXPECT_EQ(test::ReadFileBytes(said), "");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
            EXPECT_FALSE(fs::exists(folder));
            EXPECT_EQ(test::ReadFileBytes(said), "stalled\nlost: c.png\n");
        }
    }
}

// The handler leaves errno as the interrupted code had it, also when the pipe is full and its write fails
// with EAGAIN; and the pipe is one for the process's life: installing again gives the same one, and
// removing the handlers does not close it.
TEST(QuitSignals, TheHandlerKeepsErrnoAndThePipeStaysOpen) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int pipe = InstallQuitSignalHandlers();
        if (pipe < 0) ::_exit(10);
        // Filled until the handler's write can only fail.
        for (int i = 0; i < 200000; ++i)
            std::raise(SIGTERM);
        errno = ENOTDIR;
        std::raise(SIGTERM);
        if (errno != ENOTDIR) ::_exit(11);
        if (QuitSignalNumber() != SIGTERM) ::_exit(12);
        RemoveQuitSignalHandlers();
        if (::fcntl(pipe, F_GETFD) < 0) ::_exit(13);
        if (InstallQuitSignalHandlers() != pipe || QuitSignalNumber() != 0) ::_exit(14);
        // Emptied at the install: nothing from before wakes the reader.
        char byte = 0;
        if (::read(pipe, &byte, 1) != -1) ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The program asking itself to end (its window is gone) is seen as the signal everywhere: the number, the
// pipe's byte and the watchdog's wait; it is known as a request until a real signal comes, and it does not
// hide one that came first.
TEST(QuitSignals, ARequestIsSeenAsTheSignalAndARealSignalOverrulesIt) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int pipe = InstallQuitSignalHandlers();
        if (pipe < 0) ::_exit(10);
        RequestQuit(SIGHUP);
        char byte = 0;
        if (QuitSignalNumber() != SIGHUP || !QuitWasRequested()) ::_exit(11);
        if (::read(pipe, &byte, 1) != 1) ::_exit(12);
        if (!WaitQuitSignal()) ::_exit(13);
        std::raise(SIGTERM);
        if (QuitSignalNumber() != SIGTERM || QuitWasRequested()) ::_exit(14);
        RequestQuit(SIGHUP);
        if (QuitSignalNumber() != SIGTERM || QuitWasRequested()) ::_exit(15);
        InstallQuitSignalHandlers();
        if (QuitSignalNumber() != 0 || QuitWasRequested()) ::_exit(16);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Handlers installed and removed again and again while another thread is hit by signal after signal:
// the handler never writes to a number that meanwhile belongs to a file opened here. The signals are
// ignored between the cycles (the action in place before the install comes back), so the storm cannot end
// the process.
TEST(QuitSignals, InstallAndRemoveUnderASignalStormWriteToNoOtherFile) {
    test::TempDir dir;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGTERM, SIG_IGN);
        std::atomic<bool> stop{false};
        std::thread storm([&stop] {
            while (!stop.load())
                ::pthread_kill(::pthread_self(), SIGTERM);
        });
        int bad = 0;
        for (int cycle = 0; cycle < 3000 && bad == 0; ++cycle) {
            InstallQuitSignalHandlers();
            RemoveQuitSignalHandlers();
            const std::string name = dir.File("f" + std::to_string(cycle % 8));
            const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0) ::_exit(20);
            struct stat st {};
            for (int look = 0; look < 20 && bad == 0; ++look)
                if (::fstat(fd, &st) == 0 && st.st_size != 0) bad = 1;
            ::close(fd);
        }
        stop = true;
        storm.join();
        ::_exit(bad == 0 ? 0 : 21);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace vell
