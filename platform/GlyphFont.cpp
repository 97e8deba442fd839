/*
 * Passes glyph measuring and drawing on to a face taken once from the installed GUI layer; without
 * a layer or a face, calls still answer, with zero sizes or a blank mask.
 */
#include "platform/GlyphFont.h"

#include "platform/GuiLayer.h"

#include <algorithm>

namespace vell {

bool EnsureGuiApplication() {
    TGuiLayer* gui = GuiLayer();
    return gui != nullptr && gui->EnsureGuiApplication();
}

TGlyphFont::TGlyphFont(const std::string& name, int32_t height, uint8_t style) {
    if (!EnsureGuiApplication()) return;
    FFace = GuiLayer()->NewGlyphFace(name, height, style);
}

TGlyphFont::~TGlyphFont() = default;

bool TGlyphFont::Valid() const {
    return FFace != nullptr;
}

bool TGlyphFont::Measure(uint32_t code, bool exact, int32_t& width, int32_t& height) const {
    width = height = 0;
    if (!FFace || code == 0 || code > 0x10FFFF) return false;
    return FFace->Measure(code, exact, width, height);
}

void TGlyphFont::Render(uint32_t code, int32_t x, int32_t y, int32_t width, int32_t height,
                        std::vector<uint8_t>& mask) const {
    // Sized and cleared before the checks, so a refused call still leaves a blank mask. Negative
    // sides count as 0, which keeps the casts to size_t from wrapping.
    mask.assign(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)), 0);
    if (!FFace || width <= 0 || height <= 0 || code == 0 || code > 0x10FFFF) return;
    FFace->Render(code, x, y, width, height, mask);
}

} // namespace vell
