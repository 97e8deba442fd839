#include "formats/GifPlainScreen.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "formats/GifImage.h"
#include "formats/GifLzw.h"

namespace vell {

namespace {

constexpr uint32_t Opaque = 0xFF000000u;

} // namespace

// Every index stands for transparent: so does the screen before the first frame.
TGifPlainScreen::TGifPlainScreen(int32_t width, int32_t height)
    : FWidth(width), FHeight(height), FScreen(size_t(width) * size_t(height), 0u),
      FWitness(FScreen.size(), 0) {}

void TGifPlainScreen::ColorsOf(const TGIFColorMap& map, int32_t key, TColors& colors) {
    for (int32_t v = 0; v < 256; ++v) {
        // An index past the table is the writer's error to raise; black stands for it here.
        const TGIFColor c = v < map.Count ? map.Entries[size_t(v)] : TGIFColor{};
        colors[size_t(v)] = Opaque | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
    }
    if (key >= 0 && key < 256) colors[size_t(key)] = 0;
}

void TGifPlainScreen::Clear() {
    std::fill(FScreen.begin(), FScreen.end(), 0u);
    FWitnessColors.fill(0);
    FWitnessValid = true;
}

bool TGifPlainScreen::Place(TGIFSubImage& frame, const TGifFrameRect* rect, bool carriesClearing) {
    const int32_t key = frame.TransparentIndex();
    ColorsOf(frame.ActiveColorMap(), key, FColors);
    const int32_t disposal = frame.DisposalMethod();
    const bool whole = frame.Left == 0 && frame.Top == 0 && frame.Width == FWidth &&
                       frame.Height == FHeight && frame.Data.size() == FScreen.size();
    if (whole && rect != nullptr && rect->Pixels &&
        TryRect(frame, *rect, key, disposal, disposal == 2 || carriesClearing))
        return true;
    if (whole) {
        PlayWhole(frame.Data.data(), disposal);
        return false;
    }
    // Not a frame of the whole screen: drawn where it stands.
    if (disposal == 3 || frame.Empty()) return false;
    const int32_t right = std::min<int32_t>(frame.Left + frame.Width, FWidth);
    const int32_t bottom = std::min<int32_t>(frame.Top + frame.Height, FHeight);
    frame.FitData();
    for (int32_t y = frame.Top; y < bottom; ++y)
        for (int32_t x = frame.Left; x < right; ++x) {
            uint32_t& under = FScreen[size_t(y) * size_t(FWidth) + size_t(x)];
            const uint32_t c =
                FColors[frame.Data[size_t(y - frame.Top) * frame.Width + size_t(x - frame.Left)]];
            if (disposal == 2)
                under = 0;
            else if (c != 0)
                under = c;
        }
    FWitnessValid = false;
    return false;
}

bool TGifPlainScreen::TryRect(TGIFSubImage& frame, const TGifFrameRect& rect, int32_t key, int32_t disposal,
                              bool clearing) {
    const TGIFCodedPixels& coded = *rect.Pixels;
    const int32_t left = rect.Left, top = rect.Top, width = coded.Width, height = coded.Height;
    if (width <= 0 || height <= 0 || left < 0 || top < 0 || left + width > FWidth || top + height > FHeight)
        return false;
    const int32_t ownKey = rect.Key >= 0 ? rect.Key : key;
    if (ownKey >= 0 && frame.GraphicControlExtension == nullptr) return false;
    FRectIndexes.resize(size_t(width) * size_t(height));
    try {
        // Pixels the data does not give take what the reader gave them.
        GIFLzwDecode(coded.Lzw, coded.LzwSize, coded.MinCodeSize, FRectIndexes.data(), width, height,
                     coded.Interlaced, uint8_t(std::max(rect.Key, 0)));
    } catch (const std::exception&) {
        return false;
    }
    const uint8_t* indexes = frame.Data.data();
    bool exactOutside = true;
    if (!SameOutside(indexes, left, top, width, height, clearing, exactOutside)) return false;

    // The rectangle's table: the file's global one, so that it needs none of its own, or the frame's cut
    // to the entries it uses, as long as the file gave it: whichever its file used first.
    TGIFColorMap& global = frame.Image->Header.ColorMap;
    TGIFColorMap& local = frame.ColorMap;
    const int32_t used =
        std::max<int32_t>(*std::max_element(FRectIndexes.begin(), FRectIndexes.end()), ownKey);
    const int32_t cut = local.Count == 0 ? 0 : std::min(local.Count, std::max(rect.TableCount, used + 1));
    const bool globalFirst = rect.TableCount == 0;
    bool exact = false, onGlobal = false, placed = false;
    for (int32_t turn = 0; turn < 2 && !placed; ++turn) {
        onGlobal = (turn == 0) == globalFirst;
        const TGIFColorMap& map = onGlobal ? global : local;
        const int32_t count = onGlobal ? global.Count : cut;
        if (used >= count) continue;
        ColorsOf(map, ownKey, FRectColors);
        placed = SameInside(indexes, left, top, width, height, exact);
    }
    if (!placed) return false;

    // The frame becomes its rectangle; the whole frame's indexes may go on standing for the screen.
    frame.Left = uint16_t(left);
    frame.Top = uint16_t(top);
    frame.Width = uint16_t(width);
    frame.Height = uint16_t(height);
    frame.Data.swap(FRectIndexes);
    if (onGlobal)
        local.ResetTable();
    else
        local.Count = cut;
    if (ownKey >= 0 && ownKey != key) {
        frame.GraphicControlExtension->SetHasTransparency(true);
        frame.GraphicControlExtension->TransparentIndex = uint8_t(ownKey);
    }
    frame.Reuse = rect.Pixels;
    if (disposal == 2) {
        // Outside it the screen was transparent already.
        Clear();
    } else if (disposal != 3) {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* s = frame.Data.data() + size_t(y) * size_t(width);
            uint32_t* under = FScreen.data() + size_t(top + y) * size_t(FWidth) + size_t(left);
            for (int32_t x = 0; x < width; ++x)
                if (const uint32_t a = FRectColors[s[x]]; a != 0) under[x] = a;
        }
        FWitnessValid = exact && exactOutside;
        if (FWitnessValid) {
            FWitness.swap(FRectIndexes);
            FWitnessColors = FColors;
        }
    }
    return true;
}

bool TGifPlainScreen::SameInside(const uint8_t* indexes, int32_t left, int32_t top, int32_t width,
                                 int32_t height, bool& exact) const {
    // The screen under the rectangle shows through the transparent pixels of either.
    exact = true;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = FRectIndexes.data() + size_t(y) * size_t(width);
        const size_t row = size_t(top + y) * size_t(FWidth) + size_t(left);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t a = FRectColors[s[x]], b = FColors[indexes[row + size_t(x)]],
                           under = FScreen[row + size_t(x)];
            if ((a != 0 ? a : under) != (b != 0 ? b : under)) return false;
            exact &= b != 0 || under == 0;
        }
    }
    return true;
}

bool TGifPlainScreen::SameOutside(const uint8_t* indexes, int32_t left, int32_t top, int32_t width,
                                  int32_t height, bool clearing, bool& exact) const {
    // Where the indexes are those the screen is made of, in the same colours, it shows them already.
    const bool byIndex = !clearing && FWitnessValid && FWitnessColors == FColors;
    exact = true;
    const auto span = [&](size_t from, size_t to) {
        if (to <= from || (byIndex && std::memcmp(indexes + from, FWitness.data() + from, to - from) == 0))
            return true;
        for (size_t p = from; p < to; ++p) {
            const uint32_t c = FColors[indexes[p]], under = FScreen[p];
            if (clearing ? (under != 0 || c != 0) : (c != 0 && c != under)) return false;
            exact &= c == under;
        }
        return true;
    };
    const size_t w = size_t(FWidth);
    if (!span(0, size_t(top) * w) || !span(size_t(top + height) * w, FScreen.size())) return false;
    for (int32_t y = top; y < top + height; ++y) {
        const size_t row = size_t(y) * w;
        if (!span(row, row + size_t(left)) || !span(row + size_t(left + width), row + w)) return false;
    }
    return true;
}

void TGifPlainScreen::PlayWhole(const uint8_t* indexes, int32_t disposal) {
    if (disposal == 3) return;
    if (disposal == 2) {
        Clear();
        return;
    }
    // The screen is then the frame's colours alone unless something shows through a transparent pixel.
    bool exact = true;
    for (size_t p = 0; p < FScreen.size(); ++p) {
        if (const uint32_t c = FColors[indexes[p]]; c != 0)
            FScreen[p] = c;
        else
            exact &= FScreen[p] == 0;
    }
    FWitnessValid = exact;
    if (exact) {
        std::memcpy(FWitness.data(), indexes, FWitness.size());
        FWitnessColors = FColors;
    }
}

} // namespace vell
