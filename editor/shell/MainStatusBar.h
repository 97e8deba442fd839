#pragma once
// The main window's status bar: panel 0 the hint, panel 1 the progress bar, panel 2 the image status.
#include "editor/shell/ImageStatus.h"
#include "widgets/StatusPanel.h"

#include <QLabel>
#include <QWidget>

#include <cstdint>

class QStatusBar;

namespace vell {

// Status panel 1: the progress bar, blue from the left for the percentage done.
class TProgressPanel : public QWidget {
    Q_OBJECT
public:
    explicit TProgressPanel(QWidget* parent = nullptr);
    int32_t Percent = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TMainStatusBar {
public:
    // Fills bar with the three panels.
    explicit TMainStatusBar(QStatusBar* bar);

    void SetHintText(const QString& text);
    void SetStatusText(const QString& text);
    // The words of long work that runs without the event loop (a command over every frame), painted at
    // once in the status panel in place of its text, which readers and writers the work runs (the undo
    // step's "Saving...") change underneath; empty shows the panel's own text again.
    void ShowWork(const QString& text);
    const QString& WorkText() const { return FWork; }
    // Repaints the bar at once (long work runs without the event loop); 0 clears it. Above 0 it is a
    // progress point of work that a quit signal stops: it may raise EQuitSignal (platform/QuitSignals.h).
    void SetProgress(int32_t percent);
    int32_t Progress() const { return FProgress->Percent; }
    void ShowImageStatus(const TImageStatus& status);
    // The hint panel takes what the window's width leaves, within 100 to 600 pixels.
    void FitToWindow(int windowWidth);

    QLabel* HintPanel() const { return FHint; }
    TProgressPanel* ProgressPanel() const { return FProgress; }
    // Cut with an ellipsis where the window is too narrow for it, whole on hover.
    TStatusPanel* StatusPanel() const { return FStatus; }

private:
    QLabel* FHint = nullptr;
    TProgressPanel* FProgress = nullptr;
    TStatusPanel* FStatus = nullptr;
    QString FWork;
    QString FOwnText;
};

} // namespace vell
