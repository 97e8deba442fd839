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

// Reads bits from the low end of each byte up; bits past the end read as 0 and are caught by Check.
class TBitReader {
public:
    TBitReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

    uint32_t Peek(int32_t count) const {
        const size_t byte = size_t(FPos >> 3);
        uint64_t v = 0;
        if (byte + 8 <= FSize) {
            std::memcpy(&v, FData + byte, 8);
        } else {
            for (size_t i = 0; byte + i < FSize && i < 8; ++i)
                v |= uint64_t(FData[byte + i]) << (8 * i);
        }
        return uint32_t((v >> (FPos & 7)) & ((uint64_t(1) << count) - 1));
    }
    void Skip(int32_t count) { FPos += uint64_t(count); }
    uint32_t Bits(int32_t count) {
        const uint32_t v = Peek(count);
        Skip(count);
        return v;
    }
    void Check() const {
        if (FPos > uint64_t(FSize) * 8) throw EBadDeflate();
    }
    uint64_t Position() const { return FPos; }
    void SetPosition(uint64_t pos) { FPos = pos; }
    const uint8_t* Data() const { return FData; }

private:
    const uint8_t* FData;
    const size_t FSize;
    uint64_t FPos = 0;
};

// A canonical Huffman code as one table indexed by the next Bits bits: symbol << 4 | code length.
struct THuffman {
    std::vector<uint16_t> Table;
    int32_t Bits = 0;

    void Build(const uint8_t* lengths, int32_t count) {
        std::array<int32_t, 16> counts{};
        Bits = 0;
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
        Table.assign(Bits > 0 ? size_t(1) << Bits : 0, 0);
        for (int32_t sym = 0; sym < count; ++sym) {
            const int32_t len = lengths[sym];
            if (len == 0) continue;
            const uint32_t c = next[size_t(len)]++;
            uint32_t reversed = 0;
            for (int32_t b = 0; b < len; ++b)
                reversed |= ((c >> b) & 1) << (len - 1 - b);
            for (size_t i = reversed; i < Table.size(); i += size_t(1) << len)
                Table[i] = uint16_t(sym << 4 | len);
        }
    }
    int32_t Decode(TBitReader& in) const {
        if (Bits == 0) throw EBadDeflate();
        const uint16_t e = Table[in.Peek(Bits)];
        if ((e & 15) == 0) throw EBadDeflate();
        in.Skip(e & 15);
        return e >> 4;
    }
};

constexpr uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The symbols of one Huffman block up to its end.
void SkipSymbols(TBitReader& in, const THuffman& lit, const THuffman& dist) {
    for (;;) {
        in.Check();
        const int32_t sym = lit.Decode(in);
        if (sym < 256) continue;
        if (sym == 256) return;
        if (sym - 257 >= 29) throw EBadDeflate();
        in.Skip(LengthExtra[sym - 257]);
        const int32_t d = dist.Decode(in);
        if (d >= 30) throw EBadDeflate();
        in.Skip(d < 4 ? 0 : d / 2 - 1);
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
        c.first.Build(lengths, 288);
        std::fill(lengths, lengths + 30, uint8_t(5));
        c.second.Build(lengths, 30);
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
    lengthCode.Build(clen, 19);
    uint8_t lengths[288 + 32] = {};
    for (int32_t i = 0; i < nlit + ndist;) {
        in.Check();
        const int32_t sym = lengthCode.Decode(in);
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
    lit.Build(lengths, nlit);
    dist.Build(lengths + nlit, ndist);
    SkipSymbols(in, lit, dist);
}

// ---- the bands ----

// zlib's level (-1 its default, 6) as libdeflate's. At one number libdeflate compresses flat pixel art
// less than zlib (a 16-times scaled picture of 16 colours: 2.6 % larger at 6, 43 % at 9), so each level
// takes a stronger one, which costs little on such data: files come out no larger than zlib's at the
// same level, and smaller on photographs.
int32_t DeflateLevel(int32_t level) {
    if (level < 0 || level > 9) level = 6;
    static constexpr int32_t Levels[10] = {0, 3, 4, 5, 6, 7, 8, 9, 9, 12};
    return Levels[level];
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

using TCompressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

class TBandDeflater {
public:
    TBandDeflater(int32_t rows, int64_t lineBytes, int32_t level, const TFilterRowsProc& filter)
        : FRows(rows), FLineBytes(lineBytes), FBandRows(DeflateBandRows(lineBytes)),
          FBands((rows + FBandRows - 1) / FBandRows), FZlibLevel(level), FLevel(DeflateLevel(level)),
          FFilter(filter),
          FDone(size_t(FBands), 0) {}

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
            TCompressor compressor(nullptr, &libdeflate_free_compressor);
            const std::array<uint8_t, 2> head = ZlibHeader(FZlibLevel);
            sink(head.data(), 2);
            uint32_t adler = 1;
            for (int32_t k = 0; k < FBands; ++k) {
                StopIfQuitSignal();
                if (workers.empty()) {
                    Band(k, compressor);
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
        uint32_t Adler = 1;
    };

    TSlot& Slot(int32_t k) { return FSlots[size_t(k) % FSlots.size()]; }

    void Work() {
        TCompressor compressor(nullptr, &libdeflate_free_compressor);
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
                Band(k, compressor);
            } catch (...) {
                Fail();
                return;
            }
        }
    }

    void Band(int32_t k, TCompressor& compressor) {
        if (!compressor) {
            compressor.reset(libdeflate_alloc_compressor(FLevel));
            if (!compressor) throw std::bad_alloc();
        }
        TSlot& slot = Slot(k);
        const int32_t first = k * FBandRows;
        const int32_t last = std::min(first + FBandRows, FRows);
        slot.Input.Size = size_t(int64_t(last - first) * FLineBytes);
        slot.Input.Reserve(slot.Input.Size);
        FFilter(first, last, slot.Input.Data());
        slot.Adler = Adler32(1, slot.Input.Data(), slot.Input.Size);
        // Room for the empty stored block that closes a band other than the last.
        const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), slot.Input.Size) + 8;
        slot.Output.Reserve(bound);
        size_t n = libdeflate_deflate_compress(compressor.get(), slot.Input.Data(), slot.Input.Size,
                                               slot.Output.Data(), bound - 8);
        if (n == 0) Raise(WriteError);
        if (k + 1 < FBands) {
            n = OpenDeflateEnd(slot.Output.Data(), n, bound);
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
    const int32_t FLevel; // libdeflate's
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
    return int32_t(std::clamp<int64_t>((DeflateBandBytes + lineBytes - 1) / std::max<int64_t>(lineBytes, 1), 1,
                                       int64_t(1) << 30));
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
