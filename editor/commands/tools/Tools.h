#pragma once
// The drawing tools, one class per family, registered by tool number.
#include "editor/shell/Tool.h"

namespace vell {

void RegisterTools(TToolRegistry& tools);

} // namespace vell
