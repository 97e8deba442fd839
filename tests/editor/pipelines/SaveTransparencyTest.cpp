// What the windowless save paths do with a picture's transparency: a script's Save and batch conversion
// say so where the file type cannot hold it (the run goes on), TGA and TIFF a script writes keep a key as
// alpha, and a deep keyed picture saved straight to GIF keeps the colours the Colour Depth command keeps.
// The window's own saves are tested with its commands (SaveOptionGroupCommandTest.cpp).
// The file readers and writers are registered by the suite's environment (ScriptParserTest.cpp).
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <filesystem>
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

constexpr int32_t PicW = 16, PicH = 12;
constexpr uint32_t KeyColor = 0xFF00FF;

bool InBlock(int32_t x, int32_t y) {
    return x >= 4 && x < 10 && y >= 3 && y < 8;
}

enum class TKind { Opaque, Keyed24, Keyed8, Alpha };

struct TPictureCase {
    const char* Name;
    TKind Kind;
    const char* Ext;
};

// A picture of stripes whose block shows nothing (but in the opaque one): by the frame's transparent colour
// at 24 or 8 bits, as a loaded tRNS PNG or GIF has it, or by the layer's alpha.
std::unique_ptr<TFrameList> Picture(TKind kind) {
    auto doc = std::make_unique<TFrameList>();
    TFrame* frame = doc->AddBareFrame();
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(PicW, PicH, 24);
    for (int32_t y = 0; y < PicH; ++y)
        for (int32_t x = 0; x < PicW; ++x)
            s->SetPixel(x, y,
                        InBlock(x, y) && (kind == TKind::Keyed24 || kind == TKind::Keyed8)
                            ? KeyColor
                            : uint32_t(0x203040 + ((x / 2 + y) % 5) * 0x281808));
    int32_t key = -1;
    if (kind == TKind::Keyed24) key = int32_t(KeyColor);
    if (kind == TKind::Keyed8) {
        s->ChangeColorDepth(3, 8, 255, false);
        key = int32_t(s->GetPixel(4, 3));
    }
    if (kind == TKind::Alpha) {
        s->CreateAlpha();
        for (int32_t y = 0; y < PicH; ++y)
            for (int32_t x = 0; x < PicW; ++x)
                s->AlphaPlane->SetPixel(x, y, InBlock(x, y) ? 0 : 255);
    }
    frame->Layers->AssignSurface(std::move(s));
    frame->TransColor = key;
    doc->RefreshAll();
    return doc;
}

// The picture as a file of its own type, written as a script writes it.
std::string WriteSavePicture(const TempDir& dir, TKind kind, const std::string& name) {
    const std::string path = dir.File(name);
    TSaveOption options;
    TSaveDocumentParams params;
    params.AlphaFromLayers = true;
    EXPECT_TRUE(SaveDocument(*Picture(kind), path, {}, options, params)) << path;
    return path;
}

const TPictureCase SavePictures[] = {{"opaque", TKind::Opaque, "png"},
                                 {"keyed24", TKind::Keyed24, "png"},
                                 {"keyed8", TKind::Keyed8, "gif"},
                                 {"alpha", TKind::Alpha, "png"}};

// Each picture saved by a script's Save and by batch conversion as each type: where the type holds no
// transparency the log says it was dropped, and only there. (A 32-bit BMP a script writes of a picture with
// alpha carries that alpha: see ScriptsWriteAlphaToBmpAsOtherProgramsReadIt.)
TEST(SaveTransparency, ScriptAndBatchSayWhereTheFileTypeDropsTheTransparency) {
    TempDir dir;
    const std::string note = TransparencyDroppedNote();
    for (const TPictureCase& p : SavePictures) {
        const std::string in = WriteSavePicture(dir, p.Kind, std::string(p.Name) + "." + p.Ext);
        for (const char* ext : {"bmp", "dib", "jpg", "jpeg", "png", "tga", "tif", "gif", "ico", "vel"}) {
            const std::string type = ext;
            const bool holdsNone = type == "bmp" || type == "dib" || type == "jpg" || type == "jpeg";
            const bool transparent = p.Kind != TKind::Opaque;
            SCOPED_TRACE(std::string(p.Name) + " as " + type);
            {
                test::TScriptRun run("Load,a," + in + "\nSave,a,out." + type + "\nSave,a,again.png\n");
                ASSERT_EQ(run.Code, 0) << run.Log;
                EXPECT_TRUE(std::filesystem::exists(run.Dir.File("again.png"))) << "the run went on";
                const std::string log = test::ReadFileBytes(run.Dir.File("script.log"));
                const bool noted = log.find(run.Dir.File("out." + type) + ": " + note) != std::string::npos;
                const bool alphaBmp = p.Kind == TKind::Alpha && (type == "bmp" || type == "dib");
                EXPECT_EQ(noted, transparent && holdsNone && !alphaBmp) << log;
                EXPECT_EQ(log.find(run.Dir.File("again.png") + ": " + note), std::string::npos) << log;
            }
            {
                const std::string out = dir.File(std::string("batch_") + p.Name + "_" + type);
                std::filesystem::create_directories(out);
                TBatchConv conv;
                conv.SetOutputFolder(out);
                conv.OutputExt = "." + type;
                std::vector<std::string> lines;
                conv.OnLog = [&lines](TBatchConv&, const std::string& line, bool&, int32_t) {
                    lines.push_back(line);
                };
                conv.Files = {in};
                conv.Run();
                const std::string name = std::string(p.Name) + "." + p.Ext;
                const std::string line = name + " --> " + std::string(p.Name) + "." + type;
                EXPECT_NE(std::find(lines.begin(), lines.end(),
                                    transparent && holdsNone ? line + " (" + note + ")" : line),
                          lines.end())
                    << testing::PrintToString(lines);
            }
        }
    }
}

// TGA and TIFF hold transparency as alpha: a script writes a keyed picture's key as alpha, as the window
// does while its alpha box stays ticked.
TEST(SaveTransparency, ScriptsWriteAKeyAsAlphaToTgaAndTiff) {
    TempDir dir;
    for (const TKind kind : {TKind::Keyed24, TKind::Keyed8}) {
        const std::string in = WriteSavePicture(dir, kind, kind == TKind::Keyed8 ? "keyed.gif" : "keyed.png");
        for (const char* ext : {"tga", "tif"}) {
            SCOPED_TRACE(in + " as " + ext);
            test::TScriptRun run("Load,a," + in + "\nSave,a,out." + ext + "\n");
            ASSERT_EQ(run.Code, 0) << run.Log;
            auto back = std::make_unique<TFrameList>();
            TSaveOption found;
            back->LoadFromFile(run.Dir.File(std::string("out.") + ext), found, {}, false, true);
            TDIBSurface rendered;
            rendered.SetSwappable(false);
            back->GetFrameRaw(0)->RenderTo(rendered);
            ASSERT_NE(rendered.AlphaPlane, nullptr);
            EXPECT_EQ(rendered.AlphaPlane->GetPixel(5, 4), 0u);
            EXPECT_EQ(rendered.AlphaPlane->GetPixel(0, 0), 255u);
        }
    }
}

// The colours a frame shows where it is opaque, and how many pixels show nothing.
struct TSavedShown {
    std::vector<uint32_t> Opaque;
    int64_t Clear = 0;
};

TSavedShown ShownOf(TFrameList& doc) {
    TDIBSurface rendered;
    rendered.SetSwappable(false);
    doc.RefreshAll();
    doc.GetFrameRaw(0)->RenderTo(rendered);
    TSavedShown shown;
    for (int32_t y = 0; y < rendered.Height; ++y)
        for (int32_t x = 0; x < rendered.Width; ++x) {
            if (rendered.AlphaPlane && rendered.AlphaPlane->GetPixel(x, y) == 0) {
                ++shown.Clear;
                shown.Opaque.push_back(0xFF000000u);
                continue;
            }
            uint8_t r, g, b;
            rendered.PixelToRGB(rendered.GetPixel(x, y), r, g, b);
            shown.Opaque.push_back(uint32_t(r) << 16 | uint32_t(g) << 8 | b);
        }
    return shown;
}

std::unique_ptr<TFrameList> LoadSaved(const std::string& path) {
    auto doc = std::make_unique<TFrameList>();
    TSaveOption options;
    doc->LoadFromFile(path, options, {}, false, true);
    return doc;
}

// An RGBA picture and one of 16 bits per channel saved to BMP by a script: the file's header names the fourth
// bytes alpha, so that other programs read the transparency as this program does, and no note is made.
TEST(SaveTransparency, ScriptsWriteAlphaToBmpAsOtherProgramsReadIt) {
    TempDir dir;
    QImage deep(PicW, PicH, QImage::Format_RGBA64);
    for (int32_t y = 0; y < PicH; ++y)
        for (int32_t x = 0; x < PicW; ++x)
            deep.setPixelColor(x, y, InBlock(x, y) ? QColor(10, 20, 30, 0) : QColor(200, 100, 50, 255));
    const std::string deepPng = dir.File("deep.png");
    ASSERT_TRUE(deep.save(QString::fromStdString(deepPng), "PNG"));
    for (const std::string& in : {WriteSavePicture(dir, TKind::Alpha, "rgba.png"), deepPng}) {
        for (const char* ext : {"bmp", "dib"}) {
            SCOPED_TRACE(in + " as " + ext);
            test::TScriptRun run("Load,a," + in + "\nSave,a,out." + ext + "\n");
            ASSERT_EQ(run.Code, 0) << run.Log;
            const std::string out = run.Dir.File(std::string("out.") + ext);
            EXPECT_EQ(test::ReadFileBytes(run.Dir.File("script.log")).find(out + ": "), std::string::npos);
            // Another program's reader (the file named .bmp, as it looks at the name).
            const std::string copy = run.Dir.File("copy.bmp");
            std::filesystem::copy_file(out, copy);
            QImage read(QString::fromStdString(copy), "BMP");
            ASSERT_FALSE(read.isNull());
            EXPECT_TRUE(read.hasAlphaChannel());
            EXPECT_EQ(qAlpha(read.pixel(5, 4)), 0);
            EXPECT_EQ(qAlpha(read.pixel(0, 0)), 255);
            // And this program's own.
            const TSavedShown shown = ShownOf(*LoadSaved(out));
            EXPECT_EQ(shown.Clear, 6 * 5);
        }
    }
}

// A 24-bit picture of 256 colours and a transparent colour (a tRNS PNG) saved straight to GIF by a script
// keeps what its Colour Depth line to 8 bits and 256 colours keeps when the GIF is saved after it: the same
// pixels, the key's transparent.
TEST(SaveTransparency, AStraightGifSaveReducesAsTheColorDepthCommand) {
    TempDir dir;
    constexpr int32_t W = 48, H = 32;
    auto doc = std::make_unique<TFrameList>();
    TFrame* frame = doc->AddBareFrame();
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(W, H, 24);
    std::vector<uint32_t> source;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const int32_t i = (y * W + x) % 256;
            const bool key = x < 3 && y < 4;
            source.push_back(key ? 0xFF000000u
                                 : uint32_t((i * 37) & 0xFF) << 16 | uint32_t((i * 11 + 40) & 0xFF) << 8 |
                                       uint32_t(i));
            s->SetPixel(x, y, key ? KeyColor : source.back());
        }
    frame->Layers->AssignSurface(std::move(s));
    frame->TransColor = int32_t(KeyColor);
    doc->RefreshAll();
    const std::string in = dir.File("deep.png");
    TSaveOption options;
    ASSERT_TRUE(SaveDocument(*doc, in, {}, options));

    test::TScriptRun run("Load,a," + in + "\nSave,a,straight.gif\nLoad,b," + in +
                         "\nColorDepth,b,8,256,0\nSave,b,converted.gif\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    const TSavedShown straight = ShownOf(*LoadSaved(run.Dir.File("straight.gif")));
    const TSavedShown converted = ShownOf(*LoadSaved(run.Dir.File("converted.gif")));
    EXPECT_EQ(straight.Clear, 12);
    EXPECT_EQ(converted.Clear, 12);
    EXPECT_EQ(straight.Opaque, converted.Opaque);
    auto changed = [&source](const TSavedShown& shown) {
        int64_t n = 0;
        for (size_t i = 0; i < shown.Opaque.size(); ++i)
            n += shown.Opaque[i] != source[i];
        return n;
    };
    // 255 of the 256 colours kept (and the clear pixels): one colour's few pixels change, no more.
    EXPECT_LE(changed(straight), 6);
    EXPECT_EQ(std::set<uint32_t>(straight.Opaque.begin(), straight.Opaque.end()).size(), 256u);
}

} // namespace
} // namespace vell
