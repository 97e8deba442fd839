// The default data files beside the program: a first start seeds the user data folder with them, and the
// main window reads each back (size presets, the canvas's context menu, pens and tiles).
#include "CommandTestSupport.h"
#include "TestSupport.h"
#include "editor/commands/PopupCommands.h"
#include "editor/dialogs/FormSizePreset.h"
#include "editor/dialogs/PopupMenuMan.h"
#include "editor/shell/ColorState.h"
#include "editor/shell/FormMain.h"
#include "services/Folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vell {
namespace {

namespace fs = std::filesystem;

struct DefaultData : ::testing::Test {
    void SetUp() override {
        test::StartFreshEditor();
        SavedUserData = UserDataFolder;
        if (const char* home = std::getenv("XDG_DATA_HOME")) SavedDataHome = home;
        // A data location nobody has used yet: the first start.
        ::setenv("XDG_DATA_HOME", Data.Path().c_str(), 1);
        InitUserFolders(true);
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
    }
    void TearDown() override {
        Form.reset();
        CleanupWorkFolders(false);
        LangManager.reset();
        UserDataFolder = SavedUserData;
        if (SavedDataHome.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", SavedDataHome.c_str(), 1);
    }
    test::TempDir Data;
    std::string SavedUserData, SavedDataHome;
    std::unique_ptr<TFormMain> Form;
};

TEST_F(DefaultData, AFirstStartSeedsTheFilesAndTheWindowReadsThemBack) {
    ASSERT_EQ(UserDataFolder, Data.Path() + "/Orvandel/Vellumar/");
    for (const char* name : {"size.ini", "popup.ini", "pen/pen01-square3.bmp", "pen/tile01-bricks.bmp"})
        EXPECT_TRUE(fs::is_regular_file(UserDataFolder + name)) << name;

    // The seven size presets, a separator the fourth.
    TNewSizeList sizes, defaults;
    sizes.LoadFromFile(UserDataFolder + "size.ini");
    defaults.SetDefaults();
    ASSERT_EQ(sizes.Count(), 7);
    for (int32_t i = 0; i < sizes.Count(); ++i)
        EXPECT_EQ(sizes.Items(i), defaults.Items(i)) << i;
    EXPECT_TRUE(sizes.Items(3).IsSeparator());

    // The context menu as the window built it from the file: every line names an action it has.
    const TPopupMenuMan* popup = PopupMenuMan(*Form);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->Count(), 27);
    TPopupMenuMan builtIn(Form->Actions(), {});
    EXPECT_EQ(popup->ToTreeNodes(), builtIn.ToTreeNodes());

    // The pens and tiles of the pen folder follow the eight built-in ones of each.
    int32_t pens = 0, tiles = 0;
    for (const auto& entry : fs::directory_iterator(UserDataFolder + "pen"))
        ++(entry.path().filename().string().rfind("pen", 0) == 0 ? pens : tiles);
    EXPECT_GE(pens, 1);
    EXPECT_GE(tiles, 1);
    EXPECT_EQ(Form->Colors().PenImages().size(), size_t(8 + pens));
    EXPECT_EQ(Form->Colors().TileImages().size(), size_t(8 + tiles));
    // The square pen of 3 paints its 3 x 3 pixels about the point, and nothing else.
    const QImage& square = Form->Colors().PenImages()[8];
    int32_t set = 0;
    for (int y = 0; y < square.height(); ++y)
        for (int x = 0; x < square.width(); ++x)
            if (qGray(square.pixel(x, y)) > 127) {
                ++set;
                EXPECT_LE(std::abs(x - 15), 1);
                EXPECT_LE(std::abs(y - 15), 1);
            }
    EXPECT_EQ(set, 9);
}

} // namespace
} // namespace vell
