#pragma once
// The size and colour depth of a new blank image, with a menu of the user's size presets (size.ini).
#include <cstdint>
#include <string>

#include "editor/dialogs/FormSizePreset.h"
#include "services/ui/FormLang.h"

class QComboBox;
class QMenu;
class QPushButton;
class QSpinBox;

namespace vell {

struct TNewImageParams {
    // 1..9999 each.
    int32_t Width = 640;
    int32_t Height = 480;
    // One of NewImageDepths; any other depth comes back as 24.
    int32_t Bpp = 24;
    // The presets' file (in only). Missing, it is made with the default presets; empty, there are none.
    std::string PresetFile;
};

class TFormNewImg : public TFormLang {
    Q_OBJECT
public:
    explicit TFormNewImg(QWidget* parent = nullptr);

    // Loads the presets of params.PresetFile (making the file when it is missing) and sets the controls.
    void SetParams(const TNewImageParams& params);
    TNewImageParams GetParams() const;

    int32_t GetImageWidth() const;
    int32_t GetImageHeight() const;
    int32_t GetBitCount() const;
    void SetImageWidth(int32_t width);
    void SetImageHeight(int32_t height);
    // A depth that is none of the seven leaves the list as it is.
    void SetBitCount(int32_t bpp);

    const TNewSizeList& Presets() const { return FPresets; }
    QMenu* PresetMenu() const { return FMenu; }

private:
    void LoadPresets();
    void BuildPresetMenu();
    void EditPresets();

    std::string FPresetFile;
    TNewSizeList FPresets;
    QSpinBox* EditWidth = nullptr;
    QSpinBox* EditHeight = nullptr;
    QComboBox* ComboBit = nullptr;
    QPushButton* BtnPreset = nullptr;
    QMenu* FMenu = nullptr;
};

// Shows the dialog modally over parent; on OK params take the choice and the result is true.
bool ExecuteFormNewImg(QWidget* parent, TNewImageParams& params);

} // namespace vell
