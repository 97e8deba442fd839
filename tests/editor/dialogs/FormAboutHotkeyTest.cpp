/*
 * Checks the about box and the hotkey dialog with simulated key presses. Modal runs follow one
 * pattern: WhenModal is given a callback first, then the Execute function opens the form, and the
 * callback reads or changes it and closes it. A hotkey is a single integer, a virtual key code
 * combined with the sc modifier bits, and the tests compare it in that form.
 */
#include "editor/dialogs/FormAbout.h"
#include "editor/dialogs/FormHotkey.h"
#include "services/ActionKeys.h"
#include "services/SysUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

class FormAboutHotkeyTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormAboutHotkeyTest, AboutShowsTheProductAndItsVersion) {
    bool seen = false;
    QString title, version, caption, link;
    // Must be set up before ExecuteFormAbout, which does not return until the form closes. The
    // texts are copied out here for checking after that.
    test::WhenModal<TFormAbout>(
        [&](TFormAbout& form) {
            title = form.findChild<QLabel*>("LabelTitle")->text();
            version = form.findChild<QLabel*>("LabelVersion")->text();
            link = form.LinkAddress();
            caption = form.windowTitle();
            // The button is also the cancel button.
            QTest::keyClick(&form, Qt::Key_Escape);
        },
        &seen);
    ExecuteFormAbout(nullptr);
    EXPECT_TRUE(seen);
    EXPECT_EQ(title, "Vellumar");
    EXPECT_EQ(version.toStdString(), "version " + GetAppVersionText());
    EXPECT_FALSE(caption.isEmpty());
    EXPECT_EQ(link, AboutSiteAddress);
}

TEST_F(FormAboutHotkeyTest, HotKeyBoxTakesAnyKeyWithItsModifiers) {
    TFormHotkey form;
    form.SetHotKey(VK_F11);
    auto* box = form.findChild<THotKeyBox*>("HotKey");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "F11");
    form.show();
    // A widget has keyboard focus only in the active window, so without this the focus checks
    // could fail.
    QApplication::setActiveWindow(&form);
    box->setFocus();
    ASSERT_TRUE(box->hasFocus());

    QTest::keyClick(box, Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier);
    // Function key codes are consecutive, so F5 is VK_F1 + 4.
    EXPECT_EQ(form.GetHotKey(), scCtrl | scAlt | (VK_F1 + 4));
    // A lone modifier leaves the key as it was.
    QTest::keyClick(box, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(form.GetHotKey(), scCtrl | scAlt | (VK_F1 + 4));
    // Keys a dialog would otherwise take for itself are keys here too.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(form.GetHotKey(), 0x1B);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(form.GetHotKey(), 0x0D);
    QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(form.GetHotKey(), scCtrl | 0x09);
    // Neither Escape nor Return has closed the dialog; both were taken as hotkeys.
    EXPECT_TRUE(form.isVisible());
    // So are plain Tab and Shift+Tab, which would otherwise move the focus on.
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(form.GetHotKey(), 0x09);
    // Qt reports Shift+Tab as its own key, Key_Backtab; it has to come out as the Tab code 0x09
    // with the shift bit.
    QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(form.GetHotKey(), scShift | 0x09);
    EXPECT_TRUE(box->hasFocus());
}

TEST_F(FormAboutHotkeyTest, OkReturnsTheNewKeyAndCancelKeepsTheOld) {
    // Passed in as the current key and overwritten when the dialog is accepted.
    int32_t key = VK_F11;
    test::WhenModal<TFormHotkey>([](TFormHotkey& form) {
        QTest::keyClick(form.findChild<THotKeyBox*>("HotKey"), Qt::Key_P, Qt::ShiftModifier);
        form.accept();
    });
    ASSERT_TRUE(ExecuteFormHotkey(nullptr, key));
    // A letter's virtual key code is its upper-case ASCII code.
    EXPECT_EQ(key, scShift | 'P');

    test::WhenModal<TFormHotkey>([](TFormHotkey& form) {
        QTest::keyClick(form.findChild<THotKeyBox*>("HotKey"), Qt::Key_F2);
        form.reject();
    });
    EXPECT_FALSE(ExecuteFormHotkey(nullptr, key));
    // F2 was typed before the rejection, yet the caller's variable still holds the key from the
    // accepted run.
    EXPECT_EQ(key, scShift | 'P');
}

} // namespace
} // namespace vell
