/*
 * Draws text into a bitmap one character at a time. DrawTextLines splits the text, measures each
 * line with a dry run of DrawTextLine and then draws it at its aligned position. DrawTextLine
 * walks the characters, first for an outline if there is one, then for the body. DrawGlyph renders
 * a character into a temporary 1-bit surface, thickens it for a border and transfers it in the
 * target's own depth; smoothed text is rendered at three times the size and averaged over 3 x 3
 * samples. Measuring and drawing share the same path and report their extent through the rectangle
 * passed along.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/GlyphFont.h"
#include "platform/MathUtil.h"
#include "platform/MbString.h"
#include "raster/DIBSurface.h"
#include "raster/PixelAccess.h"

namespace vell {

namespace {

// The supersampling factor of smoothed text.
constexpr int32_t Supersample = 3;
// Glyph surfaces beyond this many pixels are not made: such a character is skipped like one that
// cannot be measured, instead of exhausting memory on a hostile font height or outline width.
constexpr int64_t MaxGlyphPixels = int64_t(1) << 26;

// Rectangles grow only by non-empty ones.
void GrowRect(TRect& rect, const TRect& by) {
    if (by.IsEmpty()) return;
    // An empty rectangle is replaced, not merged, so the zero-sized start at (x, y) that
    // DrawTextLine sets does not stretch the result.
    if (rect.IsEmpty()) {
        rect = by;
        return;
    }
    rect = {std::min(rect.Left, by.Left), std::min(rect.Top, by.Top), std::max(rect.Right, by.Right),
            std::max(rect.Bottom, by.Bottom)};
}

// Font names compare without regard to ASCII case.
bool InFontList(const TFontNameList& list, const std::string& name) {
    // Bytes outside A to Z are compared as they are, so the locale has no influence and multi-byte
    // names must match exactly.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
    for (const std::string& item : list) {
        if (item.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < item.size() && same; ++i)
            same = lower(static_cast<unsigned char>(item[i])) == lower(static_cast<unsigned char>(name[i]));
        if (same) return true;
    }
    return false;
}

// Lines at CR LF, LF or CR; a break at the very end opens no further line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one break; without the skip its LF would add an empty line. "a", CR LF, LF, "b"
        // gives "a", "" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

int32_t ClampHeight(int64_t height) {
    // The sign survives, so negative heights stay negative, and half the int32_t range leaves room
    // for sums on the result.
    return static_cast<int32_t>(std::clamp<int64_t>(height, std::numeric_limits<int32_t>::min() / 2,
                                                    std::numeric_limits<int32_t>::max() / 2));
}

// Per-channel masks of a depth, for blending raw values; none at 8 bits and below.
bool ChannelMasks(int32_t depth, uint32_t (&masks)[3]) {
    // The masks match the bit positions of raw pixels: 5-5-5 at 15 bits, 5-6-5 at 16. At 32 bits
    // the top byte is in no mask, so a blended value has it 0.
    switch (depth) {
    case 15:
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        return true;
    case 16:
        masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F;
        return true;
    case 24:
    case 32:
        masks[0] = 0xFF0000, masks[1] = 0x00FF00, masks[2] = 0x0000FF;
        return true;
    default:
        return false;
    }
}

} // namespace

void TDIBSurface::ThickenMask(int32_t passes) {
    if (BitCount != 1 || passes <= 0 || GetEmpty()) return;
    const int32_t w = Width, h = Height;
    // Widened so that y + n + 1 cannot overflow for a huge number of passes; the cost does not
    // depend on n.
    const int64_t n = passes;
    std::vector<uint8_t> a(size_t(w) * size_t(h)), b(a.size());
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = GetScanLineReadOnly(y);
        for (int32_t x = 0; x < w; ++x)
            a[size_t(y) * size_t(w) + size_t(x)] = static_cast<uint8_t>(TPix1::Get(row, x));
    }
    // n passes of the 3 x 3 growth are one growth by n along columns, then one along rows: a pixel is
    // set when a set pixel lies within n of it. Columns keep a running count of the set pixels in the
    // window of rows y - n .. y + n, so both passes walk the rows in memory order.
    std::vector<int32_t> counts(size_t(w), 0);
    auto addRow = [&](int64_t row, int32_t delta) {
        if (row < 0 || row >= h) return;
        const uint8_t* src = a.data() + size_t(row) * size_t(w);
        for (int32_t x = 0; x < w; ++x)
            counts[size_t(x)] += src[x] * delta;
    };
    // The window of row 0 would reach from -n to n; the rows that exist in it are 0 to n.
    for (int64_t row = 0; row <= std::min<int64_t>(n, h - 1); ++row)
        addRow(row, 1);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* dst = b.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x)
            dst[x] = counts[size_t(x)] > 0 ? 1 : 0;
        // Having written row y, the window moves on: row y + n + 1 enters and row y - n leaves.
        // addRow ignores rows outside the image, so they act as unset.
        addRow(int64_t(y) + n + 1, 1);
        addRow(int64_t(y) - n, -1);
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = b.data() + size_t(y) * size_t(w);
        uint8_t* dst = a.data() + size_t(y) * size_t(w);
        // The same running count along one row, from b back into a. Working in place would
        // overwrite src[x - n] before it is subtracted. With n = 1, 0 0 1 0 0 becomes 0 1 1 1 0.
        int64_t count = 0;
        for (int64_t x = 0; x <= std::min<int64_t>(n, w - 1); ++x)
            count += src[x];
        for (int64_t x = 0; x < w; ++x) {
            dst[x] = count > 0 ? 1 : 0;
            if (x + n + 1 < w) count += src[x + n + 1];
            if (x - n >= 0) count -= src[x - n];
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = GetScanLine(y);
        const uint8_t* src = a.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x)
            TPix1::Set(row, x, src[x]);
    }
}

void TDIBSurface::DrawGlyph(int32_t x, int32_t y, const TDIBFont& font, uint32_t code, TPoint& size,
                            int32_t border, bool outlineOnly, bool exact, TRect& rect,
                            TDIBSurface* background, int32_t opacity, bool writeAlpha, bool measureOnly) {
    // A character that is skipped below keeps this size, so DrawTextLine still advances by one
    // pixel plus the pitch.
    size = {1, 1};
    const int64_t b = std::max(border, 0);
    const bool smooth = font.Antialias;
    const int64_t s = smooth ? Supersample : 1;

    int32_t w = 0, h = 0;
    {
        TGlyphFont measureFont(font.Name, font.Height, font.Style);
        if (!measureFont.Measure(code, exact, w, h)) return;
    }
    if (w < 1 || h < 1 || int64_t(w) > 2 * int64_t(Width) || int64_t(h) > 2 * int64_t(Height)) return;
    // The cell is twice the measured width plus the border on both sides, all at the glyph's
    // scale: w = 10, h = 20, b = 2 with smoothing gives 72 x 72. The 64-bit arithmetic lets the
    // limits below test the true product.
    const int64_t gw = (2 * int64_t(w) + 2 * b) * s;
    const int64_t gh = (int64_t(h) + 2 * b) * s;
    if (gw > 65535 || gh > 65535 || gw * gh > MaxGlyphPixels) return;
    size = {w, h};
    const TRect box{static_cast<int32_t>(x - b), static_cast<int32_t>(y - b),
                    static_cast<int32_t>(x + 2 * int64_t(w) + b), static_cast<int32_t>(y + h + b)};
    // The rectangle grows by the whole cell, before clipping and regardless of which pixels are
    // set, so it can reach beyond the surface and is the same when only measuring.
    GrowRect(rect, box);
    if (measureOnly) return;
    // The transfer loops below stay within this clipped box and do no bounds checks of their own
    // on this surface or its alpha plane.
    const TRect visible{std::max(box.Left, 0), std::max(box.Top, 0), std::min(box.Right, Width),
                        std::min(box.Bottom, Height)};
    if (visible.IsEmpty()) return;

    // The glyph surface: the character in white on black at (c, c), c being the border at the glyph's
    // scale.
    const int32_t c = static_cast<int32_t>(b * s);
    TDIBSurface glyph;
    glyph.SetSwappable(false);
    glyph.SetSize(static_cast<int32_t>(gw), static_cast<int32_t>(gh), 1);
    glyph.ColorTable[0] = TRGBQuad{0, 0, 0, 0};
    glyph.ColorTable[1] = TRGBQuad{255, 255, 255, 0};
    glyph.UpdatePalette();
    {
        TGlyphFont drawFont(font.Name, ClampHeight(int64_t(font.Height) * s), font.Style);
        std::vector<uint8_t> bits;
        drawFont.Render(code, c, c, glyph.Width, glyph.Height, bits);
        for (int32_t gy = 0; gy < glyph.Height; ++gy) {
            uint8_t* row = glyph.GetScanLine(gy);
            // The loop below writes set pixels only, so the row must be cleared first.
            std::memset(row, 0, size_t(glyph.WidthBytes));
            const uint8_t* src = bits.data() + size_t(gy) * size_t(glyph.Width);
            for (int32_t gx = 0; gx < glyph.Width; ++gx)
                if (src[gx]) TPix1::Set(row, gx, 1);
        }
    }
    if (b > 0) {
        if (outlineOnly) {
            // A ring of width c: the grown glyph less the glyph itself.
            TDIBSurface inner;
            inner.SetSwappable(false);
            // The copy has to be taken before ThickenMask changes the glyph, as it is what gets
            // cut out of the grown shape.
            inner.CopyExact(glyph);
            glyph.ThickenMask(c);
            for (int32_t gy = 0; gy < glyph.Height; ++gy) {
                uint8_t* row = glyph.GetScanLine(gy);
                const uint8_t* in = inner.GetScanLineReadOnly(gy);
                for (int64_t i = 0; i < glyph.WidthBytes; ++i)
                    row[i] = static_cast<uint8_t>(row[i] & ~in[i]);
            }
        } else {
            glyph.ThickenMask(c);
        }
    }

    // The transfer in this surface's own depth.
    if (background == nullptr || background->BitCount != BitCount) background = this;
    // If the alpha plane is absent or differs in size or depth, the text is written without it,
    // and opacity then has no effect.
    const bool alphaWrite = writeAlpha && AlphaPlane != nullptr && AlphaPlane->Width == Width &&
                            AlphaPlane->Height == Height && AlphaPlane->BitCount == 8;
    opacity = std::clamp(opacity, 0, 255);
    const uint32_t color = static_cast<uint32_t>(font.Color);
    uint32_t masks[3];
    const bool blendable = ChannelMasks(GetDIBColorDepth(*this), masks);
    uint8_t* top = GetTopPBits();
    const int64_t next = NextLine;
    uint8_t* alphaTop = alphaWrite ? AlphaPlane->GetTopPBits() : nullptr;
    const int64_t alphaNext = alphaWrite ? AlphaPlane->NextLine : 0;
    const uint8_t* glyphTop = glyph.GetTopPBitsReadOnly();
    const int64_t glyphNext = glyph.NextLine;

    // Alpha A grows to opacity's share of what is left; the pixel blends by the part of A' that is new.
    auto blendWithAlpha = [&](int32_t tx, int32_t ty, uint32_t value) {
        uint8_t& a = alphaTop[ty * alphaNext + tx];
        // With opacity 128 over alpha 100, the new alpha is 128 * 155 / 255 + 100 = 177 and the
        // weight 128 * 255 / 177 = 184. Over alpha 0 the weight is 255, so the colour replaces
        // whatever the pixel held. The test for 0 guards the division.
        const int32_t newAlpha = opacity * (255 - a) / 255 + a;
        const int32_t weight = newAlpha == 0 ? 255 : opacity * 255 / newAlpha;
        a = static_cast<uint8_t>(newAlpha);
        if (weight >= 255 || !blendable) {
            WriteRaw(top, next, BitCount, tx, ty, value);
            return;
        }
        const uint32_t old = ReadRaw(top, next, BitCount, tx, ty);
        uint32_t result = 0;
        // Each channel is blended in place, without shifting it down; masking again after the
        // shift by 8 drops the fraction bits that would spill into the channel below.
        for (uint32_t m : masks)
            result |= static_cast<uint32_t>(((uint64_t(old & m) * uint64_t(255 - weight) +
                                              uint64_t(value & m) * uint64_t(weight)) >>
                                             8)) &
                      m;
        WriteRaw(top, next, BitCount, tx, ty, result);
    };

    if (!smooth) {
        if (alphaWrite && opacity <= 0) return;
        for (int32_t ty = visible.Top; ty < visible.Bottom; ++ty) {
            // The cell's corner (x - b, y - b) is glyph pixel (0, 0): with x = 10 and b = 2,
            // target column 8 reads glyph column 0.
            const int64_t gy = ty - (y - b);
            for (int32_t tx = visible.Left; tx < visible.Right; ++tx) {
                const int64_t gx = tx - (x - b);
                if (!TPix1::Get(glyphTop + gy * glyphNext, gx)) continue;
                if (alphaWrite)
                    blendWithAlpha(tx, ty, color);
                else
                    WriteRaw(top, next, BitCount, tx, ty, color);
            }
        }
        return;
    }

    int32_t cr, cg, cb;
    DecodeRawRGB(color, cr, cg, cb);
    // In this mode the pixel takes the pure text colour and the smoothing goes into the alpha
    // plane, so no background colour is mixed into the edges.
    const bool coverageToAlpha = alphaWrite && !font.BlendBackground;
    // Writable access is needed because finished pixels are also stored in the background below.
    uint8_t* bgTop = background == this ? top : background->GetTopPBits();
    const int64_t bgNext = background == this ? next : background->NextLine;
    for (int32_t ty = visible.Top; ty < visible.Bottom; ++ty) {
        const int64_t gy = Supersample * (int64_t(ty) - y + b);
        for (int32_t tx = visible.Left; tx < visible.Right; ++tx) {
            // Each target pixel owns a 3 x 3 block of the glyph: with x = 10 and b = 2, column 9
            // covers glyph columns 3 to 5.
            const int64_t gx = Supersample * (int64_t(tx) - x + b);
            int32_t count = 0;
            for (int64_t sy = gy; sy < gy + Supersample; ++sy)
                for (int64_t sx = gx; sx < gx + Supersample; ++sx)
                    count += static_cast<int32_t>(TPix1::Get(glyphTop + sy * glyphNext, sx));
            if (count == 0) continue;
            if (coverageToAlpha) {
                uint8_t& a = alphaTop[ty * alphaNext + tx];
                // A count of 4 gives coverage 113. Dividing by 65025, which is 255 * 255, scales
                // out both opacity and coverage, so the alpha grows by at most 255 - a and cannot
                // pass 255.
                const int32_t coverage = count * 255 / 9;
                a = static_cast<uint8_t>(a + opacity * coverage * (255 - a) / 65025);
                WriteRaw(top, next, BitCount, tx, ty, color);
                continue;
            }
            // The background may be smaller than this surface; beyond its edges the text blends
            // with black.
            const bool onBackground = tx < background->Width && ty < background->Height;
            int32_t br = 0, bg = 0, bb = 0;
            if (count < 9 && onBackground)
                background->DecodeRawRGB(ReadRaw(bgTop, bgNext, BitCount, tx, ty), br, bg, bb);
            // Weighted by samples: a text channel of 0 over a background channel of 255 with 3
            // samples set gives 255 * 6 / 9 = 170.
            const int32_t rest = 9 - count;
            const uint32_t value = EncodeRawRGB((cr * count + br * rest) / 9, (cg * count + bg * rest) / 9,
                                                (cb * count + bb * rest) / 9);
            if (alphaWrite) {
                if (opacity <= 0) continue;
                blendWithAlpha(tx, ty, value);
            } else {
                WriteRaw(top, next, BitCount, tx, ty, value);
            }
            // Cells of neighbouring characters overlap, so the result is copied to the background;
            // a later glyph that touches this pixel then blends with the text already there.
            if (background != this && onBackground)
                WriteRaw(bgTop, bgNext, BitCount, tx, ty, ReadRaw(top, next, BitCount, tx, ty));
        }
    }
}

void TDIBSurface::DrawTextLine(int32_t x, int32_t y, const TDIBFont& font, const std::string& text,
                               int32_t pitch, TDIBSurface* background, int32_t opacity, bool writeAlpha,
                               const TFontNameList& trueTypeList, bool measureOnly, TRect& rect) {
    // Text without characters, or whose characters are all skipped, leaves this empty rectangle at
    // the start point.
    rect = {x, y, x, y};
    const bool exact = InFontList(trueTypeList, font.Name);
    auto pass = [&](const TDIBFont& passFont, int32_t border, bool outlineOnly, TDIBSurface* passBackground,
                    bool passWriteAlpha) {
        int32_t cx = x;
        // Steps by whole characters, not bytes; the loop ends only if MbCharLen returns at least
        // 1.
        for (size_t pos = 0; pos < text.size(); pos += size_t(MbCharLen(text, pos))) {
            TPoint size;
            DrawGlyph(cx, y, passFont, MbCharCodeAtByte(text, pos), size, border, outlineOnly, exact, rect,
                      passBackground, opacity, passWriteAlpha, measureOnly);
            // The next character never starts left of this one, whatever the pitch.
            const int64_t nextX = int64_t(cx) + size.X + pitch;
            // With a width of 12 and a pitch of -20 cx stays where it is. The upper cap keeps cx
            // within int32_t and leaves room for adding the cell's width.
            if (nextX > cx)
                cx = static_cast<int32_t>(std::min<int64_t>(nextX, std::numeric_limits<int32_t>::max() / 2));
        }
    };
    TDIBFont body = font;
    // A colour of -1 means do not paint: as border colour it drops the outline, and as text colour
    // it leaves just the ring, with the glyph's inside cut out.
    if (font.Border > 0 && font.BorderColor != -1) {
        TDIBFont outline = font;
        outline.Color = font.BorderColor;
        pass(outline, font.Border, font.Color == -1, background, writeAlpha);
        // The body goes over the outline: blended with it, not into the alpha plane again.
        writeAlpha = false;
        body.BlendBackground = false;
        // Smoothed edges of the body must mix with the outline just drawn, which is certain to be
        // in this surface.
        background = this;
    }
    if (font.Color == -1) return;
    pass(body, 0, false, background, writeAlpha);
}

void TDIBSurface::DrawTextLines(int32_t x, int32_t y, const TDIBFont& font, const std::string& text,
                                int32_t pitch, TDIBSurface* background, int32_t opacity, bool writeAlpha,
                                const TFontNameList& trueTypeList, uint8_t alignment, int32_t lineSpacing,
                                TRect& rect) {
    rect = {};
    const std::vector<std::string> lines = SplitLines(text);
    std::vector<int32_t> widths(lines.size()), heights(lines.size());
    int32_t widest = 0;
    for (size_t j = 0; j < lines.size(); ++j) {
        TRect r;
        // This first pass draws nothing; it is needed because aligning any line takes the widest
        // of them all. Widths are those of the cells, borders included.
        DrawTextLine(0, 0, font, lines[j], pitch, background, opacity, writeAlpha, trueTypeList, true, r);
        widths[j] = r.Width();
        heights[j] = r.Height();
        // A blank line inherits the height above it, also over several blanks in a row; a blank
        // first line has height 0.
        if (lines[j].empty() && j > 0) heights[j] = heights[j - 1];
        widest = std::max(widest, widths[j]);
    }
    int64_t cy = y;
    for (size_t j = 0; j < lines.size(); ++j) {
        int32_t lx = x;
        // 0 aligns left, 2 centres and other values align right: with a widest line of 100, a line
        // of 40 shifts by 0, 30 or 60.
        if (alignment == 2)
            lx = x + (widest - widths[j]) / 2;
        else if (alignment != 0)
            lx = x + widest - widths[j];
        TRect r;
        DrawTextLine(lx, static_cast<int32_t>(cy), font, lines[j], pitch, background, opacity, writeAlpha,
                     trueTypeList, false, r);
        GrowRect(rect, r);
        // Negative spacing can at most cancel the height: height 20 with spacing -30 advances by
        // 0, so lines never move upwards.
        cy += heights[j] + std::max(-heights[j], lineSpacing);
        // Keeps the cast to int32_t above valid for the next line, however many lines there are.
        cy = std::clamp<int64_t>(cy, std::numeric_limits<int32_t>::min() / 2,
                                 std::numeric_limits<int32_t>::max() / 2);
    }
}

} // namespace vell
