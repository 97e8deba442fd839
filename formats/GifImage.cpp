#include "formats/GifImage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "formats/GifLzw.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/Prefault.h"
#include "raster/RowSplit.h"
#include "services/Lang.h"

namespace vell {

// ---- messages ----

namespace gifmsg {

namespace {

struct TMessageText {
    const char* Key;
    const char* English;
};

constexpr TMessageText Messages[MessageCount] = {
    {"PrematureEnd", "Premature end of data"},
    {"InvalidSignature", "Invalid GIF signature"},
    {"UnknownExtension", "Unknown extension type"},
    {"InvalidExtensionIntroducer", "Invalid extension introducer"},
    {"ExtensionLabelMismatch", "Internal error: Extension Instance does not match Extension Label"},
    {"UnsupportedAppBlockSize", "Unsupported Application Extension block size"},
    {"InvalidData", "Invalid GIF data"},
    {"CircularTableEntry", "Circular decoder table entry"},
    {"ColorTableOverflow", "Color table overflow"},
    {"InvalidColorIndex", "Invalid color index"},
    {"ColorTableEmpty", "Color table is empty"},
    {"ColorNotInTable", "Color not in color table"},
    {"UnsupportedObject", "Object type not supported for operation"},
    {"WidthTooSmall", "Image width too small for contained frames"},
    {"HeightTooSmall", "Image height too small for contained frames"},
    {"InvalidPixelCoordinates", "Invalid pixel coordinates"},
    {"ImageEmpty", "Image is empty"},
    {"UnknownBlockType", "Unknown GIF block type"},
    {"InvalidTrailer", "Invalid Image trailer"},
    {"ExceedsScreen", "Image exceeds Logical Screen size"},
    {"BitBufferUnderrun", "Decoder bit buffer under-run"},
    {"NoColorTable", "No global or local color table defined"},
    {"ClipboardStoreFailed", "Failed to store GIF on clipboard"},
    {"UnsupportedClipboardFormat", "Unsupported clipboard format"},
    {"InvalidLzwCode", "Invalid LZW code"},
    {"ImageTooLarge", "Image too large"},
    {"EmptyScreen", "The GIF's logical screen is empty"},
    {"AnimationTooLarge",
     "The animation is too large: its frames on the logical screen need more than 4 GiB"},
    {"PixelsMissing", "The frame's image data ends before all its pixels are given"},
    {"BlockSizeDamaged", "Damaged GIF data: a block has another length than its kind always has"},
    {"DataRunsOn", "Damaged GIF data: a block's data runs on over the blocks after it (its terminator is missing)"},
};

} // namespace

std::string Text(TGIFMessage message) {
    const TMessageText& m = Messages[message];
    if (LangManager) {
        std::string text = LangManager->GetText("GIF", m.Key);
        if (!text.empty()) return text;
    }
    return m.English;
}

} // namespace gifmsg

void RaiseGIF(gifmsg::TGIFMessage message) {
    throw GIFException(gifmsg::Text(message));
}

namespace {

using namespace gifmsg;

// One byte, -1 at the end of the stream.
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

uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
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

// Whether the bytes at pos read as the start of a block of the file: an image descriptor followed by its
// table and a code size, an extension of a known label with the length its kind always has, or the
// trailer as the file's last byte. Sub-blocks of data that go on where such a block stands have lost
// their terminator. The stream's position is kept.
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

template <typename T> TGIFExtensionFactory Factory() {
    return [](TGIFSubImage* frame) -> std::unique_ptr<TGIFExtension> { return std::make_unique<T>(frame); };
}

struct TExtensionRegistry {
    TExtensionRegistry() {
        ByLabel[0x01] = Factory<TGIFTextExtension>();
        ByLabel[0xF9] = Factory<TGIFGraphicControlExtension>();
        ByLabel[0xFE] = Factory<TGIFCommentExtension>();
        ByLabel[0xFF] = Factory<TGIFApplicationExtension>();
        ByIdentifier["NETSCAPE2.0"] = Factory<TGIFAppExtNSLoop>();
        ByIdentifier["ANIMEXTS1.0"] = Factory<TGIFAppExtNSLoop>();
    }
    std::mutex Lock;
    std::map<uint8_t, TGIFExtensionFactory> ByLabel;
    std::map<std::string, TGIFExtensionFactory> ByIdentifier;
};

// Filled when first used; C++ makes that first use safe on any thread.
TExtensionRegistry& Extensions() {
    static TExtensionRegistry registry;
    return registry;
}

bool PaletteDisplay = false;
std::mutex PaletteDisplayLock;

} // namespace

void RegisterGIFExtension(uint8_t label, TGIFExtensionFactory factory) {
    TExtensionRegistry& r = Extensions();
    std::lock_guard<std::mutex> guard(r.Lock);
    if (factory)
        r.ByLabel[label] = std::move(factory);
    else
        r.ByLabel.erase(label);
}

void RegisterGIFAppExtension(const std::string& identifier, TGIFExtensionFactory factory) {
    TExtensionRegistry& r = Extensions();
    std::lock_guard<std::mutex> guard(r.Lock);
    if (factory)
        r.ByIdentifier[identifier] = std::move(factory);
    else
        r.ByIdentifier.erase(identifier);
}

TGIFExtensionFactory FindGIFExtension(uint8_t label) {
    TExtensionRegistry& r = Extensions();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto it = r.ByLabel.find(label);
    return it == r.ByLabel.end() ? TGIFExtensionFactory{} : it->second;
}

TGIFExtensionFactory FindGIFAppExtension(const std::string& identifier) {
    TExtensionRegistry& r = Extensions();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto it = r.ByIdentifier.find(identifier);
    return it == r.ByIdentifier.end() ? TGIFExtensionFactory{} : it->second;
}

bool GIFPaletteDisplay() {
    std::lock_guard<std::mutex> guard(PaletteDisplayLock);
    return PaletteDisplay;
}

void SetGIFPaletteDisplay(bool value) {
    std::lock_guard<std::mutex> guard(PaletteDisplayLock);
    PaletteDisplay = value;
}

// ---- items ----

void TGIFItem::ReportWarning(int32_t severity, const std::string& message) {
    if (Image != nullptr) Image->ReportWarning(this, severity, message);
}

void TGIFItem::SaveItemToFile(const std::string& fileName) {
    TSafeFileStream stream(fileName);
    SaveToStream(stream);
    stream.Commit();
}

void TGIFItem::LoadItemFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

// ---- colour tables ----

void TGIFColorMap::Assign(const TGIFColorMap& source) {
    Entries = source.Entries;
    Count = source.Count;
    Optimized = source.Optimized;
    NotifyChanged();
}

int32_t TGIFColorMap::AppendColor(int32_t color) {
    if (Count >= 256) RaiseGIF(ColorTableOverflow);
    Entries[size_t(Count)] = GIFColorOf(color);
    Optimized = false;
    NotifyChanged();
    return Count++;
}

int32_t TGIFColorMap::FindOrAppend(int32_t color) {
    const int32_t index = FindColor(color);
    return index >= 0 ? index : AppendColor(color);
}

int32_t TGIFColorMap::FindColor(int32_t color) const {
    const TGIFColor c = GIFColorOf(color);
    if (Optimized) {
        for (int32_t i = 0; i < Count; ++i)
            if (Entries[size_t(i)] == c) return i;
    } else {
        for (int32_t i = Count - 1; i >= 0; --i)
            if (Entries[size_t(i)] == c) return i;
    }
    return -1;
}

void TGIFColorMap::RemoveAt(int32_t index) {
    if (index < 0 || index >= Count) RaiseGIF(InvalidColorIndex);
    std::copy(Entries.begin() + index + 1, Entries.begin() + Count, Entries.begin() + index);
    --Count;
    Entries[size_t(Count)] = {};
    Optimized = false;
    NotifyChanged();
}

int32_t TGIFColorMap::GetColorAt(int32_t index) {
    if (index < 0 || index >= Count) {
        if (Count == 0) RaiseGIF(ColorTableEmpty);
        ReportWarning(1, Text(InvalidColorIndex));
        index = 0;
    }
    return GIFColorValue(Entries[size_t(index)]);
}

void TGIFColorMap::ResetTable() {
    Entries.fill({});
    Count = 0;
    Optimized = false;
    NotifyChanged();
}

int32_t TGIFColorMap::IndexBits() const {
    if (Count <= 0) return 0;
    int32_t n = 1;
    while ((1 << n) < Count)
        ++n;
    return n;
}

void TGIFColorMap::LoadFromPaletteHandle(TPaletteHandle palette) {
    TPaletteEntry entries[256];
    const int32_t n = PaletteManager().GetPaletteEntries(palette, entries, 256);
    Entries.fill({});
    for (int32_t i = 0; i < n; ++i)
        Entries[size_t(i)] = {entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
    Count = n;
    Optimized = false;
    NotifyChanged();
}

void TGIFColorMap::LoadQuads(const TRGBQuad* quads, int32_t count) {
    count = std::clamp(count, 0, 256);
    Entries.fill({});
    for (int32_t i = 0; i < count; ++i)
        Entries[size_t(i)] = {quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue};
    Count = count;
    Optimized = false;
    NotifyChanged();
}

TColorTable TGIFColorMap::ToColorTable() const {
    TColorTable table{};
    for (int32_t i = 0; i < Count; ++i)
        table[size_t(i)] = {Entries[size_t(i)].Blue, Entries[size_t(i)].Green, Entries[size_t(i)].Red, 0};
    return table;
}

TPaletteHandle TGIFColorMap::MakePaletteHandle() const {
    if (Count == 0) return 0;
    const TColorTable table = ToColorTable();
    return PaletteManager().CreatePalette(table.data(), Count);
}

void TGIFColorMap::LoadEntries(TStream& stream, int32_t count) {
    uint8_t raw[768];
    ReadFixed(stream, raw, count * 3);
    Entries.fill({});
    for (int32_t i = 0; i < count; ++i)
        Entries[size_t(i)] = {raw[i * 3], raw[i * 3 + 1], raw[i * 3 + 2]};
    Count = count;
    NotifyChanged();
}

void TGIFColorMap::SaveEntries(TStream& stream) const {
    uint8_t raw[768] = {};
    for (int32_t i = 0; i < Count; ++i) {
        raw[i * 3] = Entries[size_t(i)].Red;
        raw[i * 3 + 1] = Entries[size_t(i)].Green;
        raw[i * 3 + 2] = Entries[size_t(i)].Blue;
    }
    stream.WriteBuffer(raw, int64_t(3) << IndexBits());
}

void TGIFGlobalColorMap::ReportWarning(int32_t severity, const std::string& message) {
    Header->ReportWarning(severity, message);
}

void TGIFGlobalColorMap::NotifyChanged() {
    if (Header->Image != nullptr) {
        PaletteManager().DeletePalette(Header->Image->FPalette);
    }
}

void TGIFLocalColorMap::ReportWarning(int32_t severity, const std::string& message) {
    Frame->ReportWarning(severity, message);
}

void TGIFLocalColorMap::NotifyChanged() {
    PaletteManager().DeletePalette(Frame->FPalette);
}

// ---- header ----

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image), ColorMap(this) {}

void TGIFHeader::Clear() {
    Width = Height = 0;
    BackgroundIndex = AspectRatio = 0;
    ColorMap.ResetTable();
    Packed = ComputePacked();
}

uint8_t TGIFHeader::ComputePacked() const {
    int32_t packed = 0;
    if (ColorMap.Count > 0) packed |= 0x80;
    if (ColorMap.Optimized) packed |= 0x08;
    int32_t resolution = Image != nullptr ? Image->GetMaxColorResolution() : ColorMap.IndexBits() - 1;
    packed |= (resolution & 7) << 4;
    packed |= (ColorMap.IndexBits() - 1) & 7;
    return uint8_t(packed);
}

void TGIFHeader::SaveToStream(TStream& stream) {
    Packed = ComputePacked();
    uint8_t d[7];
    PutU16(d, Width);
    PutU16(d + 2, Height);
    d[4] = Packed;
    d[5] = BackgroundIndex;
    d[6] = AspectRatio;
    stream.WriteBuffer(d, 7);
    if (Packed & 0x80) ColorMap.SaveEntries(stream);
}

void TGIFHeader::LoadFromStream(TStream& stream) {
    uint8_t d[7];
    ReadFixed(stream, d, 7);
    Width = U16(d);
    Height = U16(d + 2);
    Packed = d[4];
    BackgroundIndex = d[5];
    AspectRatio = d[6];
    if (Packed & 0x80) {
        ColorMap.LoadEntries(stream, 2 << (Packed & 7));
        ColorMap.Optimized = (Packed & 0x08) != 0;
    } else {
        ColorMap.ResetTable();
    }
}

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
    uint8_t d[6] = {BlockSize, Packed, 0, 0, TransparentIndex, 0};
    PutU16(d + 2, Delay);
    stream.WriteBuffer(d, 6);
}

void TGIFGraphicControlExtension::LoadBody(TStream& stream) {
    // The block is always 4 bytes and its terminator: a length byte of another value is damage, and
    // walking on by it would take the frames after it for sub-blocks.
    uint8_t d[4] = {};
    const int32_t size = ReadByte(stream);
    if (size < 0) {
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    if (size != 4) RaiseGIF(BlockSizeDamaged);
    if (stream.Read(d, 4) != 4) {
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    Packed = d[0];
    Delay = U16(d + 1);
    TransparentIndex = d[3];
    // Further sub-blocks are passed up to the terminator, unless the first of them is where the next block
    // stands: the terminator is missing.
    if (PeekByte(stream) > 0 && BlockStartsAt(stream, stream.GetPosition())) RaiseGIF(DataRunsOn);
    for (int32_t next = 1; next > 0;) {
        next = ReadByte(stream);
        if (next < 0) {
            ReportWarning(1, Text(PrematureEnd));
            break;
        }
        uint8_t rest[255];
        if (next > 0 && stream.Read(rest, next) != next) {
            ReportWarning(1, Text(PrematureEnd));
            break;
        }
    }
    if (HasTransparency() && Frame != nullptr) Frame->Transparent = true;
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
    ReadFixed(stream, Header.data(), 13);
    if (Header[0] != 12) RaiseGIF(BlockSizeDamaged);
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
    // Identifier and code are always 11 bytes: a length byte of another value is damage, and walking on
    // by it would take the frames after it for sub-blocks.
    const int32_t size = ReadByte(stream);
    if (size < 0) RaiseGIF(PrematureEnd);
    if (size != 11) RaiseGIF(UnsupportedAppBlockSize);
    Identifier.fill(0);
    ReadFixed(stream, Identifier.data(), 11);
    BlockSize = 11;
    Surplus.clear();
    LoadData(stream);
}

void TGIFApplicationExtension::SaveData(TStream& stream) {
    for (const auto& block : Blocks) {
        stream.WriteU8(uint8_t(block.size()));
        stream.WriteBuffer(block.data(), int64_t(block.size()));
    }
    stream.WriteU8(0);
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
        uint8_t block[255];
        ReadFixed(stream, block, size);
        // The loop and buffer sub-blocks have fixed lengths: a longer one is a damaged length byte that
        // would take the blocks after it.
        switch (block[0] & 7) {
        case 1:
            if (size < 3) RaiseGIF(InvalidData);
            if (size != 3) RaiseGIF(BlockSizeDamaged);
            LoopCount = U16(block + 1);
            break;
        case 2:
            if (size < 5) RaiseGIF(InvalidData);
            if (size != 5) RaiseGIF(BlockSizeDamaged);
            BufferSize = uint32_t(block[1]) | (uint32_t(block[2]) << 8) | (uint32_t(block[3]) << 16) |
                         (uint32_t(block[4]) << 24);
            break;
        default:
            break;
        }
    }
}

// ---- frames ----

namespace {

// Indexes of a frame, size bytes of fill; fresh memory is mapped in one call rather than a fault a page.
void FillIndexes(std::vector<uint8_t>& indexes, size_t size, uint8_t fill) {
    if (indexes.capacity() < size) {
        indexes = {};
        indexes.reserve(size);
        PrefaultForWrite(indexes.data(), size);
    }
    indexes.assign(size, fill);
}

} // namespace

struct TGIFSubImage::TDeferredPixels {
    // The frame's data at its size in the file (before any clip).
    std::shared_ptr<TGIFCodedPixels> Coded;
    bool Whole = true;
    TGIFDecodeClip Clip{};
    uint8_t Fill = 0;
};

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image), ColorMap(this) {}

TGIFSubImage::~TGIFSubImage() {
    // Extensions reach back into the frame while they go.
    Extensions.Clear();
    PaletteManager().DeletePalette(FPalette);
}

TGIFColorMap& TGIFSubImage::ActiveColorMap() {
    if (ColorMap.Count > 0) return ColorMap;
    if (Image != nullptr && Image->Header.ColorMap.Count > 0) return Image->Header.ColorMap;
    return ColorMap;
}

int32_t TGIFSubImage::TransparentIndex() const {
    return Transparent && GraphicControlExtension != nullptr ? GraphicControlExtension->TransparentIndex : -1;
}

int32_t TGIFSubImage::GetDescriptorValue(int32_t selector) const {
    switch (selector) {
    case 1:
        return Left;
    case 2:
        return Top;
    case 3:
        return Width;
    case 4:
        return Height;
    default:
        return 0;
    }
}

void TGIFSubImage::SetDescriptorValue(int32_t selector, int32_t value) {
    switch (selector) {
    case 1:
        Left = uint16_t(value);
        break;
    case 2:
        Top = uint16_t(value);
        break;
    case 3:
        SetBoundsRect(Left, Top, value, Height);
        break;
    case 4:
        SetBoundsRect(Left, Top, Width, value);
        break;
    default:
        break;
    }
}

void TGIFSubImage::SetBoundsRect(int32_t left, int32_t top, int32_t width, int32_t height) {
    width = std::clamp(width, 0, 65535);
    height = std::clamp(height, 0, 65535);
    const bool resized = width != Width || height != Height;
    Left = uint16_t(std::clamp(left, 0, 65535));
    Top = uint16_t(std::clamp(top, 0, 65535));
    Width = uint16_t(width);
    Height = uint16_t(height);
    if (resized) {
        FillIndexes(Data, size_t(width) * size_t(height), 0);
        FreeBitmap();
        FreeMask();
    }
    if (Image != nullptr && (Image->Header.Width < width || Image->Header.Height < height)) {
        Image->Header.Width = uint16_t(std::max<int32_t>(Image->Header.Width, width));
        Image->Header.Height = uint16_t(std::max<int32_t>(Image->Header.Height, height));
        Left = 0;
        Top = 0;
        ReportWarning(1, Text(ExceedsScreen));
    }
}

void TGIFSubImage::FitData() {
    // Callers may set the size and the pixels apart; a short buffer reads as index 0.
    const size_t size = size_t(Width) * Height;
    if (Data.size() != size) Data.resize(size, 0);
}

uint8_t* TGIFSubImage::GetScanLine(int32_t row) {
    if (Width == 0 || Height == 0) RaiseGIF(ImageEmpty);
    if (row < 0 || row >= Height) RaiseGIF(InvalidPixelCoordinates);
    FitData();
    return Data.data() + size_t(row) * Width;
}

uint8_t TGIFSubImage::GetPixelIndex(int32_t x, int32_t y) {
    uint8_t* row = GetScanLine(y);
    if (x < 0 || x >= Width) RaiseGIF(InvalidPixelCoordinates);
    return row[x];
}

void TGIFSubImage::SetInterlacedFlag(bool value) {
    Packed = uint8_t(value ? Packed | 0x40 : Packed & ~0x40);
}

void TGIFSubImage::Clear() {
    Data.clear();
    Data.shrink_to_fit();
    FDeferred.reset();
    Reuse.reset();
    FCoded.reset();
    ColorMap.ResetTable();
    Extensions.Clear();
    GraphicControlExtension = nullptr;
    Transparent = false;
    FreeBitmap();
    FreeMask();
}

void TGIFSubImage::FreeBitmap() {
    FBitmap.reset();
    if (Image != nullptr) Image->DropImageBitmap();
}

void TGIFSubImage::FreeMask() {
    FMask.reset();
    FNeedMask = true;
}

uint8_t TGIFSubImage::ComputePacked() const {
    if (ColorMap.Count > 0) {
        int32_t packed = 0x80 | (Packed & 0x40);
        if (ColorMap.Optimized) packed |= 0x20;
        packed |= (ColorMap.IndexBits() - 1) & 7;
        return uint8_t(packed);
    }
    return uint8_t(Packed & 0x58);
}

void TGIFSubImage::SaveToStream(TStream& stream) {
    SaveFrame(stream, nullptr);
}

void TGIFSubImage::SaveFrame(TStream& stream, TMemoryStream* encoded) {
    Extensions.SaveToStream(stream);
    if (FCoded) encoded = FCoded.get();
    else if (Empty()) return;
    Packed = ComputePacked();
    uint8_t d[10] = {','};
    PutU16(d + 1, Left);
    PutU16(d + 3, Top);
    PutU16(d + 5, Width);
    PutU16(d + 7, Height);
    d[9] = Packed;
    stream.WriteBuffer(d, 10);
    if (Packed & 0x80) ColorMap.SaveEntries(stream);
    if (encoded != nullptr)
        stream.WriteBuffer(encoded->Memory(), encoded->GetSize());
    else
        EncodeData(stream);
}

void TGIFSubImage::CodingLimits(int32_t& minCodeSize, int32_t& colorLimit) const {
    int32_t bits;
    if (ColorMap.Count > 0) {
        bits = ColorMap.IndexBits();
        colorLimit = ColorMap.Count;
    } else {
        bits = Image != nullptr ? Image->GetMaxBitsPerPixel() : 0;
        colorLimit = 1 << bits;
    }
    minCodeSize = std::max(bits, 2);
}

void TGIFSubImage::EncodeData(TStream& stream) {
    FitData();
    int32_t minCodeSize, limit;
    CodingLimits(minCodeSize, limit);
    GIFLzwEncode(stream, Data.data(), Width, Height, IsInterlaced(), minCodeSize, limit);
}

bool TGIFSubImage::WriteReused(TStream& stream, std::vector<uint8_t>& scratch) {
    if (!Reuse) return false;
    const TGIFCodedPixels& coded = *Reuse;
    int32_t minCodeSize, limit;
    CodingLimits(minCodeSize, limit);
    if (coded.Width != Width || coded.Height != Height || coded.Interlaced != IsInterlaced() ||
        coded.MinCodeSize != minCodeSize)
        return false;
    FitData();
    // An index the table lacks is the coder's error to raise.
    if (limit < 256 && std::any_of(Data.begin(), Data.end(), [&](uint8_t v) { return v >= limit; }))
        return false;
    if (!GIFLzwCodes(coded.Lzw, coded.LzwSize, coded.MinCodeSize, Data.data(), Width, Height,
                     coded.Interlaced, scratch))
        return false;
    // The same sub-block framing as the coder's: full blocks of 255 bytes, then the rest and the end.
    const size_t size = coded.LzwSize;
    std::vector<uint8_t> out;
    out.reserve(size + size / 255 + 3);
    out.push_back(uint8_t(minCodeSize));
    for (size_t at = 0; at < size; at += 255) {
        const size_t n = std::min<size_t>(255, size - at);
        out.push_back(uint8_t(n));
        out.insert(out.end(), coded.Lzw + at, coded.Lzw + at + n);
    }
    out.push_back(0);
    stream.WriteBuffer(out.data(), int64_t(out.size()));
    return true;
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
    // Extensions up to the descriptor or the trailer.
    for (;;) {
        const int32_t next = PeekByte(stream);
        if (next < 0 || next == ',' || next == ';') break;
        if (next != '!') {
            ReportWarning(1, Text(InvalidExtensionIntroducer));
            break;
        }
        const int64_t start = stream.GetPosition();
        uint8_t intro[3];
        const int64_t got = stream.Read(intro, 3);
        if (got < 2) RaiseGIF(PrematureEnd);
        TGIFExtensionFactory factory = FindGIFExtension(intro[1]);
        if (!factory) RaiseGIF(UnknownExtension);
        if (intro[1] == 0xFF && got == 3) {
            if (intro[2] == 11) {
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
    if (next < 0) {
        // Extensions with nothing after them: the file is cut, and they make no frame.
        FCut = true;
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    if (next == ';' || next == 0) return;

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

void TGIFSubImage::SetDecodeClip(const TRect& rect) {
    FClipping = true;
    FDecodeClip = rect;
}

void TGIFSubImage::DecodeDeferred(std::vector<uint8_t>& buffer) const {
    const TDeferredPixels& d = *FDeferred;
    const TGIFCodedPixels& c = *d.Coded;
    // Every byte is written: the data's pixels, then the fill.
    buffer.resize(size_t(Width) * Height);
    // The same data walked through without fault when the frame was read.
    GIFLzwDecode(c.Lzw, c.LzwSize, c.MinCodeSize, buffer.data(), c.Width, c.Height, c.Interlaced, d.Fill,
                 d.Whole ? nullptr : &d.Clip);
}

std::shared_ptr<const TGIFCodedPixels> TGIFSubImage::CodedPixels() const {
    if (!FDeferred || !FDeferred->Whole) return nullptr;
    return FDeferred->Coded;
}

void TGIFSubImage::IndexesInto(std::vector<uint8_t>& buffer) {
    if (!FDeferred) return;
    DecodeDeferred(buffer);
    Data.swap(buffer);
}

void TGIFSubImage::ReturnIndexes(std::vector<uint8_t>& buffer) {
    if (!FDeferred) return;
    buffer.swap(Data);
    Data.clear();
}

void TGIFSubImage::DecodeData(TStream& stream) {
    // The part kept, in the frame's coordinates: all of it unless a clip was asked for.
    TGIFDecodeClip clip{0, 0, Width, Height};
    if (FClipping) {
        FClipping = false;
        const int32_t left = std::max<int32_t>(FDecodeClip.Left, Left);
        const int32_t top = std::max<int32_t>(FDecodeClip.Top, Top);
        const int32_t right = std::min<int32_t>(FDecodeClip.Right, Left + Width);
        const int32_t bottom = std::min<int32_t>(FDecodeClip.Bottom, Top + Height);
        clip = right > left && bottom > top ? TGIFDecodeClip{left - Left, top - Top, right - left, bottom - top}
                                            : TGIFDecodeClip{};
    }
    const bool whole = clip.Width == Width && clip.Height == Height;
    const int64_t pixels = int64_t(clip.Width) * clip.Height;
    if (Image != nullptr) {
        if (Image->FPixelMemory + pixels > TGIFImage::MaxPixelMemory.load()) RaiseGIF(ImageTooLarge);
        // The frames so far against the file: LZW data that is cut short or empty proves no pixels.
        CheckDeclaredPixels(Width, Height, Image->FPixelMemory + pixels, stream.GetSize());
        Image->FPixelMemory += pixels;
    }
    const int32_t trans = TransparentIndex();
    const bool defer = Image != nullptr && Image->DeferPixels && pixels > 0;
    FDeferred.reset();
    // A deferred frame's codes are only walked through here: its pixels are made when asked for.
    if (defer)
        Data = {};
    else
        FillIndexes(Data, size_t(pixels), uint8_t(trans >= 0 ? trans : 0));
    FreeBitmap();
    FreeMask();
    const int32_t fullWidth = Width, fullHeight = Height;
    Left = uint16_t(Left + clip.Left);
    Top = uint16_t(Top + clip.Top);
    Width = uint16_t(clip.Width);
    Height = uint16_t(clip.Height);
    const int32_t minCodeSize = ReadByte(stream);
    if (minCodeSize < 0) {
        // A descriptor without data is no frame.
        FCut = true;
        ReportWarning(1, Text(PrematureEnd));
        return;
    }
    // The data sub-blocks, joined. The stream may end anywhere: what is there is used.
    const bool inPlace = defer && Image->FSource != nullptr;
    std::vector<uint8_t> data;
    if (pixels > 0 && !inPlace) {
        // Their joined size first, so that the data is held in one piece of its size.
        const int64_t at = stream.GetPosition(), end = stream.GetSize();
        int64_t joined = 0;
        for (int64_t p = at; p < end;) {
            uint8_t size = 0;
            if (stream.Read(&size, 1) != 1 || size == 0) break;
            joined += size;
            p = stream.Seek(size, soCurrent);
        }
        stream.SetPosition(at);
        data.reserve(size_t(std::min(joined, end - at)));
    }
    bool terminated = false;
    // The file ends inside the data (the frame keeps what was read of it).
    bool cut = false;
    // Read from memory of its own, the data is joined where it lies: each sub-block moves back over the
    // size bytes before it, into bytes the reader has passed.
    uint8_t* const source = inPlace ? Image->FSource.get() : nullptr;
    const int64_t joinedAt = stream.GetPosition();
    int64_t joined = 0;
    // The length of each sub-block, and those whose length byte stands where a block of the file could
    // start: after the frame's end code, such a sub-block is the next block, its terminator lost. Asked
    // while the bytes are still as the file has them (joining in place moves data over them).
    std::vector<uint8_t> subBlocks;
    std::vector<size_t> blockLike;
    for (;;) {
        const int32_t size = ReadByte(stream);
        if (size < 0) {
            cut = true;
            break;
        }
        if (size == 0) {
            terminated = true;
            break;
        }
        if (pixels > 0) {
            if ((size == ',' || size == '!' || size == ';') && BlockStartsAt(stream, stream.GetPosition() - 1))
                blockLike.push_back(subBlocks.size());
            subBlocks.push_back(uint8_t(size));
        }
        int64_t got;
        if (inPlace) {
            const int64_t at = stream.GetPosition();
            got = std::clamp<int64_t>(stream.GetSize() - at, 0, size);
            std::memmove(source + joinedAt + joined, source + at, size_t(got));
            joined += got;
            stream.Seek(got, soCurrent);
        } else if (pixels > 0) {
            const size_t at = data.size();
            data.resize(at + size_t(size));
            got = stream.Read(data.data() + at, size);
            data.resize(at + size_t(std::max<int64_t>(got, 0)));
        } else {
            // Nothing of the frame is kept: its data is only stepped over.
            got = std::min<int64_t>(size, stream.GetSize() - stream.GetPosition());
            stream.Seek(got, soCurrent);
        }
        if (got < size) {
            cut = true;
            break;
        }
    }
    if (cut) {
        ReportWarning(1, Text(PrematureEnd));
    }
    if (pixels == 0) return;
    const uint8_t* lzw = inPlace ? source + joinedAt : data.data();
    const size_t lzwSize = inPlace ? size_t(joined) : data.size();
    // Cut before any of its data: no frame, as a descriptor alone is none.
    if (cut && lzwSize == 0) {
        FCut = true;
        return;
    }
    // A code the table cannot have raises here, and the frame is dropped, deferred or not.
    const TGIFLzwDecodeResult result =
        defer ? GIFLzwCheck(lzw, lzwSize, minCodeSize, fullWidth, fullHeight)
              : GIFLzwDecode(data.data(), data.size(), minCodeSize, Data.data(), fullWidth, fullHeight,
                             IsInterlaced(), uint8_t(trans >= 0 ? trans : 0), whole ? nullptr : &clip);
    if (defer) {
        auto deferred = std::make_unique<TDeferredPixels>();
        auto coded = std::make_shared<TGIFCodedPixels>();
        coded->MinCodeSize = minCodeSize;
        coded->Width = fullWidth;
        coded->Height = fullHeight;
        coded->Interlaced = IsInterlaced();
        if (inPlace) {
            coded->Memory = Image->FSource;
        } else {
            auto copy = std::make_shared<std::vector<uint8_t>>(std::move(data));
            coded->Memory = copy;
        }
        coded->Lzw = lzw;
        coded->LzwSize = lzwSize;
        deferred->Coded = std::move(coded);
        deferred->Whole = whole;
        deferred->Clip = clip;
        deferred->Fill = uint8_t(trans >= 0 ? trans : 0);
        FDeferred = std::move(deferred);
    }
    // Data past the sub-block that holds the end: when the next sub-block's length byte reads as a block
    // of the file, the frame's terminator is missing and the blocks after it were taken for its data.
    if (result.Used < lzwSize && !blockLike.empty()) {
        size_t end = 0, k = 0;
        while (k < subBlocks.size() && (end += subBlocks[k]) < result.Used)
            ++k;
        if (std::binary_search(blockLike.begin(), blockLike.end(), k + 1)) {
            FRanOn = true;
            ReportWarning(1, Text(DataRunsOn));
        }
    }
    if (result.RanOut && result.NoBitsLeft && terminated) ReportWarning(1, Text(BitBufferUnderrun));
    // Data that ends (by its end code or its last byte) before the last pixel leaves pixels the file
    // never gave: a damaged frame, whatever fill stands in for them.
    if (!cut && !result.Filled) ReportWarning(1, Text(PixelsMissing));
}

// ---- the image ----

std::atomic<int64_t> TGIFImage::MaxPixelMemory{int64_t(1) << 32};

TGIFImage::TGIFImage() : Header(this) {
    Header.Clear();
}

TGIFImage::~TGIFImage() {
    FDrawing = false;
    Images.Clear();
    FBitmap.reset();
    PaletteManager().DeletePalette(FPalette);
}

void TGIFImage::ReportWarning(TGIFItem*, int32_t severity, const std::string& message) {
    if (OnWarning) OnWarning(*this, severity, message);
}

void TGIFImage::Progress(TGIFProgressStage stage, int32_t percent, const char* message) {
    if (OnProgress) OnProgress(*this, stage, percent, message);
}

void TGIFImage::DropImageBitmap() {
    FBitmap.reset();
}

void TGIFImage::FreeCaches() {
    FBitmap.reset();
    PaletteManager().DeletePalette(FPalette);
    for (int32_t i = 0; i < Images.Count(); ++i) {
        TGIFSubImage* frame = Images.Items(i);
        frame->FBitmap.reset();
        frame->FreeMask();
        PaletteManager().DeletePalette(frame->FPalette);
    }
}

void TGIFImage::ClearImage() {
    Images.Clear();
    FBitmap.reset();
    Header.Clear();
    FPixelMemory = 0;
    PaletteManager().DeletePalette(FPalette);
    Changed();
}

int32_t TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
    frame->Image = this;
    FPixelMemory += int64_t(frame->Data.size());
    const int32_t index = Images.AddItem(std::move(frame));
    FBitmap.reset();
    Changed();
    return index;
}

int32_t TGIFImage::AddFrame(TGraphic* source, int32_t transparentColor) {
    auto* dib = dynamic_cast<TDIB*>(source);
    if (dib == nullptr) RaiseGIF(UnsupportedObject);
    auto frame = std::make_unique<TGIFSubImage>(this);
    if (!FSpareIndexes.empty()) {
        frame->Data = std::move(FSpareIndexes.back());
        FSpareIndexes.pop_back();
    }
    frame->AssignBitmap(*dib, transparentColor);
    return AddFrame(std::move(frame));
}

bool TGIFImage::CodeFromReuse(int32_t index) {
    TGIFSubImage& frame = *Images.Items(index);
    if (frame.Empty() || !frame.Reuse) return false;
    auto coded = std::make_unique<TMemoryStream>();
    if (!frame.WriteReused(*coded, FSpareScratch)) return false;
    frame.FCoded = std::move(coded);
    ReleaseIndexes(index);
    return true;
}

void TGIFImage::ReleaseIndexes(int32_t index) {
    std::vector<uint8_t>& data = Images.Items(index)->Data;
    // Kept at its size: a frame of the same size takes it without filling it first.
    if (data.capacity() > 0) FSpareIndexes.push_back(std::move(data));
    data = {};
}

int32_t TGIFImage::BackgroundColorValue() {
    return Header.ColorMap.GetColorAt(Header.BackgroundIndex);
}

void TGIFImage::UseBackgroundColor(int32_t color) {
    Header.BackgroundIndex = uint8_t(Header.ColorMap.FindOrAppend(color));
}

int32_t TGIFImage::GetMaxBitsPerPixel() const {
    int32_t bits = Header.ColorMap.IndexBits();
    for (int32_t i = 0; i < Images.Count(); ++i)
        bits = std::max(bits, Images.Items(i)->ColorMap.IndexBits());
    return bits;
}

int32_t TGIFImage::GetMaxColorResolution() const {
    return GetMaxBitsPerPixel() - 1;
}

void TGIFImage::SetWidth(int32_t value) {
    for (int32_t i = 0; i < Images.Count(); ++i) {
        const TGIFSubImage* f = Images.Items(i);
        if (value < f->Left + f->Width) RaiseGIF(WidthTooSmall);
    }
    if (value == Header.Width) return;
    Header.Width = uint16_t(std::clamp(value, 0, 65535));
    FBitmap.reset();
    Changed();
}

void TGIFImage::SetHeight(int32_t value) {
    for (int32_t i = 0; i < Images.Count(); ++i) {
        const TGIFSubImage* f = Images.Items(i);
        if (value < f->Top + f->Height) RaiseGIF(HeightTooSmall);
    }
    if (value == Header.Height) return;
    Header.Height = uint16_t(std::clamp(value, 0, 65535));
    FBitmap.reset();
    Changed();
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
                ReportWarning(nullptr, 1, Text(UnknownBlockType));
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

void TGIFImage::SaveToStream(TStream& stream) {
    Progress(gpsStarting, 0, "Saving...");
    SaveHeader(stream);
    SaveFrames(stream, 0, Images.Count());
    stream.WriteU8(';');
    Progress(gpsEnding, 100, "Saving...");
}

void TGIFImage::SaveHeader(TStream& stream) {
    stream.WriteBuffer("GIF89a", 6);
    Header.SaveToStream(stream);
}

void TGIFImage::SaveFrames(TStream& stream, int32_t first, int32_t last) {
    // Each frame's pixels are coded on their own: the frames are coded side by side first, then
    // written in order.
    first = std::max(first, 0);
    last = std::min(last, Images.Count());
    if (last <= first) return;
    std::vector<TMemoryStream> encoded(size_t(last - first));
    int64_t pixels = 0;
    for (int32_t i = first; i < last; ++i)
        if (!Images.Items(i)->FCoded) pixels += int64_t(Images.Items(i)->Width) * Images.Items(i)->Height;
    SplitRows(last - first, pixels, [&](int32_t from, int32_t to) {
        std::vector<uint8_t> scratch;
        for (int32_t i = first + from; i < first + to; ++i) {
            TGIFSubImage& frame = *Images.Items(i);
            TMemoryStream& out = encoded[size_t(i - first)];
            if (!frame.FCoded && !frame.Empty() && !frame.WriteReused(out, scratch)) frame.EncodeData(out);
        }
    });
    for (int32_t i = first; i < last; ++i) {
        Images.Items(i)->SaveFrame(stream, &encoded[size_t(i - first)]);
        encoded[size_t(i - first)].Clear();
        Images.Items(i)->FCoded.reset();
        Progress(gpsRunning, (i + 1) * 100 / Images.Count(), "Saving...");
    }
}

void TGIFImage::Assign(TGraphic* source) {
    if (source == this) return;
    if (source == nullptr) {
        ClearImage();
        return;
    }
    auto* gif = dynamic_cast<TGIFImage*>(source);
    if (gif == nullptr) {
        TGraphic::Assign(source);
        return;
    }
    ClearImage();
    Header.Width = gif->Header.Width;
    Header.Height = gif->Header.Height;
    Header.Packed = gif->Header.Packed;
    Header.BackgroundIndex = gif->Header.BackgroundIndex;
    Header.AspectRatio = gif->Header.AspectRatio;
    Header.ColorMap.Assign(gif->Header.ColorMap);
    DrawOptions = gif->DrawOptions;
    ColorReduction = gif->ColorReduction;
    DitherMode = gif->DitherMode;
    for (int32_t i = 0; i < gif->Images.Count(); ++i) {
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->AssignFrame(gif->Images.Items(i));
        AddFrame(std::move(frame));
    }
}

} // namespace vell
