// File > Preferences: what the dialog returns is applied to the running window and written to the
// settings at once; Cancel changes nothing but puts the onion opacity back.
#include "CommandTestSupport.h"

#include "../dialogs/DialogTestSupport.h"
#include "editor/commands/PopupCommands.h"
#include "editor/dialogs/FormConfig.h"
#include "editor/dialogs/PopupMenuMan.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "editor/shell/DockManager.h"
#include "editor/shell/ShortcutDispatch.h"
#include "platform/PathBytes.h"
#include "services/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <fstream>
#include <iterator>

namespace vell {
namespace {

using ConfigCommand = test::EditorWithImage;

TEST_F(ConfigCommand, ChangesApplyAndPersist) {
    test::RecordingMessages messages(mrOk);
    const int32_t fileOpen = IndexOfActionKey("FileOpen");
    const int32_t ctrlK = scCtrl | 'K';
    Form->RecentFiles().Add("/tmp/one.png");
    Form->RecentFiles().SaveToSettings();
    Form->Docks().Float(Form->ToolBarMain());
    ASSERT_TRUE(Form->ToolBarMain()->isWindow());
    const int menuEntries = PopupMenuMan(*Form)->Count();

    bool seen = false;
    test::WhenModal<TFormConfig>(
        [&](TFormConfig& form) {
            form.SelectSlot(fileOpen);
            form.ListKeyType()->setCurrentIndex(akKey);
            emit form.ListKeyType()->activated(akKey);
            QTest::keyClick(form.HotKey(), Qt::Key_K, Qt::ControlModifier);
            form.findChild<QCheckBox*>("CheckLayerCombine")->setChecked(true);
            form.findChild<QComboBox*>("ComboLang")
                ->setCurrentIndex(form.findChild<QComboBox*>("ComboLang")->findData(1));
            form.findChild<QToolButton*>("btnResetToolPos")->click();
            form.findChild<QToolButton*>("btnClrHistory")->click();
            form.TreePopup()->setCurrentItem(form.TreePopup()->topLevelItem(0));
            form.AddMenuSeparator();
            form.accept();
        },
        &seen);
    ASSERT_TRUE(Run(TActionId::actFileConfig));
    ASSERT_TRUE(seen);

    // The two confirmations were asked; the toolbar is back in place and the recent files are gone.
    ASSERT_EQ(messages.Messages.size(), 2u);
    EXPECT_EQ(messages.Messages[0].Icon, miQuestion);
    EXPECT_FALSE(Form->ToolBarMain()->isWindow());
    EXPECT_TRUE(Form->RecentFiles().Items().empty());
    EXPECT_EQ(ReadSettingString("History", "H1", ""), "");

    // The key runs its command now and is in the settings; so is the rest, at once.
    EXPECT_EQ(AppSettings.Keys[size_t(fileOpen)], ctrlK);
    EXPECT_EQ(Form->Shortcuts().ActionOfCode(ctrlK), TActionId::actFileOpen);
    EXPECT_TRUE(Form->Action(TActionId::actFileOpen)->text().contains("Ctrl+K"));
    EXPECT_EQ(ReadSettingInteger("Keys", "Key" + std::to_string(fileOpen), 0), ctrlK);
    EXPECT_TRUE(ReadSettingBool("Common", "NotAskCombineLayer", false));
    EXPECT_FALSE(Form->Action(TActionId::actLayerCombine)->text().contains("..."));
    EXPECT_EQ(ReadSettingInteger("Common", "Lang", -1), 1);

    // The context menu is rebuilt from the edited tree.
    EXPECT_EQ(PopupMenuMan(*Form)->Count(), menuEntries + 1);
    EXPECT_TRUE(CanvasPopupMenu(*Form)->actions().back()->isSeparator());
}

// Tab and Shift+Tab are keys an action can have: the capture box takes them instead of moving on.
TEST_F(ConfigCommand, TabAndShiftTabAreCapturedAsKeys) {
    const struct {
        const char* Action;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int32_t Code;
    } cases[] = {{"FileNew", Qt::Key_Tab, Qt::NoModifier, 0x09},
                 {"FileOpen", Qt::Key_Backtab, Qt::ShiftModifier, scShift | 0x09}};
    test::WhenModal<TFormConfig>([&cases](TFormConfig& form) {
        for (const auto& c : cases) {
            form.SelectSlot(IndexOfActionKey(c.Action));
            form.ListKeyType()->setCurrentIndex(akKey);
            emit form.ListKeyType()->activated(akKey);
            QTest::keyClick(form.HotKey(), c.Key, c.Modifiers);
        }
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actFileConfig));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Action);
        EXPECT_EQ(AppSettings.Keys[size_t(IndexOfActionKey(c.Action))], c.Code);
    }
}

TEST_F(ConfigCommand, CancelKeepsTheSettingsAndTheOnionOpacity) {
    constexpr uint32_t Green = 0x00FF00;
    ShowTransparentSecondFrame(Green);
    ASSERT_TRUE(Run(TActionId::actViewOnionBack));
    const int32_t onion = AppSettings.Onion;
    const uint32_t before = OnCanvas(5, 5);
    int32_t during = 0;
    uint32_t opaque = 0, clear = 0;
    test::WhenModal<TFormConfig>([&](TFormConfig& form) {
        // The canvas previews the opacity while the dialog stays open.
        form.findChild<QSlider*>("TrackOnion")->setValue(255);
        opaque = OnCanvas(5, 5);
        form.findChild<QSlider*>("TrackOnion")->setValue(0);
        clear = OnCanvas(5, 5);
        form.findChild<QSlider*>("TrackOnion")->setValue(160);
        during = AppSettings.Onion;
        form.findChild<QCheckBox*>("CheckLayerCombine")->setChecked(true);
        form.reject();
    });
    ASSERT_TRUE(Run(TActionId::actFileConfig));
    // More of the red frame before shows at the higher opacity.
    EXPECT_GT(opaque >> 16 & 0xFF, clear >> 16 & 0xFF);
    EXPECT_NE(opaque, before);
    EXPECT_EQ(during, 160);
    EXPECT_EQ(AppSettings.Onion, onion);
    EXPECT_EQ(OnCanvas(5, 5), before);
    EXPECT_FALSE(AppSettings.NotAskCombineLayer);
    EXPECT_FALSE(ReadSettingBool("Common", "NotAskCombineLayer", false));
    EXPECT_EQ(ReadSettingInteger("Common", "Lang", -1), -1);
}

std::string SettingsFile() {
    std::ifstream in(TSettingsStore().FileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The line of the settings file that sets name, "" when there is none.
std::string SettingsLine(const std::string& name) {
    const std::string file = SettingsFile();
    const size_t at = file.find("\n" + name + "=");
    if (at == std::string::npos) return {};
    return file.substr(at + 1, file.find('\n', at + 1) - at - 1);
}

// Backup and autosave folders named with bytes that are not UTF-8, stored as raw bytes or as a file URL,
// are shown as text but kept whole: OK writes them back untouched; a folder taken from the picker is
// stored by its bytes and read back the same.
TEST_F(ConfigCommand, FoldersThatAreNotUtf8KeepTheirBytes) {
    const std::string autoSave = test::FreshScratchFolder("autosave_\xff");
    const std::string backup = test::FreshScratchFolder("backup_\xfe");
    const std::string picked = test::FreshScratchFolder("picked_\xe9");
    WriteSettingString("Common", "BackupFolder", StoredPathText(backup));
    std::string escaped;
    for (const char c : autoSave)
        escaped += static_cast<unsigned char>(c) < 0x80 ? std::string(1, c) : "\\xff";
    {
        // As the settings class writes a byte array.
        std::string file = SettingsFile();
        const size_t at = file.find("[Common]\n");
        ASSERT_NE(at, std::string::npos);
        file.insert(at + 9, "AutoSaveFolder=@ByteArray(" + escaped + ")\n");
        std::ofstream(TSettingsStore().FileName(), std::ios::binary) << file;
    }
    LoadSettings();
    ASSERT_EQ(AppSettings.AutoSaveFolder, autoSave);
    ASSERT_EQ(AppSettings.BackupFolder, backup);
    const std::string autoLine = SettingsLine("AutoSaveFolder"), backupLine = SettingsLine("BackupFolder");
    ASSERT_EQ(backupLine, "BackupFolder=" + StoredPathText(backup));

    QString shownAuto, shownBackup;
    test::WhenModal<TFormConfig>([&](TFormConfig& form) {
        shownAuto = form.findChild<TSelectFileEdit*>("EditAutoSave")->Edit()->text();
        shownBackup = form.findChild<TSelectFileEdit*>("EditBackup")->Edit()->text();
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actFileConfig));
    EXPECT_EQ(shownAuto, PathText(autoSave));
    EXPECT_EQ(shownBackup, PathText(backup));
    EXPECT_EQ(AppSettings.AutoSaveFolder, autoSave);
    EXPECT_EQ(AppSettings.BackupFolder, backup);
    EXPECT_EQ(SettingsLine("AutoSaveFolder"), autoLine);
    EXPECT_EQ(SettingsLine("BackupFolder"), backupLine);

    // The picker cannot list such a name: it opens in the nearest folder it can show, with the folder's
    // name as it shows in the name box, and takes that name as the folder.
    QString pickerIn, pickerName;
    test::WhenModal<TFormConfig>([&](TFormConfig& form) {
        form.findChild<QCheckBox*>("CheckAutoSave")->setChecked(true);
        auto* edit = form.findChild<TSelectFileEdit*>("EditAutoSave");
        edit->SetText(picked);
        test::WhenModal<QFileDialog>([&](QFileDialog& dialog) {
            pickerIn = dialog.directory().absolutePath();
            pickerName = dialog.findChild<QLineEdit*>("fileNameEdit")->text();
            QAbstractButton* ok = test::FileDialogOk(dialog);
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(ok->isEnabled());
            ok->click();
        });
        edit->Button()->click();
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actFileConfig));
    EXPECT_EQ(pickerIn, PathText(test::ScratchRoot()));
    EXPECT_EQ(pickerName, PathText("picked_\xe9"));
    EXPECT_EQ(AppSettings.AutoSaveFolder, picked);
    EXPECT_EQ(SettingsLine("AutoSaveFolder"), "AutoSaveFolder=" + StoredPathText(picked));
    EXPECT_EQ(SettingsLine("BackupFolder"), backupLine);
    LoadSettings();
    EXPECT_EQ(AppSettings.AutoSaveFolder, picked);
    EXPECT_EQ(AppSettings.BackupFolder, backup);
}

} // namespace
} // namespace vell
