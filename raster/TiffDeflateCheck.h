#pragma once
// The Deflate strips and tiles of a TIFF page inflated to their end, where the zlib checksum is. libtiff
// stops inflating once it has the bytes of a strip or tile and never reaches it, so data that are damaged
// or cut short in their last bytes would pass unnamed. The units are checked on worker threads while
// libtiff decodes the page on the calling thread; the verdicts are asked for once the page is read.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vell {

// Whether TIFF loads check their Deflate data to the end (on by default). Off only to measure what the
// check costs.
void SetTiffDeflateCheck(bool on);
bool TiffDeflateCheck();

// Reverses the order of the bits in each of count bytes.
void ReverseBitsOfBytes(uint8_t* bytes, size_t count);

class TDeflateCheck {
public:
    // Reads count bytes at offset of the file into buffer and returns how many it read; it may be called
    // from any thread (the codec serialises it with libtiff's own reads) and may raise.
    using TReadAt = std::function<int64_t(uint64_t offset, void* buffer, int64_t count)>;

    // One strip or tile: its bytes in the file, and the band of rows it lies in.
    struct TUnit {
        uint64_t Offset = 0;
        uint64_t Size = 0;
        uint32_t Band = 0;
    };

    // Checks units in bands bands (lower bands first). A unit whose inflated bytes pass most (more than
    // a strip or tile holds) fails, whether or not its data end there. reverseBits: the file stores the bits
    // of each byte from the low one up. threads is how many threads may work on it besides the calling thread
    // (0: the calling thread checks them when they are asked for).
    TDeflateCheck(TReadAt readAt, std::vector<TUnit> units, uint32_t bands, uint64_t most, bool reverseBits,
                  int32_t threads);
    // Stops the workers (a unit being inflated is finished) and waits for them.
    ~TDeflateCheck();
    TDeflateCheck(const TDeflateCheck&) = delete;
    TDeflateCheck& operator=(const TDeflateCheck&) = delete;

    // Waits for every verdict, the calling thread checking units no worker has taken. Raises the first
    // error a read of the file raised.
    void Finish();
    // After Finish: whether a unit of bands first to last failed, and whether any did.
    bool FailedIn(uint32_t firstBand, uint32_t lastBand) const;
    bool AnyFailed() const;

private:
    // Checks units until none is left to take (or the check is stopped).
    void Drain();

    TReadAt FReadAt;
    std::vector<TUnit> FUnits; // in the order they are checked: by band
    uint64_t FMost;
    bool FReverseBits;
    std::vector<uint8_t> FBandFailed;
    std::mutex FMutex;
    std::condition_variable FChanged;
    size_t FNext = 0; // the next unit to take
    size_t FDone = 0; // units with a verdict
    bool FStop = false;
    std::exception_ptr FError;
    std::vector<std::thread> FWorkers;
};

} // namespace vell
