// The peak memory of the All Frames commands in the editor, as the menu runs them, on a document of 100
// frames of 1024 x 1024 at 24 bits (300 MiB of layer pixels): the command with its undo step, then Edit >
// Undo and Edit > Redo. Each figure is the rise of the process's peak resident memory over what it held
// before, in MiB and as a share of the document's layer pixels (the peak is reset before each action).
#include "BenchEditor.h"
#include "bench/BenchSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/FormConv.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "formats/UndoRecords.h"
#include "raster/DIBSurface.h"
#include "services/MessageSeam.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace {

using namespace vell;

constexpr int32_t Side = 1024;
constexpr int32_t FrameCount = 100;
constexpr double LayerMiB = double(Side) * Side * 3 * FrameCount / (1024.0 * 1024.0);
char ProgramName[] = "bench_all_frames_memory";

// The resident memory now, in MiB, after the peak has been set back to it.
double ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double PeakNow() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct TBenchAllFrames : bench::TBenchEditor {
    TDocumentWindow* Window = nullptr;

    TBenchAllFrames() : TBenchEditor(ProgramName) {
        RegisterUndoRecordIO();
        WorkFolder = Scratch.filePath(QStringLiteral("work")).toStdString() + "/";
        MessageBoxHandler = [](const std::string&, const std::string&, TMessageIcon, TMessageButtons) {
            return int32_t(mrYes);
        };
        Form->resize(1280, 800);
        Form->show();
        Window = Form->NewEditWindow();
    }

    // A new document in the one window (its history goes with the old one).
    void MakeDocument() {
        Window->Document()->ClearUndo();
        Window->NewImage(Side, Side, 24);
        TFrameList& doc = *Window->Document();
        std::mt19937 rng(42);
        for (int32_t f = 0; f < FrameCount; ++f) {
            TFrame* frame = f == 0 ? doc.GetFrameRaw(0) : doc.AddFrame(true);
            TFastLayerList& stack = *frame->Layers;
            bench::FillGrainyFrame(*stack.GetRealLayer(0)->GetSurface(), Side, f, rng);
            stack.Changed = true;
            stack.Refresh();
        }
        TFormEdit::Of(Window)->BindPanels();
        QCoreApplication::processEvents();
    }
};

TBenchAllFrames& Bench() {
    static TBenchAllFrames* bench = new TBenchAllFrames();
    return *bench;
}

// Runs the action with its dialog answered by answer (when given) and reports its peak rise.
double PeakOf(TActionId id, const std::function<void(QWidget*)>& answer = {}) {
    TBenchAllFrames& b = Bench();
    if (answer)
        QTimer::singleShot(0, [answer] {
            if (QWidget* modal = QApplication::activeModalWidget()) answer(modal);
        });
    const double before = ResetPeak();
    b.Form->ActionListUpdate();
    b.Form->ExecuteAction(id);
    return PeakNow() - before;
}

void RunWithUndo(benchmark::State& state, TActionId id, const std::function<void(QWidget*)>& answer = {}) {
    TBenchAllFrames& b = Bench();
    double command = 0, undo = 0, redo = 0, seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        b.MakeDocument();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        command = PeakOf(id, answer);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        undo = PeakOf(TActionId::actEditUndo);
        redo = PeakOf(TActionId::actEditRedo);
    }
    state.counters["command_s"] = seconds;
    state.counters["command_MiB"] = command;
    state.counters["undo_MiB"] = undo;
    state.counters["redo_MiB"] = redo;
    state.counters["worst_x_layers"] = std::max({command, undo, redo}) / LayerMiB;
}

void BM_GreyscaleTo8Bits(benchmark::State& state) {
    RunWithUndo(state, TActionId::actFormatGray);
}
BENCHMARK(BM_GreyscaleTo8Bits)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ColourDepth256(benchmark::State& state) {
    RunWithUndo(state, TActionId::actFormatFile, [](QWidget* form) {
        form->findChild<QRadioButton*>("Radio8")->setChecked(true);
        form->findChild<QRadioButton*>("RadioTypeD")->setChecked(true);
        form->findChild<QPushButton*>("BtnOk")->click();
    });
}
BENCHMARK(BM_ColourDepth256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Negative(benchmark::State& state) {
    RunWithUndo(state, TActionId::actFormatNega);
}
BENCHMARK(BM_Negative)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
