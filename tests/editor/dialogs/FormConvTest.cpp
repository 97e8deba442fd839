// The depth dialog: what each type offers, how the colour count and dither follow the depth, when OK
// makes sense, and the values remembered from the last OK.
#include "editor/dialogs/FormConv.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormConvTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        // Remembered is static and outlives each dialog, so an OK in one test would otherwise
        // change the starting values of the next.
        TFormConv::Remembered = {};
    }
    void TearDown() override {
        TFormConv::Remembered = {};
        LangManager.reset();
    }
    // Buttons are found by object name, so depth 8 gives "Radio8". A depth without a button gives
    // null, which the callers would dereference.
    static QRadioButton* Format(TFormConv& form, int32_t depth) {
        return form.findChild<QRadioButton*>(QString("Radio%1").arg(depth));
    }
};

TEST_F(FormConvTest, FirstUseOnA24BitImageOffersTypeAAt8BitsWith256Colours) {
    TFormConv form;
    form.SetCurrentBitCount(24);
    EXPECT_EQ(form.GetConversionType(), 0);
    EXPECT_EQ(form.GetBitCount(), 8);
    EXPECT_EQ(form.GetColorCount(), 256);
    EXPECT_TRUE(form.EditCol->isEnabled());
    EXPECT_FALSE(form.GetDither());
    EXPECT_TRUE(form.CheckDither->isEnabled());
    EXPECT_TRUE(form.BtnOk->isEnabled());
}

TEST_F(FormConvTest, DepthRulesForCountAndDither) {
    TFormConv form;
    form.SetCurrentBitCount(24);
    // Going from 8 to 4 bits lowers the maximum to 16, and the count of 256 comes down with it.
    Format(form, 4)->setChecked(true);
    EXPECT_EQ(form.GetColorCount(), 16);
    EXPECT_EQ(form.EditCol->maximum(), 16);
    form.CheckDither->setChecked(true);
    EXPECT_TRUE(form.GetDither());

    // At 1 bit the count box is disabled and GetColorCount reports 256, not the 16 held a moment
    // ago. Dither stays available and keeps its tick.
    Format(form, 1)->setChecked(true);
    EXPECT_FALSE(form.EditCol->isEnabled());
    EXPECT_EQ(form.GetColorCount(), 256);
    EXPECT_TRUE(form.GetDither());

    Format(form, 16)->setChecked(true);
    EXPECT_TRUE(form.GetDither());
    // Dither was still on at 16 bits; at 24 bits GetDither reports false as well as the box being
    // disabled.
    Format(form, 24)->setChecked(true);
    EXPECT_FALSE(form.CheckDither->isEnabled());
    EXPECT_FALSE(form.GetDither());
    // The image's own depth again is no conversion.
    EXPECT_FALSE(form.BtnOk->isEnabled());
}

TEST_F(FormConvTest, TypesBToDOfferOnly8Bits) {
    TFormConv form;
    form.SetCurrentBitCount(4);
    Format(form, 4)->setChecked(true);
    // Type A reducing a 4-bit image to fewer colours is a conversion.
    EXPECT_TRUE(form.BtnOk->isEnabled());
    // Switching the type moves the depth from 4 to 8 by itself. The form is never shown, so
    // isVisible would be false for every button; isHidden tells which ones were hidden explicitly.
    form.RadioType[1]->setChecked(true);
    EXPECT_EQ(form.GetBitCount(), 8);
    EXPECT_TRUE(Format(form, 8)->isChecked());
    EXPECT_TRUE(Format(form, 4)->isHidden());
    EXPECT_TRUE(Format(form, 24)->isHidden());
    // The count is asked of every type.
    EXPECT_TRUE(form.EditCol->isEnabled());
    form.EditCol->setValue(16);
    EXPECT_EQ(form.GetColorCount(), 16);
    EXPECT_EQ(form.GetConversionType(), 1);
}

TEST_F(FormConvTest, OkOnTheSameDepthOnlyForATypeAReduction) {
    TFormConv form;
    form.SetCurrentBitCount(8);
    EXPECT_EQ(form.GetBitCount(), 8);
    EXPECT_TRUE(form.BtnOk->isEnabled());
    // This type offers only 8 bits, which the image already has, so nothing would be converted.
    // Back on type 0 with 16 bits the depth differs and OK returns.
    form.RadioType[2]->setChecked(true);
    EXPECT_FALSE(form.BtnOk->isEnabled());
    form.RadioType[0]->setChecked(true);
    Format(form, 16)->setChecked(true);
    EXPECT_TRUE(form.BtnOk->isEnabled());
}

TEST_F(FormConvTest, A32BitImageHasNoFormatItemAndStartsFromTheRememberedDepth) {
    TFormConv form;
    form.SetCurrentBitCount(32);
    // No button matches 32, so the depth comes from the freshly reset Remembered, which gives 8.
    EXPECT_EQ(form.GetBitCount(), 8);
    EXPECT_TRUE(form.BtnOk->isEnabled());
}

TEST_F(FormConvTest, OkRemembersTheValuesForTheNextDialog) {
    TConvParams params;
    test::WhenModal<TFormConv>([](TFormConv& form) {
        // The depth is picked before the count because it changes the count's maximum; 10 fits
        // below the 16 allowed at 4 bits.
        form.findChild<QRadioButton*>("Radio4")->setChecked(true);
        form.EditCol->setValue(10);
        form.CheckDither->setChecked(true);
        form.BtnOk->click();
    });
    ASSERT_TRUE(ExecuteFormConv(nullptr, 24, params));
    EXPECT_EQ(params.BitCount, 4);
    EXPECT_EQ(params.ColorCount, 10);
    EXPECT_TRUE(params.Dither);
    EXPECT_EQ(params.ConversionType, 0);

    // A new dialog on the same 24-bit image starts at 4 bits, 10 colours and dither on instead of
    // the first-use 8 bits and 256.
    TFormConv next;
    next.SetCurrentBitCount(24);
    EXPECT_EQ(next.GetParams().BitCount, 4);
    EXPECT_EQ(next.GetColorCount(), 10);
    EXPECT_TRUE(next.GetDither());

    // Cancel leaves them.
    test::WhenModal<TFormConv>([](TFormConv& form) {
        form.RadioType[3]->setChecked(true);
        form.reject();
    });
    EXPECT_FALSE(ExecuteFormConv(nullptr, 24, params));
    EXPECT_EQ(TFormConv::Remembered.ConversionType, 0);
}

} // namespace
} // namespace vell
