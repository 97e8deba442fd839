/*
 * Finds frames that show the same picture and lets them hold one copy of its pixels.
 * UpdateComposites brings the composites up to date in frame order, and DrawnFrom gives the source
 * image under which TRepeatedPictures looks for an earlier result. SamePicture then decides,
 * because one source image can still be drawn in different ways.
 */
#include "document/CompositeShare.h"

#include <cstring>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "raster/DIBSurface.h"
#include "services/ImageCompare.h"

namespace vell {

bool SamePicture(TDIBSurface& a, TDIBSurface& b) {
    const bool samePixels =
        &a.Image() == &b.Image() ||
        (a.NowPixelFormat.RedMask == b.NowPixelFormat.RedMask &&
         a.NowPixelFormat.GreenMask == b.NowPixelFormat.GreenMask &&
         a.NowPixelFormat.BlueMask == b.NowPixelFormat.BlueMask && (a.BitCount > 8 || SameColorTable(a, b)) &&
         SameDIBRect(a, a.GetBounds(), b, b.GetBounds()));
    if (!samePixels || std::memcmp(a.ColorTable.data(), b.ColorTable.data(), sizeof(TColorTable)) != 0)
        return false;
    TDIBSurface* alphaA = a.AlphaPlane.get();
    TDIBSurface* alphaB = b.AlphaPlane.get();
    // If one plane is missing the pictures differ; if both are, the two null pointers compare
    // equal.
    if (alphaA == nullptr || alphaB == nullptr) return alphaA == alphaB;
    return SamePicture(*alphaA, *alphaB);
}

bool TRepeatedPictures::Made(const TDIBSharedImage* from, TDIBSurface& made) {
    if (from == nullptr || made.GetEmpty()) return false;
    // The first surface made from an image is remembered by plain pointer, so it must stay alive
    // as long as this object is used.
    const auto [at, first] = FFirst.try_emplace(from, &made);
    if (first || at->second == &made) return false;
    TDIBSurface& earlier = *at->second;
    if (&earlier.Image() == &made.Image()) return true;
    if (earlier.GetEmpty() || !SamePicture(made, earlier)) return false;
    made.ShareFrom(earlier);
    return true;
}

const TDIBSharedImage* DrawnFrom(TFastLayerList& stack) {
    if (stack.Count() != 1) return nullptr;
    TDIBSurface* surface = stack.GetLayer(0)->GetSurface();
    return surface != nullptr && !surface->GetEmpty() ? &surface->Image() : nullptr;
}

void UpdateComposites(TFrameList& doc, bool rebuild) {
    TRepeatedPictures repeats;
    for (int32_t i = 0; i < doc.Count(); ++i) {
        TFastLayerList& stack = *doc.GetFrameRaw(i)->Layers;
        if (rebuild)
            stack.Refresh();
        else
            stack.Update();
        // A composite under a tool's preview is the view's: it is left as it is.
        if (!stack.Overlay) repeats.Made(DrawnFrom(stack), *stack.Composite->Surface);
    }
}

} // namespace vell
