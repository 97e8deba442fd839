// The preview player as a paint target sees it: the order of frames, speed, disposal, zoom and tiling,
// idling while the application is inactive, and destruction with a synchronised call pending.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <sched.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "GuiAppSupport.h"
#include "LayerTestSupport.h"
#include "document/AnimePlay.h"
#include "services/ShellHooks.h"

using namespace vell;
using namespace vell::test;

namespace {

using Clock = std::chrono::steady_clock;

struct TDrawn {
    std::vector<uint32_t> Pixels;
    TRect Dest;
    bool Halftone;
    Clock::time_point When;
};

class TRecordingBox : public TAnimePaintTarget {
public:
    int32_t Width = 2, Height = 1;
    std::vector<TDrawn> Drawn;
    int32_t GetWidth() override { return Width; }
    int32_t GetHeight() override { return Height; }
    void StretchDraw(TDIBSurface& buffer, const TRect& destRect, bool halftone) override {
        TDrawn d{{}, destRect, halftone, Clock::now()};
        for (int32_t y = 0; y < buffer.Height; ++y)
            for (int32_t x = 0; x < buffer.Width; ++x)
                d.Pixels.push_back(buffer.GetPixel(x, y));
        Drawn.push_back(d);
    }
};

class AnimePlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnsureGuiApp()) GTEST_SKIP() << "another test made a non-GUI application";
        PreviewSpeed = 100;
    }
    void TearDown() override {
        Player.reset();
        PreviewSpeed = 100;
    }

    // frames frames of 2 x 1 pixels at 24 bits, frame i filled with raw value i + 1.
    void MakeDoc(int32_t frames, int32_t delay) {
        Doc = MakeLayerDoc(2, 1, 24, frames);
        for (int32_t i = 0; i < frames; ++i) {
            TFrame& f = *Doc->GetFrameRaw(i);
            f.Delay = delay;
            TFastLayer& layer = PixelLayer(*f.Layers, 0);
            layer.Surface->FillRect(layer.Surface->GetBounds(), static_cast<uint32_t>(i + 1));
            f.Layers->Refresh();
        }
    }

    void Start() {
        Player = std::make_unique<TAnimePlay>(true);
        Player->PaintBox = &Box;
        Player->IsApplicationActive = [this] {
            ++ActiveAsked;
            return Active;
        };
        Player->SetViewRect(TRect{0, 0, 2, 1});
        Player->SetFrameList(Doc.get());
        Player->Resume();
    }

    // Runs the main thread's events until count draws were recorded (or 5 s passed).
    void PumpUntil(size_t count) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Box.Drawn.size() < count && Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    void PumpFor(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // The frames shown (pixel 0 minus 1), repeated draws of one frame (wakes) counted once.
    std::vector<int32_t> Sequence(size_t count) {
        std::vector<int32_t> frames;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (frames.size() < count && Clock::now() < end) {
            PumpUntil(Box.Drawn.size() + 1);
            frames.clear();
            for (const TDrawn& d : Box.Drawn) {
                const int32_t f = static_cast<int32_t>(d.Pixels[0]) - 1;
                if (frames.empty() || frames.back() != f) frames.push_back(f);
            }
        }
        frames.resize(std::min(frames.size(), count));
        return frames;
    }

    std::unique_ptr<TFrameList> Doc;
    std::unique_ptr<TAnimePlay> Player;
    TRecordingBox Box;
    bool Active = true;
    int32_t ActiveAsked = 0;
};

TEST_F(AnimePlayTest, DirectionsAndSections) {
    const struct {
        const char* name;
        uint8_t mode;
        int32_t start, end, current;
        std::vector<int32_t> expected;
    } cases[] = {
        {"forward", 0, 2, 4, 2, {2, 3, 4, 2, 3, 4, 2}},
        {"backward", 1, 2, 4, 4, {4, 3, 2, 4, 3, 2}},
        {"ping-pong", 2, 2, 4, 2, {2, 3, 4, 3, 2, 3, 4, 3}},
        {"wrapping section", 0, 4, 1, 4, {4, 5, 0, 1, 4, 5, 0}},
        {"whole document", 0, 0, -1, 0, {0, 1, 2, 3, 4, 5, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDoc(6, 5);
        Doc->RepeatMode = c.mode;
        Doc->RepeatStart = c.start;
        Doc->RepeatEnd = c.end;
        Doc->CurrentFrame = c.current;
        Box.Drawn.clear();
        Start();
        EXPECT_EQ(Sequence(c.expected.size()), c.expected);
        Player.reset();
    }
}

TEST_F(AnimePlayTest, StoppedFollowsTheCurrentFrame) {
    MakeDoc(6, 5);
    Doc->CurrentFrame = 2;
    Box.Drawn.clear();
    Start();
    Player->SetStopped(true);
    PumpUntil(1);
    PumpFor(200);
    ASSERT_FALSE(Box.Drawn.empty());
    EXPECT_EQ(Box.Drawn.back().Pixels[0], 3u) << "frame 2, not advancing";
    // Paused and unchanged, it draws nothing more and asks nothing.
    const size_t seen = Box.Drawn.size();
    const int32_t asked = ActiveAsked;
    PumpFor(400);
    EXPECT_EQ(Box.Drawn.size(), seen);
    EXPECT_EQ(ActiveAsked, asked) << "asleep, not polling";
    // The shell tells it of the change of the frame being edited.
    Doc->CurrentFrame = 4;
    Player->Wake();
    PumpUntil(seen + 1);
    ASSERT_GE(Box.Drawn.size(), seen + 1);
    EXPECT_EQ(Box.Drawn.back().Pixels[0], 5u) << "follows the frame being edited";
}

TEST_F(AnimePlayTest, OneFrameIsDrawnOnlyWhenTheDocumentChanged) {
    MakeDoc(1, 5);
    Start();
    PumpUntil(1);
    PumpFor(200);
    ASSERT_FALSE(Box.Drawn.empty());
    const size_t seen = Box.Drawn.size();
    const int32_t asked = ActiveAsked;
    PumpFor(500);
    EXPECT_EQ(Box.Drawn.size(), seen) << "an unchanged picture is not drawn again";
    EXPECT_EQ(ActiveAsked, asked) << "asleep, not polling";
    Player->Wake();
    PumpUntil(seen + 1);
    EXPECT_EQ(Box.Drawn.size(), seen + 1);
}

TEST_F(AnimePlayTest, SpeedScalesTheDelay) {
    // Three frame changes at 50 % and at 200 % of 100 ms: 150 and 600 ms. The player keeps its schedule
    // when a draw is late, so a span of several frames is off by at most one draw's lateness.
    std::map<int32_t, int64_t> spans;
    for (int32_t speed : {50, 200}) {
        SCOPED_TRACE(speed);
        MakeDoc(2, 100);
        PreviewSpeed = speed;
        Box.Drawn.clear();
        Start();
        // The moments the picture changed (a wake may draw the same frame again).
        std::vector<Clock::time_point> changes;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (changes.size() < 5 && Clock::now() < end) {
            PumpUntil(Box.Drawn.size() + 1);
            changes.clear();
            for (size_t i = 0; i < Box.Drawn.size(); ++i)
                if (i == 0 || Box.Drawn[i].Pixels != Box.Drawn[i - 1].Pixels)
                    changes.push_back(Box.Drawn[i].When);
        }
        Player.reset();
        ASSERT_GE(changes.size(), 5u);
        spans[speed] = std::chrono::duration_cast<std::chrono::milliseconds>(changes[4] - changes[1]).count();
        EXPECT_GE(spans[speed], 3 * speed - speed / 2) << "never early";
    }
    EXPECT_GT(spans[200], 2 * spans[50]);
}

TEST_F(AnimePlayTest, DisposalAndTransparency) {
    MakeDoc(4, 5);
    const uint32_t red = 0xFF0000, blue = 0x0000FF, key = 0x00FF00;
    const uint32_t rows[4][2] = {{red, red}, {key, blue}, {key, key}, {key, key}};
    const uint8_t disposal[4] = {1, 3, 2, 1};
    for (int32_t i = 0; i < 4; ++i) {
        TFrame& f = *Doc->GetFrameRaw(i);
        SetRow(*PixelLayer(*f.Layers, 0).Surface, {rows[i][0], rows[i][1]});
        f.Layers->Refresh();
        f.TransColor = static_cast<int32_t>(key);
        f.Disposal = disposal[i];
    }
    Doc->BGColor = 0x00FFFF; // yellow, raw $FFFF00
    Start();
    PumpUntil(8);
    Player.reset();
    std::vector<std::vector<uint32_t>> shown;
    for (const TDrawn& d : Box.Drawn)
        if (shown.empty() || shown.back() != d.Pixels) shown.push_back(d.Pixels);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], (std::vector<uint32_t>{red, red}));
    EXPECT_EQ(shown[1], (std::vector<uint32_t>{red, blue})) << "drawn over the kept frame";
    EXPECT_EQ(shown[2], (std::vector<uint32_t>{red, red})) << "restored to before frame 1";
    EXPECT_EQ(shown[3], (std::vector<uint32_t>{0xFFFF00, 0xFFFF00})) << "background after frame 2";
}

TEST_F(AnimePlayTest, ZoomAndTile) {
    MakeDoc(1, 100);
    Box.Width = 5;
    Box.Height = 3;
    Start();
    PumpUntil(1);
    ASSERT_FALSE(Box.Drawn.empty());
    EXPECT_FALSE(Box.Drawn[0].Halftone) << "zoom 100";
    EXPECT_EQ(Box.Drawn[0].Dest, (TRect{1, 1, 3, 2})) << "centred";
    // Below 100 % smooth; the view of 4 x 2 repeats the frame plane.
    Player->SetZoom(99);
    Player->SetViewRect(TRect{0, 0, 4, 2});
    Box.Drawn.clear();
    PumpUntil(1);
    ASSERT_FALSE(Box.Drawn.empty());
    EXPECT_TRUE(Box.Drawn[0].Halftone);
    EXPECT_EQ(Box.Drawn[0].Dest, (TRect{1, 1, 4, 2}));
    EXPECT_EQ(Box.Drawn[0].Pixels, std::vector<uint32_t>(8, 1u));
    // Tiled: the buffer repeated until the box is covered.
    Player->SetZoom(100);
    Player->SetViewRect(TRect{0, 0, 2, 1});
    Box.Drawn.clear();
    Player->SetTile(true);
    PumpUntil(9);
    ASSERT_GE(Box.Drawn.size(), 9u);
    EXPECT_EQ(Box.Drawn[0].Dest, (TRect{0, 0, 2, 1}));
    EXPECT_EQ(Box.Drawn[8].Dest, (TRect{4, 2, 6, 3}));
}

TEST_F(AnimePlayTest, PalettedAndWordFramesOnTheFramePlane) {
    // 8 bits: converted through the palette; the view starts one pixel into the repeated plane.
    Doc = MakeLayerDoc(2, 1, 8);
    SetRow(*PixelLayer(StackOf(*Doc), 0).Surface, {2, 3}); // red, blue
    StackOf(*Doc).Refresh();
    Start();
    Player->SetViewRect(TRect{1, 0, 4, 1});
    Box.Width = 3;
    PumpFor(50);
    Box.Drawn.clear();
    // One frame is drawn again only when asked (the box's new width is such a change).
    Player->Wake();
    PumpUntil(1);
    ASSERT_FALSE(Box.Drawn.empty());
    EXPECT_EQ(Box.Drawn.back().Pixels, (std::vector<uint32_t>{0x0000FF, 0xFF0000, 0x0000FF}));
    Player.reset();

    // 16 bits with a transparent colour: the key is converted with the pixels.
    Doc = MakeLayerDoc(2, 1, 16);
    SetRow(*PixelLayer(StackOf(*Doc), 0).Surface, {0xF800, 0x001F});
    StackOf(*Doc).Refresh();
    Doc->GetFrameRaw(0)->TransColor = 0x001F;
    Box.Width = 2;
    Box.Drawn.clear();
    Start();
    PumpUntil(1);
    ASSERT_FALSE(Box.Drawn.empty());
    const std::vector<uint32_t>& shown = Box.Drawn.back().Pixels;
    EXPECT_EQ(shown[0] & 0xF8FFFF, 0xF80000u) << "red";
    EXPECT_EQ(shown[1], 0xFFFFFFu) << "transparent: the background";
}

TEST_F(AnimePlayTest, InactiveApplicationStopsStepping) {
    MakeDoc(3, 5);
    Active = false;
    auto waitAsked = [this](int32_t count) {
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (ActiveAsked < count && Clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    Start();
    // One step, one more for the wake the set-up signalled before the start, then asleep: no more steps.
    waitAsked(2);
    PumpFor(300);
    const int32_t asleep = ActiveAsked;
    EXPECT_LE(asleep, 3);
    PumpFor(400);
    EXPECT_EQ(ActiveAsked, asleep);
    EXPECT_TRUE(Box.Drawn.empty());
    Player->SetIdle(false);
    waitAsked(asleep + 1);
    PumpFor(300);
    const int32_t again = ActiveAsked;
    EXPECT_LE(again, asleep + 2) << "woken, asleep again";
    PumpFor(400);
    EXPECT_EQ(ActiveAsked, again);
    Active = true;
    Player->SetIdle(false);
    PumpUntil(3);
    EXPECT_GE(Box.Drawn.size(), 3u);
}

TEST_F(AnimePlayTest, ZeroDelaysPlayAtAMinimumPace) {
    MakeDoc(3, 0);
    Doc->GetFrameRaw(1)->Delay = -50;
    Start();
    EXPECT_EQ(Sequence(4), (std::vector<int32_t>{0, 1, 2, 0}));
    const int32_t before = ActiveAsked;
    PumpFor(200);
    EXPECT_LT(ActiveAsked - before, 200 / AnimeMinDelay + 5) << "no busy stepping";
}

TEST_F(AnimePlayTest, EmptyViewWaitsAndSameViewDoesNotWake) {
    MakeDoc(3, 5);
    Start();
    Player->SetViewRect(TRect{});
    PumpFor(100);
    const int32_t steps = ActiveAsked;
    PumpFor(300);
    EXPECT_LE(ActiveAsked - steps, 5) << "an empty view is looked at every 100 ms, not in a loop";
    EXPECT_TRUE(Box.Drawn.empty());
    Player->SetViewRect(TRect{0, 0, 2, 1});
    PumpUntil(2);
    EXPECT_GE(Box.Drawn.size(), 2u);

    // No document: re-checked every 100 ms as well.
    Player->SetFrameList(nullptr);
    PumpFor(100);
    const int32_t unbound = ActiveAsked;
    PumpFor(300);
    EXPECT_LE(ActiveAsked - unbound, 5);
    Box.Drawn.clear();
    Player->SetFrameList(Doc.get());
    PumpUntil(2);
    EXPECT_GE(Box.Drawn.size(), 2u);
}

TEST_F(AnimePlayTest, DestroyWithACallPendingDoesNotDeadlock) {
    MakeDoc(2, 5);
    Start();
    // No events run: the thread waits for its first step on the main thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Player.reset();
    // And while playing.
    Start();
    PumpUntil(2);
    Player.reset();
    SUCCEED();
}

TEST_F(AnimePlayTest, ThePlayerThreadIsNeverInTheIdleClass) {
    // The idle class gets no processor while the machine is busy: the preview would stall, and closing
    // it would wait for as long as the machine stays busy.
    MakeDoc(2, 5);
    Start();
    PumpUntil(1);
    int32_t threads = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        const int policy = ::sched_getscheduler(tid);
        if (policy < 0) continue; // gone meanwhile
        ++threads;
        EXPECT_NE(policy, SCHED_IDLE) << tid;
    }
    EXPECT_GT(threads, 1);
}

} // namespace
