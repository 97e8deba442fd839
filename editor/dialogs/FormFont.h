#pragma once
// The text tool's window: a tool window beside the image in which the user types the text and sets
// font, size, styles, outline, pitch, line spacing, alignment and smoothing while the image shows the
// text live. It keeps the history of committed texts in the settings and named presets in fonts.ini.
// It knows nothing of images: the opener reads its values on every change and decides what OK and
// Cancel do to the image.
#include <cstdint>
#include <functional>
#include <string>

#include "editor/dialogs/FontPresets.h"
#include "services/ui/FormLang.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace vell {

struct TDIBFont;

struct TTextParams {
    std::string FontName;
    int32_t Size = 20;
    // 1 bold, 2 italic, 4 underline, 8 strikeout.
    uint8_t Style = 0;
    int32_t Border = 0;
    int32_t Pitch = 0;
    int32_t LineSpace = 0;
    // 0 left, 1 right, 2 centred.
    int32_t Alignment = 0;
    bool Antialias = false;
    // Smoothed edges blend with the layer's pixels instead of going into its alpha channel.
    bool MixBase = false;
    // In only: the presets' file.
    std::string PresetFile;
};

class TFormFont : public TFormLang {
    Q_OBJECT
public:
    // How the text input ended: OK, Cancel (or Esc), or the window's close button.
    enum class TEnd { Ok, Cancel, Closed };

    explicit TFormFont(QWidget* parent = nullptr);
    // Writes what SaveState writes.
    ~TFormFont() override;

    // The controls, the presets of params.PresetFile and the history of the settings; the text box gets
    // the newest history entry.
    void SetParams(const TTextParams& params);
    TTextParams GetParams() const;

    // Every change of the text or a style, except while a preset is being put in.
    std::function<void(TFormFont* sender)> OnChange;
    // OK, Cancel or the close button; the opener closes the window. Without it the window just hides.
    std::function<void(TFormFont* sender, TEnd end)> OnEnd;
    // The colours a new preset takes (colour values, -1 none).
    std::function<void(int32_t& first, int32_t& second)> OnGetPresetColors;
    // A chosen preset's colours (colour values), when it has them.
    std::function<void(int32_t first, int32_t second)> OnSetPresetColors;

    // Face name, height, styles, outline width, smoothing and mixing; the colours are left alone.
    void GetFontSpec(TDIBFont& font) const;
    // The text without the blanks and line breaks at its end.
    std::string GetText() const;
    int32_t GetPitch() const;
    int32_t GetLineSpace() const;
    int32_t GetAlignment() const;
    bool IsActive() const;
    // The text as it stands goes to the top of the history.
    void AddTextToHistory();
    // The mixing box shows only for a layer with an alpha channel.
    void SetMixVisible(bool visible);
    // The history (when changed) to the settings, the presets (when a write failed before) to their
    // file, and the position for the next window. A failed write is shown, not raised.
    void SaveState();

    const TTextHistory& History() const { return FHistory; }
    const TFontTemps& Presets() const { return FPresets; }

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    // At the first showing typing goes to the text, replacing what the window started with.
    void showEvent(QShowEvent* event) override;

private:
    // The controls of the values, without telling anyone.
    void PutValues(const TTextParams& params);
    void Changed();
    void AntiChanged();
    void RebuildHistoryBox();
    void HistoryChosen(int index);
    void DeleteHistoryItem();
    void ClearHistory();
    void RebuildPresetBox(const std::string& select);
    void PresetChosen();
    // Add (update false) or Update through the preset dialog.
    void EditPreset(bool update);
    void DeletePreset();
    void SavePresets();
    void UpdateButtons();
    void SelectFont(const std::string& name);
    void End(TEnd end);

    bool FLoading = false;
    bool FShownOnce = false;
    TTextHistory FHistory;
    TFontTemps FPresets;
    std::string FPresetFile;
    bool FPresetsDirty = false;
    QPlainTextEdit* Memo = nullptr;
    QComboBox* ComboText = nullptr;
    QToolButton* BtnHistory = nullptr;
    QAction* ActHistDel = nullptr;
    QAction* ActHistClear = nullptr;
    QComboBox* ComboFont = nullptr;
    QSpinBox* EditSize = nullptr;
    QCheckBox* CheckBold = nullptr;
    QCheckBox* CheckItalic = nullptr;
    QCheckBox* CheckUnder = nullptr;
    QCheckBox* CheckStrike = nullptr;
    QSpinBox* EditBorder = nullptr;
    QSpinBox* EditPitch = nullptr;
    QSpinBox* EditSpc = nullptr;
    QComboBox* ComboAlign = nullptr;
    QCheckBox* CheckAnti = nullptr;
    QCheckBox* CheckMix = nullptr;
    QComboBox* ComboPreset = nullptr;
    QPushButton* BtnUpdate = nullptr;
    QPushButton* BtnDelete = nullptr;
};

// Asks for a preset's name and what it includes.
class TFormFontPreset : public TFormLang {
    Q_OBJECT
public:
    explicit TFormFontPreset(QWidget* parent = nullptr);
    void SetValues(const std::string& name, bool includeText, bool includeColor);
    std::string Name() const;
    bool IncludeText() const;
    bool IncludeColor() const;
    // Refused while the name is empty.
    void accept() override;

private:
    QLineEdit* EditName = nullptr;
    QCheckBox* CheckText = nullptr;
    QCheckBox* CheckColor = nullptr;
};

} // namespace vell
