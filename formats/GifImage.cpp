/*
 * Keeps a GIF in memory as a screen header, colour tables and frames of palette indexes, and
 * edits, copies and writes it. The image owns its frames; header, tables and frames reach back to
 * it, because a frame without its own table uses the global one and several packed bits depend on
 * the tables of all frames. Changes to tables or sizes drop the bitmaps, masks and palettes made
 * from them. Saving packs the header, codes the pixels of the frames in parallel into separate
 * buffers, then writes extensions, descriptors, tables and codes in frame order. A frame may reuse
 * codes it was given before, as long as they still fit its pixels. The registries that turn
 * extension labels and application identifiers into classes are shared by the process and locked.
 */
#include "formats/GifImage.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "formats/GifBlockRead.h"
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

// Key finds the translation in the "GIF" section; English is the text shown when none is found.
struct TMessageText {
    const char* Key;
    const char* English;
};

// Text indexes this array with the message value, so the rows must stand in the order of
// TGIFMessage. One row too many does not compile, but a missing row leaves null pointers at the
// end and a swapped one gives the wrong text.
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
    {"LengthRunsOn", "Damaged GIF data: a block's length byte takes in the blocks after it"},
    {"ControlDataSkipped", "A graphic control block holds more than its fields"},
    {"StrayBytes", "Stray zero bytes stand between the blocks of a frame"},
    {"SuperfluousPixels", "The frame's image data holds more pixels than the frame"},
};

} // namespace

// A missing language manager and an empty translation both fall through to the English text, so a
// new message can be used before it is translated.
std::string Text(TGIFMessage message) {
    const TMessageText& m = Messages[message];
    if (LangManager) {
        std::string text = LangManager->GetText("GIF", m.Key);
        if (!text.empty()) return text;
    }
    return m.English;
}

} // namespace gifmsg

// Does not return. Callers rely on that: GetColorAt, for one, goes on to read entry 0 only because
// an empty table has already thrown here.
void RaiseGIF(gifmsg::TGIFMessage message) {
    throw GIFException(gifmsg::Text(message));
}

using namespace gifmsg;
using namespace gifio;

namespace {


// The two maps are tried at different levels: a label byte picks the kind of extension, and for
// application extensions (0xFF) the identifier picks a more special class. The identifiers are 11
// characters long, the GIF's 8 for the application and 3 for its code, and both built-in ones lead
// to the same loop class.
struct TExtensionRegistry {
    TExtensionRegistry() {
        ByLabel[0x01] = Factory<TGIFTextExtension>();
        ByLabel[0xF9] = Factory<TGIFGraphicControlExtension>();
        ByLabel[0xFE] = Factory<TGIFCommentExtension>();
        ByLabel[0xFF] = Factory<TGIFApplicationExtension>();
        ByIdentifier["NETSCAPE2.0"] = Factory<TGIFAppExtNSLoop>();
        ByIdentifier["ANIMEXTS1.0"] = Factory<TGIFAppExtNSLoop>();
    }
    // Guards both maps; the four functions below that register and find factories take it for
    // their whole access.
    std::mutex Lock;
    std::map<uint8_t, TGIFExtensionFactory> ByLabel;
    std::map<std::string, TGIFExtensionFactory> ByIdentifier;
};

// Filled when first used; C++ makes that first use safe on any thread.
TExtensionRegistry& Extensions() {
    static TExtensionRegistry registry;
    return registry;
}

// One setting for the whole process, not for each image; read and written only under the lock
// below it.
bool PaletteDisplay = false;
std::mutex PaletteDisplayLock;

} // namespace

// A later registration replaces the earlier one, built-in ones included, and an empty factory
// removes the label, so a lookup then finds nothing.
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

// Returns a copy made under the lock, so the caller runs the factory with the lock released and a
// registration made meanwhile cannot pull it away. An unknown label gives an empty factory, which
// must be tested before it is called.
TGIFExtensionFactory FindGIFExtension(uint8_t label) {
    TExtensionRegistry& r = Extensions();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto it = r.ByLabel.find(label);
    return it == r.ByLabel.end() ? TGIFExtensionFactory{} : it->second;
}

// The match is exact, by case and length; as with labels, an unknown identifier gives an empty
// factory.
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

// Commit is reached only when SaveToStream returns; if the save throws, the function is left
// without it.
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
    // Optimized travels with the entries because it decides which of two equal colours FindColor
    // returns.
    Entries = source.Entries;
    Count = source.Count;
    Optimized = source.Optimized;
    NotifyChanged();
}

// Returns the index of the new entry. A full table raises before anything is touched. Optimized is
// cleared because the new colour lands at the end, whatever its rank, and a table marked as sorted
// would no longer be so.
int32_t TGIFColorMap::AppendColor(int32_t color) {
    if (Count >= 256) RaiseGIF(ColorTableOverflow);
    Entries[size_t(Count)] = GIFColorOf(color);
    Optimized = false;
    NotifyChanged();
    return Count++;
}

// Adds only a colour that is not there yet, so a full table raises only when the colour is really
// new.
int32_t TGIFColorMap::FindOrAppend(int32_t color) {
    const int32_t index = FindColor(color);
    return index >= 0 ? index : AppendColor(color);
}

// Equal colours can stand in a table more than once, and the direction of the search decides which
// one wins. With red at 0 and 2, an Optimized table gives 0 and any other gives 2. Gives -1 when
// the colour is absent; entries from Count on are not looked at, so their zeros do not pass for
// black.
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

// Later entries move down one place: removing 2 from a table of 5 puts the old 3 and 4 at 2 and 3.
// Pixels are not renumbered here, so a caller whose frames use higher indexes must do that itself.
void TGIFColorMap::RemoveAt(int32_t index) {
    if (index < 0 || index >= Count) RaiseGIF(InvalidColorIndex);
    std::copy(Entries.begin() + index + 1, Entries.begin() + Count, Entries.begin() + index);
    --Count;
    // Unused entries are kept at zero, as the load and reset methods leave them.
    Entries[size_t(Count)] = {};
    Optimized = false;
    NotifyChanged();
}

// An index outside a filled table is only warned about and read as entry 0, so a damaged
// background index still gives a colour. An empty table has no entry to fall back on and raises.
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

// The bits needed to number Count entries: 1 and 2 entries give 1, 5 give 3, 256 give 8. Only an
// empty table gives 0. The packed bytes, the length of a saved table and the code size of the
// pixels are all derived from this, so they agree.
int32_t TGIFColorMap::IndexBits() const {
    if (Count <= 0) return 0;
    int32_t n = 1;
    while ((1 << n) < Count)
        ++n;
    return n;
}

// The handle may hold fewer than 256 colours; the table takes as many as were copied, and the rest
// are zeroed first.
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
    // The clamp keeps the copy inside the 256 entries; a negative count gives an empty table.
    count = std::clamp(count, 0, 256);
    Entries.fill({});
    for (int32_t i = 0; i < count; ++i)
        Entries[size_t(i)] = {quads[i].rgbRed, quads[i].rgbGreen, quads[i].rgbBlue};
    Count = count;
    Optimized = false;
    NotifyChanged();
}

// Turns the red-first entries into the blue-first order of the colour table; places from Count on
// stay zero.
TColorTable TGIFColorMap::ToColorTable() const {
    TColorTable table{};
    for (int32_t i = 0; i < Count; ++i)
        table[size_t(i)] = {Entries[size_t(i)].Blue, Entries[size_t(i)].Green, Entries[size_t(i)].Red, 0};
    return table;
}

// An empty table gives 0, no palette, instead of asking for one without colours.
TPaletteHandle TGIFColorMap::MakePaletteHandle() const {
    if (Count == 0) return 0;
    const TColorTable table = ToColorTable();
    return PaletteManager().CreatePalette(table.data(), Count);
}

// count must not exceed 256, the 768 bytes of raw; the header passes 2 << (Packed & 7), which runs
// from 2 to 256. Optimized is left as it was, so the caller sets it after the load from its own
// packed byte.
void TGIFColorMap::LoadEntries(TStream& stream, int32_t count) {
    uint8_t raw[768];
    ReadFixed(stream, raw, count * 3);
    Entries.fill({});
    for (int32_t i = 0; i < count; ++i)
        Entries[size_t(i)] = {raw[i * 3], raw[i * 3 + 1], raw[i * 3 + 2]};
    Count = count;
    NotifyChanged();
}

// A GIF table has a power of two entries, so the table is padded with zeros: 5 colours give 3 bits
// and 3 << 3 = 24 bytes, eight entries with the last three black. Both callers write a table only
// when Count is above 0. Loaded again, such a table counts 8 entries.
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

// Only the image's palette is made anew after this; a header can stand without an image and then
// has nothing to drop.
void TGIFGlobalColorMap::NotifyChanged() {
    if (Header->Image != nullptr) {
        PaletteManager().DeletePalette(Header->Image->FPalette);
    }
}

void TGIFLocalColorMap::ReportWarning(int32_t severity, const std::string& message) {
    Frame->ReportWarning(severity, message);
}

// A local table serves its own frame alone, so the palettes of the image and the other frames
// stay.
void TGIFLocalColorMap::NotifyChanged() {
    PaletteManager().DeletePalette(Frame->FPalette);
}

// ---- header ----

TGIFHeader::TGIFHeader(TGIFImage* image) : TGIFItem(image), ColorMap(this) {}

// The packed byte comes last because it is computed from the table just reset.
void TGIFHeader::Clear() {
    Width = Height = 0;
    BackgroundIndex = AspectRatio = 0;
    ColorMap.ResetTable();
    Packed = ComputePacked();
}

// Bit 0x80 says that a table follows, bits 4 to 6 hold the colour resolution, 0x08 the sort flag
// and the low three bits the table size, both sizes as bits less one. A global table of 5 colours
// with no larger frame table gives 0x80 | 2 << 4 | 2 = 0xA2; a frame table of 200 colours raises
// the resolution to 7 and the byte to 0xF2. With no table the size is -1, which the mask turns
// into 7.
uint8_t TGIFHeader::ComputePacked() const {
    int32_t packed = 0;
    if (ColorMap.Count > 0) packed |= 0x80;
    if (ColorMap.Optimized) packed |= 0x08;
    int32_t resolution = Image != nullptr ? Image->GetMaxColorResolution() : ColorMap.IndexBits() - 1;
    packed |= (resolution & 7) << 4;
    packed |= (ColorMap.IndexBits() - 1) & 7;
    return uint8_t(packed);
}

// The byte is computed again at each save, since tables may have changed since the load. The same
// byte then decides whether the table is written, so flag and data cannot disagree.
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

// Expects the stream just past the six signature bytes, which SaveHeader likewise writes apart
// from these seven.
void TGIFHeader::LoadFromStream(TStream& stream) {
    uint8_t d[7];
    ReadFixed(stream, d, 7);
    Width = U16(d);
    Height = U16(d + 2);
    Packed = d[4];
    BackgroundIndex = d[5];
    AspectRatio = d[6];
    if (Packed & 0x80) {
        // The size bits count from two entries: 0 stands for 2, 7 for 256.
        ColorMap.LoadEntries(stream, 2 << (Packed & 7));
        ColorMap.Optimized = (Packed & 0x08) != 0;
    } else {
        ColorMap.ResetTable();
    }
}

// ---- frames ----

TGIFSubImage::TGIFSubImage(TGIFImage* image) : TGIFItem(image), ColorMap(this) {}

TGIFSubImage::~TGIFSubImage() {
    // Extensions reach back into the frame while they go.
    Extensions.Clear();
    PaletteManager().DeletePalette(FPalette);
}

// The frame's own table goes before the global one. When both are empty the frame's own is
// returned, so callers get a valid reference but must be ready for Count 0.
TGIFColorMap& TGIFSubImage::ActiveColorMap() {
    if (ColorMap.Count > 0) return ColorMap;
    if (Image != nullptr && Image->Header.ColorMap.Count > 0) return Image->Header.ColorMap;
    return ColorMap;
}

// Gives -1 when no index is transparent; the flag alone is not enough, as the index itself lives
// in the control block.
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

// Left and Top are just stored, while a new width or height goes through SetBoundsRect, because
// the pixels and the pictures made from them depend on the size.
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

// A new size wipes the pixels to index 0 and drops the frame's bitmap and mask; a mere move keeps
// them. A frame larger than the screen in either direction enlarges the screen and goes to its
// corner: 120 x 50 at (5, 5) on a 100 x 100 screen gives a 120 x 100 screen and the frame at (0,
// 0), with a warning. Only the size is compared, not position plus size.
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

// The pointer leads into Data and holds only until Data is resized or moved. The buffer is fitted
// first, so a whole row can be read or written.
uint8_t* TGIFSubImage::GetScanLine(int32_t row) {
    if (Width == 0 || Height == 0) RaiseGIF(ImageEmpty);
    if (row < 0 || row >= Height) RaiseGIF(InvalidPixelCoordinates);
    FitData();
    return Data.data() + size_t(row) * Width;
}

// GetScanLine has checked the row and the empty frame by now; only x is left to check.
uint8_t TGIFSubImage::GetPixelIndex(int32_t x, int32_t y) {
    uint8_t* row = GetScanLine(y);
    if (x < 0 || x >= Width) RaiseGIF(InvalidPixelCoordinates);
    return row[x];
}

// Changes only the flag. The rows in Data keep their order, and the coder is told of the flag when
// the frame is saved.
void TGIFSubImage::SetInterlacedFlag(bool value) {
    Packed = uint8_t(value ? Packed | 0x40 : Packed & ~0x40);
}

// Position, size and flags of the descriptor stay; only the content goes. The control block
// pointer is cleared along with the extensions, together with Transparent, so TransparentIndex
// gives -1 afterwards.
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

// The image's bitmap is dropped too, since it may have been made from this frame.
void TGIFSubImage::FreeBitmap() {
    FBitmap.reset();
    if (Image != nullptr) Image->DropImageBitmap();
}

void TGIFSubImage::FreeMask() {
    FMask.reset();
    FNeedMask = true;
}

// With a table the interlace flag is kept and the rest is worked out: 5 unsorted colours,
// interlaced, give 0x80 | 0x40 | 2 = 0xC2. Without one, 0x58 clears the table, sort and size bits,
// so no reader looks for a table that is not written.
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
    // Extensions are written even for a frame without pixels, which then ends here with no
    // descriptor.
    Extensions.SaveToStream(stream);
    // Codes made ahead win over the buffer passed in, and must be looked for before Empty, because
    // CodeFromReuse gives the frame's indexes away.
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

// Sets the least code size and the first index that is not allowed. A frame's own table of 2
// colours gives 1 bit, raised to 2 as GIF demands, and a limit of 2. Without a table of its own
// the widest table in the image counts: 5 colours give 3 bits and a limit of 8. Adding a frame
// with a larger table can thus change the code size of the others.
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

// Writes the codes the frame came with instead of coding again, provided size, interlacing and
// code size are unchanged and GIFLzwCodes accepts them for the present pixels. Nothing reaches the
// stream before the last check, so on false the caller can run EncodeData on the same stream.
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
    // Room for the codes, a length byte for each block, the code size and the end: 600 bytes make
    // blocks of 255, 255 and 90, so 600 + 2 + 3 = 605. When size is a multiple of 255 one byte
    // stays spare.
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

// ---- the image ----

std::atomic<int64_t> TGIFImage::MaxPixelMemory{int64_t(1) << 32};

// The header is cleared in the body because its packed byte asks the image for the tables of its
// frames, and by then every member is constructed.
TGIFImage::TGIFImage() : Header(this) {
    Header.Clear();
}

// Frames go first, while the rest of the image they point back to still exists.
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

// Drops only what can be made again from the pixels and tables, which stay. The frames' bitmaps
// are reset directly, as the image's own is already gone.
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

// Frames go before the header is cleared: the header's packed byte takes in the tables of all
// frames and would otherwise still reflect the old ones.
void TGIFImage::ClearImage() {
    Images.Clear();
    FBitmap.reset();
    Header.Clear();
    FPixelMemory = 0;
    PaletteManager().DeletePalette(FPalette);
    Changed();
}

// Takes ownership and returns the frame's place. The pixel count is read before the frame is moved
// into the list; a frame whose Data is still empty adds nothing to it.
int32_t TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> frame) {
    frame->Image = this;
    FPixelMemory += int64_t(frame->Data.size());
    const int32_t index = Images.AddItem(std::move(frame));
    FBitmap.reset();
    Changed();
    return index;
}

// Only a TDIB is taken; a null source fails the cast and raises as well. A buffer given back by
// ReleaseIndexes is used again if there is one, which spares an allocation for each frame.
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

// Codes a frame ahead of the save, so that its indexes can serve the next frame. On false the
// frame is unchanged in its pixels and is coded by SaveFrames later. The scratch buffer belongs to
// the image, so two calls on one image must not run at once.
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
    // A vector that was moved from has no promised content; this makes it surely empty.
    data = {};
}

int32_t TGIFImage::BackgroundColorValue() {
    return Header.ColorMap.GetColorAt(Header.BackgroundIndex);
}

// May add the colour to the global table; if that is full the call raises and the old index stays.
void TGIFImage::UseBackgroundColor(int32_t color) {
    Header.BackgroundIndex = uint8_t(Header.ColorMap.FindOrAppend(color));
}

int32_t TGIFImage::GetMaxBitsPerPixel() const {
    int32_t bits = Header.ColorMap.IndexBits();
    for (int32_t i = 0; i < Images.Count(); ++i)
        bits = std::max(bits, Images.Items(i)->ColorMap.IndexBits());
    return bits;
}

// With no table at all this is -1; the header masks it to three bits.
int32_t TGIFImage::GetMaxColorResolution() const {
    return GetMaxBitsPerPixel() - 1;
}

// All frames are checked before anything changes, so a refusal leaves the image as it was. A frame
// at 30 that is 50 wide needs at least 80.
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

// Header and frames can also be written by their own calls, a range of frames at a time; the
// closing ';' is written only here.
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

// Takes the frames from first up to but not including last, cut to the frames there are. An empty
// range writes nothing.
void TGIFImage::SaveFrames(TStream& stream, int32_t first, int32_t last) {
    // Each frame's pixels are coded on their own: the frames are coded side by side first, then
    // written in order.
    first = std::max(first, 0);
    last = std::min(last, Images.Count());
    if (last <= first) return;
    std::vector<TMemoryStream> encoded(size_t(last - first));
    int64_t pixels = 0;
    // Frames coded ahead cost no work, so they are left out of the measure by which the work is
    // split.
    for (int32_t i = first; i < last; ++i)
        if (!Images.Items(i)->FCoded) pixels += int64_t(Images.Items(i)->Width) * Images.Items(i)->Height;
    // Each part writes only the buffers and pixels of its own frames and has its own scratch. The
    // tables are read by all parts through CodingLimits, so none may change while this runs.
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
        // Buffers are freed as soon as they are written, so the memory shrinks as the save goes
        // on. Codes made ahead go too, and since their indexes were given away such a frame is
        // written once.
        encoded[size_t(i - first)].Clear();
        Images.Items(i)->FCoded.reset();
        // The percentage counts from the image's first frame, not from the range's: frame 5 of 10
        // reports 60 even when the range starts there.
        Progress(gpsRunning, (i + 1) * 100 / Images.Count(), "Saving...");
    }
}

void TGIFImage::Assign(TGraphic* source) {
    // Without this test the clearing below would destroy the source before it is copied.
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
    // The image is emptied only once the source is known to be a GIF; other kinds are left to the
    // base class.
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
        // Each frame is a new one that belongs to this image, and AddFrame counts its pixels. The
        // image's bitmap and palette are not copied.
        auto frame = std::make_unique<TGIFSubImage>(this);
        frame->AssignFrame(gif->Images.Items(i));
        AddFrame(std::move(frame));
    }
}

} // namespace vell
