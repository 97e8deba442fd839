// A sprite sheet written without alpha keeps which pixels are transparent: the pixels each frame shows
// transparent (those of its own transparent colour) are transparent in the sheet and every other pixel,
// margins included, is opaque in its colour, wherever the transparent colour is also drawn, the frames'
// palettes differ, the frames have different keys, frame 0 has none, no palette entry is left for the key,
// or no value is.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/ExportFrames.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {
// Named apart: the tests of this folder are compiled together.
namespace sheet_key {
namespace {

using test::TempDir;

constexpr int32_t SheetBlack = 0x000000, Magenta = 0xFF00FF;

struct TSheetKeyCase {
    const char* Name;
    int32_t Depth;
    int32_t Width, Height, Frames;
    bool OwnPalettes;
    int32_t (*Colour)(int32_t frame, int32_t index); // $00BBGGRR of an entry (indexed depths)
    uint32_t (*Pixel)(int32_t x, int32_t y, int32_t frame);
    int32_t (*Key)(int32_t frame);   // the frame's transparent colour, -1 none
    bool AlsoGif;                    // a GIF of more than 256 colours is reduced: PNG only
    int32_t Background = SheetBlack; // $00BBGGRR
};

std::unique_ptr<TFrameList> MakeSheetDoc(const TSheetKeyCase& c) {
    auto doc = std::make_unique<TFrameList>();
    doc->BGColor = c.Background;
    for (int32_t f = 0; f < c.Frames; ++f) {
        TFrame* frame = doc->AddFrame(false);
        TFastLayerList& stack = *frame->Layers;
        if (f == 0) stack.SetSize(c.Width, c.Height, c.Depth);
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        if (c.Depth <= 8) {
            for (int32_t i = 0; i < (1 << c.Depth); ++i) {
                const int32_t colour = c.Colour(c.OwnPalettes ? f : 0, i);
                s.ColorTable[size_t(i)] =
                    TRGBQuad{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 0};
            }
            s.UpdatePalette();
            stack.Composite->Surface->ColorTable = s.ColorTable;
            stack.Composite->Surface->UpdatePalette();
        }
        for (int32_t y = 0; y < c.Height; ++y)
            for (int32_t x = 0; x < c.Width; ++x)
                s.SetPixel(x, y, c.Pixel(x, y, f));
        stack.Invalidate();
        stack.Refresh();
        frame->TransColor = c.Key(f);
    }
    doc->SyncPal = !c.OwnPalettes;
    return doc;
}

// What a picture shows: -1 transparent, else $00RRGGBB.
using TSheetShown = std::vector<int32_t>;

int32_t ColourAt(TDIBSurface& s, int32_t x, int32_t y) {
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return (r << 16) | (g << 8) | b;
}

// Frame f of doc as its pixels show (transparent by its own key).
TSheetShown ShownByFrame(TFrameList& doc, int32_t f) {
    TFrame& frame = *doc.GetFrameRaw(f);
    TDIBSurface& s = *frame.Layers->Composite->Surface;
    TSheetShown shown;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            shown.push_back(frame.TransColor >= 0 && s.GetPixel(x, y) == uint32_t(frame.TransColor)
                                ? -1
                                : ColourAt(s, x, y));
    return shown;
}

// The file as the program reads it back: its colour key or its alpha plane.
TSheetShown ShownByFile(const std::string& path, int32_t& width) {
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(path, options, {}, false, true);
    if (doc.Count() != 1) return {};
    TDIBSurface s;
    doc.GetFrameRaw(0)->RenderTo(s);
    width = s.Width;
    TSheetShown shown;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            shown.push_back(s.AlphaPlane && s.AlphaPlane->GetPixel(x, y) == 0 ? -1 : ColourAt(s, x, y));
    return shown;
}

int64_t TransparentIn(const TSheetShown& shown) {
    return std::count(shown.begin(), shown.end(), -1);
}

// ---- the pictures

// 16 colours whose entry 15, the key, is black as entry 0 is; entry 1 tells the frames' palettes apart.
int32_t Sixteen(int32_t frame, int32_t index) {
    static const int32_t Colours[16] = {SheetBlack, 0x000080, 0x008000, 0x008080,  0x0000FF, 0x800000,
                                        0x800080,   0x808000, 0xC0C0C0, 0x00FF00,  0xFFFF00, 0x00FFFF,
                                        0xFF00FF,   0xFF0000, 0xFFFFFF, SheetBlack};
    return index == 1 ? 0x102030 * (frame + 1) : Colours[index];
}
uint32_t SheetKeyBesideBlack(int32_t x, int32_t y, int32_t f) {
    if ((x + y + f) % 5 == 0) return 15;
    return uint32_t((x / 2 + y + f) % 15);
}
// The same with the key magenta, a colour no other entry has, for a background of that colour.
int32_t SixteenKeyMagenta(int32_t frame, int32_t index) {
    return index == 15 ? Magenta : index == 12 ? 0x404040 : Sixteen(frame, index);
}
int32_t Key15(int32_t) {
    return 15;
}
// Frame 2 keys out entry 4 (red) and draws entry 15 (black) opaque.
int32_t KeysDiffer(int32_t f) {
    return f == 2 ? 4 : 15;
}

// Frame f's 256 colours, none shared between frames, with frame 0's entry 40 drawn in frame 1 too.
int32_t OwnColours(int32_t frame, int32_t index) {
    if (frame == 1 && index == 7) return OwnColours(0, 40);
    return (index << 16) | ((frame * 100 + 1) << 8) | (255 - index);
}
int32_t SharedColours(int32_t, int32_t index) {
    return OwnColours(0, index);
}
uint32_t SheetEveryEntry(int32_t x, int32_t y, int32_t) {
    return uint32_t(y * 16 + x) & 0xFF;
}
// Frame 0 has no transparent colour, the frames after it have one.
int32_t LaterFramesKey15(int32_t f) {
    return f == 0 ? -1 : 15;
}
int32_t Frame0Keys40(int32_t f) {
    return f == 0 ? 40 : -1;
}

// Every 15-bit value once per frame: no value is left for the key.
uint32_t EveryValue(int32_t x, int32_t y, int32_t) {
    return uint32_t(y * 256 + x) & 0x7FFF;
}
int32_t Frame0Keys0(int32_t f) {
    return f == 0 ? 0 : -1;
}

TEST(ExportSheetKey, PixelsTransparentInTheFramesAndNoOthersAreTransparentInTheSheet) {
    const TSheetKeyCase cases[] = {
        {"own palettes, the key black beside drawn black", 4, 12, 10, 4, true, Sixteen, SheetKeyBesideBlack,
         Key15, true},
        {"own palettes, frames with keys of their own", 4, 12, 10, 3, true, Sixteen, SheetKeyBesideBlack,
         KeysDiffer, true},
        {"one palette, frames with keys of their own", 4, 12, 10, 3, false, Sixteen, SheetKeyBesideBlack,
         KeysDiffer, true},
        {"own palettes, frame 0 without a key", 4, 12, 10, 3, true, Sixteen, SheetKeyBesideBlack,
         LaterFramesKey15, true},
        {"one palette, frame 0 without a key", 4, 12, 10, 3, false, Sixteen, SheetKeyBesideBlack,
         LaterFramesKey15, true},
        {"own palettes of 256 colours, the key's colour drawn in another frame", 8, 16, 16, 2, true,
         OwnColours, SheetEveryEntry, Frame0Keys40, false},
        {"one palette whose every entry is drawn", 8, 16, 16, 2, false, SharedColours, SheetEveryEntry,
         Frame0Keys40, false},
        {"one palette, the background the key's colour", 4, 12, 10, 3, false, SixteenKeyMagenta,
         SheetKeyBesideBlack, Key15, true, Magenta},
        {"every value of 15 bits drawn", 15, 256, 128, 2, false, nullptr, EveryValue, Frame0Keys0, false},
    };
    TempDir dir;
    for (const TSheetKeyCase& c : cases) {
        auto doc = MakeSheetDoc(c);
        const int32_t columns = 2, pad = 1;
        const int32_t background =
            ((c.Background & 0xFF) << 16) | (c.Background & 0xFF00) | ((c.Background >> 16) & 0xFF);
        for (const char* type : {".png", ".gif"}) {
            if (std::string(type) == ".gif" && !c.AlsoGif) continue;
            SCOPED_TRACE(::testing::Message() << c.Name << ", " << type);
            TExportOptions options;
            options.Kind = 1;
            options.Columns = columns;
            options.Padding = pad;
            options.Extension = type;
            options.Backup = false;
            const std::string path = dir.File(std::string("sheet") + type);
            ExportFrameSheet(*doc, path, options);
            int32_t width = 0;
            const TSheetShown sheet = ShownByFile(path, width);
            ASSERT_FALSE(sheet.empty());
            const int32_t cellW = c.Width + 2 * pad, cellH = c.Height + 2 * pad;
            ASSERT_EQ(width, columns * cellW);
            int64_t transparentInFrames = 0;
            for (int32_t f = 0; f < c.Frames; ++f) {
                const TSheetShown frame = ShownByFrame(*doc, f);
                transparentInFrames += TransparentIn(frame);
                int64_t madeTransparent = 0, madeOpaque = 0, recoloured = 0;
                for (int32_t y = -pad; y < c.Height + pad; ++y)
                    for (int32_t x = -pad; x < c.Width + pad; ++x) {
                        const bool inside = x >= 0 && y >= 0 && x < c.Width && y < c.Height;
                        // Margins are the background colour, opaque.
                        const int32_t want = inside ? frame[size_t(y * c.Width + x)] : background;
                        const int32_t got = sheet[size_t(((f / columns) * cellH + pad + y) * width +
                                                         (f % columns) * cellW + pad + x)];
                        if (want >= 0 && got < 0) ++madeTransparent;
                        if (want < 0 && got >= 0) ++madeOpaque;
                        if (want >= 0 && got >= 0 && want != got) ++recoloured;
                    }
                EXPECT_EQ(madeTransparent, 0) << "frame " << f;
                EXPECT_EQ(madeOpaque, 0) << "frame " << f;
                EXPECT_EQ(recoloured, 0) << "frame " << f;
            }
            EXPECT_GT(transparentInFrames, 0);
        }
    }
}

} // namespace
} // namespace sheet_key
} // namespace vell
