// Random valid animations, and files as other programs write them, opened and saved again as GIF, plain
// and optimised, as the window and the scripts save them: every frame a player shows (transparent pixels
// included: the screen starts transparent, disposal 2 clears a frame's rectangle to transparent, 3 restores
// what lay under it), and for how long, stays as it was, and the optimised file is never the larger one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../formats/GifTestSupport.h"
#include "../../formats/GifHeldSupport.h"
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

using test::TempDir;

// What a player shows, frame by frame (pixels as red, green, blue, alpha), each frame's delay
// (hundredths), the loop count (-1 without a loop block).
struct TResaveShown {
    test::TPlayed Played;
    int32_t Loops = -1;
};

TResaveShown Shown(const std::string& file) {
    TGIFImage gif;
    gif.LoadFromFile(file);
    TResaveShown shown;
    shown.Played = test::Play(gif);
    for (int32_t i = 0; i < gif.Images.Count(); ++i) {
        // A transparent index names an entry of the frame's table.
        if (const TGIFGraphicControlExtension* control = gif.Images.Items(i)->GraphicControlExtension;
            control != nullptr && control->HasTransparency()) {
            EXPECT_LT(int32_t(control->TransparentIndex), gif.Images.Items(i)->ActiveColorMap().Count)
                << file << " frame " << i;
        }
        for (int32_t e = 0; e < gif.Images.Items(i)->Extensions.Count(); ++e)
            if (auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(gif.Images.Items(i)->Extensions.Items(e)))
                shown.Loops = loop->LoopCount;
    }
    return shown;
}

using test::FitsTable;
using test::PixelsApart;
using test::SamePixel;
using test::TChangeOfPicture;
using test::FirstDifference;
using test::Timeline;
using test::TTimeline;

class TRandomGif : public test::TRandomDraws {
public:
    // producers: also the kinds of file other programs write (video converters' full tables over the
    // frame before, first frames smaller than the screen), which change the sequence made.
    TRandomGif(uint32_t seed, bool producers) : TRandomDraws(seed), FProducers(producers) {}

    // A mosaic of 32 to 64 pixels a side: parts of more colours than a table holds together, drawn at
    // different places, then frames that draw small patches, draw the frame before again with a patch
    // far from it and restore or clear it all, repeat the frame before for another time, or add a part;
    // every disposal, delays 0-3 often. What it holds is written to description.
    void MakeMosaic(TGIFImage& gif, std::string& description) {
        const int32_t w = Between(32, 64), h = Between(32, 64);
        gif.Header.Width = uint16_t(w);
        gif.Header.Height = uint16_t(h);
        std::ostringstream d;
        d << w << "x" << h << " mosaic:";
        const int32_t parts = Between(2, 3), frames = parts + Between(2, 5);
        for (int32_t i = 0; i < frames; ++i) {
            const int32_t kind = i < parts ? 0 : Between(0, 9);
            auto frame = std::make_unique<TGIFSubImage>(&gif);
            TGIFSubImage& f = *frame;
            const TGIFSubImage* last =
                gif.Images.Count() > 0 ? gif.Images.Items(gif.Images.Count() - 1) : nullptr;
            int32_t key = -1, disposal = i < parts ? Between(0, 1) : Between(0, 3);
            if (kind >= 8) {
                // The frame before again, for a time of its own.
                f.AssignFrame(last);
                d << " again";
            } else if (kind >= 5) {
                // The frame before drawn again within a larger rectangle, with a patch of a new colour
                // apart from it; restored or cleared after.
                f.Width = uint16_t(Between(last->Width, w));
                f.Height = uint16_t(Between(last->Height, h));
                f.Left = uint16_t(Between(std::max(0, last->Left + last->Width - f.Width),
                                          std::min<int32_t>(last->Left, w - f.Width)));
                f.Top = uint16_t(Between(std::max(0, last->Top + last->Height - f.Height),
                                         std::min<int32_t>(last->Top, h - f.Height)));
                f.ColorMap.Assign(last->ColorMap);
                if (f.ColorMap.Count > 254) continue;
                key = f.ColorMap.AppendColor(0);
                const int32_t patch = f.ColorMap.AppendColor(Between(0, 0xFFFFFF));
                f.Data.assign(size_t(f.Width) * f.Height, uint8_t(key));
                for (int32_t y = 0; y < last->Height; ++y)
                    for (int32_t x = 0; x < last->Width; ++x) {
                        const uint8_t p = last->Data[size_t(y) * last->Width + size_t(x)];
                        f.Data[size_t(last->Top - f.Top + y) * f.Width + size_t(last->Left - f.Left + x)] =
                            p == last->TransparentIndex() ? uint8_t(key) : p;
                    }
                f.Data[size_t(Between(0, f.Height - 1)) * f.Width + size_t(Between(0, f.Width - 1))] =
                    uint8_t(patch);
                disposal = Between(2, 3);
                d << " again+patch";
            } else {
                // A part of 100 to 256 colours over a rectangle of 256 pixels or more, or a patch.
                const bool part = kind == 0 || kind >= 3;
                f.Width = uint16_t(part ? Between(16, w) : Between(1, 4));
                f.Height = uint16_t(part ? Between(16, h) : Between(1, 4));
                f.Left = uint16_t(Between(0, w - f.Width));
                f.Top = uint16_t(Between(0, h - f.Height));
                const int32_t colors = part ? Between(100, 256) : Between(1, 4);
                for (int32_t c = 0; c < colors; ++c)
                    f.ColorMap.AppendColor(Between(0, 0xFFFFFF));
                f.Data.resize(size_t(f.Width) * f.Height);
                for (size_t p = 0; p < f.Data.size(); ++p)
                    f.Data[p] = uint8_t(p % size_t(colors));
                std::shuffle(f.Data.begin(), f.Data.end(), FRandom);
                if (i >= parts && Chance(50)) key = Between(0, colors - 1);
            }
            if (kind < 8) {
                auto control = std::make_unique<TGIFGraphicControlExtension>(&f);
                control->SetDisposalMethod(uint8_t(disposal));
                if (key >= 0) {
                    control->SetHasTransparency(true);
                    control->TransparentIndex = uint8_t(key);
                }
                f.Extensions.AddItem(std::move(control));
            }
            f.GraphicControlExtension->SetDelayTime(uint16_t(Chance(40) ? Between(0, 3) : Between(4, 300)));
            d << " [" << f.Left << "," << f.Top << " " << f.Width << "x" << f.Height << " c"
              << f.ColorMap.Count << " d" << int32_t(f.GraphicControlExtension->GetDisposalMethod()) << " t"
              << f.TransparentIndex() << " " << f.GraphicControlExtension->GetDelayTime() << "cs]";
            gif.AddFrame(std::move(frame));
        }
        description = d.str();
    }

    // A valid animation of 1 to 64 pixels a side; what it holds is written to description.
    void Make(TGIFImage& gif, std::string& description) {
        const int32_t w = Between(1, 64), h = Between(1, 64);
        gif.Header.Width = uint16_t(w);
        gif.Header.Height = uint16_t(h);
        const bool global = Chance(60);
        if (global) Table(gif.Header.ColorMap);
        const int32_t frames = Between(1, 7);
        // As video converters write them: every frame a full table of its own, the frames after the first
        // drawn over the one before, often with a transparent entry for what does not change.
        const bool video = FProducers && w * h >= 512 && Chance(15);
        // A first frame that leaves part of the screen uncovered.
        const bool smallFirst = FProducers && (w > 1 || h > 1) && Chance(25);
        // As PIL writes them with disposal=2: whole frames, each restored to the background, the next
        // covering it.
        const bool cleared = !video && !smallFirst && Chance(15);
        std::ostringstream d;
        d << w << "x" << h << (global ? " global" : "") << (video ? " video" : "")
          << (cleared ? " cleared" : "") << ":";
        for (int32_t i = 0; i < frames; ++i) {
            if (i > 0 && Chance(20)) {
                // The frame before, again (a copy, its extensions too).
                auto copy = std::make_unique<TGIFSubImage>(&gif);
                copy->AssignFrame(gif.Images.Items(i - 1));
                gif.AddFrame(std::move(copy));
                d << " again";
                continue;
            }
            auto frame = std::make_unique<TGIFSubImage>(&gif);
            TGIFSubImage& f = *frame;
            const bool whole = video ? i == 0 : cleared || (Chance(40) && !(i == 0 && smallFirst));
            f.Width = uint16_t(whole ? w : Between(1, w));
            f.Height = uint16_t(whole ? h : Between(1, h));
            if (i == 0 && smallFirst && f.Width == w && f.Height == h) {
                if (w > 1)
                    f.Width = uint16_t(w - 1);
                else
                    f.Height = uint16_t(h - 1);
            }
            f.Left = uint16_t(Between(0, w - f.Width));
            f.Top = uint16_t(Between(0, h - f.Height));
            if (video || !global || Chance(40))
                Table(f.ColorMap, video || (f.Width * f.Height >= 256 && Chance(30)));
            const int32_t colors = f.ColorMap.Count > 0 ? f.ColorMap.Count : gif.Header.ColorMap.Count;
            f.Data.resize(size_t(f.Width) * f.Height);
            // Runs of one index, or noise, or a few indexes only; or, as video makes them, every entry of
            // a table of 256 different colours.
            const bool everyEntry = f.ColorMap.Count == 256 && f.Data.size() >= 256 && (video || Chance(70));
            if (everyEntry) {
                for (int32_t c = 0; c < 256; ++c)
                    f.ColorMap.Entries[size_t(c)] = {uint8_t(Between(0, 255)), uint8_t(c),
                                                     uint8_t(Between(0, 255))};
                for (size_t p = 0; p < f.Data.size(); ++p)
                    f.Data[p] = uint8_t(p < 256 ? p : size_t(Between(0, 255)));
                std::shuffle(f.Data.begin(), f.Data.end(), FRandom);
            }
            const int32_t used = Chance(50) ? colors : Between(1, std::min(colors, 4));
            const int32_t first = Between(0, colors - used);
            for (size_t p = 0; p < f.Data.size() && !everyEntry; ++p)
                f.Data[p] = p > 0 && Chance(30) ? f.Data[p - 1] : uint8_t(first + Between(0, used - 1));
            f.SetInterlacedFlag(Chance(20));
            if (i == 0 && Chance(70)) {
                auto loop = std::make_unique<TGIFAppExtNSLoop>(&f);
                loop->LoopCount = uint16_t(Chance(50) ? 0 : Between(1, 65535));
                f.Extensions.AddItem(std::move(loop));
            }
            auto control = std::make_unique<TGIFGraphicControlExtension>(&f);
            control->SetDisposalMethod(uint8_t(cleared ? 2 : video && Chance(80) ? 1 : Between(0, 3)));
            // Delays below 4 hundredths often: browsers show 0 and 1 as 10, and a frame that clears after
            // a short one has no time to share.
            const int32_t delay = Chance(10)   ? Between(40000, 65535)
                                  : Chance(30) ? Between(0, 3)
                                               : Between(4, 300);
            control->SetDelayTime(uint16_t(delay));
            int32_t key = -1;
            if (Chance(50)) {
                key = Between(0, colors - 1);
                control->SetHasTransparency(true);
                control->TransparentIndex = uint8_t(key);
                for (uint8_t& p : f.Data)
                    if (Chance(25)) p = uint8_t(key);
            }
            d << " [" << f.Left << "," << f.Top << " " << f.Width << "x" << f.Height << " c" << colors
              << (f.ColorMap.Count > 0 ? "L" : "G") << " d" << int32_t(control->GetDisposalMethod()) << " t"
              << key << " " << delay << "cs]";
            f.Extensions.AddItem(std::move(control));
            gif.AddFrame(std::move(frame));
        }
        description = d.str();
    }

private:
    // 1 to 256 colours, some of them repeated (a transparent entry often has the colour of a drawn one).
    void Table(TGIFColorMap& map, bool full = false) {
        const int32_t count = full         ? 256
                              : Chance(30) ? Between(1, 4)
                              : Chance(50) ? Between(5, 64)
                                           : Between(65, 256);
        static const int32_t Pool[] = {0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x808080};
        for (int32_t i = 0; i < count; ++i)
            map.AppendColor(Chance(25) ? Pool[Between(0, 5)] : Between(0, 0xFFFFFF));
    }

    bool FProducers;
};

// Writes each animation to in and calls check with it: 200 random ones, with producers first the
// producers' kinds of file, among the random ones theirs too, and 100 mosaics after them; a few animations
// that fail say enough.
void ForEachAnimation(const std::string& in, bool producers, const std::function<void()>& check) {
    const auto write = [&in](TGIFImage& gif) {
        TMemoryStream out;
        gif.SaveToStream(out);
        test::WriteFileBytes(in, std::string(out.Data().begin(), out.Data().end()));
    };
    for (const test::TProducerCase& c :
         producers ? test::ProducerCases() : std::vector<test::TProducerCase>{}) {
        TGIFImage gif;
        c.Make(gif);
        write(gif);
        SCOPED_TRACE(c.Name);
        check();
    }
    TRandomGif random(90, producers), mosaics(91, producers);
    int32_t failing = 0, failed = 0;
    // With producers, 100 mosaics after the 200.
    for (int32_t n = 0; n < (producers ? 300 : 200) && failing < 10; ++n) {
        std::string description;
        {
            TGIFImage gif;
            if (n < 200)
                random.Make(gif, description);
            else
                mosaics.MakeMosaic(gif, description);
            write(gif);
        }
        SCOPED_TRACE("animation " + std::to_string(n) + ": " + description);
        check();
        const int32_t failures =
            ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        failing += failures > failed ? 1 : 0;
        failed = failures;
    }
}

// The document opened from in as the window opens it, saved to each of outs (plain, then optimised) as
// the window saves it; false (the failure reported) when a save fails.
bool OpenAndSave(TFrameList& doc, const std::string& in, const std::vector<std::string>& outs) {
    TSaveOption options;
    doc.LoadFromFile(in, options, {}, true);
    options.Known = true;
    for (size_t k = 0; k < outs.size(); ++k) {
        options.GifOptimized = k > 0;
        try {
            if (!SaveDocument(doc, outs[k], "gif", options, TSaveDocumentParams{})) {
                ADD_FAILURE() << (k > 0 ? "optimised" : "plain") << " save refused";
                return false;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << (k > 0 ? "optimised" : "plain") << " save failed: " << e.what();
            return false;
        }
    }
    return true;
}

TEST(GifRandomResave, PlainSavePlaysAsTheSourceTransparentPixelsIncluded) {
    TempDir dir;
    const std::string in = dir.File("in.gif"), plain = dir.File("plain.gif");
    ForEachAnimation(in, true, [&] {
        const TResaveShown source = Shown(in);
        const size_t frames = source.Played.Screens.size();
        TFrameList doc;
        if (!OpenAndSave(doc, in, {plain})) return;
        ASSERT_EQ(size_t(doc.Count()), frames);
        const TResaveShown p = Shown(plain);
        // The source's frames, each picture exact wherever it fits a table, transparent pixels
        // included, with the source's delays and loop count.
        ASSERT_EQ(p.Played.Screens.size(), frames);
        for (size_t i = 0; i < frames; ++i)
            if (FitsTable(source.Played.Screens[i])) {
                EXPECT_EQ(PixelsApart(source.Played.Screens[i], p.Played.Screens[i]), 0u)
                    << "plain frame " << i;
            }
        if (frames > 1) {
            EXPECT_EQ(p.Played.Delays, source.Played.Delays);
            EXPECT_EQ(p.Loops, source.Loops);
        }
    });
}

// Opens in, saves it plain and optimised, and checks the optimised file against the source.
void CheckOptimisedResave(const std::string& in, const std::string& plain, const std::string& optimised) {
    const TResaveShown source = Shown(in);
    const size_t frames = source.Played.Screens.size();
    TFrameList doc;
    if (!OpenAndSave(doc, in, {plain, optimised})) return;
    const TResaveShown o = Shown(optimised);
    if (frames > 1) {
        EXPECT_EQ(o.Loops, source.Loops);
    }
    bool everyFits = true;
    for (const std::vector<uint8_t>& screen : source.Played.Screens)
        everyFits = everyFits && FitsTable(screen);
    const TTimeline optimisedTimeline = Timeline(o.Played);
    if (everyFits) {
        // Picture for picture and time for time as the source, transparent pixels included, and no
        // larger than the plain file.
        const TTimeline sourceTimeline = Timeline(source.Played);
        if (frames > 1)
            EXPECT_TRUE(optimisedTimeline == sourceTimeline)
                << FirstDifference(sourceTimeline, optimisedTimeline);
        else
            EXPECT_EQ(o.Played.Screens, source.Played.Screens);
        EXPECT_LE(std::filesystem::file_size(optimised), std::filesystem::file_size(plain));
    } else {
        // Pictures that fit no table whole: the optimised file still shows every one as the document
        // holds it, by its changes, as a file of its whole frames would show them. One that fits a table is
        // exact; one whose change from the picture before fits a table shows that change exactly and
        // everywhere else what the file showed before (where that was reduced, it may stay so) or the
        // exact colour, also where the frame before must be cleared over more than the change; but after
        // a picture shown for under 4 hundredths, which leaves no time for a frame of its own that
        // clears, only its change is sure to be exact.
        const TTimeline held = Timeline(test::Held(doc));
        ASSERT_EQ(optimisedTimeline.Screens.size(), held.Screens.size());
        for (size_t i = 0; i < held.Screens.size(); ++i) {
            const std::vector<uint8_t>& want = held.Screens[i];
            const std::vector<uint8_t>& got = optimisedTimeline.Screens[i];
            if (FitsTable(want)) {
                EXPECT_EQ(PixelsApart(want, got), 0u) << "optimised picture " << i;
                continue;
            }
            if (i == 0) continue;
            const TChangeOfPicture change(held.Screens[i - 1], want);
            if (!change.FitsTable) continue;
            size_t apart = 0, unchangedApart = 0;
            for (size_t k = 0; k + 3 < want.size(); k += 4) {
                if (SamePixel(want, got, k)) continue;
                if (change.Changed[k / 4])
                    ++apart;
                else if (!SamePixel(optimisedTimeline.Screens[i - 1], got, k))
                    ++unchangedApart;
            }
            EXPECT_EQ(apart, 0u) << "optimised picture " << i << ": pixels its change shows";
            if (!change.Clears || held.Delays[i - 1] >= 4) {
                EXPECT_EQ(unchangedApart, 0u) << "optimised picture " << i << ": pixels it does not change";
            }
        }
        if (frames > 1) {
            EXPECT_EQ(optimisedTimeline.Delays, held.Delays);
        }
    }
}

TEST(GifRandomResave, OptimisedSavePlaysAsTheSourceAndIsNeverLarger) {
    TempDir dir;
    const std::string in = dir.File("in.gif"), plain = dir.File("plain.gif"), optimised = dir.File("opt.gif");
    ForEachAnimation(in, false, [&] { CheckOptimisedResave(in, plain, optimised); });
}

// The producers' kinds of file, saved optimised.
TEST(GifRandomResave, OptimisedSaveOfProducersKindsPlaysAsTheSource) {
    TempDir dir;
    const std::string in = dir.File("in.gif"), plain = dir.File("plain.gif"), optimised = dir.File("opt.gif");
    ForEachAnimation(in, true, [&] { CheckOptimisedResave(in, plain, optimised); });
}

// A full table whose frame must be cleared, with more than its own rectangle, after 2 hundredths (no time
// for a frame of its own that clears): that frame alone may lose a colour; the pictures before and after it,
// one of more colours than a table holds whose change fits one, stay exact.
TEST(GifRandomResave, AFullTableClearedAfterAShortTimeRecoloursThatFrameAlone) {
    constexpr int32_t W = 32, H = 16;
    constexpr uint32_t Key = 0x010203;
    const auto colour = [](int32_t set, int32_t i) {
        return uint32_t(set * 60) << 16 | uint32_t(i) << 8 | 0x80;
    };
    // Each frame: what it draws where (a set of colours, or the key), its disposal and delay (ms).
    const struct {
        std::function<uint32_t(int32_t x, int32_t y)> Pixel;
        int32_t Disposal, Delay;
    } frames[] = {
        {[&](int32_t x, int32_t y) { return x < 16 ? colour(1, (y * 16 + x) % 200) : Key; }, 1, 100},
        {[&](int32_t x, int32_t y) { return x < 16 ? Key : colour(2, y * 16 + x - 16); }, 2, 20},
        {[&](int32_t x, int32_t y) { return x < 16 && y > 0 ? colour(1, (y * 16 + x) % 200) : Key; }, 1, 100},
        // The picture before drawn again beside 100 new colours: 300 in all.
        {[&](int32_t x, int32_t y) {
             return x >= 16 ? colour(3, (y * 16 + x) % 100) : y > 0 ? colour(1, (y * 16 + x) % 200) : Key;
         },
         1, 100},
    };
    TFrameList doc;
    for (const auto& f : frames) {
        TFrame* frame = doc.AddFrame(false);
        if (doc.Count() == 1) frame->Layers->SetSize(W, H, 24);
        TDIBSurface& s = *frame->Layers->GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                s.SetPixel(x, y, f.Pixel(x, y));
        frame->Layers->Invalidate();
        frame->Layers->Refresh();
        frame->TransColor = int32_t(Key);
        frame->Disposal = f.Disposal;
        frame->Delay = f.Delay;
    }
    const TTimeline held = Timeline(test::Held(doc));
    ASSERT_EQ(held.Screens.size(), 4u);
    ASSERT_FALSE(FitsTable(held.Screens[3]));
    TempDir dir;
    TSaveOption options;
    options.Known = true;
    options.GifOptimized = true;
    ASSERT_TRUE(SaveDocument(doc, dir.File("opt.gif"), "gif", options, TSaveDocumentParams{}));
    const TTimeline saved = Timeline(Shown(dir.File("opt.gif")).Played);
    ASSERT_EQ(saved.Screens.size(), 4u);
    EXPECT_EQ(saved.Delays, held.Delays);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_LE(PixelsApart(held.Screens[i], saved.Screens[i]), i == 1 ? 1u : 0u) << "picture " << i;
}

} // namespace
} // namespace vell
