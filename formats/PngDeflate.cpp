#include "formats/PngDeflate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "formats/Adler32.h"
#include "formats/PngChunks.h"
#include "platform/QuitSignals.h"

namespace vell::png {

namespace {

// ---- walking a deflate stream ----

class EBadDeflate {};

// Reads bits from the low end of each byte up, through a 64-bit buffer; bits past the end read as 0
// and are caught by Check.
class TBitReader {
public:
    TBitReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    // At least 56 bits in the buffer.
    void Refill() {
        if (FCount >= 56) return;
        if (FNext + 8 <= FSize) {
            uint64_t v;
            std::memcpy(&v, FData + FNext, 8);
            FBuffer |= v << FCount;
            FNext += size_t((63 - FCount) >> 3);
            FCount |= 56;
            return;
        }
        for (; FCount <= 56; FCount += 8, ++FNext)
            FBuffer |= uint64_t(FNext < FSize ? FData[FNext] : 0) << FCount;
    }
    // The next count bits (at most 32); after Refill, up to 56 bits in all may be taken without one.
    uint32_t Peek(int32_t count) const { return uint32_t(FBuffer & ((uint64_t(1) << count) - 1)); }
    void Skip(int32_t count) {
        FBuffer >>= count;
        FCount -= count;
    }
    uint32_t Bits(int32_t count) {
        if (FCount < count) Refill();
        const uint32_t v = Peek(count);
        Skip(count);
        return v;
    }
    void Check() const {
        if (Position() > uint64_t(FSize) * 8) throw EBadDeflate();
    }
    uint64_t Position() const { return uint64_t(FNext) * 8 - uint64_t(FCount); }
    void SetPosition(uint64_t pos) {
        FNext = size_t(pos >> 3);
        FBuffer = 0;
        FCount = 0;
        Bits(int32_t(pos & 7));
    }

private:
    const uint8_t* FData;
    const size_t FSize;
    size_t FNext = 0; // the next byte to take into the buffer
    uint64_t FBuffer = 0;
    int32_t FCount = 0; // bits in the buffer
};

// A canonical Huffman code as one table indexed by the next Bits bits: symbol << 8 | the bits the
// symbol takes with its extra bits. 0 is no code.
struct THuffman {
    std::vector<uint32_t> Table;
    int32_t Bits = 0;

    // extra: each symbol's extra bits, or nullptr for none.
    void Build(const uint8_t* lengths, int32_t count, const uint8_t* extra) {
        std::array<int32_t, 16> counts{};
        Bits = 1;
        for (int32_t i = 0; i < count; ++i) {
            ++counts[lengths[i]];
            Bits = std::max<int32_t>(Bits, lengths[i]);
        }
        counts[0] = 0;
        int32_t left = 1;
        std::array<uint32_t, 16> next{};
        uint32_t code = 0;
        for (int32_t len = 1; len < 16; ++len) {
            left = left * 2 - counts[size_t(len)];
            if (left < 0) throw EBadDeflate();
            code = (code + uint32_t(counts[size_t(len - 1)])) << 1;
            next[size_t(len)] = code;
        }
        Table.assign(size_t(1) << Bits, 0);
        for (int32_t sym = 0; sym < count; ++sym) {
            const int32_t len = lengths[sym];
            if (len == 0) continue;
            const uint32_t c = next[size_t(len)]++;
            uint32_t reversed = 0;
            for (int32_t b = 0; b < len; ++b)
                reversed |= ((c >> b) & 1) << (len - 1 - b);
            const uint32_t entry = uint32_t(sym) << 8 | uint32_t(len + (extra != nullptr ? extra[sym] : 0));
            for (size_t i = reversed; i < Table.size(); i += size_t(1) << len)
                Table[i] = entry;
        }
    }
    // The next symbol, its code and extra bits skipped; the reader holds at least Bits + extra bits.
    uint32_t Take(TBitReader& in) const {
        const uint32_t e = Table[in.Peek(Bits)];
        if (e == 0) throw EBadDeflate();
        in.Skip(int32_t(e & 0xFF));
        return e >> 8;
    }
};

// Extra bits of the literal/length symbols (none below 265) and of the distance symbols.
const uint8_t* LengthExtraBits() {
    static const std::array<uint8_t, 288> extra = [] {
        std::array<uint8_t, 288> e{};
        for (int32_t sym = 265; sym < 285; ++sym)
            e[size_t(sym)] = uint8_t((sym - 261) / 4);
        return e;
    }();
    return extra.data();
}
const uint8_t* DistanceExtraBits() {
    static const std::array<uint8_t, 32> extra = [] {
        std::array<uint8_t, 32> e{};
        for (int32_t d = 4; d < 30; ++d)
            e[size_t(d)] = uint8_t(d / 2 - 1);
        return e;
    }();
    return extra.data();
}

// The symbols of one Huffman block up to its end. A length code with its extra bits takes at most 20
// bits and a distance code with its extra bits at most 28, so one refill serves a pair.
void SkipSymbols(TBitReader& in, const THuffman& lit, const THuffman& dist) {
    for (;;) {
        in.Check();
        in.Refill();
        const uint32_t sym = lit.Take(in);
        if (sym < 256) continue;
        if (sym == 256) return;
        if (sym > 285) throw EBadDeflate();
        if (dist.Take(in) >= 30) throw EBadDeflate();
    }
}

const std::pair<THuffman, THuffman>& FixedCodes() {
    static const std::pair<THuffman, THuffman> codes = [] {
        std::pair<THuffman, THuffman> c;
        uint8_t lengths[288];
        std::fill(lengths, lengths + 144, uint8_t(8));
        std::fill(lengths + 144, lengths + 256, uint8_t(9));
        std::fill(lengths + 256, lengths + 280, uint8_t(7));
        std::fill(lengths + 280, lengths + 288, uint8_t(8));
        c.first.Build(lengths, 288, LengthExtraBits());
        std::fill(lengths, lengths + 30, uint8_t(5));
        c.second.Build(lengths, 30, DistanceExtraBits());
        return c;
    }();
    return codes;
}

void SkipDynamicBlock(TBitReader& in) {
    const int32_t nlit = int32_t(in.Bits(5)) + 257;
    const int32_t ndist = int32_t(in.Bits(5)) + 1;
    const int32_t nclen = int32_t(in.Bits(4)) + 4;
    static constexpr uint8_t Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t clen[19] = {};
    for (int32_t i = 0; i < nclen; ++i)
        clen[Order[i]] = uint8_t(in.Bits(3));
    THuffman lengthCode;
    lengthCode.Build(clen, 19, nullptr);
    uint8_t lengths[288 + 32] = {};
    for (int32_t i = 0; i < nlit + ndist;) {
        in.Check();
        in.Refill();
        const uint32_t sym = lengthCode.Take(in);
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        int32_t repeat;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) throw EBadDeflate();
            value = lengths[i - 1];
            repeat = 3 + int32_t(in.Bits(2));
        } else if (sym == 17) {
            repeat = 3 + int32_t(in.Bits(3));
        } else {
            repeat = 11 + int32_t(in.Bits(7));
        }
        if (i + repeat > nlit + ndist) throw EBadDeflate();
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    THuffman lit, dist;
    lit.Build(lengths, nlit, LengthExtraBits());
    dist.Build(lengths + nlit, ndist, DistanceExtraBits());
    SkipSymbols(in, lit, dist);
}

// ---- the bands ----

// The libdeflate levels a band is deflated at, by zlib's level (-1 its default, 6). A band is deflated
// at First; what that makes of it says which kind of picture it holds, and a band that shrank well is
// deflated again at a stronger level, the smaller stream kept. Measured on pictures of 4096 and 8192
// pixels square:
// - Smooth pictures (a blurred or rendered background, a photograph) shrink to a quarter or more. The
//   long searches of the stronger levels find little in their small differences and cost many times
//   the time (a blurred plasma: 4 is 10 times faster than 8 and its file 1 % larger, 6 % smaller than
//   zlib's 6); First is kept.
// - Soft gradients with grain and dithering (a sixteenth to a quarter) gain 5 to 9 % at Middle for about
//   four times First's time, no slower than zlib's 6 all told; yet smooth pictures with a smooth alpha,
//   or a little smoother than the first kind, land here too and gain nothing. So both levels are tried
//   on a slice of the band first (TrialBytes) and the band deflated again only where Middle pays.
// - Flat pixel art, drawings and screens (under a sixteenth) need Flat: at one number libdeflate
//   compresses them less than zlib (a 16-times scaled picture of 16 colours: 2.6 % larger at 6, 43 % at
//   9), and the long matches there make the stronger levels cheap; the first pass is a small part of
//   Flat's time on such data.
// At the default level, files come out about as small as zlib's default level makes them: smaller on
// most pictures measured, a few percent larger on some smooth ones, whose bands keep First's stream (no
// level of libdeflate is smaller than zlib's on every picture, and deflating with zlib as well would take
// several times what a band takes now).
struct TBandLevels {
    int32_t First;
    int32_t Middle;
    int32_t Flat;
};

TBandLevels BandLevels(int32_t level) {
    if (level < 0 || level > 9) level = 6;
    static constexpr int32_t Flat[10] = {0, 3, 4, 5, 6, 7, 8, 9, 9, 12};
    const int32_t flat = Flat[level];
    return {std::min(flat, 4), std::min(flat, 7), flat};
}

// The slice of a band that Middle is tried on, from the band's middle.
constexpr size_t TrialBytes = size_t(64) << 10;

enum class TSecondPass { None, Middle, Flat };

// What follows a band's first pass, which made out of in bytes.
TSecondPass SecondPass(const TBandLevels& levels, size_t in, size_t out) {
    if (out < in / 16 && levels.Flat > levels.First) return TSecondPass::Flat;
    if (out < in / 4 && levels.Middle > levels.First) return TSecondPass::Middle;
    return TSecondPass::None;
}

// The two bytes zlib's deflateInit writes at zlib's level, so the header says what zlib's would.
std::array<uint8_t, 2> ZlibHeader(int32_t level) {
    if (level < 0 || level > 9) level = 6;
    const uint32_t flags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    uint32_t header = (0x78u << 8) | (flags << 6);
    header += 31 - header % 31;
    return {uint8_t(header >> 8), uint8_t(header)};
}

// Bytes left uninitialised: an output buffer is far larger than what most bands deflate to, and clearing
// it would touch every page.
struct TBuffer {
    std::unique_ptr<uint8_t[]> Memory;
    size_t Capacity = 0;
    size_t Size = 0;
    uint8_t* Data() const { return Memory.get(); }
    void Reserve(size_t n) {
        if (n <= Capacity) return;
        Memory.reset(new uint8_t[n]);
        Capacity = n;
    }
};

struct TFreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One thread's compressors, by libdeflate level, made when first needed.
class TCompressors {
public:
    libdeflate_compressor* At(int32_t level) {
        auto& c = FByLevel[size_t(level)];
        if (!c) {
            c.reset(libdeflate_alloc_compressor(level));
            if (!c) throw std::bad_alloc();
        }
        return c.get();
    }

private:
    std::array<std::unique_ptr<libdeflate_compressor, TFreeCompressor>, 13> FByLevel;
};

class TBandDeflater {
public:
    TBandDeflater(int32_t rows, int64_t lineBytes, int32_t level, const TFilterRowsProc& filter)
        : FRows(rows), FLineBytes(lineBytes), FBandRows(DeflateBandRows(lineBytes)),
          FBands((rows + FBandRows - 1) / FBandRows), FZlibLevel(level), FLevels(BandLevels(level)),
          FFilter(filter), FDone(size_t(FBands), 0) {}

    void Run(int32_t threads, const TDeflateSinkProc& sink) {
        threads = std::clamp(threads, 1, FBands);
        // Room for every worker's band and for the writer to lag behind a little.
        FSlots.resize(size_t(threads) + 2);
        std::vector<std::thread> workers;
        if (threads > 1) {
            try {
                for (int32_t i = 0; i < threads; ++i)
                    workers.emplace_back([this] { Work(); });
            } catch (...) {
                // No further thread to be had: those started do the work.
            }
        }
        try {
            TCompressors compressors;
            const std::array<uint8_t, 2> head = ZlibHeader(FZlibLevel);
            sink(head.data(), 2);
            uint32_t adler = 1;
            for (int32_t k = 0; k < FBands; ++k) {
                StopIfQuitSignal();
                if (workers.empty()) {
                    Band(k, compressors);
                } else {
                    std::unique_lock lock(FMutex);
                    FChanged.wait(lock, [&] { return FFailed || FDone[size_t(k)] != 0; });
                    if (FFailed) break;
                }
                const TSlot& slot = Slot(k);
                sink(slot.Output.Data(), slot.Output.Size);
                adler = uint32_t(adler32_combine(adler, slot.Adler, z_off_t(slot.Input.Size)));
                {
                    std::lock_guard lock(FMutex);
                    FWritten = k + 1;
                }
                FChanged.notify_all();
            }
            if (!FFailed) {
                uint8_t tail[4];
                PutBE32(tail, adler);
                sink(tail, 4);
            }
        } catch (...) {
            Fail();
        }
        for (std::thread& t : workers)
            t.join();
        if (FError) std::rethrow_exception(FError);
    }

private:
    struct TSlot {
        TBuffer Input;  // filtered rows
        TBuffer Output; // their raw deflate
        TBuffer Spare;  // a second pass's
        uint32_t Adler = 1;
    };

    TSlot& Slot(int32_t k) { return FSlots[size_t(k) % FSlots.size()]; }

    void Work() {
        TCompressors compressors;
        for (;;) {
            int32_t k;
            {
                std::unique_lock lock(FMutex);
                // A slot is free once the band it held is written.
                const auto slots = int32_t(FSlots.size());
                FChanged.wait(lock, [&] { return FFailed || FNext >= FBands || FNext < FWritten + slots; });
                if (FFailed || FNext >= FBands) return;
                k = FNext++;
            }
            try {
                Band(k, compressors);
            } catch (...) {
                Fail();
                return;
            }
        }
    }

    void Band(int32_t k, TCompressors& compressors) {
        TSlot& slot = Slot(k);
        const int32_t first = k * FBandRows;
        const int32_t last = std::min(first + FBandRows, FRows);
        slot.Input.Size = size_t(int64_t(last - first) * FLineBytes);
        slot.Input.Reserve(slot.Input.Size);
        FFilter(first, last, slot.Input.Data());
        slot.Adler = Adler32(1, slot.Input.Data(), slot.Input.Size);
        libdeflate_compressor* compressor = compressors.At(FLevels.First);
        // Room for the empty stored block that closes a band other than the last.
        const size_t bound = libdeflate_deflate_compress_bound(compressor, slot.Input.Size) + 8;
        slot.Output.Reserve(bound);
        size_t n = libdeflate_deflate_compress(compressor, slot.Input.Data(), slot.Input.Size,
                                               slot.Output.Data(), bound - 8);
        if (n == 0) Raise(WriteError);
        const TSecondPass pass = SecondPass(FLevels, slot.Input.Size, n);
        if (pass != TSecondPass::None) {
            const int32_t level = pass == TSecondPass::Flat ? FLevels.Flat : FLevels.Middle;
            libdeflate_compressor* stronger = compressors.At(level);
            slot.Spare.Reserve(
                std::max(bound, libdeflate_deflate_compress_bound(stronger, slot.Input.Size) + 8));
            bool again = true;
            if (pass == TSecondPass::Middle && slot.Input.Size >= 4 * TrialBytes) {
                // Both levels on one slice; Middle goes on only where it saves at least 3 %.
                const uint8_t* slice = slot.Input.Data() + (slot.Input.Size - TrialBytes) / 2;
                const size_t room = slot.Spare.Capacity;
                const size_t weak =
                    libdeflate_deflate_compress(compressor, slice, TrialBytes, slot.Spare.Data(), room);
                const size_t strong =
                    libdeflate_deflate_compress(stronger, slice, TrialBytes, slot.Spare.Data(), room);
                again = weak != 0 && strong != 0 && strong * 100 <= weak * 97;
            }
            // Kept only when smaller: a stream that does not fit in n - 1 bytes is given up (0).
            const size_t m = again ? libdeflate_deflate_compress(stronger, slot.Input.Data(), slot.Input.Size,
                                                                 slot.Spare.Data(), n - 1)
                                   : 0;
            if (m != 0) {
                std::swap(slot.Output, slot.Spare);
                n = m;
            }
        }
        if (k + 1 < FBands) {
            n = OpenDeflateEnd(slot.Output.Data(), n, slot.Output.Capacity);
            if (n == 0) Raise(WriteError);
        }
        slot.Output.Size = n;
        {
            std::lock_guard lock(FMutex);
            FDone[size_t(k)] = 1;
        }
        FChanged.notify_all();
    }

    void Fail() {
        {
            std::lock_guard lock(FMutex);
            if (!FError) FError = std::current_exception();
            FFailed = true;
        }
        FChanged.notify_all();
    }

    const int32_t FRows;
    const int64_t FLineBytes;
    const int32_t FBandRows;
    const int32_t FBands;
    const int32_t FZlibLevel;
    const TBandLevels FLevels;
    const TFilterRowsProc& FFilter;
    std::vector<TSlot> FSlots;
    std::mutex FMutex;
    std::condition_variable FChanged;
    // All below under FMutex.
    std::vector<uint8_t> FDone;
    int32_t FNext = 0;
    int32_t FWritten = 0;
    std::atomic<bool> FFailed{false};
    std::exception_ptr FError;
};

} // namespace

int32_t DeflateBandRows(int64_t lineBytes) {
    return int32_t(std::clamp<int64_t>((DeflateBandBytes + lineBytes - 1) / std::max<int64_t>(lineBytes, 1),
                                       1, int64_t(1) << 30));
}

void DeflateRowsInBands(int32_t rows, int64_t lineBytes, int32_t level, int32_t threads,
                        const TFilterRowsProc& filter, const TDeflateSinkProc& sink) {
    if (rows <= 0) return;
    TBandDeflater(rows, lineBytes, level, filter).Run(threads, sink);
}

size_t OpenDeflateEnd(uint8_t* data, size_t size, size_t capacity) {
    TBitReader in(data, size);
    uint64_t lastStart = 0;
    try {
        for (bool final = false; !final;) {
            in.Check();
            lastStart = in.Position();
            final = in.Bits(1) != 0;
            const uint32_t type = in.Bits(2);
            if (type == 0) {
                const size_t at = size_t((in.Position() + 7) >> 3);
                if (at + 4 > size) return 0;
                const uint32_t len = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8;
                const uint32_t nlen = uint32_t(data[at + 2]) | uint32_t(data[at + 3]) << 8;
                if ((len ^ nlen) != 0xFFFF) return 0;
                in.SetPosition(uint64_t(at + 4 + len) * 8);
            } else if (type == 1) {
                SkipSymbols(in, FixedCodes().first, FixedCodes().second);
            } else if (type == 2) {
                SkipDynamicBlock(in);
            } else {
                return 0;
            }
        }
        in.Check();
    } catch (const EBadDeflate&) {
        return 0;
    }
    const uint64_t end = in.Position();
    const size_t used = size_t((end + 7) >> 3);
    // The stored block's header (three 0 bits) and the bits that pad it to a byte.
    const size_t head = size_t((end + 3 + 7) >> 3);
    if (head + 4 > capacity || used > size) return 0;
    data[lastStart >> 3] &= uint8_t(~(1u << (lastStart & 7)));
    if ((end & 7) != 0) data[end >> 3] &= uint8_t((1u << (end & 7)) - 1);
    for (size_t i = used; i < head; ++i)
        data[i] = 0;
    const uint8_t empty[4] = {0, 0, 0xFF, 0xFF};
    std::memcpy(data + head, empty, 4);
    return head + 4;
}

} // namespace vell::png
