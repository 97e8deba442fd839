#include "formats/ui/PalBox.h"

#include <gtest/gtest.h>

#include "WidgetTestApp.h"
#include "raster/ui/DXPaintBox.h"

namespace vell {
namespace {

constexpr int32_t Cell = 12;
constexpr uint32_t White = 0xFFFFFF, Black = 0;

uint32_t Raw(const TRGBQuad& c) {
    return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
}

class PalBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetPalBoxCellSize(Cell);
        Box.resize(PalBoxColumns * Cell, 4 * Cell);
        for (int32_t i = 0; i < 256; ++i)
            Grid.Colors[size_t(i)] = MakeRGBQuad(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
    }
    // The pixel at (x, y) of cell i.
    uint32_t CellPixel(int32_t i, int32_t x, int32_t y) {
        return Box.GetDIB().GetPixel((i % PalBoxColumns) * Cell + x, (i / PalBoxColumns) * Cell + y);
    }
    // The application comes before the first widget.
    QApplication& App = test::WidgetTestApp();
    TDXPaintBox Box;
    TPalBox Grid{&Box};
};

TEST_F(PalBoxTest, CellAtFindsCellsInsideTheGridAndCount) {
    Grid.Count = 20;
    struct {
        int32_t X, Y, Cell;
    } const cases[] = {
        {0, 0, 0},          {13, 0, 1},  {191, 11, 15}, {0, 12, 16}, {3 * Cell + 11, 23, 19},
        {4 * Cell, 12, -1}, // the last row beyond the count
        {-1, 0, -1},        {0, -1, -1}, {192, 0, -1},  {0, 48, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Grid.CellAt(c.X, c.Y), c.Cell) << c.X << "," << c.Y;
    // A box wider than the grid has no cells right of column 15.
    Box.resize(300, 48);
    EXPECT_EQ(Grid.CellAt(200, 0), -1);
    Grid.Count = 300;
    EXPECT_EQ(Grid.CellAt(191, 47), 63);
}

TEST_F(PalBoxTest, PaintDrawsCellsWithSelectionPenOverAHatch) {
    Grid.Count = 3;
    Grid.SetSelection(1, 1);
    TDIB& dib = Box.GetDIB();
    ASSERT_EQ(dib.Width, PalBoxColumns * Cell);
    ASSERT_EQ(dib.Height, 4 * Cell);
    ASSERT_EQ(dib.BitCount, 24);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint32_t pen = i == 1 ? White : Black;
        EXPECT_EQ(CellPixel(i, 0, 0), pen);
        EXPECT_EQ(CellPixel(i, Cell - 1, 5), pen);
        EXPECT_EQ(CellPixel(i, 5, Cell - 1), pen);
        EXPECT_EQ(CellPixel(i, 1, 1), Raw(Grid.Colors[size_t(i)]));
        EXPECT_EQ(CellPixel(i, Cell - 2, Cell - 2), Raw(Grid.Colors[size_t(i)]));
    }
    // Past the count: the hatch, white on the diagonals of each 8 x 8 tile.
    EXPECT_EQ(dib.GetPixel(64, 0), White);
    EXPECT_EQ(dib.GetPixel(65, 0), Black);
    EXPECT_EQ(dib.GetPixel(66, 2), White);
    EXPECT_EQ(dib.GetPixel(71, 0), White);
    // A smaller count later leaves no stale cells behind.
    Grid.Count = 1;
    Grid.Paint();
    EXPECT_NE(CellPixel(2, 1, 1), Raw(Grid.Colors[2]));
    EXPECT_NE(CellPixel(2, 5, 3), Raw(Grid.Colors[2]));
}

TEST_F(PalBoxTest, SourceSelectionIsPreviewedFromTheInsertIndex) {
    TDXPaintBox otherBox;
    TPalBox source(&otherBox);
    source.Count = 16;
    for (int32_t i = 0; i < 16; ++i)
        source.Colors[size_t(i)] = MakeRGBQuad(10, 20, uint8_t(30 + i));
    source.SetSelection(2, 2);
    Grid.Count = 8;
    Grid.Source = &source;
    Grid.Paint();
    EXPECT_EQ(CellPixel(1, 3, 3), Raw(Grid.Colors[1]));
    Grid.SetInsertIndex(1);
    EXPECT_EQ(CellPixel(0, 3, 3), Raw(Grid.Colors[0]));
    EXPECT_EQ(CellPixel(1, 3, 3), Raw(source.Colors[2]));
    EXPECT_EQ(CellPixel(2, 3, 3), Raw(source.Colors[3]));
    EXPECT_EQ(CellPixel(3, 3, 3), Raw(Grid.Colors[3]));
    // A pasted run that reaches past the count only shows inside it.
    Grid.SetInsertIndex(7);
    EXPECT_EQ(CellPixel(7, 3, 3), Raw(source.Colors[2]));
    EXPECT_NE(CellPixel(8, 3, 3), Raw(source.Colors[3]));
    EXPECT_NE(CellPixel(8, 5, 3), Raw(source.Colors[3]));
    Grid.SetInsertIndex(-1);
    EXPECT_EQ(CellPixel(7, 3, 3), Raw(Grid.Colors[7]));
    Grid.SetSelLength(3);
    EXPECT_EQ(Grid.GetSelLength(), 3);
}

} // namespace
} // namespace vell
