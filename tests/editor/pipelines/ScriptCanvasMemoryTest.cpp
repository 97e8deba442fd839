// Script commands that write an image's layer (Fill, and Draw, Copy and Stretch into it) write the layer's
// own pixels: the composite that shares them after a refresh lets them go instead of making the layer copy
// them first.
#include <gtest/gtest.h>

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/LayerOwnKey.h"
#include "editor/pipelines/ScriptParser.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

bool RunLine(TScriptParser& parser, const std::string& line) {
    script::TTabStrings fields;
    fields.Delimiter = ',';
    fields.Split(line);
    bool found = false;
    return parser.Execute(fields, found) && found;
}

int64_t Differences(TDIBSurface& a, TDIBSurface& b) {
    int64_t count = 0;
    for (int32_t y = 0; y < a.Height; ++y)
        for (int32_t x = 0; x < a.Width; ++x)
            count += a.GetPixel(x, y) != b.GetPixel(x, y);
    return count;
}

TEST(ScriptCanvasMemory, FillWritesTheLayerWhereItStands) {
    TScriptParser parser;
    ASSERT_TRUE(RunLine(parser, "New,a,300,200,24"));
    TFastLayerList& stack = *parser.Images.Find("a")->Document->GetFrameRaw(0)->Layers;
    TDIBSurface& layer = *static_cast<TFastLayer*>(stack.GetLayer(0))->Surface;
    TDIBSurface& composite = *stack.Composite->Surface;
    // The new canvas is held once: the composite shows the layer's own pixels.
    ASSERT_EQ(&composite.Image(), &layer.Image());

    struct TCase {
        const char* Line;
        TRect Filled;
        uint32_t Value;
    };
    const TCase cases[] = {
        {"Fill,a,255", Rect(0, 0, 300, 200), 255},
        {"Fill,a,65280,10,20,30,40", Rect(10, 20, 40, 60), 65280},
    };
    uint32_t before = 0xFFFFFF;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        stack.Update();
        ASSERT_EQ(&composite.Image(), &layer.Image());
        const TDIBSharedImage* own = &layer.Image();
        ASSERT_TRUE(RunLine(parser, c.Line));
        // Filled in place: no second copy of the layer was made.
        EXPECT_EQ(&layer.Image(), own);
        EXPECT_NE(&composite.Image(), &layer.Image());
        int64_t wrong = 0;
        for (int32_t y = 0; y < layer.Height; ++y)
            for (int32_t x = 0; x < layer.Width; ++x) {
                const bool inside =
                    x >= c.Filled.Left && x < c.Filled.Right && y >= c.Filled.Top && y < c.Filled.Bottom;
                wrong += layer.GetPixel(x, y) != (inside ? c.Value : before);
            }
        EXPECT_EQ(wrong, 0);
        // The composite is built again whole from the filled layer.
        stack.Update();
        EXPECT_EQ(Differences(composite, layer), 0);
        before = c.Value;
    }
}

TEST(ScriptCanvasMemory, DrawingIntoAnImageWritesItWhereItStands) {
    TScriptParser parser;
    ASSERT_TRUE(RunLine(parser, "New,a,300,200,24"));
    ASSERT_TRUE(RunLine(parser, "New,b,100,50,24"));
    ASSERT_TRUE(RunLine(parser, "Fill,b,255"));
    TFastLayerList& stack = *parser.Images.Find("a")->Document->GetFrameRaw(0)->Layers;
    TDIBSurface& layer = *static_cast<TFastLayer*>(stack.GetLayer(0))->Surface;
    TDIBSurface& composite = *stack.Composite->Surface;
    struct TCase {
        const char* Line;
        TRect Drawn;
    };
    const TCase cases[] = {
        {"Draw,a,10,20,b", Rect(10, 20, 110, 70)},
        {"Copy,a,0,100,30,40,b,5,5", Rect(0, 100, 30, 140)},
        {"Stretch,a,100,0,200,100,b,0,0,100,50,0", Rect(100, 0, 300, 100)},
        {"Stretch,a,0,150,300,50,b,0,0,100,50,1", Rect(0, 150, 300, 200)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        ASSERT_TRUE(RunLine(parser, "Fill,a,0"));
        stack.Update();
        ASSERT_EQ(&composite.Image(), &layer.Image());
        const TDIBSharedImage* own = &layer.Image();
        ASSERT_TRUE(RunLine(parser, c.Line));
        EXPECT_EQ(&layer.Image(), own);
        int64_t wrong = 0;
        for (int32_t y = 0; y < layer.Height; ++y)
            for (int32_t x = 0; x < layer.Width; ++x) {
                const bool inside =
                    x >= c.Drawn.Left && x < c.Drawn.Right && y >= c.Drawn.Top && y < c.Drawn.Bottom;
                wrong += layer.GetPixel(x, y) != (inside ? 255u : 0u);
            }
        EXPECT_EQ(wrong, 0);
        stack.Update();
        EXPECT_EQ(Differences(composite, layer), 0);
    }
    // Drawing an image into itself reads what it held before the write.
    ASSERT_TRUE(RunLine(parser, "Fill,a,0"));
    ASSERT_TRUE(RunLine(parser, "Fill,a,255,0,0,10,10"));
    stack.Update();
    ASSERT_TRUE(RunLine(parser, "Stretch,a,0,0,300,200,a,0,0,10,10,0"));
    stack.Update();
    EXPECT_EQ(layer.GetPixel(299, 199), 255u);
    EXPECT_EQ(composite.GetPixel(150, 100), 255u);
}

TEST(ScriptCanvasMemory, FillUnderAnotherLayerKeepsTheComposite) {
    // A composite that does not share the filled layer is left as it is and rebuilt where it changed.
    TScriptParser parser;
    ASSERT_TRUE(RunLine(parser, "New,a,64,64,24"));
    TFastLayerList& stack = *parser.Images.Find("a")->Document->GetFrameRaw(0)->Layers;
    TFastLayer& upper = *static_cast<TFastLayer*>(stack.GetLayer(stack.AddLayer(true, false)));
    TLayerOwnKey::Set(upper, 0);
    upper.Surface->FillRect(Rect(0, 0, 64, 64), 0);
    upper.Surface->FillRect(Rect(0, 0, 64, 32), 0x123456);
    stack.Refresh();
    TDIBSurface& composite = *stack.Composite->Surface;
    const TDIBSharedImage* own = &composite.Image();
    ASSERT_TRUE(RunLine(parser, "Fill,a,255"));
    EXPECT_EQ(&composite.Image(), own);
    stack.Update();
    EXPECT_EQ(composite.GetPixel(5, 5), 0x123456u);
    EXPECT_EQ(composite.GetPixel(5, 40), 255u);
}

} // namespace
} // namespace vell
