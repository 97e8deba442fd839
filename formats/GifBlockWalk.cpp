// Reading the blocks of a GIF file: the walk from block to block, the extensions' bodies and the checks
// that tell a length byte the file's own writer chose from one that damage changed.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "formats/GifBlockRead.h"
#include "formats/GifImage.h"
#include "platform/Stream.h"
#include "raster/Prefault.h"

namespace vell {

using namespace gifmsg;

namespace gifio {

int32_t ReadByte(TStream& stream) {
    uint8_t b;
    return stream.Read(&b, 1) == 1 ? b : -1;
}

int32_t PeekByte(TStream& stream) {
    const int32_t b = ReadByte(stream);
    if (b >= 0) stream.Seek(-1, soCurrent);
    return b;
}

// A fixed-size part; short: "Premature end of data".
void ReadFixed(TStream& stream, void* buffer, int64_t count) {
    if (stream.Read(buffer, count) != count) RaiseGIF(PrematureEnd);
}

// Data sub-blocks up to the terminator; short: "Premature end of data".
std::vector<std::vector<uint8_t>> ReadSubBlocks(TStream& stream) {
    std::vector<std::vector<uint8_t>> blocks;
    for (;;) {
        const int32_t size = ReadByte(stream);
        if (size < 0) RaiseGIF(PrematureEnd);
        if (size == 0) break;
        std::vector<uint8_t> block(static_cast<size_t>(size));
        ReadFixed(stream, block.data(), size);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Data sub-blocks and their terminator, as ReadSubBlocks reads them.
void WriteSubBlocks(TStream& stream, const std::vector<std::vector<uint8_t>>& blocks) {
    for (const auto& block : blocks) {
        stream.WriteU8(uint8_t(block.size()));
        stream.WriteBuffer(block.data(), int64_t(block.size()));
    }
    stream.WriteU8(0);
}

// Sub-blocks of data that go on where a block stands have lost their terminator.
bool BlockStartsAt(TStream& stream, int64_t pos) {
    const int64_t size = stream.GetSize();
    if (pos < 0 || pos >= size) return false;
    const int64_t back = stream.GetPosition();
    uint8_t b[11] = {};
    stream.SetPosition(pos);
    const int64_t got = stream.Read(b, sizeof b);
    bool block = false;
    if (b[0] == ';') {
        block = pos + 1 == size;
    } else if (b[0] == '!' && got >= 3) {
        block = (b[1] == 0xF9 && b[2] == 4) || (b[1] == 0xFF && b[2] == 11) || (b[1] == 0x01 && b[2] == 12) ||
                b[1] == 0xFE;
    } else if (b[0] == ',' && got >= 11) {
        const int64_t table = (b[9] & 0x80) != 0 ? int64_t(3) << ((b[9] & 7) + 1) : 0;
        uint8_t codeSize = b[10];
        if (table > 0) {
            stream.SetPosition(pos + 10 + table);
            if (stream.Read(&codeSize, 1) != 1) codeSize = 0;
        }
        block = codeSize >= 1 && codeSize <= 11;
    }
    stream.SetPosition(back);
    return block;
}

int32_t ChainCheck(TStream& stream, int64_t pos) {
    const int64_t size = stream.GetSize();
    const int64_t back = stream.GetPosition();
    int32_t result = -1;
    for (int64_t p = pos; p < size;) {
        stream.SetPosition(p);
        const int32_t n = ReadByte(stream);
        if (n < 0) break;
        if (n == 0) {
            const int32_t after = ReadByte(stream);
            result = after < 0 || after == 0 || after == '!' || after == ',' || after == ';' ? 1 : 0;
            break;
        }
        p += n + 1;
    }
    stream.SetPosition(back);
    return result;
}

namespace {

// Where the sub-blocks from pos end: the position after their terminator; -1 when the stream ends first
// or the walk passes limit.
int64_t ChainEnd(TStream& stream, int64_t pos, int64_t limit) {
    const int64_t size = std::min(stream.GetSize(), limit);
    const int64_t back = stream.GetPosition();
    int64_t end = -1;
    for (int64_t p = pos; p < size;) {
        stream.SetPosition(p);
        const int32_t n = ReadByte(stream);
        if (n < 0) break;
        if (n == 0) {
            end = p + 1;
            break;
        }
        p += n + 1;
    }
    stream.SetPosition(back);
    return end;
}

} // namespace

void CheckLength(TStream& stream, int64_t pos, int32_t usual) {
    const int64_t back = stream.GetPosition();
    stream.SetPosition(pos);
    const int32_t declared = ReadByte(stream);
    stream.SetPosition(back);
    if (declared < 0 || declared == usual) return;
    // Read with the length its kind has, the block ends and the next block starts inside the bytes the
    // length byte gives: that byte was damaged and takes the next block in.
    if (declared > usual) {
        const int64_t declaredEnd = pos + 1 + declared;
        const int64_t usualEnd = ChainEnd(stream, pos + 1 + usual, declaredEnd);
        if (usualEnd > 0 && usualEnd <= declaredEnd && BlockStartsAt(stream, usualEnd)) RaiseGIF(LengthRunsOn);
    }
    // As declared, the sub-blocks end in what is no block.
    if (ChainCheck(stream, pos + 1 + declared) == 0) RaiseGIF(LengthRunsOn);
}

void FillIndexes(std::vector<uint8_t>& indexes, size_t size, uint8_t fill) {
    if (indexes.capacity() < size) {
        indexes = {};
        indexes.reserve(size);
        PrefaultForWrite(indexes.data(), size);
    }
    indexes.assign(size, fill);
}

} // namespace gifio

using namespace gifio;

// ---- extensions ----

TGIFExtension::TGIFExtension(TGIFSubImage* frame)
    : TGIFItem(frame != nullptr ? frame->Image : nullptr), Frame(frame) {}

void TGIFExtension::SaveToStream(TStream& stream) {
    const uint8_t intro[2] = {'!', BlockLabel()};
    stream.WriteBuffer(intro, 2);
    SaveBody(stream);
}

void TGIFExtension::LoadFromStream(TStream& stream) {
    uint8_t intro[2];
    ReadFixed(stream, intro, 2);
    if (intro[0] != '!') RaiseGIF(InvalidExtensionIntroducer);
    if (intro[1] != BlockLabel()) RaiseGIF(ExtensionLabelMismatch);
    LoadBody(stream);
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame) : TGIFExtension(frame) {
    if (Frame != nullptr && Frame->GraphicControlExtension == nullptr) Frame->GraphicControlExtension = this;
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (Frame != nullptr && Frame->GraphicControlExtension == this) {
        Frame->GraphicControlExtension = nullptr;
        Frame->Transparent = false;
    }
}

void TGIFGraphicControlExtension::SetHasTransparency(bool value) {
    Packed = uint8_t(value ? Packed | 1 : Packed & ~1);
    if (Frame != nullptr && Frame->GraphicControlExtension == this) {
        Frame->Transparent = value;
        Frame->FreeMask();
    }
}

void TGIFGraphicControlExtension::SetTransparentIndex(int32_t value) {
    if (Frame != nullptr) {
        const int32_t count = Frame->ActiveColorMap().Count;
        if (count != 0 && (value < 0 || value >= count)) {
            ReportWarning(1, Text(InvalidColorIndex));
            value = 0;
        }
        Frame->FreeMask();
    }
    TransparentIndex = uint8_t(value);
}

void TGIFGraphicControlExtension::SaveBody(TStream& stream) {
    // The fields are always written as the one sub-block of 4 bytes they make.
    uint8_t d[6] = {4, Packed, 0, 0, TransparentIndex, 0};
    PutU16(d + 2, Delay);
    stream.WriteBuffer(d, 6);
}

void TGIFGraphicControlExtension::LoadBody(TStream& stream) {
    // The fields come from the first sub-block, however long its writer made it (bytes it lacks read as
    // 0). A length byte other than 4 is only refused where it takes in the next block.
    const int64_t at = stream.GetPosition();
    const int32_t size = ReadByte(stream);
    if (size < 0) {
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    if (size != 4) CheckLength(stream, at, 4);
    uint8_t d[255] = {};
    if (size > 0 && stream.Read(d, size) != size) {
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    Packed = d[0];
    Delay = U16(d + 1);
    TransparentIndex = d[3];
    if (HasTransparency() && Frame != nullptr) Frame->Transparent = true;
    // A block of no bytes is its own terminator.
    if (size == 0) return;
    const int32_t next = PeekByte(stream);
    if (next < 0) {
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    stream.Seek(1, soCurrent);
    if (next == 0) return;
    // More sub-blocks: the block is damaged. Where the next block stands the terminator is missing, and
    // nothing after it could be told apart.
    const int64_t more = stream.GetPosition() - 1;
    if (BlockStartsAt(stream, more)) RaiseGIF(DataRunsOn);
    ReportWarning(1, Text(ControlDataSkipped));
    // A length byte where the terminator belongs, the next block right after it: the blocks go on there.
    if (BlockStartsAt(stream, more + 1)) return;
    // Else the surplus is passed up to the terminator.
    for (int32_t n = next; n > 0;) {
        if (stream.GetSize() - stream.GetPosition() < n || (stream.Seek(n, soCurrent), n = ReadByte(stream)) < 0) {
            stream.SetPosition(stream.GetSize());
            ReportWarning(1, Text(PrematureEnd));
            return;
        }
    }
}

void TGIFTextLines::SaveLines(TStream& stream) const {
    for (const std::string& line : Lines)
        for (size_t at = 0; at < line.size(); at += 255) {
            const size_t n = std::min<size_t>(255, line.size() - at);
            stream.WriteU8(uint8_t(n));
            stream.WriteBuffer(line.data() + at, int64_t(n));
        }
    stream.WriteU8(0);
}

void TGIFTextLines::LoadLines(TStream& stream) {
    Lines.clear();
    for (auto& block : ReadSubBlocks(stream))
        Lines.emplace_back(block.begin(), block.end());
}

void TGIFTextExtension::SaveBody(TStream& stream) {
    stream.WriteBuffer(Header.data(), 13);
    SaveLines(stream);
}

void TGIFTextExtension::LoadBody(TStream& stream) {
    // The text grid comes from a first sub-block of any length its writer chose (bytes it lacks read as
    // 0); it is written back as the 12 bytes of its kind.
    const int64_t at = stream.GetPosition();
    const int32_t size = ReadByte(stream);
    if (size < 0) RaiseGIF(PrematureEnd);
    if (size != 12) CheckLength(stream, at, 12);
    uint8_t d[255] = {};
    ReadFixed(stream, d, size);
    Header.fill(0);
    Header[0] = 12;
    std::memcpy(Header.data() + 1, d, 12);
    // A block of no bytes is its own terminator.
    if (size == 0) {
        Lines.clear();
        return;
    }
    LoadLines(stream);
}

void TGIFApplicationExtension::SetIdentifier(const std::string& text) {
    Identifier.fill(0);
    std::memcpy(Identifier.data(), text.data(), std::min<size_t>(11, text.size()));
}

void TGIFApplicationExtension::SaveBody(TStream& stream) {
    // A block of another size is written back as it was read, so that it reads back the same way.
    const bool asRead = BlockSize >= 10 && BlockSize != 11;
    stream.WriteU8(asRead ? BlockSize : 11);
    stream.WriteBuffer(Identifier.data(), asRead && BlockSize == 10 ? 10 : 11);
    if (asRead && !Surplus.empty()) stream.WriteBuffer(Surplus.data(), int64_t(Surplus.size()));
    SaveData(stream);
}

void TGIFApplicationExtension::LoadBody(TStream& stream) {
    // Identifier and code take 11 bytes; a block of 10 keeps 10 of them, and bytes past 11 are kept as
    // they are. A length byte of another value is only refused where it takes in the next block.
    const int64_t at = stream.GetPosition();
    const int32_t size = ReadByte(stream);
    if (size < 0) RaiseGIF(PrematureEnd);
    if (size < 10) RaiseGIF(UnsupportedAppBlockSize);
    if (size != 11) CheckLength(stream, at, 11);
    Identifier.fill(0);
    ReadFixed(stream, Identifier.data(), std::min(size, 11));
    BlockSize = uint8_t(size);
    Surplus.assign(size_t(std::max(size - 11, 0)), 0);
    if (!Surplus.empty()) ReadFixed(stream, Surplus.data(), int64_t(Surplus.size()));
    LoadData(stream);
}

void TGIFApplicationExtension::SaveData(TStream& stream) {
    WriteSubBlocks(stream, Blocks);
}

void TGIFApplicationExtension::LoadData(TStream& stream) {
    Blocks = ReadSubBlocks(stream);
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
    SetIdentifier("NETSCAPE2.0");
}

void TGIFAppExtNSLoop::SaveData(TStream& stream) {
    uint8_t loop[4] = {3, 1, 0, 0};
    PutU16(loop + 2, LoopCount);
    stream.WriteBuffer(loop, 4);
    if (BufferSize != 0) {
        const uint8_t buffer[6] = {5,
                                   2,
                                   uint8_t(BufferSize),
                                   uint8_t(BufferSize >> 8),
                                   uint8_t(BufferSize >> 16),
                                   uint8_t(BufferSize >> 24)};
        stream.WriteBuffer(buffer, 6);
    }
    stream.WriteU8(0);
}

void TGIFAppExtNSLoop::LoadData(TStream& stream) {
    for (;;) {
        const int32_t size = ReadByte(stream);
        if (size < 0) RaiseGIF(PrematureEnd);
        if (size == 0) break;
        const int64_t at = stream.GetPosition() - 1;
        uint8_t block[255];
        ReadFixed(stream, block, size);
        // The rest of a longer loop or buffer sub-block is skipped, unless its length takes in the next
        // block.
        switch (block[0] & 7) {
        case 1:
            if (size < 3) RaiseGIF(InvalidData);
            if (size != 3) CheckLength(stream, at, 3);
            LoopCount = U16(block + 1);
            break;
        case 2:
            if (size < 5) RaiseGIF(InvalidData);
            if (size != 5) CheckLength(stream, at, 5);
            BufferSize = uint32_t(block[1]) | (uint32_t(block[2]) << 8) | (uint32_t(block[3]) << 16) |
                         (uint32_t(block[4]) << 24);
            break;
        default:
            break;
        }
    }
}


TGIFUnknownExtension::TGIFUnknownExtension(TGIFSubImage* frame, uint8_t label)
    : TGIFExtension(frame), Label(label) {}

void TGIFUnknownExtension::SaveBody(TStream& stream) {
    WriteSubBlocks(stream, Blocks);
}

void TGIFUnknownExtension::LoadBody(TStream& stream) {
    Blocks = ReadSubBlocks(stream);
}

// ---- frames and the image ----

void TGIFSubImage::LoadFromStream(TStream& stream) {
    // Extensions up to the descriptor or the trailer. Zero bytes between them are no block: they are
    // stepped over, said, and the extensions stay with the image they stand before.
    bool strayed = false;
    for (;;) {
        const int32_t next = PeekByte(stream);
        if (next < 0 || next == ',' || next == ';') break;
        if (next == 0) {
            while (PeekByte(stream) == 0)
                stream.Seek(1, soCurrent);
            if (!strayed) ReportWarning(1, Text(StrayBytes));
            strayed = true;
            continue;
        }
        if (next != '!') {
            // Bytes that begin no block (what a damaged length byte before them left over): the blocks
            // go on where the next one starts, and the bytes skipped are told. Where none does, nothing
            // after them can be read.
            const int64_t from = stream.GetPosition(), size = stream.GetSize();
            int64_t resume = from + 1;
            while (resume < size && !BlockStartsAt(stream, resume))
                ++resume;
            if (resume >= size) RaiseGIF(InvalidExtensionIntroducer);
            ReportWarning(1, Text(InvalidExtensionIntroducer));
            stream.SetPosition(resume);
            continue;
        }
        const int64_t start = stream.GetPosition();
        uint8_t intro[3];
        const int64_t got = stream.Read(intro, 3);
        if (got < 2) RaiseGIF(PrematureEnd);
        TGIFExtensionFactory factory = FindGIFExtension(intro[1]);
        if (!factory) {
            // A kind this program does not know is kept by its sub-blocks, when they end in what may be
            // the next block; else the label itself is damage.
            if (ChainCheck(stream, start + 2) != 1) RaiseGIF(UnknownExtension);
            stream.SetPosition(start);
            auto unknown = std::make_unique<TGIFUnknownExtension>(this, intro[1]);
            unknown->LoadFromStream(stream);
            Extensions.AddItem(std::move(unknown));
            continue;
        }
        if (intro[1] == 0xFF && got == 3) {
            if (intro[2] == 10) {
                factory = Factory<TGIFUnknownAppExtension>();
            } else if (intro[2] >= 11) {
                // A block longer than 11 still names its application in the first 11 bytes (the rest is
                // kept as it is): a loop block so written goes on looping.
                char id[11];
                ReadFixed(stream, id, 11);
                TGIFExtensionFactory app = FindGIFAppExtension(std::string(id, 11));
                factory = app ? app : Factory<TGIFUnknownAppExtension>();
            }
        }
        stream.SetPosition(start);
        std::unique_ptr<TGIFExtension> extension = factory(this);
        extension->LoadFromStream(stream);
        Extensions.AddItem(std::move(extension));
    }
    const int32_t next = PeekByte(stream);
    if (next < 0 && !strayed) {
        // Extensions with nothing after them: the file is cut, and they make no frame.
        FCut = true;
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    if (next < 0 || next == ';' || next == 0) return;

    uint8_t d[10];
    ReadFixed(stream, d, 10);
    Left = U16(d + 1);
    Top = U16(d + 3);
    Width = U16(d + 5);
    Height = U16(d + 7);
    Packed = d[9];
    if (Width == 0 || Height == 0) {
        if (Image != nullptr) {
            Width = Image->Header.Width;
            Height = Image->Header.Height;
        }
        ReportWarning(1, Text(ExceedsScreen));
    }
    if (Packed & 0x80) {
        ColorMap.LoadEntries(stream, 2 << (Packed & 7));
        ColorMap.Optimized = (Packed & 0x20) != 0;
    }
    FClipping = false;
    if (Image != nullptr && Image->OnFrameDescriptor) Image->OnFrameDescriptor(*this);
    DecodeData(stream);
}


void TGIFImage::LoadFromMemory(std::shared_ptr<uint8_t[]> memory, int64_t size) {
    TReadOnlyMemoryStream stream(memory.get(), size);
    FSource = std::move(memory);
    struct TEnd {
        std::shared_ptr<uint8_t[]>& Source;
        ~TEnd() { Source.reset(); }
    } end{FSource};
    LoadFromStream(stream);
}

void TGIFImage::LoadFromStream(TStream& stream) {
    ClearImage();
    const int64_t start = stream.GetPosition();
    Progress(gpsStarting, 0, "Loading...");
    try {
        char signature[6];
        ReadFixed(stream, signature, 6);
        auto isGif = [&] {
            return std::toupper(uint8_t(signature[0])) == 'G' && std::toupper(uint8_t(signature[1])) == 'I' &&
                   std::toupper(uint8_t(signature[2])) == 'F';
        };
        if (!isGif()) {
            // Some files carry 4 bytes before the signature.
            stream.SetPosition(start + 4);
            ReadFixed(stream, signature, 6);
            if (!isGif()) RaiseGIF(InvalidSignature);
        }
        Header.LoadFromStream(stream);
        const int64_t size = stream.GetSize();
        auto skipZeros = [&] {
            int32_t b;
            while ((b = PeekByte(stream)) == 0)
                stream.Seek(1, soCurrent);
            return b;
        };
        for (int32_t b = skipZeros(); b >= 0 && b != ';'; b = skipZeros()) {
            if (b != '!' && b != ',') {
                // The file's last byte stands where its trailer does: a wrong trailer, after which nothing
                // could follow. Any other byte begins what cannot be read.
                if (stream.GetPosition() + 1 != size) ReportWarning(nullptr, 1, Text(UnknownBlockType));
                break;
            }
            auto frame = std::make_unique<TGIFSubImage>(this);
            frame->LoadFromStream(stream);
            FPixelMemory -= int64_t(frame->Data.size());
            if (frame->FCut) break;
            const bool ranOn = frame->FRanOn;
            AddFrame(std::move(frame));
            // What follows was read as the frame's data: nothing after it can be told apart.
            if (ranOn) break;
            if (size > 0) Progress(gpsRunning, int32_t(stream.GetPosition() * 100 / size), "Loading...");
            if (MaxFrames > 0 && Images.Count() >= MaxFrames) break;
        }
        const bool ranOn = Images.Count() > 0 && Images.Items(Images.Count() - 1)->FRanOn;
        const int32_t trailer = ranOn || (MaxFrames > 0 && Images.Count() >= MaxFrames) ? ';' : ReadByte(stream);
        // A file that ends cleanly after its last image lacks nothing but the trailer: it is read as
        // whole. An end inside an image has already been reported where it was met.
        if (trailer >= 0 && trailer != ';') ReportWarning(nullptr, 1, Text(InvalidTrailer));
    } catch (...) {
        stream.SetPosition(start);
        Progress(gpsEnding, 100, "Loading...");
        throw;
    }
    Progress(gpsEnding, 100, "Loading...");
}

void TGIFImage::LoadFromFile(const std::string& fileName) {
    // Parsed from memory: the reader peeks and reads byte by byte.
    TMemoryStream memory;
    memory.LoadFromFile(fileName);
    LoadFromStream(memory);
}


} // namespace vell
