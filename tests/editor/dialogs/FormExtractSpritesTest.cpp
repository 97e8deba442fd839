// The sprite window: the worker's results reach the list by posted events, the list's actions change
// it, the checked sprites open as frames or go to numbered files, and closing the window while the
// worker runs returns at once.
#include "editor/dialogs/FormExtractSprites.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "../EditorTestSupport.h"
#include "Eventually.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/SpriteExtractThread.h"
#include "formats/OpenDispatcher.h"
#include "platform/Clipboard.h"

namespace vell {
namespace {

class FormExtractSpritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        RegisterFileReaders();
        // Three sprites on white, the last one below the others.
        TDIBSurface sheet;
        SetDIBSize(sheet, 64, 40, 24);
        sheet.FillRect(sheet.GetBounds(), 0xFFFFFF);
        sheet.FillRect({2, 2, 12, 12}, 0x0000FF);
        sheet.FillRect({20, 4, 30, 10}, 0x00FF00);
        sheet.FillRect({5, 25, 9, 39}, 0xFF0000);
        std::vector<uint8_t> dib;
        uint16_t format = 0;
        sheet.SaveToClipboardFormat(format, dib);
        ClipboardSetData({{ClipFormatDIB, dib}});
    }
    void TearDown() override {
        TExtractThread::BeforeWork = nullptr;
        TExtractThread::JoinOrphans();
        ClipboardClear();
        UnregisterFileReaders();
        LangManager.reset();
    }

    static void Trigger(QWidget& form, const char* action) {
        QAction* a = form.findChild<QAction*>(action);
        ASSERT_NE(a, nullptr) << action;
        ASSERT_TRUE(a->isEnabled()) << action;
        a->trigger();
    }
    static QStringList Rows(QWidget& form) {
        QStringList rows;
        auto* list = form.findChild<QTreeWidget*>("ListView");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << list->topLevelItem(i)->text(0) + " " + list->topLevelItem(i)->text(1);
        return rows;
    }
    static void Select(QWidget& form, std::initializer_list<int> rows) {
        auto* list = form.findChild<QTreeWidget*>("ListView");
        list->clearSelection();
        for (int r : rows)
            list->topLevelItem(r)->setSelected(true);
    }

    test::RecordingMessages Messages;
};

TEST_F(FormExtractSpritesTest, DetectedSpritesAreListedEditedAndOpened) {
    std::vector<std::unique_ptr<TFrameList>> opened;
    TExtractSpritesHooks hooks;
    hooks.OpenNewImage = [&](const std::function<void(TFrameList&)>& build) {
        opened.push_back(std::make_unique<TFrameList>());
        build(*opened.back());
    };
    test::TempDir dir;
    hooks.ChooseOutputFolder = [&](QWidget*, std::string& folder) {
        folder = dir.Path();
        return true;
    };
    auto* form = new TFormExtractSprites(nullptr, hooks);
    form->show();
    Trigger(*form, "actClip");
    ASSERT_TRUE(form->HasSource());
    form->findChild<QSpinBox*>("SpinMinWidth")->setValue(1);
    form->findChild<QSpinBox*>("SpinMinHeight")->setValue(1);
    Trigger(*form, "actDetect");
    ASSERT_TRUE(test::Eventually([&] { return !form->Detecting(); }, 10000));
    EXPECT_EQ(Rows(*form), (QStringList{"1 (2,2) 10x10", "2 (20,4) 10x6", "3 (5,25) 4x14"}));
    EXPECT_EQ(form->findChild<QTabWidget*>("Pages")->currentIndex(), 1);

    Select(*form, {2});
    Trigger(*form, "actMoveUp");
    EXPECT_EQ(Rows(*form), (QStringList{"1 (2,2) 10x10", "2 (5,25) 4x14", "3 (20,4) 10x6"}));
    Select(*form, {0, 1});
    Trigger(*form, "actMerge");
    EXPECT_EQ(Rows(*form), (QStringList{"1 (2,2) 10x37", "2 (20,4) 10x6"}));

    // One image of frames of the largest size.
    form->findChild<QComboBox*>("ComboAfter")->setCurrentIndex(0);
    Trigger(*form, "actExtract");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->Count(), 2);
    EXPECT_EQ(opened[0]->GetFrameRaw(0)->Layers->GetHeight(), 37);
    // An unchecked row is left out of the numbered files.
    Select(*form, {0});
    Trigger(*form, "actCheckOff");
    form->findChild<QComboBox*>("ComboAfter")->setCurrentIndex(2);
    form->findChild<QComboBox*>("ComboExt")
        ->setCurrentIndex(form->findChild<QComboBox*>("ComboExt")->findText("*.bmp"));
    Trigger(*form, "actExtract");
    EXPECT_TRUE(std::filesystem::exists(dir.File("1.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("2.bmp")));
    EXPECT_TRUE(Messages.Messages.empty());
    form->close();
}

TEST_F(FormExtractSpritesTest, ClosingWhileDetectingReturnsAtOnce) {
    // The worker is held before it starts until the window has gone.
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    std::atomic<bool> closedWhileHeld{false};
    std::atomic<bool> windowGone{false};
    TExtractThread::BeforeWork = [&] {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
        closedWhileHeld = windowGone.load();
    };
    {
        auto* form = new TFormExtractSprites(nullptr, {});
        form->show();
        ASSERT_TRUE(form->LoadSourceFromClipboard());
        Trigger(*form, "actDetect");
        EXPECT_TRUE(form->Detecting());
        delete form;
        windowGone = true;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    wake.notify_all();
    TExtractThread::JoinOrphans();
    EXPECT_TRUE(closedWhileHeld);
    // Nothing was posted to the window that went.
    QTest::qWait(20);
}

} // namespace
} // namespace vell
