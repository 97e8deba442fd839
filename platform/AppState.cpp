/*
 * Passes the question to the GUI layer; without one the answer is true.
 */
#include "platform/AppState.h"

#include "platform/GuiLayer.h"

namespace vell {

bool ApplicationIsActive() {
    TGuiLayer* gui = GuiLayer();
    return gui == nullptr || gui->ApplicationIsActive();
}

} // namespace vell
