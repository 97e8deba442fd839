#pragma once
// The properties of frames: name, transparent colour, delay and disposal. Plain, it edits the values
// of a frame about to be added; with a frame shown it steps through the document's frames and hands
// each edit of the shown, the selected or all frames to OnApply, which makes it an undo step.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster/DIBChannelFormat.h"
#include "services/ui/FormLang.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;
class QTabBar;

namespace vell {

class TDIBSurface;
class TFrameList;
class TTransColorEdit;

// What one Apply gives to frames. ChangeMask 0 means nothing changed.
struct TFramePropEdit {
    // Indexes of the frames affected, in document order.
    std::vector<int32_t> Frames;
    // 1 name, 2 transparent colour, 4 delay, 8 disposal.
    uint8_t ChangeMask = 0;
    // 0 set the delay to DelayValue, 1 multiply it by DelayValue, 2 add DelayValue.
    uint8_t DelayMode = 0;
    std::string Name;
    int32_t TransColor = -1;
    double DelayValue = 0;
    uint8_t Disposal = 0;
};

// Pushes edit on doc's history as one frame-properties step and applies it; an edit with nothing
// changed pushes nothing.
void ApplyFramePropEdit(TFrameList& doc, const TFramePropEdit& edit);

struct TFramePropParams {
    // The document: its frames are shown and stepped through, and its frame 0 reads raw colour values
    // when no frame is shown. Not owned; nullptr in a plain use without one.
    TFrameList* Document = nullptr;
    // The document's depth: at 8 or less the transparent colour is a palette index among 2^depth.
    int32_t BitCount = 24;
    // Plain use: the palette of the transparent colour (a shown frame brings its own).
    TColorTable Palette{};
    // Frame indexes selected in the frame strip; more than one, with Frame among them, opens on the
    // selected frames.
    std::vector<int32_t> SelectedFrames;
    // A floating selection is pending: no stepping.
    bool Floating = false;
    // In: the frame to show, -1 for the plain use. Out: the frame shown at the end.
    int32_t Frame = -1;

    // In and out, whatever the result: the delay unit (0 frames at 60 per second, 1 1/100 s, 2 ms;
    // [Common] Delay) and the pick pop-up's zoom ([Prop] BGColorZoom).
    int32_t DelayUnit = 0;
    int32_t PickZoom = 1;

    // Plain use, in and out on OK.
    std::string Name;
    int32_t TransColor = -1;
    // Milliseconds.
    int32_t Delay = 0;
    uint8_t Disposal = 2;

    // Out: at least one edit went to OnApply (also when the dialog was then cancelled).
    bool Changed = false;

    // Called by Apply, OK and before stepping, only for an edit that changes something; the opener
    // pushes it (ApplyFramePropEdit) and refreshes its views.
    std::function<void(const TFramePropEdit& edit)> OnApply;
    // After stepping to another frame, with its index.
    std::function<void(int32_t frame)> OnChange;
};

class TFormFrameProp : public TFormLang {
    Q_OBJECT
public:
    explicit TFormFrameProp(QWidget* parent = nullptr);
    ~TFormFrameProp() override;

    void SetParams(const TFramePropParams& params);
    TFramePropParams GetParams() const;

    void SetFrameName(const std::string& name);
    std::string GetFrameName() const;
    // Milliseconds, shown in the chosen unit and remembered for a change of unit.
    void SetDelay(int32_t ms);
    int32_t GetDelay() const;
    void SetTransparentColor(int32_t value);
    int32_t GetTransparentColor() const;
    void SetDisposal(int32_t value);
    int32_t GetDisposal() const;

    // Applies the pending edit of the frame shown before, then loads frame index.
    void ShowFrame(int32_t index);
    // 0 the shown frame, 1 the selected frames, 2 all frames.
    void SetScope(int32_t scope);
    int32_t GetScope() const { return FScope; }
    // The edit the controls make of the affected frames (nothing changed without a shown frame).
    TFramePropEdit PendingEdit() const;
    void Apply();

    void accept() override;

private:
    TFrameList* Doc() const { return FParams.Document; }
    TDIBSurface* CompositeOf(int32_t index) const;
    std::vector<int32_t> AffectedFrames() const;
    int32_t UnitIndex() const;
    bool NameEnabled() const;
    bool DelayEnabled() const;
    void RebuildTabs();
    void RebuildLists();
    void UpdateDelayControls();
    void UpdateNameControl();
    void UnitChanged();
    void Step(int32_t by);
    void UpdateButtons();

    TFramePropParams FParams;
    QTabBar* TabControl = nullptr;
    QCheckBox* CheckName = nullptr;
    QComboBox* ComboName = nullptr;
    TTransColorEdit* FTrans = nullptr;
    QCheckBox* CheckDelay = nullptr;
    QComboBox* ComboDelay = nullptr;
    QSpinBox* EditDelay = nullptr;
    QDoubleSpinBox* SpinMul = nullptr;
    QSpinBox* SpinDelay = nullptr;
    QLabel* LabelMS = nullptr;
    QComboBox* ComboDis = nullptr;
    QAbstractButton* btnPrev = nullptr;
    QAbstractButton* btnNext = nullptr;
    QAbstractButton* btnApply = nullptr;

    int32_t FShown = -1;
    int32_t FScope = 0;
    std::vector<int32_t> FTabScopes;
    int32_t FDelay = 0;
    std::string FName;
    int32_t FUnit = 0;
    bool FGuard = false;
};

// Shows the dialog modally over parent. On OK the pending edit is applied and params take name,
// delay, transparent colour and disposal, and the result is true. Frame, DelayUnit, PickZoom and
// Changed come back either way.
bool ExecuteFormFrameProp(QWidget* parent, TFramePropParams& params);

} // namespace vell
