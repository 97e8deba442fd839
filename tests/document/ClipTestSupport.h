#pragma once
// The clipboard tests run against the in-process clipboard of a GUI application on the offscreen
// platform; the application is made once per test program.
#include <QGuiApplication>

#include <memory>

namespace vell::test {

// False when another test made a non-GUI application first.
inline bool EnsureGuiApp() {
    static std::unique_ptr<QGuiApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char arg0[] = "test_document";
        static char* argv[] = {arg0, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace vell::test
