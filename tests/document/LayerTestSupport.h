#pragma once
// Small documents for the layer and layer-stack tests: one frame of a size and depth, a palette whose
// first entries are black, white, red and blue, and pixel access by row strings.
#include <memory>
#include <string>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "services/Settings.h"

namespace vell::test {

inline std::unique_ptr<TFrameList> MakeLayerDoc(int32_t width, int32_t height, int32_t depth,
                                                int32_t frames = 1) {
    auto doc = std::make_unique<TFrameList>();
    TFastLayerList& stack = *doc->AddFrame(false)->Layers;
    stack.SetSize(width, height, depth);
    if (depth <= 8) {
        TColorTable& t = stack.Composite->Surface->ColorTable;
        t[0] = TRGBQuad{0, 0, 0, 0};
        t[1] = TRGBQuad{255, 255, 255, 0};
        if (depth > 1) {
            t[2] = TRGBQuad{0, 0, 255, 0};
            t[3] = TRGBQuad{255, 0, 0, 0};
        }
        stack.Composite->Surface->UpdatePalette();
        stack.SpreadPalette();
    }
    for (int32_t i = 1; i < frames; ++i)
        doc->AddFrame(false);
    return doc;
}

inline TFastLayerList& StackOf(TFrameList& doc, int32_t frame = 0) {
    return *doc.GetFrameRaw(frame)->Layers;
}

inline TFastLayer& PixelLayer(TFastLayerList& stack, int32_t index) {
    return *static_cast<TFastLayer*>(stack.GetLayer(index));
}

// The raw value of a colour value in the stack's depth.
inline uint32_t RawOf(TFastLayerList& stack, int32_t color) {
    return stack.Composite->Surface->ColorToPixel(color);
}

// Row y of a surface as raw values.
inline std::vector<uint32_t> RowOf(TDIB& surface, int32_t y = 0) {
    std::vector<uint32_t> row;
    for (int32_t x = 0; x < surface.Width; ++x)
        row.push_back(surface.GetPixel(x, y));
    return row;
}

inline void SetRow(TDIB& surface, const std::vector<uint32_t>& values, int32_t y = 0) {
    for (size_t x = 0; x < values.size(); ++x)
        surface.SetPixel(static_cast<int32_t>(x), y, values[x]);
}

// Restores the settings record when a test ends.
struct TSettingsGuard {
    TAppSettings Saved = AppSettings;
    ~TSettingsGuard() { AppSettings = Saved; }
};

} // namespace vell::test
