#include "editor/shell/TabletInput.h"

#include "editor/shell/ToolDriver.h"
#include "services/Settings.h"

#include <QMouseEvent>
#include <QPointingDevice>
#include <QTabletEvent>

namespace vell {

namespace {

bool IsTabletDevice(const QPointingDevice* device) {
    if (device == nullptr) return false;
    const QInputDevice::DeviceType type = device->type();
    return type == QInputDevice::DeviceType::Stylus || type == QInputDevice::DeviceType::Airbrush ||
           type == QInputDevice::DeviceType::Puck;
}

} // namespace

TTabletInput::TTabletInput(TToolDriver& tools, QObject* canvas) : FTools(tools), FCanvas(canvas) {
    canvas->installEventFilter(this);
}

bool TTabletInput::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        if (watched == FCanvas) {
            auto* tablet = static_cast<QTabletEvent*>(event);
            // With the setting off the canvas behaves as with a mouse.
            FTools.SetEraserActive(AppSettings.UseWacomTablet &&
                                   tablet->pointerType() == QPointingDevice::PointerType::Eraser);
            // Unaccepted, Qt makes the mouse events the tools run on.
            tablet->ignore();
            return false;
        }
        break;
    case QEvent::MouseButtonPress:
        if (watched == FCanvas) {
            // A press of a mouse, not of the pen, never erases.
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!IsTabletDevice(mouse->pointingDevice()) && mouse->source() == Qt::MouseEventNotSynthesized)
                FTools.SetEraserActive(false);
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vell
