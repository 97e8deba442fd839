/*
 * Runs the repeat-section dialog on a document of four frames and compares what it shows, what it
 * announces while open and what it leaves in the parameters after OK or Cancel. Parameters count
 * frames from 0 and the labels from 1. An end of -1 stands for the last frame, whatever its index.
 */
#include "editor/dialogs/FormRepeatSection.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>

#include <algorithm>
#include <utility>
#include <vector>

#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/docks/FrameChooser.h"
#include "editor/docks/FrameStrip.h"

namespace vell {
namespace {

class FormRepeatSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        for (int32_t i = 0; i < 4; ++i) {
            TFrame& frame = *Doc.AddFrame(false);
            if (i == 0) frame.Layers->SetSize(4, 3, 24);
            frame.Name = "F" + std::to_string(i);
        }
    }
    void TearDown() override { LangManager.reset(); }

    TRepeatSectionParams Params(int32_t start, int32_t end) {
        TRepeatSectionParams p;
        p.Document = &Doc;
        // The strips the editor's own command hands in.
        p.MakeChooser = MakeFrameStripChooser;
        p.Start = start;
        p.End = end;
        // Collects each announced pair in order, so a test can ask both whether a section was
        // announced and which one came last.
        p.OnChange = [this](int32_t s, int32_t e) { Changes.emplace_back(s, e); };
        return p;
    }

    TFrameList Doc;
    std::vector<std::pair<int32_t, int32_t>> Changes;
};

TEST_F(FormRepeatSectionTest, ChoicesAreAnnouncedAtOnceAndCancelPutsTheOldSectionBack) {
    // Start 1 is the second of four frames and -1 the fourth, hence the labels 2/4 and 4/4 and the
    // checked box.
    TRepeatSectionParams p = Params(1, -1);
    test::WhenModal<TFormRepeatSection>([](TFormRepeatSection& form) {
        auto* last = form.findChild<QCheckBox*>("CheckLast");
        auto* ends = form.findChild<TQrFrameListBox*>("FrameList2");
        EXPECT_TRUE(last->isChecked());
        EXPECT_EQ(ends->GetActive()->GetIndex(), 3);
        // Only the chosen cell is marked (not also the document's current frame).
        for (const char* name : {"FrameList1", "FrameList2"})
            EXPECT_EQ(form.findChild<TQrFrameListBox*>(name)->GetSelectedCount(), 1) << name;
        EXPECT_EQ(form.findChild<QLabel*>("LabelInfo1")->text(), "2/4");
        EXPECT_EQ(form.findChild<QLabel*>("LabelInfo2")->text(), "4/4");
        // Frame 2 is not the last one, so choosing it has to clear the box by itself.
        ends->SetActive(ends->GetButton(2));
        EXPECT_FALSE(last->isChecked());
        EXPECT_EQ(form.findChild<QLabel*>("LabelInfo2")->text(), "3/4");
        form.reject();
    });
    EXPECT_FALSE(ExecuteFormRepeatSection(nullptr, p));
    ASSERT_FALSE(Changes.empty());
    // A listener has already followed the choice to (1, 2), so Cancel must announce the old
    // section again as the final word; restoring the parameters alone would leave the listener
    // behind.
    EXPECT_EQ(Changes.back(), std::make_pair(1, -1));
    EXPECT_NE(std::find(Changes.begin(), Changes.end(), std::make_pair(1, 2)), Changes.end());
    EXPECT_EQ(p.Start, 1);
    EXPECT_EQ(p.End, -1);

    // OK keeps the choice: the start beyond the frames is the last; "last frame" is -1 again.
    Changes.clear();
    p = Params(9, 1);
    test::WhenModal<TFormRepeatSection>([](TFormRepeatSection& form) {
        auto* starts = form.findChild<TQrFrameListBox*>("FrameList1");
        EXPECT_EQ(starts->GetActive()->GetIndex(), 3);
        starts->SetActive(starts->GetButton(0));
        // The end of 1 left the box unchecked, so this click checks it. The strip then shows index
        // 3, while the parameter becomes -1 and not 3.
        form.findChild<QCheckBox*>("CheckLast")->click();
        EXPECT_EQ(form.findChild<TQrFrameListBox*>("FrameList2")->GetActive()->GetIndex(), 3);
        form.accept();
    });
    ASSERT_TRUE(ExecuteFormRepeatSection(nullptr, p));
    EXPECT_EQ(p.Start, 0);
    EXPECT_EQ(p.End, -1);
    EXPECT_EQ(Changes.back(), std::make_pair(0, -1));
}

} // namespace
} // namespace vell
