#pragma once
// The multi-frame clipboard block "VellumarClipFormat": a 40-byte header (version, size and depth of
// the document, record count, shared-palette switch, background colour and fill) and then one binary
// frame record per frame in document order. The records are written and read through hooks that the
// file formats fill (they own the binary record layouts). Blocks come from other processes: the header
// is checked against the block before anything is read.
#include <cstdint>
#include <functional>

#include "platform/Stream.h"

namespace vell {

class TFrame;
class TDIBSurface;

struct TFrameClipHeader {
    int32_t Version = 200;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Bpp = 0;
    int32_t Count = 0;
    uint8_t SyncPal = 0;
    uint8_t Randomized = 0;
    uint8_t CompType = 0;
    int32_t BGColor = 0;
    int32_t BlockWidth = 0;
    int32_t BlockHeight = 0;
    uint8_t NotFillBG = 0;
    uint8_t CompLevel = 0;
};
constexpr int32_t FrameClipHeaderSize = 40;
// The smallest frame record: an empty name, the frame values, a layer-list head and two empty lists.
constexpr int32_t MinFrameClipRecord = 4 + 13 + 16 + 8;

void WriteFrameClipHeader(TStream& stream, const TFrameClipHeader& header);
// False for a block shorter than the header, or a header whose version, size, depth or count cannot
// be right for a block of this size.
bool ReadFrameClipHeader(const uint8_t* data, int64_t size, TFrameClipHeader& header);

struct TFrameClipRecordIO {
    // The frame's name, values and non-temporary layers.
    std::function<void(TFrame& frame, TStream& stream, const TFrameClipHeader& header)> WriteFrame;
    // Replaces the frame's name, values, size, depth, palette and layers.
    std::function<void(TFrame& frame, TStream& stream, const TFrameClipHeader& header)> ReadFrame;
    // Adds the record's layers on top of the frame's, colours mapped to the frame's palette.
    std::function<void(TFrame& frame, TStream& stream, const TFrameClipHeader& header)> ReadFrameIntoExisting;
};

extern TFrameClipRecordIO FrameClipRecordIO;

// The language text for clipboard frames that cannot be read.
std::string ClipDataBrokenMessage();
// What a paste into a document of one palette says when pixels of the pasted frames had to take the
// nearest colour that palette has (Message/PastedFramesFitted); pixels is their number.
std::string PastedFramesFittedNote(int64_t pixels);

// The clipboard's bitmap (CF_DIB; a foreign picture comes as 32 bits) into image; false when there is
// none or it is empty. A bitmap that does not read raises as the bitmap reader does.
bool ReadClipboardDIB(TDIBSurface& image);

} // namespace vell
