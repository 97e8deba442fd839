#include "widgets/QuitWatch.h"

#include "platform/QuitSignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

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

} // namespace vell
