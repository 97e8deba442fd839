#pragma once
// The drawing tools, one class per family, registered by tool number.
#include "editor/shell/Tool.h"

namespace vell {

class TToolHost;

void RegisterTools(TToolRegistry& tools);
// The fill tool's click at p (image pixels) in window, as one step of the history; also the command's.
bool FloodFillAt(TToolHost& host, TPoint p);

} // namespace vell
