#include "browser/FormBrowse.h"
#include "browser/BrowseMain.h"
#include "browser/FolderTree.h"

#include "BrowseTestSupport.h"
#include "TestSupport.h"
#include "formats/FileTypes.h"
#include "platform/PathBytes.h"
#include "services/Settings.h"
#include "widgets/WinPlace.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using namespace vell;
using namespace vell::test;

namespace {

class FormBrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEnvironment();
        ClearSettings();
        StartLanguage();
        for (int i = 0; i < 40; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "img%02d.bmp", i);
            WriteBmp(Dir.File(name), 8 + i, 8, 0x102030 * (i % 7));
        }
    }
    void TearDown() override { Form.reset(); }

    void Open(bool startLoader) {
        Form = std::make_unique<TFormBrowse>(Dir.Path(), Recorder.Loader(), startLoader);
        Form->resize(700, 500);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
    void WaitIdle() {
        ASSERT_TRUE(Eventually([&] { return Form->Loader().Idle(); }, 10000));
        QCoreApplication::processEvents();
    }
    QImage GridShot() {
        Form->Grid()->repaint();
        return Form->Grid()->grab().toImage();
    }
    // The colour (0xRRGGBB) at the middle of the picture place of cell index.
    uint32_t CellCentre(const QImage& shot, int32_t index) {
        const QRect cell = Form->CellRect(index);
        const int32_t middle = 2 + BrowseOptions.Size / 2;
        return shot.pixelColor(cell.left() + middle, cell.top() + middle).rgb() & 0xFFFFFF;
    }
    std::vector<std::string> VisibleNames() {
        std::vector<std::string> names;
        const int32_t columns = Form->Columns();
        const int32_t rows = Form->Grid()->height() / BrowseOptions.CellHeight() + 1;
        for (int32_t i = 0; i < rows * columns; ++i)
            if (TThumbnail* t = Form->ThumbList().Item(Form->ThumbList().TopRow * columns + i))
                names.push_back(std::filesystem::path(t->Path).filename().string());
        return names;
    }

    TempDir Dir;
    TRecordingLoader Recorder;
    std::unique_ptr<TFormBrowse> Form;
};

std::vector<std::string> Names(const std::vector<TThumbnail*>& items, size_t n) {
    std::vector<std::string> names;
    for (size_t i = 0; i < n && i < items.size(); ++i)
        names.push_back(std::filesystem::path(items[i]->Path).filename().string());
    return names;
}

TEST_F(FormBrowseTest, VisibleCellsAreQueuedFirstInReadingOrder) {
    Open(false);
    ASSERT_EQ(Form->ThumbList().Count(), 40);
    Form->Grid()->repaint();
    std::vector<std::string> visible = VisibleNames();
    ASSERT_LT(visible.size(), 40u);
    EXPECT_EQ(Names(Form->Loader().Snapshot(), visible.size()), visible);

    // Scrolled down, the newly visible cells jump the queue.
    Form->ScrollBy(3);
    Form->Grid()->repaint();
    visible = VisibleNames();
    char first[32];
    std::snprintf(first, sizeof first, "img%02d.bmp", 3 * Form->Columns());
    ASSERT_EQ(visible.front(), first);
    EXPECT_EQ(Names(Form->Loader().Snapshot(), visible.size()), visible);
    EXPECT_EQ(Form->Loader().Count(), 40); // every file still queued once
}

TEST_F(FormBrowseTest, ReloadsOnCellSizeChangeAndOnFileChangeOnly) {
    Open(true);
    WaitIdle();
    auto loads = Recorder.Take();
    EXPECT_EQ(loads.size(), 40u);
    for (int32_t i = 0; i < Form->ThumbList().Count(); ++i)
        EXPECT_EQ(Form->ThumbList().Item(i)->Frames.size(), 1u);

    Form->SetViewIndex(3);
    WaitIdle();
    loads = Recorder.Take();
    EXPECT_EQ(loads.size(), 40u);
    for (const auto& load : loads)
        EXPECT_EQ(load.second, 120);

    const std::string touched = Dir.File("img07.bmp");
    std::filesystem::last_write_time(touched,
                                     std::filesystem::last_write_time(touched) + std::chrono::seconds(3));
    Form->Rescan();
    WaitIdle();
    loads = Recorder.Take();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].first, "img07.bmp");

    // A repaint of loaded cells asks the loader for nothing.
    Form->Grid()->repaint();
    WaitIdle();
    EXPECT_TRUE(Recorder.Take().empty());
}

TEST_F(FormBrowseTest, DrawsThumbnailsAndHatchesForUnreadableFilesButNotForCellsStillLoading) {
    WriteFileBytes(Dir.File("img00.bmp"), "broken");
    // Not read yet: the same cell is one blank colour inside its dashed edge, no hatch.
    Open(false);
    {
        Form->Grid()->repaint();
        const QImage shot = Form->Grid()->grab().toImage();
        const int32_t size = BrowseOptions.Size;
        std::set<QRgb> inside;
        for (int32_t i = 6; i < size - 4; ++i)
            inside.insert(shot.pixel(i, 2 + size / 2));
        EXPECT_EQ(inside.size(), 1u);
    }
    Form->StartLoader();
    WaitIdle();
    const QImage shot = GridShot();
    const int32_t size = BrowseOptions.Size;
    // Cell 1 shows its picture centred; cell 0 the hatch (two colours along its diagonal).
    EXPECT_EQ(CellCentre(shot, 1), 0x102030u);
    std::set<QRgb> hatch;
    for (int32_t i = 2; i < size; ++i)
        hatch.insert(shot.pixel(i, 2 + size / 2));
    EXPECT_GE(hatch.size(), 2u);
}

// A name that is not UTF-8 names a file all the same: its picture is drawn, not the hatch of a file
// that could not be read, and its name shows with replacement characters, not as "-".
TEST_F(FormBrowseTest, AFileWhoseNameIsNotUtf8IsDrawnWithItsPicture) {
    std::filesystem::remove(Dir.File("img00.bmp"));
    WriteBmp(Dir.File(std::string("img00\xFF\xFE.bmp")), 8, 8, 0xCC3311);
    Open(true);
    WaitIdle();
    ASSERT_NE(Form->ThumbList().Find(Dir.File(std::string("img00\xFF\xFE.bmp"))), nullptr);
    EXPECT_EQ(CellCentre(GridShot(), 0), 0xCC3311u);
    EXPECT_EQ(Form->StatusPanel(0)->text(), QString::fromUtf8("img00\xFF\xFE.bmp"));
}

// A folder whose name is not UTF-8 is a folder like any other: the tree lists it, a click on it shows its
// files, the settings bring the window back to it, and the command line names it.
TEST_F(FormBrowseTest, AFolderWhoseNameIsNotUtf8IsListedEnteredAndRemembered) {
    const std::string odd = Dir.File(std::string("dir\xFF\xFE"));
    std::filesystem::create_directories(odd + "/inner");
    std::filesystem::create_directories(Dir.File(".hidden"));
    WriteBmp(odd + "/a.bmp", 8, 8);
    WriteBmp(odd + "/b.bmp", 8, 8);
    Open(false);
    QTreeView* tree = Form->DirList();
    TFolderTreeModel* model = Form->DirModel();
    const QModelIndex shown = tree->currentIndex();
    ASSERT_EQ(model->Path(shown), Dir.Path());
    tree->expand(shown);
    std::vector<std::string> children;
    QModelIndex oddRow;
    for (int row = 0; row < model->rowCount(shown); ++row) {
        const QModelIndex child = model->index(row, 0, shown);
        children.push_back(model->Path(child));
        if (model->Path(child) == odd) oddRow = child;
    }
    // Hidden folders stay out, as they do in a file manager.
    EXPECT_EQ(children, std::vector<std::string>{odd});
    ASSERT_TRUE(oddRow.isValid());
    EXPECT_EQ(oddRow.data().toString(), QString::fromUtf8("dir\xFF\xFE"));

    tree->scrollTo(oddRow);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(oddRow).center());
    ASSERT_EQ(Form->CurrentFolder(), odd);
    ASSERT_EQ(Form->ThumbList().Count(), 2);
    EXPECT_EQ(Form->ThumbList().Item(0)->Path, odd + "/a.bmp");

    // A folder made meanwhile shows once the folder is looked at again.
    std::filesystem::create_directories(odd + "/later");
    Form->Rescan();
    const QModelIndex here = model->IndexOf(odd);
    tree->expand(here);
    ASSERT_EQ(model->rowCount(here), 2);
    EXPECT_EQ(model->Path(model->index(1, 0, here)), odd + "/later");

    // The settings keep the bytes in text; a UTF-8 path stays as it was (SettingsPersistAcrossRuns).
    Form->close();
    Form.reset();
    const std::string stored = ReadSettingString("Browse", "Path", "");
    EXPECT_TRUE(IsTextPath(stored)) << stored;
    EXPECT_EQ(PathOfStoredText(stored), odd);
    Form = std::make_unique<TFormBrowse>("", Recorder.Loader(), false);
    EXPECT_EQ(Form->CurrentFolder(), odd);
    EXPECT_EQ(Form->DirModel()->Path(Form->DirList()->currentIndex()), odd);
    EXPECT_EQ(Form->ThumbList().Count(), 2);

    // The command line, as an absolute and as a relative name.
    EXPECT_EQ(BrowseStartFolder({odd}), odd);
    EXPECT_EQ(BrowseStartFolder({odd + "/inner/../"}), odd);
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(Dir.Path());
    EXPECT_EQ(BrowseStartFolder({std::string("dir\xFF\xFE")}), odd);
    std::filesystem::current_path(cwd);
}

// A hidden folder the window shows is in the tree all the same, with the way to it.
TEST_F(FormBrowseTest, AHiddenFolderShownIsInTheTree) {
    const std::string hidden = Dir.File(".hidden/pics");
    std::filesystem::create_directories(hidden);
    WriteBmp(hidden + "/a.bmp", 8, 8);
    Form = std::make_unique<TFormBrowse>(hidden, Recorder.Loader(), false);
    EXPECT_EQ(Form->CurrentFolder(), hidden);
    EXPECT_EQ(Form->DirModel()->Path(Form->DirList()->currentIndex()), hidden);
    EXPECT_EQ(Form->ThumbList().Count(), 1);
}

// Values that hold a path in text: UTF-8 paths as they are, others as a URL that brings every byte back.
TEST(BrowseCommandLine, PathsInSettingsTextKeepEveryByte) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/user/pics", "/home/user/pics"},
        {"/home/\xE5\x86\x99\xE7\x9C\x9F", "/home/\xE5\x86\x99\xE7\x9C\x9F"},
        {std::string("/tmp/dir\xFF\xFE"), "file:///tmp/dir%FF%FE"},
        {std::string("/a b/%41#?\xC3"), "file:///a%20b/%2541%23%3F%C3"},
        {"relative/plain", "relative/plain"},
    };
    for (const auto& [path, text] : cases) {
        EXPECT_EQ(StoredPathText(path), text) << path;
        EXPECT_EQ(PathOfStoredText(StoredPathText(path)), path) << path;
    }
    // Text that is no URL of ours reads as the path it says.
    EXPECT_EQ(PathOfStoredText("file:"), "file:");
    EXPECT_EQ(PathOfStoredText("http://host/x"), "http://host/x");
}

#ifdef VELL_TEST_PLUGIN
// The plug-in switch is the editor's [Common] Susie: off, the browser offers no plug-in type and lists
// no plug-in file; on, or not stored (the editor's default), it lists them.
TEST_F(FormBrowseTest, TheSharedPlugInSwitchDecidesWhetherPlugInFilesAreListed) {
    TempDir plugins;
    std::filesystem::copy_file(VELL_TEST_PLUGIN, plugins.File("test.spi"));
    QSettings susie(QSettings::NativeFormat, QSettings::UserScope, "Pellorin", "Susie");
    susie.setValue("Plug-in/Path", QString::fromStdString(plugins.Path()));
    susie.sync();
    WriteFileBytes(Dir.File("picture.tpx"), std::string("TPX1\x02\x00\x01\x00", 8) + std::string(6, '\x40'));
    for (const char* stored : {"0", "1", ""}) {
        ClearSettings();
        if (*stored) WriteSettingString("Common", "Susie", stored);
        InitBrowseFileTypes();
        Open(false);
        const bool listed = Form->ThumbList().Find(Dir.File("picture.tpx")) != nullptr;
        EXPECT_EQ(listed, std::string(stored) != "0") << stored;
        EXPECT_EQ(FileFilterList->HasFilterOfKind(true), std::string(stored) != "0") << stored;
        Form.reset();
        DoneFileTypes();
    }
    susie.remove("Plug-in/Path");
}
#endif

TEST_F(FormBrowseTest, AStoredPlacementNearTheBottomComesBackWithItsWholeFrameOnTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TWindowPlacement placement;
    placement.NormalPosition = {80, area.bottom() - 200, 80 + 640, area.bottom() - 200 + 520};
    WriteSettingBinary("Place", "FormBrowseWinPlace", EncodePlacement(placement));
    Form = std::make_unique<TFormBrowse>(Dir.Path(), Recorder.Loader(), false);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    const auto whollyOn = [&] { return area.contains(Form->frameGeometry()); };
    (void)QTest::qWaitFor(whollyOn, 1000); // judged just below, with what it found
    EXPECT_TRUE(whollyOn()) << Form->frameGeometry().y() << " " << Form->frameGeometry().height();
    EXPECT_EQ(Form->size(), QSize(640, 520));
}

TEST_F(FormBrowseTest, SettingsPersistAcrossRuns) {
    Open(true);
    Form->SetViewIndex(3);
    Form->SetHighQuality(false);
    Form->close();
    Form.reset();
    EXPECT_EQ(ReadSettingInteger("Browse", "Size", 0), 120);
    EXPECT_FALSE(ReadSettingBool("Browse", "Resample", true));
    EXPECT_EQ(ReadSettingString("Browse", "Path", ""), Dir.Path());
    EXPECT_FALSE(ReadSettingBinary("Place", "FormBrowseWinPlace").empty());

    BrowseOptions = TBrowseOptions{};
    Form = std::make_unique<TFormBrowse>("", Recorder.Loader(), false);
    EXPECT_EQ(Form->ViewIndex(), 3);
    EXPECT_EQ(Form->CurrentFolder(), Dir.Path());
    EXPECT_FALSE(Form->LoadParams().HighQuality);
}

TEST_F(FormBrowseTest, BrokenFileMessagesReachTheWindowOncePerFile) {
    RecordingMessages messages;
    Recorder.Extra = [](TThumbnail&) {
        ShowMessageBox("damaged", "Vellumar", miInformation);
        ShowMessageBox("damaged", "Vellumar", miInformation);
    };
    Open(true);
    WaitIdle();
    ASSERT_TRUE(Eventually([&] { return messages.Messages.size() == size_t{40}; }, 5000));
    EXPECT_NE(messages.Messages[0].Text.find("damaged\n" + Dir.Path()), std::string::npos);
    Form.reset(); // gives the message seam back before the recorder goes
}

TEST_F(FormBrowseTest, AnimatesMultiFrameCells) {
    WriteNative(Dir.File("anim.vel"), 8, 8, {100, 100, 100});
    Open(true);
    WaitIdle();
    TThumbnail* anim = Form->ThumbList().Find(Dir.File("anim.vel"));
    ASSERT_NE(anim, nullptr);
    ASSERT_EQ(anim->Frames.size(), 3u);
    Form->activateWindow();
    ASSERT_TRUE(
        Eventually([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, 2000));
    Form->AnimateCells(100);
    EXPECT_EQ(anim->CurrentFrame, 0); // animation is off
    Form->SetAnimation(true);
    Form->AnimateCells(100);
    EXPECT_EQ(anim->CurrentFrame, 1);
    Form->AnimateCells(100);
    EXPECT_EQ(anim->CurrentFrame, 2);
    Form->SetAnimation(false);
    EXPECT_EQ(anim->CurrentFrame, 0);
}

TEST(BrowseCommandLine, OnlyLanguageSwitchesAreSwitches) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("second"));
    EXPECT_EQ(BrowseStartFolder({"/japanese", dir.Path(), dir.File("second")}), dir.Path());
    EXPECT_EQ(BrowseStartFolder({"-x" + dir.Path(), "/english", dir.File("missing"), dir.File("second")}),
              dir.File("second"));
    EXPECT_EQ(BrowseStartFolder({"/english"}), "");
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.Path());
    EXPECT_EQ(BrowseStartFolder({"second"}), dir.File("second"));
    std::filesystem::current_path(cwd);
}

TEST(BrowseCommandLine, StartsInTheViewItsSizeNames) {
    EXPECT_EQ(ViewIndexForSize(50), 1);
    EXPECT_EQ(ViewIndexForSize(80), 2);
    EXPECT_EQ(ViewIndexForSize(120), 3);
    EXPECT_EQ(ViewIndexForSize(24), 0);
    EXPECT_EQ(ViewIndexForSize(77), 0);
}

} // namespace
