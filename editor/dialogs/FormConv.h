#pragma once
// The target depth, conversion type, colour count and dithering of the all-frames colour-depth
// conversion. The last accepted values are remembered while the program runs.
#include <array>
#include <cstdint>

#include "services/ui/FormLang.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vell {

struct TConvParams {
    // 0 Type A (fixed, optional dither), 1 B (octree), 2 and 3 (C, D) median cut.
    int32_t ConversionType = 0;
    int32_t BitCount = 8;
    int32_t ColorCount = 256;
    bool Dither = false;
};

class TFormConv : public TFormLang {
    Q_OBJECT
public:
    // The offered target depths, in list order.
    static constexpr std::array<int32_t, 6> Depths = {1, 4, 8, 15, 16, 24};
    // What OK stored last in this run (the values a new dialog starts from).
    static inline TConvParams Remembered{};

    explicit TFormConv(QWidget* parent = nullptr);

    // The image's depth (1 to 32); then the remembered values are restored.
    void SetCurrentBitCount(int32_t depth);
    // The chosen depth; the current one when no format is chosen.
    int32_t GetBitCount() const;
    int32_t GetConversionType() const;
    // The colour count while it applies (Type A at 4 or 8 bits), else 256.
    int32_t GetColorCount() const;
    bool GetDither() const;
    TConvParams GetParams() const;

    std::array<QRadioButton*, 6> Radio{};
    std::array<QRadioButton*, 4> RadioType{};
    QSpinBox* EditCol = nullptr;
    QCheckBox* CheckDither = nullptr;
    QPushButton* BtnOk = nullptr;

protected:
    void done(int result) override;

private:
    void TypeChanged();
    void FormatChanged();
    void SelectDepth(int32_t depth);
    bool Offered(int32_t depth) const;

    QLabel* LabelCol = nullptr;
    int32_t FCurrentBitCount = 24;
};

// Shows the dialog over parent for an image of currentDepth; on OK params take its values.
bool ExecuteFormConv(QWidget* parent, int32_t currentDepth, TConvParams& params);

} // namespace vell
