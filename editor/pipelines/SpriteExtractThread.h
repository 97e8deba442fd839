#pragma once
// The sprite window's worker: one detection on a thread of its own. It touches no widget and no
// document: it reads its own copy of the sheet, makes surfaces and QImages, and reports to a receiver on
// the interface thread with posted events, never waiting on that thread. Destroying the worker returns
// at once: the detection is asked to stop, nothing more is posted, and the thread is freed when it has
// finished (joined at the latest when the application ends).
#include <cstdint>
#include <memory>

#include <QEvent>

#include "editor/pipelines/SpriteExtract.h"

class QObject;

namespace vell {

// Posted to the receiver: the percentage (WParam), and the end of the detection.
constexpr QEvent::Type WM_EXTRACTPROGRESS = static_cast<QEvent::Type>(QEvent::User + 530);
constexpr QEvent::Type WM_EXTRACTDONE = static_cast<QEvent::Type>(QEvent::User + 532);

class TExtractProgressEvent : public QEvent {
public:
    explicit TExtractProgressEvent(int32_t percent) : QEvent(WM_EXTRACTPROGRESS), Percent(percent) {}
    const int32_t Percent;
};

class TExtractThread {
public:
    // Starts at once on a copy of sheet.
    TExtractThread(QObject* receiver, TDIBSurface& sheet, const TSpriteDetectSettings& settings);
    ~TExtractThread();
    TExtractThread(const TExtractThread&) = delete;
    TExtractThread& operator=(const TExtractThread&) = delete;

    // Asks the detection to stop at its next row; WM_EXTRACTDONE still follows, with what was found.
    void Terminate();
    bool Terminated() const;
    // Once WM_EXTRACTDONE has arrived: the outcome (the thread is joined first, which by then takes no
    // time).
    TSpriteExtraction TakeResult();

    // Waits for every worker whose window has gone (the application's end; tests).
    static void JoinOrphans();

    // What the thread shares with its owner; defined in the source.
    struct TState;

private:
    std::shared_ptr<TState> FState;
};

} // namespace vell
