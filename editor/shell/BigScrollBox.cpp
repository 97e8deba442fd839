/*
 * Lets a small window show a large zoomed picture: the scroll box turns an extent and a step into
 * two bar ranges, and the paint box shows the piece in view. A new extent, step or size goes
 * through UpdateBars, which settles the bars; the rectangle getters read bar visibility and values
 * back, so they describe the state it last left. Bar moves reach the owner through OnScroll unless
 * FScrollMuted is set, as it is while the box adjusts the bars itself. The paint box copies its
 * buffer into a private picture, lets OnAfterPaint draw on that, then puts it on the screen.
 */
#include "editor/shell/BigScrollBox.h"

#include "services/Lang.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSizeGrip>

#include <algorithm>
#include <cstring>
#include <new>

namespace vell {

namespace {

// Rounds toward minus infinity where plain division truncates: -7 / 2 gives -3 with a remainder
// and differing signs, so the result is -4. b must not be 0.
int32_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return static_cast<int32_t>(q);
}

// The nearest enclosing MDI subwindow decides, as it has a window state of its own; without one
// the top-level window does.
bool NormalWindow(const QWidget* w) {
    const QWidget* form = w->window();
    for (const QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget())
        if (p->inherits("QMdiSubWindow")) {
            form = p;
            break;
        }
    return !(form->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized));
}

} // namespace

// ---- grip ------------------------------------------------------------------------------------

TGripPanel::TGripPanel(QWidget* parent) : QWidget(parent) {
    FSizeGrip = new QSizeGrip(this);
    FSizeGrip->hide();
}

// FActive keeps the request; whether the grip shows also depends on the window state at the time
// of the call. UpdateBars places the panel first, so rect() is already the new size.
void TGripPanel::SetActive(bool active) {
    FActive = active;
    FSizeGrip->setGeometry(rect());
    FSizeGrip->setVisible(active && NormalWindow(this));
    update();
}

void TGripPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

// ---- scroll box ------------------------------------------------------------------------------

TBigScrollBox::TBigScrollBox(QWidget* parent) : QWidget(parent) {
    // The widget is still hidden, so Qt holds the resize event back until the first show, when the
    // bars that UpdateBars needs exist.
    resize(200, 100);
    FHorzBar = new QScrollBar(Qt::Horizontal, this);
    FVertBar = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar* bar : {FHorzBar, FVertBar}) {
        bar->setFocusPolicy(Qt::NoFocus);
        bar->hide();
        connect(bar, &QScrollBar::valueChanged, this, [this] { BarChanged(); });
    }
    FGrip = new TGripPanel(this);
    FGrip->hide();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TBigScrollBox::~TBigScrollBox() = default;

int32_t TBigScrollBox::BarSize() {
    return std::max(1, ScaleByDpi(16));
}

void TBigScrollBox::SetExtent(int32_t width, int32_t height) {
    FExtent = TPoint{std::max(0, width), std::max(0, height)};
    UpdateBars();
}

void TBigScrollBox::SetStep(int32_t x, int32_t y) {
    // UpdateBars and VisibleRect divide by the step, so it must never be 0.
    FStep = TPoint{x <= 0 ? 1 : x, y <= 0 ? 1 : y};
    UpdateBars();
}

void TBigScrollBox::SetGripVisible(bool value) {
    FGripVisible = value;
    UpdateBars();
}

void TBigScrollBox::UpdateBars() {
    if (FInLayout) return;
    FInLayout = true;
    // setRange and setValue can move a bar and emit valueChanged; muted, a relayout does not fire
    // OnScroll.
    FScrollMuted = true;
    const int32_t w = width(), h = height(), b = BarSize();
    // Each bar takes room from the other axis, so the horizontal test runs twice. With a 200 x 100
    // box, 16-pixel bars and an extent of 190 x 150, the width fits at first, the height does not,
    // and the 184 pixels left beside the vertical bar then call for the horizontal one too.
    bool needH = w < FExtent.X;
    const bool needV = h - (needH ? b : 0) < FExtent.Y;
    if (needV && !needH) needH = w - b < FExtent.X;
    const int32_t clientW = w - (needV ? b : 0), clientH = h - (needH ? b : 0);

    FHorzBar->setGeometry(0, h - b, std::max(0, clientW), b);
    // The last position leaves room for whole steps only: extent 1000, step 4 and client 183 give
    // 1000 - 4 * 45 = 820. That stays on a step and shows the content's end with 3 pixels to
    // spare.
    FHorzBar->setRange(0, std::max(0, FExtent.X - FStep.X * (std::max(0, clientW) / FStep.X)));
    FHorzBar->setSingleStep(FStep.X);
    FHorzBar->setPageStep(std::max(FStep.X, FStep.X * ((w / 2) / FStep.X)));
    if (!needH) FHorzBar->setValue(0);
    FHorzBar->setVisible(needH);

    FVertBar->setGeometry(w - b, 0, b, std::max(0, clientH));
    FVertBar->setRange(0, std::max(0, FExtent.Y - FStep.Y * (std::max(0, clientH) / FStep.Y)));
    FVertBar->setSingleStep(FStep.Y);
    FVertBar->setPageStep(std::max(FStep.Y, FStep.Y * ((h / 2) / FStep.Y)));
    if (!needV) FVertBar->setValue(0);
    FVertBar->setVisible(needV);

    FGrip->setGeometry(w - b, h - b, b, b);
    FGrip->setVisible(needH && needV);
    FGrip->SetActive(FGripVisible && needH && needV);
    FHorzBar->raise();
    FVertBar->raise();
    FGrip->raise();
    FScrollMuted = false;
    FInLayout = false;
}

bool TBigScrollBox::HorzBarVisible() const {
    // isHidden reports the bar's own flag even while the parent is not shown yet, so layout works
    // before the window appears; isVisible would be false then.
    return !FHorzBar->isHidden();
}

bool TBigScrollBox::VertBarVisible() const {
    return !FVertBar->isHidden();
}

QRect TBigScrollBox::GetClientRect() const {
    const int32_t b = BarSize();
    return QRect(0, 0, std::max(0, width() - (VertBarVisible() ? b : 0)),
                 std::max(0, height() - (HorzBarVisible() ? b : 0)));
}

TRect TBigScrollBox::ContentRect() const {
    const QRect client = GetClientRect();
    TRect r{};
    if (HorzBarVisible()) {
        r.Left = FHorzBar->value();
        // The sum is formed in 64 bits because a position near the 32-bit limit plus the client
        // width could overflow.
        r.Right = static_cast<int32_t>(std::min<int64_t>(int64_t(r.Left) + client.width(), FExtent.X));
    } else {
        r.Left = 0;
        r.Right = FExtent.X;
    }
    if (VertBarVisible()) {
        r.Top = FVertBar->value();
        r.Bottom = static_cast<int32_t>(std::min<int64_t>(int64_t(r.Top) + client.height(), FExtent.Y));
    } else {
        r.Top = 0;
        r.Bottom = FExtent.Y;
    }
    return r;
}

TRect TBigScrollBox::VisibleRect() const {
    TRect r = ContentRect();
    // With step 4 and extent 1000, a content range of 10 to 193 becomes 8 to 196. If the extent is
    // no multiple of the step the edge can pass it: extent 7 with step 2 gives 8.
    r.Left = FStep.X * (r.Left / FStep.X);
    r.Right = FStep.X * (r.Right / FStep.X);
    if (r.Right < FExtent.X) r.Right += FStep.X;
    r.Top = FStep.Y * (r.Top / FStep.Y);
    r.Bottom = FStep.Y * (r.Bottom / FStep.Y);
    if (r.Bottom < FExtent.Y) r.Bottom += FStep.Y;
    return r;
}

bool TBigScrollBox::RightSlack(TRect& rect) const {
    const TRect v = VisibleRect();
    const QRect client = GetClientRect();
    const int32_t vw = v.Right - v.Left, vh = v.Bottom - v.Top;
    if (vw >= client.width()) return false;
    // rect is written before the last test, so it has meaning only when the result is true.
    rect = TRect{vw, 0, client.width(), std::min(height(), vh)};
    if (HorzBarVisible()) rect.Bottom = std::min(rect.Bottom, height() - BarSize());
    return rect.Right > rect.Left && rect.Bottom > rect.Top;
}

bool TBigScrollBox::BottomSlack(TRect& rect) const {
    const TRect v = VisibleRect();
    const QRect client = GetClientRect();
    const int32_t vw = v.Right - v.Left, vh = v.Bottom - v.Top;
    if (vh >= client.height()) return false;
    rect = TRect{0, vh, std::min(width(), vw), client.height()};
    if (VertBarVisible()) rect.Right = std::min(rect.Right, width() - BarSize());
    return rect.Right > rect.Left && rect.Bottom > rect.Top;
}

void TBigScrollBox::ScrollTo(int32_t x, int32_t y) {
    const QRect client = GetClientRect();
    FScrollMuted = true;
    // For x = 500, step 4 and client width 184 this is 500 + 2 - 92 = 410, floored to 408. Targets
    // outside the range are clamped by the bar. OnScroll stays silent, so the caller lays out
    // afterwards.
    FHorzBar->setValue(FStep.X * FloorDiv(int64_t(x) + FStep.X / 2 - client.width() / 2, FStep.X));
    FVertBar->setValue(FStep.Y * FloorDiv(int64_t(y) + FStep.Y / 2 - client.height() / 2, FStep.Y));
    FScrollMuted = false;
}

void TBigScrollBox::ScrollBy(int32_t dx, int32_t dy) {
    const TPoint before = ScrollPos();
    // Both bars move muted, so a diagonal move is reported once, and not at all if clamping left
    // both in place.
    FScrollMuted = true;
    if (HorzBarVisible()) FHorzBar->setValue(FHorzBar->value() + dx);
    if (VertBarVisible()) FVertBar->setValue(FVertBar->value() + dy);
    FScrollMuted = false;
    const TPoint after = ScrollPos();
    if ((after.X != before.X || after.Y != before.Y) && OnScroll) OnScroll(this);
}

TPoint TBigScrollBox::ScrollPos() const {
    return TPoint{HorzBarVisible() ? FHorzBar->value() : 0, VertBarVisible() ? FVertBar->value() : 0};
}

void TBigScrollBox::BarChanged() {
    if (!FScrollMuted && OnScroll) OnScroll(this);
}

void TBigScrollBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The bars are settled first so that OnResize sees the new client area.
    UpdateBars();
    if (OnResize) OnResize(this);
}

void TBigScrollBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The bands around the paint box; the box paints itself.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (OnPaint) OnPaint(this, painter);
}

// ---- paint box -------------------------------------------------------------------------------

TDXPaintBoxEx::TDXPaintBoxEx(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
}

bool TDXPaintBoxEx::UpdatePicture(const QRect& area) {
    const int32_t w = ViewBuffer.Width, h = ViewBuffer.Height;
    if (w <= 0 || h <= 0 || ViewBuffer.BitCount != 24) return false;
    if (FPicture.width() != w || FPicture.height() != h) {
        FPicture = QImage(w, h, QImage::Format_BGR888);
        if (FPicture.isNull()) throw std::bad_alloc();
    }
    // Only the rows and columns asked for: a stroke repaints a few pixels at a time.
    const QRect r = area.intersected(QRect(0, 0, w, h));
    // Nothing to copy is still success; false would make paintEvent fill the area with the window
    // colour.
    if (r.isEmpty()) return true;
    // Three bytes per pixel: an area starting at column 10 and 5 wide copies 15 bytes from offset
    // 30. Pixels outside the area keep what they held before.
    const auto offset = static_cast<size_t>(r.left()) * 3, bytes = static_cast<size_t>(r.width()) * 3;
    for (int32_t y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(FPicture.scanLine(y) + offset, ViewBuffer.GetScanLineReadOnly(y) + offset, bytes);
    return true;
}

QImage TDXPaintBoxEx::Picture() {
    // Copying the whole buffer again wipes any feedback that the last paint left in FPicture.
    if (!UpdatePicture(QRect(0, 0, ViewBuffer.Width, ViewBuffer.Height))) return QImage();
    return FPicture;
}

void TDXPaintBoxEx::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect area = event->rect();
    if (!UpdatePicture(area)) {
        painter.fillRect(area, palette().color(QPalette::Window));
        return;
    }
    // The area was copied afresh just before, which inverted feedback relies on: a second
    // inversion over the first would cancel it.
    if (OnAfterPaint) OnAfterPaint(this, FPicture, area);
    painter.drawImage(area.topLeft(), FPicture, area);
    // The part of the box past the image (the last partial pixel of a zoom step).
    const QBrush hatch(QColor(192, 192, 192), Qt::DiagCrossPattern);
    if (SlackLeft < width()) {
        // The hatch brush leaves the gaps between its lines transparent, so white goes under it to
        // cover the image drawn there.
        painter.fillRect(QRect(SlackLeft, 0, width() - SlackLeft, height()), Qt::white);
        painter.fillRect(QRect(SlackLeft, 0, width() - SlackLeft, height()), hatch);
    }
    if (SlackTop < height()) {
        painter.fillRect(QRect(0, SlackTop, width(), height() - SlackTop), Qt::white);
        painter.fillRect(QRect(0, SlackTop, width(), height() - SlackTop), hatch);
    }
}

void TDXPaintBoxEx::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (OnMouseEnter) OnMouseEnter(this);
}

void TDXPaintBoxEx::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave(this);
}

// The base handler is not called because it would ignore the event and pass it on to the parent;
// here the box keeps it.
void TDXPaintBoxEx::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(this, event);
}

void TDXPaintBoxEx::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(this, event);
}

void TDXPaintBoxEx::mouseReleaseEvent(QMouseEvent* event) {
    if (OnMouseUp) OnMouseUp(this, event);
}

} // namespace vell
