#pragma once
// The older native generation ("Vell" + three version digits, or no signature at all: a flat binary
// sequence of frame records) and the binary frame, layer-list and layer records that the undo files
// and the multi-frame clipboard still write and read with a version-200 header.
//
// Everything read is outside input: counts, sizes, depths, string lengths and block sizes are checked
// against the data and the limits (65535 a side, 4 GiB a plane) before use, and a record that fails a
// check raises ENativeFileBroken (Message/FileBroken).
#include <cstdint>

#include "document/FileRegistry.h"
#include "formats/NativeFormat.h"
#include "raster/DIBChannelFormat.h"

namespace vell {

class TFastLayer;
class TFastLayerList;
class TFrame;
class TFrameList;
class TStream;

// The newest version of the older generation.
constexpr int32_t NativeFormatVersionOld = 107;
constexpr char NativeMagicOld[] = "Vell107";
// A TVellHeader as a record in a stream.
constexpr int32_t VellHeaderRecordSize = 40;

// Writes the 40-byte record (reserved bytes 0).
void WriteHeaderRecord(TStream& stream, const TVellHeader& header);
// Reads size bytes of a header record: the first min(size, 40) fill header over zero, the rest is
// skipped.
void ReadHeaderRecord(TStream& stream, int64_t size, TVellHeader& header);

// Reads a file of the older generation from the stream's position into doc (cleared first). A
// version above 107 raises ENativeVersionError; a signature "Vell" whose version is cut short or not
// a number raises ENativeFileBroken. A broken frame 0 clears doc
// and raises; a later broken frame is reported in a message box and the frames before it stay.
TNativeLoadResult LoadOldFormat(TFrameList& doc, TStream& stream, const TFrameLoadedEvent& onFrame,
                                bool firstFrameOnly);
// Makes the native reader hand older files to LoadOldFormat.
void RegisterOldNativeFormat();

// The frame record: name, transparent colour, delay, disposal, the layer-list record and (from
// version 104) two rectangle lists, which are skipped. Replaces the frame's values and layers.
void FrameReadBinary(TFrame& frame, TStream& stream, const TVellHeader& header);
// Writes the frame's non-temporary layers and two empty rectangle lists.
void FrameWriteBinary(TFrame& frame, TStream& stream, const TVellHeader& header);
// Adds the record's layers to the frame's own, their colours mapped to the frame's palette; the
// record's name, transparent colour, delay and disposal are skipped.
void FrameReadBinaryIntoExisting(TFrame& frame, TStream& stream, const TVellHeader& header);

// The layer-list record. Loading replaces the layers and sizes the stack; appending keeps the stack's
// size and depth.
void LayerListLoadFromStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header);
void LayerListSaveToStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header);
void LayerListAppendFromStream(TFastLayerList& stack, TStream& stream, const TVellHeader& header);

// The layer record of a layer that belongs to a stack; the surface takes the stack's size and depth.
void LayerReadBinary(TFastLayer& layer, TStream& stream, const TVellHeader& header);
void LayerWriteBinary(TFastLayer& layer, TStream& stream, const TVellHeader& header);
// LayerReadBinary, then at 8 bits and below the pixels are mapped from palette to the layer's own.
void LayerReadBinaryWithPalette(TFastLayer& layer, TStream& stream, const TVellHeader& header,
                                const TColorTable& palette);

} // namespace vell
