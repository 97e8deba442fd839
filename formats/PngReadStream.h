#pragma once
// The reading side of the PNG codec below the chunk loop: the source bytes, the inflater of the image
// data and the row filters. Used by formats/PngRead.cpp and PngUnfilter.cpp only.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <zlib.h>

#include "formats/Adler32.h"
#include "formats/PngChunks.h"
#include "platform/Stream.h"

namespace vell {


// The bytes of a PNG from the source stream's position to its end: straight from the memory of a
// memory stream, else through a 64 KiB buffer. Reads past the end set Eof and give zeros.
class TGLDPNGReadStream {
public:
    explicit TGLDPNGReadStream(TStream& stream) : FStream(stream) {
        FBase = stream.GetPosition();
        const int64_t size = stream.GetSize();
        FEnd = size > FBase ? size - FBase : 0;
        FStreamPos = FBase;
        if (auto* memory = dynamic_cast<TMemoryStream*>(&stream))
            FMemory = memory->Memory() + FBase;
        else
            FBuffer.resize(65536);
    }

    bool Eof = false;
    int64_t Position() const { return FPos; }
    int64_t Remaining() const { return FEnd - FPos; }
    void SetPosition(int64_t pos) {
        if (pos > FEnd) Eof = true;
        FPos = std::clamp<int64_t>(pos, 0, FEnd);
    }
    void Skip(int64_t count) { SetPosition(FPos + count); }
    // Moves the source to just after the bytes used.
    void Finish() { FStream.Seek(FBase + FPos, soBeginning); }

    // Up to count contiguous bytes at the position; count becomes how many.
    const uint8_t* Take(int64_t& count) {
        count = std::min(count, Remaining());
        if (count <= 0) {
            count = 0;
            Eof = true;
            return nullptr;
        }
        if (FMemory != nullptr) {
            const uint8_t* p = FMemory + FPos;
            FPos += count;
            return p;
        }
        if (FPos < FBufStart || FPos >= FBufStart + FBufLen) Fill();
        count = std::min(count, FBufStart + FBufLen - FPos);
        if (count <= 0) {
            count = 0;
            Eof = true;
            return nullptr;
        }
        const uint8_t* p = FBuffer.data() + (FPos - FBufStart);
        FPos += count;
        return p;
    }
    int64_t Read(void* buffer, int64_t count) {
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count) {
            int64_t n = count - done;
            const uint8_t* p = Take(n);
            if (n == 0) break;
            std::memcpy(out + done, p, size_t(n));
            done += n;
        }
        if (done < count) {
            std::memset(out + done, 0, size_t(count - done));
            Eof = true;
        }
        return done;
    }
    uint32_t ReadU32() {
        uint8_t b[4];
        Read(b, 4);
        return png::GetBE32(b);
    }
    std::vector<uint8_t> ReadBytes(int64_t count) {
        std::vector<uint8_t> data(size_t(std::max<int64_t>(0, std::min(count, Remaining()))));
        Read(data.data(), int64_t(data.size()));
        return data;
    }

private:
    void Fill() {
        const int64_t at = FBase + FPos;
        if (FStreamPos != at) FStream.Seek(at, soBeginning);
        const int64_t want = std::min<int64_t>(int64_t(FBuffer.size()), FEnd - FPos);
        int64_t got = 0;
        while (got < want) {
            const int64_t n = FStream.Read(FBuffer.data() + got, want - got);
            if (n <= 0) break;
            got += n;
        }
        FStreamPos = at + got;
        FBufStart = FPos;
        FBufLen = got;
    }

    TStream& FStream;
    int64_t FBase = 0;
    int64_t FEnd = 0;
    int64_t FPos = 0;
    int64_t FStreamPos = 0;
    const uint8_t* FMemory = nullptr;
    std::vector<uint8_t> FBuffer;
    int64_t FBufStart = 0;
    int64_t FBufLen = 0;
};

namespace png {

// The chunk header the image decoder met after the last IDAT: the chunk loop carries on from it.
struct TPendingChunk {
    bool Valid = false;
    uint32_t Length = 0;
    uint32_t Type = 0;
};

// Inflates the IDAT chunks that follow one another, starting inside the first one. The zlib header is
// read here and the data inflated raw, so that the Adler-32 goes through our faster routine.
class TIdatInflater {
public:
    TIdatInflater(TGLDPNGReadStream& in, int64_t chunkLeft) : FIn(in), FChunkLeft(chunkLeft) {
        std::memset(&FZ, 0, sizeof(FZ));
    }
    ~TIdatInflater() {
        if (FStarted) inflateEnd(&FZ);
    }
    TIdatInflater(const TIdatInflater&) = delete;
    TIdatInflater& operator=(const TIdatInflater&) = delete;

    // Exactly count bytes (a row or more), else "Read Error".
    void ReadRow(uint8_t* out, int64_t count) {
        if (!FStarted) Start();
        FZ.next_out = out;
        FZ.avail_out = uInt(count);
        while (FZ.avail_out > 0) {
            if (FZ.avail_in == 0 && !Refill()) RaiseDataEnded();
            const int ret = inflate(&FZ, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                if (FZ.avail_out > 0) RaiseDataShort();
                FStreamEnded = true;
                break;
            }
            if (ret != Z_OK && !(ret == Z_BUF_ERROR && FZ.avail_in == 0)) RaiseDataDamaged();
        }
        FAdler = Adler32(FAdler, out, size_t(count));
        FRowBytes += count;
    }

    // After the last row: the Adler-32 is checked when the end of the stream and its trailer are there
    // (a file cut after its image data still loads). Data beyond the rows counts in the sum, however much
    // there is up to SurplusLimit; past that (deflate can make a gigabyte of a megabyte) the rest is
    // left unread and SurplusUnread says how much was read past the rows.
    void Finish() {
        if (!FStarted) return;
        if (!FStreamEnded) {
            uint8_t scratch[16384];
            const int64_t limit = std::max(SurplusLimit, FRowBytes);
            int64_t extra = 0;
            while (!FStreamEnded) {
                if (FZ.avail_in == 0 && !Refill()) {
                    // The IDAT chunks are there whole and another chunk follows, yet the stream has no
                    // final block: the data is damaged, whatever the rows showed. (A file cut short
                    // after its rows is only cut.)
                    Unended = Pending.Valid;
                    return;
                }
                FZ.next_out = scratch;
                FZ.avail_out = sizeof scratch;
                const int ret = inflate(&FZ, Z_NO_FLUSH);
                const size_t got = sizeof scratch - FZ.avail_out;
                FAdler = Adler32(FAdler, scratch, got);
                extra += int64_t(got);
                if (ret == Z_STREAM_END) {
                    FStreamEnded = true;
                } else if (ret != Z_OK && !(ret == Z_BUF_ERROR && FZ.avail_in == 0)) {
                    RaiseDataDamaged();
                } else if (extra > limit) {
                    SurplusUnread = extra;
                    return;
                }
            }
        }
        uint8_t tail[4];
        for (uint8_t& b : tail)
            if (!TakeByte(b)) return;
        if (GetBE32(tail) != FAdler) RaiseDataDamaged();
    }

    // What is left of the current IDAT chunk (its CRC not counted).
    int64_t ChunkLeft() const { return FChunkLeft; }
    TPendingChunk Pending;
    // Decompressed data past the rows that Finish reads and sums at least (more when the rows are more).
    static constexpr int64_t SurplusLimit = int64_t(64) << 20;
    // Set by Finish when it stopped past the limit: the bytes past the rows it had read.
    int64_t SurplusUnread = 0;
    // Set by Finish when the IDAT chunks ended before the deflate stream did.
    bool Unended = false;

private:
    // The zlib header, checked as inflate checks it; the window it names is the one inflated with.
    void Start() {
        uint8_t cmf, flg;
        if (!TakeByte(cmf) || !TakeByte(flg)) RaiseDataEnded();
        const int32_t windowBits = (cmf >> 4) + 8;
        if ((cmf & 0x0F) != Z_DEFLATED || windowBits > 15 || ((cmf << 8) | flg) % 31 != 0 ||
            (flg & 0x20) != 0)
            RaiseDataDamaged();
        // The input already taken stays where it is.
        const Bytef* next = FZ.next_in;
        const uInt avail = FZ.avail_in;
        if (inflateInit2(&FZ, -windowBits) != Z_OK) Raise(ErrorZlib);
        FStarted = true;
        FZ.next_in = const_cast<Bytef*>(next);
        FZ.avail_in = avail;
    }
    // The data ran out before the rows: the file ends there, or the IDAT chunks stop at another chunk.
    [[noreturn]] void RaiseDataEnded() const {
        if (!Pending.Valid) RaiseDataCut();
        if (Pending.Type == IEND) RaiseDataShort();
        RaiseDataInterrupted(Pending.Type);
    }
    bool TakeByte(uint8_t& b) {
        if (FZ.avail_in == 0 && !Refill()) return false;
        b = *FZ.next_in++;
        --FZ.avail_in;
        return true;
    }
    bool Refill() {
        while (FChunkLeft == 0) {
            if (Pending.Valid || FEnded) return false;
            // Next chunk: an IDAT continues the data, anything else ends it.
            FIn.Skip(4);
            if (FIn.Remaining() < 8) {
                FEnded = true;
                return false;
            }
            const uint32_t length = FIn.ReadU32();
            const uint32_t type = FIn.ReadU32();
            if (type != IDAT) {
                Pending = {true, length, type};
                return false;
            }
            if (length > MaxChunkLength) RaiseBrokenChunk();
            FChunkLeft = std::min<int64_t>(length, FIn.Remaining());
        }
        int64_t n = std::min<int64_t>(FChunkLeft, 32768);
        const uint8_t* p = FIn.Take(n);
        if (n == 0) {
            FEnded = true;
            return false;
        }
        FChunkLeft -= n;
        FZ.next_in = const_cast<Bytef*>(p);
        FZ.avail_in = uInt(n);
        return true;
    }

    TGLDPNGReadStream& FIn;
    z_stream FZ;
    int64_t FChunkLeft;
    bool FEnded = false;
    bool FStarted = false;
    bool FStreamEnded = false;
    uint32_t FAdler = 1;
    int64_t FRowBytes = 0;
};

// Undoes PNG filter type filter on one row of n bytes in place (as PngUnfilterRow); an unknown type is
// damaged data.
void Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, int64_t n, int32_t bpp, bool vector = true);

// Converts one unfiltered row (filter byte first) into row y of the bitmaps.
using TConvertRowProc = std::function<void(const uint8_t* row, int32_t y)>;

// Rows of a non-interlaced image: inflated and unfiltered in order on the calling thread while workers
// convert the bands before into the bitmaps, whose first writes are the slow part of a large load.
// Every row is converted exactly as the one-row loop would; workers only write rows of their own band.
void ReadRowsInBands(TIdatInflater& inflater, int32_t rows, int64_t rb, int32_t bpp, int32_t workerCount,
                     const TConvertRowProc& convert);

} // namespace png
} // namespace vell
