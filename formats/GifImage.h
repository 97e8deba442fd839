#pragma once
// TGIFImage: the GIF reader and writer. The object model follows the blocks of a file: a header (the
// logical screen and its global colour table) and a list of frames, each with its image descriptor,
// an optional local colour table, one index byte per pixel and the extension blocks that precede it.
// LZW coding is our own (formats/GifLzw.h). Colour reduction and table packing are in
// formats/GifColor.cpp, frames made from and rendered to bitmaps in formats/GifBitmap.cpp.
//
// Errors raise GIFException; warnings go to the image's OnWarning handler and the work goes on.
// An image and its frames belong to one thread at a time; the extension registries are shared and
// safe to use from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Geometry.h"
#include "platform/Graphic.h"
#include "raster/DIB.h"
#include "raster/PaletteManager.h"

namespace vell {

VELL_DECLARE_ERROR(GIFException, EInvalidGraphic);

class TGIFImage;
class TGIFSubImage;
class TGIFGraphicControlExtension;

// Hundredths of a second browsers show a frame of the given delay for: a delay below 2 as 10.
inline int32_t GifShownDelay(int32_t delay) {
    return delay < 2 ? 10 : delay;
}
// Whether one frame of delays a + b shows as long in browsers as two frames of a and b (both 2 or more).
inline bool GifDelaysFold(int32_t a, int32_t b) {
    return a + b <= 65535 && GifShownDelay(a) + GifShownDelay(b) == GifShownDelay(a + b);
}
class TMemoryStream;
class TStream;

// The codec's messages: the language text of section "GIF" when a language is loaded, else English.
namespace gifmsg {
enum TGIFMessage : int32_t {
    PrematureEnd,
    InvalidSignature,
    UnknownExtension,
    InvalidExtensionIntroducer,
    ExtensionLabelMismatch,
    UnsupportedAppBlockSize,
    InvalidData,
    CircularTableEntry,
    ColorTableOverflow,
    InvalidColorIndex,
    ColorTableEmpty,
    ColorNotInTable,
    UnsupportedObject,
    WidthTooSmall,
    HeightTooSmall,
    InvalidPixelCoordinates,
    ImageEmpty,
    UnknownBlockType,
    InvalidTrailer,
    ExceedsScreen,
    BitBufferUnderrun,
    NoColorTable,
    ClipboardStoreFailed,
    UnsupportedClipboardFormat,
    InvalidLzwCode,
    ImageTooLarge,
    EmptyScreen,
    AnimationTooLarge,
    PixelsMissing,
    BlockSizeDamaged,
    DataRunsOn,
    LengthRunsOn,
    ControlDataSkipped,
    StrayBytes,
    SuperfluousPixels,
    MessageCount
};
std::string Text(TGIFMessage message);
} // namespace gifmsg

[[noreturn]] void RaiseGIF(gifmsg::TGIFMessage message);

struct TGIFColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    bool operator==(const TGIFColor&) const = default;
};

// Colour value $00BBGGRR of a table entry, and back.
inline int32_t GIFColorValue(const TGIFColor& c) {
    return int32_t(c.Red) | (int32_t(c.Green) << 8) | (int32_t(c.Blue) << 16);
}
inline TGIFColor GIFColorOf(int32_t value) {
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)};
}

// ---- items and lists ----

class TGIFItem {
public:
    explicit TGIFItem(TGIFImage* image) : Image(image) {}
    virtual ~TGIFItem() = default;
    TGIFItem(const TGIFItem&) = delete;
    TGIFItem& operator=(const TGIFItem&) = delete;

    // 1 for blocks GIF87a can express, 2 for those that need GIF89a.
    virtual int32_t NeededVersion() const { return 1; }
    virtual void ReportWarning(int32_t severity, const std::string& message);
    virtual void SaveToStream(TStream& stream) = 0;
    virtual void LoadFromStream(TStream& stream) = 0;
    // Through a temporary file renamed over the target.
    void SaveItemToFile(const std::string& fileName);
    void LoadItemFromFile(const std::string& fileName);

    TGIFImage* Image;
};

// An owning list of items.
template <typename T> class TGIFList {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    T* Items(int32_t index) const { return FItems.at(size_t(index)).get(); }
    int32_t AddItem(std::unique_ptr<T> item) {
        FItems.push_back(std::move(item));
        return Count() - 1;
    }
    void Insert(int32_t index, std::unique_ptr<T> item) {
        FItems.insert(FItems.begin() + index, std::move(item));
    }
    void Clear() { FItems.clear(); }
    void Delete(int32_t index) { FItems.erase(FItems.begin() + index); }
    // Takes the item out without freeing it; nullptr when it is not in the list.
    std::unique_ptr<T> Remove(T* item) {
        for (auto it = FItems.begin(); it != FItems.end(); ++it)
            if (it->get() == item) {
                std::unique_ptr<T> out = std::move(*it);
                FItems.erase(it);
                return out;
            }
        return nullptr;
    }
    int32_t IndexOf(const T* item) const {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i].get() == item) return static_cast<int32_t>(i);
        return -1;
    }
    void SaveToStream(TStream& stream) {
        for (auto& item : FItems)
            item->SaveToStream(stream);
    }

protected:
    std::vector<std::unique_ptr<T>> FItems;
};

// ---- colour tables ----

class TGIFColorMap {
public:
    virtual ~TGIFColorMap() = default;

    // Entries, count and optimised flag.
    virtual void Assign(const TGIFColorMap& source);
    virtual void ReportWarning(int32_t severity, const std::string& message) = 0;
    // Use of each entry by the frames that use this table (256 counters).
    virtual void CountUsage(std::array<int32_t, 256>& counts) = 0;
    // Pixel old becomes map[old] (and transparent indexes likewise) in every frame using this table.
    virtual void RemapPixels(const std::array<uint8_t, 256>& map) = 0;
    // Most used entries first, unused ones dropped, pixels renumbered. False when nothing was done.
    virtual bool PackByUsage();
    // Drops the owner's cached palette.
    virtual void NotifyChanged() = 0;

    int32_t AppendColor(int32_t color);
    int32_t FindOrAppend(int32_t color);
    int32_t FindColor(int32_t color) const;
    void RemoveAt(int32_t index);
    int32_t GetColorAt(int32_t index);
    void ResetTable();
    int32_t IndexBits() const;
    void LoadFromPaletteHandle(TPaletteHandle palette);
    void LoadQuads(const TRGBQuad* quads, int32_t count);
    // The table as quads (the rest of the 256 entries black).
    TColorTable ToColorTable() const;
    // 0 for an empty table; the caller owns the handle.
    TPaletteHandle MakePaletteHandle() const;

    // Count entries in use; the array is the capacity (growth is not observable in memory).
    std::array<TGIFColor, 256> Entries{};
    int32_t Count = 0;
    bool Optimized = false;

    // Reads count entries; short: "Premature end of data".
    void LoadEntries(TStream& stream, int32_t count);
    // Entries padded with black to 2^IndexBits.
    void SaveEntries(TStream& stream) const;
};

class TGIFHeader;

class TGIFGlobalColorMap : public TGIFColorMap {
public:
    explicit TGIFGlobalColorMap(TGIFHeader* header) : Header(header) {}
    void ReportWarning(int32_t severity, const std::string& message) override;
    void CountUsage(std::array<int32_t, 256>& counts) override;
    void RemapPixels(const std::array<uint8_t, 256>& map) override;
    bool PackByUsage() override;
    void NotifyChanged() override;
    TGIFHeader* Header;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
    explicit TGIFLocalColorMap(TGIFSubImage* frame) : Frame(frame) {}
    void ReportWarning(int32_t severity, const std::string& message) override;
    void CountUsage(std::array<int32_t, 256>& counts) override;
    void RemapPixels(const std::array<uint8_t, 256>& map) override;
    void NotifyChanged() override;
    TGIFSubImage* Frame;
};

// ---- header ----

class TGIFHeader : public TGIFItem {
public:
    explicit TGIFHeader(TGIFImage* image);
    // The screen descriptor and the global table (the signature is the image's).
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;
    // Clears the screen to 0 x 0 and the table.
    void Clear();
    // The packed byte as the writer recomputes it.
    uint8_t ComputePacked() const;

    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t Packed = 0;
    uint8_t BackgroundIndex = 0;
    uint8_t AspectRatio = 0;
    TGIFGlobalColorMap ColorMap;
};

// ---- extensions ----

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* frame);
    int32_t NeededVersion() const override { return 2; }
    virtual uint8_t BlockLabel() const = 0;
    // Introducer and label, then the body.
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;

    TGIFSubImage* Frame;

protected:
    virtual void SaveBody(TStream& stream) = 0;
    virtual void LoadBody(TStream& stream) = 0;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
    ~TGIFGraphicControlExtension() override;
    uint8_t BlockLabel() const override { return 0xF9; }

    bool HasTransparency() const { return (Packed & 1) != 0; }
    void SetHasTransparency(bool value);
    uint8_t GetTransparentIndex() const { return TransparentIndex; }
    // Checked against the frame's active table: outside a non-empty table, warning and 0.
    void SetTransparentIndex(int32_t value);
    uint16_t GetDelayTime() const { return Delay; }
    void SetDelayTime(uint16_t value) { Delay = value; }
    uint8_t GetDisposalMethod() const { return (Packed >> 2) & 7; }
    void SetDisposalMethod(uint8_t value) { Packed = uint8_t((Packed & ~0x1C) | ((value & 7) << 2)); }
    bool WaitsForInput() const { return (Packed & 2) != 0; }
    void SetWaitsForInput(bool value) { Packed = uint8_t(value ? Packed | 2 : Packed & ~2); }

    uint8_t BlockSize = 4;
    uint8_t Packed = 0;
    uint16_t Delay = 0;
    uint8_t TransparentIndex = 0;

protected:
    void SaveBody(TStream& stream) override;
    void LoadBody(TStream& stream) override;
};

// Text held as lines, one data sub-block each on reading; written in sub-blocks of at most 255 bytes.
class TGIFTextLines {
public:
    std::vector<std::string> Lines;
    void SaveLines(TStream& stream) const;
    void LoadLines(TStream& stream);
};

class TGIFCommentExtension : public TGIFExtension, public TGIFTextLines {
public:
    using TGIFExtension::TGIFExtension;
    uint8_t BlockLabel() const override { return 0xFE; }

protected:
    void SaveBody(TStream& stream) override { SaveLines(stream); }
    void LoadBody(TStream& stream) override { LoadLines(stream); }
};

class TGIFTextExtension : public TGIFExtension, public TGIFTextLines {
public:
    using TGIFExtension::TGIFExtension;
    uint8_t BlockLabel() const override { return 0x01; }
    // Block size (12) and the text grid, cell size and colour indexes.
    std::array<uint8_t, 13> Header{12};

protected:
    void SaveBody(TStream& stream) override;
    void LoadBody(TStream& stream) override;
};

// An application extension whose data sub-blocks are kept as read and written back unchanged.
class TGIFApplicationExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    uint8_t BlockLabel() const override { return 0xFF; }
    // 8 identifier bytes and 3 authentication bytes.
    std::array<uint8_t, 11> Identifier{};
    // The block size as read (11 for blocks made here) and the bytes after the identifier when it is larger.
    uint8_t BlockSize = 11;
    std::vector<uint8_t> Surplus;
    std::string IdentifierText() const { return std::string(Identifier.begin(), Identifier.end()); }
    void SetIdentifier(const std::string& text);

protected:
    void SaveBody(TStream& stream) override;
    void LoadBody(TStream& stream) override;
    virtual void SaveData(TStream& stream);
    virtual void LoadData(TStream& stream);

public:
    // The data sub-blocks of an application this program does not know.
    std::vector<std::vector<uint8_t>> Blocks;
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
};

// The looping extension ("NETSCAPE2.0", also read from "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* frame);
    uint16_t LoopCount = 0;
    uint32_t BufferSize = 0;

protected:
    void SaveData(TStream& stream) override;
    void LoadData(TStream& stream) override;
};

// An extension of a label no registered class reads: its data sub-blocks, kept as read and written
// back unchanged.
class TGIFUnknownExtension : public TGIFExtension {
public:
    TGIFUnknownExtension(TGIFSubImage* frame, uint8_t label);
    uint8_t BlockLabel() const override { return Label; }
    uint8_t Label;
    std::vector<std::vector<uint8_t>> Blocks;

protected:
    void SaveBody(TStream& stream) override;
    void LoadBody(TStream& stream) override;
};

class TGIFExtensionList : public TGIFList<TGIFExtension> {
public:
    // The first extension of type T, nullptr when none.
    template <typename T> T* Find() const {
        for (auto& item : FItems)
            if (auto* found = dynamic_cast<T*>(item.get())) return found;
        return nullptr;
    }
    TGIFExtension* ItemAt(int32_t index) const { return Items(index); }
};

// The registries of extension classes: by label, and application classes by their 11-byte identifier.
// Safe from any thread.
using TGIFExtensionFactory = std::function<std::unique_ptr<TGIFExtension>(TGIFSubImage* frame)>;
void RegisterGIFExtension(uint8_t label, TGIFExtensionFactory factory);
void RegisterGIFAppExtension(const std::string& identifier, TGIFExtensionFactory factory);
TGIFExtensionFactory FindGIFExtension(uint8_t label);
TGIFExtensionFactory FindGIFAppExtension(const std::string& identifier);

// ---- frames ----

// A frame's pixels as its file coded them: the LZW data with its sub-block framing taken away, LzwSize
// bytes at Lzw, in memory Memory holds (the file's own, or a copy).
struct TGIFCodedPixels {
    const uint8_t* Lzw = nullptr;
    size_t LzwSize = 0;
    std::shared_ptr<const void> Memory;
    int32_t MinCodeSize = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Interlaced = false;
};

class TGIFSubImage : public TGIFItem {
public:
    explicit TGIFSubImage(TGIFImage* image);
    ~TGIFSubImage() override;

    // Extensions, then (unless empty) descriptor, local table and pixels.
    void SaveToStream(TStream& stream) override;
    void LoadFromStream(TStream& stream) override;

    bool Empty() const { return Data.empty() || Width == 0 || Height == 0; }
    // The local table when it has entries, else the global one when that has, else the local one.
    TGIFColorMap& ActiveColorMap();
    int32_t BitsPerPixel() const { return ColorMap.IndexBits(); }
    int32_t ColorResolution() const { return ColorMap.IndexBits() - 1; }
    int32_t GetColorDepth() const { return BitsPerPixel(); }

    // 1 left, 2 top, 3 width, 4 height, else 0.
    int32_t GetDescriptorValue(int32_t selector) const;
    void SetDescriptorValue(int32_t selector, int32_t value);
    void SetBoundsRect(int32_t left, int32_t top, int32_t width, int32_t height);
    // While the frame is read (TGIFImage::OnFrameDescriptor): keep only its part inside rect, given in
    // screen coordinates. The frame's bounds become that part; with nothing inside it the frame is
    // left empty and its pixel data is skipped undecoded.
    void SetDecodeClip(const TRect& rect);
    uint8_t* GetScanLine(int32_t row);
    uint8_t GetPixelIndex(int32_t x, int32_t y);
    bool IsInterlaced() const { return (Packed & 0x40) != 0; }
    void SetInterlacedFlag(bool value);
    // The frame's transparent index, -1 when it is not transparent.
    int32_t TransparentIndex() const;

    // Drops pixels, local table and extensions.
    void Clear();
    // Frees the cached bitmap and mask (pixels, bounds or palette changed).
    void FreeBitmap();
    void FreeMask();
    // The descriptor packed byte as the writer recomputes it.
    uint8_t ComputePacked() const;
    // Makes the pixel buffer exactly Width x Height bytes.
    void FitData();
    // A frame read with TGIFImage::DeferPixels keeps its pixels as the LZW data until they are asked
    // for: IndexesInto decodes them into buffer (its memory reused) and lends it to Data, ReturnIndexes
    // gives it back and leaves Data empty. Frames that hold their pixels are not touched by either.
    bool HasDeferredPixels() const { return FDeferred != nullptr; }
    void IndexesInto(std::vector<uint8_t>& buffer);
    void ReturnIndexes(std::vector<uint8_t>& buffer);
    // The LZW data of a frame read with DeferPixels, when the whole frame was kept; nullptr otherwise.
    std::shared_ptr<const TGIFCodedPixels> CodedPixels() const;

    // Makes this frame from a bitmap: 1/4/8 bits keep their indexes and palette, others are reduced to
    // the web palette. transparentColor ($00BBGGRR, -1 none) marks the pixels of that colour.
    void AssignBitmap(TDIB& bitmap, int32_t transparentColor = -1);
    // A copy of another frame, extensions included. nullptr clears.
    void AssignFrame(const TGIFSubImage* source);

    // Optimisation (formats/GifOptimize.cpp). Cuts a transparent frame to the box of its opaque pixels;
    // a frame with none becomes empty. False when the frame is not transparent or empty.
    bool TrimTransparentBorder();
    // Pixels showing the colour the previous frame leaves on the screen become transparent.
    void MergeWithPrevious(TGIFSubImage& previous);
    // The disposal method, 0 without control extension.
    int32_t DisposalMethod() const;

    // The frame as an 8-bit bitmap with a 256-entry table, rendered on first use and kept; nullptr
    // for an empty frame.
    TDIB* RenderBitmap();
    void KeepBitmap(bool keep);
    bool HasBitmap() const { return FBitmap != nullptr; }
    // The 1-bit mask made with the bitmap (1 = transparent); nullptr when no pixel is transparent.
    TDIB* GetMask() { return FMask.get(); }
    // The frame's palette (cached; owned by the frame).
    TPaletteHandle GetPalette();
    // The colours the frame renders with.
    TColorTable PaletteColors(int32_t* count = nullptr);

    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t Packed = 0;
    TGIFLocalColorMap ColorMap;
    std::vector<uint8_t> Data;
    TGIFExtensionList Extensions;
    TGIFGraphicControlExtension* GraphicControlExtension = nullptr;
    bool Transparent = false;
    // Coded pixels the writer may write as they stand instead of coding Data: only when they are a
    // complete coding, at the frame's size, interlacing and code size, of exactly the indexes in Data,
    // which it checks by decoding them. Anything else is coded afresh.
    std::shared_ptr<const TGIFCodedPixels> Reuse;

private:
    friend class TGIFImage;
    friend class TGIFLocalColorMap;
    void DecodeData(TStream& stream);
    void EncodeData(TStream& stream);
    // The code size and the colour limit EncodeData codes with.
    void CodingLimits(int32_t& minCodeSize, int32_t& colorLimit) const;
    // Writes Reuse as the frame's pixel data when it codes Data exactly (scratch: decoding room, its
    // memory reused); false, with nothing written, otherwise.
    bool WriteReused(TStream& stream, std::vector<uint8_t>& scratch);
    // SaveToStream with the pixel data coded beforehand (nullptr: coded now).
    void SaveFrame(TStream& stream, TMemoryStream* encoded);
    // The pixel data coded by TGIFImage::CodeFromReuse, the frame's indexes let go.
    std::unique_ptr<TMemoryStream> FCoded;
    // Set by SetDecodeClip for the decode that follows.
    bool FClipping = false;
    // The data ended before the frame had a descriptor with pixel data: no frame was read.
    bool FCut = false;
    // The frame's data sub-blocks went on past its end code over what reads as the blocks that follow
    // (its block terminator is missing): what comes after it was taken as its data, and reading stops.
    bool FRanOn = false;
    TRect FDecodeClip{};
    // What decoding the frame again needs; set only for frames read with TGIFImage::DeferPixels.
    struct TDeferredPixels;
    std::unique_ptr<TDeferredPixels> FDeferred;
    void DecodeDeferred(std::vector<uint8_t>& buffer) const;
    void BuildMask();
    void RenderDithered(TDIB& bitmap);

    std::unique_ptr<TDIB> FBitmap;
    std::unique_ptr<TDIB> FMask;
    bool FNeedMask = true;
    TPaletteHandle FPalette = 0;
};

class TGIFImageList : public TGIFList<TGIFSubImage> {
public:
    TGIFSubImage* GetSubImage(int32_t index) const { return Items(index); }
};

// ---- the image ----

// Draw option bits that take effect.
constexpr uint16_t goTransparent = 1 << 1;
constexpr uint16_t goDither = 1 << 9;
constexpr uint16_t goAutoDither = 1 << 10;
constexpr uint16_t GIFDefaultDrawOptions = 0x068B;

enum TGIFProgressStage { gpsStarting, gpsRunning, gpsEnding };

class TGIFImage : public TGraphic {
public:
    TGIFImage();
    ~TGIFImage() override;

    void Assign(TGraphic* source) override;
    // Into a bitmap: the whole image as the first frame shows it.
    void AssignTo(TDIB& dest);
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool Equals(const TGraphic* other) const { return other == this; }
    bool GetEmpty() override { return Images.Count() == 0; }
    int32_t GetWidth() override { return Header.Width; }
    int32_t GetHeight() override { return Header.Height; }
    void SetWidth(int32_t value) override;
    void SetHeight(int32_t value) override;
    // The image's palette (cached; owned by the image).
    TPaletteHandle GetPalette();
    // Its colours: the web palette when rendering dithered, else the global table, else frame 0's.
    TColorTable PaletteColors(int32_t* count = nullptr);
    // Takes ownership of palette.
    void SetPalette(TPaletteHandle palette);
    void LoadFromStream(TStream& stream) override;
    // The same from size bytes of memory the image may write into and share: frames read with
    // DeferPixels keep their LZW data there, joined in place over their own sub-blocks, instead of a copy.
    void LoadFromMemory(std::shared_ptr<uint8_t[]> memory, int64_t size);
    // The signature and the header, the frames, then the trailer.
    void SaveToStream(TStream& stream) override;
    // The same in parts, for a writer that adds frames while it writes: the signature and the header,
    // then frames first to last - 1 (their pixel data coded side by side, written in order); the caller
    // writes the trailer.
    void SaveHeader(TStream& stream);
    void SaveFrames(TStream& stream, int32_t first, int32_t last);
    void LoadFromFile(const std::string& fileName) override;

    // The clipboard: the format named "GIF Image" holds a whole GIF stream; a bitmap travels as a
    // clipboard DIB (a BMP without file header).
    static constexpr const char* ClipboardFormatName = "GIF Image";
    static constexpr const char* BitmapFormatName = "CF_DIB";
    struct TClipboardBlock {
        std::string Format;
        std::vector<uint8_t> Data;
    };
    // The first frame as a bitmap, then the GIF stream; nothing for an empty image.
    void SaveToClipboardFormat(std::vector<TClipboardBlock>& blocks);
    void LoadFromClipboardFormat(const std::string& format, const void* data, int64_t size);

    virtual void ReportWarning(TGIFItem* sender, int32_t severity, const std::string& message);

    void ClearImage();
    // A frame is appended as it is (ownership passes); a bitmap becomes a new frame. Returns its index.
    int32_t AddFrame(std::unique_ptr<TGIFSubImage> frame);
    int32_t AddFrame(TGraphic* source, int32_t transparentColor = -1);
    // Lets go of a written frame's indexes (the frame then counts as empty); their memory serves the next
    // frame made from a bitmap, so that a writer adding frames while it writes does not take fresh memory
    // for each.
    void ReleaseIndexes(int32_t index);
    // For a writer adding frames while it writes, once the frame's tables are as they will be written:
    // when its Reuse still codes its indexes (see TGIFSubImage::Reuse), the frame takes that data as its
    // coded pixels and lets go of its indexes at once (ReleaseIndexes); SaveFrames then writes it as it
    // would have. False, with nothing changed, otherwise.
    bool CodeFromReuse(int32_t index);
    TGIFColorMap& GetGlobalColorMap() { return Header.ColorMap; }
    int32_t GetBackgroundIndex() const { return Header.BackgroundIndex; }
    int32_t BackgroundColorValue();
    void UseBackgroundColor(int32_t color);
    int32_t GetMaxBitsPerPixel() const;
    int32_t GetMaxColorResolution() const;
    // One global table of at most 256 colours for all frames; colours that do not fit take the nearest
    // kept one. onlyWhenAllFit: only when every colour the frames show fits, so that no pixel changes;
    // otherwise nothing is done and the result is false.
    bool MergeColorTables(bool onlyWhenAllFit = false);
    // Makes the animation smaller without changing how it plays (formats/GifOptimize.cpp). The option
    // bits: 1 crop, 2 merge, 4 clean-up, 8 pack colour tables, 16 reduce colours (no effect here). The
    // reduction kind, dither mode and reduction bits are accepted for callers and change nothing.
    void OptimizeFrames(uint8_t options, uint8_t reduction, uint8_t dither, int32_t reductionBits);
    // The whole image as the first frame shows it (cached); nullptr when empty.
    TDIB* RenderFirstFrame();
    // Drops every cached bitmap and palette of the image.
    void FreeCaches();
    // True when frames render dithered to the web palette.
    bool RendersDithered() const;

    TGIFImageList Images;
    TGIFHeader Header;
    uint16_t DrawOptions = GIFDefaultDrawOptions;
    uint8_t ColorReduction = 6;
    int32_t ReductionBits = 8;
    uint8_t DitherMode = 0;
    uint8_t Compression = 0;
    std::function<void(TGIFImage& sender, int32_t severity, const std::string& message)> OnWarning;
    std::function<void(TGIFImage& sender, TGIFProgressStage stage, int32_t percent,
                       const std::string& message)>
        OnProgress;

    // Called while loading for each frame once its descriptor and local table are read, before its
    // pixels are decoded. It may raise, which ends the load as any error does, and may narrow the part
    // of the frame that is kept (TGIFSubImage::SetDecodeClip). Readers that compose frames on the
    // screen check their limits here (formats/GifCompose.h).
    std::function<void(TGIFSubImage& frame)> OnFrameDescriptor;
    // Frames read at most (0: all); a load stops after them without reading the rest of the file.
    int32_t MaxFrames = 0;
    // Set before loading by readers that want one frame's pixels at a time (the composer): each frame's
    // codes are walked through while it is read, so that damage is found then as always, without making
    // its pixels, and it keeps only its LZW data (TGIFSubImage::IndexesInto decodes it). A long animation
    // then never holds all its frames' pixels at once, and each frame is decoded once. Such a reader
    // checks the decode allowance itself once every frame is read (CheckDeclaredPixels with all of them).
    bool DeferPixels = false;

    // Pixel memory of all frames together; a file asking for more is refused ("Image too large").
    static std::atomic<int64_t> MaxPixelMemory;

private:
    friend class TGIFSubImage;
    friend class TGIFGlobalColorMap;
    void Progress(TGIFProgressStage stage, int32_t percent, const char* message);
    void DropImageBitmap();

    std::unique_ptr<TDIB> FBitmap;
    TPaletteHandle FPalette = 0;
    bool FDrawing = false;
    bool FPaletteQuery = false;
    int64_t FPixelMemory = 0;
    // While LoadFromMemory reads: the memory its stream reads from the start of.
    std::shared_ptr<uint8_t[]> FSource;
    // Index memory let go by ReleaseIndexes, for AddFrame.
    std::vector<std::vector<uint8_t>> FSpareIndexes;
    // Decoding room of CodeFromReuse (interlaced frames only).
    std::vector<uint8_t> FSpareScratch;
};

// Whether the display shows at most 256 colours (frames then render dithered). Measured at start-up
// (InitGIFCodec); a true-colour display here.
bool GIFPaletteDisplay();
void SetGIFPaletteDisplay(bool value);

// Program start and end: the picture registry's "GIF" class and the file registry's single-image reader.
void InitGIFCodec();
void DoneGIFCodec();

} // namespace vell
