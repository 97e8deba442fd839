// The save-option dialogs by what they hand back: the alpha choice that follows the document until the
// user changes it, the GIF comment's line ends, the cursor hot spot kept inside the image, and the native
// format's compression offered by depth.
#include "editor/dialogs/FormSaveOptions.h"
#include "editor/dialogs/FormCur.h"
#include "editor/dialogs/FormGif.h"
#include "editor/dialogs/FormTga.h"
#include "editor/dialogs/FormVel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

using test::WhenModal;

class FormSaveOptionsTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

// Every dialog with the alpha box: its caption, and the box follows the document until the user
// changes it, after which the choice sticks even when it matches the document again.
template <class TForm, class TParams> void CheckAlphaChoice(const QString& caption) {
    SCOPED_TRACE(caption.toStdString());
    TForm form;
    EXPECT_EQ(form.windowTitle(), caption);
    auto* box = form.template findChild<QCheckBox*>("CheckAlpha");
    ASSERT_NE(box, nullptr);

    TParams params;
    for (bool documentAlpha : {false, true}) {
        params.Alpha = TAlphaOption{documentAlpha, std::nullopt};
        form.SetParams(params);
        EXPECT_EQ(box->isChecked(), documentAlpha);
        // OK without touching the box: still the document's.
        EXPECT_FALSE(form.GetParams().Alpha.Chosen.has_value());
    }

    // The user clears it on a document with alpha: chosen off, whatever the next document carries.
    params.Alpha = TAlphaOption{true, std::nullopt};
    form.SetParams(params);
    box->click();
    TAlphaOption chosen = form.GetParams().Alpha;
    EXPECT_EQ(chosen.Chosen, std::optional<bool>(false));
    EXPECT_FALSE(chosen.Value());
    params.Alpha = TAlphaOption{true, chosen.Chosen};
    form.SetParams(params);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(form.GetParams().Alpha.Chosen, std::optional<bool>(false));
}

TEST_F(FormSaveOptionsTest, AlphaFollowsTheDocumentUntilTheUserChooses) {
    CheckAlphaChoice<TFormBmp, TAlphaParams>("BMP");
    CheckAlphaChoice<TFormPng, TAlphaParams>("PNG");
    CheckAlphaChoice<TFormTiff, TAlphaParams>("TIFF");
    CheckAlphaChoice<TFormIcoOpt, TAlphaParams>("Icon");
    CheckAlphaChoice<TFormTga, TTgaParams>("TGA");
    CheckAlphaChoice<TFormCur, TCurParams>("Cursor");
}

TEST_F(FormSaveOptionsTest, OkHandsBackTheControlsAndCancelNothing) {
    TTgaParams tga;
    EXPECT_TRUE(tga.Compressed);
    WhenModal<TFormTga>([](TFormTga& form) {
        form.findChild<QCheckBox*>("CheckComp")->setChecked(false);
        form.findChild<QCheckBox*>("CheckAlpha")->setChecked(false);
        QTest::mouseClick(form.findChild<QPushButton*>("BtnOk"), Qt::LeftButton);
    });
    ASSERT_TRUE(ExecuteFormTga(nullptr, tga));
    EXPECT_FALSE(tga.Compressed);
    EXPECT_EQ(tga.Alpha.Chosen, std::optional<bool>(false));

    TAlphaParams png;
    WhenModal<TFormPng>([](TFormPng& form) {
        form.findChild<QCheckBox*>("CheckAlpha")->setChecked(false);
        form.reject();
    });
    EXPECT_FALSE(ExecuteFormPng(nullptr, png));
    EXPECT_FALSE(png.Alpha.Chosen.has_value());
}

TEST_F(FormSaveOptionsTest, GifCommentKeepsItsLinesAcrossTheMemo) {
    TFormGif form;
    EXPECT_TRUE(form.GetParams().Interlaced);
    EXPECT_EQ(form.findChild<QCheckBox*>("CheckAlpha"), nullptr);
    form.SetParams({false, "first\r\nsecond"});
    auto* memo = form.findChild<QPlainTextEdit*>("MemoCom");
    EXPECT_EQ(memo->blockCount(), 2);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    memo->moveCursor(QTextCursor::End);
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, "third");
    const TGifParams back = form.GetParams();
    EXPECT_FALSE(back.Interlaced);
    EXPECT_EQ(back.Comment, "first\r\nsecond\r\nthird");
}

TEST_F(FormSaveOptionsTest, HotSpotStaysInsideTheImage) {
    struct Case {
        TPoint remembered;
        int32_t width, height;
        TPoint expected;
    };
    const Case cases[] = {
        {{40, 5}, 32, 16, {31, 5}},       // remembered from a larger image
        {{-3, 20}, 32, 16, {0, 15}},      // outside on both sides
        {{7, 9}, 32, 32, {7, 9}},         // inside: as it was
        {{70000, 12}, 0, 0, {65535, 12}}, // no image given: the 16 bits a file holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.remembered.X << "," << c.remembered.Y);
        EXPECT_EQ(ClampHotSpot(c.remembered, c.width, c.height), c.expected);
        TFormCur form;
        TCurParams params;
        params.HotSpot = c.remembered;
        params.ImageWidth = c.width;
        params.ImageHeight = c.height;
        form.SetParams(params);
        EXPECT_EQ(form.GetParams().HotSpot, c.expected);
    }

    // Stepped or typed past the image, the up-downs stop at its last pixel.
    TFormCur form;
    TCurParams params;
    params.ImageWidth = 24;
    params.ImageHeight = 8;
    form.SetParams(params);
    auto* editX = form.findChild<QSpinBox*>("EditX");
    auto* editY = form.findChild<QSpinBox*>("EditY");
    for (int i = 0; i < 40; ++i) {
        editX->stepUp();
        editY->stepUp();
    }
    EXPECT_EQ(form.GetParams().HotSpot, (TPoint{23, 7}));
    editY->selectAll();
    QTest::keyClicks(editY, "9");
    EXPECT_EQ(form.GetParams().HotSpot.Y, 7);
    EXPECT_EQ(form.GetParams().ImageWidth, 24);
}

TEST_F(FormSaveOptionsTest, NativeLossyCompressionOnlyFromTwentyFourBits) {
    struct Case {
        int32_t depth;
        uint8_t given;
        uint8_t shown;
    };
    // Type 0 is never offered; below 24 bits neither is the lossy type.
    const Case cases[] = {{8, 2, 1}, {16, 2, 1}, {24, 0, 1}, {24, 2, 2}, {32, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " bits, type " << int(c.given));
        TFormVel form;
        TVelParams params;
        params.ColorDepth = c.depth;
        params.CompType = c.given;
        params.Level = 35;
        form.SetParams(params);
        const TVelParams back = form.GetParams();
        EXPECT_EQ(back.CompType, c.shown);
        EXPECT_EQ(form.findChild<QSpinBox*>("SpinLevel")->isHidden(), c.shown != 2);
        EXPECT_EQ(form.findChild<QComboBox*>("ComboComp")->count(), c.depth < 24 ? 1 : 2);
        EXPECT_EQ(back.Level, 35);
        EXPECT_EQ(back.Code, 0);
    }

    // Picking the lossy item shows its quality; picking "No" hides it again.
    TFormVel form;
    form.SetParams(TVelParams{});
    form.show();
    auto* combo = form.findChild<QComboBox*>("ComboComp");
    auto* level = form.findChild<QSpinBox*>("SpinLevel");
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(form.GetCompType(), 2);
    EXPECT_TRUE(level->isVisible());
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(form.GetCompType(), 1);
    EXPECT_FALSE(level->isVisible());
}

TEST_F(FormSaveOptionsTest, NativeCodeIsFourCharactersOfAShownBoxOnly) {
    TFormVel form;
    TVelParams params;
    params.Code = 0x41424344;
    params.Codes = {"WXYZ"};
    form.SetParams(params);
    auto* box = form.findChild<QComboBox*>("ComboCode");
    EXPECT_EQ(box->currentText(), "ABCD");
    // Hidden by every choice of compression: no code.
    EXPECT_EQ(form.GetCode(), 0);
    box->show();
    EXPECT_EQ(form.GetCode(), 0x41424344);
    for (const char* text : {"AB", "ABCDE", ""}) {
        box->setEditText(text);
        EXPECT_EQ(form.GetCode(), 0) << text;
    }
    form.SetCompType(1);
    box->setEditText("ABCD");
    EXPECT_EQ(form.GetCode(), 0);
    EXPECT_EQ(form.GetParams().Codes, std::vector<std::string>{"WXYZ"});
}

} // namespace
} // namespace vell
