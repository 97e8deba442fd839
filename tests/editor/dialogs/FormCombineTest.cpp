/*
 * Feeds parameter sets to the layer-combining dialog through SetParams and reads the answer with
 * GetParams, checking that the title follows the kind of merge and that alpha is returned only
 * where it is available.
 */
#include "editor/dialogs/FormCombine.h"

#include <gtest/gtest.h>

#include <QCheckBox>

#include "../EditorTestSupport.h"

namespace vell {
namespace {

class FormCombineTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormCombineTest, MakeAlphaIsNeverAskedForWhereItCannotBeHad) {
    TFormCombine form;
    EXPECT_EQ(form.windowTitle(), "Combine Layers");
    EXPECT_TRUE(form.GetParams().DeleteOriginals);

    // A layer with alpha below 9 bits per pixel: greyed and unchecked.
    form.SetParams({true, true, true, false});
    EXPECT_EQ(form.windowTitle(), "Combine with Layer Below");
    auto* alpha = form.findChild<QCheckBox*>("CheckAlpha");
    EXPECT_FALSE(alpha->isEnabled());
    EXPECT_FALSE(alpha->isChecked());
    EXPECT_FALSE(form.GetParams().MakeAlpha);

    form.SetParams({false, true, true, true});
    EXPECT_TRUE(form.GetParams().MakeAlpha);
    form.findChild<QCheckBox*>("CheckDelete")->click();
    // A click on a disabled box does nothing, so the change to false also shows that the second
    // SetParams enabled the box again.
    alpha->click();
    const TCombineParams out = form.GetParams();
    EXPECT_FALSE(out.DeleteOriginals);
    EXPECT_FALSE(out.MakeAlpha);
}

} // namespace
} // namespace vell
