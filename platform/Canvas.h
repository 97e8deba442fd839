#pragma once
// A drawing canvas over pixels kept elsewhere. Drawing goes through a QPainter on a 32-bit
// shadow image; the owner fills the shadow when painting begins and takes the result back when
// it ends (Flush), so the pixels behind it only change at those two points.
#include <functional>
#include <memory>

#include <QImage>
#include <QPainter>

namespace vell {

class TCanvas {
public:
    // Begin: fills the shadow (it must become Format_RGB32). End: takes the drawn shadow back.
    using TBeginHandler = std::function<void(QImage& shadow)>;
    using TEndHandler = std::function<void(const QImage& shadow)>;

    TCanvas() = default;
    TCanvas(TBeginHandler onBegin, TEndHandler onEnd)
        : FOnBegin(std::move(onBegin)), FOnEnd(std::move(onEnd)) {}
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    void SetHandlers(TBeginHandler onBegin, TEndHandler onEnd);

    // The painter, beginning a drawing session when none is active.
    QPainter& Painter();
    // True while a session is active (drawing has not been written back yet).
    bool Active() const { return FPainter != nullptr; }
    // Ends the session: the painter finishes and the shadow goes back to the owner.
    void Flush();
    // Ends the session without writing anything back.
    void Discard();

private:
    TBeginHandler FOnBegin;
    TEndHandler FOnEnd;
    QImage FShadow;
    std::unique_ptr<QPainter> FPainter;
};

} // namespace vell
