/*
 * Reads and writes AVI clips as nested RIFF chunks. The reader parses in its constructor: it
 * collects the stream headers, notes where the data lists and the index lie, and fills the sample
 * lists from the index, or from a walk through the data lists if the index yields none. Samples
 * are just positions and sizes until ReadChunk or ReadChunkInto fetches the bytes. The writer puts
 * down headers with blanks at the first sample, appends chunks while gathering index entries, and
 * relies on a final Commit to add the index and fill the blanks. Stream info and format must
 * therefore be set before the first sample.
 */
#include "platform/AviFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ByteOrder.h"
#include "platform/Stream.h"

namespace vell {

// Initially 4 GiB, compared with the bytes of a decoded frame. Atomic, so it can be changed while
// decoders on other threads read it.
std::atomic<int64_t> AviFramePixelLimit{int64_t(4) << 30};

namespace {

// The first character is the lowest byte, matching GetLE32, so ids read from the file compare as
// plain numbers.
constexpr uint32_t ckRIFF = MakeFourCC('R', 'I', 'F', 'F');
constexpr uint32_t ckLIST = MakeFourCC('L', 'I', 'S', 'T');
constexpr uint32_t ckJUNK = MakeFourCC('J', 'U', 'N', 'K');
constexpr uint32_t formAVI = MakeFourCC('A', 'V', 'I', ' ');
constexpr uint32_t formAVIX = MakeFourCC('A', 'V', 'I', 'X');
constexpr uint32_t listHdrl = MakeFourCC('h', 'd', 'r', 'l');
constexpr uint32_t listStrl = MakeFourCC('s', 't', 'r', 'l');
constexpr uint32_t listMovi = MakeFourCC('m', 'o', 'v', 'i');
constexpr uint32_t listRec = MakeFourCC('r', 'e', 'c', ' ');
constexpr uint32_t ckAvih = MakeFourCC('a', 'v', 'i', 'h');
constexpr uint32_t ckStrh = MakeFourCC('s', 't', 'r', 'h');
constexpr uint32_t ckStrf = MakeFourCC('s', 't', 'r', 'f');
constexpr uint32_t ckStrn = MakeFourCC('s', 't', 'r', 'n');
constexpr uint32_t ckIdx1 = MakeFourCC('i', 'd', 'x', '1');

constexpr uint32_t AVIF_HASINDEX = 0x10;
// Marks the index entries of palette changes, which take up no playing time.
constexpr uint32_t AVIIF_NO_TIME = 0x100;
// More would only be a hostile file; real clips have a handful.
constexpr size_t MaxStreams = 256;
// A longer format chunk is passed over. Format then stays empty, which the frame decoder reports
// as a bad format.
constexpr uint32_t MaxFormatSize = 1 << 20;
// Bounds the recursion of ScanMovi into nested 'rec ' lists.
constexpr int MaxListDepth = 4;
// RIFF sizes are 32 bits: the whole file must stay below 4 GiB.
constexpr int64_t MaxRiffFile = 0xFFFFFFF0LL;

[[noreturn]] void ChunkOutside() {
    throw EAviReadError("AviChunkOutside", "The AVI file is damaged: a chunk lies outside the file");
}

// Two ASCII digits: the stream a data chunk belongs to, -1 for other chunks.
int32_t ChunkStream(uint32_t id) {
    // '01wb' gives 1; 'idx1' and 'LIST' do not begin with digits and give -1.
    const char a = static_cast<char>(id & 0xFF), b = static_cast<char>((id >> 8) & 0xFF);
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

// Tests just the third and fourth characters; AddChunk has by then matched the digits to a stream.
bool IsPaletteChange(uint32_t id) {
    return ((id >> 16) & 0xFF) == 'p' && ((id >> 24) & 0xFF) == 'c';
}

} // namespace

namespace {
// Replaces the first %s by plain substitution, not printf, so percent signs inside detail are
// copied as they are.
std::string FillDetail(const char* english, const std::string& detail) {
    std::string text(english);
    const size_t at = text.find("%s");
    return at == std::string::npos ? text : text.replace(at, 2, detail);
}
} // namespace

// The base class gets the finished English message, while key, pattern and detail remain available
// separately.
EAviReadError::EAviReadError(const char* key, const char* english, const std::string& detail)
    : EAviError(FillDetail(english, detail)), Key(key), English(english), Detail(detail) {}

// Lowest byte first: 0x47504A4D reads MJPG.
std::string FourCCText(uint32_t fourCC) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[size_t(i)] = static_cast<char>((fourCC >> (8 * i)) & 0xFF);
    return text;
}

// ---- reader -------------------------------------------------------------------------------------

struct TAviReader::TStreamData {
    bool HasHeader = false;
    TAviStreamInfo Info;
    std::vector<uint8_t> Format;
    // In playing order. Palette changes refer to positions in this list, so both must be filled in
    // one pass in file or index order.
    std::vector<TAviSample> Samples;
    std::vector<TAviPaletteChange> PaletteChanges;
};

TAviReader::TAviReader(const std::string& fileName)
    : TAviReader(std::make_unique<TFileStream>(fileName, fmOpenRead)) {}

// Takes over the stream and parses at once, so a constructed reader is ready for use and an
// unreadable clip ends in an exception.
TAviReader::TAviReader(std::unique_ptr<TStream> stream) : FStream(std::move(stream)) {
    Parse();
}

TAviReader::~TAviReader() = default;

// at() raises std::out_of_range for an unknown stream; a negative number becomes a huge size_t and
// is caught the same way. The accessors below work alike, and their references are good as long as
// the reader lives.
const TAviStreamInfo& TAviReader::StreamInfo(int32_t stream) const {
    return FStreams.at(static_cast<size_t>(stream))->Info;
}

const std::vector<uint8_t>& TAviReader::StreamFormat(int32_t stream) const {
    return FStreams.at(static_cast<size_t>(stream))->Format;
}

const std::vector<TAviSample>& TAviReader::Samples(int32_t stream) const {
    return FStreams.at(static_cast<size_t>(stream))->Samples;
}

const std::vector<TAviPaletteChange>& TAviReader::PaletteChanges(int32_t stream) const {
    return FStreams.at(static_cast<size_t>(stream))->PaletteChanges;
}

int64_t TAviReader::StreamLength(int32_t stream) const {
    // The frames are what the index (or the data list) holds: a header whose length says fewer, as
    // writers that never went back to fill it in leave it, hides none of them, and a clip cut short gives
    // the frames it still has.
    return static_cast<int64_t>(FStreams.at(static_cast<size_t>(stream))->Samples.size());
}

std::vector<uint8_t> TAviReader::ReadChunk(int64_t offset, uint32_t size) {
    // Subtracting instead of adding offset and size rules out overflow. The check precedes the
    // allocation, so a damaged size cannot ask for more memory than the file has bytes.
    if (offset < 0 || offset > FFileSize || int64_t(size) > FFileSize - offset) ChunkOutside();
    std::vector<uint8_t> data(size);
    FStream->SetPosition(offset);
    if (size > 0) FStream->ReadBuffer(data.data(), size);
    return data;
}

// size is the chunk's length and count the part wanted. A count above size would read into the
// next chunk and is refused.
void TAviReader::ReadChunkInto(int64_t offset, uint32_t size, uint8_t* out, size_t count) {
    if (offset < 0 || offset > FFileSize || int64_t(size) > FFileSize - offset || count > size)
        ChunkOutside();
    FStream->SetPosition(offset);
    if (count > 0) FStream->ReadBuffer(out, int64_t(count));
}

void TAviReader::Parse() {
    FFileSize = FStream->GetSize();
    FStream->SetPosition(0);
    uint8_t head[12];
    if (FFileSize < 12 || FStream->Read(head, 12) != 12 || GetLE32(head) != ckRIFF ||
        GetLE32(head + 8) != formAVI)
        throw EAviReadError("AviNotAvi",
                            "The file is not an AVI clip: it does not begin with a RIFF AVI header");
    int64_t riffStart = 0;
    bool first = true;
    // The first RIFF form, then the extension forms of large clips one after the other.
    while (riffStart + 12 <= FFileSize) {
        FStream->SetPosition(riffStart);
        if (FStream->Read(head, 12) != 12) break;
        // The first form must be 'AVI ' and later ones 'AVIX'. Anything else after the first form
        // ends the walk without an error, keeping what was found.
        if (GetLE32(head) != ckRIFF || GetLE32(head + 8) != (first ? formAVI : formAVIX)) break;
        // A clip cut short still reads up to where it ends.
        const int64_t riffEnd = std::min<int64_t>(riffStart + 8 + GetLE32(head + 4), FFileSize);
        WalkChunks(riffStart + 12, riffEnd, TOverrun::Clamp,
                   [&](uint32_t id, int64_t dataStart, uint32_t, int64_t dataEnd) {
                       if (id == ckLIST) {
                           const uint32_t type = ListType(dataStart, dataEnd);
                           if (type == listHdrl && first) {
                               ParseHeaderList(dataStart + 4, dataEnd);
                           } else if (type == listMovi) {
                               // Index offsets count from the type code of the first data list, so
                               // that position is kept. The list itself is recorded from behind
                               // the code, ready for ScanMovi.
                               if (FMoviStart < 0) FMoviStart = dataStart;
                               FMoviLists.emplace_back(dataStart + 4, dataEnd);
                           }
                       } else if (id == ckIdx1 && first) {
                           FIndexStart = dataStart;
                           FIndexEnd = dataEnd;
                       }
                   });
        first = false;
        // Uses the declared size, not the clamped riffEnd, plus a pad byte when it is odd: size
        // 101 at position 0 leads to 8 + 101 + 1 = 110.
        riffStart = riffStart + 8 + int64_t(GetLE32(head + 4)) + (GetLE32(head + 4) & 1);
    }
    if (FStreams.empty())
        throw EAviReadError("AviNoStream", "The AVI file's header list is missing or names no stream");
    // The streams have to be known by now, since AddChunk drops chunks whose stream does not
    // exist.
    if (FIndexStart >= 0) ParseIndex(FIndexStart, FIndexEnd);
    bool indexed = false;
    // One stream with samples is enough to trust the index for all; walking the lists as well
    // would enter its chunks twice.
    for (auto& stream : FStreams)
        indexed = indexed || !stream->Samples.empty();
    // Without a usable index the data lists are walked chunk by chunk.
    if (!indexed)
        for (const auto& [start, end] : FMoviLists)
            ScanMovi(start, end, 0);
}

// Hands visit the id, data start, declared size and data end of each chunk. The stream stands at
// the chunk's data when visit begins, and visit may move it, as each round seeks afresh. For a
// chunk that runs past end, Clamp shortens its data end, Stop ends the walk before it and Raise
// throws.
void TAviReader::WalkChunks(int64_t start, int64_t end, TOverrun overrun,
                            const std::function<void(uint32_t, int64_t, uint32_t, int64_t)>& visit) {
    int64_t pos = start;
    while (pos + 8 <= end) {
        uint8_t ck[8];
        FStream->SetPosition(pos);
        FStream->ReadBuffer(ck, 8);
        const uint32_t id = GetLE32(ck), size = GetLE32(ck + 4);
        const int64_t dataStart = pos + 8;
        int64_t dataEnd = dataStart + int64_t(size);
        if (dataEnd > end) {
            // Past the end of the file means the clip was cut short; past its list alone means the
            // sizes contradict each other.
            if (overrun == TOverrun::Raise && dataEnd > FFileSize)
                throw EAviReadError("AviHeaderCut", "The AVI file is cut short inside its headers");
            if (overrun == TOverrun::Raise)
                throw EAviReadError("AviChunkTooLong", "The AVI file is damaged: a chunk of its headers is "
                                                       "longer than the list that holds it");
            if (overrun == TOverrun::Stop) break;
            dataEnd = end;
        }
        visit(id, dataStart, size, dataEnd);
        // Steps by the declared size, so a clamped chunk carries pos beyond end and the loop
        // finishes. Odd data is followed by a pad byte: 5 bytes take up 6.
        pos = dataStart + int64_t(size) + (size & 1);
    }
}

uint32_t TAviReader::ListType(int64_t dataStart, int64_t dataEnd) {
    // 0 equals none of the list types compared against, so a list too short for a type code is
    // passed over.
    if (dataEnd - dataStart < 4) return 0;
    uint8_t type[4];
    FStream->SetPosition(dataStart);
    FStream->ReadBuffer(type, 4);
    return GetLE32(type);
}

void TAviReader::ParseHeaderList(int64_t start, int64_t end) {
    WalkChunks(start, end, TOverrun::Raise, [&](uint32_t id, int64_t dataStart, uint32_t, int64_t dataEnd) {
        // Stream lists alone are taken; the main header 'avih' is passed over.
        if (id != ckLIST) return;
        const uint32_t type = ListType(dataStart, dataEnd);
        if (type == listStrl) {
            if (FStreams.size() >= MaxStreams)
                throw EAviReadError("AviTooManyStreams",
                                    "The AVI file declares more streams than can be read");
            // Appended before parsing because ParseStreamList fills FStreams.back(). The position
            // in FStreams is the number that ids such as '01dc' refer to.
            FStreams.push_back(std::make_unique<TStreamData>());
            ParseStreamList(dataStart + 4, dataEnd);
        }
    });
}

void TAviReader::ParseStreamList(int64_t start, int64_t end) {
    // The reads below start where WalkChunks leaves the stream, without seeking. Raise has already
    // refused chunks longer than the list, so size can be relied on.
    TStreamData& stream = *FStreams.back();
    WalkChunks(start, end, TOverrun::Raise, [&](uint32_t id, int64_t, uint32_t size, int64_t) {
        // The fields up to SampleSize take 48 bytes; the frame rectangle in the next 8 is
        // optional, and bytes beyond 56 are not read.
        if (id == ckStrh && size >= 48) {
            uint8_t h[56] = {};
            FStream->ReadBuffer(h, std::min<uint32_t>(size, 56));
            TAviStreamInfo& info = stream.Info;
            info.fccType = GetLE32(h);
            info.fccHandler = GetLE32(h + 4);
            info.Flags = GetLE32(h + 8);
            info.Priority = GetLE16(h + 12);
            info.Language = GetLE16(h + 14);
            info.InitialFrames = GetLE32(h + 16);
            info.Scale = GetLE32(h + 20);
            info.Rate = GetLE32(h + 24);
            info.Start = GetLE32(h + 28);
            info.Length = GetLE32(h + 32);
            info.SuggestedBufferSize = GetLE32(h + 36);
            info.Quality = static_cast<int32_t>(GetLE32(h + 40));
            info.SampleSize = GetLE32(h + 44);
            if (size >= 56)
                info.Frame = {int16_t(GetLE16(h + 48)), int16_t(GetLE16(h + 50)), int16_t(GetLE16(h + 52)),
                              int16_t(GetLE16(h + 54))};
            stream.HasHeader = true;
        } else if (id == ckStrf && size <= MaxFormatSize) {
            stream.Format.resize(size);
            if (size > 0) FStream->ReadBuffer(stream.Format.data(), size);
        } else if (id == ckStrn) {
            // At most 256 bytes are read. The name ends at its first zero byte; without one, find
            // gives npos and substr keeps it whole.
            std::string name(std::min<uint32_t>(size, 256), '\0');
            if (!name.empty()) FStream->ReadBuffer(name.data(), int64_t(name.size()));
            stream.Info.Name = name.substr(0, name.find('\0'));
        }
    });
}

// ParseIndex and ScanMovi both add through here, so the same rules hold with and without an index.
void TAviReader::AddChunk(uint32_t id, int64_t offset, uint32_t size, uint32_t flags) {
    const int32_t index = ChunkStream(id);
    if (index < 0 || index >= StreamCount()) return;
    // Entries that point outside the file belong to a clip cut short.
    if (offset < 0 || offset > FFileSize || int64_t(size) > FFileSize - offset) return;
    TStreamData& stream = *FStreams[size_t(index)];
    // A change records how many samples come before it: found after 5 samples, it applies from
    // sample 5 on. This also keeps the list sorted by BeforeSample, which the decoder relies on.
    if (IsPaletteChange(id))
        stream.PaletteChanges.push_back({int64_t(stream.Samples.size()), offset, size});
    else
        stream.Samples.push_back({offset, size, flags});
}

void TAviReader::ParseIndex(int64_t start, int64_t end) {
    // An entry is 16 bytes: id, flags, offset, size. A partial one at the end is dropped, so 40
    // bytes hold 2.
    const int64_t count = (end - start) / 16;
    if (count <= 0 || FMoviStart < 0) return;
    std::vector<uint8_t> index = ReadChunk(start, static_cast<uint32_t>(count * 16));
    // Gives the chunk id at a file position, or 0 where no chunk header fits. The ids compared
    // begin with two digits, so 0 cannot match.
    auto idAt = [&](int64_t pos) -> uint32_t {
        if (pos < 0 || pos + 8 > FFileSize) return 0;
        uint8_t b[4];
        FStream->SetPosition(pos);
        FStream->ReadBuffer(b, 4);
        return GetLE32(b);
    };
    // Offsets count from the data list's type code; a few writers give file positions instead.
    int64_t base = FMoviStart;
    // The first entry that names a stream chunk decides, hence the break. With the type code at
    // 2000, offset 4 means a chunk header at 2004; base becomes 0 just when that place does not
    // hold the id and file position 4 does.
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = index.data() + i * 16;
        if (ChunkStream(GetLE32(e)) < 0) continue;
        if (idAt(FMoviStart + GetLE32(e + 8)) != GetLE32(e) && idAt(GetLE32(e + 8)) == GetLE32(e)) base = 0;
        break;
    }
    // Entries of a stream must point at chunks of their own id: an index that points elsewhere (its
    // offsets shifted, or belonging to another layout of the file) would hand out the wrong bytes as
    // frames, so it is set aside and the data lists are walked instead. A shift moves every entry, so a
    // sample finds it as surely as a look at each: the first and last entries that point into the file
    // and a few spread between, which keeps opening a long clip to a handful of reads. Entries past the
    // end of the file belong to a clip cut short and are left out as AddChunk leaves them; empty ones
    // read nothing.
    std::vector<int64_t> usable;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = index.data() + i * 16;
        const int32_t stream = ChunkStream(GetLE32(e));
        if (stream < 0 || stream >= StreamCount() || GetLE32(e + 12) == 0) continue;
        const int64_t pos = base + int64_t(GetLE32(e + 8));
        if (pos + 8 > FFileSize || pos + 8 + int64_t(GetLE32(e + 12)) > FFileSize) continue;
        usable.push_back(i);
    }
    constexpr int64_t Probes = 16;
    const auto n = static_cast<int64_t>(usable.size());
    for (int64_t k = 0; k < std::min(n, Probes); ++k) {
        // Up to 16 entries are all tested. With 100, k * 99 / 15 picks 0, 6, 13 and so on up to
        // 99, so the first and the last are included.
        const int64_t i = usable[size_t(n <= Probes ? k : k * (n - 1) / (Probes - 1))];
        const uint8_t* e = index.data() + i * 16;
        // Leaves before the first AddChunk, so the sample lists are still empty and Parse turns to
        // the data lists.
        if (idAt(base + int64_t(GetLE32(e + 8))) != GetLE32(e)) return;
    }
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = index.data() + i * 16;
        // The index points at the chunk header; adding 8 gives the data position that samples
        // hold.
        AddChunk(GetLE32(e), base + int64_t(GetLE32(e + 8)) + 8, GetLE32(e + 12), GetLE32(e + 4));
    }
}

// Stop leaves out a chunk cut off by the end of its list, so a clip cut short does not yield a
// partial last frame. 'rec ' lists are entered in place, which keeps the chunks in file order.
void TAviReader::ScanMovi(int64_t start, int64_t end, int32_t depth) {
    WalkChunks(start, end, TOverrun::Stop, [&](uint32_t id, int64_t dataStart, uint32_t size, int64_t dataEnd) {
        if (id == ckLIST) {
            if (size >= 4 && ListType(dataStart, dataEnd) == listRec && depth < MaxListDepth)
                ScanMovi(dataStart + 4, dataEnd, depth + 1);
        } else if (id != ckJUNK) {
            // Without an index nothing says which frames stand alone; the decoders run in order.
            AddChunk(id, dataStart, size, AVIIF_KEYFRAME);
        }
    });
}

// ---- writer -------------------------------------------------------------------------------------

TAviWriter::TAviWriter(const std::string& fileName) : FFile(std::make_unique<TSafeFileStream>(fileName)) {}

TAviWriter::~TAviWriter() = default;

// Refused once the headers are down: the length of the name fixes where everything after them
// lies.
void TAviWriter::SetStreamInfo(const TAviStreamInfo& info) {
    if (FHeadersWritten) throw EAviError("The stream header is already written");
    FInfo = info;
}

// Before the first sample this just stores the format for WriteHeaders. Afterwards a new colour
// table becomes a palette-change chunk, the same format does nothing and any other difference
// throws.
void TAviWriter::SetFormat(const std::vector<uint8_t>& format) {
    if (format.size() < 40) throw EAviError("Invalid stream format");
    if (!FHeadersWritten) {
        FFormat = format;
        return;
    }
    if (format == FFormat) return;
    const uint32_t headerSize = GetLE32(format.data());
    const uint32_t bits = GetLE16(format.data() + 14);
    const size_t tableStart = std::min<size_t>(headerSize, format.size());
    // Equal length and equal header bytes mean that just the table can differ. Above 8 bits what
    // follows the header is not a palette, so no change is possible.
    if (format.size() != FFormat.size() || bits > 8 ||
        std::memcmp(format.data(), FFormat.data(), tableStart) != 0)
        throw EAviError("The stream format cannot change");
    // Only colours changed: a palette change before the next frame.
    const size_t entries = std::min<size_t>((format.size() - tableStart) / 4, 256);
    std::vector<uint8_t> change;
    change.push_back(0);
    // 256 entries wrap to 0, which ApplyPalettes reads as 256 again.
    change.push_back(static_cast<uint8_t>(entries & 0xFF));
    AppendLE16(change, 0);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* q = format.data() + tableStart + i * 4;
        // The format's table is blue, green, red; the chunk wants red, green, blue.
        change.push_back(q[2]);
        change.push_back(q[1]);
        change.push_back(q[0]);
        change.push_back(0);
    }
    const uint32_t id = MakeFourCC('0', '0', 'p', 'c');
    // Taken before the header is written, as the index records where the chunk header begins. The
    // chunk is 4 bytes plus 4 per colour, so it needs no pad byte.
    const int64_t pos = FFile->GetPosition();
    WriteChunkHeader(id, static_cast<uint32_t>(change.size()));
    FFile->WriteBuffer(change.data(), int64_t(change.size()));
    // Offsets count from the 'movi' type code at FMoviListPos + 8, so the first chunk in the list
    // gets 4.
    FIndex.push_back({id, AVIIF_NO_TIME, static_cast<uint32_t>(pos - (FMoviListPos + 8)),
                      static_cast<uint32_t>(change.size())});
    // The next format is compared with this one, so each change is judged against the colours last
    // written.
    FFormat = format;
}

void TAviWriter::WriteChunkHeader(uint32_t id, uint32_t size) {
    std::vector<uint8_t> h;
    AppendLE32(h, id);
    AppendLE32(h, size);
    FFile->WriteBuffer(h.data(), 8);
}

void TAviWriter::WriteHeaders() {
    if (FFormat.size() < 40) throw EAviError("Invalid stream format");
    std::string name = FInfo.Name;
    name.push_back('\0');
    const uint32_t formatSize = static_cast<uint32_t>(FFormat.size());
    const uint32_t nameSize = static_cast<uint32_t>(name.size());
    // These sums must match the bytes appended below. A 1064-byte format and a 3-letter name (4
    // bytes with its zero) give 4 + 64 + 1072 + 12 = 1152, and hdrlSize is then 4 + 64 + 1160 =
    // 1228.
    const uint32_t strlSize =
        4 + (8 + 56) + (8 + formatSize + (formatSize & 1)) + (8 + nameSize + (nameSize & 1));
    const uint32_t hdrlSize = 4 + (8 + 56) + (8 + strlSize);

    std::vector<uint8_t> h;
    AppendLE32(h, ckRIFF);
    AppendLE32(h, 0); // patched by Commit
    AppendLE32(h, formAVI);
    AppendLE32(h, ckLIST);
    AppendLE32(h, hdrlSize);
    AppendLE32(h, listHdrl);
    AppendLE32(h, ckAvih);
    AppendLE32(h, 56);
    h.resize(h.size() + 56); // patched by Commit
    AppendLE32(h, ckLIST);
    AppendLE32(h, strlSize);
    AppendLE32(h, listStrl);
    AppendLE32(h, ckStrh);
    AppendLE32(h, 56);
    h.resize(h.size() + 56); // patched by Commit
    AppendLE32(h, ckStrf);
    AppendLE32(h, formatSize);
    h.insert(h.end(), FFormat.begin(), FFormat.end());
    if (formatSize & 1) h.push_back(0);
    AppendLE32(h, ckStrn);
    AppendLE32(h, nameSize);
    h.insert(h.end(), name.begin(), name.end());
    if (nameSize & 1) h.push_back(0);
    // Points at 'LIST': the size to patch is 4 bytes on, and the type code that index offsets
    // count from is 8 on.
    FMoviListPos = static_cast<int64_t>(h.size());
    AppendLE32(h, ckLIST);
    AppendLE32(h, 0); // patched by Commit
    AppendLE32(h, listMovi);
    FFile->SetPosition(0);
    FFile->WriteBuffer(h.data(), int64_t(h.size()));
    FHeaderEnd = int64_t(h.size());
    FHeadersWritten = true;
}

void TAviWriter::WriteSample(const void* data, uint32_t size, bool keyFrame, bool compressed) {
    if (!FHeadersWritten) WriteHeaders();
    // Position of the chunk header, used for both the size limit and the index offset. The limit
    // is tested before anything of this frame is written, so a refused frame adds no bytes to the
    // data list.
    const int64_t pos = FFile->GetPosition();
    // Room for this chunk, its index entry and the index entries already due.
    if (pos + 8 + int64_t(size) + 1 + int64_t(FIndex.size() + 1) * 16 + 8 > MaxRiffFile)
        throw EAviError("The AVI file would exceed 4 GiB");
    const uint32_t id = MakeFourCC('0', '0', 'd', compressed ? 'c' : 'b');
    WriteChunkHeader(id, size);
    if (size > 0) FFile->WriteBuffer(data, size);
    // The pad byte is not counted in size; WalkChunks steps over it when reading.
    if (size & 1) FFile->WriteU8(0);
    FIndex.push_back(
        {id, keyFrame ? AVIIF_KEYFRAME : 0u, static_cast<uint32_t>(pos - (FMoviListPos + 8)), size});
    // Palette changes do not pass through here, so this counts frames alone, while FIndex holds
    // both.
    ++FFrames;
    FMaxSample = std::max(FMaxSample, size);
}

void TAviWriter::Commit() {
    if (!FHeadersWritten) WriteHeaders();
    // Noted before the index is appended, because the data list's size must not include it.
    const int64_t moviEnd = FFile->GetPosition();
    std::vector<uint8_t> index;
    AppendLE32(index, ckIdx1);
    AppendLE32(index, static_cast<uint32_t>(FIndex.size() * 16));
    for (const TIndexEntry& e : FIndex) {
        AppendLE32(index, e.Id);
        AppendLE32(index, e.Flags);
        AppendLE32(index, e.Offset);
        AppendLE32(index, e.Size);
    }
    FFile->WriteBuffer(index.data(), int64_t(index.size()));
    const int64_t fileEnd = FFile->GetPosition();
    if (fileEnd > MaxRiffFile) throw EAviError("The AVI file would exceed 4 GiB");

    // Rate over Scale, so 30000 / 1001 is about 29.97 frames a second and 33367 microseconds a
    // frame. A Scale of 0 gives 0, and both fields derived from it are then written as 0.
    const double fps = FInfo.Scale > 0 ? double(FInfo.Rate) / FInfo.Scale : 0;
    std::vector<uint8_t> avih;
    AppendLE32(avih, fps > 0 ? static_cast<uint32_t>(std::nearbyint(1e6 / fps)) : 0);
    // The largest sample at every frame bounds the bytes per second. The cap is needed because
    // converting a double too large for uint32_t is undefined.
    AppendLE32(avih, static_cast<uint32_t>(std::min(double(FMaxSample) * fps, 4294967295.0)));
    AppendLE32(avih, 0);
    AppendLE32(avih, AVIF_HASINDEX);
    AppendLE32(avih, FFrames);
    AppendLE32(avih, 0);
    AppendLE32(avih, 1);
    AppendLE32(avih, FMaxSample);
    AppendLE32(avih, static_cast<uint32_t>(FInfo.Frame.Width()));
    AppendLE32(avih, static_cast<uint32_t>(FInfo.Frame.Height()));
    // Ten fields make 40 bytes; the last 16 are filled with zeros.
    avih.resize(56);

    std::vector<uint8_t> strh;
    AppendLE32(strh, FInfo.fccType);
    AppendLE32(strh, FInfo.fccHandler);
    AppendLE32(strh, FInfo.Flags);
    AppendLE16(strh, FInfo.Priority);
    AppendLE16(strh, FInfo.Language);
    AppendLE32(strh, FInfo.InitialFrames);
    AppendLE32(strh, FInfo.Scale);
    AppendLE32(strh, FInfo.Rate);
    AppendLE32(strh, FInfo.Start);
    // The frame count and the largest sample come from what was written, not from the Length and
    // SuggestedBufferSize given in FInfo.
    AppendLE32(strh, FFrames);
    AppendLE32(strh, FMaxSample);
    AppendLE32(strh, static_cast<uint32_t>(FInfo.Quality));
    AppendLE32(strh, FInfo.SampleSize);
    AppendLE16(strh, static_cast<uint16_t>(FInfo.Frame.Left));
    AppendLE16(strh, static_cast<uint16_t>(FInfo.Frame.Top));
    AppendLE16(strh, static_cast<uint16_t>(FInfo.Frame.Right));
    AppendLE16(strh, static_cast<uint16_t>(FInfo.Frame.Bottom));

    auto patch32 = [&](int64_t pos, uint32_t value) {
        FFile->SetPosition(pos);
        FFile->WriteU32(value);
    };
    // A RIFF size leaves out its own 8-byte header. The list size below likewise starts at the
    // type code, so a clip without samples gets 4.
    patch32(4, static_cast<uint32_t>(fileEnd - 8));
    patch32(FMoviListPos + 4, static_cast<uint32_t>(moviEnd - (FMoviListPos + 8)));
    // The 'avih' data follows the RIFF header (12), the 'hdrl' list header (12) and its own chunk
    // header (8).
    FFile->SetPosition(32);
    FFile->WriteBuffer(avih.data(), 56);
    // Past the 'avih' data come the 'strl' list header (12) and the 'strh' chunk header (8), which
    // gives 108. A change to the layout in WriteHeaders must be followed in both positions.
    FFile->SetPosition(32 + 56 + 20);
    FFile->WriteBuffer(strh.data(), 56);
    // Comes last, when the blanks are filled and both sizes are in place.
    FFile->Commit();
}

} // namespace vell
