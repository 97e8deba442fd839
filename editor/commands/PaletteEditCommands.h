#pragma once
// The palette edits as commands: the palette window's controls run them through TPaletteEdits
// (editor/shell/PaletteWindow.h), and the Palette menu's commands that write entries share them.
#include "editor/shell/PaletteWindow.h"
#include "raster/DIBChannelFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vell {

struct TCommandContext;

// The edits the palette window is given (RegisterPaletteCommands).
std::unique_ptr<TPaletteEdits> MakePaletteEdits();

// The count entries of the current frame's palette from start on take colours (those past the table's
// end are left out) as one step captioned caption, spread to every frame when the frames share one
// palette. Nothing without a paletted document or when start is past the depth's last entry.
void WritePaletteEntries(const TCommandContext& c, int32_t start, const TRGBQuad* colours, int32_t count,
                         const std::string& caption);

} // namespace vell
