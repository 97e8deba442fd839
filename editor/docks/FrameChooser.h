#pragma once
// The frame strip as the cells a dialog chooses one frame in (the repeat section's start and end): one
// cell per frame with its thumbnail, one chosen at a time, no properties buttons, no reordering.
#include "editor/dialogs/FormRepeatSection.h"

#include <memory>

namespace vell {

std::unique_ptr<TFrameChooser> MakeFrameStripChooser(QWidget* parent);

} // namespace vell
