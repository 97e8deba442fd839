#pragma once
// The full name of a thumbnail whose name is cut in its cell, shown over the cell's name line. A timer
// on the interface thread checks every 100 ms, 30 times, that the cursor is still over the grid and the
// program active, and hides the name as soon as either fails or the checks are used up.
#include <QLabel>

class QTimer;

namespace vell {

class TQrHintWindow : public QLabel {
    Q_OBJECT
public:
    // watched: the widget the cursor must stay over.
    explicit TQrHintWindow(QWidget* watched);

    // Shows text with its top-left at screen point at, sized for font.
    void ShowHint(const QString& text, const QPoint& at, const QFont& font);
    void HideHint();
    bool Showing() const { return isVisible(); }
    // Checks left before the hint goes by itself.
    int32_t ChecksLeft() const { return FChecksLeft; }
    // One check of the timer (public for tests).
    void Check();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* FWatched;
    QTimer* FTimer;
    int32_t FChecksLeft = 0;
};

} // namespace vell
