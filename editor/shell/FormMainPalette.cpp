// The colour state of the main window: the first and second colour the drawing tools use and the
// opacity of the paint mode. Until the palette tool window exists the colours are fixed: the first
// is pixel value 0 and the second pixel value 1, fully opaque.
#include "editor/shell/FormMain.h"

namespace vell {

int32_t TFormMain::FirstColor() const { return FStubFirstColor; }
int32_t TFormMain::SecondColor() const { return FStubSecondColor; }
void TFormMain::SetFirstColor(int32_t value) { FStubFirstColor = value; }
void TFormMain::SetSecondColor(int32_t value) { FStubSecondColor = value; }
int32_t TFormMain::Opacity() const { return 255; }

} // namespace vell
