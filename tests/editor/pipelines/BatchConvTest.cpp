// Batch conversion without a window: sizes and names, what each output holds, the mended faults
// (name collisions, errors per file, size limits, mixed depths, hostile GIF headers), the overwrite
// policies through the callbacks, and the pool against one worker.
// The file readers and writers are registered by the suite's environment (ScriptParserTest.cpp).
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "AffinityScope.h"
#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/pipelines/BatchConv.h"
#include "editor/pipelines/BatchGif.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A 24-bit frame with a pattern that depends on seed, so files differ.
TBatchDIB& AddPattern(TBatchDIBList& list, int32_t width, int32_t height, int32_t seed, int32_t depth = 24) {
    TBatchDIB& frame = *list.AddFrame();
    frame.SetSize(width, height, 24);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            frame.SetPixel(x, y,
                           uint32_t((x * 7 + seed * 31) & 0xFF) << 16 | uint32_t((y * 5 + seed) & 0xFF) << 8 |
                               uint32_t((x ^ y) * 3 & 0xFF));
    if (depth != 24) frame.ChangeColorDepth(3, depth, (1 << depth) - 1, false);
    return frame;
}

// Writes list as the type of path's extension with the engine's own writer.
void WriteList(const std::string& path, TBatchDIBList& list) {
    TBatchConv conv;
    bool abort = false;
    ASSERT_TRUE(conv.WriteFile(path, list, abort)) << path;
}

void WriteImage(const std::string& path, int32_t width, int32_t height, int32_t seed, int32_t depth = 24) {
    TBatchDIBList list;
    AddPattern(list, width, height, seed, depth);
    WriteList(path, list);
}

// count small BMP files prefix0.bmp, prefix1.bmp, ... in dir.
std::vector<std::string> WriteInputs(const TempDir& dir, const std::string& prefix, int32_t count,
                                     int32_t side) {
    std::vector<std::string> files;
    for (int32_t i = 0; i < count; ++i) {
        files.push_back(dir.File(prefix + std::to_string(i) + ".bmp"));
        WriteImage(files.back(), side, side, i);
    }
    return files;
}

std::unique_ptr<TFrameList> Load(const std::string& path) {
    auto doc = std::make_unique<TFrameList>();
    TSaveOption options;
    doc->LoadFromFile(path, options, {}, false, true);
    return doc;
}

// A run with the callbacks recorded.
struct TRun {
    TBatchConv Conv;
    std::vector<std::string> Lines;
    std::vector<int32_t> Percents;
    std::vector<std::string> Asked;
    // Answer of the overwrite question: 'w' write, 's' skip, 'a' abort.
    char Answer = 'w';
    // Abort from the log callback after this many lines (-1 never).
    int32_t AbortAfterLines = -1;
    std::thread::id Caller = std::this_thread::get_id();
    bool OtherThread = false;

    TRun(const std::string& outFolder, const std::string& ext) {
        Conv.SetOutputFolder(outFolder);
        Conv.OutputExt = ext;
        Conv.OnLog = [this](TBatchConv&, const std::string& line, bool& abort, int32_t percent) {
            OtherThread |= std::this_thread::get_id() != Caller;
            Lines.push_back(line);
            Percents.push_back(percent);
            if (AbortAfterLines >= 0 && int32_t(Lines.size()) >= AbortAfterLines) abort = true;
        };
        Conv.OnOverwrite = [this](TBatchConv&, const std::string& path, bool& abort, bool& skip) {
            OtherThread |= std::this_thread::get_id() != Caller;
            Asked.push_back(fs::path(path).filename().string());
            abort = Answer == 'a';
            skip = Answer == 's';
        };
    }
    void Run(const std::vector<std::string>& files) {
        Conv.Files = files;
        Conv.Run();
        EXPECT_FALSE(OtherThread) << "a callback ran on a worker";
    }
};

// Run on a thread of its own whose callbacks wait for an "interface thread" (this test's thread) to answer,
// as a window that runs the engine on a worker does: the run finishes, with every question asked there.
TEST(BatchConv, RunsOnAWorkerWhoseCallbacksWaitForTheInterfaceThread) {
    TempDir dir;
    const std::vector<std::string> files = WriteInputs(dir, "g", 12, 20);
    fs::create_directories(dir.File("out"));
    for (int32_t i = 0; i < 12; i += 2)
        test::WriteFileBytes(dir.File("out/g" + std::to_string(i) + ".png"), "old");

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> requests;
    bool finished = false;
    // A blocking call into the interface thread.
    auto callInterface = [&](std::function<void()> request) {
        std::promise<void> done;
        {
            std::lock_guard<std::mutex> guard(lock);
            requests.push_back([&] {
                request();
                done.set_value();
            });
        }
        wake.notify_all();
        done.get_future().wait();
    };
    const std::thread::id interface = std::this_thread::get_id();
    std::vector<std::string> lines, asked;
    TBatchConv conv;
    conv.Files = files;
    conv.SetOutputFolder(dir.File("out"));
    conv.OutputExt = ".png";
    conv.ThreadCount = 4;
    conv.OnLog = [&](TBatchConv&, const std::string& line, bool&, int32_t) {
        callInterface([&] { lines.push_back(line); });
    };
    conv.OnOverwrite = [&](TBatchConv&, const std::string& path, bool&, bool& skip) {
        callInterface([&] {
            EXPECT_EQ(std::this_thread::get_id(), interface);
            asked.push_back(fs::path(path).filename().string());
            skip = asked.size() % 2 == 0;
        });
    };
    std::thread runner([&] {
        conv.Run();
        {
            std::lock_guard<std::mutex> guard(lock);
            finished = true;
        }
        wake.notify_all();
    });
    for (;;) {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait(guard, [&] { return finished || !requests.empty(); });
        if (requests.empty()) break;
        auto request = std::move(requests.front());
        requests.pop_front();
        guard.unlock();
        request();
    }
    runner.join();
    EXPECT_EQ(asked, (std::vector<std::string>{"g0.png", "g2.png", "g4.png", "g6.png", "g8.png", "g10.png"}));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "g0.bmp --> g0.png");
    EXPECT_EQ(lines[2], "g2.bmp <skip>");
    EXPECT_EQ(test::ReadFileBytes(dir.File("out/g2.png")), "old");
    EXPECT_EQ(lines[11], "g11.bmp --> g11.png");
}

// Hand-made GIF bytes: a global table of 4 colours, then frames with codes of 3 bits (a clear code every
// two pixels, so the code size never grows); a frame may bring a local table of 2 colours.
struct TRawFrame {
    uint16_t Left, Top, Width, Height;
    int32_t TransparentIndex = -1;
    bool LocalTable = false;
};

std::string RawGif(uint16_t screenW, uint16_t screenH, const std::vector<TRawFrame>& frames) {
    std::string out = "GIF89a";
    auto word = [&](uint16_t v) { out += char(v & 0xFF), out += char(v >> 8); };
    word(screenW), word(screenH);
    out += char(0x81), out += char(0), out += char(0);
    const uint8_t colours[4][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    for (const auto& c : colours)
        out += char(c[0]), out += char(c[1]), out += char(c[2]);
    for (const TRawFrame& f : frames) {
        if (f.TransparentIndex >= 0) {
            out += "\x21\xF9\x04";
            out += char(1), word(10), out += char(f.TransparentIndex), out += char(0);
        }
        out += char(0x2C), word(f.Left), word(f.Top), word(f.Width), word(f.Height);
        out += char(f.LocalTable ? 0x80 : 0);
        if (f.LocalTable) out += std::string("\x10\x20\x30\xF0\xE0\xD0", 6);
        out += char(2); // minimum code size
        std::string data;
        uint32_t bits = 0, count = 0;
        auto code = [&](uint32_t c) {
            bits |= c << count, count += 3;
            while (count >= 8)
                data += char(bits & 0xFF), bits >>= 8, count -= 8;
        };
        for (int32_t i = 0; i < f.Width * f.Height; ++i) {
            if (i % 2 == 0) code(4);
            code(f.LocalTable ? uint32_t(i % 2) : uint32_t(1 + i % 3));
        }
        code(5);
        if (count > 0) data += char(bits & 0xFF);
        for (size_t at = 0; at < data.size(); at += 255) {
            const std::string block = data.substr(at, 255);
            out += char(block.size()) + block;
        }
        out += char(0);
    }
    out += ';';
    return out;
}

std::string RawGif(uint16_t screenW, uint16_t screenH, uint16_t left, uint16_t top, uint16_t w, uint16_t h,
                   int32_t transparentIndex) {
    return RawGif(screenW, screenH, {{left, top, w, h, transparentIndex, false}});
}

TEST(BatchResample, ComputeSizeTable) {
    struct {
        int32_t mode, percent, width, height;
        int64_t w, h, wantW, wantH;
    } cases[] = {
        {0, 100, 50, 50, 200, 100, 200, 100},
        {1, 100, 30, 40, 200, 100, 30, 40},
        {2, 100, 50, 50, 200, 100, 50, 25}, // ratios 250 and 500 per mille: the smaller wins
        {2, 100, 50, 50, 100, 200, 25, 50},
        {2, 100, 100, 50, 200, 100, 100, 50}, // equal ratios: the given size
        {3, 1, 0, 0, 40, 40, 1, 1},           // sides below 1 become 1
        {3, 9999, 0, 0, 40, 30, 3999, 2999},
    };
    for (const auto& c : cases) {
        TBatchResample r;
        r.Mode = c.mode, r.Percent = c.percent, r.Width = c.width, r.Height = c.height;
        int64_t w = 0, h = 0;
        r.ComputeSize(c.w, c.h, w, h);
        EXPECT_EQ(w, c.wantW) << "mode " << c.mode;
        EXPECT_EQ(h, c.wantH) << "mode " << c.mode;
    }
}

TEST(BatchConv, OutputNames) {
    TBatchConv conv;
    conv.OutputExt = ".bmp";
    EXPECT_EQ(conv.OutputNameOf("/in/photo.old.png"), "photo.old.bmp");
    EXPECT_EQ(conv.OutputNameOf("/in/README"), "README.bmp");
    EXPECT_EQ(conv.OutputNameOf("/in/.hidden"), ".hidden.bmp");
    EXPECT_EQ(conv.OutputNameOf("/in.d/a.PNG"), "a.bmp");
    conv.SetOutputFolder("/out");
    EXPECT_EQ(conv.GetOutputFolder(), "/out/");
}

TEST(BatchConv, ResizesWithTheAspectAndRefusesSizesPastTheLimits) {
    TempDir dir;
    WriteImage(dir.File("wide.bmp"), 200, 100, 1);
    WriteImage(dir.File("strip.bmp"), 1000, 2, 2);
    WriteImage(dir.File("next.bmp"), 40, 40, 3);
    fs::create_directories(dir.File("out"));

    TRun run(dir.File("out"), ".png");
    run.Conv.Resample.Mode = 2;
    run.Conv.Resample.Width = 50;
    run.Conv.Resample.Height = 50;
    run.Run({dir.File("wide.bmp")});
    auto doc = Load(dir.File("out/wide.png"));
    EXPECT_EQ(doc->GetFrameRaw(0)->Layers->GetWidth(), 50);
    EXPECT_EQ(doc->GetFrameRaw(0)->Layers->GetHeight(), 25);

    // 9999 % of 1000 pixels is past 65535 a side; 40000 x 40000 is past 4 GiB at 24 bits.
    for (int32_t mode : {3, 1}) {
        TRun big(dir.File("out"), ".png");
        big.Conv.Resample.Mode = mode;
        big.Conv.Resample.Percent = 9999;
        big.Conv.Resample.Width = 40000;
        big.Conv.Resample.Height = 40000;
        big.Run({dir.File("strip.bmp"), dir.File("next.bmp")});
        ASSERT_EQ(big.Lines.size(), 2u);
        EXPECT_EQ(big.Lines[0],
                  "strip.bmp: the resized image would be too large (at most 65535 pixels a side and 4 GiB).");
        EXPECT_FALSE(fs::exists(dir.File("out/strip.png")));
        if (mode == 3) {
            EXPECT_EQ(big.Lines[1], "next.bmp --> next.png"); // 3999 x 3999 is fine
        }
    }
}

TEST(BatchConv, KeepDepthToGifReducesEveryDeepFile) {
    TempDir dir;
    WriteImage(dir.File("a.bmp"), 32, 32, 1);
    WriteImage(dir.File("b.bmp"), 32, 32, 2, 4);
    WriteImage(dir.File("c.bmp"), 32, 32, 3);
    fs::create_directories(dir.File("out"));
    TRun run(dir.File("out"), ".gif");
    run.Run({dir.File("a.bmp"), dir.File("b.bmp"), dir.File("c.bmp")});
    ASSERT_EQ(run.Lines.size(), 3u);
    for (const char* name : {"a", "b", "c"}) {
        auto doc = Load(dir.File(std::string("out/") + name + ".gif"));
        ASSERT_EQ(doc->Count(), 1) << name;
        EXPECT_LE(doc->GetBpp(), 8) << name;
    }
    EXPECT_EQ(run.Percents, (std::vector<int32_t>{33, 66, 100}));
}

// A GIF of three frames, each a colour of its own, with delays 50, 100 and 150 ms.
void WriteThreeFrameGif(const std::string& path) {
    TBatchDIBList list;
    for (int32_t i = 0; i < 3; ++i) {
        TBatchDIB& frame = AddPattern(list, 16, 12, i, 8);
        frame.FillRect(frame.GetBounds(), uint32_t(i));
        frame.Delay = 50 * (i + 1);
    }
    WriteList(path, list);
}

TEST(BatchConv, ThreeFrameGifToPngAndToNative) {
    TempDir dir;
    WriteThreeFrameGif(dir.File("anim.gif"));
    fs::create_directories(dir.File("out"));
    auto source = Load(dir.File("anim.gif"));
    ASSERT_EQ(source->Count(), 3);

    TRun png(dir.File("out"), ".png");
    png.Run({dir.File("anim.gif")});
    auto one = Load(dir.File("out/anim.png"));
    ASSERT_EQ(one->Count(), 1);
    TDIBSurface& first = *one->GetFrameRaw(0)->Layers->Composite->Surface;
    TDIBSurface& expected = *source->GetFrameRaw(0)->Layers->Composite->Surface;
    uint8_t r1, g1, b1, r2, g2, b2;
    first.PixelToRGB(first.GetPixel(3, 3), r1, g1, b1);
    expected.PixelToRGB(expected.GetPixel(3, 3), r2, g2, b2);
    EXPECT_EQ(std::tie(r1, g1, b1), std::tie(r2, g2, b2));

    TRun vel(dir.File("out"), ".vel");
    vel.Run({dir.File("anim.gif")});
    auto all = Load(dir.File("out/anim.vel"));
    ASSERT_EQ(all->Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(all->GetFrameRaw(i)->Delay, 50 * (i + 1));
        EXPECT_EQ(all->GetFrameRaw(i)->Name, "Frame" + std::to_string(i + 1));
    }
}

TEST(BatchConv, KeepDepthRaisesFramesToTheDeepestForManyFrameOutputs) {
    TempDir dir;
    // Frames of one file at different depths, as a GIF's frames may read.
    TBatchDIBList list;
    AddPattern(list, 20, 10, 0, 1);
    AddPattern(list, 20, 10, 1, 8);
    TBatchColor keep;
    keep.Apply(list, true);
    EXPECT_EQ(GetDIBColorDepth(*list.GetItem(0)), 8);
    EXPECT_EQ(GetDIBColorDepth(*list.GetItem(1)), 8);

    // A GIF whose frame 0 has a local table of two colours and frame 1 the global four.
    test::WriteFileBytes(dir.File("mixed.gif"), RawGif(6, 4, {{0, 0, 6, 4, -1, true}, {0, 0, 6, 4, -1, false}}));
    fs::create_directories(dir.File("out"));
    for (const char* ext : {".vel", ".ani"}) {
        TRun run(dir.File("out"), ext);
        run.Run({dir.File("mixed.gif")});
        ASSERT_EQ(run.Lines.size(), 1u);
        EXPECT_NE(run.Lines[0].find("-->"), std::string::npos) << run.Lines[0];
        auto doc = Load(dir.File(std::string("out/mixed") + ext));
        ASSERT_EQ(doc->Count(), 2) << ext;
        for (int32_t i = 0; i < 2; ++i)
            EXPECT_EQ(doc->GetFrameRaw(i)->Layers->GetBpp(), doc->GetBpp()) << ext;
    }
}

TEST(BatchConv, PaletteFileMatchesPixelsOrIsReportedOnce) {
    TempDir dir;
    WriteImage(dir.File("a.bmp"), 24, 24, 1);
    test::WriteFileBytes(dir.File("bw.pal"), "JASC-PAL\r\n0100\r\n2\r\n0 0 0\r\n255 255 255\r\n");
    test::WriteFileBytes(dir.File("bad.pal"), "not a palette");
    fs::create_directories(dir.File("out"));

    TRun run(dir.File("out"), ".bmp");
    run.Conv.Color.KeepDepth = false;
    run.Conv.Color.Depth = 8;
    run.Conv.Color.Dither = false;
    run.Conv.PaletteFile = dir.File("bw.pal");
    run.Conv.PaletteMatch = true;
    run.Run({dir.File("a.bmp")});
    ASSERT_EQ(run.Lines, (std::vector<std::string>{"a.bmp --> a.bmp"}));
    auto doc = Load(dir.File("out/a.bmp"));
    TDIBSurface& pixels = *doc->GetFrameRaw(0)->Layers->Composite->Surface;
    for (int32_t y = 0; y < pixels.Height; ++y)
        for (int32_t x = 0; x < pixels.Width; ++x) {
            uint8_t r, g, b;
            pixels.PixelToRGB(pixels.GetPixel(x, y), r, g, b);
            ASSERT_TRUE((r | g | b) == 0 || (r & g & b) == 255) << x << "," << y;
        }

    TRun bad(dir.File("out"), ".png");
    bad.Conv.PaletteFile = dir.File("bad.pal");
    bad.Run({dir.File("a.bmp")});
    ASSERT_EQ(bad.Lines.size(), 2u);
    EXPECT_NE(bad.Lines[0].find("bad.pal"), std::string::npos) << bad.Lines[0];
    EXPECT_EQ(bad.Lines[1], "a.bmp --> a.png");
}

// A file read only in part is converted as far as it was read, and its lines say what was lost.
TEST(BatchConv, FilesReadInPartSayWhatWasLost) {
    TempDir dir;
    const std::string tga =
        test::ReadFileBytes(test::FixturePath(VELL_SOURCE_DIR "/tests/raster/fixtures", "tga_rgb24_rle.tga"));
    test::WriteFileBytes(dir.File("cut.tga"), tga.substr(0, tga.size() - 1));
    const std::string gif =
        test::ReadFileBytes(test::FixturePath(VELL_SOURCE_DIR "/tests/formats/fixtures", "gif_gifsicle.gif"));
    test::WriteFileBytes(dir.File("untrailed.gif"), gif.substr(0, gif.size() - 1));
    test::WriteFileBytes(dir.File("short.gif"), gif.substr(0, gif.size() - 10));
    fs::create_directories(dir.File("out"));
    TRun run(dir.File("out"), ".png");
    run.Run({dir.File("cut.tga"), dir.File("untrailed.gif"), dir.File("short.gif")});
    // A GIF that lacks only its trailer lost nothing; one cut in its last image says so.
    ASSERT_EQ(run.Lines.size(), 5u);
    EXPECT_EQ(run.Lines[0].rfind("cut.tga: read only in part (row 5 of 5 could not be read)", 0), 0u) << run.Lines[0];
    EXPECT_EQ(run.Lines[1], "cut.tga --> cut.png");
    EXPECT_EQ(run.Lines[2], "untrailed.gif --> untrailed.png");
    EXPECT_EQ(run.Lines[3],
              "short.gif: read only in part (the file is cut or damaged in or after frame 3; the "
              "rest could not be read); what could be read is converted");
    EXPECT_EQ(run.Lines[4], "short.gif --> short.png");
}

TEST(BatchConv, EachFileFailsOnItsOwn) {
    TempDir dir;
    test::WriteFileBytes(dir.File("notes.xyz"), "text");
    test::WriteFileBytes(dir.File("broken.png"), "\x89PNG\r\n\x1a\nnot really");
    WriteImage(dir.File("good.bmp"), 8, 8, 1);
    fs::create_directories(dir.File("out"));
    TRun run(dir.File("out"), ".png");
    run.Run({dir.File("notes.xyz"), dir.File("broken.png"), dir.File("good.bmp")});
    ASSERT_EQ(run.Lines.size(), 3u);
    EXPECT_EQ(run.Lines[0], "notes.xyz cannot be converted: its file type is not known.");
    EXPECT_EQ(run.Lines[1].rfind("broken.png: ", 0), 0u) << run.Lines[1];
    EXPECT_EQ(run.Lines[2], "good.bmp --> good.png");
    EXPECT_TRUE(fs::exists(dir.File("out/good.png")));

    TRun unknownOut(dir.File("out"), ".xyz");
    unknownOut.Run({dir.File("good.bmp")});
    ASSERT_EQ(unknownOut.Lines.size(), 1u);
    EXPECT_EQ(unknownOut.Lines[0], "good.xyz cannot be written: the output type is not known.");
}

// The colours a file shows when the editor opens it (the open path picks its reader by the content).
std::vector<uint32_t> BatchShownColors(const std::string& path) {
    auto doc = Load(path);
    if (doc->Count() == 0) return {};
    doc->RefreshAll();
    TDIBSurface shown;
    shown.CopyFrom(*doc->GetFrameRaw(0)->Layers->Composite->Surface);
    if (GetDIBColorDepth(shown) != 24) shown.SetBitCount(24);
    std::vector<uint32_t> colors;
    for (int32_t y = 0; y < shown.Height; ++y)
        for (int32_t x = 0; x < shown.Width; ++x)
            colors.push_back(shown.GetPixel(x, y));
    return colors;
}

// A file under another type's name (a PNG saved as .jpg) is read as what it holds, as the editor and the
// browser open it, and its lines say so; the names of one reader (.jpg, .jpeg) say nothing, and a file of
// its own type that is damaged is still refused.
TEST(BatchConv, FilesUnderAnotherTypesNameAreReadAsWhatTheyHold) {
    TempDir dir;
    const struct {
        const char* Written;
        int32_t Depth;
        const char* Named;
        const char* Note; // nullptr: none
    } cases[] = {
        {"a.png", 24, "a.jpg", "the file holds a PNG image, not JPEG; it is read as PNG"},
        {"b.gif", 8, "b.png", "the file holds a GIF image, not PNG; it is read as GIF"},
        {"c.bmp", 24, "c.tga", "the file holds a BMP image, not TGA; it is read as BMP"},
        {"d.tif", 24, "d.jpeg", "the file holds a TIFF image, not JPEG; it is read as TIFF"},
        {"e.vel", 24, "e.gif", "the file holds a Vell image, not GIF; it is read as Vell"},
        {"f.jpg", 24, "f.ico", "the file holds a JPEG image, not ICO; it is read as JPEG"},
        {"g.jpg", 24, "g.jpeg", nullptr},
        {"h.bmp", 8, "h.dib", nullptr},
    };
    std::vector<std::string> inputs;
    for (const auto& c : cases) {
        WriteImage(dir.File(c.Written), 24, 16, int32_t(inputs.size()), c.Depth);
        fs::rename(dir.File(c.Written), dir.File(c.Named));
        inputs.push_back(dir.File(c.Named));
    }
    test::WriteFileBytes(dir.File("broken.jpg"), std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10));
    inputs.push_back(dir.File("broken.jpg"));
    fs::create_directories(dir.File("out"));
    TRun run(dir.File("out"), ".png");
    run.Run(inputs);

    std::vector<std::string> expected;
    for (const auto& c : cases) {
        const std::string name = c.Named, stem = name.substr(0, name.find('.'));
        if (c.Note) expected.push_back(name + ": " + c.Note);
        expected.push_back(name + " --> " + stem + ".png");
    }
    ASSERT_EQ(run.Lines.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(run.Lines[i], expected[i]);
    EXPECT_EQ(run.Lines.back().rfind("broken.jpg: ", 0), 0u) << run.Lines.back();
    EXPECT_EQ(run.Lines.back().find("holds"), std::string::npos) << run.Lines.back();
    for (const auto& c : cases) {
        const std::string name = c.Named;
        const std::vector<uint32_t> shown = BatchShownColors(dir.File(name));
        ASSERT_EQ(shown.size(), 24u * 16u) << name;
        EXPECT_EQ(BatchShownColors(dir.File("out/" + name.substr(0, name.find('.')) + ".png")), shown)
            << name;
        // A script's Load reads it by its content too.
        test::TScriptRun script("Load,a,\"" + dir.File(name) + "\"\n");
        EXPECT_EQ(script.Code, 0) << name << ": " << script.Log;
    }
}

TEST(BatchConv, RepeatedOutputNamesAreCollisionsNotOverwrites) {
    TempDir dir;
    WriteImage(dir.File("a.png"), 8, 8, 1);
    WriteImage(dir.File("a.jpg"), 8, 8, 2);
    WriteImage(dir.File("b.png"), 8, 8, 3);
    fs::create_directories(dir.File("out"));
    TRun run(dir.File("out"), ".bmp");
    run.Run({dir.File("a.png"), dir.File("a.jpg"), dir.File("b.png")});
    ASSERT_EQ(run.Lines.size(), 3u);
    EXPECT_EQ(run.Lines[0], "a.png --> a.bmp");
    EXPECT_EQ(run.Lines[1], "a.jpg <skip>: an earlier file of this run already writes a.bmp.");
    EXPECT_EQ(run.Lines[2], "b.png --> b.bmp");
    // The output of the first file is there, not the second's, and nothing asked about it.
    EXPECT_TRUE(run.Asked.empty());
    auto written = Load(dir.File("out/a.bmp"));
    auto first = Load(dir.File("a.png"));
    EXPECT_EQ(written->GetFrameRaw(0)->Layers->Composite->Surface->GetPixel(5, 2),
              first->GetFrameRaw(0)->Layers->Composite->Surface->GetPixel(5, 2));
}

TEST(BatchConv, OverwritePolicies) {
    TempDir dir;
    const std::vector<std::string> files = WriteInputs(dir, "f", 5, 8);
    fs::create_directories(dir.File("out"));
    const std::string old = "old contents";
    auto fillOutputs = [&] {
        for (int32_t i = 0; i < 5; ++i)
            test::WriteFileBytes(dir.File("out/f" + std::to_string(i) + ".png"), old);
    };

    fillOutputs();
    TRun skip(dir.File("out"), ".png");
    skip.Answer = 's';
    skip.Run(files);
    EXPECT_EQ(skip.Asked, (std::vector<std::string>{"f0.png", "f1.png", "f2.png", "f3.png", "f4.png"}));
    ASSERT_EQ(skip.Lines.size(), 5u);
    EXPECT_EQ(skip.Lines[3], "f3.bmp <skip>");
    EXPECT_EQ(test::ReadFileBytes(dir.File("out/f3.png")), old);

    TRun overwrite(dir.File("out"), ".png");
    overwrite.Run(files);
    EXPECT_EQ(overwrite.Lines[3], "f3.bmp --> f3.png");
    EXPECT_EQ(Load(dir.File("out/f3.png"))->Count(), 1);

    // Abort at the third question: the first two are written, nothing after it, and every file after
    // them is named as not converted.
    fillOutputs();
    TRun abort(dir.File("out"), ".png");
    int32_t questions = 0;
    abort.Conv.OnOverwrite = [&](TBatchConv&, const std::string&, bool& stop, bool&) {
        stop = ++questions == 3;
    };
    abort.Conv.ThreadCount = 4;
    abort.Run(files);
    EXPECT_EQ(abort.Lines, (std::vector<std::string>{"f0.bmp --> f0.png", "f1.bmp --> f1.png",
                                                     "f2.bmp <not converted: the run was aborted>",
                                                     "f3.bmp <not converted: the run was aborted>",
                                                     "f4.bmp <not converted: the run was aborted>"}));
    EXPECT_TRUE(abort.Conv.Aborted());
    for (int32_t i = 2; i < 5; ++i)
        EXPECT_EQ(test::ReadFileBytes(dir.File("out/f" + std::to_string(i) + ".png")), old) << i;

    // Abort from the log: no file starts after it. Workers run at most the window (2 x 2 + 2 files)
    // ahead of the log; every file is logged in order, either written whole or named as not converted
    // with nothing of it in the folder.
    const std::vector<std::string> many = WriteInputs(dir, "m", 40, 8);
    fs::create_directories(dir.File("out2"));
    TRun fromLog(dir.File("out2"), ".png");
    fromLog.AbortAfterLines = 1;
    fromLog.Conv.ThreadCount = 2;
    fromLog.Run(many);
    ASSERT_EQ(fromLog.Lines.size(), 40u);
    EXPECT_EQ(fromLog.Lines.front(), "m0.bmp --> m0.png");
    int32_t written = 0;
    for (int32_t i = 0; i < 40; ++i) {
        const std::string name = "m" + std::to_string(i);
        const std::string& line = fromLog.Lines[size_t(i)];
        if (line == name + ".bmp --> " + name + ".png") {
            ++written;
            EXPECT_EQ(Load(dir.File("out2/" + name + ".png"))->Count(), 1) << name;
        } else {
            EXPECT_EQ(line, name + ".bmp <not converted: the run was aborted>");
            EXPECT_FALSE(fs::exists(dir.File("out2/" + name + ".png"))) << name;
        }
    }
    EXPECT_LE(written, 7);
    EXPECT_EQ(size_t(written), size_t(std::distance(fs::directory_iterator(dir.File("out2")),
                                                    fs::directory_iterator())));
}

TEST(BatchGif, HostileHeadersAreBoundedOrRefused) {
    TempDir dir;
    // A sub-image running past the screen's corner, and a transparent index outside every table.
    test::WriteFileBytes(dir.File("past.gif"), RawGif(4, 4, 2, 2, 4, 4, 200));
    TBatchDIBList list;
    ReadBatchGif(dir.File("past.gif"), list);
    ASSERT_EQ(list.Count(), 1);
    TBatchDIB& frame = *list.GetItem(0);
    EXPECT_EQ(frame.Width, 4);
    EXPECT_EQ(frame.Height, 4);
    EXPECT_EQ(frame.Delay, 100);
    auto colourAt = [&](int32_t x, int32_t y) {
        uint8_t r, g, b;
        frame.PixelToRGB(frame.GetPixel(x, y), r, g, b);
        return int32_t(r) | int32_t(g) << 8 | int32_t(b) << 16;
    };
    EXPECT_EQ(colourAt(2, 2), 0x0000FF); // the sub-image's pixel 0: red
    EXPECT_EQ(colourAt(3, 3), 0xFF0000); // its pixel 5 (row 1, column 1): blue

    // An index inside the table is the transparent pixel and the fill of the frames after it; its entry
    // keeps the file's colour (green), whatever the screen's background colour is.
    test::WriteFileBytes(dir.File("trans.gif"), RawGif(4, 4, 0, 0, 2, 2, 2));
    list.Clear();
    ReadBatchGif(dir.File("trans.gif"), list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.GetItem(0)->HasTransparent);
    EXPECT_EQ(list.GetItem(0)->TransGreen, 255);
    EXPECT_EQ(list.GetItem(0)->GetPixel(3, 3), 2u);

    // A screen of 0 x 0 takes its size from the frames.
    test::WriteFileBytes(dir.File("noscreen.gif"), RawGif(0, 0, 0, 0, 2, 2, -1));
    list.Clear();
    ReadBatchGif(dir.File("noscreen.gif"), list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.GetItem(0)->Width, 2);
    EXPECT_EQ(list.GetItem(0)->Height, 2);

    // A file without any image is refused, and the run goes on with the next file.
    test::WriteFileBytes(dir.File("empty.gif"), RawGif(4, 4, {}));
    list.Clear();
    EXPECT_ANY_THROW(ReadBatchGif(dir.File("empty.gif"), list));
    fs::create_directories(dir.File("out"));
    TRun run(dir.File("out"), ".png");
    run.Run({dir.File("empty.gif"), dir.File("past.gif")});
    ASSERT_EQ(run.Lines.size(), 2u);
    EXPECT_EQ(run.Lines[0].rfind("empty.gif: ", 0), 0u) << run.Lines[0];
    EXPECT_EQ(run.Lines[1], "past.gif --> past.png");
}

// The pool is sized by the processors the process may use (and the memory), never the machine's.
TEST(BatchConv, PoolFollowsTheProcessorsAllowed) {
    for (int32_t allowed : {1, 2}) {
        test::TAffinityScope scope(allowed);
        const int32_t workers = TBatchConv::DefaultThreadCount();
        EXPECT_GE(workers, 1);
        EXPECT_LE(workers, scope.Count()) << allowed;
    }
}

// The same run on one worker and on eight: the same files byte for byte and the same log, in input
// order, though the files take very different times.
TEST(BatchConv, PoolWritesWhatOneWorkerWrites) {
    TempDir dir;
    std::vector<std::string> files;
    for (int32_t i = 0; i < 24; ++i) {
        const int32_t side = i % 5 == 0 ? 300 : 16 + i;
        const char* ext = i % 3 == 0 ? ".png" : i % 3 == 1 ? ".bmp" : ".gif";
        files.push_back(dir.File("in" + std::to_string(i) + ext));
        WriteImage(files.back(), side, side / 2 + 1, i, i % 3 == 2 ? 8 : 24);
    }
    files.push_back(dir.File("in0.png")); // a collision among them
    std::map<int32_t, std::vector<std::string>> logs;
    for (int32_t threads : {1, 8}) {
        const std::string out = dir.File("out" + std::to_string(threads));
        fs::create_directories(out);
        TRun run(out, ".gif");
        run.Conv.ThreadCount = threads;
        run.Conv.Color.KeepDepth = false;
        run.Conv.Color.Depth = 8;
        run.Conv.Color.Dither = true;
        run.Conv.Resample.Mode = 3;
        run.Conv.Resample.Percent = 75;
        int32_t processed = 0;
        run.Conv.OnProcessMessages = [&](TBatchConv&, bool&) { ++processed; };
        run.Run(files);
        EXPECT_GE(processed, int32_t(files.size()));
        logs[threads] = run.Lines;
    }
    EXPECT_EQ(logs[1], logs[8]);
    ASSERT_EQ(logs[8].size(), files.size());
    for (size_t i = 0; i + 1 < files.size(); ++i)
        EXPECT_EQ(logs[8][i], "in" + std::to_string(i) + fs::path(files[i]).extension().string() + " --> in" +
                                  std::to_string(i) + ".gif");
    for (int32_t i = 0; i < 24; ++i) {
        const std::string name = "/in" + std::to_string(i) + ".gif";
        EXPECT_EQ(test::ReadFileBytes(dir.File("out1") + name), test::ReadFileBytes(dir.File("out8") + name))
            << name;
    }
}

} // namespace
} // namespace vell
