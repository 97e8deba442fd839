/*
 * Runs a folder scan on the calling thread and keeps a modal box alive beside it. Execute owns
 * both: the scan's progress callback shows the box late, pumps events, and turns the flag raised
 * by reject into an abort. FScanning splits the box's life in two. While it is set, a request to
 * close only raises FAbortAsked; afterwards ShowNotice reuses the same labels and button in a
 * nested exec, which an ordinary reject ends.
 */
#include "browser/FormWait.h"

#include "browser/BrowseText.h"
#include "widgets/WinPlace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vell {

TFormWait::TFormWait(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("FormWait"));
    setWindowTitle(Text("Browser", "SearchingFiles"));
    setWindowModality(Qt::ApplicationModal);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bevel = new QFrame(this);
    bevel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bevel->setLineWidth(2);
    outer->addWidget(bevel);
    auto* layout = new QVBoxLayout(bevel);
    layout->setContentsMargins(12, 12, 12, 12);
    FLabelInfo = new QLabel(bevel);
    FLabelInfo->setObjectName(QStringLiteral("LabelInfo"));
    FLabelInfo->setFixedWidth(420);
    layout->addWidget(FLabelInfo);
    FLabelTotal = new QLabel(FileCountText(0), bevel);
    FLabelTotal->setObjectName(QStringLiteral("LabelTotal"));
    layout->addWidget(FLabelTotal);
    FBtnAbort = new QPushButton(Text("Common", "Abort"), bevel);
    FBtnAbort->setObjectName(QStringLiteral("btnAbort"));
    FBtnAbort->setDefault(true);
    layout->addWidget(FBtnAbort, 0, Qt::AlignHCenter);
    // The button goes through reject just as Escape does, so one override decides what closing
    // means in either phase.
    connect(FBtnAbort, &QPushButton::clicked, this, &TFormWait::reject);
}

// Closing during a scan would hide the box while the walk still runs, so the request is only noted
// and the progress callback acts on it.
void TFormWait::reject() {
    if (FScanning)
        FAbortAsked = true;
    else
        QDialog::reject();
}

void TFormWait::ShowProgress(const std::string& path, int32_t count) {
    const QString text = QString::fromStdString(path);
    FLabelInfo->setText(FLabelInfo->fontMetrics().elidedText(text, Qt::ElideMiddle, FLabelInfo->width()));
    FLabelTotal->setText(FileCountText(count));
}

void TFormWait::ShowCentred() {
    // The size has to be settled first, because the placement depends on it.
    adjustSize();
    if (QWidget* owner = parentWidget()) PlaceWhollyOnScreen(this, owner);
    show();
}

TScanOutcome TFormWait::Execute(const TFolderSearch& search, QWidget* parent, bool notifyMax,
                                std::chrono::milliseconds showAfter) {
    TFormWait form(parent);
    TFolderScan scan(search);
    QElapsedTimer clock;
    clock.start();
    form.FScanning = true;
    scan.OnProgress = [&](const std::string& path, int32_t count) {
        // The delay is tested only when progress arrives: with 400 ms, a call at 390 leaves the
        // box hidden and one at 450 shows it.
        if (form.isHidden() && clock.elapsed() >= showAfter.count()) form.ShowCentred();
        if (form.isVisible()) {
            form.ShowProgress(path, count);
            QCoreApplication::processEvents();
        } else {
            // Not up yet, so nothing blocks the browser's input: it waits until the scan is done.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        // Read after the events have run, since that is where a click can set the flag.
        if (form.FAbortAsked) scan.Abort();
    };
    scan.Run();
    // Must be cleared before the notice; otherwise reject would only raise the flag and exec would
    // not return.
    form.FScanning = false;
    TScanOutcome outcome;
    outcome.Aborted = scan.Aborted();
    outcome.LimitReached = scan.LimitReached();
    outcome.Found = std::move(scan.Found);
    // The list has been moved out of the scan by now, so the count comes from the outcome.
    if (outcome.LimitReached && notifyMax)
        form.ShowNotice(search.Limit, static_cast<int32_t>(outcome.Found.size()));
    return outcome;
}

void TFormWait::Notify(int32_t limit, int32_t count, QWidget* parent) {
    TFormWait form(parent);
    form.ShowNotice(limit, count);
}

void TFormWait::ShowNotice(int32_t limit, int32_t count) {
    FLabelInfo->setText(Text("Browser", "SearchAaborted").replace(QStringLiteral("%d"), QString::number(limit)));
    FLabelInfo->setWordWrap(true);
    FLabelTotal->setText(FileCountText(count));
    FBtnAbort->setText(Text("Common", "Ok"));
    // A box already up from the scan keeps its place; only a hidden one is positioned.
    if (isHidden()) ShowCentred();
    exec();
}

} // namespace vell
