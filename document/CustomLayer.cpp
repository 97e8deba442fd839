/*
 * Holds what layers have in common: place in the frame, transparency, mask, size and operations on
 * the surface that GetSurface returns. SetChanged passes a change on to the owning stack, which is
 * told what part of its frame is stale. Negate and the rotations read from a scratch copy where
 * they write over their own source, and they treat pixels shown transparent by a key or by alpha
 * apart from the rest. Two free functions put transparent pixels back after a change and fill a
 * layer with the background set for its depth.
 */
#include "document/CustomLayer.h"
#include "document/LayerKeys.h"

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "document/RasterShapes.h"
#include "raster/PixelAccess.h"
#include "raster/RowSplit.h"
#include "services/Geometry.h"
#include "services/Settings.h"

#include <algorithm>

namespace vell {

namespace {

// A scratch copy of a surface (swap storage off), alpha plane included.
std::unique_ptr<TDIBSurface> ScratchCopy(TDIBSurface& source) {
    auto copy = std::make_unique<TDIBSurface>();
    copy->SetSwappable(false);
    copy->CopyFrom(source);
    return copy;
}

} // namespace

TCustomLayer::TCustomLayer(TFastLayerList* owner) : Owner(owner) {}

TCustomLayer::~TCustomLayer() = default;

int32_t TCustomLayer::GetHeight() {
    TDIBSurface* s = GetSurface();
    return s != nullptr ? s->Height : 0;
}

int32_t TCustomLayer::GetWidth() {
    TDIBSurface* s = GetSurface();
    return s != nullptr ? s->Width : 0;
}

// Here the layer stands for its stack's composite. Without an owner or a composite the answer is
// nullptr, which callers must test for.
TDIBSurface* TCustomLayer::GetSurface() {
    return Owner != nullptr && Owner->Composite ? Owner->Composite->Surface.get() : nullptr;
}

// The area is in the layer's own coordinates and is moved into the frame's: 0 to 10 across with
// Left = 5 marks 5 to 15. An empty area marks the whole frame, which a move needs because the old
// place must be redrawn too.
void TCustomLayer::SetChanged(const TRect& area) {
    if (Owner == nullptr) return;
    // A float is drawn whole wherever it lies: its owner's frame is stale as a whole.
    if (area.IsEmpty() || Temporary)
        Owner->Invalidate();
    else
        Owner->Invalidate(TRect{area.Left + Left, area.Top + Top, area.Right + Left, area.Bottom + Top});
}

void TCustomLayer::SetLeft(int32_t value) {
    Left = value;
    SetChanged();
}

void TCustomLayer::SetTop(int32_t value) {
    Top = value;
    SetChanged();
}

void TCustomLayer::SetVisible(bool value) {
    Visible = value;
    SetChanged();
}

int32_t TCustomLayer::GetIndex() const {
    return Owner != nullptr ? Owner->IndexOf(this) : -1;
}

TRect TCustomLayer::GetBoundsRect() {
    return Bounds(Left, Top, GetWidth(), GetHeight());
}

int32_t TCustomLayer::GetBpp() {
    TDIBSurface* s = GetSurface();
    return s != nullptr ? GetDIBColorDepth(*s) : 0;
}

// Up to 8 bits i is a table index, kept within the 256 entries by the mask; above that it is a raw
// pixel value. The result has the form 0xRRGGBB.
int32_t TCustomLayer::GetPaletteColor(int32_t i) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr) return 0;
    uint8_t r, g, b;
    if (GetBpp() <= 8) {
        const TRGBQuad& q = s->ColorTable[static_cast<uint32_t>(i) & 0xFF];
        r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
    } else {
        s->PixelToRGB(static_cast<uint32_t>(i), r, g, b);
    }
    return (int32_t(r) << 16) | (int32_t(g) << 8) | b;
}

TCustomLayer* TCustomLayer::LayerBelow() const {
    int32_t i = GetIndex();
    return i > 0 ? Owner->GetLayer(i - 1) : nullptr;
}

// A text layer takes the answer of the layer below it, and a float needs both that and a plane of
// its own. The recursion ends because the index falls with each step and LayerBelow gives nullptr
// at the bottom.
bool TCustomLayer::HasAlpha() {
    if (IsTextLayer()) {
        TCustomLayer* below = LayerBelow();
        return below != nullptr && below->HasAlpha();
    }
    TDIBSurface* s = GetSurface();
    bool ownPlane = s != nullptr && s->AlphaPlane != nullptr;
    if (Temporary) {
        TCustomLayer* below = LayerBelow();
        return below != nullptr && below->HasAlpha() && ownPlane;
    }
    return AlphaOn && ownPlane;
}

void TCustomLayer::SetAlphaOn(bool value) {
    AlphaOn = value;
    if (value) SetAlpha(255);
    SetChanged();
}

// True where something below can show through: by alpha, by the layer's own key unless NotFillBG
// is set, or by an overall alpha below 255. The document's NotFillBG goes before the
// application's.
bool TCustomLayer::NeedsBackground() {
    if (HasAlpha()) return true;
    bool notFillBG =
        Owner != nullptr && Owner->Document != nullptr ? Owner->Document->NotFillBG : AppSettings.NotFillBG;
    if (OwnKey() >= 0 && !notFillBG) return true;
    return GetAlpha() < 255;
}

void TCustomLayer::AddClearAlpha() {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || GetBpp() < 15) return;
    s->CreateAlpha();
    s->ClearAlpha();
    SetAlphaOn(true);
}

// Expects one byte per pixel, row after row without padding. A list that is too short changes
// nothing, and surplus values are ignored.
void TCustomLayer::SetAlphaPlane(const std::vector<uint8_t>& values, bool invert) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->Width <= 0 || values.size() < static_cast<size_t>(s->Width) * s->Height) return;
    s->CreateAlpha();
    for (int32_t y = 0; y < s->Height; ++y)
        std::copy_n(values.begin() + static_cast<ptrdiff_t>(y) * s->Width, s->Width,
                    s->AlphaPlane->GetScanLine(y));
    if (invert) s->AlphaPlane->InvertBytes8();
    SetAlphaOn(true);
    if (Owner != nullptr) Owner->AnnounceLayers();
}

void TCustomLayer::AddOpaqueAlpha() {
    TDIBSurface* s = GetSurface();
    if (s == nullptr) return;
    s->CreateAlpha();
    s->FillAlphaOpaque();
    SetAlphaOn(true);
    if (Owner != nullptr) Owner->AnnounceLayers();
}

void TCustomLayer::DeleteAlpha() {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->AlphaPlane == nullptr) return;
    // AlphaOn keeps its value; the missing plane is enough to make HasAlpha false for an ordinary
    // layer.
    s->FreeAlpha();
    SetChanged();
    if (Owner != nullptr) Owner->AnnounceLayers();
}

void TCustomLayer::InvertAlpha() {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->AlphaPlane == nullptr) return;
    s->AlphaPlane->InvertBytes8();
    SetChanged();
}

void TCustomLayer::CreateMask(bool swappable) {
    Mask = std::make_unique<TDIBSurface>();
    Mask->SetSwappable(swappable);
    Mask->SetSize(GetWidth(), GetHeight(), 1);
    Mask->ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    Mask->ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    Mask->UpdatePalette();
    // New pixels are undefined; a mask starts with nothing selected.
    Mask->FillRect(Mask->GetBounds(), 0);
}

// At the same depth the old pixels return at the top left: growth leaves a border in the key
// value, and a smaller size cuts the right and bottom. At another depth the whole layer is left in
// the key value. SetChanged is not called here, so marking the frame stale falls to the caller.
void TCustomLayer::SetSize(int32_t width, int32_t height, int32_t depth) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr) return;
    int32_t oldDepth = GetDIBColorDepth(*s);
    if (s->Width == width && s->Height == height && oldDepth == depth) return;
    // The old pixels come back only at the same depth; the copy shares them, as the size change
    // gives the surface a new image anyway.
    std::unique_ptr<TDIBSurface> copy;
    if (oldDepth == depth && !s->GetEmpty()) {
        copy = std::make_unique<TDIBSurface>();
        copy->SetSwappable(false);
        copy->ShareFrom(*s);
    }
    s->SetSize(width, height, depth);
    if (s->GetEmpty()) return;
    s->FillRect(s->GetBounds(), static_cast<uint32_t>(OwnKey()));
    // New alpha area is transparent; kept values come back below.
    if (s->AlphaPlane) s->ClearAlpha();
    if (copy) {
        s->DrawWhole(0, 0, *copy);
        if (s->AlphaPlane && copy->AlphaPlane) s->AlphaPlane->DrawWhole(0, 0, *copy->AlphaPlane);
    }
}

// Takes a raw pixel value, unlike FillEllipse, which takes a colour and converts it for the
// surface.
void TCustomLayer::FillRect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t value) {
    if (TDIBSurface* s = GetSurface()) s->FillRect(Bounds(x, y, width, height), value & 0xFFFFFF);
}

void TCustomLayer::FillEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    FillEllipseRaw(*s, left, top, right, bottom, s->ColorToPixel(static_cast<int32_t>(color & 0xFFFFFF)));
}

void TCustomLayer::Flip(bool horizontal, bool withAlpha) {
    auto mirror = [horizontal](TDIBSurface& s) {
        if (horizontal)
            s.FlipHorizontal();
        else
            s.FlipVertical();
    };
    if (TDIBSurface* s = GetSurface()) {
        mirror(*s);
        if (withAlpha && s->AlphaPlane) mirror(*s->AlphaPlane);
    }
    // The mask is mirrored with the pixels so that it still covers the same part of the picture.
    if (Mask) mirror(*Mask);
    SetChanged();
}

void TCustomLayer::FlipH(bool withAlpha) {
    Flip(true, withAlpha);
}

void TCustomLayer::FlipV(bool withAlpha) {
    Flip(false, withAlpha);
}

void TCustomLayer::Negate(bool keepTransparent, bool useAlpha, int32_t transColor) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    std::unique_ptr<TDIBSurface> before;
    if (keepTransparent) before = ScratchCopy(*s);
    // The keys are taken while the pixels are unchanged and placed again after the transparent
    // pixels are back; keep this order.
    THeldLayerKeys held(*s, KeysShownBy(*this, transColor));
    const int32_t depth = GetBpp();
    if (depth <= 8) {
        // A paletted layer is inverted in a copy and converted back, so that the result is
        // expressed in the layer's own colour table.
        auto inverted = ScratchCopy(*s);
        inverted->Negative();
        s->DrawConverted(0, 0, *inverted, -1);
    } else {
        s->Negative();
        // The unused top bit of 5-5-5 pixels goes back, so that they still equal their colour keys.
        if (depth == 15)
            for (int32_t y = 0; y < s->Height; ++y) {
                // For example, 0x001F inverted is 0xFFE0, and flipping the top bit makes it
                // 0x7FE0.
                uint8_t* row = s->GetScanLine(y);
                for (int32_t x = 0; x < s->Width; ++x)
                    TPix16::Set(row, x, TPix16::Get(row, x) ^ 0x8000u);
            }
    }
    if (before) RestoreShownTransparentPixels(*s, *before, useAlpha, KeysShownBy(*this, transColor));
    held.Place();
    SetChanged();
}

void TCustomLayer::DrawRotatedCopy(TDIBSurface& surface, TDIBSurface& copy, const TRect& destRect,
                                   double angle, bool smooth, TDIBSurface* background) {
    if (HasAlpha()) {
        // The plane is emptied first, so that what the turned picture does not cover is
        // transparent.
        surface.ClearAlpha();
        surface.DrawRotatedAlpha(destRect, copy.Width, copy.Height, copy, Mask.get(), angle, smooth,
                                 background, true);
    } else {
        // Every pixel a key shows transparent (the layer's own and its frame's) turns as the one key it is
        // drawn by, so that none is smoothed in as a colour.
        const std::vector<int32_t> keys = KeysShownBy(*this, *this);
        // This changes copy, so callers must pass a scratch surface and not the layer's own.
        UniteKeys(copy, keys);
        surface.DrawRotated(destRect, copy.Width, copy.Height, copy, Mask.get(), keys.empty() ? -1 : keys.front(),
                            angle, 255, smooth);
    }
}

// The surface keeps its size, so parts of the turned picture that fall outside it are lost. The
// target is the box around the turned picture, placed at x, y: 100 by 50 at 90 degrees needs 50 by
// 100.
void TCustomLayer::Rotate(double angle, bool smooth, int32_t x, int32_t y, bool useFill, uint32_t fill) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    TRect box = s->GetBounds();
    RotateRectBounds(box, angle);
    TRect dest = Bounds(x, y, box.Width(), box.Height());
    // Smooth edges are blended with what lies below, so the composite is first built from the
    // layers beneath this one.
    if (smooth && Owner != nullptr) Owner->RefreshUpTo(GetIndex() - 1);
    auto copy = ScratchCopy(*s);
    s->FillRect(s->GetBounds(), useFill ? fill : static_cast<uint32_t>(KeyShownBy(*this)));
    // A layer whose surface is the composite itself cannot be its own backdrop and gets none.
    TDIBSurface* backdrop =
        Owner != nullptr && s != Owner->Composite->Surface.get() ? Owner->Composite->Surface.get() : nullptr;
    DrawRotatedCopy(*s, *copy, dest, angle, smooth, backdrop);
    SetChanged();
}

void TCustomLayer::RotateResize(double angle, bool smooth, int32_t newWidth, int32_t newHeight, bool useFill,
                                uint32_t fill, TDIBSurface* background) {
    TDIBSurface* s = GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    TRect box = s->GetBounds();
    RotateRectBounds(box, angle);
    TRect dest = Bounds(0, 0, box.Width(), box.Height());
    // The copy must come before SetSize, after which the surface no longer holds the picture to be
    // turned.
    auto copy = ScratchCopy(*s);
    s->SetSize(newWidth, newHeight, GetDIBColorDepth(*s));
    s->FillRect(s->GetBounds(), useFill ? fill : static_cast<uint32_t>(KeyShownBy(*this)));
    if (!HasAlpha() && s->AlphaPlane) s->FillAlphaOpaque();
    DrawRotatedCopy(*s, *copy, dest, angle, smooth, background);
    SetChanged();
}

// Copies settings, not pixels. AlphaOn takes the source's effective answer, so a source with the
// flag set but no plane gives false.
void TCustomLayer::Assign(TCustomLayer& source) {
    Left = source.Left;
    Top = source.Top;
    Name = source.Name;
    Visible = source.Visible;
    Lock = source.Lock;
    AlphaOn = source.HasAlpha();
}

void RestoreTransparentPixels(TDIBSurface& target, TDIBSurface& saved, bool useAlpha, int32_t transColor) {
    if (target.GetEmpty() || target.Width != saved.Width || target.Height != saved.Height ||
        target.BitCount != saved.BitCount)
        return;
    // When alpha decides, the key is not consulted, and just a saved value of 0 counts: a pixel
    // saved with alpha 1 keeps its new colour.
    const bool byAlpha = useAlpha && target.AlphaPlane && saved.AlphaPlane;
    const TKeyTest key(transColor, saved.BitCount);
    if (!byAlpha && !key.Active) return;
    // Row addresses taken here, on the calling thread; the rows then go over the cores.
    const uint8_t* savedTop = saved.GetTopPBitsReadOnly();
    uint8_t* top = target.GetTopPBits();
    const uint8_t* savedAlphaTop = byAlpha ? saved.AlphaPlane->GetTopPBitsReadOnly() : nullptr;
    uint8_t* alphaTop = byAlpha ? target.AlphaPlane->GetTopPBits() : nullptr;
    // The 64-bit steps keep the row offsets from overflowing on large pictures.
    const int64_t savedNext = saved.NextLine, next = target.NextLine;
    const int64_t savedAlphaNext = byAlpha ? saved.AlphaPlane->NextLine : 0;
    const int64_t alphaNext = byAlpha ? target.AlphaPlane->NextLine : 0;
    DispatchBits(target.BitCount, [&](auto pix) {
        using P = decltype(pix);
        // Work is split by whole rows, so no two workers write the same byte, even at depths where
        // several pixels share one.
        SplitRows(target.Height, int64_t(target.Width) * target.Height, [&](int32_t first, int32_t last) {
            for (int64_t y = first; y < last; ++y) {
                const uint8_t* old = savedTop + y * savedNext;
                uint8_t* row = top + y * next;
                if (byAlpha) {
                    const uint8_t* oldAlpha = savedAlphaTop + y * savedAlphaNext;
                    uint8_t* alpha = alphaTop + y * alphaNext;
                    for (int32_t x = 0; x < target.Width; ++x)
                        if (oldAlpha[x] == 0) {
                            P::Set(row, x, P::Get(old, x));
                            alpha[x] = 0;
                        }
                } else {
                    for (int32_t x = 0; x < target.Width; ++x)
                        if (key.Match(P::Get(old, x))) P::Set(row, x, P::Get(old, x));
                }
            }
        });
    });
}

void InitLayerBackground(TCustomLayer& layer) {
    TDIBSurface* s = layer.GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    uint32_t value;
    bool trans;
    switch (layer.GetBpp()) {
    case 1:
        value = 1;
        trans = false;
        break;
    case 4:
        // The mask keeps the setting within the 16 values of the depth: 18 becomes 2. The 8-bit
        // case does the same with 256.
        value = static_cast<uint32_t>(AppSettings.LayerCol4) & 0x0F;
        trans = AppSettings.LayerTrans4;
        break;
    case 8:
        value = static_cast<uint32_t>(AppSettings.LayerCol8) & 0xFF;
        trans = AppSettings.LayerTrans8;
        break;
    default:
        value = s->ColorToPixel(AppSettings.LayerCol24);
        trans = AppSettings.LayerTrans24;
        break;
    }
    s->FillRect(s->GetBounds(), value);
    // With the fill value as its own key, the layer starts out wholly transparent.
    if (trans) TLayerOwnKey::Set(layer, static_cast<int32_t>(value));
}

} // namespace vell
