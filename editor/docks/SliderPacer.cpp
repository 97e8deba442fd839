#include "editor/docks/SliderPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace vell {

namespace {

std::chrono::steady_clock::time_point Now() {
    return std::chrono::steady_clock::now();
}

} // namespace

TSliderPacer::TSliderPacer(TApply apply, QObject* parent) : QObject(parent), FApply(std::move(apply)) {
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, [this] { Flush(); });
}

void TSliderPacer::WatchBar(QWidget* box) {
    FBoxes << box;
    box->installEventFilter(this);
}

void TSliderPacer::Edit(int32_t entry, int32_t colour) {
    if (FHeld && FHeld->Entry != entry) Flush();
    if (!FDragging) {
        Flush();
        Apply({entry, colour});
        return;
    }
    if (FSettling || FHeld || Now() < FDue) {
        if (!FHeld) QCoreApplication::instance()->installEventFilter(this);
        FHeld = TEdit{entry, colour};
        if (!FSettling && !FTimer.isActive()) StartTimer();
        return;
    }
    Apply({entry, colour});
}

void TSliderPacer::Flush() {
    if (!FHeld) return;
    FTimer.stop();
    const TEdit edit = *FHeld;
    FHeld.reset();
    QCoreApplication::instance()->removeEventFilter(this);
    Apply(edit);
}

void TSliderPacer::Apply(TEdit edit) {
    const auto start = Now();
    FApply(edit.Entry, edit.Colour);
    FSettling = true;
    // Posted after the views' own update, which the edit's announcements queued: it runs once they are
    // up to date, and the user gets as much time again before the next edit.
    QTimer::singleShot(0, this, [this, start] {
        FSettling = false;
        const auto settled = Now();
        FDue = settled + (settled - start);
        if (FHeld) StartTimer();
    });
}

void TSliderPacer::StartTimer() {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(FDue - Now()).count();
    FTimer.start(static_cast<int>(std::max<decltype(wait)>(wait, 0)));
}

bool TSliderPacer::eventFilter(QObject* watched, QEvent* event) {
    // The bars' boxes, and while an edit is held every object's events (the application's filter).
    const bool bar = FBoxes.contains(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (bar && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            FDragging = true;
        else
            Flush();
        break;
    case QEvent::MouseButtonRelease:
        if (bar && FDragging) {
            // The drag ends with its last colour in the document.
            FDragging = false;
            Flush();
        }
        break;
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
        // A key may run a command on the document: the edit held comes before it.
        Flush();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vell
