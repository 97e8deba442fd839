// Greyscale and the transparent-colour conversions of a layer (Negate lives with the layer base).
#include <algorithm>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/LayerKeys.h"
#include "raster/GreyLevel.h"
#include "raster/NearestColor.h"

namespace vell {

namespace {

std::unique_ptr<TDIBSurface> ScratchOf(TDIBSurface& source) {
    auto copy = std::make_unique<TDIBSurface>();
    copy->SetSwappable(false);
    copy->CopyFrom(source);
    return copy;
}

} // namespace

// Takes a colour value, with red in the lowest byte: 0x0000FF is pure red.
int32_t GreyLevelOf(int32_t color) {
    return GreyLevel(static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                     static_cast<uint8_t>(color >> 16));
}

// The order matters: before is copied while the key pixels still have their values, as holding the
// keys fills those pixels from their neighbours. Place comes last, so that it also corrects what
// the restoring wrote.
void TCustomLayer::Greyscale(bool keepTransparent, bool useAlpha, int32_t transColor) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    std::unique_ptr<TDIBSurface> before;
    if (keepTransparent) before = ScratchOf(*s);
    // The pixels of the keys stay transparent and the greyed ones opaque, even where a grey is a key's own
    // value; the keys keep their values.
    THeldLayerKeys held(*s, KeysShownBy(*this, transColor));
    const int32_t depth = GetBpp();
    if (depth <= 8) {
        // The copy is greyed and then drawn back, so the greys are converted to the colours the
        // layer's surface has.
        auto grey = ScratchOf(*s);
        grey->Greyscale(grey->BitCount);
        s->DrawConverted(0, 0, *grey, -1);
    } else if (depth == 15) {
        s->Greyscale(24);
        s->SetBitCount(15);
    } else {
        s->Greyscale(depth);
    }
    if (before) RestoreShownTransparentPixels(*s, *before, useAlpha, KeysShownBy(*this, transColor));
    held.Place();
    SetChanged();
}

// Turns a raw value into a colour value. At 24 bits 0xFF8000 gives 0x0080FF; at indexed depths the
// key is an entry number, held to 0 to 255 to stay within the table.
int32_t KeyColorOf(TDIBSurface& surface, int32_t key) {
    if (key < 0) return -1;
    if (GetDIBColorDepth(surface) > 8) {
        uint8_t r, g, b;
        surface.PixelToRGB(static_cast<uint32_t>(key), r, g, b);
        return r | (g << 8) | (b << 16);
    }
    const TRGBQuad& e = surface.ColorTable[std::clamp(key, 0, 255)];
    return e.rgbRed | (e.rgbGreen << 8) | (e.rgbBlue << 16);
}

// The own key is read in two ways: with toColor as a raw value, otherwise as a colour value to be
// turned into a raw one. Nothing marks which of the two it holds, so the caller must know. The
// result is -1 without a key or a surface.
int32_t TCustomLayer::ConvertTransColor(bool toColor, bool toGrey) {
    const int32_t trans = OwnKey();
    TDIBSurface* s = GetSurface();
    if (trans < 0 || s == nullptr) return -1;
    const int32_t depth = GetBpp();
    if (toColor) return KeyColorOf(*s, trans);
    const uint8_t r = static_cast<uint8_t>(trans), g = static_cast<uint8_t>(trans >> 8),
                  b = static_cast<uint8_t>(trans >> 16);
    if (toGrey && depth <= 8) return GreyLevelOf(trans);
    if (depth > 8) return static_cast<int32_t>(s->RGBToPixel(r, g, b));
    return FindNearestColor(s->ColorTable.data(), 1 << std::max(depth, 1), r, g, b);
}

void TCustomLayer::RemapTransColor(bool toColor, bool toGrey) {
    if (OwnKey() >= 0) SetOwnKey(ConvertTransColor(toColor, toGrey));
}

void TFastLayerList::Greyscale() {
    // Passing false skips only the copying back of transparent pixels; the keys are still held
    // inside each call.
    Composite->Greyscale(false, false, -1);
    for (int32_t i = 0; i < Count(); ++i)
        GetLayer(i)->Greyscale(false, false, -1);
    Invalidate();
}

} // namespace vell
