#pragma once
// The scanning window of every rescan: a borderless box centred on the browser that shows the folder
// or file being looked at and the count so far, with Abort. The walk runs on the interface thread and
// lets the window's events in about 20 times a second; the window appears only once a scan has taken
// a moment, so the quick rescans that follow changes in the folder do not flash it. A scan stopped by
// the limit can leave the window up with a notice until the user closes it.
#include "browser/FolderScan.h"

#include <QDialog>

#include <chrono>

class QLabel;
class QPushButton;

namespace vell {

struct TScanOutcome {
    std::vector<TFoundFile> Found;
    bool Aborted = false;
    bool LimitReached = false;
};

class TFormWait : public QDialog {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DefaultShowAfter{400};

    explicit TFormWait(QWidget* parent);

    // Scans for search. notifyMax: a scan stopped at the limit says so and waits for the user.
    static TScanOutcome Execute(const TFolderSearch& search, QWidget* parent, bool notifyMax,
                                std::chrono::milliseconds showAfter = DefaultShowAfter);

    // The notice of a scan stopped at limit with count files listed, until the user closes it.
    static void Notify(int32_t limit, int32_t count, QWidget* parent);

    QLabel* LabelInfo() const { return FLabelInfo; }
    QLabel* LabelTotal() const { return FLabelTotal; }
    QPushButton* BtnAbort() const { return FBtnAbort; }

public slots:
    // Escape and Abort stop the scan; once it ended they close the window.
    void reject() override;

private:
    void ShowProgress(const std::string& path, int32_t count);
    void ShowCentred();
    void ShowNotice(int32_t limit, int32_t count);

    QLabel* FLabelInfo;
    QLabel* FLabelTotal;
    QPushButton* FBtnAbort;
    bool FScanning = false;
    bool FAbortAsked = false;
};

} // namespace vell
