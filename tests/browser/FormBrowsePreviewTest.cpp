// The main window's preview and preferences: Enter opens the preview on the current file, a click on
// another cell while it is open shows that one, and the preferences reload thumbnails only when their
// scaling changed.
#include "browser/FormBrowse.h"
#include "browser/FormBrowsePref.h"
#include "browser/FormPreview.h"

#include "BrowseTestSupport.h"
#include "TestSupport.h"
#include "TrashTestSupport.h"
#include "services/Settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace vell;
using namespace vell::test;

namespace {

class FormBrowsePreviewTest : public TBrowseWindowTest {
protected:
    void SetUp() override {
        TBrowseWindowTest::SetUp();
        for (int i = 0; i < 6; ++i)
            WriteBmp(Dir.File("pic" + std::to_string(i) + ".bmp"), 30 + i, 20, 0x204060 * (i + 1));
        WriteFileBytes(Dir.File("zbroken.png"), "not a picture");
        Form =
            std::make_unique<TFormBrowse>(Dir.Path(), [this](TThumbnail& thumb, const TThumbLoadParams& p) {
                LoadThumbnail(thumb, p);
                ++Loads;
            });
        Form->resize(700, 500);
        Form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        WaitIdle();
    }
    QPoint CellCentre(int index) { return Form->CellRect(index).center(); }
    // Runs the preferences dialog, ticking the named check box and pressing OK or Cancel.
    void Preferences(const char* check, bool ok) {
        QTimer::singleShot(0, [check, ok] {
            auto* dialog = qobject_cast<TFormConfig*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            QTest::mouseClick(dialog->findChild<QCheckBox*>(QString::fromLatin1(check)), Qt::LeftButton);
            dialog->findChild<QDialogButtonBox*>()
                ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        });
        Form->EditPreferences();
    }

    std::atomic<int> Loads{0};
};

TEST_F(FormBrowsePreviewTest, EnterOpensThePreviewAndAClickShowsAnotherFile) {
    QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(1));
    EXPECT_EQ(Form->Preview(), nullptr);
    QTest::keyClick(Form->Grid(), Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return Form->Preview() != nullptr; }, 5000));
    TFormPopupImg* preview = Form->Preview();
    EXPECT_EQ(preview->Path(), Dir.File("pic1.bmp"));
    EXPECT_TRUE(preview->isVisible());
    ASSERT_NE(preview->Image(), nullptr);
    EXPECT_EQ(preview->Image()->Width(), 31);

    QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(4));
    EXPECT_TRUE(Eventually([&] { return preview->Path() == Dir.File("pic4.bmp"); }, 5000)) << preview->Path();
    EXPECT_EQ(Form->Preview(), preview); // the one window is re-used

    // Its place goes into the settings when the program closes.
    preview->resize(345, 234);
    Form->close();
    EXPECT_EQ(ReadSettingInteger("Browse", "CX", 0), 345);
    EXPECT_EQ(ReadSettingInteger("Browse", "CY", 0), 234);
}

// Escape and Enter at once: Enter may still reach the closed preview (the window system moves the keyboard
// back to the browser only later); it goes on to the browser, which opens a new preview where the closed
// one was. A request handled before the closed window is deleted (a thumbnail loaded meanwhile for a
// pending preview) makes a new window as well, never shows the closed one again only to lose it.
TEST_F(FormBrowsePreviewTest, EnterRightAfterEscapeOpensANewPreviewWhereTheLastOneClosed) {
    QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(2));
    QTest::keyClick(Form->Grid(), Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return Form->PreviewShowing(); }, 5000));
    Form->Preview()->setGeometry(Form->Preview()->geometry().translated(23, 17));
    const QRect closedAt = Form->Preview()->geometry();

    QPointer<TFormPopupImg> closing = Form->Preview();
    QTest::keyClick(closing->PaintBox(), Qt::Key_Escape);
    EXPECT_FALSE(Form->PreviewShowing());
    ASSERT_TRUE(closing); // deleted only later
    QTest::keyClick(closing->PaintBox(), Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return Form->PreviewShowing(); }, 5000));
    EXPECT_NE(Form->Preview(), closing.data());
    EXPECT_EQ(Form->Preview()->Path(), Dir.File("pic2.bmp"));
    EXPECT_EQ(Form->Preview()->geometry(), closedAt);

    closing = Form->Preview();
    QTest::keyClick(closing->PaintBox(), Qt::Key_Escape);
    ASSERT_TRUE(closing);
    Form->OpenPreview(Form->CurrentThumbnail());
    EXPECT_NE(Form->Preview(), closing.data());
    // The closed one goes once the keyboard has left it (keys typed before that still come to it).
    EXPECT_TRUE(Eventually([&] { return closing.isNull(); }, 10000));
    ASSERT_TRUE(Form->PreviewShowing());
    EXPECT_EQ(Form->Preview()->geometry(), closedAt);
}

TEST_F(FormBrowsePreviewTest, EnterBeforeTheThumbnailIsLoadedShowsTheFileOnceItIs) {
    // A window whose loader has not run yet, as just after start on a busy machine.
    Form = std::make_unique<TFormBrowse>(Dir.Path(), TThumbLoader{}, false);
    Form->resize(700, 500);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Form->SetCurrentThumbnail(Form->ThumbList().Item(2));
    QTest::keyClick(Form->Grid(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->Preview(), nullptr);
    Form->StartLoader();
    ASSERT_TRUE(Eventually([&] { return Form->Preview() != nullptr; }, 5000));
    EXPECT_EQ(Form->Preview()->Path(), Dir.File("pic2.bmp"));
    EXPECT_TRUE(Form->Preview()->isVisible());
}

TEST_F(FormBrowsePreviewTest, WindowsOpenWhollyOnTheScreenBesideAWindowAtItsCorner) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    Form->move(screen.right() - 250, screen.bottom() - 150);
    QCoreApplication::processEvents();
    const auto onScreen = [&](const QWidget& window) {
        const QRect shown(window.pos(), window.frameGeometry().size());
        return screen.contains(shown) ? std::string() : window.objectName().toStdString() + " at " +
                                                             std::to_string(shown.x()) + "," +
                                                             std::to_string(shown.y());
    };
    Form->SetCurrentThumbnail(Form->ThumbList().Item(1));
    QTest::keyClick(Form->Grid(), Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return Form->Preview() != nullptr; }, 5000));
    EXPECT_EQ(onScreen(*Form->Preview()), "");
    Form->Preview()->close();
    // A saved place a screen only partly shows comes wholly onto it.
    WriteSettingInteger("Browse", "X", screen.right() - 100);
    Form->close();
    Form = std::make_unique<TFormBrowse>(Dir.Path());
    Form->show();
    Form->move(screen.right() - 250, screen.bottom() - 150);
    Form->SetCurrentThumbnail(Form->ThumbList().Item(1));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    WaitIdle();
    Form->OpenPreview(Form->ThumbList().Item(1));
    ASSERT_NE(Form->Preview(), nullptr);
    EXPECT_EQ(onScreen(*Form->Preview()), "");

    std::string dialogs;
    for (const char* action : {"actFilePreferences", "actBookEdit"}) {
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) return;
            dialogs += onScreen(*dialog) + ";";
            dialog->close();
        });
        Form->findChild<QAction*>(action)->trigger();
    }
    EXPECT_EQ(dialogs, ";;");
}

TEST_F(FormBrowsePreviewTest, AnUnreadableFileSaysWhyAndLeavesThePreviewAsItWas) {
    RecordingMessages messages;
    const int broken = Form->ThumbList().Count() - 1;
    QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(broken));
    QTest::keyClick(Form->Grid(), Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return messages.Messages.size() == 1; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->Preview(), nullptr); // nothing to show: no empty window

    QTest::mouseDClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(2));
    ASSERT_TRUE(Eventually([&] { return Form->Preview() != nullptr; }, 5000));
    TFormPopupImg* preview = Form->Preview();
    QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(broken));
    ASSERT_TRUE(Eventually([&] { return messages.Messages.size() == 2; }, 5000));
    EXPECT_EQ(Form->Preview(), preview);
    EXPECT_EQ(preview->Path(), Dir.File("pic2.bmp"));
    EXPECT_TRUE(preview->isVisible());
    Form.reset(); // gives the message seam back before the recorder goes
}

// The preview follows what the window does to its file: trashed, the file after it shows; renamed, the
// new name; with nothing left to show it closes. Its commands never name a file that has gone.
TEST_F(FormBrowsePreviewTest, ThePreviewFollowsItsFileThroughTrashAndRename) {
    TempDir data;
    const TDataHome home(data.Path());
    Form->findChild<QCheckBox*>("CheckRefresh")->setChecked(false);
    QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(4));
    QTest::keyClick(Form->Grid(), Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return Form->Preview() != nullptr; }, 5000));
    QPointer<TFormPopupImg> preview = Form->Preview();
    EXPECT_EQ(preview->Path(), Dir.File("pic4.bmp"));

    QTest::keyClick(Form->Grid(), Qt::Key_Delete);
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Dir.File("pic4.bmp")); }, 5000));
    ASSERT_TRUE(Eventually([&] { return preview && preview->Path() == Dir.File("pic5.bmp"); }, 5000));
    EXPECT_TRUE(preview->isVisible());
    ASSERT_NE(preview->Image(), nullptr);
    EXPECT_EQ(preview->Image()->Width(), 35);
    EXPECT_TRUE(preview->findChild<QAction*>("actOpen")->isEnabled());

    ASSERT_TRUE(Form->RenameThumbnail(Form->CurrentThumbnail(), QStringLiteral("renamed.bmp")));
    EXPECT_EQ(preview->Path(), Dir.File("renamed.bmp"));

    // The last file goes: nothing to show, the window closes.
    for (const char* name : {"pic0.bmp", "pic1.bmp", "pic2.bmp", "pic3.bmp", "zbroken.png"})
        std::filesystem::remove(Dir.File(name));
    Form->SetCurrentThumbnail(Form->ThumbList().Find(Dir.File("renamed.bmp")));
    QTest::keyClick(Form->Grid(), Qt::Key_Delete);
    ASSERT_TRUE(Eventually([&] { return !preview || !preview->isVisible(); }, 5000));
    EXPECT_FALSE(Form->PreviewShowing());
}

// A file deleted or renamed by another program: the preview closes rather than show another file unasked.
TEST_F(FormBrowsePreviewTest, ThePreviewOfAFileGoneOutsideCloses) {
    Form->findChild<QCheckBox*>("CheckRefresh")->setChecked(false);
    for (const bool rename : {true, false}) {
        QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(2));
        QTest::keyClick(Form->Grid(), Qt::Key_Return);
        ASSERT_TRUE(Eventually([&] { return Form->PreviewShowing(); }, 5000));
        const std::string shown = Form->Preview()->Path();
        if (rename)
            std::filesystem::rename(shown, Dir.File("zz_elsewhere.bmp"));
        else
            std::filesystem::remove(shown);
        Form->FolderChanged();
        ASSERT_TRUE(Eventually([&] { return !Form->PreviewShowing(); }, 5000)) << shown;
    }
}

// While the preview shows, a click on a thumbnail shows it there and leaves the keys with the grid:
// Delete, F2 and Enter reach the grid wherever the keyboard goes, as they do for the user.
TEST_F(FormBrowsePreviewTest, AClickInTheGridLeavesTheKeysWithTheGrid) {
    TempDir data;
    const TDataHome home(data.Path());
    Form->findChild<QCheckBox*>("CheckRefresh")->setChecked(false);
    const auto keyToFocus = [](Qt::Key key) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
    };
    // As the window manager does for a click on a window that is not active.
    const auto clickCell = [&](int index) {
        Form->activateWindow();
        ASSERT_TRUE(Eventually([&] { return QApplication::activeWindow() == Form.get(); }, 2000));
        QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(index));
        QCoreApplication::processEvents();
    };
    Form->activateWindow();
    QTest::mouseClick(Form->Grid(), Qt::LeftButton, {}, CellCentre(1));
    keyToFocus(Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return Form->Preview() != nullptr; }, 5000));
    QPointer<TFormPopupImg> preview = Form->Preview();
    // Opened from the keyboard, the preview has it: Esc and Space close it there.
    ASSERT_TRUE(Eventually([&] { return QApplication::activeWindow() == preview; }, 2000));

    clickCell(3);
    ASSERT_TRUE(Eventually([&] { return preview->Path() == Dir.File("pic3.bmp"); }, 5000));
    EXPECT_EQ(QApplication::activeWindow(), Form.get());
    EXPECT_EQ(QApplication::focusWidget(), Form->Grid());

    keyToFocus(Qt::Key_Delete);
    ASSERT_TRUE(Eventually([&] { return !std::filesystem::exists(Dir.File("pic3.bmp")); }, 5000));
    ASSERT_TRUE(Eventually([&] { return preview && preview->Path() == Dir.File("pic4.bmp"); }, 5000));

    clickCell(1);
    ASSERT_TRUE(Eventually([&] { return preview->Path() == Dir.File("pic1.bmp"); }, 5000));
    QString asked;
    Form->AskNewName = [&asked](QString& name) {
        asked = name;
        name = QStringLiteral("named.bmp");
        return true;
    };
    keyToFocus(Qt::Key_F2);
    EXPECT_EQ(asked, QStringLiteral("pic1.bmp"));
    EXPECT_TRUE(std::filesystem::exists(Dir.File("named.bmp")));

    // Enter in the grid shows the current file in the preview and gives it the keys.
    clickCell(0);
    ASSERT_TRUE(Eventually([&] { return preview->Path() == Dir.File("named.bmp"); }, 5000));
    keyToFocus(Qt::Key_Return);
    EXPECT_TRUE(Eventually([&] { return QApplication::activeWindow() == preview; }, 2000));
    EXPECT_EQ(preview->Path(), Dir.File("named.bmp"));
}

TEST_F(FormBrowsePreviewTest, PreferencesReloadThumbnailsOnlyWhenTheirScalingChanged) {
    const int before = Loads;
    Preferences("CheckAllRead", true);
    WaitIdle();
    EXPECT_EQ(Loads, before);
    EXPECT_FALSE(BrowseOptions.AnimeAllRead);

    Preferences("CheckZoom", false); // cancelled
    WaitIdle();
    EXPECT_EQ(Loads, before);
    EXPECT_TRUE(BrowseOptions.ZoomSmall);

    Preferences("CheckZoom", true);
    WaitIdle();
    EXPECT_EQ(Loads, before + Form->ThumbList().Count());
    EXPECT_FALSE(Form->LoadParams().ZoomSmall);
    // Small pictures are no longer enlarged to the cell.
    EXPECT_EQ(Form->ThumbList().Item(0)->Frames[0].width(), 30);

    Form->close();
    EXPECT_FALSE(ReadSettingBool("Browse", "ZoomSmall", true));
    EXPECT_FALSE(ReadSettingBool("Browse", "AnimeAllRead", true));
}

} // namespace
