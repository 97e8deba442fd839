#pragma once
// The loader thread: takes thumbnails from its queue (visible cells are put at the head), loads them
// outside the queue lock at idle priority and tells the window only by posted events. A thumbnail is
// never freed while it is being loaded: Forget waits for it.
#include "browser/Thumbnail.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QObject;

namespace vell {

using TThumbLoader = std::function<void(TThumbnail& thumb, const TThumbLoadParams& params)>;

// The queue itself, without the thread (the operations keep the given order).
class TThumbQueue {
public:
    void Clear() { FItems.clear(); }
    // Not queued: inserted at position (appended past the end); queued: moved to min(position, count - 1).
    void Put(TThumbnail* thumb, int32_t position);
    void Append(TThumbnail* thumb) { FItems.push_back(thumb); }
    void RemoveAll(TThumbnail* thumb);
    bool Empty() const { return FItems.empty(); }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TThumbnail* First() const { return FItems.front(); }
    const std::vector<TThumbnail*>& Items() const { return FItems; }

private:
    std::vector<TThumbnail*> FItems;
};

class TThumbPaint : public QThread {
    Q_OBJECT
public:
    // target receives WM_THUMBNAILLOADED and WM_UPDATESTATUS; loader defaults to LoadThumbnail.
    explicit TThumbPaint(QObject* target, TThumbLoader loader = {});
    // Stops the thread and waits for it.
    ~TThumbPaint() override;

    // At idle priority.
    void Resume();
    void SetParams(const TThumbLoadParams& params);
    TThumbLoadParams GetParams();

    void Clear();
    void Put(TThumbnail* thumb, int32_t position);
    void Append(TThumbnail* thumb);
    int32_t Count();
    std::vector<TThumbnail*> Snapshot();
    // Drops thumb from the queue and, while the thread loads it, waits for that load to end.
    void Forget(TThumbnail* thumb);
    // True while no item is queued or being loaded.
    bool Idle();
    // The path being loaded on this thread, for the message relay; empty on other threads.
    static std::string CurrentLoadPath();

protected:
    void run() override;

private:
    QObject* FTarget;
    TThumbLoader FLoader;
    std::mutex FLock;
    std::condition_variable FChanged;
    TThumbQueue FQueue;
    TThumbnail* FInFlight = nullptr;
    TThumbLoadParams FParams;
    bool FStop = false;
};

// Routes message boxes raised on the loader thread to the window, once per file; on the main thread
// it calls next. Installed by the browser's entry.
void InstallLoaderMessageRelay(QObject* window);
void RemoveLoaderMessageRelay();

} // namespace vell
