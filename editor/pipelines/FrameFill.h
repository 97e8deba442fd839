#pragma once
// Filling frames from other frames and surfaces: what the document window's fill routines and the
// imports share. Each works on the frame's pixel layers only (floating and text layers are never
// copied).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vell {

class TDIBSurface;
class TFastLayer;
class TFastLayerList;
class TFrame;

// The pixel layers of a stack, bottom first.
std::vector<TFastLayer*> KeptLayers(TFastLayerList& stack);
// The stack grown to count pixel layers (never shrunk); returns them bottom first.
std::vector<TFastLayer*> GrowLayers(TFastLayerList& stack, size_t count);
// The stack takes source's colour table and spreads it to its layers.
void TakeColorTable(TFastLayerList& stack, const TDIBSurface& source);
// A raw pixel value of from's depth as the nearest raw value of to's; -1 stays -1.
int32_t ConvertRawValue(int32_t value, const TDIBSurface& from, const TDIBSurface& to);
// The values of a layer that travel with its pixels: transparent colour (in target's depth), name,
// visibility, opacity and alpha switch.
void CopyLayerValues(TFastLayer& target, TFastLayer& source, const TDIBSurface& sourceSurface);
// The frame becomes a one-layer image of the surface at up to 24 bits: a 32-bit surface gives its top
// bytes as alpha (all 0 counts as opaque), an alpha plane travels as it is. Raises EVellError
// ("Invalid image format") for an empty surface or one over 65535 pixels a side.
void FillFrameFromSurface(TFrame& frame, TDIBSurface& surface);

} // namespace vell
