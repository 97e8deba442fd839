/*
 * Checks the layer properties dialog together with the two pickers it opens: the pop-up that takes
 * a pixel from an image and the palette entry dialog. A transparent colour is an index at 8 bits
 * and below, a raw value in the pixel format above that, and -1 for none, while swatches hold
 * $00BBGGRR. The fixture's Params sends each reported change into Changes, so tests can tell a
 * user's edit from values merely set. Surfaces are passed as bare pointers and have to outlive the
 * form using them.
 */
#include "editor/dialogs/FormLayerProp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <vector>

#include "../../support/Eventually.h"
#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/FormSelPal.h"
#include "editor/dialogs/PickFromImage.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"
#include "widgets/ColorShape.h"
#include "widgets/PaletBox.h"

namespace vell {
namespace {

// Red, green and blue run differently, so a wrong index or swapped channels show up as a wrong
// colour. Entry 7 is red 7, green 248, blue 3.
TColorTable Ramp() {
    TColorTable table{};
    for (int32_t i = 0; i < 256; ++i)
        table[size_t(i)] = MakeRGBQuad(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
    return table;
}

// The colour of Ramp's entry i as a swatch reports it, with red in the low byte: entry 7 gives
// $03F807. Must be kept in step with Ramp.
int32_t RampColor(int32_t i) {
    return i | (255 - i) << 8 | (i / 2) << 16;
}

// A 4 x 3 surface of depth whose pixel (x, y) is base + x + 4 * y.
std::unique_ptr<TDIBSurface> Source(int32_t depth, uint32_t base) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(4, 3, depth);
    // Above 8 bits the pixels hold the colours themselves, so only the indexed depths get a table.
    if (depth <= 8) {
        s->ColorTable = Ramp();
        s->UpdatePalette();
    }
    // The twelve values run from base to base + 11 without a repeat, so a picked value names its
    // pixel. The depth must have room for base + 11.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            s->SetPixel(x, y, base + uint32_t(x + 4 * y));
    return s;
}

class FormLayerPropTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override {
        // The hook outlives a test, and one test's hook holds a reference to a local variable, so
        // it is taken out here.
        SetChooseColorHook({});
        LangManager.reset();
    }

    // Params whose OnChange records every change.
    TLayerPropParams Params(int32_t depth, TDIBSurface* source = nullptr) {
        TLayerPropParams p;
        p.BitCount = depth;
        p.Palette = Ramp();
        p.PickSource = source;
        p.Name = "Layer1";
        // Holds the fixture's this, so the form must not outlive the fixture. The copy kept is the
        // state at the time of the report.
        p.OnChange = [this](const TLayerPropParams& now) { Changes.push_back(now); };
        return p;
    }

    std::vector<TLayerPropParams> Changes;
};

TEST_F(FormLayerPropTest, TransparentColourIsShownFromThePaletteOrTheRawFormat) {
    auto source15 = Source(15, 0);
    // Value goes in and must come back unchanged; Swatch is the colour shown for it and is not
    // looked at when Value is negative.
    struct Case {
        int32_t Depth;
        TDIBSurface* PickSource;
        int32_t Value;
        int32_t Swatch;
    };
    // With 16 bits $7FFF splits 5-6-5 into red 15, green 63 and blue 31, so green and blue are
    // full: $FFFF7B. Read as 15 bits it is 31 in each channel, which is white. The 24-bit $123456
    // has red $12, which moves to the low byte of the swatch: $563412.
    const Case cases[] = {
        {8, nullptr, -1, -1},
        // Indexed beyond the palette: entry 255 shows, the value itself comes back.
        {8, nullptr, 300, RampColor(255)},
        {4, nullptr, 7, RampColor(7)},
        // Raw values: the 5- and 6-bit channels widened by repeating their top bits (red 15 gives $7B), in
        // the depth's format...
        {16, nullptr, 0x7FFF, 0xFFFF7B},
        {24, nullptr, 0x123456, 0x563412},
        // ... or in the pick source's.
        {16, source15.get(), 0x7FFF, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        TFormLayerProp form;
        TLayerPropParams p = Params(c.Depth, c.PickSource);
        p.TransparentColor = c.Value;
        form.SetParams(p);
        const bool on = c.Value >= 0;
        EXPECT_EQ(form.findChild<QCheckBox*>("CheckTrans")->isChecked(), on) << c.Value;
        // The forms are never shown, so isHidden is used: it tells whether the widget itself was
        // hidden, not whether it is on screen.
        EXPECT_EQ(form.findChild<TColorShape*>("ShapeTrans")->isHidden(), !on) << c.Value;
        EXPECT_EQ(form.findChild<QToolButton*>("btnPick")->isHidden(), !on) << c.Value;
        if (on) {
            EXPECT_EQ(form.findChild<TColorShape*>("ShapeTrans")->GetColor(), c.Swatch) << c.Value;
        }
        // The limit to entry 255 is for display alone: 300 still comes back as 300.
        EXPECT_EQ(form.GetParams().TransparentColor, c.Value);
    }
    // Filling the form through SetParams is not an edit and reports nothing.
    EXPECT_TRUE(Changes.empty());
}

TEST_F(FormLayerPropTest, CheckingTheBoxTakesTheSourcesTopLeftPixel) {
    auto indexed = Source(8, 7);
    auto deep = Source(32, 0xAB123450);
    // The 32-bit pixel loses its top byte: $AB123450 gives $123450. Kept whole it would be
    // negative as an int32_t, and negative values stand for no transparent colour.
    const struct {
        TDIBSurface* Source;
        int32_t Expected;
    } cases[] = {{indexed.get(), 7}, {deep.get(), 0x123450}, {nullptr, 0}};
    for (const auto& c : cases) {
        Changes.clear();
        TFormLayerProp form;
        // The form's depth follows the source, so the pixel value needs no conversion. Without a
        // source the depth is 24 and the box starts from 0.
        form.SetParams(Params(c.Source != nullptr ? c.Source->BitCount : 24, c.Source));
        form.show();
        auto* check = form.findChild<QCheckBox*>("CheckTrans");
        EXPECT_EQ(form.GetTransparentColor(), -1);
        QTest::mouseClick(check, Qt::LeftButton);
        EXPECT_EQ(form.GetTransparentColor(), c.Expected);
        EXPECT_FALSE(form.findChild<TColorShape*>("ShapeTrans")->isHidden());
        // With no image to pick from the button appears but stays disabled.
        EXPECT_EQ(form.findChild<QToolButton*>("btnPick")->isEnabled(), c.Source != nullptr);
        QTest::mouseClick(check, Qt::LeftButton);
        EXPECT_EQ(form.GetTransparentColor(), -1);
        // One report for each click, and none from SetParams or show.
        ASSERT_EQ(Changes.size(), 2u);
        EXPECT_EQ(Changes[0].TransparentColor, c.Expected);
        EXPECT_EQ(Changes[1].TransparentColor, -1);
    }
}

TEST_F(FormLayerPropTest, OpacityEditAndSliderFollowEachOther) {
    TFormLayerProp form;
    TLayerPropParams p = Params(24);
    p.AlphaBlend = 200;
    form.SetParams(p);
    auto* edit = form.findChild<QSpinBox*>("EditAlpha");
    auto* track = form.findChild<QSlider*>("TrackAlpha");
    auto* perc = form.findChild<QLabel*>("LabelPerc");
    EXPECT_EQ(track->value(), 200);
    EXPECT_TRUE(Changes.empty());

    track->setValue(128);
    EXPECT_EQ(edit->value(), 128);
    // 128 of 255 is 50.196 per cent, shown with one decimal.
    EXPECT_EQ(perc->text(), "50.2%");
    edit->setValue(0);
    EXPECT_EQ(track->value(), 0);
    EXPECT_EQ(perc->text(), "0.0%");
    // The slider and the edit box set each other, yet each change is reported once: the echo in
    // the other control adds no report.
    ASSERT_EQ(Changes.size(), 2u);
    EXPECT_EQ(Changes[0].AlphaBlend, 128);
    EXPECT_EQ(Changes[1].AlphaBlend, 0);

    form.SetAlphaEnabled(false);
    for (const char* name : {"LabelAlpha", "EditAlpha", "TrackAlpha"})
        EXPECT_FALSE(form.findChild<QWidget*>(name)->isEnabled()) << name;
}

TEST_F(FormLayerPropTest, SwatchAsksForAPaletteEntryOrAColour) {
    {
        TFormLayerProp form;
        TLayerPropParams p = Params(4);
        p.TransparentColor = 5;
        form.SetParams(p);
        form.show();
        int32_t shownIndex = -1, shownCount = 0;
        // Set before the click, because the click runs the picker and returns only when it has
        // closed.
        test::WhenModal<TFormSelPal>([&](TFormSelPal& picker) {
            shownIndex = picker.GetItemIndex();
            shownCount = picker.findChild<TPaletBox*>("PaletBox")->GetColorCount();
            picker.SetItemIndex(9);
            picker.accept();
        });
        QTest::mouseClick(form.findChild<TColorShape*>("ShapeTrans"), Qt::LeftButton);
        EXPECT_EQ(shownIndex, 5);
        // The palette passed in has 256 entries, but 4 bits can reach only the first 16, so only
        // these are offered.
        EXPECT_EQ(shownCount, 16);
        EXPECT_EQ(form.GetTransparentColor(), 9);
        EXPECT_EQ(form.findChild<TColorShape*>("ShapeTrans")->GetColor(), RampColor(9));
        ASSERT_EQ(Changes.size(), 1u);
        EXPECT_EQ(Changes[0].TransparentColor, 9);
    }
    // Both halves share the fixture's list, so the first half's report has to go before counting
    // again.
    Changes.clear();
    {
        // 15 bits: pure red is 0x7C00.
        TFormLayerProp form;
        TLayerPropParams p = Params(15);
        p.TransparentColor = 0;
        form.SetParams(p);
        form.show();
        // Neither a colour nor the -1 for none, so the value 0 seen afterwards can only come from
        // the hook.
        int32_t asked = -2;
        // The colour goes in as the current one and comes out as the chosen one, in $00BBGGRR; the
        // result tells whether a choice was made.
        SetChooseColorHook([&asked](int32_t& color) {
            asked = color;
            color = 0x0000FF;
            return true;
        });
        QTest::mouseClick(form.findChild<TColorShape*>("ShapeTrans"), Qt::LeftButton);
        EXPECT_EQ(asked, 0);
        // Red 255 becomes 31 in five bits, and 31 << 10 is $7C00.
        EXPECT_EQ(form.GetTransparentColor(), 0x7C00);
        EXPECT_EQ(form.findChild<TColorShape*>("ShapeTrans")->GetColor(), 0x0000FF);
        ASSERT_EQ(Changes.size(), 1u);
        // Now the choice is cancelled: the value stays and nothing more is reported.
        SetChooseColorHook([](int32_t&) { return false; });
        QTest::mouseClick(form.findChild<TColorShape*>("ShapeTrans"), Qt::LeftButton);
        EXPECT_EQ(form.GetTransparentColor(), 0x7C00);
        EXPECT_EQ(Changes.size(), 1u);
    }
}

TEST_F(FormLayerPropTest, OkGivesTheValuesBackAndCancelOnlyTheZoom) {
    TLayerPropParams p = Params(24);
    p.TransparentColor = 0x010203;
    p.AlphaBlend = 40;
    test::WhenModal<TFormLayerProp>([](TFormLayerProp& form) {
        form.findChild<QLineEdit*>("EditName")->setText("Sky");
        form.findChild<QSlider*>("TrackAlpha")->setValue(90);
        form.accept();
    });
    // The transparent colour was not touched in the dialog and has to come through as it was
    // given.
    ASSERT_TRUE(ExecuteFormLayerProp(nullptr, p));
    EXPECT_EQ(p.Name, "Sky");
    EXPECT_EQ(p.AlphaBlend, 90);
    EXPECT_EQ(p.TransparentColor, 0x010203);

    // A stored zoom not in the list opens the pop-up at x1, which is kept even on Cancel.
    auto source = Source(24, 0);
    p.PickSource = source.get();
    p.PickZoom = 3;
    int32_t openedAt = 0;
    test::WhenModal<TFormLayerProp>([&openedAt](TFormLayerProp& form) {
        form.findChild<QLineEdit*>("EditName")->setText("Ground");
        // The pop-up is opened and closed while the dialog is still running, as opening it is what
        // settles the zoom.
        form.Picker()->Open();
        openedAt = form.Picker()->ComboZoom()->currentIndex();
        form.Picker()->Close();
        form.reject();
    });
    EXPECT_FALSE(ExecuteFormLayerProp(nullptr, p));
    EXPECT_EQ(openedAt, 0);
    // Zoom 3 was replaced by 1 although the dialog was cancelled; the name typed in the same run
    // is lost, and Sky from the first run remains.
    EXPECT_EQ(p.PickZoom, 1);
    EXPECT_EQ(p.Name, "Sky");
}

TEST_F(FormLayerPropTest, PopupPicksThePixelUnderTheCursorAtTheChosenZoom) {
    auto source = Source(8, 20);
    TFormLayerProp form;
    TLayerPropParams p = Params(8, source.get());
    p.TransparentColor = 0;
    p.PickZoom = 4;
    form.SetParams(p);
    form.show();
    TPickFromImage* picker = form.Picker();
    auto* button = form.findChild<QToolButton*>("btnPick");

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(picker->IsPopped());
    EXPECT_TRUE(button->isChecked());
    TDXPaintBox* image = picker->Image();
    // 4 x 3 pixels at x4.
    EXPECT_EQ(image->size(), QSize(16, 12));
    // (9, 5) at x4 is pixel (2, 1): index 20 + 6, its colour from the image's palette.
    QTest::mouseMove(image, QPoint(9, 5));
    // Moving over the image only previews the colour in the swatch; the click below is what sets
    // the value.
    EXPECT_EQ(picker->Swatch()->GetColor(), RampColor(26));
    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(9, 5));
    EXPECT_EQ(form.GetTransparentColor(), 26);
    ASSERT_EQ(Changes.size(), 1u);
    EXPECT_EQ(Changes[0].TransparentColor, 26);
    // The pick closes the pop-up and releases the button through the event loop, so both are
    // waited for.
    EXPECT_TRUE(test::Eventually([&] { return !picker->IsPopped() && !button->isChecked(); }, 2000));

    // x8 from the list; a right click beside the image closes without picking.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(picker->IsPopped());
    // Sent by hand because activated comes only from a user's choice, not from setting the index
    // in code. Entry 3 of the list is x8.
    emit picker->ComboZoom()->activated(3);
    EXPECT_EQ(picker->GetZoom(), 8);
    EXPECT_EQ(image->size(), QSize(32, 24));
    // The image ends at 32 x 24, so (100, 100) is on the empty area around it.
    QTest::mouseClick(picker->ScrollBox()->viewport(), Qt::RightButton, {}, QPoint(100, 100));
    EXPECT_FALSE(picker->IsPopped());
    EXPECT_TRUE(test::Eventually([&] { return !button->isChecked(); }, 2000));
    EXPECT_EQ(form.GetTransparentColor(), 26);
    // The zoom chosen in the pop-up comes back with the form's values, though nothing was picked
    // at it.
    EXPECT_EQ(form.GetParams().PickZoom, 8);
}

class FormSelPalTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormSelPalTest, SelectionStaysInsideTheColourCount) {
    TFormSelPal form;
    form.SetPalette(Ramp());
    form.SetColorCount(16);
    form.SetItemIndex(9);
    EXPECT_EQ(form.GetItemIndex(), 9);
    // 255 is a valid palette entry, but the colour count is 16, so it is refused like 16 and -1
    // and the selection stays at 9.
    for (int32_t outside : {16, -1, 255}) {
        form.SetItemIndex(outside);
        EXPECT_EQ(form.GetItemIndex(), 9) << outside;
    }
    // Palette value $00RRGGBB of entry 9: red 9, green 246, blue 4.
    EXPECT_EQ(form.GetSelectedColor(), 0x09F604);
    // Colour values are $00BBGGRR; only the first 16 entries are candidates.
    EXPECT_EQ(form.NearestIndex(0x06F30C), 12);
    // This is exactly entry 255, which lies past the count. Among entries 0 to 15 red rises and
    // green falls with the index, so 15 comes closest.
    EXPECT_EQ(form.NearestIndex(0x7F00FF), 15);
}

TEST_F(FormSelPalTest, ClickedCellComesOutOnOkAndNothingOnClose) {
    TSelPalParams params;
    params.Palette = Ramp();
    params.ColorCount = 256;
    params.ItemIndex = 3;
    params.Caption = "Pick";
    QString title;
    test::WhenModal<TFormSelPal>([&title](TFormSelPal& form) {
        title = form.windowTitle();
        auto* box = form.findChild<TPaletBox*>("PaletBox");
        // The cell size is read from the box, so the click lands in the middle of the cell at
        // whatever size it has. Sixteen cells make a row, so row 2, column 5 is 2 * 16 + 5 = 37.
        const int32_t tip = box->GetTipSize();
        // Row 2, column 5 (the grid line comes first).
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(1 + tip * 5 + tip / 2, 1 + tip * 2 + tip / 2));
        QTest::mouseClick(form.findChild<QPushButton*>("BtnOk"), Qt::LeftButton);
    });
    ASSERT_TRUE(ExecuteFormSelPal(nullptr, params));
    EXPECT_EQ(params.ItemIndex, 37);
    EXPECT_EQ(title, "Pick");

    test::WhenModal<TFormSelPal>([](TFormSelPal& form) {
        // Selecting an entry is not enough: closing the window counts as cancel, and 37 from the
        // first run stays.
        form.findChild<TPaletBox*>("PaletBox")->SetItemIndex(100);
        form.close();
    });
    EXPECT_FALSE(ExecuteFormSelPal(nullptr, params));
    EXPECT_EQ(params.ItemIndex, 37);
}

} // namespace
} // namespace vell
