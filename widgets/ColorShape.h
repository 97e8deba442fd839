#pragma once
// A colour swatch (the palette window's, the dialogs' colour choices): a square in one colour, or hatched
// for no colour, with a black frame one or two pixels wide (two on the swatch the sliders edit).
#include <QWidget>

#include <cstdint>
#include <functional>

class QMouseEvent;

namespace vell {

class TColorShape : public QWidget {
    Q_OBJECT
public:
    explicit TColorShape(QWidget* parent = nullptr);
    // Colour value $00BBGGRR.
    int32_t GetColor() const { return FColor; }
    void SetColor(int32_t color);
    bool GetHatched() const { return FHatched; }
    void SetHatched(bool on);
    int32_t GetPenWidth() const { return FPenWidth; }
    void SetPenWidth(int32_t width);

    std::function<void(TColorShape* sender, QMouseEvent* event)> OnMouseDown;
    std::function<void(TColorShape* sender, QMouseEvent* event)> OnMouseMove;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    int32_t FColor = 0;
    bool FHatched = false;
    int32_t FPenWidth = 1;
};

} // namespace vell
