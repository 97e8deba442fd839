#pragma once
// Keeps the browser's view current: watches the shown folder (platform/FolderWatch.h) and turns the
// changes it reports into rescans. Changes are gathered: a rescan comes once the folder has been quiet
// for a moment (and at the latest a little later while it keeps changing), so copying many files in
// costs one or two rescans; a change during a rescan asks for one more afterwards instead of being
// lost. While the program is not active a change is only noted and applied once on activation. Where
// the folder cannot be watched (the system's limit on watches), it is rescanned now and then instead
// and a notice in the status bar says so.
#include "platform/AppState.h"
#include "platform/FolderWatch.h"

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <string>

class QLabel;
class QStatusBar;
class QTimer;

namespace vell {

class TFolderRefresh : public QObject {
    Q_OBJECT
public:
    static constexpr int32_t WatchedFoldersMax = 8192;

    // The notice goes into statusBar (none: no notice).
    TFolderRefresh(QStatusBar* statusBar, QObject* parent);

    // Watches folder (subfolders too when asked). The same folder and flag keep the running watch.
    void Watch(const std::string& folder, bool subfolders);
    // A change was seen.
    void Changed();
    // The program became active: a change noted meanwhile is applied now.
    void Activated();
    // Around every rescan. BeginRescan is false when one runs already: the caller returns, and one
    // more rescan (OnRescan) follows the running one.
    bool BeginRescan();
    // lastedMs: how long it took (the rescans instead of watching are spaced by it).
    void EndRescan(int64_t lastedMs);

    bool ChangePending() const { return FPending; }
    bool Rescanning() const { return FRescanning; }
    // Rescanning now and then instead of watching.
    bool Polling() const;
    TFolderWatch& Watcher() { return FWatch; }
    QLabel* Notice() const { return FNotice; }

    // Whether changes are applied at all (Auto Refresh).
    std::function<bool()> AutoRefresh;
    std::function<bool()> IsActive = ApplicationIsActive;
    // Runs the rescan that keeps the user's place.
    std::function<void()> OnRefresh;
    // Runs a rescan asked for while another ran.
    std::function<void()> OnRescan;
    // A rescan waits for this much quiet, but never longer than MaxWait after the first change.
    std::chrono::milliseconds Quiet{300};
    std::chrono::milliseconds MaxWait{1500};
    // The shortest spacing of the rescans instead of watching; slow scans are spaced ten times their time.
    std::chrono::milliseconds PollMin{5000};

private:
    void UpdatePolling();

    TFolderWatch FWatch;
    QTimer* FGather;
    QTimer* FPoll;
    QLabel* FNotice = nullptr;
    QElapsedTimer FFirstChange;
    int64_t FLastRescanMs = 0;
    bool FPending = false;
    bool FRescanning = false;
    bool FAgain = false;
    bool FRepeat = false;
};

} // namespace vell
