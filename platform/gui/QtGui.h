#pragma once
// The pieces of the Qt GUI layer, each in a file of its own; QtGuiLayer.cpp puts them together.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/GuiLayer.h"

namespace vell {

std::unique_ptr<TGlyphFace> NewQtGlyphFace(const std::string& name, int32_t height, uint8_t style);
std::unique_ptr<TCanvasPainter> NewQtCanvasPainter(TCanvasShadow& shadow);
// The system clipboard while a GUI application runs, else nullptr.
TSystemClipboard* QtSystemClipboard();

} // namespace vell
