#pragma once
// The one colour dialog of the editor: every swatch, palette entry and colour button asks here, so
// custom colours are shared and a test can answer for all of them.
#include <cstdint>
#include <functional>

class QWidget;

namespace vell {

// Answers instead of the dialog: color comes in as the current colour ($00BBGGRR) and goes out as the
// chosen one; false is Cancel.
using TChooseColorHook = std::function<bool(int32_t& color)>;

// An empty hook restores the dialog. Main thread only.
void SetChooseColorHook(TChooseColorHook hook);
const TChooseColorHook& GetChooseColorHook();

// Opens the colour dialog (fully open, custom colours kept for the run) on color's colour; on OK color
// becomes the choice ($00BBGGRR) and the result is true. A colour of -1 (none) starts at black.
bool ChooseColor(QWidget* parent, int32_t& color);

} // namespace vell
