/*
 * Draws the text layer's text onto a surface and keeps its measured size. Render and CommitTextTo
 * share DrawTextTo: the first draws a preview on the composite and records the rectangle, the
 * second draws the final text into another layer. Width and height are thus those of the last
 * Render that had a surface, and stay 0 before it.
 */
#include "document/TextLayer.h"

#include <algorithm>

#include "document/FastLayerList.h"
#include "services/Settings.h"

namespace vell {

const TFontNameList* TextLayerFontList = nullptr;

TTextLayer::TTextLayer(TFastLayerList* owner) : TCustomLayer(owner) {
    Temporary = true;
}

void TTextLayer::SetAlpha(int32_t value) {
    Opacity = value;
    SetChanged();
}

TRect TTextLayer::DrawTextTo(TDIBSurface& target, TDIBSurface* background, bool writeAlpha, bool smooth,
                             const std::string& text) const {
    // Stands in when no font list has been set, as the drawing call takes a reference.
    static const TFontNameList noFonts;
    // A copy, so turning smoothing off for one drawing leaves the layer's own font setting alone.
    TDIBFont font = Font;
    if (!smooth) font.Antialias = false;
    // A negative opacity is drawn as opaque, as for every layer.
    const int32_t opacity = Opacity < 0 ? 255 : std::min(Opacity, 255);
    TRect rect;
    target.DrawTextLines(Left, Top, font, text, Pitch, background != nullptr ? background : &target, opacity,
                         writeAlpha, TextLayerFontList != nullptr ? *TextLayerFontList : noFonts, Alignment,
                         LineSpacing, rect);
    return rect;
}

void TTextLayer::Render(bool plain, TDIBSurface* target) {
    (void)plain;
    TDIBSurface* surface = target != nullptr ? target : GetSurface();
    if (surface == nullptr || surface->GetEmpty()) return;
    // Dragging the text around draws fast: no smoothing, no alpha.
    const bool dragging = Owner != nullptr && Owner->IsDragging();
    // An empty text still shows a caret-sized rectangle.
    const TRect rect = DrawTextTo(*surface, surface, HasAlpha() && !dragging, !dragging,
                                  Text.empty() ? std::string(" ") : Text);
    TextWidth = rect.Width();
    TextHeight = rect.Height();
    // The frame takes the rectangle the drawing reported, not Left and Top, and an empty rectangle
    // leaves the old frame standing.
    if (!rect.IsEmpty() && Owner != nullptr && Owner->Selection != nullptr)
        Owner->Selection->Bounds = Bounds(rect.Left, rect.Top, TextWidth, TextHeight);
}

void TTextLayer::CommitTextTo(TCustomLayer& target, TDIBSurface& background) {
    TDIBSurface* surface = target.GetSurface();
    // Empty text draws nothing, yet the settings below are still stored.
    if (!Text.empty() && surface != nullptr && !surface->GetEmpty())
        DrawTextTo(*surface, &background, target.HasAlpha(), true, Text);
    // The next text starts with what was just used.
    TSettingsFont& font = AppSettings.Font;
    font.Name = Font.Name;
    font.Height = Font.Height;
    font.Style = Font.Style;
    font.Border = Font.Border;
    font.Antialias = Font.Antialias;
    AppSettings.Pitch = Pitch;
    AppSettings.Align = Alignment;
    AppSettings.LineSpace = LineSpacing;
}

} // namespace vell
