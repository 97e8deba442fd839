#pragma once
// TDIBFont: the font record of bitmap text (the text tool, text layers, the script command that
// writes text). Pitch, alignment and line spacing travel beside it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/GlyphFont.h"

namespace vell {

struct TDIBFont {
    std::string Name;
    // < 0 em height in pixels, > 0 cell height, 0 the default (platform/GlyphFont.h).
    int32_t Height = 0;
    // Raw pixel value of the target surface for the text body; -1 draws only the outline.
    int32_t Color = 0;
    // fsBold, fsItalic, fsUnderline, fsStrikeOut.
    uint8_t Style = 0;
    // Outline width in pixels, 0 none.
    int32_t Border = 0;
    // Raw pixel value of the outline; -1 none.
    int32_t BorderColor = -1;
    // Smoothing by 3 x 3 supersampling.
    bool Antialias = false;
    // With smoothing and alpha writing: blend the edges with the background instead of putting the
    // coverage into the alpha plane.
    bool BlendBackground = false;
};

// The installed font names whose glyphs are measured exactly (normally FontNameList).
using TFontNameList = std::vector<std::string>;

} // namespace vell
