#include "services/StreamUtils.h"

#include "platform/StrFormat.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace vell {

namespace {

// zlib counts in 32 bits; larger blocks go through in pieces of this size.
constexpr int64_t ZChunk = int64_t(1) << 30;
// Output grows in steps of this size while decompressing.
constexpr int64_t InflateChunk = 1000000;

std::string ZMessage(const z_stream& z, int rc) {
    return z.msg != nullptr ? std::string(z.msg) : Format("zlib error %d", rc);
}

// Hands zlib the next piece of input once it has used up the last one.
void FeedInput(z_stream& z, const std::vector<uint8_t>& input, size_t& inPos) {
    if (z.avail_in != 0 || inPos >= input.size()) return;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(input.size() - inPos, ZChunk));
    z.next_in = const_cast<Bytef*>(input.data() + inPos);
    z.avail_in = static_cast<uInt>(n);
    inPos += n;
}

} // namespace

void CompressStream(TMemoryStream& stream) {
    const std::vector<uint8_t>& input = stream.Data();
    z_stream z{};
    int rc = deflateInit(&z, Z_BEST_SPEED);
    if (rc != Z_OK) throw EZCompressionError(ZMessage(z, rc));

    std::vector<uint8_t> output;
    try {
        output.resize(static_cast<size_t>(
            deflateBound(&z, static_cast<uLong>(std::min<uint64_t>(input.size(), ZChunk)))));
        size_t inPos = 0;
        size_t outPos = 0;
        for (;;) {
            FeedInput(z, input, inPos);
            if (outPos == output.size()) output.resize(output.size() + output.size() / 2 + 4096);
            z.next_out = output.data() + outPos;
            z.avail_out = static_cast<uInt>(std::min<uint64_t>(output.size() - outPos, ZChunk));
            const uInt room = z.avail_out;
            rc = deflate(&z, inPos == input.size() ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) throw EZCompressionError(ZMessage(z, rc));
            outPos += room - z.avail_out;
            if (rc == Z_STREAM_END) break;
        }
        output.resize(outPos);
    } catch (...) {
        deflateEnd(&z);
        throw;
    }
    deflateEnd(&z);
    stream.Data().swap(output);
    stream.SetPosition(0);
}

void DecompressStream(TMemoryStream& stream, int64_t maxSize) {
    const std::vector<uint8_t>& input = stream.Data();
    z_stream z{};
    int rc = inflateInit(&z);
    if (rc != Z_OK) throw EZDecompressionError(ZMessage(z, rc));

    std::vector<uint8_t> output;
    try {
        size_t inPos = 0;
        size_t outPos = 0;
        for (;;) {
            FeedInput(z, input, inPos);
            uint8_t probe;
            if (outPos == output.size() && static_cast<int64_t>(outPos) < maxSize) {
                // Start at four times the input (most blocks fit at once), then grow geometrically,
                // never past the bound.
                const int64_t first = std::max<int64_t>(InflateChunk, static_cast<int64_t>(input.size()) * 4);
                const int64_t want = outPos == 0 ? first : static_cast<int64_t>(outPos) * 2;
                output.resize(static_cast<size_t>(std::min(want, maxSize)));
            }
            const bool atBound = outPos == output.size();
            if (!atBound) {
                z.next_out = output.data() + outPos;
                z.avail_out = static_cast<uInt>(std::min<uint64_t>(output.size() - outPos, ZChunk));
            } else {
                // At the bound: one byte more would be too many.
                z.next_out = &probe;
                z.avail_out = 1;
            }
            const uInt room = z.avail_out;
            rc = inflate(&z, Z_NO_FLUSH);
            if (atBound && z.avail_out == 0)
                throw EZDecompressionError(
                    Format("Decompressed data exceed %lld bytes", static_cast<long long>(maxSize)));
            if (!atBound) outPos += room - z.avail_out;
            if (rc == Z_STREAM_END) break;
            if (rc == Z_NEED_DICT) throw EZDecompressionError("Compressed data need a dictionary");
            if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
                throw EZDecompressionError(ZMessage(z, rc));
            // Room left but nothing more to read: the data end before the compressed stream does.
            if (z.avail_in == 0 && inPos >= input.size() && z.avail_out > 0)
                throw EZDecompressionError("Compressed data are truncated");
        }
        output.resize(outPos);
    } catch (...) {
        inflateEnd(&z);
        throw;
    }
    inflateEnd(&z);
    stream.Data().swap(output);
    stream.SetPosition(0);
}

} // namespace vell
