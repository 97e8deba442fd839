/*
 * Checks the scroll dialog's slider ranges against the image size, then its live preview. Moving a
 * slider scrolls the target surface at once, accepting keeps the pixels and hands back the offset,
 * and rejecting puts the pixels back and leaves the offset at 0.
 */
#include "editor/dialogs/FormScroll.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

class FormScrollTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormScrollTest, RangesFollowTheImageSize) {
    TFormScroll form;
    TScrollParams params;
    params.ImageWidth = 1;
    params.ImageHeight = 7;
    // Each range is the size less one, both ways: width 1 leaves only 0, height 7 gives -6 to 6.
    form.SetParams(params);
    EXPECT_EQ(form.ScrollX->minimum(), 0);
    EXPECT_EQ(form.ScrollX->maximum(), 0);
    EXPECT_EQ(form.ScrollY->minimum(), -6);
    EXPECT_EQ(form.ScrollY->maximum(), 6);
}

TEST_F(FormScrollTest, PreviewMovesByTheChangeAndCancelRestores) {
    TDIBSurface image;
    image.SetSwappable(false);
    image.SetSize(8, 1, 8);
    for (int32_t x = 0; x < 8; ++x)
        image.SetPixel(x, 0, uint32_t(x));
    // Cancel runs first because both passes share the image, and the accepted pass leaves it
    // scrolled.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        TScrollParams params;
        params.ImageWidth = 8;
        params.ImageHeight = 1;
        params.Targets = {&image};
        int calls = 0;
        test::WhenModal<TFormScroll>([&image, accept](TFormScroll& form) {
            form.ScrollX->setValue(5);
            form.ScrollX->setValue(3);
            // Scrolled by 3 in all, not 5 + 3.
            EXPECT_EQ(image.GetPixel(3, 0), 0u);
            EXPECT_EQ(form.LabelX->text(), QStringLiteral("X: 3"));
            accept ? form.accept() : form.reject();
        });
        EXPECT_EQ(ExecuteFormScroll(nullptr, params, [&calls] { ++calls; }), accept);
        EXPECT_GE(calls, 2);
        // The row wraps: moved right by 3, x = 0 takes the value from (0 - 3) mod 8 = 5.
        EXPECT_EQ(image.GetPixel(0, 0), accept ? 5u : 0u);
        EXPECT_EQ(params.OffsetX, accept ? 3 : 0);
    }
}

} // namespace
} // namespace vell
