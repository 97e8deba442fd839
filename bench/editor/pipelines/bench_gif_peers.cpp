// The optimised GIF save beside gifsicle -O3 on animations other programs made, a family at a time
// (gif_families.py writes them: PIL with disposal=2, ffmpeg, ImageMagick, a random writer, and pictures of
// more colours than a table holds under a sprite that leaves nothing behind). Each file is opened as a
// document and saved optimised as the window saves it; gifsicle -O3 optimises the file itself.
// Reported per family: the median and the worst of our size over gifsicle's (size_median, size_worst), our
// time over gifsicle's for the whole family (time_ratio), the pictures a browser shows differently from
// the source where the source's picture fits a table (inexact), and the pictures of more colours whose
// change from the picture before fits a table but whose changed pixels differ (change_inexact); both
// should be 0. The largest PIL file (320 x 240, 200 frames of sprites) is reported alone as well. Skipped
// without gifsicle, python3-pil, ffmpeg or ImageMagick.
// Making the files takes minutes: VELL_GIF_FAMILIES=<folder> keeps them for the next run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/editor/pipelines/BenchFolder.h"
#include "document/FrameList.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifDocument.h"
#include "formats/GifImage.h"
#include "raster/SaveOption.h"
#include "tests/formats/GifTestSupport.h"

using namespace vell;

namespace {

const char* const Families[] = {"pil", "ffmpeg", "magick", "random", "deep"};

std::string FamilyRoot() {
    static const std::string root = [] {
        // VELL_GIF_FAMILIES names a folder the files are kept in from run to run (made when missing).
        const char* kept = std::getenv("VELL_GIF_FAMILIES");
        const std::string dir =
            kept != nullptr && *kept != 0 ? std::string(kept) : bench::RunFolder("gifpeers");
        const std::string script =
            (std::filesystem::path(__FILE__).parent_path() / "gif_families.py").string();
        if (std::system(("/usr/bin/python3 '" + script + "' '" + dir + "' >/dev/null 2>&1").c_str()) != 0)
            return std::string();
        return dir;
    }();
    return root;
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct TResult {
    double Ratio = 0, Ours = 0, Theirs = 0;
    int32_t Inexact = 0, ChangeInexact = 0;
};

// One file: ours and gifsicle's, sizes, times and the pictures ours shows differently.
bool Measure(const std::string& in, const std::string& dir, TResult& r) {
    const std::string ours = dir + "/ours.gif", theirs = dir + "/theirs.gif";
    TFrameList doc;
    TSaveOption options;
    LoadFromGif(doc, in, options, {});
    if (doc.Count() == 0) return false;
    options.Known = true;
    options.GifOptimized = true;
    auto start = std::chrono::steady_clock::now();
    SaveDocumentGif(doc, ours, true, options);
    r.Ours = Seconds(start);
    start = std::chrono::steady_clock::now();
    if (std::system(("gifsicle -O3 '" + in + "' -o '" + theirs + "' 2>/dev/null").c_str()) != 0) return false;
    r.Theirs = Seconds(start);
    r.Ratio = double(std::filesystem::file_size(ours)) / double(std::filesystem::file_size(theirs));
    TGIFImage a, b;
    a.LoadFromFile(in);
    b.LoadFromFile(ours);
    const test::TTimeline source = test::Timeline(test::Play(a)), saved = test::Timeline(test::Play(b));
    r.Inexact = r.ChangeInexact = 0;
    for (size_t i = 0; i < source.Screens.size(); ++i) {
        const std::vector<uint8_t>& want = source.Screens[i];
        if (test::FitsTable(want)) {
            if (i >= saved.Screens.size() || test::PixelsApart(want, saved.Screens[i]) != 0) ++r.Inexact;
            continue;
        }
        // A picture of more colours whose change fits a table: the pixels it changes exact.
        if (i == 0) continue;
        const test::TChangeOfPicture change(source.Screens[i - 1], want);
        if (!change.FitsTable) continue;
        bool exact = i < saved.Screens.size();
        for (size_t k = 0; exact && k + 3 < want.size(); k += 4)
            exact = !change.Changed[k / 4] || test::SamePixel(want, saved.Screens[i], k);
        r.ChangeInexact += exact ? 0 : 1;
    }
    return true;
}

void BM_OptimisedGifBesideGifsicleO3(benchmark::State& state) {
    const std::string family = Families[state.range(0)];
    state.SetLabel(family);
    if (std::system("gifsicle --version >/dev/null 2>&1") != 0 || FamilyRoot().empty()) {
        state.SkipWithError("gifsicle, python3-pil, ffmpeg or ImageMagick missing");
        return;
    }
    const std::string folder = FamilyRoot() + "/" + family;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".gif") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    const std::string work = bench::RunFolder("gifpeers_work");
    std::vector<double> ratios;
    double ours = 0, theirs = 0;
    int32_t inexact = 0, changeInexact = 0;
    for (auto _ : state) {
        ratios.clear();
        ours = theirs = 0;
        inexact = changeInexact = 0;
        for (const std::string& file : files) {
            TResult r;
            if (!Measure(file, work, r)) continue;
            // VELL_GIF_PEERS_FILES=1 names each file's ratio; =<folder> keeps our files there too.
            if (const char* keep = std::getenv("VELL_GIF_PEERS_FILES"); keep != nullptr) {
                std::fprintf(stderr, "%s %.3f %d %d\n", file.c_str(), r.Ratio, r.Inexact, r.ChangeInexact);
                // A folder: our file is kept there under the source's name.
                if (std::filesystem::is_directory(keep))
                    std::filesystem::copy_file(work + "/ours.gif",
                                               std::filesystem::path(keep) /
                                                   std::filesystem::path(file).filename(),
                                               std::filesystem::copy_options::overwrite_existing);
            }
            ratios.push_back(r.Ratio);
            ours += r.Ours;
            theirs += r.Theirs;
            inexact += r.Inexact;
            changeInexact += r.ChangeInexact;
        }
    }
    if (ratios.empty()) {
        state.SkipWithError("no file measured");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["files"] = double(ratios.size());
    state.counters["size_median"] = ratios[ratios.size() / 2];
    state.counters["size_worst"] = ratios.back();
    state.counters["time_ratio"] = ours / theirs;
    state.counters["inexact"] = inexact;
    state.counters["change_inexact"] = changeInexact;
}
BENCHMARK(BM_OptimisedGifBesideGifsicleO3)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

// The 200-frame sprite file PIL wrote, its time alone.
void BM_OptimisedPilSpritesBesideGifsicleO3(benchmark::State& state) {
    if (std::system("gifsicle --version >/dev/null 2>&1") != 0 || FamilyRoot().empty()) {
        state.SkipWithError("gifsicle, python3-pil, ffmpeg or ImageMagick missing");
        return;
    }
    const std::string work = bench::RunFolder("gifpeers_pil");
    TResult best;
    best.Ours = best.Theirs = 1e9;
    for (auto _ : state) {
        TResult r;
        if (!Measure(FamilyRoot() + "/pil/pil01.gif", work, r)) {
            state.SkipWithError("not measured");
            return;
        }
        best.Ratio = r.Ratio;
        best.Ours = std::min(best.Ours, r.Ours);
        best.Theirs = std::min(best.Theirs, r.Theirs);
    }
    state.counters["size_ratio"] = best.Ratio;
    state.counters["ours_ms"] = best.Ours * 1000;
    state.counters["gifsicle_ms"] = best.Theirs * 1000;
    state.counters["time_ratio"] = best.Ours / best.Theirs;
}
BENCHMARK(BM_OptimisedPilSpritesBesideGifsicleO3)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
