// The open dialog's preview of large pictures: what reading one 4096 x 4096 PNG or JPEG costs the
// preview thread, and the longest time the window stops answering while the user holds Down through
// 20 such files (one step every 30 ms, as a key repeats).
#include <benchmark/benchmark.h>

#include "editor/dialogs/FilePreview.h"
#include "editor/dialogs/FormFileDialog.h"
#include "formats/GraphicClasses.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

using namespace vell;

namespace {

constexpr int Side = 4096;
constexpr int Steps = 20;

void EnsureApp() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_file_preview";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives until the program ends
    InitGraphicClasses();
}

// Lets the event loop run for ms.
void Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void PressDown(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// A folder per type with one picture and 19 links to it under other names, so the dialog walks 20
// different names without 20 copies on disk.
QString Folder(const char* ext) {
    static std::map<std::string, std::unique_ptr<QTemporaryDir>> dirs;
    auto& dir = dirs[ext];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        QImage picture(Side, Side, QImage::Format_RGB32);
        std::mt19937 random(7);
        for (int y = 0; y < Side; ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < Side; ++x)
                row[x] = qRgb((x >> 4) ^ (y >> 4), x & 0xFF, int(random() & 0x3F));
        }
        const QString first = dir->filePath(QStringLiteral("p00.") + ext);
        picture.save(first, nullptr, 90);
        for (int i = 1; i < Steps; ++i)
            QFile::link(first, dir->filePath(QStringLiteral("p%1.").arg(i, 2, 10, QLatin1Char('0')) + ext));
    }
    return dir->path();
}

void BM_PreviewDecode(benchmark::State& state, const char* ext) {
    EnsureApp();
    const std::string file = (Folder(ext) + QStringLiteral("/p00.") + ext).toStdString();
    for (auto _ : state) {
        TFilePreview preview = ReadFilePreview(file, QSize(120, 120));
        if (!preview.Shown) state.SkipWithError("the picture was not read");
        benchmark::DoNotOptimize(preview);
    }
}

// Holds Down in the open dialog's list and measures the longest gap between two turns of the event
// loop until the last file's preview has arrived.
void BM_InterfaceStallWhileBrowsing(benchmark::State& state, const char* ext) {
    EnsureApp();
    const QString folder = Folder(ext);
    double worstStall = 0, lastArrival = 0;
    for (auto _ : state) {
        TOpenVellDialog dialog;
        dialog.SetFilter(std::string("All|*.") + ext);
        dialog.SetInitialDir(folder.toStdString());
        dialog.show();
        auto* list = dialog.FileDialog()->findChild<QListView*>(QStringLiteral("listView"));
        QElapsedTimer wait;
        wait.start();
        while (list->model()->rowCount(list->rootIndex()) < Steps && wait.elapsed() < 10000)
            Pump(10);
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0, list->rootIndex()));
        Pump(50);
        const std::string last =
            (folder + QStringLiteral("/p%1.").arg(Steps - 1, 2, 10, QLatin1Char('0')) + ext).toStdString();
        QElapsedTimer clock;
        clock.start();
        qint64 previous = 0, stall = 0, nextStep = 30;
        int steps = 1;
        while (clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const qint64 now = clock.elapsed();
            stall = std::max(stall, now - previous);
            previous = now;
            if (steps < Steps && now >= nextStep) {
                PressDown(list);
                ++steps;
                nextStep += 30;
            }
            if (steps == Steps && dialog.Preview().Shown && dialog.Preview().FileName == last) break;
        }
        worstStall = std::max(worstStall, double(stall));
        lastArrival = double(clock.elapsed());
        if (dialog.Preview().FileName != last) state.SkipWithError("the last preview never arrived");
        dialog.reject();
    }
    state.counters["max_stall_ms"] = worstStall;
    state.counters["last_preview_ms"] = lastArrival;
}

BENCHMARK_CAPTURE(BM_PreviewDecode, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewDecode, jpg, "jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterfaceStallWhileBrowsing, png, "png")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_InterfaceStallWhileBrowsing, jpg, "jpg")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
