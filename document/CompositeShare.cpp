#include "document/CompositeShare.h"

#include <cstring>
#include <unordered_map>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "raster/DIBSurface.h"
#include "services/ImageCompare.h"

namespace vell {

namespace {

// The pixels a stack of one layer is drawn from; nullptr for any other stack.
const TDIBSharedImage* DrawnFrom(TFastLayerList& stack) {
    if (stack.Count() != 1) return nullptr;
    TDIBSurface* surface = stack.GetLayer(0)->GetSurface();
    return surface != nullptr && !surface->GetEmpty() ? &surface->Image() : nullptr;
}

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
    if (alphaA == nullptr || alphaB == nullptr) return alphaA == alphaB;
    return SamePicture(*alphaA, *alphaB);
}

} // namespace

void UpdateComposites(TFrameList& doc) {
    // The first frame built from each image of a one-layer stack.
    std::unordered_map<const TDIBSharedImage*, TFastLayerList*> shown;
    for (int32_t i = 0; i < doc.Count(); ++i) {
        TFastLayerList& stack = *doc.GetFrameRaw(i)->Layers;
        const bool stale = stack.Changed;
        stack.Update();
        const TDIBSharedImage* from = DrawnFrom(stack);
        if (from == nullptr) continue;
        const auto [at, first] = shown.try_emplace(from, &stack);
        if (first || !stale) continue;
        TFastLayerList& other = *at->second;
        TDIBSurface& mine = *stack.Composite->Surface;
        TDIBSurface& theirs = *other.Composite->Surface;
        if (other.Changed || stack.Overlay || other.Overlay || &mine.Image() == &theirs.Image() ||
            !SamePicture(mine, theirs))
            continue;
        mine.ShareFrom(theirs);
    }
}

} // namespace vell
