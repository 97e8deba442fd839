/*
 * Checks how the alpha channel dialog ties its method, its list of sources and its OK button
 * together. The chosen method decides which check boxes are enabled and whether the clipboard is
 * offered as a source. GetParams gives the source as a number: a special value for the clipboard
 * or the current image, otherwise a position in OtherImages counted from 1. The clipboard is
 * shared state, so it is emptied around each test.
 */
#include "editor/dialogs/FormAlphaAdd.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "../../support/Eventually.h"
#include "../ClipboardTestSupport.h"
#include "../EditorTestSupport.h"
#include "platform/Clipboard.h"

namespace vell {
namespace {

class FormAlphaAddTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        ClipboardClear();
    }
    void TearDown() override {
        ClipboardClear();
        LangManager.reset();
    }
    static QStringList Items(QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
};

TEST_F(FormAlphaAddTest, TheMethodDecidesTheBoxesAndTheSources) {
    TFormAlphaAdd form;
    EXPECT_EQ(form.windowTitle(), "Set Alpha Channel");
    auto* method = form.findChild<QComboBox*>("ComboMethod");
    auto* sources = form.findChild<QComboBox*>("ComboSource");
    auto* anti = form.findChild<QCheckBox*>("CheckAnti");
    auto* layer = form.findChild<QCheckBox*>("CheckLayer");
    TAlphaAddParams params;
    // Given out of order on purpose: the box lists the names sorted, while the reported number
    // must still refer to this order.
    params.OtherImages = {"b.png", "a.png"};
    params.Method = TAlphaAddParams::amOpaqueColors;
    form.SetParams(params);
    EXPECT_TRUE(anti->isEnabled());
    EXPECT_TRUE(layer->isEnabled());
    EXPECT_EQ(Items(sources), QStringList({"(Current Image)", "a.png", "b.png"}));
    EXPECT_EQ(form.GetParams().Source, TAlphaAddParams::SourceCurrent);
    // Entry 1 of the box is a.png, after the current image.
    sources->setCurrentIndex(1);
    EXPECT_EQ(form.GetParams().Source, 2); // a.png, the second of the other images

    // The enum value doubles as the entry's index, so the order of the methods in the box must
    // match the enum.
    method->setCurrentIndex(TAlphaAddParams::amSelection);
    EXPECT_TRUE(anti->isEnabled());
    EXPECT_FALSE(layer->isEnabled());
    method->setCurrentIndex(TAlphaAddParams::amLuminance);
    EXPECT_FALSE(anti->isEnabled());
    EXPECT_FALSE(form.GetParams().UsesAntialias());
    // The clipboard is empty here and still listed: the method decides the entry, not the
    // contents.
    EXPECT_EQ(Items(sources), QStringList({"(Clipboard)", "(Current Image)", "a.png", "b.png"}));
}

TEST_F(FormAlphaAddTest, TheClipboardSourceNeedsABitmap) {
    test::PutBitmapOnClipboard(2, 2);
    TFormAlphaAdd form;
    TAlphaAddParams params;
    params.Method = TAlphaAddParams::amLuminance;
    form.SetParams(params);
    auto* ok = form.findChild<QPushButton*>("BtnOk");
    EXPECT_EQ(form.GetParams().Source, TAlphaAddParams::SourceClipboard);
    EXPECT_TRUE(ok->isEnabled());
    ClipboardClear();
    // The button is polled because news of a clipboard change may arrive after ClipboardClear
    // returns.
    EXPECT_TRUE(test::Eventually([&] { return !ok->isEnabled(); }, 2000));
    // The current image needs no clipboard.
    auto* sources = form.findChild<QComboBox*>("ComboSource");
    // Looked up by its data, since the entry's position shifts when the clipboard is listed.
    sources->setCurrentIndex(sources->findData(TAlphaAddParams::SourceCurrent));
    EXPECT_TRUE(ok->isEnabled());
}

TEST_F(FormAlphaAddTest, TheRememberedSourceIsChosenOnlyWhileListed) {
    struct Case {
        const char* remembered;
        int32_t source;
    };
    // a.png is the first other image, hence 1; a remembered name that is no longer listed falls
    // back to the current image.
    for (const Case& test : {Case{"a.png", 1}, Case{"gone.png", TAlphaAddParams::SourceCurrent}}) {
        SCOPED_TRACE(test.remembered);
        TFormAlphaAdd form;
        TAlphaAddParams params;
        params.OtherImages = {"a.png"};
        params.SourceName = test.remembered;
        form.SetParams(params);
        EXPECT_EQ(form.GetParams().Source, test.source);
    }
}

} // namespace
} // namespace vell
