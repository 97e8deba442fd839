// File > Batch Conversion: always available, its folders kept as settings and its other choices kept
// from one window to the next.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormBatch.h"
#include "editor/shell/FormMain.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

namespace vell {
namespace {

// Opens the batch window twice from a main window in which the test opens no image, and checks
// what carries over. The first run sees the folders placed in AppSettings, then changes the output
// folder and type and closes with the button. The second run only reads back what it is offered.
// Each answer is registered before the command that opens the window.
TEST(FileBatchCommand, OpensWithoutAWindowAndRemembersItsChoices) {
    test::StartFreshEditor();
    InstallEditorCommands();
    auto form = std::make_unique<TFormMain>();
    const std::string in = test::FreshScratchFolder("batch_cmd_in");
    const std::string out = test::FreshScratchFolder("batch_cmd_out");
    AppSettings.BatchInp = in;
    // This subfolder of a fresh folder is never created, so it stands for an output folder that
    // has disappeared.
    AppSettings.BatchOut = in + "/gone";

    form->ActionListUpdate();
    EXPECT_TRUE(form->Action(TActionId::actFileBatch)->isEnabled());
    std::string shownIn, shownOut;
    test::WhenModal<TFormBatch>([&](TFormBatch& batch) {
        shownIn = batch.InputFolder();
        shownOut = batch.OutputFolder();
        batch.SetOutputFolder(out);
        batch.findChild<QComboBox*>("FilterOut")->setCurrentIndex(6);
        QTest::mouseClick(batch.findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    });
    EXPECT_TRUE(form->ExecuteAction(TActionId::actFileBatch));
    EXPECT_EQ(shownIn, in);
    // A folder that no longer exists is not offered.
    EXPECT_NE(shownOut, in + "/gone");
    EXPECT_EQ(AppSettings.BatchOut, out);

    // Starts at a value other than 6, so the check below fails if the second window never appears.
    int type = -1;
    test::WhenModal<TFormBatch>([&](TFormBatch& batch) {
        type = batch.findChild<QComboBox*>("FilterOut")->currentIndex();
        shownOut = batch.OutputFolder();
        batch.close();
    });
    form->ExecuteAction(TActionId::actFileBatch);
    EXPECT_EQ(type, 6);
    EXPECT_EQ(shownOut, out);
    form.reset();
    LangManager.reset();
}

} // namespace
} // namespace vell
