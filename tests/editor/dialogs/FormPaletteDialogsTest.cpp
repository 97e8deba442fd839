/*
 * Checks the palette dialogs: loading colours from a file, choosing a fill colour, mixing two
 * colours, and building one palette for several images. The tests work the real widgets with
 * mouse, keys and buttons and read the results from the form or from the params of the Execute
 * functions. Colour choices are answered by a hook, and the images of the uniform palette dialog
 * by a callback over plain lists. TRGBQuad is written blue first, whereas the colour numbers have
 * red in the low byte.
 */
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/FormLoadPal.h"
#include "editor/dialogs/FormMergeColor.h"
#include "editor/dialogs/FormUniform.h"
#include "editor/dialogs/FormUnusedColor.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "formats/PaletteMan.h"
#include "formats/ui/PalBox.h"
#include "raster/ui/DXPaintBox.h"
#include "widgets/ColorShape.h"
#include "widgets/PaletBox.h"

namespace vell {
namespace {

class PaletteDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        // Cell below counts on this size; change the two together.
        SetPalBoxCellSize(12);
    }
    void TearDown() override {
        LangManager.reset();
        SetChooseColorHook({});
    }
    static TRGBQuad Grey(int32_t v) { return TRGBQuad{uint8_t(v), uint8_t(v), uint8_t(v), 0}; }
    // The middle of a cell in a grid of 16 columns: index 250 is column 10, row 15, so (126, 186).
    static QPoint Cell(int32_t index) { return QPoint((index % 16) * 12 + 6, (index / 16) * 12 + 6); }
};

TEST_F(PaletteDialogsTest, LoadPaletteCopiesSelectedRangesNeverPastTheCountAndUndoesToTheGivenPalette) {
    const std::string file = test::FreshScratchFolder("loadpal") + "/sixteen.pal";
    TPaletteMan sixteen;
    sixteen.Count = 16;
    for (int32_t i = 0; i < 16; ++i)
        sixteen.Colors[size_t(i)] = TRGBQuad{uint8_t(i), 0, 200, 0};
    ASSERT_TRUE(sixteen.SaveToFile(file));

    TFormLoadPal form;
    TLoadPalParams given;
    for (int32_t i = 0; i < 256; ++i)
        given.Palette[size_t(i)] = Grey(i);
    form.SetParams(given);
    // OK stays off until a palette has been loaded.
    auto* ok = form.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_FALSE(ok->isEnabled());
    ASSERT_TRUE(form.ImportFile(file));
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(form.Source().Count, 16);
    EXPECT_EQ(form.SourceBox()->height(), 12); // one row

    // Drag over 8 loaded colours (past the grid's edge: clamped to the last cell), paste at 250.
    QTest::mousePress(form.SourceBox(), Qt::LeftButton, Qt::NoModifier, Cell(8));
    // Built by hand to be a plain move with the left button held, which is what makes it a drag.
    // The grid is 16 * 12 = 192 wide, so x 500 lies far outside.
    QMouseEvent move(QEvent::MouseMove, QPointF(500, 5), QPointF(500, 5), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(form.SourceBox(), &move);
    QTest::mouseRelease(form.SourceBox(), Qt::LeftButton, Qt::NoModifier, QPoint(500, 5));
    // Clamped to cell 15, the drag from cell 8 covers 8 to 15, eight colours.
    EXPECT_EQ(form.Source().GetSelStart(), 8);
    EXPECT_EQ(form.Source().GetSelLength(), 8);
    QTest::mouseMove(form.DestBox(), Cell(250));
    // No button is held here: hovering only marks where the paste would start.
    QMouseEvent over(QEvent::MouseMove, Cell(250), form.DestBox()->mapToGlobal(Cell(250)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form.DestBox(), &over);
    EXPECT_EQ(form.Dest().GetInsertIndex(), 250);
    // Eight colours from 250 would reach 257, so only six fit: source entries 8 to 13 go to 250 to
    // 255.
    QTest::mouseClick(form.DestBox(), Qt::LeftButton, Qt::NoModifier, Cell(250));
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(form.GetDestPalette()[size_t(250 + i)], (TRGBQuad{uint8_t(8 + i), 0, 200, 0}));
    EXPECT_EQ(form.GetDestPalette()[249], Grey(249));
    // The paste uses up the selection and takes the insert mark away.
    EXPECT_EQ(form.Source().GetSelLength(), 0);
    EXPECT_EQ(form.Dest().GetInsertIndex(), -1);

    // Goes back to the palette handed in by SetParams.
    form.UndoClick();
    EXPECT_EQ(form.GetDestPalette(), given.Palette);
    // Copies the 16 loaded colours to the start of the palette, whatever is selected; entry 16
    // keeps its grey.
    form.AllClick();
    EXPECT_EQ(form.GetDestPalette()[15], (TRGBQuad{15, 0, 200, 0}));
    EXPECT_EQ(form.GetDestPalette()[16], Grey(16));

    // Pixels can be matched only at 8 bits and below.
    EXPECT_TRUE(form.GetParams().MatchPixels);
    form.findChild<QCheckBox*>("CheckMatch")->setChecked(false);
    EXPECT_FALSE(form.GetParams().MatchPixels);
    form.findChild<QCheckBox*>("CheckMatch")->setChecked(true);
    // The box is still ticked, but at 24 bits the answer is no all the same.
    form.SetImageBitCount(24);
    EXPECT_FALSE(form.GetParams().MatchPixels);

    // A file without colours leaves the loaded palette as it was.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a palette";
    EXPECT_FALSE(form.ImportFile(file));
    EXPECT_EQ(form.Source().Count, 16);
}

TEST_F(PaletteDialogsTest, UnusedColourDialogTitlesItsModeAndReturnsTheChosenColour) {
    SetChooseColorHook([](int32_t& color) {
        color = 0x123456;
        return true;
    });
    TUnusedColorParams params;
    params.UniteDuplicates = true;
    QString title;
    // Starts at a value that is no colour, so the 0 checked below must have been read from the
    // form.
    int32_t before = -1;
    test::WhenModal<TFormUnusedColor>([&](TFormUnusedColor& form) {
        title = form.windowTitle();
        before = form.GetFillColor();
        form.findChild<QPushButton*>("BtnChoose")->click();
        form.accept();
    });
    ASSERT_TRUE(ExecuteFormUnusedColor(nullptr, params));
    EXPECT_EQ(before, 0);
    EXPECT_EQ(params.FillColor, 0x123456);
    EXPECT_EQ(title, "Unite Duplicate Colors");
    TFormUnusedColor form;
    EXPECT_EQ(form.windowTitle(), "Delete Unused Colors");
}

TEST_F(PaletteDialogsTest, MergeMixesByThePercentageWithHalvesToEven) {
    EXPECT_EQ(MixColors(0x000000, 0xFFFFFF, 50), 0x808080); // 127.5 rounds to 128
    // Each channel is mixed by itself: red falls from 255 and green rises to it, and both meet at
    // 127.5, which gives $80.
    EXPECT_EQ(MixColors(0x0000FF, 0x00FF00, 50), 0x008080);
    EXPECT_EQ(MixColors(0x123456, 0xFFFFFF, 0), 0x123456);
    EXPECT_EQ(MixColors(0x123456, 0xFFFFFF, 100), 0xFFFFFF);
    EXPECT_EQ(MixColors(0x000001, 0x000002, 50), 0x000002); // 1.5 to 2
    EXPECT_EQ(MixColors(0x000002, 0x000003, 50), 0x000002); // 2.5 to 2

    TMergeColorParams params{0x000000, 0xFFFFFF, 0, 0};
    QString mix, left, right;
    test::WhenModal<TFormMergeColor>([&](TFormMergeColor& form) {
        // Read before the slider moves, so this is the mixture at the starting position, half and
        // half.
        mix = form.findChild<QLineEdit*>("EditMix")->text();
        // The slider gives the share of the second colour, which leaves 70% for the first.
        form.findChild<QSlider*>("Slider")->setValue(30);
        left = form.findChild<QLabel*>("LabelFirst")->text();
        right = form.findChild<QLabel*>("LabelSecond")->text();
        // Unreadable text makes that colour black.
        QLineEdit* second = form.findChild<QLineEdit*>("EditSecond");
        second->clear();
        QTest::keyClicks(second, "GGGGGG");
        // Applying closes the dialog and says through Target which colour receives the mixture, 1
        // for the second. With the second colour black, black is mixed with black, so Mixture is 0
        // at 30% too.
        form.findChild<QPushButton*>("BtnApplySecond")->click();
    });
    ASSERT_TRUE(ExecuteFormMergeColor(nullptr, params));
    EXPECT_EQ(mix, "808080");
    EXPECT_EQ(left, "70%");
    EXPECT_EQ(right, "30%");
    EXPECT_EQ(params.Target, 1);
    EXPECT_EQ(params.Second, 0);
    EXPECT_EQ(params.Mixture, 0);
}

class UniformDialogTest : public PaletteDialogsTest {
protected:
    // Image i uses the colours Used[i].
    void SetUp() override {
        PaletteDialogsTest::SetUp();
        // The number after each path is the bit depth, and the position is the index into Used: 0
        // has 4 bits, 1 has 8 and 2 has 1.
        Params.Sources = {{"/img/four.bmp", 4}, {"/img/eight.bmp", 8}, {"/img/one.bmp", 1}};
        // Adds to the colours gathered so far and leaves out repeats, so the limit counts distinct
        // colours over the images together. It gives false as soon as the limit is passed, when
        // the list holds one colour too many.
        Params.CollectColors = [this](int32_t source, std::vector<TRGBQuad>& colors, size_t limit) {
            ++Collected;
            for (const TRGBQuad& q : Used[size_t(source)]) {
                if (std::find(colors.begin(), colors.end(), q) == colors.end()) colors.push_back(q);
                if (colors.size() > limit) return false;
            }
            return true;
        };
    }
    static void Select(TFormUniform& form, std::initializer_list<int> rows) {
        form.ListSrc->clearSelection();
        for (int row : rows)
            form.ListSrc->topLevelItem(row)->setSelected(true);
    }
    std::vector<TRGBQuad> Used[3];
    TUniformParams Params;
    // Counts the calls, which shows how many images were read.
    int32_t Collected = 0;
};

TEST_F(UniformDialogTest, TheShallowestImageSetsTheLimitAndOnlyAnExtractionEnablesApply) {
    for (int32_t i = 0; i < 17; ++i)
        Used[1].push_back(Grey(i * 10));
    // Both greys are in image 1 as well, so the two images have 17 distinct colours together, one
    // over the limit.
    Used[0] = {Grey(0), Grey(10)};
    test::RecordingMessages messages;
    TFormUniform form;
    form.SetParams(Params);
    auto* apply = form.findChild<QPushButton*>("BtnApply");
    auto* info = form.findChild<QLabel*>("LabelInfo");
    Select(form, {1});
    EXPECT_TRUE(info->text().isEmpty());
    // The 4-bit image allows 2^4 = 16 colours, and the 8-bit one has to fit into that.
    Select(form, {0, 1});
    EXPECT_EQ(info->text(), "Up to 16 colors");
    EXPECT_FALSE(apply->isEnabled());
    form.ExtractClick();
    // The refusal names the limit, and the list stays enabled so that another selection can be
    // made.
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_NE(messages.Messages[0].Text.find("16"), std::string::npos);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(form.ListSrc->isEnabled());

    // Ten greys from 0 to 90 remain, and the two of image 0 are among them.
    Used[1].resize(10);
    form.ExtractClick();
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_FALSE(form.ListSrc->isEnabled());
    const TUniformParams out = form.GetParams();
    EXPECT_EQ(out.Selected, (std::vector<int32_t>{0, 1}));
    // The count is the palette size of the shallowest image, not the ten colours found; the
    // entries after them are zero.
    EXPECT_EQ(out.ColorCount, 16);
    // Dark greys are equal by the sort key and keep the order they were found in.
    for (int32_t i = 0; i < 10; ++i)
        EXPECT_EQ(out.Palette[size_t(i)], Grey(i * 10));
    EXPECT_EQ(out.Palette[10], (TRGBQuad{0, 0, 0, 0}));
    // After an extraction the same button goes back to choosing images, which unlocks the list and
    // turns Apply off.
    form.ExtractClick(); // reselect
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(form.ListSrc->isEnabled());
}

TEST_F(UniformDialogTest, ExtractionStopsPastTheLimitAndADropSwapsTwoCells) {
    for (int32_t i = 0; i < 256; ++i)
        Used[1].push_back(Grey(i));
    Used[2] = {Grey(0), Grey(255)};
    test::RecordingMessages messages;
    TFormUniform form;
    form.SetParams(Params);
    // The 1-bit image sets the limit to 2. Its own two colours would fit, so stopping after one
    // read shows that image 1, higher in the list, is read first.
    Select(form, {2, 1});
    form.ExtractClick();
    EXPECT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(Collected, 1); // the second image is not read once the first is over the limit

    Used[0] = {Grey(0), Grey(255)};
    Select(form, {0});
    form.ExtractClick();
    // Only two colours were found, but the 4-bit image gives 16 cells.
    ASSERT_EQ(form.PaletBox->GetColorCount(), 16);
    TPaletBox& box = *form.PaletBox;
    const int32_t tip = box.GetTipSize();
    // The current cell is the one being dragged, so it is set before the drops.
    box.SetItemIndex(0);
    const int32_t first = box.GetColor(0), second = box.GetColor(1);
    // Positions are in pixels of the box; a drop outside it is refused and changes nothing.
    EXPECT_FALSE(form.DropOnPalette(-5, -5));
    EXPECT_FALSE(form.DropOnPalette(tip / 2, tip / 2)); // onto itself
    EXPECT_EQ(box.GetColor(0), first);
    EXPECT_TRUE(form.DropOnPalette(tip + tip / 2, tip / 2));
    EXPECT_EQ(box.GetColor(0), second);
    EXPECT_EQ(box.GetColor(1), first);
}

TEST_F(UniformDialogTest, SortingIsByHueThenSaturationAndStable) {
    // Pure red, green and blue, then two colours equal by the key in their given order.
    std::vector<TRGBQuad> colors = {
        {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}};
    // Greys have hue 0 and saturation 0, so they come before red, which has hue 0 but full
    // saturation. Green at 120 degrees and blue at 240 follow. The two greys tie and stay in the
    // order given, 1 before 0.
    SortUniformColors(colors);
    EXPECT_EQ(colors[0], (TRGBQuad{1, 1, 1, 0}));
    EXPECT_EQ(colors[1], (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(colors[2], (TRGBQuad{0, 0, 255, 0})); // red, hue 0
    EXPECT_EQ(colors[3], (TRGBQuad{0, 255, 0, 0})); // green
    EXPECT_EQ(colors[4], (TRGBQuad{255, 0, 0, 0})); // blue
}

} // namespace
} // namespace vell
