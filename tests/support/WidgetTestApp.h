#pragma once
// The QApplication that widget tests need, made once per test program on the offscreen platform
// (unless a platform is already chosen) and kept until the program ends.
#include <QApplication>

namespace vell::test {

inline QApplication& WidgetTestApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "vell_widget_test";
    static char* argv[] = {name, nullptr};
    // Never freed: widgets of static fixtures may outlive main.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace vell::test
