// Colour adjustment and effects on a real main window: OK is one history step that undoes, and Cancel
// leaves pixels, alpha and history exactly as they were, with or without a selection.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/SelectLayer.h"
#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormEffect.h"
#include "services/Settings.h"

#include <gtest/gtest.h>

#include <QScrollBar>

namespace vell {
namespace {

// Runs the colour adjustment and the effect filter through their real dialogs and compares the
// layer's pixels, its alpha and the history before and after. SetUp paints the layer, Snapshot
// records it, and Answer arranges how the next dialog is answered. Answer has to come before Run,
// because Run opens the modal dialog and the arranged handler is what closes it. The action list
// is refreshed ahead of commands so that their enabled state follows the current selection and
// history.
class ImageAdjustCommand : public test::EditorWithImage {
protected:
    void SetUp() override {
        EditorWithImage::SetUp();
        // The remembered effect settings outlive a single form, so they are reset to keep one test
        // from influencing the next.
        TFormEffect::Remembered() = {};
        // A layer with partial alpha and varied pixels, where anything but an exact restore shows.
        Pixels().CreateAlpha();
        for (int32_t y = 0; y < Pixels().Height; ++y)
            for (int32_t x = 0; x < Pixels().Width; ++x) {
                // On the 32 by 24 image the sum reaches 18836452 at the far corner, past 24 bits,
                // so the mask wraps it.
                Pixels().SetPixel(x, y, uint32_t(x * 0x070503 + y * 0x030911) & 0xFFFFFF);
                // Alpha runs from 1 at the origin to 31 * 7 + 23 + 1 = 241, so no pixel is fully
                // transparent or fully opaque.
                Pixels().AlphaPlane->SetPixel(x, y, uint32_t(x * 7 + y + 1));
            }
        Layer().SetAlphaOn(true);
        Stack().Refresh();
    }
    // Colour and alpha alternate row by row, so pixel (x, y) sits at index 2 * (y * Width + x).
    // The alpha plane must exist.
    std::vector<uint32_t> Snapshot() {
        std::vector<uint32_t> all;
        for (int32_t y = 0; y < Pixels().Height; ++y)
            for (int32_t x = 0; x < Pixels().Width; ++x) {
                all.push_back(Pixels().GetPixel(x, y));
                all.push_back(Pixels().AlphaPlane->GetPixel(x, y));
            }
        return all;
    }
    // Answers the command's dialog after changing something that shows in the pixels.
    void Answer(TActionId id, bool accept) {
        if (id == TActionId::actColBright)
            test::WhenModal<TFormBright>([accept](TFormBright& form) {
                form.ScrollBright->setValue(-120);
                // The preview is run by hand so that the change is applied before the answer;
                // otherwise Cancel might have nothing to restore.
                form.PreviewTick();
                accept ? form.accept() : form.reject();
            });
        else
            test::WhenModal<TFormEffect>([accept](TFormEffect& form) {
                form.SelectEffect(efEmboss);
                accept ? form.accept() : form.reject();
            });
    }
};

TEST_F(ImageAdjustCommand, CancelRestoresEveryBitAndLeavesTheHistory) {
    for (TActionId id : {TActionId::actColBright, TActionId::actImgFilter})
        for (bool selected : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(id) << (selected ? " selected" : ""));
            Stack().SetSelectionActive(false);
            if (selected) Stack().Selection->SelectRect(Bounds(4, 4, 9, 7));
            Form->ActionListUpdate();
            // Taken after the selection is made, so only the command itself can cause a
            // difference.
            const std::vector<uint32_t> pixels = Snapshot();
            // Both are kept because a step added and then undone would restore the cursor but not
            // the count.
            const int32_t steps = History(), cursor = Window->Document()->HistoryCursor;
            Answer(id, false);
            ASSERT_TRUE(Run(id));
            EXPECT_EQ(Snapshot(), pixels);
            EXPECT_EQ(History(), steps);
            EXPECT_EQ(Window->Document()->HistoryCursor, cursor);
            EXPECT_FALSE(Stack().HasTemporaryLayer());
        }
}

TEST_F(ImageAdjustCommand, OkIsOneStepThatUndoes) {
    for (TActionId id : {TActionId::actColBright, TActionId::actImgFilter}) {
        SCOPED_TRACE(int(id));
        Form->ActionListUpdate();
        const std::vector<uint32_t> pixels = Snapshot();
        const int32_t cursor = Window->Document()->HistoryCursor;
        Answer(id, true);
        ASSERT_TRUE(Run(id));
        EXPECT_NE(Snapshot(), pixels);
        EXPECT_EQ(Window->Document()->HistoryCursor, cursor + 1);
        Form->ActionListUpdate();
        ASSERT_TRUE(Run(TActionId::actEditUndo));
        // Undo also gives the second command the same starting pixels.
        EXPECT_EQ(Snapshot(), pixels);
    }
}

// A selection lifted from every layer floats once per layer: Adjust Colors is offered and reaches every
// float, and Cancel puts each one back.
TEST_F(ImageAdjustCommand, AdjustColorsReachesEveryFloat) {
    // Adding a layer must not open a dialog here, as no handler is waiting to close it.
    AppSettings.LayerNoDialog = true;
    ASSERT_TRUE(Run(TActionId::actLayerAdd));
    for (int32_t i = 0; i < 2; ++i) {
        Stack().GetRealLayer(i)->GetSurface()->FillRect(Bounds(0, 0, 32, 24), 0x808080);
        Stack().GetRealLayer(i)->GetSurface()->FreeAlpha();
    }
    Stack().Refresh();
    Stack().Selection->SelectRect(Bounds(4, 4, 9, 7));
    Form->ActionListUpdate();
    ASSERT_TRUE(Run(TActionId::actEditSelAllLayer));
    ASSERT_GE(Stack().FloatIndex(1), 0);
    // The same pointers are checked in both passes, so the floats must survive each dialog.
    std::vector<TCustomLayer*> floats;
    for (int32_t i = 0; i < Stack().Count(); ++i)
        if (Stack().GetLayer(i)->Temporary) floats.push_back(Stack().GetLayer(i));
    ASSERT_EQ(floats.size(), 2u);
    Form->ActionListUpdate();
    EXPECT_TRUE(Form->Action(TActionId::actColBright)->isEnabled());

    // Cancel goes first because its check needs the untouched grey, which OK then darkens.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        Answer(TActionId::actColBright, accept);
        ASSERT_TRUE(Run(TActionId::actColBright));
        for (TCustomLayer* layer : floats) {
            // The position is within the float's own surface, well inside the 9 by 7 block.
            const uint32_t pixel = layer->GetSurface()->GetPixel(2, 2);
            if (accept)
                EXPECT_LT(pixel & 0xFF, 0x80u);
            else
                EXPECT_EQ(pixel, 0x808080u);
        }
    }
    EXPECT_TRUE(Stack().FloatModified);
}

} // namespace
} // namespace vell
