#pragma once
// The margins to cut off every frame's edges, with a live preview by the opener of what stays.
#include <cstdint>
#include <functional>

#include "platform/Geometry.h"
#include "services/ui/FormLang.h"

class QLabel;
class QPushButton;
class QSpinBox;

namespace vell {

struct TRemoveBorderParams {
    // In: the image's size; each margin is limited to the size - 1 along its side.
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    // What stays: (left, top, width - right, height - bottom); empty when the margins meet.
    TRect KeptRect() const { return {Left, Top, Width - Right, Height - Bottom}; }
};

class TFormRemove : public TFormLang {
    Q_OBJECT
public:
    explicit TFormRemove(QWidget* parent = nullptr);

    // Called with the kept rectangle on every change that leaves one (and once by SetParams).
    std::function<void(const TRect&)> OnChange;

    void SetParams(const TRemoveBorderParams& params);
    TRemoveBorderParams GetParams() const;

private:
    void Changed();

    QSpinBox* SpinTop = nullptr;
    QSpinBox* SpinLeft = nullptr;
    QSpinBox* SpinRight = nullptr;
    QSpinBox* SpinBottom = nullptr;
    QLabel* LabelInfo = nullptr;
    QPushButton* BtnOk = nullptr;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    bool FSetting = false;
};

// Shows the dialog modally over parent, calling onChange (may be empty) as the margins change; on OK
// params take the margins and the result is true.
bool ExecuteFormRemove(QWidget* parent, TRemoveBorderParams& params,
                       std::function<void(const TRect&)> onChange);

} // namespace vell
