#pragma once
// Pictures the codec tests and the fixtures share (see fixtures/README.md), and colour checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "platform/Exceptions.h"
#include "tests/support/TestSupport.h"

namespace vell::test {

struct TRGB {
    int R, G, B;
    bool operator==(const TRGB&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TRGB& c) {
    return os << "(" << c.R << "," << c.G << "," << c.B << ")";
}

// The colour of a pixel, 5- and 6-bit channels widened to 0..255.
inline TRGB ColourOf(TDIBSurface& s, int32_t x, int32_t y) {
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return {r, g, b};
}

inline TRGB ColourK(int k) {
    return {k & 1 ? 255 : 0, k & 2 ? 255 : 0, k & 4 ? 255 : 0};
}

// 13 x 5: eight pure colours in runs of three; alpha (20 x + 7 y) mod 256.
constexpr int32_t PatternW = 13, PatternH = 5;
inline TRGB PatternColour(int32_t x, int32_t y) {
    return ColourK(((x / 3) + y) % 8);
}
inline uint8_t PatternAlpha(int32_t x, int32_t y) {
    return static_cast<uint8_t>((x * 20 + y * 7) % 256);
}

// 24 x 5 greys in runs of four.
inline int GreyAt(int32_t x, int32_t y) {
    return ((x / 4) + y * 6) * 8;
}

// 64 x 32: 16 x 16 blocks of the eight colours.
inline TRGB BlockColour(int32_t x, int32_t y) {
    return ColourK((x / 16) + 4 * (y / 16));
}

inline bool Near(const TRGB& a, const TRGB& b, int tolerance) {
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance &&
           std::abs(a.B - b.B) <= tolerance;
}

inline ::testing::AssertionResult HasPattern(TDIBSurface& s) {
    if (s.Width != PatternW || s.Height != PatternH)
        return ::testing::AssertionFailure() << "size " << s.Width << " x " << s.Height;
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x)
            if (!(ColourOf(s, x, y) == PatternColour(x, y)))
                return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << ColourOf(s, x, y)
                                                     << " != " << PatternColour(x, y);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult HasPatternAlpha(TDIBSurface& s) {
    if (!s.AlphaPlane) return ::testing::AssertionFailure() << "no alpha plane";
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            if (s.AlphaPlane->GetPixel(x, y) != PatternAlpha(x, y))
                return ::testing::AssertionFailure()
                       << "alpha at " << x << "," << y << ": " << s.AlphaPlane->GetPixel(x, y);
    return ::testing::AssertionSuccess();
}

// A surface of the pattern at depth (colours exact at every depth from 4 bits up).
inline void MakePattern(TDIBSurface& s, int32_t depth) {
    s.SetSwappable(false);
    s.SetSize(PatternW, PatternH, depth);
    if (depth <= 8) {
        for (int k = 0; k < 8; ++k) {
            TRGB c = ColourK(k);
            s.ColorTable[size_t(k)] = MakeRGBQuad(uint8_t(c.R), uint8_t(c.G), uint8_t(c.B));
        }
        s.UpdatePalette();
    }
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x) {
            TRGB c = PatternColour(x, y);
            uint32_t raw = depth <= 8 ? uint32_t(((x / 3) + y) % 8)
                                      : s.RGBToPixel(uint8_t(c.R), uint8_t(c.G), uint8_t(c.B));
            if (depth == 32) raw |= 0xFF000000u;
            s.SetPixel(x, y, raw);
        }
}

inline void MakePatternAlpha(TDIBSurface& alpha) {
    alpha.SetSwappable(false);
    alpha.SetSize(PatternW, PatternH, 8);
    for (int32_t y = 0; y < PatternH; ++y)
        for (int32_t x = 0; x < PatternW; ++x)
            alpha.SetPixel(x, y, PatternAlpha(x, y));
}

// LoadFromFileEx into a non-swapping surface; returns WasAlpha32.
inline bool LoadPath(TDIBSurface& s, const std::string& path, int32_t& key, bool useAlpha, bool allowChooser,
                     TSaveOption& options) {
    s.SetSwappable(false);
    bool wasAlpha32 = false;
    s.LoadFromFileEx(path, key, useAlpha, allowChooser, wasAlpha32, options);
    return wasAlpha32;
}

// What the readers make of a file's bytes, read by its extension as the file types read it, with alpha:
// the refusal, or the loss and every pixel (and alpha value, where there is an alpha plane).
struct TCodecRead {
    std::string Error;
    std::string Loss;
    // What the read passed over with the picture whole (TDIB::LoadNote).
    std::string Note;
    int32_t Width = 0, Height = 0;
    std::vector<TRGB> Pixels;
    std::vector<int> Alpha;
};

inline TCodecRead ReadByExtension(const std::string& ext, const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.File("file." + ext);
    WriteFileBytes(path, bytes);
    TDIBSurface s;
    int32_t key = 0;
    TSaveOption options;
    TCodecRead r;
    try {
        LoadPath(s, path, key, true, true, options);
    } catch (const EInvalidGraphic& e) {
        r.Error = e.what();
        return r;
    }
    r.Loss = options.ReadLoss;
    r.Note = s.LoadNote;
    r.Width = s.Width;
    r.Height = s.Height;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x) {
            r.Pixels.push_back(ColourOf(s, x, y));
            if (s.AlphaPlane) r.Alpha.push_back(s.AlphaPlane->GetScanLine(y)[x]);
        }
    return r;
}

} // namespace vell::test
