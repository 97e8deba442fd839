// Building, showing and closing the main window inside a running program (offscreen), without the process
// start: the part of the start-up the editor's own code decides.
#include "editor/shell/FormMain.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_FormMainCreateAndShow(benchmark::State& state) {
    QTemporaryDir scratch;
    ::setenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral("config")).toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", scratch.filePath(QStringLiteral("data")).toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "bench_formmain";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    vell::LangManager = std::make_unique<vell::TLangManager>();
    vell::LangManager->LoadGlobalTexts();
    vell::WriteSettingString("Common", "BackupFolder",
                             scratch.filePath(QStringLiteral("backup")).toStdString());
    for (auto _ : state) {
        vell::TFormMain form;
        form.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(form.Created());
        state.PauseTiming();
        form.hide();
        state.ResumeTiming();
    }
    vell::LangManager.reset();
}
BENCHMARK(BM_FormMainCreateAndShow)->Unit(benchmark::kMillisecond);

} // namespace
