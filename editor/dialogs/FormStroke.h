#pragma once
// The Stroke dialog: how to draw along the outline of the selection: the width, where the stroke lies
// (inside, centred on or outside the outline), what it paints (the current colour, a pattern from a
// file or the clipboard, or transparency), its opacity and Preserve Transparency.
#include <cstdint>
#include <string>
#include <vector>

#include "services/ui/FormLang.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vell {

class TPatternThumb;
class TQrBar;
class TSelectFileCombo;

struct TStrokeDialogParams {
    // In: the layer has alpha in effect (opacity and Clear are offered), only an inside stroke is
    // possible, the open filter of the file types.
    bool LayerHasAlpha = false;
    bool InsideOnly = false;
    std::string FileFilter;
    // In and out.
    // 1..1000.
    int32_t Width = 1;
    // TStrokeLocation: 0 inside, 1 centre, 2 outside.
    int32_t Location = 0;
    // fcColor, fcFile, fcClipboard, fcClear.
    int32_t Content = 0;
    bool PreserveTransparency = false;
    // 1..255.
    int32_t Opacity = 255;
    // Pattern files, newest first.
    std::vector<std::string> History;
    // Out: the pattern file of the combo.
    std::string FileName;
};

class TFormStroke : public TFormLang {
    Q_OBJECT
public:
    explicit TFormStroke(QWidget* parent = nullptr);
    ~TFormStroke() override;

    void SetParams(const TStrokeDialogParams& params);
    TStrokeDialogParams GetParams() const;
    // Shows the opacity for a layer with alpha; without alpha Clear is not offered.
    void SetLayerHasAlpha(bool flag);
    // Inside is chosen and Center and Outside cannot be.
    void SetInsideOnly(bool flag);
    // OK's enabled state, as the idle update sets it.
    void UpdateActions();

    QSpinBox* SpinWd = nullptr;
    QComboBox* ComboMode = nullptr;
    TSelectFileCombo* ComboFile = nullptr;
    TPatternThumb* Image = nullptr;
    QRadioButton* RadioInside = nullptr;
    QRadioButton* RadioCenter = nullptr;
    QRadioButton* RadioOutside = nullptr;
    TQrBar* BarOpa = nullptr;
    QCheckBox* CheckTrans = nullptr;
    QPushButton* BtnOk = nullptr;

private:
    void ContentChanged();
    void LoadThumbnail();

    TStrokeDialogParams FParams;
    QLabel* FLabelOpa = nullptr;
};

// Shows the dialog modally over parent; on OK params take the values and the result is true.
bool ExecuteFormStroke(QWidget* parent, TStrokeDialogParams& params);

} // namespace vell
