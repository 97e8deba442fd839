#pragma once
// A frame's composite shares the pixels of a bottom layer drawn plainly over all of it (copy on write), and
// frames that show the same picture share one composite.
#include <unordered_map>

namespace vell {

class TCustomLayer;
class TDIBSharedImage;
class TDIBSurface;
class TFastLayerList;
class TFrameList;

// Before the layer's pixels are written: where its stack's composite shares them, the composite takes
// fresh pixels of its own (which take memory only if the next build writes them rather than sharing
// again) and the frame is stale as a whole, so that the write neither copies the layer nor holds the
// frame twice. Nothing for a layer without a stack or a composite that holds its own pixels.
void UnshareComposite(TCustomLayer& layer);

// Whether a shows exactly what b shows: size, depth, pixel layout, colour table, pixels and alpha plane.
bool SamePicture(TDIBSurface& a, TDIBSurface& b);

// Pictures made one after another from images that may repeat (the layers of frames that show one picture,
// shared by the reader): a picture that shows exactly what the first one made from the same image shows
// takes that one's pixels and lets its own go, so that repeats are held once and the making holds at most
// one picture beyond them. The first picture made from each image stays as it is while this lives.
class TRepeatedPictures {
public:
    // made was just made from the image from (nullptr: from no image that may repeat). True where made now
    // shares an earlier picture's pixels.
    bool Made(const TDIBSharedImage* from, TDIBSurface& made);

private:
    std::unordered_map<const TDIBSharedImage*, TDIBSurface*> FFirst;
};

// The image a stack of one layer is drawn from, under which frames that repeat a picture are found;
// nullptr for any other stack.
const TDIBSharedImage* DrawnFrom(TFastLayerList& stack);

// Brings every frame's composite up to date (with rebuild, builds every one again), one frame after
// another; a frame drawn from the same image as an earlier one shares that frame's composite where the two
// show exactly the same (see TRepeatedPictures). The steps of an animated cursor that repeat a picture hold
// one composite for it.
void UpdateComposites(TFrameList& doc, bool rebuild = false);

} // namespace vell
