// The folder walk and the rescan it feeds, on folders of 10,000 and 100,000 files: a rescan of a list
// whose thumbnails are all loaded (each file's stamp read again, nothing changed), the first rescan
// that makes every thumbnail, the search (words, a mask word and date bounds), and the same walk with
// the scanning window up from the first moment, whose extra time is what the window's updates cost.
#include "BenchApplication.h"
#include "browser/FormBrowse.h"
#include "browser/FormWait.h"
#include "browser/Thumbnail.h"
#include "services/Settings.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace vell;

using bench::EnsureApplication;

// A folder of files empty files, named as photos are, one in ten a ".txt"; made once per size.
const std::string& Folder(int32_t files) {
    struct TFolder {
        QTemporaryDir Dir;
        std::string Path = Dir.path().toStdString();
    };
    static std::map<int32_t, std::unique_ptr<TFolder>> folders;
    auto& folder = folders[files];
    if (!folder) {
        folder = std::make_unique<TFolder>();
        const char* words[] = {"cat", "dog", "sea", "city", "snow"};
        for (int32_t i = 0; i < files; ++i) {
            const std::string name = folder->Path + "/" + words[i % 5] + "_" + std::to_string(i) +
                                     (i % 10 == 9 ? ".txt"
                                      : i % 2     ? ".png"
                                                  : ".jpg");
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    return folder->Path;
}

TFolderSearch Search(int32_t files) {
    TFolderSearch search;
    search.Folder = Folder(files);
    search.Masks = ParseMasks("*.png;*.jpg;*.bmp");
    search.Limit = 1000000;
    return search;
}

void BM_RescanLoadedList(benchmark::State& state) {
    const auto files = static_cast<int32_t>(state.range(0));
    const std::string& folder = Folder(files);
    TThumbList list;
    list.Rescan(folder, "*.png;*.jpg", false, 0, TThumbLoadParams{});
    // As after loading: every thumbnail holds its file's stamp.
    for (int32_t i = 0; i < list.Count(); ++i) {
        TThumbnail& t = *list.Item(i);
        FileStamp(t.Path, t.Date, t.FileSize);
        t.Tried = true;
    }
    for (auto _ : state)
        list.Rescan(folder, "*.png;*.jpg", false, 0, TThumbLoadParams{});
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_RescanLoadedList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FirstRescan(benchmark::State& state) {
    const auto files = static_cast<int32_t>(state.range(0));
    const std::string& folder = Folder(files);
    for (auto _ : state) {
        TThumbList list;
        list.Rescan(folder, "*.png;*.jpg", false, 0, TThumbLoadParams{});
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_FirstRescan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state) {
    TFolderSearch search = Search(100000);
    search.Words = SearchWords("cat *_1*.png");
    if (state.range(0)) {
        // Date bounds read every candidate's status.
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        search.Since =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - std::chrono::hours(24)).count();
        search.Until = search.Since + 2 * 24 * 3600 * 1000LL;
    }
    for (auto _ : state) {
        TFolderScan scan(search);
        scan.Run();
        benchmark::DoNotOptimize(scan.Found.size());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    state.SetLabel(state.range(0) ? "words and dates" : "words");
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanPlain(benchmark::State& state) {
    const TFolderSearch search = Search(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        TFolderScan scan(search);
        scan.Run();
        benchmark::DoNotOptimize(scan.Found.size());
    }
}
BENCHMARK(BM_ScanPlain)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ScanInWindow(benchmark::State& state) {
    EnsureApplication();
    const TFolderSearch search = Search(static_cast<int32_t>(state.range(0)));
    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    for (auto _ : state) {
        const TScanOutcome outcome = TFormWait::Execute(search, &owner, false, std::chrono::milliseconds(0));
        benchmark::DoNotOptimize(outcome.Found.size());
    }
}
BENCHMARK(BM_ScanInWindow)->Arg(100000)->Unit(benchmark::kMillisecond);

// The window's rescan of its folder as a change in it brings: the walk, the list kept, and the view
// rebuilt and queued for the loader (which does not run here).
void BM_WindowRescan(benchmark::State& state) {
    EnsureApplication();
    const std::string& folder = Folder(static_cast<int32_t>(state.range(0)));
    // Every file listed, and no notice to wait for at the limit.
    WriteSettingInteger("Browse", "SearchMax", 100000);
    WriteSettingBool("Browse", "NotifyMax", false);
    TFormBrowse form(
        folder, [](TThumbnail&, const TThumbLoadParams&) {}, false);
    form.resize(900, 600);
    form.show();
    for (auto _ : state)
        form.FolderChanged();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WindowRescan)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
