/*
 * Checks the exact text FormatImageStatus builds from hand-filled TImageStatus values: each case
 * changes a few fields of a shared base, and one loop compares them all.
 */
#include "editor/shell/ImageStatus.h"

#include <gtest/gtest.h>

namespace vell {
namespace {

TEST(ImageStatus, StatusLineForEachKindOfPixelAndDrag) {
    auto base = [] {
        TImageStatus s;
        s.X = 12;
        s.Y = 34;
        // Counted from zero but shown from one, so 1 of 3 reads "2/3".
        s.FrameIndex = 1;
        s.FrameCount = 3;
        return s;
    };
    struct Case {
        const char* Name;
        TImageStatus Status;
        std::string Text;
    };
    std::vector<Case> cases;
    cases.push_back({"outside", base(), "( 12,34 )  Frame:2/3"});
    {
        TImageStatus s = base();
        s.Value = 5;
        // Red is the high byte: 0x10, 0x20, 0x30 read 016, 032, 048.
        s.Color = 0x102030;
        s.ColorDepth = 8;
        cases.push_back({"palette", s, "( 12,34 ) R:016 G:032 B:048  [005 (05h)]  Frame:2/3"});
    }
    {
        TImageStatus s = base();
        s.Value = 0xABCDEF;
        s.Color = 0xABCDEF;
        s.Alpha = 7;
        s.ColorDepth = 24;
        cases.push_back({"rgb with alpha", s, "( 12,34 ) R:171 G:205 B:239 A:007  [ABCDEFh]  Frame:2/3"});
    }
    {
        TImageStatus s = base();
        // Color stays unset, so the zeros show that R, G and B are not worked out from Value.
        s.Value = 0x7FFF;
        s.ColorDepth = 15;
        cases.push_back({"15 bits", s, "( 12,34 ) R:000 G:000 B:000  [7FFFh]  Frame:2/3"});
    }
    {
        TImageStatus s = base();
        s.GridWidth = 8;
        // No height means no row, hence the "*"; the column is (12 - 4) / 8 = 1.
        s.GridHeight = 0;
        s.GridX = 4;
        cases.push_back({"grid cell", s, "( 12,34 [1,*] )  Frame:2/3"});
    }
    {
        TImageStatus s = base();
        s.Mode = 1;
        // In this mode the last two numbers are printed as length and stair-step, not as a corner.
        s.Rect = {3, 4, 17, 2};
        cases.push_back({"line", s, "( 12,34 )  x:3 y:4  Length:17  Stair-step:2  Frame:2/3"});
    }
    {
        TImageStatus s = base();
        // Left, top, right, bottom: 48 - 16 and 40 - 8 give 32x32.
        s.Rect = {16, 8, 48, 40};
        s.GridWidth = 16;
        s.GridHeight = 16;
        // Rows start at 10, so top 8 is on no grid line, and the height gets "*" though 32 is two
        // cells.
        s.GridY = 10;
        s.SnapEnabled = true;
        cases.push_back({"snapped rectangle", s, "( 12,34 [0,1] )  (16,8) 32x32 [(1,*) 2x*]  Frame:2/3"});
    }
    for (const Case& c : cases)
        EXPECT_EQ(FormatImageStatus(c.Status, "Frame"), c.Text) << c.Name;
}

} // namespace
} // namespace vell
