#pragma once
// A panel of the browser's status bar. A text wider than the panel is cut at its end with an ellipsis,
// so that the cut shows, and hovering over it shows the whole text, wrapped to the screen: a reason why
// a file cannot be shown often names what to do at its end.
#include <QLabel>

namespace vell {

class TStatusPanel : public QLabel {
    Q_OBJECT
public:
    // Plain text: a file name is never read as markup.
    explicit TStatusPanel(QWidget* parent = nullptr);

    // Whether the text is wider than the panel shows.
    bool IsCut() const;
    // What hovering shows: the whole text while it is cut, else nothing.
    QString HoverText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

} // namespace vell
