#include "platform/GuiLayer.h"

#include <atomic>

namespace vell {

namespace {

// Set before main by a static object of the implementation; read from any thread after that.
std::atomic<TGuiLayer*> InstalledLayer{nullptr};

} // namespace

TGuiLayer* GuiLayer() {
    return InstalledLayer.load(std::memory_order_acquire);
}

void InstallGuiLayer(TGuiLayer* layer) {
    InstalledLayer.store(layer, std::memory_order_release);
}

} // namespace vell
