// Bitmap text. Glyph shapes belong to the installed font, so the tests compare drawings with each
// other (a line against its characters drawn one by one, smoothed against plain, outline against the
// grown body) and check bounds, coverage and offsets rather than exact pixels.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "raster/DIBSurface.h"

namespace vell {
namespace {

// Also put into the installed-font list in one test and spelled there in other letter case as a
// literal, so a change of font has to be made in both places.
constexpr const char* Face = "DejaVu Sans";
// An empty list selects the plain metrics. The helpers below pass it, so their sizes differ in
// height from those of a font found in the list.
const TFontNameList NoFonts;

constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Black = 0x000000;
constexpr uint32_t Red = 0xFF0000;

// fill is a pixel value in the surface's own depth: a palette index up to 8 bits, a colour or its
// packed form above. Swapping is turned off before SetSize, so the pixels are allocated in
// ordinary memory from the start.
std::unique_ptr<TDIBSurface> Surface(int32_t w, int32_t h, int32_t depth, uint32_t fill) {
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(w, h, depth);
    if (depth <= 8) {
        // A grey ramp where the index equals the intensity. The entries are set first and then
        // made current by UpdatePalette.
        for (int i = 0; i < 256; ++i)
            s->ColorTable[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        s->UpdatePalette();
    }
    s->FillRect(s->GetBounds(), fill);
    return s;
}

// The colour goes through a cast to int32_t, so passing 0xFFFFFFFF gives Color -1, which stands
// for no body colour. Border is left at its default; tests that want an outline set it on the
// returned copy.
TDIBFont Font(int32_t height, uint32_t color, bool smooth = false) {
    TDIBFont f;
    f.Name = Face;
    f.Height = height;
    f.Color = static_cast<int32_t>(color);
    f.Antialias = smooth;
    return f;
}

// Positions of the pixels equal to value.
std::set<std::pair<int32_t, int32_t>> PixelsOf(TDIB& s, uint32_t value) {
    // A set of (x, y) pairs lets two drawings be compared with == whatever their colours or
    // depths, and lets a test ask for one position with count.
    std::set<std::pair<int32_t, int32_t>> set;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            if (s.GetPixel(x, y) == value) set.insert({x, y});
    return set;
}

// The size check comes first because the loops take their limits from a and read b at the same
// positions. Depth is not compared, just the values GetPixel returns.
bool SamePixels(TDIB& a, TDIB& b) {
    if (a.Width != b.Width || a.Height != b.Height) return false;
    for (int32_t y = 0; y < a.Height; ++y)
        for (int32_t x = 0; x < a.Width; ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
    return true;
}

// Draws with no separate background and returns the box that DrawTextLines reports. The parameter
// order differs from the call below: here opacity and writeAlpha come last, there they precede the
// alignment and spacing.
TRect Lines(TDIBSurface& s, int32_t x, int32_t y, const TDIBFont& f, const std::string& text,
            int32_t pitch = 0, uint8_t align = 0, int32_t spacing = 0, bool writeAlpha = false,
            int32_t opacity = 255) {
    TRect r;
    s.DrawTextLines(x, y, f, text, pitch, nullptr, opacity, writeAlpha, NoFonts, align, spacing, r);
    return r;
}

// Returns the box of one line laid out at 0, 0, so its Width and Height are the line's size. The
// true before r asks for measuring.
TRect MeasureLine(TDIBSurface& s, const TDIBFont& f, const std::string& text, int32_t pitch = 0) {
    TRect r;
    s.DrawTextLine(0, 0, f, text, pitch, nullptr, 255, false, NoFonts, true, r);
    return r;
}

// X is the advance to the next character, not the width of the box, which is twice as wide; Y is
// the height. The final true asks for measuring: callers go on to draw on the same surface and
// compare its pixels, so this call must leave no ink.
TPoint GlyphSize(TDIBSurface& s, const TDIBFont& f, uint32_t code) {
    TPoint size;
    TRect r;
    s.DrawGlyph(0, 0, f, code, size, 0, false, false, r, nullptr, 255, false, true);
    return size;
}

// ---- ThickenMask ------------------------------------------------------------------------------

TEST(ThickenMask, GrowsBySquaresAndStopsAtTheEdges) {
    struct Case {
        int32_t x, y, passes;
        TRect expected;
    };
    // One pixel grows to a square of side 2 * passes + 1, cut at the 12 x 10 surface. For (11, 9)
    // with 3 passes the left and top are 8 and 6, while the right and bottom would be 15 and 13
    // and are cut to 12 and 10. Right and Bottom are exclusive.
    const Case cases[] = {
        {5, 5, 1, Rect(4, 4, 7, 7)},    {5, 5, 2, Rect(3, 3, 8, 8)}, {0, 0, 1, Rect(0, 0, 2, 2)},
        {11, 9, 3, Rect(8, 6, 12, 10)}, {5, 5, 0, Rect(5, 5, 6, 6)}, {5, 5, 40, Rect(0, 0, 12, 10)},
    };
    for (const Case& c : cases) {
        // The mask has to be 1 bit deep, since ThickenMask leaves other depths as they are, and
        // its size has to match the clipped rectangles in the table.
        auto s = Surface(12, 10, 1, 0);
        s->SetPixel(c.x, c.y, 1);
        s->ThickenMask(c.passes);
        std::set<std::pair<int32_t, int32_t>> expected;
        for (int32_t y = c.expected.Top; y < c.expected.Bottom; ++y)
            for (int32_t x = c.expected.Left; x < c.expected.Right; ++x)
                expected.insert({x, y});
        EXPECT_EQ(PixelsOf(*s, 1), expected) << c.x << "," << c.y << " x" << c.passes;
    }
    // Two pixels two apart merge into one 3-high bar after a pass; other depths are left alone.
    auto s = Surface(8, 3, 1, 0);
    s->SetPixel(2, 1, 1);
    s->SetPixel(4, 1, 1);
    s->ThickenMask(1);
    // The pixels at x 2 and 4 grow to columns 1 to 3 and 3 to 5. Column 3 is shared, so the union
    // is 5 columns by 3 rows, 15 pixels.
    EXPECT_EQ(PixelsOf(*s, 1).size(), 15u);
    auto deep = Surface(4, 4, 8, 0);
    deep->SetPixel(1, 1, 1);
    deep->ThickenMask(1);
    EXPECT_EQ(PixelsOf(*deep, 1).size(), 1u);
}

// ---- one line -----------------------------------------------------------------------------------

TEST(BitmapText, NoColourAndNoOutlineDrawsNothing) {
    auto s = Surface(80, 40, 24, White);
    auto before = Surface(80, 40, 24, White);
    TRect r = Lines(*s, 2, 2, Font(-20, static_cast<uint32_t>(-1)), "Text");
    EXPECT_TRUE(r.IsEmpty());
    EXPECT_TRUE(SamePixels(*s, *before));
}

TEST(BitmapText, GlyphBoxIsTwiceTheWidthAndDrawingStaysInside) {
    auto s = Surface(100, 60, 24, White);
    TDIBFont f = Font(-24, Black);
    const TPoint size = GlyphSize(*s, f, 'W');
    ASSERT_GT(size.X, 5);
    ASSERT_GT(size.Y, 20);
    TRect r = Lines(*s, 10, 7, f, "W");
    EXPECT_EQ(r, Rect(10, 7, 10 + 2 * size.X, 7 + size.Y));
    auto inked = PixelsOf(*s, Black);
    // Without ink the loop below would have nothing to check and the test would pass on a blank
    // surface.
    ASSERT_FALSE(inked.empty());
    for (auto [x, y] : inked)
        EXPECT_TRUE(PointInRect(x, y, r)) << x << "," << y;
}

TEST(BitmapText, PitchSpacesCharactersAndNeverStepsBack) {
    TDIBFont f = Font(-20, Black);
    for (int32_t pitch : {2, 0, -100}) {
        auto line = Surface(120, 40, 24, White);
        Lines(*line, 5, 5, f, "IL", pitch);
        // The same two characters drawn one at a time where the advance rule puts them.
        auto single = Surface(120, 40, 24, White);
        const TPoint first = GlyphSize(*single, f, 'I');
        Lines(*single, 5, 5, f, "I");
        // The step is the advance plus the pitch, held at 0 or more. With pitch -100 the sum is
        // negative for a narrow I, so L is drawn over it at x 5 instead of to its left.
        Lines(*single, 5 + std::max(first.X + pitch, 0), 5, f, "L");
        EXPECT_TRUE(SamePixels(*line, *single)) << "pitch " << pitch;
    }
    // The measured width of two characters: the first's advance + pitch, then the second's box.
    auto s = Surface(120, 40, 24, White);
    const TPoint w = GlyphSize(*s, f, 'n');
    // The pitch counts between the characters and not after the last one. With an advance of 12
    // the width is 12 + 2 + 24 = 38.
    EXPECT_EQ(MeasureLine(*s, f, "nn", 2).Width(), w.X + 2 + 2 * w.X);
}

TEST(BitmapText, FontsInTheInstalledListAreMeasuredExactly) {
    auto s = Surface(100, 40, 24, White);
    TDIBFont f = Font(-20, Black);
    TRect plain, exact, otherCase;
    s->DrawTextLine(0, 0, f, "Ag", 0, nullptr, 255, false, NoFonts, true, plain);
    // The font is the second entry here, so a match must be found beyond the head of the list; the
    // next call shows that letter case does not matter.
    s->DrawTextLine(0, 0, f, "Ag", 0, nullptr, 255, false, {"Other", Face}, true, exact);
    s->DrawTextLine(0, 0, f, "Ag", 0, nullptr, 255, false, {"dejavu SANS"}, true, otherCase);
    // Exact metrics add the underline thickness to the height; the advance stays.
    EXPECT_EQ(exact.Width(), plain.Width());
    EXPECT_GT(exact.Height(), plain.Height());
    EXPECT_EQ(otherCase, exact);
}

TEST(BitmapText, MultibyteCharactersStepAsOne) {
    auto s = Surface(200, 40, 24, White);
    TDIBFont f = Font(-20, Black);
    const TPoint e = GlyphSize(*s, f, 0xE9); // U+00E9, two bytes in UTF-8
    // An advance of 1 is what a character that cannot be measured gets, so a larger one shows that
    // the glyph was really found.
    ASSERT_GT(e.X, 1);
    // One advance plus a last box of two advances makes 3. Stepping by byte would see four
    // characters here instead of two.
    EXPECT_EQ(MeasureLine(*s, f, "\xC3\xA9\xC3\xA9").Width(), 3 * e.X);
    // Japanese through a font that has it: three characters, three cells.
    TDIBFont jp = f;
    jp.Name = "IPAGothic";
    // The code is that of the first character in the string below. The expected width, two
    // advances plus a double box, relies on the three characters sharing one advance.
    const TPoint kanji = GlyphSize(*s, jp, 0x65E5);
    EXPECT_EQ(MeasureLine(*s, jp, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E").Width(), 4 * kanji.X);
}

TEST(BitmapText, OutlineRingsTheBodyByTheBorderWidth) {
    TDIBFont body = Font(-22, Black);
    for (int32_t border : {1, 2}) {
        auto plain = Surface(90, 50, 24, White);
        Lines(*plain, 10, 8, body, "Hi");
        const auto bodySet = PixelsOf(*plain, Black);

        TDIBFont outlined = body;
        outlined.Border = border;
        outlined.BorderColor = static_cast<int32_t>(Red);
        auto s = Surface(90, 50, 24, White);
        Lines(*s, 10, 8, outlined, "Hi");
        // The body lies where it would without the outline, the outline is the body grown by the border.
        EXPECT_EQ(PixelsOf(*s, Black), bodySet);
        // The expected ring is built apart from the text code: the body's pixels are copied to a
        // 1-bit mask at the same positions, and the mask is grown by one pass per border pixel, so
        // border 2 turns a pixel into a 5 x 5 square.
        auto grown = Surface(90, 50, 1, 0);
        for (auto [x, y] : bodySet)
            grown->SetPixel(x, y, 1);
        grown->ThickenMask(border);
        // The grown mask still contains the body, which is drawn over the outline in its own
        // colour, so the body's positions are taken out before comparing.
        std::set<std::pair<int32_t, int32_t>> ring;
        for (auto p : PixelsOf(*grown, 1))
            if (!bodySet.count(p)) ring.insert(p);
        EXPECT_EQ(PixelsOf(*s, Red), ring) << "border " << border;

        // Without a body colour only the ring is drawn; the inside keeps the background.
        outlined.Color = -1;
        auto ringOnly = Surface(90, 50, 24, White);
        Lines(*ringOnly, 10, 8, outlined, "Hi");
        EXPECT_EQ(PixelsOf(*ringOnly, Red), ring);
        for (auto p : bodySet)
            EXPECT_EQ(ringOnly->GetPixel(p.first, p.second), White);
    }
}

TEST(BitmapText, AVerticalStrokeWithAOnePixelOutlineIsThreeWide) {
    // A 1-pixel stroke: the narrowest column run of '|' at a small size.
    TDIBFont f = Font(-9, Black);
    f.Border = 1;
    f.BorderColor = static_cast<int32_t>(Red);
    auto s = Surface(40, 30, 24, White);
    Lines(*s, 5, 5, f, "|");
    auto plain = Surface(40, 30, 24, White);
    Lines(*plain, 5, 5, Font(-9, Black), "|");
    std::set<int32_t> columns;
    for (auto [x, y] : PixelsOf(*plain, Black))
        columns.insert(x);
    // The checks below count columns from a single stroke column, so they mean something only when
    // the plain bar is one pixel wide. That depends on the installed font, hence a skip and not a
    // failure.
    if (columns.size() != 1) GTEST_SKIP() << "this font's bar is not one pixel wide here";
    const int32_t bx = *columns.begin();
    // Goes through the rows the plain bar covers; the outline's caps above and below lie outside
    // them. White at bx + 2 shows that the outline ends after one pixel.
    for (auto [x, y] : PixelsOf(*plain, Black)) {
        EXPECT_EQ(s->GetPixel(bx - 1, y), Red);
        EXPECT_EQ(s->GetPixel(bx, y), Black);
        EXPECT_EQ(s->GetPixel(bx + 1, y), Red);
        EXPECT_EQ(s->GetPixel(bx + 2, y), White);
    }
}

// ---- lines: alignment and spacing -----------------------------------------------------------------

TEST(BitmapText, AlignmentPlacesEachLineWithinTheWidest) {
    TDIBFont f = Font(-18, Black);
    auto probe = Surface(200, 100, 24, White);
    const int32_t shortW = MeasureLine(*probe, f, "ii").Width();
    const int32_t longW = MeasureLine(*probe, f, "WWWW").Width();
    const int32_t lineH = MeasureLine(*probe, f, "ii").Height();
    // With equal widths every alignment would give offset 0 and the cases could not be told apart.
    ASSERT_GT(longW, shortW);
    struct Case {
        uint8_t align;
        int32_t offset;
    };
    // Value 0 keeps the line at the left, 2 centres it, 1 moves it to the right edge, and 7 is
    // placed like 1. With widths 100 and 20 the offsets are 0, 40, 80 and 80.
    for (Case c :
         {Case{0, 0}, Case{2, (longW - shortW) / 2}, Case{1, longW - shortW}, Case{7, longW - shortW}}) {
        auto s = Surface(200, 100, 24, White);
        // The "\r\n" pair has to count as one break: the second line is expected one line height
        // down, not two.
        TRect r = Lines(*s, 4, 3, f, "ii\r\nWWWW", 0, c.align);
        auto expected = Surface(200, 100, 24, White);
        Lines(*expected, 4 + c.offset, 3, f, "ii");
        Lines(*expected, 4, 3 + lineH, f, "WWWW");
        EXPECT_TRUE(SamePixels(*s, *expected)) << "alignment " << int(c.align);
        // The reported box spans the widest line from the given x, so it is the same for each
        // alignment.
        EXPECT_EQ(r, Rect(4, 3, 4 + longW, 3 + 2 * lineH));
    }
}

TEST(BitmapText, LineSpacingAndEmptyLines) {
    TDIBFont f = Font(-16, Black);
    auto probe = Surface(100, 200, 24, White);
    const int32_t lineH = MeasureLine(*probe, f, "A").Height();
    struct Case {
        std::string text;
        int32_t spacing;
        std::vector<int32_t> rows; // the y of each line that has characters
    };
    // "\n" and a lone "\r" both break a line, and the spacing is added at each break. With a line
    // height of 19 and spacing 5 the rows are 0, 24 and 48. With spacing -1000 the step would be
    // negative and is held at 0.
    const Case cases[] = {
        {"A\n\nA", 0, {0, 2 * lineH}}, // the empty line takes the height above it
        {"A\nA\rA", 5, {0, lineH + 5, 2 * lineH + 10}},
        {"A\nA\nA", -1000, {0, 0, 0}},  // never more than stacked on each other
        {"A\nA\n", -3, {0, lineH - 3}}, // a break at the end opens no line
    };
    for (const Case& c : cases) {
        auto s = Surface(100, 200, 24, White);
        Lines(*s, 2, 2, f, c.text, 0, 0, c.spacing);
        auto expected = Surface(100, 200, 24, White);
        for (int32_t row : c.rows)
            Lines(*expected, 2, 2 + row, f, "A");
        EXPECT_TRUE(SamePixels(*s, *expected)) << c.text << " / " << c.spacing;
    }
}

// ---- smoothing and alpha ------------------------------------------------------------------------

TEST(BitmapText, SmoothingAveragesCoverageOverTheBackground) {
    TDIBFont f = Font(-24, Black, true);
    auto s = Surface(120, 50, 24, White);
    TRect r = Lines(*s, 3, 3, f, "Sa");
    int32_t full = 0, partial = 0;
    for (int32_t y = 0; y < s->Height; ++y)
        for (int32_t x = 0; x < s->Width; ++x) {
            const uint32_t v = s->GetPixel(x, y);
            if (v == White) continue;
            EXPECT_TRUE(PointInRect(x, y, r));
            // Grey: the three channels alike, a ninth-step average of black and white.
            const uint32_t grey = v & 0xFF;
            EXPECT_EQ(v, grey * 0x010101u);
            bool ninth = false;
            // k is the number of ninths of white left in the pixel, giving 0, 28, 56, 85, 113,
            // 141, 170, 198 and 226 after integer division. k = 9 would be untouched white, which
            // was skipped above.
            for (uint32_t k = 0; k < 9; ++k)
                ninth = ninth || grey == 255 * k / 9;
            EXPECT_TRUE(ninth) << grey;
            (v == Black ? full : partial)++;
        }
    // Both kinds are needed: without partial pixels nothing was smoothed, and without full ones
    // the strokes have lost their solid core.
    EXPECT_GT(full, 10);
    EXPECT_GT(partial, 10);
    // The smoothed text covers roughly the area the plain one does.
    auto plain = Surface(120, 50, 24, White);
    Lines(*plain, 3, 3, Font(-24, Black), "Sa");
    // Adds up coverage, so a pixel of grey 85 counts as 170 / 255, two thirds of a plain one. The
    // quarter allowed below leaves room for differences in rasterising at the two scales.
    double ink = 0;
    for (int32_t y = 0; y < s->Height; ++y)
        for (int32_t x = 0; x < s->Width; ++x)
            ink += (255.0 - double(s->GetPixel(x, y) & 0xFF)) / 255.0;
    const double plainInk = double(PixelsOf(*plain, Black).size());
    EXPECT_NEAR(ink, plainInk, plainInk * 0.25);
}

TEST(BitmapText, SmoothedEdgesBlendWithAndAreCopiedToASeparateBackground) {
    TDIBFont f = Font(-20, Black, true);
    auto target = Surface(80, 40, 24, White);
    // The background differs in colour from the target so that the source of the blend shows:
    // mixing with the target's white would leave green and blue in the edge pixels.
    auto background = Surface(80, 40, 24, Red);
    TRect r;
    target->DrawTextLines(2, 2, f, "o", 0, background.get(), 255, false, NoFonts, 0, 0, r);
    int32_t edges = 0;
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 80; ++x) {
            const uint32_t v = target->GetPixel(x, y);
            if (v == White) continue;
            EXPECT_EQ(background->GetPixel(x, y), v);
            // Between red and black: no green or blue, red falling with coverage.
            EXPECT_EQ(v & 0xFFFF, 0u);
            if (v != Black) ++edges;
        }
    // Solid black would pass the channel checks too, so some partly covered pixels must exist for
    // the blend to be tested.
    EXPECT_GT(edges, 5);
}

TEST(BitmapText, SmoothedCoverageGoesIntoTheAlphaPlane) {
    TDIBFont f = Font(-24, Red, true);
    auto s = Surface(100, 50, 32, 0);
    s->CreateAlpha();
    // The plane is cleared first, so that what it holds after drawing comes from the text's
    // coverage alone.
    s->AlphaPlane->FillRect(s->AlphaPlane->GetBounds(), 0);
    Lines(*s, 2, 2, f, "Ag", 0, 0, 0, true, 255);
    std::set<uint32_t> ninths;
    for (int n = 1; n <= 9; ++n)
        ninths.insert(uint32_t(n * 255 / 9));
    std::set<uint32_t> seen;
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 100; ++x) {
            const uint32_t a = s->AlphaPlane->GetPixel(x, y);
            // Zero alpha marks a pixel the text did not touch, and its colour must still be the 0
            // of the fill.
            if (a == 0) {
                EXPECT_EQ(s->GetPixel(x, y), 0u);
                continue;
            }
            // The colour is stored whole even at partly covered edges; the softness is in the
            // alpha alone. Blending the colour as well would apply the coverage twice when the
            // surface is composed.
            EXPECT_EQ(s->GetPixel(x, y), Red) << x << "," << y;
            EXPECT_TRUE(ninths.count(a)) << a;
            seen.insert(a);
        }
    EXPECT_TRUE(seen.count(255));
    EXPECT_TRUE(seen.count(85) || seen.size() > 3);
    EXPECT_GT(seen.size(), 3u);

    // Half opacity halves the coverage.
    auto half = Surface(100, 50, 32, 0);
    half->CreateAlpha();
    half->AlphaPlane->FillRect(half->AlphaPlane->GetBounds(), 0);
    Lines(*half, 2, 2, f, "Ag", 0, 0, 0, true, 128);
    // The divisor 65025 is 255 * 255. Full coverage 255 becomes 128, and 85 becomes 42 after
    // integer division.
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 100; ++x)
            EXPECT_EQ(half->AlphaPlane->GetPixel(x, y), s->AlphaPlane->GetPixel(x, y) * 255 * 128 / 65025);
}

TEST(BitmapText, PlainTextWithAlphaBlendsByTheNewShareOfAlpha) {
    TDIBFont f = Font(-20, 0x0000FF);
    auto plain = Surface(80, 40, 24, White);
    // A black drawing on white without alpha supplies the shape, so the blended surface can be
    // checked both inside and outside the glyphs.
    Lines(*plain, 2, 2, Font(-20, Black), "Ob");
    const auto inked = PixelsOf(*plain, Black);
    ASSERT_FALSE(inked.empty());

    auto s = Surface(80, 40, 24, 0xFF0000);
    s->CreateAlpha();
    s->AlphaPlane->FillRect(s->AlphaPlane->GetBounds(), 128);
    Lines(*s, 2, 2, f, "Ob", 0, 0, 0, true, 128);
    // A' = 128 * 127 div 255 + 128 = 191; weight = 128 * 255 div 191 = 170.
    const uint32_t blended = ((0xFF0000u * 85) >> 8 & 0xFF0000u) | ((0xFFu * 170) >> 8 & 0xFFu);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 80; ++x) {
            const bool set = inked.count({x, y}) != 0;
            EXPECT_EQ(s->AlphaPlane->GetPixel(x, y), set ? 191u : 128u);
            // The old colour keeps 255 - 170 = 85 parts. Shifting by 8 divides by 256, so red is
            // 255 * 85 >> 8 = 84 and blue 255 * 170 >> 8 = 169, which makes blended 0x5400A9.
            EXPECT_EQ(s->GetPixel(x, y), set ? blended : 0xFF0000u);
        }
    // Opacity 0 with alpha writing changes nothing; without alpha writing it draws plainly.
    auto none = Surface(80, 40, 24, White);
    none->CreateAlpha();
    none->AlphaPlane->FillRect(none->AlphaPlane->GetBounds(), 7);
    Lines(*none, 2, 2, f, "Ob", 0, 0, 0, true, 0);
    EXPECT_EQ(PixelsOf(*none, White).size(), 80u * 40u);
    EXPECT_EQ(PixelsOf(*none->AlphaPlane, 7).size(), 80u * 40u);
    // With writeAlpha false the opacity is not applied, so even 0 gives solid text in the same
    // shape.
    Lines(*none, 2, 2, f, "Ob", 0, 0, 0, false, 0);
    EXPECT_EQ(PixelsOf(*none, 0x0000FF), inked);
}

// ---- depths, clipping and hostile values --------------------------------------------------------

TEST(BitmapText, EveryDepthGetsTheSameShapeInItsOwnValue) {
    auto reference = Surface(60, 30, 24, White);
    // The negative origin cuts the text at the left and top, so each depth's clipping is compared
    // along with its shape.
    Lines(*reference, -3, -4, Font(-18, Black), "Rq");
    const auto inked = PixelsOf(*reference, Black);
    ASSERT_FALSE(inked.empty());
    for (int32_t depth : {1, 4, 8, 15, 16, 24, 32}) {
        // Background 1 and text 0 are values that every depth can hold, down to 1 bit, where they
        // are the only two.
        auto s = Surface(60, 30, depth, 1);
        Lines(*s, -3, -4, Font(-18, 0), "Rq");
        EXPECT_EQ(PixelsOf(*s, 0), inked) << "depth " << depth;
        // Smoothing works in the depth's own units and never leaves the text's box.
        auto smooth = Surface(60, 30, depth, 1);
        TRect r = Lines(*smooth, 3, 2, Font(-18, 0, true), "Rq");
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 60; ++x)
                if (smooth->GetPixel(x, y) != 1) {
                    EXPECT_TRUE(PointInRect(x, y, r)) << depth;
                }
    }
}

TEST(BitmapText, TextPartlyOutsideIsClippedLikeAShiftedCopy) {
    TDIBFont f = Font(-20, Black, true);
    auto whole = Surface(80, 40, 24, White);
    Lines(*whole, 10, 10, f, "Mx");
    auto cut = Surface(80, 40, 24, White);
    Lines(*cut, -5, -6, f, "Mx");
    // Moving from (10, 10) to (-5, -6) shifts the text by 15 and 16, so pixel (0, 0) here matches
    // (15, 16) there. The loop limits keep the shifted position inside the 80 x 40 surface.
    for (int32_t y = 0; y + 16 < 40; ++y)
        for (int32_t x = 0; x + 15 < 80; ++x)
            ASSERT_EQ(cut->GetPixel(x, y), whole->GetPixel(x + 15, y + 16)) << x << "," << y;
}

TEST(BitmapText, UnmeasurableOrHugeCharactersAreSkippedWithoutHarm) {
    auto s = Surface(40, 20, 24, White);
    TDIBFont f = Font(-20, Black);
    TPoint size;
    TRect r{};
    // Larger than twice the surface, or an outline no glyph surface could hold.
    TDIBFont huge = Font(-5000, Black);
    // The last argument is false, so this is a real drawing call. A refused glyph reports size 1 x
    // 1 and an empty box, which still gives a line a step to advance by.
    s->DrawGlyph(0, 0, huge, 'W', size, 0, false, false, r, nullptr, 255, false, false);
    EXPECT_EQ(size, Point(1, 1));
    EXPECT_TRUE(r.IsEmpty());
    // The argument after size is the outline width; here the font itself is fine and the outline
    // alone makes the glyph impossible.
    s->DrawGlyph(0, 0, f, 'W', size, 1000000000, false, false, r, nullptr, 255, false, false);
    EXPECT_EQ(size, Point(1, 1));
    EXPECT_EQ(PixelsOf(*s, White).size(), 40u * 20u);
    // An outline too wide to hold is left out; the body is still drawn.
    TDIBFont wide = f;
    wide.Border = 400000;
    wide.BorderColor = static_cast<int32_t>(Red);
    // Unlike the direct DrawGlyph call above, a whole line drops the impossible outline and goes
    // on, so the result must equal the text drawn with no border.
    Lines(*s, 0, 0, wide, "AB");
    auto plain = Surface(40, 20, 24, White);
    Lines(*plain, 0, 0, f, "AB");
    EXPECT_TRUE(SamePixels(*s, *plain));
    s->FillRect(s->GetBounds(), White);
    // Zero-width characters step by one pixel; nothing on an empty surface.
    s->DrawGlyph(0, 0, f, 0x200B, size, 0, false, false, r, nullptr, 255, false, false);
    EXPECT_EQ(size, Point(1, 1));
    TDIBSurface empty;
    EXPECT_TRUE(Lines(empty, 0, 0, f, "abc").IsEmpty());
}

} // namespace
} // namespace vell
