// The sprite window: the worker's results reach the list by posted events, the list's actions change
// it, the checked sprites open as frames or go to numbered files, and closing the window while the
// worker runs returns at once.
#include "editor/dialogs/FormExtractSprites.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QPointer>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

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
        PutOnClipboard(sheet);
    }
    void TearDown() override {
        TExtractThread::JoinOrphans();
        ClipboardClear();
        UnregisterFileReaders();
        LangManager.reset();
    }

    static void PutOnClipboard(TDIBSurface& sheet) {
        std::vector<uint8_t> dib;
        uint16_t format = 0;
        sheet.SaveToClipboardFormat(format, dib);
        ClipboardSetData({{ClipFormatDIB, dib}});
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

    // A window detecting on a sheet of so many sprites (4x4 squares 8 pixels apart on white) that the
    // detection is still running when the window acts on it, its progress already shown; null (with the
    // failure reported) when the detection ended before that.
    static constexpr int SheetSide = 1536;
    static constexpr int ManySprites = (SheetSide / 8) * (SheetSide / 8);
    static TFormExtractSprites* DetectManySprites() {
        TDIBSurface sheet;
        SetDIBSize(sheet, SheetSide, SheetSide, 24);
        sheet.FillRect(sheet.GetBounds(), 0xFFFFFF);
        for (int y = 2; y < SheetSide; y += 8)
            for (int x = 2; x < SheetSide; x += 8)
                sheet.FillRect({x, y, x + 4, y + 4}, 0x000000);
        PutOnClipboard(sheet);
        auto* form = new TFormExtractSprites(nullptr, {});
        form->show();
        EXPECT_TRUE(form->LoadSourceFromClipboard());
        form->findChild<QSpinBox*>("SpinMinWidth")->setValue(1);
        form->findChild<QSpinBox*>("SpinMinHeight")->setValue(1);
        form->findChild<QAction*>("actDetect")->trigger();
        auto* progress = form->findChild<QProgressBar*>("StatusProgress");
        test::Eventually([&] { return progress->value() > 0 || !form->Detecting(); }, 60000);
        const bool running = progress->value() > 0 && form->Detecting();
        EXPECT_TRUE(running) << "the detection ended before its progress was seen";
        if (running) return form;
        delete form;
        return nullptr;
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

TEST_F(FormExtractSpritesTest, StoppingADetectionKeepsWhatWasFound) {
    TFormExtractSprites* form = DetectManySprites();
    ASSERT_NE(form, nullptr);
    // The same button stops it; it cannot be pressed again until the worker has stopped.
    Trigger(*form, "actDetect");
    EXPECT_FALSE(form->findChild<QAction*>("actDetect")->isEnabled());
    ASSERT_TRUE(test::Eventually([&] { return !form->Detecting(); }, 60000));
    // The rows above the stop were searched: their sprites are listed, in place order.
    const QStringList rows = Rows(*form);
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_LT(rows.size(), ManySprites);
    EXPECT_EQ(rows[0], "1 (2,2) 4x4");
    EXPECT_TRUE(form->findChild<QAction*>("actDetect")->isEnabled());
    EXPECT_TRUE(Messages.Messages.empty());
    form->close();
}

TEST_F(FormExtractSpritesTest, ClosingWhileDetectingReturnsAtOnce) {
    QPointer<TFormExtractSprites> form = DetectManySprites();
    ASSERT_FALSE(form.isNull());
    // Closed as the user closes it, the worker still busy with the sheet and posting its progress.
    form->close();
    ASSERT_TRUE(test::Eventually([&] { return form.isNull(); }, 10000));
    // The worker, asked to stop, posts nothing more to the window that went.
    QTest::qWait(100);
    TExtractThread::JoinOrphans();
    QTest::qWait(20);
    EXPECT_TRUE(Messages.Messages.empty());
}

} // namespace
} // namespace vell
