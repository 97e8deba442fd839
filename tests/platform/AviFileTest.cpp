/*
 * Checks the AVI writer and reader against each other, and the reader and frame decoder against
 * clips assembled byte by byte in memory. Small helpers nest chunks inside lists until BuildAvi
 * has a whole RIFF form, and Open hands those bytes to a reader. A TAviGetFrame then turns samples
 * into packed DIBs, whose pixels Rows cuts out for comparison. Because the clips don't come from
 * the writer, they can also hold what it isn't asked for here: run-length data, a absent index,
 * false sizes.
 */
#include "platform/AviFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/AviCodecs.h"
#include "platform/Stream.h"

namespace vell {
namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, as RIFF stores its numbers: 40 becomes 28 00 00 00 in hex.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// The size field counts the data alone, not the 8 header bytes or the pad byte that keeps the next
// chunk on an even offset. Three data bytes give a size of 3 and a chunk of 12 bytes. The id must
// have at least four characters.
Bytes Chunk(const char* id, const Bytes& data) {
    Bytes b;
    Put32(b, MakeFourCC(id[0], id[1], id[2], id[3]));
    Put32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
    return b;
}
// The type word is part of the list's data, so the size is the body plus 4.
Bytes List(const char* type, const Bytes& body) {
    Bytes data;
    Put32(data, MakeFourCC(type[0], type[1], type[2], type[3]));
    data.insert(data.end(), body.begin(), body.end());
    return Chunk("LIST", data);
}

struct TTestStream {
    uint16_t Priority = 0;
    Bytes Format;
    // Goes into the stream header as given; BuildAvi doesn't check it against the number of
    // chunks.
    uint32_t Length = 0;
};
struct TTestChunk {
    std::string Id;
    Bytes Data;
    // Written to the index only, so it is lost in a clip built without one.
    uint32_t Flags = AVIIF_KEYFRAME;
};

// A clip of the given streams and data chunks, with or without an index.
Bytes BuildAvi(const std::vector<TTestStream>& streams, const std::vector<TTestChunk>& chunks, bool index) {
    Bytes hdrl;
    // The main header stays all zero, its stream count included, so a reader has to find the
    // streams from their own lists.
    Bytes avih(56, 0);
    hdrl = Chunk("avih", avih);
    for (const TTestStream& s : streams) {
        Bytes strh;
        Put32(strh, streamtypeVIDEO);
        Put32(strh, 0);
        Put32(strh, 0);
        Put16(strh, s.Priority);
        Put16(strh, 0);
        Put32(strh, 0);
        Put32(strh, 1);  // scale
        Put32(strh, 25); // rate
        Put32(strh, 0);
        Put32(strh, s.Length);
        // The fields above take 36 bytes; the zeros fill the header up to 56, which leaves the
        // frame rectangle empty.
        strh.resize(56, 0);
        Bytes strl = Chunk("strh", strh);
        Bytes strf = Chunk("strf", s.Format);
        strl.insert(strl.end(), strf.begin(), strf.end());
        Bytes list = List("strl", strl);
        hdrl.insert(hdrl.end(), list.begin(), list.end());
    }
    Bytes movi;
    Bytes idx;
    for (const TTestChunk& c : chunks) {
        Put32(idx, MakeFourCC(c.Id[0], c.Id[1], c.Id[2], c.Id[3]));
        Put32(idx, c.Flags);
        // Offsets count from the "movi" type word, so the first chunk is at 4. If it holds 16
        // bytes, the next one is at 4 + 8 + 16 = 28. This must be taken before the chunk is
        // appended.
        Put32(idx, uint32_t(movi.size() + 4));
        Put32(idx, uint32_t(c.Data.size()));
        Bytes ck = Chunk(c.Id.c_str(), c.Data);
        movi.insert(movi.end(), ck.begin(), ck.end());
    }
    Bytes body;
    Put32(body, MakeFourCC('A', 'V', 'I', ' '));
    for (const Bytes& part : {List("hdrl", hdrl), List("movi", movi), index ? Chunk("idx1", idx) : Bytes()})
        body.insert(body.end(), part.begin(), part.end());
    return Chunk("RIFF", body);
}

// Builds a stream format: a 40-byte header followed by the colour table. A colour is 0xRRGGBB,
// which lands in the file as blue, green, red, zero.
Bytes Format8(uint32_t compression, const std::vector<uint32_t>& palette, int32_t width = 4,
              int32_t height = 2) {
    TAviBitmapHeader h;
    h.Width = width;
    h.Height = height;
    h.BitCount = 8;
    h.Compression = compression;
    h.ClrUsed = uint32_t(palette.size());
    Bytes f;
    AppendBitmapHeader(f, h);
    for (uint32_t c : palette)
        Put32(f, c);
    return f;
}

TAviReader Open(const Bytes& bytes) {
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    return TAviReader(std::move(stream));
}

// The pixel rows of a packed DIB (after header and table).
Bytes Rows(const Bytes& dib) {
    TAviBitmapHeader h;
    EXPECT_TRUE(ReadBitmapHeader(dib.data(), dib.size(), h));
    // Holds for a 40-byte header with no masks and a ClrUsed that gives the real table length: two
    // colours put the pixels at 48.
    const size_t start = 40 + size_t(h.ClrUsed) * 4;
    return Bytes(dib.begin() + long(start), dib.end());
}

TEST(AviFileTest, WriterAndReaderAgree) {
    test::TempDir dir;
    const std::string file = dir.File("w.avi");
    TAviStreamInfo info;
    info.fccType = streamtypeVIDEO;
    info.fccHandler = fccDIB;
    info.Scale = 1;
    info.Rate = 10;
    info.Frame = {0, 0, 4, 2};
    info.Name = "Video";
    {
        TAviWriter writer(file);
        writer.SetStreamInfo(info);
        // Two colours and rows of 4 bytes: the 8 bytes below are the full 4 x 2 picture.
        writer.SetFormat(Format8(DibRGB, {0x000000, 0xFF0000}));
        const Bytes rows = {0, 1, 0, 1, 1, 1, 0, 0};
        writer.WriteSample(rows.data(), uint32_t(rows.size()), true, false);
        // Only the colours change: a palette change, then the next frame.
        writer.SetFormat(Format8(DibRGB, {0x00FF00, 0xFF0000}));
        writer.WriteSample(rows.data(), uint32_t(rows.size()), false, false);
        // The number of colours is unchanged but the width isn't, which can't be expressed as a
        // palette change. The refusal must leave the writer usable, since the commit follows.
        EXPECT_THROW(writer.SetFormat(Format8(DibRGB, {0, 0}, 8, 2)), EAviError);
        writer.Commit();
    }
    TAviReader reader(file);
    ASSERT_EQ(reader.StreamCount(), 1);
    const TAviStreamInfo& back = reader.StreamInfo(0);
    EXPECT_EQ(back.Scale, 1u);
    EXPECT_EQ(back.Rate, 10u);
    // The palette change isn't counted as a sample.
    EXPECT_EQ(back.Length, 2u);
    EXPECT_EQ(back.Frame, (TRect{0, 0, 4, 2}));
    EXPECT_EQ(back.Name, "Video");
    ASSERT_EQ(reader.Samples(0).size(), 2u);
    EXPECT_EQ(reader.Samples(0)[1].Flags, 0u);
    ASSERT_EQ(reader.PaletteChanges(0).size(), 1u);
    EXPECT_EQ(reader.PaletteChanges(0)[0].BeforeSample, 1);

    TAviGetFrame frames(reader, 0);
    Bytes dib0, dib1;
    ASSERT_TRUE(frames.GetFrame(0, dib0));
    ASSERT_TRUE(frames.GetFrame(1, dib1));
    EXPECT_EQ(Rows(dib0), Rows(dib1));
    // The table starts at byte 40 and entry 0 is blue, green, red, so 40 is its blue and 41 its
    // green.
    EXPECT_EQ(dib0[40], 0x00);
    EXPECT_EQ(dib1[40 + 1], 0xFF); // green of entry 0 after the change
    // Going back restores the stream's own table.
    ASSERT_TRUE(frames.GetFrame(0, dib0));
    EXPECT_EQ(dib0[40 + 1], 0x00);
    EXPECT_FALSE(frames.GetFrame(2, dib0));
    EXPECT_FALSE(frames.GetFrame(-1, dib0));
}

// Runs, absolute runs, end of line, a delta jump and the end of the bitmap; the second frame changes
// one pixel and keeps the rest of the first.
TEST(AviFileTest, DecodesRle8) {
    const Bytes format = Format8(DibRLE8, {0, 0x111111, 0x222222, 0x333333}, 4, 3);
    // In order: 4,1 is four 1s; 0,0 ends the row; 0,3 announces three literal pixels 2 3 2, padded
    // with a 0 to an even length; 0,0 ends the row; 2,2 is two 2s; 0,1 ends the bitmap. Pixels no
    // code reaches are expected to be 0.
    const Bytes frame0 = {4, 1, 0, 0, 0, 3, 2, 3, 2, 0, 0, 0, 2, 2, 0, 1};
    // 0,2,1,1 moves one right and one up, to x 1 in row 1; 1,1 writes a single 1 there. That is
    // byte 1 * 4 + 1 = 5 of the rows.
    const Bytes frame1 = {0, 2, 1, 1, 1, 1, 0, 1};
    const Bytes bytes =
        BuildAvi({{0, format, 3}}, {{"00dc", frame0}, {"00dc", frame1, 0}, {"00dc", {}, 0}}, true);
    TAviReader reader = Open(bytes);
    TAviGetFrame frames(reader, 0);
    Bytes dib;
    // Bottom-up rows of 4 bytes: row 0 all 1, row 1 "2 3 2 ?", row 2 two 2s.
    const Bytes expected0 = {1, 1, 1, 1, 2, 3, 2, 0, 2, 2, 0, 0};
    ASSERT_TRUE(frames.GetFrame(0, dib));
    EXPECT_EQ(Rows(dib), expected0);
    Bytes changed = expected0;
    changed[4 + 1] = 1;
    ASSERT_TRUE(frames.GetFrame(1, dib));
    EXPECT_EQ(Rows(dib), changed);
    // An empty sample repeats the frame before it; a fresh decoder reaches frame 1 through frame 0.
    ASSERT_TRUE(frames.GetFrame(2, dib));
    EXPECT_EQ(Rows(dib), changed);
    TAviGetFrame fresh(reader, 0);
    ASSERT_TRUE(fresh.GetFrame(1, dib));
    EXPECT_EQ(Rows(dib), changed);
}

TEST(AviFileTest, ReadsWithoutIndexAndKeepsStreamOrder) {
    const Bytes format = Format8(DibRGB, {0, 0xFFFFFF});
    // Streams are numbered by their place in the header, whatever their priority, and the digits
    // of a chunk id pick the stream. So the first "01db" chunk is frame 0 of stream 1, although
    // stream 0 has the higher priority value.
    const Bytes bytes =
        BuildAvi({{2, format, 1}, {0, format, 2}},
                 {{"01db", Bytes(8, 1)}, {"00db", Bytes(8, 0)}, {"01db", Bytes(8, 0)}}, false);
    TAviReader reader = Open(bytes);
    ASSERT_EQ(reader.StreamCount(), 2);
    EXPECT_EQ(reader.StreamInfo(0).Priority, 2);
    EXPECT_EQ(reader.StreamInfo(1).Priority, 0);
    EXPECT_EQ(reader.StreamLength(0), 1);
    EXPECT_EQ(reader.StreamLength(1), 2);
    TAviGetFrame frames(reader, 1);
    Bytes dib;
    ASSERT_TRUE(frames.GetFrame(0, dib));
    EXPECT_EQ(Rows(dib), Bytes(8, 1));
}

// Broken clips raise EAviError or decode nothing; none reads outside the data.
TEST(AviFileTest, RefusesBrokenClips) {
    const Bytes good = BuildAvi({{0, Format8(DibRGB, {0, 0xFFFFFF}), 1}}, {{"00db", Bytes(8, 1)}}, true);
    // The clip is 272 bytes long. Eleven bytes end inside the form type, 100 end just before the
    // stream header chunk, and dropping the last 20 leaves only the id of the index chunk.
    std::vector<Bytes> cases = {
        {},
        Bytes(good.begin(), good.begin() + 11),
        Bytes(good.begin(), good.begin() + 100),
        Bytes(good.begin(), good.end() - 20),
    };
    // Sizes that lie.
    for (size_t at : {4u, 16u, 28u, 92u, 104u}) {
        // The offsets are the size fields of, in turn, the RIFF form, the header list, the main
        // header, the stream list and the stream header; each becomes 0xFFFFFFFF.
        Bytes b = good;
        b[at] = b[at + 1] = b[at + 2] = b[at + 3] = 0xFF;
        cases.push_back(b);
    }
    // A frame of 65536 pixels across, and a height that is negative beyond the limit.
    for (uint32_t value : {65536u, 0u}) {
        Bytes b = good;
        // Adds up to 172, the start of the format data: RIFF header with form type, header list,
        // main header chunk, stream list, stream header chunk, then the format chunk's own 8
        // bytes. The width is 4 bytes further on.
        const size_t strf = 12 + 12 + 64 + 12 + 64 + 8;
        std::memcpy(&b[strf + 4], &value, 4);
        cases.push_back(b);
    }
    for (const Bytes& bytes : cases) {
        try {
            TAviReader reader = Open(bytes);
            for (int32_t s = 0; s < reader.StreamCount(); ++s) {
                // Caught per stream, so that one refused stream doesn't keep the others from being
                // tried. An exception of another type escapes both handlers and fails the test.
                try {
                    TAviGetFrame frames(reader, s);
                    Bytes dib;
                    for (int64_t f = 0; f < frames.Length(); ++f)
                        frames.GetFrame(f, dib);
                } catch (const EAviError&) {
                }
            }
        } catch (const EAviError&) {
        }
    }
}

// Bit-field masks inside a longer header are read only where the format chunk really holds them.
TEST(AviFileTest, MasksInsideTheHeaderMustBeInTheChunk) {
    TAviBitmapHeader h;
    h.Width = 2;
    h.Height = 1;
    h.BitCount = 16;
    h.Compression = DibBitFields;
    Bytes format;
    AppendBitmapHeader(format, h);
    format[0] = 52; // the header claims the masks, the chunk ends at 40 bytes
    const Bytes cut = BuildAvi({{0, format, 1}}, {{"00db", Bytes(4, 0xFF)}}, true);
    // Opening the clip is expected to succeed; the short format is refused only when a decoder is
    // made for it.
    TAviReader cutReader = Open(cut);
    EXPECT_THROW(TAviGetFrame(cutReader, 0), EAviError);

    // Three masks of 4 bytes bring the chunk to the 52 bytes its header claims. The red one comes
    // first, hence the look at offset 40 below.
    for (uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu})
        Put32(format, mask);
    const Bytes whole = BuildAvi({{0, format, 1}}, {{"00db", Bytes(4, 0xFF)}}, true);
    TAviReader reader = Open(whole);
    TAviGetFrame frames(reader, 0);
    Bytes dib;
    ASSERT_TRUE(frames.GetFrame(0, dib));
    ASSERT_GE(dib.size(), 52u);
    uint32_t red = 0;
    std::memcpy(&red, dib.data() + 40, 4);
    EXPECT_EQ(red, 0xF800u);
}

} // namespace
} // namespace vell
