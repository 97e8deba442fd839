// Which pixels are transparent, followed through every change of depth, colours and file type: a table
// over depth changes (every quantiser, plain and dithered), Greyscale, the batch steps and the writers,
// on pictures whose transparent entry shares its colour with a drawn one. Each case compares the set of
// transparent pixels before and after, pixel for pixel.
// The file readers and writers are registered by the suite's environment (ScriptParserTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "document/FrameListResize.h"
#include "editor/pipelines/BatchConv.h"
#include "editor/pipelines/ImportFiles.h"
#include "formats/PaletteMan.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/KeyedPixels.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::TempDir;

constexpr int32_t PictureWidth = 24, PictureHeight = 16;

// A picture and which of its pixels are transparent.
struct TPicture {
    std::string Name;
    TDIBSurface Surface;
    int32_t Key = -1;
    std::vector<char> Clear;
};

// 4 bits: index 15 is transparent and black, index 0 is black too and drawn on many pixels.
void MakeBlackKey(TPicture& p) {
    p.Name = "4-bit, transparent black beside drawn black";
    p.Surface.SetSwappable(false);
    p.Surface.SetSize(PictureWidth, PictureHeight, 4);
    static const uint8_t vga[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                       {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                       {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                       {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {0, 0, 0}};
    for (int i = 0; i < 16; ++i)
        p.Surface.ColorTable[size_t(i)] = MakeRGBQuad(vga[i][0], vga[i][1], vga[i][2]);
    p.Surface.UpdatePalette();
    p.Key = 15;
    p.Clear.assign(size_t(PictureWidth) * PictureHeight, 0);
    for (int32_t y = 0; y < PictureHeight; ++y)
        for (int32_t x = 0; x < PictureWidth; ++x) {
            const bool clear = x >= 3 && x < 9 && y >= 4 && y < 10;
            const uint32_t v = clear ? 15u : ((x + y) % 3 == 0 ? 0u : uint32_t((x * 3 + y) % 15));
            p.Surface.SetPixel(x, y, v);
            p.Clear[size_t(y) * PictureWidth + x] = clear;
        }
}

// 8 bits: index 0 is transparent red, index 1 opaque red beside it; a few other colours.
void MakeRedKey(TPicture& p) {
    p.Name = "8-bit, transparent red beside opaque red";
    p.Surface.SetSwappable(false);
    p.Surface.SetSize(PictureWidth, PictureHeight, 8);
    p.Surface.ColorTable[0] = MakeRGBQuad(255, 0, 0);
    p.Surface.ColorTable[1] = MakeRGBQuad(255, 0, 0);
    for (int i = 2; i < 40; ++i)
        p.Surface.ColorTable[size_t(i)] = MakeRGBQuad(uint8_t(i * 6), uint8_t(255 - i * 5), uint8_t(i * 3));
    p.Surface.UpdatePalette();
    p.Key = 0;
    p.Clear.assign(size_t(PictureWidth) * PictureHeight, 0);
    for (int32_t y = 0; y < PictureHeight; ++y)
        for (int32_t x = 0; x < PictureWidth; ++x) {
            const bool clear = (x / 4 + y / 4) % 3 == 0;
            const uint32_t v = clear ? 0u : (x % 2 == 0 ? 1u : uint32_t(2 + (x * y) % 38));
            p.Surface.SetPixel(x, y, v);
            p.Clear[size_t(y) * PictureWidth + x] = clear;
        }
}

std::vector<TPicture> Pictures() {
    std::vector<TPicture> pictures(2);
    MakeBlackKey(pictures[0]);
    MakeRedKey(pictures[1]);
    return pictures;
}

// The picture as a one-frame document whose frame has the key.
std::unique_ptr<TFrameList> DocumentOf(TPicture& p) {
    auto doc = std::make_unique<TFrameList>();
    TFrame* frame = doc->AddBareFrame();
    auto copy = std::make_unique<TDIBSurface>();
    copy->SetSwappable(false);
    copy->CopyFrom(p.Surface);
    frame->Layers->AssignSurface(std::move(copy));
    frame->TransColor = p.Key;
    doc->RefreshAll();
    return doc;
}

// Which pixels of a frame of the document are transparent.
std::vector<char> ClearOf(TFrameList& doc, int32_t index = 0) {
    TDIBSurface rendered;
    rendered.SetSwappable(false);
    doc.GetFrameRaw(index)->RenderTo(rendered);
    std::vector<char> clear(size_t(rendered.Width) * size_t(rendered.Height), 0);
    if (!rendered.AlphaPlane) return clear;
    for (int32_t y = 0; y < rendered.Height; ++y)
        for (int32_t x = 0; x < rendered.Width; ++x)
            clear[size_t(y) * size_t(rendered.Width) + size_t(x)] = rendered.AlphaPlane->GetPixel(x, y) == 0;
    return clear;
}

// Which pixels of a surface are transparent by its key or its alpha plane.
std::vector<char> ClearOf(TDIBSurface& s, int32_t key) {
    std::vector<char> clear(size_t(s.Width) * size_t(s.Height), 0);
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            clear[size_t(y) * size_t(s.Width) + size_t(x)] =
                (key >= 0 && s.GetPixel(x, y) == uint32_t(key)) ||
                (s.AlphaPlane && s.AlphaPlane->GetPixel(x, y) == 0);
    return clear;
}

int64_t ClearDifferences(const std::vector<char>& a, const std::vector<char>& b) {
    if (a.size() != b.size()) return -1;
    int64_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

// After a smooth resize to twice the size: the pixels whose whole neighbourhood was transparent (or
// opaque) that are not so any more. (Edges are the smoothing's to decide.)
int64_t WrongAfterDoubling(const std::vector<char>& clear, const std::vector<char>& after) {
    if (after.size() != clear.size() * 4) return -1;
    int64_t wrong = 0;
    for (int32_t y = 0; y < PictureHeight * 2; ++y)
        for (int32_t x = 0; x < PictureWidth * 2; ++x) {
            const bool c = clear[size_t(y / 2) * PictureWidth + size_t(x / 2)] != 0;
            bool same = true;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t sx = std::clamp((x + dx) / 2, 0, PictureWidth - 1),
                                  sy = std::clamp((y + dy) / 2, 0, PictureHeight - 1);
                    same = same && (clear[size_t(sy) * PictureWidth + size_t(sx)] != 0) == c;
                }
            if (same) wrong += (after[size_t(y) * PictureWidth * 2 + size_t(x)] != 0) != c;
        }
    return wrong;
}

// The TGA writer with a key, read back by the TGA reader: the transparent pixels as read.
std::vector<char> ThroughTga(TDIBSurface& s, int32_t key) {
    TMemoryStream tga;
    s.SaveTGA(tga, key, false, nullptr);
    tga.SetPosition(0);
    TDIBSurface back;
    back.SetSwappable(false);
    int32_t backKey = -1;
    TSaveOption options;
    back.LoadTGA(tga, backKey, options, false);
    return ClearOf(back, backKey);
}

TEST(TransparencyThroughConversions, EveryDepthChangeAndGreyscaleKeepsTheTransparentPixels) {
    for (TPicture& p : Pictures()) {
        EXPECT_EQ(ClearDifferences(ThroughTga(p.Surface, p.Key), p.Clear), 0) << p.Name << ": TGA";
        for (const int32_t depth : {1, 4, 8, 15, 16, 24}) {
            for (const int32_t method : {0, 1, 2, 3}) {
                for (const bool dither : {false, true}) {
                    for (const bool syncPal : {false, true}) {
                        auto doc = DocumentOf(p);
                        doc->SyncPal = syncPal;
                        const int32_t highest = depth <= 8 ? (1 << depth) - 1 : 255;
                        ConvertFrameListColorDepth(*doc, method, depth, highest, dither);
                        EXPECT_EQ(ClearDifferences(ClearOf(*doc), p.Clear), 0)
                            << p.Name << ": depth " << depth << " method " << method << " dither " << dither
                            << " shared palette " << syncPal;
                        if (method == 0 && !dither) {
                            auto big = DocumentOf(p);
                            big->SyncPal = syncPal;
                            ConvertFrameListColorDepth(*big, method, depth, highest, dither);
                            ResampleFrameList(*big, PictureWidth * 2, PictureHeight * 2, true, {});
                            EXPECT_EQ(WrongAfterDoubling(p.Clear, ClearOf(*big)), 0)
                                << p.Name << ": smooth resample at depth " << depth;
                        }
                        TFrame& frame = *doc->GetFrameRaw(0);
                        if (method == 0 && !dither && !syncPal && frame.TransColor >= 0) {
                            TDIBSurface& pixels =
                                *static_cast<TFastLayer*>(frame.Layers->GetLayer(0))->Surface;
                            EXPECT_EQ(ClearDifferences(ThroughTga(pixels, frame.TransColor), p.Clear), 0)
                                << p.Name << ": TGA at depth " << depth;
                        }
                        // Greyscale after it, at the same depth, and from above 8 bits to 8.
                        for (const bool to8 : {false, true}) {
                            if (to8 && depth <= 8) continue;
                            auto grey = DocumentOf(p);
                            ConvertFrameListColorDepth(*grey, method, depth, highest, dither);
                            GreyscaleFrameList(*grey, to8, true, {});
                            EXPECT_EQ(ClearDifferences(ClearOf(*grey), p.Clear), 0)
                                << p.Name << ": greyscale after depth " << depth << " to 8 bits " << to8;
                        }
                    }
                }
            }
        }
    }
}

// A deep picture whose transparent colour is black while black, and greys of black, are drawn.
TEST(TransparencyThroughConversions, ReductionsOfADeepPictureKeepAnEntryForTheKey) {
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(PictureWidth, PictureHeight, 24);
    std::vector<char> clear(size_t(PictureWidth) * PictureHeight, 0);
    for (int32_t y = 0; y < PictureHeight; ++y)
        for (int32_t x = 0; x < PictureWidth; ++x) {
            const bool c = x % 5 == 0;
            clear[size_t(y) * PictureWidth + x] = c;
            s.SetPixel(x, y, c ? 0x000000u : uint32_t((x * 11) << 16 | (y * 15) << 8 | ((x + y) * 5)));
        }
    for (const int32_t depth : {1, 4, 8, 15, 16}) {
        for (const int32_t method : {0, 1, 2, 3}) {
            for (const bool dither : {false, true}) {
                TDIBSurface c;
                c.SetSwappable(false);
                c.CopyFrom(s);
                const int32_t key =
                    ChangeColorDepthKeyed(c, method, depth, depth <= 8 ? (1 << depth) - 1 : 255, dither, 0);
                EXPECT_EQ(ClearDifferences(ClearOf(c, key), clear), 0)
                    << "depth " << depth << " method " << method << " dither " << dither;
            }
        }
    }
}

// Writes the picture with its key through the batch writer of path's type.
void WritePicture(TPicture& p, const std::string& path) {
    TBatchConv conv;
    TBatchDIBList list;
    TBatchDIB& frame = *list.AddFrame();
    frame.CopyFrom(p.Surface);
    frame.SetTransparentPixel(p.Key);
    bool abort = false;
    ASSERT_TRUE(conv.WriteFile(path, list, abort)) << path;
}

// Batch runs with every colour option, from PNG and GIF files into every type that holds transparency:
// each output is read back and its transparent pixels compared.
TEST(TransparencyThroughConversions, BatchConversionKeepsTheTransparentPixels) {
    TempDir dir;
    struct TStep {
        const char* Name;
        int32_t Depth; // 0 keeps it
        bool Grey;
        int32_t Palette; // 0 none, 1 indexes kept, 2 match pixels
        bool Smooth;
    };
    const std::vector<TStep> steps = {
        {"no option", 0, false, 0, false},    {"8 bits", 8, false, 0, false},
        {"4 bits", 4, false, 0, false},       {"1 bit", 1, false, 0, false},
        {"24 bits", 24, false, 0, false},     {"15 bits", 15, false, 0, false},
        {"greyscale", 0, true, 0, false},     {"greyscale 24 bits", 24, true, 0, false},
        {"palette file", 0, false, 1, false}, {"palette file, match pixels", 0, false, 2, false},
        {"smooth resize", 0, false, 0, true},
    };
    // A palette file whose first entries are black and red, as the pictures' keys are.
    std::string pal = "JASC-PAL\r\n0100\r\n256\r\n0 0 0\r\n255 0 0\r\n";
    for (int i = 2; i < 256; ++i)
        pal +=
            std::to_string(i) + " " + std::to_string((i * 7) & 0xFF) + " " + std::to_string(255 - i) + "\r\n";
    test::WriteFileBytes(dir.File("colours.pal"), pal);
    std::vector<TPicture> pictures = Pictures();
    for (size_t n = 0; n < pictures.size(); ++n) {
        TPicture& p = pictures[n];
        for (const char* input : {"png", "gif"}) {
            const std::string in = dir.File("in" + std::to_string(n) + "." + input);
            WritePicture(p, in);
            for (const TStep& step : steps) {
                for (const char* ext : {"png", "gif", "tga", "tif", "ico", "vel"}) {
                    SCOPED_TRACE(p.Name + ", " + input + " in, " + step.Name + ", " + ext + " out");
                    const std::string outFolder = dir.File("out");
                    std::filesystem::create_directories(outFolder);
                    TBatchConv conv;
                    conv.SetOutputFolder(outFolder);
                    conv.OutputExt = std::string(".") + ext;
                    conv.Color.KeepDepth = step.Depth == 0;
                    conv.Color.Depth = step.Depth;
                    conv.Color.Greyscale = step.Grey;
                    conv.Color.Dither = false;
                    if (step.Palette != 0) {
                        conv.PaletteFile = dir.File("colours.pal");
                        conv.PaletteMatch = step.Palette == 2;
                    }
                    if (step.Smooth) {
                        conv.Resample.Mode = 1;
                        conv.Resample.Width = PictureWidth * 2;
                        conv.Resample.Height = PictureHeight * 2;
                        conv.Resample.Smooth = true;
                    }
                    std::vector<std::string> lines;
                    conv.OnLog = [&lines](TBatchConv&, const std::string& line, bool&, int32_t) {
                        lines.push_back(line);
                    };
                    conv.Files = {in};
                    conv.Run();
                    const std::string out = outFolder + "/in" + std::to_string(n) + "." + ext;
                    ASSERT_TRUE(std::filesystem::exists(out)) << (lines.empty() ? "" : lines.back());
                    auto doc = std::make_unique<TFrameList>();
                    TSaveOption options;
                    doc->LoadFromFile(out, options, {}, false, true);
                    ASSERT_GT(doc->Count(), 0);
                    if (step.Smooth) {
                        EXPECT_EQ(WrongAfterDoubling(p.Clear, ClearOf(*doc)), 0);
                    } else {
                        EXPECT_EQ(ClearDifferences(ClearOf(*doc), p.Clear), 0);
                    }
                    std::filesystem::remove(out);
                }
            }
        }
    }
}

// Files of several depths imported as frames of one document: the shallower ones are raised to the
// deepest depth with their transparent pixels and no others.
TEST(TransparencyThroughConversions, ImportedFramesRaisedInDepthKeepTheTransparentPixels) {
    TempDir dir;
    std::vector<TPicture> pictures = Pictures();
    std::vector<std::string> files;
    for (size_t i = 0; i < pictures.size(); ++i) {
        files.push_back(dir.File("p" + std::to_string(i) + ".png"));
        WritePicture(pictures[i], files.back());
    }
    {
        // A deep picture makes the document deep.
        TBatchConv conv;
        TBatchDIBList list;
        TBatchDIB& frame = *list.AddFrame();
        frame.SetSize(PictureWidth, PictureHeight, 24);
        frame.FillRect(frame.GetBounds(), 0x000000);
        files.push_back(dir.File("deep.bmp"));
        bool abort = false;
        ASSERT_TRUE(conv.WriteFile(files.back(), list, abort));
    }
    TFrameList doc;
    ReadFilesAsFrames(doc, files, paLeft, paTop);
    ASSERT_EQ(doc.Count(), 3);
    EXPECT_EQ(doc.GetBpp(), 24);
    for (size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(ClearDifferences(ClearOf(doc, int32_t(i)), pictures[i].Clear), 0) << pictures[i].Name;
}

// An icon drawn with 15 colours, magenta among them, and a mask: the masked pixels take the free entry,
// whose colour is then no drawn colour, and keep to themselves through every depth change and TGA.
TEST(TransparencyThroughConversions, AnIconsKeyWithAFreeEntryIsNotADrawnColour) {
    TPicture p;
    MakeBlackKey(p);
    // Entry 13 is magenta and drawn; the masked pixels are written on entry 15; entry 14 is used by none.
    TDIBSurface icon;
    icon.SetSwappable(false);
    icon.CopyFrom(p.Surface);
    for (int32_t y = 0; y < PictureHeight; ++y)
        for (int32_t x = 0; x < PictureWidth; ++x) {
            const bool clear = p.Clear[size_t(y) * PictureWidth + x] != 0;
            if (clear)
                icon.SetPixel(x, y, 15);
            else if (x % 4 == 1 || icon.GetPixel(x, y) == 14)
                icon.SetPixel(x, y, 13);
        }
    TMemoryStream stream;
    icon.SaveIcon(stream, false, 15, nullptr, false, TPoint{0, 0});
    stream.SetPosition(0);
    TDIBSurface loaded;
    loaded.SetSwappable(false);
    int32_t key = 0xFF00FF; // magenta stands for transparency
    bool wasAlpha32 = false;
    TSaveOption options;
    loaded.LoadIcon(stream, false, false, key, false, wasAlpha32, options);
    ASSERT_GE(key, 0);
    EXPECT_EQ(ClearDifferences(ClearOf(loaded, key), p.Clear), 0);
    // The key's colour is no drawn colour, so that what reads it by colour finds the masked pixels only.
    for (int32_t y = 0; y < PictureHeight; ++y)
        for (int32_t x = 0; x < PictureWidth; ++x)
            if (loaded.GetPixel(x, y) != uint32_t(key)) {
                ASSERT_NE(loaded.ColorTable[loaded.GetPixel(x, y)], loaded.ColorTable[size_t(key)])
                    << x << "," << y;
            }
    for (const int32_t depth : {4, 8, 15, 16, 24}) {
        TDIBSurface c;
        c.SetSwappable(false);
        c.CopyFrom(loaded);
        const int32_t k = depth == 4 ? key : ChangeColorDepthKeyed(c, 0, depth, 255, false, key);
        EXPECT_EQ(ClearDifferences(ClearOf(c, k), p.Clear), 0) << "depth " << depth;
        TMemoryStream tga;
        c.SaveTGA(tga, k, false, nullptr);
        tga.SetPosition(0);
        TDIBSurface back;
        back.SetSwappable(false);
        int32_t backKey = -1;
        TSaveOption tgaOptions;
        back.LoadTGA(tga, backKey, tgaOptions, false);
        EXPECT_EQ(ClearDifferences(ClearOf(back, backKey), p.Clear), 0) << "TGA at depth " << depth;
    }
    // The same file opened as a document and changed in depth there.
    TempDir dir;
    const std::string path = dir.File("masked.ico");
    {
        TFileStream file(path, fmCreate);
        stream.SetPosition(0);
        std::vector<uint8_t> bytes(size_t(stream.GetSize()));
        stream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
        file.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    }
    for (const int32_t depth : {8, 15, 16, 24}) {
        auto doc = std::make_unique<TFrameList>();
        TSaveOption docOptions;
        doc->LoadFromFile(path, docOptions, {}, false, true);
        ASSERT_EQ(doc->Count(), 1);
        EXPECT_EQ(ClearDifferences(ClearOf(*doc), p.Clear), 0) << "opened";
        ConvertFrameListColorDepth(*doc, 0, depth, 255, false);
        EXPECT_EQ(ClearDifferences(ClearOf(*doc), p.Clear), 0) << "document at depth " << depth;
    }
}

} // namespace
} // namespace vell
