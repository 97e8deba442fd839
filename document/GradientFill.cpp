/*
 * Paints a two-colour gradient over the existing pixels of a layer, mixing by opacity and raising
 * the alpha plane where one is in effect. Both fills first turn a position from 0 to 1 into a
 * colour and an opacity, then write pixels in bands of rows that may run on several threads.
 * Whatever could touch shared state, such as fetching row addresses and building the allowed
 * palette, is done before the bands start. Paletted layers go through a memoised nearest-colour
 * search that leaves out transparent entries; deeper layers compute the value and then nudge it
 * off any transparent key.
 */
#include "document/GradientFill.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "document/CustomLayer.h"
#include "document/LayerKeys.h"
#include "platform/MathUtil.h"
#include "raster/DIBSurface.h"
#include "raster/NearestColor.h"
#include "raster/PixelAccess.h"
#include "raster/RowSplit.h"
#include "services/ShellHooks.h"

namespace vell {

namespace {

// Channels are signed and wider than a byte so that differences between two colours can be
// negative and products with an opacity do not wrap.
struct TRgb {
    int32_t R = 0, G = 0, B = 0;
};

// Red sits in the lowest byte, so 0x0000FF gives R = 255 with G and B 0. The top byte is ignored.
TRgb RgbOf(int32_t color) {
    return {color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF};
}

// Colour 1 moved towards colour 2 by t, each channel rounded.
TRgb Between(const TRgb& c1, const TRgb& c2, double t) {
    // The difference is signed, so a falling channel works too: from 200 to 100 at t = 0.25 gives
    // 200 + Round(-25) = 175.
    return {c1.R + Round(t * (c2.R - c1.R)), c1.G + Round(t * (c2.G - c1.G)),
            c1.B + Round(t * (c2.B - c1.B))};
}

// (old * (255 - opacity) + new * opacity) div 255, per channel.
TRgb Blend(const TRgb& old, const TRgb& now, int32_t opacity) {
    // With old 100, new 200 and opacity 128 the sum is 100 * 127 + 200 * 128 = 38300, and 38300 /
    // 255 truncates to 150. Opacity 255 yields the new colour exactly and 0 the old one.
    const int32_t keep = 255 - opacity;
    return {(old.R * keep + now.R * opacity) / 255, (old.G * keep + now.G * opacity) / 255,
            (old.B * keep + now.B * opacity) / 255};
}

uint8_t Byte(int32_t v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

uint8_t GrowAlpha(uint8_t alpha, int32_t opacity) {
    // Closes part of the gap to 255, so alpha never falls for an opacity of 0..255: alpha 100 at
    // opacity 128 gains 128 * 155 / 255 = 77 and becomes 177.
    return Byte(alpha + opacity * (255 - alpha) / 255);
}

// What a palette index becomes when a colour is laid over it at an opacity: the nearest allowed entry
// to the blend, remembered per colour and opacity, which neighbouring pixels mostly share. Not shared
// between threads.
class TIndexBlender {
public:
    // The palette and colour table are held by reference: both must outlive the blender, and the
    // table must not change meanwhile, since remembered answers were computed from it.
    TIndexBlender(const TFillPalette& palette, const TColorTable& table)
        : FCache(palette.MakeCache()), FPalette(palette), FTable(table) {}

    // opacity 1..255; above 254 the colour itself.
    uint8_t Map(uint32_t old, const TRgb& c, int32_t opacity) {
        // Opacity and the three channels fill one 32-bit key without overlap: red 255 at opacity
        // 128 is 0x80FF0000. This relies on the opacity fitting in a byte.
        const uint32_t key = uint32_t(opacity) << 24 | uint32_t(Byte(c.R)) << 16 | uint32_t(Byte(c.G)) << 8 |
                             uint32_t(Byte(c.B));
        // A run of pixels with the same colour and opacity skips the hash lookup. The null test
        // covers the first call, when FLastKey means nothing yet.
        if (FLast == nullptr || key != FLastKey) {
            std::unique_ptr<TIndexMap>& slot = FMaps[key];
            if (!slot) {
                slot = std::make_unique<TIndexMap>();
                // -1 marks an index not worked out yet, which is why the slots are int16_t: a byte
                // could not tell it from the indexes 0..255.
                slot->fill(-1);
            }
            // The table is a heap object owned by the map's unique_ptr, so this pointer stays
            // valid when later keys make the map grow.
            FLast = slot.get();
            FLastKey = key;
        }
        int16_t& index = (*FLast)[old & 0xFF];
        if (index < 0) {
            TRgb b = c;
            if (opacity <= 254) {
                const TRGBQuad& q = FTable[old & 0xFF];
                b = Blend({q.rgbRed, q.rgbGreen, q.rgbBlue}, c, opacity);
            }
            const int32_t entry = FCache.Find(Byte(b.R), Byte(b.G), Byte(b.B));
            // The search answers with a position in the reduced list, which must be translated
            // back to the layer's own index. A negative answer falls back to index 0.
            index = int16_t(entry < 0 ? 0 : FPalette.IndexOf(entry));
        }
        return uint8_t(index);
    }

private:
    using TIndexMap = std::array<int16_t, 256>;
    TNearestColorCache FCache;
    const TFillPalette& FPalette;
    const TColorTable& FTable;
    std::unordered_map<uint32_t, std::unique_ptr<TIndexMap>> FMaps;
    uint32_t FLastKey = 0;
    TIndexMap* FLast = nullptr;
};

// The centre and the distance to a corner, between pixel centres.
struct TRadial {
    double CX, CY, Radius;
    // A 5 x 3 image has its centre at (2, 1) and a radius of sqrt(5), about 2.236; pixel (4, 1)
    // then stands at 2 / 2.236, about 0.894.
    TRadial(int32_t width, int32_t height) : CX((width - 1) / 2.0), CY((height - 1) / 2.0) {
        Radius = std::sqrt(CX * CX + CY * CY);
    }
    double At(int32_t x, int32_t y) const {
        // A 1 x 1 image has radius 0; returning here avoids dividing by it.
        if (Radius <= 0) return 0.0;
        const double dx = x - CX, dy = y - CY;
        return std::min(std::sqrt(dx * dx + dy * dy) / Radius, 1.0);
    }
};

// Resets the progress display on every way out.
struct TProgressReset {
    void* Sender;
    ~TProgressReset() { DoProgress(Sender, 0); }
};

// Row addresses taken on the calling thread, so the row workers never unshare or pin an image.
std::vector<uint8_t*> RowAddresses(TDIB* dib, int32_t height) {
    std::vector<uint8_t*> rows;
    if (dib == nullptr) return rows;
    rows.resize(size_t(height));
    for (int32_t y = 0; y < height; ++y)
        rows[size_t(y)] = dib->GetScanLine(y);
    return rows;
}

// Runs proc over the rows, reporting (rows done) * 100 div height.
void RunRows(TCustomLayer& layer, int32_t width, int32_t height, const TRowBandProc& proc) {
    // Starting at -1 lets the first report through even at 0 percent. After that only changes are
    // passed on: with 300 rows, 3, 4 and 5 rows done all give 1 and report once.
    int32_t lastPercent = -1;
    SplitRows(height, int64_t(width) * height, proc, [&](int32_t done) {
        const int32_t percent = int32_t(int64_t(done) * 100 / height);
        if (percent != lastPercent) DoProgress(&layer, percent);
        lastPercent = percent;
    });
}

// The keys a deep layer without alpha in effect shows transparent (its own and its frame's): a painted
// value equal to one moves to a value next to it that is none, as the indexed fill avoids the keys'
// entries, so that what the gradient paints shows.
class TDeepKeys {
public:
    TDeepKeys(TCustomLayer& layer, int32_t bitCount) {
        // With no tests collected Apart returns its argument unchanged, so callers need no
        // separate case for indexed layers or layers with alpha.
        if (bitCount <= 8 || layer.HasAlpha()) return;
        for (int32_t key : KeysShownBy(layer, layer))
            FTests.emplace_back(key, bitCount);
    }
    uint32_t Apart(uint32_t value) const {
        if (!Match(value)) return value;
        // The lowest bit of blue, then of green and red.
        for (uint32_t bit : {0x1u, 0x100u, 0x10000u, 0x20u})
            if (!Match(value ^ bit)) return value ^ bit;
        // Reached when every candidate is a key as well; the value is then painted as it is.
        return value;
    }

private:
    bool Match(uint32_t value) const {
        for (const TKeyTest& t : FTests)
            if (t.Match(value)) return true;
        return false;
    }
    std::vector<TKeyTest> FTests;
};

} // namespace

// FEntries and FMap grow in step: position e holds an allowed colour and the palette index it came
// from. On a 4-bit layer without alpha whose only key is 3, there are 15 entries and entry 3 maps
// to index 4. Above 8 bits both lists stay empty.
TFillPalette::TFillPalette(TCustomLayer& layer) {
    TDIBSurface& s = *layer.GetSurface();
    const int32_t count = s.BitCount <= 8 ? 1 << s.BitCount : 0;
    // Entries that show transparent (the layer's key and its frame's) are no colours of a gradient.
    const std::vector<int32_t> keys = layer.HasAlpha() ? std::vector<int32_t>{} : KeysShownBy(layer, layer);
    for (int32_t i = 0; i < count; ++i) {
        if (std::find(keys.begin(), keys.end(), i) != keys.end()) continue;
        FEntries.push_back(s.ColorTable[size_t(i)]);
        FMap.push_back(static_cast<uint8_t>(i));
    }
    // A palette of nothing but the transparent index still gives an answer.
    if (FEntries.empty() && count > 0) {
        FEntries.push_back(s.ColorTable[0]);
        FMap.push_back(0);
    }
}

// Searching only the reduced list means a transparent entry cannot be chosen even when its colour
// is an exact match.
TNearestColorCache TFillPalette::MakeCache() const {
    return TNearestColorCache(FEntries.data(), int32_t(FEntries.size()));
}

// Dividing by n - 1 makes the last line reach colour 2 exactly: five lines stand at 0, 0.25, 0.5,
// 0.75 and 1.
double LinearGradientPosition(int32_t i, int32_t n) {
    return n > 1 ? double(i) / (n - 1) : 0.0;
}

double RadialGradientPosition(int32_t x, int32_t y, int32_t width, int32_t height) {
    return TRadial(width, height).At(x, y);
}

// Colour and opacity depend on one coordinate only, so they are worked out once per line and the
// pixel loops just look them up.
void FillLinearGradient(TCustomLayer& layer, const TGradientParams& p) {
    TDIBSurface* s = layer.GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    TProgressReset reset{&layer};
    const int32_t width = s->Width, height = s->Height;
    const bool rowLines = p.Type == gtTopToBottom || p.Type == gtBottomToTop;
    const bool reversed = p.Type == gtBottomToTop || p.Type == gtRightToLeft;
    const int32_t n = rowLines ? height : width;
    const TRgb c1 = RgbOf(p.Color1), c2 = RgbOf(p.Color2);
    const int32_t dOpacity = Round(double(p.Opacity2) - p.Opacity1);

    // Each line's colour and opacity, by its place in the image.
    std::vector<TRgb> colors(static_cast<size_t>(n));
    std::vector<int32_t> opacities(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double t = LinearGradientPosition(i, n);
        const size_t at = size_t(reversed ? n - 1 - i : i);
        colors[at] = Between(c1, c2, t);
        // dOpacity may be negative: from 255 to 55 it is -200, and t = 0.25 gives 205.
        opacities[at] = std::clamp(Round(t * dOpacity + p.Opacity1), 0, 255);
    }

    const bool alpha = layer.HasAlpha() && s->AlphaPlane;
    std::vector<uint8_t*> rows = RowAddresses(s, height);
    std::vector<uint8_t*> alphaRows =
        alpha ? RowAddresses(s->AlphaPlane.get(), height) : std::vector<uint8_t*>{};
    auto lineOf = [&](int32_t x, int32_t y) { return size_t(rowLines ? y : x); };
    auto growAlpha = [&](int32_t y) {
        if (!alpha) return;
        uint8_t* a = alphaRows[size_t(y)];
        for (int32_t x = 0; x < width; ++x)
            a[x] = GrowAlpha(a[x], opacities[lineOf(x, y)]);
    };

    if (s->BitCount <= 8) {
        // Per line, what each palette index becomes.
        const int32_t entries = 1 << s->BitCount;
        // The maps are filled here on the calling thread because the blender is not shareable; the
        // row workers afterwards only read them. Line i owns the entries from i * entries on.
        std::vector<uint8_t> maps(size_t(n) * size_t(entries));
        TFillPalette palette(layer);
        TIndexBlender blender(palette, s->ColorTable);
        for (int32_t i = 0; i < n; ++i) {
            uint8_t* map = &maps[size_t(i) * size_t(entries)];
            const int32_t opacity = opacities[size_t(i)];
            for (int32_t k = 0; k < entries; ++k)
                map[k] = opacity < 1 ? uint8_t(k) : blender.Map(uint32_t(k), colors[size_t(i)], opacity);
        }
        DispatchBits(s->BitCount, [&](auto pix) {
            using P = decltype(pix);
            RunRows(layer, width, height, [&](int32_t first, int32_t last) {
                for (int32_t y = first; y < last; ++y) {
                    uint8_t* row = rows[size_t(y)];
                    for (int32_t x = 0; x < width; ++x)
                        P::Set(row, x, maps[lineOf(x, y) * size_t(entries) + P::Get(row, x)]);
                    growAlpha(y);
                }
            });
        });
    } else {
        std::vector<uint32_t> values(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const TRgb& c = colors[size_t(i)];
            values[size_t(i)] = s->RGBToPixel(Byte(c.R), Byte(c.G), Byte(c.B));
        }
        const uint32_t masks[3] = {s->NowPixelFormat.RedMask, s->NowPixelFormat.GreenMask,
                                   s->NowPixelFormat.BlueMask};
        const int32_t step = s->BitCount / 8;
        const bool words = s->BitCount == 16;
        const TDeepKeys keys(layer, s->BitCount);
        RunRows(layer, width, height, [&](int32_t first, int32_t last) {
            for (int32_t y = first; y < last; ++y) {
                uint8_t* row = rows[size_t(y)];
                for (int32_t x = 0; x < width; ++x) {
                    const size_t line = lineOf(x, y);
                    const uint32_t o = uint32_t(opacities[line]), v = values[line];
                    // Skipping is more than a shortcut: a blend at 0 would leave the value alone,
                    // but Apart would then move an untouched transparent pixel off its key and
                    // make it visible.
                    if (o == 0) continue;
                    if (words) {
                        TPix16::Set(row, x, keys.Apart(BlendMasked255(TPix16::Get(row, x), v & 0xFFFF, o, masks)));
                        continue;
                    }
                    // The colour bytes; a 32-bit pixel keeps its top byte.
                    uint8_t* px = row + int64_t(x) * step;
                    px[0] = uint8_t((o * (v & 0xFF) + (255 - o) * px[0]) / 255);
                    px[1] = uint8_t((o * ((v >> 8) & 0xFF) + (255 - o) * px[1]) / 255);
                    px[2] = uint8_t((o * ((v >> 16) & 0xFF) + (255 - o) * px[2]) / 255);
                    // The top byte of a 32-bit pixel is left out of the value tested, and the
                    // write-back below touches the three colour bytes only.
                    const uint32_t painted = px[0] | uint32_t(px[1]) << 8 | uint32_t(px[2]) << 16;
                    if (const uint32_t apart = keys.Apart(painted); apart != painted) {
                        px[0] = uint8_t(apart);
                        px[1] = uint8_t(apart >> 8);
                        px[2] = uint8_t(apart >> 16);
                    }
                }
                growAlpha(y);
            }
        });
    }
}

// The position depends on both coordinates, so colour and opacity are worked out per pixel inside
// the bands instead of in a table beforehand.
void FillRadialGradient(TCustomLayer& layer, const TGradientParams& p) {
    TDIBSurface* s = layer.GetSurface();
    if (s == nullptr || s->GetEmpty()) return;
    TProgressReset reset{&layer};
    DoProgress(&layer, 0);
    const int32_t width = s->Width, height = s->Height;
    const TRgb c1 = RgbOf(p.Color1), c2 = RgbOf(p.Color2);
    const int32_t dOpacity = Round(double(p.Opacity2) - p.Opacity1);
    const bool outsideIn = p.Type == gtOutsideIn;
    const TRadial radial(width, height);
    const bool alpha = layer.HasAlpha() && s->AlphaPlane;
    const bool indexed = s->BitCount <= 8;
    // Built once and only read by the bands; each band's blender refers to it, so it has to live
    // until the rows are done.
    std::unique_ptr<TFillPalette> palette = indexed ? std::make_unique<TFillPalette>(layer) : nullptr;
    const TDeepKeys keys(layer, s->BitCount);
    std::vector<uint8_t*> rows = RowAddresses(s, height);
    std::vector<uint8_t*> alphaRows =
        alpha ? RowAddresses(s->AlphaPlane.get(), height) : std::vector<uint8_t*>{};

    DispatchBits(s->BitCount, [&](auto pix) {
        using P = decltype(pix);
        RunRows(layer, width, height, [&](int32_t first, int32_t last) {
            // Each band its own memo of nearest colours: the answers do not depend on the split.
            std::unique_ptr<TIndexBlender> blender =
                indexed ? std::make_unique<TIndexBlender>(*palette, s->ColorTable) : nullptr;
            for (int32_t y = first; y < last; ++y) {
                uint8_t* row = rows[size_t(y)];
                uint8_t* alphaRow = alpha ? alphaRows[size_t(y)] : nullptr;
                for (int32_t x = 0; x < width; ++x) {
                    double t = radial.At(x, y);
                    // Flipping t puts colour 1 and its opacity at the corners and colour 2 at the
                    // centre.
                    if (outsideIn) t = 1 - t;
                    const int32_t opacity = std::min(Round(p.Opacity1 + dOpacity * t), 255);
                    // Leaves colour, alpha and any transparent key of the pixel as they were, and
                    // keeps Map within its range of 1..255.
                    if (opacity <= 0) continue;
                    TRgb c = Between(c1, c2, t);
                    const uint32_t old = P::Get(row, x);
                    if (indexed) {
                        P::Set(row, x, blender->Map(old, c, opacity));
                    } else {
                        if (opacity <= 254) {
                            uint8_t r, g, b;
                            s->PixelToRGB(old, r, g, b);
                            c = Blend({r, g, b}, c, opacity);
                        }
                        uint32_t value = s->RGBToPixel(Byte(c.R), Byte(c.G), Byte(c.B));
                        // A 32-bit pixel keeps its top byte.
                        if (P::Bits == 32) value = (value & 0xFFFFFF) | (old & 0xFF000000u);
                        P::Set(row, x, keys.Apart(value));
                    }
                    if (alphaRow != nullptr) alphaRow[x] = GrowAlpha(alphaRow[x], opacity);
                }
            }
        });
    });
}

// A type outside the enumeration ends up in the linear fill, which treats it as left to right
// because neither its row nor its reversed test matches.
void FillGradient(TCustomLayer& layer, const TGradientParams& params) {
    if (params.Type == gtInsideOut || params.Type == gtOutsideIn)
        FillRadialGradient(layer, params);
    else
        FillLinearGradient(layer, params);
}

} // namespace vell
