/*
 * Shows small images in a combo box whose items carry no text: the row number is the index into
 * FImages, for the list as for the closed box. The delegate paints the list and paintEvent the
 * box, and both take the position from ThumbRect, so an image has the same scale in each. The
 * stored images are never recoloured; Colorize (for the box) and GetColoredImage (for callers)
 * build new ones from the two colours.
 */
#include "widgets/ThumbCombo.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStylePainter>
#include <QStyledItemDelegate>

namespace vell {

// Red is the low byte: 0xFF8000 gives red 0, green 128, blue 255. The top byte is ignored.
QColor ColorValueToQColor(int32_t color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

namespace {

// Draws the list's items: blue behind the selected one, white behind the others, the image unchanged.
class TThumbDelegate : public QStyledItemDelegate {
public:
    explicit TThumbDelegate(TThumbCombo* combo) : QStyledItemDelegate(combo), FCombo(combo) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        painter->fillRect(option.rect, selected ? QColor(0, 0, 255) : QColor(255, 255, 255));
        const int i = index.row();
        if (i >= 0 && i < static_cast<int>(FCombo->GetImages().size()))
            painter->drawImage(FCombo->ThumbRect(i, option.rect),
                               FCombo->GetImages()[static_cast<size_t>(i)]);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(FCombo->GetItemHeight(), FCombo->GetItemHeight());
    }

private:
    // Not owned: the delegate is the combo's child and goes with it.
    TThumbCombo* FCombo;
};

} // namespace

TThumbCombo::TThumbCombo(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new TThumbDelegate(this));
    setMaxVisibleItems(8);
    setFixedWidth(32);
}

void TThumbCombo::SetImages(const std::vector<QImage>& images) {
    clear();
    FImages = images;
    // Only the first image sets the height; with an empty list or a null first image the former
    // height stays.
    if (!FImages.empty() && FImages.front().height() > 0) FItemHeight = FImages.front().height();
    for (size_t i = 0; i < FImages.size(); ++i)
        addItem(QString());
}

void TThumbCombo::SetFirstColor(int32_t color) {
    FFirstColor = color;
    update();
}

void TThumbCombo::SetSecondColor(int32_t color) {
    FSecondColor = color;
    update();
}

void TThumbCombo::SetUseColor(bool value) {
    FUseColor = value;
    update();
}

void TThumbCombo::SetItemHeight(int height) {
    FItemHeight = std::max(1, height);
    update();
}

// Whole division keeps the pixels square and even: an image 16 high in an item of 40 is drawn
// twice as large, one 50 high gives 0 and is raised to 1. A height of 0 returns early, before it
// could divide.
QSize TThumbCombo::ThumbSize(QSize image, int itemHeight) {
    if (image.height() <= 0) return QSize(0, 0);
    const int scale = std::max(1, itemHeight / image.height());
    return image * scale;
}

QRect TThumbCombo::ThumbRect(int index, const QRect& rect) const {
    if (index < 0 || index >= static_cast<int>(FImages.size())) return QRect();
    const QSize size = ThumbSize(FImages[static_cast<size_t>(index)].size(), FItemHeight);
    QRect r(QPoint(0, 0), size);
    r.moveCenter(rect.center());
    // An image taller than rect would be centred above its top edge; it starts at the top instead
    // and runs over the bottom.
    if (r.top() < rect.top()) r.moveTop(rect.top());
    return r;
}

QImage TThumbCombo::Colorize(const QImage& image, QColor first, QColor second) {
    QImage src = image.convertToFormat(QImage::Format_RGB32);
    QImage out(src.size(), QImage::Format_RGB32);
    const QRgb a = first.rgb(), b = second.rgb();
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x)
            o[x] = (in[x] & 0xFFFFFF) != 0 ? a : b;
    }
    return out;
}

bool TThumbCombo::GetImage(QImage& bitmap) const {
    const int i = currentIndex();
    if (i < 0 || i >= static_cast<int>(FImages.size())) return false;
    bitmap = FImages[static_cast<size_t>(i)];
    return true;
}

// Unlike Colorize it tests the blue byte alone, so a pure red pixel gets the second colour here
// and the first one there.
bool TThumbCombo::GetColoredImage(QImage& bitmap) const {
    QImage image;
    if (!GetImage(image)) return false;
    QImage src = image.convertToFormat(QImage::Format_RGB32);
    QImage out(src.size(), QImage::Format_RGB888);
    const QColor first = ColorValueToQColor(FFirstColor), second = ColorValueToQColor(FSecondColor);
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < src.width(); ++x)
            out.setPixelColor(x, y, qBlue(in[x]) != 0 ? first : second);
    }
    bitmap = out;
    return true;
}

void TThumbCombo::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const int i = currentIndex();
    // With nothing selected the box is left as the style drew it, without an image.
    if (i < 0 || i >= static_cast<int>(FImages.size())) return;
    const QImage& image = FImages[static_cast<size_t>(i)];
    const QImage shown =
        FUseColor ? Colorize(image, ColorValueToQColor(FFirstColor), ColorValueToQColor(FSecondColor))
                  : image;
    painter.drawImage(ThumbRect(i, field), shown);
}

} // namespace vell
