/*
 * Draws a grid of palette colours into a cached image and turns mouse presses on it into selected
 * indexes. Changes to the layout or to a run of colours end in Rebuild, which sizes the widget and
 * repaints the cache, while SetColor repaints a single tip. Selection marks are never drawn into
 * the cache: paintEvent adds them to a copy, so moving a selection needs only update(). A press
 * goes through IndexAt, the scrolled-off rows are added, the index is stored, and the selection
 * callbacks run last. SetItemIndex and SetSecondIndex themselves raise no callback.
 */
#include "widgets/PaletBox.h"

#include "formats/Png.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vell {

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Silver = 0xFFC0C0C0;
constexpr QRgb Grey = 0xFF808080;

QRgb QuadRgb(const TRGBQuad& q) {
    return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// Colour value $00BBGGRR.
QRgb ColorValueRgb(int32_t c) {
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Drops pixels outside the image, so shapes may overhang the edges: a mark on the last column
// reaches one pixel past a gridless image. The cast needs a 32-bit format such as Format_RGB32.
void Plot(QImage& image, int32_t x, int32_t y, QRgb c) {
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = c;
}

void FillSquare(QImage& image, int32_t left, int32_t top, int32_t side, QRgb c) {
    for (int32_t y = top; y < top + side; ++y)
        for (int32_t x = left; x < left + side; ++x)
            Plot(image, x, y, c);
}

// A 1-pixel square outline with its top left at (left, top), side pixels long each way.
void Outline(QImage& image, int32_t left, int32_t top, int32_t side, QRgb c) {
    for (int32_t i = 0; i < side; ++i) {
        Plot(image, left + i, top, c);
        Plot(image, left + i, top + side - 1, c);
        Plot(image, left, top + i, c);
        Plot(image, left + side - 1, top + i, c);
    }
}

// A 45-degree line of n pixels from (x, y), going down and right (dx 1) or down and left (dx -1).
void Diagonal(QImage& image, int32_t x, int32_t y, int32_t dx, int32_t n, QRgb c) {
    for (int32_t k = 0; k < n; ++k)
        Plot(image, x + dx * k, y + k, c);
}

} // namespace

TPaletBox::TPaletBox(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, OnMouseMove would hear only of moves with a button held.
    setMouseTracking(true);
    Rebuild();
}

int32_t TPaletBox::GetColor(int32_t i) const {
    if (i < 0 || i > 255) return 0;
    const TRGBQuad& q = FColors[static_cast<size_t>(i)];
    return (int32_t(q.rgbRed) << 16) | (int32_t(q.rgbGreen) << 8) | q.rgbBlue;
}

void TPaletBox::SetColor(int32_t i, int32_t value) {
    if (i < 0 || i > 255) return;
    TRGBQuad& q = FColors[static_cast<size_t>(i)];
    // The low byte is blue: 0xFF8000 gives blue 0x00, green 0x80, red 0xFF.
    q = TRGBQuad{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), 0};
    FillTip(i, q);
    update();
}

void TPaletBox::SetColors(int32_t index, int32_t count, const TRGBQuad* colors) {
    if (colors == nullptr || index < 0 || index > 255 || count <= 0) return;
    const int32_t n = std::min(count, 256 - index);
    std::copy(colors, colors + n, FColors.begin() + index);
    Rebuild();
}

void TPaletBox::GetColors(TColorTable& table) const {
    table.fill(TRGBQuad{});
    std::copy(FColors.begin(), FColors.begin() + FColorCount, table.begin());
}

int32_t TPaletBox::NearestIndex(int32_t color) const {
    return std::max(0, NearestQuadIndex(FColors.data(), FColorCount, color));
}

int32_t TPaletBox::IndexOfColor(int32_t value) const {
    // The mask drops the top byte, which GetColor leaves 0; otherwise a value with high bits set
    // would never match.
    for (int32_t i = 0; i < FColorCount; ++i)
        if (GetColor(i) == (value & 0xFFFFFF)) return i;
    return -1;
}

int32_t TPaletBox::IndexAt(int32_t x, int32_t y) const {
    if (x < 0 || y < 0) return -1;
    // The right and bottom grid lines belong to the last tip; the left and top ones to the first.
    if (x >= width() - 1) x = width() - 2;
    if (y >= height() - 1) y = height() - 2;
    // With a grid the tips start one pixel in. At 12 pixels a tip, x = 12 becomes 11 and stays in
    // column 0, while x = 13 becomes 12 and falls in column 1.
    if (FGrid) {
        x = std::max(0, x - 1);
        y = std::max(0, y - 1);
    }
    return (y / FTipSize) * FColCount + x / FTipSize;
}

void TPaletBox::MakeGradient() {
    // The two selections may come in either order. An index of -1 stops the blend, and equal or
    // neighbouring ones leave no entry between, so hi - lo is never 0 where it divides.
    const int32_t lo = std::min(FItemIndex, FSecondIndex), hi = std::max(FItemIndex, FSecondIndex);
    if (lo < 0 || hi > 255) return;
    const TRGBQuad a = FColors[static_cast<size_t>(lo)], b = FColors[static_cast<size_t>(hi)];
    auto blend = [&](int32_t d, uint8_t from, uint8_t to) {
        // Truncation pulls toward the starting value: over four steps 0 to 255 gives 63, 127, 191,
        // and 255 to 0 gives 192, 128, 64.
        return static_cast<uint8_t>(from + std::trunc((d - lo) * ((double(to) - from) / (hi - lo))));
    };
    for (int32_t d = lo + 1; d < hi; ++d) {
        TRGBQuad& q = FColors[static_cast<size_t>(d)];
        q.rgbRed = blend(d, a.rgbRed, b.rgbRed);
        q.rgbGreen = blend(d, a.rgbGreen, b.rgbGreen);
        q.rgbBlue = blend(d, a.rgbBlue, b.rgbBlue);
    }
    Rebuild();
}

// ---- properties ------------------------------------------------------------------------------

void TPaletBox::SetTipSize(int32_t value) {
    value = std::max(value, 4);
    if (value == FTipSize) return;
    FTipSize = value;
    Rebuild();
}

void TPaletBox::SetColCount(int32_t value) {
    // At least one column, since Rebuild and FillTip divide by FColCount.
    value = std::clamp(value, 1, FColorCount);
    if (value == FColCount) return;
    FColCount = value;
    Rebuild();
}

void TPaletBox::SetColorCount(int32_t value) {
    // Never an empty grid: a count of 0 would leave nothing to divide the rows by.
    value = std::clamp(value, 1, 256);
    if (value == FColorCount) return;
    FColorCount = value;
    FColCount = std::min(FColCount, value);
    int32_t firstChanged = 0;
    // Moves an index beyond the new count to 0 and remembers the first such one, in the order
    // first, second, back. With the count cut to 16, indexes 20, 3 and 40 become 0, 3 and 0, and
    // of the OnSel callbacks OnSelFirst alone runs.
    auto reset = [&](int32_t& index, int32_t bit) {
        if (index < value) return;
        index = 0;
        if (firstChanged == 0) firstChanged = bit;
    };
    reset(FItemIndex, ciFirst);
    reset(FSecondIndex, ciSecond);
    reset(BackIndex, ciBack);
    Rebuild();
    if (firstChanged == 0) return;
    if (OnChangeIndex) OnChangeIndex(this, ciFirst | ciSecond | ciBack);
    if (firstChanged == ciFirst && OnSelFirst)
        OnSelFirst(this);
    else if (firstChanged == ciSecond && OnSelSecond)
        OnSelSecond(this);
    else if (firstChanged == ciBack && OnSelBack)
        OnSelBack(this);
}

// Takes the value unchecked and raises nothing. A negative index means no mark.
void TPaletBox::SetItemIndex(int32_t value) {
    if (value == FItemIndex) return;
    FItemIndex = value;
    update();
}

void TPaletBox::SetSecondIndex(int32_t value) {
    if (value == FSecondIndex) return;
    FSecondIndex = value;
    update();
}

void TPaletBox::SetSecondEnabled(bool value) {
    // Turning it on or off also drops the second selection.
    SetSecondIndex(-1);
    FSecondEnabled = value;
}

void TPaletBox::SetHideSelected(bool value) {
    if (value == FHideSelected) return;
    FHideSelected = value;
    update();
}

void TPaletBox::SetGrid(bool value) {
    if (value == FGrid) return;
    FGrid = value;
    Rebuild();
}

void TPaletBox::SetGridColor(int32_t value) {
    if (value == FGridColor) return;
    FGridColor = value;
    Rebuild();
}

void TPaletBox::SetVisibleRowCount(int32_t value) {
    if (value == FVisibleRowCount) return;
    FVisibleRowCount = value;
    Rebuild();
}

void TPaletBox::SetVisibleRowIndex(int32_t value) {
    if (value == FVisibleRowIndex) return;
    FVisibleRowIndex = value;
    // Without a row limit the index is only remembered: GetVisibleRowIndex reports 0 until a row
    // count is set.
    if (FVisibleRowCount > 0) Rebuild();
}

// ---- layout and cache ------------------------------------------------------------------------

void TPaletBox::FillTip(int32_t position, const TRGBQuad& color) {
    if (position < 0 || FCache.isNull()) return;
    const int32_t g = FGrid ? 1 : 0;
    FillSquare(FCache, FTipSize * (position % FColCount) + g, FTipSize * (position / FColCount) + g, FTipSize,
               QuadRgb(color));
}

void TPaletBox::Rebuild() {
    // Rounds up, so a part-filled last row is counted: 250 colours in 16 columns take 16 rows.
    const int32_t rows = (FColorCount + FColCount - 1) / FColCount;
    const int32_t shownRows = FVisibleRowCount > 0 ? FVisibleRowCount : rows;
    const int32_t g = FGrid ? 1 : 0;
    const int32_t w = FTipSize * FColCount + g, h = FTipSize * shownRows + g;
    // The fixed size keeps width() and height() equal to the grid's, which IndexAt relies on.
    setFixedSize(w, h);
    if (FCache.width() != w || FCache.height() != h) FCache = QImage(w, h, QImage::Format_RGB32);
    FCache.fill(FGrid ? ColorValueRgb(FGridColor) : Silver);
    const int32_t first = GetVisibleRowIndex() * FColCount;
    for (int32_t position = 0; position < shownRows * FColCount; ++position) {
        const int32_t entry = position + first;
        if (entry >= 0 && entry < FColorCount) {
            FillTip(position, FColors[static_cast<size_t>(entry)]);
            continue;
        }
        // An empty tip: silver with a grey cross.
        FillTip(position, TRGBQuad{0xC0, 0xC0, 0xC0, 0});
        const int32_t left = FTipSize * (position % FColCount), top = FTipSize * (position / FColCount);
        Diagonal(FCache, left + FTipSize - 1, top + 1, -1, FTipSize - 1, Grey);
        Diagonal(FCache, left + 1, top + 1, 1, FTipSize - 1, Grey);
    }
    update();
}

void TPaletBox::DrawMarks(QImage& image) const {
    if (FHideSelected) return;
    const int32_t first = GetVisibleRowIndex() * FColCount;
    // Gives the corner of an index's tip within the shown rows, or false when it lies above them;
    // a mark below them is clipped by Plot. With 12-pixel tips, 16 columns and no scrolling, index
    // 18 is at (24, 12).
    auto corner = [&](int32_t index, int32_t& left, int32_t& top) {
        const int32_t r = index - first;
        if (r < 0) return false;
        left = FTipSize * (r % FColCount);
        top = FTipSize * (r / FColCount);
        return true;
    };
    int32_t left = 0, top = 0;
    if (FItemIndex >= 0 && corner(FItemIndex, left, top)) {
        // The white outline lies just inside the black one, so the pair shows on dark and light
        // colours alike.
        Outline(image, left, top, FTipSize + 1, Black);
        Outline(image, left + 1, top + 1, FTipSize - 1, White);
    }
    if (FSecondIndex >= 0 && corner(FSecondIndex, left, top)) {
        Diagonal(image, left + 1, top + 1, 1, FTipSize - 1, White);
        Diagonal(image, left + 1, top + 2, 1, FTipSize - 2, Black);
    }
}

QImage TPaletBox::RenderImage() const {
    QImage image = FCache.copy();
    DrawMarks(image);
    return image;
}

void TPaletBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, RenderImage());
}

// ---- mouse -----------------------------------------------------------------------------------

void TPaletBox::mousePressEvent(QMouseEvent* event) {
    if (OnMouseDown) OnMouseDown(this, event);
    const QPoint p = event->position().toPoint();
    const int32_t at = IndexAt(p.x(), p.y());
    // With 16 columns and 2 rows scrolled off, position 5 is entry 37. Empty tips past FColorCount
    // end the press below.
    const int32_t index = at < 0 ? -1 : at + FColCount * GetVisibleRowIndex();
    if (index < 0 || index >= FColorCount) return;
    if (event->button() == Qt::LeftButton) {
        // With BackEnabled off, Ctrl + left picks the first colour like a plain press. The back
        // index has no mark, so nothing is repainted.
        if ((event->modifiers() & Qt::ControlModifier) && BackEnabled) {
            BackIndex = index;
            if (OnChangeIndex) OnChangeIndex(this, ciBack);
            if (OnSelBack) OnSelBack(this);
        } else {
            // Stored before the callbacks so that they read the new index; they run even when the
            // same tip is pressed again.
            SetItemIndex(index);
            if (OnChangeIndex) OnChangeIndex(this, ciFirst);
            if (OnSelFirst) OnSelFirst(this);
        }
    } else if (event->button() == Qt::RightButton && FSecondEnabled) {
        SetSecondIndex(index);
        if (OnChangeIndex) OnChangeIndex(this, ciSecond);
        if (OnSelSecond) OnSelSecond(this);
    }
}

void TPaletBox::mouseMoveEvent(QMouseEvent* event) {
    if (OnMouseMove) OnMouseMove(this, event);
}

void TPaletBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double click: the double click first, then the press as usual.
    if (event->button() == Qt::LeftButton && OnDblClick) OnDblClick(this);
    mousePressEvent(event);
}

void TPaletBox::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (OnMouseLeave) OnMouseLeave(this);
}

// ---- TNoPaintPanel ---------------------------------------------------------------------------

TNoPaintPanel::TNoPaintPanel(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the background first, so OnPaint must cover the whole panel.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(100, 100);
}

void TNoPaintPanel::paintEvent(QPaintEvent*) {
    if (OnPaint) OnPaint(this);
}

} // namespace vell
