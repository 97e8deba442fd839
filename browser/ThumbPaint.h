#pragma once
// The loader: a few threads at idle priority take thumbnails from one queue (visible cells are put at
// the head), load them outside the queue lock and tell the window only by posted events. A thumbnail is
// never freed while it is being loaded (Forget waits for it), and never loaded by two threads at once.
#include "browser/Thumbnail.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class QObject;

namespace vell {

using TThumbLoader = std::function<void(TThumbnail& thumb, const TThumbLoadParams& params)>;

// The queue itself, without the thread (the operations keep the given order). What Put places is on
// screen (a user waits for it); what Append adds is loading ahead.
class TThumbQueue {
public:
    void Clear() {
        FItems.clear();
        FOnScreen.clear();
    }
    // Not queued: inserted at position (appended past the end); queued: moved to min(position, count - 1).
    void Put(TThumbnail* thumb, int32_t position);
    void Append(TThumbnail* thumb) { FItems.push_back(thumb); }
    // thumbs at the head in their order, each once, the rest after them in theirs: what a user waits for
    // (a sort on loaded numbers), in one pass however long the queue.
    void PutFront(const std::vector<TThumbnail*>& thumbs);
    void RemoveAll(TThumbnail* thumb);
    bool Empty() const { return FItems.empty(); }
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TThumbnail* First() const { return FItems.front(); }
    const std::vector<TThumbnail*>& Items() const { return FItems; }
    bool OnScreen(TThumbnail* thumb) const { return FOnScreen.count(thumb) != 0; }
    bool AnyOnScreen() const { return !FOnScreen.empty(); }

private:
    std::vector<TThumbnail*> FItems;
    std::set<TThumbnail*> FOnScreen;
};

// Idle-priority loader threads for this machine: half its cores, 1 to 4.
int32_t LoaderThreadCount();

class TThumbPaint : public QThread {
    Q_OBJECT
public:
    // target receives WM_THUMBNAILLOADED and WM_UPDATESTATUS; loader defaults to LoadThumbnail;
    // threads: how many load at idle priority (0: LoaderThreadCount()), this thread the first of them.
    // One more thread at normal priority loads only the cells on screen, so a busy machine cannot
    // starve what the user is looking at; loading ahead yields to everything else.
    explicit TThumbPaint(QObject* target, TThumbLoader loader = {}, int32_t threads = 0);
    // Stops the threads and waits for them.
    ~TThumbPaint() override;

    // Starts every loader thread at idle priority.
    void Resume();
    int32_t ThreadCount() const { return FThreadCount; }
    void SetParams(const TThumbLoadParams& params);
    TThumbLoadParams GetParams();

    void Clear();
    void Put(TThumbnail* thumb, int32_t position);
    void Append(TThumbnail* thumb);
    void PutFront(const std::vector<TThumbnail*>& thumbs);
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
    // One loader thread's loop; onScreen: only cells on screen.
    void Work(bool onScreen);
    // The first queued thumbnail no thread is loading (caller holds FLock).
    TThumbnail* NextFree(bool onScreen) const;

    QObject* FTarget;
    TThumbLoader FLoader;
    int32_t FThreadCount;
    std::vector<std::unique_ptr<QThread>> FHelpers;
    std::mutex FLock;
    std::condition_variable FChanged;
    TThumbQueue FQueue;
    std::vector<TThumbnail*> FInFlight;
    TThumbLoadParams FParams;
    bool FStop = false;
};

// Routes message boxes raised on the loader thread to the window, once per file; on the main thread
// it calls next. Installed by the browser's entry.
void InstallLoaderMessageRelay(QObject* window);
void RemoveLoaderMessageRelay();

} // namespace vell
