#pragma once
// The native layered format (.vel), generation "VellX200": the magic, a zlib-compressed XML header
// with every property of the document, its frames and layers, then per frame and layer an image
// block and an alpha block. The reader also understands block mode (blocks that repeat earlier
// blocks or the same place of an earlier frame), randomized block tables and JPEG image blocks,
// which older writers produced; the editor writes zlib-compressed rows.
//
// Everything read from a file is outside input: sizes, counts, block sizes and references are
// checked against the data and the pixel limits before use, and a file that fails a check raises
// ENativeFileBroken: the language text Message/FileBroken, then on a line of its own which frame,
// layer, block or count was wrong.
//
// The reader is NativeReader.cpp (its checks and their words in NativeReaderChecks.cpp, the inflating
// of row planes in NativeInflate.cpp), the writer NativeWriter.cpp; this header's shared pieces are in
// NativeFormat.cpp.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "document/FileRegistry.h"
#include "platform/Exceptions.h"

namespace vell {

class TDIB;
class TFastLayer;
class TFastLayerList;
class TFrameList;
class TStream;
struct TSaveOption;

constexpr char NativeMagic[] = "VellX200";
constexpr int32_t NativeFormatVersion = 200;
// The inflated XML header may not be larger than this.
constexpr int64_t MaxNativeHeaderSize = int64_t(64) << 20;

// A damaged or lying file (Message/FileBroken).
VELL_DECLARE_ERROR(ENativeFileBroken, EReadError);
// A file of a newer major version (Message/TryLatestVer).
VELL_DECLARE_ERROR(ENativeVersionError, EReadError);

// The root attributes, handed to the frame, layer and block readers and writers.
struct TVellHeader {
    int32_t Version = NativeFormatVersion;
    int32_t Width = 100;
    int32_t Height = 100;
    int32_t Bpp = 8;
    int32_t Count = 0;
    uint8_t SyncPal = 0;
    uint8_t Randomized = 0;
    uint8_t CompType = 0;
    int32_t BGColor = 0;
    int32_t BlockWidth = 32;
    int32_t BlockHeight = 32;
    uint8_t NotFillBG = 0;
    uint8_t CompLevel = 0;
};

struct TNativeLoadResult {
    uint8_t CompType = 0;
    uint8_t CompLevel = 0;
    // The frame count the header announces (not the number read).
    int32_t FrameCount = 0;
};

// How a writer lays out the pixel blocks. The editor writes rows (all 0); block mode and randomized
// tables exist for files of older writers and are written only on request.
struct TNativeBlockLayout {
    int32_t BlockWidth = 0;
    int32_t BlockHeight = 0;
    bool Randomized = false;
    // The identification code the table is permuted with.
    int32_t Code = 0;
};

// Total pixel bytes one read may allocate (all layers, alpha planes and composites); a file that
// needs more is refused as broken. The fuzz target lowers it.
extern std::atomic<int64_t> NativeReadPixelLimit;

// The texts of the format's failures and status reports, from the language file with English
// fallbacks.
std::string FileBrokenMessage();
// A signature that is no version number: another kind of file, or a damaged one.
std::string NotNativeMessage();
std::string TryLatestVerMessage();

// Pieces both native generations share.
namespace native {

[[noreturn]] void RaiseFileBroken();
// Message/FileBroken, then on the next line detail (a sentence naming what was wrong).
[[noreturn]] void RaiseFileBroken(const std::string& detail);
// Raises ENativeFileBroken unless ok.
void Check(bool ok);
// The same naming what was wrong: detail() is asked only when the check fails.
template <typename TDetail>
void Check(bool ok, TDetail&& detail) {
    if (!ok) RaiseFileBroken(detail());
}
// Where a damage lies, frame and layer counted from 0 and named from 1: "Frame 2", with a layer
// "Frame 2, layer 1", with a block "Frame 2, layer 1, alpha block".
enum class TBlockKind { None, Image, Alpha };
std::string PlaceText(int32_t frame, int32_t layer = -1, TBlockKind block = TBlockKind::None);
// "place: fault" as one sentence; fault alone (its first letter raised) when place is empty.
std::string DamageText(const std::string& place, const std::string& fault);
// Refuses (ENativeFileBroken with the reason) a layer whose rectangle at left, top with the stack's
// width and height would leave the 32-bit coordinates on either side: every sum or difference of a
// position and a size the drawing code forms must stay an int32.
void CheckLayerPlace(int32_t left, int32_t top, int32_t width, int32_t height);
// 1, 4, 8, 15, 16, 24 or 32.
bool IsValidDepth(int32_t depth);
// Bits per pixel of a plane of the depth (15 is stored in 16).
int32_t PlaneBits(int32_t depth);
// The 4-byte-aligned row length, and the bytes of a row that carry pixels.
int64_t RowStride(int64_t width, int32_t bits);
int64_t RowBytes(int64_t width, int32_t bits);
// Lays a block-mode payload of size bytes at data into plane (width x height, bits per pixel): a
// table of one entry per block (two int32: -1 stored here, -2 and k the same as earlier block k, else
// frame and layer whose plane referenced gives), then the stored blocks' rows, unpadded, in block
// order. A randomized table is permuted with code. The caller has checked that data holds the table.
// A wrong entry raises ENativeFileBroken naming it after place (PlaceText of the plane).
void DecodeBlocks(TDIB& plane, int32_t width, int32_t height, int32_t blockWidth, int32_t blockHeight,
                  int32_t bits, const uint8_t* data, int64_t size, bool randomized, uint32_t code,
                  const std::function<TDIB&(int32_t frame, int32_t layer)>& referenced,
                  const std::string& place = {});
// The layers a file holds for a stack: floating selections and the text layer are temporary and
// never written.
std::vector<TFastLayer*> SavedLayers(TFastLayerList& stack);
// The status texts of readers and writers.
std::string LoadingText();
std::string SavingText();
// The losses of a file that holds more than its header counts, for TFrameList::ReadLoss: bytes after the
// last frame record of the older generation (only tails that can hold one), and Layer elements past a frame's
// layer count.
std::string BytesLeftText(int64_t bytes);
std::string LayersLostText(int32_t first, int32_t last, int32_t count, int32_t frame);
// What a layer's picture lost as its codec says it (a damaged JPEG plane), naming frame and layer from 1.
std::string LayerLossText(int32_t frame, int32_t layer, const std::string& loss);
// The losses of layers' pictures (frame from 0, text) added to doc.ReadLoss, for the frames the document
// kept: a frame dropped after damage further on takes its losses with it.
void AddLayerLosses(TFrameList& doc, const std::vector<std::pair<int32_t, std::string>>& losses);

} // namespace native

// The reader of the older binary generation ("Vell" + 3 digits): takes over when a stream does not
// begin with "VellX". Empty until that reader registers; such files are then an unknown format.
using TLegacyNativeReader = std::function<TNativeLoadResult(
    TFrameList& doc, TStream& stream, const TFrameLoadedEvent& onFrame, bool firstFrameOnly)>;
extern TLegacyNativeReader LegacyNativeReader;

// Version 200, size of frame 0, document depth, frame count, SyncPal, BGColor, NotFillBG; the rest 0.
TVellHeader FillHeader(TFrameList& doc);

// Reads a native document from the stream's position into doc. A newer major version raises
// ENativeVersionError and leaves doc untouched; so does a header that cannot be read. A broken
// frame 0 clears doc and raises; a later broken frame is reported in a message box and the document
// keeps the frames before it.
TNativeLoadResult LoadNativeFromStream(TFrameList& doc, TStream& stream, const TFrameLoadedEvent& onFrame,
                                       bool firstFrameOnly);
// Writes doc at the stream's position.
void SaveNativeToStream(TFrameList& doc, TStream& stream, const TNativeBlockLayout& layout = {});
// Writes through a temporary file renamed over fileName. compType, compLevel and code come from the
// native save options and do not change the file.
void SaveNativeToFile(TFrameList& doc, const std::string& fileName, uint8_t compType, uint8_t compLevel,
                      int32_t code);
// Reads the file; options take the file's CompType and CompLevel.
void LoadNativeFromFile(TFrameList& doc, const std::string& fileName, TSaveOption& options,
                        const TFrameLoadedEvent& onFrame, bool firstFrameOnly);

// Copies whole bytes of width x height pixels at (sourceX, sourceY) of source to (destX, destY) of
// dest, row by row; both of bits per pixel. The caller has checked the rectangles.
void CopyBlockRect(TDIB& dest, int32_t destX, int32_t destY, TDIB& source, int32_t sourceX, int32_t sourceY,
                   int32_t width, int32_t height, int32_t bits);

// The whole-document reader of ".vel" and the single-frame writer of "vel" in the file registry.
void RegisterNativeFormat();

} // namespace vell
