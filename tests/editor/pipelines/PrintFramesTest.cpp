// Printing frames: pages of a grid of frames in one painter session on a PDF device, checked pixel by
// pixel after rendering the pages with Ghostscript; copies, the size rules and the units.
#include <gtest/gtest.h>

#include <filesystem>

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

#include "FramesTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/PrintFrames.h"

namespace vell {
namespace {

using test::TempDir;

// Divides the cell sizes of the page tests evenly: a 20-pixel cell gives each frame pixel 5 x 5
// device pixels and a 40-pixel cell 10 x 10, so edges fall on whole pixels and exact comparison is
// possible.
constexpr int32_t PrintFramesSide = 4;

// Takes a zero-based, non-negative index and repeats after ten. White is not among the colours, so
// a printed frame cannot be mistaken for bare paper.
int32_t FrameColor(int32_t f) {
    // Colours far apart: any blending or lossy compression shows.
    static const int32_t colors[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF,
                                     0x00FFFF, 0x000080, 0x008000, 0x800000, 0x000000};
    return colors[f % 10];
}

std::unique_ptr<TFrameList> PrintFramesMakeFrames(int32_t count) {
    return test::MakeFilledFrames(count, PrintFramesSide, FrameColor);
}

// A PDF writer of 100 x 60 points without margins at 72 pixels per inch: one device pixel a point.
std::unique_ptr<QPdfWriter> MakeWriter(const std::string& path) {
    auto writer = std::make_unique<QPdfWriter>(QString::fromStdString(path));
    writer->setResolution(72);
    // With no margins the page origin is the corner of the paper, so a job's Place can be read
    // directly as pixel positions in the rendered page.
    writer->setPageLayout(QPageLayout(QPageSize(QSizeF(100, 60), QPageSize::Point), QPageLayout::Portrait,
                                      QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    return writer;
}

// The pages of the PDF rendered at 72 pixels per inch; empty (with a skip) without Ghostscript.
std::vector<QImage> RenderPages(const TempDir& dir, const std::string& pdf) {
    std::vector<QImage> pages;
    int status = 0;
    test::RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=png16m -r72 -sOutputFile=" +
                         dir.File("page%d.png") + " " + pdf,
                     &status);
    // Ghostscript numbers the files from 1 and the page count is not known here, so the first
    // number that gives no readable image ends the loop. A failed command leaves the list empty,
    // which the callers' size checks catch.
    for (int32_t n = 1; status == 0; ++n) {
        QImage page(QString::fromStdString(dir.File("page" + std::to_string(n) + ".png")));
        if (page.isNull()) break;
        pages.push_back(page.convertToFormat(QImage::Format_RGB32));
    }
    return pages;
}

// $00BBGGRR as QImage's 0xRRGGBB.
QRgb Rgb(int32_t color) {
    // 0x0000FF has 255 in its low byte, so it becomes red, 0xFFFF0000. qRgb sets the top byte to
    // opaque, which is why the comparisons mask with 0xFFFFFF.
    return qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TEST(PrintFrames, TenFramesThreeByTwoMakeTwoSharpPages) {
    if (!test::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript (gs) is not installed; the pages cannot be checked";
    TempDir dir;
    auto doc = PrintFramesMakeFrames(10);
    TPrintJob job;
    // Frames 1 to 10, counted from one, in 3 columns and 2 rows: six cells a page, so the second
    // page holds four frames.
    job.Range = {1, 10, 3, 2};
    ASSERT_EQ(job.Range.PageCount(), 2);
    // The 12 x 8 page image five times over, at (10, 10).
    job.Place = QRect(10, 10, 60, 40);
    {
        // The inner block ends the writer's life before Ghostscript reads the file.
        auto writer = MakeWriter(dir.File("frames.pdf"));
        PrintFrames(*doc, *writer, job);
    }
    const auto pages = RenderPages(dir, dir.File("frames.pdf"));
    ASSERT_EQ(pages.size(), 2u);
    for (int32_t p = 0; p < 2; ++p) {
        const QImage& page = pages[static_cast<size_t>(p)];
        ASSERT_EQ(page.size(), QSize(100, 60));
        for (int32_t cell = 0; cell < 6; ++cell) {
            const int32_t frame = p * 6 + cell;
            // On the second page cells 4 and 5 give frames 10 and 11, past the end, and must stay
            // white. Without the test for 10, FrameColor would wrap round and expect red.
            const QRgb want = frame < 10 ? Rgb(FrameColor(frame)) : qRgb(255, 255, 255);
            // Cells run along the row first: cell 4 is column 1, row 1, so it starts at (30, 30).
            const int32_t x0 = 10 + (cell % 3) * 20, y0 = 10 + (cell / 3) * 20;
            // Every pixel of the cell, edges included: no smoothing across cells, nothing lossy.
            for (int32_t y = y0; y < y0 + 20; ++y)
                for (int32_t x = x0; x < x0 + 20; ++x)
                    ASSERT_EQ(page.pixel(x, y) & 0xFFFFFF, want & 0xFFFFFF)
                        << "page " << p << " cell " << cell << " at " << x << "," << y;
        }
        // The nearest pixels diagonally outside the image: one before its corner at (10, 10), and
        // the first past its far corner, 10 + 60 and 10 + 40.
        EXPECT_EQ(page.pixel(9, 9) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(page.pixel(70, 50) & 0xFFFFFF, 0xFFFFFFu);
    }
}

TEST(PrintFrames, CopiesRepeatThePagesInOneDocument) {
    if (!test::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript (gs) is not installed; the pages cannot be checked";
    auto doc = PrintFramesMakeFrames(3);
    for (const bool collate : {true, false}) {
        // A new folder for each pass, since RenderPages would also count page files left by the
        // pass before.
        TempDir dir;
        TPrintJob job;
        job.Range = {1, 3, 1, 1};
        job.Place = QRect(0, 0, 40, 40);
        job.Copies = 2;
        job.Collate = collate;
        std::vector<int32_t> progress;
        job.OnProgress = [&progress](int32_t percent) { progress.push_back(percent); };
        {
            auto writer = MakeWriter(dir.File("copies.pdf"));
            PrintFrames(*doc, *writer, job);
        }
        const auto pages = RenderPages(dir, dir.File("copies.pdf"));
        ASSERT_EQ(pages.size(), 6u);
        // Row 0 is the collated order, the whole set and then the set again; row 1 repeats each
        // page before the next.
        const int32_t order[2][6] = {{0, 1, 2, 0, 1, 2}, {0, 0, 1, 1, 2, 2}};
        for (size_t p = 0; p < 6; ++p)
            EXPECT_EQ(pages[p].pixel(20, 20) & 0xFFFFFF,
                      Rgb(FrameColor(order[collate ? 0 : 1][p])) & 0xFFFFFF)
                << "page " << p << (collate ? " collated" : " uncollated");
        EXPECT_EQ(progress.back(), 100);
        // Progress is reported once per printed page with copies counted: 3 pages times 2 copies.
        EXPECT_EQ(progress.size(), 6u);
    }
}

TEST(PrintFrames, ADeviceThatCannotStartIsReported) {
    auto doc = PrintFramesMakeFrames(1);
    TPrintJob job;
    job.Range = {1, 1, 1, 1};
    job.Place = QRect(0, 0, 10, 10);
    // QPdfWriter opens its file only when painting begins, so the bad path shows inside
    // PrintFrames and not here.
    auto writer = MakeWriter("/nonexistent-folder/out.pdf");
    EXPECT_THROW(PrintFrames(*doc, *writer, job), EPrintError);
}

TEST(PrintFrames, RangesPagesAndSizes) {
    // An end before the start prints the start alone.
    const TPrintRange backwards{5, 3, 2, 2};
    EXPECT_EQ(backwards.PageCount(), 1);
    // The range counts frames from one but FrameAt answers from zero, so frame 5 is 4; a cell with
    // no frame gives -1.
    EXPECT_EQ(backwards.FrameAt(0, 0), 4);
    EXPECT_EQ(backwards.FrameAt(0, 1), -1);
    const TPrintRange ten{1, 10, 3, 2};
    // Page 1, cell 3 is 1 * 6 + 3 = 9, the tenth and last frame.
    EXPECT_EQ(ten.FrameAt(1, 3), 9);
    EXPECT_EQ(ten.FrameAt(1, 4), -1);

    // Keeping the proportions, the width is the limit: 4800 / 32 = 150, and 16 * 150 = 2400.
    // Below, the height is: 300 / 20 = 15, and 30 * 15 = 450.
    EXPECT_EQ(PrintSizeMaxima(QSize(32, 16), QSize(4800, 6600), true), QSize(4800, 2400));
    EXPECT_EQ(PrintSizeMaxima(QSize(32, 16), QSize(4800, 6600), false), QSize(4800, 6600));
    EXPECT_EQ(PrintFullPageSize(QSize(30, 20), QSize(600, 300), true), QSize(450, 300));

    // 10 / 25.4 * 600 is about 236.2, given as a whole pixel.
    EXPECT_EQ(UnitToPixels(10, TPrintUnit::Millimetre, 600), 236);
    EXPECT_EQ(UnitToPixels(1.5, TPrintUnit::Inch, 600), 900);
    EXPECT_DOUBLE_EQ(PixelsToUnit(300, TPrintUnit::Inch, 600), 0.5);
    EXPECT_DOUBLE_EQ(PixelsToUnit(600, TPrintUnit::Millimetre, 600), 25.4);

    const QPageLayout layout(QPageSize(QSizeF(100, 60), QPageSize::Point), QPageLayout::Portrait,
                             QMarginsF(10, 5, 20, 15), QPageLayout::Point);
    // At 144 per inch a point is two pixels. The margins are left 10, top 5, right 20 and bottom
    // 15, so the printable area is (100 - 30) * 2 = 140 by (60 - 20) * 2 = 80.
    const TPrintMetrics m = PrintMetricsOf(layout, 144);
    EXPECT_EQ(QSize(m.PaperWidth, m.PaperHeight), QSize(200, 120));
    EXPECT_EQ(QRect(m.OffsetX, m.OffsetY, m.PageWidth, m.PageHeight), QRect(20, 10, 140, 80));
    EXPECT_EQ(m.DpiX, 144);
}

} // namespace
} // namespace vell
