#pragma once
// The palette grid of the editor: up to 256 colour tips in rows, the first colour picked with the left
// button, the second with the right and, when enabled, a back colour with Ctrl + left. The control
// keeps its own copy of the colours; the owner copies them in and out. TNoPaintPanel leaves all its
// painting to an event.
#include "raster/DIBChannelFormat.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

namespace vell {

class TPaletBox : public QWidget {
    Q_OBJECT
public:
    explicit TPaletBox(QWidget* parent = nullptr);

    // Bits of the indexes that changed.
    enum : int32_t { ciFirst = 1, ciSecond = 2, ciBack = 4 };
    using TOnChangeIndexEvent = std::function<void(QWidget* sender, int32_t n)>;
    using TNotifyEvent = std::function<void(QWidget* sender)>;
    using TMouseEvent = std::function<void(QWidget* sender, QMouseEvent* event)>;

    // Entry i as $00RRGGBB.
    int32_t GetColor(int32_t i) const;
    // value: $00RRGGBB.
    void SetColor(int32_t i, int32_t value);
    // Copies count entries from index on; nothing lands beyond entry 255.
    void SetColors(int32_t index, int32_t count, const TRGBQuad* colors);
    // A 256-entry table: the first ColorCount entries, zeros after them.
    void GetColors(TColorTable& table) const;
    // color: a colour value $00BBGGRR; 0 when there is nothing to choose from.
    int32_t NearestIndex(int32_t color) const;
    // value: $00RRGGBB; the first entry with those channels, -1 when none.
    int32_t IndexOfColor(int32_t value) const;
    // The entry position under a point of the control (grid lines belong to the tip before them);
    // VisibleRowIndex is not added.
    int32_t IndexAt(int32_t x, int32_t y) const;
    // Entries strictly between ItemIndex and SecondIndex become a straight blend of the two.
    void MakeGradient();

    int32_t GetTipSize() const { return FTipSize; }
    void SetTipSize(int32_t value);
    int32_t GetColCount() const { return FColCount; }
    void SetColCount(int32_t value);
    int32_t GetColorCount() const { return FColorCount; }
    void SetColorCount(int32_t value);
    int32_t GetItemIndex() const { return FItemIndex; }
    void SetItemIndex(int32_t value);
    int32_t GetSecondIndex() const { return FSecondIndex; }
    void SetSecondIndex(int32_t value);
    bool GetSecondEnabled() const { return FSecondEnabled; }
    void SetSecondEnabled(bool value);
    bool GetHideSelected() const { return FHideSelected; }
    void SetHideSelected(bool value);
    bool GetGrid() const { return FGrid; }
    void SetGrid(bool value);
    int32_t GetGridColor() const { return FGridColor; }
    // value: colour value $00BBGGRR.
    void SetGridColor(int32_t value);
    int32_t GetVisibleRowCount() const { return FVisibleRowCount; }
    void SetVisibleRowCount(int32_t value);
    int32_t GetVisibleRowIndex() const { return FVisibleRowCount > 0 ? FVisibleRowIndex : 0; }
    void SetVisibleRowIndex(int32_t value);

    bool BackEnabled = false;
    int32_t BackIndex = 0;

    TOnChangeIndexEvent OnChangeIndex;
    TNotifyEvent OnSelFirst;
    TNotifyEvent OnSelSecond;
    TNotifyEvent OnSelBack;
    TNotifyEvent OnMouseLeave;
    TNotifyEvent OnDblClick;
    // Raised before the control handles a press or a move itself.
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;

    // Lays the control out again and redraws every tip into the cache.
    void Rebuild();
    // The cache with the selection marks, as the control shows itself.
    QImage RenderImage() const;
    const QImage& CacheImage() const { return FCache; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void FillTip(int32_t position, const TRGBQuad& color);
    void DrawMarks(QImage& image) const;

    TColorTable FColors{};
    QImage FCache;
    int32_t FTipSize = 12;
    int32_t FColCount = 16;
    int32_t FColorCount = 256;
    int32_t FItemIndex = 0;
    int32_t FSecondIndex = 0;
    bool FSecondEnabled = true;
    bool FHideSelected = false;
    bool FGrid = false;
    int32_t FGridColor = 0xFFFFFF;
    int32_t FVisibleRowCount = 0;
    int32_t FVisibleRowIndex = 0;
};

// A panel that paints nothing itself, not even its background: OnPaint does it all.
class TNoPaintPanel : public QWidget {
    Q_OBJECT
public:
    explicit TNoPaintPanel(QWidget* parent = nullptr);
    std::function<void(QWidget* sender)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vell
