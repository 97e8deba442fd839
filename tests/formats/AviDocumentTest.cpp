#include "formats/AviDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/GraphicClasses.h"
#include "formats/PictureRegistry.h"
#include "formats/PipelineServices.h"
#include "platform/AviCodecs.h"
#include "platform/AviFile.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "services/MessageSeam.h"

namespace vell {
namespace {

using test::HaveTool;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// The command's output without its final line break.
std::string RunOutput(const std::string& command) {
    std::string out = test::RunCommand(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Frame f: the top half one colour per frame, the bottom half blue, a white pixel at the top left.
int32_t TopColor(int32_t f) {
    static const int32_t colors[] = {0x0000FF, 0x00FF00, 0xFF00FF, 0x00FFFF, 0xFFFF00,
                                     0x808080, 0x000080, 0x008000, 0x800000, 0x404040};
    return colors[f % 10];
}

constexpr int32_t AviW = 32, AviH = 32;

// At 8 bits and below every frame has the same colours at other indexes (its table is rotated), so
// the clip needs a palette change per frame.
std::unique_ptr<TFrameList> MakeAviDocument(int32_t depth, const std::vector<int32_t>& delays) {
    auto doc = std::make_unique<TFrameList>();
    doc->SyncPal = false;
    std::vector<int32_t> colors = {0xFFFFFF, 0xFF0000};
    for (int32_t i = 0; i < 10; ++i)
        colors.push_back(TopColor(i));
    for (size_t f = 0; f < delays.size(); ++f) {
        TFrame* frame = doc->AddFrame(false);
        TFastLayerList& stack = *frame->Layers;
        if (f == 0) stack.SetSize(AviW, AviH, depth);
        if (depth <= 8) {
            const size_t n = size_t(1) << depth;
            TColorTable& table = stack.Composite->Surface->ColorTable;
            table = TColorTable{};
            for (size_t i = 0; i < std::min(n, colors.size()); ++i) {
                const int32_t c = colors[i];
                table[(i + f) % n] = TRGBQuad{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0};
            }
            stack.Composite->Surface->UpdatePalette();
            stack.SpreadPalette();
        }
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < AviH; ++y)
            for (int32_t x = 0; x < AviW; ++x) {
                const int32_t color = x == 0 && y == 0 ? 0xFFFFFF
                                      : y < AviH / 2      ? TopColor(int32_t(f))
                                                       : 0xFF0000;
                s.SetPixel(x, y, s.ColorToPixel(color));
            }
        stack.Refresh();
        frame->Delay = delays[f];
    }
    return doc;
}

// The colour value at x, y of the frame's composite.
int32_t AviColorAt(TFrameList& doc, int32_t frame, int32_t x, int32_t y) {
    TDIBSurface& s = *doc.GetFrameRaw(frame)->Layers->Composite->Surface;
    uint8_t r, g, b;
    s.PixelToRGB(s.GetPixel(x, y), r, g, b);
    return r | (g << 8) | (b << 16);
}

bool Near(int32_t a, int32_t b, int32_t tolerance) {
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

class AviDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBoxHandler = [this](const std::string& text, const std::string&, TMessageIcon,
                                   TMessageButtons) {
            Messages.push_back(text);
            return int32_t(mrOk);
        };
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        FormAVIFactory = nullptr;
        FormWaitFactory = nullptr;
        SetAviCompressorChooser(nullptr);
    }

    std::unique_ptr<TFrameList> Import(const std::string& file, uint8_t mode = 1) {
        auto doc = std::make_unique<TFrameList>();
        doc->AviImportMode = mode;
        int32_t count = 0;
        LoadFromAvi(*doc, file, count, {});
        return doc;
    }

    TempDir Dir;
    std::vector<std::string> Messages;
};

TEST(AviArithmeticTest, CommonDivisorsAndDelays) {
    EXPECT_EQ(GreatestCommonDivisor(100, 300), 100);
    EXPECT_EQ(GreatestCommonDivisor(30, 50), 10);
    EXPECT_EQ(GreatestCommonDivisor(0, 7), 1);
    EXPECT_EQ(GreatestCommonDivisor(1, 2147483647), 1);
    EXPECT_EQ(LeastCommonMultiple(1000, 10), 1000);
    EXPECT_EQ(LeastCommonMultiple(1000, 1500), 3000);
    // Rounded, not truncated: 29.97 frames per second are 33 ms, not 1000 div 29 = 34.
    EXPECT_EQ(AviFrameDelay(1001, 30000), 33);
    EXPECT_EQ(AviFrameDelay(1, 15), 67);
    EXPECT_EQ(AviFrameDelay(2, 1), 2000);
    EXPECT_EQ(AviFrameDelay(1, 5000), 1);
    EXPECT_EQ(AviFrameDelay(1, 0), 100);
}

// The time base, the stream rate and how often each frame is written.
TEST_F(AviDocumentTest, ExportTimeBase) {
    struct Case {
        std::vector<int32_t> Delays;
        uint32_t Scale, Rate;
        std::vector<int32_t> Copies;
    } cases[] = {
        {{100, 200, 300}, 1, 10, {1, 2, 3}},
        {{30, 50}, 1, 100, {3, 5}},
        {{1500, 3000}, 3, 2, {1, 2}},
        // A delay of 0 is one unit of the others' base; all 0 is one millisecond each.
        {{0, 40, 80}, 1, 25, {1, 1, 2}},
        {{0, 0}, 1, 1000, {1, 1}},
    };
    for (const Case& c : cases) {
        auto doc = MakeAviDocument(24, c.Delays);
        const std::string file = Dir.File("base.avi");
        ASSERT_TRUE(SaveToAvi(*doc, file));
        TAviReader reader(file);
        ASSERT_EQ(reader.StreamCount(), 1);
        const TAviStreamInfo& info = reader.StreamInfo(0);
        EXPECT_EQ(info.Scale, c.Scale);
        EXPECT_EQ(info.Rate, c.Rate);
        EXPECT_EQ(FourCCText(info.fccType), "vids");
        EXPECT_EQ(info.Name, "Video");
        int64_t total = 0;
        for (int32_t n : c.Copies)
            total += n;
        EXPECT_EQ(reader.StreamLength(0), total);
        // The copies carry the frames in order.
        TAviGetFrame frames(reader, 0);
        std::vector<uint8_t> dib;
        int64_t sample = 0;
        for (size_t f = 0; f < c.Copies.size(); ++f)
            for (int32_t n = 0; n < c.Copies[f]; ++n, ++sample) {
                ASSERT_TRUE(frames.GetFrame(sample, dib));
                ASSERT_NO_THROW(AddAviFrame(*std::make_unique<TFrameList>(), dib, 1));
            }
    }
    EXPECT_TRUE(Messages.empty());
}

// Every depth comes back with its colours; the document's depth is kept up to 24 bits, 5-6-5 comes
// back as 5-5-5.
TEST_F(AviDocumentTest, RoundTripsEveryDepth) {
    struct Case {
        int32_t Depth, Imported;
    } cases[] = {{1, 1}, {4, 4}, {8, 8}, {15, 15}, {16, 15}, {24, 24}, {32, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Depth);
        auto doc = MakeAviDocument(c.Depth, {50, 50, 100});
        const std::string file = Dir.File("depth.avi");
        ASSERT_TRUE(SaveToAvi(*doc, file));
        // Paletted frames with tables of their own: a palette change before frames 1 and 2.
        EXPECT_EQ(TAviReader(file).PaletteChanges(0).size(), c.Depth <= 8 ? 2u : 0u);
        auto back = Import(file, 3);
        back->AviStartFrame = 0;
        back->AviEndFrame = 100;
        int32_t count = 0;
        LoadFromAvi(*back, file, count, {});
        ASSERT_EQ(back->Count(), 4);
        EXPECT_EQ(count, 5);
        EXPECT_EQ(back->GetBpp(), c.Imported);
        const int32_t tolerance = c.Depth == 15 || c.Depth == 16 ? 8 : 0;
        for (int32_t f = 0; f < 4; ++f) {
            const int32_t source = f < 3 ? f : 2;
            EXPECT_EQ(back->GetFrameRaw(f)->Delay, 50);
            EXPECT_TRUE(Near(AviColorAt(*back, f, 0, 0), 0xFFFFFF, tolerance));
            EXPECT_TRUE(Near(AviColorAt(*back, f, 24, 24), 0xFF0000, tolerance)) << f;
            // Two colours are all that depth 1 holds.
            if (c.Depth > 1) {
                EXPECT_TRUE(Near(AviColorAt(*back, f, 24, 8), TopColor(source), tolerance)) << f;
            }
        }
        EXPECT_FALSE(back->GetFrameRaw(0)->Layers->GetLayer(0)->AlphaOn);
    }
}

TEST_F(AviDocumentTest, RowPaddingIsWrittenAsZero) {
    // Rows of 37 pixels leave padding at every depth but 32 bits; the surfaces' memory there is stale
    // (0xAB here, or never written: run under Valgrind that shows as uninitialised bytes written), and
    // none of it may reach the file.
    for (const int32_t run : {1, 4, 8, 15, 24, -1, -4, -8, -15, -24}) {
        const int32_t depth = std::abs(run);
        const bool stale = run > 0;
        SCOPED_TRACE(testing::Message() << depth << (stale ? " stale" : " untouched"));
        auto doc = std::make_unique<TFrameList>();
        TFrame* frame = doc->AddFrame(false);
        frame->Layers->SetSize(37, 3, depth);
        frame->Layers->Refresh();
        frame->Delay = 100;
        TDIBSurface& composite = *frame->Layers->Composite->Surface;
        const int32_t bits = depth == 15 ? 16 : depth, tail = 37 * bits % 8;
        const int64_t used = (int64_t(37) * bits + 7) / 8, stride = (int64_t(37) * bits + 31) / 32 * 4;
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 37; ++x)
                composite.SetPixel(x, y, 1);
        for (int32_t y = 0; stale && y < 3; ++y) {
            uint8_t* row = composite.GetScanLine(y);
            std::memset(row + used, 0xAB, size_t(stride - used));
            if (tail != 0) row[used - 1] |= uint8_t(0xFF >> tail);
        }
        frame->Layers->Changed = false;
        const std::string file = Dir.File("padded.avi");
        ASSERT_TRUE(SaveToAvi(*doc, file));
        TAviReader reader(file);
        ASSERT_EQ(reader.Samples(0).size(), 1u);
        const std::vector<uint8_t> sample =
            reader.ReadChunk(reader.Samples(0)[0].Offset, reader.Samples(0)[0].Size);
        ASSERT_EQ(int64_t(sample.size()), stride * 3);
        for (int32_t y = 0; y < 3; ++y) {
            for (int64_t i = used; i < stride; ++i)
                ASSERT_EQ(sample[size_t(y * stride + i)], 0) << y << ", byte " << i;
            if (tail != 0) {
                EXPECT_EQ(sample[size_t(y * stride + used - 1)] & (0xFF >> tail), 0);
            }
        }
    }
}

TEST_F(AviDocumentTest, ExportReadByFfprobe) {
    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe (Debian package ffmpeg) is not installed";
    auto doc = MakeAviDocument(24, {100, 200, 300});
    const std::string file = Dir.File("clip.avi");
    ASSERT_TRUE(SaveToAvi(*doc, file));
    EXPECT_EQ(RunOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                        "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" +
                        file + "'"),
              "rawvideo,32,32,10/1,6");

    // Motion-JPEG through a chooser that picks it.
    struct TPickMjpeg : TAviCompressorChooser {
        bool ChooseCompressor(const std::vector<uint8_t>&, TAviCompressOptions& options) override {
            options.Handler = fccMJPG;
            options.Quality = 9000;
            return true;
        }
    };
    SetAviCompressorChooser(std::make_shared<TPickMjpeg>());
    for (int32_t depth : {8, 24}) {
        auto mjpeg = MakeAviDocument(depth, {100, 200, 300});
        ASSERT_TRUE(SaveToAvi(*mjpeg, file));
        EXPECT_EQ(RunOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                            "stream=codec_name,r_frame_rate,nb_read_frames -of csv=p=0 '" +
                            file + "'"),
                  "mjpeg,10/1,6");
        auto back = Import(file, 3);
        back->AviEndFrame = 5;
        int32_t count = 0;
        LoadFromAvi(*back, file, count, {});
        ASSERT_EQ(back->Count(), 6);
        EXPECT_EQ(back->GetBpp(), 24);
        EXPECT_TRUE(Near(AviColorAt(*back, 5, 24, 8), TopColor(2), 24));
        EXPECT_TRUE(Near(AviColorAt(*back, 5, 24, 24), 0xFF0000, 24));
    }
}

// Clips another program made, in the formats the reader decodes.
TEST_F(AviDocumentTest, PaletteChangesKeepEachFramesOwnColours) {
    // Two colours a frame, a different pair each time: frame 0's table cannot show the others.
    const int32_t pairs[][2] = {{0x000000, 0x0000FF}, {0xFFFFFF, 0x00FF00}, {0x808080, 0xFF00FF}};
    auto doc = std::make_unique<TFrameList>();
    doc->SyncPal = false;
    for (int32_t f = 0; f < 3; ++f) {
        TFastLayerList& stack = *doc->AddFrame(false)->Layers;
        if (f == 0) stack.SetSize(AviW, AviH, 1);
        TColorTable& table = stack.Composite->Surface->ColorTable;
        for (int32_t i = 0; i < 2; ++i) {
            const int32_t c = pairs[f][i];
            table[size_t(i)] = TRGBQuad{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0};
        }
        stack.Composite->Surface->UpdatePalette();
        stack.SpreadPalette();
        TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
        s.FillRect(s.GetBounds(), 1);
        s.FillRect({0, 0, AviW, AviH / 2}, 0);
        stack.Refresh();
        doc->GetFrameRaw(f)->Delay = 100;
    }
    const std::string file = Dir.File("palettes.avi");
    ASSERT_TRUE(SaveToAvi(*doc, file));
    auto back = Import(file, 0);
    ASSERT_EQ(back->Count(), 3);
    EXPECT_EQ(back->GetBpp(), 1);
    EXPECT_FALSE(back->SyncPal);
    for (int32_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(AviColorAt(*back, f, 4, 4), pairs[f][0]);
        EXPECT_EQ(AviColorAt(*back, f, 4, AviH - 4), pairs[f][1]);
    }
    // A clip whose frames share one table keeps one palette.
    auto same = MakeAviDocument(8, {50, 50});
    same->SetSyncPal(true);
    ASSERT_TRUE(SaveToAvi(*same, Dir.File("shared.avi")));
    EXPECT_TRUE(Import(Dir.File("shared.avi"), 0)->SyncPal);
}

TEST_F(AviDocumentTest, ImportsClipsOfFfmpeg) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg (Debian package ffmpeg) is not installed";
    // Ten frames of 32 x 32, bgr24, top rows first: the top half a colour per frame, the bottom blue.
    std::string raw;
    for (int32_t f = 0; f < 10; ++f)
        for (int32_t y = 0; y < AviH; ++y)
            for (int32_t x = 0; x < AviW; ++x) {
                const int32_t c = y < AviH / 2 ? TopColor(f) : 0xFF0000;
                raw += static_cast<char>((c >> 16) & 0xFF);
                raw += static_cast<char>((c >> 8) & 0xFF);
                raw += static_cast<char>(c & 0xFF);
            }
    WriteFileBytes(Dir.File("in.raw"), raw);
    struct Case {
        const char* Codec;
        int32_t Depth;
        int32_t Tolerance;
    } cases[] = {
        {"-c:v rawvideo -pix_fmt bgr24", 24, 0},
        {"-c:v rawvideo -pix_fmt pal8", 8, 40},
        {"-c:v rawvideo -pix_fmt rgb555le", 15, 8},
        {"-c:v mjpeg -q:v 2", 24, 40},
    };
    // The range dialog chooses frames 2 to 7 at half the rate.
    struct THalfRate : TFormAVI {
        int32_t ShowModal() override {
            FStart = 2;
            FEnd = 7;
            FRatePercent = 50;
            return ModalResultOk;
        }
    };
    FormAVIFactory = [] { return std::make_unique<THalfRate>(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Codec);
        const std::string file = Dir.File("ff.avi");
        const std::string command =
            "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s 32x32 -r 30000/1001 -i '" + Dir.File("in.raw") +
            "' " + c.Codec + " '" + file + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        // The whole clip at its own rate.
        auto whole = Import(file, 1);
        ASSERT_EQ(whole->Count(), 1);
        EXPECT_EQ(whole->GetBpp(), c.Depth);
        EXPECT_EQ(whole->GetFrameRaw(0)->Delay, 33);
        EXPECT_TRUE(Near(AviColorAt(*whole, 0, 24, 8), TopColor(0), c.Tolerance));
        EXPECT_TRUE(Near(AviColorAt(*whole, 0, 24, 24), 0xFF0000, c.Tolerance));

        auto doc = std::make_unique<TFrameList>();
        int32_t count = 0;
        std::vector<int32_t> taken;
        LoadFromAvi(*doc, file, count, [&](TFrameList&, int32_t index, int32_t) { taken.push_back(index); });
        EXPECT_EQ(count, 11);
        EXPECT_EQ(taken, (std::vector<int32_t>{2, 4, 6}));
        ASSERT_EQ(doc->Count(), 3);
        EXPECT_EQ(doc->AviStartFrame, 2);
        EXPECT_EQ(doc->AviEndFrame, 7);
        EXPECT_FLOAT_EQ(doc->AviRateFactor, 0.5f);
        for (int32_t f = 0; f < 3; ++f) {
            EXPECT_EQ(doc->GetFrameRaw(f)->Delay, 66);
            EXPECT_TRUE(Near(AviColorAt(*doc, f, 24, 8), TopColor(2 + 2 * f), c.Tolerance)) << f;
        }
    }
}

// The video stream with the lowest priority value is the one imported. The sources are finite: with two
// endless ones ffmpeg has been seen to spin without writing a frame.
TEST_F(AviDocumentTest, ImportsTheStreamOfLowestPriority) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg (Debian package ffmpeg) is not installed";
    const std::string file = Dir.File("two.avi");
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=32x32:r=10:d=0.2 -f lavfi -i "
                                "color=c=blue:s=32x32:r=10:d=0.2 -map 0 -map 1 -frames:v 2 -c:v rawvideo "
                                "-pix_fmt bgr24 '" +
                                file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(Near(AviColorAt(*Import(file), 0, 5, 5), 0x0000FF, 2));
    // Priority 2 for the first stream, 0 for the second.
    std::string bytes = ReadFileBytes(file);
    std::vector<size_t> headers;
    for (size_t at = bytes.find("strh"); at != std::string::npos; at = bytes.find("strh", at + 4))
        headers.push_back(at);
    ASSERT_EQ(headers.size(), 2u);
    bytes[headers[0] + 8 + 12] = 2;
    bytes[headers[1] + 8 + 12] = 0;
    WriteFileBytes(file, bytes);
    EXPECT_TRUE(Near(AviColorAt(*Import(file), 0, 5, 5), 0xFF0000, 2));
}

TEST_F(AviDocumentTest, FourthBytesAreAlphaOnlyWhenTheyVary) {
    struct Case {
        std::vector<uint8_t> Fourth;
        bool Alpha;
    } cases[] = {{{0, 0, 0, 0}, false}, {{255, 255, 255, 255}, false}, {{0, 128, 255, 7}, true}};
    for (const Case& c : cases) {
        TAviBitmapHeader h;
        h.Width = 2;
        h.Height = 2;
        h.BitCount = 32;
        std::vector<uint8_t> dib;
        AppendBitmapHeader(dib, h);
        for (int i = 0; i < 4; ++i)
            dib.insert(dib.end(), {uint8_t(10 * i), 20, 30, c.Fourth[size_t(i)]});
        TFrameList doc;
        AddAviFrame(doc, dib, 40);
        ASSERT_EQ(doc.Count(), 1);
        EXPECT_EQ(doc.GetBpp(), 24);
        TCustomLayer* layer = doc.GetFrameRaw(0)->Layers->GetLayer(0);
        EXPECT_EQ(layer->AlphaOn, c.Alpha);
        TDIBSurface& s = *layer->GetSurface();
        EXPECT_EQ(s.AlphaPlane != nullptr, c.Alpha);
        // Rows are bottom-up: pixel 1 of the packed rows is the bottom row's second pixel.
        if (c.Alpha) {
            EXPECT_EQ(s.AlphaPlane->GetPixel(1, 1), 128u);
        }
        EXPECT_EQ(s.GetPixel(1, 1), 0x1E140Au);
    }
}

TEST_F(AviDocumentTest, FramesReadThroughTheCheckedBitmapReaderEitherWayUp) {
    // Packed pixel i is (10 * i, 20, 30): bottom-up rows put pixel 1 in the bottom row, top-down in the top.
    for (const int32_t height : {2, -2}) {
        SCOPED_TRACE(height);
        TAviBitmapHeader h;
        h.Width = 2;
        h.Height = height;
        h.BitCount = 24;
        std::vector<uint8_t> dib;
        AppendBitmapHeader(dib, h);
        for (int row = 0; row < 2; ++row) {
            for (int x = 0; x < 2; ++x)
                dib.insert(dib.end(), {uint8_t(10 * (row * 2 + x)), 20, 30});
            dib.insert(dib.end(), {0, 0});
        }
        TFrameList doc;
        AddAviFrame(doc, dib, 40);
        ASSERT_EQ(doc.Count(), 1);
        EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface()->GetPixel(1, height > 0 ? 1 : 0),
                  0x1E140Au);
        // Pixels cut short are refused, not read past the block.
        dib.resize(dib.size() - 4);
        TFrameList broken;
        EXPECT_THROW(AddAviFrame(broken, dib, 40), EVellError);
    }
}

// Later frames of plain 24-bit rows are read from the file straight into their layers: each layer holds
// the rows the decoder hands out for its frame (rows padded to four bytes, an empty sample repeating the
// frame before it, a sample longer than its rows), its composite shares them, and a sample too short for
// its rows ends the import there.
// The format block of plain 24-bit bottom-up frames.
std::vector<uint8_t> Format24(int32_t width, int32_t height) {
    TAviBitmapHeader head;
    head.Width = width;
    head.Height = height;
    head.BitCount = 24;
    std::vector<uint8_t> format;
    AppendBitmapHeader(format, head);
    return format;
}

TEST_F(AviDocumentTest, Plain24BitFramesReadStraightIntoTheirLayers) {
    constexpr int32_t w = 5, h = 3, stride = 16;
    const std::vector<uint8_t> format = Format24(w, h);
    const std::string file = Dir.File("plain.avi");
    {
        TAviWriter writer(file);
        TAviStreamInfo info;
        info.fccType = streamtypeVIDEO;
        info.fccHandler = fccDIB;
        info.Scale = 1;
        info.Rate = 25;
        info.Frame = {0, 0, w, h};
        writer.SetStreamInfo(info);
        writer.SetFormat(format);
        for (int32_t f = 0; f < 6; ++f) {
            std::vector<uint8_t> rows(size_t(stride) * h);
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i] = uint8_t(f * 50 + int32_t(i) * 7);
            if (f == 2) rows.clear();                               // repeats frame 1
            if (f == 3) rows.resize(rows.size() + 5, 0xEE);         // longer than its rows
            if (f == 5) rows.resize(rows.size() - 1);               // too short: the import stops
            writer.WriteSample(rows.data(), uint32_t(rows.size()), true, false);
        }
        writer.Commit();
    }
    auto doc = std::make_unique<TFrameList>();
    doc->AviImportMode = 3;
    doc->AviStartFrame = 0;
    doc->AviEndFrame = 100;
    int32_t count = 0;
    LoadFromAvi(*doc, file, count, {});
    ASSERT_EQ(doc->Count(), 5);
    TAviReader reader(file);
    TAviGetFrame decoder(reader, 0);
    for (int32_t f = 0; f < 5; ++f) {
        SCOPED_TRACE(f);
        std::vector<uint8_t> dib;
        ASSERT_TRUE(decoder.GetFrame(f, dib));
        ASSERT_EQ(dib.size(), 40u + stride * h);
        TFastLayerList& stack = *doc->GetFrameRaw(f)->Layers;
        ASSERT_EQ(stack.Count(), 1);
        EXPECT_EQ(stack.GetLayer(0)->Name, "Layer1");
        EXPECT_EQ(stack.Selection->GetSurface()->Width, w);
        EXPECT_EQ(doc->GetFrameRaw(f)->Delay, 40);
        TDIBSurface& layer = *stack.GetLayer(0)->GetSurface();
        ASSERT_EQ(layer.BitCount, 24);
        ASSERT_EQ(layer.Size, int64_t(stride) * h);
        EXPECT_TRUE(layer.GetSwappable());
        // Bottom-up rows; the padding of each is not a pixel.
        for (int32_t y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(layer.GetScanLineReadOnly(h - 1 - y), dib.data() + 40 + y * stride, w * 3), 0) << y;
        EXPECT_EQ(&stack.Composite->Surface->Image(), &layer.Image());
    }
    // Saved again uncompressed, each sample is its frame's rows as they are.
    const std::string again = Dir.File("again.avi");
    ASSERT_TRUE(SaveToAvi(*doc, again));
    TAviReader saved(again);
    ASSERT_EQ(saved.Samples(0).size(), 5u);
    for (int32_t f = 0; f < 5; ++f) {
        const TAviSample& sample = saved.Samples(0)[size_t(f)];
        const std::vector<uint8_t> bytes = saved.ReadChunk(sample.Offset, sample.Size);
        TDIBSurface& layer = *doc->GetFrameRaw(f)->Layers->GetLayer(0)->GetSurface();
        ASSERT_EQ(bytes.size(), size_t(layer.Size)) << f;
        for (int32_t y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(bytes.data() + y * stride, layer.GetScanLineReadOnly(h - 1 - y), w * 3), 0) << f;
    }
}

// A clip of one real 24-bit frame of side x side whose index lists it entries times; with emptyAfter the
// entries after the first name an empty chunk instead (each repeats the frame before it).
std::string RepeatedIndexClip(int32_t side, uint32_t entries, bool emptyAfter) {
    const auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const auto chunk = [&](const std::string& id, const std::string& data) {
        return id + le32(uint32_t(data.size())) + data + (data.size() & 1 ? std::string(1, '\0') : "");
    };
    const uint32_t stride = (uint32_t(side) * 3 + 3) / 4 * 4, bytes = stride * uint32_t(side);
    std::string rows(bytes, '\0');
    for (uint32_t i = 0; i < bytes; ++i)
        rows[i] = char(i * 7 / 3);
    const std::vector<uint8_t> format = Format24(side, side);
    std::string strh = "vidsDIB " + le32(0) + le32(0) + le32(0) + le32(1) + le32(25) + le32(0) +
                       le32(entries) + le32(bytes) + le32(0xFFFFFFFF) + le32(0) + le32(0) +
                       le32(uint32_t(side) | uint32_t(side) << 16);
    std::string avih = le32(40000) + le32(0) + le32(0) + le32(0x10) + le32(entries) + le32(0) + le32(1) +
                       le32(bytes) + le32(uint32_t(side)) + le32(uint32_t(side)) + std::string(16, '\0');
    const std::string hdrl =
        chunk("LIST", "hdrl" + chunk("avih", avih) +
                          chunk("LIST", "strl" + chunk("strh", strh) +
                                            chunk("strf", std::string(format.begin(), format.end()))));
    const std::string movi = chunk("LIST", "movi" + chunk("00db", rows) + chunk("00db", ""));
    const uint32_t emptyOffset = 4 + 8 + bytes + (bytes & 1);
    std::string index;
    index.reserve(size_t(entries) * 16);
    for (uint32_t i = 0; i < entries; ++i)
        index += "00db" + (i == 0 || !emptyAfter ? le32(0x10) + le32(4) + le32(bytes)
                                                 : le32(0) + le32(emptyOffset) + le32(0));
    const std::string body = "AVI " + hdrl + movi + chunk("idx1", index);
    return "RIFF" + le32(uint32_t(body.size())) + body;
}

TEST_F(AviDocumentTest, FramesShowingOneChunkShareItsPixels) {
    for (const bool emptyAfter : {false, true}) {
        SCOPED_TRACE(emptyAfter);
        WriteFileBytes(Dir.File("repeat.avi"), RepeatedIndexClip(16, 40, emptyAfter));
        auto doc = std::make_unique<TFrameList>();
        doc->AviImportMode = 3;
        doc->AviEndFrame = 100;
        int32_t count = 0;
        LoadFromAvi(*doc, Dir.File("repeat.avi"), count, {});
        ASSERT_EQ(doc->Count(), 40);
        TDIBSurface& first = *doc->GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface();
        for (int32_t f = 1; f < 40; ++f) {
            TFastLayerList& stack = *doc->GetFrameRaw(f)->Layers;
            ASSERT_EQ(stack.Count(), 1);
            EXPECT_EQ(&stack.GetLayer(0)->GetSurface()->Image(), &first.Image()) << f;
            EXPECT_EQ(&stack.Composite->Surface->Image(), &first.Image()) << f;
            EXPECT_EQ(stack.Selection->GetSurface()->Width, 16);
            EXPECT_FALSE(stack.Changed);
            EXPECT_EQ(doc->GetFrameRaw(f)->Delay, 40);
        }
        // Drawing on one frame leaves the others as they were.
        const uint32_t before = first.GetPixel(3, 3);
        TDIBSurface& last = *doc->GetFrameRaw(39)->Layers->GetLayer(0)->GetSurface();
        last.SetPixel(3, 3, before ^ 0xFFFFFF);
        EXPECT_EQ(first.GetPixel(3, 3), before);
        EXPECT_EQ(doc->GetFrameRaw(20)->Layers->GetLayer(0)->GetSurface()->GetPixel(3, 3), before);
    }
}

TEST_F(AviDocumentTest, AnIndexRepeatingAChunkIsMeasuredBeforeAnyFrameIsMade) {
    // 100,000 frames of 512 x 512 share one picture but each has its own selection mask: 3.2 GiB for a
    // file of 2.4 MB, refused from the index alone.
    WriteFileBytes(Dir.File("bomb.avi"), RepeatedIndexClip(512, 100000, false));
    auto doc = std::make_unique<TFrameList>();
    doc->AviImportMode = 3;
    doc->AviEndFrame = 200000;
    int32_t count = 0;
    EXPECT_THROW(LoadFromAvi(*doc, Dir.File("bomb.avi"), count, {}), EImageTooLarge);
    EXPECT_EQ(doc->Count(), 0);
}

TEST_F(AviDocumentTest, LaterFramesAreWholeLayersWhoseCompositeFollowsThem) {
    auto packed = [](int32_t w, int32_t h, uint8_t fourth, uint8_t step) {
        TAviBitmapHeader header;
        header.Width = w;
        header.Height = h;
        header.BitCount = 32;
        std::vector<uint8_t> dib;
        AppendBitmapHeader(dib, header);
        for (int i = 0; i < w * h; ++i)
            dib.insert(dib.end(), {uint8_t(step * i), 20, 30, uint8_t(fourth == 1 ? i * 50 : fourth)});
        return dib;
    };
    TFrameList doc;
    AddAviFrame(doc, packed(2, 2, 255, 10), 40);
    AddAviFrame(doc, packed(2, 2, 255, 11), 40); // opaque: the composite shares the layer
    AddAviFrame(doc, packed(2, 2, 1, 12), 40);   // varying fourth bytes: an alpha layer
    AddAviFrame(doc, packed(1, 1, 255, 13), 40); // smaller than the document
    ASSERT_EQ(doc.Count(), 4);
    for (int32_t f = 0; f < 4; ++f) {
        SCOPED_TRACE(f);
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        ASSERT_EQ(stack.Count(), 1);
        EXPECT_EQ(stack.GetLayer(0)->Name, "Layer1");
        EXPECT_EQ(stack.GetBpp(), 24);
        EXPECT_EQ(stack.Selection->GetSurface()->Width, 2);
        TDIBSurface& layer = *stack.GetLayer(0)->GetSurface();
        TDIBSurface& composite = *stack.Composite->Surface;
        EXPECT_EQ(composite.AlphaPlane, nullptr);
        if (f == 3) {
            EXPECT_EQ(layer.GetPixel(0, 0), 0x1E1400u); // the picture in the top-left corner
            continue;
        }
        const uint32_t second = 0x1E1400u | uint32_t(10 + f);
        EXPECT_EQ(layer.GetPixel(1, 1), second);
        if (f == 2) {
            ASSERT_NE(layer.AlphaPlane, nullptr);
            EXPECT_EQ(layer.AlphaPlane->GetPixel(1, 1), 50u);
            EXPECT_NE(&composite.Image(), &layer.Image());
        } else {
            EXPECT_EQ(composite.GetPixel(1, 1), second);
        }
    }
    // Editing a layer reaches its composite at the next refresh only.
    TFastLayerList& stack = *doc.GetFrameRaw(1)->Layers;
    stack.GetLayer(0)->GetSurface()->SetPixel(0, 0, 0x010203);
    EXPECT_NE(stack.Composite->Surface->GetPixel(0, 0), 0x010203u);
    stack.Refresh();
    EXPECT_EQ(stack.Composite->Surface->GetPixel(0, 0), 0x010203u);
}

TEST_F(AviDocumentTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    auto doc = MakeAviDocument(24, {100});
    // A folder that does not exist.
    EXPECT_FALSE(SaveToAvi(*doc, Dir.File("missing/clip.avi")));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "The AVI file could not be created.");

    const std::string file = Dir.File("old.avi");
    WriteFileBytes(file, "old contents");
    struct TCancel : TAviCompressorChooser {
        bool ChooseCompressor(const std::vector<uint8_t>&, TAviCompressOptions&) override { return false; }
    };
    SetAviCompressorChooser(std::make_shared<TCancel>());
    EXPECT_FALSE(SaveToAvi(*doc, file));
    EXPECT_EQ(Messages.size(), 2u);
    EXPECT_EQ(ReadFileBytes(file), "old contents");
    SetAviCompressorChooser(nullptr);

    // An abort in the wait window writes nothing and says nothing.
    struct TAbort : TFormWait {
        void ProcessEvents() override { Aborted = true; }
    };
    FormWaitFactory = [] { return std::make_unique<TAbort>(); };
    EXPECT_FALSE(SaveToAvi(*doc, file));
    EXPECT_EQ(Messages.size(), 2u);
    EXPECT_EQ(ReadFileBytes(file), "old contents");
    FormWaitFactory = nullptr;

    ASSERT_TRUE(SaveToAvi(*doc, file));
    EXPECT_NE(ReadFileBytes(file), "old contents");
    EXPECT_EQ(Import(file)->Count(), 1);
}

// Clips open through the dispatcher and, as their first frame, through the picture registry.
TEST_F(AviDocumentTest, OpensThroughDispatcherAndGraphicClass) {
    ClearFileRegistry();
    InitGraphicClasses();
    auto doc = MakeAviDocument(8, {100, 200, 300});
    const std::string file = Dir.File("clip.avi");
    ASSERT_TRUE(SaveToAvi(*doc, file));
    TFrameList opened;
    opened.AviImportMode = 3;
    opened.AviEndFrame = 100;
    TSaveOption options;
    opened.LoadFromFile(file, options, {}, false);
    EXPECT_EQ(opened.Count(), 6);

    std::unique_ptr<TGraphic> graphic = LoadPictureFromFile(file);
    auto* avi = dynamic_cast<TAVIGraphic*>(graphic.get());
    ASSERT_NE(avi, nullptr);
    EXPECT_EQ(avi->FrameCount, 6);
    EXPECT_EQ(avi->Width, AviW);
    ASSERT_EQ(avi->BitCount, 8);
    const TRGBQuad& corner = avi->ColorTable[avi->GetPixel(0, 0)];
    EXPECT_EQ(corner.rgbRed + corner.rgbGreen + corner.rgbBlue, 765);

    // A file that is no clip opens as nothing, and says why.
    WriteFileBytes(Dir.File("bad.avi"), "RIFF");
    EXPECT_THROW(opened.LoadFromFile(Dir.File("bad.avi"), options, {}, false), EInvalidGraphic);
    EXPECT_EQ(opened.Count(), 0);
    EXPECT_THROW(LoadPictureFromFile(Dir.File("bad.avi")), EInvalidGraphic);
    DoneGraphicClasses();
    ClearFileRegistry();
}

// Clips that cannot be read leave the document empty; opened as the program opens a file, the refusal
// names the reason.
TEST_F(AviDocumentTest, UnreadableFilesLeaveTheDocumentEmptyAndSayWhy) {
    ClearFileRegistry();
    InitGraphicClasses();
    ASSERT_TRUE(SaveToAvi(*MakeAviDocument(24, {100, 100, 100}), Dir.File("whole.avi")));
    const std::string whole = ReadFileBytes(Dir.File("whole.avi"));
    const size_t strh = whole.find("strh"), strf = whole.find("strf"), movi = whole.find("movi"),
                 idx1 = whole.find("idx1");
    ASSERT_TRUE(strh != std::string::npos && strf != std::string::npos && movi != std::string::npos &&
                idx1 != std::string::npos);
    std::string audio = whole;
    audio.replace(strh + 8, 4, "auds");
    std::string codec = whole;
    codec.replace(strf + 8 + 16, 4, "XVID");
    // The stream header claims more than its list holds (but not more than the file).
    std::string tooLong = whole;
    tooLong[strh + 4] = char(uint8_t(tooLong[strh + 4]) + 64);
    // The index gives the first frame 10 bytes of its rows.
    std::string shortFirst = whole;
    shortFirst.replace(idx1 + 8 + 12, 4, std::string("\x0A\0\0\0", 4));
    // The format block's bit count (offset 14) and compression (offset 16).
    auto format = [&whole, strf](size_t at, const std::string& bytes) {
        std::string b = whole;
        return b.replace(strf + 8 + at, bytes.size(), bytes);
    };
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Reason;
    } cases[] = {
        {"empty", "", "The file is not an AVI clip"},
        {"not a clip", "not a clip", "The file is not an AVI clip"},
        {"a RIFF header alone", std::string("RIFF\x04\0\0\0AVI ", 12),
         "The AVI file's header list is missing"},
        {"cut in its headers", whole.substr(0, strf + 20), "The AVI file is cut short inside its headers"},
        {"a header chunk too long", tooLong, "The AVI file is damaged: a chunk of its headers is longer"},
        {"an audio stream only", audio, "The AVI file holds no video stream"},
        {"an unknown codec", codec, "The AVI video is compressed with \"XVID\", a codec that cannot be read"},
        // Names that are no four letters are told in a form that can be read.
        {"a codec of unprintable name", format(16, std::string("\x07\0\0\0", 4)),
         "The AVI video is compressed with \"0x00000007\", a codec that cannot be read here"},
        {"run-length coding of 4 bits", format(16, std::string("\x02\0\0\0", 4)),
         "The AVI video is compressed with \"RLE4\", a codec that cannot be read here"},
        {"uncompressed at 12 bits", format(14, std::string("\x0C\0", 2)),
         "The AVI video's frames are 12-bit RGB, a depth that cannot be read here"},
        {"bit fields at 24 bits", format(16, std::string("\x03\0\0\0", 4)),
         "The AVI video's frames are 24-bit BITFIELDS, a depth that cannot be read here"},
        {"run-length coding of 8 bits at 24 bits", format(16, std::string("\x01\0\0\0", 4)),
         "The AVI video's frames are 24-bit RLE8, a depth that cannot be read here"},
        {"cut before its first frame", whole.substr(0, movi + 4), "The AVI video holds no frames"},
        {"a first frame cut short", shortFirst, "The AVI video's first frame is cut short"},
    };
    const std::string file = Dir.File("bad.avi");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(file, c.Bytes);
        EXPECT_EQ(Import(file, 0)->Count(), 0);
        TFrameList opened;
        opened.AviImportMode = 1;
        TSaveOption options;
        try {
            opened.LoadFromFile(file, options, {}, false);
            ADD_FAILURE() << "no refusal";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.Reason, 0), 0u) << e.what();
        }
        EXPECT_EQ(opened.Count(), 0);
        EXPECT_EQ(opened.ReadLoss, "");
    }
    EXPECT_EQ(Import(Dir.File("none.avi"))->Count(), 0);
    EXPECT_TRUE(Messages.empty());
    DoneGraphicClasses();
    ClearFileRegistry();
}

// All frames of a clip, opened as the program opens a file.
std::unique_ptr<TFrameList> OpenAll(const std::string& file) {
    auto doc = std::make_unique<TFrameList>();
    doc->AviImportMode = 3;
    doc->AviEndFrame = 100;
    TSaveOption options;
    doc->LoadFromFile(file, options, {}, false);
    return doc;
}

// An index whose entries do not point at chunks of their own id (its offsets shifted) is set aside and the
// data list walked instead: the frames are the clip's own, with and without palette changes.
TEST_F(AviDocumentTest, AnIndexPointingAwayFromItsChunksIsSetAside) {
    ClearFileRegistry();
    InitGraphicClasses();
    for (const int32_t depth : {24, 8}) {
        SCOPED_TRACE(depth);
        const std::string file = Dir.File("clip.avi");
        ASSERT_TRUE(SaveToAvi(*MakeAviDocument(depth, {100, 100, 100}), file));
        const std::string whole = ReadFileBytes(file);
        const size_t idx1 = whole.find("idx1");
        ASSERT_NE(idx1, std::string::npos);
        uint32_t entries = 0;
        for (int b = 0; b < 4; ++b)
            entries |= uint32_t(uint8_t(whole[idx1 + 4 + b])) << (8 * b);
        entries /= 16;
        ASSERT_GE(entries, 3u);
        for (const int32_t shift : {8, -8, 2}) {
            SCOPED_TRACE(shift);
            std::string shifted = whole;
            for (uint32_t i = 0; i < entries; ++i) {
                const size_t at = idx1 + 8 + 16 * i + 8;
                uint32_t offset = 0;
                for (int b = 0; b < 4; ++b)
                    offset |= uint32_t(uint8_t(shifted[at + b])) << (8 * b);
                offset += uint32_t(shift);
                for (int b = 0; b < 4; ++b)
                    shifted[at + b] = char(offset >> (8 * b));
            }
            WriteFileBytes(file, shifted);
            auto doc = OpenAll(file);
            ASSERT_EQ(doc->Count(), 3);
            EXPECT_EQ(doc->ReadLoss, "");
            for (int32_t f = 0; f < 3; ++f) {
                EXPECT_EQ(AviColorAt(*doc, f, 0, 0), 0xFFFFFF) << f;
                EXPECT_EQ(AviColorAt(*doc, f, 5, 5), TopColor(f)) << f;
                EXPECT_EQ(AviColorAt(*doc, f, 5, 20), 0xFF0000) << f;
            }
        }
    }
    EXPECT_TRUE(Messages.empty());
    DoneGraphicClasses();
    ClearFileRegistry();
}

// A Motion JPEG frame whose data libjpeg calls corrupt is kept and named: the clip opens with the loss.
TEST_F(AviDocumentTest, AMotionJpegFrameOfCorruptDataIsNamed) {
    ClearFileRegistry();
    InitGraphicClasses();
    struct TPickMjpeg : TAviCompressorChooser {
        bool ChooseCompressor(const std::vector<uint8_t>&, TAviCompressOptions& options) override {
            options.Handler = fccMJPG;
            options.Quality = 9000;
            return true;
        }
    };
    SetAviCompressorChooser(std::make_shared<TPickMjpeg>());
    const std::string file = Dir.File("mjpeg.avi");
    ASSERT_TRUE(SaveToAvi(*MakeAviDocument(24, {100, 100, 100}), file));
    const std::string whole = ReadFileBytes(file);
    auto whole3 = OpenAll(file);
    EXPECT_EQ(whole3->Count(), 3);
    EXPECT_EQ(whole3->ReadLoss, "");
    EXPECT_TRUE(Messages.empty());
    // The second frame's chunk: its scan's coded data gets a code no Huffman table has.
    size_t chunk = whole.find("movi");
    for (int i = 0; i < 2; ++i)
        chunk = whole.find("00dc", chunk + 4);
    ASSERT_NE(chunk, std::string::npos);
    const size_t sos = whole.find("\xFF\xDA", chunk);
    ASSERT_NE(sos, std::string::npos);
    const size_t coded = sos + 2 + (size_t(uint8_t(whole[sos + 2])) << 8 | uint8_t(whole[sos + 3]));
    std::string damaged = whole;
    damaged.replace(coded + 4, 8, std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8));
    WriteFileBytes(file, damaged);
    auto doc = OpenAll(file);
    EXPECT_EQ(doc->Count(), 3);
    EXPECT_EQ(doc->ReadLoss, "the image data of frame 2 is damaged: part of its picture is lost or wrong");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].find("frame 2 is damaged"), std::string::npos) << Messages[0];
    DoneGraphicClasses();
    ClearFileRegistry();
}

// An RLE8 frame whose codes stop before the picture ends (no end-of-bitmap code, every size consistent, or
// the chunk ending inside an absolute run) is named by the rows it never reached; one whose codes cover
// every row is whole.
TEST_F(AviDocumentTest, AnRle8FrameThatStopsShortNamesTheRowsLost) {
    ClearFileRegistry();
    InitGraphicClasses();
    for (const bool cutRun : {false, true}) {
        SCOPED_TRACE(cutRun ? "ends inside an absolute run" : "ends between codes");
        const std::string file = Dir.File("rle.avi");
        ASSERT_TRUE(SaveToAvi(*MakeAviDocument(8, {100, 100}), file));
        std::string bytes = ReadFileBytes(file);
        // The frames' format becomes RLE8; each frame chunk (32 x 32 bytes) is replaced by codes of the same
        // length: a run per row up to `rows` rows, an end of line after each, then delta (0, 0) codes as filler.
        const size_t strf = bytes.find("strf");
        ASSERT_NE(strf, std::string::npos);
        bytes[strf + 8 + 16] = 1;
        auto codes = [cutRun](int32_t rows, bool end) {
            std::string c;
            for (int32_t y = 0; y < rows; ++y)
                c += std::string{char(AviW), char(y & 1), 0, 0};
            if (end) c += std::string{0, 1, 0, 0};
            while (c.size() < size_t(AviW * AviH))
                c += std::string{0, 2, 0, 0};
            // An absolute run of 200 pixels of which the chunk holds two.
            if (!end && cutRun) c.replace(c.size() - 4, 4, std::string{0, char(200), 5, 5});
            return c;
        };
        size_t chunk = bytes.find("movi");
        for (const auto& frame : {codes(AviH, true), codes(20, false)}) {
            chunk = bytes.find("00db", chunk + 4);
            ASSERT_NE(chunk, std::string::npos);
            bytes.replace(chunk + 8, frame.size(), frame);
        }
        WriteFileBytes(file, bytes);
        auto doc = OpenAll(file);
        EXPECT_EQ(doc->Count(), 2);
        EXPECT_EQ(doc->ReadLoss,
                  "the image data of frame 2 stops before its end: rows 1-12 of 32 could not be read");
        // The rows read are the codes' own, the bottom row first.
        EXPECT_EQ(doc->GetFrameRaw(1)->Layers->Composite->Surface->GetPixel(0, AviH - 1), 0u);
        EXPECT_EQ(doc->GetFrameRaw(1)->Layers->Composite->Surface->GetPixel(0, AviH - 2), 1u);
    }
    DoneGraphicClasses();
    ClearFileRegistry();
}

} // namespace
} // namespace vell

namespace vell {
namespace {

// The frames of a clip are what its index holds: a stream header whose length says fewer (as a writer that
// never went back to fill it in leaves it) hides none, and a clip cut short says what it lost, the same
// whether the whole clip or only its first frame is read (a preview, a thumbnail).
TEST_F(AviDocumentTest, FramesAreWhatTheIndexHoldsAndACutIsSaidInEveryMode) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg (Debian package ffmpeg) is not installed";
    ClearFileRegistry();
    InitGraphicClasses();
    const std::string file = Dir.File("ten.avi");
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=32x32:r=10:d=1 -frames:v 10 "
                                "-c:v rawvideo -pix_fmt bgr24 '" + file + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string whole = ReadFileBytes(file);
    const size_t strh = whole.find("strh");
    ASSERT_NE(strh, std::string::npos);
    auto withLength = [&](uint32_t length) {
        std::string bytes = whole;
        for (int b = 0; b < 4; ++b)
            bytes[strh + 8 + 32 + size_t(b)] = char(length >> (8 * b));
        return bytes;
    };
    // A clip cut inside its seventh frame (the index at its end is gone too).
    const size_t seventh = whole.find("00dc", whole.find("movi"));
    size_t at = seventh;
    for (int i = 0; i < 6; ++i)
        at = whole.find("00dc", at + 4);
    const std::string lost = "frames 7-10 of 10 could not be read";
    const struct {
        const char* Name;
        std::string Bytes;
        int32_t Frames;
        std::string Loss;
    } cases[] = {
        {"as ffmpeg wrote it", whole, 10, ""},
        {"a header length of 1", withLength(1), 10, ""},
        {"a header length of 0", withLength(0), 10, ""},
        {"cut in frame 7", whole.substr(0, at + 100), 6, lost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(file, c.Bytes);
        auto doc = OpenAll(file);
        EXPECT_EQ(doc->Count(), c.Frames);
        EXPECT_EQ(doc->ReadLoss, c.Loss);
        auto first = Import(file, 1);
        EXPECT_EQ(first->Count(), 1);
        EXPECT_EQ(first->ReadLoss, c.Loss);
    }
    DoneGraphicClasses();
    ClearFileRegistry();
}

} // namespace
} // namespace vell
