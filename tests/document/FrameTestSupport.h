#pragma once
// Documents for the frame tests: n frames of one size and depth, and direct access to layer 0.
#include "document/FastLayerList.h"
#include "document/FrameList.h"

#include <memory>

namespace vell::test {

inline std::unique_ptr<TFrameList> MakeDocument(int32_t frames, int32_t width, int32_t height,
                                                int32_t depth) {
    auto doc = std::make_unique<TFrameList>();
    doc->AddFrame(false)->Layers->SetSize(width, height, depth);
    for (int32_t i = 1; i < frames; ++i)
        doc->AddFrame(false);
    return doc;
}

inline TFastLayer& LayerOf(TFrame& frame, int32_t index = 0) {
    return *static_cast<TFastLayer*>(frame.Layers->GetLayer(index));
}

inline TDIBSurface& CompositeOf(TFrame& frame) {
    return *frame.Layers->Composite->Surface;
}

// Fills layer 0 of the frame with a raw value and rebuilds its composite.
inline void FillFrame(TFrame& frame, uint32_t value) {
    TDIBSurface& surface = *LayerOf(frame).Surface;
    surface.FillRect(surface.GetBounds(), value);
    frame.Layers->Refresh();
}

} // namespace vell::test
