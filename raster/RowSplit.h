#pragma once
// Splits the rows of a whole-image operation over the cores. Every routine that uses it computes each
// row from inputs no other row writes, so the result is the same whichever way the rows are split;
// the single-threaded path is the same code run in one band.
#include <cstdint>
#include <functional>

namespace vell {

// Rows first..last - 1 of the work; may run on several threads at once, on disjoint bands.
using TRowBandProc = std::function<void(int32_t first, int32_t last)>;
// Called on the calling thread only, with the number of rows finished so far (rising).
using TRowsDoneProc = std::function<void(int32_t rowsDone)>;

// Threads whole-image operations use: 0 (the default) one per processor the process may use
// (UsableProcessorCount), 1 the single-threaded path.
void SetRasterThreads(int32_t count);
int32_t RasterThreads();
// Work of fewer pixels than this stays on the calling thread (1 million by default).
void SetRasterSplitThreshold(int64_t pixels);
int64_t RasterSplitThreshold();
// While it lives, whole-image work started on the calling thread takes at most count threads (0 no cap):
// a pool that works on several images side by side gives each worker its share of the processors,
// so that the workers' splits together do not ask for more threads than there are processors.
class TLocalRasterThreads {
public:
    explicit TLocalRasterThreads(int32_t count);
    ~TLocalRasterThreads();
    TLocalRasterThreads(const TLocalRasterThreads&) = delete;
    TLocalRasterThreads& operator=(const TLocalRasterThreads&) = delete;

private:
    int32_t FOld;
};
// The threads a whole-image operation of rows rows and pixels pixels gets under the two settings above:
// 1 below the threshold, else one per processor allowed (or as set, within the calling thread's cap),
// never more than the rows.
int32_t RasterThreadsFor(int32_t rows, int64_t pixels);

// Runs proc over rows 0..rows - 1. pixels is the size of the work, which decides whether it is split.
// The first exception a band raises is raised here once every band has stopped (bands not yet started
// are skipped). With onRowsDone the work goes in small bands so that progress moves steadily.
void SplitRows(int32_t rows, int64_t pixels, const TRowBandProc& proc, const TRowsDoneProc& onRowsDone = {});

} // namespace vell
