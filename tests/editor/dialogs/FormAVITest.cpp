/*
 * Drives the AVI range dialog by its child controls, looked up by object name, and checks what
 * GetParams reports afterwards. SetParams loads a frame range first; moving a slider or spin box
 * then updates its partner, the OK button and the result. The preview is stepped by calling
 * TimerTimer directly, so the checks do not wait for a clock.
 */
#include "editor/dialogs/FormAVI.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"

namespace vell {
namespace {

class FormAVITest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    // Runs after the test body, so the forms declared there are already destroyed when the
    // language manager goes.
    void TearDown() override { LangManager.reset(); }

    static TAviRangeParams Range(int32_t first, int32_t last, bool single = false) {
        TAviRangeParams params;
        params.FirstFrame = first;
        params.LastFrame = last;
        params.SingleFrame = single;
        return params;
    }
};

TEST_F(FormAVITest, TickFrequencyIsATwentiethOfTheRange) {
    // The interval is the span divided by 20, rounded down and at least 1: 400 / 20 = 20, 399 / 20
    // gives 19, and 4 / 20 gives 0, raised to 1. Counting frames instead of the span would turn
    // 399 into 20.
    const struct {
        int32_t Last;
        int Ticks;
    } cases[] = {{4, 1}, {400, 20}, {399, 19}};
    for (const auto& c : cases) {
        TFormAVIDialog form;
        form.SetParams(Range(0, c.Last));
        for (const char* name : {"TrackSt", "TrackEd"}) {
            auto* track = form.findChild<QSlider*>(name);
            EXPECT_EQ(track->tickInterval(), c.Ticks) << c.Last;
            EXPECT_EQ(track->pageStep(), c.Ticks) << c.Last;
        }
        EXPECT_EQ(form.GetParams().StartFrame, 0);
        EXPECT_EQ(form.GetParams().EndFrame, c.Last);
    }
}

TEST_F(FormAVITest, RangeComesOutAsChosenAndOkNeedsEndAfterStart) {
    TFormAVIDialog form;
    form.SetParams(Range(5, 50));
    auto* ok = form.findChild<QPushButton*>("BtnOk");
    auto* spinSt = form.findChild<QSpinBox*>("SpinSt");
    auto* trackEd = form.findChild<QSlider*>("TrackEd");
    spinSt->setValue(20);
    EXPECT_EQ(form.findChild<QSlider*>("TrackSt")->value(), 20);
    trackEd->setValue(30);
    EXPECT_EQ(form.findChild<QSpinBox*>("SpinEd")->value(), 30);
    EXPECT_TRUE(ok->isEnabled());
    trackEd->setValue(19);
    EXPECT_FALSE(ok->isEnabled());
    // Equal ends are accepted, giving a range of one frame; 19 against a start of 20 was refused.
    trackEd->setValue(20);
    EXPECT_TRUE(ok->isEnabled());
    form.findChild<QSpinBox*>("SpinRate")->setValue(0);
    const TAviRangeParams out = form.GetParams();
    EXPECT_EQ(out.StartFrame, 20);
    EXPECT_EQ(out.EndFrame, 20);
    // The smallest rate: a factor of 0.01, never 0.
    EXPECT_EQ(out.RatePercent, 1);
}

TEST_F(FormAVITest, OneFrameModeReportsTheStartWhateverTheEndShows) {
    TFormAVIDialog form;
    form.SetParams(Range(0, 10, true));
    form.findChild<QSlider*>("TrackSt")->setValue(7);
    EXPECT_FALSE(form.findChild<QSlider*>("TrackEd")->isEnabled());
    EXPECT_FALSE(form.findChild<QSpinBox*>("SpinRate")->isEnabled());
    EXPECT_TRUE(form.findChild<QPushButton*>("BtnOk")->isEnabled());
    // The end follows the start, 7, although the range given ran to 10.
    EXPECT_EQ(form.GetParams().EndFrame, 7);
}

TEST_F(FormAVITest, PreviewShowsTheFrameUnderTheControlLastMovedOnce) {
    std::vector<int32_t> decoded;
    TAviRangeParams params = Range(0, 9);
    // The width encodes the frame, so the picture in the paint box shows which frame it came from:
    // frame 6 is 4 + 6 = 10 pixels wide. The list is declared before the form because this
    // callback holds a reference to it.
    params.Decoder = [&decoded](int32_t frame, TDIBSurface& image) {
        decoded.push_back(frame);
        image.SetSize(4 + frame, 3, 8);
        return true;
    };
    TFormAVIDialog form;
    form.SetParams(params);
    form.TimerTimer();
    // Nothing has moved since the last tick, so frame 0 must not be decoded again.
    form.TimerTimer();
    form.findChild<QSpinBox*>("SpinEd")->setValue(6);
    form.TimerTimer();
    EXPECT_EQ(decoded, (std::vector<int32_t>{0, 6}));
    EXPECT_EQ(form.ShownFrame(), 6);
    auto* box = form.findChild<TDXPaintBox*>("PaintBox");
    EXPECT_EQ(box->GetDIB().Width, 10);
    // The decoder delivered 8 bits; the paint box holds the picture at 24.
    EXPECT_EQ(box->GetDIB().BitCount, 24);
}

} // namespace
} // namespace vell
