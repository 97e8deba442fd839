#pragma once
// Escape stops long work of the interface thread that runs without the event loop (a command over every
// frame): while a TWorkStopKey lives, Escape pressed in its window asks the work to stop
// (RequestWorkStop, platform/QuitSignals.h), so the work's progress points and bands of rows give it up
// as they do for a quit signal, and its owner puts the document back. Only on X11, where the key can be
// read while the thread is busy; elsewhere it does nothing.
#include <atomic>
#include <memory>

class QWidget;

namespace vell {

class TKeyPressWatch;

class TWorkStopKey {
public:
    explicit TWorkStopKey(QWidget* window);
    ~TWorkStopKey();
    TWorkStopKey(const TWorkStopKey&) = delete;
    TWorkStopKey& operator=(const TWorkStopKey&) = delete;
    // Whether Escape was pressed while it lived.
    bool Pressed() const { return FPressed.load(); }

private:
    std::atomic<bool> FPressed{false};
    std::unique_ptr<TKeyPressWatch> FWatch;
};

} // namespace vell
