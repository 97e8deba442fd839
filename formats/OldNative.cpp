#include "formats/OldNative.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/PipelineServices.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "services/StreamUtils.h"

namespace vell {

using native::Check;
using native::PlaneBits;
using native::RowBytes;
using native::RowStride;

namespace {

constexpr int32_t MaxSide = 65535;
constexpr int64_t MaxPlaneBytes = int64_t(4) << 30;
// deflate expands by at most about 1032:1: a payload claiming more is lying.
constexpr int64_t MaxDeflateRatio = 1032;
constexpr int64_t DeflateSlack = 1024;
// The smallest layer record: Left, Top, Visible, TransColor, Alpha, name length, image block size.
constexpr int64_t MinLayerRecord = 25;
// What a frame or layer costs besides its pixels, charged against the read limit.
constexpr int64_t ObjectOverhead = 4096;

TVellHeader ZeroHeader() {
    TVellHeader header;
    header.Version = 0;
    header.Width = header.Height = header.Bpp = header.Count = 0;
    header.BGColor = header.BlockWidth = header.BlockHeight = 0;
    return header;
}

void WriteString(TStream& stream, const std::string& text) {
    stream.WriteI32(static_cast<int32_t>(text.size()));
    if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Reads records of one header's version, checking every value against what is left of the stream and
// against the pixel budget of the whole read.
class TBinaryReader {
public:
    TBinaryReader(TStream& stream, const TVellHeader& header)
        : FStream(stream), FHeader(header), FEnd(stream.GetSize()), FBudget(NativeReadPixelLimit.load()) {}

    // Every frame of a file must have frame 0's size and depth.
    bool FixedSize = false;
    // The document being read and the frame being read into, for blocks that repeat an earlier frame.
    TFrameList* Doc = nullptr;
    int32_t FrameIndex = 0;
    // What the pictures of layers lost (a damaged JPEG plane), by frame; the layer being read.
    std::vector<std::pair<int32_t, std::string>> LayerLosses;
    int32_t LayerIndex = 0;

    void ReadFrame(TFrame& frame);
    void ReadFrameIntoExisting(TFrame& frame);
    void ReadLayerList(TFastLayerList& stack, bool append);
    void ReadLayer(TFastLayer& layer, int32_t width, int32_t height, int32_t bpp);

    int64_t Remaining() { return FEnd - FStream.GetPosition(); }
    int32_t ReadI32() {
        Check(Remaining() >= 4);
        return FStream.ReadI32();
    }
    uint8_t ReadU8() {
        Check(Remaining() >= 1);
        return FStream.ReadU8();
    }
    std::string ReadString() {
        const int32_t length = ReadI32();
        Check(length >= 0 && length <= Remaining());
        std::string text(static_cast<size_t>(length), '\0');
        if (length > 0) FStream.ReadBuffer(text.data(), length);
        return text;
    }
    void Skip(int64_t bytes) {
        Check(bytes >= 0 && bytes <= Remaining());
        FStream.Seek(bytes, soCurrent);
    }
    void SkipRectLists() {
        for (int list = 0; list < 2; ++list) {
            const int32_t n = ReadI32();
            Check(n >= 0);
            Skip(int64_t(n) * 16);
        }
    }

private:
    void Spend(int64_t bytes) {
        FBudget -= bytes;
        Check(FBudget >= 0);
    }
    int32_t ReadBlockSize() {
        const int32_t size = ReadI32();
        Check(size >= 0 && size <= Remaining());
        return size;
    }
    // The fewest bytes a plane's payload can have: stored rows are all there, deflated rows are at
    // most MaxDeflateRatio smaller. Blocks and JPEG data pack further and are held by the budget.
    int64_t MinPlanePayload(int64_t width, int64_t height, int32_t bits) const {
        const bool modern = FHeader.Version >= 103;
        const uint8_t compType = modern ? FHeader.CompType : 0;
        if (compType == 2 || (modern && FHeader.BlockWidth > 0 && FHeader.BlockHeight > 0)) return 0;
        const int64_t needed = (height - 1) * RowStride(width, bits) + RowBytes(width, bits);
        if (compType == 1) return needed;
        return std::max<int64_t>(0, (needed - DeflateSlack) / MaxDeflateRatio);
    }
    void ReadPlane(TDIBSurface& plane, int32_t width, int32_t height, int32_t bits, bool alpha, int32_t size);
    void ReadBlocks(TDIBSurface& plane, int32_t width, int32_t height, int32_t bits, bool alpha, bool stored,
                    int32_t size);
    TDIBSurface& ReferencedPlane(int64_t frame, int64_t layer, bool alpha, int32_t width, int32_t height);

    TStream& FStream;
    const TVellHeader& FHeader;
    int64_t FEnd;
    int64_t FBudget;
    TMemoryStream FScratch;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBpp = 0;
};

void TBinaryReader::ReadFrame(TFrame& frame) {
    Spend(ObjectOverhead);
    frame.Name = ReadString();
    frame.TransColor = ReadI32();
    frame.Delay = ReadI32();
    frame.Disposal = ReadU8();
    Skip(4);
    ReadLayerList(*frame.Layers, false);
    if (FHeader.Version >= 104) SkipRectLists();
}

void TBinaryReader::ReadFrameIntoExisting(TFrame& frame) {
    ReadString(); // the record's name is dropped
    Skip(13);
    ReadLayerList(*frame.Layers, true);
    SkipRectLists();
}

void TBinaryReader::ReadLayerList(TFastLayerList& stack, bool append) {
    const int32_t count = ReadI32();
    const int32_t width = ReadI32();
    const int32_t height = ReadI32();
    const int32_t bpp = ReadI32();
    Check(native::IsValidDepth(bpp) && width >= 1 && width <= MaxSide && height >= 1 && height <= MaxSide);
    const int64_t planeBytes = RowStride(width, PlaneBits(bpp)) * height;
    Check(planeBytes <= MaxPlaneBytes);
    if (FixedSize) {
        if (FWidth == 0) {
            FWidth = width;
            FHeight = height;
            FBpp = bpp;
        }
        Check(width == FWidth && height == FHeight && bpp == FBpp);
    }
    // Pasted layers take the frame's size and depth, so their pixels must have been written at them.
    if (append) Check(width == stack.GetWidth() && height == stack.GetHeight() && bpp == stack.GetBpp());
    Check(count >= (append ? 0 : 1) && int64_t(count) * MinLayerRecord <= Remaining());
    // Each layer's pixels must be present before the stack is allocated at the claimed size.
    Check(int64_t(count) * MinPlanePayload(width, height, PlaneBits(bpp)) <= Remaining());
    Spend(planeBytes + RowStride(width, 1) * height + count * (planeBytes + ObjectOverhead));

    TColorTable palette{};
    if (bpp <= 8) {
        const int64_t colours = int64_t(1) << bpp;
        Check(Remaining() >= colours * 4);
        FStream.ReadBuffer(palette.data(), colours * 4);
    }
    if (!append) {
        stack.Clear();
        stack.SetSize(width, height, bpp);
        if (bpp <= 8) {
            stack.Composite->Surface->ColorTable = palette;
            stack.Composite->Surface->UpdatePalette();
        }
    }
    // Pasted layers come whole or not at all: a broken record takes back what it added to the stack.
    const int32_t before = stack.Count();
    try {
        for (int32_t j = 0; j < count; ++j) {
            auto layer = std::make_unique<TFastLayer>(&stack);
            TFastLayer& added = *layer;
            stack.Add(std::move(layer));
            LayerIndex = j;
            ReadLayer(added, width, height, bpp);
            if (append && bpp <= 8) added.RemapFromPalette(palette);
        }
    } catch (...) {
        if (append)
            while (stack.Count() > before) stack.Extract(stack.Count() - 1);
        throw;
    }
    if (!append) stack.SpreadPalette();
    stack.Refresh();
}

void TBinaryReader::ReadLayer(TFastLayer& layer, int32_t width, int32_t height, int32_t bpp) {
    // Stand-alone stacks (undo files, clipboard data) always carry the later fields.
    const bool standAlone = layer.Owner == nullptr || layer.Owner->Document == nullptr;
    layer.Left = ReadI32();
    layer.Top = ReadI32();
    native::CheckLayerPlace(layer.Left, layer.Top, width, height);
    layer.Visible = ReadU8() != 0;
    layer.TransColor = ReadI32();
    layer.Alpha = std::clamp(ReadI32(), 0, 255);
    if (FHeader.Version >= 101 || standAlone) layer.AlphaOn = ReadU8() != 0;
    layer.Name = ReadString();
    if (FHeader.Version >= 107) {
        const uint8_t lock = ReadU8();
        Check(lock <= lkTransLocked);
        layer.Lock = static_cast<TQrLayerLock>(lock);
    }
    TDIBSurface& surface = *layer.Surface;
    surface.SetSize(width, height, bpp);
    ReadPlane(surface, width, height, PlaneBits(bpp), false, ReadBlockSize());
    if (FHeader.Version >= 100 || standAlone) {
        const int32_t size = ReadBlockSize();
        if (size > 0) {
            Spend(RowStride(width, 8) * height);
            surface.CreateAlpha();
            ReadPlane(*surface.AlphaPlane, width, height, 8, true, size);
        }
    }
    if (layer.Owner != nullptr) surface.ColorTable = layer.Owner->Composite->Surface->ColorTable;
    surface.UpdatePalette();
}

void TBinaryReader::ReadPlane(TDIBSurface& plane, int32_t width, int32_t height, int32_t bits, bool alpha,
                              int32_t size) {
    // Before version 103 every payload is deflated rows.
    const bool modern = FHeader.Version >= 103;
    const uint8_t compType = modern ? FHeader.CompType : 0;
    Check(compType <= 2);
    FScratch.Clear();
    if (compType == 2 && !alpha) {
        Check(size > 0 && (bits == 24 || bits == 32));
        FScratch.CopyFrom(FStream, size);
        TDIBSurface decoded;
        const std::string loss = DecodeJpeg(FScratch.Memory(), size, decoded);
        Check(decoded.Width == width && decoded.Height == height);
        if (!loss.empty())
            LayerLosses.emplace_back(FrameIndex, native::LayerLossText(FrameIndex + 1, LayerIndex + 1, loss));
        if (bits == 32) decoded.SetBitCount(32);
        plane.CopyFrom(decoded);
        return;
    }
    if (modern && FHeader.BlockWidth > 0 && FHeader.BlockHeight > 0 && compType != 2) {
        ReadBlocks(plane, width, height, bits, alpha, compType == 1, size);
        return;
    }
    // A randomized table exists only in block mode.
    Check(!modern || !FHeader.Randomized);
    const int64_t stride = RowStride(width, bits);
    const int64_t len = RowBytes(width, bits);
    const int64_t needed = (height - 1) * stride + len;
    if (size > 0) FScratch.CopyFrom(FStream, size);
    if (compType == 1) {
        Check(size >= needed);
    } else {
        Check(needed <= int64_t(size) * MaxDeflateRatio + DeflateSlack);
        DecompressStream(FScratch, height * stride);
        Check(FScratch.GetSize() >= needed);
    }
    const uint8_t* source = FScratch.Memory();
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(plane.GetScanLine(y), source + y * stride, static_cast<size_t>(len));
}

// A block table and its stored rows, checked and inflated here; randomized tables are permuted with
// the identification code.
void TBinaryReader::ReadBlocks(TDIBSurface& plane, int32_t width, int32_t height, int32_t bits, bool alpha,
                               bool stored, int32_t size) {
    const int64_t bw = FHeader.BlockWidth, bh = FHeader.BlockHeight;
    Check(bw * bits % 8 == 0);
    const int64_t cols = (width + bw - 1) / bw, rows = (height + bh - 1) / bh, count = cols * rows;
    Check(count <= INT32_MAX);
    const int64_t literalMax =
        ((width / bw) * RowBytes(bw, bits) + (width % bw ? RowBytes(width % bw, bits) : 0)) * height;
    if (size > 0) FScratch.CopyFrom(FStream, size);
    if (stored) {
        Check(count * 8 <= size);
    } else {
        Check(count * 8 <= int64_t(size) * MaxDeflateRatio + DeflateSlack);
        DecompressStream(FScratch, count * 8 + literalMax);
        Check(FScratch.GetSize() >= count * 8);
    }
    Spend(count * 8);
    native::DecodeBlocks(plane, width, height, FHeader.BlockWidth, FHeader.BlockHeight, bits,
                         FScratch.Memory(), FScratch.GetSize(), FHeader.Randomized,
                         static_cast<uint32_t>(ScrambleCode.load()),
                         [&](int32_t frame, int32_t layer) -> TDIB& {
                             return ReferencedPlane(frame, layer, alpha, width, height);
                         });
}

TDIBSurface& TBinaryReader::ReferencedPlane(int64_t frame, int64_t layer, bool alpha, int32_t width,
                                            int32_t height) {
    Check(Doc != nullptr && frame < FrameIndex);
    TFrame* source = Doc->GetFrameRaw(static_cast<int32_t>(frame));
    Check(source != nullptr && layer >= 0 && layer < source->Layers->Count());
    TCustomLayer* sourceLayer = source->Layers->GetLayer(static_cast<int32_t>(layer));
    Check(sourceLayer->IsPixelLayer());
    TDIBSurface* plane = sourceLayer->GetSurface();
    if (alpha) plane = plane->AlphaPlane.get();
    Check(plane != nullptr && plane->Width == width && plane->Height == height);
    return *plane;
}

// Stream, inflate and surface errors inside a record all mean a broken record.
template <typename F> void AsRecord(F&& read) {
    try {
        read();
    } catch (const ENativeFileBroken&) {
        throw;
    } catch (const EVellError&) {
        native::RaiseFileBroken();
    }
}

void WritePlane(TStream& stream, TDIBSurface* plane, bool alpha, const TVellHeader& header) {
    if (plane == nullptr || plane->GetEmpty()) {
        stream.WriteI32(0);
        return;
    }
    const int32_t bits = alpha ? 8 : plane->BitCount;
    const int64_t stride = RowStride(plane->Width, bits);
    const int64_t len = RowBytes(plane->Width, bits);
    TMemoryStream rows;
    rows.SetSize(stride * plane->Height);
    uint8_t* dest = rows.Memory();
    for (int32_t y = 0; y < plane->Height; ++y) {
        std::memcpy(dest + y * stride, plane->GetScanLineReadOnly(y), static_cast<size_t>(len));
        std::memset(dest + y * stride + len, 0, static_cast<size_t>(stride - len));
    }
    // Stored rows only where the header says so; everything else is written deflated.
    if (!(header.Version >= 103 && header.CompType == 1)) CompressStream(rows);
    if (rows.GetSize() > INT32_MAX) throw EWriteError("Pixel block too large");
    stream.WriteI32(static_cast<int32_t>(rows.GetSize()));
    stream.WriteBuffer(rows.Memory(), rows.GetSize());
}

} // namespace

// ---- header record

void WriteHeaderRecord(TStream& stream, const TVellHeader& header) {
    uint8_t record[VellHeaderRecordSize] = {};
    auto put = [&record](int offset, int32_t value) { std::memcpy(record + offset, &value, 4); };
    put(0, header.Version);
    put(4, header.Width);
    put(8, header.Height);
    put(12, header.Bpp);
    put(16, header.Count);
    record[20] = header.SyncPal;
    record[21] = header.Randomized;
    record[22] = header.CompType;
    put(24, header.BGColor);
    put(28, header.BlockWidth);
    put(32, header.BlockHeight);
    record[36] = header.NotFillBG;
    record[37] = header.CompLevel;
    stream.WriteBuffer(record, VellHeaderRecordSize);
}

void ReadHeaderRecord(TStream& stream, int64_t size, TVellHeader& header) {
    uint8_t record[VellHeaderRecordSize] = {};
    const int64_t used = std::min<int64_t>(size, VellHeaderRecordSize);
    stream.ReadBuffer(record, used);
    if (size > used) stream.Seek(size - used, soCurrent);
    auto get = [&record](int offset) {
        int32_t value;
        std::memcpy(&value, record + offset, 4);
        return value;
    };
    header = ZeroHeader();
    header.Version = get(0);
    header.Width = get(4);
    header.Height = get(8);
    header.Bpp = get(12);
    header.Count = get(16);
    header.SyncPal = record[20];
    header.Randomized = record[21];
    header.CompType = record[22];
    header.BGColor = get(24);
    header.BlockWidth = get(28);
    header.BlockHeight = get(32);
    header.NotFillBG = record[36];
    header.CompLevel = record[37];
}

// ---- the older file

TNativeLoadResult LoadOldFormat(TFrameList& doc, TStream& stream, const TFrameLoadedEvent& onFrame,
                                bool firstFrameOnly) {
    TVellHeader header = ZeroHeader();
    const int64_t start = stream.GetPosition();
    char signature[7] = {};
    const int64_t got = stream.Read(signature, 7);
    int32_t version = 0;
    // Without a signature nothing says the file is one of ours: what fails to read is named so.
    const bool hasSignature = got >= 4 && std::memcmp(signature, "Vell", 4) == 0;
    auto unsignedFails = [hasSignature] {
        if (!hasSignature) throw ENativeFileBroken(NotNativeMessage());
    };
    if (hasSignature) {
        version = got == 7 ? 0 : -1;
        for (int i = 4; i < 7 && version >= 0; ++i)
            version = signature[i] >= '0' && signature[i] <= '9' ? version * 10 + (signature[i] - '0') : -1;
    } else {
        stream.SetPosition(start);
    }
    doc.Clear();
    // Only a number above the last version is a newer file; a signature cut short or not a number is
    // damage (or another kind of file).
    if (version < 0) throw ENativeFileBroken(NotNativeMessage());
    if (version > NativeFormatVersionOld) throw ENativeVersionError(TryLatestVerMessage());
    doc.NotFillBG = AppSettings.NotFillBG;
    header.Version = version;

    TBinaryReader reader(stream, header);
    reader.FixedSize = true;
    reader.Doc = &doc;
    try {
        AsRecord([&] {
            if (version < 103) {
                header.Count = reader.ReadI32();
                doc.SyncPal = reader.ReadU8() != 0;
                if (version >= 102) doc.BGColor = reader.ReadI32();
            } else {
                const int32_t size = reader.ReadI32();
                Check(size >= 0 && size <= reader.Remaining());
                ReadHeaderRecord(stream, size, header);
                doc.SyncPal = header.SyncPal != 0;
                doc.BGColor = header.BGColor;
                if (header.Version >= 105) doc.NotFillBG = header.NotFillBG != 0;
            }
            Check(header.Count >= 0);
        });
    } catch (const EVellError&) {
        unsignedFails();
        throw;
    }
    const TNativeLoadResult result{header.CompType, header.CompLevel, header.Count};

    DoStatusText(&doc, native::LoadingText());
    struct TStatusEnd {
        TFrameList& Doc;
        ~TStatusEnd() {
            DoProgress(&Doc, 0);
            DoStatusText(&Doc, "");
        }
    } statusEnd{doc};
    bool readWhole = true;
    for (int32_t i = 0; i < header.Count; ++i) {
        try {
            AsRecord([&] {
                reader.FrameIndex = i;
                TFrame* frame = doc.AddFrame(false);
                reader.ReadFrame(*frame);
                doc.TouchFrame(frame);
            });
        } catch (const EVellError&) {
            if (i == 0) {
                doc.Clear();
                unsignedFails();
                throw;
            }
            // A half-read frame would show undefined pixels: only complete frames stay.
            if (doc.Count() > i) doc.DeleteFrame(i);
            doc.ReadLoss = FramesLostText(i + 1, header.Count, header.Count);
            readWhole = false;
            break;
        } catch (...) {
            doc.Clear();
            throw;
        }
        if (onFrame) onFrame(doc, i, header.Count);
        if (firstFrameOnly) break;
        DoProgress(&doc, static_cast<int32_t>((int64_t(i) + 1) * 100 / header.Count));
    }
    // Nothing follows the last frame record: bytes after it are what a damaged count or size left unread.
    if (!firstFrameOnly && readWhole && stream.GetPosition() < stream.GetSize())
        doc.ReadLoss = native::BytesLeftText(stream.GetSize() - stream.GetPosition());
    native::AddLayerLosses(doc, reader.LayerLosses);
    return result;
}

void RegisterOldNativeFormat() {
    LegacyNativeReader = LoadOldFormat;
}

// ---- records

void FrameReadBinary(TFrame& frame, TStream& stream, const TVellHeader& header) {
    TBinaryReader reader(stream, header);
    AsRecord([&] { reader.ReadFrame(frame); });
}

void FrameWriteBinary(TFrame& frame, TStream& stream, const TVellHeader& header) {
    WriteString(stream, frame.Name);
    stream.WriteI32(frame.TransColor);
    stream.WriteI32(frame.Delay);
    stream.WriteU8(frame.Disposal);
    stream.WriteI32(0);
    LayerListSaveToStream(*frame.Layers, stream, header);
    // Two empty rectangle lists.
    stream.WriteI32(0);
    stream.WriteI32(0);
}

void FrameReadBinaryIntoExisting(TFrame& frame, TStream& stream, const TVellHeader& header) {
    TBinaryReader reader(stream, header);
    AsRecord([&] { reader.ReadFrameIntoExisting(frame); });
}

void LayerListLoadFromStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header) {
    TBinaryReader reader(stream, header);
    AsRecord([&] { reader.ReadLayerList(stack, false); });
}

void LayerListAppendFromStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header) {
    TBinaryReader reader(stream, header);
    AsRecord([&] { reader.ReadLayerList(stack, true); });
}

void LayerListSaveToStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header) {
    const std::vector<TFastLayer*> layers = native::SavedLayers(stack);
    const int32_t bpp = stack.GetBpp();
    stream.WriteI32(static_cast<int32_t>(layers.size()));
    stream.WriteI32(stack.GetWidth());
    stream.WriteI32(stack.GetHeight());
    stream.WriteI32(bpp);
    if (bpp <= 8) stream.WriteBuffer(stack.Composite->Surface->ColorTable.data(), int64_t(4) << bpp);
    for (TFastLayer* layer : layers)
        LayerWriteBinary(*layer, stream, header);
}

void LayerReadBinary(TFastLayer& layer, TStream& stream, const TVellHeader& header) {
    Check(layer.Owner != nullptr);
    TBinaryReader reader(stream, header);
    TFastLayerList& stack = *layer.Owner;
    AsRecord([&] { reader.ReadLayer(layer, stack.GetWidth(), stack.GetHeight(), stack.GetBpp()); });
}

void LayerReadBinaryWithPalette(TFastLayer& layer, TStream& stream, const TVellHeader& header,
                                const TColorTable& palette) {
    LayerReadBinary(layer, stream, header);
    if (layer.Surface->BitCount <= 8) layer.RemapFromPalette(palette);
}

void LayerWriteBinary(TFastLayer& layer, TStream& stream, const TVellHeader& header) {
    stream.WriteI32(layer.Left);
    stream.WriteI32(layer.Top);
    stream.WriteU8(layer.Visible ? 1 : 0);
    stream.WriteI32(layer.TransColor);
    stream.WriteI32(layer.Alpha);
    stream.WriteU8(layer.AlphaOn ? 1 : 0);
    WriteString(stream, layer.Name);
    if (header.Version > 106) stream.WriteU8(layer.Lock);
    WritePlane(stream, layer.Surface.get(), false, header);
    WritePlane(stream, layer.Surface->AlphaPlane.get(), true, header);
}

} // namespace vell
