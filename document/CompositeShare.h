#pragma once
// A frame's composite shares the pixels of a bottom layer drawn plainly over all of it (copy on write).
namespace vell {

class TCustomLayer;

// Before the layer's pixels are written: where its stack's composite shares them, the composite takes
// fresh pixels of its own (which take memory only if the next build writes them rather than sharing
// again) and the frame is stale as a whole, so that the write neither copies the layer nor holds the
// frame twice. Nothing for a layer without a stack or a composite that holds its own pixels.
void UnshareComposite(TCustomLayer& layer);

} // namespace vell
