/*
 * Decodes the samples of an AVI video stream into packed DIBs, and turns packed DIB rows into
 * samples for a clip being written. Setup sorts the stream into raw, RLE8 or Motion JPEG and
 * prepares per-sample tables saying which chunk a frame shows and where its pixels first occur.
 * GetFrame looks up the chunk, decodes it into the cached Pixels unless it is already there,
 * brings the palette up to date and joins OutHead and Pixels. RLE8 frames draw over the previous
 * pixels, so their order matters. For writing, the shared chooser settles the options and Create
 * makes the matching compressor.
 */
#include "platform/AviCodecs.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <jpeglib.h>

#include "platform/ByteOrder.h"
#include "platform/ChannelExpand.h"
#include "platform/JpegCoder.h"

namespace vell {

namespace {


// Codes are compared as whole numbers, so the trailing spaces count. A match says nothing about
// the depth, which Setup checks separately.
bool IsRawCompression(uint32_t c) {
    return c == DibRGB || c == MakeFourCC('R', 'G', 'B', ' ') || c == fccDIB ||
           c == MakeFourCC('R', 'A', 'W', ' ');
}

// Case matters in this comparison, hence both spellings of MJPG and JPEG. Setup uses it to pick
// the decoder and Create to pick the compressor.
bool IsMjpegCompression(uint32_t c) {
    return c == fccMJPG || c == MakeFourCC('m', 'j', 'p', 'g') || c == MakeFourCC('A', 'V', 'R', 'n') ||
           c == MakeFourCC('d', 'm', 'b', '1') || c == MakeFourCC('J', 'P', 'E', 'G') ||
           c == MakeFourCC('j', 'p', 'e', 'g');
}

// A bitmap header's compression as a reader can tell it: the four characters when they are printable,
// the name of the classic bitmap compressions, else the value in hexadecimal.
std::string CompressionName(uint32_t c) {
    switch (c) {
    case DibRGB:
        return "RGB";
    case DibRLE8:
        return "RLE8";
    case DibRLE4:
        return "RLE4";
    case DibBitFields:
        return "BITFIELDS";
    default:
        break;
    }
    // One unprintable byte turns the whole code into hexadecimal: 4 has three zero bytes and gives
    // 0x00000004. Bytes from 0x80 up fail the test whether char is signed (negative) or unsigned
    // (above 0x7E).
    const std::string text = FourCCText(c);
    for (const char ch : text)
        if (ch < 0x20 || ch > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%08X", c);
            return hex;
        }
    return text;
}

// One frame of a packed DIB at 1 to 32 bits without compression, as 24-bit rows.
void DibToBgr24(const std::vector<uint8_t>& format, const uint8_t* rows, size_t size,
                std::vector<uint8_t>& out, int32_t& width, int32_t& height) {
    // Bit-field and RLE input is refused: the loop below can index a table or unpack plain pixels,
    // nothing else.
    TAviBitmapHeader h;
    if (!ReadBitmapHeader(format.data(), format.size(), h) || h.Compression != DibRGB || h.Width <= 0 ||
        h.Height == 0)
        throw EAviError("Unsupported frame format");
    width = h.Width;
    height = h.Height < 0 ? -h.Height : h.Height;
    const int32_t bits = h.BitCount;
    const int64_t inStride = DibStride(width, bits);
    const int64_t outStride = DibStride(width, 24);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw EAviError("Unsupported frame format");
    // The loop reads inStride * height bytes without further checks, so this test must come first.
    // Surplus bytes are ignored.
    if (int64_t(size) < inStride * height) throw EAviError("Short frame");
    // Size comes from the data and may exceed the block; clamped, it leaves zero entries instead
    // of a pointer beyond the end.
    const uint8_t* table = format.data() + std::min<size_t>(h.Size, format.size());
    const size_t entries = (format.data() + format.size() - table) / 4;
    // The zero fill also provides the row padding and the black of pixels whose index has no table
    // entry.
    out.assign(size_t(outStride * height), 0);
    // The output is bottom-up in either case: a top-down source of 3 rows fills output row 0 from
    // its row 2.
    for (int32_t y = 0; y < height; ++y) {
        // Rows stay in the same order: both sides are bottom-up unless the height says otherwise.
        const uint8_t* src = rows + (h.Height < 0 ? int64_t(height - 1 - y) : int64_t(y)) * inStride;
        uint8_t* dst = out.data() + int64_t(y) * outStride;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = dst + x * 3;
            if (bits <= 8) {
                // Leftmost pixels sit in the high bits: at 4 bits the byte 0x2F gives 2, then 15;
                // at 1 bit, x = 0 is bit 7.
                const uint32_t index = bits == 8   ? src[x]
                                       : bits == 4 ? (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15
                                                   : (src[x >> 3] >> (7 - (x & 7))) & 1;
                if (index < entries) std::memcpy(p, table + index * 4, 3);
            } else if (bits == 16) {
                UnpackWord555(GetLE16(src + x * 2), p[2], p[1], p[0]);
            } else {
                std::memcpy(p, src + x * (bits / 8), 3);
            }
        }
    }
}

// Passes format and rows through unchanged. Since no frame depends on another, each one is a key
// frame.
class TDibCompressor : public TAviCompressor {
public:
    std::vector<uint8_t> OutputFormat(const std::vector<uint8_t>& inputFormat) override {
        return inputFormat;
    }
    bool IsCompressed() const override { return false; }
    void Compress(const std::vector<uint8_t>&, const uint8_t* rows, size_t size, std::vector<uint8_t>& out,
                  bool& keyFrame) override {
        out.assign(rows, rows + size);
        keyFrame = true;
    }
};

// Expands each frame to 24-bit rows and encodes it as a JPEG of its own, so each sample is a key
// frame. FRows is a member so that its memory is reused from frame to frame.
class TMjpegCompressor : public TAviCompressor {
public:
    // Options run from 0 to 10000, libjpeg's quality from 1 to 100: 7550 becomes 75, and 0 to 99
    // would give 0 and is raised to 1. A negative value, the codec's default, becomes 85.
    explicit TMjpegCompressor(int32_t quality)
        : FQuality(quality < 0 ? 85 : std::clamp(quality / 100, 1, 100)) {}

    std::vector<uint8_t> OutputFormat(const std::vector<uint8_t>& inputFormat) override {
        TAviBitmapHeader h;
        if (!ReadBitmapHeader(inputFormat.data(), inputFormat.size(), h))
            throw EAviError("Invalid stream format");
        // Compress hands over 24-bit rows whatever the input's depth, so the format says the same,
        // and the input's colour table is left out.
        h.Height = h.Height < 0 ? -h.Height : h.Height;
        h.BitCount = 24;
        h.Compression = fccMJPG;
        // Counts pixels without row padding, in 64 bits and capped to the field: 640 x 480 gives
        // 921600.
        h.SizeImage = static_cast<uint32_t>(std::min<int64_t>(int64_t(h.Width) * h.Height * 3, 0xFFFFFFFFLL));
        h.ClrUsed = h.ClrImportant = 0;
        std::vector<uint8_t> out;
        AppendBitmapHeader(out, h);
        return out;
    }
    bool IsCompressed() const override { return true; }
    void Compress(const std::vector<uint8_t>& inputFormat, const uint8_t* rows, size_t size,
                  std::vector<uint8_t>& out, bool& keyFrame) override {
        int32_t width = 0, height = 0;
        DibToBgr24(inputFormat, rows, size, FRows, width, height);
        TEncodeJob job;
        // Zeroing leaves Buffer null and the libjpeg struct without a memory manager, so the
        // clean-up below works even if encoding fails at once. It has to precede InitJpegError,
        // whose settings it would wipe.
        std::memset(&job, 0, sizeof(job));
        InitJpegError(job.Error);
        job.Info.err = &job.Error.Base;
        // The rows are bottom-up: the image's first row is the last one.
        const int64_t stride = DibStride(width, 24);
        // Starting at the last row with a negative stride walks the memory backwards: for 640 x
        // 480 the stride is 1920 and the first row handed over begins at byte 479 * 1920 = 919680.
        const bool done = EncodeRows(job, FRows.data() + (int64_t(height) - 1) * stride, -stride, width, height,
                                     FQuality, false);
        // The libjpeg state and the buffer are released before the throw, so a frame that fails to
        // encode leaks neither.
        jpeg_destroy_compress(&job.Info);
        if (done && job.Buffer != nullptr) out.assign(job.Buffer, job.Buffer + job.Size);
        std::free(job.Buffer);
        if (!done) throw EAviError("The frame cannot be compressed");
        keyFrame = true;
    }

private:
    int32_t FQuality;
    std::vector<uint8_t> FRows;
};

// Leaves the options as they came in, so the caller's defaults stand.
class TDefaultChooser : public TAviCompressorChooser {
public:
    bool ChooseCompressor(const std::vector<uint8_t>&, TAviCompressOptions&) override { return true; }
};

// Guards Chooser. Callers receive their own shared_ptr, so a chooser still in use outlives its
// replacement.
std::mutex ChooserLock;
std::shared_ptr<TAviCompressorChooser> Chooser;

} // namespace

// Reads little-endian fields at fixed offsets, independent of struct padding and host byte order.
// Only 40 bytes are known to exist afterwards, whatever Size claims, so code that uses Size as an
// offset must clamp it. After a false return Size may already be overwritten.
bool ReadBitmapHeader(const uint8_t* data, size_t size, TAviBitmapHeader& h) {
    if (data == nullptr || size < 40) return false;
    h.Size = GetLE32(data);
    if (h.Size < 40) return false;
    h.Width = static_cast<int32_t>(GetLE32(data + 4));
    h.Height = static_cast<int32_t>(GetLE32(data + 8));
    h.Planes = GetLE16(data + 12);
    h.BitCount = GetLE16(data + 14);
    h.Compression = GetLE32(data + 16);
    h.SizeImage = GetLE32(data + 20);
    h.XPelsPerMeter = static_cast<int32_t>(GetLE32(data + 24));
    h.YPelsPerMeter = static_cast<int32_t>(GetLE32(data + 28));
    h.ClrUsed = GetLE32(data + 32);
    h.ClrImportant = GetLE32(data + 36);
    return true;
}

// An extended header shrinks to the basic one here; masks or a colour table that belong to it must
// be appended by the caller.
void AppendBitmapHeader(std::vector<uint8_t>& out, const TAviBitmapHeader& h) {
    AppendLE32(out, 40);
    AppendLE32(out, static_cast<uint32_t>(h.Width));
    AppendLE32(out, static_cast<uint32_t>(h.Height));
    AppendLE16(out, h.Planes);
    AppendLE16(out, h.BitCount);
    AppendLE32(out, h.Compression);
    AppendLE32(out, h.SizeImage);
    AppendLE32(out, static_cast<uint32_t>(h.XPelsPerMeter));
    AppendLE32(out, static_cast<uint32_t>(h.YPelsPerMeter));
    AppendLE32(out, h.ClrUsed);
    AppendLE32(out, h.ClrImportant);
}

// Rounds up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so
// 16 bytes for 15 bytes of pixels.
int64_t DibStride(int64_t width, int32_t bitCount) {
    return ((width * bitCount + 31) / 32) * 4;
}

// ---- decoding -----------------------------------------------------------------------------------

struct TAviGetFrame::TState {
    // Chosen by Setup and switched on by DecodeSample. kRaw includes bit-field frames, whose
    // pixels go out untouched beside their masks.
    enum TKind { kRaw, kRle8, kMjpeg };

    // A reference, so the reader must outlive the decoder.
    TAviReader& Reader;
    int32_t Stream;
    TKind Kind = kRaw;
    TAviBitmapHeader Header;
    // Height is held positive, with the header's sign kept in TopDown. DecodeMjpeg replaces both
    // sizes when a frame differs from the stream's header.
    int32_t Width = 0;
    int32_t Height = 0;
    bool TopDown = false;
    // The colour table (bit counts up to 8) or the three masks.
    std::vector<uint8_t> Table;
    // The header and table of the frames handed out.
    std::vector<uint8_t> OutHead;
    // The last frame decoded, and the sample and palette-change counts it reflects.
    std::vector<uint8_t> Pixels;
    // A sample index from 0, not a frame number. -1 means Pixels must not be used as a frame or as
    // the base of a delta.
    int64_t LastSample = -1;
    // The decoder filled in part of the last frame decoded.
    bool Damaged = false;
    // The rows at the top that the last RLE frame decoded never reached.
    int32_t RowsLost = 0;
    size_t PaletteApplied = 0;
    // The table as Setup read it, restored by ApplyPalettes when the caller goes back in the clip.
    std::vector<uint8_t> BaseTable;
    // For each sample, the last non-empty sample at or before it (-1 none).
    std::vector<int64_t> Shown;
    // For each sample, the first sample that shows the same pixels (-1 none).
    std::vector<int64_t> Same;

    TState(TAviReader& reader, int32_t stream) : Reader(reader), Stream(stream) {}

    void Setup();
    void BuildOutHead();
    void ApplyPalettes(int64_t sample);
    bool DecodeSample(int64_t sample);
    bool DecodeRaw(const std::vector<uint8_t>& data);
    bool DecodeRle8(const std::vector<uint8_t>& data);
    bool DecodeMjpeg(const std::vector<uint8_t>& data);
};

// Runs once, from the constructor, so a stream that cannot be decoded leaves no object behind. The
// order counts: the size limit and the table depend on Kind, and the sample maps at the end depend
// on both Kind and the palette rule.
void TAviGetFrame::TState::Setup() {
    const TAviStreamInfo& info = Reader.StreamInfo(Stream);
    const std::vector<uint8_t>& format = Reader.StreamFormat(Stream);
    if (info.fccType != streamtypeVIDEO || !ReadBitmapHeader(format.data(), format.size(), Header))
        throw EAviReadError("AviBadFormat", "The AVI video's format block is missing, cut short or damaged");
    // These bounds keep the stride arithmetic far inside 64 bits and make negating the height
    // below well defined.
    if (Header.Width <= 0 || Header.Width > 65535 || Header.Height == 0 || Header.Height < -65535 ||
        Header.Height > 65535)
        throw EAviReadError("AviBadFrameSize", "The AVI video's frame size is invalid");
    Width = Header.Width;
    TopDown = Header.Height < 0;
    Height = TopDown ? -Header.Height : Header.Height;
    const uint32_t c = Header.Compression;
    const int32_t bits = Header.BitCount;
    // The depth must suit the compression: raw codes take six depths, bit fields 16 or 32, RLE8
    // just 8. Motion JPEG takes whatever depth is declared, as its frames come out at 24 bits.
    if (IsRawCompression(c) &&
        (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
        Kind = kRaw;
    } else if (c == DibBitFields && (bits == 16 || bits == 32)) {
        Kind = kRaw;
    } else if (c == DibRLE8 && bits == 8) {
        Kind = kRle8;
    } else if (IsMjpegCompression(c)) {
        Kind = kMjpeg;
    } else if (IsRawCompression(c) || c == DibBitFields || c == DibRLE8) {
        // A format read here at other depths: the depth is what cannot be read.
        throw EAviReadError("AviUnsupportedDepth",
                            "The AVI video's frames are %s, a depth that cannot be read here",
                            std::to_string(bits) + "-bit " + CompressionName(c));
    } else {
        throw EAviReadError("AviUnknownCodec",
                            "The AVI video is compressed with \"%s\", a codec that cannot be read here",
                            CompressionName(c));
    }
    const int32_t outBits = Kind == kMjpeg ? 24 : bits;
    // Compares bytes of one decoded frame, padding included. Under the initial limit of 4 GiB,
    // 65535 x 65535 at 24 bits (196608 bytes a row) is refused.
    if (DibStride(Width, outBits) * Height > AviFramePixelLimit.load())
        throw EAviReadError("AviFramesTooLarge", "The AVI video's frames are larger than can be read");
    const uint8_t* tail = format.data() + std::min<size_t>(Header.Size, format.size());
    const size_t tailSize = format.data() + format.size() - tail;
    if (Kind != kMjpeg && bits <= 8) {
        const uint32_t maxEntries = 1u << bits;
        // A ClrUsed of 0 means a full table, and a count beyond the depth is cut: 300 at 8 bits
        // becomes 256. Entries missing from the block stay black.
        const uint32_t entries = Header.ClrUsed == 0 ? maxEntries : std::min(Header.ClrUsed, maxEntries);
        Table.assign(size_t(entries) * 4, 0);
        std::memcpy(Table.data(), tail, std::min(Table.size(), tailSize));
    } else if (c == DibBitFields) {
        // Masks follow a 40-byte header, or sit inside a longer one.
        Table.assign(12, 0);
        // 52 is the 40-byte header plus three 4-byte masks.
        if (Header.Size >= 52) {
            // A header that claims to hold the masks but is cut short has none to give.
            if (format.size() < 52)
                throw EAviReadError("AviBadFormat",
                                    "The AVI video's format block is missing, cut short or damaged");
            std::memcpy(Table.data(), format.data() + 40, 12);
        } else
            std::memcpy(Table.data(), tail, std::min<size_t>(12, tailSize));
    }
    BaseTable = Table;
    BuildOutHead();
    const auto& samples = Reader.Samples(Stream);
    Shown.resize(samples.size());
    // Empty samples inherit the index before them: sizes 10, 0, 0, 12 give 0, 0, 0, 3. Leading
    // empty ones keep -1 and have no picture.
    int64_t last = -1;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].Size > 0) last = int64_t(i);
        Shown[i] = last;
    }
    // A chunk decodes to the same pixels wherever the index lists it, except where a delta frame builds on
    // the frames before it; a palette change in between gives other colours.
    const auto& changes = Reader.PaletteChanges(Stream);
    // Must match the test at the top of ApplyPalettes; otherwise Same would join frames shown in
    // different colours.
    const bool palettes = Header.BitCount <= 8 && Kind != kMjpeg;
    struct TKeyHash {
        size_t operator()(const std::tuple<int64_t, uint32_t, size_t>& key) const {
            return std::hash<int64_t>()(std::get<0>(key)) ^ (std::hash<uint64_t>()(std::get<1>(key)) << 1) ^
                   (std::hash<size_t>()(std::get<2>(key)) << 7);
        }
    };
    std::unordered_map<std::tuple<int64_t, uint32_t, size_t>, int64_t, TKeyHash> first;
    Same.assign(samples.size(), -1);
    size_t epoch = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        // epoch counts the palette changes in force at sample i. With changes before samples 0 and
        // 5, samples 0 to 4 get 1 and later ones 2.
        while (palettes && epoch < changes.size() && changes[epoch].BeforeSample <= int64_t(i))
            ++epoch;
        const int64_t shown = Shown[i];
        if (shown < 0) continue;
        const TAviSample& chunk = samples[size_t(shown)];
        // An RLE8 picture depends on the frames before it, so its key is the sample itself and
        // just empty repeats match. Other kinds match whenever two entries name the same bytes.
        const auto key = Kind == kRle8 ? std::make_tuple(shown, uint32_t(0), epoch)
                                       : std::make_tuple(chunk.Offset, chunk.Size, epoch);
        // emplace leaves an existing entry alone and returns it, so the value is the earliest
        // sample with this key, or i itself at first sight.
        Same[i] = first.emplace(key, int64_t(i)).first->second;
    }
}

// Has to run after each change of Width, Height or Table, because GetFrame copies OutHead as it
// stands. Height goes out positive, meaning bottom-up, which is why DecodeRaw flips top-down
// frames. RLE8 and Motion JPEG frames are described as plain DibRGB, the form they are decoded to.
void TAviGetFrame::TState::BuildOutHead() {
    TAviBitmapHeader h;
    h.Width = Width;
    h.Height = Height;
    h.BitCount = static_cast<uint16_t>(Kind == kMjpeg ? 24 : Header.BitCount);
    h.Compression = Kind == kRaw && Header.Compression == DibBitFields ? DibBitFields : DibRGB;
    h.SizeImage = static_cast<uint32_t>(DibStride(Width, h.BitCount) * Height);
    h.ClrUsed = h.BitCount <= 8 ? static_cast<uint32_t>(Table.size() / 4) : 0;
    OutHead.clear();
    AppendBitmapHeader(OutHead, h);
    OutHead.insert(OutHead.end(), Table.begin(), Table.end());
}

// Brings Table to the state due at sample, applying just the changes not yet made. GetFrame passes
// the sample asked for, not the chunk shown, so new colours also reach an empty sample that
// repeats older pixels.
void TAviGetFrame::TState::ApplyPalettes(int64_t sample) {
    const auto& changes = Reader.PaletteChanges(Stream);
    if (Header.BitCount > 8 || Kind == kMjpeg || changes.empty()) return;
    // Going back means starting over from the stream's own table.
    bool reset = false;
    // With changes before samples 0, 10 and 20 all applied, a request for sample 12 starts over,
    // and the loop below applies the first two again.
    if (PaletteApplied > 0 && changes[PaletteApplied - 1].BeforeSample > sample) {
        Table = BaseTable;
        PaletteApplied = 0;
        reset = true;
    }
    bool changed = reset;
    while (PaletteApplied < changes.size() && changes[PaletteApplied].BeforeSample <= sample) {
        const TAviPaletteChange& change = changes[PaletteApplied++];
        const std::vector<uint8_t> data = Reader.ReadChunk(change.Offset, change.Size);
        if (data.size() < 4) continue;
        // The chunk starts with the first index, a count byte in which 0 means 256, and two bytes
        // not read here; four bytes per colour follow. The count is cut to the colours present.
        const size_t first = data[0];
        size_t count = data[1] == 0 ? 256 : data[1];
        count = std::min(count, (data.size() - 4) / 4);
        // A change may run past the table: first 250 with 10 colours reaches entry 259. The excess
        // is dropped.
        for (size_t i = 0; i < count && (first + i) * 4 + 3 < Table.size(); ++i) {
            // The chunk stores red, green, blue; the DIB table stores blue, green, red, 0.
            uint8_t* q = Table.data() + (first + i) * 4;
            q[0] = data[4 + i * 4 + 2];
            q[1] = data[4 + i * 4 + 1];
            q[2] = data[4 + i * 4];
            q[3] = 0;
        }
        changed = true;
    }
    if (changed) BuildOutHead();
}

bool TAviGetFrame::TState::DecodeRaw(const std::vector<uint8_t>& data) {
    const int64_t stride = DibStride(Width, Header.BitCount);
    // Surplus bytes are ignored; a short chunk is refused before Pixels is touched.
    if (int64_t(data.size()) < stride * Height) return false;
    Pixels.resize(size_t(stride * Height));
    if (!TopDown) {
        std::memcpy(Pixels.data(), data.data(), Pixels.size());
        return true;
    }
    // Output row y comes from stored row Height - 1 - y: a 4-row frame is read 3, 2, 1, 0.
    for (int32_t y = 0; y < Height; ++y)
        std::memcpy(Pixels.data() + int64_t(y) * stride, data.data() + int64_t(Height - 1 - y) * stride,
                    size_t(stride));
    return true;
}

// Runs and escapes over the previous frame's pixels (a delta frame leaves what it skips).
bool TAviGetFrame::TState::DecodeRle8(const std::vector<uint8_t>& data) {
    const int64_t stride = DibStride(Width, 8);
    // resize keeps the pixels already there, which a delta frame needs, and sets just the added
    // ones to 0. After GetFrame has cleared Pixels, the frame therefore starts out as index 0
    // throughout.
    Pixels.resize(size_t(stride * Height), 0);
    int64_t x = 0, y = 0;
    size_t p = 0;
    const size_t n = data.size();
    // Pixels outside the frame are dropped while x still advances, so a run past the right edge
    // cannot spill into the next row.
    auto put = [&](uint8_t value) {
        if (x < Width && y < Height) Pixels[size_t(y * stride + x)] = value;
        ++x;
    };
    while (p + 1 < n) {
        const uint8_t count = data[p], value = data[p + 1];
        p += 2;
        // A count above 0 repeats the value: 03 07 writes index 7 three times. With count 0 the
        // value is an escape: 0 ends the row, 1 ends the bitmap, 2 skips by the next two bytes,
        // and 3 or more copies that many literal bytes.
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(value);
            continue;
        }
        if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (p + 1 >= n) break;
            x += data[p];
            y += data[p + 1];
            p += 2;
        } else {
            // Cut inside the run: the rows not reached are lost, as where the data ends between codes.
            if (p + value > n) break;
            for (int i = 0; i < value; ++i)
                put(data[p + size_t(i)]);
            // Literal runs are padded to an even length: 5 bytes move p by 6.
            p += value + (value & 1);
        }
        // All rows are passed, so a missing end code costs nothing and is not counted as damage.
        if (y >= Height) return true;
    }
    // The data stopped without its end-of-bitmap code: the rows it did not reach keep the frame before.
    RowsLost = static_cast<int32_t>(std::max<int64_t>(0, Height - y - (x >= Width ? 1 : 0)));
    Damaged = RowsLost > 0;
    return true;
}

bool TAviGetFrame::TState::DecodeMjpeg(const std::vector<uint8_t>& data) {
    if (data.empty()) return false;
    TDecodeJob job;
    if (!DecodeHeader(job, data.data(), int64_t(data.size()))) return false;
    // BGR only (CMYK frames are not taken).
    if (job.Info.output_components != 3) return false;
    const int64_t width = job.Info.output_width, height = job.Info.output_height;
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return false;
    const int64_t stride = DibStride(width, 24);
    // Tested before the allocation below, since a small chunk can declare a huge picture.
    if (stride * height > AviFramePixelLimit.load()) return false;
    // A frame of another size than the stream's own is taken at its own size.
    if (width != Width || height != Height) {
        Width = static_cast<int32_t>(width);
        Height = static_cast<int32_t>(height);
        BuildOutHead();
    }
    Pixels.assign(size_t(stride * height), 0);
    // Rows arrive top first; the packed DIB stores them bottom first.
    if (!DecodeRows(job, Pixels.data() + (height - 1) * stride, -stride, nullptr)) return false;
    Damaged = JpegPixelsLost(job);
    return true;
}

bool TAviGetFrame::TState::DecodeSample(int64_t sample) {
    const TAviSample& s = Reader.Samples(Stream)[size_t(sample)];
    const std::vector<uint8_t> data = Reader.ReadChunk(s.Offset, s.Size);
    bool ok = false;
    // Cleared before decoding so that they describe this chunk alone. They stay as they are while
    // GetFrame serves the same chunk from Pixels.
    Damaged = false;
    RowsLost = 0;
    switch (Kind) {
    case kRaw:
        ok = DecodeRaw(data);
        break;
    case kRle8:
        ok = DecodeRle8(data);
        break;
    case kMjpeg:
        ok = DecodeMjpeg(data);
        break;
    }
    // A failed decode may leave Pixels half written, so the cache is given up and the next request
    // decodes afresh.
    LastSample = ok ? sample : -1;
    return ok;
}

TAviGetFrame::TAviGetFrame(TAviReader& reader, int32_t stream) : F(std::make_unique<TState>(reader, stream)) {
    F->Setup();
}

TAviGetFrame::~TAviGetFrame() = default;

int64_t TAviGetFrame::Start() const {
    return F->Reader.StreamInfo(F->Stream).Start;
}

int64_t TAviGetFrame::Length() const {
    return F->Reader.StreamLength(F->Stream);
}

bool TAviGetFrame::GetFrame(int64_t frame, std::vector<uint8_t>& packedDib) {
    // With Start 10, frame 12 is sample 2. The tables in TState are indexed by sample.
    const int64_t sample = frame - Start();
    if (sample < 0 || sample >= Length()) return false;
    // An empty sample repeats the frame before it.
    const int64_t shown = F->Shown[size_t(sample)];
    if (shown < 0) return false;
    try {
        if (shown != F->LastSample) {
            // True when Pixels holds the last non-empty sample before this one. With sizes 9, 0,
            // 7, sample 2 follows directly on sample 0, because Shown[1] is 0.
            const bool next = shown > 0 && F->LastSample >= 0 && F->LastSample == F->Shown[size_t(shown - 1)];
            if (F->Kind == TState::kRle8 && !next) {
                // Delta frames build on the ones before: decode from the nearest key frame.
                const auto& samples = F->Reader.Samples(F->Stream);
                int64_t key = shown;
                // Stops at sample 0 even when it carries no key flag, as there is nothing earlier
                // to begin from.
                while (key > 0 && (samples[size_t(key)].Flags & AVIIF_KEYFRAME) == 0)
                    --key;
                // Without this the first frame decoded would be drawn over the pixels of an
                // unrelated one.
                F->Pixels.clear();
                for (int64_t i = key; i < shown; ++i)
                    if (samples[size_t(i)].Size > 0 && !F->DecodeSample(i)) return false;
            }
            if (!F->DecodeSample(shown)) return false;
        }
        // Runs even when the chunk was cached, since repeated pixels may be due in new colours. It
        // must come before OutHead is copied.
        F->ApplyPalettes(sample);
        packedDib = F->OutHead;
        packedDib.insert(packedDib.end(), F->Pixels.begin(), F->Pixels.end());
        return true;
    } catch (const EVellError&) {
        F->LastSample = -1;
        return false;
    }
}

bool TAviGetFrame::FrameDamaged() const {
    return F->Damaged;
}

int32_t TAviGetFrame::FrameRowsLost() const {
    return F->RowsLost;
}

// Answers from the table Setup built, without reading or decoding a frame.
int64_t TAviGetFrame::FirstSameFrame(int64_t frame) const {
    const int64_t sample = frame - Start();
    if (sample < 0 || sample >= Length()) return -1;
    const int64_t same = F->Same[size_t(sample)];
    return same < 0 ? -1 : same + Start();
}

// Top-down streams are left out because ReadRawFrame copies the bytes without flipping rows. On
// false, width and height are not written.
bool TAviGetFrame::RawRows24(int32_t& width, int32_t& height) const {
    if (F->Kind != TState::kRaw || F->Header.BitCount != 24 || F->Header.Compression == DibBitFields ||
        F->TopDown)
        return false;
    width = F->Width;
    height = F->Height;
    return true;
}

bool TAviGetFrame::ReadRawFrame(int64_t frame, uint8_t* rows, size_t size) {
    int32_t width = 0, height = 0;
    if (!RawRows24(width, height) || int64_t(size) != DibStride(width, 24) * height) return false;
    const int64_t sample = frame - Start();
    if (sample < 0 || sample >= Length()) return false;
    // An empty sample repeats the frame before it.
    const int64_t shown = F->Shown[size_t(sample)];
    if (shown < 0) return false;
    // The decoder's own copy of the last frame is not kept up to date by this path.
    F->LastSample = -1;
    const TAviSample& s = F->Reader.Samples(F->Stream)[size_t(shown)];
    // A longer chunk is accepted and its first size bytes are read; a shorter one would leave part
    // of the caller's memory unfilled.
    if (s.Size < size) return false;
    try {
        F->Reader.ReadChunkInto(s.Offset, s.Size, rows, size);
    } catch (const EVellError&) {
        return false;
    }
    return true;
}

// ---- compression --------------------------------------------------------------------------------

const std::vector<TAviCodecDescription>& AviCodecList() {
    static const std::vector<TAviCodecDescription> list = {
        {fccDIB, "Full Frames (Uncompressed)", false},
        {fccMJPG, "Motion JPEG", true},
    };
    return list;
}

// If this drops the last reference to the old chooser, its destructor runs with the lock held and
// must not call back into these two functions.
void SetAviCompressorChooser(std::shared_ptr<TAviCompressorChooser> chooser) {
    std::lock_guard<std::mutex> guard(ChooserLock);
    Chooser = std::move(chooser);
}

std::shared_ptr<TAviCompressorChooser> GetAviCompressorChooser() {
    std::lock_guard<std::mutex> guard(ChooserLock);
    if (Chooser) return Chooser;
    // Created on first need and then shared, so callers get a chooser in any case and need no null
    // test.
    static const auto fallback = std::make_shared<TDefaultChooser>();
    return fallback;
}

// Handler 0 (DibRGB) counts as uncompressed, like fccDIB. Other raw codes that Setup accepts when
// reading are refused for writing.
std::unique_ptr<TAviCompressor> TAviCompressor::Create(const TAviCompressOptions& options) {
    if (options.Handler == fccDIB || options.Handler == DibRGB) return std::make_unique<TDibCompressor>();
    if (IsMjpegCompression(options.Handler)) return std::make_unique<TMjpegCompressor>(options.Quality);
    throw EAviError("Unknown compressor " + FourCCText(options.Handler));
}

} // namespace vell
