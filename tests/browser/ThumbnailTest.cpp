#include "browser/Thumbnail.h"
#include "browser/PreviewImage.h"
#include "browser/ThumbPaint.h"

#include "../formats/DamagedImagesSupport.h"
#include "../formats/GifTestSupport.h"
#include "BrowseTestSupport.h"
#include "TestSupport.h"
#include "document/FrameList.h"
#include "formats/GifImage.h"
#include "formats/Png.h"
#include "raster/IconChooser.h"
#include "raster/SaveOption.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace vell;
using namespace vell::test;

namespace {

struct TScaleCase {
    int32_t W, H, Size;
    bool ZoomSmall, PixelPerfect;
    double Factor;
};

TEST(CellScale, FitsTheCellByTheRules) {
    const TScaleCase cases[] = {
        {16, 16, 80, true, false, 5.0},         // small images are enlarged to the cell
        {30, 20, 80, true, true, 2.0},          // whole factors only (not 2.66)
        {30, 20, 80, true, false, 80.0 / 30.0}, // else the exact fit
        {80, 80, 80, false, false, 1.0},        // exactly the cell: untouched
        {80, 80, 80, true, false, 1.0},
        {160, 40, 80, false, false, 0.5}, // larger ones shrink even with ZoomSmall off
        {200, 100, 80, true, true, 0.4},  // pixel-perfect never rounds a reduction
        {16, 16, 80, false, false, 1.0},
        {0, 16, 80, true, false, 1.0}, // unknown sizes stay as they are
        {16, -1, 80, true, false, 1.0},
    };
    for (const TScaleCase& c : cases)
        EXPECT_DOUBLE_EQ(CellScale(c.W, c.H, c.Size, c.ZoomSmall, c.PixelPerfect), c.Factor)
            << c.W << "x" << c.H << " in " << c.Size;
}

TEST(CellScale, ScaledSidesRoundHalfToEvenAndNeverVanish) {
    int32_t w = 0, h = 0;
    ScaledSize(5, 3, 0.5, w, h); // 2.5 -> 2, 1.5 -> 2
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    ScaledSize(4000, 2, CellScale(4000, 2, 80, true, false), w, h);
    EXPECT_EQ(w, 80);
    EXPECT_EQ(h, 1); // 0.04 would round to 0
}

TEST(ThumbQueue, PutInsertsOrMovesTowardsTheHead) {
    TThumbnail a(nullptr, "a"), b(nullptr, "b"), c(nullptr, "c"), d(nullptr, "d");
    TThumbQueue queue;
    queue.Append(&a);
    queue.Append(&b);
    queue.Put(&c, 0);  // new: inserted at the position
    queue.Put(&d, 99); // new, past the end: appended
    EXPECT_EQ(queue.Items(), (std::vector<TThumbnail*>{&c, &a, &b, &d}));
    queue.Put(&d, 1);  // queued: moved
    queue.Put(&c, 99); // queued, past the end: to the last place
    EXPECT_EQ(queue.Items(), (std::vector<TThumbnail*>{&d, &a, &b, &c}));
    queue.Append(&a);
    queue.RemoveAll(&a);
    EXPECT_EQ(queue.Items(), (std::vector<TThumbnail*>{&d, &b, &c}));
    // Many at once: to the head in their order, each once, the others keep theirs.
    queue.PutFront({&c, &a, &c});
    EXPECT_EQ(queue.Items(), (std::vector<TThumbnail*>{&c, &a, &d, &b}));
    EXPECT_TRUE(queue.OnScreen(&a));
}

TEST(ThumbPaint, OnScreenCellsLoadWhileLoadingAheadIsBusyAndNoneLoadsTwiceAtOnce) {
    BrowserEnvironment();
    std::vector<std::unique_ptr<TThumbnail>> thumbs;
    for (int32_t i = 0; i < 6; ++i)
        thumbs.push_back(std::make_unique<TThumbnail>(nullptr, "t" + std::to_string(i)));
    TThumbnail* onScreen = thumbs[5].get();
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool overlap = false;
    std::set<TThumbnail*> busy;
    std::vector<TThumbnail*> done;
    // Loads ahead hold until the gate opens; the cell on screen goes straight through.
    auto loader = [&](TThumbnail& thumb, const TThumbLoadParams& params) {
        std::unique_lock<std::mutex> guard(lock);
        overlap = overlap || !busy.insert(&thumb).second;
        changed.notify_all();
        if (&thumb != onScreen) changed.wait(guard, [&] { return open; });
        busy.erase(&thumb);
        done.push_back(&thumb);
        changed.notify_all();
        std::lock_guard<std::mutex> thumbGuard(thumb.Lock);
        thumb.Tried = true;
        thumb.TriedWith = params;
    };
    QObject window;
    TThumbPaint paint(&window, loader, 2);
    for (int32_t i = 0; i < 5; ++i)
        paint.Append(thumbs[i].get());
    paint.Resume();
    auto waitFor = [&](auto ready) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), ready);
    };
    ASSERT_TRUE(waitFor([&] { return busy.size() == 2; })); // both idle threads hold a load
    paint.Put(onScreen, 0);
    EXPECT_TRUE(waitFor([&] { return std::find(done.begin(), done.end(), onScreen) != done.end(); }));
    // Queued again while being loaded: they wait for that load instead of starting a second one.
    paint.Put(thumbs[0].get(), 0);
    paint.Put(thumbs[1].get(), 0);
    paint.Forget(thumbs[4].get());
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
    }
    changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!paint.Idle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(paint.Idle());
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(std::count(done.begin(), done.end(), thumbs[4].get()), 0); // forgotten before its turn
    EXPECT_EQ(done.size(), 5u);
}

TEST(Animation, SkipsFramesWithoutDelayAndStaysWhenAllAreZero) {
    TThumbnail thumb(nullptr, "x");
    thumb.Frames.resize(3, QImage(1, 1, QImage::Format_RGB888));
    thumb.Delays = {100, 0, 50};
    thumb.RemainingDelay = 100;
    EXPECT_FALSE(AdvanceAnimation(thumb, 60));
    EXPECT_TRUE(AdvanceAnimation(thumb, 60));
    EXPECT_EQ(thumb.CurrentFrame, 2); // frame 1 has no delay
    EXPECT_EQ(thumb.RemainingDelay, 50);
    thumb.Delays = {0, 0, 0};
    thumb.CurrentFrame = 0;
    thumb.RemainingDelay = 0;
    EXPECT_FALSE(AdvanceAnimation(thumb, 100));
    EXPECT_EQ(thumb.CurrentFrame, 0); // one round at most, back where it was
}

class ThumbnailLoad : public ::testing::Test {
protected:
    void SetUp() override { BrowserEnvironment(); }
    TempDir Dir;
};

TEST_F(ThumbnailLoad, TransparentGifPixelsShowOverWhiteAsAlphaDoes) {
    TDIB frame;
    frame.SetSize(40, 40, 24);
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            frame.SetPixel(x, y, x < 20 ? 0x000000u : 0xCC0000u);
    TGIFImage gif;
    gif.AddFrame(&frame, 0x000000);
    gif.SaveToFile(Dir.File("trans.gif"));
    // All frames, and the first image alone (the detail list, or above the limit).
    for (const bool detail : {false, true}) {
        TThumbLoadParams params;
        params.Detail = detail;
        TThumbnail thumb(nullptr, Dir.File("trans.gif"));
        LoadThumbnail(thumb, params);
        ASSERT_EQ(thumb.Frames.size(), 1u);
        EXPECT_EQ(thumb.Frames[0].pixel(5, 20) & 0xFFFFFF, 0xFFFFFFu) << detail;
        EXPECT_EQ(thumb.Frames[0].pixel(70, 20) & 0xFFFFFF, 0xCC0000u) << detail;
    }

    // Frames that need more than 256 colours together are composed at 24 bits, where the transparent
    // pixel is a colour value: a 32 x 16 screen, 255 greys on the left (index 255 transparent and
    // unused), then 127 other colours over the top right (index 0 transparent).
    TGIFImage deep;
    deep.Header.Width = 32;
    deep.Header.Height = 16;
    std::vector<int32_t> greys;
    std::vector<int32_t> blues;
    for (int32_t i = 0; i < 256; ++i) {
        greys.push_back(i < 255 ? 0x010101 * i : 0x00FF00); // the transparent entry is no white
        blues.push_back(0x800000 | (i << 8));
    }
    std::vector<uint8_t> left(256);
    for (int32_t i = 0; i < 256; ++i)
        left[size_t(i)] = uint8_t(i % 255);
    std::vector<uint8_t> topRight(128);
    for (int32_t i = 0; i < 128; ++i)
        topRight[size_t(i)] = uint8_t(i);
    AddControl(AddRawFrame(deep, 0, 0, 16, 16, left, greys), 1, 255);
    AddControl(AddRawFrame(deep, 16, 0, 16, 8, topRight, blues), 1, 0);
    deep.SaveToFile(Dir.File("deep.gif"));
    TThumbLoadParams params;
    params.ZoomSmall = false;
    TThumbnail thumb(nullptr, Dir.File("deep.gif"));
    LoadThumbnail(thumb, params);
    ASSERT_EQ(thumb.Frames.size(), 2u);
    EXPECT_EQ(thumb.Bpp, 24);
    EXPECT_EQ(thumb.Frames[0].pixel(20, 4) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(thumb.Frames[1].pixel(16, 0) & 0xFFFFFF, 0xFFFFFFu); // frame 1's index 0
    EXPECT_NE(thumb.Frames[1].pixel(17, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(thumb.Frames[1].pixel(20, 12) & 0xFFFFFF, 0xFFFFFFu); // nothing drawn there yet
    EXPECT_NE(thumb.Frames[1].pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
}

// Pictures whose transparency rides on a colour that opaque pixels share: a palette PNG whose
// transparent entry is black beside an opaque black one, an RGB PNG with a transparent colour, and a
// 4-bit icon whose mask takes a spare entry of the key colour (magenta) while magenta is also drawn. Each
// shows its transparent pixels, and only those, over the ground, as the preview shows them: white in a
// cell (where the preview's checkerboard is white too), whichever way the cell is read.
TEST_F(ThumbnailLoad, TransparentPixelsShowAsThePreviewShowsThem) {
    // 8 x 8; the top left 4 x 4 is transparent, the rest (x + y) % 3 of three opaque colours.
    const auto transparent = [](int32_t x, int32_t y) { return x < 4 && y < 4; };
    const uint32_t opaque[3] = {0x000000, 0xFF00FF, 0x20A020};
    {
        TDIBSurface s;
        s.SetSize(8, 8, 8);
        s.ColorTable[0] = TRGBQuad{0, 0, 0, 0};
        s.ColorTable[1] = TRGBQuad{255, 0, 255, 0};
        s.ColorTable[2] = TRGBQuad{0x20, 0xA0, 0x20, 0};
        s.ColorTable[3] = TRGBQuad{0, 0, 0, 0}; // transparent, black as entry 0
        s.UpdatePalette();
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                s.SetPixel(x, y, transparent(x, y) ? 3 : uint32_t((x + y) % 3));
        TGLDPNG png;
        AssignToPNG(s, png, 3, -1, nullptr);
        png.SaveToFile(Dir.File("palette.png"));
    }
    {
        TDIBSurface s;
        s.SetSize(8, 8, 24);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
                s.SetPixel(x, y, transparent(x, y) ? 0x0000FFu : opaque[(x + y) % 3]);
        TGLDPNG png;
        AssignToPNG(s, png, 0x0000FF, -1, nullptr);
        png.SaveToFile(Dir.File("rgb.png"));
    }
    {
        std::string block = Le32(40) + Le32(8) + Le32(16) + Le16(1) + Le16(4) + Le32(0) + Le32(0) + Le32(0) +
                            Le32(0) + Le32(0) + Le32(0);
        for (int32_t i = 0; i < 16; ++i) {
            const uint32_t colour = i < 3 ? opaque[i] : 0x808080;
            block += std::string{char(colour), char(colour >> 8), char(colour >> 16), 0};
        }
        for (int32_t y = 7; y >= 0; --y)
            for (int32_t x = 0; x < 8; x += 2)
                block += char(((x + y) % 3) << 4 | (x + 1 + y) % 3);
        for (int32_t y = 7; y >= 0; --y)
            block += std::string{y < 4 ? char(0xF0) : char(0), 0, 0, 0};
        WriteFileBytes(Dir.File("mask.ico"), IconFile(block, 4));
    }
    TThumbLoadParams params;
    params.ZoomSmall = false;
    for (const char* name : {"palette.png", "rgb.png", "mask.ico"}) {
        SCOPED_TRACE(name);
        const std::string path = Dir.File(name);
        std::vector<std::pair<std::string, QImage>> shown;
        for (const bool ownDecoder : {true, false}) {
            TThumbnail thumb(nullptr, path);
            if (ownDecoder)
                LoadThumbnail(thumb, params);
            else
                LoadThumbnailFromDocument(thumb, params);
            ASSERT_EQ(thumb.Frames.size(), 1u);
            shown.emplace_back(ownDecoder ? "cell" : "cell read as a document", thumb.Frames[0]);
        }
        const std::unique_ptr<TPreviewImage> preview = TPreviewImage::Load(path);
        shown.emplace_back("preview", preview->Compose(0, QRect(0, 0, 8, 8), 8, 8));
        for (const auto& [what, image] : shown) {
            ASSERT_EQ(image.size(), QSize(8, 8)) << what;
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    EXPECT_EQ(image.pixel(x, y) & 0xFFFFFF,
                              transparent(x, y) ? 0xFFFFFFu : opaque[(x + y) % 3])
                        << what << " at " << x << "," << y;
        }
    }
}

TEST_F(ThumbnailLoad, ARenamedFileKeepsWhatItsThumbnailLoaded) {
    WriteBmp(Dir.File("b.bmp"), 20, 10);
    WriteBmp(Dir.File("c.bmp"), 20, 10);
    TThumbList list;
    list.Rescan(Dir.Path(), "*.bmp", false, 0, TThumbLoadParams{});
    TThumbnail* b = list.Find(Dir.File("b.bmp"));
    LoadThumbnail(*b, TThumbLoadParams{});
    std::vector<TThumbnail*> removed;
    list.OnRemoving = [&](TThumbnail* thumb) { removed.push_back(thumb); };
    TThumbnail* renamed = list.Replace(b, Dir.File("a.bmp"));
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(removed, std::vector<TThumbnail*>{b});
    EXPECT_EQ(renamed->Path, Dir.File("a.bmp"));
    EXPECT_EQ(renamed->Frames.size(), 1u);
    EXPECT_EQ(renamed->Width, 20);
    EXPECT_EQ(list.IndexOf(renamed), 0); // back in path order
    EXPECT_EQ(list.Replace(b, Dir.File("x.bmp")), nullptr);
    list.OnRemoving = nullptr;
}

TEST_F(ThumbnailLoad, ScalesOnceForTheCell) {
    WriteBmp(Dir.File("small.bmp"), 16, 16);
    WriteBmp(Dir.File("wide.bmp"), 200, 100);
    TThumbLoadParams params;
    params.Size = 80;
    struct TCase {
        const char* Name;
        bool ZoomSmall, HighQuality;
        int32_t W, H;
    } cases[] = {{"small.bmp", true, true, 80, 80},
                 {"small.bmp", false, true, 16, 16},
                 {"wide.bmp", false, true, 80, 40},
                 {"wide.bmp", false, false, 80, 40}};
    for (const TCase& c : cases) {
        TThumbnail thumb(nullptr, Dir.File(c.Name));
        params.ZoomSmall = c.ZoomSmall;
        params.HighQuality = c.HighQuality;
        LoadThumbnail(thumb, params);
        ASSERT_EQ(thumb.Frames.size(), 1u) << c.Name;
        EXPECT_EQ(thumb.Frames[0].size(), QSize(c.W, c.H)) << c.Name;
        EXPECT_EQ(thumb.Bpp, 24);
        EXPECT_EQ(thumb.FrameCount, 1);
        EXPECT_GT(thumb.FileSize, 0);
        EXPECT_GT(thumb.Date, 0);
        // The colour survives scaling.
        EXPECT_EQ(thumb.Frames[0].pixelColor(c.W / 2, c.H / 2).rgb() & 0xFFFFFF, 0x3366CCu) << c.Name;
        EXPECT_FALSE(NeedsLoad(thumb, params));
    }
}

TEST_F(ThumbnailLoad, UnreadableFilesAreTriedOnceAndShowTheHatch) {
    WriteFileBytes(Dir.File("broken.png"), "not a picture");
    TThumbnail thumb(nullptr, Dir.File("broken.png"));
    TThumbLoadParams params;
    EXPECT_TRUE(NeedsLoad(thumb, params));
    LoadThumbnail(thumb, params);
    EXPECT_TRUE(thumb.Frames.empty());
    EXPECT_FALSE(NeedsLoad(thumb, params)); // no endless retries from every repaint
    params.Size = 120;
    EXPECT_TRUE(NeedsLoad(thumb, params));
    TThumbnail gone(nullptr, Dir.File("missing.bmp"));
    LoadThumbnail(gone, params);
    EXPECT_TRUE(gone.Frames.empty());
}

TEST_F(ThumbnailLoad, AnimatedFilesLoadAllFramesUnlessTooLarge) {
    WriteNative(Dir.File("anim.vel"), 8, 8, {100, 0, 50});
    TThumbLoadParams params;
    TThumbnail thumb(nullptr, Dir.File("anim.vel"));
    LoadThumbnail(thumb, params);
    ASSERT_EQ(thumb.Frames.size(), 3u);
    EXPECT_EQ(thumb.Delays, (std::vector<int32_t>{100, 0, 50}));
    EXPECT_EQ(thumb.FrameCount, 3);
    EXPECT_EQ(thumb.Frames[0].size(), QSize(80, 80));

    // Above AnimeMax: one frame, marked so that animation can ask for the rest when it fits.
    params.AnimeMax = 0;
    TThumbnail large(nullptr, Dir.File("anim.vel"));
    LoadThumbnail(large, params);
    ASSERT_EQ(large.Frames.size(), 1u);
    EXPECT_EQ(large.Delays[0], -1);
    params.Animation = true;
    EXPECT_FALSE(NeedsLoad(large, params)); // still too large
    params.AnimeMax = 500;
    EXPECT_TRUE(NeedsLoad(large, params));
    LoadThumbnail(large, params);
    EXPECT_EQ(large.Frames.size(), 3u);
    EXPECT_FALSE(NeedsLoad(large, params));
}

namespace {

void PutLe16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}
void PutLe32(std::string& out, uint32_t v) {
    PutLe16(out, v & 0xFFFF);
    PutLe16(out, v >> 16);
}

// A bottom-up BMP of w x h at bits (1, 4 or 8) with the palette given (0xRRGGBB) and pixels as they are
// stored; compression 1 or 2 for RLE8 or RLE4.
std::string BmpBytes(int32_t w, int32_t h, int32_t bits, uint32_t compression,
                     const std::vector<uint32_t>& palette, const std::string& pixels) {
    std::string info;
    PutLe32(info, 40);
    PutLe32(info, uint32_t(w));
    PutLe32(info, uint32_t(h));
    PutLe16(info, 1);
    PutLe16(info, uint32_t(bits));
    PutLe32(info, compression);
    PutLe32(info, uint32_t(pixels.size()));
    PutLe32(info, 2835);
    PutLe32(info, 2835);
    PutLe32(info, uint32_t(palette.size()));
    PutLe32(info, 0);
    for (uint32_t rgb : palette)
        PutLe32(info, rgb & 0xFFFFFF);
    const uint32_t offset = 14 + uint32_t(info.size());
    std::string file = "BM";
    PutLe32(file, offset + uint32_t(pixels.size()));
    PutLe32(file, 0);
    PutLe32(file, offset);
    return file + info + pixels;
}

// Runs of value over count pixels, at most 255 a code.
void Runs(std::string& rle, int32_t count, uint8_t value) {
    for (; count > 0; count -= 255) {
        rle += char(std::min(count, 255));
        rle += char(value);
    }
}

} // namespace

TEST_F(ThumbnailLoad, PalettedBitmapsFarLargerThanTheirDataAreSampledForTheCell) {
    // 120 bytes that declare 32768 x 16384 at 4 bits: one end-of-bitmap code, every pixel index 0. A whole
    // decode takes 256 MB at 4 bits and 1.5 GB at 24; the cell's load stays within 16 MB.
    const std::string hollow = BmpBytes(32768, 16384, 4, 2, std::vector<uint32_t>(16, 0x208040), std::string("\x00\x01", 2));
    ASSERT_EQ(hollow.size(), 120u);
    WriteFileBytes(Dir.File("hollow.bmp"), hollow);
    // 4096 x 4096, red on the left half and blue on the right: as RLE8 codes and as plain 1-bit rows.
    std::string rle;
    for (int32_t y = 0; y < 4096; ++y) {
        Runs(rle, 2048, 1);
        Runs(rle, 2048, 2);
        rle += std::string("\x00\x00", 2);
    }
    rle += std::string("\x00\x01", 2);
    WriteFileBytes(Dir.File("halves8.bmp"), BmpBytes(4096, 4096, 8, 1, {0, 0xFF0000, 0x0000FF}, rle));
    std::string row(256, '\x00');
    row += std::string(256, '\xFF');
    std::string plain;
    for (int32_t y = 0; y < 4096; ++y)
        plain += row;
    WriteFileBytes(Dir.File("halves1.bmp"), BmpBytes(4096, 4096, 1, 0, {0xFF0000, 0x0000FF}, plain));

    struct TCase {
        const char* Name;
        int32_t W, H, Bpp;
        QSize Cell;
    } cases[] = {{"hollow.bmp", 32768, 16384, 4, QSize(80, 40)},
                 {"halves8.bmp", 4096, 4096, 8, QSize(80, 80)},
                 {"halves1.bmp", 4096, 4096, 1, QSize(80, 80)}};
    for (const TCase& c : cases) {
        for (const bool high : {true, false}) {
            TThumbLoadParams params;
            params.HighQuality = high;
            params.MemoryMax = 16;
            TThumbnail thumb(nullptr, Dir.File(c.Name));
            LoadThumbnail(thumb, params);
            ASSERT_EQ(thumb.Frames.size(), 1u) << c.Name << " high " << high;
            EXPECT_EQ(thumb.OverBudget, 0) << c.Name;
            EXPECT_EQ(thumb.Frames[0].size(), c.Cell) << c.Name;
            EXPECT_EQ(QSize(thumb.Width, thumb.Height), QSize(c.W, c.H)) << c.Name;
            EXPECT_EQ(thumb.Bpp, c.Bpp) << c.Name;
            const QImage& cell = thumb.Frames[0];
            if (c.W == 32768) {
                EXPECT_EQ(cell.pixel(40, 20) & 0xFFFFFF, 0x208040u) << c.Name;
            } else {
                EXPECT_EQ(cell.pixel(10, 40) & 0xFFFFFF, 0xFF0000u) << c.Name << " high " << high;
                EXPECT_EQ(cell.pixel(70, 40) & 0xFFFFFF, 0x0000FFu) << c.Name << " high " << high;
            }
        }
    }
}

TEST_F(ThumbnailLoad, AFilePastTheMemoryBudgetShowsTheHatchAndIsReadAgainUnderALargerOne) {
    // 4096 x 2048 at 24 bits is 24 MB and 2500 x 2500 19 MB: past a budget of 16 MB, read by the
    // browser's own decoder and by the document loader.
    QImage wide(4096, 2048, QImage::Format_RGB888);
    wide.fill(QColor(0x33, 0x66, 0xCC));
    ASSERT_TRUE(wide.save(QString::fromStdString(Dir.File("wide.png")), "PNG"));
    WriteNative(Dir.File("square.vel"), 2500, 2500, {100});
    for (const char* name : {"wide.png", "square.vel"}) {
        TThumbLoadParams params;
        params.MemoryMax = 16;
        TThumbnail thumb(nullptr, Dir.File(name));
        LoadThumbnail(thumb, params);
        EXPECT_TRUE(thumb.Frames.empty()) << name; // the hatch, not the broken file's black dot
        EXPECT_EQ(thumb.OverBudget, 16) << name;
        EXPECT_TRUE(thumb.Tried);
        EXPECT_FALSE(NeedsLoad(thumb, params)) << name;
        params.MemoryMax = 128;
        EXPECT_TRUE(NeedsLoad(thumb, params)) << name;
        LoadThumbnail(thumb, params);
        EXPECT_EQ(thumb.OverBudget, 0) << name;
        ASSERT_FALSE(thumb.Frames.empty()) << name;
        EXPECT_EQ(thumb.Frames[0].size(), QSize(80, name == std::string("wide.png") ? 40 : 80)) << name;
    }
}

TEST_F(ThumbnailLoad, FileSizesAreSixtyFourBit) {
    TThumbnail thumb(nullptr, "huge.vel");
    TThumbLoadParams params;
    params.Animation = true;
    thumb.Tried = true;
    thumb.TriedWith = params;
    thumb.Frames.emplace_back(1, 1, QImage::Format_RGB888);
    thumb.Delays = {-1};
    thumb.FileSize = (int64_t{4} << 30) + 100; // would pass as 100 bytes in 32 bits
    EXPECT_FALSE(NeedsLoad(thumb, params));
    thumb.FileSize = 100;
    EXPECT_TRUE(NeedsLoad(thumb, params));
}

TEST(FolderScan, MasksSubfoldersAndLimit) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("sub/deeper"));
    for (const char* name : {"a.png", "B.PNG", "c.bmp", "notes.txt", "sub/d.png", "sub/deeper/e.png"})
        WriteFileBytes(dir.File(name), "x");
    const auto masks = ParseMasks("*.png; *.BMP");
    auto names = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> out;
        for (const auto& p : paths)
            out.push_back(p.substr(dir.Path().size() + 1));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names(ScanFolder(dir.Path(), masks, false, 0)),
              (std::vector<std::string>{"B.PNG", "a.png", "c.bmp"}));
    EXPECT_EQ(names(ScanFolder(dir.Path(), masks, true, 0)),
              (std::vector<std::string>{"B.PNG", "a.png", "c.bmp", "sub/d.png", "sub/deeper/e.png"}));
    EXPECT_EQ(ScanFolder(dir.Path(), masks, true, 2).size(), 2u);
    EXPECT_EQ(ScanFolder(dir.Path(), ParseMasks("*.*"), false, 0).size(), 4u);
    EXPECT_TRUE(ScanFolder(dir.File("missing"), masks, true, 0).empty());
}

TEST_F(ThumbnailLoad, RescanKeepsUnchangedThumbnailsAndComparesPathsExactly) {
    WriteBmp(Dir.File("a.bmp"), 4, 4);
    WriteBmp(Dir.File("A.bmp"), 4, 4);
    WriteBmp(Dir.File("b.bmp"), 4, 4);
    std::vector<std::string> removed;
    TThumbList list;
    list.OnRemoving = [&](TThumbnail* t) { removed.push_back(t->Path); };
    TThumbLoadParams params;
    list.Rescan(Dir.Path(), "*.bmp", false, 0, params);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(0)->Path, Dir.File("A.bmp")); // byte order
    EXPECT_EQ(list.Find(Dir.File("a.bmp"))->Path, Dir.File("a.bmp"));
    for (int32_t i = 0; i < list.Count(); ++i)
        LoadThumbnail(*list.Item(i), params);
    TThumbnail* kept = list.Find(Dir.File("b.bmp"));

    // A touched file gets a new thumbnail, a deleted one goes, the rest stay as loaded.
    const auto stamp = std::filesystem::last_write_time(Dir.File("a.bmp"));
    std::filesystem::last_write_time(Dir.File("a.bmp"), stamp + std::chrono::seconds(5));
    std::filesystem::remove(Dir.File("A.bmp"));
    list.Rescan(Dir.Path(), "*.bmp", false, 0, params);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Find(Dir.File("b.bmp")), kept);
    EXPECT_FALSE(kept->Frames.empty());
    EXPECT_TRUE(list.Find(Dir.File("a.bmp"))->Frames.empty());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{Dir.File("A.bmp"), Dir.File("a.bmp")}));

    // Another cell size drops the whole cache.
    params.Size = 120;
    list.Rescan(Dir.Path(), "*.bmp", false, 0, params);
    EXPECT_TRUE(list.Find(Dir.File("b.bmp"))->Frames.empty());
}

} // namespace

namespace {

// A file that gives no picture is never shown as one: an empty GIF (nothing, the signature alone, a
// header without image, text under the name) or a broken document leaves the thumbnail unloaded, the
// cell's hatch, with the reader's reason, by the browser's own decoder and the document loader alike.
TEST_F(ThumbnailLoad, FilesWithoutAPictureShowTheHatchWithTheirReason) {
    const std::vector<uint8_t> header = GifFile(4, 4, 1, {});
    const struct {
        const char* Name;
        std::string Bytes;
    } files[] = {
        {"nothing.gif", ""},
        {"signature.gif", "GIF89a"},
        {"noimage.gif", std::string(header.begin(), header.end())},
        {"text.gif", "just some text\n"},
        {"broken.vel", "VellX200garbage"},
    };
    TThumbLoadParams params;
    for (const auto& file : files) {
        SCOPED_TRACE(file.Name);
        WriteFileBytes(Dir.File(file.Name), file.Bytes);
        for (const bool own : {true, false}) {
            TThumbnail thumb(nullptr, Dir.File(file.Name));
            if (own)
                LoadThumbnail(thumb, params);
            else
                LoadThumbnailFromDocument(thumb, params);
            EXPECT_TRUE(thumb.Frames.empty());
            EXPECT_EQ(thumb.Width, 0);
            EXPECT_EQ(thumb.FrameCount, 0);
            EXPECT_TRUE(thumb.Tried);
            EXPECT_FALSE(NeedsLoad(thumb, params));
            if (std::string(file.Name) == "noimage.gif") {
                EXPECT_EQ(thumb.Loss, "Image is empty");
            }
        }
    }
}

// A damaged file keeps what its reader made of it and the reader's loss report, the same by either
// road; its intact twin has none.
TEST_F(ThumbnailLoad, DamagedFilesCarryTheirReadersLoss) {
    WriteFileBytes(Dir.File("whole.gif"), ThreeFrameGif(6, 4, false));
    WriteFileBytes(Dir.File("damaged.gif"), ThreeFrameGif(6, 4, true));
    WriteNative(Dir.File("whole.vel"), 8, 8, {100, 50});
    WriteFileBytes(Dir.File("tail.vel"), ReadFileBytes(Dir.File("whole.vel")) + "a tail of 18 bytes");
    // No colour table at all (shown black without a word), and a second frame wholly off
    // the screen whose data ends early.
    const std::vector<uint8_t> noTable = NoTableGif(), offScreen = ShortSecondFrameGif(20, 0);
    WriteFileBytes(Dir.File("notable.gif"), std::string(noTable.begin(), noTable.end()));
    WriteFileBytes(Dir.File("offscreen.gif"), std::string(offScreen.begin(), offScreen.end()));
    const std::string bytesLeft =
        "18 bytes after the file's last block could not be read: the header names no layer or alpha plane for them";
    const struct {
        const char* Name;
        size_t Frames;
        std::string Loss;
    } cases[] = {
        {"whole.gif", 3, ""},
        {"damaged.gif", 2, "the file is cut or damaged in or after frame 2; the rest could not be read"},
        {"whole.vel", 2, ""},
        {"tail.vel", 2, bytesLeft},
        {"notable.gif", 2, ""},
        {"offscreen.gif", 2, "the image data of frame 2 ends before all its pixels are given"},
    };
    TThumbLoadParams params;
    params.Animation = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TThumbnail own(nullptr, Dir.File(c.Name)), reference(nullptr, Dir.File(c.Name));
        LoadThumbnail(own, params);
        LoadThumbnailFromDocument(reference, params);
        EXPECT_EQ(own.Frames.size(), c.Frames);
        EXPECT_EQ(own.Loss, c.Loss);
        EXPECT_EQ(reference.Frames.size(), c.Frames);
        EXPECT_EQ(reference.Loss, c.Loss);
    }
    // Past the animation limit (or in the detail view) only the first frame is read, and the file's
    // verdict is still the document reader's.
    params.AnimeMax = 0;
    for (const bool detail : {false, true}) {
        params.Detail = detail;
        TThumbnail first(nullptr, Dir.File("damaged.gif"));
        LoadThumbnail(first, params);
        EXPECT_EQ(first.Frames.size(), 1u);
        EXPECT_EQ(first.Loss, "the file is cut or damaged in or after frame 2; the rest could not be read");
        TThumbnail whole(nullptr, Dir.File("whole.gif"));
        LoadThumbnail(whole, params);
        EXPECT_EQ(whole.Loss, "");
        TThumbnail noTableFirst(nullptr, Dir.File("notable.gif"));
        LoadThumbnail(noTableFirst, params);
        EXPECT_EQ(noTableFirst.Frames.size(), 1u);
        EXPECT_EQ(noTableFirst.Loss, "");
    }
}

// An icon file is judged as a whole, as the editor's open judges it: a file whose first image is whole and
// whose other images run past its end shows its first image marked with the loss, whether the editor
// asks which image to open or not; an image whose own bytes run out shows the hatch with the reason.
TEST_F(ThumbnailLoad, IconFilesTakeTheEditorsVerdict) {
    const std::string block = IconBlock(4, 16);
    auto icon = [&](int32_t images) {
        std::string head = Le16(0) + Le16(1) + Le16(uint32_t(images)), data;
        for (int32_t i = 0; i < images; ++i) {
            head += std::string{8, 8, 0, 0} + Le16(1) + Le16(4) + Le32(uint32_t(block.size())) +
                    Le32(uint32_t(6 + 16 * images + block.size() * size_t(i)));
            data += block;
        }
        return head + data;
    };
    const std::string cut = "The icon file is cut short: an image runs past its end";
    WriteFileBytes(Dir.File("whole.ico"), icon(3));
    WriteFileBytes(Dir.File("cut.ico"), icon(3).substr(0, 6 + 48 + block.size() + 60));
    WriteFileBytes(Dir.File("first cut.ico"), icon(3).substr(0, 6 + 48 + 60));
    const struct {
        const char* Name;
        size_t Frames;
        std::string Loss;
    } cases[] = {
        {"whole.ico", 1, ""},
        {"cut.ico", 1, "image 2 of 3: " + cut + "; image 3 of 3: " + cut},
        {"first cut.ico", 0, cut},
    };
    struct TFirst : TIconChooser {
        int32_t ChooseIcon(TStream&, const std::vector<std::string>&) override { return 0; }
    };
    TThumbLoadParams params;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TThumbnail thumb(nullptr, Dir.File(c.Name));
        LoadThumbnail(thumb, params);
        EXPECT_EQ(thumb.Frames.size(), c.Frames);
        EXPECT_EQ(thumb.Loss, c.Loss);
        // The editor opens through the same reader, asking which image to open.
        SetIconChooser(std::make_shared<TFirst>());
        TFrameList doc;
        TSaveOption options;
        std::string refusal;
        try {
            doc.LoadFromFile(Dir.File(c.Name), options, {}, true, true);
        } catch (const EVellError& e) {
            refusal = e.what();
        }
        SetIconChooser(nullptr);
        EXPECT_EQ(size_t(doc.Count()), c.Frames);
        EXPECT_EQ(c.Frames > 0 ? doc.ReadLoss : refusal, c.Loss);
    }
}

} // namespace
