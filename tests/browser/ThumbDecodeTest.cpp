// The browser's own picture decoder against the document loader it stands in for: the same thumbnails,
// pixel for pixel, for every type and depth it reads; JPEG's scaled decode the same cell and colours.
#include "browser/ThumbDecode.h"
#include "browser/Thumbnail.h"

#include "../formats/DamagedImagesSupport.h"
#include "../formats/GifTestSupport.h"
#include "BrowseTestSupport.h"
#include "TestSupport.h"
#include "document/FileRegistry.h"
#include "formats/GifCompose.h"
#include "formats/GifImage.h"
#include "formats/Png.h"
#include "platform/JpegCoder.h"
#include "raster/JpegCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace vell;
using namespace vell::test;

namespace {

// Detail in every direction, so that a different sample or filter shows.
void ThumbDecodePattern(TDIBSurface& s, int32_t w, int32_t h, int32_t depth) {
    s.SetSize(w, h, depth);
    if (depth <= 8) {
        for (int32_t i = 0; i < 256; ++i)
            s.ColorTable[i] = TRGBQuad{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
        s.UpdatePalette();
    }
    const uint32_t levels = depth == 1 ? 2 : depth == 4 ? 16 : depth == 8 ? 256 : 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (levels != 0)
                s.SetPixel(x, y, static_cast<uint32_t>(x * 3 + y * 5 + (x ^ y)) % levels);
            else
                s.SetPixel(x, y,
                           s.ColorToPixel(static_cast<int32_t>((x * 255 / w) | (y * 255 / h) << 8 |
                                                               ((x * y) & 0xFF) << 16)));
        }
}

// 8 bits, 255 opaque: a ramp with a transparent corner.
void AlphaPattern(TDIB& a, int32_t w, int32_t h) {
    a.SetSize(w, h, 8);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            a.SetPixel(x, y, x < w / 4 && y < h / 4 ? 0 : static_cast<uint32_t>((x + y) * 255 / (w + h)));
}

void WritePng(const std::string& path, TDIBSurface& s, int32_t key, int32_t background, TDIB* alpha) {
    TGLDPNG png;
    AssignToPNG(s, png, key, background, alpha);
    png.SaveToFile(path);
}

class ThumbDecode : public ::testing::Test {
protected:
    void SetUp() override { BrowserEnvironment(); }

    // Writes the fixtures of the types and depths the decoder reads; returns their names.
    std::vector<std::string> WriteFixtures(int32_t w, int32_t h) {
        std::vector<std::string> names;
        auto add = [&](const std::string& name) {
            names.push_back(name);
            return Dir.File(name);
        };
        for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
            TDIBSurface s;
            ThumbDecodePattern(s, w, h, depth);
            s.SaveToFile(add("d" + std::to_string(depth) + ".bmp"));
        }
        TDIBSurface rgb;
        ThumbDecodePattern(rgb, w, h, 24);
        TDIB alpha;
        AlphaPattern(alpha, w, h);
        rgb.SaveToFileEx(add("alpha32.bmp"), -1, &alpha, false, false, TPoint{});
        rgb.SaveToFileEx(add("alpha.tga"), -1, &alpha, false, false, TPoint{});
        rgb.SaveToFileEx(add("plain.tga"), -1, nullptr, true, false, TPoint{});
        rgb.SaveToFileEx(add("plain.tif"), -1, nullptr, false, false, TPoint{});
        WritePng(add("rgb.png"), rgb, -1, -1, nullptr);
        WritePng(add("alpha.png"), rgb, -1, -1, &alpha);
        // Alpha over the file's own background colour (red), not white.
        WritePng(add("alphabg.png"), rgb, -1, 0x0000FF, &alpha);
        TDIBSurface indexed;
        ThumbDecodePattern(indexed, w, h, 8);
        WritePng(add("indexed.png"), indexed, 3, 0x00FF00, nullptr);
        TDIBSurface grey;
        grey.SetSize(w, h, 8);
        for (int32_t i = 0; i < 256; ++i)
            grey.ColorTable[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        grey.UpdatePalette();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                grey.SetPixel(x, y, static_cast<uint32_t>(x + y) & 0xFF);
        WritePng(add("grey.png"), grey, -1, -1, nullptr);
        // A PNG under another name is read as what it is.
        std::filesystem::copy_file(Dir.File("alpha.png"), add("named.bmp"));
        return names;
    }

    TempDir Dir;
};

TEST_F(ThumbDecode, MatchesTheDocumentLoaderPixelForPixel) {
    struct TCase {
        int32_t W, H, Size;
        bool HighQuality, ZoomSmall, PixelPerfect;
    } cases[] = {
        {300, 200, 80, true, true, false},  // shrunk smoothly
        {300, 200, 80, false, true, false}, // shrunk, nearest pixels
        {37, 23, 80, true, true, false},    // enlarged smoothly (80 / 37 is no whole factor)
        {37, 23, 80, true, true, true},     // enlarged by a whole 2
        {37, 23, 80, true, false, false},   // small and left alone
    };
    for (const TCase& c : cases) {
        std::filesystem::remove_all(Dir.Path());
        std::filesystem::create_directories(Dir.Path());
        TThumbLoadParams params;
        params.Size = c.Size;
        params.HighQuality = c.HighQuality;
        params.ZoomSmall = c.ZoomSmall;
        params.ZoomSmallPixelPerfect = c.PixelPerfect;
        for (const std::string& name : WriteFixtures(c.W, c.H)) {
            const std::string where = name + " " + std::to_string(c.W) + "x" + std::to_string(c.H) +
                                      (c.HighQuality ? " smooth" : " nearest");
            // The browser's own decoder reads it (no way back to the document loader).
            const std::string type = DetectFileType(Dir.File(name));
            ASSERT_TRUE(HasThumbDecoder(type)) << where;
            EXPECT_TRUE(DecodeThumbPicture(Dir.File(name), type, params).Surface) << where;
            TThumbnail fast(nullptr, Dir.File(name));
            TThumbnail reference(nullptr, Dir.File(name));
            LoadThumbnail(fast, params);
            LoadThumbnailFromDocument(reference, params);
            ASSERT_EQ(reference.Frames.size(), 1u) << where;
            ASSERT_EQ(fast.Frames.size(), 1u) << where;
            EXPECT_EQ(fast.Width, reference.Width) << where;
            EXPECT_EQ(fast.Height, reference.Height) << where;
            EXPECT_EQ(fast.Bpp, reference.Bpp) << where;
            EXPECT_EQ(fast.FrameCount, reference.FrameCount) << where;
            EXPECT_EQ(fast.Delays, reference.Delays) << where;
            EXPECT_EQ(fast.Frames[0].size(), reference.Frames[0].size()) << where;
            EXPECT_TRUE(fast.Frames[0] == reference.Frames[0]) << where;
        }
    }
}

TEST_F(ThumbDecode, AlphaIsFlattenedOverTheBackgroundColour) {
    WriteFixtures(40, 40);
    TThumbLoadParams params;
    params.ZoomSmall = false;
    for (const auto& [name, ground] :
         {std::pair{"alpha.png", 0xFFFFFFu}, std::pair{"alphabg.png", 0xFF0000u}}) {
        TThumbnail thumb(nullptr, Dir.File(name));
        LoadThumbnail(thumb, params);
        ASSERT_EQ(thumb.Frames.size(), 1u);
        EXPECT_EQ(thumb.Frames[0].pixel(0, 0) & 0xFFFFFF, ground) << name; // the transparent corner
    }
}

// A GIF screen of w x h with a global table of 16 colours.
void SetScreen(TGIFImage& gif, int32_t w, int32_t h) {
    gif.Header.Width = uint16_t(w);
    gif.Header.Height = uint16_t(h);
    for (int32_t i = 0; i < 16; ++i)
        gif.Header.ColorMap.AppendColor(i * 0x0F0D0B);
}

TEST_F(ThumbDecode, AGifAboveTheAnimationLimitShowsItsFirstImageOnly) {
    TGIFImage gif;
    for (const uint32_t colour : {0x3366CCu, 0xCC6633u}) {
        TDIB frame;
        frame.SetSize(160, 120, 24);
        for (int32_t y = 0; y < frame.Height; ++y)
            for (int32_t x = 0; x < frame.Width; ++x)
                frame.SetPixel(x, y, colour);
        gif.AddFrame(&frame);
    }
    gif.SaveToFile(Dir.File("anim.gif"));
    TThumbLoadParams params;
    params.AnimeMax = 0;
    TThumbnail large(nullptr, Dir.File("anim.gif"));
    LoadThumbnail(large, params);
    ASSERT_EQ(large.Frames.size(), 1u);
    EXPECT_EQ(large.Frames[0].size(), QSize(80, 60));
    EXPECT_EQ(large.Frames[0].pixel(40, 30) & 0xFFFFFF, 0x3366CCu); // web colours survive the GIF palette
    EXPECT_EQ(large.Width, 160);
    EXPECT_EQ(large.FrameCount, 2); // the file's images, though one was read
    params.AnimeMax = 500;
    TThumbnail whole(nullptr, Dir.File("anim.gif"));
    LoadThumbnail(whole, params);
    ASSERT_EQ(whole.Frames.size(), 2u);
    EXPECT_EQ(whole.Frames[1].pixel(40, 30) & 0xFFFFFF, 0xCC6633u);
}

TEST_F(ThumbDecode, GifFramesAreCountedAsTheComposerCountsThem) {
    TGIFImage gif;
    SetScreen(gif, 16, 8);
    for (int32_t i = 0; i < 4; ++i)
        AddControl(AddRawFrame(gif, 0, 0, 16, 8, Ramp(128, 16, i * 5)), 1, -1, 10);
    const std::vector<uint8_t> whole = SaveBytes(gif);
    ASSERT_EQ(whole.back(), ';');
    // A comment after the last image makes one more frame.
    std::vector<uint8_t> comment(whole.begin(), whole.end() - 1);
    for (const int b : {0x21, 0xFE, 0x03, int('a'), int('b'), int('c'), 0x00, int(';')})
        comment.push_back(uint8_t(b));
    const struct {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Frames;
    } cases[] = {
        {"whole", whole, 4},
        {"comment after the last image", comment, 5},
        {"cut in the last image", std::vector<uint8_t>(whole.begin(), whole.end() - 20), 4},
        {"cut before the third image", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), 2},
    };
    for (const auto& c : cases) {
        TReadOnlyMemoryStream counted(c.Bytes.data(), int64_t(c.Bytes.size()));
        TReadOnlyMemoryStream composed(c.Bytes.data(), int64_t(c.Bytes.size()));
        TGIFComposer composer;
        composer.LoadFromStream(composed);
        EXPECT_EQ(CountGifFrames(counted), composer.Count()) << c.Name;
        EXPECT_EQ(composer.Count(), c.Frames) << c.Name;
        // The detail list reads one image and shows the file's count.
        std::ofstream(Dir.File("count.gif"), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.Bytes.data()), std::streamsize(c.Bytes.size()));
        TThumbLoadParams params;
        params.Detail = true;
        TThumbnail thumb(nullptr, Dir.File("count.gif"));
        LoadThumbnail(thumb, params);
        EXPECT_EQ(thumb.Frames.size(), 1u) << c.Name;
        EXPECT_EQ(thumb.FrameCount, c.Frames) << c.Name;
    }
    const std::vector<uint8_t> text = Bytes("not a picture");
    TReadOnlyMemoryStream none(text.data(), int64_t(text.size()));
    EXPECT_EQ(CountGifFrames(none), 0);
}

TEST_F(ThumbDecode, GifFramesAreComposedAsTheEditorComposesThem) {
    // A 24 x 10 animation: a full first frame, then smaller frames restored to the background (one of
    // them transparent) and to the previous picture, and a row with a colour table of its own. Both
    // loads show transparent pixels over white; no frame shows opaque white, so white means transparent
    // and comparing the shown frames still tells every difference of composing apart.
    TGIFImage gif;
    SetScreen(gif, 24, 10);
    gif.Header.BackgroundIndex = 3;
    AddControl(AddRawFrame(gif, 0, 0, 24, 10, Ramp(240, 16)), 1, -1, 10);
    AddControl(AddRawFrame(gif, 4, 2, 8, 5, Ramp(40, 16, 3)), 2, -1, 20);
    AddControl(AddRawFrame(gif, 10, 1, 6, 6, Ramp(36, 16, 5)), 2, 0, 30);
    AddControl(AddRawFrame(gif, 2, 0, 5, 10, Ramp(50, 16, 7)), 3, 2, 0);
    AddControl(AddRawFrame(gif, 14, 3, 10, 7, Ramp(70, 16, 1)), 1, 5, 40);
    std::vector<int32_t> wide;
    for (int32_t i = 0; i < 256; ++i)
        wide.push_back(0x010101 * (255 - i));
    AddRawFrame(gif, 0, 9, 24, 1, Ramp(24, 256, 9), wide);
    gif.SaveToFile(Dir.File("anim.gif"));
    for (const int32_t size : {80, 17}) {
        TThumbLoadParams params;
        params.Size = size;
        params.ZoomSmall = false;
        TThumbnail fast(nullptr, Dir.File("anim.gif"));
        TThumbnail reference(nullptr, Dir.File("anim.gif"));
        LoadThumbnail(fast, params);
        LoadThumbnailFromDocument(reference, params);
        ASSERT_EQ(reference.Frames.size(), 6u) << size;
        ASSERT_EQ(fast.Frames.size(), reference.Frames.size()) << size;
        EXPECT_EQ(fast.Delays, reference.Delays);
        EXPECT_EQ(fast.Delays, (std::vector<int32_t>{100, 200, 300, 0, 400, 0}));
        EXPECT_EQ(fast.Bpp, reference.Bpp);
        EXPECT_EQ(fast.FrameCount, 6);
        EXPECT_EQ(fast.Width, 24);
        for (size_t i = 0; i < fast.Frames.size(); ++i)
            EXPECT_TRUE(fast.Frames[i] == reference.Frames[i]) << "frame " << i << " at " << size;
        if (size == 80) {
            // Frame 2 leaves the first frame's pixels outside the rectangle frame 1 gave back.
            EXPECT_EQ(fast.Frames[2].pixel(0, 0), fast.Frames[0].pixel(0, 0));
            EXPECT_EQ(fast.Frames[2].pixel(23, 9), fast.Frames[0].pixel(23, 9));
            // Inside it, where frame 2 does not draw, the picture is transparent: white.
            EXPECT_EQ(fast.Frames[2].pixel(5, 3) & 0xFFFFFF, 0xFFFFFFu);
            EXPECT_NE(fast.Frames[0].pixel(5, 3) & 0xFFFFFF, 0xFFFFFFu);
        }
    }
}

TEST(NearestScaled, PicksThePixelsQtPicks) {
    BrowserEnvironment();
    std::mt19937 random(20261214);
    auto side = [&](int32_t most) { return std::uniform_int_distribution<int32_t>(1, most)(random); };
    for (int32_t i = 0; i < 80; ++i) {
        const int32_t w = i < 4 ? 2048 : side(700), h = i < 4 ? 1536 : side(700);
        const int32_t tw = i < 4 ? 80 - i : side(i % 5 == 0 ? 900 : 160);
        const int32_t th = i < 4 ? 60 + i : side(i % 5 == 0 ? 900 : 160);
        TDIBSurface s;
        s.SetSwappable(false);
        s.SetSize(w, h, 24);
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = s.GetScanLine(y);
            for (int32_t x = 0; x < 3 * w; ++x)
                row[x] = static_cast<uint8_t>(random());
        }
        QImage expected;
        s.AssignToBitmap(expected);
        expected = expected.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                       .convertToFormat(QImage::Format_RGB888);
        EXPECT_TRUE(NearestScaled(s, tw, th) == expected) << w << "x" << h << " to " << tw << "x" << th;
    }
}

TEST(JpegScale, TheLargestScaleThatStillCoversTheCell) {
    struct TCase {
        int64_t W, H, WantW, WantH;
        int32_t Denom;
    } cases[] = {
        {2048, 2048, 80, 80, 8}, {640, 480, 80, 60, 8}, {633, 480, 80, 61, 4}, // 633 / 8 rounds up to 80
        {300, 200, 80, 53, 2},   {100, 100, 80, 80, 1}, {16, 16, 80, 80, 1},   {4000, 10, 80, 1, 8},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(JpegScaleDenom(c.W, c.H, c.WantW, c.WantH), c.Denom) << c.W << "x" << c.H;
}

TEST_F(ThumbDecode, JpegDecodedSmallGivesTheSameCellAndColours) {
    struct TCase {
        int32_t W, H;
        bool HighQuality;
    } cases[] = {{2000, 1500, true}, {2000, 1500, false}, {633, 471, true}, {90, 70, true}, {60, 40, true}};
    for (const TCase& c : cases) {
        TDIBSurface s;
        ThumbDecodePattern(s, c.W, c.H, 24);
        const std::vector<uint8_t> bytes = EncodeJpeg(s, 90, false);
        const std::string path = Dir.File("photo.jpg");
        WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
        TThumbLoadParams params;
        params.HighQuality = c.HighQuality;
        TThumbnail fast(nullptr, path);
        TThumbnail reference(nullptr, path);
        LoadThumbnail(fast, params);
        LoadThumbnailFromDocument(reference, params);
        ASSERT_EQ(fast.Frames.size(), 1u);
        ASSERT_EQ(reference.Frames.size(), 1u);
        EXPECT_EQ(fast.Width, c.W); // the file's size, not the decoded one
        EXPECT_EQ(fast.Height, c.H);
        EXPECT_EQ(fast.Bpp, 24);
        const QImage& a = fast.Frames[0];
        const QImage& b = reference.Frames[0];
        ASSERT_EQ(a.size(), b.size()) << c.W << "x" << c.H;
        double diff = 0;
        for (int32_t y = 0; y < a.height(); ++y)
            for (int32_t x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                diff += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                        std::abs(qBlue(p) - qBlue(q));
            }
        const double mean = diff / (3.0 * a.width() * a.height());
        // Nearest pixels of a busy pattern may land on neighbours; a smooth reduction barely differs.
        EXPECT_LT(mean, c.HighQuality ? 4.0 : 24.0) << c.W << "x" << c.H;
        if (c.W <= 80 && c.H <= 80) {
            EXPECT_TRUE(a == b); // no scale: the very same decode
        }
    }
}

TEST_F(ThumbDecode, BrokenAndCutFilesShowTheHatchOnce) {
    WriteFixtures(120, 90);
    TDIBSurface s;
    ThumbDecodePattern(s, 120, 90, 24);
    const std::vector<uint8_t> jpeg = EncodeJpeg(s, 90, false);
    WriteFileBytes(Dir.File("photo.jpg"), std::string(jpeg.begin(), jpeg.end()));
    TThumbLoadParams params;
    for (const char* name : {"d24.bmp", "rgb.png", "plain.tga", "plain.tif", "photo.jpg", "alpha.png"}) {
        for (const bool garbage : {true, false}) {
            const std::string source = Dir.File(name);
            std::ifstream in(source, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Garbage behind the right first bytes, or the file cut short.
            if (garbage)
                std::fill(bytes.begin() + 16, bytes.end(), '\x7F');
            else
                bytes.resize(bytes.size() / 3);
            const std::string broken = Dir.File(std::string("broken_") + name);
            WriteFileBytes(broken, bytes);
            TThumbnail fast(nullptr, broken);
            TThumbnail reference(nullptr, broken);
            LoadThumbnail(fast, params);
            LoadThumbnailFromDocument(reference, params);
            EXPECT_EQ(fast.Frames.size(), reference.Frames.size()) << name << (garbage ? " garbage" : " cut");
            // What was lost is named alike: a picture shown from a cut file is never taken for whole.
            if (!fast.Frames.empty()) {
                EXPECT_EQ(fast.Loss, reference.Loss) << name << (garbage ? " garbage" : " cut");
            }
            if (!fast.Frames.empty() && !reference.Frames.empty()) {
                EXPECT_EQ(fast.Frames[0].size(), reference.Frames[0].size()) << name;
            }
            EXPECT_GT(fast.FileSize, 0);
            EXPECT_FALSE(NeedsLoad(fast, params)) << name; // tried: not again from every repaint
        }
    }
    // A file of nothing but noise is never a picture.
    WriteFileBytes(Dir.File("noise.jpg"), std::string(5000, '\x33'));
    TThumbnail noise(nullptr, Dir.File("noise.jpg"));
    LoadThumbnail(noise, params);
    EXPECT_TRUE(noise.Frames.empty());
}

// An arithmetic-coded JPEG of the picture (24 bits), as libjpeg writes it.
std::string ArithmeticJpeg(TDIBSurface& s) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(s.Width);
    info.image_height = JDIMENSION(s.Height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    info.arith_code = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {s.GetTopPBits() + int64_t(info.next_scanline) * s.NextLine};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// A damaged file's cell carries what was lost, as opening it does: JPEG data libjpeg calls corrupt or
// that end inside the header (decoded small or whole), and a bitmap whose colour table lacks indexes its
// pixels use; a TGA run past its last pixel is whole.
TEST_F(ThumbDecode, DamagedJpegAndBitmapCellsCarryTheLoss) {
    // Inside the scan, a marker where data should be: libjpeg zeros the rest of the scan from there.
    auto markerInScan = [](const std::vector<uint8_t>& encoded) {
        std::string b(encoded.begin(), encoded.end());
        const size_t scan = b.find("\xFF\xDA", 2);
        const size_t at = scan + (b.size() - scan) / 2;
        return b.replace(at, 2, "\xFF\xD3");
    };
    auto strayBeforeScan = [](const std::vector<uint8_t>& encoded) {
        std::string b(encoded.begin(), encoded.end());
        const size_t at = b.find("\xFF\xDA", 2);
        return b.insert(at, std::string("\0\0\0", 3));
    };
    TDIBSurface big, small;
    ThumbDecodePattern(big, 2000, 1500, 24); // decoded at a fraction of its size
    ThumbDecodePattern(small, 90, 70, 24);   // decoded whole
    const std::vector<uint8_t> bigJpeg = EncodeJpeg(big, 90, false), smallJpeg = EncodeJpeg(small, 90, false);
    const std::string damaged = "the image data is damaged";
    const std::string lacks = "pixels use colours the file's palette lacks";
    // Zeros before the end marker: bytes the decoder did not take, which libjpeg's tools call corrupt.
    auto zerosBeforeEnd = [](const std::vector<uint8_t>& encoded) {
        std::string b(encoded.begin(), encoded.end());
        return b.insert(b.size() - 2, 40, '\0');
    };
    // Cut two bytes short of the end of its scan header: an arithmetic decoder makes every pixel up.
    auto scanHeaderCut = [](const std::string& b) {
        const size_t sos = b.find("\xFF\xDA", 2);
        return b.substr(0, sos + 2 + ((size_t(uint8_t(b[sos + 2])) << 8) | uint8_t(b[sos + 3])) - 2);
    };
    const std::string cut = "the file ends before its image data does";
    // A run-length TGA whose last packet runs past its 2 x 2 picture, every pixel given: whole (the open
    // notes the rest).
    std::string overrunTga(18, '\0');
    overrunTga[2] = 10;
    overrunTga[12] = 2;
    overrunTga[14] = 2;
    overrunTga[16] = 24;
    overrunTga += std::string("\x01\x10\x20\x30\x40\x50\x60\x84\x70\x80\x90", 11);
    struct TCase {
        const char* Name;
        std::string Bytes;
        // The start of the loss; "" for a file that reads whole.
        std::string Loss;
    } const cases[] = {
        {"big.jpg", std::string(bigJpeg.begin(), bigJpeg.end()), ""},
        {"big_marker.jpg", markerInScan(bigJpeg), damaged + " from row "},
        // Stray bytes before the scan: a header segment whose length and content disagree.
        {"big_stray.jpg", strayBeforeScan(bigJpeg), "a segment of the header is damaged"},
        {"small.jpg", std::string(smallJpeg.begin(), smallJpeg.end()), ""},
        {"small_marker.jpg", markerInScan(smallJpeg), damaged + " from row "},
        {"big_zeros.jpg", zerosBeforeEnd(bigJpeg), damaged},
        {"small_zeros.jpg", zerosBeforeEnd(smallJpeg), damaged},
        {"big_arithmetic_cut.jpg", scanHeaderCut(ArithmeticJpeg(big)), cut},
        {"small_arithmetic_cut.jpg", scanHeaderCut(ArithmeticJpeg(small)), cut},
        {"overrun.tga", overrunTga, ""},
        {"table4.bmp", IndexedBmp(8, 4), ""},
        {"table2.bmp", IndexedBmp(8, 2), lacks},
        {"table2rle.bmp", IndexedBmp(8, 2, true), lacks},
        {"table2_4bit.bmp", IndexedBmp(4, 2), lacks},
    };
    TThumbLoadParams params;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Dir.File(c.Name);
        WriteFileBytes(path, c.Bytes);
        TThumbnail fast(nullptr, path);
        TThumbnail reference(nullptr, path);
        LoadThumbnail(fast, params);
        LoadThumbnailFromDocument(reference, params);
        ASSERT_EQ(fast.Frames.size(), 1u);
        ASSERT_EQ(reference.Frames.size(), 1u);
        EXPECT_EQ(fast.Loss.rfind(c.Loss, 0), 0u) << fast.Loss;
        EXPECT_EQ(reference.Loss.rfind(c.Loss, 0), 0u) << reference.Loss;
        if (c.Loss.empty()) {
            EXPECT_EQ(fast.Loss, "");
            EXPECT_EQ(reference.Loss, "");
        } else if (std::string(c.Name).rfind("big", 0) != 0) {
            // Decoded at the file's size, the cell names the very loss opening the file names.
            EXPECT_EQ(fast.Loss, reference.Loss);
        }
    }
}

} // namespace
