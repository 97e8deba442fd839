/*
 * Checks that a new save-option record starts zeroed, that a copy keeps its comment text, and that
 * PrepareAlpha settles Alpha from a file extension and a layer flag.
 */
#include "raster/SaveOption.h"

#include <gtest/gtest.h>

using namespace vell;

TEST(SaveOption, FreshRecordIsZeroAndCopiesItsComment) {
    TSaveOption fresh;
    EXPECT_FALSE(fresh.Known || fresh.Alpha || fresh.GifLoop);
    EXPECT_EQ(fresh.JpegQuality, 0);
    EXPECT_EQ(fresh.FileCode, 0);
    EXPECT_EQ(fresh.HotSpot, Point(0, 0));
    EXPECT_TRUE(fresh.GifComment.empty());

    // The copy outlives the record it was assigned from, so its text must not depend on that
    // record's storage.
    TSaveOption copy;
    {
        TSaveOption loaded;
        loaded.GifComment = "made with care";
        loaded.GifLoopCount = 3;
        copy = loaded;
    }
    EXPECT_EQ(copy.GifComment, "made with care");
    EXPECT_EQ(copy.GifLoopCount, 3);
}

TEST(SaveOption, AlphaFollowsTheTargetFormat) {
    struct {
        const char* Ext;
        bool Layer;
        bool Expected;
    } cases[] = {
        {"png", false, true}, {".PNG", false, true}, {"tif", false, false},
        {"tiff", true, true}, {"tga", false, false}, {"ico", false, false},
        {".Cur", true, true}, {"bmp", false, true},  {"jpg", true, true},
    };
    for (const auto& c : cases) {
        TSaveOption option;
        option.Alpha = true; // kept by formats without a flag of their own
        option.PngAlpha = true;
        // Extensions match in either case, with or without a dot. A layer turns on the four
        // per-format flags, so "tiff" gives true although TiffAlpha was not set here.
        option.PrepareAlpha(c.Ext, c.Layer);
        EXPECT_EQ(option.Alpha, c.Expected) << c.Ext;
        if (c.Layer) {
            EXPECT_TRUE(option.TiffAlpha && option.TgaAlpha && option.IcoAlpha && option.PngAlpha);
        }
    }
}
