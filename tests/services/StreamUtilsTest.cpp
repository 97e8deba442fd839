/*
 * Checks that zlib compression of a memory stream can be undone exactly, and that damaged input or
 * output over a bound throws EZDecompressionError. The tests make sample bytes, compress them in
 * place in a TMemoryStream, decompress that same stream and compare it with the bytes kept aside.
 * A failed call has to leave the stream's data as it was, so one stream can be tried again with
 * another bound.
 */
#include "services/StreamUtils.h"

#include <gtest/gtest.h>
#include <random>

using namespace vell;

namespace {

std::vector<uint8_t> SampleBytes(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Half noise, half runs: both kinds of block the native format writes.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = i % 4096 < 2048 ? uint8_t(rng()) : uint8_t(i / 4096);
    return bytes;
}

TMemoryStream Compressed(const std::vector<uint8_t>& bytes) {
    TMemoryStream s;
    s.Data() = bytes;
    CompressStream(s);
    return s;
}

TEST(StreamUtils, RoundTrips) {
    for (size_t size : {size_t(0), size_t(1), size_t(3'000'000)}) {
        const std::vector<uint8_t> bytes = SampleBytes(size);
        TMemoryStream s = Compressed(bytes);
        ASSERT_GE(s.GetSize(), 2);
        EXPECT_EQ(s.Memory()[0], 0x78) << "zlib header";
        EXPECT_EQ(s.Memory()[1], 0x01) << "fastest level";
        EXPECT_EQ(s.GetPosition(), 0);
        // The bound is the exact size, so output that just fills it must be accepted, even 0 bytes
        // for the empty sample.
        DecompressStream(s, static_cast<int64_t>(size));
        EXPECT_EQ(s.Data(), bytes) << size;
        EXPECT_EQ(s.GetPosition(), 0);
    }
}

TEST(StreamUtils, DamagedAndTruncatedDataRaise) {
    const std::vector<uint8_t> bytes = SampleBytes(200'000);
    const TMemoryStream good = Compressed(bytes);
    const std::vector<uint8_t>& z = const_cast<TMemoryStream&>(good).Data();

    std::vector<std::vector<uint8_t>> bad = {
        {},
        {z.begin(), z.begin() + 2},
        {z.begin(), z.begin() + z.size() / 2},
        {z.begin(), z.end() - 1}, // the checksum cut short
        {0x78, 0x01, 0xFF, 0xFF, 0xFF},
    };
    std::vector<uint8_t> flipped = z;
    flipped[flipped.size() - 2] ^= 0x55; // checksum mismatch
    bad.push_back(flipped);
    for (size_t i = 0; i < bad.size(); ++i) {
        TMemoryStream s;
        s.Data() = bad[i];
        EXPECT_THROW(DecompressStream(s), EZDecompressionError) << i;
        EXPECT_EQ(s.Data(), bad[i]) << "left unchanged on failure";
    }
}

TEST(StreamUtils, OutputBound) {
    const std::vector<uint8_t> bytes = SampleBytes(100'000);
    TMemoryStream s = Compressed(bytes);
    const std::vector<uint8_t> z = s.Data();
    // One byte too few must fail. The stream still holds its compressed form afterwards, so the
    // next two calls work on the same input; a bound of 0 is a real limit, not a sign for "no
    // limit".
    EXPECT_THROW(DecompressStream(s, 99'999), EZDecompressionError);
    EXPECT_EQ(s.Data(), z);
    EXPECT_THROW(DecompressStream(s, 0), EZDecompressionError);
    DecompressStream(s, 100'000);
    EXPECT_EQ(s.Data(), bytes);

    // A small block that inflates to a lot stops at the bound instead of filling memory.
    TMemoryStream bomb;
    bomb.Data().assign(size_t(32) << 20, 0);
    CompressStream(bomb);
    // The compressed zeros must take less than 1 MiB, so that it is the output, not the input,
    // that crosses the bound below.
    EXPECT_LT(bomb.GetSize(), 1 << 20);
    EXPECT_THROW(DecompressStream(bomb, 1 << 20), EZDecompressionError);
}

} // namespace
