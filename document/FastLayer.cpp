/*
 * Draws one pixel layer of a frame onto a surface, and fills the layer from a file or from another
 * layer. Render is the entry for a rebuild: an ordinary layer goes on to DrawTo, which clips it
 * and picks one of four ways of drawing, while a float is drawn turned and scaled at the
 * selection's rectangle. DrawWithAlpha is a separate path for flattening, which gathers opacity as
 * well as colour. Loading keeps the depth of a layer that has one, and both loading and remapping
 * carry the transparent colour over along with the pixels.
 */
#include "document/FastLayer.h"

#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/LayerKeys.h"
#include "document/FrameList.h"
#include "document/RasterShapes.h"
#include "document/LayerOwnKey.h"
#include "raster/Blit.h"
#include "raster/NearestColor.h"
#include "raster/PixelAccess.h"
#include "raster/SaveOption.h"
#include "services/Geometry.h"

namespace vell {

TFastLayer::TFastLayer(TFastLayerList* owner)
    : TCustomLayer(owner), Surface(std::make_unique<TDIBSurface>()) {}

TFastLayer::~TFastLayer() = default;

void TFastLayer::SetOwnKey(int32_t value) {
    FOwnKey = value;
    SetChanged();
}

void TFastLayer::SetAlpha(int32_t value) {
    Alpha = value;
    SetChanged();
}

// 0 means not stretched: a layer 40 high gives 40 with ScaledHeight 0 and 100 with ScaledHeight
// 100. Render hands the result to the float drawing; DrawTo does not look at it.
int32_t TFastLayer::GetScaledHeight() {
    return ScaledHeight != 0 ? ScaledHeight : GetHeight();
}

int32_t TFastLayer::GetScaledWidth() {
    return ScaledWidth != 0 ? ScaledWidth : GetWidth();
}

void TFastLayer::SetScaledHeight(int32_t value) {
    ScaledHeight = value;
    SetChanged();
}

void TFastLayer::SetScaledWidth(int32_t value) {
    ScaledWidth = value;
    SetChanged();
}

// The ways of drawing are tried in a fixed order: mask, alpha plane, plain copy, then key with
// opacity. A mask therefore wins even over plain, and the layer's own key and Alpha count only in
// the last branch.
void TFastLayer::DrawTo(const TRect& rect, bool plain, TDIBSurface* target) {
    if (!Visible) return;
    if (target == nullptr && Owner != nullptr) target = Owner->Composite->Surface.get();
    if (target == nullptr) return;
    TRect dest;
    // dest is in frame coordinates and src is the same area seen from the layer's corner. A layer
    // 50 wide at Left 10, drawn for columns 0 to 30, gives dest 10 to 30 and src 0 to 20.
    if (!IntersectRect(dest, GetBoundsRect(), rect)) return;
    TRect src = Rect(dest.Left - Left, dest.Top - Top, dest.Right - Left, dest.Bottom - Top);
    if (Mask)
        target->DrawMasked(dest.Left, dest.Top, *Surface, src, *Mask, src.Left, src.Top);
    else if (AlphaOn && Surface->AlphaPlane && !plain)
        // An alpha layer's own opacity is not applied.
        target->DrawAlpha(dest.Left, dest.Top, *Surface, src, 255);
    else if ((FOwnKey < 0 && Alpha > 254) || plain) {
        // The bottom layer over the whole of its frame's composite: the composite shares its pixels
        // until either side changes, instead of holding a copy.
        const bool whole = dest == target->GetBounds() && src == Surface->GetBounds();
        // The order of the tests matters: sharing is tried only for a full cover of the owner's
        // composite, and where it is refused the pixels are drawn after all.
        if (!(whole && Owner != nullptr && target == Owner->Composite->Surface.get() &&
              target->ShareWholeFrom(*Surface)))
            target->Draw(dest.Left, dest.Top, *Surface, src);
    }
    else
        // Lower layers show through the layer's own key; a pixel of its frame's key lands as it is, and
        // the frame shows transparent there (under the bottom layer lies that key: GroundPixel).
        target->DrawOpacity(dest.Left, dest.Top, *Surface, src, FOwnKey, Alpha);
}

void TFastLayer::Render(bool plain, TDIBSurface* target) {
    if (!Temporary || Owner == nullptr) {
        DrawTo(GetBoundsRect(), plain, target);
        return;
    }
    // A float does not pass through DrawTo, so its visibility is tested here.
    if (!Visible) return;
    if (target == nullptr) target = Owner->Composite->Surface.get();
    // A float is drawn at the selection's (rotated) rectangle.
    TSelectLayer& sel = *Owner->Selection;
    TRect dest = sel.Bounds;
    RotateRectBounds(dest, sel.Angle);
    bool keyOn = Owner->Document == nullptr || Owner->Document->TransparentFloat;
    bool dragging = Owner->IsDragging();
    bool smooth = Owner->GetSmoothTransform() && !dragging;
    // While dragging, a float with an alpha plane takes this branch too, without smoothing, so its
    // partial transparency shows again only when the drag is over.
    if (!HasAlpha() || dragging)
        DrawFloatPixels(*target, dest, GetScaledWidth(), GetScaledHeight(), *Surface, Mask.get(),
                        keyOn ? KeyShownBy(*this) : -1, sel.Angle, smooth);
    else
        target->DrawRotatedAlpha(dest, GetScaledWidth(), GetScaledHeight(), *Surface, Mask.get(), sel.Angle,
                                 smooth, target, false);
}

void DrawFloatPixels(TDIBSurface& target, const TRect& destRect, int32_t destWidth, int32_t destHeight,
                     TDIBSurface& source, TDIB* mask, int32_t key, double angle, bool smooth) {
    // The quick copy needs the rectangle, the drawn size and the source to agree, and a mask that
    // reaches over the whole source. A source of 20 x 10 drawn at 20 x 10 but turned by 5 degrees
    // goes through DrawRotated.
    const bool plain = angle == 0 && destWidth == source.Width && destHeight == source.Height &&
                       destRect.Width() == destWidth && destRect.Height() == destHeight &&
                       (mask == nullptr || (mask->Width >= source.Width && mask->Height >= source.Height));
    if (!plain) {
        target.DrawRotated(destRect, destWidth, destHeight, source, mask, key, angle, 255, smooth);
        return;
    }
    // The clip rectangle does not limit a turned drawing; neither may it limit this one.
    const TRect clip = target.ClipRect;
    target.ClipRect = TRect{};
    target.StretchDrawTrans(destRect, source, source.GetBounds(), mask, 0, 0, key);
    target.ClipRect = clip;
}

// Works on a copy that has an alpha plane in every case: the layer's own where it is in effect,
// else one made here from the keys and the opacity. The copy is then stamped onto target at the
// layer's position.
void TFastLayer::DrawWithAlpha(TDIBSurface& target) {
    if (Surface->GetEmpty()) return;
    // Only the alpha plane is written below: the pixels are shared, not copied.
    TDIBSurface copy;
    copy.SetSwappable(false);
    copy.ShareFrom(*Surface);
    bool alphaInEffect = AlphaOn && Surface->AlphaPlane;
    // A plane that is present but switched off is reused as storage: each of its values is
    // overwritten below.
    if (!copy.AlphaPlane) copy.CreateAlpha();
    if (!alphaInEffect) {
        // The keys the layer shows: its own and its frame's.
        const TShownKeyTest key(*this);
        if (!key.Active() && Alpha > 254) {
            copy.FillAlphaOpaque();
        } else {
            // 0 on a transparent colour, the opacity elsewhere.
            uint8_t opacity = static_cast<uint8_t>(std::clamp(Alpha, 0, 255));
            // Clamped before the cast, which would otherwise wrap: 256 would become 0. With Alpha
            // 128 a key pixel gets 0 and its neighbours 128.
            TDIBSurface& plane = *copy.AlphaPlane;
            DispatchBits(copy.BitCount, [&](auto pix) {
                using P = decltype(pix);
                for (int32_t y = 0; y < copy.Height; ++y) {
                    const uint8_t* row = copy.GetScanLineReadOnly(y);
                    uint8_t* a = plane.GetScanLine(y);
                    for (int32_t x = 0; x < copy.Width; ++x)
                        a[x] = key.Match(P::Get(row, x)) ? 0 : opacity;
                }
            });
        }
    }
    // The stamp takes a one-bit mask; one filled with 1 lets the whole layer through, leaving the
    // alpha plane to decide.
    TDIBSurface ones;
    ones.SetSwappable(false);
    ones.SetSize(copy.Width, copy.Height, 1);
    ones.FillRect(ones.GetBounds(), 1);
    target.StampMaskedAlpha(Left, Top, copy, copy.AlphaPlane.get(), copy.GetBounds(), ones, nullptr, 0, 0,
                            255, false);
}

namespace {

// The raw value of source's pixel value in dest's depth (nearest entry when paletted).
uint32_t ConvertRaw(TDIBSurface& source, TDIBSurface& dest, uint32_t value) {
    uint8_t r, g, b;
    source.PixelToRGB(value, r, g, b);
    return dest.RGBToPixel(r, g, b);
}

} // namespace

void KeepAlphaOrOpaque(TDIBSurface& surface) {
    if (surface.AlphaPlane && surface.GetAlphaBounds(0).IsEmpty()) surface.FillAlphaOpaque();
}

// An image without pixels leaves the layer as it was, with transColor at -1.
void TFastLayer::LoadFromFile(const std::string& fileName, int32_t& transColor) {
    transColor = -1;
    TSaveOption options;
    TLayerImage image = ReadImageFile(DetectFileType(fileName), fileName, options, false);
    if (!image.Surface || image.Surface->GetEmpty()) return;
    TDIBSurface& src = *image.Surface;
    // An empty layer has no depth to keep and takes that of the file.
    int32_t depth = GetBpp() != 0 ? GetBpp() : GetDIBColorDepth(src);
    Surface->SetSize(src.Width, src.Height, depth);
    Surface->UpdatePalette();
    StretchBltDIB(*Surface, 0, 0, src.Width, src.Height, src, 0, 0, src.Width, src.Height);
    if (image.NativeGraphic && src.AlphaPlane && GetBpp() >= 15) {
        Surface->CreateAlpha();
        Surface->AlphaPlane->DrawWhole(0, 0, *src.AlphaPlane);
        KeepAlphaOrOpaque(*Surface);
    }
    // The key is converted after the palette is set, since at indexed depths it becomes an entry
    // of that palette.
    if (image.TransColor >= 0) transColor = static_cast<int32_t>(ConvertRaw(src, *Surface, image.TransColor));
    SetChanged();
}

// The pixels hold indices into filePalette; each is replaced by the nearest entry of the layer's
// own table. If entry 3 of the file is red and the layer's nearest red is 9, pixels of 3 become 9,
// and so does a key of 3.
void TFastLayer::RemapFromPalette(const TColorTable& filePalette) {
    int32_t depth = GetBpp();
    if (depth == 0 || depth > 8) return;
    Surface->UpdatePalette();
    // Only the entries the depth can address are searched, 16 at 4 bits, so that no result is too
    // large for a pixel.
    TNearestColorCache nearest(Surface->ColorTable.data(), 1 << depth);
    auto remap = [&](uint32_t index) {
        const TRGBQuad& q = filePalette[index & 0xFF];
        return static_cast<uint32_t>(nearest.Find(q.rgbRed, q.rgbGreen, q.rgbBlue));
    };
    DispatchBits(Surface->BitCount, [&](auto pix) {
        using P = decltype(pix);
        for (int32_t y = 0; y < Surface->Height; ++y) {
            uint8_t* row = Surface->GetScanLine(y);
            for (int32_t x = 0; x < Surface->Width; ++x)
                P::Set(row, x, remap(P::Get(row, x)));
        }
    });
    // The transparent colour follows its pixels, so transparency stays where it was.
    if (FOwnKey >= 0) FOwnKey = static_cast<int32_t>(remap(static_cast<uint32_t>(FOwnKey)));
    SetChanged();
}

// A source without a surface empties this layer's pixels, so nothing of the former content stays.
void TFastLayer::Assign(TCustomLayer& source) {
    TCustomLayer::Assign(source);
    FOwnKey = TLayerOwnKey::Get(source);
    Alpha = source.GetAlpha();
    if (TDIBSurface* s = source.GetSurface())
        Surface->CopyFrom(*s);
    else
        Surface->Clear();
}

} // namespace vell
