/*
 * Turns an Escape press in the widget's top-level X window into a work-stop request, which is
 * cleared when the object is made and when it goes.
 */
#include "editor/shell/WorkStopKey.h"

#include "platform/KeyPressWatch.h"
#include "platform/QuitSignals.h"

#include <QGuiApplication>
#include <QWidget>

namespace vell {

namespace {
constexpr uint32_t EscapeKeySym = 0xFF1B;
}

TWorkStopKey::TWorkStopKey(QWidget* window) {
    ClearWorkStop();
    if (window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    QWidget* top = window->window();
    if (!top->isVisible()) return;
    FWatch = std::make_unique<TKeyPressWatch>(static_cast<uint32_t>(top->winId()), EscapeKeySym, [this] {
        FPressed = true;
        RequestWorkStop();
    });
}

TWorkStopKey::~TWorkStopKey() {
    // The watch ends first: a press it reported after the clearing would leave a request standing.
    FWatch.reset();
    ClearWorkStop();
}

} // namespace vell
