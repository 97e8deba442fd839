// The browser's loader on a folder of 2,000 mixed pictures (PNG and JPEG of 256 x 256 to 2048 x 2048,
// eight distinct files linked under 2,000 names): thumbnails per second as one thread and as the loader
// pool make them, the time from opening the window on the folder until the first screenful of cells is
// drawn, and the grid's repaint times while the folder loads. VELL_BENCH_THUMBS sets another file count
// (the document loader's runs take minutes at 2,000).
#include "browser/FormBrowse.h"
#include "browser/ThumbPaint.h"
#include "browser/Thumbnail.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "widgets/VellApplication.h"
#include "formats/GraphicClasses.h"
#include "formats/OpenDispatcher.h"
#include "formats/Png.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"

#include <fstream>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

using namespace vell;

struct TBenchFolder {
    QTemporaryDir Scratch;
    std::string Folder;
    int32_t Count = 2000;
};

TBenchFolder& Folder() {
    static TBenchFolder* folder = [] {
        auto* f = new TBenchFolder;
        if (const char* n = std::getenv("VELL_BENCH_THUMBS")) f->Count = std::max(1, std::atoi(n));
        for (const char* sub : {"config", "data", "run", "pictures"})
            std::filesystem::create_directories(f->Scratch.filePath(sub).toStdString());
        std::filesystem::permissions(f->Scratch.filePath("run").toStdString(),
                                     std::filesystem::perms::owner_all);
        ::setenv("XDG_CONFIG_HOME", f->Scratch.filePath("config").toUtf8().constData(), 1);
        ::setenv("XDG_DATA_HOME", f->Scratch.filePath("data").toUtf8().constData(), 1);
        ::setenv("XDG_RUNTIME_DIR", f->Scratch.filePath("run").toUtf8().constData(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "bench_thumbnails";
        static char* argv[] = {name, nullptr};
        new TVellApplication(argc, argv);
        InitGraphicClasses();
        RegisterFileReaders();
        RegisterPngFormat();
        f->Folder = f->Scratch.filePath("pictures").toStdString();
        // Eight distinct pictures: a gradient with fine detail, so the codecs have real work.
        std::vector<std::string> originals;
        int32_t index = 0;
        for (int32_t side : {256, 512, 1024, 2048}) {
            for (const char* ext : {"png", "jpg"}) {
                TFrame frame(nullptr, false);
                frame.Layers->SetSize(side, side, 24);
                TDIBSurface& s = *static_cast<TFastLayer&>(*frame.Layers->GetLayer(0)).Surface;
                for (int32_t y = 0; y < side; ++y)
                    for (int32_t x = 0; x < side; ++x)
                        s.SetPixel(x, y,
                                   static_cast<uint32_t>((x * 255 / side) << 16 | (y * 255 / side) << 8 |
                                                         ((x ^ y) & 0xFF)));
                const std::string path =
                    f->Scratch.filePath("o" + QString::number(index++) + "." + ext).toStdString();
                if (ext[0] == 'p') {
                    TFrameSaveParams params;
                    frame.SaveToFile(path, ext, params);
                } else {
                    const std::vector<uint8_t> bytes = EncodeJpeg(s, 85, false);
                    std::ofstream(path, std::ios::binary)
                        .write(reinterpret_cast<const char*>(bytes.data()),
                               static_cast<std::streamsize>(bytes.size()));
                }
                originals.push_back(path);
            }
        }
        for (int32_t i = 0; i < f->Count; ++i) {
            const std::string& original = originals[static_cast<size_t>(i) % originals.size()];
            char file[32];
            std::snprintf(file, sizeof file, "/p%04d%s", i,
                          std::filesystem::path(original).extension().c_str());
            std::filesystem::create_hard_link(original, f->Folder + file);
        }
        return f;
    }();
    return *folder;
}

// One thread making thumbnails one after another: the browser's own decoder, and the document loader
// it stands in for (what every picture cost before), smooth and nearest.
void BM_ThumbnailsPerSecond(benchmark::State& state) {
    TBenchFolder& f = Folder();
    const auto paths = ScanFolder(f.Folder, ParseMasks("*.*"), false, 0);
    TThumbLoadParams params;
    params.HighQuality = state.range(0) != 0;
    const bool document = state.range(1) != 0;
    int64_t made = 0;
    for (auto _ : state) {
        for (const std::string& path : paths) {
            TThumbnail thumb(nullptr, path);
            if (document)
                LoadThumbnailFromDocument(thumb, params);
            else
                LoadThumbnail(thumb, params);
            benchmark::DoNotOptimize(thumb.Frames.data());
            made += thumb.Frames.empty() ? 0 : 1;
        }
    }
    state.counters["thumbs/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(params.HighQuality ? "high quality" : "nearest") +
                   (document ? ", document loader" : ""));
}
BENCHMARK(BM_ThumbnailsPerSecond)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The loader threads on the whole folder, queued in list order: thumbnails per second as the window gets
// them, with one thread and with the pool the browser uses on this machine.
void BM_LoaderThumbnailsPerSecond(benchmark::State& state) {
    TBenchFolder& f = Folder();
    TThumbLoadParams params;
    const int32_t threads = state.range(0) == 0 ? LoaderThreadCount() : static_cast<int32_t>(state.range(0));
    QObject sink;
    int64_t made = 0;
    for (auto _ : state) {
        TThumbList list;
        list.Rescan(f.Folder, "*.*", false, 0, params);
        TThumbPaint loader(&sink, {}, threads);
        loader.SetParams(params);
        for (int32_t i = 0; i < list.Count(); ++i)
            loader.Append(list.Item(i));
        loader.Resume();
        while (!loader.Idle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            QCoreApplication::removePostedEvents(&sink);
        }
        QCoreApplication::removePostedEvents(&sink);
        for (int32_t i = 0; i < list.Count(); ++i)
            made += list.Item(i)->Frames.empty() ? 0 : 1;
    }
    state.counters["thumbs/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(threads) + " thread(s)");
}
BENCHMARK(BM_LoaderThumbnailsPerSecond)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Window opened on the folder until every cell of the first screen shows its thumbnail.
void BM_FirstScreenful(benchmark::State& state) {
    TBenchFolder& f = Folder();
    for (auto _ : state) {
        auto form = std::make_unique<TFormBrowse>(f.Folder);
        form->resize(1000, 700);
        form->show();
        bool done = false;
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const int32_t cells = form->Columns() * (form->Grid()->height() / BrowseOptions.CellHeight());
            done = cells > 0;
            for (int32_t i = 0; i < cells && done; ++i) {
                TThumbnail* thumb = form->ThumbList().Item(i);
                if (!thumb) break;
                std::lock_guard<std::mutex> guard(thumb->Lock);
                done = thumb->Tried;
            }
        }
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstScreenful)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window while the whole folder loads: how long a repaint of the whole grid takes (the user's
// scrolling and resizing wait for it) and how long until every thumbnail is in.
void BM_GridWhileLoading(benchmark::State& state) {
    TBenchFolder& f = Folder();
    double worst = 0;
    double total = 0;
    int64_t paints = 0;
    for (auto _ : state) {
        auto form = std::make_unique<TFormBrowse>(f.Folder);
        form->resize(1000, 700);
        form->show();
        QElapsedTimer clock;
        while (!form->Loader().Idle()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.start();
            form->Grid()->repaint();
            const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            worst = std::max(worst, ms);
            total += ms;
            ++paints;
            // Scroll through the folder, as a user looking for a picture would.
            form->ScrollBy(1);
        }
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
    state.counters["worst_paint_ms"] = worst;
    state.counters["mean_paint_ms"] = paints > 0 ? total / static_cast<double>(paints) : 0;
    state.counters["paints"] = static_cast<double>(paints);
}
BENCHMARK(BM_GridWhileLoading)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
