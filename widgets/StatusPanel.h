#pragma once
// A panel of a status bar (the browser's, the editor's image status). A text wider than the panel is cut
// at its end with an ellipsis, so that the cut shows, and hovering over it shows the whole text, wrapped
// to the screen: a reason why a file cannot be shown often names what to do at its end.
#include <QLabel>

namespace vell {

class TStatusPanel : public QLabel {
    Q_OBJECT
public:
    // Plain text: a file name is never read as markup.
    explicit TStatusPanel(QWidget* parent = nullptr);

    // The least width the panel has, and whether its text always gets the
    // width it needs before a panel that may be cut gives any up: a short fact (a size, a date) stays
    // whole while a long name is cut.
    void SetWidths(int designed, bool keepWhole);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Whether the text is wider than the panel shows.
    bool IsCut() const;
    // What hovering shows: the whole text while it is cut, else nothing.
    QString HoverText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int FDesigned = 0;
    bool FKeepWhole = false;
};

} // namespace vell
