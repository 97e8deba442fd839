#pragma once
// Tests that need a GUI application (the in-process clipboard of the offscreen platform) make one,
// once per test program.
#include <QGuiApplication>

namespace vell::test {

// False when another test made a non-GUI application first.
inline bool EnsureGuiApp() {
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char arg0[] = "vell_test";
        static char* argv[] = {arg0, nullptr};
        // Left to the end of the process: destroyed among the static objects it would crash.
        new QGuiApplication(argc, argv);
    }
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace vell::test
