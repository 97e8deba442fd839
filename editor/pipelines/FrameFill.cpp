/*
 * Finds or adds pixel layers in a frame's stack and moves colour tables, raw colour values and
 * whole surfaces into them. FillFrameFromSurface ties most of this together: it sizes the stack,
 * makes sure a layer exists, takes the colour table, and only then draws, ending with a recomposed
 * stack. The layer pointers handed out belong to the stack.
 */
#include "editor/pipelines/FrameFill.h"

#include <algorithm>

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/LayerOwnKey.h"
#include "platform/Exceptions.h"
#include "raster/DIBSurface.h"
#include "services/Lang.h"

namespace vell {

std::vector<TFastLayer*> KeptLayers(TFastLayerList& stack) {
    std::vector<TFastLayer*> layers;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (TCustomLayer* layer = stack.GetLayer(i);
            layer != nullptr && !layer->Temporary && layer->IsPixelLayer())
            layers.push_back(static_cast<TFastLayer*>(layer));
    return layers;
}

// Fetches the list again after each AddLayer, so the result follows the stack's own order wherever
// the new layer went.
std::vector<TFastLayer*> GrowLayers(TFastLayerList& stack, size_t count) {
    std::vector<TFastLayer*> layers = KeptLayers(stack);
    while (layers.size() < count) {
        stack.AddLayer(true, false);
        layers = KeptLayers(stack);
    }
    return layers;
}

void TakeColorTable(TFastLayerList& stack, const TDIBSurface& source) {
    stack.Composite->Surface->ColorTable = source.ColorTable;
    stack.Composite->Surface->UpdatePalette();
    stack.SpreadPalette();
}

// At equal depth the value passes unchanged, so a palette index stays the same index even if the
// tables differ. Otherwise it goes through RGB, using from's colours to read and to's to match.
int32_t ConvertRawValue(int32_t value, const TDIBSurface& from, const TDIBSurface& to) {
    if (value < 0) return -1;
    if (GetDIBColorDepth(from) == GetDIBColorDepth(to)) return value;
    uint8_t red = 0, green = 0, blue = 0;
    from.PixelToRGB(static_cast<uint32_t>(value), red, green, blue);
    return static_cast<int32_t>(to.RGBToPixel(red, green, blue));
}

// The target surface must already have its final depth, because the transparent colour is
// converted to it.
void CopyLayerValues(TFastLayer& target, TFastLayer& source, const TDIBSurface& sourceSurface) {
    TLayerOwnKey::Set(target, ConvertRawValue(TLayerOwnKey::Get(source), sourceSurface, *target.Surface));
    target.Name = source.Name;
    target.Visible = source.Visible;
    target.SetAlpha(source.GetAlpha());
    target.AlphaOn = source.AlphaOn;
}

void FillFrameFromSurface(TFrame& frame, TDIBSurface& surface) {
    if (surface.GetEmpty() || surface.Width > 65535 || surface.Height > 65535)
        throw EVellError(LangOr("Message", "InvalidImageFormat", "Invalid image format"));
    TFastLayerList& stack = *frame.Layers;
    stack.SetSize(surface.Width, surface.Height, std::min(24, GetDIBColorDepth(surface)));
    if (KeptLayers(stack).empty()) stack.AddLayer(true, false);
    TakeColorTable(stack, surface);
    TFastLayer& layer = *KeptLayers(stack).front();
    TDIBSurface& s = *layer.Surface;
    if (surface.BitCount == 32) {
        s.DrawConverted(0, 0, surface, -1);
        s.SetAlphaFrom32(surface);
        // Top bytes that are all 0, as many programs leave them, carry no alpha.
        KeepAlphaOrOpaque(s);
        // Stays on even when the plane was just made opaque.
        layer.AlphaOn = true;
    } else {
        s.DrawWhole(0, 0, surface);
        if (surface.AlphaPlane) {
            s.CreateAlpha();
            s.AlphaPlane->DrawWhole(0, 0, *surface.AlphaPlane);
            layer.AlphaOn = true;
        } else {
            // A reused layer may still hold the plane of its earlier picture.
            s.FreeAlpha();
            layer.AlphaOn = false;
        }
    }
    stack.Invalidate();
    stack.Refresh();
}

} // namespace vell
