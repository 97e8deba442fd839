#pragma once
// Documents for the export and print tests: count 24-bit frames of side x side, frame f filled with
// color(f) ($00BBGGRR).
#include <functional>
#include <memory>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"

namespace vell::test {

inline std::unique_ptr<TFrameList> MakeFilledFrames(int32_t count, int32_t side,
                                                    const std::function<int32_t(int32_t)>& color) {
    auto doc = std::make_unique<TFrameList>();
    for (int32_t f = 0; f < count; ++f) {
        TFrame* frame = doc->AddFrame(false);
        TFastLayerList& stack = *frame->Layers;
        if (f == 0) stack.SetSize(side, side, 24);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        s.FillRect(s.GetBounds(), s.ColorToPixel(color(f)));
        stack.Refresh();
    }
    return doc;
}

} // namespace vell::test
