// A script's Draw, Copy and Stretch of a loaded GIF or PNG onto a background: the pixels the file has
// transparent (its frame's key, as the readers set it) let the background show, and the drawn ones, the
// key's colour among them, are drawn.
// The file readers and writers are registered by the suite's environment (ScriptParserTest.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/CustomLayer.h"
#include "editor/pipelines/BatchConv.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

constexpr int32_t DrawKeyWidth = 24, DrawKeyHeight = 16;

struct TDrawKeySource {
    const char* File;
    int32_t Depth;
};

// Black is the key and drawn too (index 15 and index 0 at 8 bits; at 24 bits the key is a colour no
// pixel but the transparent ones has).
void MakeDrawKeySource(TDIBSurface& s, int32_t depth, int32_t& key, std::vector<char>& clear) {
    s.SetSwappable(false);
    s.SetSize(DrawKeyWidth, DrawKeyHeight, depth);
    if (depth <= 8) {
        for (int i = 0; i < 256; ++i)
            s.ColorTable[size_t(i)] = MakeRGBQuad(uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5));
        s.ColorTable[0] = s.ColorTable[15] = MakeRGBQuad(0, 0, 0);
        s.UpdatePalette();
        key = 15;
    } else {
        key = int32_t(s.ColorToPixel(0xFF00FF));
    }
    clear.assign(size_t(DrawKeyWidth) * DrawKeyHeight, 0);
    for (int32_t y = 0; y < DrawKeyHeight; ++y)
        for (int32_t x = 0; x < DrawKeyWidth; ++x) {
            const bool c = (x >= 5 && x < 11 && y >= 3 && y < 9) || (x * 5 + y) % 13 == 0;
            clear[size_t(y) * DrawKeyWidth + size_t(x)] = c;
            uint32_t v;
            if (c)
                v = uint32_t(key);
            else if (depth <= 8)
                v = (x + y) % 3 == 0 ? 0u : uint32_t(1 + (x * 3 + y) % 14);
            else
                v = s.ColorToPixel((x + y) % 3 == 0 ? 0 : 0x203040 * (x % 4 + 1) + y);
            s.SetPixel(x, y, v);
        }
}

TEST(ScriptDrawKey, DrawCopyAndStretchLetTheBackgroundShowWhereTheSourceIsTransparent) {
    const TDrawKeySource sources[] = {{"s.gif", 8}, {"s.png", 8}, {"s.png", 24}};
    const char* transfers[] = {"Draw,t,0,0,s", "Copy,t,0,0,24,16,s,0,0", "Stretch,t,0,0,24,16,s,0,0,24,16,0",
                               "Stretch,t,0,0,24,16,s,0,0,24,16,1"};
    constexpr uint32_t Background = 0x406080;
    for (const TDrawKeySource& source : sources) {
        TDIBSurface picture;
        int32_t key = -1;
        std::vector<char> clear;
        MakeDrawKeySource(picture, source.Depth, key, clear);
        for (const char* transfer : transfers) {
            SCOPED_TRACE(std::string(source.File) + " at " + std::to_string(source.Depth) + ": " + transfer);
            test::TScriptRun run("Load,s," + std::string(source.File) + "\nNew,t,24,16,24\nFill,t," +
                                     std::to_string(Background) + "\n" + transfer + "\n",
                                 [&](const test::TempDir& dir) {
                                     TBatchConv conv;
                                     TBatchDIBList list;
                                     TBatchDIB& frame = *list.AddFrame();
                                     frame.CopyFrom(picture);
                                     frame.SetTransparentPixel(key);
                                     bool abort = false;
                                     ASSERT_TRUE(conv.WriteFile(dir.File(source.File), list, abort));
                                 });
            ASSERT_EQ(run.Code, 0) << run.Log;
            TDIBSurface& t = *run.Stack("t").GetLayer(0)->GetSurface();
            int64_t wrong = 0;
            for (int32_t y = 0; y < DrawKeyHeight; ++y)
                for (int32_t x = 0; x < DrawKeyWidth; ++x) {
                    uint8_t r, g, b, er, eg, eb;
                    t.PixelToRGB(t.GetPixel(x, y), r, g, b);
                    if (clear[size_t(y) * DrawKeyWidth + size_t(x)])
                        t.PixelToRGB(Background, er, eg, eb);
                    else
                        picture.PixelToRGB(picture.GetPixel(x, y), er, eg, eb);
                    wrong += r != er || g != eg || b != eb;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}

} // namespace
} // namespace vell
