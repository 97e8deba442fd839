#include "widgets/QuitWatch.h"

#include "platform/QuitSignals.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

namespace vell {

std::unique_ptr<QSocketNotifier> WatchQuitSignals(QWidget* window) {
    const int fd = InstallQuitSignalHandlers();
    if (fd < 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, window, [window] {
        DrainQuitSignals();
        // An open box or dialog would keep the program waiting for an answer no one gives.
        for (int i = 0; i < 16 && QApplication::activeModalWidget() != nullptr; ++i)
            QApplication::activeModalWidget()->close();
        window->close();
        // A window that refused to close (unsaved changes) keeps the program running.
    });
    return notifier;
}

} // namespace vell
