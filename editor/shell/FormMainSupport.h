#pragma once
// Small helpers shared by the sources of the main window (not part of its interface).
#include "services/Lang.h"

#include <string>

namespace vell::formmain {

inline constexpr const char* MainCaption = "Vellumar";

} // namespace vell::formmain
