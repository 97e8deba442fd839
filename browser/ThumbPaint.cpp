#include "browser/ThumbPaint.h"

#include "browser/BrowseMessages.h"
#include "services/MessageSeam.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

namespace vell {

void TThumbQueue::Put(TThumbnail* thumb, int32_t position) {
    auto it = std::find(FItems.begin(), FItems.end(), thumb);
    if (it == FItems.end()) {
        if (position < 0) position = 0;
        if (position >= Count())
            FItems.push_back(thumb);
        else
            FItems.insert(FItems.begin() + position, thumb);
        return;
    }
    FItems.erase(it);
    position = std::clamp(position, 0, Count());
    FItems.insert(FItems.begin() + position, thumb);
}

void TThumbQueue::RemoveAll(TThumbnail* thumb) {
    std::erase(FItems, thumb);
}

namespace {
thread_local std::string LoadingPath;
} // namespace

TThumbPaint::TThumbPaint(QObject* target, TThumbLoader loader)
    : FTarget(target), FLoader(loader ? std::move(loader) : TThumbLoader(LoadThumbnail)) {}

TThumbPaint::~TThumbPaint() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
        FQueue.Clear();
    }
    FChanged.notify_all();
    requestInterruption();
    wait();
}

void TThumbPaint::Resume() {
    if (!isRunning()) start(QThread::IdlePriority);
}

void TThumbPaint::SetParams(const TThumbLoadParams& params) {
    std::lock_guard<std::mutex> guard(FLock);
    FParams = params;
}

TThumbLoadParams TThumbPaint::GetParams() {
    std::lock_guard<std::mutex> guard(FLock);
    return FParams;
}

void TThumbPaint::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FQueue.Clear();
}

void TThumbPaint::Put(TThumbnail* thumb, int32_t position) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQueue.Put(thumb, position);
    }
    FChanged.notify_all();
}

void TThumbPaint::Append(TThumbnail* thumb) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQueue.Append(thumb);
    }
    FChanged.notify_all();
}

int32_t TThumbPaint::Count() {
    std::lock_guard<std::mutex> guard(FLock);
    return FQueue.Count();
}

std::vector<TThumbnail*> TThumbPaint::Snapshot() {
    std::lock_guard<std::mutex> guard(FLock);
    return FQueue.Items();
}

void TThumbPaint::Forget(TThumbnail* thumb) {
    std::unique_lock<std::mutex> guard(FLock);
    FQueue.RemoveAll(thumb);
    FChanged.wait(guard, [&] { return FInFlight != thumb; });
}

bool TThumbPaint::Idle() {
    std::lock_guard<std::mutex> guard(FLock);
    return FQueue.Empty() && FInFlight == nullptr;
}

std::string TThumbPaint::CurrentLoadPath() {
    return LoadingPath;
}

void TThumbPaint::run() {
    for (;;) {
        TThumbnail* thumb = nullptr;
        TThumbLoadParams params;
        {
            std::unique_lock<std::mutex> guard(FLock);
            FChanged.wait(guard, [&] { return FStop || !FQueue.Empty(); });
            if (FStop) return;
            thumb = FQueue.First();
            FQueue.RemoveAll(thumb);
            FInFlight = thumb;
            params = FParams;
        }
        // The decode runs outside the queue lock, so the window can queue cells meanwhile; the
        // thumbnail stays alive because Forget waits for FInFlight.
        bool loaded = false;
        try {
            if (NeedsLoad(*thumb, params)) {
                LoadingPath = thumb->Path;
                FLoader(*thumb, params);
                loaded = true;
            }
        } catch (...) {
            // Nothing leaves the loader thread.
        }
        LoadingPath.clear();
        {
            std::lock_guard<std::mutex> guard(FLock);
            FInFlight = nullptr;
        }
        FChanged.notify_all();
        QCoreApplication::postEvent(FTarget, new TThumbnailEvent(WM_THUMBNAILLOADED, thumb));
        if (loaded) {
            QCoreApplication::postEvent(FTarget, new QEvent(WM_UPDATESTATUS));
            // One real load per round, then a breath for the rest of the machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

namespace {

std::mutex RelayLock;
QObject* RelayTarget = nullptr;
TMessageBoxHandler RelayNext;
std::set<std::string> RelayReported;

} // namespace

void InstallLoaderMessageRelay(QObject* window) {
    std::lock_guard<std::mutex> guard(RelayLock);
    RelayTarget = window;
    RelayNext = MessageBoxHandler;
    RelayReported.clear();
    MessageBoxHandler = [](const std::string& text, const std::string& caption, TMessageIcon icon,
                           TMessageButtons buttons) -> int32_t {
        if (QCoreApplication::instance() &&
            QThread::currentThread() == QCoreApplication::instance()->thread()) {
            TMessageBoxHandler next;
            {
                std::lock_guard<std::mutex> guard(RelayLock);
                next = RelayNext;
            }
            if (next) return next(text, caption, icon, buttons);
        } else {
            std::lock_guard<std::mutex> guard(RelayLock);
            const std::string path = TThumbPaint::CurrentLoadPath();
            if (RelayTarget && (path.empty() || RelayReported.insert(path).second))
                QCoreApplication::postEvent(
                    RelayTarget,
                    new TLoaderMessageEvent(QString::fromStdString(text), QString::fromStdString(path)));
        }
        // No one is asked on the loader thread: the first button.
        return buttons == mbYesNo || buttons == mbYesNoCancel ? mrYes : mrOk;
    };
}

void RemoveLoaderMessageRelay() {
    std::lock_guard<std::mutex> guard(RelayLock);
    MessageBoxHandler = RelayNext;
    RelayNext = nullptr;
    RelayTarget = nullptr;
}

} // namespace vell
