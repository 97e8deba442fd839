#include "platform/AppState.h"

#include <QGuiApplication>

namespace vell {

bool ApplicationIsActive() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return true;
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

} // namespace vell
