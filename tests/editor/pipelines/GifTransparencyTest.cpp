// Transparency through the GIF writers: the document's save (window, scripts, batch), the export of
// frames as files and as a sheet. A pixel that was transparent stays transparent and one that was opaque
// stays opaque in its colour, wherever the transparent entry shares its colour with a drawn one, a table
// is full, or a deeper picture is reduced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../formats/GifTestSupport.h"
#include "TestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/ExportFrames.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifImage.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::TempDir;

constexpr int32_t GifPictureWidth = 24, GifPictureHeight = 16;

// What a frame of a document shows, as Play gives it: RGBA, transparent all 0.
using TScreen = std::vector<uint8_t>;

// A document of frames at depth whose layer pixels are given by pixel(x, y, frame) (indexes up to 8 bits,
// 24-bit values above), with the colour table colors (indexed depths).
using TPixelOf = uint32_t (*)(int32_t x, int32_t y, int32_t frame);

std::unique_ptr<TFrameList> MakeDoc(int32_t depth, int32_t frames, TPixelOf pixel,
                                    const std::vector<int32_t>& colors = {}) {
    auto doc = std::make_unique<TFrameList>();
    for (int32_t f = 0; f < frames; ++f) {
        TFrame* frame = doc->AddFrame(false);
        TFastLayerList& stack = *frame->Layers;
        if (f == 0) stack.SetSize(GifPictureWidth, GifPictureHeight, depth);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        if (depth <= 8) {
            for (size_t i = 0; i < colors.size(); ++i)
                s.ColorTable[i] =
                    TRGBQuad{uint8_t(colors[i] >> 16), uint8_t(colors[i] >> 8), uint8_t(colors[i]), 0};
            s.UpdatePalette();
            stack.Composite->Surface->ColorTable = s.ColorTable;
            stack.Composite->Surface->UpdatePalette();
        }
        for (int32_t y = 0; y < GifPictureHeight; ++y)
            for (int32_t x = 0; x < GifPictureWidth; ++x)
                s.SetPixel(x, y, pixel(x, y, f));
        stack.Invalidate();
        stack.Refresh();
        frame->Delay = 100;
    }
    doc->SyncPal = depth <= 8;
    return doc;
}

// The screens a document's frames show: a frame's transparent colour (raw) and its layer's alpha (below
// half: nothing) make pixels transparent.
std::vector<TScreen> ShownByDocument(TFrameList& doc) {
    std::vector<TScreen> screens;
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        TDIBSurface& s = *frame.Layers->GetLayer(0)->GetSurface();
        const bool alpha = frame.Layers->GetLayer(0)->AlphaOn && s.AlphaPlane;
        TScreen screen(size_t(GifPictureWidth) * GifPictureHeight * 4, 0);
        for (int32_t y = 0; y < GifPictureHeight; ++y)
            for (int32_t x = 0; x < GifPictureWidth; ++x) {
                const uint32_t raw = s.GetPixel(x, y);
                if (frame.TransColor >= 0 && raw == uint32_t(frame.TransColor)) continue;
                if (alpha && s.AlphaPlane->GetPixel(x, y) < 128) continue;
                uint8_t* out = &screen[(size_t(y) * GifPictureWidth + size_t(x)) * 4];
                s.PixelToRGB(raw, out[0], out[1], out[2]);
                out[3] = 255;
            }
        screens.push_back(std::move(screen));
    }
    return screens;
}

// The part of a played screen at (left, top) of GifPictureWidth x GifPictureHeight.
TScreen Cut(const std::vector<uint8_t>& screen, int32_t screenWidth, int32_t left, int32_t top) {
    TScreen out(size_t(GifPictureWidth) * GifPictureHeight * 4);
    for (int32_t y = 0; y < GifPictureHeight; ++y)
        std::copy_n(&screen[(size_t(top + y) * size_t(screenWidth) + size_t(left)) * 4], GifPictureWidth * 4,
                    &out[size_t(y) * GifPictureWidth * 4]);
    return out;
}

int32_t Transparent(const TScreen& screen) {
    int32_t n = 0;
    for (size_t k = 3; k < screen.size(); k += 4)
        n += screen[k] == 0;
    return n;
}

// Pixels where two screens differ.
int32_t PixelsOff(const TScreen& a, const TScreen& b) {
    int32_t n = 0;
    for (size_t k = 0; k + 3 < a.size(); k += 4)
        n += !std::equal(&a[k], &a[k + 4], &b[k]);
    return n;
}

test::TPlayed PlayFile(const std::string& file) {
    TGIFImage gif;
    gif.LoadFromFile(file);
    return test::Play(gif);
}

// A 4-bit picture: index 15, black, is the transparent colour and index 0, black too, is drawn.
constexpr int32_t Black = 0;
const std::vector<int32_t> SixteenColours = {Black,    0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x808080,
                                             0x00FFFF, 0xFF00FF, 0xFFFF00, 0x000080, 0x008000, 0x800000,
                                             0x008080, 0x800080, 0x808000, Black};

uint32_t KeyBesideBlack(int32_t x, int32_t y, int32_t f) {
    if ((x + y + f) % 5 == 0) return 15;
    return uint32_t((x / 3 + y + f) % 15);
}

TEST(GifTransparency, ATransparentEntryThatSharesAColourKeepsOnlyItsOwnPixelsInEveryWriter) {
    TempDir dir;
    auto doc = MakeDoc(4, 3, KeyBesideBlack, SixteenColours);
    for (int32_t f = 0; f < doc->Count(); ++f)
        doc->GetFrameRaw(f)->TransColor = 15;
    const std::vector<TScreen> expected = ShownByDocument(*doc);

    TSaveOption options;
    options.Known = true;
    for (const bool optimized : {false, true}) {
        options.GifOptimized = optimized;
        ASSERT_TRUE(SaveDocument(*doc, dir.File("doc.gif"), "gif", options, TSaveDocumentParams{}));
        const test::TPlayed played = PlayFile(dir.File("doc.gif"));
        ASSERT_EQ(played.Screens.size(), expected.size());
        for (size_t f = 0; f < expected.size(); ++f)
            EXPECT_EQ(PixelsOff(played.Screens[f], expected[f]), 0) << "saved, frame " << f;
    }

    TExportOptions files;
    files.Extension = ".gif";
    files.Backup = false;
    const TExportResult written = ExportFrameFiles(*doc, dir.Path(), files);
    for (size_t f = 0; f < expected.size(); ++f) {
        const test::TPlayed played = PlayFile(dir.File(written.FileNames[f]));
        ASSERT_EQ(played.Screens.size(), 1u);
        EXPECT_EQ(Transparent(played.Screens[0]), Transparent(expected[f])) << "file of frame " << f;
        EXPECT_EQ(PixelsOff(played.Screens[0], expected[f]), 0) << "file of frame " << f;
    }

    // The sheet has frame 0's transparent colour for all of them.
    TExportOptions sheet = files;
    sheet.Kind = 1;
    sheet.Columns = 2;
    ExportFrameSheet(*doc, dir.File("sheet.gif"), sheet);
    const test::TPlayed played = PlayFile(dir.File("sheet.gif"));
    ASSERT_EQ(played.Screens.size(), 1u);
    for (int32_t f = 0; f < doc->Count(); ++f)
        EXPECT_EQ(PixelsOff(Cut(played.Screens[0], 2 * GifPictureWidth, (f % 2) * GifPictureWidth,
                                (f / 2) * GifPictureHeight),
                            expected[size_t(f)]),
                  0)
            << "sheet, frame " << f;
}

uint32_t EveryEntry(int32_t x, int32_t y, int32_t) {
    return uint32_t(y * GifPictureWidth + x) & 0xFF;
}

TEST(GifTransparency, AFrameThatUsesAll256EntriesKeepsItsTransparentIndexWhenExported) {
    TempDir dir;
    std::vector<int32_t> colors(256);
    for (int32_t i = 0; i < 256; ++i)
        colors[size_t(i)] = i | ((255 - i) << 8) | ((i * 7 & 0xFF) << 16);
    auto doc = MakeDoc(8, 1, EveryEntry, colors);
    doc->GetFrameRaw(0)->TransColor = 40;
    const TScreen expected = ShownByDocument(*doc)[0];
    ASSERT_GT(Transparent(expected), 0);

    TExportOptions files;
    files.Extension = ".gif";
    files.Backup = false;
    const TExportResult written = ExportFrameFiles(*doc, dir.Path(), files);
    const test::TPlayed played = PlayFile(dir.File(written.FileNames[0]));
    ASSERT_EQ(played.Screens.size(), 1u);
    EXPECT_EQ(PixelsOff(played.Screens[0], expected), 0);
}

// Opaque pixels use every entry of the table; the alpha plane clears a diagonal band.
uint32_t TwoColours(int32_t x, int32_t y, int32_t) {
    return uint32_t((x * 3 + y) % 2);
}
uint32_t SixteenUsed(int32_t x, int32_t y, int32_t) {
    return uint32_t((x + y * 5) % 16);
}

TEST(GifTransparency, APaletteFrameThatShowsEveryEntryGetsAWiderTableForItsClearPixels) {
    TempDir dir;
    struct TCase {
        int32_t Depth;
        TPixelOf Pixel;
        std::vector<int32_t> Colors;
    };
    const TCase cases[] = {{1, TwoColours, {0x000000, 0xFFFFFF}}, {4, SixteenUsed, SixteenColours}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Depth);
        std::vector<int32_t> colors = c.Colors;
        colors[colors.size() - 1] = 0x336699; // sixteen different colours
        auto doc = MakeDoc(c.Depth, 2, c.Pixel, colors);
        for (int32_t f = 0; f < doc->Count(); ++f) {
            TCustomLayer& layer = *doc->GetFrameRaw(f)->Layers->GetLayer(0);
            TDIBSurface& s = *layer.GetSurface();
            s.CreateAlpha();
            for (int32_t y = 0; y < GifPictureHeight; ++y)
                for (int32_t x = 0; x < GifPictureWidth; ++x)
                    s.AlphaPlane->SetPixel(x, y, (x - y - f + 40) % 7 == 0 ? 0 : 255);
            layer.SetAlphaOn(true);
            doc->GetFrameRaw(f)->Layers->Invalidate();
            doc->GetFrameRaw(f)->Layers->Refresh();
        }
        const std::vector<TScreen> expected = ShownByDocument(*doc);
        TSaveOption options;
        options.Known = true;
        for (const bool optimized : {false, true}) {
            options.GifOptimized = optimized;
            ASSERT_TRUE(SaveDocument(*doc, dir.File("wide.gif"), "gif", options, TSaveDocumentParams{}));
            const test::TPlayed played = PlayFile(dir.File("wide.gif"));
            ASSERT_EQ(played.Screens.size(), expected.size());
            for (size_t f = 0; f < expected.size(); ++f) {
                EXPECT_EQ(Transparent(played.Screens[f]), Transparent(expected[f])) << "frame " << f;
                EXPECT_EQ(PixelsOff(played.Screens[f], expected[f]), 0) << "frame " << f;
            }
        }
    }
}

// A full-colour picture of more colours than a table holds, whose transparent colour has near colours
// beside it.
uint32_t NearKey(int32_t x, int32_t y, int32_t f) {
    if ((x + 2 * y + f) % 11 == 0) return 0x102030;
    if ((x + y) % 5 == 0) return 0x102031 + uint32_t(x % 2);
    return uint32_t(((x * 37 + y * 11 + f * 5) & 0xFF) << 16 | (y * 13 & 0xFF) << 8 | (x * 29 & 0xFF));
}

TEST(GifTransparency, ADeeperPicturesTransparentColourTakesNoNearColourWithItInTheReduction) {
    TempDir dir;
    auto doc = MakeDoc(24, 2, NearKey);
    for (int32_t f = 0; f < doc->Count(); ++f)
        doc->GetFrameRaw(f)->TransColor = 0x102030;
    const std::vector<TScreen> expected = ShownByDocument(*doc);
    for (const TScreen& screen : expected)
        ASSERT_GT(Transparent(screen), 0);
    TSaveOption options;
    options.Known = true;
    for (const bool optimized : {false, true}) {
        options.GifOptimized = optimized;
        ASSERT_TRUE(SaveDocument(*doc, dir.File("deep.gif"), "gif", options, TSaveDocumentParams{}));
        const test::TPlayed played = PlayFile(dir.File("deep.gif"));
        ASSERT_EQ(played.Screens.size(), expected.size());
        for (size_t f = 0; f < expected.size(); ++f) {
            EXPECT_EQ(Transparent(played.Screens[f]), Transparent(expected[f])) << "frame " << f;
            // Where the picture shows nothing, the file shows nothing, and the other way round.
            for (size_t k = 3; k < expected[f].size(); k += 4)
                ASSERT_EQ(played.Screens[f][k], expected[f][k]) << "frame " << f << " pixel " << k / 4;
        }
    }
}

} // namespace
} // namespace vell
