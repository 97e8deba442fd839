// Composing GIF frames on the logical screen: the disposal methods on the frame's rectangle only,
// transparency, the colour table each composed frame keeps, deeper pictures when colours do not fit,
// and the limits that keep hostile files cheap.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "GifTestSupport.h"
#include "formats/GifCompose.h"
#include "formats/GifHeld.h"
#include "formats/GifImage.h"
#include "formats/GifLzw.h"
#include "platform/Stream.h"

using namespace vell;
using namespace vell::test;

namespace {

constexpr int32_t Yellow = 0x00FFFF, White = 0xFFFFFF,
                  Grey = 0x808080, Cyan = 0xFFFF00, Black = 0;
// A pixel expected to be the frame's transparent pixel.
constexpr int32_t Clear = -1;

// The colour value at x, y of a composed picture, or Clear where it is the transparent pixel.
int32_t Shown(const TGIFComposedFrame& frame, int32_t x, int32_t y) {
    TDIBSurface& s = *frame.Surface;
    const uint32_t raw = s.GetPixel(x, y);
    if (frame.TransparentPixel >= 0 && raw == uint32_t(frame.TransparentPixel)) return Clear;
    uint8_t r, g, b;
    s.PixelToRGB(raw, r, g, b);
    return r | (g << 8) | (b << 16);
}

std::vector<int32_t> ShownRow(const TGIFComposedFrame& frame, int32_t y = 0) {
    std::vector<int32_t> row;
    for (int32_t x = 0; x < frame.Surface->Width; ++x)
        row.push_back(Shown(frame, x, y));
    return row;
}

// Gives frame a graphic control extension: disposal, delay and a transparent index (-1 none).
void Control(TGIFSubImage& frame, int32_t disposal, int32_t transparent = -1, uint16_t delay = 0) {
    auto control = std::make_unique<TGIFGraphicControlExtension>(&frame);
    control->SetDisposalMethod(uint8_t(disposal));
    control->SetDelayTime(delay);
    if (transparent >= 0) {
        control->SetHasTransparency(true);
        control->TransparentIndex = uint8_t(transparent);
    }
    frame.Extensions.AddItem(std::move(control));
}

// A composer over the file gif is written as.
void Load(TGIFComposer& composer, TGIFImage& gif) {
    const std::vector<uint8_t> bytes = SaveBytes(gif);
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    composer.LoadFromStream(stream);
}

// One frame of a test animation on a 4 x 1 screen whose global table is Red, Green, Blue, Yellow,
// White, Grey, Cyan, (unused) and whose background index is Grey.
struct TStep {
    int32_t Left;
    std::vector<uint8_t> Pixels;
    int32_t Disposal;     // -1: no graphic control extension
    int32_t Transparent;  // index, -1 none
};

void Build(TGIFImage& gif, const std::vector<TStep>& steps) {
    gif.Header.Width = 4;
    gif.Header.Height = 1;
    for (int32_t c : {Red, Green, Blue, Yellow, White, Grey, Cyan, Black})
        gif.Header.ColorMap.AppendColor(c);
    gif.Header.BackgroundIndex = 5;
    for (const TStep& step : steps) {
        TGIFSubImage* frame = AddRawFrame(gif, step.Left, 0, int32_t(step.Pixels.size()), 1, step.Pixels);
        if (step.Disposal >= 0 || step.Transparent >= 0) Control(*frame, std::max(step.Disposal, 0), step.Transparent);
    }
}

TEST(GifCompose, DisposalActsOnTheFramesOwnRectangleOnly) {
    const TStep full{0, {0, 1, 2, 3}, 1, -1}; // red, green, blue, yellow
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
        std::vector<int32_t> Last; // what the last frame shows
    } cases[] = {
        {"do not dispose", {full, {1, {4, 4}, 1, -1}, {3, {6}, -1, -1}}, {Red, White, White, Cyan}},
        {"not specified", {full, {1, {4, 4}, 0, -1}, {3, {6}, -1, -1}}, {Red, White, White, Cyan}},
        // Only the white rectangle goes back, to transparent, also under a frame without a transparent
        // colour; red outside it stays.
        {"background, next frame without a key", {full, {1, {4, 4}, 2, -1}, {3, {6}, -1, -1}},
         {Red, Clear, Clear, Cyan}},
        {"background, next frame transparent", {full, {1, {4, 4}, 2, -1}, {3, {6}, 0, 7}}, {Red, Clear, Clear, Cyan}},
        {"previous", {full, {1, {4, 4}, 3, -1}, {3, {6}, -1, -1}}, {Red, Green, Blue, Cyan}},
        // Two frames restored one after the other bring back frame 0's picture.
        {"previous twice", {full, {0, {4}, 3, -1}, {1, {4, 4}, 3, -1}, {3, {6}, -1, -1}}, {Red, Green, Blue, Cyan}},
        // A transparent pixel of the frame lets the picture below show.
        {"transparent pixels", {full, {1, {4, 7}, 1, 7}}, {Red, White, Blue, Yellow}},
        // Frame 0 is gone (disposal 2) and was transparent: the smaller frame after it keeps showing
        // transparency though it has no transparent colour of its own.
        {"transparency carries over", {{0, {0, 1, 2, 3}, 2, 7}, {0, {4}, -1, -1}}, {White, Clear, Clear, Clear}},
        // Opaque frames over the whole screen, one after another, then frames that let what they left show.
        {"whole screen twice, then see-through", {full, {0, {4, 4, 4, 4}, 1, -1}, {0, {7, 6, 7, 6}, 1, 7}},
         {White, Cyan, White, Cyan}},
        {"whole screen, then see-through", {full, {0, {7, 4, 7, 4}, 1, 7}}, {Red, White, Blue, White}},
        {"whole screen cleared, then see-through", {{0, {0, 1, 2, 3}, 2, -1}, {0, {7, 4, 7, 4}, 1, 7}},
         {Clear, White, Clear, White}},
        // The screen no frame has covered yet shows nothing.
        {"first frame smaller than the screen", {{1, {4, 4}, -1, -1}}, {Clear, White, White, Clear}},
        {"first frame smaller than the screen, keyed", {{1, {4, 7}, 1, 7}, {3, {6}, -1, -1}},
         {Clear, White, Clear, Cyan}},
        {"whole screen restored", {full, {0, {4, 4, 4, 4}, 3, -1}, {1, {6}, 1, -1}}, {Red, Cyan, Blue, Yellow}},
    };
    for (const TCase& c : cases)
        for (int32_t depth : {0, 8, 24}) {
            TGIFImage gif;
            Build(gif, c.Steps);
            TGIFComposer composer;
            Load(composer, gif);
            std::vector<int32_t> last;
            composer.ComposeAll(depth, [&](TGIFComposedFrame& f) {
                ASSERT_EQ(f.Surface->Width, 4);
                ASSERT_EQ(f.Surface->Height, 1);
                last = ShownRow(f);
            });
            EXPECT_EQ(last, c.Last) << c.Name << " at depth " << depth;
        }
}

TEST(GifCompose, PalettedFramesKeepTheirIndexesAndTakeFreeEntriesForWhatShowsThrough) {
    // Frame 0 shows black, green, green, yellow; frame 1 (a 4-entry local table) covers the middle.
    TGIFImage gif;
    gif.Header.Width = 4;
    gif.Header.Height = 1;
    for (int32_t c : {Black, Red, Blue, White, Green, Yellow, Cyan, Grey})
        gif.Header.ColorMap.AppendColor(c);
    AddRawFrame(gif, 0, 0, 4, 1, {0, 4, 4, 5});
    AddRawFrame(gif, 1, 0, 2, 1, {1, 2}, {Black, White, Red, Blue});
    TGIFComposer composer;
    Load(composer, gif);
    ASSERT_TRUE(composer.Next(0));
    ASSERT_TRUE(composer.Next(0));
    TGIFComposedFrame& f = composer.Frame();
    EXPECT_EQ(GetDIBColorDepth(*f.Surface), 4);
    // The frame's own indexes 1 and 2 stay; black goes to free entry 0, yellow to 3.
    std::vector<uint32_t> raw;
    for (int32_t x = 0; x < 4; ++x)
        raw.push_back(f.Surface->GetPixel(x, 0));
    EXPECT_EQ(raw, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(ShownRow(f), (std::vector<int32_t>{Black, White, Red, Yellow}));
    EXPECT_EQ(f.TransparentPixel, -1);
    EXPECT_FALSE(composer.Next(0));
}

TEST(GifCompose, ColoursThatDoNotFitComposeAgainDeeper) {
    // Frame 0 shows 256 colours over the whole screen; frame 1 uses one entry of another 256-colour table
    // and lets the rest of frame 0, still all 256 colours, show beside it: 255 free entries cannot hold them.
    TGIFImage gif;
    gif.Header.Width = 257;
    gif.Header.Height = 1;
    std::vector<int32_t> reds, greens;
    std::vector<uint8_t> ramp;
    for (int32_t k = 0; k < 256; ++k) {
        gif.Header.ColorMap.AppendColor(k);
        greens.push_back(k << 8 | 0x010000);
        ramp.push_back(uint8_t(k));
    }
    ramp.push_back(0);
    AddRawFrame(gif, 0, 0, 257, 1, ramp);
    AddRawFrame(gif, 256, 0, 1, 1, {5}, greens);
    TGIFComposer composer;
    Load(composer, gif);
    ASSERT_TRUE(composer.Next(8));
    try {
        composer.Next(8);
        ADD_FAILURE() << "no request for a deeper picture";
    } catch (const GIFNeedMoreColorException& e) {
        EXPECT_EQ(e.RetryDepth, 24);
    }
    std::vector<int32_t> seen;
    TGIFComposedFrame last;
    EXPECT_EQ(composer.ComposeAll(0, [&](TGIFComposedFrame& f) {
        seen.push_back(f.Index);
        last = std::move(f);
    }), 24);
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 1})) << "frame 0 comes again at the deeper depth";
    EXPECT_EQ(GetDIBColorDepth(*last.Surface), 24);
    for (int32_t x = 0; x < 256; ++x)
        ASSERT_EQ(Shown(last, x, 0), x) << x;
    EXPECT_EQ(Shown(last, 256, 0), greens[5]);
}

// A frame assembled by hand: local table colours, pixels coded at minCodeSize (indexes beyond the
// table allowed), a transparent index (-1 none).
std::vector<uint8_t> HandFrame(int32_t left, int32_t width, const std::vector<int32_t>& colors,
                               const std::vector<uint8_t>& pixels, int32_t transparent) {
    std::vector<uint8_t> b;
    if (transparent >= 0) b.insert(b.end(), {'!', 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0});
    int32_t bits = 1;
    while ((1 << bits) < int32_t(colors.size()))
        ++bits;
    b.insert(b.end(), {',', uint8_t(left), uint8_t(left >> 8), 0, 0, uint8_t(width), uint8_t(width >> 8), 1, 0,
                       uint8_t(0x80 | (bits - 1))});
    for (int32_t i = 0; i < (1 << bits); ++i) {
        const int32_t c = i < int32_t(colors.size()) ? colors[size_t(i)] : 0;
        b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
    TMemoryStream lzw;
    GIFLzwEncode(lzw, pixels.data(), width, 1, false, 8, 256);
    b.insert(b.end(), lzw.Data().begin(), lzw.Data().end());
    return b;
}

TEST(GifCompose, IndexesOutsideTheTablesShowBlackAndTransparencyStillHolds) {
    // A 2-colour frame with pixels 7 and 200 and transparent index 200; no global table, so the
    // background index 0 has no colour either.
    const std::vector<uint8_t> bytes =
        GifFile(5, 1, 0, HandFrame(0, 4, {Red, Green}, {0, 1, 7, 200}, 200));
    for (int32_t depth : {0, 24}) {
        TGIFComposer composer;
        TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        composer.LoadFromStream(stream);
        EXPECT_EQ(composer.BackgroundColor(), Black);
        std::vector<int32_t> shown;
        composer.ComposeAll(depth, [&](TGIFComposedFrame& f) { shown = ShownRow(f); });
        EXPECT_EQ(shown, (std::vector<int32_t>{Red, Green, Black, Clear, Clear})) << depth;
    }
}

TEST(GifCompose, LimitsRefuseHostileFilesBeforeDecodingAndCutFramesToTheScreen) {
    // A 1 x 1 frame of index 0, at left, of the given descriptor size (the data covers one pixel).
    auto tiny = [](int32_t w, int32_t h) {
        std::vector<uint8_t> b = ImageBlock(w, h, 2, PackCodes({{4, 3}, {0, 3}, {5, 3}}));
        return b;
    };
    auto frames = [&](int32_t n, int32_t w, int32_t h) {
        std::vector<uint8_t> body;
        for (int32_t i = 0; i < n; ++i) {
            const std::vector<uint8_t> f = tiny(w, h);
            body.insert(body.end(), f.begin(), f.end());
        }
        return body;
    };
    const std::string tooLarge = gifmsg::Text(gifmsg::AnimationTooLarge);
    const std::string empty = gifmsg::Text(gifmsg::EmptyScreen);
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        std::string Error; // empty: loads
    } cases[] = {
        // Each frame is one pixel, but each is held as a picture of the screen (1 bit and its selection
        // mask: 16 MB), with the composer's picture of 4 bytes a pixel: 550 MiB, more than a few bytes
        // can answer for. All twenty are counted, once.
        {"twenty frames on an 8000 x 8000 screen", GifFile(8000, 8000, 1, frames(20, 1, 1)),
         "The animation declares 20 frames of 8000 x 8000 pixels (550 MiB as they are held)"},
        {"one frame on a 65535 x 65535 screen", GifFile(65535, 65535, 1, frames(1, 1, 1)),
         "The image declares 65535 x 65535 pixels (1024 MiB)"},
        // Two frames and the composer's picture are beyond 4 GiB: refused as such, whatever the setting.
        {"two frames on a 65535 x 65535 screen", GifFile(65535, 65535, 1, frames(2, 1, 1)), tooLarge},
        {"a 65535 x 65535 frame on a 16 x 16 screen", GifFile(16, 16, 1, frames(1, 65535, 65535)), ""},
        // A screen of 0 x 0 takes its size from the frames, as other readers do.
        {"an empty screen", GifFile(0, 0, 1, frames(1, 16, 16)), ""},
        {"an empty screen, no frame", GifFile(0, 0, 1, {}), empty},
        {"no frame", GifFile(4, 4, 1, {}), gifmsg::Text(gifmsg::ImageEmpty)},
    };
    for (const TCase& c : cases) {
        TGIFComposer composer;
        TReadOnlyMemoryStream stream(c.Bytes.data(), int64_t(c.Bytes.size()));
        if (!c.Error.empty()) {
            try {
                composer.LoadFromStream(stream);
                ADD_FAILURE() << c.Name << " was read";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()).substr(0, c.Error.size()), c.Error) << c.Name;
            }
            continue;
        }
        composer.LoadFromStream(stream);
        ASSERT_EQ(composer.Count(), 1) << c.Name;
        TGIFSubImage& frame = *composer.Image().Images.Items(0);
        EXPECT_EQ(frame.Width, 16) << c.Name;
        EXPECT_EQ(frame.Height, 16) << c.Name;
        // The composer's frames keep LZW data; decoded, only the part on the screen comes back.
        std::vector<uint8_t> indexes;
        frame.IndexesInto(indexes);
        EXPECT_EQ(frame.Data.size(), 256u) << c.Name << ": only the part on the screen is stored";
        frame.ReturnIndexes(indexes);
        ASSERT_TRUE(composer.Next(0));
        EXPECT_EQ(composer.Frame().Surface->Width, 16);
    }
}

TEST(GifCompose, FramesAsHeldAreCountedAgainstThePixelMemoryLimit) {
    struct TLimit {
        int64_t Saved = TGIFImage::MaxPixelMemory.load();
        ~TLimit() { TGIFImage::MaxPixelMemory = Saved; }
    } restore;
    // Two 10 x 10 frames as held, with the file read whole, fit the limit; three do not.
    const auto file = [](int32_t n) {
        TGIFImage gif;
        gif.Header.Width = 10;
        gif.Header.Height = 10;
        gif.Header.ColorMap.AppendColor(Red);
        gif.Header.ColorMap.AppendColor(Blue);
        for (int32_t i = 0; i < n; ++i)
            AddRawFrame(gif, 0, 0, 1, 1, {1});
        return int64_t(SaveBytes(gif).size());
    };
    TGIFImage::MaxPixelMemory = GifHeldBytes(10, 10, 2, 1, 1) + file(2);
    ASSERT_LT(TGIFImage::MaxPixelMemory.load(), GifHeldBytes(10, 10, 3, 1, 1) + file(3));
    for (int32_t n : {2, 3}) {
        TGIFImage gif;
        gif.Header.Width = 10;
        gif.Header.Height = 10;
        gif.Header.ColorMap.AppendColor(Red);
        gif.Header.ColorMap.AppendColor(Blue);
        for (int32_t i = 0; i < n; ++i)
            AddRawFrame(gif, 0, 0, 1, 1, {1});
        TGIFComposer composer;
        if (n == 2) {
            Load(composer, gif);
            EXPECT_EQ(composer.Count(), 2);
        } else {
            EXPECT_THROW(Load(composer, gif), GIFException);
        }
    }
}

// A frame over the whole screen whose table has two entries but whose pixels show three colours (one past
// the table, drawn black): the load counts it at 1 bit, composing needs 4. The deeper compose is checked
// against the limit before it goes on.
TEST(GifCompose, AComposeThatMustGoDeeperIsCheckedAgainstTheLimitFirst) {
    struct TLimit {
        int64_t Saved = TGIFImage::MaxPixelMemory.load();
        ~TLimit() { TGIFImage::MaxPixelMemory = Saved; }
    } restore;
    std::vector<uint8_t> pixels(100, 0);
    pixels[1] = 1;
    pixels[2] = 7;
    std::vector<uint8_t> body = {',', 0, 0, 0, 0, 10, 0, 10, 0, 0};
    TMemoryStream lzw;
    GIFLzwEncode(lzw, pixels.data(), 10, 10, false, 8, 256);
    body.insert(body.end(), lzw.Data().begin(), lzw.Data().end());
    const std::vector<uint8_t> bytes = GifFile(10, 10, 1, body);
    // What the frame holds at 1 bit, then at 4.
    const int64_t at1 = GifHeldBytes(10, 10, 1, 1, 100) + int64_t(bytes.size());
    const int64_t at4 = GifHeldBytes(10, 10, 1, 4, 100) + int64_t(bytes.size());
    for (const int64_t limit : {at1, at4}) {
        TGIFImage::MaxPixelMemory = limit;
        TGIFComposer composer;
        TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        composer.LoadFromStream(stream);
        int32_t bits = 0;
        const auto compose = [&] {
            return composer.ComposeAll(0, [&](TGIFComposedFrame& f) { bits = f.Surface->BitCount; });
        };
        if (limit == at1) {
            EXPECT_THROW(compose(), GIFException);
        } else {
            EXPECT_EQ(compose(), 4);
            EXPECT_EQ(bits, 4);
        }
    }
}

TEST(GifCompose, DamagedFilesKeepTheFramesBeforeTheDamage) {
    TGIFImage gif;
    Build(gif, {{0, {0, 1, 2, 3}, 1, -1}, {1, {4, 4}, 2, -1}, {2, {6}, 1, -1}});
    std::vector<uint8_t> bytes = SaveBytes(gif);
    // Cut in the middle of the last frame's descriptor.
    const std::vector<uint8_t> descriptor = {',', 2, 0, 0, 0};
    const auto at = std::search(bytes.begin(), bytes.end(), descriptor.begin(), descriptor.end());
    ASSERT_NE(at, bytes.end());
    bytes.resize(size_t(at - bytes.begin()) + 4);
    TGIFComposer composer;
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    composer.LoadFromStream(stream);
    EXPECT_FALSE(composer.Whole());
    EXPECT_EQ(composer.Failure(), gifmsg::Text(gifmsg::PrematureEnd));
    EXPECT_EQ(composer.Count(), 2);
}

// The composer keeps each frame as LZW data and decodes it again when it composes it: whole, cut short or
// broken by a bad code (which drops that frame and what follows), every frame comes out with the indexes
// a plain read of the file gives it.
TEST(GifCompose, FramesDecodedAgainMatchAPlainRead) {
    // 4 x 1 frames, minimum code size 2 (clear 4, end 5); the codes widen to 4 bits at the fourth.
    const std::vector<uint8_t> whole = PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}});
    const std::vector<uint8_t> cut = PackCodes({{4, 3}, {3, 3}, {2, 3}});
    const std::vector<uint8_t> badCode = PackCodes({{4, 3}, {2, 3}, {7, 3}});
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Second;
    } cases[] = {{"whole", whole}, {"cut short", cut}, {"a code beyond the table", badCode}};
    for (const TCase& c : cases) {
        std::vector<uint8_t> body = ImageBlock(4, 1, 2, whole);
        const std::vector<uint8_t> second = ImageBlock(4, 1, 2, c.Second);
        body.insert(body.end(), second.begin(), second.end());
        const std::vector<uint8_t> third = ImageBlock(4, 1, 2, whole);
        body.insert(body.end(), third.begin(), third.end());
        const std::vector<uint8_t> bytes = GifFile(4, 1, 2, body);
        TGIFImage plain;
        try {
            LoadBytes(plain, bytes);
        } catch (const std::exception&) {
            // The frames before the damage stay, as the composer keeps them.
        }
        TGIFComposer composer;
        TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        composer.LoadFromStream(stream);
        ASSERT_EQ(composer.Count(), plain.Images.Count()) << c.Name;
        for (int32_t i = 0; i < composer.Count(); ++i) {
            ASSERT_TRUE(composer.Next(8)) << c.Name;
            const TGIFSubImage& frame = *plain.Images.Items(i);
            ASSERT_EQ(frame.Data.size(), 4u) << c.Name << " frame " << i;
            for (int32_t x = 0; x < 4; ++x)
                EXPECT_EQ(composer.Frame().Surface->GetPixel(x, 0), frame.Data[size_t(x)])
                    << c.Name << " frame " << i << " x " << x;
        }
    }
}

// The depth the load allowance counts a file at, its frames' pixels read, is never less than the depth
// composing takes: random files on small screens with no table at all, only local tables, full tables,
// frames off and past the screen, pixels past their table, keys at 255, past the table and on entries
// whose colour is drawn too, every disposal and delays 0-3.
TEST(GifCompose, TheHeldDepthIsNeverLessThanComposingTakes) {
    std::mt19937 random(105);
    auto below = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
    for (int32_t round = 0; round < 1000; ++round) {
        const int32_t globalBits = below(3) == 0 ? 0 : 1 + below(8);
        const int32_t width = 1 + below(12), height = 1 + below(12);
        std::vector<uint8_t> body;
        const int32_t frames = 1 + below(5);
        for (int32_t f = 0; f < frames; ++f) {
            std::vector<int32_t> colors;
            if (below(3) != 0) {
                // A local table of 2 to 256 entries, colours often alike (black among them).
                const int32_t count = below(4) == 0 ? 256 : 1 + below(16);
                for (int32_t i = 0; i < count; ++i)
                    colors.push_back(below(2) == 0 ? below(4) * 0x404040 : int32_t(random() & 0xFFFFFF));
            }
            const int32_t tableSize = !colors.empty()
                                          ? 1 << std::max(1, int32_t(std::bit_width(colors.size() - 1)))
                                      : globalBits > 0 ? 1 << globalBits
                                                       : 0;
            // Indexes mostly inside the table, some past it.
            const int32_t reach = std::clamp(tableSize + below(3), 2, 256);
            const int32_t choice = below(5);
            const int32_t key = choice == 0 ? -1 : choice == 1 ? 255 : choice == 2 ? reach - 1 : below(reach);
            const int32_t disposal = below(4), delay = below(4);
            body.insert(body.end(), {'!', 0xF9, 4, uint8_t(disposal << 2 | (key >= 0 ? 1 : 0)),
                                     uint8_t(delay), 0, uint8_t(std::max(key, 0)), 0});
            const int32_t fw = 1 + below(width + 2), fh = 1 + below(height + 2);
            const int32_t left = below(3) == 0 ? below(20) : 0, top = below(3) == 0 ? below(20) : 0;
            std::vector<uint8_t> pixels(size_t(fw * fh));
            for (uint8_t& p : pixels)
                p = uint8_t(below(4) == 0 && key >= 0 ? key : below(reach));
            const std::vector<uint8_t> frame = FrameBytes(left, top, fw, fh, pixels, -1, colors, 8);
            body.insert(body.end(), frame.begin(), frame.end());
        }
        const std::vector<uint8_t> bytes = GifFile(width, height, globalBits, body);
        TGIFComposer composer;
        TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        composer.LoadFromStream(stream);
        const int32_t held = GifHeldDepth(composer.Image(), true);
        const int32_t composed = composer.ComposeAll(0, [](TGIFComposedFrame&) {});
        ASSERT_GE(held, composed) << "round " << round;
    }
}

} // namespace
