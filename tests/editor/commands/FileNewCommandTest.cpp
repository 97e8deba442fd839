// File > New: asks for the size with the new-image dialog, remembers the answer and opens the image.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "SmallTempFolder.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormNewImg.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "raster/SwapStream.h"
#include "services/Folders.h"

#include <gtest/gtest.h>

#include <QSpinBox>

namespace vell {
namespace {

// Runs File > New with the new-image dialog answered by a handler set up beforehand, then checks
// the image that opened and the defaults kept in the settings. Those defaults feed the dialog, and
// an accepted dialog writes them back, so each test sets the values it depends on. The tests also
// point the global user data folder at scratch paths, so the fixture saves it before the shared
// set-up and restores it after the shared tear-down.
struct FileNewCommand : test::EditorWithCommands {
    void SetUp() override {
        SavedUserData = UserDataFolder;
        EditorWithCommands::SetUp();
    }
    void TearDown() override {
        EditorWithCommands::TearDown();
        UserDataFolder = SavedUserData;
    }
    std::string SavedUserData;
};

TEST_F(FileNewCommand, TheDialogsSizeMakesTheImageAndIsRemembered) {
    // The folder needs its closing slash, as file names are appended to it directly.
    UserDataFolder = test::FreshScratchFolder("filenew") + "/";
    AppSettings.DefWidth = 50;
    AppSettings.DefHeight = 40;
    // A depth of 12 is not kept: the image and the remembered default both come out as 24.
    AppSettings.DefBit = 12;
    TNewImageParams shown;
    test::WhenModal<TFormNewImg>([&](TFormNewImg& form) {
        shown = form.GetParams();
        // Only the width is changed, so a height of 40 in the image must have come from the
        // settings.
        form.findChild<QSpinBox*>("EditWidth")->setValue(20);
        form.accept();
    });
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileNew));
    EXPECT_EQ(shown.Height, 40);
    EXPECT_EQ(shown.PresetFile, UserDataFolder + "size.ini");
    EXPECT_TRUE(FileExists(shown.PresetFile));
    ASSERT_EQ(Form->EditWindows().size(), 1u);
    TFastLayerList* layers = Form->EditWindows().front()->CurrentLayers();
    EXPECT_EQ(layers->GetWidth(), 20);
    EXPECT_EQ(layers->GetHeight(), 40);
    EXPECT_EQ(layers->GetBpp(), 24);
    EXPECT_EQ(AppSettings.DefWidth, 20);
    EXPECT_EQ(AppSettings.DefBit, 24);

    // A cancelled dialog opens nothing and leaves the remembered width at 20.
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.reject(); });
    Form->ExecuteAction(TActionId::actFileNew);
    EXPECT_EQ(Form->EditWindows().size(), 1u);
    EXPECT_EQ(AppSettings.DefWidth, 20);
}

TEST_F(FileNewCommand, APresetFileThatCannotBeMadeDoesNotStopNew) {
    test::RecordingMessages messages;
    // The folder "missing" is never created, so the preset file cannot be written there. That
    // costs one message, and the image still opens.
    UserDataFolder = test::FreshScratchFolder("filenew_ro") + "/missing/";
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileNew));
    EXPECT_EQ(messages.Messages.size(), 1u);
    ASSERT_EQ(Form->EditWindows().size(), 1u);
    EXPECT_EQ(Form->EditWindows().front()->CurrentLayers()->GetWidth(), 640);
}

// An image the temporary folder has no room for is an error of the command (it once passed, and the first
// write through the mapping ended the program with a bus error); the open document stays as it was.
TEST_F(FileNewCommand, AFullTemporaryFolderIsAnErrorNotACrash) {
    // A small image is opened first, so there is a document to compare after the failure.
    UserDataFolder = test::FreshScratchFolder("filenew_full") + "/";
    AppSettings.DefWidth = 20;
    AppSettings.DefHeight = 10;
    AppSettings.DefBit = 24;
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileNew));
    ASSERT_EQ(Form->EditWindows().size(), 1u);

    test::SmallTempFolder small;
    if (!small.Mounted()) GTEST_SKIP() << "no file system can be mounted here";
    // Every large image goes to the temporary folder.
    const int64_t budget = SwapMemoryBudget();
    // With no memory allowance, image data has to go to the small temporary folder.
    SetSwapMemoryBudget(0);
    // Puts the budget back on every way out of the test, including the early return of a failed
    // ASSERT.
    struct TRestore {
        int64_t Budget;
        ~TRestore() { SetSwapMemoryBudget(Budget); }
    } restore{budget};
    test::RecordingMessages messages;
    // At 24 bits this needs 4096 * 4096 * 3 bytes, or 48 MiB, against a few hundred for the first
    // image.
    AppSettings.DefWidth = 4096;
    AppSettings.DefHeight = 4096;
    test::WhenModal<TFormNewImg>([](TFormNewImg& form) { form.accept(); });
    Form->ExecuteAction(TActionId::actFileNew);
    ASSERT_EQ(messages.Messages.size(), 1u);
    // The system's own wording for a full device, which shows that the real cause reaches the
    // user.
    EXPECT_NE(messages.Messages.front().Text.find("No space left on device"), std::string::npos)
        << messages.Messages.front().Text;
    ASSERT_EQ(Form->EditWindows().size(), 1u);
    TFastLayerList* layers = Form->EditWindows().front()->CurrentLayers();
    EXPECT_EQ(layers->GetWidth(), 20);
    EXPECT_EQ(layers->GetHeight(), 10);
}

} // namespace
} // namespace vell
