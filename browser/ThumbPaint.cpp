#include "browser/ThumbPaint.h"

#include "browser/BrowseMessages.h"
#include "platform/Processors.h"
#include "services/MessageSeam.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

namespace vell {

void TThumbQueue::Put(TThumbnail* thumb, int32_t position) {
    FOnScreen.insert(thumb);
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

void TThumbQueue::PutFront(const std::vector<TThumbnail*>& thumbs) {
    const std::unordered_set<TThumbnail*> moving(thumbs.begin(), thumbs.end());
    std::unordered_set<TThumbnail*> placed;
    std::vector<TThumbnail*> items;
    items.reserve(thumbs.size() + FItems.size());
    for (TThumbnail* thumb : thumbs)
        if (placed.insert(thumb).second) {
            items.push_back(thumb);
            FOnScreen.insert(thumb);
        }
    for (TThumbnail* thumb : FItems)
        if (moving.count(thumb) == 0) items.push_back(thumb);
    FItems.swap(items);
}

void TThumbQueue::RemoveAll(TThumbnail* thumb) {
    std::erase(FItems, thumb);
    FOnScreen.erase(thumb);
}

namespace {
thread_local std::string LoadingPath;
// The loader threads' name, as the system lists them (ps -L, top -H, /proc/<pid>/task/*/comm): a
// decode's processor time shows apart from the window's.
const QString LoaderThreadName = QStringLiteral("vell-thumbs");
} // namespace

int32_t LoaderThreadCount() {
    // The rest of the machine (the window among it) keeps the other half.
    return std::clamp(UsableProcessorCount() / 2, 1, 4);
}

TThumbPaint::TThumbPaint(QObject* target, TThumbLoader loader, int32_t threads)
    : FTarget(target), FLoader(loader ? std::move(loader) : TThumbLoader(LoadThumbnail)),
      FThreadCount(threads > 0 ? threads : LoaderThreadCount()) {
    setObjectName(LoaderThreadName);
}

TThumbPaint::~TThumbPaint() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStop = true;
        FQueue.Clear();
    }
    FChanged.notify_all();
    requestInterruption();
    wait();
    for (const auto& helper : FHelpers)
        helper->wait();
}

void TThumbPaint::Resume() {
    if (isRunning()) return;
    // The loaders of cells off the screen run in the background (RunInBackground, not the idle class,
    // which a busy machine starves: the window then waits for them to stop).
    start();
    while (static_cast<int32_t>(FHelpers.size()) < FThreadCount - 1) {
        FHelpers.emplace_back(QThread::create([this] {
            RunInBackground();
            Work(false);
        }));
        FHelpers.back()->setObjectName(LoaderThreadName);
        FHelpers.back()->start();
    }
    FHelpers.emplace_back(QThread::create([this] { Work(true); }));
    FHelpers.back()->setObjectName(LoaderThreadName);
    FHelpers.back()->start(QThread::NormalPriority);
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

void TThumbPaint::PutFront(const std::vector<TThumbnail*>& thumbs) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FQueue.PutFront(thumbs);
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
    FChanged.wait(guard,
                  [&] { return std::find(FInFlight.begin(), FInFlight.end(), thumb) == FInFlight.end(); });
}

bool TThumbPaint::Idle() {
    std::lock_guard<std::mutex> guard(FLock);
    return FQueue.Empty() && FInFlight.empty();
}

TThumbnail* TThumbPaint::NextFree(bool onScreen) const {
    if (onScreen && !FQueue.AnyOnScreen()) return nullptr;
    // One queued again while a thread loads it waits for that load; the others go ahead.
    for (TThumbnail* thumb : FQueue.Items())
        if ((!onScreen || FQueue.OnScreen(thumb)) &&
            std::find(FInFlight.begin(), FInFlight.end(), thumb) == FInFlight.end())
            return thumb;
    return nullptr;
}

std::string TThumbPaint::CurrentLoadPath() {
    return LoadingPath;
}

void TThumbPaint::run() {
    RunInBackground();
    Work(false);
}

void TThumbPaint::Work(bool onScreen) {
    for (;;) {
        TThumbnail* thumb = nullptr;
        TThumbLoadParams params;
        {
            std::unique_lock<std::mutex> guard(FLock);
            FChanged.wait(guard, [&] { return FStop || (thumb = NextFree(onScreen)) != nullptr; });
            if (FStop) return;
            FQueue.RemoveAll(thumb);
            FInFlight.push_back(thumb);
            params = FParams;
        }
        // The decode runs outside the queue lock, so the window can queue cells meanwhile; the
        // thumbnail stays alive because Forget waits while it is in flight.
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
        // Posted while still in flight: once the loader is idle, every result is on its way.
        QCoreApplication::postEvent(FTarget, new TThumbnailEvent(WM_THUMBNAILLOADED, thumb));
        if (loaded) QCoreApplication::postEvent(FTarget, new QEvent(WM_UPDATESTATUS));
        {
            std::lock_guard<std::mutex> guard(FLock);
            FInFlight.erase(std::find(FInFlight.begin(), FInFlight.end(), thumb));
        }
        FChanged.notify_all();
        if (loaded) {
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
