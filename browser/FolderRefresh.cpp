#include "browser/FolderRefresh.h"

#include "browser/BrowseText.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace vell {

TFolderRefresh::TFolderRefresh(QStatusBar* statusBar, QObject* parent) : QObject(parent) {
    FGather = new QTimer(this);
    FGather->setSingleShot(true);
    connect(FGather, &QTimer::timeout, this, [this] {
        if (OnRefresh) OnRefresh();
    });
    FPoll = new QTimer(this);
    connect(FPoll, &QTimer::timeout, this, &TFolderRefresh::Changed);
    FWatch.OnChange = [this] { Changed(); };
    // A whole disk with its subfolders would hold the window for the walk and take the watches other
    // programs need: past this many folders the rescans stand in.
    FWatch.WatchLimit = WatchedFoldersMax;
    if (statusBar) {
        FNotice = new QLabel(statusBar);
        FNotice->setObjectName(QStringLiteral("WatchNotice"));
        statusBar->addPermanentWidget(FNotice);
        FNotice->hide();
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) Activated();
        });
}

void TFolderRefresh::Watch(const std::string& folder, bool subfolders) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const bool same = FWatch.Folder() == trimmed && FWatch.Subfolders() == subfolders;
    // A watch that ran into the limit is not walked again at every rescan: the rescans stand in for it.
    if (trimmed.empty())
        FWatch.Stop();
    else if (!same || (!FWatch.Watching() && !FWatch.Incomplete()))
        FWatch.Start(trimmed, subfolders);
    UpdatePolling();
}

bool TFolderRefresh::Polling() const {
    return FPoll->isActive();
}

void TFolderRefresh::UpdatePolling() {
    if (FWatch.Folder().empty() || !FWatch.Incomplete()) {
        FPoll->stop();
        if (FNotice) FNotice->hide();
        return;
    }
    const int64_t interval = std::max<int64_t>(PollMin.count(), FLastRescanMs * 10);
    FPoll->start(static_cast<int>(std::min<int64_t>(interval, 3600 * 1000)));
    if (FNotice) {
        FNotice->setText(Text("Browser", "WatchFallback")
                             .replace(QStringLiteral("%d"), QString::number((interval + 999) / 1000)));
        FNotice->show();
    }
}

void TFolderRefresh::Changed() {
    if (IsActive && !IsActive()) {
        FPending = true;
        return;
    }
    if (AutoRefresh && !AutoRefresh()) return;
    if (FRescanning) {
        FAgain = true;
        return;
    }
    if (!FGather->isActive()) FFirstChange.start();
    const int64_t left = MaxWait.count() - FFirstChange.elapsed();
    FGather->start(static_cast<int>(std::clamp<int64_t>(left, 0, Quiet.count())));
}

void TFolderRefresh::Activated() {
    if (!FPending) return;
    FPending = false;
    if (AutoRefresh && !AutoRefresh()) return;
    if (FRescanning) {
        FAgain = true;
        return;
    }
    FGather->stop();
    if (OnRefresh) OnRefresh();
}

bool TFolderRefresh::BeginRescan() {
    if (FRescanning) {
        FRepeat = true;
        return false;
    }
    FRescanning = true;
    // This rescan sees every change made so far.
    FGather->stop();
    return true;
}

void TFolderRefresh::EndRescan(int64_t lastedMs) {
    FRescanning = false;
    FLastRescanMs = lastedMs;
    UpdatePolling();
    if (FRepeat) {
        // Asked for while the scan ran: the request stands whatever Auto Refresh says. Changes seen
        // meanwhile are covered by it too.
        FRepeat = false;
        FAgain = false;
        QTimer::singleShot(0, this, [this] {
            if (OnRescan) OnRescan();
        });
        return;
    }
    if (!FAgain) return;
    FAgain = false;
    Changed();
}

} // namespace vell
