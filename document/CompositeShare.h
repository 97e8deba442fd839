#pragma once
// A frame's composite shares the pixels of a bottom layer drawn plainly over all of it (copy on write), and
// frames that show the same picture share one composite.
namespace vell {

class TCustomLayer;
class TFrameList;

// Before the layer's pixels are written: where its stack's composite shares them, the composite takes
// fresh pixels of its own (which take memory only if the next build writes them rather than sharing
// again) and the frame is stale as a whole, so that the write neither copies the layer nor holds the
// frame twice. Nothing for a layer without a stack or a composite that holds its own pixels.
void UnshareComposite(TCustomLayer& layer);

// Brings every frame's composite up to date, one frame after another. A stale frame of one layer drawn
// from the same pixels as an earlier frame's, whose new composite shows exactly what that frame's shows,
// shares that composite and lets its own go: frames that repeat one picture (the steps of an animated
// cursor) hold it once, and the builds never hold more than one frame beyond the document.
void UpdateComposites(TFrameList& doc);

} // namespace vell
