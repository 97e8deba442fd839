#include "services/SingleInstance.h"

#include "TestSupport.h"
#include "helpers/ScopedEnv.h"
#include "services/MessageSeam.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
    void StartFirst(int delayMs, const char* line) {
        First.setProgram(VELL_INSTANCE_HELPER);
        First.setArguments({"first", QString::fromStdString(Out()), QString::number(delayMs)});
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

TEST(CommandLine, SwitchesStayRelativePathsBecomeAbsolute) {
    const std::vector<std::string> args{"a.png",        "../up/b.gif",  "./sub/",
                                        "/abs/c.vel",   "/japanese",    "/english",
                                        "-cscript.txt", "/cscript.txt", "/JAPANESE.png"};
    EXPECT_EQ(
        MakeHandOverArgs(args, "/home/u/pics"),
        (std::vector<std::string>{"/home/u/pics/a.png", "/home/u/up/b.gif", "/home/u/pics/sub/", "/abs/c.vel",
                                  "/japanese", "/english", "-cscript.txt", "/cscript.txt", "/JAPANESE.png"}));
    EXPECT_TRUE(IsCommandLineSwitch("/cscript.txt"));
    EXPECT_FALSE(IsCommandLineSwitch("/JAPANESE.png"));
    test::TempDir dir;
    if (dir.Path().starts_with("/c")) {
        EXPECT_FALSE(IsCommandLineSwitch(dir.Path()));
    }

    EXPECT_EQ(JoinCommandLine({"a", "/english", "b c"}), "a\r\n/english\r\nb c");
    EXPECT_EQ(SplitCommandLine(std::string_view("a\r\nb\rc\n\nd\0e\r\nf", 16)),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(SplitCommandLine("").empty());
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
    EXPECT_EQ(test::ReadFileBytes(Out()), Work.Path() + "/pics/a b.png\n/japanese\n" + parent + "/x.gif\n");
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
    EXPECT_EQ(test::ReadFileBytes(Out()), "/tmp/y.png\n");
}

TEST_F(SingleInstanceTest, NoServerGivesAClearMessage) {
    auto mutex = CreateInstanceMutex(InstanceMutexName);
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(CreateInstanceMutex(InstanceMutexName));
    EXPECT_TRUE(SendCommandLine({}, InstanceMutexName, 300)) << "nothing to hand over";
    EXPECT_TRUE(Messages.empty());
    EXPECT_FALSE(SendCommandLine({"a.png"}, InstanceMutexName, 300));
    EXPECT_EQ(Messages.size(), 1u);
    ReleaseInstanceMutex(mutex);
    EXPECT_TRUE(CreateInstanceMutex(InstanceMutexName));
}

} // namespace
} // namespace vell
