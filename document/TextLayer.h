#pragma once
// TTextLayer: the temporary layer of the text tool. It owns no pixels: each rebuild of the composite
// draws its text straight onto the composite, and the selection frame follows the text's rectangle.
// Committing merges the text into the layer below like a float; it is never saved.
#include <cstdint>
#include <string>

#include "document/CustomLayer.h"
#include "raster/DIBFont.h"

namespace vell {

// The installed-font list text layers measure with (FontNameList of the file formats, which this layer
// cannot include): set once at start-up by whoever builds that list. nullptr: no font is measured
// exactly.
extern const TFontNameList* TextLayerFontList;

class TTextLayer : public TCustomLayer {
public:
    // Temporary from the start.
    explicit TTextLayer(TFastLayerList* owner);

    // Extra pixels between characters.
    int32_t Pitch = 0;
    // Lines separated by line breaks.
    std::string Text;
    TDIBFont Font;
    // The size of the text as last rendered.
    int32_t TextWidth = 0;
    int32_t TextHeight = 0;
    // 0 .. 255.
    int32_t Opacity = 255;
    // 0 left, 2 centred, anything else right, within the widest line.
    uint8_t Alignment = 0;
    // Extra pixels between lines.
    int32_t LineSpacing = 0;

    bool IsTextLayer() const override { return true; }
    int32_t GetHeight() override { return TextHeight; }
    int32_t GetWidth() override { return TextWidth; }
    int32_t GetAlpha() override { return Opacity; }
    // Marks the stack changed, so the composite is rebuilt before the next paint.
    void SetAlpha(int32_t value) override;
    // Draws the text (a single space when there is none) onto target (nullptr: the owner's composite),
    // unsmoothed and without alpha writing while the document drags; records the text's size and puts
    // the selection frame on its rectangle.
    void Render(bool plain, TDIBSurface* target) override;

    // Draws Text with the layer's font, pitch, opacity, alignment and spacing at (Left, Top) into
    // target, blending smoothed edges with background (nullptr: target itself); returns the rectangle
    // covered. smooth off draws without smoothing whatever the font says. Render uses it on the
    // composite; committing the text into the layer below uses it there.
    TRect DrawTextTo(TDIBSurface& target, TDIBSurface* background, bool writeAlpha, bool smooth,
                     const std::string& text) const;

    bool HasTextToCommit() override { return !Text.empty(); }
    bool SmoothText() override { return Font.Antialias; }
    // Draws the text into target over background (the composite), blending alpha when target's alpha
    // is in effect, and makes the font, pitch, alignment and line spacing the text tool's settings.
    void CommitTextTo(TCustomLayer& target, TDIBSurface& background) override;
};

} // namespace vell
