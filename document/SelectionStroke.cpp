/*
 * Finds the pixels along the edge of a selection as a 1-bit band and paints or clears a layer
 * through it. MakeStrokeBand compares the selection with a shrunken and a grown copy of itself.
 * StrokeSelection then takes pixels out of that band where the layer's transparent colour must
 * stay or where the pattern shows nothing. What is left goes to the layer's PaintThroughMask as
 * the mask, so each limit has to be applied to the band before that call.
 */
#include "document/SelectionStroke.h"

#include <algorithm>
#include <memory>

#include "document/CustomLayer.h"
#include "document/LayerKeys.h"
#include "document/TileDIB.h"
#include "raster/DIBSurface.h"
#include "raster/Mask.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

// target |= a ^ b, or without b target &= a: 1-bit surfaces of one size, by whole bytes.
void CombineRows(TDIB& target, TDIB& a, TDIB* b) {
    // Rounded up to whole bytes: a width of 10 gives 2, so the last bits of a row are combined too
    // and no partial byte needs a case of its own.
    const int32_t bytes = (target.Width + 7) / 8;
    for (int32_t y = 0; y < target.Height; ++y) {
        uint8_t* t = target.GetScanLine(y);
        const uint8_t* ra = a.GetScanLineReadOnly(y);
        const uint8_t* rb = b != nullptr ? b->GetScanLineReadOnly(y) : nullptr;
        for (int32_t i = 0; i < bytes; ++i)
            t[i] = rb != nullptr ? uint8_t(t[i] | (ra[i] ^ rb[i])) : uint8_t(t[i] & ra[i]);
    }
}

// Clears the band where the image, laid repeatedly from 0, 0, shows nothing: alpha 0, or its
// transparent colour.
void ClearOutsidePattern(TDIB& band, TDIBSurface& image, TDIBSurface* alpha, int32_t transColor) {
    // Without alpha and without a transparent colour the image is opaque everywhere, so the band
    // stays as it is.
    if (alpha == nullptr && transColor < 0) return;
    TDIBSurface shape;
    shape.SetSwappable(false);
    if (alpha != nullptr) {
        shape.SetSize(image.Width, image.Height, 1);
        for (int32_t y = 0; y < image.Height; ++y) {
            const uint8_t* a = alpha->GetScanLineReadOnly(y);
            uint8_t* row = shape.GetScanLine(y);
            // Any alpha above 0 counts as shown, so a pixel with alpha 1 stays in the band.
            for (int32_t x = 0; x < image.Width; ++x)
                TPix1::Set(row, x, a[x] != 0);
        }
    } else {
        MakeOpaqueMask(image, shape, transColor);
    }
    ClearOutsideTiledMask(band, shape);
}

} // namespace

void MakeStrokeBand(TDIBSurface& selection, int32_t width, uint8_t location, TDIBSurface& band) {
    band.SetSize(selection.Width, selection.Height, 1);
    band.FillRect(band.GetBounds(), 0);
    // A width of 0 or less is taken as 1.
    width = std::max(width, 1);
    int32_t inside = width, outside = 0;
    if (location == slOutside) {
        inside = 0;
        outside = width;
    } else if (location == slCenter) {
        // The odd pixel goes inside: width 5 gives 3 inside and 2 outside, width 1 gives 1 and 0,
        // and ring then skips the outer half.
        inside = width / 2 + width % 2;
        outside = width / 2;
    }
    // The moved copy differs from the selection just in the pixels that growing or shrinking
    // changed, so their exclusive or is the ring. It is ORed into band, which lets the inner and
    // outer rings add up and is why band must start cleared.
    auto ring = [&](int32_t n, bool grow) {
        if (n <= 0) return;
        auto moved = ScratchSurface();
        moved->CopyFrom(selection);
        grow ? moved->GrowMask(n) : moved->ShrinkMask(n);
        CombineRows(band, *moved, &selection);
    };
    ring(inside, false);
    ring(outside, true);
}

void StrokeSelection(TCustomLayer& layer, TDIBSurface& selection, const TStrokeParams& p) {
    TDIBSurface* s = layer.GetSurface();
    // The masks are combined row by row at one size, so a selection of another depth or size
    // changes nothing.
    if (s == nullptr || s->GetEmpty() || selection.BitCount != 1 || selection.Width != s->Width ||
        selection.Height != s->Height)
        return;
    const bool alpha = layer.HasAlpha();
    if (p.Content == fcClear && !alpha) return;
    auto band = ScratchSurface();
    MakeStrokeBand(selection, p.Width, p.Location, *band);

    const bool keepTransparent = p.PreserveTransparency || layer.Lock == lkTransLocked;
    // Each key's opaque mask is ANDed into the band, so a pixel has to pass the masks of all keys
    // to be painted.
    if (keepTransparent && !alpha)
        for (int32_t key : KeysShownBy(layer, layer)) {
            auto limit = ScratchSurface();
            MakeOpaqueMask(*s, *limit, key);
            CombineRows(*band, *limit, nullptr);
        }

    auto done = ScratchSurface();
    done->SetSize(s->Width, s->Height, 1);
    done->FillRect(done->GetBounds(), 0);
    const int32_t opacity = std::clamp(p.Opacity, 1, 255);
    switch (p.Content) {
    case fcColor:
        if (p.ColorPattern == nullptr) return;
        if (p.ColorPattern->TileMask) ClearOutsideTiledMask(*band, *p.ColorPattern->TileMask);
        layer.PaintThroughMask(*p.ColorPattern, keepTransparent, 0, opacity, done.get(), *band);
        break;
    case fcFile:
    case fcClipboard: {
        std::unique_ptr<TDIBSurface> image, imageAlpha;
        int32_t imageTrans = -1;
        LoadFillImage(image, imageAlpha, p.Content, imageTrans, p.FileName, layer);
        // An image that could not be loaded ends the stroke before the layer is touched.
        if (!image || image->GetEmpty()) return;
        ClearOutsidePattern(*band, *image, imageAlpha.get(), imageTrans);
        layer.PaintThroughMask(*image, keepTransparent, 0, opacity, done.get(), *band);
        break;
    }
    case fcClear:
        layer.PaintThroughMask(*s, false, 1, opacity, done.get(), *band);
        break;
    default:
        break;
    }
}

} // namespace vell
