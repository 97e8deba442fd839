// The layer panel made again from a stack of 50 layers of 4096 x 4096 (8 bits, so the stack stays near
// 800 MB): one row per layer with its marks and a thumbnail sampled from the whole layer, as after every
// add, delete, move or combine.
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/LayerCommandSupport.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "widgets/LayerPanel.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace vell;

constexpr int32_t LayerCount = 50;

struct TBenchLayers {
    QTemporaryDir Scratch;
    std::unique_ptr<QApplication> App;
    std::unique_ptr<TFormMain> Form;
    TFormEdit* Window = nullptr;

    TBenchLayers() {
        ::setenv("XDG_CONFIG_HOME", Scratch.filePath(QStringLiteral("config")).toUtf8().constData(), 1);
        ::setenv("XDG_DATA_HOME", Scratch.filePath(QStringLiteral("data")).toUtf8().constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "bench_layers";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        InstallEditorCommands();
        LangManager = std::make_unique<TLangManager>();
        LangManager->LoadGlobalTexts();
        WriteSettingString("Common", "BackupFolder",
                           Scratch.filePath(QStringLiteral("backup")).toStdString());
        Form = std::make_unique<TFormMain>();
        Form->show();
        Window = Form->NewEditWindow();
        Window->NewImage(4096, 4096, 8);
        TFastLayerList& stack = *Window->CurrentLayers();
        while (stack.Count() < LayerCount)
            stack.AddLayer(true, true);
        Form->ActionListUpdate();
    }
    ~TBenchLayers() {
        Form.reset();
        LangManager.reset();
    }
};

TBenchLayers& Bench() {
    static TBenchLayers* bench = new TBenchLayers();
    return *bench;
}

void BM_RebuildLayerRows50x4096(benchmark::State& state) {
    TBenchLayers& b = Bench();
    for (auto _ : state) {
        layercmd::RebuildLayerRows(*b.Form, *b.Window, LayerCount - 1);
        // The old rows go as the event loop would let them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["rows"] = b.Form->LayerListBox()->GetCount();
}
BENCHMARK(BM_RebuildLayerRows50x4096)->Unit(benchmark::kMillisecond);

} // namespace
