/*
 * Drives the image properties dialog as a bare form, filled with SetParams and read with
 * GetParams, and modally through ExecuteFormProp. Turning the separate palettes of several frames
 * into one brings in a merge method, and OK can refuse it when the colours in use do not fit the
 * depth. ImagePropParamsOf builds the same parameters from a document, including that colour
 * count. Nested dialogs are answered by a WhenModal handler or by the colour hook, so either has
 * to be installed before the click or call that needs it.
 */
#include "editor/dialogs/FormProp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "../../document/FrameTestSupport.h"
#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/FormSelPal.h"
#include "services/Lang.h"

namespace vell {
namespace {

class FormPropTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override {
        // The hook is not a member of the fixture, so without this it would stay set for the tests
        // that run after this one.
        SetChooseColorHook(nullptr);
        LangManager.reset();
    }

    // HasSinglePalette is what the document has and SinglePalette what the user wants. Both get
    // the same value, so the parameters start without a palette change and a test that needs one
    // sets SinglePalette itself.
    static TImagePropParams Document(int32_t bpp, int32_t frames, bool singlePalette, int32_t colorsInUse) {
        TImagePropParams params;
        params.Width = 32;
        params.Height = 16;
        params.Bpp = bpp;
        params.FrameCount = frames;
        params.HasSinglePalette = singlePalette;
        params.SinglePalette = singlePalette;
        params.ColorsInUse = colorsInUse;
        return params;
    }
};

TEST_F(FormPropTest, TheMethodIsAskedOnlyWhenSeparatePalettesOfSeveralFramesBecomeOne) {
    // The method shows only when four conditions hold together: at most 8 bits, more than one
    // frame, separate palettes so far, and the box checked. The first two rows meet them all; each
    // of the other rows breaks exactly one.
    const struct {
        int32_t Bpp, Frames;
        bool Single, Checked, Shown;
    } cases[] = {
        {8, 2, false, true, true},   {4, 3, false, true, true},  {8, 2, false, false, false},
        {24, 2, false, true, false}, {8, 1, false, true, false}, {8, 2, true, true, false},
    };
    for (const auto& c : cases) {
        TFormProp form;
        form.SetParams(Document(c.Bpp, c.Frames, c.Single, 0));
        form.findChild<QCheckBox*>("CheckSyncPal")->setChecked(c.Checked);
        // The form is not shown here, so isVisible would be false in each case. isVisibleTo tells
        // whether the combo would appear together with the form.
        EXPECT_EQ(form.findChild<QComboBox*>("ComboSyncPal")->isVisibleTo(&form), c.Shown)
            << c.Bpp << " bpp, " << c.Frames << " frames, single " << c.Single << ", checked " << c.Checked;
    }
}

TEST_F(FormPropTest, OkRefusesAMergeOfMoreColoursThanTheDepthHolds) {
    // 8 bits hold 256 colours, so 300 are refused with method 0 but pass with methods 1 and 2. 4
    // bits hold 16: 20 colours are refused, and exactly 16 still fit.
    const struct {
        int32_t Bpp, Frames, Colors, Method;
        bool Accepted;
    } cases[] = {
        {8, 2, 300, 0, false}, {8, 2, 300, 1, true}, {8, 2, 300, 2, true},
        {4, 3, 20, 0, false},  {4, 3, 16, 0, true},
    };
    for (const auto& c : cases) {
        test::RecordingMessages messages;
        TImagePropParams params = Document(c.Bpp, c.Frames, false, c.Colors);
        // Document left both flags false; raising only this one makes the request a merge of
        // separate palettes.
        params.SinglePalette = true;
        params.SinglePaletteMode = c.Method;
        bool stillOpen = false;
        test::WhenModal<TFormProp>([&](TFormProp& form) {
            form.accept();
            stillOpen = form.isVisible();
            // A refused accept leaves the dialog open, so it has to be rejected here or
            // ExecuteFormProp would not return.
            if (stillOpen) form.reject();
        });
        const bool accepted = ExecuteFormProp(nullptr, params);
        EXPECT_EQ(accepted, c.Accepted) << c.Colors << " colours, method " << c.Method;
        EXPECT_EQ(stillOpen, !c.Accepted);
        // This has to be an ASSERT: the test must stop here if the warning is absent, because the
        // first message is read next.
        ASSERT_EQ(messages.Messages.size(), c.Accepted ? 0u : 1u);
        if (!c.Accepted) {
            EXPECT_EQ(messages.Messages[0].Icon, miWarning);
        } else {
            EXPECT_EQ(params.SinglePaletteMode, c.Method);
        }
    }

    // Cancel never asks.
    test::RecordingMessages messages;
    TImagePropParams params = Document(8, 2, false, 300);
    params.SinglePalette = true;
    test::WhenModal<TFormProp>([](TFormProp& form) { form.reject(); });
    EXPECT_FALSE(ExecuteFormProp(nullptr, params));
    EXPECT_TRUE(messages.Messages.empty());
}

TEST_F(FormPropTest, TheBackgroundComesFromTheColourDialogOrThePalette) {
    TImagePropParams params = Document(8, 1, true, 0);
    // As $00BBGGRR this is blue 0x11, green 0x22, red 0x33, the very colour of entry 6 below, so
    // the picker should open on index 6.
    params.BackgroundColor = 0x112233;
    params.Palette[5] = TRGBQuad{0x30, 0x20, 0x10, 0};
    params.Palette[6] = TRGBQuad{0x11, 0x22, 0x33, 0};
    QString title;
    int32_t shownIndex = -1;
    // Registered before the click below, which opens the picker and comes back only once it is
    // closed. Choosing entry 5 rather than the offered 6 shows that the background follows the
    // choice.
    test::WhenModal<TFormSelPal>([&](TFormSelPal& picker) {
        title = picker.windowTitle();
        shownIndex = picker.GetItemIndex();
        picker.SetItemIndex(5);
        picker.accept();
    });

    TFormProp form;
    form.SetParams(params);
    auto* palette = form.findChild<QPushButton*>("BtnBGColPal");
    ASSERT_TRUE(palette->isEnabled());
    palette->click();
    EXPECT_EQ(title.toStdString(), LangString("Common", "ColorPalette"));
    // The entry nearest to the background is offered first.
    EXPECT_EQ(shownIndex, 6);
    // The entry is blue, green, red; the colour value $00BBGGRR.
    EXPECT_EQ(form.GetParams().BackgroundColor, 0x302010);

    // Takes the place of the colour dialog: the chosen colour goes out through the reference, and
    // true stands for OK. 0x0000FF is pure red in this byte order.
    SetChooseColorHook([](int32_t& color) {
        color = 0x0000FF;
        return true;
    });
    form.findChild<QPushButton*>("ShapeBGCol")->click();
    form.findChild<QCheckBox*>("CheckNoBG")->setChecked(true);
    const TImagePropParams out = form.GetParams();
    EXPECT_EQ(out.BackgroundColor, 0x0000FF);
    EXPECT_TRUE(out.DisableBottomTransparency);
    EXPECT_TRUE(out.SinglePalette);

    // Deeper than 8 bits there is no palette to choose from; without an image no pick.
    form.SetParams(Document(24, 1, false, 0));
    // The same button was enabled for the 8-bit document, so a second SetParams has to undo the
    // state left by the first.
    EXPECT_FALSE(palette->isEnabled());
    EXPECT_FALSE(form.findChild<QPushButton*>("btnPick")->isEnabled());
}

TEST_F(FormPropTest, TheFactsOfADocumentCountColoursOnlyWhereAMergeNeedsThem) {
    auto doc = test::MakeDocument(2, 6, 3, 8);
    doc->SyncPal = false;
    doc->BGColor = 0x123456;
    doc->NotFillBG = false;
    // Both frames get the same three greys in entries 1 to 3. Frame 0 then uses entries 1 and 2,
    // frame 1 entries 1 and 3, so neither frame alone has the three colours expected below; only
    // counting across the frames gives 3.
    for (int32_t i = 0; i < 2; ++i) {
        for (int32_t entry = 1; entry <= 3; ++entry)
            doc->GetFrameRaw(i)->Layers->SetPaletteEntry(entry, entry * 0x010101);
        test::FillFrame(*doc->GetFrameRaw(i), 1);
        test::LayerOf(*doc->GetFrameRaw(i)).Surface->SetPixel(i, 0, 2 + i);
        doc->GetFrameRaw(i)->Layers->Refresh();
    }
    TImagePropParams params = ImagePropParamsOf(*doc, "/tmp/a.vel");
    EXPECT_EQ(params.Path, "/tmp/a.vel");
    EXPECT_EQ(params.Width, 6);
    EXPECT_EQ(params.Height, 3);
    EXPECT_EQ(params.Bpp, 8);
    EXPECT_EQ(params.FrameCount, 2);
    EXPECT_FALSE(params.HasSinglePalette);
    EXPECT_EQ(params.ColorsInUse, 3);
    EXPECT_EQ(params.BackgroundColor, 0x123456);
    EXPECT_FALSE(params.DisableBottomTransparency);

    // The pixels are unchanged, but with a shared palette there is nothing to merge, so the count
    // stays at 0.
    doc->SyncPal = true;
    params = ImagePropParamsOf(*doc, {});
    EXPECT_TRUE(params.SinglePalette);
    EXPECT_EQ(params.ColorsInUse, 0);

    TFormProp form;
    form.SetParams(ImagePropParamsOf(*doc, "/tmp/a.vel"));
    // The duration is taken from the document, so the check covers the format with three decimals
    // and not a particular frame delay.
    EXPECT_EQ(form.findChild<QLabel*>("LabelFrame")->text().toStdString(),
              "2 Frames  (" + QString::number(doc->GetTotalSeconds(), 'f', 3).toStdString() + " sec.)");
}

} // namespace
} // namespace vell
