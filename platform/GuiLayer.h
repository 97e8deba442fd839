#pragma once
// What only a program that links the GUI libraries can do: fonts, the system clipboard, painting with
// a painter, the screen and the application's state. The Qt implementation is the library
// vell_platform_gui (platform/gui/), which the window programs, the tests and the benchmarks link and
// which installs itself before main runs. `Vell`, the script runner, links none of it, so it loads no
// GUI library; there every service below answers as it does without a GUI application (no fonts, the
// clipboard of this process, software drawing, 96 dots per inch).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clipboard.h"

class QPainter;

namespace vell {

struct TCanvasShadow;

// One character at a time of a font, measured and drawn as a two-level mask (see TGlyphFont).
class TGlyphFace {
public:
    virtual ~TGlyphFace() = default;
    virtual bool Measure(uint32_t code, bool exact, int32_t& width, int32_t& height) const = 0;
    virtual void Render(uint32_t code, int32_t x, int32_t y, int32_t width, int32_t height,
                        std::vector<uint8_t>& mask) const = 0;
};

// A painter working on a canvas's shadow pixels, which stay in place until End.
class TCanvasPainter {
public:
    virtual ~TCanvasPainter() = default;
    virtual QPainter& Painter() = 0;
    // Draws 0xAARRGGBB pixels (rows from the top, alpha 0 or 255) stretched into the rectangle,
    // without smoothing.
    virtual void DrawPixels(int32_t left, int32_t top, int32_t width, int32_t height, const uint32_t* pixels,
                            int32_t pixelWidth, int32_t pixelHeight) = 0;
    // Finishes the painting; the shadow then holds all of it.
    virtual void End() = 0;
};

// The system clipboard of a GUI application.
class TSystemClipboard {
public:
    virtual ~TSystemClipboard() = default;
    virtual bool HasFormat(const std::string& format) = 0;
    virtual bool GetData(const std::string& format, std::vector<uint8_t>& data) = 0;
    virtual void SetData(std::vector<TClipboardItem> items) = 0;
    virtual void Clear() = 0;
    // Calls changed whenever the clipboard's contents change (once per clipboard object).
    virtual void Watch(void (*changed)()) = 0;
};

// An application object of the GUI layer's toolkit; it lives as long as this does.
class TApplication {
public:
    virtual ~TApplication() = default;
};

class TGuiLayer {
public:
    virtual ~TGuiLayer() = default;

    // The application for a run, made from the program's arguments: a GUI application with withGui
    // (a run that needs one), else a plain one, which sets the C locale from the environment.
    virtual std::unique_ptr<TApplication> NewApplication(int& argc, char** argv, bool withGui) = 0;
    // True when a GUI application runs; without any application an offscreen one is made for the rest
    // of the process (tests, benchmarks).
    virtual bool EnsureGuiApplication() = 0;
    virtual bool HasGuiApplication() = 0;
    virtual bool ApplicationIsActive() = 0;
    // The primary screen's logical dots per inch; 96 without a screen.
    virtual int32_t ScreenPixelsPerInch() = 0;
    // The application's font (its family and pixel size); false without a GUI application.
    virtual bool ApplicationFont(std::string& family, int32_t& pixelSize) = 0;
    // The scalable font families installed, in the font database's order.
    virtual std::vector<std::string> ScalableFontFamilies() = 0;
    // Sorts texts without regard to case as the toolkit's text lists sort (the font lists' order).
    virtual void SortCaseBlind(std::vector<std::string>& texts) = 0;
    // A font for the raster's text; nullptr when no fonts can be had.
    virtual std::unique_ptr<TGlyphFace> NewGlyphFace(const std::string& name, int32_t height, uint8_t style) = 0;
    // A painter on shadow (which must hold Width * Height pixels); nullptr when painting cannot be had.
    virtual std::unique_ptr<TCanvasPainter> NewCanvasPainter(TCanvasShadow& shadow) = 0;
    // The system clipboard; nullptr without a GUI application.
    virtual TSystemClipboard* SystemClipboard() = 0;
};

// The installed layer; nullptr in a program that links none.
TGuiLayer* GuiLayer();
// Called once by the implementation as the program starts.
void InstallGuiLayer(TGuiLayer* layer);

} // namespace vell
