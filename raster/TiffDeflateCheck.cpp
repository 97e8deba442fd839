/*
 * Inflates compressed units to their end on several threads and keeps one failure flag per band.
 * The constructor sorts the units and starts the workers; each runs Drain, which takes the next
 * index under FMutex, inflates without the lock, then records the verdict under it again. Finish
 * lends the calling thread to the same loop and waits until no unit is in flight. The band flags
 * are read without the lock, so Finish has to return before they are asked for.
 */
#include "raster/TiffDeflateCheck.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include <zlib.h>

namespace vell {

namespace {

std::atomic<bool> GCheck{true};

// Whether the Deflate data of size bytes at offset are one whole zlib stream whose checksum holds and that
// gives no more than most bytes (what the strip or tile holds). The output is thrown away as it comes.
bool DeflateUnitSound(const TDeflateCheck::TReadAt& readAt, uint64_t offset, uint64_t size, uint64_t most,
                      bool reverseBits, std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    z_stream z{};
    // Failing to set up zlib says nothing about the data, so the unit passes.
    if (inflateInit(&z) != Z_OK) return true;
    // Frees zlib's state on every way out, including an exception from readAt.
    struct TEnd {
        z_stream& Z;
        ~TEnd() { inflateEnd(&Z); }
    } end{z};
    uint64_t taken = 0, made = 0;
    int ret = Z_OK;
    while (ret == Z_OK || ret == Z_BUF_ERROR) {
        if (z.avail_in == 0) {
            if (taken >= size) break;
            const int64_t n =
                readAt(offset + taken, in.data(), int64_t(std::min<uint64_t>(in.size(), size - taken)));
            if (n <= 0) break;
            if (reverseBits) ReverseBitsOfBytes(in.data(), size_t(n));
            taken += uint64_t(n);
            z.next_in = in.data();
            z.avail_in = uInt(n);
        }
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        ret = inflate(&z, Z_NO_FLUSH);
        made += out.size() - z.avail_out;
        if (made > most) return false;
        // With input left and a fresh output buffer, no progress means none will come; going round
        // again would loop for ever. With the input used up, the loop fetches more instead.
        if (ret == Z_BUF_ERROR && z.avail_in != 0) break;
    }
    return ret == Z_STREAM_END;
}

} // namespace

void ReverseBitsOfBytes(uint8_t* bytes, size_t count) {
    // Built once, even if several workers arrive together. For example 0x16 (00010110) becomes
    // 0x68 (01101000).
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit)
                r |= ((i >> bit) & 1u) << (7 - bit);
            t[i] = uint8_t(r);
        }
        return t;
    }();
    for (size_t i = 0; i < count; ++i)
        bytes[i] = table[bytes[i]];
}

void SetTiffDeflateCheck(bool on) {
    GCheck = on;
}
bool TiffDeflateCheck() {
    return GCheck.load();
}

TDeflateCheck::TDeflateCheck(TReadAt readAt, std::vector<TUnit> units, uint32_t bands, uint64_t most,
                             bool reverseBits, int32_t threads)
    : FReadAt(std::move(readAt)), FUnits(std::move(units)), FMost(most), FReverseBits(reverseBits),
      FBandFailed(bands, 0) {
    // The rows libtiff decodes first are checked first.
    std::stable_sort(FUnits.begin(), FUnits.end(),
                     [](const TUnit& a, const TUnit& b) { return a.Band < b.Band; });
    // No more workers than units: 8 threads for 3 units start 3, and a negative count starts none.
    const auto spawn = size_t(std::clamp<int64_t>(threads, 0, int64_t(FUnits.size())));
    try {
        for (size_t i = 0; i < spawn; ++i)
            FWorkers.emplace_back([this] { Drain(); });
    } catch (...) {
        // No further thread to be had: those started and the calling thread do the work.
    }
}

TDeflateCheck::~TDeflateCheck() {
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    for (std::thread& t : FWorkers)
        t.join();
}

void TDeflateCheck::Drain() {
    std::vector<uint8_t> in, out(64 << 10);
    for (;;) {
        size_t index = 0;
        {
            std::lock_guard lock(FMutex);
            // FNext moves only under the lock, so no two threads take the same unit.
            if (FStop || FError || FNext >= FUnits.size()) return;
            index = FNext++;
        }
        const TUnit& unit = FUnits[index];
        bool sound = true;
        std::exception_ptr error;
        try {
            // Longer units are read in pieces: 200000 bytes take three of 65536 and one of 3392.
            in.resize(size_t(std::min<uint64_t>(unit.Size, 64 << 10)));
            sound = DeflateUnitSound(FReadAt, unit.Offset, unit.Size, FMost, FReverseBits, in, out);
        } catch (...) {
            error = std::current_exception();
        }
        {
            // A raised error leaves sound true, so it marks no band as failed. FDone still counts
            // the unit, or Finish would wait for ever.
            std::lock_guard lock(FMutex);
            if (!sound && unit.Band < FBandFailed.size()) FBandFailed[unit.Band] = 1;
            if (error && !FError) FError = error;
            ++FDone;
        }
        FChanged.notify_all();
    }
}

void TDeflateCheck::Finish() {
    Drain();
    std::unique_lock lock(FMutex);
    // Units the workers took are finished by them; after an error the rest are never taken.
    FChanged.wait(lock, [this] { return FDone == FNext && (FNext >= FUnits.size() || FError || FStop); });
    if (FError) std::rethrow_exception(FError);
}

bool TDeflateCheck::FailedIn(uint32_t firstBand, uint32_t lastBand) const {
    // The 64-bit counter cannot wrap when lastBand is the highest 32-bit value.
    for (uint64_t b = firstBand; b <= lastBand && b < FBandFailed.size(); ++b)
        if (FBandFailed[size_t(b)] != 0) return true;
    return false;
}

bool TDeflateCheck::AnyFailed() const {
    return FailedIn(0, uint32_t(FBandFailed.size()));
}

} // namespace vell
