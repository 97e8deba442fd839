/*
 * Drives the frame property window over small documents built in memory, both through its modal
 * call and directly. The window turns its controls into an edit, which holds a mask of changed
 * fields, a delay mode and the frames it is for. Editing() hooks that edit up to the document and
 * records it, along with each jump to another frame. A modal test queues its actions first, then
 * runs the call and compares the returned parameters with the recorded edits, the frames and the
 * undo count.
 */
#include "editor/dialogs/FormFrameProp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>

#include <memory>
#include <vector>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/FormSelPal.h"
#include "raster/DIBSurface.h"
#include "widgets/ColorShape.h"
#include "widgets/PaletBox.h"

namespace vell {
namespace {

// Frames named "F<i>" with the given delays, transparent colour -1 and disposal 2; frame i's pixel
// (0, 0) is topLeft + i.
std::unique_ptr<TFrameList> Document(const std::vector<int32_t>& delays, int32_t depth, uint32_t topLeft) {
    auto doc = std::make_unique<TFrameList>();
    doc->SyncPal = false;
    for (size_t i = 0; i < delays.size(); ++i) {
        TFrame& frame = *doc->AddFrame(false);
        // Just the first frame is sized; the later ones rely on AddFrame to give them a layer that
        // can take a pixel.
        if (i == 0) frame.Layers->SetSize(4, 3, depth);
        frame.Name = "F" + std::to_string(i);
        frame.Delay = delays[i];
        // The cast is not checked, so layer 0 has to be a TFastLayer. The value is a colour at 24
        // bits and a palette index at 8 or 4. It is written straight to the layer's surface, and
        // Refresh follows once it is in place.
        static_cast<TFastLayer&>(*frame.Layers->GetLayer(0)).Surface->SetPixel(0, 0, topLeft + uint32_t(i));
        frame.Layers->Refresh();
    }
    return doc;
}

template <class T> T* Child(QWidget& form, const char* name) {
    return form.findChild<T*>(name);
}

class FormFramePropTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }

    // Editor use on doc: edits are recorded and pushed as the frame command pushes them.
    TFramePropParams Editing(TFrameList& doc, int32_t frame, std::vector<int32_t> selected = {}) {
        TFramePropParams p;
        p.Document = &doc;
        p.BitCount = doc.GetBpp();
        p.Frame = frame;
        p.SelectedFrames = std::move(selected);
        // The callback keeps a reference to the document and a pointer to the fixture, so the
        // parameters must not be used after either is gone. The edit is recorded first and then
        // applied.
        p.OnApply = [this, &doc](const TFramePropEdit& edit) {
            Edits.push_back(edit);
            ApplyFramePropEdit(doc, edit);
        };
        p.OnChange = [this](int32_t index) { Jumps.push_back(index); };
        return p;
    }

    std::vector<TFramePropEdit> Edits;
    std::vector<int32_t> Jumps;
};

// For 75 ms in unit 0, 75 * 60 / 1000 is 4.5, shown as 4, and 4 / 60 s is 66.7, read back as 67
// ms. In unit 1, 1005 ms shows as 100 and comes back as 1000. Unit 2 is plain milliseconds, so
// nothing is lost and the label is hidden.
TEST_F(FormFramePropTest, DelayIsShownInTheChosenUnitAndReadBackInMilliseconds) {
    struct Case {
        int32_t Unit, Ms, Shown, Back;
        const char* Label;
    };
    // Unit 0 rounds halves to even both ways (1.5 -> 2, 2 frames -> 33 ms).
    for (const Case c : {Case{0, 25, 2, 33, "33 ms"}, Case{0, 75, 4, 67, "67 ms"},
                         Case{1, 1005, 100, 1000, "1,000 ms"}, Case{2, 1005, 1005, 1005, nullptr}}) {
        TFormFrameProp form;
        TFramePropParams p;
        p.DelayUnit = c.Unit;
        p.Delay = c.Ms;
        form.SetParams(p);
        EXPECT_EQ(Child<QSpinBox>(form, "EditDelay")->value(), c.Shown) << c.Ms;
        EXPECT_EQ(form.GetDelay(), c.Back) << c.Ms;
        auto* label = Child<QLabel>(form, "LabelMS");
        // The window is not shown here, so isVisible would be false for each child; isHidden tells
        // whether the label itself was hidden.
        EXPECT_EQ(label->isHidden(), c.Label == nullptr);
        if (c.Label) {
            EXPECT_EQ(label->text(), c.Label);
        }
    }

    // A change of unit shows the remembered delay, not the edited number; the unit comes back.
    TFramePropParams p;
    p.DelayUnit = 2;
    p.Delay = 1005;
    // Shows that the queued actions really ran; without it the checks inside them could be skipped
    // unnoticed.
    bool seen = false;
    test::WhenModal<TFormFrameProp>(
        [](TFormFrameProp& form) {
            Child<QSpinBox>(form, "EditDelay")->setValue(7);
            Child<QComboBox>(form, "ComboDelay")->setCurrentIndex(1);
            EXPECT_EQ(Child<QSpinBox>(form, "EditDelay")->value(), 100);
            form.reject();
        },
        &seen);
    EXPECT_FALSE(ExecuteFormFrameProp(nullptr, p));
    EXPECT_TRUE(seen);
    // Cancel still hands back the chosen unit, but not the delay.
    EXPECT_EQ(p.DelayUnit, 1);
    EXPECT_EQ(p.Delay, 1005);
}

TEST_F(FormFramePropTest, PlainUseReturnsTheValuesAndAppliesNothing) {
    auto doc = Document({100, 200}, 24, 0x123456);
    TFramePropParams p;
    p.Document = doc.get();
    p.BitCount = 24;
    p.Name = "%framenumber%";
    p.Delay = 1000;
    p.DelayUnit = 2;
    // The list shows entry 2 for 0x82, so the high bit is no part of the choice. After entry 3 is
    // picked, the result is plain 3.
    p.Disposal = 0x82;
    // Set to show that it is not called in this use: OK only hands the values back.
    p.OnApply = [this](const TFramePropEdit& edit) { Edits.push_back(edit); };
    test::WhenModal<TFormFrameProp>([](TFormFrameProp& form) {
        for (const char* name : {"btnPrev", "btnNext", "btnApply"})
            EXPECT_FALSE(Child<QPushButton>(form, name)->isEnabled()) << name;
        EXPECT_EQ(Child<QTabBar>(form, "TabControl")->count(), 1);
        EXPECT_EQ(Child<QComboBox>(form, "ComboDis")->currentIndex(), 2);
        // Checking the box takes frame 0's top-left pixel.
        QTest::mouseClick(Child<QCheckBox>(form, "CheckTrans"), Qt::LeftButton);
        // The swatch holds the colour with red and blue swapped: the pixel 0x123456 is 0x563412
        // here, and comes back from the window as 0x123456.
        EXPECT_EQ(Child<TColorShape>(form, "ShapeTrans")->GetColor(), 0x563412);
        Child<QComboBox>(form, "ComboName")->setEditText("Intro");
        Child<QSpinBox>(form, "EditDelay")->setValue(250);
        Child<QComboBox>(form, "ComboDis")->setCurrentIndex(3);
        form.accept();
    });
    ASSERT_TRUE(ExecuteFormFrameProp(nullptr, p));
    EXPECT_EQ(p.Name, "Intro");
    EXPECT_EQ(p.TransColor, 0x123456);
    EXPECT_EQ(p.Delay, 250);
    EXPECT_EQ(p.Disposal, 3);
    // Changed tells whether an edit was applied to the document, not whether the returned values
    // differ, so it stays false after OK.
    EXPECT_FALSE(p.Changed);
    EXPECT_TRUE(Edits.empty());
    EXPECT_EQ(doc->UndoCount(), 0);
}

TEST_F(FormFramePropTest, AllFramesEditsOnlyWhatChanges) {
    auto doc = Document({100, 30}, 24, 0);
    // Untouched, and multiplied by 1: no step at all.
    for (double factor : {0.0, 1.0}) {
        TFramePropParams p = Editing(*doc, 0);
        // A factor of 0 means that the controls are left alone; it is not used as a multiplier.
        test::WhenModal<TFormFrameProp>([factor](TFormFrameProp& form) {
            form.SetScope(2);
            if (factor > 0) {
                Child<QCheckBox>(form, "CheckDelay")->setChecked(true);
                Child<QComboBox>(form, "ComboDelay")->setCurrentIndex(3);
                Child<QDoubleSpinBox>(form, "SpinMul")->setValue(factor);
            }
            form.accept();
        });
        // OK returns true even if nothing was changed, so the caller has to look at Changed.
        ASSERT_TRUE(ExecuteFormFrameProp(nullptr, p));
        EXPECT_FALSE(p.Changed) << factor;
    }
    EXPECT_TRUE(Edits.empty());
    EXPECT_EQ(doc->UndoCount(), 0);

    // x1.5 on 100 and 30 ms: one step of the delay only.
    TFramePropParams p = Editing(*doc, 0);
    test::WhenModal<TFormFrameProp>([](TFormFrameProp& form) {
        // Without selected frames there are two tabs, so tab 1 is scope 2, all frames. A tab's
        // index and its scope are not the same number.
        Child<QTabBar>(form, "TabControl")->setCurrentIndex(1);
        EXPECT_EQ(form.GetScope(), 2);
        EXPECT_FALSE(Child<QComboBox>(form, "ComboName")->isEnabled());
        EXPECT_EQ(Child<QComboBox>(form, "ComboName")->currentText(), "(No change)");
        EXPECT_EQ(Child<QCheckBox>(form, "CheckTrans")->checkState(), Qt::PartiallyChecked);
        Child<QCheckBox>(form, "CheckDelay")->setChecked(true);
        Child<QComboBox>(form, "ComboDelay")->setCurrentIndex(3);
        Child<QDoubleSpinBox>(form, "SpinMul")->setValue(1.5);
        form.accept();
    });
    ASSERT_TRUE(ExecuteFormFrameProp(nullptr, p));
    EXPECT_TRUE(p.Changed);
    ASSERT_EQ(Edits.size(), 1u);
    // Each field has its own bit: 1 for the name, 2 for the transparent colour and 4 for the
    // delay. Fields left at "(No change)" stay out of the mask.
    EXPECT_EQ(Edits[0].ChangeMask, 4);
    EXPECT_EQ(Edits[0].DelayMode, 1);
    EXPECT_EQ(Edits[0].Frames, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(doc->GetFrameRaw(0)->Delay, 150);
    // Each frame is multiplied from its own delay: 100 * 1.5 is 150 and 30 * 1.5 is 45. Both
    // changes share one undo step.
    EXPECT_EQ(doc->GetFrameRaw(1)->Delay, 45);
    EXPECT_EQ(doc->GetFrameRaw(1)->Name, "F1");
    EXPECT_EQ(doc->UndoCount(), 1);
}

TEST_F(FormFramePropTest, SelectedFramesTakeAnAddendAndStepsApplyFirst) {
    auto doc = Document({0, 0, 60, 70}, 8, 3);
    TFramePropParams p = Editing(*doc, 1, {0, 1});
    test::WhenModal<TFormFrameProp>([this](TFormFrameProp& form) {
        auto* tabs = Child<QTabBar>(form, "TabControl");
        ASSERT_EQ(tabs->count(), 3);
        EXPECT_EQ(form.GetScope(), 1);
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(Child<QComboBox>(form, "ComboDis")->currentText(), "(No change)");
        // An addend that leaves every delay as it is (held at 0) changes nothing.
        Child<QCheckBox>(form, "CheckDelay")->setChecked(true);
        Child<QComboBox>(form, "ComboDelay")->setCurrentIndex(4);
        Child<QSpinBox>(form, "SpinDelay")->setValue(-100);
        EXPECT_EQ(form.PendingEdit().ChangeMask, 0);
        // Frames 0 and 1 both start at 0 ms, so the addend takes each to 20. This time there is a
        // change to apply.
        Child<QSpinBox>(form, "SpinDelay")->setValue(20);
        QTest::mouseClick(Child<QPushButton>(form, "btnApply"), Qt::LeftButton);
        ASSERT_EQ(Edits.size(), 1u);
        EXPECT_EQ(Edits[0].Frames, (std::vector<int32_t>{0, 1}));
        EXPECT_EQ(Edits[0].DelayMode, 2);

        // Stepping applies the shown frame's pending edit as a step of its own, then shows the
        // next frame alone.
        // The shown frame's delay as the addend left it.
        Child<QComboBox>(form, "ComboDelay")->setCurrentIndex(2);
        EXPECT_EQ(form.GetDelay(), 20);
        // Back to the shown frame alone, whose fields now hold real values. The delay was already
        // applied, so the new name is all that is pending.
        form.SetScope(0);
        EXPECT_EQ(Child<QComboBox>(form, "ComboDis")->currentIndex(), 2);
        Child<QComboBox>(form, "ComboName")->setEditText("Walk");
        QTest::mouseClick(Child<QPushButton>(form, "btnNext"), Qt::LeftButton);
        EXPECT_EQ(form.GetScope(), 0);
        // Stepping drops the tab for the selected frames, which leaves the current frame and all
        // frames.
        EXPECT_EQ(tabs->count(), 2);
        EXPECT_EQ(form.GetFrameName(), "F2");
        EXPECT_EQ(form.GetDelay(), 60);
        // Nothing was edited on frame 2, so this step adds no edit. It reaches frame 3, the last
        // one, which is why the button is disabled.
        QTest::mouseClick(Child<QPushButton>(form, "btnNext"), Qt::LeftButton);
        EXPECT_FALSE(Child<QPushButton>(form, "btnNext")->isEnabled());
        form.reject();
    });
    EXPECT_FALSE(ExecuteFormFrameProp(nullptr, p));
    // Cancel does not take back what was applied on the way, so Changed is true although the call
    // returned false, and Frame names the frame last shown.
    EXPECT_TRUE(p.Changed);
    EXPECT_EQ(p.Frame, 3);
    EXPECT_EQ(Jumps, (std::vector<int32_t>{2, 3}));
    ASSERT_EQ(Edits.size(), 2u);
    EXPECT_EQ(Edits[1].ChangeMask, 1);
    EXPECT_EQ(Edits[1].Frames, (std::vector<int32_t>{1}));
    EXPECT_EQ(doc->GetFrameRaw(1)->Name, "Walk");
    for (int32_t i : {0, 1, 2, 3})
        EXPECT_EQ(doc->GetFrameRaw(i)->Delay, (std::vector<int32_t>{20, 20, 60, 70})[size_t(i)]) << i;
    // One step for the addend on two frames and one for the name.
    EXPECT_EQ(doc->UndoCount(), 2);

    // A pending floating selection forbids stepping.
    TFormFrameProp form;
    TFramePropParams floating = Editing(*doc, 1);
    floating.Floating = true;
    form.SetParams(floating);
    EXPECT_FALSE(Child<QPushButton>(form, "btnPrev")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(form, "btnNext")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(form, "btnApply")->isEnabled());
}

TEST_F(FormFramePropTest, IndexedSwatchOffersTheDepthsEntries) {
    auto doc = Document({10}, 4, 5);
    TFormFrameProp form;
    form.SetParams(Editing(*doc, 0));
    form.show();
    QTest::mouseClick(Child<QCheckBox>(form, "CheckTrans"), Qt::LeftButton);
    // In an indexed document the transparent colour is a palette index, here the 5 of the top-left
    // pixel, and not a colour value.
    EXPECT_EQ(form.GetTransparentColor(), 5);
    int32_t shownCount = 0;
    // Queued before the click on the swatch, since that click opens the picker and waits for it.
    // Four bits give the 16 entries counted below.
    test::WhenModal<TFormSelPal>([&shownCount](TFormSelPal& picker) {
        shownCount = picker.findChild<TPaletBox*>("PaletBox")->GetColorCount();
        picker.SetItemIndex(9);
        picker.accept();
    });
    QTest::mouseClick(Child<TColorShape>(form, "ShapeTrans"), Qt::LeftButton);
    EXPECT_EQ(shownCount, 16);
    // The edit is sent from accept itself, so it arrives through OnApply without the modal call.
    form.accept();
    // 10 ms shows as 1/60 s but, left alone, is not rewritten as 17 ms.
    ASSERT_EQ(Edits.size(), 1u);
    EXPECT_EQ(Edits[0].ChangeMask, 2);
    EXPECT_EQ(doc->GetFrameRaw(0)->Delay, 10);
    EXPECT_EQ(doc->GetFrameRaw(0)->TransColor, 9);
}

} // namespace
} // namespace vell
