#include "widgets/QuitWatch.h"

#include "platform/QuitSignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <utility>

namespace vell {

std::unique_ptr<QSocketNotifier> WatchQuitSignals(int fd, std::function<QWidget*()> window) {
    if (fd < 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [window = std::move(window)] {
        QWidget* const main = window();
        if (main != nullptr) DrainQuitSignals();
        // An open box or dialog would keep the program waiting for an answer no one gives.
        for (int i = 0; i < 16 && QApplication::activeModalWidget() != nullptr; ++i)
            QApplication::activeModalWidget()->close();
        if (main != nullptr) main->close();
        // A window that refused to close (unsaved changes) keeps the program running.
    });
    return notifier;
}

std::unique_ptr<QSocketNotifier> WatchQuitSignals(QWidget* window) {
    return WatchQuitSignals(InstallQuitSignalHandlers(), [window] { return window; });
}

std::unique_ptr<QSocketNotifier> LeaveLoopsOnQuitSignal(int fd, std::function<void()> leaving) {
    if (fd < 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     [leaving = std::move(leaving), left = false]() mutable {
                         DrainQuitSignals();
                         if (!std::exchange(left, true) && leaving) leaving();
                         // Every loop of the thread, nested ones included; one started later (a box a
                         // caller raises on its way out) returns at once until exec is called again.
                         QCoreApplication::exit(0);
                     });
    return notifier;
}

} // namespace vell
