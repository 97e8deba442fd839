// Export and printing of many frames, 256 x 256 at 24 bits with a photograph-like mix of gradients
// and detail:
//  - BM_ExportFiles: 500 frames written as 500 PNG files.
//  - BM_ExportSheet: the same 500 frames as one PNG sheet of 25 columns with padding 1.
//  - BM_PrintFrames: 100 frames laid out 5 x 4 on Letter paper at 300 pixels per inch into a PDF file
//    (five pages), the layout included.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchFolder.h"

#include <benchmark/benchmark.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/ExportFrames.h"
#include "editor/pipelines/PrintFrames.h"
#include "formats/OpenDispatcher.h"
#include "platform/GlyphFont.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t Side = 256;


// The folder is made on the first call and reused by later ones. The GUI application and file
// readers are set up in the same initialiser, ahead of the path, so code that gets its path from
// here has both.
const std::string& Work() {
    static const std::string folder = [] {
        vell::EnsureGuiApplication();
        vell::RegisterFileReaders();
        const std::string path = vell::bench::RunFolder("export");
        return path;
    }();
    return folder;
}

// Builds the document that a benchmark exports or prints, before its timed loop starts.
std::unique_ptr<vell::TFrameList> MakeFrames(int32_t count) {
    auto doc = std::make_unique<vell::TFrameList>();
    for (int32_t f = 0; f < count; ++f) {
        vell::TFrame* frame = doc->AddFrame(false);
        vell::TFastLayerList& stack = *frame->Layers;
        // Only frame 0 is sized. Later frames have their rows written without a SetSize, so they
        // rely on AddFrame giving a layer of the same size and depth.
        if (f == 0) stack.SetSize(Side, Side, 24);
        vell::TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < Side; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < Side; ++x) {
                // The casts wrap at 256: frame 499 at x = y = 255 gives 127 + 499 + 1 = 627,
                // stored as 115. All three channels repeat every 256 frames, so frame 256 has the
                // pixels of frame 0.
                row[x * 3] = static_cast<uint8_t>(x / 2 + f + ((x * y) & 15));
                row[x * 3 + 1] = static_cast<uint8_t>(y / 2 + ((x ^ (y + f)) & 7));
                row[x * 3 + 2] = static_cast<uint8_t>((x + y + 4 * f) / 4);
            }
        }
        stack.Refresh();
    }
    return doc;
}

void BM_ExportFiles(benchmark::State& state) {
    const std::string folder = Work() + "/files";
    fs::create_directories(folder);
    auto doc = MakeFrames(500);
    vell::TExportOptions options;
    options.Extension = ".png";
    options.Backup = false;
    for (auto _ : state)
        vell::ExportFrameFiles(*doc, folder, options);
    // Counts frames, not runs: each iteration adds 500, and the rate is per second of wall time.
    state.SetItemsProcessed(state.iterations() * doc->Count());
}
BENCHMARK(BM_ExportFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExportSheet(benchmark::State& state) {
    auto doc = MakeFrames(500);
    vell::TExportOptions options;
    options.Kind = 1;
    // 500 frames in 25 columns make 20 rows, or 6400 x 5120 pixels before padding.
    options.Columns = 25;
    options.Padding = 1;
    options.Extension = ".png";
    options.Backup = false;
    options.Csv = true;
    // Sets every bit of the mask, so the timed call includes the CSV work for all items.
    options.CsvItems = ~0u;
    for (auto _ : state)
        vell::ExportFrameSheet(*doc, Work() + "/sheet.png", options);
    state.SetItemsProcessed(state.iterations() * doc->Count());
}
BENCHMARK(BM_ExportSheet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintFrames(benchmark::State& state) {
    auto doc = MakeFrames(100);
    for (auto _ : state) {
        // A new writer in each iteration starts the PDF over, so pages don't pile up between
        // iterations.
        QPdfWriter writer(QString::fromStdString(Work() + "/frames.pdf"));
        writer.setResolution(300);
        // At 300 pixels per inch a 12 point margin is 50 pixels, which leaves 2450 x 3200 of the
        // 2550 x 3300 page.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait,
                                         QMarginsF(12, 12, 12, 12), QPageLayout::Point));
        const vell::TPrintMetrics metrics = vell::PrintMetricsOf(writer.pageLayout(), writer.resolution());
        vell::TPrintJob job;
        // The 100 here must match the count given to MakeFrames.
        job.Range = {1, 100, 5, 4};
        const QSize size = vell::PrintFullPageSize(vell::PrintPageSize(*doc, job.Range),
                                                   QSize(metrics.PageWidth, metrics.PageHeight), true);
        job.Place = QRect(QPoint(0, 0), size);
        vell::PrintFrames(*doc, writer, job);
    }
    state.SetItemsProcessed(state.iterations() * doc->Count());
}
BENCHMARK(BM_PrintFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
