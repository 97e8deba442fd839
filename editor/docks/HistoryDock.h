#pragma once
// The history tool window: one row for the start of editing and one per undo step of the active
// document; the row of the history cursor is the current state, rows after it are steps undone.
// Clicking a row undoes or redoes up to that step.
#include <QWidget>

#include <cstdint>

class QListWidget;

namespace vell {

class TCustomUndo;
class TDocumentWindow;
class TFormMain;

class THistoryDock : public QWidget {
    Q_OBJECT
public:
    explicit THistoryDock(TFormMain& main, QWidget* parent = nullptr);
    // main's history window; nullptr without one.
    static THistoryDock* Of(const TFormMain& main);

    QListWidget* ListHist() const { return FList; }
    // Fills the rows from the active document (none without one) and selects the current state.
    void Refill();
    // The click on row: jumps to that state. A row whose step has left the history does nothing.
    void ListHistClick(int32_t row);

private:
    void HistoryChanged(TDocumentWindow* window);
    void SelectCursorRow();
    TDocumentWindow* ShownWindow() const;

    TFormMain& FMain;
    QListWidget* FList = nullptr;
};

// Undoes or redoes window's document until target steps are in effect, then refreshes the window and
// panels as the Undo command does. A step that fails stops the walk: what was done is shown, and the
// error is raised after the refresh.
void HistoryJump(TFormMain& main, TDocumentWindow& window, int32_t target);

} // namespace vell
