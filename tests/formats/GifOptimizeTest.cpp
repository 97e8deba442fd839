// The document's optimised GIF save on the tables that make it work hardest: tables whose every entry is
// in use (a frame restored to the background then needs a transparent entry of its own), frames whose
// colours do not fit one table, and one full table shared by every frame. Each save succeeds, plays as
// the plain file does, names transparent entries inside its tables and is no larger than the plain file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../document/FrameTestSupport.h"
#include "GifTestSupport.h"
#include "TestSupport.h"
#include "formats/GifDocument.h"
#include "formats/GifImage.h"

using namespace vell;
using namespace vell::test;

namespace {

// Colour n of a series of distinct colours.
TRGBQuad GifOptSeriesColor(int32_t n) {
    return {uint8_t(n * 37 + 11), uint8_t(n * 11 + (n >> 8) * 90), uint8_t(n), 0};
}

struct TGifOptCase {
    const char* Name;
    int32_t Frames, Width, Height;
    // Frame f's colour table starts at colour FirstColor(f) of the series; with SyncPal every frame
    // shares the table of frame 0.
    int32_t (*FirstColor)(int32_t f);
    bool SyncPal;
    // The index of pixel x, y of frame f, and the frame's disposal.
    uint32_t (*Pixel)(int32_t f, int32_t x, int32_t y);
    uint8_t (*Disposal)(int32_t f);
    // The optimised file is at most this share of the plain one.
    double MostOfPlain;
    // Every frame after the first is cut to a rectangle smaller than the screen.
    bool FramesCut;
};

// Pairs of frames share one set of colours, the second of each pair repeats most of the first and is
// restored to the background; the sets together hold more colours than one table.
int32_t GifOptPairColors4(int32_t f) { return (f / 2) * 4; }
int32_t GifOptPairColors128(int32_t f) { return (f / 2) * 128; }
// Every entry in use: the second frame of a pair swaps its first two pixels.
uint32_t GifOptPairPixel(int32_t f, int32_t x, int32_t y) {
    if (f % 2 == 1 && y == 0 && x < 2) x = 1 - x;
    return uint32_t(y * 16 + x);
}
uint32_t GifOptPairPixel4(int32_t f, int32_t x, int32_t y) {
    if (f % 2 == 1 && y == 0) x = 1 - x;
    return uint32_t(y * 2 + x);
}
uint8_t GifOptPairDisposal(int32_t f) { return f % 2 == 1 ? 2 : 1; }

// One table of 256 entries for all frames, every entry shown in every frame; a block moves.
int32_t GifOptSharedColors(int32_t) { return 0; }
uint32_t GifOptFullTablePixel(int32_t f, int32_t x, int32_t y) {
    if (x >= f * 4 && x < f * 4 + 10 && y >= 20 && y < 30) return uint32_t((x + f) % 7);
    return uint32_t((x * 5 + y * 64 + (x * y) % 3) % 256);
}
uint8_t GifOptKeep(int32_t) { return 1; }

} // namespace

TEST(GifOptimizeSave, EverySaveSucceedsPlaysAsThePlainOneAndKeepsItsTransparentEntriesInItsTables) {
    const TGifOptCase cases[] = {
        {"full 4-entry tables, disposal 2 without a key", 140, 2, 2, GifOptPairColors4, false, GifOptPairPixel4,
         GifOptPairDisposal, 1.0, false},
        {"full 128-entry tables, disposal 2 without a key", 6, 16, 8, GifOptPairColors128, false, GifOptPairPixel,
         GifOptPairDisposal, 1.0, false},
        {"one full table of 256 entries", 12, 64, 64, GifOptSharedColors, true, GifOptFullTablePixel, GifOptKeep,
         0.5, true},
    };
    for (const TGifOptCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        auto doc = MakeDocument(c.Frames, c.Width, c.Height, 8);
        for (int32_t f = 0; f < c.Frames; ++f) {
            TFrame& frame = *doc->GetFrameRaw(f);
            TColorTable table{};
            const int32_t first = c.FirstColor(f);
            for (int32_t i = 0; i < 256; ++i)
                table[size_t(i)] = GifOptSeriesColor(first + i);
            for (TDIBSurface* s : {LayerOf(frame).Surface.get(), &CompositeOf(frame)}) {
                s->ColorTable = table;
                s->UpdatePalette();
            }
            TDIBSurface& s = *LayerOf(frame).Surface;
            for (int32_t y = 0; y < c.Height; ++y)
                for (int32_t x = 0; x < c.Width; ++x)
                    s.SetPixel(x, y, c.Pixel(f, x, y));
            frame.Layers->Refresh();
            frame.Delay = 50;
            frame.Disposal = c.Disposal(f);
        }
        doc->SyncPal = c.SyncPal;
        const std::string plainFile = dir.File("plain.gif"), optimisedFile = dir.File("opt.gif");
        SaveToGif(*doc, plainFile, false, false, true, 0, "");
        ASSERT_NO_THROW(SaveToGif(*doc, optimisedFile, true, false, true, 0, ""));

        TGIFImage plain, optimised;
        std::vector<std::string> warnings;
        plain.LoadFromFile(plainFile);
        LoadBytes(optimised, Bytes(ReadFileBytes(optimisedFile)), &warnings);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        const size_t plainSize = ReadFileBytes(plainFile).size(), optimisedSize = ReadFileBytes(optimisedFile).size();
        EXPECT_LE(double(optimisedSize), double(plainSize) * c.MostOfPlain) << optimisedSize << " of " << plainSize;
        for (int32_t i = 0; i < optimised.Images.Count(); ++i) {
            TGIFSubImage& frame = *optimised.Images.Items(i);
            EXPECT_LT(frame.TransparentIndex(), frame.ActiveColorMap().Count) << "frame " << i;
            if (c.FramesCut && i > 0) {
                EXPECT_LT(int32_t(frame.Width) * frame.Height, c.Width * c.Height) << i;
            }
        }
        const TPlayed a = Play(plain), b = Play(optimised);
        ASSERT_EQ(a.Screens.size(), b.Screens.size());
        for (size_t i = 0; i < a.Screens.size(); ++i) {
            EXPECT_TRUE(a.Screens[i] == b.Screens[i]) << "screen " << i;
            EXPECT_EQ(a.Delays[i], b.Delays[i]) << "screen " << i;
        }
    }
}
