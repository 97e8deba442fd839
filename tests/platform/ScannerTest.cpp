// Scanner pages: sizes the device reports are checked before anything is allocated, padded and
// unknown-length pages come out right, and the SANE test device's page is acquired off the caller's
// thread.
#include "platform/Scanner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <cstring>
#include <memory>

#include "GuiAppSupport.h"
#include "SaneTestDevice.h"

namespace vell {
namespace {

// A reader over bytes, handing them out in chunks of at most chunk (odd sizes cross line ends).
TScanReader ReaderOf(std::vector<uint8_t> bytes, size_t chunk = 7) {
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    auto at = std::make_shared<size_t>(0);
    return [data, at, chunk](uint8_t* buffer, size_t size) {
        const size_t n = std::min({size, chunk, data->size() - *at});
        if (n > 0) std::memcpy(buffer, data->data() + *at, n);
        *at += n;
        return n;
    };
}

TEST(ScanPageBuilder, PaddedLinesOfEveryDepthBecomeThePage) {
    TScanPageBuilder builder;
    // 3 x 2 grey, 8 bits, lines padded to 5 bytes, length unknown.
    ASSERT_TRUE(builder.AddFrame({TScanFrameFormat::Gray, true, 5, 3, -1, 8},
                                 ReaderOf({10, 20, 30, 99, 99, 40, 50, 60, 99, 99})));
    QImage page = builder.Page();
    ASSERT_EQ(page.format(), QImage::Format_Indexed8);
    ASSERT_EQ(page.size(), QSize(3, 2));
    EXPECT_EQ(page.pixelIndex(2, 0), 30);
    EXPECT_EQ(page.pixelIndex(0, 1), 40);
    EXPECT_EQ(page.pixel(1, 1), qRgb(50, 50, 50));

    // 16 bits: the high byte of each sample in the machine's order.
    std::vector<uint8_t> wide(4);
    const uint16_t samples[2] = {0x1234, 0xABCD};
    std::memcpy(wide.data(), samples, 4);
    ASSERT_TRUE(builder.AddFrame({TScanFrameFormat::Gray, true, 4, 2, 1, 16}, ReaderOf(wide)));
    EXPECT_EQ(builder.Page().pixelIndex(0, 0), 0x12);
    EXPECT_EQ(builder.Page().pixelIndex(1, 0), 0xAB);

    // Line art: a set bit is black.
    ASSERT_TRUE(builder.AddFrame({TScanFrameFormat::Gray, true, 2, 9, 1, 1}, ReaderOf({0x80, 0x80})));
    page = builder.Page();
    ASSERT_EQ(page.format(), QImage::Format_Mono);
    EXPECT_EQ(page.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(page.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(page.pixel(8, 0), qRgb(0, 0, 0));

    // Colour in one frame, and in three that are joined.
    ASSERT_TRUE(builder.AddFrame({TScanFrameFormat::Rgb, true, 6, 2, 1, 8}, ReaderOf({1, 2, 3, 4, 5, 6})));
    EXPECT_EQ(builder.Page().pixel(1, 0), qRgb(4, 5, 6));
    EXPECT_FALSE(builder.AddFrame({TScanFrameFormat::Red, false, 1, 1, 1, 8}, ReaderOf({200})));
    EXPECT_FALSE(builder.AddFrame({TScanFrameFormat::Green, false, 1, 1, 1, 8}, ReaderOf({100})));
    ASSERT_TRUE(builder.AddFrame({TScanFrameFormat::Blue, true, 1, 1, 1, 8}, ReaderOf({50})));
    EXPECT_EQ(builder.Page().pixel(0, 0), qRgb(200, 100, 50));
}

TEST(ScanPageBuilder, AShortPageKeepsTheLinesThatCame) {
    TScanPageBuilder builder;
    ASSERT_TRUE(builder.AddFrame({TScanFrameFormat::Gray, true, 2, 2, 4, 8}, ReaderOf({1, 2, 3, 4, 5})));
    EXPECT_EQ(builder.Page().size(), QSize(2, 2));
    EXPECT_THROW(builder.AddFrame({TScanFrameFormat::Gray, true, 2, 2, 4, 8}, ReaderOf({})), EScanError);
}

TEST(ScanPageBuilder, SizesOutOfTheLimitsAreRefusedBeforeAllocating) {
    const TScanFrameParams refused[] = {
        {TScanFrameFormat::Gray, true, 0, 0, 1, 8},              // no width
        {TScanFrameFormat::Gray, true, 65536, 65536, 1, 8},      // too wide
        {TScanFrameFormat::Gray, true, 1, 1, 0, 8},              // no lines
        {TScanFrameFormat::Gray, true, 1, 1, -2, 8},             // a negative other than unknown
        {TScanFrameFormat::Gray, true, 1, 1, 65536, 8},          // too high
        {TScanFrameFormat::Rgb, true, 5, 2, 1, 8},               // line shorter than its pixels
        {TScanFrameFormat::Gray, true, 1, 1, 1, 12},             // depth
        {TScanFrameFormat::Gray, true, 1 << 30, 1, 1, 8},        // absurd padding
        {TScanFrameFormat::Rgb, true, 393210, 65535, 65535, 16}, // 12 GiB: bytes in 64 bits
    };
    for (const TScanFrameParams& params : refused) {
        bool read = false;
        TScanPageBuilder builder;
        EXPECT_THROW(builder.AddFrame(params,
                                      [&read](uint8_t*, size_t) {
                                          read = true;
                                          return size_t{0};
                                      }),
                     EScanError)
            << params.BytesPerLine << " " << params.PixelsPerLine << " " << params.Lines;
        EXPECT_FALSE(read);
    }
}

TEST(ScanPageBuilder, APageOfUnknownLengthStopsGrowingAtTheLimit) {
    TScanPageBuilder builder;
    int64_t handed = 0;
    EXPECT_THROW(builder.AddFrame({TScanFrameFormat::Gray, true, 1, 1, -1, 8},
                                  [&handed](uint8_t* buffer, size_t size) {
                                      std::memset(buffer, 7, size);
                                      handed += static_cast<int64_t>(size);
                                      return size;
                                  }),
                 EScanError);
    EXPECT_LE(handed, ScanMaxSide + 1);
}

// Runs the event loop until done or ms have passed.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return done();
}

TEST(Scanner, TheTestDevicesPageIsAcquiredOffTheCallersThread) {
    ASSERT_TRUE(test::EnsureGuiApp());
    test::SaneTestDevice sane;
    auto receiver = std::make_unique<QObject>();
    const Qt::HANDLE caller = QThread::currentThreadId();
    Qt::HANDLE worker = nullptr;
    Qt::HANDLE answered = nullptr;
    std::unique_ptr<TScanOutcome> result;
    RunScannerTask(
        receiver.get(),
        [&worker](TScanOutcome& outcome) {
            worker = QThread::currentThreadId();
            outcome.Devices = ListScanDevices();
            for (const TScanDevice& device : outcome.Devices)
                if (device.Name == "test:0") outcome.Pages = AcquireScanPages(device.Name);
        },
        [&](TScanOutcome& outcome) {
            answered = QThread::currentThreadId();
            result = std::make_unique<TScanOutcome>(outcome);
        });
    ASSERT_TRUE(WaitFor([&] { return result != nullptr; }, 30000));
    EXPECT_NE(worker, caller);
    EXPECT_EQ(answered, caller);
    ASSERT_FALSE(result->Failed()) << result->Error;
    if (result->Pages.empty()) GTEST_SKIP() << "the SANE test back-end is not installed";
    ASSERT_EQ(result->Pages.size(), 1u);
    EXPECT_EQ(result->Pages[0].size(),
              QSize(test::SaneTestDevice::PageWidth, test::SaneTestDevice::PageHeight));

    // A device that does not exist is an error of the task, not of the program.
    result.reset();
    RunScannerTask(
        receiver.get(), [](TScanOutcome& outcome) { outcome.Pages = AcquireScanPages("test:no-such"); },
        [&](TScanOutcome& outcome) { result = std::make_unique<TScanOutcome>(outcome); });
    ASSERT_TRUE(WaitFor([&] { return result != nullptr; }, 30000));
    EXPECT_FALSE(result->Error.empty());

    // A receiver gone before the answer gets none.
    std::atomic<bool> ran{false};
    bool answeredGone = false;
    RunScannerTask(
        receiver.get(),
        [&ran](TScanOutcome&) {
            QThread::msleep(50);
            ran = true;
        },
        [&answeredGone](TScanOutcome&) { answeredGone = true; });
    receiver.reset();
    ASSERT_TRUE(WaitFor([&] { return ran.load(); }, 5000));
    WaitFor([] { return false; }, 100);
    EXPECT_FALSE(answeredGone);
}

} // namespace
} // namespace vell
