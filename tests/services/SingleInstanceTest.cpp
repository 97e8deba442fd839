#include "services/SingleInstance.h"

#include "TestSupport.h"
#include "helpers/ScopedEnv.h"
#include "services/MessageSeam.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vell {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBoxHandler = [this](const std::string& text, const std::string&, TMessageIcon,
                                   TMessageButtons) {
            Messages.push_back(text);
            return int32_t(mrOk);
        };
    }
    void TearDown() override { MessageBoxHandler = nullptr; }

    // Starts the helper as the first instance and waits until it reached line ("locked", "listening").
    // busyMs: how long it is busy (a long load on its loop) once it has the names.
    // count: how many hand-overs it takes before it writes them and ends.
    void StartFirst(int delayMs, const char* line, int busyMs = 0, int count = 1) {
        First.setProgram(VELL_INSTANCE_HELPER);
        First.setArguments({"first", QString::fromStdString(Out()), QString::number(delayMs),
                            QString::number(busyMs), QString::number(count)});
        First.start();
        ASSERT_TRUE(First.waitForStarted());
        ASSERT_TRUE(First.waitForReadyRead(10000));
        ASSERT_EQ(First.readLine().trimmed().toStdString(), "locked");
        if (std::string(line) == "listening") {
            ASSERT_TRUE(First.canReadLine() || First.waitForReadyRead(10000));
            ASSERT_EQ(First.readLine().trimmed().toStdString(), "listening");
        }
    }
    // Runs the helper as the second instance in folder with args; returns its exit code.
    int RunSecond(const std::string& folder, const QStringList& args) {
        QProcess second;
        second.setProgram(VELL_INSTANCE_HELPER);
        second.setArguments(QStringList{"second"} + args);
        second.setWorkingDirectory(QString::fromStdString(folder));
        second.start();
        EXPECT_TRUE(second.waitForFinished(20000));
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }
    std::string Out() const { return Work.File("received.txt"); }
    int FirstExitCode() {
        EXPECT_TRUE(First.waitForFinished(20000));
        return First.exitCode();
    }

    test::TempDir Runtime;
    test::ScopedEnv RuntimeHome{"XDG_RUNTIME_DIR", Runtime.Path()};
    test::TempDir Work;
    QProcess First;
    std::vector<std::string> Messages;
};

// The names as the running editor gets them: absolute, each naming the file the system opens from the
// sender's folder ("ln/.." is the folder above the link's target), switches as they were.
TEST(CommandLine, SwitchesStayNamesBecomeWhatTheSystemOpens) {
    test::TempDir dir;
    fs::create_directories(dir.File("files"));
    fs::create_directories(dir.File("elsewhere/sub"));
    fs::create_directory_symlink("../elsewhere/sub", dir.File("files/ln"));
    const std::string real = fs::canonical(dir.Path()).string();
    const std::string files = real + "/files";
    const std::vector<std::string> args{"ln/../target.png", "a.png",        "./sub/",      "../up/b.gif",
                                        "none/../x.png",    "/abs/c.vel",   "/japanese",   "/english",
                                        "-cscript.txt",     "/cscript.txt", "/JAPANESE.png", "d\xe9j\xe0\n.png"};
    EXPECT_EQ(MakeHandOverArgs(args, files),
              (std::vector<std::string>{real + "/elsewhere/target.png", files + "/a.png", files + "/sub",
                                        real + "/up/b.gif", files + "/none/../x.png", "/abs/c.vel", "/japanese",
                                        "/english", "-cscript.txt", "/cscript.txt", "/JAPANESE.png",
                                        files + "/d\xe9j\xe0\n.png"}));
    EXPECT_TRUE(IsCommandLineSwitch("/cscript.txt"));
    EXPECT_FALSE(IsCommandLineSwitch("/JAPANESE.png"));
    if (dir.Path().starts_with("/c")) {
        EXPECT_FALSE(IsCommandLineSwitch(dir.Path()));
    }
}

// The message carries each name whole, whatever bytes it holds; a part of one is no message.
TEST(CommandLine, HandOverMessageKeepsEveryByte) {
    const std::vector<std::string> args{"/a\nb.png", "/c\r\nd.png", "/english", "/\xff\xfe.png", "/e\rf"};
    const std::string message = PackHandOver(args);
    EXPECT_EQ(UnpackHandOver(message), args);
    EXPECT_EQ(UnpackHandOver(message + "trailing"), args);
    for (size_t cut : {size_t(0), size_t(3), message.size() - 1})
        EXPECT_EQ(UnpackHandOver(std::string_view(message).substr(0, cut)), std::nullopt) << cut;
    EXPECT_EQ(PackHandOver({"", "/x", ""}), std::string("/x\0\0", 4)) << "empty arguments name nothing";
    EXPECT_EQ(UnpackHandOver(std::string("\0", 1)), std::vector<std::string>{});
    EXPECT_EQ(UnpackHandOver("no end at all"), std::nullopt);
}

TEST(PeerCheck, OnlyTheSameUser) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(PeerIsUser(fds[0], ::geteuid()));
    EXPECT_FALSE(PeerIsUser(fds[0], ::geteuid() + 1));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(SingleInstanceTest, SecondStartRetriesUntilTheFirstListens) {
    // The first holds the lock but listens only after a second: the second must wait for it.
    StartFirst(1500, "locked");
    fs::create_directories(Work.File("pics"));
    EXPECT_EQ(RunSecond(Work.Path(), {"pics/a b.png", "/japanese", "../x.gif"}), 0);
    EXPECT_EQ(FirstExitCode(), 0);
    const std::string parent = fs::path(Work.Path()).parent_path().string();
    EXPECT_EQ(test::ReadFileBytes(Out()), Work.Path() + "/pics/a b.png" + '\0' + "/japanese" + '\0' + parent +
                                              "/x.gif" + '\0');
}

// Through the sender and the server as the editor runs them: names with line breaks and bytes that are not
// UTF-8 arrive whole and absolute, and the second start is answered as soon as they are there although the
// first then stays busy for longer than the sender waits for any answer.
TEST_F(SingleInstanceTest, NamesArriveWholeAndAreAcknowledgedOnReceipt) {
    StartFirst(0, "listening", 7000);
    fs::create_directories(Work.File("pics/elsewhere/sub"));
    fs::create_directory_symlink("elsewhere/sub", Work.File("pics/ln"));
    const std::string here = fs::current_path().string();
    fs::current_path(Work.File("pics"));
    const bool sent = SendCommandLine({"a\nb.png", "\r\n", "/english", "d\xe9j\xe0\xff.png", "ln/../t.png"});
    fs::current_path(here);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(FirstExitCode(), 0);
    const std::string pics = fs::canonical(Work.File("pics")).string();
    EXPECT_EQ(test::ReadFileBytes(Out()), pics + "/a\nb.png" + '\0' + pics + "/\r\n" + '\0' + "/english" + '\0' +
                                              pics + "/d\xe9j\xe0\xff.png" + '\0' + pics + "/elsewhere/t.png" +
                                              '\0');
}

// A start that hands its files over while the running editor is still busy with an earlier hand-over (a
// long load on its loop, longer than a sender waits for any answer) is answered all the same, and its
// names come after the earlier ones.
TEST_F(SingleInstanceTest, AHandOverDuringALongLoadIsAnsweredAndQueued) {
    StartFirst(0, "listening", 8000, 2);
    EXPECT_EQ(RunSecond(Work.Path(), {"big.png"}), 0);
    ASSERT_TRUE(First.canReadLine() || First.waitForReadyRead(10000));
    ASSERT_EQ(First.readLine().trimmed().toStdString(), "busy");
    EXPECT_EQ(RunSecond(Work.Path(), {"late.png", "later.png"}), 0);
    EXPECT_EQ(FirstExitCode(), 0);
    EXPECT_EQ(test::ReadFileBytes(Out()), Work.File("big.png") + '\0' + Work.File("late.png") + '\0' +
                                              Work.File("later.png") + '\0');
}

// A running editor that does not answer (stopped) or no server at all: the quit signal's pipe ends the
// wait at once, without the box, however long the wait would still be.
TEST_F(SingleInstanceTest, AQuitSignalEndsTheWaitWithoutABox) {
    int quit[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, quit), 0);
    {
        // No server: the pause between attempts.
        auto mutex = CreateInstanceMutex(InstanceMutexName);
        ASSERT_TRUE(mutex);
        std::thread signal([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_EQ(::write(quit[1], "x", 1), 1);
        });
        EXPECT_FALSE(SendCommandLine({"/tmp/a.png"}, InstanceMutexName, 60000, quit[0]));
        signal.join();
        EXPECT_TRUE(Messages.empty());
        char byte;
        ASSERT_EQ(::read(quit[0], &byte, 1), 1);
    }
    // Connected to a server that never answers.
    StartFirst(0, "listening");
    ASSERT_EQ(::kill(static_cast<pid_t>(First.processId()), SIGSTOP), 0);
    // Stopped only once each of its threads has come to the signal, which on a loaded machine can be
    // after the serving thread has answered another call.
    for (int i = 0; i < 1000 && !test::AllThreadsStopped(First.processId()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(test::AllThreadsStopped(First.processId()));
    std::thread signal([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(::write(quit[1], "x", 1), 1);
    });
    // Without the pipe this waits its full time and then says so in a box.
    EXPECT_FALSE(SendCommandLine({"/tmp/a.png"}, InstanceMutexName, 60000, quit[0]));
    signal.join();
    EXPECT_TRUE(Messages.empty());
    ::kill(static_cast<pid_t>(First.processId()), SIGKILL);
    ::kill(static_cast<pid_t>(First.processId()), SIGCONT);
    First.waitForFinished(10000);
    ::close(quit[0]);
    ::close(quit[1]);
}

TEST_F(SingleInstanceTest, OwnerOnlySizeCapAndOtherUsers) {
    StartFirst(0, "listening");
    const std::string folder = InstanceFolder();
    const std::string socketPath = InstanceServerPath(InstanceMutexName);
    ASSERT_EQ(folder, Runtime.Path() + "/Vellumar/");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Too long a message is cut off, and the server goes on serving.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string chunk(64 * 1024, 'x');
    int64_t sent = 0;
    while (sent < 2 * MaxHandOverSize) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += n;
    }
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    EXPECT_LT(sent, 2 * MaxHandOverSize) << "the server stopped reading";

    if (::geteuid() == 0) {
        // Another user cannot even reach the socket.
        EXPECT_EXIT(
            {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(4);
                const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
                std::_Exit(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 1
                                                                                                        : 0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_EQ(RunSecond("/", {"/tmp/y.png"}), 0);
    EXPECT_EQ(FirstExitCode(), 0);
    EXPECT_EQ(test::ReadFileBytes(Out()), std::string("/tmp/y.png\0", 11));
}

// An editor ending on a quit signal takes nothing more, before its interface thread has even seen the
// signal: the sender learns that its names were not taken (nothing is delivered), keeps trying, and takes
// the lock itself once the ending editor lets it go, without a box: it is the running editor then.
TEST_F(SingleInstanceTest, AStartRefusedByAnEndingEditorTakesTheLockItLetsGo) {
    First.setProgram(VELL_INSTANCE_HELPER);
    First.setArguments({"ending", QString::fromStdString(Out()), "1000"});
    First.start();
    ASSERT_TRUE(First.waitForReadyRead(10000));
    ASSERT_EQ(First.readLine().trimmed().toStdString(), "ending");
    EXPECT_EQ(SendHandOver({"/tmp/refused.png"}), hoRefused);
    std::unique_ptr<TInstanceMutex> taken;
    EXPECT_FALSE(SendCommandLine({"/tmp/refused.png"}, InstanceMutexName, 20000, -1, &taken));
    EXPECT_TRUE(taken);
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(FirstExitCode(), 0);
    EXPECT_FALSE(fs::exists(Out())) << test::ReadFileBytes(Out());
}

// A plain start asks the running editor as a start with files does: one that takes files acknowledges it
// and gets nothing to open (the start ends), one that is ending refuses it, and the start then takes the lock
// it lets go and is the running editor, without a box either way.
TEST_F(SingleInstanceTest, APlainStartIsAnsweredOrTakesTheLockOfAnEndingEditor) {
    StartFirst(0, "listening");
    EXPECT_EQ(SendHandOver({}), hoSent);
    EXPECT_EQ(RunSecond(Work.Path(), {}), 0);
    // The next hand-over with a name is the one it delivers: the plain starts' gave it nothing.
    EXPECT_EQ(RunSecond(Work.Path(), {"after.png"}), 0);
    EXPECT_EQ(FirstExitCode(), 0);
    EXPECT_EQ(test::ReadFileBytes(Out()), Work.File("after.png") + '\0');

    fs::remove(Out());
    First.setProgram(VELL_INSTANCE_HELPER);
    First.setArguments({"ending", QString::fromStdString(Out()), "1000"});
    First.start();
    ASSERT_TRUE(First.waitForReadyRead(10000));
    ASSERT_EQ(First.readLine().trimmed().toStdString(), "ending");
    EXPECT_EQ(SendHandOver({}), hoRefused);
    std::unique_ptr<TInstanceMutex> taken;
    EXPECT_FALSE(SendCommandLine({}, InstanceMutexName, 20000, -1, &taken));
    EXPECT_TRUE(taken);
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(FirstExitCode(), 0);
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(SingleInstanceTest, NoServerGivesAClearMessage) {
    auto mutex = CreateInstanceMutex(InstanceMutexName);
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(CreateInstanceMutex(InstanceMutexName));
    // A plain start hands nothing over, but it does not end without a word either.
    EXPECT_FALSE(SendCommandLine({}, InstanceMutexName, 300));
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_FALSE(SendCommandLine({"a.png"}, InstanceMutexName, 300));
    EXPECT_EQ(Messages.size(), 2u);
    ReleaseInstanceMutex(mutex);
    EXPECT_TRUE(CreateInstanceMutex(InstanceMutexName));
}

} // namespace
} // namespace vell
