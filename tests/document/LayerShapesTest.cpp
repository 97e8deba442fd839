// Lines, ellipses, brush stamps, filled shapes, the flood fill and the magic wands of layers.
#include <gtest/gtest.h>

#include <vector>

#include "LayerTestSupport.h"
#include "document/TileDIB.h"
#include "document/LayerOwnKey.h"

using namespace vell;
using namespace vell::test;

namespace {

using TPoints = std::vector<std::pair<int32_t, int32_t>>;

// Collect fits the callback type of EnumLine, EnumEllipseOutline and EnumRectOutline. The data
// pointer must be a TPoints, because the cast is unchecked. The layer argument is ignored, which
// is why EnumRectOutline can be given a null layer below. Points are appended in visiting order
// with repeats kept, so comparing the vectors also checks order and duplicates.
void Collect(void* data, TCustomLayer*, int32_t x, int32_t y) {
    static_cast<TPoints*>(data)->emplace_back(x, y);
}

// The layer has no owner, since enumerating a line touches no pixels here: the result is purely
// the points handed to Collect, from the start point to the end point.
TPoints LinePoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    TCustomLayer layer(nullptr);
    TPoints points;
    layer.EnumLine(&points, Collect, x0, y0, x1, y1);
    return points;
}

// The pixels a list of points covers, as rows of '#' and '.'.
std::vector<std::string> LayerShapesPicture(const TPoints& points, int32_t width, int32_t height) {
    // Points outside the width and height are dropped and repeated points collapse into one '#',
    // so a picture compares coverage, not visiting order.
    std::vector<std::string> rows(size_t(height), std::string(size_t(width), '.'));
    for (auto [x, y] : points)
        if (x >= 0 && y >= 0 && x < width && y < height) rows[size_t(y)][size_t(x)] = '#';
    return rows;
}

// Rows of raw values from characters: '.' 0, '#' 1, other digits their value.
void LayerShapesPaint(TDIB& s, const std::vector<std::string>& rows) {
    // Writes just the characters given: a row shorter than the surface, or a missing row, leaves
    // the pixels there as they were. The surface must already have its size.
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) {
            char c = rows[y][x];
            s.SetPixel(int32_t(x), int32_t(y), c == '.' ? 0u : c == '#' ? 1u : uint32_t(c - '0'));
        }
}

// The reverse of LayerShapesPaint, for values 0 to 9. A value painted as '1' comes back as '#', so
// the expected pictures use '#' where the painted ones may say '1'. Values from 10 on run past the
// digits: 10 gives ':'.
std::vector<std::string> Read(TDIB& s, char one = '#') {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < s.Height; ++y) {
        std::string row;
        for (int32_t x = 0; x < s.Width; ++x) {
            uint32_t v = s.GetPixel(x, y);
            row += v == 0 ? '.' : v == 1 ? one : char('0' + v);
        }
        rows.push_back(row);
    }
    return rows;
}

// With one value in each pixel, the pattern's phase cannot influence a result, so tests using it
// check just which pixels get painted.
std::unique_ptr<TTileDIB> SolidPattern(int32_t depth, uint32_t value, int32_t size = 8) {
    auto p = std::make_unique<TTileDIB>();
    p->SetSwappable(false);
    p->SetSize(size, size, depth);
    p->FillRect(p->GetBounds(), value);
    return p;
}

TEST(LayerLines, EqualRunsRoundedLinesAndDots) {
    struct TCase {
        int32_t x0, y0, x1, y1;
        TPoints expected;
    };
    // The minor coordinate is the exact one rounded, with halves going away from zero. For (0,0)
    // to (4,1), x = 2 gives 0.5 and so row 1; mirrored to (-4,-1) it gives -0.5 and so row -1. In
    // the steep case x is 2y / 7: y = 5 gives 1.43 and stays in column 1, y = 6 gives 1.71 and
    // moves to column 2.
    const TCase cases[] = {
        {0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},  // runs of two
        {0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},          // rounded
        {0, 0, -4, -1, {{0, 0}, {-1, 0}, {-2, -1}, {-3, -1}, {-4, -1}}}, // rounded away from zero
        {0, 0, 0, 0, {{0, 0}}},                                          // a dot
        {3, 5, 3, 1, {{3, 5}, {3, 4}, {3, 3}, {3, 2}, {3, 1}}},          // vertical, upwards
        {2, 0, 0, 2, {{2, 0}, {1, 1}, {0, 2}}},                          // diagonal
        {0, 0, 2, 7, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}, {2, 7}}}, // steep, rounded
    };
    for (const TCase& c : cases)
        EXPECT_EQ(LinePoints(c.x0, c.y0, c.x1, c.y1), c.expected)
            << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
}

// The last two arguments are a width and a height: 1, 1, 3, 3 covers columns and rows 1 to 3. Each
// column yields its top and then its bottom point, and the sides follow for the inner rows, so the
// corners come once. At height 1 top and bottom are the same row and each point comes twice, so a
// callback that inverts pixels would undo itself there.
TEST(LayerLines, RectOutlineVisitsTopAndBottomThenTheSides) {
    TPoints points;
    EnumRectOutline(nullptr, &points, Collect, 1, 1, 3, 3);
    EXPECT_EQ(points, (TPoints{{1, 1}, {1, 3}, {2, 1}, {2, 3}, {3, 1}, {3, 3}, {1, 2}, {3, 2}}));
    points.clear();
    EnumRectOutline(nullptr, &points, Collect, 0, 0, 2, 1);
    EXPECT_EQ(points, (TPoints{{0, 0}, {0, 0}, {1, 0}, {1, 0}})) << "a one-pixel-high rectangle twice";
}

TEST(LayerEllipses, OutlinesAndFillsMatchTheHandDrawnMasks) {
    TCustomLayer layer(nullptr);
    TPoints points;
    layer.EnumEllipseOutline(&points, Collect, Rect(0, 0, 2, 2));
    layer.EnumEllipseOutline(&points, Collect, Rect(0, 0, 2, 9));
    EXPECT_TRUE(points.empty()) << "narrower or lower than 3 pixels draws nothing";

    layer.EnumEllipseOutline(&points, Collect, Rect(0, 0, 5, 5));
    EXPECT_EQ(LayerShapesPicture(points, 5, 5), (std::vector<std::string>{".###.", "#...#", "#...#", "#...#", ".###."}));
    // Collect appends, so the points of the previous ellipse must go or they would show up in the
    // next picture.
    points.clear();
    // An even size shifts the right and lower halves by one.
    layer.EnumEllipseOutline(&points, Collect, Rect(0, 0, 6, 6));
    EXPECT_EQ(LayerShapesPicture(points, 6, 6),
              (std::vector<std::string>{".####.", "#....#", "#....#", "#....#", "#....#", ".####."}));
    points.clear();
    layer.EnumEllipseOutline(&points, Collect, Rect(0, 0, 9, 5));
    EXPECT_EQ(LayerShapesPicture(points, 9, 5),
              (std::vector<std::string>{"..#####..", ".#.....#.", "#.......#", ".#.....#.", "..#####.."}));

    // The rectangle is 5 x 5 starting at column 1, so the result is the 5 x 5 outline above with
    // its inside filled, moved one column right: columns 2 to 4 in the first row and 1 to 5 in the
    // second. Columns 0 and 6 stay clear. The mask must be zeroed first, as the fill sets pixels
    // and the picture is compared whole.
    TDIBSurface mask;
    mask.SetSize(7, 5, 1);
    mask.FillRect(mask.GetBounds(), 0);
    FillEllipseMask(&layer, Rect(1, 0, 6, 5), 1, mask);
    EXPECT_EQ(Read(mask), (std::vector<std::string>{"..###..", ".#####.", ".#####.", ".#####.", "..###.."}));
}

// A 24 x 8 true-colour layer with a position-coded pattern and a small brush. The references are
// bound in declaration order, each through the one before it, from Doc to Stack to Layer to S, so
// these members must keep their order.
class LayerBrush : public ::testing::Test {
protected:
    std::unique_ptr<TFrameList> Doc = MakeLayerDoc(24, 8, 24);
    TFastLayerList& Stack = StackOf(*Doc);
    TFastLayer& Layer = PixelLayer(Stack, 0);
    TDIBSurface& S = *Layer.Surface;
    // 20 x 20, every pixel telling its own position.
    std::unique_ptr<TTileDIB> Pattern = [] {
        // The low byte holds the column and the next one the row: pattern pixel (3, 2) is
        // 0x100203. The pattern is wider than 16 so that a phase taken modulo its own size would
        // show: column 17 differs from column 1.
        auto p = std::make_unique<TTileDIB>();
        p->SetSize(20, 20, 24);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x)
                p->SetPixel(x, y, uint32_t(0x100000 + y * 256 + x));
        return p;
    }();
    TDIBSurface Brush; // a plus sign in 3 x 3

    // Grey 0x777777 does not occur in the pattern, so a pixel still holding it was not painted.
    // The brush needs no clearing, because the three rows set all nine of its pixels.
    void SetUp() override {
        S.FillRect(S.GetBounds(), 0x777777);
        Brush.SetSize(3, 3, 1);
        LayerShapesPaint(Brush, {".#.", "###", ".#."});
    }
};

TEST_F(LayerBrush, StampReadsThePatternAtItsSixteenPixelPhase) {
    // 17 modulo 16 is 1, so the stamp's left column reads pattern column 1. The plus sign has its
    // top at i = 1, j = 0, which puts pattern pixel (2, 2), 0x100202, on layer pixel (18, 2).
    Layer.StampBrush(17, 2, 255, amPaint, nullptr, *Pattern, Brush);
    // Layer (17 + i, 2 + j) takes pattern (1 + i, 2 + j) where the brush is set.
    EXPECT_EQ(S.GetPixel(18, 2), 0x100000u + 2 * 256 + 2);
    EXPECT_EQ(S.GetPixel(17, 3), 0x100000u + 3 * 256 + 1);
    EXPECT_EQ(S.GetPixel(19, 3), 0x100000u + 3 * 256 + 3);
    EXPECT_EQ(S.GetPixel(17, 2), 0x777777u) << "outside the brush shape";
    // Partly off the layer: the columns left of 0 are dropped, the rest keep their phase.
    Layer.StampBrush(-1, 5, 255, amPaint, nullptr, *Pattern, Brush);
    // Brush column 1 lands on layer column 0 and must read pattern column 0. Counting on from the
    // stamp's left edge would give column 16 instead, since -1 has phase 15.
    EXPECT_EQ(S.GetPixel(0, 6), 0x100000u + 6 * 256 + 0);
    EXPECT_EQ(S.GetPixel(0, 5), 0x100000u + 5 * 256 + 0);
}

TEST_F(LayerBrush, TransparencyLockKeepsTransparentPixelsUnderStampsAndShapes) {
    TLayerOwnKey::Set(Layer, 0x777777);
    // Gives row 0 a colour other than the key and so makes it opaque, while the rows below keep
    // the key colour and count as transparent. Each later check pairs a pixel of row 0 with one
    // lower down inside the same shape.
    S.FillRect(Rect(0, 0, 24, 1), 0x123456);
    Layer.Lock = lkTransLocked;
    Layer.StampBrush(0, 0, 255, amPaint, nullptr, *Pattern, Brush);
    EXPECT_EQ(S.GetPixel(1, 0), 0x100000u + 1) << "opaque pixel painted";
    EXPECT_EQ(S.GetPixel(1, 1), 0x777777u) << "transparent pixel kept";
    auto solid = SolidPattern(24, 0xABCDEF);
    Layer.FillRectWithBrush(4, 0, 3, 3, amPaint, 255, nullptr, *solid);
    Layer.FillEllipseWithBrush(8, 0, 5, 5, amPaint, 255, nullptr, *solid);
    EXPECT_EQ(RowOf(S, 0)[5], 0xABCDEFu);
    EXPECT_EQ(RowOf(S, 0)[10], 0xABCDEFu);
    EXPECT_EQ(RowOf(S, 1)[5], 0x777777u);
    EXPECT_EQ(RowOf(S, 2)[10], 0x777777u);
}

TEST_F(LayerBrush, AlphaModesBuildLowerAndSetAlphaOncePerStroke) {
    // The layer starts fully transparent, so the alpha values below come from the stamps alone.
    S.CreateAlpha();
    S.ClearAlpha();
    Layer.SetAlphaOn(true);
    // The done mask has the layer's size and remembers which pixels a stroke has already changed.
    // It has to start cleared, since a set pixel is skipped by the stamp.
    TDIBSurface done;
    done.SetSize(S.Width, S.Height, 1);
    done.FillRect(done.GetBounds(), 0);
    Layer.StampBrush(4, 0, 128, amPaint, &done, *Pattern, Brush);
    Layer.StampBrush(4, 0, 128, amPaint, &done, *Pattern, Brush);
    EXPECT_EQ(S.AlphaPlane->GetPixel(5, 1), 128u) << "the done mask stops the second stamp";
    EXPECT_EQ(S.AlphaPlane->GetPixel(4, 0), 0u);
    EXPECT_EQ(S.GetPixel(5, 1), 0x100000u + 256 + 5) << "colour of a pixel that was fully transparent";
    // Without a done mask the stamp applies again, and amSetAlpha stores the amount itself: 128
    // becomes 255.
    Layer.StampBrush(4, 0, 255, amSetAlpha, nullptr, *Pattern, Brush);
    EXPECT_EQ(S.AlphaPlane->GetPixel(5, 1), 255u);
    // Clearing the mask begins a new stroke. The pixels are still marked from the first stamp, and
    // lowering would otherwise skip them.
    done.FillRect(done.GetBounds(), 0);
    Layer.StampBrush(4, 0, 128, amLowerAlpha, &done, *Pattern, Brush);
    // Lowering by 128 keeps 255 - 128 = 127 parts of 256: 255 x 127 = 32385, and shifted right by
    // 8 that is 126.
    EXPECT_EQ(S.AlphaPlane->GetPixel(5, 1), 255u * 127 >> 8);
    EXPECT_EQ(S.GetPixel(5, 1), 0x100000u + 256 + 5) << "lowering leaves the colour";
    // A rectangle in alpha mode changes the whole rectangle's alpha, ignoring the pattern's mask.
    Layer.FillRectWithBrush(10, 2, 3, 2, amSetAlpha, 77, nullptr, *Pattern);
    EXPECT_EQ(S.AlphaPlane->GetPixel(10, 2), 77u);
    EXPECT_EQ(S.AlphaPlane->GetPixel(12, 3), 77u);
    EXPECT_EQ(S.AlphaPlane->GetPixel(13, 3), 0u);
}

TEST_F(LayerBrush, FilledShapesLieOnThePatternGridThroughItsMask) {
    // A 4 x 4 tile: colour by column, painting only on a checkerboard.
    TTileDIB tile;
    tile.SetSize(4, 4, 24);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            tile.SetPixel(x, y, uint32_t(0x10 + x));
    // The mask takes its size from the tile, so SetSize has to come first.
    tile.CreateMask();
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            tile.TileMask->SetPixel(x, y, (x + y) % 2 == 0 ? 1 : 0);
    Layer.FillRectWithBrush(5, 3, 6, 4, amPaint, 255, nullptr, tile);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 24; ++x) {
            // The tile is aligned to the layer's origin, not to the rectangle's corner: layer
            // pixel (5, 3) takes tile pixel (1, 3), colour 0x11. The checkerboard can be tested
            // with layer coordinates because the tile size 4 is even, so wrapping keeps the parity
            // of x + y.
            bool inside = x >= 5 && x < 11 && y >= 3 && y < 7 && (x + y) % 2 == 0;
            EXPECT_EQ(S.GetPixel(x, y), inside ? uint32_t(0x10 + x % 4) : 0x777777u) << x << "," << y;
        }
    // The ellipse tool paints exactly the filled ellipse mask, also where it starts left of the layer.
    S.FillRect(S.GetBounds(), 0x777777);
    auto solid = SolidPattern(24, 0x00AA00, 3);
    Layer.FillEllipseWithBrush(-2, 0, 9, 5, amPaint, 255, nullptr, *solid);
    TDIBSurface mask;
    mask.SetSize(9, 5, 1);
    mask.FillRect(mask.GetBounds(), 0);
    // The reference is drawn at the origin, while the ellipse on the layer starts at -2. Layer
    // column x therefore matches mask column x + 2, and 7 of the 9 columns are visible.
    FillEllipseMask(&Layer, Rect(0, 0, 9, 5), 1, mask);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(S.GetPixel(x, y), mask.GetPixel(x + 2, y) ? 0x00AA00u : 0x777777u) << x << "," << y;
}

// A small 8-bit layer filled with value 9, which none of the painted pictures contain, so a '9'
// read back marks a filled pixel. Guard is declared first and hence destroyed last, restoring the
// settings that the wand test changes.
class LayerFlood : public ::testing::Test {
protected:
    TSettingsGuard Guard;
    std::unique_ptr<TFrameList> Doc = MakeLayerDoc(8, 5, 8);
    TFastLayerList& Stack = StackOf(*Doc);
    TFastLayer& Layer = PixelLayer(Stack, 0);
    TDIBSurface& S = *Layer.Surface;
    std::unique_ptr<TTileDIB> Fill = SolidPattern(8, 9);

    // Fills at full amount and returns the changed area, with right and bottom exclusive. It stays
    // an empty rectangle when the start lies outside the layer.
    TRect FloodAt(int32_t x, int32_t y, const TFillTolerance& tol = {}) {
        TRect damaged;
        Layer.RegionMaskAt(x, y, damaged, amPaint, 255, *Fill, tol);
        return damaged;
    }
};

TEST_F(LayerFlood, ExactFillTakesTheFourConnectedRegionOfEqualValues) {
    LayerShapesPaint(S, {"..#.....", "..#.##..", "###.#...", "...#.#..", "....#..."});
    TRect damaged = FloodAt(0, 0);
    EXPECT_EQ(Read(S),
              (std::vector<std::string>{"99#.....", "99#.##..", "###.#...", "...#.#..", "....#..."}));
    EXPECT_EQ(damaged, Rect(0, 0, 2, 2));
    damaged = FloodAt(7, 0);
    // Diagonal neighbours are not connected: (4, 3) and the lower left corner stay.
    EXPECT_EQ(Read(S),
              (std::vector<std::string>{"99#99999", "99#9##99", "###9#999", "...#.#99", "....#999"}));
    // From (7, 0) the region runs left along row 0 to column 3 and down that column to row 2,
    // where walls stop it; on the right it reaches row 4. That gives columns 3 to 7 and rows 0 to
    // 4.
    EXPECT_EQ(damaged, Rect(3, 0, 8, 5));
    EXPECT_TRUE(Stack.Changed);
    EXPECT_EQ(FloodAt(8, 0), TRect{}) << "outside the layer";
}

TEST_F(LayerFlood, ColourToleranceComparesInYIQ) {
    auto doc = MakeLayerDoc(4, 1, 24);
    TFastLayer& layer = PixelLayer(StackOf(*doc), 0);
    auto fill = SolidPattern(24, 0x000000);
    // Red channel 100 at the start; 102 lies at sqrt(2 x (0.299 + 0.596 + 0.211)) ~ 1.49, 200 far away.
    struct TCase {
        double tolerance;
        std::vector<uint32_t> expected;
    };
    // By the same measure 200 lies about sqrt(100 x 1.106) ~ 10.5 from the start, so tolerance 2
    // takes 102 but leaves 200, and 100 takes the whole row.
    const TCase cases[] = {
        {0, {0, 0, 0x666464, 0xC86464}},
        {1, {0, 0, 0x666464, 0xC86464}},
        {2, {0, 0, 0, 0xC86464}},
        {100, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        // Each case needs the row afresh, because the previous fill painted over it.
        SetRow(*layer.Surface, {0x646464, 0x646464, 0x666464, 0xC86464});
        TRect damaged;
        layer.RegionMaskAt(0, 0, damaged, amPaint, 255, *fill, TFillTolerance{.Color = c.tolerance});
        EXPECT_EQ(RowOf(*layer.Surface), c.expected) << c.tolerance;
    }
}

TEST_F(LayerFlood, AlphaLayersCompareAlphaAndTreatClearPixelsAlike) {
    auto doc = MakeLayerDoc(5, 1, 24);
    TFastLayer& layer = PixelLayer(StackOf(*doc), 0);
    TDIBSurface& s = *layer.Surface;
    SetRow(s, {0x111111, 0x222222, 0x333333, 0x333333, 0x333333});
    s.CreateAlpha();
    SetRow(*s.AlphaPlane, {0, 0, 200, 210, 255});
    layer.SetAlphaOn(true);
    auto fill = SolidPattern(24, 0x0000FF);
    TRect damaged;
    // amSetAlpha writes 99 to the alpha of both pixels and leaves their colours, which the checks
    // after the next fill confirm.
    layer.RegionMaskAt(0, 0, damaged, amSetAlpha, 99, *fill, {});
    EXPECT_EQ(RowOf(*s.AlphaPlane), (std::vector<uint32_t>{99, 99, 200, 210, 255}))
        << "two clear pixels of different colours are similar";
    // Alpha tolerance 0.05 takes 200 and 210 (10 / 255 < 0.05) but not 255.
    layer.RegionMaskAt(2, 0, damaged, amPaint, 255, *fill, TFillTolerance{.Alpha = 0.05, .Color = 0});
    EXPECT_EQ(RowOf(s), (std::vector<uint32_t>{0x111111, 0x222222, 0x0000FF, 0x0000FF, 0x333333}));
    EXPECT_EQ(RowOf(*s.AlphaPlane), (std::vector<uint32_t>{99, 99, 255, 255, 255}));
    EXPECT_EQ(damaged, Rect(2, 0, 4, 1));
    // A partial amount blends each pixel as the single-pixel blend does (alone now: its alpha is 99).
    TDIBSurface expected;
    expected.CopyFrom(s);
    expected.BlendPixel(0, 0, 0x0000FF, 100);
    // Pixel 1 also has alpha 99, but neither pixel is clear any more, so their different colours
    // count and the region is pixel 0 alone.
    layer.RegionMaskAt(0, 0, damaged, amPaint, 100, *fill, {});
    EXPECT_EQ(RowOf(s), RowOf(expected));
    EXPECT_EQ(RowOf(*s.AlphaPlane), RowOf(*expected.AlphaPlane));
}

TEST_F(LayerFlood, TransparencyLockKeepsTransparentPixels) {
    LayerShapesPaint(S, {"11111111", "12222221", "11111111", "........", "........"});
    TLayerOwnKey::Set(Layer, 2);
    Layer.Lock = lkTransLocked;
    // The region runs through the transparent pixels, which stay as they are.
    TRect damaged;
    // With tolerance 100 the values 0, 1 and 2 are all similar to the start, so the two lowest
    // rows are filled as well. The run of 2s has the key value and is what the lock protects.
    Layer.RegionMaskAt(0, 0, damaged, amPaint, 255, *Fill, TFillTolerance{.Color = 100});
    EXPECT_EQ(Read(S),
              (std::vector<std::string>{"99999999", "92222229", "99999999", "99999999", "99999999"}));
}

TEST_F(LayerFlood, WholeLargeLayersFillWithoutRecursion) {
    // A comb of long corridors joined at alternate ends: the region is one thin path of the whole image.
    auto doc = MakeLayerDoc(1024, 1024, 8);
    TFastLayer& layer = PixelLayer(StackOf(*doc), 0);
    TDIBSurface& s = *layer.Surface;
    s.FillRect(s.GetBounds(), 0);
    // Odd columns are walls. Those with x % 4 == 1 are open at the bottom row and the others at
    // the top, so the path goes down column 0, up column 2, down column 4 and so on: 512 corridors
    // of 1024 pixels plus 512 gaps, 524800 pixels in one chain.
    for (int32_t x = 1; x < 1024; x += 2)
        s.FillRect(x % 4 == 1 ? Rect(x, 0, x + 1, 1023) : Rect(x, 1, x + 1, 1024), 1);
    TRect damaged;
    layer.RegionMaskAt(0, 0, damaged, amPaint, 255, *Fill, {});
    // The last column belongs to the area through a single pixel: wall 1023 is open at row 0.
    EXPECT_EQ(damaged, Rect(0, 0, 1024, 1024));
    EXPECT_EQ(s.GetPixel(1022, 1023), 9u);
    EXPECT_EQ(s.GetPixel(1, 5), 1u);
}

TEST_F(LayerFlood, MagicWandsAddAndSubtractSimilarPixels) {
    LayerShapesPaint(S, {"11..1...", "1...1...", "........", "..22....", "1......."});
    TSelectLayer& sel = *Stack.Selection;
    AppSettings.MagicVal = 0;
    Layer.MagicWand(0, 0, true);
    EXPECT_TRUE(Stack.SelectionActive);
    EXPECT_EQ(Read(*sel.Surface),
              (std::vector<std::string>{"##......", "#.......", "........", "........", "........"}));
    EXPECT_EQ(sel.Bounds, Rect(0, 0, 2, 2));
    // Adding on a selected pixel does nothing: not even the event fires.
    int events = 0;
    // Subscribed after the first wand, so the count starts with the calls below. Other kinds of
    // change add 0.
    Doc->Subscribe([&](TFrameList&, const TDocumentChange& c) { events += c.Kind == TDocumentChangeKind::Selection; });
    Layer.MagicWand(1, 0, true);
    EXPECT_EQ(events, 0);
    // The global wand takes every similar pixel; subtracting the contiguous one leaves the others.
    AppSettings.SelColVal = 0;
    // The global wand has its own tolerance setting, SelColVal, while MagicWand uses MagicVal. It
    // adds (4, 0), (4, 1) and (0, 4), which no path of equal pixels joins to the start region.
    Layer.MagicWandSimilar(4, 0, true);
    EXPECT_EQ(Read(*sel.Surface),
              (std::vector<std::string>{"##..#...", "#...#...", "........", "........", "#......."}));
    Layer.MagicWand(0, 1, false);
    EXPECT_EQ(Read(*sel.Surface),
              (std::vector<std::string>{"....#...", "....#...", "........", "........", "#......."}));
    // One event for the global wand and one for the subtraction; the wand on the already selected
    // pixel added none.
    EXPECT_EQ(events, 2);
    // With a tolerance the wand also takes near colours (8 bits: the palette's colours compare).
    AppSettings.MagicVal = 20;
    Layer.MagicWand(2, 3, true);
    EXPECT_EQ(sel.Surface->GetPixel(3, 3), 1u);
}

} // namespace
