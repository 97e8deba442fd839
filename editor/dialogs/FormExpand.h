#pragma once
// The canvas size of every frame and where the old image sits in it (one of nine anchors). The size
// starts at, and cannot go below, the current one; the opener enlarges every frame with it.
#include <array>
#include <cstdint>

#include "services/ui/FormLang.h"

class QSpinBox;
class QToolButton;

namespace vell {

struct TExpandParams {
    // In: the image's size.
    int32_t CurrentWidth = 1;
    int32_t CurrentHeight = 1;
    // Out.
    int32_t NewWidth = 1;
    int32_t NewHeight = 1;
    // 0 top-left, 1 top, 2 top-right, 3 left, 4 centre, 5 right, 6 bottom-left, 7 bottom, 8 bottom-right.
    uint8_t Anchor = 4;
};

class TFormExpand : public TFormLang {
    Q_OBJECT
public:
    // The size fields reach at least this far.
    static constexpr int32_t SizeLimit = 20000;
    // The arrows of the position buttons by direction from the anchor ((dy + 1) * 3 + dx + 1).
    static const std::array<const char*, 9> Arrows;

    explicit TFormExpand(QWidget* parent = nullptr);

    void SetCurrentWidth(int32_t width);
    void SetCurrentHeight(int32_t height);
    int32_t GetNewWidth() const;
    int32_t GetNewHeight() const;
    // Read by the opener after the dialog closed.
    uint8_t Anchor = 4;
    void SetAnchor(uint8_t anchor);

    void SetParams(const TExpandParams& params);
    TExpandParams GetParams() const;

    QSpinBox* UpDownWidth = nullptr;
    QSpinBox* UpDownHeight = nullptr;
    // BtnPosTL .. BtnPosBR, by anchor.
    std::array<QToolButton*, 9> BtnPos{};

protected:
    void done(int result) override;

private:
    void ShowArrows();
};

bool ExecuteFormExpand(QWidget* parent, TExpandParams& params);

} // namespace vell
