// The detail list's sort: 10,000 and 100,000 rows by each of the nine columns on the stored numbers
// (every row loaded), and 10,000 real files by size with nothing loaded, where only each file's status
// is read and nothing is decoded on the interface thread.
#include "browser/ThumbListModel.h"
#include "browser/Thumbnail.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

namespace {

using namespace vell;

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench_detail_sort";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// rows thumbnails in 50 folders with loaded-looking numbers.
std::unique_ptr<TThumbList> LoadedList(int32_t rows) {
    auto list = std::make_unique<TThumbList>();
    std::mt19937 random(7);
    const char* exts[] = {".png", ".bmp", ".gif", ".jpg", ".vel", ".tga"};
    for (int32_t i = 0; i < rows; ++i) {
        const std::string path = "/pictures/folder" + std::to_string(random() % 50) + "/Picture " +
                                 std::to_string(random() % 1000000) + exts[random() % 6];
        TThumbnail* t = list->Add(path);
        t->FileSize = 1000 + random() % 5000000;
        t->Date = 1700000000000LL + random() % 100000000;
        t->Width = 1 + random() % 4000;
        t->Height = 1 + random() % 4000;
        t->Bpp = 24;
        t->FrameCount = 1 + random() % 3;
        t->Tried = true;
    }
    return list;
}

void BM_SortLoadedRows(benchmark::State& state) {
    App();
    const auto column = static_cast<int>(state.range(0));
    const auto list = LoadedList(static_cast<int32_t>(state.range(1)));
    TThumbListModel model;
    model.Rebuild(*list);
    bool ascending = true;
    for (auto _ : state) {
        model.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        ascending = !ascending;
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_SortLoadedRows)
    ->ArgsProduct({benchmark::CreateDenseRange(0, TThumbListModel::ColumnCount - 1, 1), {10000, 100000}})
    ->ArgNames({"column", "rows"})
    ->Unit(benchmark::kMillisecond);

// 10,000 files of varied sizes, none loaded: the first sort by size reads every file's status.
void BM_SortUnloadedFilesBySize(benchmark::State& state) {
    App();
    QTemporaryDir dir;
    std::mt19937 random(11);
    for (int32_t i = 0; i < 10000; ++i) {
        const std::string path = dir.filePath(QStringLiteral("p%1.png").arg(i)).toStdString();
        std::ofstream(path).put('x');
        std::filesystem::resize_file(path, 1 + random() % 100000);
    }
    TThumbList list;
    list.Rescan(dir.path().toStdString(), "*.png", false, 0, TThumbLoadParams{});
    TThumbListModel model;
    int64_t asked = 0;
    model.OnNeedDetails = [&asked](const std::vector<TThumbnail*>& rows) { asked += int64_t(rows.size()); };
    model.Rebuild(list);
    for (auto _ : state) {
        state.PauseTiming();
        // Forget what the last round read, so every round reads every file's status again.
        for (int32_t i = 0; i < list.Count(); ++i)
            list.Item(i)->Date = 0;
        model.sort(TThumbListModel::colName);
        state.ResumeTiming();
        model.sort(TThumbListModel::colSize);
    }
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list.Item(i)->Tried) state.SkipWithError("a thumbnail was loaded by the sort");
    if (asked != 0) state.SkipWithError("the size sort asked the loader for pictures");
    state.SetItemsProcessed(state.iterations() * list.Count());
}
BENCHMARK(BM_SortUnloadedFilesBySize)->Unit(benchmark::kMillisecond);

} // namespace
