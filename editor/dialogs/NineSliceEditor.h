#pragma once
// The fill dialog's editor of the 9-slice borders: a pop-up showing the pattern at x1..x16 with four
// lines (left, right, top, bottom border) and four corner squares to drag, and the four values.
#include <cstdint>
#include <functional>

#include <QImage>
#include <QPoint>

#include "widgets/PopupPanel.h"

class QComboBox;
class QLabel;
class QScrollArea;

namespace vell {

class TFrameList;

// The lines and corners that can be dragged.
enum class TSliceHandle { None, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };

struct TSliceBorders {
    int32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
    bool operator==(const TSliceBorders&) const = default;
};

// Where a dragged handle puts the borders, for a pattern of width x height: x and y in pattern pixels;
// each border stays between 0 and what the opposite border leaves.
TSliceBorders DragBorders(TSliceBorders borders, TSliceHandle handle, int32_t x, int32_t y, int32_t width,
                          int32_t height);

class TNineSliceEditor : public TPopupPanel {
    Q_OBJECT
public:
    explicit TNineSliceEditor(QWidget* parent = nullptr);

    // A copy of the document's composite (nullptr: none).
    void SetPattern(TFrameList* document);
    void SetBorders(const TSliceBorders& borders);
    TSliceBorders GetBorders() const { return FBorders; }
    // x1 .. x16, from the zoom list; another value shows x1.
    int32_t GetZoom() const { return FZoom; }
    void SetZoom(int32_t zoom);

    // After each move of a drag, and when the drag ends.
    std::function<void(const TSliceBorders& borders)> OnChanging;
    std::function<void()> OnDragEnd;

    // Opens below button, centred on the window that holds it.
    void PopupBelow(QWidget* button);

    // The handle under a point of the image box.
    TSliceHandle HandleAt(QPoint p) const;
    // A drag on the image box, as the mouse makes it (image-box coordinates).
    void PressAt(QPoint p);
    void MoveTo(QPoint p);
    void Release();

    QWidget* ImageBox() const { return FBox; }
    QComboBox* ComboZoom() const { return FComboZoom; }

private:
    friend class TSliceBox;
    void PaintBox(QWidget* box);
    void ShowValues();
    int32_t LineX(bool right) const;
    int32_t LineY(bool bottom) const;

    QScrollArea* FScroll = nullptr;
    QWidget* FBox = nullptr;
    QComboBox* FComboZoom = nullptr;
    QLabel* FValues = nullptr;
    QImage FImage;
    TSliceBorders FBorders;
    int32_t FZoom = 1;
    TSliceHandle FDragging = TSliceHandle::None;
    QPoint FPressOffset;
};

} // namespace vell
