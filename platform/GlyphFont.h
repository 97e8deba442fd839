#pragma once
// Fonts for the bitmap text of the raster core: one character at a time, measured and drawn as a
// two-level mask through the GUI layer's fonts (platform/GuiLayer.h), so the raster code never sees Qt.
//
// Heights keep the meaning text records have always given them: a negative height is the em height in
// pixels, a positive one the cell height (ascent + descent), 0 the default cell height.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell {

// Style bits of text fonts.
constexpr uint8_t fsBold = 1;
constexpr uint8_t fsItalic = 2;
constexpr uint8_t fsUnderline = 4;
constexpr uint8_t fsStrikeOut = 8;

// The cell height a height of 0 stands for.
constexpr int32_t DefaultGlyphCellHeight = 16;

// Makes sure a GUI application object exists so fonts can be used: without any application object an
// offscreen one is created for the rest of the process (tests, benchmarks). False when a plain core
// application runs, which cannot load fonts, and in a program without the GUI layer.
bool EnsureGuiApplication();

class TGlyphFace;

class TGlyphFont {
public:
    // Without fonts (see EnsureGuiApplication) the font is not Valid and measures nothing.
    TGlyphFont(const std::string& name, int32_t height, uint8_t style);
    ~TGlyphFont();
    TGlyphFont(const TGlyphFont&) = delete;
    TGlyphFont& operator=(const TGlyphFont&) = delete;

    bool Valid() const;
    // Advance width and cell height of a character (a code point); exact adds the underline thickness
    // to the height. False when the font cannot measure it (no fonts, no code).
    bool Measure(uint32_t code, bool exact, int32_t& width, int32_t& height) const;
    // Draws the character with the top of its cell at (x, y) into a width x height mask of one byte per
    // pixel, rows from the top: 1 where the character covers the pixel, 0 elsewhere.
    void Render(uint32_t code, int32_t x, int32_t y, int32_t width, int32_t height,
                std::vector<uint8_t>& mask) const;

private:
    std::unique_ptr<TGlyphFace> FFace;
};

} // namespace vell
