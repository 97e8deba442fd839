#pragma once
// Whole-document engines shared by the all-frames commands, saving, export and command scripts:
// colour-depth conversion of every layer of every frame, cropping to a rectangle and the automatic
// crop to the content of all frames. They change the document directly; the caller records history.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Geometry.h"

namespace vell {

class TFrameList;

// Percentage done, 0 to 100.
using TEngineProgress = std::function<void(int32_t percent)>;

// Converts every layer of every frame to bitCount (1, 4, 8, 15, 16, 24) with ChangeColorDepth's method
// (0 fixed, 1 octree, 2 and 3 median cut), colorLimit the highest palette index. With a shared palette
// all layers of all frames are reduced together, so every frame gets one palette computed from all
// pixels. Transparent colours keep the colour nearest to what they were. Alpha planes are kept.
// greyFirst: every pixel layer is greyed at its depth before it is converted (where the shared palette
// is counted, in the same pass).
void ConvertFrameListColorDepth(TFrameList& doc, int32_t method, int32_t bitCount, int32_t colorLimit,
                                bool dither, const TEngineProgress& progress = {}, bool greyFirst = false);

// Greys every layer of a document whose frames and pixel layers are all 24-bit and of the frame's size,
// each in its own pixels in one pass (the composites let go of them first): what greying and then
// converting to 24 bits gives, without the copies. False, nothing changed, for any other document.
bool GreyscaleFrameListInPlace24(TFrameList& doc);

// Crops every frame (composite, selection, every layer) to rect, which must lie inside the frame and
// not be empty; then all composites are refreshed.
void CropFrameList(TFrameList& doc, const TRect& rect, const TEngineProgress& progress = {});

// The content bounds of one frame as the automatic crop sees them (empty when nothing shows).
TRect FrameContentBounds(TFrameList& doc, int32_t index, bool cornerKey, bool includeInvisible);

// Crops every frame to the union of the frames' content bounds. Returns the rectangle cropped to,
// empty when nothing was cropped (no content, or the content fills the frame). undoCaption not empty:
// a draw-all history step with that caption is pushed before the change.
TRect AutoCropFrameList(TFrameList& doc, bool cornerKey, const std::string& undoCaption,
                        bool includeInvisible, const TEngineProgress& progress = {});

} // namespace vell
