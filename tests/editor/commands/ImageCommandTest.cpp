// The Image menu's commands on a real main window: turns by 90 degrees that come full circle at every
// depth, flips that carry the alpha plane through undo, a cancelled rotation that touches nothing,
// colour counts, and negative and greyscale on a floating selection.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/SelectLayer.h"
#include "editor/dialogs/FormRotate.h"
#include "editor/dialogs/FormScroll.h"
#include "editor/dialogs/FormSlope.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "raster/ui/DXPaintBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QScrollBar>

namespace vell {
namespace {

class ImageCommand : public test::EditorWithImage {
protected:
    // A pattern of the depth's values, different at every pixel where the depth allows.
    void Pattern(int32_t depth) {
        const uint32_t mask = depth >= 24 ? 0xFFFFFFu : depth == 16 ? 0xFFFFu : (1u << depth) - 1;
        for (int32_t y = 0; y < Pixels().Height; ++y)
            for (int32_t x = 0; x < Pixels().Width; ++x)
                Pixels().SetPixel(x, y, uint32_t(x * 37 + y * 1031 + x * y) & mask);
        Stack().Refresh();
    }
    void AddAlpha() {
        Pixels().CreateAlpha();
        for (int32_t y = 0; y < Pixels().Height; ++y)
            for (int32_t x = 0; x < Pixels().Width; ++x)
                Pixels().AlphaPlane->SetPixel(x, y, uint32_t(x * 7 + y));
        Layer().SetAlphaOn(true);
    }
    bool RunNow(TActionId id) {
        Form->ActionListUpdate();
        return Run(id);
    }
};

TEST_F(ImageCommand, FourTurnsBy90DegreesComeFullCircleAtEveryDepth) {
    for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        Window->NewImage(12, 7, depth);
        Pattern(depth);
        const std::vector<uint32_t> before = Snapshot();
        for (double expected : {90.0, 180.0, 270.0, 0.0}) {
            ASSERT_TRUE(RunNow(TActionId::actImgRotate90));
            ASSERT_TRUE(Stack().HasTemporaryLayer());
            EXPECT_EQ(Stack().GetFloatAngle(), expected);
        }
        Stack().SetSelectionActive(false);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(ImageCommand, FlipCarriesTheAlphaPlaneAndUndoFlipsItBack) {
    Pattern(24);
    AddAlpha();
    const std::vector<uint32_t> before = Snapshot();
    const uint32_t leftTop = Pixels().GetPixel(0, 0), alphaLeftTop = Pixels().AlphaPlane->GetPixel(0, 0);
    ASSERT_TRUE(RunNow(TActionId::actImgFlipH));
    EXPECT_EQ(Pixels().GetPixel(31, 0), leftTop);
    EXPECT_EQ(Pixels().AlphaPlane->GetPixel(31, 0), alphaLeftTop);
    ASSERT_TRUE(RunNow(TActionId::actImgFlipV));
    EXPECT_EQ(Pixels().AlphaPlane->GetPixel(31, 23), alphaLeftTop);
    ASSERT_TRUE(RunNow(TActionId::actEditUndo));
    ASSERT_TRUE(RunNow(TActionId::actEditUndo));
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ImageCommand, RotateDialogChangesNothingUntilOk) {
    Pattern(24);
    AddAlpha();
    const std::vector<uint32_t> before = Snapshot();
    const int32_t steps = History();
    test::WhenModal<TFormRotate>([](TFormRotate& form) {
        form.SpinAngle->setValue(30);
        form.CheckAnti->setChecked(true);
        form.reject();
    });
    ASSERT_TRUE(RunNow(TActionId::actImgRotate));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(History(), steps);

    // Half a turn about the centre: the corners change places, as one step.
    Layer().SetAlphaOn(false);
    const uint32_t corner = Pixels().GetPixel(0, 0);
    test::WhenModal<TFormRotate>([](TFormRotate& form) {
        form.SpinAngle->setValue(180);
        form.accept();
    });
    ASSERT_TRUE(RunNow(TActionId::actImgRotate));
    EXPECT_EQ(Pixels().GetPixel(31, 23), corner);
    EXPECT_EQ(History(), steps + 1);
}

// Without a placement (a floating selection, every frame) Center stays checked and cannot be changed,
// the position controls stay off, and the float's turned preview is centred in the box.
TEST_F(ImageCommand, RotateWithoutAPlacementKeepsItCentred) {
    const struct {
        const char* Name;
        TActionId Id;
        bool Select;
    } cases[] = {{"float", TActionId::actImgRotate, true}, {"all frames", TActionId::actFormatRotate, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Window->NewImage(20, 10, 24);
        Fill(Red);
        if (c.Select) Stack().Selection->SelectRect(Bounds(0, 0, 20, 10));
        bool seen = false, checked = false, enabled = true, positionFree = true;
        uint32_t beside = 0, middle = 0;
        test::WhenModal<TFormRotate>(
            [&](TFormRotate& form) {
                form.SpinAngle->setValue(90);
                checked = form.CheckCenter->isChecked();
                enabled = form.CheckCenter->isEnabled();
                positionFree = form.ScrollX->isEnabled() || form.ScrollY->isEnabled();
                // The 200 x 100 preview turned upright is 100 wide: centred it spans columns 50 to 149.
                beside = form.PaintBox->GetDIB().GetPixel(10, 50);
                middle = form.PaintBox->GetDIB().GetPixel(100, 50);
                form.reject();
            },
            &seen);
        ASSERT_TRUE(RunNow(c.Id));
        ASSERT_TRUE(seen);
        EXPECT_TRUE(checked);
        EXPECT_FALSE(enabled);
        EXPECT_FALSE(positionFree);
        if (c.Select) {
            EXPECT_EQ(beside, 0xFFFFFFu);
            EXPECT_EQ(middle, Red);
        }
        Stack().SetSelectionActive(false);
    }
}

TEST_F(ImageCommand, ScrollDialogIsOneStepOnOkAndNothingOnCancel) {
    Pattern(24);
    const std::vector<uint32_t> before = Snapshot();
    const uint32_t origin = Pixels().GetPixel(0, 0);
    const int32_t steps = History();
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        test::WhenModal<TFormScroll>([accept](TFormScroll& form) {
            form.ScrollX->setValue(5);
            form.ScrollX->setValue(3);
            form.ScrollY->setValue(-2);
            accept ? form.accept() : form.reject();
        });
        ASSERT_TRUE(RunNow(TActionId::actImgScroll));
        if (!accept) {
            EXPECT_EQ(Snapshot(), before);
            EXPECT_EQ(History(), steps);
        }
    }
    EXPECT_EQ(Pixels().GetPixel(3, 22), origin);
    EXPECT_EQ(History(), steps + 1);
    ASSERT_TRUE(RunNow(TActionId::actEditUndo));
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ImageCommand, TheScrollDialogMarksTheSelectionOutlineStaleUntilCancel) {
    Pattern(24);
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        Stack().Selection->SelectRect(Bounds(4, 4, 6, 5));
        Stack().SetSelectionActive(true);
        bool staleWhileOpen = false;
        test::WhenModal<TFormScroll>([&](TFormScroll& form) {
            staleWhileOpen = Stack().Selection->OutlineSuspended;
            form.ScrollX->setValue(2);
            accept ? form.accept() : form.reject();
        });
        ASSERT_TRUE(RunNow(TActionId::actImgScroll));
        EXPECT_TRUE(staleWhileOpen);
        // The float's pixels moved inside its mask: the outline is traced from the mask until it goes down.
        EXPECT_EQ(Stack().Selection->OutlineSuspended, accept);
        EXPECT_EQ(Stack().FloatModified, accept);
        Stack().SetSelectionActive(false);
    }
}

// A dialog's live preview changes the layer outside the history: the canvas shows each preview while
// the dialog is up, and what is left after Cancel or OK.
TEST_F(ImageCommand, TheScrollPreviewShowsOnTheCanvasWhileTheDialogIsUp) {
    Pattern(24);
    Window->View().SetZoom(100);
    TDIBSurface& view = Window->View().Canvas()->ViewBuffer;
    auto shown = [&](int32_t x, int32_t y) {
        const QPoint p = Window->View().ImageToClient(TPoint{x, y});
        return view.GetPixel(p.x(), p.y());
    };
    const uint32_t origin = Pixels().GetPixel(0, 0), next = Pixels().GetPixel(1, 0);
    ASSERT_EQ(shown(3, 0), Pixels().GetPixel(3, 0));
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        std::vector<uint32_t> previews;
        test::WhenModal<TFormScroll>([&](TFormScroll& form) {
            for (int32_t x : {3, 2}) {
                form.ScrollX->setValue(x);
                // What the window's event loop delivers to it next: its update.
                QCoreApplication::sendPostedEvents(Window->Widget(), QEvent::MetaCall);
                previews.push_back(shown(x, 0));
            }
            accept ? form.accept() : form.reject();
        });
        ASSERT_TRUE(RunNow(TActionId::actImgScroll));
        EXPECT_EQ(previews, (std::vector<uint32_t>{origin, origin}));
        EXPECT_EQ(shown(2, 0), accept ? origin : Pixels().GetPixel(2, 0));
        EXPECT_EQ(shown(1, 0), accept ? Pixels().GetPixel(1, 0) : next);
    }
}

TEST_F(ImageCommand, SlantIsOneStepOnOkAndNothingOnCancel) {
    Pattern(24);
    const std::vector<uint32_t> before = Snapshot();
    const int32_t steps = History();
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        test::WhenModal<TFormSlope>([accept](TFormSlope& form) {
            form.findChild<QDoubleSpinBox*>("SpinStep")->setValue(2);
            accept ? form.accept() : form.reject();
        });
        ASSERT_TRUE(RunNow(TActionId::actImgSlope));
        EXPECT_EQ(History(), steps + (accept ? 1 : 0));
        EXPECT_EQ(Snapshot() == before, !accept);
    }
    ASSERT_TRUE(RunNow(TActionId::actEditUndo));
    EXPECT_EQ(Snapshot(), before);
}

// Image > Count Colors' message, as the command shows it.
class CountColorsCommand : public ImageCommand {
protected:
    // Line breaks as the language file gives them, whichever they are.
    std::string text(size_t i) {
        std::string t = messages.Messages.at(i).Text;
        t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
        return t;
    }
    static std::string shown(int32_t layer, int32_t frame, int32_t all) {
        return "Colors used:\nLayer: " + std::to_string(layer) + "\nFrame: " + std::to_string(frame) +
               "\nAll frames: " + std::to_string(all);
    }
    test::RecordingMessages messages;
};

TEST_F(CountColorsCommand, ShowsLayerFrameAndDocument) {
    // Frame 1 holds A and B; frame 2 holds C, new unless the depth has no third colour.
    struct TCase {
        int32_t Depth;
        uint32_t A, B, C;
        int32_t All;
    };
    for (const TCase& c :
         {TCase{1, 0, 1, 0, 2}, TCase{4, 3, 9, 1, 3}, TCase{8, 3, 200, 1, 3},
          TCase{24, 0x123456, 0xFEDCBA, 0x010203, 3}, TCase{32, 0x123456, 0xFEDCBA, 0x010203, 3}}) {
        SCOPED_TRACE(c.Depth);
        Window->NewImage(8, 4, c.Depth);
        // Opaque, so the frame shows the layer's colours.
        Layer().SetAlphaOn(false);
        Pixels().FillRect(Pixels().GetBounds(), c.A);
        Pixels().SetPixel(0, 0, c.B);
        Stack().Refresh();
        messages.Messages.clear();
        ASSERT_TRUE(RunNow(TActionId::actImgCountColors));
        ASSERT_EQ(messages.Messages.size(), 1u);
        EXPECT_EQ(text(0), shown(2, 2, 2));
        EXPECT_EQ(messages.Messages[0].Icon, miInformation);

        TFrameList& doc = *Window->Document();
        doc.AddFrame(true);
        TFastLayerList& second = *doc.GetFrameRaw(doc.Count() - 1)->Layers;
        TDIBSurface& pixels = *second.GetRealLayer(0)->GetSurface();
        pixels.FillRect(pixels.GetBounds(), c.C);
        second.Changed = true;
        ASSERT_TRUE(RunNow(TActionId::actImgCountColors));
        ASSERT_EQ(messages.Messages.size(), 2u);
        EXPECT_EQ(text(1), shown(2, 2, c.All));
    }
}

// A pasted block not yet dropped is part of its layer: the layer's figure counts its colours, as it does
// once the block is dropped.
TEST_F(CountColorsCommand, TakesTheFloatingBlockAsPartOfItsLayer) {
    for (int32_t depth : {8, 24}) {
        SCOPED_TRACE(depth);
        const uint32_t ground = depth == 8 ? 3 : 0x123456, block = depth == 8 ? 200 : 0xFEDCBA;
        Window->NewImage(8, 4, depth);
        Layer().SetAlphaOn(false);
        Fill(ground);
        Pixels().SetPixel(0, 0, block);
        Stack().Selection->SelectRect(Bounds(0, 0, 2, 2));
        ASSERT_TRUE(RunNow(TActionId::actEditCopy));
        Stack().SetSelectionActive(false);
        // The layer holds one colour; the block brings the second.
        Fill(ground);
        ASSERT_TRUE(RunNow(TActionId::actEditPaste));
        ASSERT_TRUE(Stack().HasTemporaryLayer());
        messages.Messages.clear();
        ASSERT_TRUE(RunNow(TActionId::actImgCountColors));
        ASSERT_TRUE(RunNow(TActionId::actEditDeselect));
        ASSERT_FALSE(Stack().HasTemporaryLayer());
        ASSERT_TRUE(RunNow(TActionId::actImgCountColors));
        ASSERT_EQ(messages.Messages.size(), 2u);
        EXPECT_EQ(text(0), shown(2, 2, 2)) << "with the block floating";
        EXPECT_EQ(text(1), shown(2, 2, 2)) << "after Deselect";
    }
}

TEST_F(ImageCommand, NegativeAndGreyscaleChangeOnlyTheFloat) {
    struct TCase {
        TActionId Id;
        bool (*Changed)(uint32_t);
    };
    const TCase cases[] = {
        {TActionId::actColNega, [](uint32_t v) { return v == 0x00FFFFu; }},
        {TActionId::actColGray,
         [](uint32_t v) { return v != Red && (v & 0xFF) == (v >> 8 & 0xFF) && (v & 0xFF) == (v >> 16); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Id));
        Fill(Red);
        Stack().Selection->SelectRect(Bounds(4, 4, 6, 5));
        const int32_t cursor = Window->Document()->HistoryCursor;
        ASSERT_TRUE(RunNow(c.Id));
        // The lift is the only step; the float carries the change until it goes down.
        EXPECT_EQ(Window->Document()->HistoryCursor, cursor + 1);
        ASSERT_TRUE(Stack().HasTemporaryLayer());
        EXPECT_TRUE(Stack().FloatModified);
        Stack().SetSelectionActive(false);
        EXPECT_TRUE(c.Changed(Pixels().GetPixel(4, 4))) << std::hex << Pixels().GetPixel(4, 4);
        EXPECT_EQ(Pixels().GetPixel(9, 8), Pixels().GetPixel(4, 4));
        EXPECT_EQ(Pixels().GetPixel(3, 4), Red);
        EXPECT_EQ(Pixels().GetPixel(10, 8), Red);
    }
}

} // namespace
} // namespace vell
