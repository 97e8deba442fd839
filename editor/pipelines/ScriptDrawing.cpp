// The script interpreter's drawing commands: each draws on the current layer of its image (the transfers
// from another image, fills, alpha, text).
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "document/CompositeShare.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/LayerKeys.h"
#include "editor/pipelines/ScriptParser.h"
#include "formats/FileTypes.h"
#include "raster/DIBFont.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

constexpr int32_t MaxSide = 65535;
constexpr int64_t MaxPixelBytes = int64_t(4) << 30;

bool SizeFits(int64_t w, int64_t h, int32_t depth) {
    if (w <= 0 || h <= 0 || w > MaxSide || h > MaxSide) return false;
    const int64_t bits = depth == 15 ? 16 : std::max(depth, 8);
    return w * h * bits / 8 <= MaxPixelBytes;
}

} // namespace

bool TScriptParser::DoTransfer(const script::TTabStrings& f, bool stretch, bool alpha, bool whole) {
    TScriptImage* dest = ImageOf(f.Get(1));
    const int64_t x = IntValue(f.Get(2)), y = IntValue(f.Get(3));
    int64_t w = 0, h = 0, sx = 0, sy = 0, sw = 0, sh = 0;
    bool smooth = false;
    TScriptImage* source = nullptr;
    if (whole) {
        source = ImageOf(f.Get(4));
    } else {
        w = IntValue(f.Get(4));
        h = IntValue(f.Get(5));
        source = ImageOf(f.Get(6));
        sx = IntValue(f.Get(7));
        sy = IntValue(f.Get(8));
        if (stretch) {
            sw = IntValue(f.Get(9));
            sh = IntValue(f.Get(10));
            smooth = IntValue(f.Get(11)) != 0;
        } else {
            sw = w, sh = h;
        }
        if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
            return Fail("BadRect", "The rectangle is outside the image");
    }
    if (!dest || !source) return Fail("NoImage", "No such image");
    TCustomLayer* from = CurrentLayerOf(*source);
    TCustomLayer* to = CurrentLayerOf(*dest);
    if (!from || !to) return Fail("NoLayer", "No such frame or layer");
    TDIBSurface& src = *from->GetSurface();
    TDIBSurface& dst = *to->GetSurface();
    if (whole) {
        sw = w = src.Width;
        sh = h = src.Height;
    }
    // Sizes are checked before anything is allocated.
    if (!SizeFits(w, h, 24) || !SizeFits(sw, sh, 24) || std::abs(x) > MaxSide || std::abs(y) > MaxSide)
        return Fail("BadSize", "Invalid size");
    if (alpha) {
        if (!dst.AlphaPlane) {
            dst.CreateAlpha();
            dst.AlphaPlane->FillRect(dst.GetBounds(), 255);
        }
        to->SetAlphaOn(true);
    }
    // A source rectangle reaching past the source is cut to it: only what lies inside is drawn, at the
    // place in the destination it would have had, and the rest of the destination stays as it was.
    const int64_t left = std::max<int64_t>(sx, 0), top = std::max<int64_t>(sy, 0);
    const int64_t right = std::min<int64_t>(sx + sw, src.Width),
                  bottom = std::min<int64_t>(sy + sh, src.Height);
    if (left >= right || top >= bottom) return true;
    const TRect inside = Rect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
    const bool clipped = left != sx || top != sy || right != sx + sw || bottom != sy + sh;
    const TRect destRect = Rect(int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h));
    // The transparency the source shows: its layer's key, else its frame's (a loaded file's), and its
    // alpha plane where alpha is in effect.
    const int32_t key = KeyShownBy(*from);
    const bool sourceAlpha = from->HasAlpha() && src.AlphaPlane != nullptr;
    const bool carriesAlpha = !alpha && sourceAlpha && to->HasAlpha();

    // Written where it stands: a composite that shares the layer's pixels lets them go first, so that the
    // write neither copies the layer nor holds the image twice.
    UnshareComposite(*to);
    TDIBSurface part;
    part.SetSwappable(false);
    if (!clipped && inside == src.GetBounds()) {
        // The whole source: its pixels are shared, not copied (nothing below writes to part's pixels).
        part.ShareFrom(src);
        part.FreeAlpha();
    } else {
        SetDIBSize(part, int32_t(sw), int32_t(sh), GetDIBColorDepth(src));
        part.ColorTable = src.ColorTable;
        part.UpdatePalette();
        part.Draw(int32_t(left - sx), int32_t(top - sy), src, inside);
    }
    // Where part holds no source pixel, or (drawn without alpha) a pixel of alpha 0, the mask keeps it
    // from being drawn.
    TDIBSurface cut;
    TDIBSurface* mask = nullptr;
    // An alpha transfer draws the source's grey levels as they are: only colour transfers cut.
    const bool alphaCut = !alpha && sourceAlpha && !carriesAlpha;
    // Drawn through a copy of another depth, the key is no value of what is drawn, and its colour may be a
    // drawn one's: the key's pixels are masked out instead.
    const bool keyCut =
        key >= 0 && !alpha && !carriesAlpha && GetDIBColorDepth(part) != GetDIBColorDepth(dst);
    if (clipped || alphaCut || keyCut) {
        cut.SetSwappable(false);
        cut.SetSize(int32_t(sw), int32_t(sh), 1);
        cut.FillRect(cut.GetBounds(), 0);
        cut.FillRect(Rect(int32_t(left - sx), int32_t(top - sy), int32_t(right - sx), int32_t(bottom - sy)),
                     1);
        if (alphaCut) {
            TDIBSurface& a = *src.AlphaPlane;
            for (int64_t py = top; py < bottom; ++py) {
                const uint8_t* row = a.GetScanLineReadOnly(int32_t(py));
                for (int64_t px = left; px < right; ++px)
                    if (row[px] == 0) cut.SetPixel(int32_t(px - sx), int32_t(py - sy), 0);
            }
        }
        if (keyCut) {
            const TKeyTest test(key, src.BitCount);
            for (int64_t py = top; py < bottom; ++py)
                for (int64_t px = left; px < right; ++px)
                    if (test.Match(src.GetPixel(int32_t(px), int32_t(py))))
                        cut.SetPixel(int32_t(px - sx), int32_t(py - sy), 0);
        }
        mask = &cut;
    }

    if (alpha) {
        TDIBSurface grey;
        grey.SetSwappable(false);
        SetDIBSize(grey, int32_t(sw), int32_t(sh), GetDIBColorDepth(src));
        grey.Greyscale(8);
        grey.DrawConverted(0, 0, part, -1);
        dst.AlphaPlane->DrawRotated(destRect, int32_t(w), int32_t(h), grey, mask, key, 0,
                                    255, smooth);
    } else if (carriesAlpha) {
        part.CreateAlpha();
        part.AlphaPlane->Draw(int32_t(left - sx), int32_t(top - sy), *src.AlphaPlane, inside);
        if (GetDIBColorDepth(part) != GetDIBColorDepth(dst)) {
            TDIBSurface converted;
            converted.SetSwappable(false);
            SetDIBSize(converted, int32_t(sw), int32_t(sh), GetDIBColorDepth(dst));
            converted.ColorTable = dst.ColorTable;
            converted.UpdatePalette();
            converted.DrawConverted(0, 0, part, -1);
            converted.CreateAlpha();
            converted.AlphaPlane->Draw(0, 0, *part.AlphaPlane, part.GetBounds());
            dst.DrawRotatedAlpha(destRect, int32_t(w), int32_t(h), converted, mask, 0, smooth, nullptr, true);
        } else {
            dst.DrawRotatedAlpha(destRect, int32_t(w), int32_t(h), part, mask, 0, smooth, nullptr, true);
        }
    } else if (GetDIBColorDepth(part) != GetDIBColorDepth(dst)) {
        // Images of other depths are brought to the destination's depth first; the key's pixels are masked.
        TDIBSurface converted;
        converted.SetSwappable(false);
        SetDIBSize(converted, int32_t(sw), int32_t(sh), GetDIBColorDepth(dst));
        converted.ColorTable = dst.ColorTable;
        converted.UpdatePalette();
        converted.DrawConverted(0, 0, part, -1);
        dst.DrawRotated(destRect, int32_t(w), int32_t(h), converted, mask, -1, 0, 255, smooth);
    } else {
        dst.DrawRotated(destRect, int32_t(w), int32_t(h), part, mask, key, 0, 255, smooth);
    }
    to->SetChanged();
    return true;
}

bool TScriptParser::DoFillAlpha(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    const int32_t value = IntValue(f.Get(2));
    if (value < 0 || value > 255) return Fail("BadValue", "The value is out of range");
    TCustomLayer* layer = CurrentLayerOf(*image);
    if (!layer) return Fail("NoLayer", "No such frame or layer");
    TDIBSurface& surface = *layer->GetSurface();
    surface.CreateAlpha();
    surface.AlphaPlane->FillRect(surface.GetBounds(), static_cast<uint32_t>(value));
    layer->SetAlphaOn(true);
    layer->SetChanged();
    return true;
}

bool TScriptParser::DoDeleteAlpha(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TCustomLayer* layer = CurrentLayerOf(*image);
    if (!layer) return Fail("NoLayer", "No such frame or layer");
    // As the editor's command leaves it: no plane, and the switch off, so that nothing saves alpha made
    // from the transparent colour in its place.
    layer->DeleteAlpha();
    layer->SetAlphaOn(false);
    return true;
}

bool TScriptParser::DoDrawText(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TCustomLayer* layer = CurrentLayerOf(*image);
    if (!layer) return Fail("NoLayer", "No such frame or layer");
    const int32_t x = IntValue(f.Get(2)), y = IntValue(f.Get(3));
    TDIBFont font;
    font.Name = StrValue(f.Get(4));
    font.Height = IntValue(f.Get(5));
    font.Color = IntValue(f.Get(6));
    font.BorderColor = IntValue(f.Get(7));
    uint8_t style = 0;
    for (int i = 0; i < 4; ++i)
        if (IntValue(f.Get(8 + i)) != 0) style |= uint8_t(1u << i);
    font.Style = style;
    font.Border = std::clamp(IntValue(f.Get(12)), 0, 255);
    const int32_t pitch = std::clamp(IntValue(f.Get(13)), -1000, 1000);
    const std::string text = StrValue(f.Get(14));
    font.Antialias = IntValue(f.Get(15)) != 0;
    if (font.Height < -4096 || font.Height > 4096) return Fail("BadValue", "The value is out of range");
    TRect drawn{};
    layer->GetSurface()->DrawTextLines(x, y, font, text, pitch, nullptr, 255, false, FontNameList, 0, 0,
                                       drawn);
    layer->SetChanged();
    return true;
}

bool TScriptParser::DoFill(const script::TTabStrings& f) {
    TScriptImage* image = ImageOf(f.Get(1));
    if (!image) return Fail("NoImage", "No such image");
    TCustomLayer* layer = CurrentLayerOf(*image);
    if (!layer) return Fail("NoLayer", "No such frame or layer");
    const auto value = static_cast<uint32_t>(IntValue(f.Get(2)));
    TDIBSurface& surface = *layer->GetSurface();
    TRect rect = surface.GetBounds();
    if (f.Count() >= 7) {
        const int64_t x = IntValue(f.Get(3)), y = IntValue(f.Get(4)), w = IntValue(f.Get(5)),
                      h = IntValue(f.Get(6));
        TRect wanted = Rect(int32_t(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2)),
                            int32_t(std::clamp<int64_t>(y, INT32_MIN / 2, INT32_MAX / 2)),
                            int32_t(std::clamp<int64_t>(x + w, INT32_MIN / 2, INT32_MAX / 2)),
                            int32_t(std::clamp<int64_t>(y + h, INT32_MIN / 2, INT32_MAX / 2)));
        if (!IntersectRect(rect, wanted, surface.GetBounds())) return true;
    }
    // Written where it stands: a composite that shares the layer's pixels lets them go first.
    UnshareComposite(*layer);
    surface.FillRect(rect, value);
    layer->SetChanged();
    return true;
}

} // namespace vell
