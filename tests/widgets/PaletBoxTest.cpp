/*
 * Drives a palette box the way a user would, with clicks at pixel positions, and checks the chosen
 * indexes, the events raised, the widget's size, the colour table and the drawn pixels. The tests
 * using the fixture start from the same box: 256 known colours, 10-pixel tips and the grid on. Its
 * handlers write into one event list, so a test can compare both which events came and in what
 * order. A last, separate test covers a panel that leaves its painting to a callback.
 */
#include "widgets/PaletBox.h"

#include "WidgetTestApp.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vell {
namespace {

// GoogleTest builds a new fixture for each test, so neither the box nor the event list carries
// over.
class PaletBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::WidgetTestApp();
        Box = std::make_unique<TPaletBox>();
        Box->SetTipSize(10);
        Box->SetGrid(true);
        TColorTable table{};
        // Entry i holds the bytes i, 255 - i, i / 2, so an expected colour can be worked out from
        // its index.
        for (int32_t i = 0; i < 256; ++i)
            table[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
        Box->SetColors(0, 256, table.data());
        // The handlers are attached after the set-up calls, so nothing those raise is recorded.
        // Index changes are stored as they come and selection events as negative numbers, which
        // keeps the two apart in one list.
        Box->OnChangeIndex = [this](QWidget*, int32_t n) { Events.push_back(n); };
        Box->OnSelFirst = [this](QWidget*) { Events.push_back(-1); };
        Box->OnSelSecond = [this](QWidget*) { Events.push_back(-2); };
        Box->OnSelBack = [this](QWidget*) { Events.push_back(-4); };
    }
    // The click is delivered before this returns, so Events can be checked straight after it.
    void Click(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(Box.get(), button, modifiers, at);
    }
    std::unique_ptr<TPaletBox> Box;
    std::vector<int32_t> Events;
};

TEST_F(PaletBoxTest, SizeFollowsTipsColumnsRowsAndGrid) {
    // 16 columns of 10 pixels make 160, and the grid adds one closing line.
    EXPECT_EQ(Box->size(), QSize(161, 161));
    Box->SetGrid(false);
    EXPECT_EQ(Box->size(), QSize(160, 160));
    Box->SetColCount(0); // at least one column
    EXPECT_EQ(Box->GetColCount(), 1);
    Box->SetColCount(16);
    Box->SetTipSize(2); // at least 4 pixels
    EXPECT_EQ(Box->GetTipSize(), 4);
    Box->SetTipSize(10);
    Box->SetVisibleRowCount(4);
    // Four visible rows of 10 pixels with the grid still off; the width stays at 16 columns.
    EXPECT_EQ(Box->size(), QSize(160, 40));
}

TEST_F(PaletBoxTest, PointsMapToTipsWithTheGridLineOnTheRightBelongingToTheLastTip) {
    // The x values follow (x - 1) / 10 held to 0..15: 10 gives 0, 11 gives 1, 160 gives 15 and 200
    // is held at 15. A negative x is not held but gives -1.
    struct Case {
        int x, y, index;
    } cases[] = {{0, 0, 0},    {1, 1, 0},    {10, 10, 0}, {11, 1, 1},      {159, 5, 15},
                 {160, 5, 15}, {200, 5, 15}, {5, 11, 16}, {160, 160, 255}, {-1, 5, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(Box->IndexAt(c.x, c.y), c.index) << c.x << "," << c.y;
    // A press uses the same mapping: the right grid line of row 0 picks entry 15, not 16.
    Click(Qt::LeftButton, QPoint(160, 5));
    EXPECT_EQ(Box->GetItemIndex(), 15);
    // The index notification comes before the selection event.
    EXPECT_EQ(Events, (std::vector<int32_t>{1, -1}));
}

TEST_F(PaletBoxTest, ButtonsPickFirstSecondAndBackEntries) {
    Click(Qt::RightButton, QPoint(25, 15)); // tip 2 of row 1
    // Column (25 - 1) / 10 = 2 and row (15 - 1) / 10 = 1, so the entry is 16 + 2 = 18.
    EXPECT_EQ(Box->GetSecondIndex(), 18);
    // Disabling the second choice also drops the index already picked, and the right click below
    // then has no effect and raises nothing.
    Box->SetSecondEnabled(false);
    EXPECT_EQ(Box->GetSecondIndex(), -1);
    Events.clear();
    Click(Qt::RightButton, QPoint(35, 15));
    EXPECT_EQ(Box->GetSecondIndex(), -1);
    EXPECT_TRUE(Events.empty());

    // Ctrl picks the back entry only when that is enabled.
    Click(Qt::LeftButton, QPoint(5, 5), Qt::ControlModifier);
    EXPECT_EQ(Box->GetItemIndex(), 0);
    Box->BackEnabled = true;
    Events.clear();
    Click(Qt::LeftButton, QPoint(45, 5), Qt::ControlModifier);
    EXPECT_EQ(Box->BackIndex, 4);
    EXPECT_EQ(Box->GetItemIndex(), 0);
    // A back pick reports 4 and then its own event; the first index keeps its value.
    EXPECT_EQ(Events, (std::vector<int32_t>{4, -4}));

    // Past the last entry nothing is picked.
    Box->SetColorCount(20);
    // Twenty entries end at 19, while the point (155, 15) lies on column 15 of row 1, which would
    // be entry 31.
    Events.clear();
    Click(Qt::LeftButton, QPoint(155, 15));
    EXPECT_EQ(Box->GetItemIndex(), 0);
    EXPECT_TRUE(Events.empty());
}

TEST_F(PaletBoxTest, FewerColoursResetIndexesBeyondThemAndSayWhichChangedFirst) {
    // With 16 entries left, 200 and 100 fall outside the table and 3 stays inside, so one call
    // covers both outcomes.
    Box->SetItemIndex(200);
    Box->SetSecondIndex(3);
    Box->BackIndex = 100;
    Events.clear();
    Box->SetColorCount(16);
    EXPECT_EQ(Box->GetItemIndex(), 0);
    EXPECT_EQ(Box->GetSecondIndex(), 3);
    EXPECT_EQ(Box->BackIndex, 0);
    // A single notification, 7, stands for the whole change. The first index moved and gets its
    // event; the second did not, and the back index is reset without one.
    EXPECT_EQ(Events, (std::vector<int32_t>{7, -1}));
    // Sixteen entries fill one row, so the height is 10 + 1.
    EXPECT_EQ(Box->size(), QSize(161, 11));

    Box->SetSecondIndex(9);
    Events.clear();
    Box->SetColorCount(0); // never empty: one entry
    EXPECT_EQ(Box->GetColorCount(), 1);
    EXPECT_EQ(Box->GetColCount(), 1);
    // This time the second index, 9, was beyond the table and the first was already 0, so the
    // second's event follows.
    EXPECT_EQ(Events, (std::vector<int32_t>{7, -2}));
    EXPECT_EQ(Box->IndexAt(3, 3), 0);
}

TEST_F(PaletBoxTest, ColoursAreCopiedInAndOutWithinTheTable) {
    std::vector<TRGBQuad> ten(10, TRGBQuad{1, 2, 3, 0});
    // Ten entries from 250 would run to 259; the six that fit are stored and the rest are dropped.
    Box->SetColors(250, 10, ten.data());
    // 249 is 0xF9, 255 - 249 is 6 and 249 / 2 is 0x7C, with the first byte of the entry lowest in
    // the value.
    EXPECT_EQ(Box->GetColor(249), 0x7C06F9); // untouched
    for (int32_t i = 250; i < 256; ++i)
        EXPECT_EQ(Box->GetColor(i), 0x030201);
    Box->SetColor(7, 0x102030);
    EXPECT_EQ(Box->IndexOfColor(0x102030), 7);
    EXPECT_EQ(Box->IndexOfColor(0x123456), -1);
    EXPECT_EQ(Box->NearestIndex(0x302010), 7); // colour value $00BBGGRR

    Box->SetColorCount(16);
    TColorTable out{};
    // The filler shows that entries past the colour count are written as zeros and not just left
    // alone.
    out.fill(TRGBQuad{9, 9, 9, 9});
    Box->GetColors(out);
    EXPECT_EQ(out[7], (TRGBQuad{0x30, 0x20, 0x10, 0}));
    EXPECT_EQ(out[16], TRGBQuad{});
}

TEST_F(PaletBoxTest, GradientBlendsTheEntriesBetweenFirstAndSecond) {
    Box->SetColor(0, 0x000000);
    Box->SetColor(4, 0xFFFFFF);
    // The first index is the higher one here, so the blend must work whichever end comes first.
    Box->SetItemIndex(4);
    Box->SetSecondIndex(0);
    Box->MakeGradient();
    // A quarter of 255 is 63.75, cut to 63 (0x3F); the half, 127.5, becomes 127 and three
    // quarters, 191.25, become 191.
    EXPECT_EQ(Box->GetColor(1), 0x3F3F3F);
    EXPECT_EQ(Box->GetColor(2), 0x7F7F7F);
    EXPECT_EQ(Box->GetColor(3), 0xBFBFBF);
    EXPECT_EQ(Box->GetColor(4), 0xFFFFFF);
    // Falling channels truncate toward zero too.
    Box->SetColor(10, 0xFF0000);
    Box->SetColor(13, 0x000000);
    Box->SetItemIndex(10);
    Box->SetSecondIndex(13);
    Box->MakeGradient();
    // Three steps from 255 to 0 are 85 each: 170 (0xAA), then 85 (0x55).
    EXPECT_EQ(Box->GetColor(11), 0xAA0000);
    EXPECT_EQ(Box->GetColor(12), 0x550000);
    // Without a second index there is no range to blend, so entry 5 must keep its colour.
    Box->SetSecondIndex(-1);
    Box->SetColor(5, 0x123456);
    Box->MakeGradient();
    EXPECT_EQ(Box->GetColor(5), 0x123456);
}

TEST_F(PaletBoxTest, MarksAndEmptyTipsAreDrawnOnTheCache) {
    Box->SetColorCount(20); // row 1 holds 4 entries and 12 empty tips
    Box->SetItemIndex(0);
    Box->SetSecondIndex(17);
    const QImage image = Box->RenderImage();
    // Asserted, because the pixel reads below need an image of at least this size.
    ASSERT_EQ(image.size(), QSize(161, 21));
    // First mark: black outline from (0,0) of side 11, white inside it.
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(10, 10), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(9, 9), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 255, 0)); // entry 0's colour
    // Second mark on entry 17: a white diagonal with a black one under it.
    EXPECT_EQ(image.pixel(11, 11), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(11, 12), qRgb(0, 0, 0));
    // Entry 20 is an empty tip: silver with grey diagonals.
    EXPECT_EQ(image.pixel(41 + 3, 11 + 1), qRgb(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(image.pixel(41, 11), qRgb(0x80, 0x80, 0x80));
    EXPECT_EQ(image.pixel(49, 11), qRgb(0x80, 0x80, 0x80));
    Box->SetHideSelected(true);
    EXPECT_EQ(Box->RenderImage().pixel(0, 0), qRgb(255, 255, 255)); // the grid line
}

TEST(NoPaintPanel, LeavesAllPaintingToItsEvent) {
    test::WidgetTestApp();
    TNoPaintPanel panel;
    EXPECT_EQ(panel.size(), QSize(100, 100));
    int painted = 0;
    panel.OnPaint = [&](QWidget* sender) {
        EXPECT_EQ(sender, &panel);
        ++painted;
    };
    // grab() renders the widget at once, without showing it or running the event loop.
    panel.grab();
    EXPECT_EQ(painted, 1);
}

} // namespace
} // namespace vell
