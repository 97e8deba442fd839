#pragma once
// How a layer's alpha channel is made: from the current selection, from the opaque colours, or from
// the brightness of a source image (an open image or the clipboard bitmap); with antialiased edges,
// inversion and the choice of reading the current layer only.
#include "services/ui/FormLang.h"

#include <vector>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace vell {

struct TAlphaAddParams {
    enum TMethod : int32_t { amSelection = 0, amOpaqueColors = 1, amLuminance = 2 };
    static constexpr int32_t SourceClipboard = -1;
    static constexpr int32_t SourceCurrent = 0;

    int32_t Method = amSelection;
    // In: the file names of the other open images; source n >= 1 is OtherImages[n - 1].
    std::vector<QString> OtherImages;
    // In: the text of the source chosen last time, chosen again when listed. Out: the chosen item's text.
    QString SourceName;
    // Out: SourceClipboard, SourceCurrent or an index into OtherImages plus one.
    int32_t Source = SourceCurrent;
    // The box as checked; it counts only where the method allows it (UsesAntialias).
    bool Antialias = true;
    bool Invert = false;
    bool CurrentLayerOnly = true;

    bool UsesAntialias() const { return Method != amLuminance && Antialias; }
};

class TFormAlphaAdd : public TFormLang {
    Q_OBJECT
public:
    explicit TFormAlphaAdd(QWidget* parent = nullptr);

    void SetParams(const TAlphaAddParams& params);
    TAlphaAddParams GetParams() const;

private:
    void MethodChanged();
    void RebuildSources();
    void UpdateOk();
    bool ClipboardChosen() const;

    QComboBox* ComboMethod = nullptr;
    QComboBox* ComboSource = nullptr;
    QCheckBox* CheckAnti = nullptr;
    QCheckBox* CheckInvert = nullptr;
    QCheckBox* CheckLayer = nullptr;
    QPushButton* ButtonOk = nullptr;
    std::vector<QString> FOtherImages;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormAlphaAdd(QWidget* parent, TAlphaAddParams& params);

} // namespace vell
