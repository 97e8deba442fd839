// The native reader's checks of what a file declares (sizes, counts, block sizes, references) against
// what it holds, the words that name the damaged block or count when a check fails, and what is left
// over once the counted frames and blocks are read.
#include "formats/NativeReader.h"

#include <algorithm>
#include <vector>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/QrXml.h"
#include "platform/StrFormat.h"

namespace vell::native {

namespace {

// Format takes C varargs, which convert nothing to fit %lld, and int64_t is plain long on some
// platforms, so 64-bit values are cast here before they are passed.
long long LL(int64_t value) {
    return static_cast<long long>(value);
}

} // namespace

// The charge is taken before the test, so a read that uses its budget to exactly 0 still passes
// and the first byte beyond it raises. FLayerIndex is -1 between layers, in which case the message
// names the frame alone. The shift by 20 turns the limit from bytes into MiB: 1073741824 is shown
// as 1024.
void TNativeReader::Spend(int64_t bytes) {
    FBudget -= bytes;
    if (FBudget >= 0) return;
    Broken(FLayerIndex >= 0 ? LayerPlace() : FramePlace(),
           Format(MessageText("NativeTooLarge", "the image needs more than the %lld MiB of memory one file may take.")
                      .c_str(),
                  LL(NativeReadPixelLimit.load() >> 20)));
}

std::string TNativeReader::FramePlace() const {
    return PlaceText(FFrameIndex);
}

// Meaningful only while FLayerIndex is 0 or more; callers that may run between layers, such as
// Spend, test that first.
std::string TNativeReader::LayerPlace() const {
    return PlaceText(FFrameIndex, FLayerIndex);
}

std::string TNativeReader::BlockPlace(bool alpha) const {
    return PlaceText(FFrameIndex, FLayerIndex, alpha ? TBlockKind::Alpha : TBlockKind::Image);
}

// Must leave by an exception: callers carry on without a return after it, and ReferencedPlane
// would otherwise dereference a null plane.
void TNativeReader::Broken(const std::string& place, const std::string& fault) const {
    RaiseFileBroken(DamageText(place, fault));
}

// Leaves the stream at the first byte of the payload. Remaining() is taken again after the four
// bytes of the size are consumed, so with 100 bytes left before the call the largest size accepted
// is 96. A size of 0 is returned as it is, and the caller decides whether an empty block is
// allowed.
int64_t TNativeReader::ReadBlockSize(bool alpha) {
    if (Remaining() < 4)
        Broken(BlockPlace(alpha), MessageText("NativeBlockSizeCut", "the file ends before the block's size."));
    const int32_t size = FStream.ReadI32();
    if (size < 0 || size > Remaining())
        Broken(BlockPlace(alpha),
               Format(MessageText("NativeBlockSizeBad", "the block's size (%d) does not fit the bytes left in the "
                                                        "file (%lld).")
                          .c_str(),
                      size, LL(Remaining())));
    return size;
}

// Works from FWidth, FHeight and FBpp, so CheckFrameShape must have run for frame 0 first. An
// alpha plane is 8 bits deep whatever the document's depth.
TNativeReader::TPayloadShape TNativeReader::PayloadShape(bool alpha) const {
    const int32_t bits = alpha ? 8 : PlaneBits(FBpp);
    if (FHeader.BlockWidth > 0 && FHeader.BlockHeight > 0 && FHeader.CompType != 2) {
        // Blocks are handled as whole bytes in a row: 8 pixels at 1 bit fill one byte, while 4
        // pixels would end inside one and are refused. The product is widened so that a large
        // block width cannot overflow.
        if (int64_t(FHeader.BlockWidth) * bits % 8 != 0)
            Broken(BlockPlace(alpha), Format(MessageText("NativeBlockWidthBad",
                                                         "the header's block width of %d pixels does not cover whole "
                                                         "bytes at depth %d.")
                                                 .c_str(),
                                             FHeader.BlockWidth, bits));
        const TBlockGrid grid{FWidth, FHeight, FHeader.BlockWidth, FHeader.BlockHeight};
        // The first frame's first block can copy nothing before it: its pixels are in the payload.
        const int64_t firstBlock = FFrameIndex == 0 ? RowBytes(grid.W(0), bits) * grid.H(0) : 0;
        // The table costs 8 bytes a block and is always present. The least payload adds only the
        // pixels that cannot be copied, since ReferencedPlane accepts earlier frames alone and
        // frame 0 has none; the largest has the pixels of the whole grid in it.
        return {true, grid.Count() * 8 + firstBlock, grid.Count() * 8 + grid.LiteralBytes(bits)};
    }
    // Randomized is accepted only together with block mode. The fault lies in the header, so no
    // frame or layer is named.
    if (FHeader.Randomized) throw ENativeFileBroken(MessageText("UnknownFileFormat", "Unknown file-format"));
    const int64_t stride = RowStride(FWidth, bits);
    // The last row may come without its padding. With rows of 5 bytes on a stride of 8 and a
    // height of 3, 2 * 8 + 5 = 21 bytes are enough and 24 are the most.
    return {false, (FHeight - 1) * stride + RowBytes(FWidth, bits), FHeight * stride};
}

// Compares the plane's least size with the most that size bytes could expand to, so a tiny payload
// cannot claim a huge plane.
void TNativeReader::CheckPayloadSize(bool alpha, int64_t size) const {
    const uint8_t compType = FHeader.CompType;
    bool holds;
    int64_t needed;
    // With CompType 2 only the image is JPEG, and it is measured as 24-bit rows whatever FBpp
    // says. The alpha plane of the same layer takes the other branch and is held to the deflate
    // ratio.
    if (compType == 2 && !alpha) {
        needed = RowStride(FWidth, 24) * FHeight;
        // An empty payload is refused explicitly, because the slack alone would let a small enough
        // plane pass with no bytes at all.
        holds = size > 0 && needed <= size * MaxJpegRatio + DeflateSlack;
    } else {
        needed = PayloadShape(alpha).Needed;
        holds = compType == 0 || compType == 2 ? needed <= size * MaxDeflateRatio + DeflateSlack : needed <= size;
    }
    if (!holds)
        Broken(BlockPlace(alpha),
               Format(MessageText("NativeBlockTooSmall", "its size (%lld) cannot hold the pixel bytes the plane "
                                                         "needs (%lld).")
                          .c_str(),
                      LL(size), LL(needed)));
}

// Expects the stream at the frame's first block size and puts it back there, so the real read
// starts from the same place. FLayerIndex follows the loop so that a failure names the right
// layer. ReadBlockSize has bounded both sizes by then, which keeps the seeks within the file.
void TNativeReader::PrescanBlocks(int32_t count) {
    const int64_t start = FStream.GetPosition();
    for (int32_t j = 0; j < count; ++j) {
        FLayerIndex = j;
        const int64_t image = ReadBlockSize(false);
        CheckPayloadSize(false, image);
        FStream.Seek(image, soCurrent);
        const int64_t alpha = ReadBlockSize(true);
        // An alpha size of 0 means the layer has no alpha block, so there is no plane to hold it
        // against; an image size of 0 is still checked.
        if (alpha > 0) CheckPayloadSize(true, alpha);
        FStream.Seek(alpha, soCurrent);
    }
    FLayerIndex = -1;
    FStream.SetPosition(start);
}

void TNativeReader::CheckFrameShape(const TQrXmlElement& element, int32_t count, int32_t width, int32_t height,
                                    int32_t bpp) {
    // The order matters: the depth is validated before PlaneBits uses it, and the sides are
    // bounded before they are multiplied.
    if (!IsValidDepth(bpp) || width < 1 || width > MaxSide || height < 1 || height > MaxSide ||
        RowStride(width, PlaneBits(bpp)) * height > MaxPlaneBytes)
        Broken(FramePlace(), Format(MessageText("NativeFrameShapeBad",
                                                "its size of %d x %d pixels or its depth of %d cannot be read: sides "
                                                "run from 1 to 65535, a layer holds at most 4 GiB, and depths are 1, "
                                                "4, 8, 15, 16, 24 or 32.")
                                        .c_str(),
                                    width, height, bpp));
    // Frame 0 sets the values the later frames are compared with, and the payload checks use them
    // too, so this must come before PrescanBlocks.
    if (FFrameIndex == 0) {
        FWidth = width;
        FHeight = height;
        FBpp = bpp;
    }
    // The document model keeps one size and depth for all frames.
    if (width != FWidth || height != FHeight || bpp != FBpp)
        Broken(FramePlace(), Format(MessageText("NativeFrameUnlike",
                                                "it is %d x %d pixels at depth %d where frame 1 is %d x %d at "
                                                "depth %d.")
                                        .c_str(),
                                    width, height, bpp, FWidth, FHeight, FBpp));
    if (count < 1)
        Broken(FramePlace(),
               Format(MessageText("NativeLayerCountNone", "its layer count is %d, where a frame has at least one "
                                                          "layer.")
                          .c_str(),
                      count));
    // Every layer has its Layer element and two block sizes in the file.
    if (count > element.ChildCount() || int64_t(count) * 8 > Remaining())
        Broken(FramePlace(), Format(MessageText("NativeLayerCountBad",
                                                "its layer count (%d) is more than its elements (%d) or the rest of "
                                                "the file can hold.")
                                        .c_str(),
                                    count, element.ChildCount()));
}

// Frame and layer are parameters because planes are inflated from a queue, when FFrameIndex and
// FLayerIndex may already have moved past the plane that failed.
void TNativeReader::InflateBroken(int32_t frame, int32_t layer, bool alpha, TInflateFault fault) const {
    std::string text;
    switch (fault) {
    case TInflateFault::EndsEarly:
        text = MessageText("NativePixelsShort", "its pixels end before the plane's last row.");
        break;
    case TInflateFault::RunsOn:
        text = MessageText("NativePixelsRunOn", "its pixels run on past the plane's last row.");
        break;
    default:
        text = MessageText("NativePixelsDamaged", "its compressed pixels are damaged.");
        break;
    }
    Broken(PlaceText(frame, layer, alpha ? TBlockKind::Alpha : TBlockKind::Image), text);
}

// Finds the plane a block is copied from. While frame 2 is read only frames 0 and 1 qualify, never
// the current one. A missing frame, layer, pixel surface or alpha plane leaves plane null, so one
// test below reports them all. The plane stays owned by its layer.
TDIBSurface& TNativeReader::ReferencedPlane(int64_t frame, int64_t layer, bool alpha) {
    TDIBSurface* plane = nullptr;
    if (frame < FFrameIndex) {
        TFrame* source = FDoc.GetFrameRaw(static_cast<int32_t>(frame));
        if (source != nullptr && layer >= 0 && layer < source->Layers->Count()) {
            TCustomLayer* sourceLayer = source->Layers->GetLayer(static_cast<int32_t>(layer));
            if (sourceLayer->IsPixelLayer()) {
                plane = sourceLayer->GetSurface();
                if (alpha) plane = plane->AlphaPlane.get();
            }
        }
    }
    // Equal sizes let the same block position be used in both planes. The message counts from 1,
    // so index 0 is shown as frame 1.
    if (plane == nullptr || plane->Width != FWidth || plane->Height != FHeight)
        Broken(BlockPlace(alpha), Format(MessageText("NativeBlockReferenceBad",
                                                     "its table takes frame %lld, layer %lld, which the file has "
                                                     "not given before it.")
                                             .c_str(),
                                         LL(frame + 1), LL(layer + 1)));
    return *plane;
}

void TNativeReader::ReportLeftOver(const TQrXmlElement& root) {
    // The root holds the frames its Count says, each frame the layers its count says, and nothing follows
    // the last block: Frame elements past the count and layers past a frame's count are what a damaged
    // count left unread.
    int32_t frames = FHeader.Count;
    // With a Count of 2 and five Frame elements, frames ends at 5 and the loss covers frames 3 to
    // 5.
    while (const TQrXmlElement* extra = root.GetChild(frames)) {
        if (!extra->NameIs("Frame")) break;
        ++frames;
    }
    if (frames > FHeader.Count) {
        // A header that counts no frame over frames that are there has nothing to show.
        if (FDoc.Count() == 0)
            Broken("", Format(MessageText("NativeFrameCountNone",
                                          "The header counts no frames over the Frame elements it holds (%d).")
                                  .c_str(),
                              frames));
        FLeftOver.insert(FLeftOver.begin(), FramesLostText(FHeader.Count + 1, frames, frames));
    }
    // Bytes at the end are reported only when no uncounted frame or layer was found, since the
    // blocks of those would already explain them.
    if (FLeftOver.empty()) {
        const std::string bytes = BytesAfterTheLastBlock();
        if (!bytes.empty()) FLeftOver.push_back(bytes);
    }
    for (const std::string& loss : FLeftOver)
        FDoc.ReadLoss += (FDoc.ReadLoss.empty() ? "" : "; ") + loss;
}

// Needs the stream just past the last block read, and may move it on while scanning; rest is taken
// first, so the message gives the full number.
std::string TNativeReader::BytesAfterTheLastBlock() {
    const int64_t rest = FEnd - FStream.GetPosition();
    const bool compressed = FHeader.CompType == 0 || FHeader.CompType == 2;
    // A block is its 4-byte size and a payload: at least the smallest zlib stream where payloads are
    // compressed, a byte where they are stored. Fewer bytes hold no picture.
    if (rest < 4 + (compressed ? MinZlibStream : 1)) return {};
    // Zeros read as blocks of size 0, which hold nothing; a compressed payload is never all zero.
    constexpr int64_t MaxScanned = int64_t(64) << 20;
    // Stored payloads are not scanned, because zeros there can be real pixels. Longer remainders
    // than the limit are reported without a look at their content.
    if (compressed && rest <= MaxScanned) {
        std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(rest, 64 << 10)));
        bool zeros = true;
        for (int64_t left = rest; zeros && left > 0;) {
            // The final piece is cut to what is left, so bytes of the previous piece are not
            // tested again: 100000 bytes are read as 65536 and 34464.
            const int64_t piece = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
            FStream.ReadBuffer(buffer.data(), piece);
            zeros = std::all_of(buffer.begin(), buffer.begin() + piece, [](uint8_t b) { return b == 0; });
            left -= piece;
        }
        if (zeros) return {};
    }
    return Format(MessageText("NativeBytesUnread", "%s bytes after the file's last block could not be read: the "
                                                   "header names no layer or alpha plane for them")
                      .c_str(),
                  std::to_string(rest).c_str());
}

} // namespace vell::native
