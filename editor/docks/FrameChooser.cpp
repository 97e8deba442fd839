/*
 * Turns the frame strip into a plain chooser of one frame. Fill lists a document's frames with
 * none chosen, a pick by the user reports through OnChosen, and Chosen then gives its index;
 * owners see only the TFrameChooser interface.
 */
#include "editor/docks/FrameChooser.h"

#include "editor/docks/FrameStrip.h"
#include "editor/docks/PanelBinding.h"

#include <utility>

namespace vell {

namespace {

class TFrameStripChooser : public TQrFrameListBox, public TFrameChooser {
public:
    explicit TFrameStripChooser(QWidget* parent) : TQrFrameListBox(parent) {
        MultiSelect = false;
        ConfigButton = false;
        // Refuses every reorder, so dragging a cell here cannot change the order of frames.
        OnOrderChange = [](QWidget*, int32_t, int32_t, bool& accept) { accept = false; };
        OnDraw = [this](QWidget*, TQrFrameBtn* cell, const QRect& rect) {
            if (cell != nullptr) DrawFrameThumbnail(*cell, rect, FDocument);
        };
        OnActiveChanged = [this](QWidget*) {
            if (OnChosen) OnChosen();
        };
    }

    QWidget* Widget() override { return this; }

    void Fill(TFrameList* doc) override {
        // Set before the filling, because OnDraw hands it on whenever a cell is painted.
        FDocument = doc;
        FillFrameCells(*this, doc);
        // None chosen: not even the document's current frame, which the filling made active.
        ForgetActive();
        ClearSelection();
    }

    int32_t Count() const override { return GetCount(); }

    // Gives -1 while nothing is chosen, as right after Fill.
    int32_t Chosen() const override { return GetActive() != nullptr ? GetActive()->GetIndex() : -1; }

    void Choose(int32_t index) override {
        // The previous value is restored afterwards, so a surrounding update stays marked as one.
        const bool updating = std::exchange(Updating, true);
        SetActive(GetButton(index));
        Updating = updating;
    }

    void ShowChosen() override {
        if (GetActive() != nullptr) ScrollIntoView(GetActive());
    }

private:
    TFrameList* FDocument = nullptr;
};

} // namespace

std::unique_ptr<TFrameChooser> MakeFrameStripChooser(QWidget* parent) {
    return std::make_unique<TFrameStripChooser>(parent);
}

} // namespace vell
