/*
 * Drives the size-preset dialog over a scratch file that is filled with the default list before
 * each test. The tests select rows, click the form's buttons and read the outcome from the list's
 * text, the form's presets or the file. Edits stay inside the form until accept writes them,
 * reject leaves the file as it was, and a failed write keeps the dialog open.
 */
#include "editor/dialogs/FormSizePreset.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "services/HashIni.h"

namespace vell {
namespace {

class FormSizePresetTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        File = test::FreshScratchFolder("sizepreset") + "/size.ini";
        // The row numbers in the tests rest on these defaults: 320 x 240, 640 x 480 and 800 x 600
        // at 8 bits in rows 0 to 2, a separator in row 3, and the same sizes at 24 bits in rows 4
        // to 6.
        TNewSizeList list;
        list.SetDefaults();
        list.SaveToFile(File);
    }
    void TearDown() override { LangManager.reset(); }

    static QListWidget* List(TFormSizePreset& form) { return form.findChild<QListWidget*>("ListBox"); }
    static QPushButton* Button(TFormSizePreset& form, const char* name) {
        return form.findChild<QPushButton*>(name);
    }
    // Clears first, so exactly the given rows end up selected. The rows must exist, since item()
    // returns null past the end.
    static void Select(TFormSizePreset& form, std::initializer_list<int> rows) {
        List(form)->clearSelection();
        for (int row : rows)
            List(form)->item(row)->setSelected(true);
    }
    static std::vector<int> Selected(TFormSizePreset& form) {
        std::vector<int> rows;
        for (int i = 0; i < List(form)->count(); ++i)
            if (List(form)->item(i)->isSelected()) rows.push_back(i);
        return rows;
    }
    static std::vector<std::string> Lines(TFormSizePreset& form) {
        std::vector<std::string> lines;
        for (int i = 0; i < List(form)->count(); ++i)
            lines.push_back(List(form)->item(i)->text().toStdString());
        return lines;
    }

    std::string File;
};

TEST_F(FormSizePresetTest, TheEditorsShowOnlyForOneSelectedSizeAndWriteIntoIt) {
    TFormSizePreset form(File);
    auto* panel = form.findChild<QWidget*>("Panel");
    // The form is never shown here, so isVisible() would be false whatever the selection;
    // isVisibleTo() tells whether the panel would appear with its form.
    EXPECT_FALSE(panel->isVisibleTo(&form));
    Select(form, {0, 1});
    EXPECT_FALSE(panel->isVisibleTo(&form));
    // Row 3 is the separator: a single line, but with no size to edit.
    Select(form, {3});
    EXPECT_FALSE(panel->isVisibleTo(&form));
    Select(form, {5});
    ASSERT_TRUE(panel->isVisibleTo(&form));
    EXPECT_EQ(form.findChild<QSpinBox*>("EditWidth")->value(), 640);
    EXPECT_EQ(form.findChild<QComboBox*>("ComboBit")->currentIndex(), 5);
    // Showing a preset wrote nothing back; changing an editor writes all three.
    EXPECT_EQ(form.Presets().Items(5), (TNewSize{640, 480, 24}));
    // Edit1 holds the height, so 480 becomes 123 while the width stays 640. Combo index 0 then
    // stands for 1 bit, as index 5 stood for 24.
    form.findChild<QSpinBox*>("Edit1")->setValue(123);
    form.findChild<QComboBox*>("ComboBit")->setCurrentIndex(0);
    EXPECT_EQ(form.Presets().Items(5), (TNewSize{640, 123, 1}));
    EXPECT_EQ(Lines(form)[5], "640 x 123 (1bpp)");
    EXPECT_EQ(Selected(form), std::vector<int>{5});
}

TEST_F(FormSizePresetTest, MovingKeepsTheSelectionAndStopsAtTheEnds) {
    TFormSizePreset form(File);
    Select(form, {1, 2});
    ASSERT_TRUE(Button(form, "actUp")->isEnabled());
    Button(form, "actUp")->click();
    EXPECT_EQ(Selected(form), (std::vector<int>{0, 1}));
    EXPECT_EQ(Lines(form)[0], "640 x 480 (8bpp)");
    EXPECT_EQ(Lines(form)[1], "800 x 600 (8bpp)");
    EXPECT_EQ(Lines(form)[2], "320 x 240 (8bpp)");
    // The block now starts at row 0, and one selected line at an end is enough to switch the
    // button off.
    EXPECT_FALSE(Button(form, "actUp")->isEnabled());

    // Lines apart: each passes its neighbour, which keeps its own state.
    Select(form, {4, 6});
    EXPECT_FALSE(Button(form, "actDown")->isEnabled());
    Select(form, {3, 5});
    // The separator in row 3 changes places with row 4, and row 5 with row 6.
    Button(form, "actDown")->click();
    EXPECT_EQ(Selected(form), (std::vector<int>{4, 6}));
    EXPECT_EQ(Lines(form)[3], "320 x 240 (24bpp)");
    EXPECT_EQ(Lines(form)[4], "-");
    EXPECT_EQ(Lines(form)[5], "800 x 600 (24bpp)");
    EXPECT_EQ(Lines(form)[6], "640 x 480 (24bpp)");
    Select(form, {});
    for (const char* name : {"actUp", "actDown", "actDel"})
        EXPECT_FALSE(Button(form, name)->isEnabled()) << name;
}

TEST_F(FormSizePresetTest, OkWritesTheEditedListAndCancelLeavesTheFile) {
    {
        TFormSizePreset form(File);
        Select(form, {0, 3, 6});
        Button(form, "actDel")->click();
        Button(form, "actAddSep")->click();
        Button(form, "actAdd")->click();
        // Three of seven lines are gone, so the separator lands in row 4 and the new size in row
        // 5. The new line alone is selected, which brings up the panel.
        EXPECT_EQ(Selected(form), std::vector<int>{5});
        EXPECT_TRUE(form.findChild<QWidget*>("Panel")->isVisibleTo(&form));
        form.reject();
    }
    EXPECT_EQ(THashIniFile(File).Count(), 7);

    // The rejected form left all seven entries in the file, so the same rows can be deleted again.
    TFormSizePreset form(File);
    Select(form, {0, 3, 6});
    Button(form, "actDel")->click();
    Button(form, "actAddSep")->click();
    EXPECT_EQ(Selected(form), std::vector<int>{4});
    EXPECT_FALSE(form.findChild<QWidget*>("Panel")->isVisibleTo(&form));
    Button(form, "actAdd")->click();
    form.accept();
    TNewSizeList read;
    read.LoadFromFile(File);
    // A separator is stored as a size of all zeros, and an added size starts as 640 x 480 at 24
    // bits.
    const std::vector<TNewSize> expected = {{640, 480, 8},  {800, 600, 8}, {320, 240, 24},
                                            {640, 480, 24}, {0, 0, 0},     {640, 480, 24}};
    ASSERT_EQ(read.Count(), static_cast<int32_t>(expected.size()));
    for (int32_t i = 0; i < read.Count(); ++i)
        EXPECT_EQ(read.Items(i), expected[static_cast<size_t>(i)]) << i;
}

TEST_F(FormSizePresetTest, AFileThatCannotBeWrittenKeepsTheDialogOpen) {
    test::RecordingMessages messages;
    // The folder "missing" is not created, so the file cannot be opened for writing.
    const std::string unwritable = test::FreshScratchFolder("sizepreset_ro") + "/missing/size.ini";
    // Starts as true so that the check below also fails if the dialog never opens and the lambda
    // never runs.
    bool accepted = true;
    test::WhenModal<TFormSizePreset>([&](TFormSizePreset& form) {
        Button(form, "actAdd")->click();
        form.accept();
        accepted = form.result() == QDialog::Accepted || !form.isVisible();
        // The refused accept leaves the modal loop running; without this reject the call below
        // would not return.
        form.reject();
    });
    EXPECT_FALSE(ExecuteFormSizePreset(nullptr, unwritable));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(messages.Messages.size(), 1u);
}

} // namespace
} // namespace vell
