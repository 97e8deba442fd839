/*
 * Checks the new image dialog: its size and depth fields and the preset menu it builds from an ini
 * file. SetParams reads the file, writing the default one first if it is missing, and fills the
 * menu; choosing an item sets the fields that GetParams returns. Editing the presets opens a
 * second dialog, and accepting it changes both file and menu. The files live in a scratch folder
 * set up afresh for each test.
 */
#include "editor/dialogs/FormNewImg.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

#include <fstream>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "services/HashIni.h"

namespace vell {
namespace {

class FormNewImgTest : public ::testing::Test {
protected:
    // File is only a path at this point. Nothing creates it, which is what the test of the missing
    // file relies on.
    void SetUp() override {
        test::StartFreshEditor();
        Folder = test::FreshScratchFolder("newimg");
        File = Folder + "/size.ini";
    }
    void TearDown() override { LangManager.reset(); }

    // The menu's texts in order, a divider as "|".
    static std::vector<std::string> MenuTexts(const TFormNewImg& form) {
        std::vector<std::string> texts;
        for (QAction* action : form.PresetMenu()->actions())
            texts.push_back(action->isSeparator() ? "|" : action->text().toStdString());
        return texts;
    }
    // Gives the first action with exactly this text, or null if there is none, so callers check
    // before they trigger it.
    static QAction* MenuItem(const TFormNewImg& form, const QString& text) {
        for (QAction* action : form.PresetMenu()->actions())
            if (action->text() == text) return action;
        return nullptr;
    }

    std::string Folder, File;
};

TEST_F(FormNewImgTest, AMissingPresetFileIsMadeWithTheSevenDefaults) {
    TFormNewImg form;
    form.SetParams({640, 480, 24, File});
    EXPECT_EQ(MenuTexts(form),
              (std::vector<std::string>{"320 x 240 (8bpp)", "640 x 480 (8bpp)", "800 x 600 (8bpp)", "|",
                                        "320 x 240 (24bpp)", "640 x 480 (24bpp)", "800 x 600 (24bpp)", "|",
                                        "Edit..."}));
    // Read again from disk, so this checks what was written and not what the form holds in memory.
    const THashIniFile ini(File);
    ASSERT_EQ(ini.Count(), 7);
    // The row of zeros is the divider: it is stored as a section of its own, Size4, and shown as
    // "|" in the menu.
    const int32_t expected[7][3] = {{320, 240, 8},  {640, 480, 8},  {800, 600, 8}, {0, 0, 0},
                                    {320, 240, 24}, {640, 480, 24}, {800, 600, 24}};
    for (int i = 0; i < 7; ++i) {
        const THashIniSec& section = ini.GetSection(i);
        EXPECT_EQ(section.GetName(), "Size" + std::to_string(i + 1));
        EXPECT_EQ(section.ReadInteger("Width", -1), expected[i][0]) << i;
        EXPECT_EQ(section.ReadInteger("Height", -1), expected[i][1]) << i;
        EXPECT_EQ(section.ReadInteger("bpp", -1), expected[i][2]) << i;
    }
}

TEST_F(FormNewImgTest, ChoosingAPresetSetsTheSizeAndADepthOfTheSeven) {
    // Sections are presets whatever their names, in file order; keys in any case, missing ones default.
    std::ofstream(File)
        << "[empty]\r\n[odd]\r\nWIDTH=12\r\nheight=34\r\nBPP=12\r\n[Odd]\r\nWidth=7\r\nHeight=9\r\nBpp=1\r\n";
    // The stream above is a temporary that closes at the end of its statement, so the form finds
    // the complete file.
    TFormNewImg form;
    form.SetParams({640, 480, 8, File});
    // The empty section gets 100 x 100 at 8 bits from the defaults. The names odd and Odd differ
    // only in case and still make two presets.
    EXPECT_EQ(MenuTexts(form), (std::vector<std::string>{"100 x 100 (8bpp)", "12 x 34 (12bpp)",
                                                         "7 x 9 (1bpp)", "|", "Edit..."}));
    // The menu shows the 12 bits as stored, but the form has no such depth and comes out with 24.
    const struct {
        const char* Item;
        int32_t Width, Height, Bpp;
    } cases[] = {
        {"100 x 100 (8bpp)", 100, 100, 8}, {"12 x 34 (12bpp)", 12, 34, 24}, {"7 x 9 (1bpp)", 7, 9, 1}};
    for (const auto& c : cases) {
        QAction* item = MenuItem(form, c.Item);
        ASSERT_NE(item, nullptr) << c.Item;
        item->trigger();
        const TNewImageParams out = form.GetParams();
        EXPECT_EQ(out.Width, c.Width) << c.Item;
        EXPECT_EQ(out.Height, c.Height) << c.Item;
        EXPECT_EQ(out.Bpp, c.Bpp) << c.Item;
    }
}

TEST_F(FormNewImgTest, ARememberedDepthThatIsNoneOfTheSevenComesOutAs24) {
    TFormNewImg form;
    // The height is cut to 9999, while the small width of 3 is kept.
    form.SetParams({3, 99999, 12, {}});
    EXPECT_EQ(form.GetParams().Bpp, 24);
    EXPECT_EQ(form.GetParams().Width, 3);
    EXPECT_EQ(form.GetParams().Height, 9999);
    // Without a file there are no presets and nothing to edit.
    EXPECT_EQ(MenuTexts(form), (std::vector<std::string>{"|", "Edit..."}));
    EXPECT_FALSE(form.PresetMenu()->actions().back()->isEnabled());
    form.SetBitCount(8);
    form.SetBitCount(12);
    // SetBitCount ignores a depth outside the seven and keeps the 8, whereas SetParams falls back
    // to 24.
    EXPECT_EQ(form.GetBitCount(), 8);
    // Index 6 is the last of the seven depths.
    form.findChild<QComboBox*>("ComboBit")->setCurrentIndex(6);
    EXPECT_EQ(form.GetParams().Bpp, 32);
}

TEST_F(FormNewImgTest, APresetFileThatCannotBeWrittenIsReportedAndTheDialogStillWorks) {
    test::RecordingMessages messages;
    // The folder named missing is never created, so the default presets cannot be written there.
    const std::string unwritable = Folder + "/missing/size.ini";
    TNewImageParams params{640, 480, 24, unwritable};
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) {
        form.findChild<QSpinBox*>("EditWidth")->setValue(33);
        form.accept();
    });
    ASSERT_TRUE(ExecuteFormNewImg(nullptr, params));
    EXPECT_EQ(params.Width, 33);
    // The failed write is reported once, with a text that names the path, and the dialog can still
    // be accepted.
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_NE(messages.Messages[0].Text.find("missing"), std::string::npos) << messages.Messages[0].Text;
    EXPECT_FALSE(FileExists(unwritable));
}

TEST_F(FormNewImgTest, EditedPresetsRebuildTheMenuAndCancelKeepsTheFile) {
    TFormNewImg form;
    form.SetParams({640, 480, 24, File});
    // Fetched once and triggered twice, so the action has to survive the cancelled round. The
    // accepted round rebuilds the menu, and the pointer is not used after that.
    QAction* edit = form.PresetMenu()->actions().back();

    test::WhenModal<TFormSizePreset>([](TFormSizePreset& presets) {
        presets.findChild<QListWidget*>("ListBox")->selectAll();
        presets.findChild<QPushButton*>("actDel")->click();
        presets.reject();
    });
    edit->trigger();
    // The entries were deleted in the dialog but not here, so it must work on its own copy until
    // it is accepted.
    EXPECT_EQ(form.Presets().Count(), 7);

    test::WhenModal<TFormSizePreset>([](TFormSizePreset& presets) {
        presets.findChild<QListWidget*>("ListBox")->selectAll();
        presets.findChild<QPushButton*>("actDel")->click();
        presets.accept();
    });
    edit->trigger();
    EXPECT_EQ(MenuTexts(form), (std::vector<std::string>{"|", "Edit..."}));
    // Removing the last preset leaves an empty file in place. A missing one would be filled with
    // the seven defaults again.
    EXPECT_EQ(THashIniFile(File).Count(), 0);
    EXPECT_TRUE(FileExists(File));
}

} // namespace
} // namespace vell
