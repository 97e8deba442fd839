// Script commands on layers and their alpha: DeleteAlpha before a save, Merge of a stack, Delete, and
// transfers from a source rectangle that reaches past the source.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/NativeFormat.h"
#include "raster/DIBSurface.h"

namespace vell {
namespace {

using test::TScriptRun;

struct TShown {
    int32_t Color = -1; // $00BBGGRR
    int32_t Alpha = -1;
};

// Pixel (x, y) of frame 0 of a file read back, with the alpha a save of it writes (none: 255, or 0 on the
// frame's transparent colour).
TShown ShownInFile(const std::string& path, int32_t x, int32_t y) {
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(path, options, {}, true);
    if (doc.Count() == 0) return {};
    doc.RefreshAll();
    TFrame& frame = *doc.GetFrameRaw(0);
    TDIBSurface shown;
    shown.SetSwappable(false);
    if (ShowsAlpha(*frame.Layers)) {
        frame.Layers->FlattenTo(shown);
    } else {
        shown.CopyFrom(*frame.Layers->Composite->Surface);
        shown.FreeAlpha();
        if (frame.TransColor >= 0) shown.SetAlphaFromColorKey(frame.TransColor);
    }
    uint8_t r, g, b;
    shown.PixelToRGB(shown.GetPixel(x, y), r, g, b);
    return {r | (g << 8) | (b << 16), shown.AlphaPlane ? int32_t(shown.AlphaPlane->GetPixel(x, y)) : 255};
}

// Pixel (x, y) of the current layer 0 of a script image, with its alpha (255 without alpha in effect).
TShown LayerPixel(TScriptRun& run, const std::string& image, int32_t x, int32_t y) {
    TCustomLayer& layer = *run.Stack(image).GetLayer(0);
    TDIBSurface& s = *layer.GetSurface();
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return {r | (g << 8) | (b << 16), layer.HasAlpha() ? int32_t(s.AlphaPlane->GetPixel(x, y)) : 255};
}

TEST(ScriptLayers, DeleteAlphaThenSaveKeepsThePixelsOpaque) {
    // White is a new 24-bit layer's transparent colour: alpha made from it would clear every pixel.
    for (const char* ext : {"png", "tga", "tif", "ico", "vel", "bmp", "gif"}) {
        SCOPED_TRACE(ext);
        TScriptRun run(std::string("New,a,4,4,24\nFillAlpha,a,100\nDeleteAlpha,a\nSave,a,after.") + ext +
                       "\n");
        ASSERT_EQ(run.Code, 0) << run.Log;
        EXPECT_FALSE(run.Stack("a").GetLayer(0)->AlphaOn);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 2}}) {
            const TShown got = ShownInFile(run.Dir.File(std::string("after.") + ext), x, y);
            EXPECT_EQ(got.Color, 0xFFFFFF) << x << "," << y;
            EXPECT_EQ(got.Alpha, 255) << x << "," << y;
        }
    }
}

// A 4 x 4 file of two layers without alpha: green below, red above, red only on the left half.
std::string TwoLayerFile(const test::TempDir& dir) {
    TFrameList doc;
    TFastLayerList& stack = *doc.AddFrame(false)->Layers;
    stack.SetSize(4, 4, 24);
    stack.AddLayer(true, false);
    TCustomLayer& bottom = *stack.GetLayer(0);
    TCustomLayer& top = *stack.GetLayer(1);
    bottom.GetSurface()->FillRect(bottom.GetSurface()->GetBounds(), 0x00FF00);
    top.GetSurface()->FillRect(top.GetSurface()->GetBounds(), 0x000000);
    top.GetSurface()->FillRect(Rect(0, 0, 2, 4), 0xFF0000);
    TLayerOwnKey::Set(bottom, 0x000000);
    TLayerOwnKey::Set(top, 0x000000);
    stack.Changed = true;
    stack.Refresh();
    const std::string path = dir.File("two.vel");
    SaveNativeToFile(doc, path, 0, 0, 0);
    return path;
}

TEST(ScriptLayers, MergeComposesAsTheStackShowsIt) {
    constexpr int32_t Green = 0x00FF00, Red = 0x0000FF;
    struct Case {
        const char* Name;
        const char* Lines;  // after Load,a,two.vel
        TShown Left, Right; // pixels (0,0) and (3,0) of the merged layer; -1: not checked
    } const cases[] = {
        // The top layer clear: the opaque bottom shows, opaque.
        {"top clear", "ColorDepth,a,24,256,0\nSetLayer,a,1\nFillAlpha,a,0\n", {Green, 255}, {Green, 255}},
        // Half cover over an opaque bottom stays opaque, half way between the two.
        {"top half", "SetLayer,a,1\nFillAlpha,a,128\n", {0x007F80, 255}, {-1, 255}},
        // The top layer's transparent colour lets the bottom through; no alpha anywhere: none after.
        {"no alpha", "", {Red, 255}, {Green, 255}},
        // Nothing below: the top's own cover and colour.
        {"bottom clear", "FillAlpha,a,0\nSetLayer,a,1\nFillAlpha,a,128\n", {Red, 128}, {-1, 128}},
        // An opaque top hides the bottom, its transparent colour too (its alpha is in effect).
        {"top opaque", "SetLayer,a,1\nFillAlpha,a,255\n", {Red, 255}, {0x000000, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptRun run(std::string("Load,a,two.vel\n") + c.Lines + "Merge,a\nSave,a,merged.png\n",
                       [](const test::TempDir& dir) { TwoLayerFile(dir); });
        ASSERT_EQ(run.Code, 0) << run.Log;
        ASSERT_EQ(run.Stack("a").Count(), 1);
        for (const auto& [x, want] : {std::pair{0, c.Left}, std::pair{3, c.Right}}) {
            const TShown got = LayerPixel(run, "a", x, 0);
            if (want.Color >= 0) {
                for (int shift : {0, 8, 16})
                    EXPECT_NEAR((got.Color >> shift) & 255, (want.Color >> shift) & 255, 2)
                        << x << " " << shift;
            }
            EXPECT_NEAR(got.Alpha, want.Alpha, 1) << x;
            // The file keeps what the layer holds.
            EXPECT_NEAR(ShownInFile(run.Dir.File("merged.png"), x, 0).Alpha, want.Alpha, 1) << x;
        }
    }
}

TEST(ScriptLayers, DeleteFreesTheName) {
    TScriptRun run("New,a,2,2,24\nDelete,a\nNew,a,3,3,8\nNew,b,2,2,24\nDelete,\"B\"\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    EXPECT_EQ(run.Parser.Images.Find("b"), nullptr);
    EXPECT_EQ(run.Stack("a").GetWidth(), 3);
    TScriptRun missing("New,a,2,2,24\nDelete,b\n");
    EXPECT_EQ(missing.Code, 1);
    EXPECT_NE(missing.Log.find("Command Error at line 2"), std::string::npos);
}

TEST(ScriptLayers, SourceRectanglesReachingPastTheSourceAreCut) {
    constexpr int32_t Grey = 0x808080;
    // A 4 x 4 source whose every pixel differs (none is white, the layer's transparent colour).
    auto sourceValue = [](int32_t x, int32_t y) { return 0x203040 + x * 0x10 + y * 0x1000; };
    std::string make = "New,s,4,4,24\nNew,d,8,8,24\nFill,d," + std::to_string(Grey) + "\n";
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            make += "Fill,s," + std::to_string(sourceValue(x, y)) + "," + std::to_string(x) + "," +
                    std::to_string(y) + ",1,1\n";
    struct Case {
        const char* Line;
        int32_t X, Y, W, H;    // destination rectangle
        int32_t SX, SY, Scale; // source corner; each source pixel becomes Scale x Scale
    } const cases[] = {
        {"Copy,d,2,2,4,4,s,-1,-1", 2, 2, 4, 4, -1, -1, 1},
        {"Copy,d,0,0,4,4,s,2,3", 0, 0, 4, 4, 2, 3, 1},
        {"Copy,d,1,1,6,6,s,-1,-1", 1, 1, 6, 6, -1, -1, 1},
        {"Copy,d,0,0,2,2,s,10,-10", 0, 0, 2, 2, 10, -10, 1},
        {"Stretch,d,0,0,8,8,s,-2,-2,8,8,0", 0, 0, 8, 8, -2, -2, 1},
        {"Stretch,d,0,0,8,8,s,2,-1,4,4,0", 0, 0, 8, 8, 2, -1, 2},
        {"Stretch,d,0,0,8,8,s,-2,1,4,4,0", 0, 0, 8, 8, -2, 1, 2},
        // Layers with alpha take the alpha path.
        {"FillAlpha,s,255\nFillAlpha,d,255\nCopy,d,0,0,4,4,s,2,2", 0, 0, 4, 4, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        TScriptRun run(make + c.Line + "\n");
        ASSERT_EQ(run.Code, 0) << run.Log;
        TDIBSurface& d = *run.Stack("d").GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                int32_t want = Grey;
                if (x >= c.X && x < c.X + c.W && y >= c.Y && y < c.Y + c.H) {
                    const int32_t sx = c.SX + (x - c.X) / c.Scale, sy = c.SY + (y - c.Y) / c.Scale;
                    if (sx >= 0 && sx < 4 && sy >= 0 && sy < 4) want = sourceValue(sx, sy);
                }
                EXPECT_EQ(int32_t(d.GetPixel(x, y)), want) << x << "," << y;
            }
    }
    // Into the alpha plane: only the part inside the source is drawn; the plane is opaque elsewhere.
    TScriptRun alpha("New,s,4,4,24\nFill,s,0x404040\nNew,d,8,8,24\nCopyA,d,0,0,4,4,s,2,2\n"
                     "StretchA,d,4,4,4,4,s,-2,-2,4,4,0\n");
    ASSERT_EQ(alpha.Code, 0) << alpha.Log;
    TDIBSurface& plane = *alpha.Stack("d").GetLayer(0)->GetSurface()->AlphaPlane;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const bool drawn = (x < 2 && y < 2) || (x >= 6 && y >= 6);
            EXPECT_EQ(int32_t(plane.GetPixel(x, y)), drawn ? 0x40 : 255) << x << "," << y;
        }
}

} // namespace
} // namespace vell
