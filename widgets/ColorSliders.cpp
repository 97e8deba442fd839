/*
 * Builds colour sliders, each a gradient with a marker, two arrow buttons and an edit box, and
 * panels that join three of them into one colour. Arrows, keys, the mouse and typed text all end
 * in SetValue, which clamps and stores the value, updates the edit box and tells the panel, so
 * that it can refill the gradients depending on it. The change is reported afterwards by the user
 * paths, not by SetValue, so setting a colour from code raises no OnChanged. FGuard keeps the edit
 * box and the value from updating each other in a circle.
 */
#include "widgets/ColorSliders.h"

#include "widgets/PanelCommon.h"
#include "platform/MathUtil.h"
#include "raster/ToneTables.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace vell {

// ---- conversions -----------------------------------------------------------------------------

namespace {

int32_t Byte(int32_t v) {
    return std::clamp(v, 0, 255);
}

// Packs red into the low byte, then green, then blue. The clamping keeps a channel from spilling
// into the next: 300, 0, 0 gives 0x0000FF.
int32_t MakeColor(int32_t r, int32_t g, int32_t b) {
    return Byte(r) | (Byte(g) << 8) | (Byte(b) << 16);
}

} // namespace

// Gives the hue in degrees and saturation and value as 0 to 255. Red 255, green 128, blue 0 has a
// spread of 255, so the hue is 128 * 60 / 255, rounded to 30, with saturation and value both 255.
void BarRGBToHSV(int32_t color, int32_t& hue, int32_t& saturation, int32_t& value) {
    const int32_t r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    const int32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    // Black leaves early with all three at 0, which also avoids dividing by mx further down.
    if (mx == 0) {
        hue = 0;
        saturation = 0;
        value = 0;
        return;
    }
    // Other greys skip this block and leave the hue as it was passed in, so the caller must have
    // set it.
    if (mx > mn) {
        const double d = mx - mn;
        if (r == mx)
            hue = Round((g - b) * 60 / d);
        else if (g == mx)
            hue = Round(((b - r) / d + 2) * 60);
        else
            hue = Round(((r - g) / d + 4) * 60);
        // A red maximum with more blue than green gives a negative angle: 255, 0, 128 yields -30,
        // which becomes 330.
        if (hue < 0) hue += 360;
    }
    saturation = Round((mx - mn) * 255.0 / mx);
    value = mx;
}

// Takes the hue in degrees and the other two as 0 to 255. The hue picks one of six 60-degree
// sectors, and its fraction sets the channel that rises (t) or falls (q). For 30, 255, 200 the
// sector is 0 with fraction 0.5, so p is 0 and t is 100: red 200, green 100, blue 0.
int32_t BarHSVToRGB(int32_t hue, int32_t saturation, int32_t value) {
    if (saturation == 0) return MakeColor(value, value, value);
    const double f = hue / 60.0;
    const double i = std::floor(f);
    const double s = saturation / 255.0;
    const int32_t v = value;
    const int32_t p = Round(v * (1 - s));
    const int32_t q = Round(v * (1 - (f - i) * s));
    const int32_t t = Round(v * (1 - s * (1 - (f - i))));
    switch (static_cast<int32_t>(i)) {
    case 0:
        return MakeColor(v, t, p);
    case 1:
        return MakeColor(q, v, p);
    case 2:
        return MakeColor(p, v, t);
    case 3:
        return MakeColor(p, q, v);
    case 4:
        return MakeColor(t, p, v);
    case 5:
        return MakeColor(v, p, q);
    // Reached for a hue outside 0 to 359, such as 360, which lands in sector 6; the result is
    // black.
    default:
        return 0;
    }
}

// ---- metrics and glyphs ----------------------------------------------------------------------

TQrBarMetrics TQrBarMetrics::Current() {
    // The edit box is wider than the 22 pixels of the Windows layout: a line edit here keeps a margin
    // inside, and "255" in the substitute fonts would not fit.
    return TQrBarMetrics{PanelScale(16), PanelScale(11), PanelScale(16), PanelScale(4),
                         PanelScale(28), PanelScale(7),  PanelScale(4),  PanelScale(4)};
}

namespace {

// A black triangle outlined in white on a transparent ground, pointing left or right.
QPixmap ArrowGlyph(bool left) {
    // The lower limits keep the triangle's corners from getting negative coordinates at small
    // scales.
    const int32_t w = std::max(2, PanelScale(7)), h = std::max(4, PanelScale(15));
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so the ground must be cleared before drawing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setBrush(Qt::black);
    QPolygon triangle;
    if (left)
        triangle << QPoint(w - 1, 0) << QPoint(0, (h - 2) / 2) << QPoint(w - 1, h - 3);
    else
        triangle << QPoint(1, 0) << QPoint(w, (h - 2) / 2) << QPoint(1, h - 3);
    painter.drawPolygon(triangle);
    // The painter must let go of the image before it is converted.
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

// The gradient and marker part of a bar; the bar does its painting and tracking.
class TQrBarPaintBox : public QWidget {
public:
    explicit TQrBarPaintBox(TQrHslBar* bar) : QWidget(bar), FBar(bar) {}

protected:
    void paintEvent(QPaintEvent*) override { FBar->PaintBar(this); }
    // A left press moves the marker to that point straight away and starts a drag.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        FBar->FTracking = true;
        FBar->TrackTo(event->position().toPoint().x());
    }
    // Qt keeps sending moves to this widget while the button is held, so x can lie outside it;
    // SetValue's clamping takes care of that.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (FBar->FTracking) FBar->TrackTo(event->position().toPoint().x());
    }
    void mouseReleaseEvent(QMouseEvent*) override { FBar->FTracking = false; }

private:
    TQrHslBar* FBar;
};

// ---- TQrHslBar -------------------------------------------------------------------------------

TQrHslBar::TQrHslBar(QWidget* parent) : QWidget(parent), FMetrics(TQrBarMetrics::Current()) {
    setFixedHeight(FMetrics.BarHeight);
    // Auto-repeat sends clicks while a button is held, so the value keeps stepping. Without focus
    // of their own, the buttons leave it in the edit box.
    auto makeButton = [this](bool left) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        const QPixmap glyph = ArrowGlyph(left);
        button->setIcon(QIcon(glyph));
        button->setIconSize(glyph.size());
        connect(button, &QToolButton::clicked, this, [this, left] { StepBy(left ? -1 : 1); });
        return button;
    };
    FLeft = makeButton(true);
    FRight = makeButton(false);
    FPaintBox = new TQrBarPaintBox(this);
    FEdit = new QLineEdit(this);
    FEdit->setFrame(false);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    FEdit->setFont(font);
    FEdit->setMaxLength(4);
    // Set before textChanged is connected, so the initial text does not run EditChanged.
    FEdit->setText(QStringLiteral("0"));
    FEdit->installEventFilter(this);
    connect(FEdit, &QLineEdit::textChanged, this, [this] { EditChanged(); });
    resize(200, FMetrics.BarHeight);
    // Called directly because Qt holds back the resize event of a hidden widget until it is shown.
    // No gradient is filled yet: during this constructor ColumnColor still resolves to the base
    // version, which returns false.
    LayoutParts();
}

// Stores the value clamped to the bar's range. The upper limit is raised to MinVal if it lies
// below, since std::clamp needs ordered limits.
void TQrHslBar::SetValue(double value) {
    value = std::clamp(value, MinVal, std::max(MinVal, MaxVal));
    if (value != FValue) {
        FValue = value;
        FPaintBox->update();
        // The guard is already on when the value comes from typing, so the text is not rewritten
        // under the user's cursor. Otherwise it stops the setText below from coming back through
        // EditChanged.
        if (!FGuard) {
            FGuard = true;
            FEdit->setText(QString::number(static_cast<int64_t>(std::trunc(FValue))));
            FGuard = false;
        }
    }
    // Runs for an unchanged value too, so a panel refills its dependent gradients on every call.
    if (Panel != nullptr) Panel->BarValueSet(this);
}

void TQrHslBar::FocusEdit() {
    setFocus();
    FEdit->setFocus();
}

// Gives the colour of column x out of w. Returning false means there is no gradient, and
// FillGradient then stops; the bar kinds below override this.
bool TQrHslBar::ColumnColor(int32_t, int32_t, int32_t&) const {
    return false;
}

void TQrHslBar::FillGradient() {
    const int32_t w = FGradient.width();
    // A bar too narrow for two columns has no gradient to divide.
    if (FGradient.isNull() || w < 2) return;
    int32_t color = 0;
    for (int32_t x = 0; x < w; ++x) {
        if (!ColumnColor(x, w, color)) return;
        const QRgb rgb = qRgb(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
        // The image is 32 bits per pixel, so a scan line can be addressed as QRgb. qRgb above has
        // already moved red from the low byte to where Qt expects it.
        for (int32_t y = 0; y < FGradient.height(); ++y)
            reinterpret_cast<QRgb*>(FGradient.scanLine(y))[x] = rgb;
    }
    FPaintBox->update();
}

void TQrHslBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutParts();
}

// Places, from left to right, button, margin, gradient, margin, button, margin and edit box. At
// width 200 with buttons of 16, margins of 4 and an edit box of 28, the gradient gets 200 - 32 -
// 28 - 12 = 128 pixels, the right button starts at 152 and the edit box at 172.
void TQrHslBar::LayoutParts() {
    const TQrBarMetrics& m = FMetrics;
    const int32_t cw = width(), ch = height(), b = m.ButtonSize;
    const int32_t top = (ch - b) / 2;
    FLeft->setGeometry(0, top, b, b);
    const int32_t rightLeft = cw - m.EditWidth - m.Margin - b;
    FRight->setGeometry(rightLeft, top, b, b);
    const int32_t w = std::max(0, cw - 2 * b - m.EditWidth - 3 * m.Margin);
    // A new image is made just when the size changes. It is filled with the window colour because
    // its pixels are undefined and ColumnColor may supply none.
    if (FGradient.width() != w || FGradient.height() != m.GradientHeight) {
        FGradient = w > 0 ? QImage(w, m.GradientHeight, QImage::Format_RGB32) : QImage();
        if (!FGradient.isNull()) FGradient.fill(palette().color(QPalette::Window));
    }
    FillGradient();
    // The box reaches one margin past the gradient on both sides, which leaves room for the
    // marker's halves at the ends.
    FPaintBox->setGeometry(b, 0, w + 2 * m.Margin, ch);
    const int32_t editLeft = rightLeft + b + m.Margin;
    FEdit->setGeometry(editLeft, top, std::max(0, cw - editLeft), b);
}

// With a value of 180 in 0 to 359 and 128 columns, a is 63; a margin of 4 and a marker width of 7
// then give 63 + 4 - 3 = 64. An empty range puts the marker at the first column instead of
// dividing by zero.
int32_t TQrHslBar::MarkerLeft() const {
    const double range = MaxVal - MinVal;
    const int32_t w = FGradient.width();
    const int32_t a = range > 0 ? static_cast<int32_t>(std::trunc(FValue / range * (w - 1))) : 0;
    return a + FMetrics.Margin - FMetrics.MarkerWidth / 2;
}

void TQrHslBar::PaintBar(QWidget* box) {
    QPainter painter(box);
    painter.fillRect(box->rect(), palette().color(QPalette::Window));
    if (!FGradient.isNull()) painter.drawImage(FMetrics.Margin, 0, FGradient);
    const int32_t a = MarkerLeft(), mw = FMetrics.MarkerWidth, h = box->height();
    QPolygon marker;
    // The tip is at a + mw / 2, which cancels the half width taken off in MarkerLeft and so points
    // exactly at the value's column.
    marker << QPoint(a + mw / 2, h - FMetrics.MarkerHeight) << QPoint(a, h - 1) << QPoint(a + mw - 1, h - 1);
    const QColor text = palette().color(QPalette::ButtonText);
    painter.setPen(text);
    painter.setBrush(text);
    painter.drawPolygon(marker);
}

// A bar in a panel reports through the panel, with the panel as sender; its own OnChanged is then
// not called, even if the panel has no handler.
void TQrHslBar::Notify() {
    if (Panel != nullptr) {
        if (Panel->OnChanged) Panel->OnChanged(Panel);
    } else if (OnChanged) {
        OnChanged(this);
    }
}

void TQrHslBar::StepBy(double delta) {
    const double old = FValue;
    SetValue(FValue + delta);
    // Compared after clamping, so holding a button at the end of the range raises no further
    // events.
    if (FValue != old) Notify();
}

// Turns a position in the paint box into a whole value, the reverse of MarkerLeft. With a margin
// of 4, 128 columns and a range of 100, x = 67 gives 63 / 127 * 100, cut to 49.
void TQrHslBar::TrackTo(int32_t x) {
    const int32_t w = FGradient.width();
    // One column would make the divisor w - 1 zero.
    if (w < 2) return;
    const double old = FValue;
    SetValue(std::trunc((x - FMetrics.Margin) / double(w - 1) * std::max(MaxVal - MinVal, 0.0)));
    if (FValue != old) Notify();
}

// Takes over what was typed as far as it is a number; other text leaves the value alone until
// losing focus restores the display. A number out of range is clamped in the value but stays as
// typed: 500 on a bar ending at 359 stores 359.
void TQrHslBar::EditChanged() {
    if (FGuard) return;
    FGuard = true;
    const QString text = FEdit->text().trimmed();
    bool ok = false;
    double number = text.toInt(&ok);
    if (!ok) number = text.toDouble(&ok);
    const double old = FValue;
    // Text that converts to infinity or NaN is dropped, because clamping cannot turn a NaN into a
    // usable value.
    if (ok && std::isfinite(number)) SetValue(std::clamp(number, MinVal, std::max(MinVal, MaxVal)));
    // Released before Notify, so a handler that sets another value also gets it shown in the edit
    // box.
    FGuard = false;
    if (FValue != old) Notify();
}

bool TQrHslBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FEdit) {
        if (event->type() == QEvent::FocusOut) {
            // Replaces unfinished or invalid text by the stored value, cut to a whole number. The
            // guard keeps this from being read back, which would lose a typed fraction.
            FGuard = true;
            FEdit->setText(QString::number(static_cast<int64_t>(std::trunc(FValue))));
            FGuard = false;
        } else if (event->type() == QEvent::KeyPress) {
            // The keys handled here return true and so do not reach the edit box, whether or not a
            // callback is set.
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Up:
                StepBy(1);
                return true;
            case Qt::Key_Down:
                StepBy(-1);
                return true;
            case Qt::Key_PageUp:
                if (OnPageUp) OnPageUp(this);
                return true;
            case Qt::Key_PageDown:
                if (OnPageDown) OnPageDown(this);
                return true;
            case Qt::Key_Escape:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (OnKillFocus) OnKillFocus(this);
                return true;
            default:
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- TQrBar ----------------------------------------------------------------------------------

TQrBar::TQrBar(QWidget* parent) : TQrHslBar(parent) {
    // Has to be repeated here: in the base constructor the override of ColumnColor was not yet in
    // effect.
    FillGradient();
}

void TQrBar::SetLeftColor(int32_t color) {
    FLeftColor = color;
    FillGradient();
    update();
}

void TQrBar::SetRightColor(int32_t color) {
    FRightColor = color;
    FillGradient();
    update();
}

void TQrBar::SetEditTabStop(bool on) {
    // With ClickFocus the edit box leaves the tab order but can still be clicked into.
    Edit()->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TQrBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    // Runs from 0 at the first column to exactly 1 at the last, so both end colours appear
    // unmixed. FillGradient guarantees w is at least 2.
    const double f = x / double(w - 1);
    auto mix = [f](int32_t left, int32_t right) {
        return static_cast<int32_t>(std::trunc(left + (right - left) * f));
    };
    color = MakeColor(mix(FLeftColor & 0xFF, FRightColor & 0xFF),
                      mix((FLeftColor >> 8) & 0xFF, (FRightColor >> 8) & 0xFF),
                      mix((FLeftColor >> 16) & 0xFF, (FRightColor >> 16) & 0xFF));
    return true;
}

// ---- the bar kinds ---------------------------------------------------------------------------

namespace {

// The values the panel's other bars hold, each divided by its bar's MaxVal (0 without a panel).
double Fraction(const TQrHslBar* bar) {
    return bar != nullptr && bar->MaxVal > 0 ? bar->GetValue() / bar->MaxVal : 0;
}

} // namespace

TQrHueBar::TQrHueBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 359;
}
bool TQrHueBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    // Dividing by w and not w - 1 keeps the hue below 1, a full turn that would come back to the
    // red at the start.
    color = HSLToRGB(double(x) / w, 1, 0.5);
    return true;
}

TQrSatuBar::TQrSatuBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 100;
}
bool TQrSatuBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    // The cast gives null for a bar without a panel or in another kind of panel; the hue then
    // counts as 0.
    const auto* panel = dynamic_cast<const TQrHslPanel*>(Panel);
    color = HSLToRGB(panel ? Fraction(panel->HueBar) : 0, double(x) / (w - 1), 0.5);
    return true;
}

TQrLightBar::TQrLightBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 100;
}
bool TQrLightBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    const auto* panel = dynamic_cast<const TQrHslPanel*>(Panel);
    // Runs from black to white through the colour that the hue and saturation bars have set.
    color = HSLToRGB(panel ? Fraction(panel->HueBar) : 0, panel ? Fraction(panel->SatuBar) : 0,
                        double(x) / (w - 1));
    return true;
}

TQrHsvHueBar::TQrHsvHueBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 359;
}
bool TQrHsvHueBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    color = BarHSVToRGB(Round(x * 359.0 / w), 255, 255);
    return true;
}

TQrHsvSatuBar::TQrHsvSatuBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 100;
}
bool TQrHsvSatuBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    const auto* panel = dynamic_cast<const TQrHsvPanel*>(Panel);
    const double hue = panel ? panel->Hue() : 0, value = panel ? panel->Value() : 0;
    // The panel holds value in percent and the conversion wants 0 to 255, so 40 becomes 102.
    // Without an HSV panel the value is 0 and the whole gradient is black.
    color = BarHSVToRGB(Round(hue / 359 * 359), Round(x * 255.0 / (w - 1)), Round(value / 100 * 255));
    return true;
}

TQrHsvValueBar::TQrHsvValueBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 100;
}
bool TQrHsvValueBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    const auto* panel = dynamic_cast<const TQrHsvPanel*>(Panel);
    const double hue = panel ? panel->Hue() : 0, satu = panel ? panel->Satu() : 0;
    color = BarHSVToRGB(Round(hue / 359 * 359), Round(satu / 100 * 255), Round(x * 255.0 / (w - 1)));
    return true;
}

namespace {

// channel: 0 red, 1 green, 2 blue.
int32_t RGBColumn(const TQrHslCustomPanel* owner, int32_t channel, int32_t x, int32_t w) {
    // The bar's own channel rises from 0 at the first column to 255 at the last.
    const auto c = static_cast<int32_t>(std::trunc(x / double(w - 1) * 255));
    const auto* panel = dynamic_cast<const TQrRGBPanel*>(owner);
    int32_t rgb[3] = {0, 0, 0};
    // In this mode the other two channels come from the panel, so a column shows the colour that
    // picking it would give. Otherwise they stay 0 and the bar runs from black to its pure colour.
    if (panel != nullptr && panel->GetChameleon())
        rgb[0] = panel->Red(), rgb[1] = panel->Green(), rgb[2] = panel->Blue();
    rgb[channel] = c;
    return MakeColor(rgb[0], rgb[1], rgb[2]);
}

} // namespace

TQrRedBar::TQrRedBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 255;
}
bool TQrRedBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    color = RGBColumn(Panel, 0, x, w);
    return true;
}

TQrGreenBar::TQrGreenBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 255;
}
bool TQrGreenBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    color = RGBColumn(Panel, 1, x, w);
    return true;
}

TQrBlueBar::TQrBlueBar(QWidget* parent) : TQrHslBar(parent) {
    MaxVal = 255;
}
bool TQrBlueBar::ColumnColor(int32_t x, int32_t w, int32_t& color) const {
    color = RGBColumn(Panel, 2, x, w);
    return true;
}

// ---- panels ----------------------------------------------------------------------------------

TQrHslCustomPanel::TQrHslCustomPanel(QWidget* parent) : QWidget(parent) {}

// Bars are stacked in the order they are added. The panel's height is fixed to fit: three bars of
// 16 with gaps of 4 need 3 * 16 + 2 * 4 = 56. From here on the bar reports its values to this
// panel.
void TQrHslCustomPanel::AddBar(TQrHslBar* bar) {
    bar->Panel = this;
    FBars.push_back(bar);
    const TQrBarMetrics m = TQrBarMetrics::Current();
    const auto n = static_cast<int32_t>(FBars.size());
    setFixedHeight(n * m.BarHeight + (n - 1) * m.Gap);
}

void TQrHslCustomPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const TQrBarMetrics m = TQrBarMetrics::Current();
    for (size_t i = 0; i < FBars.size(); ++i)
        FBars[i]->setGeometry(0, static_cast<int>(i) * (m.BarHeight + m.Gap), width(), m.BarHeight);
    // The refill also reaches a bar whose size did not change and which therefore gets no resize
    // event.
    for (TQrHslBar* bar : FBars)
        bar->FillGradient();
}

// Each bar gets its own copy of the handler, so a bar added later would not have it.
void TQrHslCustomPanel::SetOnPageUp(const std::function<void(QWidget*)>& handler) {
    for (TQrHslBar* bar : FBars)
        bar->OnPageUp = handler;
}

void TQrHslCustomPanel::SetOnPageDown(const std::function<void(QWidget*)>& handler) {
    for (TQrHslBar* bar : FBars)
        bar->OnPageDown = handler;
}

void TQrHslCustomPanel::SetOnKillFocus(const std::function<void(QWidget*)>& handler) {
    for (TQrHslBar* bar : FBars)
        bar->OnKillFocus = handler;
}

TQrHslPanel::TQrHslPanel(QWidget* parent)
    : TQrHslCustomPanel(parent), HueBar(new TQrHueBar(this)), SatuBar(new TQrSatuBar(this)),
      LightBar(new TQrLightBar(this)) {
    AddBar(HueBar);
    AddBar(SatuBar);
    AddBar(LightBar);
}

// Scales the fractions to the bars' whole steps. This rounds, so GetPanelColor may return a
// slightly different colour from the one set.
void TQrHslPanel::SetPanelColor(int32_t color) {
    double h = 0, s = 0, l = 0;
    RGBToHSL(color, h, s, l);
    HueBar->SetValue(Round(359 * h));
    SatuBar->SetValue(Round(100 * s));
    LightBar->SetValue(Round(100 * l));
}

int32_t TQrHslPanel::GetPanelColor() const {
    return HSLToRGB(Hue() / 359, Satu() / 100, Light() / 100);
}

// Refills just the gradients that depend on the changed bar: saturation shows the hue, lightness
// shows both, and the hue bar shows neither.
void TQrHslPanel::BarValueSet(TQrHslBar* bar) {
    if (bar == HueBar) {
        SatuBar->FillGradient();
        LightBar->FillGradient();
    } else if (bar == SatuBar) {
        LightBar->FillGradient();
    }
}

TQrHsvPanel::TQrHsvPanel(QWidget* parent)
    : TQrHslCustomPanel(parent), HueBar(new TQrHsvHueBar(this)), SatuBar(new TQrHsvSatuBar(this)),
      ValueBar(new TQrHsvValueBar(this)) {
    AddBar(HueBar);
    AddBar(SatuBar);
    AddBar(ValueBar);
}

void TQrHsvPanel::SetPanelColor(int32_t color) {
    // Greys have no hue of their own: they keep the one shown.
    int32_t h = Round(Hue()), s = 0, v = 0;
    // For the grey 0x808080 h comes back unchanged, s is 0 and v is 128, which the value bar shows
    // as 50.
    BarRGBToHSV(color, h, s, v);
    HueBar->SetValue(Round(359 * (h / 359.0)));
    SatuBar->SetValue(Round(100 * (s / 255.0)));
    ValueBar->SetValue(Round(100 * (v / 255.0)));
}

int32_t TQrHsvPanel::GetPanelColor() const {
    return BarHSVToRGB(Round(Hue() / 359 * 359), Round(Satu() / 100 * 255), Round(Value() / 100 * 255));
}

void TQrHsvPanel::BarValueSet(TQrHslBar* bar) {
    for (TQrHslBar* other : Bars())
        if (other != bar) other->FillGradient();
}

TQrRGBPanel::TQrRGBPanel(QWidget* parent)
    : TQrHslCustomPanel(parent), RedBar(new TQrRedBar(this)), GreenBar(new TQrGreenBar(this)),
      BlueBar(new TQrBlueBar(this)) {
    AddBar(RedBar);
    AddBar(GreenBar);
    AddBar(BlueBar);
}

int32_t TQrRGBPanel::Red() const {
    // A fraction such as 12.5 can be typed into a bar, so the value is cut to a whole channel
    // here.
    return static_cast<int32_t>(std::trunc(RedBar->GetValue()));
}
int32_t TQrRGBPanel::Green() const {
    return static_cast<int32_t>(std::trunc(GreenBar->GetValue()));
}
int32_t TQrRGBPanel::Blue() const {
    return static_cast<int32_t>(std::trunc(BlueBar->GetValue()));
}
void TQrRGBPanel::SetRed(int32_t v) {
    RedBar->SetValue(v);
}
void TQrRGBPanel::SetGreen(int32_t v) {
    GreenBar->SetValue(v);
}
void TQrRGBPanel::SetBlue(int32_t v) {
    BlueBar->SetValue(v);
}

// Each of the three calls tells the panel, so in chameleon mode the gradients are refilled step by
// step and are right after the last one.
void TQrRGBPanel::SetPanelColor(int32_t color) {
    SetRed(color & 0xFF);
    SetGreen((color >> 8) & 0xFF);
    SetBlue((color >> 16) & 0xFF);
}

int32_t TQrRGBPanel::GetPanelColor() const {
    return MakeColor(Red(), Green(), Blue());
}

void TQrRGBPanel::BarValueSet(TQrHslBar* bar) {
    // Outside chameleon mode a gradient does not depend on the other bars, so there is nothing to
    // refill.
    if (!FChameleon) return;
    for (TQrHslBar* other : Bars())
        if (other != bar) other->FillGradient();
}

void TQrRGBPanel::SetChameleon(bool on) {
    FChameleon = on;
    // The mode changes what every gradient shows, so all bars are refilled, including the one last
    // moved.
    for (TQrHslBar* bar : Bars())
        bar->FillGradient();
}

} // namespace vell
