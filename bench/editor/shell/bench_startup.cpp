// Time from starting the Vell process to its main window being shown (offscreen platform, fresh
// settings and data folders each run), including loading, the language files and the whole start-up.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_VellStartToWindowShown(benchmark::State& state) {
    int argc = 1;
    char name[] = "bench_startup";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The program is expected in the same folder as this benchmark. applicationDirPath needs the
    // application object above.
    const QString vell = QCoreApplication::applicationDirPath() + QStringLiteral("/Vell");
    for (auto _ : state) {
        // Preparing the folders, the settings and the environment is kept out of the measured
        // time.
        state.PauseTiming();
        // Declared before the process, so it is destroyed after it: the folder is removed only
        // when the QProcess object is gone.
        QTemporaryDir scratch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* sub : {"config", "data", "run"})
            QDir().mkpath(scratch.filePath(QString::fromLatin1(sub)));
        // The XDG rules ask for a runtime folder that only its owner can enter, hence read, write
        // and execute for the owner alone.
        QFile::setPermissions(scratch.filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("HOME"), scratch.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VELL_BENCH_EXIT_ON_SHOW"), QStringLiteral("1"));
        // QFile::open does not create missing folders, so the settings folder has to exist first.
        QDir().mkpath(scratch.filePath(QStringLiteral("config/QUARROW")));
        QFile conf(scratch.filePath(QStringLiteral("config/QUARROW/Vell.conf")));
        if (conf.open(QIODevice::WriteOnly)) conf.write("[Common]\nBackupFolder=/tmp/vell_bench_backup\n");
        conf.close();
        QProcess process;
        process.setProcessEnvironment(env);
        state.ResumeTiming();

        process.start(vell, {});
        bool shown = false;
        // Each wait lasts up to 30 seconds and returns false on a timeout or when the process
        // ends, so a program that fails to start ends the loop with shown still false.
        while (!shown && process.waitForReadyRead(30000))
            shown = process.readAll().contains("shown");

        state.PauseTiming();
        // The program's exit is waited for off the clock, so that one run is over before the next
        // begins.
        process.waitForFinished(30000);
        if (!shown) state.SkipWithError("Vell did not show its main window");
        state.ResumeTiming();
    }
}
// A fixed count replaces the library's own search for one: ten starts, each with its own folders.
BENCHMARK(BM_VellStartToWindowShown)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
