#pragma once
// The cursor options: the hot spot, kept inside the image, and the alpha channel.
#include <cstdint>

#include "editor/dialogs/FormSaveOptions.h"
#include "platform/Geometry.h"

class QSpinBox;

namespace vell {

struct TCurParams {
    TAlphaOption Alpha;
    // In and out; a remembered one outside the image comes back clamped to it.
    TPoint HotSpot{0, 0};
    // In: the image's size; the hot spot stays within width - 1 and height - 1 (0: within 16 bits).
    int32_t ImageWidth = 0;
    int32_t ImageHeight = 0;
};

// hotSpot moved inside an image of width x height (each axis 0..size - 1; a size of 0 or less
// allows the 16 bits a cursor file holds).
TPoint ClampHotSpot(TPoint hotSpot, int32_t width, int32_t height);

class TFormCur : public TFormSaveOptions {
    Q_OBJECT
public:
    explicit TFormCur(QWidget* parent = nullptr);

    void SetParams(const TCurParams& params);
    TCurParams GetParams() const;

private:
    QSpinBox* EditX = nullptr;
    QSpinBox* EditY = nullptr;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormCur(QWidget* parent, TCurParams& params);

} // namespace vell
