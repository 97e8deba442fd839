#pragma once
// Whole-document size and tone changes shared by the all-frames commands and anything else that
// changes every frame at once: resampling, a larger canvas, negative and greyscale. Like the engines
// of FrameListEngines they change the document directly; the caller records history. The size
// changes check the new size before they touch a frame, so a refusal leaves the document whole.
#include <cstdint>
#include <functional>

#include "document/FrameListEngines.h"
#include "raster/DIBChannelFormat.h"

namespace vell {

class TFrameList;

// The memory the system can still give, page cache included (which it gives back).
int64_t AvailableMemoryBytes();

// Raises EVellError, before anything changes, when the frames of doc cannot take width x height:
// a side outside 1..65535, one image over 4 GiB, or more new pixels than the system can give.
void CheckFrameListSize(TFrameList& doc, int64_t width, int64_t height);

// Every layer of every frame resized to width x height; smooth averages (reductions) or interpolates
// (enlargements), else nearest neighbour. Composites and selections follow.
void ResampleFrameList(TFrameList& doc, int32_t width, int32_t height, bool smooth,
                       const TEngineProgress& progress = {});

// Every frame's canvas becomes width x height with the old pixels at anchor (row * 3 + column). The
// new area takes fill (a raw value) when useFill, else each layer's transparent colour (without one,
// the document's background colour).
void ExpandFrameList(TFrameList& doc, int32_t width, int32_t height, uint8_t anchor, bool useFill,
                     uint32_t fill, const TEngineProgress& progress = {});

// Above 8 bits: every layer without Lock 1 that is visible (or any with includeInvisible) inverted,
// with its transparent pixels kept under Lock 2. At 8 bits and below the palettes are inverted: each
// frame's own, or frame 0's copied to all with a shared palette.
void NegateFrameList(TFrameList& doc, bool includeInvisible, const TEngineProgress& progress = {});

// to8Bits (only from above 8 bits): every layer becomes 8-bit grey (index = grey level), transparent
// colours following. Otherwise the depth stays: above 8 bits the layers as for NegateFrameList turn
// grey, at 8 bits and below the palettes do.
void GreyscaleFrameList(TFrameList& doc, bool to8Bits, bool includeInvisible,
                        const TEngineProgress& progress = {});

// A change of the palettes at 8 bits and below: change edits each frame's colour table in place (only
// frame 0's, then copied to every frame, with a shared palette); each frame's layers take it. The pixels
// transparent by a key stay so: a key whose entry took a colour in use gets a colour of its own.
void ApplyToPalettes(TFrameList& doc, const std::function<void(TColorTable& table)>& change);

class TFastLayer;
class TFastLayerList;

// The one layer of a frame made of a single pixel layer with alpha in effect; nullptr otherwise.
TFastLayer* SingleAlphaLayerOf(TFastLayerList& stack);

// Where neighbouring frames differ (each frame's transparent colour counting as transparent, and the
// alpha planes of single-layer frames with alpha): empty with one frame or none different. The
// search stops once the area covers the whole frame.
TRect AnimatedArea(TFrameList& doc, const TEngineProgress& progress = {});

} // namespace vell
