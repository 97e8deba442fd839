// Plays an editor for the single-instance tests.
//   first <out-file> <delay-ms> [<busy-ms> [<count>]]: takes the instance lock, waits delay-ms (still
//     starting), listens, and on the first hand-over it receives says "busy" and stays busy busy-ms on its
//     loop (a long load); after count hand-overs (default 1) it writes their arguments in the order taken
//     to out-file (each followed by a zero byte) and ends.
//   ending <out-file> <let-go-ms>: takes the lock and listens, then receives a quit signal (as an editor
//     that is ending) and says "ending"; lets the lock go after let-go-ms and ends 3 s later. What it is
//     handed meanwhile goes to out-file.
//   second <args...>: hands args over to the first and ends; exit code 0 when they were taken.
// "locked" and "listening" are printed as the first reaches those points.
#include "platform/QuitSignals.h"
#include "platform/Stream.h"
#include "services/SingleInstance.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vell;

namespace {

void Say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

int RunFirst(QCoreApplication& app, const std::string& outFile, int delayMs, int busyMs, int count) {
    InstanceMutex = CreateInstanceMutex(InstanceMutexName);
    if (!InstanceMutex) return 2;
    Say("locked");
    QThread::msleep(static_cast<unsigned long>(delayMs));
    TInstanceServer server;
    std::string text;
    int taken = 0;
    server.OnCommandLine = [&](const std::vector<std::string>& lines) {
        if (taken++ == 0) {
            Say("busy");
            QThread::msleep(static_cast<unsigned long>(busyMs));
        }
        for (const std::string& line : lines)
            text += line + '\0';
        if (taken < count) return;
        TSafeFileStream out(outFile);
        out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        out.Commit();
        app.quit();
    };
    if (!server.Listen()) return 3;
    Say("listening");
    QTimer::singleShot(30000, &app, [&app] { app.exit(4); });
    const int code = app.exec();
    ReleaseInstanceMutex(InstanceMutex);
    return code;
}

int RunEnding(QCoreApplication& app, const std::string& outFile, int letGoMs) {
    InstanceMutex = CreateInstanceMutex(InstanceMutexName);
    if (!InstanceMutex) return 2;
    TInstanceServer server;
    server.OnCommandLine = [&](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines)
            text += line + '\0';
        TSafeFileStream out(outFile);
        out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        out.Commit();
    };
    if (!server.Listen()) return 3;
    InstallQuitSignalHandlers();
    std::raise(SIGTERM);
    Say("ending");
    QTimer::singleShot(letGoMs, &app, [] { ReleaseInstanceMutex(InstanceMutex); });
    QTimer::singleShot(letGoMs + 3000, &app, [&app] { app.quit(); });
    const int code = app.exec();
    RemoveQuitSignalHandlers();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "first" && argc >= 4 && argc <= 6)
        return RunFirst(app, argv[2], std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 0,
                        argc == 6 ? std::atoi(argv[5]) : 1);
    if (mode == "ending" && argc == 4) return RunEnding(app, argv[2], std::atoi(argv[3]));
    if (mode == "second") {
        InstanceMutex = CreateInstanceMutex(InstanceMutexName);
        if (InstanceMutex) return 5; // no first instance is running
        return SendCommandLine(std::vector<std::string>(argv + 2, argv + argc)) ? 0 : 1;
    }
    return 64;
}
