#pragma once
// Pen-tablet input of a document window: whether the pen's eraser end is in use. The tools read their
// part's EraserActive; the tablet's packets only set it, and Qt turns the unaccepted tablet events into
// the mouse events the tools run on.
#include <QObject>

namespace vell {

class TToolDriver;

class TTabletInput : public QObject {
    Q_OBJECT
public:
    // Watches canvas (the window's paint box) for the window's tools part. Leaving proximity is told to
    // the application, not to a widget: the main window's application filter clears every window's flag
    // then.
    TTabletInput(TToolDriver& tools, QObject* canvas);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TToolDriver& FTools;
    QObject* FCanvas;
};

} // namespace vell
