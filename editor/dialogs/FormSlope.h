#pragma once
// Slanting (shearing with wrap-around) horizontally or vertically by a step per row or column, with a
// live preview: the dialog shears the surfaces it is given from copies it keeps, and tells the opener
// to redraw.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "services/ui/FormLang.h"

class QDoubleSpinBox;
class QToolButton;

namespace vell {

class TDIB;
class TDIBSurface;

struct TSlopeParams {
    // The image's size, which limits the step: +-max(1, size div 2) of the width (type 0) or height.
    int32_t ImageWidth = 1;
    int32_t ImageHeight = 1;
    // 0 rows move (horizontal), 1 columns move (vertical).
    int32_t SlopeType = 0;
    double Step = 0;
    // In only: the surfaces to preview on (layer images, alpha planes, masks), kept alive by the
    // caller and not resized while the dialog is up.
    std::vector<TDIBSurface*> Targets;
    // In only: whether OK leaves the targets sheared; they are always restored on Cancel.
    bool KeepPreview = true;
};

class TFormSlope : public TFormLang {
    Q_OBJECT
public:
    explicit TFormSlope(QWidget* parent = nullptr);
    ~TFormSlope() override;

    // Called after every change of type or step, once the targets show it.
    std::function<void()> OnChange;

    // Copies the targets; shears them at once when the step is not 0.
    void SetParams(const TSlopeParams& params);
    TSlopeParams GetParams() const;
    // Every target as it was given.
    void RestoreTargets();

private:
    void UpdateRange();
    void TypeChanged();
    void Changed();
    int32_t SlopeType() const;

    QToolButton* BtnType1 = nullptr;
    QToolButton* BtnType2 = nullptr;
    QDoubleSpinBox* SpinStep = nullptr;
    TSlopeParams FParams;
    std::vector<std::unique_ptr<TDIB>> FCopies;
    bool FSetting = false;
};

// Shows the dialog modally over parent, calling onChange (may be empty) after each preview; on OK
// params take the type and step and the result is true. The opener redraws after it returns.
bool ExecuteFormSlope(QWidget* parent, TSlopeParams& params, std::function<void()> onChange);

} // namespace vell
