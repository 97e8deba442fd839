#pragma once
// A drop-down of small images (pen shapes, tile patterns). The list shows each image enlarged by a
// whole factor; the closed box can show the chosen image in the first and second colour.
#include <QComboBox>
#include <QImage>

#include <cstdint>
#include <functional>
#include <vector>

namespace vell {

// Colour value $00BBGGRR to a Qt colour.
QColor ColorValueToQColor(int32_t color);

class TThumbCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TThumbCombo(QWidget* parent = nullptr);

    // Replaces the items: one per image; ItemHeight becomes the images' height.
    void SetImages(const std::vector<QImage>& images);
    const std::vector<QImage>& GetImages() const { return FImages; }

    int32_t GetFirstColor() const { return FFirstColor; }
    int32_t GetSecondColor() const { return FSecondColor; }
    bool GetUseColor() const { return FUseColor; }
    void SetFirstColor(int32_t color);
    void SetSecondColor(int32_t color);
    void SetUseColor(bool value);
    int GetItemHeight() const { return FItemHeight; }
    void SetItemHeight(int height);

    // The selected image, 24-bit, every pixel whose blue byte is not zero in the first colour and
    // every other one in the second. False (bitmap untouched) without a selected image.
    bool GetColoredImage(QImage& bitmap) const;
    // The selected image unchanged.
    bool GetImage(QImage& bitmap) const;

    // The drawn size of an image in an item: its size times trunc(itemHeight / its height), at least
    // once.
    static QSize ThumbSize(QSize image, int itemHeight);
    // image as 32 bits, every non-zero pixel first, every zero pixel second.
    static QImage Colorize(const QImage& image, QColor first, QColor second);
    // Where the image of item index is drawn inside rect.
    QRect ThumbRect(int index, const QRect& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QImage> FImages;
    int32_t FFirstColor = 0x000000;
    int32_t FSecondColor = 0xFFFFFF;
    bool FUseColor = false;
    int FItemHeight = 16;
};

} // namespace vell
