// The Print window by what it hands back: pages of the chosen layout, the image fitted to the
// printable area, sizes typed in millimetres, and the place remembered for the next print.
#include "editor/dialogs/FormPrint.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"

namespace vell {
namespace {

class FormPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        for (int32_t f = 0; f < 10; ++f) {
            TFrame* frame = Doc.AddFrame(false);
            if (f == 0) frame->Layers->SetSize(32, 16, 24);
            frame->Layers->Refresh();
        }
        // Letter-like paper at 100 pixels per inch: every two-decimal inch is a whole pixel.
        Params.Metrics = {850, 1100, 800, 1000, 25, 50, 100, 100};
        Params.Document = &Doc;
    }
    void TearDown() override { LangManager.reset(); }

    template <class T> static T& Child(TFormPrint& form, const char* name) {
        return *form.findChild<T*>(name);
    }
    static void SetCheck(TFormPrint& form, const char* name, bool on) {
        auto& box = Child<QCheckBox>(form, name);
        if (box.isChecked() != on) box.click();
    }

    TFrameList Doc;
    TPrintParams Params;
};

TEST_F(FormPrintTest, LayoutGivesThePagesAndFullPageFitsTheImageCentred) {
    TFormPrint form;
    form.SetParams(Params);
    Child<QRadioButton>(form, "RadioInch").click();
    Child<QSpinBox>(form, "UpDownCol").setValue(3);
    Child<QSpinBox>(form, "UpDownRow").setValue(2);
    EXPECT_TRUE(Child<QLabel>(form, "LabelPg").text().endsWith(" 2"))
        << Child<QLabel>(form, "LabelPg").text().toStdString();
    SetCheck(form, "CheckAspect", true);
    SetCheck(form, "CheckCenter", true);
    SetCheck(form, "CheckFull", true);
    EXPECT_FALSE(Child<QDoubleSpinBox>(form, "spinWidth").isEnabled());
    const TPrintParams out = form.GetParams();
    EXPECT_EQ(out.Range.Columns, 3);
    EXPECT_EQ(out.Range.Rows, 2);
    EXPECT_EQ(out.Range.PageCount(), 2);
    // The 96 x 32 page image scaled by 800 / 96.
    EXPECT_EQ(out.Place.size(), QSize(800, 267));
    EXPECT_EQ(out.Place.left(), 0);
    EXPECT_NEAR(out.Place.top(), (1000 - 267) / 2, 1);

    // Without keeping the aspect, the page is filled.
    SetCheck(form, "CheckAspect", false);
    EXPECT_EQ(form.GetParams().Place, QRect(0, 0, 800, 1000));
}

TEST_F(FormPrintTest, SizesInMillimetresAndThePlaceRemembered) {
    {
        TFormPrint form;
        form.SetParams(Params);
        SetCheck(form, "CheckFull", false);
        SetCheck(form, "CheckAspect", false);
        SetCheck(form, "CheckCenter", false);
        Child<QRadioButton>(form, "RadioMm").click();
        Child<QDoubleSpinBox>(form, "spinWidth").setValue(10);
        Child<QDoubleSpinBox>(form, "SpinHeight").setValue(20);
        EXPECT_EQ(form.GetPrintWidth(), 39);
        EXPECT_EQ(form.GetPrintHeight(), 79);
        // Left stops where the image reaches the printable area's edge (within the millimetre's
        // rounding).
        Child<QDoubleSpinBox>(form, "SpinLeft").setValue(1000);
        EXPECT_NEAR(form.GetPrintLeft(), 800 - 39, 1);
        Child<QDoubleSpinBox>(form, "SpinTop").setValue(25.4);
        EXPECT_EQ(form.GetPrintTop(), 100);
        form.reject();
    }
    TFormPrint again;
    again.SetParams(Params);
    EXPECT_TRUE(Child<QRadioButton>(again, "RadioMm").isChecked());
    const TPrintParams out = again.GetParams();
    EXPECT_EQ(out.Place.size(), QSize(39, 79));
    EXPECT_GE(out.Place.left(), 760);
    EXPECT_EQ(out.Place.top(), 100);
    EXPECT_EQ(out.Copies, 1);
    EXPECT_EQ(out.Range.EndFrame, 10);
}

} // namespace
} // namespace vell
