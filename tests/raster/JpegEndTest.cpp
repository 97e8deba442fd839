// Where a JPEG's data end: a file that lacks only its end marker is whole; one whose data end early, or
// whose data were zeroed, names the rows it lost, from the first row that is not the file's own; fill and
// padding before a marker load without a word. Files are made here with libjpeg in every coding the
// decoder reads (Huffman and arithmetic, sequential and progressive, with restart intervals).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

#include "CodecTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

struct TJpegKind {
    const char* Name;
    bool Progressive = false;
    bool Arithmetic = false;
    int RestartRows = 0;
    // The lower half one flat colour: an arithmetic coder's last bytes are then zeros it leaves out.
    bool FlatLowerHalf = false;
    // Sequential, one component a scan.
    bool ComponentScans = false;
};

constexpr int EndTestW = 96, EndTestH = 64;

uint8_t EndTestSample(int x, int y, int c) {
    return uint8_t((uint32_t(x * 73 + y * 151 + c * 37) * 2654435761u) >> 24);
}

// A 96 x 64 picture of noise over gradients, as libjpeg writes it in that coding (RGB samples when rgb,
// for a TIFF strip, else YCbCr).
std::string EncodeEndTestJpeg(const TJpegKind& kind, bool rgb = false) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = EndTestW;
    info.image_height = EndTestH;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    if (rgb) jpeg_set_colorspace(&info, JCS_RGB);
    jpeg_set_quality(&info, 90, TRUE);
    info.arith_code = kind.Arithmetic ? TRUE : FALSE;
    info.restart_in_rows = kind.RestartRows;
    if (kind.Progressive) jpeg_simple_progression(&info);
    jpeg_scan_info scans[3];
    if (kind.ComponentScans) {
        for (int c = 0; c < 3; ++c)
            scans[c] = {1, {c, 0, 0, 0}, 0, 63, 0, 0};
        info.scan_info = scans;
        info.num_scans = 3;
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(EndTestW * 3);
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < EndTestW; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x * 3 + c)] =
                    kind.FlatLowerHalf && y >= EndTestH / 2
                        ? 255
                        : uint8_t((x * 2 + y * (c + 1)) / 2 + EndTestSample(x, y, c) / 3);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

// Where the first scan's data begin.
size_t EndTestScanData(const std::string& b) {
    const size_t sos = b.find("\xFF\xDA");
    return sos + 2 + ((size_t(uint8_t(b[sos + 2])) << 8) | uint8_t(b[sos + 3]));
}

// The first row of a that differs from b; -1 when none does.
int FirstRowDiffering(const TCodecRead& a, const TCodecRead& b) {
    for (int y = 0; y < a.Height; ++y)
        for (int x = 0; x < a.Width; ++x)
            if (!(a.Pixels[size_t(y * a.Width + x)] == b.Pixels[size_t(y * b.Width + x)])) return y;
    return -1;
}

// The first row a loss of the form "rows N-M of H ..." or "... from row N of H ..." names (counted from
// 0), -1 when it names none.
int FirstRowNamed(const std::string& loss) {
    int first = 0;
    if (std::sscanf(loss.c_str(), "rows %d-", &first) == 1 ||
        std::sscanf(loss.c_str(), "row %d of", &first) == 1)
        return first - 1;
    const size_t at = loss.find("from row ");
    if (at != std::string::npos && std::sscanf(loss.c_str() + at, "from row %d", &first) == 1)
        return first - 1;
    return -1;
}

const TJpegKind EndTestKinds[] = {
    {"baseline"},
    {"progressive", true},
    {"restart intervals", false, false, 1},
    {"arithmetic", false, true},
    {"arithmetic, flat lower half", false, true, 0, true},
    {"arithmetic progressive", true, true},
    {"arithmetic with restart intervals", false, true, 1},
    {"one component a scan", false, false, 0, false, true},
};

// Without its end marker a file is whole. Cut short, with or without an end marker put after the cut, it
// names a loss, and the rows it names take in every row that is not the file's own; so does a file of
// several scans cut before its last one.
TEST(JpegEndTest, OnlyMissingDataIsALoss) {
    for (const TJpegKind& kind : EndTestKinds) {
        SCOPED_TRACE(kind.Name);
        const std::string whole = EncodeEndTestJpeg(kind);
        ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
        const TCodecRead full = ReadByExtension("jpg", whole);
        ASSERT_EQ(full.Error, "");
        EXPECT_EQ(full.Loss, "");
        const TCodecRead noEnd = ReadByExtension("jpg", whole.substr(0, whole.size() - 2));
        EXPECT_EQ(noEnd.Error, "");
        EXPECT_EQ(noEnd.Loss, "");
        EXPECT_TRUE(noEnd.Pixels == full.Pixels);
        const size_t data = EndTestScanData(whole);
        // In the noisy upper half, past its first rows.
        const std::string cut =
            whole.substr(0, data + (whole.size() - data) * (kind.FlatLowerHalf ? 3 : 6) / 10);
        for (const std::string& bytes : {cut, cut + "\xFF\xD9"}) {
            SCOPED_TRACE(bytes.size() == cut.size() ? "cut" : "cut, with an end marker");
            const TCodecRead r = ReadByExtension("jpg", bytes);
            ASSERT_EQ(r.Error, "");
            ASSERT_NE(r.Loss, "");
            const int differs = FirstRowDiffering(r, full), named = FirstRowNamed(r.Loss);
            ASSERT_GE(differs, 0);
            if (named >= 0) {
                EXPECT_LE(named, differs) << r.Loss;
            }
        }
        if (kind.Progressive || kind.ComponentScans) {
            const TCodecRead r =
                ReadByExtension("jpg", whole.substr(0, whole.rfind("\xFF\xDA")) + "\xFF\xD9");
            EXPECT_NE(r.Loss, "") << "cut before the last scan";
        }
    }
}

// Fill before a marker is no loss; zeros are padding before the end marker only: in place of a restart
// interval's data or a progressive scan's, they are the data lost (a zero-filled disk block).
TEST(JpegEndTest, ZerosArePaddingOnlyBeforeTheEndMarker) {
    const std::string restart = EncodeEndTestJpeg({"restart intervals", false, false, 1});
    const std::string arithmeticRestart = EncodeEndTestJpeg({"arithmetic restart", false, true, 1});
    // A progressive file from another program: zeros in place of its first scan (every pixel's DC) leave
    // the decoder more of them before the next marker than a few.
    const std::string progressive = ReadFileBytes(FixturePath(VELL_FIXTURES, "jpeg_progressive.jpg"));
    // The data between the first two restart markers set to zeros or given fill.
    auto interval = [](std::string b, char fill, bool replace) {
        const size_t first = b.find("\xFF\xD0", EndTestScanData(b)) + 2, next = b.find("\xFF\xD1", first);
        if (replace) return b.replace(first, next - first, next - first, fill);
        return b.insert(next, 40, fill);
    };
    auto firstScanZeroed = [](std::string b) {
        const size_t sos = b.find("\xFF\xDA");
        size_t from = sos + 2 + ((size_t(uint8_t(b[sos + 2])) << 8) | uint8_t(b[sos + 3])), end = from;
        while (!(b[end] == '\xFF' && b[end + 1] != '\0' &&
                 (uint8_t(b[end + 1]) < 0xD0 || uint8_t(b[end + 1]) > 0xD7)))
            ++end;
        return b.replace(from, end - from, end - from, '\0');
    };
    auto beforeEnd = [](const std::string& b, const std::string& what) {
        return b.substr(0, b.size() - 2) + what + "\xFF\xD9";
    };
    struct TCase {
        const char* Name;
        std::string Bytes;
        const std::string* Clean; // the file it reads as, without a word; else a loss
    } const cases[] = {
        {"0xFF fill before a restart marker", interval(restart, '\xFF', false), &restart},
        {"zeros before a restart file's end", beforeEnd(restart, std::string(300, '\0')), &restart},
        {"zeros before an arithmetic file's end", beforeEnd(arithmeticRestart, std::string(300, '\0')),
         &arithmeticRestart},
        {"zeros in place of a restart interval", interval(restart, '\0', true), nullptr},
        {"zeros in place of an arithmetic restart interval", interval(arithmeticRestart, '\0', true),
         nullptr},
        {"zeros in place of a progressive file's first scan", firstScanZeroed(progressive), nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCodecRead r = ReadByExtension("jpg", c.Bytes);
        ASSERT_EQ(r.Error, "");
        if (c.Clean != nullptr) {
            EXPECT_EQ(r.Loss, "");
            EXPECT_TRUE(r.Pixels == ReadByExtension("jpg", *c.Clean).Pixels);
        } else {
            EXPECT_NE(r.Loss, "");
        }
    }
}

// A TIFF page of one strip holding the JPEG stream jpeg (RGB samples, tables inline).
std::string EndTestJpegTiff(const std::string& jpeg) {
    TempDir dir;
    const std::string path = dir.File("jpeg.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return "";
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(EndTestW));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(EndTestH));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(EndTestH));
    TIFFWriteRawStrip(tif, 0, const_cast<char*>(jpeg.data()), tmsize_t(jpeg.size()));
    TIFFClose(tif);
    return ReadFileBytes(path);
}

// JPEG in TIFF goes by the same rule: fill before a restart marker is no loss, zeros there are.
TEST(JpegEndTest, JpegInTiffTakesZerosOnlyBeforeTheEnd) {
    const std::string jpeg = EncodeEndTestJpeg({"restart intervals", false, false, 1}, true);
    const size_t first = jpeg.find("\xFF\xD0", EndTestScanData(jpeg)) + 2,
                 next = jpeg.find("\xFF\xD1", first);
    std::string fill = jpeg, zeroed = jpeg;
    fill.insert(next, 40, '\xFF');
    zeroed.replace(first, next - first, next - first, '\0');
    const TCodecRead whole = ReadByExtension("tif", EndTestJpegTiff(jpeg));
    ASSERT_EQ(whole.Error, "");
    ASSERT_EQ(whole.Loss, "");
    EXPECT_TRUE(Near(whole.Pixels[0], ReadByExtension("jpg", jpeg).Pixels[0], 2));
    const TCodecRead filled = ReadByExtension("tif", EndTestJpegTiff(fill));
    EXPECT_EQ(filled.Loss, "");
    EXPECT_TRUE(filled.Pixels == whole.Pixels);
    const TCodecRead lost = ReadByExtension("tif", EndTestJpegTiff(zeroed));
    EXPECT_NE(lost.Error + lost.Loss, "");
}

} // namespace
