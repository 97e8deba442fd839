/*
 * Reads and writes the older binary layout, both whole files and single frame, layer-list and
 * layer records. LoadOldFormat parses the signature and header, then has one TBinaryReader read
 * frame after frame. A frame leads to its layer list, a list to its layers, and a layer to its
 * image and alpha planes. The reader's position fields, header reference and memory budget are
 * shared by all these steps. AsRecord wraps each outer read, turning lower-level errors into a
 * broken-file refusal. The write functions emit fields in the order the read functions expect, so
 * both sides must change together.
 */
#include "formats/OldNative.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "formats/NativeInternal.h"
#include "formats/PipelineServices.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/JpegCodec.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "services/StreamUtils.h"

namespace vell {

using native::Check;
using native::MessageText;
using native::PlaneBits;
using native::RowBytes;
using native::RowStride;

namespace {

using native::DeflateSlack;
using native::MaxDeflateRatio;
using native::MaxPlaneBytes;
using native::MaxSide;
using native::ObjectOverhead;
using native::TBlockKind;

// The smallest layer record: Left, Top, Visible, TransColor, Alpha, name length, image block size.
constexpr int64_t MinLayerRecord = 25;

// The smallest frame record of a version: name length, TransColor, Delay, Disposal and 4 unused bytes,
// the layer list's count, width, height and depth, one layer, and from version 104 two rectangle counts.
int64_t MinFrameRecord(int32_t version) {
    // For version 103 this gives 17 + 16 + 25 = 58 bytes, from version 104 on 66. It is a lower
    // bound: AlphaOn, the alpha block's size, the lock byte and a palette are not counted.
    return 17 + 16 + MinLayerRecord + (version >= 104 ? 8 : 0);
}

// The %lld in the messages needs exactly long long, while int64_t is plain long on some platforms.
long long LL(int64_t value) {
    return static_cast<long long>(value);
}

// Fields not set here keep what TVellHeader itself initialises them to. ReadHeaderRecord
// overwrites those as well; the short header before version 103 does not.
TVellHeader ZeroHeader() {
    TVellHeader header;
    header.Version = 0;
    header.Width = header.Height = header.Bpp = header.Count = 0;
    header.BGColor = header.BlockWidth = header.BlockHeight = 0;
    return header;
}

// The length counts bytes and no terminator is written; ReadString relies on both. An empty text
// is just the four zero bytes of its length.
void WriteString(TStream& stream, const std::string& text) {
    stream.WriteI32(static_cast<int32_t>(text.size()));
    if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Reads records of one header's version, checking every value against what is left of the stream and
// against the pixel budget of the whole read.
class TBinaryReader {
public:
    // The header is held by reference, so LoadOldFormat can build the reader first and fill the
    // header afterwards; it must outlive the reader. The end of the stream and the budget are
    // taken once, here, so one reader's budget covers every frame it reads.
    TBinaryReader(TStream& stream, const TVellHeader& header)
        : FStream(stream), FHeader(header), FEnd(stream.GetSize()), FBudget(NativeReadPixelLimit.load()) {}

    // Every frame of a file must have frame 0's size and depth.
    bool FixedSize = false;
    // The document being read and the frame being read into, for blocks that repeat an earlier frame.
    TFrameList* Doc = nullptr;
    // ReferencedPlane accepts only frames below this index, so it must be set before a frame's
    // record is read.
    int32_t FrameIndex = 0;
    // What the pictures of layers lost (a damaged JPEG plane), by frame; the layer being read.
    std::vector<std::pair<int32_t, std::string>> LayerLosses;
    // Zero-based, and used for the loss texts. Unlike FLayer it does not go back to -1 between
    // layers.
    int32_t LayerIndex = 0;
    // Refusals name the frame, layer and block being read: only in a file, where frames are counted.
    bool NamePlaces = false;

    // Raises ENativeFileBroken with fault after the place being read.
    [[noreturn]] void Broken(const std::string& fault) const {
        // The place text is empty while NamePlaces is false, so stand-alone records report the
        // fault alone.
        native::RaiseFileBroken(native::DamageText(Place(), fault));
    }
    void Check(bool ok, const char* key, const char* fallback) const {
        if (!ok) Broken(MessageText(key, fallback));
    }
    // What a stream, inflate or surface failure inside a record means where it happened.
    [[noreturn]] void RaiseDamaged() const {
        // FBlock is still set when a read fails inside a plane, which is how an inflate error is
        // told from a failure elsewhere in the record.
        if (FBlock != TBlockKind::None)
            Broken(MessageText("NativePixelsDamaged", "its compressed pixels are damaged."));
        native::RaiseFileBroken();
    }

    void ReadFrame(TFrame& frame);
    void ReadFrameIntoExisting(TFrame& frame);
    void ReadLayerList(TFastLayerList& stack, bool append);
    void ReadLayer(TFastLayer& layer, int32_t width, int32_t height, int32_t bpp);

    // Measured against the end taken at construction, so a stream that grows while it is being
    // read is not followed.
    int64_t Remaining() { return FEnd - FStream.GetPosition(); }
    // The length is tested before the read, so a truncated file is reported as a cut record at a
    // named place rather than as a bare stream error.
    int32_t ReadI32() {
        CheckCut(Remaining() >= 4);
        return FStream.ReadI32();
    }
    uint8_t ReadU8() {
        CheckCut(Remaining() >= 1);
        return FStream.ReadU8();
    }
    // The length is checked before the string is allocated: a damaged length can ask for no more
    // memory than the file has bytes left.
    std::string ReadString() {
        const int32_t length = ReadI32();
        if (length < 0 || length > Remaining())
            Broken(Format(MessageText("NativeNameLengthBad",
                                      "a name's length (%d) does not fit the bytes left in the file (%lld).")
                              .c_str(),
                          length, LL(Remaining())));
        std::string text(static_cast<size_t>(length), '\0');
        if (length > 0) FStream.ReadBuffer(text.data(), length);
        return text;
    }
    // A negative distance is refused too, since seeking back would read the same bytes again.
    void Skip(int64_t bytes) {
        CheckCut(bytes >= 0 && bytes <= Remaining());
        FStream.Seek(bytes, soCurrent);
    }
    // The layer is cleared first so that a refusal names the frame and not its last layer. A
    // rectangle takes 16 bytes, so a list of 3 skips its count and then 48 bytes; the product is
    // 64-bit because a damaged count times 16 can overflow an int32.
    void SkipRectLists() {
        FLayer = -1;
        for (int list = 0; list < 2; ++list) {
            const int32_t n = ReadI32();
            if (n < 0 || int64_t(n) * 16 > Remaining())
                Broken(Format(MessageText("NativeRectListBad",
                                          "its list of %d rectangles does not fit the bytes "
                                          "left in the file (%lld).")
                                  .c_str(),
                              n, LL(Remaining())));
            Skip(int64_t(n) * 16);
        }
    }

private:
    std::string Place() const {
        return NamePlaces ? native::PlaceText(FrameIndex, FLayer, FBlock) : std::string();
    }
    void CheckCut(bool ok) const { Check(ok, "NativeRecordCut", "the file ends inside its record."); }
    // The budget only falls: nothing is given back when a surface is freed. A read that uses it up
    // exactly still passes. Call this before the allocation it pays for, or the limit is noticed
    // too late.
    void Spend(int64_t bytes) {
        FBudget -= bytes;
        if (FBudget < 0)
            Broken(Format(MessageText("NativeTooLarge",
                                      "the image needs more than the %lld MiB of memory one file may take.")
                              .c_str(),
                          LL(NativeReadPixelLimit.load() >> 20)));
    }
    // The block's size, read with the block named.
    int32_t ReadBlockSize(TBlockKind block) {
        // The block is named before its size is read, so that a cut or impossible size is already
        // reported for the image or alpha block.
        FBlock = block;
        const int32_t size = ReadI32();
        if (size < 0 || size > Remaining())
            Broken(Format(MessageText("NativeBlockSizeBad",
                                      "the block's size (%d) does not fit the bytes left in the file (%lld).")
                              .c_str(),
                          size, LL(Remaining())));
        return size;
    }
    // The fewest bytes a plane's payload can have: stored rows are all there, deflated rows are at
    // most MaxDeflateRatio smaller. Blocks and JPEG data pack further and are held by the budget.
    int64_t MinPlanePayload(int64_t width, int64_t height, int32_t bits) const {
        // ReadLayerList multiplies this by the layer count to refuse an absurd count before
        // allocating. Returning too much would reject good files, so 0 is returned wherever no
        // lower bound is known.
        const bool modern = FHeader.Version >= 103;
        const uint8_t compType = modern ? FHeader.CompType : 0;
        if (compType == 2 || (modern && FHeader.BlockWidth > 0 && FHeader.BlockHeight > 0)) return 0;
        // The last row may lack its padding. With a stride of 12, 10 pixel bytes per row and 3
        // rows, 2 * 12 + 10 = 34 bytes are enough, not 36.
        const int64_t needed = (height - 1) * RowStride(width, bits) + RowBytes(width, bits);
        if (compType == 1) return needed;
        // This is ReadPlane's test for deflated rows solved for the size. The division rounds
        // down, so it is never stricter than that test, and small planes below the slack give 0
        // instead of a negative count.
        return std::max<int64_t>(0, (needed - DeflateSlack) / MaxDeflateRatio);
    }
    [[noreturn]] void TooSmall(int64_t size, int64_t needed) const {
        Broken(Format(MessageText("NativeBlockTooSmall",
                                  "its size (%lld) cannot hold the pixel bytes the plane needs "
                                  "(%lld).")
                          .c_str(),
                      LL(size), LL(needed)));
    }
    [[noreturn]] void PixelsShort() const {
        Broken(MessageText("NativePixelsShort", "its pixels end before the plane's last row."));
    }
    void ReadPlane(TDIBSurface& plane, int32_t width, int32_t height, int32_t bits, bool alpha, int32_t size);
    void ReadBlocks(TDIBSurface& plane, int32_t width, int32_t height, int32_t bits, bool alpha, bool stored,
                    int32_t size);
    // Finds the plane of an earlier frame that a block table entry names, or raises.
    TDIBSurface& ReferencedPlane(int64_t frame, int64_t layer, bool alpha, int32_t width, int32_t height);

    TStream& FStream;
    const TVellHeader& FHeader;
    int64_t FEnd;
    // Bytes still allowed for everything this reader creates; see Spend.
    int64_t FBudget;
    // The payload of the plane being read, reused from plane to plane. ReadPlane clears it, and
    // ReadBlocks depends on that having happened.
    TMemoryStream FScratch;
    // The shape of the first frame, kept when FixedSize is set. A width of 0 means no frame has
    // been read yet.
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBpp = 0;
    // The layer (-1 none) and block being read, for the place a refusal names.
    int32_t FLayer = -1;
    // Stays at the failing block when an exception leaves the reader, which lets RaiseDamaged name
    // it afterwards.
    TBlockKind FBlock = TBlockKind::None;
};

// The reads follow the record's byte order and cannot be rearranged. The place is reset first,
// because the reader may still name the last layer or block of the frame before.
void TBinaryReader::ReadFrame(TFrame& frame) {
    FLayer = -1;
    FBlock = TBlockKind::None;
    Spend(ObjectOverhead);
    frame.Name = ReadString();
    frame.TransColor = ReadI32();
    frame.Delay = ReadI32();
    frame.Disposal = ReadU8();
    Skip(4);
    ReadLayerList(*frame.Layers, false);
    if (FHeader.Version >= 104) SkipRectLists();
}

// Adds the record's layers to a frame that keeps its own name, transparent colour, delay and
// disposal. The 13 bytes skipped are TransColor and Delay at 4 each, Disposal at 1 and the 4
// unused ones.
void TBinaryReader::ReadFrameIntoExisting(TFrame& frame) {
    ReadString(); // the record's name is dropped
    Skip(13);
    ReadLayerList(*frame.Layers, true);
    SkipRectLists();
}

// With append false the stack is rebuilt at the record's size and palette; with append true the
// layers join the existing ones. Size, count and budget are all checked before the stack is
// touched, so a refusal up to that point leaves it unchanged.
void TBinaryReader::ReadLayerList(TFastLayerList& stack, bool append) {
    const int32_t count = ReadI32();
    const int32_t width = ReadI32();
    const int32_t height = ReadI32();
    const int32_t bpp = ReadI32();
    // Tested ahead of the stride product below, which the short-circuit then evaluates only for
    // sides within range.
    const bool sized = width >= 1 && width <= MaxSide && height >= 1 && height <= MaxSide;
    if (!native::IsValidDepth(bpp) || !sized || RowStride(width, PlaneBits(bpp)) * height > MaxPlaneBytes)
        Broken(Format(
            MessageText("NativeFrameShapeBad",
                        "its size of %d x %d pixels or its depth of %d cannot be read: sides run from 1 to "
                        "65535, a layer holds at most 4 GiB, and depths are 1, 4, 8, 15, 16, 24 or 32.")
                .c_str(),
            width, height, bpp));
    const int64_t planeBytes = RowStride(width, PlaneBits(bpp)) * height;
    if (FixedSize) {
        // Zero can serve as the "not set" mark because the check above has already refused widths
        // below 1.
        if (FWidth == 0) {
            FWidth = width;
            FHeight = height;
            FBpp = bpp;
        }
        if (width != FWidth || height != FHeight || bpp != FBpp)
            Broken(
                Format(MessageText("NativeFrameUnlike",
                                   "it is %d x %d pixels at depth %d where frame 1 is %d x %d at depth %d.")
                           .c_str(),
                       width, height, bpp, FWidth, FHeight, FBpp));
    }
    // Pasted layers take the frame's size and depth, so their pixels must have been written at them.
    if (append && (width != stack.GetWidth() || height != stack.GetHeight() || bpp != stack.GetBpp()))
        Broken(Format(
            MessageText("NativePastedUnlike",
                        "the layers are %d x %d pixels at depth %d where the frame is %d x %d at depth %d.")
                .c_str(),
            width, height, bpp, stack.GetWidth(), stack.GetHeight(), stack.GetBpp()));
    // Pasting no layers is allowed, a new frame without layers is not. Negative counts fail in
    // both cases, which keeps the products below from going negative.
    if (count < (append ? 0 : 1))
        Broken(Format(MessageText("NativeLayerCountNone",
                                  "its layer count is %d, where a frame has at least one layer.")
                          .c_str(),
                      count));
    // Each layer's record and pixels must be present before the stack is allocated at the claimed size.
    if (int64_t(count) * MinLayerRecord > Remaining() ||
        int64_t(count) * MinPlanePayload(width, height, PlaneBits(bpp)) > Remaining())
        Broken(Format(
            MessageText("NativeLayerCountLong",
                        "its layer count (%d) is more than the rest of the file (%lld bytes) can hold.")
                .c_str(),
            count, LL(Remaining())));
    // Charged in one sum: a plane for the stack itself, a one-bit plane, and for each layer its
    // image plane and object. Two layers therefore cost three planes at the frame's depth. Alpha
    // planes are not included; ReadLayer charges each when it finds one.
    Spend(planeBytes + RowStride(width, 1) * height + count * (planeBytes + ObjectOverhead));

    // Zeroed first, since a shallow depth fills just the start of it.
    TColorTable palette{};
    if (bpp <= 8) {
        // One entry of 4 bytes per colour: 8 bytes at depth 1, 64 at depth 4, 1024 at depth 8.
        // Deeper frames store no palette.
        const int64_t colours = int64_t(1) << bpp;
        if (Remaining() < colours * 4)
            Broken(Format(
                MessageText("NativePaletteCut", "the file ends inside its palette of %d colours.").c_str(),
                static_cast<int>(colours)));
        FStream.ReadBuffer(palette.data(), colours * 4);
    }
    // The palette must be in the composite before the layers are read, because ReadLayer copies it
    // from there into each layer's surface. An appended list leaves the stack's palette alone and
    // uses its own for remapping.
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
            // The layer is created with its owner because ReadLayer takes the palette from it and
            // decides by it which fields are present. The reference stays valid after the move:
            // ownership changes hands, the object does not move.
            auto layer = std::make_unique<TFastLayer>(&stack);
            TFastLayer& added = *layer;
            stack.Add(std::move(layer));
            LayerIndex = j;
            // Set per layer, with the block cleared, so that a fault in this layer's fields is not
            // blamed on the previous layer's alpha block.
            FLayer = j;
            FBlock = TBlockKind::None;
            ReadLayer(added, width, height, bpp);
            // The pixels index the palette in the record, while ReadLayer has just given the
            // surface the stack's. Remapping translates the indices; without it pasted layers
            // would show wrong colours wherever the two palettes differ.
            if (append && bpp <= 8) added.RemapFromPalette(palette);
        }
    } catch (...) {
        // Layers go from the top down, so the indices of those that were there before never shift.
        // A new stack is left half filled, and LoadOldFormat drops the whole frame instead.
        if (append)
            while (stack.Count() > before)
                stack.Extract(stack.Count() - 1);
        throw;
    }
    // A fault found after the loop, such as in the rectangle lists, belongs to the frame and not
    // to its last layer.
    FLayer = -1;
    FBlock = TBlockKind::None;
    if (!append) stack.SpreadPalette();
    stack.Refresh();
}

// Which fields are present depends on the version: a file of version 99 has neither AlphaOn nor an
// alpha block, version 100 has the alpha block, 101 adds AlphaOn and 107 the lock. An absent field
// leaves the layer's current value. Testing for the wrong version shifts every later read.
void TBinaryReader::ReadLayer(TFastLayer& layer, int32_t width, int32_t height, int32_t bpp) {
    // Stand-alone stacks (undo files, clipboard data) always carry the later fields.
    const bool standAlone = layer.Owner == nullptr || layer.Owner->Document == nullptr;
    layer.Left = ReadI32();
    layer.Top = ReadI32();
    // Checked before the surface is allocated and its pixels are read.
    native::CheckLayerPlace(layer.Left, layer.Top, width, height);
    layer.Visible = ReadU8() != 0;
    TLayerOwnKey::Set(layer, ReadI32());
    // An opacity out of range is pulled in rather than refused: 300 becomes 255 and -5 becomes 0.
    layer.Alpha = std::clamp(ReadI32(), 0, 255);
    if (FHeader.Version >= 101 || standAlone) layer.AlphaOn = ReadU8() != 0;
    layer.Name = ReadString();
    if (FHeader.Version >= 107) {
        // Tested as a plain byte before the cast, so Lock never holds a value outside its
        // enumeration.
        const uint8_t lock = ReadU8();
        if (lock > lkTransLocked)
            Broken(Format(MessageText("NativeLockBad", "its lock state %d is unknown.").c_str(), int(lock)));
        layer.Lock = static_cast<TQrLayerLock>(lock);
    }
    TDIBSurface& surface = *layer.Surface;
    // ReadPlane copies into existing rows, so the surface needs its size first. The block size in
    // the call below is read before ReadPlane begins, which leaves the stream at the first payload
    // byte.
    surface.SetSize(width, height, bpp);
    ReadPlane(surface, width, height, PlaneBits(bpp), false, ReadBlockSize(TBlockKind::Image));
    if (FHeader.Version >= 100 || standAlone) {
        // A size of 0 means the layer has no alpha plane, and none is created. Otherwise its
        // memory is charged before CreateAlpha takes it.
        const int32_t size = ReadBlockSize(TBlockKind::Alpha);
        if (size > 0) {
            Spend(RowStride(width, 8) * height);
            surface.CreateAlpha();
            ReadPlane(*surface.AlphaPlane, width, height, 8, true, size);
        }
    }
    FBlock = TBlockKind::None;
    // Layers share the composite's palette. In a pasted layer the pixels still index the record's
    // own palette at this point, and ReadLayerList remaps them next.
    if (layer.Owner != nullptr) surface.ColorTable = layer.Owner->Composite->Surface->ColorTable;
    surface.UpdatePalette();
}

// Fills a plane that already has its size from one of three encodings: a JPEG picture, a block
// table with literal rows, or plain rows, stored or deflated. The stream must stand at the
// payload, whose size the caller has checked against the bytes left.
void TBinaryReader::ReadPlane(TDIBSurface& plane, int32_t width, int32_t height, int32_t bits, bool alpha,
                              int32_t size) {
    // Before version 103 every payload is deflated rows.
    const bool modern = FHeader.Version >= 103;
    // A header's compression kind counts from version 103 on; earlier ones are read as 0 whatever
    // the field holds.
    const uint8_t compType = modern ? FHeader.CompType : 0;
    if (compType > 2)
        Broken(Format(
            MessageText("NativeCompressionBad", "the header's compression kind %d is unknown.").c_str(),
            int(compType)));
    FScratch.Clear();
    // An alpha plane in a JPEG file is not JPEG: it passes this branch and the block branch and is
    // read as deflated rows.
    if (compType == 2 && !alpha) {
        if (bits != 24 && bits != 32)
            Broken(Format(
                MessageText("NativeJpegDepth", "a JPEG picture cannot fill a frame of depth %d.").c_str(),
                bits));
        if (size == 0) TooSmall(size, 1);
        FScratch.CopyFrom(FStream, size);
        TDIBSurface decoded;
        // A damaged picture can still decode. It is then kept and its loss noted for the user,
        // while a picture of the wrong size is refused.
        const std::string loss = DecodeJpeg(FScratch.Memory(), size, decoded);
        if (decoded.Width != width || decoded.Height != height)
            Broken(Format(MessageText("NativeJpegSize",
                                      "its JPEG picture is %d x %d pixels where the frame is %d x %d.")
                              .c_str(),
                          decoded.Width, decoded.Height, width, height));
        if (!loss.empty())
            LayerLosses.emplace_back(FrameIndex, native::LayerLossText(FrameIndex + 1, LayerIndex + 1, loss));
        // The plane takes over the decoded picture, so for a 32-bit frame that picture is brought
        // to the frame's depth first.
        if (bits == 32) decoded.SetBitCount(32);
        plane.CopyFrom(decoded);
        return;
    }
    // Both block sides must be positive; with either at 0 the payload is rows.
    if (modern && FHeader.BlockWidth > 0 && FHeader.BlockHeight > 0 && compType != 2) {
        ReadBlocks(plane, width, height, bits, alpha, compType == 1, size);
        return;
    }
    // A randomized table exists only in block mode.
    if (modern && FHeader.Randomized)
        Broken(MessageText("NativeRandomizedRows",
                           "the header says its block tables are randomized, but it stores "
                           "rows, not blocks."));
    const int64_t stride = RowStride(width, bits);
    const int64_t len = RowBytes(width, bits);
    // As in MinPlanePayload, the padding after the last row may be absent.
    const int64_t needed = (height - 1) * stride + len;
    if (size > 0) FScratch.CopyFrom(FStream, size);
    if (compType == 1) {
        if (size < needed) TooSmall(size, needed);
    } else {
        // Tested before inflating, so a payload too small to produce the plane costs no work. The
        // inflated size is then tested too, since a possible size does not prove that the rows are
        // there.
        if (needed > int64_t(size) * MaxDeflateRatio + DeflateSlack) TooSmall(size, needed);
        DecompressStream(FScratch, height * stride);
        if (FScratch.GetSize() < needed) PixelsShort();
    }
    // The file's rows run top down without gaps beyond their padding. Just the pixel bytes are
    // copied, so the padding's content does not matter.
    const uint8_t* source = FScratch.Memory();
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(plane.GetScanLine(y), source + y * stride, static_cast<size_t>(len));
}

// A block table and its stored rows, checked and inflated here; randomized tables are permuted with
// the identification code.
void TBinaryReader::ReadBlocks(TDIBSurface& plane, int32_t width, int32_t height, int32_t bits, bool alpha,
                               bool stored, int32_t size) {
    // Widened to 64 bits because the header's block sides are unchecked int32 values, and the sums
    // and products below could overflow.
    const int64_t bw = FHeader.BlockWidth, bh = FHeader.BlockHeight;
    // Blocks are copied as whole bytes, so each must start on a byte boundary. At depth 1 a width
    // of 8 passes and a width of 3, being 3 bits, does not.
    if (bw * bits % 8 != 0)
        Broken(Format(
            MessageText("NativeBlockWidthBad",
                        "the header's block width of %d pixels does not cover whole bytes at depth %d.")
                .c_str(),
            FHeader.BlockWidth, bits));
    // Rounded up, so partial blocks at the right and bottom edges count. A plane of 100 x 50 in
    // blocks of 32 x 32 has 131 / 32 = 4 columns and 81 / 32 = 2 rows: 8 blocks and a table of 64
    // bytes.
    const int64_t cols = (width + bw - 1) / bw, rows = (height + bh - 1) / bh, count = cols * rows;
    // Each block takes 8 bytes of the table, which a plane's payload (an int32 size) cannot exceed.
    if (count > INT32_MAX) TooSmall(size, count * 8);
    // The most literal bytes there can be, when no block repeats another. Block rows are packed
    // without the plane's padding: 100 pixels at 8 bits in blocks of 32 give 3 * 32 + 4 = 100
    // bytes a row.
    const int64_t literalMax =
        ((width / bw) * RowBytes(bw, bits) + (width % bw ? RowBytes(width % bw, bits) : 0)) * height;
    if (size > 0) FScratch.CopyFrom(FStream, size);
    if (stored) {
        // Just the table is required here: a plane whose blocks all repeat earlier ones has no
        // literal bytes.
        if (count * 8 > size) TooSmall(size, count * 8);
    } else {
        if (count * 8 > int64_t(size) * MaxDeflateRatio + DeflateSlack) TooSmall(size, count * 8);
        DecompressStream(FScratch, count * 8 + literalMax);
        if (FScratch.GetSize() < count * 8) PixelsShort();
    }
    Spend(count * 8);
    native::DecodeBlocks(
        plane, width, height, FHeader.BlockWidth, FHeader.BlockHeight, bits, FScratch.Memory(),
        FScratch.GetSize(), FHeader.Randomized, static_cast<uint32_t>(ScrambleCode.load()),
        [&](int32_t frame, int32_t layer) -> TDIB& {
            // The alpha flag is passed on, so an alpha plane's blocks are taken from the earlier
            // layer's alpha plane and not from its image.
            return ReferencedPlane(frame, layer, alpha, width, height);
        },
        Place());
}

// Only frames before the current one qualify, since those are completely read: frame index 2 may
// use 0 and 1, not itself. Without Doc, as in stand-alone records, every reference is refused. The
// sizes must match because a block is taken from the same position in the other plane. A missing
// alpha plane ends in the same refusal.
TDIBSurface& TBinaryReader::ReferencedPlane(int64_t frame, int64_t layer, bool alpha, int32_t width,
                                            int32_t height) {
    TDIBSurface* plane = nullptr;
    TFrame* source = Doc != nullptr && frame >= 0 && frame < FrameIndex
                         ? Doc->GetFrameRaw(static_cast<int32_t>(frame))
                         : nullptr;
    if (source != nullptr && layer >= 0 && layer < source->Layers->Count()) {
        TCustomLayer* sourceLayer = source->Layers->GetLayer(static_cast<int32_t>(layer));
        if (sourceLayer->IsPixelLayer()) {
            plane = sourceLayer->GetSurface();
            if (alpha) plane = plane->AlphaPlane.get();
        }
    }
    if (plane == nullptr || plane->Width != width || plane->Height != height)
        Broken(Format(
            MessageText("NativeBlockReferenceBad",
                        "its table takes frame %lld, layer %lld, which the file has not given before it.")
                .c_str(),
            LL(frame + 1), LL(layer + 1)));
    return *plane;
}

// Stream, inflate and surface errors inside a record all mean a broken record, named where the reader was.
template <typename F> void AsRecord(const TBinaryReader& reader, F&& read) {
    // A refusal that already names its place passes unchanged, so its handler must come first.
    // Exceptions of other kinds, such as exhausted memory, are not caught, as they say nothing
    // about the file.
    try {
        read();
    } catch (const ENativeFileBroken&) {
        throw;
    } catch (const EVellError&) {
        reader.RaiseDamaged();
    }
}

// Writes one plane as a 32-bit size and its rows. A missing or empty plane is a size of 0, which
// ReadLayer takes as "no alpha". The rows are gathered in memory first because the size precedes
// them and is known only after deflating.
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
        // The padding is cleared so that no leftover memory reaches the file and equal planes give
        // equal bytes.
        std::memset(dest + y * stride + len, 0, static_cast<size_t>(stride - len));
    }
    // Stored rows only where the header says so; everything else is written deflated.
    if (!(header.Version >= 103 && header.CompType == 1)) CompressStream(rows);
    // The limit applies to the bytes as written, so a plane above 2 GiB can still be saved if it
    // deflates below it. Nothing of the plane is in the stream yet when this throws.
    if (rows.GetSize() > INT32_MAX) throw EWriteError("Pixel block too large");
    stream.WriteI32(static_cast<int32_t>(rows.GetSize()));
    stream.WriteBuffer(rows.Memory(), rows.GetSize());
}

} // namespace

// ---- header record

void WriteHeaderRecord(TStream& stream, const TVellHeader& header) {
    // Fields go to fixed offsets instead of copying the struct, whose padding the compiler
    // chooses. Bytes with no field, such as 23, stay zero. ReadHeaderRecord uses the same offsets.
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

// Accepts records of other lengths: fields missing from a short one read as zero, and the tail of
// a long one is skipped. With a size of 36, NotFillBG and CompLevel at offsets 36 and 37 are 0.
// The caller must have checked that size is not negative and fits the stream.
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
    // The record's version replaces the one the caller had set, and the frame reads that follow go
    // by it.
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

namespace {

// Whether the bytes from the stream's position to its end could be a frame record: least bytes or more,
// not all zero. Longer tails than are worth scanning count as one. The position is kept.
bool BytesHoldAFrame(TStream& stream, int64_t least) {
    // Used after the last frame to tell leftover data from harmless padding. It stops at the first
    // byte that is not zero, so the scan is long only for zero tails.
    const int64_t at = stream.GetPosition();
    const int64_t rest = stream.GetSize() - at;
    if (rest < least) return false;
    constexpr int64_t MaxScanned = int64_t(64) << 20;
    if (rest > MaxScanned) return true;
    // The destructor puts the position back on every way out, a failed read included; the caller
    // computes the leftover byte count from it.
    struct TKeep {
        TStream& Stream;
        int64_t At;
        ~TKeep() { Stream.SetPosition(At); }
    } keep{stream, at};
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(rest, 64 << 10)));
    for (int64_t left = rest; left > 0;) {
        // The last piece can be shorter than the buffer, which then still holds older bytes behind
        // it, so the test covers just this piece. A tail of 100 KiB is read as 64 and 36.
        const int64_t piece = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
        stream.ReadBuffer(buffer.data(), piece);
        if (!std::all_of(buffer.begin(), buffer.begin() + piece, [](uint8_t b) { return b == 0; }))
            return true;
        left -= piece;
    }
    return false;
}

} // namespace

// Loads a whole file into doc, replacing its contents. A fault in the header or in the first frame
// throws; a fault in a later frame keeps the complete frames before it and describes the loss in
// doc.ReadLoss.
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
        // Three digits are required: "Vell107" gives 1, 10, 107, while "Vell1x7" or a signature
        // cut short gives -1 and ends the loop.
        version = got == 7 ? 0 : -1;
        for (int i = 4; i < 7 && version >= 0; ++i)
            version = signature[i] >= '0' && signature[i] <= '9' ? version * 10 + (signature[i] - '0') : -1;
    } else {
        // A file without a signature is read as version 0 from its first byte, which is then part
        // of the frame count.
        stream.SetPosition(start);
    }
    // Cleared ahead of the version checks, so a refused file leaves an empty document and not the
    // previous one.
    doc.Clear();
    // Only a number above the last version is a newer file; a signature cut short or not a number is
    // damage (or another kind of file).
    if (version < 0) throw ENativeFileBroken(NotNativeMessage());
    if (version > NativeFormatVersionOld) throw ENativeVersionError(TryLatestVerMessage());
    // The setting stands in for files whose header does not carry the flag; from version 105 on
    // the header replaces it below.
    doc.NotFillBG = AppSettings.NotFillBG;
    header.Version = version;

    TBinaryReader reader(stream, header);
    reader.FixedSize = true;
    reader.Doc = &doc;
    try {
        AsRecord(reader, [&] {
            // Before version 103 the header is a bare count, a SyncPal byte and, from 102, a
            // background colour. Later files store a record preceded by its length.
            if (version < 103) {
                header.Count = reader.ReadI32();
                doc.SyncPal = reader.ReadU8() != 0;
                if (version >= 102) doc.BGColor = reader.ReadI32();
            } else {
                const int32_t size = reader.ReadI32();
                // ReadHeaderRecord relies on this check and does none of its own.
                if (size < 0 || size > reader.Remaining())
                    reader.Broken(
                        Format(MessageText("NativeHeaderLengthBad", "The header's length (%d) does not fit "
                                                                    "the bytes that follow it (%lld).")
                                   .c_str(),
                               size, LL(reader.Remaining())));
                ReadHeaderRecord(stream, size, header);
                doc.SyncPal = header.SyncPal != 0;
                doc.BGColor = header.BGColor;
                if (header.Version >= 105) doc.NotFillBG = header.NotFillBG != 0;
            }
            // A count of 0 is accepted and yields a document without frames.
            if (header.Count < 0)
                reader.Broken(
                    Format(MessageText("NativeFrameCountBad", "The header's frame count is %d.").c_str(),
                           header.Count));
        });
    } catch (const EVellError&) {
        // Throws in place of the current exception when there was no signature; otherwise the
        // original one goes on.
        unsignedFails();
        throw;
    }
    // The count is the one the header claims, which can exceed the frames that end up in the
    // document.
    const TNativeLoadResult result{header.CompType, header.CompLevel, header.Count};

    DoStatusText(&doc, native::LoadingText());
    // Resets the progress and status text on return and on exceptions alike.
    struct TStatusEnd {
        TFrameList& Doc;
        ~TStatusEnd() {
            DoProgress(&Doc, 0);
            DoStatusText(&Doc, "");
        }
    } statusEnd{doc};
    bool readWhole = true;
    // Switched on after the header, whose faults belong to no frame.
    reader.NamePlaces = true;
    for (int32_t i = 0; i < header.Count; ++i) {
        try {
            AsRecord(reader, [&] {
                reader.FrameIndex = i;
                // The frame joins the document before it is read, so a failed read has to take it
                // out again.
                TFrame* frame = doc.AddFrame(false);
                reader.ReadFrame(*frame);
                doc.TouchFrame(frame);
            });
        } catch (const EVellError&) {
            // With no complete frame there is nothing to keep, so the load fails as a whole.
            if (i == 0) {
                doc.Clear();
                unsignedFails();
                throw;
            }
            // A half-read frame would show undefined pixels: only complete frames stay.
            if (doc.Count() > i) doc.DeleteFrame(i);
            // If the fourth of 10 frames is broken, i is 3: frames 0 to 2 remain and the text is
            // built from 4 and 10. The rest is not tried, because records have no length by which
            // the next one could be found.
            doc.ReadLoss = FramesLostText(i + 1, header.Count, header.Count);
            readWhole = false;
            break;
        } catch (...) {
            // Anything else, such as exhausted memory, is no sign of damage, so it is not turned
            // into a partial load.
            doc.Clear();
            throw;
        }
        if (onFrame) onFrame(doc, i, header.Count);
        if (firstFrameOnly) break;
        DoProgress(&doc, static_cast<int32_t>((int64_t(i) + 1) * 100 / header.Count));
    }
    // Nothing follows the last frame record: bytes after it are what a damaged count or size left unread,
    // unless they are too few to hold a frame record or all zeros (which no frame record is).
    if (!firstFrameOnly && readWhole && BytesHoldAFrame(stream, MinFrameRecord(header.Version)))
        doc.ReadLoss = native::BytesLeftText(stream.GetSize() - stream.GetPosition());
    // Done after ReadLoss has been set above, since a plain assignment there would replace
    // whatever was added earlier.
    native::AddLayerLosses(doc, reader.LayerLosses);
    return result;
}

void RegisterOldNativeFormat() {
    LegacyNativeReader = LoadOldFormat;
}

// ---- records

void FrameReadBinary(TFrame& frame, TStream& stream, const TVellHeader& header) {
    // Doc stays null and NamePlaces false: blocks that refer to other frames are refused, and
    // messages name no place. Each such call starts with a full budget.
    TBinaryReader reader(stream, header);
    AsRecord(reader, [&] { reader.ReadFrame(frame); });
}

void FrameWriteBinary(TFrame& frame, TStream& stream, const TVellHeader& header) {
    WriteString(stream, frame.Name);
    stream.WriteI32(frame.TransColor);
    stream.WriteI32(frame.Delay);
    stream.WriteU8(frame.Disposal);
    // The 4 unused bytes that ReadFrame skips.
    stream.WriteI32(0);
    LayerListSaveToStream(*frame.Layers, stream, header);
    // Two empty rectangle lists.
    stream.WriteI32(0);
    stream.WriteI32(0);
}

void FrameReadBinaryIntoExisting(TFrame& frame, TStream& stream, const TVellHeader& header) {
    TBinaryReader reader(stream, header);
    AsRecord(reader, [&] { reader.ReadFrameIntoExisting(frame); });
}

void LayerListLoadFromStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header) {
    TBinaryReader reader(stream, header);
    AsRecord(reader, [&] { reader.ReadLayerList(stack, false); });
}

// If the record is broken, the stack gets back the layers it had; ReadLayerList removes those
// already added.
void LayerListAppendFromStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header) {
    TBinaryReader reader(stream, header);
    AsRecord(reader, [&] { reader.ReadLayerList(stack, true); });
}

void LayerListSaveToStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header) {
    // The count written must be that of this selection and not of the stack, as one record follows
    // for each entry.
    const std::vector<TFastLayer*> layers = native::SavedLayers(stack);
    const int32_t bpp = stack.GetBpp();
    stream.WriteI32(static_cast<int32_t>(layers.size()));
    stream.WriteI32(stack.GetWidth());
    stream.WriteI32(stack.GetHeight());
    stream.WriteI32(bpp);
    // 4 bytes for each of the 2^bpp colours, 1024 at depth 8, matching what ReadLayerList expects
    // at the same depths.
    if (bpp <= 8) stream.WriteBuffer(stack.Composite->Surface->ColorTable.data(), int64_t(4) << bpp);
    for (TFastLayer* layer : layers)
        LayerWriteBinary(*layer, stream, header);
}

void LayerReadBinary(TFastLayer& layer, TStream& stream, const TVellHeader& header) {
    // The record holds no size or depth; both come from the owning stack, as does the palette.
    Check(layer.Owner != nullptr);
    TBinaryReader reader(stream, header);
    TFastLayerList& stack = *layer.Owner;
    AsRecord(reader, [&] { reader.ReadLayer(layer, stack.GetWidth(), stack.GetHeight(), stack.GetBpp()); });
}

void LayerReadBinaryWithPalette(TFastLayer& layer, TStream& stream, const TVellHeader& header,
                                const TColorTable& palette) {
    // The read gives the surface the owner's palette while the pixels still index the one passed
    // in, so the remapping has to come second.
    LayerReadBinary(layer, stream, header);
    if (layer.Surface->BitCount <= 8) layer.RemapFromPalette(palette);
}

void LayerWriteBinary(TFastLayer& layer, TStream& stream, const TVellHeader& header) {
    stream.WriteI32(layer.Left);
    stream.WriteI32(layer.Top);
    stream.WriteU8(layer.Visible ? 1 : 0);
    stream.WriteI32(TLayerOwnKey::Get(layer));
    stream.WriteI32(layer.Alpha);
    stream.WriteU8(layer.AlphaOn ? 1 : 0);
    WriteString(stream, layer.Name);
    // The same limit as the reader's "at least 107". The two must agree, or the lock byte would be
    // taken for part of the image block's size.
    if (header.Version > 106) stream.WriteU8(layer.Lock);
    WritePlane(stream, layer.Surface.get(), false, header);
    WritePlane(stream, layer.Surface->AlphaPlane.get(), true, header);
}

} // namespace vell
