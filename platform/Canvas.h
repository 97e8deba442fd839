#pragma once
// A drawing canvas over pixels kept elsewhere. Drawing goes to a 32-bit shadow of them; the owner fills
// the shadow when drawing begins and takes the result back when it ends (Flush), so the pixels behind
// it only change at those two points. Pictures are drawn here without any GUI library; free drawing
// (Painter) needs the painter of the GUI layer (platform/GuiLayer.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Geometry.h"

class QPainter;

namespace vell {

class TCanvasPainter;

// Pixels 0xFFRRGGBB, rows from the top, Width * Height of them.
struct TCanvasShadow {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint32_t> Pixels;

    // Sized to width x height, the pixels undefined; raises bad_alloc beyond what can be held.
    void SetSize(int32_t width, int32_t height);
    uint32_t* Row(int32_t y) { return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width); }
    const uint32_t* Row(int32_t y) const {
        return Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width);
    }
};

class TCanvas {
public:
    // Begin: fills the shadow. End: takes the drawn shadow back.
    using TBeginHandler = std::function<void(TCanvasShadow& shadow)>;
    using TEndHandler = std::function<void(const TCanvasShadow& shadow)>;

    TCanvas();
    TCanvas(TBeginHandler onBegin, TEndHandler onEnd);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    void SetHandlers(TBeginHandler onBegin, TEndHandler onEnd);

    // The painter, beginning a drawing session when none is active. Raises EInvalidGraphicOperation
    // in a program without the GUI layer.
    QPainter& Painter();
    // Draws 0xAARRGGBB pixels (rows from the top; alpha 0 leaves the canvas, anything else covers it)
    // stretched into rect without smoothing, beginning a session when none is active.
    void DrawPixels(const TRect& rect, const uint32_t* pixels, int32_t width, int32_t height);
    // True while a session is active (drawing has not been written back yet).
    bool Active() const { return FActive; }
    // Ends the session: the painter finishes and the shadow goes back to the owner.
    void Flush();
    // Ends the session without writing anything back.
    void Discard();

private:
    void Begin();

    TBeginHandler FOnBegin;
    TEndHandler FOnEnd;
    TCanvasShadow FShadow;
    std::unique_ptr<TCanvasPainter> FPainter;
    bool FActive = false;
};

} // namespace vell
