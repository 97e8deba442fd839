/*
 * Runs one sprite detection on a thread of its own and hands the outcome back through a state
 * block that owner and thread share. The constructor copies the sheet and settings into it and
 * starts Work, which posts progress, stores the result under Lock and then posts the end event,
 * after which the owner calls TakeResult. If the owner is destroyed before the thread was joined,
 * the state moves to a process-wide orphan list that keeps it alive until the join.
 */
#include "editor/pipelines/SpriteExtractThread.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QObject>

namespace vell {

struct TExtractThread::TState {
    std::mutex Lock;
    // Cleared under Lock when the worker object goes: nothing is posted after that.
    QObject* Receiver = nullptr;
    std::atomic<bool> Abort{false};
    std::atomic<bool> Finished{false};
    TDIBSurface Sheet;
    TSpriteDetectSettings Settings;
    TSpriteExtraction Result;
    std::thread Thread;

    // Takes ownership of event: it goes to Qt's queue or is deleted here. Lock is held across the
    // post, so the destructor cannot clear Receiver between the check and the post.
    void Post(QEvent* event) {
        std::lock_guard<std::mutex> guard(Lock);
        if (Receiver != nullptr && !QCoreApplication::closingDown())
            QCoreApplication::postEvent(Receiver, event);
        else
            delete event;
    }
};

namespace {

// Workers whose window went while they ran; each is joined once it has finished, and all of them when
// the application ends.
class TOrphanList {
public:
    static TOrphanList& Instance() {
        static TOrphanList list;
        return list;
    }

    void Adopt(std::shared_ptr<TExtractThread::TState> state) {
        std::vector<std::shared_ptr<TExtractThread::TState>> done;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (!FHooked && QCoreApplication::instance() != nullptr) {
                FHooked = true;
                qAddPostRoutine([] { Instance().JoinAll(); });
            }
            // Picks out only finished states, so the joins below hardly wait; they run after FLock
            // is released. The new state is added after this sweep and is joined by a later Adopt
            // or by JoinAll.
            for (auto it = FStates.begin(); it != FStates.end();)
                if ((*it)->Finished) {
                    done.push_back(std::move(*it));
                    it = FStates.erase(it);
                } else {
                    ++it;
                }
            FStates.push_back(std::move(state));
        }
        for (auto& s : done)
            if (s->Thread.joinable()) s->Thread.join();
    }

    void JoinAll() {
        std::vector<std::shared_ptr<TExtractThread::TState>> all;
        {
            std::lock_guard<std::mutex> guard(FLock);
            all.swap(FStates);
        }
        for (auto& s : all)
            if (s->Thread.joinable()) s->Thread.join();
    }

    ~TOrphanList() { JoinAll(); }

private:
    std::mutex FLock;
    std::vector<std::shared_ptr<TExtractThread::TState>> FStates;
    bool FHooked = false;
};

void Work(TExtractThread::TState& state) {
    TSpriteExtraction result;
    try {
        result = ExtractSprites(state.Sheet, state.Settings, &state.Abort, [&state](int32_t percent) {
            state.Post(new TExtractProgressEvent(percent));
        });
    } catch (const std::exception& e) {
        result.Result = 2;
        result.Error = e.what();
    }
    state.Sheet.Clear();
    {
        // Must be released before the Post below, which locks the same non-recursive mutex and
        // would deadlock.
        std::lock_guard<std::mutex> guard(state.Lock);
        state.Result = std::move(result);
    }
    state.Post(new QEvent(WM_EXTRACTDONE));
    // Set last, so whoever sees it true can join with next to no wait.
    state.Finished = true;
}

} // namespace

TExtractThread::TExtractThread(QObject* receiver, TDIBSurface& sheet, const TSpriteDetectSettings& settings)
    : FState(std::make_shared<TState>()) {
    FState->Receiver = receiver;
    FState->Sheet.CopyFrom(sheet);
    FState->Settings = settings;
    // The thread holds the state by reference: the state outlives it (joined before the last owner goes).
    FState->Thread = std::thread([state = FState.get()] { Work(*state); });
}

TExtractThread::~TExtractThread() {
    {
        std::lock_guard<std::mutex> guard(FState->Lock);
        FState->Receiver = nullptr;
    }
    FState->Abort = true;
    // After TakeResult the thread is already joined, and the state is simply released.
    if (FState->Thread.joinable()) TOrphanList::Instance().Adopt(std::move(FState));
}

void TExtractThread::Terminate() {
    FState->Abort = true;
}

// Tells that a stop was asked for, not that the thread has ended.
bool TExtractThread::Terminated() const {
    return FState->Abort;
}

TSpriteExtraction TExtractThread::TakeResult() {
    if (FState->Thread.joinable()) FState->Thread.join();
    std::lock_guard<std::mutex> guard(FState->Lock);
    return std::move(FState->Result);
}

void TExtractThread::JoinOrphans() {
    TOrphanList::Instance().JoinAll();
}

} // namespace vell
