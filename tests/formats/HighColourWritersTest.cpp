// A 15- or 16-bit picture reaches every writer, the depth conversion and the screen with its channels
// widened one way: the top bits repeated (a 5-bit v gives v * 8 + v / 4, a 6-bit v gives v * 4 + v / 16),
// so white stays white and every value comes back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <QImage>

#include "../document/FrameTestSupport.h"
#include "TestSupport.h"
#include "document/FrameListEngines.h"
#include "formats/AniList.h"
#include "formats/AviDocument.h"
#include "formats/GifDocument.h"
#include "formats/OpenDispatcher.h"
#include "platform/AviCodecs.h"
#include "platform/Canvas.h"
#include "raster/SaveOption.h"

using namespace vell;
using namespace vell::test;

namespace {

constexpr int32_t WideW = 64, WideBand = 16, WideH = 4 * WideBand;

struct TWideRgb {
    int32_t R, G, B;
};

// The channel fields of pixel x, y: four bands of 16 rows, a red, a green, a blue and a grey ramp over the
// 64 columns, each reaching the channel's top value (the grey ramp ends in white).
void WideFields(int32_t x, int32_t y, int32_t greenBits, int32_t& r, int32_t& g, int32_t& b) {
    const int32_t v5 = x / 2, vg = greenBits == 6 ? x : x / 2;
    const int32_t band = y / WideBand;
    r = band == 0 || band == 3 ? v5 : 0;
    g = band == 1 || band == 3 ? vg : 0;
    b = band == 2 || band == 3 ? v5 : 0;
}

// What the repeating widening gives, written out here rather than taken from the code under test.
int32_t WideFive(int32_t v) {
    return v * 8 + v / 4;
}
int32_t WideSix(int32_t v) {
    return v * 4 + v / 16;
}

// The colour of x, y a reader must give back; fiveBitGreen: the file keeps 5 bits of green.
TWideRgb WideExpected(int32_t x, int32_t y, int32_t greenBits, bool fiveBitGreen) {
    int32_t r, g, b;
    WideFields(x, y, greenBits, r, g, b);
    const int32_t green = greenBits == 6 && !fiveBitGreen ? WideSix(g) : WideFive(greenBits == 6 ? g / 2 : g);
    return {WideFive(r), green, WideFive(b)};
}

std::unique_ptr<TFrameList> WideRamps(int32_t depth) {
    auto doc = MakeDocument(1, WideW, WideH, depth);
    TFrame& frame = *doc->GetFrameRaw(0);
    TDIBSurface& s = *LayerOf(frame).Surface;
    const int32_t greenBits = depth == 16 ? 6 : 5;
    for (int32_t y = 0; y < WideH; ++y)
        for (int32_t x = 0; x < WideW; ++x) {
            int32_t r, g, b;
            WideFields(x, y, greenBits, r, g, b);
            s.SetPixel(x, y, depth == 16 ? uint32_t(r << 11 | g << 5 | b) : uint32_t(r << 10 | g << 5 | b));
        }
    frame.Layers->Refresh();
    return doc;
}

TWideRgb WideColourOf(TDIBSurface& s, int32_t x, int32_t y) {
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return {r, g, b};
}

// The picture after one route, as 8-bit channels.
using TWideRead = std::function<TWideRgb(int32_t x, int32_t y)>;

// A chooser that picks the Motion-JPEG compressor, as the compressor dialog does when the user picks it.
struct TWideMjpegChooser : TAviCompressorChooser {
    bool ChooseCompressor(const std::vector<uint8_t>&, TAviCompressOptions& options) override {
        options.Handler = fccMJPG;
        options.Quality = 10000;
        return true;
    }
};

class HighColourWritersTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterFileReaders(); }
    void TearDown() override {
        SetAviCompressorChooser(nullptr);
        UnregisterFileReaders();
    }

public:
    // Opens a written file as the editor opens a document.
    TWideRead Open(const std::string& file) {
        Back = std::make_unique<TFrameList>();
        Back->AviImportMode = 1;
        TSaveOption options;
        Back->LoadFromFile(file, options, {}, false);
        EXPECT_EQ(Back->Count(), 1);
        if (Back->Count() == 0) return {};
        Back->GetFrameRaw(0)->Layers->Refresh();
        TDIBSurface* s = &CompositeOf(*Back->GetFrameRaw(0));
        EXPECT_EQ(s->Width, WideW);
        EXPECT_EQ(s->Height, WideH);
        return [s](int32_t x, int32_t y) { return WideColourOf(*s, x, y); };
    }

    TempDir Dir;
    std::unique_ptr<TFrameList> Back;
    QImage Shot;
    TCanvasShadow Drawn;
};

} // namespace

TEST_F(HighColourWritersTest, EveryRouteWidensByRepeatingTheTopBits) {
    using TRoute = std::function<TWideRead(HighColourWritersTest&, TFrameList&)>;
    auto frameWriter = [](const char* ext) -> TRoute {
        return [ext](HighColourWritersTest& t, TFrameList& doc) {
            const std::string file = t.Dir.File(std::string("ramps.") + ext);
            TFrameSaveParams params;
            params.JpegQuality = 100;
            EXPECT_TRUE(doc.GetFrameRaw(0)->SaveToFile(file, ext, params));
            return t.Open(file);
        };
    };
    struct TCase {
        const char* Name;
        TRoute Route;
        // The file holds 5-5-5 words (a 5-6-5 picture loses its lowest green bit, nothing else).
        bool FiveBitGreen;
        // Lossy coding: the largest difference allowed away from the bands' edges; white stays white.
        int32_t Tolerance;
    };
    const TCase cases[] = {
        {"vel", frameWriter("vel"), false, 0},
        {"bmp", frameWriter("bmp"), false, 0},
        {"ico", frameWriter("ico"), false, 0},
        {"cur", frameWriter("cur"), false, 0},
        {"tga", frameWriter("tga"), true, 0},
        {"tif", frameWriter("tif"), false, 0},
        {"png", frameWriter("png"), false, 0},
        {"jpg", frameWriter("jpg"), false, 3},
        // As the editor saves a deep document as GIF: reduced to 8 bits by median cut (the ramps' colours
        // fit the palette whole), then written.
        {"gif",
         [](HighColourWritersTest& t, TFrameList& doc) {
             ConvertFrameListColorDepth(doc, 3, 8, 255, false);
             const std::string file = t.Dir.File("ramps.gif");
             SaveToGif(doc, file, false, false, true, 0, "");
             return t.Open(file);
         },
         false, 0},
        {"ani",
         [](HighColourWritersTest& t, TFrameList& doc) {
             const std::string file = t.Dir.File("ramps.ani");
             SaveToAni(doc, file, false, TPoint{0, 0});
             return t.Open(file);
         },
         false, 0},
        {"avi",
         [](HighColourWritersTest& t, TFrameList& doc) {
             const std::string file = t.Dir.File("ramps.avi");
             EXPECT_TRUE(SaveToAvi(doc, file));
             return t.Open(file);
         },
         true, 0},
        {"avi, Motion-JPEG",
         [](HighColourWritersTest& t, TFrameList& doc) {
             SetAviCompressorChooser(std::make_shared<TWideMjpegChooser>());
             const std::string file = t.Dir.File("mjpeg.avi");
             EXPECT_TRUE(SaveToAvi(doc, file));
             SetAviCompressorChooser(nullptr);
             return t.Open(file);
         },
         true, 3},
        {"to 24 bits",
         [](HighColourWritersTest&, TFrameList& doc) -> TWideRead {
             ConvertFrameListColorDepth(doc, 0, 24, 255, false);
             TDIBSurface* s = &CompositeOf(*doc.GetFrameRaw(0));
             EXPECT_EQ(s->BitCount, 24);
             return [s](int32_t x, int32_t y) { return WideColourOf(*s, x, y); };
         },
         false, 0},
        {"platform image",
         [](HighColourWritersTest& t, TFrameList& doc) -> TWideRead {
             CompositeOf(*doc.GetFrameRaw(0)).AssignToBitmap(t.Shot);
             t.Shot = t.Shot.convertToFormat(QImage::Format_RGB32);
             return [&t](int32_t x, int32_t y) {
                 const QRgb c = t.Shot.pixel(x, y);
                 return TWideRgb{qRed(c), qGreen(c), qBlue(c)};
             };
         },
         false, 0},
        {"canvas",
         [](HighColourWritersTest& t, TFrameList& doc) -> TWideRead {
             TCanvas canvas([](TCanvasShadow& shadow) { shadow.SetSize(WideW, WideH); },
                            [&t](const TCanvasShadow& shadow) { t.Drawn = shadow; });
             CompositeOf(*doc.GetFrameRaw(0)).Draw(canvas, Rect(0, 0, WideW, WideH));
             canvas.Flush();
             return [&t](int32_t x, int32_t y) {
                 const uint32_t c = t.Drawn.Row(y)[x];
                 return TWideRgb{int32_t(c >> 16 & 255), int32_t(c >> 8 & 255), int32_t(c & 255)};
             };
         },
         false, 0},
    };
    for (int32_t depth : {16, 15}) {
        const int32_t greenBits = depth == 16 ? 6 : 5;
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " from " + std::to_string(depth) + " bits");
            auto doc = WideRamps(depth);
            const TWideRead read = c.Route(*this, *doc);
            if (!read) continue;
            // The first pixel off in each route is reported, and the next route is tried.
            bool same = true;
            for (int32_t y = 0; y < WideH && same; ++y) {
                // Lossy coding smears colour across a band's edge; the middle rows of each band are compared.
                if (c.Tolerance > 0 && (y % WideBand < 4 || y % WideBand >= WideBand - 4)) continue;
                for (int32_t x = 0; x < WideW && same; ++x) {
                    const TWideRgb want = WideExpected(x, y, greenBits, c.FiveBitGreen && depth == 16);
                    const TWideRgb got = read(x, y);
                    same = std::abs(got.R - want.R) <= c.Tolerance && std::abs(got.G - want.G) <= c.Tolerance &&
                           std::abs(got.B - want.B) <= c.Tolerance;
                    EXPECT_TRUE(same) << "at " << x << "," << y << ": " << got.R << "," << got.G << "," << got.B
                                      << " where " << want.R << "," << want.G << "," << want.B << " was due";
                }
            }
            // The grey ramp's last pixel is white in both layouts.
            const TWideRgb white = read(WideW - 1, WideH - WideBand / 2);
            EXPECT_GE(std::min({white.R, white.G, white.B}), c.Tolerance > 0 ? 254 : 255);
        }
    }
}
