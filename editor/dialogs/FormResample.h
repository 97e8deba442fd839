#pragma once
// The new size of a resampling of every frame, in pixels or percent, with the aspect ratio kept or not,
// and smoothing. The opener resamples with what comes back.
#include <cstdint>

#include "services/ui/FormLang.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vell {

struct TResampleParams {
    // In: the image's size.
    int32_t CurrentWidth = 1;
    int32_t CurrentHeight = 1;
    // Out.
    int32_t NewWidth = 1;
    int32_t NewHeight = 1;
    bool Smooth = true;
};

class TFormResample : public TFormLang {
    Q_OBJECT
public:
    // The pixel fields reach at least this far, and always the current size.
    static constexpr int32_t PixelLimit = 20000;

    explicit TFormResample(QWidget* parent = nullptr);

    void SetCurrentWidth(int32_t width);
    void SetCurrentHeight(int32_t height);
    int32_t GetNewWidth() const;
    int32_t GetNewHeight() const;
    bool GetSmooth() const;

    void SetParams(const TResampleParams& params);
    TResampleParams GetParams() const;

    QRadioButton* RadioPixel = nullptr;
    QRadioButton* RadioPerc = nullptr;
    QSpinBox* EditWd = nullptr;
    QSpinBox* EditHt = nullptr;
    QSpinBox* EditPercWd = nullptr;
    QSpinBox* EditPercHt = nullptr;
    QCheckBox* CheckAspect = nullptr;
    QCheckBox* CheckFilter = nullptr;
    QLabel* LabelInfo = nullptr;
    QPushButton* BtnOk = nullptr;

protected:
    void done(int result) override;
    void showEvent(QShowEvent* event) override;

private:
    // Every handler runs only outside another and with a current size in its direction.
    void Couple(bool widthSide, bool fromPercent);
    void AspectChanged();
    void ModeChanged();
    void UpdateOk();
    void ShowInfo();
    void SetValue(QSpinBox* box, int64_t value);

    int32_t FCurWidth = 0;
    int32_t FCurHeight = 0;
    bool FUpdating = false;
};

bool ExecuteFormResample(QWidget* parent, TResampleParams& params);

} // namespace vell
