#pragma once
// The reader of the native format (inside formats/: LoadNativeFromStream is its interface). Reading is
// in NativeReader.cpp; the checks of what a file declares against what it holds, the words that name a
// damaged block or count, and what is left after the counted frames and blocks are in
// NativeReaderChecks.cpp.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/NativeInternal.h"
#include "platform/Stream.h"

namespace vell {

class TDIBSurface;
class TFastLayer;
class TFastLayerList;
class TFrame;
class TQrXmlElement;

namespace native {

class TNativeReader {
public:
    TNativeReader(TFrameList& doc, TStream& stream);

    TNativeLoadResult Run(const TFrameLoadedEvent& onFrame, bool firstFrameOnly);

private:
    // ---- reading (NativeReader.cpp)
    void ReadHeader(TQrXmlElement& root);
    void ReadOneFrame(const TQrXmlElement& root, int32_t index);
    void ReadFrameXml(TFrame& frame, const TQrXmlElement& element);
    void LoadLayersFromXml(TFastLayerList& stack, const TQrXmlElement& element);
    void ReadPalette(TDIBSurface& composite, const TQrXmlElement& element, int32_t bpp);
    void ReadLayerXml(TFastLayer& layer, const TQrXmlElement& element);
    void ReadPixelBlock(bool alpha, TDIBSurface& plane, int64_t size);
    void ReadJpegBlock(TDIBSurface& plane, int64_t size);
    void ReadRows(TDIBSurface& plane, int32_t bits);
    void ReadBlocks(TDIBSurface& plane, int32_t bits, bool alpha, int64_t size);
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
        int32_t Layer = 0;
        bool Alpha = false;
        TInflateFault Fault = TInflateFault::None;
    };
    // Inflates the planes queued; the frame of the first plane that fails is left in FFrameIndex and what it
    // raised in FInflateFailure.
    bool RunInflateJobs();
    // Inflates what is queued and finishes the frames read before the first that fails, then raises what
    // its plane raised; FFrameIndex is left at the frame that failed.
    void FinishFrames();
    void FinishFrame(int32_t index);

    // ---- checks and their words (NativeReaderChecks.cpp)
    int64_t Remaining() { return FEnd - FStream.GetPosition(); }
    // Charges bytes against the read's memory limit.
    void Spend(int64_t bytes);
    // Where the reader is, for the words of a damage: "Frame 2", "Frame 2, layer 1", "Frame 2, layer 1,
    // alpha block".
    std::string FramePlace() const;
    std::string LayerPlace() const;
    std::string BlockPlace(bool alpha) const;
    // Raises ENativeFileBroken naming place and what was wrong there.
    [[noreturn]] void Broken(const std::string& place, const std::string& fault) const;
    // The size of the current layer's image or alpha block, checked against the rest of the file.
    int64_t ReadBlockSize(bool alpha);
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
    // Checks the frame's size and depth, and its layer count against its elements and the file.
    void CheckFrameShape(const TQrXmlElement& element, int32_t count, int32_t width, int32_t height, int32_t bpp);
    // Raises the fault of a plane that did not inflate.
    [[noreturn]] void InflateBroken(int32_t frame, int32_t layer, bool alpha, TInflateFault fault) const;
    TDIBSurface& ReferencedPlane(int64_t frame, int64_t layer, bool alpha);
    // What the file holds past what its header counts, added to the document's ReadLoss after a whole
    // read: Frame elements past the root's Count, Layer elements past a frame's count (gathered while
    // reading, in FLeftOver), bytes after the last block that could hold a block.
    void ReportLeftOver(const TQrXmlElement& root);
    // The loss of the bytes after the last block, or "" when they cannot hold a block (too few, or
    // zeros, which read as empty blocks).
    std::string BytesAfterTheLastBlock();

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
    // What the pictures of layers lost (a damaged JPEG plane), by frame; the layer being read (-1 between
    // layers).
    std::vector<std::pair<int32_t, std::string>> FLayerLosses;
    int32_t FLayerIndex = -1;
    // The document's size and depth, taken from frame 0; every frame must share them.
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FBpp = 0;
};

} // namespace native
} // namespace vell
