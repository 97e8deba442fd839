// Plays an editor for the single-instance tests.
//   first <out-file> <delay-ms> [<busy-ms>]: takes the instance lock, waits delay-ms (still starting),
//     listens, and on the first hand-over it receives stays busy busy-ms (a long load), writes the
//     arguments to out-file (each followed by a zero byte) and ends.
//   second <args...>: hands args over to the first and ends; exit code 0 when they were taken.
// "locked" and "listening" are printed as the first reaches those points.
#include "platform/Stream.h"
#include "services/SingleInstance.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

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

int RunFirst(QCoreApplication& app, const std::string& outFile, int delayMs, int busyMs) {
    InstanceMutex = CreateInstanceMutex(InstanceMutexName);
    if (!InstanceMutex) return 2;
    Say("locked");
    QThread::msleep(static_cast<unsigned long>(delayMs));
    TInstanceServer server;
    server.OnCommandLine = [&](const std::vector<std::string>& lines) {
        QThread::msleep(static_cast<unsigned long>(busyMs));
        std::string text;
        for (const std::string& line : lines)
            text += line + '\0';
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "first" && (argc == 4 || argc == 5))
        return RunFirst(app, argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
    if (mode == "second") {
        InstanceMutex = CreateInstanceMutex(InstanceMutexName);
        if (InstanceMutex) return 5; // no first instance is running
        return SendCommandLine(std::vector<std::string>(argv + 2, argv + argc)) ? 0 : 1;
    }
    return 64;
}
