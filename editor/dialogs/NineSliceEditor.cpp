#include "editor/dialogs/NineSliceEditor.h"

#include <algorithm>
#include <cstdlib>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/PickFromImage.h"
#include "platform/MathUtil.h"
#include "services/Lang.h"

namespace vell {

namespace {

// Screen pixels: the grip around a line, and the side of a corner square.
constexpr int32_t LineGrip = 3;
constexpr int32_t CornerSide = 9;

} // namespace

// The zoomed pattern with the handles; the editor does the work.
class TSliceBox : public QWidget {
public:
    explicit TSliceBox(TNineSliceEditor* editor) : FEditor(editor) {
        setObjectName("ImageBox");
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override { FEditor->PaintBox(this); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) FEditor->PressAt(event->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const QPoint p = event->position().toPoint();
        if (event->buttons() & Qt::LeftButton) {
            FEditor->MoveTo(p);
            return;
        }
        const TSliceHandle h = FEditor->HandleAt(p);
        const bool horizontal = h == TSliceHandle::Left || h == TSliceHandle::Right;
        const bool vertical = h == TSliceHandle::Top || h == TSliceHandle::Bottom;
        setCursor(horizontal                ? Qt::SizeHorCursor
                  : vertical                ? Qt::SizeVerCursor
                  : h == TSliceHandle::None ? Qt::ArrowCursor
                                            : Qt::SizeAllCursor);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) FEditor->Release();
    }

private:
    TNineSliceEditor* FEditor;
};

TSliceBorders DragBorders(TSliceBorders b, TSliceHandle handle, int32_t x, int32_t y, int32_t width,
                          int32_t height) {
    auto left = [&] { b.Left = std::clamp(x, 0, std::max(0, width - b.Right)); };
    auto right = [&] { b.Right = std::clamp(width - x, 0, std::max(0, width - b.Left)); };
    auto top = [&] { b.Top = std::clamp(y, 0, std::max(0, height - b.Bottom)); };
    auto bottom = [&] { b.Bottom = std::clamp(height - y, 0, std::max(0, height - b.Top)); };
    switch (handle) {
    case TSliceHandle::Left:
        left();
        break;
    case TSliceHandle::Right:
        right();
        break;
    case TSliceHandle::Top:
        top();
        break;
    case TSliceHandle::Bottom:
        bottom();
        break;
    case TSliceHandle::TopLeft:
        left();
        top();
        break;
    case TSliceHandle::TopRight:
        right();
        top();
        break;
    case TSliceHandle::BottomLeft:
        left();
        bottom();
        break;
    case TSliceHandle::BottomRight:
        right();
        bottom();
        break;
    case TSliceHandle::None:
        break;
    }
    return b;
}

TNineSliceEditor::TNineSliceEditor(QWidget* parent) : TPopupPanel(parent) {
    setObjectName("BorderEditor");
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    FScroll = new QScrollArea(this);
    FScroll->setObjectName("ScrollBox");
    FScroll->setFixedSize(ScaleByDpi(320), ScaleByDpi(240));
    FScroll->setWidgetResizable(false);
    FBox = new TSliceBox(this);
    FBox->resize(0, 0);
    FScroll->setWidget(FBox);
    layout->addWidget(FScroll);

    auto* row = new QHBoxLayout;
    FValues = new QLabel(this);
    FValues->setObjectName("LabelBorders");
    row->addWidget(FValues, 1);
    auto* label = new QLabel(DialogLabel("Magnification", "Caption", 'M', "Magnification"), this);
    FComboZoom = new QComboBox(this);
    FComboZoom->setObjectName("ComboZoom");
    const QString factor = DialogText("Magnification", "Factor", "x%d");
    for (int32_t zoom : PickZooms)
        FComboZoom->addItem(QString(factor).replace("%d", QString::number(zoom)));
    label->setBuddy(FComboZoom);
    row->addWidget(label);
    row->addWidget(FComboZoom);
    layout->addLayout(row);
    connect(FComboZoom, &QComboBox::activated, this, [this](int index) {
        SetZoom(PickZooms[size_t(std::clamp(index, 0, int(PickZooms.size()) - 1))]);
    });
    ShowValues();
}

void TNineSliceEditor::SetPattern(TFrameList* document) {
    FImage = QImage();
    if (document != nullptr && document->Count() > 0) {
        TFastLayerList& stack = *document->GetFrameRaw(0)->Layers;
        if (stack.GetWidth() > 0 && stack.GetHeight() > 0) stack.Composite->Surface->AssignToBitmap(FImage);
    }
    SetZoom(FZoom);
}

void TNineSliceEditor::SetBorders(const TSliceBorders& borders) {
    FBorders = borders;
    ShowValues();
    FBox->update();
}

void TNineSliceEditor::SetZoom(int32_t zoom) {
    if (std::find(PickZooms.begin(), PickZooms.end(), zoom) == PickZooms.end()) zoom = 1;
    FZoom = zoom;
    FComboZoom->setCurrentIndex(int(std::find(PickZooms.begin(), PickZooms.end(), zoom) - PickZooms.begin()));
    FBox->resize(FImage.width() * zoom, FImage.height() * zoom);
    // Back to the origin, as the handles are laid out from it.
    FScroll->ensureVisible(0, 0);
    FBox->update();
}

void TNineSliceEditor::PopupBelow(QWidget* button) {
    adjustSize();
    QWidget* window = button->window();
    const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
    const int x = window->mapToGlobal(QPoint(window->width() / 2, 0)).x() - width() / 2;
    Popup(x, below.y());
}

int32_t TNineSliceEditor::LineX(bool right) const {
    return (right ? FImage.width() - FBorders.Right : FBorders.Left) * FZoom;
}

int32_t TNineSliceEditor::LineY(bool bottom) const {
    return (bottom ? FImage.height() - FBorders.Bottom : FBorders.Top) * FZoom;
}

TSliceHandle TNineSliceEditor::HandleAt(QPoint p) const {
    if (FImage.isNull()) return TSliceHandle::None;
    auto near = [](int32_t a, int32_t b, int32_t reach) { return std::abs(a - b) <= reach; };
    const int32_t half = CornerSide / 2;
    const TSliceHandle corners[] = {TSliceHandle::TopLeft, TSliceHandle::TopRight, TSliceHandle::BottomLeft,
                                    TSliceHandle::BottomRight};
    for (int i = 0; i < 4; ++i)
        if (near(p.x(), LineX(i % 2 == 1), half) && near(p.y(), LineY(i >= 2), half)) return corners[i];
    if (near(p.x(), LineX(false), LineGrip)) return TSliceHandle::Left;
    if (near(p.x(), LineX(true), LineGrip)) return TSliceHandle::Right;
    if (near(p.y(), LineY(false), LineGrip)) return TSliceHandle::Top;
    if (near(p.y(), LineY(true), LineGrip)) return TSliceHandle::Bottom;
    return TSliceHandle::None;
}

void TNineSliceEditor::PressAt(QPoint p) {
    FDragging = HandleAt(p);
    const bool right = FDragging == TSliceHandle::Right || FDragging == TSliceHandle::TopRight ||
                       FDragging == TSliceHandle::BottomRight;
    const bool bottom = FDragging == TSliceHandle::Bottom || FDragging == TSliceHandle::BottomLeft ||
                        FDragging == TSliceHandle::BottomRight;
    // Where the pointer took the handle, so the handle does not jump to it.
    FPressOffset = p - QPoint(LineX(right), LineY(bottom));
}

void TNineSliceEditor::MoveTo(QPoint p) {
    if (FDragging == TSliceHandle::None) return;
    const QPoint at = p - FPressOffset;
    FBorders = DragBorders(FBorders, FDragging, Round(double(at.x()) / FZoom), Round(double(at.y()) / FZoom),
                           FImage.width(), FImage.height());
    ShowValues();
    FBox->update();
    if (OnChanging) OnChanging(FBorders);
}

void TNineSliceEditor::Release() {
    if (FDragging == TSliceHandle::None) return;
    FDragging = TSliceHandle::None;
    if (OnDragEnd) OnDragEnd();
}

void TNineSliceEditor::ShowValues() {
    auto part = [](const char* key, const char* fallback, int32_t v) {
        return DialogColon("Common", key, fallback) + QStringLiteral(" %1").arg(v);
    };
    FValues->setText(part("Left", "Left", FBorders.Left) + QStringLiteral("  ") +
                     part("Right", "Right", FBorders.Right) + QStringLiteral("  ") +
                     part("Top", "Top", FBorders.Top) + QStringLiteral("  ") +
                     part("Bottom", "Bottom", FBorders.Bottom));
}

void TNineSliceEditor::PaintBox(QWidget* box) {
    QPainter painter(box);
    if (FImage.isNull()) return;
    painter.drawImage(QRect(0, 0, FImage.width() * FZoom, FImage.height() * FZoom), FImage);
    const int32_t w = box->width(), h = box->height();
    const int32_t xs[] = {LineX(false), LineX(true)}, ys[] = {LineY(false), LineY(true)};
    // Two pens, so the lines show over any pattern.
    for (const QPen& pen : {QPen(Qt::white, 3), QPen(Qt::red, 1)}) {
        painter.setPen(pen);
        for (int32_t x : xs)
            painter.drawLine(x, 0, x, h);
        for (int32_t y : ys)
            painter.drawLine(0, y, w, y);
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    const int32_t half = CornerSide / 2;
    for (int32_t x : xs)
        for (int32_t y : ys)
            painter.drawRect(x - half, y - half, CornerSide - 1, CornerSide - 1);
}

} // namespace vell
