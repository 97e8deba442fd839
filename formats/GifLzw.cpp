#include "formats/GifLzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "formats/GifImage.h"
#include "platform/Stream.h"

namespace vell {

namespace {

constexpr int32_t MaxCodes = 4096;
constexpr int32_t MaxBits = 12;

// Places decoded pixels row by row in storage order, keeping only the clip's part of each row.
class TPixelSink {
public:
    TPixelSink(uint8_t* pixels, int32_t width, int32_t height, bool interlaced, const TGIFDecodeClip& clip)
        : FPixels(pixels), FWidth(width), FRows(GIFRowOrder(height, interlaced)), FClip(clip) {
        FLeft = int64_t(width) * height;
        StartRow();
    }
    bool Full() const { return FLeft == 0; }
    void Put(const uint8_t* s, int32_t n) {
        while (n > 0 && FLeft > 0) {
            const int32_t take = std::min(n, FWidth - FX);
            if (FRow != nullptr) {
                // The part of [FX, FX + take) inside the clip's columns.
                const int32_t from = std::max(FX, FClip.Left), to = std::min(FX + take, FClip.Left + FClip.Width);
                if (from < to) std::memcpy(FRow + (from - FClip.Left), s + (from - FX), size_t(to - from));
            }
            s += take;
            n -= take;
            FX += take;
            FLeft -= take;
            if (FX == FWidth && FLeft > 0) {
                ++FRowIndex;
                StartRow();
            }
        }
        if (n > 0) Overrun = true;
    }
    // Every pixel not given yet takes fill, a row at a time: a large frame cut to a small clip costs its
    // rows, not its pixels.
    void FillRest(uint8_t fill) {
        while (FLeft > 0) {
            if (FRow != nullptr) {
                const int32_t from = std::max(FX, FClip.Left), to = FClip.Left + FClip.Width;
                if (from < to) std::memset(FRow + (from - FClip.Left), fill, size_t(to - from));
            }
            FLeft -= FWidth - FX;
            FX = FWidth;
            if (FLeft > 0) {
                ++FRowIndex;
                StartRow();
            }
        }
    }
    // A string ran past the frame's last pixel.
    bool Overrun = false;

private:
    void StartRow() {
        FX = 0;
        FRow = nullptr;
        if (FRowIndex >= FRows.size()) return;
        const int32_t y = FRows[FRowIndex] - FClip.Top;
        if (y >= 0 && y < FClip.Height) FRow = FPixels + size_t(y) * size_t(FClip.Width);
    }
    uint8_t* FPixels;
    int32_t FWidth;
    std::vector<int32_t> FRows;
    TGIFDecodeClip FClip;
    size_t FRowIndex = 0;
    uint8_t* FRow = nullptr;
    int32_t FX = 0;
    int64_t FLeft;
};

} // namespace

std::vector<int32_t> GIFRowOrder(int32_t height, bool interlaced) {
    std::vector<int32_t> rows;
    rows.reserve(size_t(std::max(height, 0)));
    if (!interlaced) {
        for (int32_t y = 0; y < height; ++y)
            rows.push_back(y);
        return rows;
    }
    static constexpr int32_t Start[4] = {0, 4, 2, 1};
    static constexpr int32_t Step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = Start[pass]; y < height; y += Step[pass])
            rows.push_back(y);
    return rows;
}

namespace {

// The codes of an LZW stream, packed least significant bit first.
class TLzwCodes {
public:
    TLzwCodes(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
    // The next code of codeBits bits; -1 when the data ends before a whole code.
    int32_t Next(int32_t codeBits) {
        while (FBitCount < codeBits && FIn < FSize) {
            FBits |= uint32_t(FData[FIn++]) << FBitCount;
            FBitCount += 8;
        }
        if (FBitCount < codeBits) return -1;
        const int32_t code = int32_t(FBits & ((1u << codeBits) - 1));
        FBits >>= codeBits;
        FBitCount -= codeBits;
        return code;
    }
    // No bit is left over from the data read.
    bool Empty() const { return FBitCount == 0; }
    // The code just read, and every bit after it, are zero and the data has no byte left: the padding of
    // the last byte (or the unused end of it), read as a code, rather than data.
    bool Padding(int32_t code) const { return code == 0 && FIn == FSize && FBits == 0; }
    // The bytes taken so far: up to the one that holds the last bit of the last code.
    size_t Taken() const { return FIn; }

private:
    const uint8_t* FData;
    size_t FSize;
    size_t FIn = 0;
    uint32_t FBits = 0;
    int32_t FBitCount = 0;
};

// What a walk through the codes does with the strings: writes them, only counts them, or compares them
// with pixels given.
enum class TLzwWalk { Write, Check, Compare };

// A string of n bytes at from, earlier in the same rows, copied to to; room bytes may be written from to.
// Short strings go sixteen bytes at a time (each a load, then a store, however near the two are): the
// bytes after the string are written over by the strings that follow, and every byte of the string is
// read where it was first written, before to.
inline void CopyString(uint8_t* to, const uint8_t* from, int64_t n, int64_t room) {
    if (n <= 16 && room >= 16) {
        std::memmove(to, from, 16);
    } else if (n <= 32 && room >= 32 && to - from >= 16) {
        std::memmove(to, from, 16);
        std::memmove(to + 16, from + 16, 16);
    } else {
        std::memcpy(to, from, size_t(std::min(n, room)));
    }
}

// Decoding into rows that follow one another with nothing left out: every string in the table was
// written once already, so a code copies its string from where it was first written, and a new
// entry is the previous code's output and the byte after it. Check walks the codes alone; Compare
// stops at the first string that differs from out and then gives a result that is not Complete.
template <TLzwWalk Walk>
TGIFLzwDecodeResult DecodeContiguous(const uint8_t* data, size_t size, int32_t minCodeSize, uint8_t* out,
                                     int64_t total, uint8_t fill = 0) {
    TGIFLzwDecodeResult result;
    std::array<uint32_t, MaxCodes> start;
    std::array<uint16_t, MaxCodes> length;
    const int32_t clear = 1 << minCodeSize;
    const int32_t eoi = clear + 1;
    int32_t codeBits = minCodeSize + 1;
    int32_t next = clear + 2;
    int32_t old = -1;
    int64_t oldAt = 0, oldLength = 0;
    int64_t pos = 0;
    bool overrun = false;

    TLzwCodes codes(data, size);
    bool lastCode = false;
    bool afterClear = false;
    for (;;) {
        const int32_t code = codes.Next(codeBits);
        if (code < 0) {
            if (!lastCode) {
                result.RanOut = true;
                result.NoBitsLeft = codes.Empty();
            }
            break;
        }
        if (lastCode) {
            // A clear code may stand before the end code.
            if (code == clear && !afterClear) {
                afterClear = true;
                codeBits = minCodeSize + 1;
                continue;
            }
            result.Complete = code == eoi && !overrun && !afterClear;
            result.Superfluous = overrun || (code != eoi && code != clear && !codes.Padding(code));
            break;
        }
        if (code == clear) {
            codeBits = minCodeSize + 1;
            next = clear + 2;
            old = -1;
            continue;
        }
        if (code == eoi) break;
        const int64_t room = total - pos;
        int64_t n;
        if (old < 0) {
            if (code > clear) RaiseGIF(gifmsg::InvalidLzwCode);
            if constexpr (Walk == TLzwWalk::Write) out[pos] = uint8_t(code);
            if constexpr (Walk == TLzwWalk::Compare)
                if (out[pos] != code) return {};
            n = 1;
        } else {
            if (code > next || (code == next && next >= MaxCodes)) RaiseGIF(gifmsg::InvalidLzwCode);
            if (code < clear) {
                if constexpr (Walk == TLzwWalk::Write) out[pos] = uint8_t(code);
                if constexpr (Walk == TLzwWalk::Compare)
                    if (out[pos] != code) return {};
                n = 1;
            } else if (code < next) {
                n = length[size_t(code)];
                if constexpr (Walk == TLzwWalk::Write) CopyString(out + pos, out + start[size_t(code)], n, room);
                if constexpr (Walk == TLzwWalk::Compare)
                    if (std::memcmp(out + pos, out + start[size_t(code)], size_t(std::min(n, room))) != 0) return {};
            } else {
                // The string before it plus its own first pixel; the source ends where this begins.
                n = oldLength + 1;
                if constexpr (Walk == TLzwWalk::Write) {
                    std::memcpy(out + pos, out + oldAt, size_t(std::min(oldLength, room)));
                    if (n <= room) out[pos + oldLength] = out[oldAt];
                }
                if constexpr (Walk == TLzwWalk::Compare)
                    if (std::memcmp(out + pos, out + oldAt, size_t(std::min(oldLength, room))) != 0 ||
                        (n <= room && out[pos + oldLength] != out[oldAt]))
                        return {};
            }
            if (next < MaxCodes) {
                start[size_t(next)] = uint32_t(oldAt);
                length[size_t(next)] = uint16_t(oldLength + 1);
                ++next;
                if (next == (1 << codeBits) && codeBits < MaxBits) ++codeBits;
            }
        }
        old = code;
        oldAt = pos;
        oldLength = n;
        if (n >= room) {
            overrun = n > room;
            pos = total;
            lastCode = true;
        } else {
            pos += n;
        }
    }
    result.Used = codes.Taken();
    result.Filled = pos == total;
    if constexpr (Walk == TLzwWalk::Write)
        if (pos < total) std::memset(out + pos, fill, size_t(total - pos));
    return result;
}

} // namespace

TGIFLzwDecodeResult GIFLzwDecode(const uint8_t* data, size_t size, int32_t minCodeSize, uint8_t* pixels,
                                 int32_t width, int32_t height, bool interlaced, uint8_t fill,
                                 const TGIFDecodeClip* clip) {
    TGIFLzwDecodeResult result;
    if (minCodeSize < 1 || minCodeSize > 11) RaiseGIF(gifmsg::InvalidData);
    if (!interlaced && int64_t(width) * height > 0 && (clip == nullptr || (clip->Left == 0 && clip->Top == 0 && clip->Width == width &&
                                            clip->Height == height))) {
        return DecodeContiguous<TLzwWalk::Write>(data, size, minCodeSize, pixels, int64_t(width) * height, fill);
    }
    TPixelSink sink(pixels, width, height, interlaced, clip != nullptr ? *clip : TGIFDecodeClip{0, 0, width, height});

    std::array<uint16_t, MaxCodes> prefix;
    std::array<uint8_t, MaxCodes> suffix;
    std::array<uint8_t, MaxCodes> first;
    std::array<uint16_t, MaxCodes> length;
    std::array<uint8_t, MaxCodes> text;
    const int32_t clear = 1 << minCodeSize;
    const int32_t eoi = clear + 1;
    for (int32_t i = 0; i < clear; ++i) {
        prefix[size_t(i)] = 0;
        suffix[size_t(i)] = uint8_t(i);
        first[size_t(i)] = uint8_t(i);
        length[size_t(i)] = 1;
    }
    int32_t codeBits = minCodeSize + 1;
    int32_t next = clear + 2;
    int32_t old = -1;

    TLzwCodes codes(data, size);
    bool lastCode = false;
    bool afterClear = false;
    for (;;) {
        const int32_t code = codes.Next(codeBits);
        if (code < 0) {
            if (!lastCode) {
                result.RanOut = true;
                result.NoBitsLeft = codes.Empty();
            }
            break;
        }
        // After the last pixel one more code is read, only to see the end.
        if (lastCode) {
            // A clear code may stand before the end code.
            if (code == clear && !afterClear) {
                afterClear = true;
                codeBits = minCodeSize + 1;
                continue;
            }
            result.Complete = code == eoi && !sink.Overrun && !afterClear;
            result.Superfluous = sink.Overrun || (code != eoi && code != clear && !codes.Padding(code));
            break;
        }
        if (code == clear) {
            codeBits = minCodeSize + 1;
            next = clear + 2;
            old = -1;
            continue;
        }
        if (code == eoi) break;
        int32_t n;
        if (old < 0) {
            if (code > clear) RaiseGIF(gifmsg::InvalidLzwCode);
            text[0] = uint8_t(code);
            n = 1;
        } else {
            if (code > next || (code == next && next >= MaxCodes)) RaiseGIF(gifmsg::InvalidLzwCode);
            // code == next is the string before it plus its own first pixel.
            const int32_t base = code < next ? code : old;
            n = length[size_t(base)];
            int32_t c = base;
            for (int32_t i = n - 1; i >= 0; --i) {
                text[size_t(i)] = suffix[size_t(c)];
                c = prefix[size_t(c)];
            }
            const uint8_t firstPixel = first[size_t(base)];
            if (code == next) text[size_t(n++)] = firstPixel;
            if (next < MaxCodes) {
                prefix[size_t(next)] = uint16_t(old);
                suffix[size_t(next)] = firstPixel;
                first[size_t(next)] = first[size_t(old)];
                length[size_t(next)] = uint16_t(length[size_t(old)] + 1);
                ++next;
                if (next == (1 << codeBits) && codeBits < MaxBits) ++codeBits;
            }
        }
        old = code;
        sink.Put(text.data(), n);
        if (sink.Full()) lastCode = true;
    }
    result.Used = codes.Taken();
    result.Filled = sink.Full();
    if (!result.Filled) sink.FillRest(fill);
    return result;
}

TGIFLzwDecodeResult GIFLzwCheck(const uint8_t* data, size_t size, int32_t minCodeSize, int32_t width,
                                int32_t height) {
    if (minCodeSize < 1 || minCodeSize > 11) RaiseGIF(gifmsg::InvalidData);
    if (int64_t(width) * height <= 0) return {};
    return DecodeContiguous<TLzwWalk::Check>(data, size, minCodeSize, nullptr, int64_t(width) * height);
}

bool GIFLzwCodes(const uint8_t* data, size_t size, int32_t minCodeSize, const uint8_t* pixels, int32_t width,
                 int32_t height, bool interlaced, std::vector<uint8_t>& scratch) {
    try {
        const int64_t total = int64_t(width) * height;
        if (!interlaced && total > 0) {
            if (minCodeSize < 1 || minCodeSize > 11) return false;
            // Compare reads the pixels and never writes them.
            return DecodeContiguous<TLzwWalk::Compare>(data, size, minCodeSize, const_cast<uint8_t*>(pixels), total)
                .Complete;
        }
        if (scratch.size() < size_t(total)) scratch.resize(size_t(total));
        return GIFLzwDecode(data, size, minCodeSize, scratch.data(), width, height, interlaced, 0).Complete &&
               std::memcmp(scratch.data(), pixels, size_t(total)) == 0;
    } catch (const GIFException&) {
        return false;
    }
}

namespace {

// Packs codes least significant bit first into data sub-blocks of up to 255 bytes.
class TGIFWriter {
public:
    explicit TGIFWriter(TStream& stream) : FStream(stream) {}
    void Output(int32_t code, int32_t codeBits) {
        FBits |= uint32_t(code) << FBitCount;
        FBitCount += codeBits;
        while (FBitCount >= 8) {
            Byte(uint8_t(FBits));
            FBits >>= 8;
            FBitCount -= 8;
        }
    }
    void Finish() {
        if (FBitCount > 0) Byte(uint8_t(FBits));
        FBits = 0;
        FBitCount = 0;
        Flush();
        FOut.push_back(0);
        FStream.WriteBuffer(FOut.data(), int64_t(FOut.size()));
    }

private:
    void Byte(uint8_t b) {
        FBlock[size_t(++FBlockSize)] = b;
        if (FBlockSize == 255) Flush();
    }
    void Flush() {
        if (FBlockSize == 0) return;
        FBlock[0] = uint8_t(FBlockSize);
        FOut.insert(FOut.end(), FBlock.begin(), FBlock.begin() + FBlockSize + 1);
        FBlockSize = 0;
        if (FOut.size() >= 65536) {
            FStream.WriteBuffer(FOut.data(), int64_t(FOut.size()));
            FOut.clear();
        }
    }
    TStream& FStream;
    std::array<uint8_t, 256> FBlock{};
    int32_t FBlockSize = 0;
    std::vector<uint8_t> FOut;
    uint32_t FBits = 0;
    int32_t FBitCount = 0;
};

// Strings known to the encoder: key (prefix code shl 8 or pixel) shl 12 or code. The slots are four
// times the codes, a power of two, so a key is found in about one probe without a division. In front of
// it each code remembers the last string found or made from it (pixel shl 12 or code): runs and repeated
// patterns, most of a picture, are then found by one load indexed by the code, with no hash on the way
// from pixel to pixel.
class TStringTable {
public:
    static constexpr uint32_t SlotBits = 14;
    static constexpr uint32_t Slots = 1u << SlotBits;
    static constexpr uint32_t Free = 0xFFFFFFFFu;
    TStringTable() { Clear(); }
    void Clear() {
        FSlots.fill(Free);
        Recent.fill(Free);
    }
    // The code of prefix followed by pixel, -1 when absent.
    int32_t Lookup(uint32_t prefix, uint32_t pixel) {
        const uint32_t key = (prefix << 8) | pixel;
        for (uint32_t h = Hash(key);; h = (h + 1) & (Slots - 1)) {
            const uint32_t slot = FSlots[h];
            if (slot == Free) return -1;
            if ((slot >> 12) == key) {
                Recent[prefix] = (pixel << 12) | (slot & 0xFFF);
                return int32_t(slot & 0xFFF);
            }
        }
    }
    void Insert(uint32_t prefix, uint32_t pixel, int32_t code) {
        const uint32_t key = (prefix << 8) | pixel;
        uint32_t h = Hash(key);
        while (FSlots[h] != Free)
            h = (h + 1) & (Slots - 1);
        FSlots[h] = (key << 12) | uint32_t(code);
        Recent[prefix] = (pixel << 12) | uint32_t(code);
    }
    std::array<uint32_t, MaxCodes> Recent;

private:
    static uint32_t Hash(uint32_t key) { return (key * 2654435761u) >> (32 - SlotBits); }
    std::array<uint32_t, Slots> FSlots;
};

// The coder's state outside the walk from pixel to pixel.
class TLzwEncoder {
public:
    TLzwEncoder(TStream& stream, int32_t minCodeSize)
        : FWriter(stream), FMinCodeSize(minCodeSize), FClear(1 << minCodeSize), FCodeBits(minCodeSize + 1),
          FNext(FClear + 2) {}
    TStringTable Table;
    void Start() { Output(FClear); }
    void Finish(int32_t prefix) {
        if (prefix >= 0) Output(prefix);
        Output(FClear + 1);
        FWriter.Finish();
    }
    // The string prefix + pixel where the last string remembered by prefix is another one: its code
    // when the table has it, else prefix goes out, the string is added and pixel begins the next.
    [[gnu::noinline]] uint32_t Extend(uint32_t prefix, uint32_t pixel) {
        const int32_t known = Table.Lookup(prefix, pixel);
        if (known >= 0) return uint32_t(known);
        Output(int32_t(prefix));
        if (FNext < MaxCodes - 1) {
            Table.Insert(prefix, pixel, FNext++);
        } else {
            Output(FClear);
            Table.Clear();
            FNext = FClear + 2;
        }
        return pixel;
    }

private:
    void Output(int32_t code) {
        FWriter.Output(code, FCodeBits);
        if (code == FClear) {
            FCodeBits = FMinCodeSize + 1;
        } else if (FNext > (1 << FCodeBits) - 1 && FCodeBits < MaxBits) {
            ++FCodeBits;
        }
    }
    TGIFWriter FWriter;
    int32_t FMinCodeSize;
    int32_t FClear;
    int32_t FCodeBits;
    int32_t FNext;
};

} // namespace

void GIFLzwEncode(TStream& stream, const uint8_t* pixels, int32_t width, int32_t height, bool interlaced,
                  int32_t minCodeSize, int32_t colorLimit) {
    stream.WriteU8(uint8_t(minCodeSize));
    auto encoder = std::make_unique<TLzwEncoder>(stream, minCodeSize);
    encoder->Start();
    const uint32_t* recent = encoder->Table.Recent.data();
    const auto limit = uint32_t(colorLimit);
    int32_t first = -1;
    uint32_t prefix = 0;
    for (int32_t row : GIFRowOrder(height, interlaced)) {
        const uint8_t* p = pixels + size_t(row) * size_t(width);
        int32_t x = 0;
        if (first < 0 && width > 0) {
            first = p[0];
            if (p[0] >= limit) RaiseGIF(gifmsg::ColorNotInTable);
            prefix = p[0];
            x = 1;
        }
        for (; x < width; ++x) {
            const uint32_t pixel = p[x];
            if (pixel >= limit) RaiseGIF(gifmsg::ColorNotInTable);
            const uint32_t last = recent[prefix];
            if ((last >> 12) == pixel) {
                prefix = last & 0xFFF;
                continue;
            }
            prefix = encoder->Extend(prefix, pixel);
        }
    }
    encoder->Finish(first >= 0 ? int32_t(prefix) : -1);
}

} // namespace vell
