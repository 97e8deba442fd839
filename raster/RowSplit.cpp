#include "raster/RowSplit.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Processors.h"
#include "platform/QuitSignals.h"

namespace vell {

namespace {

std::atomic<int32_t> GThreads{0};
std::atomic<int64_t> GThreshold{1000000};
// The calling thread's cap (0 none), set by TLocalRasterThreads.
thread_local int32_t GLocalThreads = 0;


// Bands are taken from a shared counter, so a thread that finishes early takes more.
class TBandQueue {
public:
    TBandQueue(int32_t rows, int32_t band, const TRowBandProc& proc, bool stoppable)
        : FRows(rows), FBand(band), FProc(proc), FStoppable(stoppable) {}

    // Runs bands until none are left or one failed.
    void Drain() {
        for (;;) {
            if (FFailed.load()) return;
            int64_t first = FNext.fetch_add(FBand);
            if (first >= FRows) return;
            auto last = static_cast<int32_t>(std::min<int64_t>(first + FBand, FRows));
            try {
                // Work that a quit signal stops stops between two bands, on every thread.
                if (FStoppable && WorkShouldStop()) throw EQuitSignal();
                FProc(static_cast<int32_t>(first), last);
            } catch (...) {
                Fail();
            }
            {
                std::lock_guard lock(FMutex);
                FDone += last - static_cast<int32_t>(first);
            }
            FChanged.notify_all();
        }
    }
    // Waits until every worker has left, reporting progress meanwhile. A failing report stops the
    // work like a failing band.
    void Wait(int32_t workers, const TRowsDoneProc& onRowsDone) {
        std::unique_lock lock(FMutex);
        int32_t reported = -1;
        for (;;) {
            if (onRowsDone && FDone != reported && !FFailed.load()) {
                reported = FDone;
                lock.unlock();
                try {
                    onRowsDone(reported);
                } catch (...) {
                    Fail();
                }
                lock.lock();
                continue;
            }
            if (FLeft == workers) return;
            FChanged.wait(lock);
        }
    }
    void Leave() {
        {
            std::lock_guard lock(FMutex);
            ++FLeft;
        }
        FChanged.notify_all();
    }
    // Keeps the first exception (the one being handled) and stops further bands.
    void Fail() {
        std::lock_guard lock(FMutex);
        if (!FError) FError = std::current_exception();
        FFailed = true;
    }
    void RaiseFailure() {
        if (FError) std::rethrow_exception(FError);
    }

private:
    const int32_t FRows;
    const int32_t FBand;
    const TRowBandProc& FProc;
    const bool FStoppable;
    std::atomic<int64_t> FNext{0};
    std::atomic<bool> FFailed{false};
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::exception_ptr FError;
    int32_t FDone = 0;
    int32_t FLeft = 0;
};

} // namespace

void SetRasterThreads(int32_t count) {
    GThreads = std::max(0, count);
}
int32_t RasterThreads() {
    return GThreads.load();
}
void SetRasterSplitThreshold(int64_t pixels) {
    GThreshold = std::max<int64_t>(0, pixels);
}
int64_t RasterSplitThreshold() {
    return GThreshold.load();
}

TLocalRasterThreads::TLocalRasterThreads(int32_t count) : FOld(GLocalThreads) {
    GLocalThreads = std::max(0, count);
}
TLocalRasterThreads::~TLocalRasterThreads() {
    GLocalThreads = FOld;
}

int32_t RasterThreadsFor(int32_t rows, int64_t pixels) {
    int32_t wanted = GThreads.load();
    if (wanted <= 0) wanted = UsableProcessorCount();
    if (GLocalThreads > 0) wanted = std::min(wanted, GLocalThreads);
    if (pixels < GThreshold.load()) return 1;
    return std::clamp(wanted, 1, std::max(1, rows));
}

void SplitRows(int32_t rows, int64_t pixels, const TRowBandProc& proc, const TRowsDoneProc& onRowsDone) {
    if (rows <= 0) return;
    // Long work of the interface thread that a quit signal stops (platform/QuitSignals.h): the bands stop
    // with EQuitSignal, raised here once every band has stopped; the routine's caller puts things back as
    // for any failure.
    const bool stoppable = QuitSignalStopsHere();
    int32_t threads = RasterThreadsFor(rows, pixels);
    if (threads == 1) {
        if (!onRowsDone) {
            if (!stoppable || pixels < RasterSplitThreshold()) {
                proc(0, rows);
                return;
            }
            const int32_t band = std::max(1, rows / 32);
            for (int32_t y = 0; y < rows; y += band) {
                StopIfQuitSignal();
                proc(y, std::min(rows, y + band));
            }
            return;
        }
        for (int32_t y = 0; y < rows; ++y) {
            if (stoppable) StopIfQuitSignal();
            proc(y, y + 1);
            onRowsDone(y + 1);
        }
        return;
    }
    // Several bands per thread even without progress, so that uneven rows (a rotated image's corners)
    // still keep every core busy.
    int32_t band = std::max(1, rows / (threads * (onRowsDone ? 32 : 8)));
    TBandQueue queue(rows, band, proc, stoppable);
    std::vector<std::thread> workers;
    // With progress to report the calling thread only reports; otherwise it works as one of the threads.
    int32_t spawn = onRowsDone ? threads : threads - 1;
    workers.reserve(static_cast<size_t>(spawn));
    try {
        for (int32_t i = 0; i < spawn; ++i)
            workers.emplace_back([&queue] {
                queue.Drain();
                queue.Leave();
            });
    } catch (...) {
        // No further thread to be had: those started and the calling thread do the work.
    }
    auto started = static_cast<int32_t>(workers.size());
    if (!onRowsDone || started == 0) queue.Drain();
    queue.Wait(started, onRowsDone);
    for (std::thread& t : workers)
        t.join();
    queue.RaiseFailure();
}

} // namespace vell
