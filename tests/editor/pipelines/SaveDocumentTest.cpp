// Saving whole documents by type, directly and through script "Save": refusals that say why, every
// frame kept by the animated types, alpha kept where the format holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/AniList.h"
#include "formats/GifDocument.h"
#include "formats/GifImage.h"
#include "formats/NativeFormat.h"

namespace vell {
namespace {

using test::TempDir;
using test::TScriptRun;

constexpr int32_t SaveDocumentSide = 16;
constexpr int32_t FrameCount = 13;

int32_t SaveDocumentFrameColor(int32_t f) {
    return ((f * 0x13) & 0xFF) | (((255 - f * 17) & 0xFF) << 8) | (((f * 53) & 0xFF) << 16);
}

// Thirteen 24-bit frames, each filled with its own colour.
std::unique_ptr<TFrameList> MakeAnimation() {
    auto doc = std::make_unique<TFrameList>();
    for (int32_t f = 0; f < FrameCount; ++f) {
        TFrame* frame = doc->AddFrame(false);
        TFastLayerList& stack = *frame->Layers;
        if (f == 0) stack.SetSize(SaveDocumentSide, SaveDocumentSide, 24);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        s.FillRect(s.GetBounds(), s.ColorToPixel(SaveDocumentFrameColor(f)));
        stack.Refresh();
        frame->Delay = 50;
    }
    return doc;
}

std::unique_ptr<TFrameList> SaveDocumentLoad(const std::string& path, TSaveOption* found = nullptr) {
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
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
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

TEST(SaveDocument, SpecialAndReadOnlyTargetsAreNotReplacedUnasked) {
    TempDir dir;
    auto doc = MakeAnimation();
    TSaveOption options;
    const std::string fifo = dir.File("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(SaveDocument(*doc, fifo, {}, options), ENotRegularFile);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const std::string locked = dir.File("locked.png");
    test::WriteFileBytes(locked, "old");
    ::chmod(locked.c_str(), 0444);
    // Scripts and batch conversion have nobody to ask; a window asks, and No writes nothing.
    EXPECT_THROW(SaveDocument(*doc, locked, {}, options), ESaveReadOnly);
    std::string asked;
    TSaveDocumentParams params;
    params.ConfirmReadOnly = [&](const std::string& question) {
        asked = question;
        return false;
    };
    EXPECT_FALSE(SaveDocument(*doc, locked, {}, options, params));
    EXPECT_NE(asked.find(locked), std::string::npos) << asked;
    EXPECT_EQ(test::ReadFileBytes(locked), "old");
    // Yes replaces it, and it stays read-only.
    params.ConfirmReadOnly = [](const std::string&) { return true; };
    EXPECT_TRUE(SaveDocument(*doc, locked, {}, options, params));
    EXPECT_EQ(ColorAt(*SaveDocumentLoad(locked), 0, 1, 1), SaveDocumentFrameColor(0));
    struct stat st {};
    ASSERT_EQ(::stat(locked.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

TEST(SaveDocument, ALinkThatLeadsRoundInACircleIsRefusedAndKept) {
    TempDir dir;
    const std::string a = dir.File("a.png"), b = dir.File("b.png");
    std::filesystem::create_symlink(b, a);
    std::filesystem::create_symlink(a, b);
    auto doc = MakeAnimation();
    TSaveOption options;
    try {
        SaveDocument(*doc, a, {}, options);
        FAIL() << "the link was saved over";
    } catch (const ENotRegularFile& e) {
        EXPECT_NE(std::string(e.what()).find("circle"), std::string::npos) << e.what();
    }
    // A script says why in its log.
    TScriptRun run("New,img,2,2,24\nSave,img,\"" + b + "\"\n");
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Log.rfind("Command Error at line 2: " + b + ": ", 0), 0u) << run.Log;
    EXPECT_NE(run.Log.find("circle"), std::string::npos) << run.Log;
    EXPECT_TRUE(std::filesystem::is_symlink(a));
    EXPECT_TRUE(std::filesystem::is_symlink(b));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

// Set in the child process of the test below: the file it saves over until it is killed.
constexpr const char* KilledSaveTarget = "VELL_TEST_KILLED_SAVE_TARGET";

// An open descriptor of process pid on a file of folder other than keep: the save's new file.
bool HasNewFileOpen(pid_t pid, const std::string& folder, const std::string& keep) {
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(folder + "/", 0) == 0 && target != keep) return true;
    }
    return false;
}

TEST(SaveDocument, AKilledSaveLeavesTheOldFileWholeAndNothingElse) {
    if (const char* target = std::getenv(KilledSaveTarget)) {
        // The child: a large image of noise, slow to compress, saved over the target.
        TFrameList doc;
        TFastLayerList& stack = *doc.AddFrame(false)->Layers;
        stack.SetSize(4096, 4096, 24);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        uint32_t seed = 12345;
        for (int32_t y = 0; y < s.Height; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < s.Width * 3; ++x)
                row[x] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        }
        TSaveOption options;
        SaveDocument(doc, target, "vel", options);
        std::_Exit(0);
    }
    TempDir dir;
    const std::string target = dir.File("big.vel");
    SaveNativeToFile(*MakeAnimation(), target, 0, 0, 0);
    const std::string old = test::ReadFileBytes(target);
    const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "the file system has no anonymous files";
    ::close(probe);

    const std::string env = std::string(KilledSaveTarget) + "=" + target;
    const std::string filter = "--gtest_filter=SaveDocument.AKilledSaveLeavesTheOldFileWholeAndNothingElse";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp{const_cast<char*>(env.c_str())};
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // Killed as soon as the new file is open; a save that ends first fails the test.
    bool killed = false;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (HasNewFileOpen(child, dir.Path(), target)) {
            killed = ::kill(child, SIGKILL) == 0;
            break;
        }
        if (::waitpid(child, &status, WNOHANG) == child) {
            child = 0;
            break;
        }
    }
    if (child != 0) {
        if (!killed) ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(killed) << "the save was not caught while it wrote";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(test::ReadFileBytes(target) == old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"big.vel"});
}

// A 24-bit sprite with alpha: opaque red in the middle, a ring of alpha 200 (shows in a GIF), a ring of
// alpha 60 (does not) and clear corners.
uint8_t SpriteAlpha(int32_t x, int32_t y) {
    const int32_t ring = std::max(std::abs(2 * x - 15), std::abs(2 * y - 15)) / 4;
    const uint8_t alphas[] = {255, 255, 200, 60};
    return alphas[ring];
}

std::unique_ptr<TFrameList> MakeSprite() {
    auto doc = std::make_unique<TFrameList>();
    TFastLayerList& stack = *doc->AddFrame(false)->Layers;
    stack.SetSize(SaveDocumentSide, SaveDocumentSide, 24);
    TCustomLayer& layer = *stack.GetLayer(0);
    TDIBSurface& s = *layer.GetSurface();
    s.FillRect(s.GetBounds(), s.ColorToPixel(0x0000FF));
    layer.AddClearAlpha();
    for (int32_t y = 0; y < SaveDocumentSide; ++y)
        for (int32_t x = 0; x < SaveDocumentSide; ++x)
            s.AlphaPlane->SetPixel(x, y, SpriteAlpha(x, y));
    stack.Refresh();
    return doc;
}

TEST(SaveDocument, ASpriteWithAlphaKeepsItsTransparencyInEveryFormatThatHoldsIt) {
    TempDir dir;
    // As the window has it after opening the sprite from the native format: options Known, no alpha flag.
    SaveNativeToFile(*MakeSprite(), dir.File("sprite.vel"), 0, 0, 0);
    TSaveOption options;
    auto doc = SaveDocumentLoad(dir.File("sprite.vel"), &options);
    options.Known = true;
    for (const char* ext : {"png", "vel", "tga", "tif", "gif"}) {
        SCOPED_TRACE(ext);
        const std::string file = dir.File(std::string("out.") + ext);
        ASSERT_TRUE(SaveDocument(*doc, file, {}, options));
        // The open document is what it was.
        ASSERT_EQ(doc->GetBpp(), 24);
        TDIBSurface& kept = *doc->GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface();
        ASSERT_TRUE(kept.AlphaPlane);
        EXPECT_EQ(kept.AlphaPlane->GetPixel(0, 0), SpriteAlpha(0, 0));
        EXPECT_EQ(kept.GetPixel(0, 0), kept.ColorToPixel(0x0000FF));

        auto back = SaveDocumentLoad(file);
        ASSERT_EQ(back->Count(), 1);
        TFrame& frame = *back->GetFrameRaw(0);
        TDIBSurface& s = *frame.Layers->GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < SaveDocumentSide; ++y)
            for (int32_t x = 0; x < SaveDocumentSide; ++x) {
                const uint8_t alpha = SpriteAlpha(x, y);
                if (std::string(ext) == "gif") {
                    // One transparent colour: what is at least half covered shows, in its colour.
                    ASSERT_GE(frame.TransColor, 0);
                    ASSERT_EQ(s.GetPixel(x, y) == uint32_t(frame.TransColor), alpha < 128) << x << "," << y;
                    if (alpha >= 128) {
                        EXPECT_EQ(ColorAt(*back, 0, x, y), 0x0000FF) << x << "," << y;
                    }
                } else {
                    ASSERT_TRUE(s.AlphaPlane);
                    ASSERT_EQ(s.AlphaPlane->GetPixel(x, y), alpha) << x << "," << y;
                }
            }
    }
    // Until the user turns alpha off in the options.
    options.AlphaChosen = true;
    options.PngAlpha = false;
    ASSERT_TRUE(SaveDocument(*doc, dir.File("opaque.png"), {}, options));
    auto opaque = SaveDocumentLoad(dir.File("opaque.png"));
    TDIBSurface* plane = opaque->GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface()->AlphaPlane.get();
    EXPECT_TRUE(plane == nullptr || plane->GetPixel(0, 0) == 255u);
}

TEST(SaveDocument, GifFramesThatShareAPictureAreMadeOnceButOneAlphaApartStaysApart) {
    TempDir dir;
    // Three steps of one sprite, as the cursor reader shares them; step 1 then loses cover at one pixel.
    auto sprite = MakeSprite();
    for (int32_t i = 0; i < 2; ++i)
        sprite->AddFrame(false)->Assign(*sprite->GetFrameRaw(0));
    SaveToAni(*sprite, dir.File("steps.ani"), true, TPoint{0, 0});
    TFrameList doc;
    bool icoAlpha = false;
    TPoint hotSpot{};
    LoadFromAni(doc, dir.File("steps.ani"), icoAlpha, hotSpot, {});
    ASSERT_EQ(doc.Count(), 3);
    const auto layer = [&doc](int32_t f) -> TDIBSurface& {
        return *doc.GetFrameRaw(f)->Layers->GetLayer(0)->GetSurface();
    };
    ASSERT_EQ(&layer(2).Image(), &layer(0).Image());
    ASSERT_TRUE(layer(1).AlphaPlane);
    ASSERT_EQ(SpriteAlpha(8, 8), 255);
    layer(1).AlphaPlane->SetPixel(8, 8, 60);
    doc.GetFrameRaw(1)->Layers->Refresh();

    TSaveOption options;
    options.Known = true;
    ASSERT_TRUE(SaveDocument(doc, dir.File("steps.gif"), {}, options));
    TGIFImage gif;
    gif.LoadFromFile(dir.File("steps.gif"));
    ASSERT_EQ(gif.Images.Count(), 3);
    for (int32_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        TGIFSubImage& frame = *gif.Images.Items(f);
        ASSERT_NE(frame.GraphicControlExtension, nullptr);
        ASSERT_TRUE(frame.GraphicControlExtension->HasTransparency());
        const uint8_t clear = frame.GraphicControlExtension->GetTransparentIndex();
        EXPECT_EQ(frame.GetPixelIndex(0, 0), clear);
        EXPECT_EQ(frame.GetPixelIndex(8, 8) == clear, f == 1);
        EXPECT_NE(frame.GetPixelIndex(7, 8), clear);
    }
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
                   "\"\nSave,v,v.gif\nSave,v,v.ani\nSave,v,v.avi\nSave,v,v.vel\nSave,v,v.png\n"
                   "Load,a,v.ani\nSave,a,a.gif\nLoad,i,v.avi\nSave,i,i.gif\n");
    ASSERT_EQ(run.Code, 0) << run.Log;
    const struct {
        const char* Name;
        int32_t Frames;
    } cases[] = {{"g.gif", FrameCount}, {"v.gif", FrameCount}, {"v.ani", FrameCount}, {"v.avi", FrameCount},
                 {"v.vel", FrameCount}, {"v.png", 1},          {"a.gif", FrameCount}, {"i.gif", FrameCount}};
    for (const auto& c : cases) {
        TSaveOption found;
        auto back = SaveDocumentLoad(run.Dir.File(c.Name), &found);
        ASSERT_EQ(back->Count(), c.Frames) << c.Name;
        for (int32_t f = 0; f < c.Frames; ++f)
            EXPECT_EQ(ColorAt(*back, f, SaveDocumentSide / 2, SaveDocumentSide / 2), SaveDocumentFrameColor(f)) << c.Name << " frame " << f;
        // The loop of the GIF that was read is the loop of the GIF written; a file that says nothing of
        // looping (native, ANI, AVI) gives a GIF that loops endlessly, as the editor and batch write it.
        if (const std::string name = c.Name; name.ends_with(".gif")) {
            EXPECT_TRUE(found.GifLoop) << name;
            EXPECT_EQ(found.GifLoopCount, name == "g.gif" ? 3 : 0) << name;
        }
    }
}

TEST(ScriptSave, AlphaIsKeptWhereTheFormatHoldsIt) {
    for (const char* ext : {"png", "tga", "tif", "ico"}) {
        // Written once from a layer with alpha, then read and written again.
        TScriptRun run(std::string("New,a,16,16,24\nFill,a,0x0000FF\nFillAlpha,a,128\nSave,a,a.") + ext +
                       "\nLoad,b,a." + ext + "\nSave,b,b." + ext + "\n");
        ASSERT_EQ(run.Code, 0) << ext << ": " << run.Log;
        auto back = SaveDocumentLoad(run.Dir.File(std::string("b.") + ext));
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
