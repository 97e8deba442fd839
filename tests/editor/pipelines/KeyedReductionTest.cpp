// Pictures with a transparent colour taken to 1 bit (every quantiser, plain and dithered, by the Color
// Depth engine, the script and batch conversion, greyed or not), batch Greyscale of 1-bit pictures,
// dithered reductions of a gradient, and the TGA and TIFF a script or the window writes of a keyed
// picture: what is transparent stays so, and the opaque pixels keep their colours apart.
// The file readers and writers are registered by the suite's environment (ScriptParserTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "editor/pipelines/BatchConv.h"
#include "editor/pipelines/SaveDocument.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::TempDir;

constexpr int32_t KeyedWidth = 16, KeyedHeight = 12;

// A picture, its key and the class of each pixel: 0 transparent, else 1 + the index of its colour.
struct TKeyedPicture {
    std::string Name;
    std::shared_ptr<TDIBSurface> Surface = std::make_shared<TDIBSurface>();
    int32_t Key = -1;
    std::vector<int> Class;
    int Colors = 0;
};

// Pixel classes: a transparent block, the rest in stripes of the opaque colours.
int ClassAt(int32_t x, int32_t y, int colors) {
    if (x >= 4 && x < 10 && y >= 3 && y < 8) return 0;
    return 1 + (x / 2 + y) % colors;
}

// An 8-bit picture of the colours whose transparent entry (the last) has the colour keyColor.
TKeyedPicture IndexedPicture(const std::string& name, const std::vector<uint32_t>& colors,
                             uint32_t keyColor) {
    TKeyedPicture p;
    p.Name = name;
    p.Colors = int(colors.size());
    p.Surface->SetSwappable(false);
    p.Surface->SetSize(KeyedWidth, KeyedHeight, 8);
    for (size_t i = 0; i < colors.size(); ++i)
        p.Surface->ColorTable[i] =
            MakeRGBQuad(uint8_t(colors[i] >> 16), uint8_t(colors[i] >> 8), uint8_t(colors[i]));
    p.Key = int32_t(colors.size());
    p.Surface->ColorTable[size_t(p.Key)] =
        MakeRGBQuad(uint8_t(keyColor >> 16), uint8_t(keyColor >> 8), uint8_t(keyColor));
    p.Surface->UpdatePalette();
    for (int32_t y = 0; y < KeyedHeight; ++y)
        for (int32_t x = 0; x < KeyedWidth; ++x) {
            const int c = ClassAt(x, y, p.Colors);
            p.Class.push_back(c);
            p.Surface->SetPixel(x, y, c == 0 ? uint32_t(p.Key) : uint32_t(c - 1));
        }
    return p;
}

// A 24-bit picture whose frame key is a colour of its own, as a loaded tRNS PNG gives it.
TKeyedPicture DeepPicture(const std::string& name, const std::vector<uint32_t>& colors, uint32_t keyColor) {
    TKeyedPicture p;
    p.Name = name;
    p.Colors = int(colors.size());
    p.Surface->SetSwappable(false);
    p.Surface->SetSize(KeyedWidth, KeyedHeight, 24);
    p.Key = int32_t(keyColor);
    for (int32_t y = 0; y < KeyedHeight; ++y)
        for (int32_t x = 0; x < KeyedWidth; ++x) {
            const int c = ClassAt(x, y, p.Colors);
            p.Class.push_back(c);
            p.Surface->SetPixel(x, y, c == 0 ? keyColor : colors[size_t(c - 1)]);
        }
    return p;
}

std::vector<TKeyedPicture> KeyedPictures() {
    std::vector<TKeyedPicture> pictures;
    pictures.push_back(
        IndexedPicture("8-bit black and white, transparent entry black", {0x000000, 0xFFFFFF}, 0));
    pictures.push_back(DeepPicture("24-bit black and white, green key", {0x000000, 0xFFFFFF}, 0x00FF00));
    pictures.push_back(IndexedPicture("8-bit icon of five colours, transparent entry white",
                                      {0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0xFFFFFF}, 0xFFFFFF));
    return pictures;
}

// Writes the picture with its key through the batch writer of path's type (a PNG with tRNS).
void WriteKeyed(TKeyedPicture& p, const std::string& path) {
    TBatchConv conv;
    TBatchDIBList list;
    TBatchDIB& frame = *list.AddFrame();
    frame.CopyFrom(*p.Surface);
    frame.SetTransparentPixel(p.Key);
    bool abort = false;
    ASSERT_TRUE(conv.WriteFile(path, list, abort)) << path;
}

std::unique_ptr<TFrameList> LoadDocument(const std::string& path) {
    auto doc = std::make_unique<TFrameList>();
    TSaveOption options;
    doc->LoadFromFile(path, options, {}, false, true);
    return doc;
}

// What a frame shows: a colour per pixel, -1 where it is transparent.
std::vector<int64_t> ShownPixels(TFrameList& doc) {
    TDIBSurface rendered;
    rendered.SetSwappable(false);
    doc.GetFrameRaw(0)->RenderTo(rendered);
    std::vector<int64_t> shown;
    for (int32_t y = 0; y < rendered.Height; ++y)
        for (int32_t x = 0; x < rendered.Width; ++x) {
            if (rendered.AlphaPlane && rendered.AlphaPlane->GetPixel(x, y) == 0) {
                shown.push_back(-1);
                continue;
            }
            uint8_t r, g, b;
            rendered.PixelToRGB(rendered.GetPixel(x, y), r, g, b);
            shown.push_back(int64_t(r) << 16 | int64_t(g) << 8 | b);
        }
    return shown;
}

// Transparent pixels that are no more, opaque ones that became transparent, and the opaque colours left.
struct TOutcome {
    int64_t WrongClear = 0;
    size_t OpaqueColors = 0;
};

TOutcome OutcomeOf(const TKeyedPicture& p, const std::vector<int64_t>& shown) {
    TOutcome o;
    if (shown.size() != p.Class.size()) {
        o.WrongClear = -1;
        return o;
    }
    std::set<int64_t> colors;
    for (size_t i = 0; i < shown.size(); ++i) {
        o.WrongClear += (shown[i] < 0) != (p.Class[i] == 0);
        if (shown[i] >= 0) colors.insert(shown[i]);
    }
    o.OpaqueColors = colors.size();
    return o;
}

// To 1 bit by every way the program has: the transparent pixels stay transparent and two opaque colours
// stay apart (a key that took one of the two entries left a single colour).
TEST(KeyedReduction, OneBitKeepsTwoOpaqueColoursAndTheTransparentPixels) {
    TempDir dir;
    using TWay = std::function<std::unique_ptr<TFrameList>(const std::string& in)>;
    auto script = [&](const std::string& command) -> TWay {
        return [command](const std::string& in) {
            test::TScriptRun run("Load,a," + in + "\n" + command + "\nSave,a,out.png\n");
            EXPECT_EQ(run.Code, 0) << run.Log;
            return LoadDocument(run.Dir.File("out.png"));
        };
    };
    auto engine = [](int32_t method, bool dither) -> TWay {
        return [method, dither](const std::string& in) {
            auto doc = LoadDocument(in);
            ConvertFrameListColorDepth(*doc, method, 1, 1, dither);
            return doc;
        };
    };
    auto batch = [&](bool grey, bool dither) -> TWay {
        return [&dir, grey, dither](const std::string& in) {
            const std::string folder = dir.File("batch");
            std::filesystem::create_directories(folder);
            TBatchConv conv;
            conv.SetOutputFolder(folder);
            conv.OutputExt = ".png";
            conv.Color.KeepDepth = false;
            conv.Color.Depth = 1;
            conv.Color.Greyscale = grey;
            conv.Color.Dither = dither;
            conv.Files = {in};
            conv.Run();
            auto doc = LoadDocument(folder + "/" + std::filesystem::path(in).filename().string());
            std::filesystem::remove_all(folder);
            return doc;
        };
    };
    std::vector<std::pair<std::string, TWay>> ways = {
        {"script ColorDepth", script("ColorDepth,a,1,2,0")},
        {"script ColorDepth dithered", script("ColorDepth,a,1,2,1")},
        {"script Greyscale", script("Greyscale,a,1")},
        {"batch", batch(false, false)},
        {"batch dithered", batch(false, true)},
        {"batch greyscale", batch(true, false)},
    };
    for (int32_t method = 0; method <= 3; ++method)
        for (bool dither : {false, true})
            ways.emplace_back("Color Depth method " + std::to_string(method) + (dither ? " dithered" : ""),
                              engine(method, dither));
    std::vector<TKeyedPicture> pictures = KeyedPictures();
    for (size_t n = 0; n < pictures.size(); ++n) {
        TKeyedPicture& p = pictures[n];
        const std::string in = dir.File("in" + std::to_string(n) + ".png");
        WriteKeyed(p, in);
        for (const auto& [name, way] : ways) {
            SCOPED_TRACE(p.Name + ", " + name);
            std::unique_ptr<TFrameList> doc = way(in);
            ASSERT_GT(doc->Count(), 0);
            const TOutcome o = OutcomeOf(p, ShownPixels(*doc));
            EXPECT_EQ(o.WrongClear, 0);
            EXPECT_EQ(o.OpaqueColors, 2u);
        }
    }
}

// Batch Greyscale of 1-bit pictures greys their two entries as the editor's Greyscale does: white stays
// white, and two colours keep two greys.
TEST(KeyedReduction, BatchGreyscaleOfOneBitPicturesGreysTheirEntries) {
    TempDir dir;
    struct TCase {
        const char* Name;
        uint32_t First, Second;
    } cases[] = {{"black and white", 0x000000, 0xFFFFFF}, {"red and blue", 0xFF0000, 0x0000FF}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TKeyedPicture p = IndexedPicture(c.Name, {c.First, c.Second}, 0);
        p.Surface->SetBitCount(1);
        p.Key = -1;
        for (int& k : p.Class)
            k = k == 0 ? 1 : k;
        for (int32_t y = 0; y < KeyedHeight; ++y)
            for (int32_t x = 0; x < KeyedWidth; ++x)
                p.Surface->SetPixel(x, y, uint32_t(p.Class[size_t(y * KeyedWidth + x)] - 1));
        const std::string in = dir.File("one.png");
        WriteKeyed(p, in);
        const std::string folder = dir.File("out");
        std::filesystem::create_directories(folder);
        TBatchConv conv;
        conv.SetOutputFolder(folder);
        conv.OutputExt = ".png";
        conv.Color.Greyscale = true;
        conv.Files = {in};
        conv.Run();
        auto doc = LoadDocument(folder + "/one.png");
        ASSERT_GT(doc->Count(), 0);
        const std::vector<int64_t> shown = ShownPixels(*doc);
        std::set<int64_t> first, second;
        for (size_t i = 0; i < shown.size(); ++i)
            (p.Class[i] == 1 ? first : second).insert(shown[i]);
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(second.size(), 1u);
        EXPECT_NE(*first.begin(), *second.begin());
        if (c.Second == 0xFFFFFF) {
            EXPECT_EQ(*first.begin(), 0x000000);
            EXPECT_EQ(*second.begin(), 0xFFFFFF);
        }
    }
}

// Gradients of some thousands of colours to 8 bits, dithered: the diffusion moves each pixel a little,
// never far (a colour pushed into a cell of the colour grid that no pixel had took an entry far from it:
// orange became magenta).
TEST(KeyedReduction, DitheredReductionsThrowNoPixelFarOff) {
    constexpr int32_t W = 64, H = 48;
    struct TGradient {
        const char* Name;
        uint32_t (*Color)(int32_t x, int32_t y);
    } gradients[] = {
        {"orange",
         [](int32_t x, int32_t y) {
             return uint32_t(200 + x / 2) << 16 | uint32_t(60 + x + y) << 8 | uint32_t(y);
         }},
        {"red and green", [](int32_t x, int32_t y) { return uint32_t(x * 4) << 16 | uint32_t(y * 5) << 8; }},
        // One channel the same everywhere: a range's widest side must be its pixels', not the grid's.
        {"full red", [](int32_t x, int32_t y) { return 0xFF0000u | uint32_t(x * 4) << 8 | uint32_t(y * 5); }},
    };
    for (const TGradient& g : gradients)
        for (const bool keyed : {false, true})
            for (int32_t method = 0; method <= 3; ++method) {
                SCOPED_TRACE(testing::Message()
                             << g.Name << ", method " << method << (keyed ? ", with a key" : ""));
                auto doc = std::make_unique<TFrameList>();
                TFrame* frame = doc->AddBareFrame();
                auto picture = std::make_unique<TDIBSurface>();
                picture->SetSwappable(false);
                picture->SetSize(W, H, 24);
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x)
                        picture->SetPixel(x, y, keyed && y == 0 && x < 8 ? 0xFF00FFu : g.Color(x, y));
                frame->Layers->AssignSurface(std::move(picture));
                frame->TransColor = keyed ? 0xFF00FF : -1;
                doc->RefreshAll();
                ConvertFrameListColorDepth(*doc, method, 8, 255, true);
                ASSERT_EQ(doc->GetBpp(), 8);
                const std::vector<int64_t> shown = ShownPixels(*doc);
                int worst = 0;
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x) {
                        const int64_t c = shown[size_t(y * W + x)];
                        if (keyed && y == 0 && x < 8) {
                            EXPECT_EQ(c, -1) << x;
                            continue;
                        }
                        ASSERT_GE(c, 0) << x << "," << y;
                        const uint32_t source = g.Color(x, y);
                        for (int shift : {0, 8, 16})
                            worst = std::max(
                                worst, std::abs(int((c >> shift) & 255) - int((source >> shift) & 255)));
                    }
                EXPECT_LE(worst, 80);
            }
}

// A keyed picture saved as TGA and TIFF by a script and by the window's save (alpha not asked for):
// the transparency is written as alpha, which other programs read, and reads back.
TEST(KeyedReduction, TgaAndTiffSavesWriteTheKeyAsAlpha) {
    TempDir dir;
    std::vector<TKeyedPicture> pictures = KeyedPictures();
    for (size_t n = 0; n < pictures.size(); ++n) {
        TKeyedPicture& p = pictures[n];
        const std::string in = dir.File("in" + std::to_string(n) + ".png");
        WriteKeyed(p, in);
        for (const char* ext : {"tga", "tif"}) {
            for (const bool window : {false, true}) {
                SCOPED_TRACE(p.Name + ", " + ext + (window ? ", window" : ", script"));
                std::string out;
                std::unique_ptr<test::TScriptRun> run;
                if (window) {
                    auto doc = LoadDocument(in);
                    out = dir.File(std::string("window.") + ext);
                    TSaveOption options;
                    ASSERT_TRUE(SaveDocument(*doc, out, ext, options, {}));
                } else {
                    run = std::make_unique<test::TScriptRun>("Load,a," + in + "\nSave,a,out." + ext + "\n");
                    ASSERT_EQ(run->Code, 0) << run->Log;
                    out = run->Dir.File(std::string("out.") + ext);
                }
                const std::string bytes = test::ReadFileBytes(out);
                ASSERT_GT(bytes.size(), 18u);
                if (std::string(ext) == "tga") {
                    EXPECT_EQ(uint8_t(bytes[16]), 32) << "32 bits a pixel";
                    EXPECT_EQ(uint8_t(bytes[17]) & 0x0F, 8) << "eight alpha bits";
                }
                auto back = LoadDocument(out);
                ASSERT_GT(back->Count(), 0);
                const TOutcome o = OutcomeOf(p, ShownPixels(*back));
                EXPECT_EQ(o.WrongClear, 0);
                EXPECT_EQ(o.OpaqueColors, size_t(p.Colors));
            }
        }
    }
}

} // namespace
} // namespace vell
