#pragma once
// RIFF AVI files: a reader that lists the streams of a clip and hands out their samples, and a
// writer of one-video-stream clips with an index. The frame codecs live in platform/AviCodecs.h.
//
// Everything read from a file is outside input: chunk sizes, counts, offsets and index entries are
// checked against the file before use, and a file that fails a check raises EAviError.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Geometry.h"

namespace vell {

class TStream;
class TSafeFileStream;

VELL_DECLARE_ERROR(EAviError, EVellError);
// A clip the reader refuses, saying why: Key names the reason's text in the language file (section
// Message), English is that text, with Detail (a codec's four characters) in place of its "%s".
// what() is the English text filled in.
class EAviReadError : public EAviError {
public:
    EAviReadError(const char* key, const char* english, const std::string& detail = {});
    const char* Key;
    const char* English;
    std::string Detail;
};

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}
std::string FourCCText(uint32_t fourCC);

constexpr uint32_t streamtypeVIDEO = MakeFourCC('v', 'i', 'd', 's');
// Index flag of a sample that decodes on its own.
constexpr uint32_t AVIIF_KEYFRAME = 0x10;

// The stream header of a clip.
struct TAviStreamInfo {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t Flags = 0;
    uint16_t Priority = 0;
    uint16_t Language = 0;
    uint32_t InitialFrames = 0;
    uint32_t Scale = 0;
    uint32_t Rate = 0;
    uint32_t Start = 0;
    uint32_t Length = 0;
    uint32_t SuggestedBufferSize = 0;
    // -1: the codec's default.
    int32_t Quality = -1;
    uint32_t SampleSize = 0;
    TRect Frame{};
    std::string Name;
};

// One sample of a stream: where its bytes are and how the index flagged it. A palette change that
// precedes a sample is listed separately.
struct TAviSample {
    int64_t Offset = 0;
    uint32_t Size = 0;
    uint32_t Flags = 0;
};

struct TAviPaletteChange {
    // The change applies to this sample and the ones after it.
    int64_t BeforeSample = 0;
    int64_t Offset = 0;
    uint32_t Size = 0;
};

// Total pixel bytes one decoded frame may take (4 GiB); the fuzz target lowers it.
extern std::atomic<int64_t> AviFramePixelLimit;

class TAviReader {
public:
    // Opens and parses the file. Raises EFOpenError when it cannot be opened, EAviError when it is
    // not an AVI clip or its structure is broken.
    explicit TAviReader(const std::string& fileName);
    // Reads from stream (owned), for clips in memory.
    explicit TAviReader(std::unique_ptr<TStream> stream);
    ~TAviReader();
    TAviReader(const TAviReader&) = delete;
    TAviReader& operator=(const TAviReader&) = delete;

    int32_t StreamCount() const { return static_cast<int32_t>(FStreams.size()); }
    const TAviStreamInfo& StreamInfo(int32_t stream) const;
    // The stream's format block (for video a bitmap info header with its colour table or masks).
    const std::vector<uint8_t>& StreamFormat(int32_t stream) const;
    // The samples found in the index (or, without one, in the data list), in order.
    const std::vector<TAviSample>& Samples(int32_t stream) const;
    const std::vector<TAviPaletteChange>& PaletteChanges(int32_t stream) const;
    // The number of frames the stream holds: the samples found in the index or the data lists, whatever
    // its header says.
    int64_t StreamLength(int32_t stream) const;
    // The bytes of a sample or palette change. Raises EAviError when they lie outside the file.
    std::vector<uint8_t> ReadChunk(int64_t offset, uint32_t size);
    // The first count bytes (at most size) of the same chunk, read straight into out: for callers that own
    // the memory the bytes belong in. Raises as ReadChunk does.
    void ReadChunkInto(int64_t offset, uint32_t size, uint8_t* out, size_t count);

private:
    struct TStreamData;
    // What a chunk that runs past the end of its parent does to the walk.
    enum class TOverrun { Clamp, Raise, Stop };
    // Calls visit(id, dataStart, size, dataEnd) for each chunk from start to end, stepping over the pad
    // byte of odd sizes; the stream stands at dataStart when visit is called.
    void WalkChunks(int64_t start, int64_t end, TOverrun overrun,
                    const std::function<void(uint32_t, int64_t, uint32_t, int64_t)>& visit);
    // The type code of the LIST whose data starts at dataStart; 0 when it is too short for one.
    uint32_t ListType(int64_t dataStart, int64_t dataEnd);
    void Parse();
    void ParseHeaderList(int64_t start, int64_t end);
    void ParseStreamList(int64_t start, int64_t end);
    void ParseIndex(int64_t start, int64_t end);
    void ScanMovi(int64_t start, int64_t end, int32_t depth);
    void AddChunk(uint32_t id, int64_t offset, uint32_t size, uint32_t flags);

    std::unique_ptr<TStream> FStream;
    int64_t FFileSize = 0;
    std::vector<std::unique_ptr<TStreamData>> FStreams;
    // Where the first data list's type code sits: index offsets count from here.
    int64_t FMoviStart = -1;
    std::vector<std::pair<int64_t, int64_t>> FMoviLists;
    int64_t FIndexStart = -1;
    int64_t FIndexEnd = -1;
};

// Writes a clip with one video stream through a temporary file that Commit renames over the
// target, so a failure leaves an existing file as it was.
class TAviWriter {
public:
    explicit TAviWriter(const std::string& fileName);
    ~TAviWriter();
    TAviWriter(const TAviWriter&) = delete;
    TAviWriter& operator=(const TAviWriter&) = delete;

    // Before the first sample. Length and buffer sizes are filled in by Commit.
    void SetStreamInfo(const TAviStreamInfo& info);
    // The stream's format (a bitmap info header and colour table or masks). Setting it again after
    // samples were written may change the colour table only: that becomes a palette change chunk.
    // Raises EAviError for any other change.
    void SetFormat(const std::vector<uint8_t>& format);
    // Appends one sample; compressed: the data is a codec's output rather than DIB rows.
    void WriteSample(const void* data, uint32_t size, bool keyFrame, bool compressed);
    // Writes the index and the final headers and renames the file over the target.
    void Commit();

private:
    void WriteChunkHeader(uint32_t id, uint32_t size);
    void WriteHeaders();

    std::unique_ptr<TSafeFileStream> FFile;
    TAviStreamInfo FInfo;
    std::vector<uint8_t> FFormat;
    bool FHeadersWritten = false;
    int64_t FMoviListPos = 0;
    int64_t FHeaderEnd = 0;
    uint32_t FFrames = 0;
    uint32_t FMaxSample = 0;
    struct TIndexEntry {
        uint32_t Id;
        uint32_t Flags;
        uint32_t Offset;
        uint32_t Size;
    };
    std::vector<TIndexEntry> FIndex;
};

} // namespace vell
