#include "formats/NativeFormat.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/Adler32.h"
#include "formats/PipelineServices.h"
#include "formats/QrXml.h"
#include "platform/Processors.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/JpegCodec.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/QrRandom.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "services/StreamUtils.h"

#include <libdeflate.h>
#include <zlib.h>

namespace vell {

std::atomic<int64_t> NativeReadPixelLimit{int64_t(4) << 30};
TLegacyNativeReader LegacyNativeReader;

namespace {

constexpr int32_t MaxSide = 65535;
constexpr int64_t MaxPlaneBytes = int64_t(4) << 30;
// deflate expands by at most about 1032:1, so a payload claiming more than that is lying: the rule every
// reader's check of declared pixels shares.
constexpr int64_t MaxDeflateRatio = MaxExpansionRatio;
constexpr int64_t DeflateSlack = ExpansionSlack;
// A JPEG spends at least a few bits on each 8 x 8 block of each component.
constexpr int64_t MaxJpegRatio = 2048;
// What a frame or layer costs besides its pixels, charged against the read limit so that a file
// of many tiny frames is bounded as well.
constexpr int64_t ObjectOverhead = 4096;

std::string MessageText(const char* key, const char* fallback) {
    if (LangManager) {
        std::string text = LangManager->GetText("Message", key);
        if (!text.empty()) return text;
    }
    return fallback;
}

using native::Check;
using native::PlaneBits;
using native::RowBytes;
using native::RowStride;
using native::SavedLayers;

[[noreturn]] void Broken() {
    native::RaiseFileBroken();
}

// One block of a plane cut into BlockWidth x BlockHeight pieces, clipped to the plane.
struct TBlockGrid {
    int32_t Width, Height, BlockWidth, BlockHeight;
    int64_t Cols() const { return (int64_t(Width) + BlockWidth - 1) / BlockWidth; }
    int64_t Rows() const { return (int64_t(Height) + BlockHeight - 1) / BlockHeight; }
    int64_t Count() const { return Cols() * Rows(); }
    int32_t X(int64_t b) const { return static_cast<int32_t>(b % Cols() * BlockWidth); }
    int32_t Y(int64_t b) const { return static_cast<int32_t>(b / Cols() * BlockHeight); }
    int32_t W(int64_t b) const { return std::min(BlockWidth, Width - X(b)); }
    int32_t H(int64_t b) const { return std::min(BlockHeight, Height - Y(b)); }
    // Bytes of all blocks stored literally, rows unpadded.
    int64_t LiteralBytes(int32_t bits) const {
        const int64_t fullCols = Width / BlockWidth;
        const int64_t rowSum = fullCols * RowBytes(BlockWidth, bits) +
                               (Width % BlockWidth ? RowBytes(Width % BlockWidth, bits) : 0);
        return rowSum * Height;
    }
};

bool SameBlockBytes(TDIB& a, int32_t ax, int32_t ay, TDIB& b, int32_t bx, int32_t by, int32_t width,
                    int32_t height, int32_t bits) {
    const int64_t len = RowBytes(width, bits);
    for (int32_t r = 0; r < height; ++r)
        if (std::memcmp(a.GetScanLineReadOnly(ay + r) + int64_t(ax) * bits / 8,
                        b.GetScanLineReadOnly(by + r) + int64_t(bx) * bits / 8,
                        static_cast<size_t>(len)) != 0)
            return false;
    return true;
}

uint64_t HashBlock(TDIB& plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t bits) {
    const int64_t len = RowBytes(width, bits);
    uint64_t hash = 1469598103934665603ull;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* row = plane.GetScanLineReadOnly(y + r) + int64_t(x) * bits / 8;
        for (int64_t i = 0; i < len; ++i)
            hash = (hash ^ row[i]) * 1099511628211ull;
    }
    return hash;
}

// The size of the first frame header of a JPEG (SOF0..SOF15 but DHT, JPG and DAC), so that a block
// is checked before the decoder allocates for it.
bool JpegFrameSize(const uint8_t* p, int64_t n, int32_t& width, int32_t& height) {
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    int64_t i = 2;
    while (i + 4 <= n) {
        if (p[i] != 0xFF) return false;
        const uint8_t marker = p[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        const int32_t len = (p[i + 2] << 8) | p[i + 3];
        if (len < 2) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (i + 9 > n) return false;
            height = (p[i + 5] << 8) | p[i + 6];
            width = (p[i + 7] << 8) | p[i + 8];
            return true;
        }
        i += 2 + len;
    }
    return false;
}

int32_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Status and progress end at "" and 0 on every way out of a reader or writer.
class TStatusScope {
public:
    TStatusScope(void* sender, const std::string& text) : FSender(sender) { DoStatusText(sender, text); }
    ~TStatusScope() {
        DoProgress(FSender, 0);
        DoStatusText(FSender, "");
    }
    TStatusScope(const TStatusScope&) = delete;
    TStatusScope& operator=(const TStatusScope&) = delete;

private:
    void* FSender;
};

// ---- reader

// The packed bytes of planes waiting to be inflated together that make the reader inflate them.
constexpr int64_t MaxPendingPacked = 8 << 20;

class TNativeReader {
public:
    TNativeReader(TFrameList& doc, TStream& stream)
        : FDoc(doc), FStream(stream), FBudget(NativeReadPixelLimit.load()),
          FCode(static_cast<uint32_t>(ScrambleCode.load())) {}

    TNativeLoadResult Run(const TFrameLoadedEvent& onFrame, bool firstFrameOnly);

private:
    int64_t Remaining() { return FEnd - FStream.GetPosition(); }
    void Spend(int64_t bytes) {
        FBudget -= bytes;
        Check(FBudget >= 0);
    }
    void ReadHeader(TQrXmlElement& root);
    void ReadOneFrame(const TQrXmlElement& root, int32_t index);
    void ReadFrameXml(TFrame& frame, const TQrXmlElement& element);
    void LoadLayersFromXml(TFastLayerList& stack, const TQrXmlElement& element);
    void ReadLayerXml(TFastLayer& layer, const TQrXmlElement& element);
    int64_t ReadBlockSize();
    // What a plane's payload must give: at least Needed bytes once inflated, at most Largest.
    struct TPayloadShape {
        bool BlockMode;
        int64_t Needed;
        int64_t Largest;
    };
    TPayloadShape PayloadShape(bool alpha) const;
    // A payload of size bytes that cannot hold its plane even at the best compression is a lie.
    void CheckPayloadSize(bool alpha, int64_t size) const;
    // Checks the block sizes of a frame's layers before any of its surfaces is allocated.
    void PrescanBlocks(int32_t count);
    void ReadPixelBlock(bool alpha, TDIBSurface& plane, int64_t size);
    void ReadJpegBlock(TDIBSurface& plane, int64_t size);
    void ReadRows(TDIBSurface& plane, int32_t bits);
    void ReadBlocks(TDIBSurface& plane, int32_t bits, bool alpha, int64_t size);
    TDIBSurface& ReferencedPlane(int64_t frame, int64_t layer, bool alpha);
    // Deflated row planes are inflated straight into their rows, several frames' together: a frame of one
    // layer has one plane, so the frames read are finished (palette spread, composite made, announced) in
    // order only once a set of planes as large as the workers has been inflated, or at the end.
    struct TInflateJob {
        // Read over whole before use: not cleared first.
        std::unique_ptr<uint8_t[]> Packed;
        int64_t PackedSize = 0;
        int64_t PackedCapacity = 0;
        uint8_t* Top = nullptr;
        int64_t NextLine = 0;
        int32_t Bits = 0;
        int64_t Largest = 0;
        int32_t Frame = 0;
    };
    // Inflates the planes queued; the frame of the first plane that fails is left in FFrameIndex and what it
    // raised in FInflateFailure.
    bool RunInflateJobs();
    // Inflates what is queued and finishes the frames read before the first that fails, then raises what
    // its plane raised; FFrameIndex is left at the frame that failed.
    void FinishFrames();
    void FinishFrame(int32_t index);
    // The frames read whose planes may still be queued.
    std::vector<int32_t> FUnfinished;
    std::vector<TInflateJob> FInflateJobs;
    // Packed buffers of planes already inflated, taken again by the next planes: fresh memory costs a
    // fault per page on its first touch by the kernel's read and again by the inflate.
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, int64_t>> FSparePacked;
    TFrameLoadedEvent FOnFrame;
    bool FFirstFrameOnly = false;
    std::exception_ptr FInflateFailure;

    TFrameList& FDoc;
    TStream& FStream;
    int64_t FEnd = 0;
    int64_t FBudget;
    uint32_t FCode;
    TVellHeader FHeader;
    TMemoryStream FScratch;
    int32_t FFrameIndex = 0;
    // What the file holds past what its header counts (Layer elements past a frame's count), in ReadLoss's
    // words; checked once every frame is read.
    std::vector<std::string> FLeftOver;
    // What the pictures of layers lost (a damaged JPEG plane), by frame; the layer being read.
    std::vector<std::pair<int32_t, std::string>> FLayerLosses;
    int32_t FLayerIndex = 0;
    // The document's size and depth, taken from frame 0; every frame must share them.
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBpp = 0;
};

TNativeLoadResult TNativeReader::Run(const TFrameLoadedEvent& onFrame, bool firstFrameOnly) {
    const int64_t start = FStream.GetPosition();
    FEnd = FStream.GetSize();
    char magic[8] = {};
    const int64_t got = FStream.Read(magic, 8);
    if (got < 5 || std::memcmp(magic, NativeMagic, 5) != 0) {
        FStream.SetPosition(start);
        if (LegacyNativeReader) return LegacyNativeReader(FDoc, FStream, onFrame, firstFrameOnly);
        RaiseUnknownFormat();
    }
    Check(got == 8);
    const int32_t major = magic[5] >= '0' && magic[5] <= '9' ? magic[5] - '0' : 0;
    if (major > 2) throw ENativeVersionError(TryLatestVerMessage());

    // The header is read whole before the document changes, so an unreadable one leaves it alone.
    TQrXmlElement root;
    ReadHeader(root);
    FHeader.Version = root.GetIntAttr("Version", NativeFormatVersion);
    FHeader.Width = root.GetIntAttr("Width", 100);
    FHeader.Height = root.GetIntAttr("Height", 100);
    FHeader.Bpp = root.GetIntAttr("Bpp", 8);
    FHeader.Count = root.GetIntAttr("Count", 0);
    FHeader.SyncPal = root.GetBoolAttr("SyncPal", false);
    FHeader.Randomized = root.GetBoolAttr("Randomized", false);
    FHeader.CompType = static_cast<uint8_t>(root.GetIntAttr("CompType", 0));
    FHeader.CompLevel = static_cast<uint8_t>(root.GetIntAttr("CompLevel", 0));
    FHeader.BGColor = root.GetIntAttr("BGColor", 0);
    FHeader.BlockWidth = root.GetIntAttr("BlockWidth", 32);
    FHeader.BlockHeight = root.GetIntAttr("BlockHeight", 32);
    FHeader.NotFillBG = root.GetBoolAttr("NotFillBG", AppSettings.NotFillBG);
    Check(FHeader.Count >= 0);

    FDoc.Clear();
    FDoc.SyncPal = FHeader.SyncPal != 0;
    FDoc.BGColor = FHeader.BGColor;
    FDoc.NotFillBG = FHeader.NotFillBG != 0;
    const TNativeLoadResult result{FHeader.CompType, FHeader.CompLevel, FHeader.Count};

    TStatusScope status(&FDoc, native::LoadingText());
    FOnFrame = onFrame;
    FFirstFrameOnly = firstFrameOnly;
    const size_t batch = static_cast<size_t>(std::max(1, UsableProcessorCount()));
    bool readWhole = true;
    for (int32_t i = 0; i < FHeader.Count; ++i) {
        FFrameIndex = i;
        try {
            try {
                ReadOneFrame(root, i);
            } catch (const EVellError&) {
                // The frames read before it are still good (unless one of their planes fails too).
                std::erase_if(FInflateJobs, [i](const TInflateJob& job) { return job.Frame >= i; });
                FinishFrames();
                FFrameIndex = i;
                throw;
            }
            FUnfinished.push_back(i);
            // Enough planes for the workers, or enough packed bytes held (each plane's are freed once in).
            int64_t packed = 0;
            for (const TInflateJob& job : FInflateJobs)
                packed += job.PackedSize;
            if (firstFrameOnly || i + 1 == FHeader.Count || FInflateJobs.size() >= batch ||
                (FInflateJobs.size() >= 2 && packed >= MaxPendingPacked))
                FinishFrames();
        } catch (const EVellError&) {
            const int32_t broken = std::min(FFrameIndex, i);
            FInflateJobs.clear();
            if (broken == 0) {
                FDoc.Clear();
                throw;
            }
            // A half-read frame would show undefined pixels: only complete frames stay.
            while (FDoc.Count() > broken)
                FDoc.DeleteFrame(FDoc.Count() - 1);
            FDoc.ReadLoss = FramesLostText(broken + 1, FHeader.Count, FHeader.Count);
            readWhole = false;
            break;
        } catch (...) {
            FInflateJobs.clear();
            FDoc.Clear();
            throw;
        }
        if (firstFrameOnly) break;
    }
    native::AddLayerLosses(FDoc, FLayerLosses);
    // Nothing follows the last block, and the root holds the frames its Count says: Frame elements past
    // it, layers past a frame's count and bytes after the blocks are what a damaged count or block size
    // left unread (a frame, a layer, an alpha plane).
    if (!firstFrameOnly && readWhole) {
        int32_t frames = FHeader.Count;
        while (const TQrXmlElement* extra = root.GetChild(frames)) {
            if (!extra->NameIs("Frame")) break;
            ++frames;
        }
        if (frames > FHeader.Count) {
            // A header that counts no frame over frames that are there has nothing to show.
            if (FDoc.Count() == 0) Broken();
            FLeftOver.insert(FLeftOver.begin(), FramesLostText(FHeader.Count + 1, frames, frames));
        }
        if (FLeftOver.empty() && FStream.GetPosition() < FEnd)
            FLeftOver.push_back(native::BytesLeftText(FEnd - FStream.GetPosition()));
        for (const std::string& loss : FLeftOver)
            FDoc.ReadLoss += (FDoc.ReadLoss.empty() ? "" : "; ") + loss;
    }
    return result;
}

void TNativeReader::FinishFrames() {
    const bool inflated = RunInflateJobs();
    const int32_t failed = inflated ? INT32_MAX : FFrameIndex;
    std::vector<int32_t> frames = std::move(FUnfinished);
    FUnfinished.clear();
    for (const int32_t index : frames)
        if (index < failed) FinishFrame(index);
    if (!inflated) {
        FFrameIndex = failed;
        std::rethrow_exception(FInflateFailure);
    }
}

void TNativeReader::FinishFrame(int32_t index) {
    FFrameIndex = index;
    TFrame* frame = FDoc.GetFrameRaw(index);
    try {
        frame->Layers->SpreadPalette();
        frame->Layers->Refresh();
    } catch (const ENativeFileBroken&) {
        throw;
    } catch (const EVellError&) {
        Broken();
    }
    FDoc.TouchFrame(frame);
    if (FOnFrame) FOnFrame(FDoc, index, FHeader.Count);
    if (!FFirstFrameOnly) DoProgress(&FDoc, static_cast<int32_t>((int64_t(index) + 1) * 100 / FHeader.Count));
}

void TNativeReader::ReadHeader(TQrXmlElement& root) {
    Check(Remaining() >= 4);
    const int32_t packedSize = FStream.ReadI32();
    Check(packedSize > 0 && packedSize <= Remaining());
    TMemoryStream text;
    text.CopyFrom(FStream, packedSize);
    try {
        DecompressStream(text, MaxNativeHeaderSize);
    } catch (const EStreamError&) {
        Broken();
    }
    root.LoadFromStream(text);
}

void TNativeReader::ReadOneFrame(const TQrXmlElement& root, int32_t index) {
    try {
        const TQrXmlElement* element = root.GetChild(index);
        Check(element && element->NameIs("Frame"));
        Spend(ObjectOverhead);
        TFrame* frame = FDoc.AddBareFrame();
        ReadFrameXml(*frame, *element);
    } catch (const ENativeFileBroken&) {
        throw;
    } catch (const EVellError&) {
        // Stream, inflate, conversion and surface errors of a frame all mean a broken file.
        Broken();
    }
}

void TNativeReader::ReadFrameXml(TFrame& frame, const TQrXmlElement& element) {
    frame.Name = element.GetAttr("Name", "");
    frame.TransColor = element.GetIntAttr("TransColor", -1);
    frame.Delay = element.GetIntAttr("Delay", 0);
    frame.Disposal = static_cast<uint8_t>(element.GetIntAttr("Disposal", 0));
    const TQrXmlElement* layers = element.FindChild("Layers");
    Check(layers != nullptr);
    LoadLayersFromXml(*frame.Layers, *layers);
}

void TNativeReader::LoadLayersFromXml(TFastLayerList& stack, const TQrXmlElement& element) {
    stack.Clear();
    const int32_t count = element.GetIntAttr("Count", 0);
    const int32_t width = element.GetIntAttr("Width", 100);
    const int32_t height = element.GetIntAttr("Height", 100);
    const int32_t bpp = element.GetIntAttr("Bpp", 8);
    Check(native::IsValidDepth(bpp) && width >= 1 && width <= MaxSide && height >= 1 && height <= MaxSide);
    const int64_t planeBytes = RowStride(width, PlaneBits(bpp)) * height;
    Check(planeBytes <= MaxPlaneBytes);
    if (FFrameIndex == 0) {
        FWidth = width;
        FHeight = height;
        FBpp = bpp;
    }
    // The document model keeps one size and depth for all frames.
    Check(width == FWidth && height == FHeight && bpp == FBpp);
    // Every layer has its Layer element and two block sizes in the file.
    Check(count >= 1 && count <= element.ChildCount() && int64_t(count) * 8 <= Remaining());
    Spend(planeBytes + RowStride(width, 1) * height + count * (planeBytes + ObjectOverhead));
    PrescanBlocks(count);

    // Sized first, a deep composite is not filled by the stack: the refresh once the planes are read draws
    // it whole where the bottom layer covers it, and it is filled below where not. At 8 bits and below the
    // fill's index depends on the table at this moment, so it is filled now.
    if (bpp > 8) SetDIBSize(*stack.Composite->Surface, width, height, bpp);
    stack.SetSize(width, height, bpp);
    TDIBSurface& composite = *stack.Composite->Surface;
    if (bpp <= 8) {
        const std::string rgb = element.GetChildText("RGB", "");
        const size_t colours = size_t(1) << bpp;
        Check(rgb.size() >= colours * 6);
        for (size_t i = 0; i < colours; ++i) {
            uint32_t value = 0;
            for (size_t d = 0; d < 6; ++d) {
                const int32_t digit = HexDigit(rgb[i * 6 + d]);
                Check(digit >= 0);
                value = (value << 4) | static_cast<uint32_t>(digit);
            }
            composite.ColorTable[i] =
                TRGBQuad{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                         static_cast<uint8_t>(value), 0};
        }
        composite.UpdatePalette();
    }
    const int32_t first = element.IndexOfChild("Layer");
    Check(first >= 0);
    for (int32_t j = 0; j < count; ++j) {
        const TQrXmlElement* child = element.GetChild(first + j);
        Check(child && child->NameIs("Layer"));
        auto layer = std::make_unique<TFastLayer>(&stack);
        TFastLayer& added = *layer;
        stack.Add(std::move(layer));
        FLayerIndex = j;
        ReadLayerXml(added, *child);
    }
    int32_t layers = count;
    while (const TQrXmlElement* extra = element.GetChild(first + layers)) {
        if (!extra->NameIs("Layer")) break;
        ++layers;
    }
    if (layers > count) FLeftOver.push_back(native::LayersLostText(count + 1, layers, layers, FFrameIndex + 1));
    TCustomLayer* bottom = nullptr;
    for (int32_t j = 0; j < stack.Count() && bottom == nullptr; ++j)
        if (stack.GetLayer(j)->Visible) bottom = stack.GetLayer(j);
    const TRect covered = bottom != nullptr ? bottom->GetBoundsRect() : TRect{};
    if (bpp > 8 && (bottom == nullptr || bottom->Mask || covered.Left > 0 || covered.Top > 0 ||
                    covered.Right < width || covered.Bottom < height))
        composite.FillRect(composite.GetBounds(), static_cast<uint32_t>(stack.Composite->GetTransColor()));
}

void TNativeReader::ReadLayerXml(TFastLayer& layer, const TQrXmlElement& element) {
    layer.Left = element.GetIntAttr("Left", 0);
    layer.Top = element.GetIntAttr("Top", 0);
    native::CheckLayerPlace(layer.Left, layer.Top, FWidth, FHeight);
    layer.Visible = element.GetBoolAttr("Visible", true);
    layer.TransColor = element.GetIntAttr("TransColor", -1);
    layer.Alpha = std::clamp(element.GetIntAttr("Alpha", 255), 0, 255);
    layer.AlphaOn = element.GetBoolAttr("AlphaOn", false);
    layer.Name = element.GetAttr("Name", "");
    layer.Lock = static_cast<TQrLayerLock>(static_cast<uint8_t>(element.GetIntAttr("Lock", 0)));

    TDIBSurface& surface = *layer.Surface;
    surface.SetSize(FWidth, FHeight, FBpp);
    ReadPixelBlock(false, surface, ReadBlockSize());
    const int64_t alphaSize = ReadBlockSize();
    if (alphaSize > 0) {
        Spend(RowStride(FWidth, 8) * FHeight);
        surface.CreateAlpha();
        ReadPixelBlock(true, *surface.AlphaPlane, alphaSize);
    }
    surface.ColorTable = layer.Owner->Composite->Surface->ColorTable;
    surface.UpdatePalette();
}

int64_t TNativeReader::ReadBlockSize() {
    Check(Remaining() >= 4);
    const int32_t size = FStream.ReadI32();
    Check(size >= 0 && size <= Remaining());
    return size;
}

TNativeReader::TPayloadShape TNativeReader::PayloadShape(bool alpha) const {
    const int32_t bits = alpha ? 8 : PlaneBits(FBpp);
    if (FHeader.BlockWidth > 0 && FHeader.BlockHeight > 0 && FHeader.CompType != 2) {
        Check(int64_t(FHeader.BlockWidth) * bits % 8 == 0);
        const TBlockGrid grid{FWidth, FHeight, FHeader.BlockWidth, FHeader.BlockHeight};
        // The first frame's first block can copy nothing before it: its pixels are in the payload.
        const int64_t firstBlock = FFrameIndex == 0 ? RowBytes(grid.W(0), bits) * grid.H(0) : 0;
        return {true, grid.Count() * 8 + firstBlock, grid.Count() * 8 + grid.LiteralBytes(bits)};
    }
    if (FHeader.Randomized) throw ENativeFileBroken(MessageText("UnknownFileFormat", "Unknown file-format"));
    const int64_t stride = RowStride(FWidth, bits);
    return {false, (FHeight - 1) * stride + RowBytes(FWidth, bits), FHeight * stride};
}

void TNativeReader::CheckPayloadSize(bool alpha, int64_t size) const {
    const uint8_t compType = FHeader.CompType;
    if (compType == 2 && !alpha) {
        Check(size > 0 && RowStride(FWidth, 24) * FHeight <= size * MaxJpegRatio + DeflateSlack);
        return;
    }
    const TPayloadShape shape = PayloadShape(alpha);
    if (compType == 0 || compType == 2)
        Check(shape.Needed <= size * MaxDeflateRatio + DeflateSlack);
    else
        Check(shape.Needed <= size);
}

void TNativeReader::PrescanBlocks(int32_t count) {
    const int64_t start = FStream.GetPosition();
    for (int32_t j = 0; j < count; ++j) {
        const int64_t image = ReadBlockSize();
        CheckPayloadSize(false, image);
        FStream.Seek(image, soCurrent);
        const int64_t alpha = ReadBlockSize();
        if (alpha > 0) CheckPayloadSize(true, alpha);
        FStream.Seek(alpha, soCurrent);
    }
    FStream.SetPosition(start);
}

void TNativeReader::ReadPixelBlock(bool alpha, TDIBSurface& plane, int64_t size) {
    CheckPayloadSize(alpha, size);
    const uint8_t compType = FHeader.CompType;
    if (compType == 2 && !alpha) {
        ReadJpegBlock(plane, size);
        return;
    }
    const TPayloadShape shape = PayloadShape(alpha);
    if ((compType == 0 || compType == 2) && !shape.BlockMode) {
        TInflateJob job;
        const auto spare = std::find_if(FSparePacked.begin(), FSparePacked.end(),
                                        [size](const auto& buffer) { return buffer.second >= size; });
        if (spare != FSparePacked.end()) {
            job.Packed = std::move(spare->first);
            job.PackedCapacity = spare->second;
            FSparePacked.erase(spare);
        } else {
            job.PackedCapacity = std::max<int64_t>(size, 1);
            job.Packed = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(job.PackedCapacity));
        }
        job.PackedSize = size;
        FStream.ReadBuffer(job.Packed.get(), size);
        // Row addresses are taken on this thread; the workers never lock an image.
        job.Top = plane.GetTopPBits();
        job.NextLine = plane.NextLine;
        job.Bits = alpha ? 8 : PlaneBits(FBpp);
        job.Largest = shape.Largest;
        job.Frame = FFrameIndex;
        FInflateJobs.push_back(std::move(job));
        return;
    }
    FScratch.Clear();
    if (size > 0) FScratch.CopyFrom(FStream, size);
    if (compType == 0 || compType == 2) DecompressStream(FScratch, shape.Largest);
    Check(FScratch.GetSize() >= shape.Needed);
    const int32_t bits = alpha ? 8 : PlaneBits(FBpp);
    if (shape.BlockMode)
        ReadBlocks(plane, bits, alpha, FScratch.GetSize());
    else
        ReadRows(plane, bits);
}

namespace {

// Lays a zlib stream made only of stored blocks (what the writer makes of noise) straight into the rows of a
// plane whose rows lie at the file's stride, top down or bottom up: one copy instead of decoding into the
// rows and turning them. False, with the rows in any state, where the stream has a compressed block, ends
// early, runs past the largest size or fails its checksum: the caller then inflates it as any stream.
bool CopyStoredRows(const uint8_t* packed, int64_t packedSize, uint8_t* top, int64_t nextLine, int32_t height,
                    int64_t stride, int64_t len, int64_t largest) {
    if (packedSize < 2 + 5 + 4 || (packed[0] & 0x0F) != 8 || (packed[0] >> 4) > 7 || (packed[1] & 0x20) != 0 ||
        ((packed[0] << 8) | packed[1]) % 31 != 0)
        return false;
    const int64_t room = std::min(largest, height * stride);
    int64_t at = 2, out = 0;
    uint32_t adler = 1;
    for (bool last = false; !last;) {
        // Each stored block begins on a byte boundary: its header's three bits, then LEN and NLEN.
        if (at + 5 > packedSize || (packed[at] & 0x06) != 0) return false;
        last = (packed[at] & 1) != 0;
        const int64_t size = packed[at + 1] | (packed[at + 2] << 8);
        if ((size ^ (packed[at + 3] | (packed[at + 4] << 8))) != 0xFFFF) return false;
        at += 5;
        if (at + size > packedSize || out + size > room) return false;
        adler = Adler32(adler, packed + at, static_cast<size_t>(size));
        for (int64_t done = 0; done < size;) {
            const int64_t y = (out + done) / stride, x = (out + done) % stride;
            const int64_t piece = std::min(size - done, stride - x);
            std::memcpy(top + y * nextLine + x, packed + at + done, static_cast<size_t>(piece));
            done += piece;
        }
        at += size;
        out += size;
    }
    if (at + 4 > packedSize || out < (height - 1) * stride + len) return false;
    const uint32_t stored = (uint32_t(packed[at]) << 24) | (uint32_t(packed[at + 1]) << 16) |
                            (uint32_t(packed[at + 2]) << 8) | uint32_t(packed[at + 3]);
    return stored == adler;
}

// A worker's buffer for planes inflated top down and then laid bottom up: reused from plane to plane.
struct TInflateScratch {
    std::unique_ptr<uint8_t[]> Data;
    int64_t Capacity = 0;
};

// Planes up to this size are inflated into the worker's buffer and copied bottom up into their rows; larger
// ones are inflated into their rows and turned there, so no copy of a huge plane is made.
constexpr int64_t MaxScratchPlane = int64_t(64) << 20;

// Inflates a plane's payload into its rows: the file's rows are padded to stride, the last one may
// stop at its pixels. Data that end early, run past the largest size or do not inflate break the file.
void InflateRows(libdeflate_decompressor* whole, TInflateScratch& scratch, const uint8_t* packed,
                 int64_t packedSize, uint8_t* top, int64_t nextLine, int32_t width, int32_t height, int32_t bits,
                 int64_t largest) {
    const int64_t stride = RowStride(width, bits);
    const int64_t len = RowBytes(width, bits);
    if (whole != nullptr && height > 0 && (nextLine == stride || nextLine == -stride)) {
        // The plane's rows lie end to end at the file's stride: the stream is inflated in one call (some
        // times faster than inflating it row by row), straight into them where the plane is stored top down.
        uint8_t* first = nextLine > 0 ? top : top + (height - 1) * nextLine;
        const int64_t room = std::min(largest, height * stride);
        const bool viaScratch = nextLine < 0 && room <= MaxScratchPlane;
        if (!CopyStoredRows(packed, packedSize, top, nextLine, height, stride, len, largest)) {
            uint8_t* into = first;
            if (viaScratch) {
                if (scratch.Capacity < room) {
                    scratch.Data = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(room));
                    scratch.Capacity = room;
                }
                into = scratch.Data.get();
            }
            size_t used = 0, got = 0;
            if (libdeflate_zlib_decompress_ex(whole, packed, static_cast<size_t>(packedSize), into,
                                              static_cast<size_t>(room), &used, &got) != LIBDEFLATE_SUCCESS ||
                static_cast<int64_t>(got) < (height - 1) * stride + len)
                native::RaiseFileBroken();
            if (viaScratch) {
                for (int32_t y = 0; y < height; ++y)
                    std::memcpy(top + y * nextLine, into + y * stride,
                                static_cast<size_t>(std::min<int64_t>(stride, static_cast<int64_t>(got) - y * stride)));
            } else if (nextLine < 0) {
                std::vector<uint8_t> swap(static_cast<size_t>(stride));
                for (int32_t y = 0, z = height - 1; y < z; ++y, --z) {
                    uint8_t* a = first + y * stride;
                    uint8_t* b = first + z * stride;
                    std::memcpy(swap.data(), a, static_cast<size_t>(stride));
                    std::memcpy(a, b, static_cast<size_t>(stride));
                    std::memcpy(b, swap.data(), static_cast<size_t>(stride));
                }
            }
        }
        // The padding past each row's pixels left clear, whatever the file's padding holds.
        if (stride > len)
            for (int32_t y = 0; y < height; ++y)
                std::memset(first + y * stride + len, 0, static_cast<size_t>(stride - len));
        return;
    }
    uint8_t discard[4096];
    z_stream z{};
    if (inflateInit(&z) != Z_OK) native::RaiseFileBroken();
    z.next_in = const_cast<Bytef*>(packed);
    z.avail_in = static_cast<uInt>(packedSize);
    int rc = Z_OK;
    bool ok = true;
    // Fills count bytes at out (nullptr: thrown away); false when the stream ended or failed first.
    auto fill = [&](uint8_t* out, int64_t count) {
        while (count > 0) {
            const uInt room =
                static_cast<uInt>(std::min<int64_t>(count, out ? count : int64_t(sizeof discard)));
            z.next_out = out ? out : discard;
            z.avail_out = room;
            rc = inflate(&z, Z_NO_FLUSH);
            const uInt got = room - z.avail_out;
            count -= got;
            if (out) out += got;
            if (rc == Z_STREAM_END) return count == 0;
            if (rc != Z_OK || (got == 0 && z.avail_in == 0)) return false;
        }
        return true;
    };
    for (int32_t y = 0; y < height && ok; ++y) {
        ok = fill(top + y * nextLine, len);
        if (ok && y + 1 < height && stride > len) ok = fill(nullptr, stride - len);
    }
    // The rest of the stream, up to the largest size the plane allows.
    while (ok && rc != Z_STREAM_END) {
        z.next_out = discard;
        z.avail_out = sizeof discard;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) ok = false;
        if (rc == Z_OK && z.avail_out == sizeof discard && z.avail_in == 0) ok = false;
        if (static_cast<int64_t>(z.total_out) > largest) ok = false;
    }
    inflateEnd(&z);
    if (!ok) native::RaiseFileBroken();
}

} // namespace

bool TNativeReader::RunInflateJobs() {
    std::vector<TInflateJob> jobs = std::move(FInflateJobs);
    FInflateJobs.clear();
    if (jobs.empty()) return true;
    std::atomic<size_t> taken{0};
    std::exception_ptr failure;
    int32_t failedFrame = INT32_MAX;
    std::mutex failureLock;
    const int32_t width = FWidth, height = FHeight;
    auto work = [&] {
        // Null where it cannot be had: the planes are then inflated row by row.
        const std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> whole(
            libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
        TInflateScratch scratch;
        for (size_t i; (i = taken.fetch_add(1)) < jobs.size();) {
            TInflateJob& job = jobs[i];
            try {
                InflateRows(whole.get(), scratch, job.Packed.get(), job.PackedSize, job.Top, job.NextLine, width,
                            height, job.Bits, job.Largest);
            } catch (...) {
                std::lock_guard<std::mutex> guard(failureLock);
                if (job.Frame < failedFrame) {
                    failedFrame = job.Frame;
                    failure = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> pool;
    const size_t threads = std::min<size_t>(size_t(UsableProcessorCount()), jobs.size());
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    // Only this round's buffers are kept: those the planes did not take were too small for them.
    FSparePacked.clear();
    for (TInflateJob& job : jobs)
        FSparePacked.emplace_back(std::move(job.Packed), job.PackedCapacity);
    if (!failure) return true;
    FFrameIndex = failedFrame;
    FInflateFailure = failure;
    return false;
}

void TNativeReader::ReadJpegBlock(TDIBSurface& plane, int64_t size) {
    Check(size > 0 && (FBpp == 24 || FBpp == 32));
    FScratch.Clear();
    FScratch.CopyFrom(FStream, size);
    int32_t width = 0, height = 0;
    Check(JpegFrameSize(FScratch.Memory(), size, width, height) && width == FWidth && height == FHeight);
    TDIBSurface decoded;
    const std::string loss = DecodeJpeg(FScratch.Memory(), size, decoded);
    Check(decoded.Width == FWidth && decoded.Height == FHeight);
    if (FBpp == 32) decoded.SetBitCount(32);
    plane.CopyFrom(decoded);
    if (!loss.empty())
        FLayerLosses.emplace_back(FFrameIndex, native::LayerLossText(FFrameIndex + 1, FLayerIndex + 1, loss));
}

void TNativeReader::ReadRows(TDIBSurface& plane, int32_t bits) {
    const int64_t stride = RowStride(FWidth, bits);
    const int64_t len = RowBytes(FWidth, bits);
    const uint8_t* source = FScratch.Memory();
    // One pin for the whole plane: the row accessor locks per call.
    uint8_t* top = plane.GetTopPBits();
    for (int32_t y = 0; y < FHeight; ++y)
        std::memcpy(top + y * plane.NextLine, source + y * stride, static_cast<size_t>(len));
}

void TNativeReader::ReadBlocks(TDIBSurface& plane, int32_t bits, bool alpha, int64_t size) {
    native::DecodeBlocks(
        plane, FWidth, FHeight, FHeader.BlockWidth, FHeader.BlockHeight, bits, FScratch.Memory(), size,
        FHeader.Randomized, FCode,
        [&](int32_t frame, int32_t layer) -> TDIB& { return ReferencedPlane(frame, layer, alpha); });
}

TDIBSurface& TNativeReader::ReferencedPlane(int64_t frame, int64_t layer, bool alpha) {
    Check(frame < FFrameIndex);
    TFrame* source = FDoc.GetFrameRaw(static_cast<int32_t>(frame));
    Check(source != nullptr && layer >= 0 && layer < source->Layers->Count());
    TCustomLayer* sourceLayer = source->Layers->GetLayer(static_cast<int32_t>(layer));
    Check(sourceLayer->IsPixelLayer());
    TDIBSurface* plane = sourceLayer->GetSurface();
    if (alpha) plane = plane->AlphaPlane.get();
    Check(plane != nullptr && plane->Width == FWidth && plane->Height == FHeight);
    return *plane;
}

// ---- writer

class TNativeWriter {
public:
    TNativeWriter(TFrameList& doc, const TNativeBlockLayout& layout) : FDoc(doc), FLayout(layout) {}
    void Run(TStream& stream);

private:
    void WriteFrameXml(TFrame& frame, TQrXmlElement& element);
    void SaveLayersToXml(TFastLayerList& stack, TQrXmlElement& element);
    void WriteLayerXml(TFastLayerList& stack, TFastLayer& layer, TQrXmlElement& element, int32_t layerIndex);
    void WritePixelBlock(TDIBSurface* plane, bool alpha, int32_t layerIndex);
    void WriteBlocks(TDIBSurface& plane, int32_t bits, bool alpha, int32_t layerIndex);
    TDIBSurface* PlaneOf(int32_t frame, int32_t layerIndex, bool alpha);

    // Row-mode planes are deflated after the header is written, several at once, straight from their
    // rows; each job keeps its place in the file.
    struct TRowJob {
        const uint8_t* Top = nullptr;
        int64_t NextLine = 0;
        int32_t Width = 0;
        int32_t Height = 0;
        int32_t Bits = 0;
        std::unique_ptr<uint8_t[]> Packed;
        int64_t PackedSize = 0;
        int64_t PackedCapacity = 0;
    };
    void WriteRowJobs(TStream& stream);

    TFrameList& FDoc;
    TNativeBlockLayout FLayout;
    TMemoryStream FScratch;
    int32_t FFrameIndex = 0;
    // In file order: a row job's index, or -1 - the index of a block payload in FBlockPayloads.
    std::vector<int64_t> FOrder;
    std::vector<TRowJob> FRowJobs;
    std::vector<std::vector<uint8_t>> FBlockPayloads;
    // The frame-sized copies written for layers of another size, kept until their rows are deflated. Blocks
    // never refer to them: a later frame compares with the layer itself, whose size then differs.
    std::vector<std::unique_ptr<TDIBSurface>> FFitted;
};

namespace {

// A file keeps no size of its own for a layer: every layer is read at its frame's size. A layer of another
// size is written as its frame shows it: the pixels that lie inside the frame stay where they are, the
// layer moves no further left or up than the frame's corner, and what it does not cover takes its
// transparent colour (alpha 0), as a layer that grows does.
std::unique_ptr<TDIBSurface> FitLayerToFrame(TFastLayer& layer, int32_t width, int32_t height, int32_t& left,
                                             int32_t& top) {
    TDIBSurface& source = *layer.Surface;
    left = std::max(layer.Left, 0);
    top = std::max(layer.Top, 0);
    const int32_t dx = layer.Left - left, dy = layer.Top - top;
    auto fitted = std::make_unique<TDIBSurface>();
    fitted->SetSwappable(false);
    fitted->SetSize(width, height, GetDIBColorDepth(source));
    fitted->ColorTable = source.ColorTable;
    fitted->UpdatePalette();
    fitted->FillRect(fitted->GetBounds(), static_cast<uint32_t>(layer.GetTransColor()));
    fitted->DrawWhole(dx, dy, source);
    if (source.AlphaPlane) {
        fitted->CreateAlpha();
        fitted->AlphaPlane->FillRect(fitted->AlphaPlane->GetBounds(), 0);
        fitted->AlphaPlane->DrawWhole(dx, dy, *source.AlphaPlane);
    }
    return fitted;
}

// The level the row planes are deflated at. Measured against zlib's fastest level (size of the input, speed
// on one core): on 1024 x 1024 grey grain at 8 bits zlib gives 78 % at 33 MB/s, levels 1, 2 and 4 87 %,
// 84 % and 84 % at 75, 47 and 48 MB/s; on 24-bit grain zlib 96.6 % at 40 MB/s, level 4 99.4 % at 56 MB/s;
// on the frames of a drawn animation zlib 2.4 % at 740 MB/s, levels 1, 2 and 4 9.5 %, 8.5 % and 2.1 % at
// 520, 270 and 680 MB/s; on screenshots and photographs zlib 5.3 % at 290 MB/s, level 4 4.9 % at 365 MB/s.
// Level 4 is never much larger and mostly faster; the lower levels lose the matches drawn frames have.
constexpr int NativeDeflateLevel = 4;
// Grain and photographs, which deflate to more than half their size at best, are deflated at level 1: on
// 1024 x 1024 grey grain 87 % instead of 84 % in two thirds of the time, on a photograph 89 % instead of 87 %.
// A plane of at least SampledPlane bytes is judged by SampleCount samples of SampleBytes, from rows spread
// over it, at level 1.
constexpr int NativeGrainLevel = 1;
constexpr int64_t SampledPlane = int64_t(512) << 10;
constexpr int64_t SampleBytes = int64_t(16) << 10;
constexpr int64_t SampleCount = 4;
// A sampled plane none of whose samples deflate shrinks by an eighth (grain, noise) is stored without
// deflating it: writing and reading the plane are then copies instead of deflate's slowest work, for a
// file that grows by about an eighth (100 grainy grey frames of 1024 x 1024: 105 MB instead of 92 MB,
// saved in under half the time).
constexpr int64_t StoreSampleNumerator = 7, StoreSampleDenominator = 8;
// A plane that deflates to more than this share of its size (noise, grain) is stored: the file grows by
// less than the share, and reading it is a copy instead of decoding every byte.
constexpr int64_t StoreAboveNumerator = 31, StoreAboveDenominator = 32;
// Planes up to this size are deflated in one call from a copy of their rows laid out as the file has
// them; larger ones are deflated row by row, so that no copy of a huge plane is made.
constexpr int64_t MaxWholePlane = int64_t(64) << 20;

// The file's padded rows of a plane, top down: the bytes every row deflater compresses.
void CopyFileRows(const uint8_t* top, int64_t nextLine, int32_t height, int64_t stride, int64_t len,
                  uint8_t* to) {
    for (int32_t y = 0; y < height; ++y, to += stride) {
        std::memcpy(to, top + y * nextLine, static_cast<size_t>(len));
        // Whatever the plane holds past its pixels, the file's padding is zero.
        if (stride > len) std::memset(to + len, 0, static_cast<size_t>(stride - len));
    }
}

// Deflates a huge plane's rows, each padded to the file's stride, as one zlib stream without copying it.
void DeflateRowsStreamed(const uint8_t* top, int64_t nextLine, int32_t width, int32_t height, int32_t bits,
                         std::unique_ptr<uint8_t[]>& out, int64_t& outSize, int64_t& outCapacity) {
    const int64_t stride = RowStride(width, bits);
    const int64_t len = RowBytes(width, bits);
    const std::vector<uint8_t> pad(static_cast<size_t>(stride - len + 1), 0);
    // A raw deflate between the zlib header and trailer written here, with the faster checksum.
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZCompressionError("deflateInit failed");
    const int64_t bound = static_cast<int64_t>(deflateBound(&z, static_cast<uLong>(stride * height))) + 6;
    if (outCapacity < bound) {
        out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bound));
        outCapacity = bound;
    }
    out[0] = 0x78;
    out[1] = 0x01;
    z.next_out = out.get() + 2;
    z.avail_out = static_cast<uInt>(std::min<int64_t>(bound - 6, UINT32_MAX));
    uint32_t adler = 1;
    int rc = Z_OK;
    for (int32_t y = 0; y < height; ++y) {
        const bool last = y + 1 == height;
        const uint8_t* row = top + y * nextLine;
        adler = Adler32(adler, row, static_cast<size_t>(len));
        z.next_in = const_cast<Bytef*>(row);
        z.avail_in = static_cast<uInt>(len);
        rc = deflate(&z, Z_NO_FLUSH);
        if (rc == Z_OK && stride > len) {
            adler = Adler32(adler, pad.data(), static_cast<size_t>(stride - len));
            z.next_in = const_cast<Bytef*>(pad.data());
            z.avail_in = static_cast<uInt>(stride - len);
            rc = deflate(&z, Z_NO_FLUSH);
        }
        if (rc != Z_OK || z.avail_in != 0) break;
        if (last) rc = deflate(&z, Z_FINISH);
    }
    const int64_t produced = 2 + static_cast<int64_t>(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw EZCompressionError("deflate failed");
    for (int shift = 24; shift >= 0; shift -= 8)
        out[static_cast<size_t>(produced + 3 - shift / 8)] = uint8_t(adler >> shift);
    outSize = produced + 4;
}

// What one writing thread keeps from plane to plane: its compressor and the buffer its planes' rows are
// laid out in.
class TPlaneDeflater {
public:
    // Deflates a plane's rows, each padded to the file's stride, as one zlib stream into out, which is
    // kept where it is large enough.
    void Deflate(const uint8_t* top, int64_t nextLine, int32_t width, int32_t height, int32_t bits,
                 std::unique_ptr<uint8_t[]>& out, int64_t& outSize, int64_t& outCapacity) {
        const int64_t stride = RowStride(width, bits);
        const int64_t len = RowBytes(width, bits);
        const int64_t size = stride * height;
        if (size > MaxWholePlane) {
            DeflateRowsStreamed(top, nextLine, width, height, bits, out, outSize, outCapacity);
            return;
        }
        if (!FCompressor) {
            FCompressor.reset(libdeflate_alloc_compressor(NativeDeflateLevel));
            FGrain.reset(libdeflate_alloc_compressor(NativeGrainLevel));
            if (!FCompressor || !FGrain) throw EZCompressionError("deflate failed");
        }
        const uint8_t* rows = top;
        if (nextLine != stride || stride != len) {
            if (FRowsCapacity < size) {
                FRows = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(size, 1)));
                FRowsCapacity = size;
            }
            CopyFileRows(top, nextLine, height, stride, len, FRows.get());
            rows = FRows.get();
        }
        const int64_t bound =
            static_cast<int64_t>(libdeflate_zlib_compress_bound(FCompressor.get(), static_cast<size_t>(size)));
        if (outCapacity < bound) {
            out = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bound));
            outCapacity = bound;
        }
        libdeflate_compressor* compressor = FCompressor.get();
        if (size >= SampledPlane) {
            int64_t sampled = 0, packed = 0;
            bool shrinks = false;
            for (int64_t k = 1; k <= SampleCount; ++k) {
                const int64_t from = size * k / (SampleCount + 1) / stride * stride;
                const int64_t sample = std::min(SampleBytes, size - from);
                size_t n = libdeflate_zlib_compress(FGrain.get(), rows + from, static_cast<size_t>(sample), out.get(),
                                                    static_cast<size_t>(outCapacity));
                if (n == 0) n = static_cast<size_t>(sample);
                shrinks = shrinks || static_cast<int64_t>(n) * StoreSampleDenominator <= sample * StoreSampleNumerator;
                sampled += sample;
                packed += static_cast<int64_t>(n);
            }
            if (!shrinks) {
                Store(rows, size, out, outSize, outCapacity);
                return;
            }
            if (packed * 2 > sampled) compressor = FGrain.get();
        }
        outSize = static_cast<int64_t>(libdeflate_zlib_compress(compressor, rows, static_cast<size_t>(size), out.get(),
                                                                static_cast<size_t>(outCapacity)));
        if (outSize == 0) throw EZCompressionError("deflate failed");
        if (outSize * StoreAboveDenominator > size * StoreAboveNumerator) Store(rows, size, out, outSize, outCapacity);
    }

private:
    // The rows as stored blocks of one zlib stream.
    void Store(const uint8_t* rows, int64_t size, std::unique_ptr<uint8_t[]>& out, int64_t& outSize,
               int64_t outCapacity) {
        if (!FStorer) {
            FStorer.reset(libdeflate_alloc_compressor(0));
            if (!FStorer) throw EZCompressionError("deflate failed");
        }
        const size_t stored = libdeflate_zlib_compress(FStorer.get(), rows, static_cast<size_t>(size), out.get(),
                                                       static_cast<size_t>(outCapacity));
        if (stored == 0) throw EZCompressionError("deflate failed");
        outSize = static_cast<int64_t>(stored);
    }

private:
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> FCompressor{
        nullptr, &libdeflate_free_compressor};
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> FGrain{
        nullptr, &libdeflate_free_compressor};
    // Level 0: stored blocks.
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> FStorer{
        nullptr, &libdeflate_free_compressor};
    std::unique_ptr<uint8_t[]> FRows;
    int64_t FRowsCapacity = 0;
};

} // namespace

void TNativeWriter::Run(TStream& stream) {
    TStatusScope status(&FDoc, native::SavingText());
    const bool blockMode = FLayout.BlockWidth > 0 && FLayout.BlockHeight > 0;
    TVellHeader header = FillHeader(FDoc);
    if (blockMode) {
        header.BlockWidth = FLayout.BlockWidth;
        header.BlockHeight = FLayout.BlockHeight;
        header.Randomized = FLayout.Randomized;
    }
    TQrXmlElement root;
    root.Name = "Frames";
    root.SetIntAttr("Version", header.Version);
    root.SetIntAttr("Width", header.Width);
    root.SetIntAttr("Height", header.Height);
    root.SetIntAttr("Bpp", header.Bpp);
    root.SetIntAttr("Count", header.Count);
    root.SetBoolAttr("SyncPal", header.SyncPal);
    root.SetBoolAttr("Randomized", header.Randomized);
    root.SetIntAttr("CompType", header.CompType);
    root.SetIntAttr("CompLevel", header.CompLevel);
    root.SetIntAttr("BGColor", header.BGColor);
    root.SetIntAttr("BlockWidth", header.BlockWidth);
    root.SetIntAttr("BlockHeight", header.BlockHeight);
    root.SetBoolAttr("NotFillBG", header.NotFillBG);

    for (int32_t i = 0; i < FDoc.Count(); ++i) {
        FFrameIndex = i;
        WriteFrameXml(*FDoc.GetFrameRaw(i), *root.AddChild("Frame"));
        DoProgress(&FDoc, static_cast<int32_t>((int64_t(i) + 1) * 100 / FDoc.Count()));
    }
    TMemoryStream text;
    root.SaveToStream(text);
    CompressStream(text);
    stream.WriteBuffer(NativeMagic, 8);
    stream.WriteI32(static_cast<int32_t>(text.GetSize()));
    stream.WriteBuffer(text.Memory(), text.GetSize());
    WriteRowJobs(stream);
}

void TNativeWriter::WriteFrameXml(TFrame& frame, TQrXmlElement& element) {
    element.SetAttr("Name", frame.Name);
    element.SetIntAttr("TransColor", frame.TransColor);
    element.SetIntAttr("Delay", frame.Delay);
    element.SetIntAttr("Disposal", frame.Disposal);
    SaveLayersToXml(*frame.Layers, *element.AddChild("Layers"));
}

void TNativeWriter::SaveLayersToXml(TFastLayerList& stack, TQrXmlElement& element) {
    const std::vector<TFastLayer*> layers = SavedLayers(stack);
    const int32_t bpp = stack.GetBpp();
    element.SetIntAttr("Count", static_cast<int32_t>(layers.size()));
    element.SetIntAttr("Width", stack.GetWidth());
    element.SetIntAttr("Height", stack.GetHeight());
    element.SetIntAttr("Bpp", bpp);
    if (bpp <= 8) {
        static const char digits[] = "0123456789ABCDEF";
        const TColorTable& table = stack.Composite->Surface->ColorTable;
        std::string rgb;
        rgb.reserve(size_t(6) << bpp);
        for (size_t i = 0; i < (size_t(1) << bpp); ++i)
            for (uint8_t channel : {table[i].rgbBlue, table[i].rgbGreen, table[i].rgbRed}) {
                rgb += digits[channel >> 4];
                rgb += digits[channel & 15];
            }
        element.AddTextChild("RGB", rgb);
    }
    for (size_t j = 0; j < layers.size(); ++j)
        WriteLayerXml(stack, *layers[j], *element.AddChild("Layer"), static_cast<int32_t>(j));
}

void TNativeWriter::WriteLayerXml(TFastLayerList& stack, TFastLayer& layer, TQrXmlElement& element,
                                  int32_t layerIndex) {
    TDIBSurface* surface = layer.Surface.get();
    int32_t left = layer.Left, top = layer.Top;
    if (!surface->GetEmpty() && (surface->Width != stack.GetWidth() || surface->Height != stack.GetHeight())) {
        auto fitted = FitLayerToFrame(layer, stack.GetWidth(), stack.GetHeight(), left, top);
        surface = fitted.get();
        FFitted.push_back(std::move(fitted));
    }
    element.SetIntAttr("Left", left);
    element.SetIntAttr("Top", top);
    element.SetBoolAttr("Visible", layer.Visible);
    element.SetIntAttr("TransColor", layer.TransColor);
    element.SetIntAttr("Alpha", layer.Alpha);
    element.SetBoolAttr("AlphaOn", layer.AlphaOn);
    element.SetAttr("Name", layer.Name);
    element.SetIntAttr("Lock", layer.Lock);
    WritePixelBlock(surface, false, layerIndex);
    WritePixelBlock(surface->AlphaPlane.get(), true, layerIndex);
}

void TNativeWriter::WritePixelBlock(TDIBSurface* plane, bool alpha, int32_t layerIndex) {
    if (!plane || plane->GetEmpty()) {
        FOrder.push_back(-1 - static_cast<int64_t>(FBlockPayloads.size()));
        FBlockPayloads.emplace_back();
        return;
    }
    const int32_t bits = alpha ? 8 : plane->BitCount;
    if (FLayout.BlockWidth > 0 && FLayout.BlockHeight > 0) {
        // Blocks refer to earlier frames' planes: built here, in order.
        FScratch.Clear();
        WriteBlocks(*plane, bits, alpha, layerIndex);
        CompressStream(FScratch);
        FOrder.push_back(-1 - static_cast<int64_t>(FBlockPayloads.size()));
        FBlockPayloads.emplace_back(std::move(FScratch.Data()));
        FScratch.Clear();
        return;
    }
    TRowJob job;
    // Row addresses are taken here, on the calling thread, so the workers never lock an image.
    job.Top = plane->GetTopPBitsReadOnly();
    job.NextLine = plane->NextLine;
    job.Width = plane->Width;
    job.Height = plane->Height;
    job.Bits = bits;
    FOrder.push_back(static_cast<int64_t>(FRowJobs.size()));
    FRowJobs.push_back(std::move(job));
}

void TNativeWriter::WriteRowJobs(TStream& stream) {
    auto writeOne = [&stream](const uint8_t* payload, int64_t size) {
        // Block sizes are 32-bit in the file.
        if (size > INT32_MAX) throw EWriteError("Pixel block too large");
        stream.WriteI32(static_cast<int32_t>(size));
        if (size > 0) stream.WriteBuffer(payload, size);
    };
    const size_t threads = std::max<size_t>(1, std::min<size_t>(size_t(UsableProcessorCount()), 16));
    // One per thread, kept for all planes.
    std::vector<TPlaneDeflater> deflaters(threads);
    // The output buffers of written planes, handed to later ones.
    std::vector<std::pair<std::unique_ptr<uint8_t[]>, int64_t>> spare;
    // A window of jobs is deflated at once, then written in order, so memory stays bounded.
    const size_t window = threads * 2;
    size_t next = 0;
    while (next < FOrder.size()) {
        std::vector<size_t> batch;
        for (size_t k = next; k < FOrder.size() && batch.size() < window; ++k)
            if (FOrder[k] >= 0) batch.push_back(static_cast<size_t>(FOrder[k]));
        for (size_t i = 0; i < batch.size() && !spare.empty(); ++i) {
            TRowJob& job = FRowJobs[batch[i]];
            job.Packed = std::move(spare.back().first);
            job.PackedCapacity = spare.back().second;
            spare.pop_back();
        }
        std::atomic<size_t> taken{0};
        std::exception_ptr failure;
        std::mutex failureLock;
        auto work = [&](TPlaneDeflater& deflater) {
            for (size_t i; (i = taken.fetch_add(1)) < batch.size();) {
                TRowJob& job = FRowJobs[batch[i]];
                try {
                    deflater.Deflate(job.Top, job.NextLine, job.Width, job.Height, job.Bits, job.Packed,
                                     job.PackedSize, job.PackedCapacity);
                } catch (...) {
                    std::lock_guard<std::mutex> guard(failureLock);
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> pool;
        for (size_t t = 1; t < std::min(threads, batch.size()); ++t)
            pool.emplace_back(work, std::ref(deflaters[t]));
        work(deflaters[0]);
        for (std::thread& t : pool)
            t.join();
        if (failure) std::rethrow_exception(failure);
        // Write everything up to and including the batch's last job.
        size_t written = 0;
        while (next < FOrder.size()) {
            const int64_t at = FOrder[next];
            if (at >= 0) {
                if (written == batch.size()) break;
                TRowJob& job = FRowJobs[static_cast<size_t>(at)];
                writeOne(job.Packed.get(), job.PackedSize);
                spare.emplace_back(std::move(job.Packed), job.PackedCapacity);
                job.PackedCapacity = 0;
                ++written;
            } else {
                std::vector<uint8_t>& payload = FBlockPayloads[static_cast<size_t>(-1 - at)];
                writeOne(payload.data(), static_cast<int64_t>(payload.size()));
                std::vector<uint8_t>().swap(payload);
            }
            ++next;
        }
    }
}

TDIBSurface* TNativeWriter::PlaneOf(int32_t frame, int32_t layerIndex, bool alpha) {
    TFrame* source = FDoc.GetFrameRaw(frame);
    if (!source) return nullptr;
    const std::vector<TFastLayer*> layers = SavedLayers(*source->Layers);
    if (layerIndex >= static_cast<int32_t>(layers.size())) return nullptr;
    TDIBSurface* plane = layers[static_cast<size_t>(layerIndex)]->Surface.get();
    return alpha ? plane->AlphaPlane.get() : plane;
}

void TNativeWriter::WriteBlocks(TDIBSurface& plane, int32_t bits, bool alpha, int32_t layerIndex) {
    if (int64_t(FLayout.BlockWidth) * bits % 8 != 0)
        throw EInvalidGraphicOperation("Block width must cover whole bytes");
    const TBlockGrid grid{plane.Width, plane.Height, FLayout.BlockWidth, FLayout.BlockHeight};
    const int64_t count = grid.Count();
    std::vector<std::pair<int32_t, int32_t>> table(static_cast<size_t>(count));
    std::vector<uint8_t> literals;
    std::unordered_map<uint64_t, std::vector<int32_t>> seen;
    TDIBSurface* previous = FFrameIndex > 0 ? PlaneOf(FFrameIndex - 1, layerIndex, alpha) : nullptr;
    if (previous && (previous->Width != plane.Width || previous->Height != plane.Height)) previous = nullptr;
    for (int64_t b = 0; b < count; ++b) {
        const int32_t x = grid.X(b), y = grid.Y(b), w = grid.W(b), h = grid.H(b);
        auto& entry = table[static_cast<size_t>(b)];
        if (previous && SameBlockBytes(plane, x, y, *previous, x, y, w, h, bits)) {
            entry = {FFrameIndex - 1, layerIndex};
            continue;
        }
        std::vector<int32_t>& same = seen[HashBlock(plane, x, y, w, h, bits)];
        auto match = std::find_if(same.begin(), same.end(), [&](int32_t k) {
            return grid.W(k) == w && grid.H(k) == h &&
                   SameBlockBytes(plane, x, y, plane, grid.X(k), grid.Y(k), w, h, bits);
        });
        if (match != same.end()) {
            entry = {-2, *match};
            continue;
        }
        entry = {-1, 0};
        same.push_back(static_cast<int32_t>(b));
        const int64_t len = RowBytes(w, bits);
        for (int32_t r = 0; r < h; ++r) {
            const uint8_t* row = plane.GetScanLineReadOnly(y + r) + int64_t(x) * bits / 8;
            literals.insert(literals.end(), row, row + len);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> stored = table;
    if (FLayout.Randomized) {
        TQrRandom random(static_cast<uint32_t>(FLayout.Code));
        random.Reset(static_cast<int32_t>(count));
        for (int64_t i = 0; i < count; ++i)
            stored[static_cast<size_t>(i)] = table[static_cast<size_t>(random.Next())];
    }
    for (const auto& [a, k] : stored) {
        FScratch.WriteI32(a);
        FScratch.WriteI32(k);
    }
    FScratch.WriteBuffer(literals.data(), static_cast<int64_t>(literals.size()));
}

} // namespace

namespace native {

void RaiseFileBroken() {
    throw ENativeFileBroken(FileBrokenMessage());
}

void Check(bool ok) {
    if (!ok) RaiseFileBroken();
}

void CheckLayerPlace(int32_t left, int32_t top, int32_t width, int32_t height) {
    constexpr int64_t most = std::numeric_limits<int32_t>::max();
    const auto fits = [&](int64_t at, int64_t size) { return at - size >= -most && at + size <= most; };
    if (fits(left, width) && fits(top, height)) return;
    throw ENativeFileBroken(
        FileBrokenMessage() + " " +
        Format(MessageText("LayerPlaceBroken", "A layer of %d x %d pixels lies at %d, %d, beyond the coordinates "
                                               "an image can use.")
                   .c_str(),
               width, height, left, top));
}

bool IsValidDepth(int32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

int32_t PlaneBits(int32_t depth) {
    return depth == 15 ? 16 : depth;
}

int64_t RowStride(int64_t width, int32_t bits) {
    return (width * bits + 31) / 32 * 4;
}

int64_t RowBytes(int64_t width, int32_t bits) {
    return (width * bits + 7) / 8;
}

void DecodeBlocks(TDIB& plane, int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight,
                  int32_t bits, const uint8_t* data, int64_t size, bool randomized, uint32_t code,
                  const std::function<TDIB&(int32_t frame, int32_t layer)>& referenced) {
    const TBlockGrid grid{width, height, blockWidth, blockHeight};
    const int64_t count = grid.Count();
    auto entryAt = [&](int64_t i) {
        uint32_t a, b;
        std::memcpy(&a, data + i * 8, 4);
        std::memcpy(&b, data + i * 8 + 4, 4);
        return std::pair<int32_t, int32_t>(static_cast<int32_t>(a), static_cast<int32_t>(b));
    };
    std::vector<std::pair<int32_t, int32_t>> table(static_cast<size_t>(count));
    if (randomized) {
        // Stored entry i belongs at the position the seeded generator draws i-th.
        TQrRandom random(code);
        random.Reset(static_cast<int32_t>(count));
        for (int64_t i = 0; i < count; ++i)
            table[static_cast<size_t>(random.Next())] = entryAt(i);
    } else {
        for (int64_t i = 0; i < count; ++i)
            table[static_cast<size_t>(i)] = entryAt(i);
    }
    int64_t literal = count * 8;
    for (int64_t b = 0; b < count; ++b) {
        const int32_t x = grid.X(b), y = grid.Y(b), w = grid.W(b), h = grid.H(b);
        const auto [a, k] = table[static_cast<size_t>(b)];
        if (a == -1) {
            const int64_t len = RowBytes(w, bits);
            Check(literal + len * h <= size);
            for (int32_t r = 0; r < h; ++r)
                std::memcpy(plane.GetScanLine(y + r) + int64_t(x) * bits / 8, data + literal + r * len,
                            static_cast<size_t>(len));
            literal += len * h;
        } else if (a == -2) {
            // Only earlier blocks of the same clipped size: later ones are not decoded yet.
            Check(k >= 0 && k < b && grid.W(k) == w && grid.H(k) == h);
            CopyBlockRect(plane, x, y, plane, grid.X(k), grid.Y(k), w, h, bits);
        } else if (a >= 0) {
            CopyBlockRect(plane, x, y, referenced(a, k), x, y, w, h, bits);
        } else {
            RaiseFileBroken();
        }
    }
}

std::vector<TFastLayer*> SavedLayers(TFastLayerList& stack) {
    std::vector<TFastLayer*> layers;
    for (int32_t i = 0; i < stack.Count(); ++i) {
        TCustomLayer* layer = stack.GetLayer(i);
        if (!layer->Temporary && layer->IsPixelLayer()) layers.push_back(static_cast<TFastLayer*>(layer));
    }
    return layers;
}

std::string LoadingText() {
    return MessageText("Loading", "Loading...");
}

std::string SavingText() {
    return MessageText("Saving", "Saving...");
}

std::string BytesLeftText(int64_t bytes) {
    return Format(MessageText("NativeBytesLeft",
                              "%s bytes follow the file's last block: what they hold (a frame, a layer or an "
                              "alpha plane) could not be read")
                      .c_str(),
                  std::to_string(bytes).c_str());
}

std::string LayersLostText(int32_t first, int32_t last, int32_t count, int32_t frame) {
    return Format(MessageText("LayersLost", "layers %d-%d of %d of frame %d could not be read").c_str(), first,
                  last, count, frame);
}

std::string LayerLossText(int32_t frame, int32_t layer, const std::string& loss) {
    return Format(MessageText("LayerImageLoss", "frame %d, layer %d: %s").c_str(), frame, layer, loss.c_str());
}

void AddLayerLosses(TFrameList& doc, const std::vector<std::pair<int32_t, std::string>>& losses) {
    for (const auto& [frame, loss] : losses)
        if (frame < doc.Count()) AddReadLoss(doc.ReadLoss, loss);
}

} // namespace native

std::string FileBrokenMessage() {
    return MessageText("FileBroken", "The file is damaged and cannot be read.");
}

std::string NotNativeMessage() {
    return MessageText("NotNativeImage", "This file is not a Vellumar image, or it is damaged.");
}

std::string TryLatestVerMessage() {
    return MessageText("TryLatestVer",
                       "This file was made by a newer version of Vellumar. Please use the latest version.");
}

void CopyBlockRect(TDIB& dest, int32_t destX, int32_t destY, TDIB& source, int32_t sourceX, int32_t sourceY,
                   int32_t width, int32_t height, int32_t bits) {
    const size_t len = static_cast<size_t>(RowBytes(width, bits));
    for (int32_t r = 0; r < height; ++r)
        std::memmove(dest.GetScanLine(destY + r) + int64_t(destX) * bits / 8,
                     source.GetScanLineReadOnly(sourceY + r) + int64_t(sourceX) * bits / 8, len);
}

TVellHeader FillHeader(TFrameList& doc) {
    TVellHeader header;
    TFrame* first = doc.GetFrameRaw(0);
    header.Width = first ? first->Layers->GetWidth() : 0;
    header.Height = first ? first->Layers->GetHeight() : 0;
    header.Bpp = doc.GetBpp();
    header.Count = doc.Count();
    header.SyncPal = doc.SyncPal;
    header.BGColor = doc.BGColor;
    header.NotFillBG = doc.NotFillBG;
    header.BlockWidth = 0;
    header.BlockHeight = 0;
    return header;
}

TNativeLoadResult LoadNativeFromStream(TFrameList& doc, TStream& stream, const TFrameLoadedEvent& onFrame,
                                       bool firstFrameOnly) {
    TNativeReader reader(doc, stream);
    return reader.Run(onFrame, firstFrameOnly);
}

void SaveNativeToStream(TFrameList& doc, TStream& stream, const TNativeBlockLayout& layout) {
    TNativeWriter writer(doc, layout);
    writer.Run(stream);
}

void SaveNativeToFile(TFrameList& doc, const std::string& fileName, uint8_t compType, uint8_t compLevel,
                      int32_t code) {
    // The options of the save dialog are kept by the caller; the file is always zlib rows.
    (void)compType, (void)compLevel, (void)code;
    TSafeFileStream file(fileName);
    SaveNativeToStream(doc, file);
    file.Commit();
}

void LoadNativeFromFile(TFrameList& doc, const std::string& fileName, TSaveOption& options,
                        const TFrameLoadedEvent& onFrame, bool firstFrameOnly) {
    TFileStream file(fileName, fmOpenRead);
    const TNativeLoadResult result = LoadNativeFromStream(doc, file, onFrame, firstFrameOnly);
    options.CompType = result.CompType;
    options.CompLevel = result.CompLevel;
}

void RegisterNativeFormat() {
    RegisterDocumentReader(".vel", [](TFrameList& doc, const std::string& fileName, TSaveOption& options,
                                      const TFrameLoadedEvent& onFrame,
                                      bool) { LoadNativeFromFile(doc, fileName, options, onFrame, false); });
    RegisterFrameWriter(
        "vel", [](TFrame& frame, const std::string& fileName, const std::string&, TFrameSaveParams& params) {
            TFrameList doc;
            TFrame* copy = doc.AddFrame(false);
            copy->Assign(frame);
            copy->Name = "Frame1";
            doc.BGColor = params.BGColor;
            SaveNativeToFile(doc, fileName, params.CompType, params.CompLevel, params.Code);
            params.ImageIndex = 0;
            return true;
        });
}

} // namespace vell
