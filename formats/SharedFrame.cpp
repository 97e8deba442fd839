/*
 * Makes another frame for a picture already in the document by pointing a new layer and a new
 * composite at the earlier frame's surfaces, after checking that the source is a single, settled
 * pixel layer.
 */
#include "formats/SharedFrame.h"

#include <memory>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"

namespace vell {

TFrame* AddFrameSharing(TFrameList& doc, TFrame& same) {
    TFastLayerList& from = *same.Layers;
    if (from.Count() != 1 || from.Changed || !from.GetLayer(0)->IsPixelLayer() ||
        from.GetLayer(0)->GetSurface() == nullptr)
        return nullptr;
    TCustomLayer& shown = *from.GetLayer(0);
    TFrame* frame = doc.AddBareFrame();
    TFastLayerList& stack = *frame->Layers;
    // The layer is filled in while this function still owns it; Add takes the pointer, so layer
    // must not be used after that.
    auto layer = std::make_unique<TFastLayer>(&stack);
    layer->Name = shown.Name;
    TLayerOwnKey::Set(*layer, TLayerOwnKey::Get(shown));
    layer->Alpha = shown.GetAlpha();
    layer->AlphaOn = shown.AlphaOn;
    layer->Surface->ShareFrom(*shown.GetSurface());
    stack.Add(std::move(layer));
    stack.Composite->Surface->ShareFrom(*from.Composite->Surface);
    stack.Selection->SetSize(from.GetWidth(), from.GetHeight(), 1);
    stack.RefreshFrom(from);
    frame->TransColor = same.TransColor;
    return frame;
}

} // namespace vell
