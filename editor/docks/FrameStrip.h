#pragma once
// The frame strip: a horizontal strip of equal cells, one per frame of the current image, each with
// its caption, a small properties button and a thumbnail its owner draws. Cells can be
// multi-selected, dragged to another place (frame reorder), and a layer row of the layer panel can
// be dropped on a cell. While something is dragged over the strip it scrolls by itself near either
// end. Like the layer panel it only raises events; the editor's handlers change the document.
#include "widgets/PanelCommon.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QMenu;
class QPainter;
class QScrollBar;

namespace vell {

class TFrame;
class TQrFrameListBox;
class TQrFramePanel;
class TQrLayerBtn;

class TQrFrameBtn;
using TOrderedEvent = std::function<void(QWidget* sender, int32_t aOld, int32_t aNew)>;
using TNotifyEvent = std::function<void(QWidget* sender)>;
using TDropLayerEvent = std::function<void(QWidget* sender, int32_t aTarget, TQrLayerBtn* aSource)>;
// Paints the thumbnail of btn into rect with btn->GetCanvas().
using TFrameDrawEvent = std::function<void(QWidget* sender, TQrFrameBtn* btn, const QRect& rect)>;

// One cell, owned by the strip.
class TQrFrameBtn {
public:
    explicit TQrFrameBtn(TQrFrameListBox* owner) : FOwner(owner) {}

    int32_t GetIndex() const;
    const QString& GetCaption() const { return FCaption; }
    void SetCaption(const QString& text);
    // Selected exactly when the cell shows the selected look (white on navy).
    bool GetSelected() const { return FSelected; }
    void SetSelected(bool b);
    bool IsActive() const;
    // In panel coordinates.
    QRect GetRect() const;
    // The panel's painter while the cell is being painted (inside OnDraw), else nullptr.
    QPainter* GetCanvas() const;
    // Raises OnDraw for the cell when it is visible: at once while the panel paints, otherwise by
    // repainting the cell.
    void DoDraw();
    bool GetDropMark() const { return FDropMark; }
    bool GetConfigPressed() const { return FConfigPressed; }

    // The frame the cell stands for; set and read by the main window only.
    TFrame* Frame = nullptr;

private:
    friend class TQrFrameListBox;
    friend class TQrFramePanel;
    void Paint(QPainter& p);

    TQrFrameListBox* FOwner;
    QString FCaption;
    bool FSelected = false;
    bool FDropMark = false;
    bool FConfigPressed = false;
};

// The automatic scrolling while something is dragged over the strip: a 10 ms timer on the
// user-interface thread. Tick is one step; the timer calls it, tests may too.
class TQrFrameScroller : public QObject {
    Q_OBJECT
public:
    explicit TQrFrameScroller(TQrFramePanel* panel);
    void Start();
    void Stop();
    bool Running() const { return FTimer.isActive(); }
    // Zone of a point in panel coordinates: 0 none, 1 and 2 near the left end (scrolls back), 3 and
    // 4 near the right end (scrolls on).
    int32_t ZoneAt(QPoint p) const;
    // One 10 ms step at pointer position p (panel coordinates).
    void Tick(QPoint p);

private:
    TQrFramePanel* FPanel;
    QTimer FTimer;
    int32_t FZone = 0;
    int32_t FCountdown = 0;
};

class TQrFramePanel : public QWidget {
    Q_OBJECT
public:
    explicit TQrFramePanel(TQrFrameListBox* strip);
    ~TQrFramePanel() override;

    // The cell index under panel position x, -1 when none; y is not tested.
    int32_t CellAt(int32_t x) const;
    int32_t GetFirstVisible() const { return FFirstVisible; }
    // The cell a press was made on, -1 when none.
    int32_t GetPressedCell() const { return FPressedCell; }
    bool PressPending() const { return FPressPoint.x() != -1; }
    TQrFrameScroller* Scroller() const { return FScroller.get(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class TQrFrameListBox;
    friend class TQrFrameBtn;
    friend class TQrFrameScroller;
    void RightPress(QMouseEvent* event);
    // Every cell but keep (may be nullptr) loses the selected look.
    void SelectOnly(const TQrFrameBtn* keep);
    bool InConfigButton(int32_t cell, QPoint p) const;
    void DragOver(QObject* source, int32_t x, TDragState state, bool& accept);
    void DragDrop(QObject* source, int32_t x);
    void EndDrag();

    TQrFrameListBox* FStrip;
    int32_t FFirstVisible = 0;
    QPoint FPressPoint{-1, -1};
    int32_t FPressedCell = -1;
    bool FConfigPressed = false;
    std::unique_ptr<TQrFrameScroller> FScroller;
    QPainter* FCanvas = nullptr; // while painting
};

class TQrFrameListBox : public QWidget {
    Q_OBJECT
public:
    explicit TQrFrameListBox(QWidget* parent = nullptr);
    ~TQrFrameListBox() override;

    int32_t GetCount() const { return static_cast<int32_t>(FCells.size()); }
    // nullptr outside 0..Count-1.
    TQrFrameBtn* GetButton(int32_t i) const;
    int32_t IndexOfButton(const TQrFrameBtn* cell) const;
    TQrFrameBtn* GetActive() const { return FActive; }
    TQrFrameBtn* GetDropTarget() const { return FDropTarget; }
    int32_t GetCellWidth() const { return CellWidth; }
    int32_t GetCellHeight() const { return CellHeight; }

    TQrFrameBtn* AddButton(bool rearrange);
    TQrFrameBtn* InsertButton(int32_t i, bool rearrange);
    void DeleteButton(int32_t i, bool rearrange);
    void Exchange(int32_t i, int32_t j, bool rearrange);
    void Clear();
    void SetActive(TQrFrameBtn* cell);
    // No active cell; no events, no repaint.
    void ForgetActive() { FActive = nullptr; }
    void ScrollIntoView(TQrFrameBtn* cell);
    void SetFirstVisible(int32_t i);
    void ClearSelection();
    int32_t GetSelectedCount() const;
    void RepaintCells();
    void SetDropTarget(TQrFrameBtn* cell);
    void StopAutoScroll();
    void Rearrange();

    TQrFramePanel* Panel() const { return FPanel; }
    QScrollBar* ScrollBar() const { return FBar; }

    // While on, SetActive raises neither OnActiveChange nor OnActiveChanged.
    bool Updating = false;
    bool MultiSelect = true;
    // Cells show the properties button.
    bool ConfigButton = true;
    // Shown by a right press on the panel; that press neither arms a click nor a drag.
    QPointer<QMenu> RClickMenu;

    TOrderEvent OnOrderChange;
    TOrderedEvent OnOrderChanged;
    TActiveEvent OnActiveChange;
    TNotifyEvent OnActiveChanged;
    // The user chose other cells (a click, Ctrl or Shift with a click, a right press, a drag's start);
    // not raised while Updating nor by SetSelected.
    TNotifyEvent OnSelectionChanged;
    TQrClickEvent OnConfigClick;
    TDropLayerEvent OnDropLayer;
    TFrameDrawEvent OnDraw;
    // Sender is the paint panel; may refuse a drag the strip would accept.
    TDragOverEvent OnDragOverEnabled;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class TQrFrameBtn;
    friend class TQrFramePanel;
    friend class TQrFrameScroller;
    bool IsVisibleCell(int32_t index) const;
    void ForgetCell(TQrFrameBtn* cell);
    void SelectionChanged();

    const int32_t CellWidth;
    const int32_t CellHeight;
    std::vector<std::unique_ptr<TQrFrameBtn>> FCells;
    TQrFrameBtn* FActive = nullptr;
    TQrFrameBtn* FDropTarget = nullptr;
    TQrFramePanel* FPanel;
    QScrollBar* FBar;
    bool FBarGuard = false;
};

} // namespace vell
