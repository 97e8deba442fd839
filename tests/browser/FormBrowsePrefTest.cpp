/*
 * Works the preferences dialog as a user would, with keys and clicks on controls found by object
 * name, and compares the parameters it hands back. Params is read directly while the dialog object
 * lives; Execute runs it modally and writes to the caller's parameters only after OK.
 */
#include "browser/FormBrowsePref.h"

#include "BrowseTestSupport.h"
#include "browser/BrowsePrefRanges.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vell;
using namespace vell::test;

namespace {

class FormBrowsePrefTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserEnvironment();
        StartLanguage();
    }
    template <class T> static T* Find(QWidget& dialog, const char* name) {
        T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void Type(QSpinBox* spin, const QString& text) {
        // Selecting all makes the typed digits replace the old number, and Tab leaves the box so
        // that the number is taken over.
        spin->selectAll();
        QTest::keyClicks(spin, text);
        QTest::keyClick(spin, Qt::Key_Tab);
    }
};

TEST_F(FormBrowsePrefTest, ControlsHandBackWhatTheUserSet) {
    TFormConfig dialog(TBrowsePrefParams{});
    EXPECT_EQ(dialog.Params(), TBrowsePrefParams{}); // shown as given
    Type(Find<QSpinBox>(dialog, "SpinMax"), QStringLiteral("2500"));
    Type(Find<QSpinBox>(dialog, "SpinAnime"), QStringLiteral("900"));
    Type(Find<QSpinBox>(dialog, "SpinMemory"), QStringLiteral("64"));
    // These four options are on by default, so one click turns each off.
    for (const char* name : {"CheckNotifyMax", "CheckZoom", "CheckAllRead", "CheckAutoZoom"})
        QTest::mouseClick(Find<QCheckBox>(dialog, name), Qt::LeftButton);
    TBrowsePrefParams expected;
    expected.SearchMax = 2500;
    expected.AnimeMax = 900;
    expected.MemoryMax = 64;
    expected.NotifyMax = false;
    expected.ZoomSmall = false;
    expected.AnimeAllRead = false;
    expected.ZoomInPreview = false;
    EXPECT_EQ(dialog.Params(), expected);
}

TEST_F(FormBrowsePrefTest, SubOptionsFollowTheirOptionAndKeepTheirState) {
    TBrowsePrefParams given;
    // Both sub-options are switched on first, so that a state lost on disabling would show up as
    // false.
    given.ZoomSmallPixelPerfect = true;
    given.ZoomInPreviewNoZoomOut = true;
    TFormConfig dialog(given);
    auto* zoom = Find<QCheckBox>(dialog, "CheckZoom");
    auto* pixel = Find<QCheckBox>(dialog, "CheckZoomPixel");
    auto* autoZoom = Find<QCheckBox>(dialog, "CheckAutoZoom");
    EXPECT_TRUE(pixel->isEnabled());
    QTest::mouseClick(zoom, Qt::LeftButton);
    EXPECT_FALSE(pixel->isEnabled());
    QTest::mouseClick(autoZoom, Qt::LeftButton);
    EXPECT_FALSE(Find<QCheckBox>(dialog, "CheckAutoZoomInPixel")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(dialog, "CheckAutoNoZoomOut")->isEnabled());
    // A disabled check box still hands over its state.
    const TBrowsePrefParams out = dialog.Params();
    EXPECT_TRUE(out.ZoomSmallPixelPerfect);
    EXPECT_TRUE(out.ZoomInPreviewNoZoomOut);
    EXPECT_FALSE(out.ZoomSmall);
    EXPECT_FALSE(out.ZoomInPreview);
}

TEST_F(FormBrowsePrefTest, NumbersStayWithinTheirRanges) {
    TBrowsePrefParams given;
    given.SearchMax = 0; // unlimited in old settings
    given.AnimeMax = 999999;
    given.MemoryMax = 1; // would leave no thumbnail readable
    TFormConfig dialog(given);
    // Values outside a range are moved to its nearer end: 0 and 1 to the minimum, 999999 to the
    // maximum.
    EXPECT_EQ(dialog.Params().SearchMax, SearchMaxRange.Min);
    EXPECT_EQ(dialog.Params().AnimeMax, AnimeMaxRange.Max);
    EXPECT_EQ(dialog.Params().MemoryMax, MemoryMaxRange.Min);
    Type(Find<QSpinBox>(dialog, "SpinMax"), QStringLiteral("999999"));
    // Only an upper bound is checked, as a spin box may refuse the digits that would lead past its
    // maximum and keep those before.
    EXPECT_LE(dialog.Params().SearchMax, SearchMaxRange.Max);
}

TEST_F(FormBrowsePrefTest, OkHandsBackAndCancelChangesNothing) {
    for (const bool ok : {true, false}) {
        TBrowsePrefParams params;
        // Queued before Execute, which returns only when the dialog closes; the timer then fires
        // inside the dialog's own event loop.
        QTimer::singleShot(0, [ok] {
            auto* dialog = qobject_cast<TFormConfig*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            QTest::mouseClick(dialog->findChild<QCheckBox*>(QStringLiteral("CheckZoom")), Qt::LeftButton);
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        EXPECT_EQ(TFormConfig::Execute(params, nullptr), ok);
        // ZoomSmall starts as true and the click turns it off in the dialog: OK brings back false,
        // Cancel leaves true.
        EXPECT_EQ(params.ZoomSmall, !ok);
    }
}

} // namespace
