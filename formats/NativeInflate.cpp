#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "formats/Adler32.h"
#include "formats/NativeInternal.h"

#include <libdeflate.h>
#include <zlib.h>

namespace vell::native {

namespace {

// Lays a zlib stream made only of stored blocks (what the writer makes of noise) straight into the rows of a
// plane whose rows lie at the file's stride, top down or bottom up: one copy instead of decoding into the
// rows and turning them. False, with the rows in any state, where the stream has a compressed block, ends
// early, runs past the largest size or fails its checksum: the caller then inflates it as any stream.
bool CopyStoredRows(const uint8_t* packed, int64_t packedSize, uint8_t* top, int64_t nextLine, int32_t height,
                    int64_t stride, int64_t len, int64_t largest) {
    if (packedSize < 2 + 5 + 4 || (packed[0] & 0x0F) != 8 || (packed[0] >> 4) > 7 || (packed[1] & 0x20) != 0 ||
        ((packed[0] << 8) | packed[1]) % 31 != 0)
        return false;
    const int64_t room = std::min(largest, height * stride);
    int64_t at = 2, out = 0;
    uint32_t adler = 1;
    for (bool last = false; !last;) {
        // Each stored block begins on a byte boundary: its header's three bits, then LEN and NLEN.
        if (at + 5 > packedSize || (packed[at] & 0x06) != 0) return false;
        last = (packed[at] & 1) != 0;
        const int64_t size = packed[at + 1] | (packed[at + 2] << 8);
        if ((size ^ (packed[at + 3] | (packed[at + 4] << 8))) != 0xFFFF) return false;
        at += 5;
        if (at + size > packedSize || out + size > room) return false;
        adler = Adler32(adler, packed + at, static_cast<size_t>(size));
        for (int64_t done = 0; done < size;) {
            const int64_t y = (out + done) / stride, x = (out + done) % stride;
            const int64_t piece = std::min(size - done, stride - x);
            std::memcpy(top + y * nextLine + x, packed + at + done, static_cast<size_t>(piece));
            done += piece;
        }
        at += size;
        out += size;
    }
    if (at + 4 > packedSize || out < (height - 1) * stride + len) return false;
    const uint32_t stored = (uint32_t(packed[at]) << 24) | (uint32_t(packed[at + 1]) << 16) |
                            (uint32_t(packed[at + 2]) << 8) | uint32_t(packed[at + 3]);
    return stored == adler;
}

// Planes up to this size are inflated into the worker's buffer and copied bottom up into their rows; larger
// ones are inflated into their rows and turned there, so no copy of a huge plane is made.
constexpr int64_t MaxScratchPlane = int64_t(64) << 20;

} // namespace

TInflateFault InflateRows(libdeflate_decompressor* whole, TInflateScratch& scratch, const uint8_t* packed,
                          int64_t packedSize, uint8_t* top, int64_t nextLine, int32_t width, int32_t height,
                          int32_t bits, int64_t largest) {
    const int64_t stride = RowStride(width, bits);
    const int64_t len = RowBytes(width, bits);
    if (whole != nullptr && height > 0 && (nextLine == stride || nextLine == -stride)) {
        // The plane's rows lie end to end at the file's stride: the stream is inflated in one call (some
        // times faster than inflating it row by row), straight into them where the plane is stored top down.
        uint8_t* first = nextLine > 0 ? top : top + (height - 1) * nextLine;
        const int64_t room = std::min(largest, height * stride);
        const bool viaScratch = nextLine < 0 && room <= MaxScratchPlane;
        if (!CopyStoredRows(packed, packedSize, top, nextLine, height, stride, len, largest)) {
            uint8_t* into = first;
            if (viaScratch) {
                if (scratch.Capacity < room) {
                    scratch.Data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(room));
                    scratch.Capacity = room;
                }
                into = scratch.Data.get();
            }
            size_t used = 0, got = 0;
            const libdeflate_result rc = libdeflate_zlib_decompress_ex(
                whole, packed, static_cast<size_t>(packedSize), into, static_cast<size_t>(room), &used, &got);
            if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) return TInflateFault::RunsOn;
            if (rc != LIBDEFLATE_SUCCESS) return TInflateFault::Damaged;
            if (static_cast<int64_t>(got) < (height - 1) * stride + len) return TInflateFault::EndsEarly;
            if (viaScratch) {
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(top + y * nextLine, into + y * stride,
                                static_cast<size_t>(std::min<int64_t>(stride, static_cast<int64_t>(got) - y * stride)));
            } else if (nextLine < 0) {
                std::vector<uint8_t> swap(static_cast<size_t>(stride));
                for (int32_t y = 0, z = height - 1; y < z; ++y, --z) {
                    uint8_t* a = first + y * stride;
                    uint8_t* b = first + z * stride;
                    std::memcpy(swap.data(), a, static_cast<size_t>(stride));
                    std::memcpy(a, b, static_cast<size_t>(stride));
                    std::memcpy(b, swap.data(), static_cast<size_t>(stride));
                }
            }
        }
        // The padding past each row's pixels left clear, whatever the file's padding holds.
        if (stride > len)
            for (int32_t y = 0; y < height; ++y)
                std::memset(first + y * stride + len, 0, static_cast<size_t>(stride - len));
        return TInflateFault::None;
    }
    uint8_t discard[4096];
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    z.next_in = const_cast<Bytef*>(packed);
    z.avail_in = static_cast<uInt>(packedSize);
    int rc = Z_OK;
    TInflateFault fault = TInflateFault::None;
    // Fills count bytes at out (nullptr: thrown away); false, with the fault, when the stream ended or
    // failed first.
    auto fill = [&](uint8_t* out, int64_t count) {
        while (count > 0) {
            const uInt room =
                static_cast<uInt>(std::min<int64_t>(count, out ? count : int64_t(sizeof discard)));
            z.next_out = out ? out : discard;
            z.avail_out = room;
            rc = inflate(&z, Z_NO_FLUSH);
            const uInt got = room - z.avail_out;
            count -= got;
            if (out) out += got;
            if (rc == Z_STREAM_END) {
                if (count != 0) fault = TInflateFault::EndsEarly;
                return count == 0;
            }
            if (rc != Z_OK) fault = TInflateFault::Damaged;
            else if (got == 0 && z.avail_in == 0) fault = TInflateFault::EndsEarly;
            if (fault != TInflateFault::None) return false;
        }
        return true;
    };
    bool ok = true;
    for (int32_t y = 0; y < height && ok; ++y) {
        ok = fill(top + y * nextLine, len);
        if (ok && y + 1 < height && stride > len) ok = fill(nullptr, stride - len);
    }
    // The rest of the stream, up to the largest size the plane allows.
    while (ok && rc != Z_STREAM_END) {
        z.next_out = discard;
        z.avail_out = sizeof discard;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) fault = TInflateFault::Damaged;
        else if (rc == Z_OK && z.avail_out == sizeof discard && z.avail_in == 0) fault = TInflateFault::Damaged;
        else if (static_cast<int64_t>(z.total_out) > largest) fault = TInflateFault::RunsOn;
        ok = fault == TInflateFault::None;
    }
    inflateEnd(&z);
    return fault;
}

} // namespace vell::native
