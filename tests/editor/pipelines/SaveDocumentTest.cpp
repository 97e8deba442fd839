// Saving whole documents by type, directly and through script "Save": refusals that say why, every
// frame kept by the animated types, alpha kept where the format holds it.
#include <gtest/gtest.h>

#include <filesystem>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifDocument.h"
#include "formats/NativeFormat.h"

namespace vell {
namespace {

using test::TempDir;
using test::TScriptRun;

constexpr int32_t Side = 16;
constexpr int32_t FrameCount = 13;

int32_t FrameColor(int32_t f) {
    return ((f * 0x13) & 0xFF) | (((255 - f * 17) & 0xFF) << 8) | (((f * 53) & 0xFF) << 16);
}

// Thirteen 24-bit frames, each filled with its own colour.
std::unique_ptr<TFrameList> MakeAnimation() {
    auto doc = std::make_unique<TFrameList>();
    for (int32_t f = 0; f < FrameCount; ++f) {
        TFrame* frame = doc->AddFrame(false);
        TFastLayerList& stack = *frame->Layers;
        if (f == 0) stack.SetSize(Side, Side, 24);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        s.FillRect(s.GetBounds(), s.ColorToPixel(FrameColor(f)));
        stack.Refresh();
        frame->Delay = 50;
    }
    return doc;
}

std::unique_ptr<TFrameList> Load(const std::string& path, TSaveOption* found = nullptr) {
    auto doc = std::make_unique<TFrameList>();
    TSaveOption options;
    doc->LoadFromFile(path, options, {}, false, true);
    doc->RefreshAll();
    if (found) *found = options;
    return doc;
}

int32_t ColorAt(TFrameList& doc, int32_t frame, int32_t x, int32_t y) {
    TDIBSurface& s = *doc.GetFrameRaw(frame)->Layers->Composite->Surface;
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b, true);
    return r | (g << 8) | (b << 16);
}

TEST(SaveDocument, RefusesUnknownTypesAndMissingFoldersBeforeWriting) {
    TempDir dir;
    auto doc = MakeAnimation();
    TSaveOption options;
    try {
        SaveDocument(*doc, dir.File("picture.xyz"), {}, options);
        FAIL() << "an unknown type was written";
    } catch (const EUnknownFormat& e) {
        EXPECT_NE(std::string(e.what()).find("\"xyz\""), std::string::npos) << e.what();
    }
    try {
        SaveDocument(*doc, dir.File("gone/picture.png"), {}, options);
        FAIL() << "a missing folder was written into";
    } catch (const ESaveFolderNotFound& e) {
        EXPECT_NE(std::string(e.what()).find(dir.File("gone")), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    // The type comes from the extension given, else the file's own, else the native one.
    EXPECT_EQ(SaveTypeOf(".PNG", "a.bmp"), "png");
    EXPECT_EQ(SaveTypeOf("", "a.Gif"), "gif");
    EXPECT_EQ(SaveTypeOf("", "noext"), "vel");
}

TEST(ScriptSave, AnimatedTypesKeepEveryFrame) {
    TempDir source;
    auto doc = MakeAnimation();
    SaveNativeToFile(*doc, source.File("in.vel"), 0, 0, 0);
    // The GIF read in holds the same colours exactly: 8 bits before it is written.
    TFrameList eight;
    eight.AssignFrom(*doc, true);
    ConvertFrameListColorDepth(eight, 3, 8, 255, false);
    SaveToGif(eight, source.File("in.gif"), false, false, true, 3, "");
    TScriptRun run("Load,g,\"" + source.File("in.gif") + "\"\nSave,g,g.gif\n" + "Load,v,\"" +
                   source.File("in.vel") +
                   "\"\nSave,v,v.gif\nSave,v,v.ani\nSave,v,v.avi\nSave,v,v.vel\nSave,v,v.png\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    const struct {
        const char* Name;
        int32_t Frames;
    } cases[] = {{"g.gif", FrameCount}, {"v.gif", FrameCount}, {"v.ani", FrameCount},
                 {"v.avi", FrameCount}, {"v.vel", FrameCount}, {"v.png", 1}};
    for (const auto& c : cases) {
        TSaveOption found;
        auto back = Load(run.Dir.File(c.Name), &found);
        ASSERT_EQ(back->Count(), c.Frames) << c.Name;
        for (int32_t f = 0; f < c.Frames; ++f)
            EXPECT_EQ(ColorAt(*back, f, Side / 2, Side / 2), FrameColor(f)) << c.Name << " frame " << f;
        // The loop of the GIF that was read is the loop of the GIF written.
        if (std::string(c.Name) == "g.gif") {
            EXPECT_TRUE(found.GifLoop);
            EXPECT_EQ(found.GifLoopCount, 3);
        }
    }
}

TEST(ScriptSave, AlphaIsKeptWhereTheFormatHoldsIt) {
    for (const char* ext : {"png", "tga", "tif", "ico"}) {
        // Written once from a layer with alpha, then read and written again.
        TScriptRun run(std::string("New,a,16,16,24\nFill,a,0x0000FF\nFillAlpha,a,128\nSave,a,a.") + ext +
                       "\nLoad,b,a." + ext + "\nSave,b,b." + ext + "\n");
        ASSERT_EQ(run.Code, 0) << ext << ": " << run.Log;
        auto back = Load(run.Dir.File(std::string("b.") + ext));
        ASSERT_EQ(back->Count(), 1) << ext;
        TCustomLayer& layer = *back->GetFrameRaw(0)->Layers->GetLayer(0);
        ASSERT_NE(layer.GetSurface()->AlphaPlane, nullptr) << ext;
        EXPECT_TRUE(layer.HasAlpha()) << ext;
        EXPECT_EQ(layer.GetSurface()->AlphaPlane->GetPixel(5, 5), 128u) << ext;
    }
    // JPEG holds no alpha: the picture is written all the same.
    TScriptRun jpeg("New,a,16,16,24\nFillAlpha,a,128\nSave,a,a.jpg\n");
    EXPECT_EQ(jpeg.Code, 0) << jpeg.Log;
}

} // namespace
} // namespace vell
