// GIFs whose frames are small rectangles over the screen (a sprite moving over a still picture), opened
// and saved again plainly, as a script and the window save them: a frame the document still holds as its
// file gave it is written as that rectangle, so the file stays about the source's size, and every frame a
// player shows stays as it was; a frame edited (its pixels, disposal, delay or palette), or one after it,
// plays as the document holds it, as if every frame were written whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../formats/GifHeldSupport.h"
#include "../../formats/GifTestSupport.h"
#include "ScriptTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifImage.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::FitsTable;
using test::PixelsApart;
using test::TempDir;

test::TPlayed LoadAndPlay(const std::string& file, TGIFImage& gif) {
    gif.LoadFromFile(file);
    return test::Play(gif);
}

// Frames of the file smaller than its screen.
int32_t SmallFrames(TGIFImage& gif) {
    int32_t n = 0;
    for (int32_t i = 0; i < gif.Images.Count(); ++i)
        n += gif.Images.Items(i)->Width * gif.Images.Items(i)->Height < gif.Header.Width * gif.Header.Height;
    return n;
}

void ExpectPlaysAs(const test::TPlayed& expected, const test::TPlayed& played, bool onlyFitting = false) {
    ASSERT_EQ(played.Screens.size(), expected.Screens.size());
    EXPECT_EQ(played.Delays, expected.Delays);
    for (size_t i = 0; i < expected.Screens.size(); ++i)
        if (!onlyFitting || FitsTable(expected.Screens[i])) {
            EXPECT_EQ(PixelsApart(expected.Screens[i], played.Screens[i]), 0u) << "frame " << i;
        }
}

// A still picture of 200 entries of a 256-colour global table over the whole screen, then an 8 x 8 sprite
// moving over it, frame by frame: every third sprite with a transparent index, every seventh with a
// table of its own. Every colour is one of the picture's, so that every frame the document holds fits a
// table with a transparent entry to spare.
std::vector<uint8_t> LongSpriteAnimation(int32_t width, int32_t height, int32_t frames) {
    TGIFImage gif;
    gif.Header.Width = uint16_t(width);
    gif.Header.Height = uint16_t(height);
    for (int32_t c = 0; c < 256; ++c)
        gif.Header.ColorMap.AppendColor(c * 0x010101);
    std::vector<uint8_t> picture(size_t(width) * size_t(height));
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t((i % size_t(width) * 2 + i / size_t(width)) % 200);
    test::AddControl(test::AddRawFrame(gif, 0, 0, width, height, picture), 1, -1, 4);
    for (int32_t i = 1; i < frames; ++i) {
        const bool own = i % 7 == 0;
        const std::vector<uint8_t> sprite = test::Ramp(64, own ? 4 : 200, i);
        std::vector<int32_t> table;
        for (int32_t k = 0; own && k < 4; ++k)
            table.push_back((k * 50 + i % 50) * 0x010101);
        test::AddControl(
            test::AddRawFrame(gif, (i * 3) % (width - 7), (i * 5) % (height - 7), 8, 8, sprite, table), 1,
            i % 3 == 0 ? sprite[9] : -1, uint16_t(2 + i % 5));
    }
    return test::SaveBytes(gif);
}

TEST(GifFrameRectsResave, ALongSpriteAnimationSavedByAScriptKeepsItsSizeAndPlaysAsBefore) {
    const std::vector<uint8_t> source = LongSpriteAnimation(96, 64, 600);
    test::TScriptRun run("Load,a,in.gif\nSave,a,out.gif\n", [&](const TempDir& dir) {
        test::WriteFileBytes(dir.File("in.gif"), std::string(source.begin(), source.end()));
    });
    ASSERT_EQ(run.Code, 0) << run.Log;
    const std::string out = run.Dir.File("out.gif");
    // Written whole, each frame would take about 2.5 KB: 1.5 MB in all.
    EXPECT_LE(std::filesystem::file_size(out), source.size() + source.size() / 20);
    TGIFImage in, saved;
    ExpectPlaysAs(LoadAndPlay(run.Dir.File("in.gif"), in), LoadAndPlay(out, saved));
    EXPECT_EQ(SmallFrames(saved), 599);
}

// Random animations of frames of any size over small screens: at the edges, partly or wholly off the
// screen, global and local tables of 1 to 256 entries, transparent indexes, every disposal, and frames of
// the whole screen among them.
class TSpriteGif : public test::TRandomDraws {
public:
    explicit TSpriteGif(uint32_t seed) : TRandomDraws(seed) {}

    void Make(TGIFImage& gif, std::string& description) {
        const int32_t w = Between(1, 40), h = Between(1, 40);
        gif.Header.Width = uint16_t(w);
        gif.Header.Height = uint16_t(h);
        const bool global = Chance(80);
        if (global) Table(gif.Header.ColorMap);
        const int32_t frames = Between(2, 30);
        std::ostringstream d;
        d << w << "x" << h << (global ? " global" : "") << ":";
        for (int32_t i = 0; i < frames; ++i) {
            auto frame = std::make_unique<TGIFSubImage>(&gif);
            TGIFSubImage& f = *frame;
            const bool whole = Chance(i == 0 ? 60 : 10);
            f.Width = uint16_t(whole ? w : Between(1, w));
            f.Height = uint16_t(whole ? h : Between(1, h));
            const auto place = [&](int32_t side, int32_t size) {
                switch (Between(0, 5)) {
                case 0:
                    return 0;
                case 1:
                    return side - size;
                case 2:
                    return side - size / 2; // partly off
                case 3:
                    return Chance(20) ? side + Between(0, 3) : 0; // off the screen
                default:
                    return Between(0, side - size);
                }
            };
            if (!whole) {
                f.Left = uint16_t(place(w, f.Width));
                f.Top = uint16_t(place(h, f.Height));
            }
            if (!global || Chance(30)) Table(f.ColorMap);
            const int32_t colors = f.ColorMap.Count > 0 ? f.ColorMap.Count : gif.Header.ColorMap.Count;
            f.Data.resize(size_t(f.Width) * f.Height);
            const int32_t used = Chance(50) ? colors : Between(1, std::min(colors, 4));
            const int32_t first = Between(0, colors - used);
            for (size_t p = 0; p < f.Data.size(); ++p)
                f.Data[p] = p > 0 && Chance(40) ? f.Data[p - 1] : uint8_t(first + Between(0, used - 1));
            f.SetInterlacedFlag(Chance(15));
            auto control = std::make_unique<TGIFGraphicControlExtension>(&f);
            control->SetDisposalMethod(uint8_t(Between(0, 3)));
            control->SetDelayTime(uint16_t(Between(0, 12)));
            int32_t key = -1;
            if (Chance(50)) {
                key = Between(0, colors - 1);
                control->SetHasTransparency(true);
                control->TransparentIndex = uint8_t(key);
                for (uint8_t& p : f.Data)
                    if (Chance(30)) p = uint8_t(key);
            }
            d << " [" << f.Left << "," << f.Top << " " << f.Width << "x" << f.Height << " c" << colors
              << (f.ColorMap.Count > 0 ? "L" : "G") << " d" << int32_t(control->GetDisposalMethod()) << " t"
              << key << "]";
            f.Extensions.AddItem(std::move(control));
            gif.AddFrame(std::move(frame));
        }
        description = d.str();
    }

private:
    void Table(TGIFColorMap& map) {
        const int32_t count = Chance(30) ? Between(1, 4) : Chance(50) ? Between(5, 64) : Between(65, 256);
        for (int32_t i = 0; i < count; ++i)
            map.AppendColor(Chance(20) ? (Chance(50) ? 0 : 0xFFFFFF) : Between(0, 0xFFFFFF));
    }

};

// Saves doc plainly to file as the window saves it.
void SavePlain(TFrameList& doc, const std::string& file) {
    TSaveOption options;
    options.Known = true;
    options.GifOptimized = false;
    ASSERT_TRUE(SaveDocument(doc, file, "gif", options, TSaveDocumentParams{}));
}

// One edit of frame f as the window's commands make it: a pixel, the disposal, the delay or a palette entry.
std::string Edit(TFrameList& doc, int32_t f, int32_t kind, TSpriteGif& random) {
    TFrame& frame = *doc.GetFrameRaw(f);
    TFastLayerList& stack = *frame.Layers;
    TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
    const int32_t x = random.Between(0, s.Width - 1), y = random.Between(0, s.Height - 1);
    const uint32_t pixel = s.GetPixel(x, y);
    std::ostringstream d;
    d << "frame " << f << ": ";
    switch (kind) {
    case 0: {
        const uint32_t other = (pixel + 1 + uint32_t(random.Between(0, 2))) % (1u << doc.GetBpp());
        s.SetPixel(x, y, other);
        stack.Invalidate();
        stack.Refresh();
        d << "pixel " << x << "," << y << " " << pixel << " -> " << other;
        break;
    }
    case 1:
        frame.Disposal = uint8_t((frame.Disposal + random.Between(1, 3)) % 4);
        d << "disposal " << int32_t(frame.Disposal);
        break;
    case 2:
        frame.Delay += 30;
        d << "delay";
        break;
    default:
        stack.SetPaletteEntry(int32_t(pixel), stack.GetPaletteEntry(int32_t(pixel)) ^ 0x204060);
        stack.Invalidate();
        stack.Refresh();
        d << "palette entry " << pixel;
        break;
    }
    return d.str();
}

TEST(GifFrameRectsResave, RandomSpritesPlayAsBeforeAndAfterAnEditInTheirOwnRectangles) {
    TempDir dir;
    const std::string in = dir.File("in.gif"), plain = dir.File("plain.gif"), edited = dir.File("edited.gif");
    TSpriteGif random(7);
    int32_t sourceSmall = 0, writtenSmall = 0, failing = 0, failed = 0;
    for (int32_t n = 0; n < 300 && failing < 8; ++n) {
        std::string description;
        {
            TGIFImage gif;
            random.Make(gif, description);
            const std::vector<uint8_t> bytes = test::SaveBytes(gif);
            test::WriteFileBytes(in, std::string(bytes.begin(), bytes.end()));
        }
        SCOPED_TRACE("animation " + std::to_string(n) + ": " + description);
        TGIFImage source;
        const test::TPlayed shown = LoadAndPlay(in, source);
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(in, options, {}, true);
        ASSERT_EQ(doc.Count(), source.Images.Count());
        SavePlain(doc, plain);
        TGIFImage saved;
        // Every frame that fits a table as the source plays it, transparent pixels included.
        ExpectPlaysAs(shown, LoadAndPlay(plain, saved), true);
        if (doc.GetBpp() <= 8) {
            sourceSmall += SmallFrames(source);
            writtenSmall += SmallFrames(saved);
        }

        // One frame edited: the file plays as the document's whole frames would.
        const int32_t f = random.Between(0, doc.Count() - 1);
        SCOPED_TRACE(Edit(doc, f, n % 4, random));
        SavePlain(doc, edited);
        if (doc.GetBpp() <= 8) {
            TGIFImage again;
            ExpectPlaysAs(test::Held(doc), LoadAndPlay(edited, again));
        }
        const int32_t failures =
            ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        failing += failures > failed ? 1 : 0;
        failed = failures;
    }
    // Frames the files gave smaller than the screen are written so but where clearing a rectangle leaves
    // other pixels than clearing the whole screen (a disposal of 2, one in four here, over a screen with more
    // on it, and the frames after one that had to be written whole).
    EXPECT_GT(writtenSmall, sourceSmall / 3) << writtenSmall << " of " << sourceSmall;
}

} // namespace
} // namespace vell
