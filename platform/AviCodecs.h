#pragma once
// The video codecs of AVI clips: frame decoding of a clip's video stream into packed DIBs
// (uncompressed frames at 1 to 32 bits, bit-field masks, RLE8, Motion-JPEG through libjpeg), the
// compressors a clip can be written with (uncompressed, Motion-JPEG) and the chooser that picks one.
// The chooser is an interface: the shell installs a dialog, and without one (command scripts, tests)
// the clip is written uncompressed without a question.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/AviFile.h"

namespace vell {

constexpr uint32_t DibRGB = 0;
constexpr uint32_t DibRLE8 = 1;
constexpr uint32_t DibRLE4 = 2;
constexpr uint32_t DibBitFields = 3;
constexpr uint32_t fccDIB = MakeFourCC('D', 'I', 'B', ' ');
constexpr uint32_t fccMJPG = MakeFourCC('M', 'J', 'P', 'G');

// The 40-byte bitmap info header of packed DIBs and stream formats.
struct TAviBitmapHeader {
    uint32_t Size = 40;
    int32_t Width = 0;
    int32_t Height = 0;
    uint16_t Planes = 1;
    uint16_t BitCount = 0;
    uint32_t Compression = DibRGB;
    uint32_t SizeImage = 0;
    int32_t XPelsPerMeter = 0;
    int32_t YPelsPerMeter = 0;
    uint32_t ClrUsed = 0;
    uint32_t ClrImportant = 0;
};

// False when fewer than 40 bytes or a header size below 40.
bool ReadBitmapHeader(const uint8_t* data, size_t size, TAviBitmapHeader& header);
// Appends the 40 bytes (Size written as 40).
void AppendBitmapHeader(std::vector<uint8_t>& out, const TAviBitmapHeader& header);
// The 4-byte-aligned row length.
int64_t DibStride(int64_t width, int32_t bitCount);

// Decodes the frames of one video stream, as a frame-decoding session of the system would.
class TAviGetFrame {
public:
    // Raises EAviError when the stream is not video or its format is none of the ones decoded here.
    TAviGetFrame(TAviReader& reader, int32_t stream);
    ~TAviGetFrame();
    TAviGetFrame(const TAviGetFrame&) = delete;
    TAviGetFrame& operator=(const TAviGetFrame&) = delete;

    // The stream's first frame number and its number of frames.
    int64_t Start() const;
    int64_t Length() const;
    // Frame number frame (Start() counts as the first) as a packed DIB: a 40-byte header, the colour
    // table or masks, bottom-up rows. False when the frame does not exist or cannot be decoded.
    bool GetFrame(int64_t frame, std::vector<uint8_t>& packedDib);
    // True when the pixels GetFrame last handed out came from damaged data that the decoder filled in (a
    // Motion JPEG frame whose data is corrupt or cut short, RLE data that stops short): the frame is
    // given all the same.
    bool FrameDamaged() const;
    // The rows at the top of the frame GetFrame last handed out that its RLE data, ending without its
    // end-of-bitmap code, never reached (they keep what was there before); 0 for a frame read whole.
    int32_t FrameRowsLost() const;
    // True when every frame is plain 24-bit bottom-up rows as the file holds them (no decoding, no
    // colour table): ReadRawFrame then reads a frame's rows straight into memory the caller owns.
    bool RawRows24(int32_t& width, int32_t& height) const;
    // The rows of frame number frame (DibStride(width, 24) * height bytes at rows), bottom row first;
    // the same pixels GetFrame hands out after its header. False where GetFrame fails.
    bool ReadRawFrame(int64_t frame, uint8_t* rows, size_t size);
    // The first frame whose pixels the index shows to be frame's own: the same chunk under the same colour
    // table, an empty chunk repeating the one before it. frame itself when no earlier one is; -1 when the
    // frame does not exist or has nothing to show.
    int64_t FirstSameFrame(int64_t frame) const;

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// What the chooser picked: the compressor and its settings.
struct TAviCompressOptions {
    uint32_t Handler = fccDIB;
    // 0..10000, -1 the codec's default.
    int32_t Quality = -1;
    // 0: none asked for.
    int32_t KeyFrameEvery = 0;
    int32_t BytesPerSecond = 0;
};

struct TAviCodecDescription {
    uint32_t Handler;
    std::string Name;
    bool HasQuality;
};

// The compressors offered: uncompressed and Motion-JPEG.
const std::vector<TAviCodecDescription>& AviCodecList();

class TAviCompressorChooser {
public:
    virtual ~TAviCompressorChooser() = default;
    // format: the frames' format (packed bitmap header and colour table). options come in with the
    // defaults. False when the user cancelled.
    virtual bool ChooseCompressor(const std::vector<uint8_t>& format, TAviCompressOptions& options) = 0;
};

// nullptr restores the default (uncompressed, never cancelled). Safe from any thread.
void SetAviCompressorChooser(std::shared_ptr<TAviCompressorChooser> chooser);
std::shared_ptr<TAviCompressorChooser> GetAviCompressorChooser();

class TAviCompressor {
public:
    virtual ~TAviCompressor() = default;
    // Raises EAviError for a handler none of the compressors here has.
    static std::unique_ptr<TAviCompressor> Create(const TAviCompressOptions& options);
    // The stream format of frames given in inputFormat.
    virtual std::vector<uint8_t> OutputFormat(const std::vector<uint8_t>& inputFormat) = 0;
    // Whether samples are codec output ("dc" chunks) rather than DIB rows ("db").
    virtual bool IsCompressed() const = 0;
    // One frame: inputFormat and its bottom-up rows. Raises EAviError when it cannot.
    virtual void Compress(const std::vector<uint8_t>& inputFormat, const uint8_t* rows, size_t size,
                          std::vector<uint8_t>& out, bool& keyFrame) = 0;
};

} // namespace vell
