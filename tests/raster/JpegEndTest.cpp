// Where a JPEG's data end: a file that lacks only its end marker is whole; one whose data end early, or
// whose data were zeroed, names the rows it lost, from the first row that is not the file's own; 0xFF fill
// before a marker loads without a word, a scan script that leaves bits unsent is whole, stray bytes are
// named where libjpeg's own tools name them, a restart marker is a loss only where it changes pixels, and a
// height in a DNL marker, the lossless kind and 12-bit samples are refused as not supported. Files are made
// here with libjpeg in every coding the decoder reads (Huffman and arithmetic, sequential and progressive,
// with restart intervals).
#include <gtest/gtest.h>

#include <csetjmp>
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
    // A scan script of its own (progressive when any scan has Ss > 0 or Al > 0).
    const std::vector<jpeg_scan_info>* Scans = nullptr;
};

constexpr int EndTestW = 96, EndTestH = 64;

uint8_t EndTestSample(int x, int y, int c) {
    return uint8_t((uint32_t(x * 73 + y * 151 + c * 37) * 2654435761u) >> 24);
}

// A 96 x 64 picture of noise over gradients, as libjpeg writes it in that coding (RGB samples when rgb,
// for a TIFF strip, one grey component when grey, else YCbCr; four components with an Adobe marker when
// ink is JCS_CMYK or JCS_YCCK).
std::string EncodeEndTestJpeg(const TJpegKind& kind, bool rgb = false, bool grey = false,
                              J_COLOR_SPACE ink = JCS_UNKNOWN) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = EndTestW;
    info.image_height = EndTestH;
    const int components = ink == JCS_UNKNOWN ? 3 : 4;
    info.input_components = components;
    info.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    if (components == 4) jpeg_set_colorspace(&info, ink);
    if (rgb) jpeg_set_colorspace(&info, JCS_RGB);
    if (grey) jpeg_set_colorspace(&info, JCS_GRAYSCALE);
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
    if (kind.Scans != nullptr) {
        info.scan_info = kind.Scans->data();
        info.num_scans = int(kind.Scans->size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(EndTestW * components));
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < EndTestW; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x * components + c)] =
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
    const size_t rows = loss.find(": rows ");
    if (rows != std::string::npos && std::sscanf(loss.c_str() + rows, ": rows %d-", &first) == 1)
        return first - 1;
    return -1;
}

// The picture as libjpeg itself decodes the file, with its defaults (as its own tools show it).
std::vector<TRGB> LibjpegPixels(const std::string& bytes) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), (unsigned long)bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    std::vector<TRGB> pixels;
    std::vector<uint8_t> row(size_t(info.output_width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (JDIMENSION x = 0; x < info.output_width; ++x)
            pixels.push_back({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

// libjpeg's words for its first warning, reading the bytes through its own file source as its tools read
// a file ("Corrupt JPEG data: ..."; its error, if it gives up); empty when it reads them without a word.
std::string LibjpegWarning(const std::string& bytes) {
    struct TError {
        jpeg_error_mgr Base;
        std::jmp_buf Jump;
        char Text[JMSG_LENGTH_MAX] = "";
    } error;
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&error.Base);
    error.Base.error_exit = [](j_common_ptr c) {
        auto* e = reinterpret_cast<TError*>(c->err);
        if (e->Text[0] == '\0') c->err->format_message(c, e->Text);
        std::longjmp(e->Jump, 1);
    };
    error.Base.emit_message = [](j_common_ptr c, int level) {
        auto* e = reinterpret_cast<TError*>(c->err);
        if (level < 0 && e->Text[0] == '\0') c->err->format_message(c, e->Text);
    };
    FILE* file = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (file == nullptr) return "fmemopen failed";
    jpeg_create_decompress(&info);
    // Outside the jump's reach: a jump out of libjpeg runs no destructor.
    std::vector<uint8_t> row;
    if (setjmp(error.Jump) == 0) {
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        jpeg_start_decompress(&info);
        row.resize(size_t(info.output_width) * size_t(info.output_components));
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&info, rows, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return error.Text;
}

// Whether libjpeg, reading the bytes as its tools read a file, calls the data corrupt (or cut).
bool LibjpegCallsCorrupt(const std::string& bytes) {
    return !LibjpegWarning(bytes).empty();
}

// Where the entropy-coded data that begin at from end: the first marker that is neither a stuffed 0xFF nor
// a restart marker (restarts: false stops at those too).
size_t ScanDataEnd(const std::string& b, size_t from, bool restarts = true) {
    for (size_t p = from; p + 1 < b.size(); ++p) {
        const auto next = uint8_t(b[p + 1]);
        if (uint8_t(b[p]) == 0xFF && next != 0x00 && next != 0xFF && (!restarts || next < 0xD0 || next > 0xD7))
            return p;
    }
    return b.size();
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

// Without its end marker a file is whole (an arithmetic one may be: see below). Cut short, with or without an end marker put after the cut, it
// names a loss, and the rows it names take in every row that is not the file's own; so does a file cut
// right after its first scan's header, and a sequential file of several scans cut before its last one. A
// progressive file cut between two scans reads as one whose scan script stops there, end marker or not;
// an arithmetic one without it stays a cut (its decoder goes on from zeros without a word).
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
        EXPECT_TRUE(noEnd.Pixels == full.Pixels);
        if (!kind.Arithmetic) {
            EXPECT_EQ(noEnd.Loss, "");
        } else {
            // Its encoder left out the zero bytes the scan ends with, which its decoder asks for: nothing
            // tells them from data cut away, so the rows they decode may be made up.
            EXPECT_NE(noEnd.Loss.find("may be made up"), std::string::npos) << noEnd.Loss;
            // Cut by the last few bytes of its data as well: named however few the decoder made up.
            const std::string data = whole.substr(0, whole.size() - 2);
            for (size_t cut = 1; cut <= 16; ++cut) {
                const TCodecRead r = ReadByExtension("jpg", data.substr(0, data.size() - cut));
                EXPECT_EQ(r.Error, "");
                EXPECT_NE(r.Loss, "") << "the last " << cut << " bytes cut";
                const int differs = FirstRowDiffering(r, full), named = FirstRowNamed(r.Loss);
                if (differs >= 0 && named >= 0) {
                    EXPECT_LE(named, differs) << r.Loss;
                }
            }
        }
        const size_t data = EndTestScanData(whole);
        // In the noisy upper half, past its first rows.
        const std::string cut =
            whole.substr(0, data + (whole.size() - data) * (kind.FlatLowerHalf ? 3 : 6) / 10);
        for (const std::string& bytes : {cut, cut + "\xFF\xD9"}) {
            SCOPED_TRACE(bytes.size() == cut.size() ? "cut" : "cut, with an end marker");
            // An arithmetic decoder decodes on from zeros after a marker, and a progressive scan's rest
            // may take no more of them than a whole scan's end does: with an end marker put after the cut
            // nothing in the bytes tells it from a file whose scan script stops there.
            if (kind.Progressive && kind.Arithmetic && bytes.size() > cut.size()) continue;
            const TCodecRead r = ReadByExtension("jpg", bytes);
            ASSERT_EQ(r.Error, "");
            ASSERT_NE(r.Loss, "");
            const int differs = FirstRowDiffering(r, full), named = FirstRowNamed(r.Loss);
            ASSERT_GE(differs, 0);
            if (named >= 0) {
                EXPECT_LE(named, differs) << r.Loss;
            }
        }
        const TCodecRead noData = ReadByExtension("jpg", whole.substr(0, data));
        EXPECT_EQ(noData.Error, "");
        EXPECT_NE(noData.Loss, "") << "cut right after the first scan's header";
        // Cut inside the scan header's last bytes: libjpeg reads its own end marker in place of the
        // fields, and an arithmetic decoder then makes every pixel up without a word.
        for (size_t missing = 1; missing <= 4; ++missing) {
            const TCodecRead r = ReadByExtension("jpg", whole.substr(0, data - missing));
            EXPECT_NE(r.Error + r.Loss, "")
                << "cut " << missing << " bytes before the end of the scan header";
        }
        // Cut before its last scan: a progressive file may have lost later scans, a sequential one lacks a
        // component; with an end marker put after the cut a progressive file is one whose scan script
        // stops early (whole).
        if (kind.Progressive || kind.ComponentScans) {
            const std::string beforeLast = whole.substr(0, whole.rfind("\xFF\xDA"));
            EXPECT_NE(ReadByExtension("jpg", beforeLast).Loss, "") << "cut before the last scan";
            const TCodecRead ended = ReadByExtension("jpg", beforeLast + "\xFF\xD9");
            EXPECT_EQ(ended.Error, "");
            EXPECT_EQ(ended.Loss == "", kind.Progressive) << "cut before the last scan, with an end marker";
        }
    }
}

// Fill before a marker is no loss; zeros are: in place of a restart interval's data or a progressive
// scan's they are the data lost (a zero-filled disk block), and before the end marker they are bytes no
// writer puts there, which libjpeg's tools call corrupt.
TEST(JpegEndTest, FillBeforeAMarkerIsNoLossZerosAre) {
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
        {"0xFF fill before an arithmetic file's end", beforeEnd(arithmeticRestart, std::string(300, '\xFF')),
         &arithmeticRestart},
        {"zeros before a restart file's end", beforeEnd(restart, std::string(300, '\0')), nullptr},
        {"zeros before an arithmetic file's end", beforeEnd(arithmeticRestart, std::string(300, '\0')),
         nullptr},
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
TEST(JpegEndTest, JpegInTiffTakesFillButNotZerosBeforeARestartMarker) {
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

// Scan scripts that leave coefficient bits unsent, as the standard allows (every band stopping at Al = 1,
// no AC of the chroma, the DC alone): whole files read without a word, every pixel as libjpeg decodes
// them. Without their end marker nothing tells them from a file cut between scans: later scans may be
// missing (an arithmetic file stays a cut, its decoder going on from zeros without a word). Cut inside
// its last scan, a file is a cut. A component that no scan holds is a loss either way.
TEST(JpegEndTest, ScanScriptsThatLeaveBitsUnsentAreWhole) {
    const std::vector<jpeg_scan_info> stopAtOne = {{3, {0, 1, 2, 0}, 0, 0, 0, 1}, {1, {0, 0, 0, 0}, 1, 5, 0, 2},
                                                   {1, {2, 0, 0, 0}, 1, 63, 0, 1}, {1, {1, 0, 0, 0}, 1, 63, 0, 1},
                                                   {1, {0, 0, 0, 0}, 6, 63, 0, 2}, {1, {0, 0, 0, 0}, 1, 63, 2, 1}};
    const std::vector<jpeg_scan_info> noChromaAc = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
    const std::vector<jpeg_scan_info> dcOnly = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
    const std::vector<jpeg_scan_info> dcByComponent = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {1, 0, 0, 0}, 0, 0, 0, 0},
                                                       {1, {2, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
    const struct {
        const char* Name;
        const std::vector<jpeg_scan_info>* Scans;
    } scripts[] = {{"every band stops at Al = 1", &stopAtOne},
                   {"no chroma AC", &noChromaAc},
                   {"DC only", &dcOnly},
                   {"DC a component a scan", &dcByComponent}};
    for (const auto& script : scripts)
        for (const bool arithmetic : {false, true})
            for (const int restartRows : {0, 1}) {
                SCOPED_TRACE(testing::Message() << script.Name << (arithmetic ? ", arithmetic" : "")
                                                << (restartRows != 0 ? ", restart intervals" : ""));
                TJpegKind kind{script.Name, true, arithmetic, restartRows};
                kind.Scans = script.Scans;
                const std::string whole = EncodeEndTestJpeg(kind);
                const TCodecRead r = ReadByExtension("jpg", whole);
                ASSERT_EQ(r.Error, "");
                EXPECT_EQ(r.Loss, "");
                EXPECT_TRUE(r.Pixels == LibjpegPixels(whole));
                const TCodecRead noEnd = ReadByExtension("jpg", whole.substr(0, whole.size() - 2));
                EXPECT_NE(noEnd.Loss, "") << "no end marker";
                if (arithmetic) continue;
                EXPECT_NE(noEnd.Loss.find("later scans may be missing"), std::string::npos) << noEnd.Loss;
                EXPECT_TRUE(noEnd.Pixels == r.Pixels);
                // Halfway through the last scan's data.
                const size_t last = whole.rfind("\xFF\xDA"), lastData = last + EndTestScanData(whole.substr(last));
                const std::string insideLast = whole.substr(0, lastData + (whole.size() - 2 - lastData) / 2);
                EXPECT_NE(ReadByExtension("jpg", insideLast).Loss, "") << "cut inside the last scan";
            }
    // The Cb and Cr components' scans cut off, an end marker put after the cut: no scan holds them.
    TJpegKind kind{"DC a component a scan", true};
    kind.Scans = &dcByComponent;
    const std::string whole = EncodeEndTestJpeg(kind);
    const TCodecRead r =
        ReadByExtension("jpg", whole.substr(0, whole.find("\xFF\xDA", whole.find("\xFF\xDA") + 2)) + "\xFF\xD9");
    EXPECT_EQ(r.Error, "");
    EXPECT_NE(r.Loss, "") << "components without a scan";
}

// A progressive file cut right after a whole scan, at every scan: where coefficients were still unsent
// (a band never coded, a last bit never sent) later scans may be missing, and the file says so; the same
// bytes with an end marker after them read as a file whose scan script stops there (whole), and so does
// the file that lacks only its end marker after the last scan. Grey and colour, the simple progression
// (as the usual encoder writes it) and scripts of other orders, with and without restart intervals.
TEST(JpegEndTest, ProgressiveFilesCutBetweenScansMayMissLaterScans) {
    const std::vector<jpeg_scan_info> spectralFirst = {{3, {0, 1, 2, 0}, 0, 0, 0, 0},
                                                       {1, {0, 0, 0, 0}, 1, 9, 0, 0},
                                                       {1, {0, 0, 0, 0}, 10, 63, 0, 0},
                                                       {1, {1, 0, 0, 0}, 1, 63, 0, 0},
                                                       {1, {2, 0, 0, 0}, 1, 63, 0, 0}};
    const std::vector<jpeg_scan_info> greyBits = {
        {1, {0, 0, 0, 0}, 0, 0, 0, 2},  {1, {0, 0, 0, 0}, 1, 63, 0, 2}, {1, {0, 0, 0, 0}, 0, 0, 2, 1},
        {1, {0, 0, 0, 0}, 1, 63, 2, 1}, {1, {0, 0, 0, 0}, 0, 0, 1, 0},  {1, {0, 0, 0, 0}, 1, 63, 1, 0}};
    struct TFile {
        const char* Name;
        std::string Bytes;
    };
    auto make = [](const std::vector<jpeg_scan_info>* scans, int restartRows, bool grey) {
        TJpegKind kind{"", true, false, restartRows};
        kind.Scans = scans;
        return EncodeEndTestJpeg(kind, false, grey);
    };
    const TFile files[] = {{"simple progression", make(nullptr, 0, false)},
                           {"simple progression with restart intervals", make(nullptr, 1, false)},
                           {"grey, simple progression", make(nullptr, 0, true)},
                           {"spectral bands first", make(&spectralFirst, 0, false)},
                           {"grey, bits refined last", make(&greyBits, 1, true)}};
    const std::string maybe = "later scans may be missing";
    for (const TFile& file : files) {
        SCOPED_TRACE(file.Name);
        const std::string& whole = file.Bytes;
        const TCodecRead full = ReadByExtension("jpg", whole);
        ASSERT_EQ(full.Loss, "");
        int scans = 0;
        for (size_t sos = whole.find("\xFF\xDA"); sos != std::string::npos;
             sos = whole.find("\xFF\xDA", sos + 2)) {
            ++scans;
            const std::string cut =
                whole.substr(0, ScanDataEnd(whole, sos + EndTestScanData(whole.substr(sos))));
            const bool last = whole.find("\xFF\xDA", sos + 2) == std::string::npos;
            SCOPED_TRACE(testing::Message() << "cut after scan " << scans << (last ? " (the last)" : ""));
            const TCodecRead r = ReadByExtension("jpg", cut);
            ASSERT_EQ(r.Error, "");
            if (last) {
                EXPECT_EQ(cut.size(), whole.size() - 2);
                EXPECT_EQ(r.Loss, "");
                EXPECT_TRUE(r.Pixels == full.Pixels);
            } else {
                EXPECT_NE(r.Loss.find(maybe), std::string::npos) << r.Loss;
            }
            const TCodecRead ended = ReadByExtension("jpg", cut + "\xFF\xD9");
            EXPECT_EQ(ended.Error, "");
            EXPECT_EQ(ended.Loss, "") << "with an end marker after the cut";
            EXPECT_TRUE(ended.Pixels == r.Pixels);
        }
        EXPECT_GE(scans, 5);
    }
}

// Damage in the scans is named in every colour space: each byte of every 29th changed to a few values,
// wherever libjpeg reading the file as its tools do calls the data corrupt, the file names a loss or is
// refused (four
// components, CMYK and YCCK with an Adobe marker, as much as grey and YCbCr; sequential, progressive and
// with restart intervals).
TEST(JpegEndTest, DamagedScansAreNamedInEveryColourSpace) {
    const struct {
        const char* Name;
        bool Grey;
        J_COLOR_SPACE Ink;
    } spaces[] = {{"grey", true, JCS_UNKNOWN},
                  {"YCbCr", false, JCS_UNKNOWN},
                  {"CMYK", false, JCS_CMYK},
                  {"YCCK", false, JCS_YCCK}};
    const TJpegKind kinds[] = {{"baseline"}, {"progressive", true}, {"restart intervals", false, false, 1}};
    for (const auto& space : spaces)
        for (const TJpegKind& kind : kinds) {
            SCOPED_TRACE(testing::Message() << space.Name << ", " << kind.Name);
            const std::string whole = EncodeEndTestJpeg(kind, false, space.Grey, space.Ink);
            ASSERT_EQ(ReadByExtension("jpg", whole).Loss, "");
            int corrupt = 0;
            for (size_t at = EndTestScanData(whole); at + 2 < whole.size(); at += 29)
                for (const char value : {'\x00', '\x55', '\xA7'}) {
                    std::string bytes = whole;
                    bytes[at] = value;
                    if (bytes == whole || !LibjpegCallsCorrupt(bytes)) continue;
                    ++corrupt;
                    const TCodecRead r = ReadByExtension("jpg", bytes);
                    EXPECT_TRUE(r.Loss != "" || r.Error != "")
                        << "byte " << at << " made " << int(uint8_t(value));
                }
            EXPECT_GT(corrupt, 10);
        }
}

// Stray bytes are named with libjpeg's words wherever they stand: before a restart marker, before a later
// scan's segments, and before the end marker, zeros too (JPEG in TIFF as a JPEG file). Fill passes.
TEST(JpegEndTest, StrayBytesAreNamedWhereverTheyStand) {
    const std::string restart = EncodeEndTestJpeg({"restart intervals", false, false, 1});
    const std::string progressive = EncodeEndTestJpeg({"progressive", true});
    // Eight: libjpeg takes a few bytes past a restart interval's data into its bit buffer and says nothing
    // of those.
    const std::string few("\x5A\x3C\x96\x11\x22\x33\x44\x55", 8);
    auto insert = [](std::string b, size_t at, const std::string& what) { return b.insert(at, what); };
    auto beforeEnd = [&](const std::string& b, const std::string& what) { return insert(b, b.size() - 2, what); };
    // The second restart marker; the segments after the progressive file's first scan.
    const size_t secondRestart = restart.find("\xFF\xD1", EndTestScanData(restart));
    const size_t afterFirstScan = ScanDataEnd(progressive, EndTestScanData(progressive));
    ASSERT_NE(secondRestart, std::string::npos);
    ASSERT_LT(afterFirstScan, progressive.rfind("\xFF\xDA"));
    struct TCase {
        const char* Name;
        std::string Bytes;
        const std::string* Clean; // the file it reads as, without a word; else a loss
    } const cases[] = {
        {"a few before a restart marker", insert(restart, secondRestart, few), nullptr},
        {"a few before the next scan", insert(progressive, afterFirstScan, few), nullptr},
        {"a few before the end", beforeEnd(restart, few), nullptr},
        {"a few before a progressive file's end", beforeEnd(progressive, few), nullptr},
        {"zeros before the end", beforeEnd(restart, std::string(20, '\0')), nullptr},
        {"zeros before a progressive file's end", beforeEnd(progressive, std::string(12, '\0')), nullptr},
        {"fill before the end", beforeEnd(progressive, std::string(7, '\xFF')), &progressive},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCodecRead r = ReadByExtension("jpg", c.Bytes);
        ASSERT_EQ(r.Error, "");
        if (c.Clean != nullptr) {
            EXPECT_EQ(r.Loss, "");
            EXPECT_TRUE(r.Pixels == ReadByExtension("jpg", *c.Clean).Pixels);
        } else {
            EXPECT_NE(r.Loss.find("extraneous bytes"), std::string::npos) << r.Loss;
        }
    }
    const std::string rgbRestart = EncodeEndTestJpeg({"restart intervals", false, false, 1}, true);
    const size_t rgbSecond = rgbRestart.find("\xFF\xD1", EndTestScanData(rgbRestart));
    const TCodecRead tiffWhole = ReadByExtension("tif", EndTestJpegTiff(rgbRestart));
    ASSERT_EQ(tiffWhole.Loss, "");
    const TCodecRead tiffFilled =
        ReadByExtension("tif", EndTestJpegTiff(beforeEnd(rgbRestart, std::string(5, '\xFF'))));
    EXPECT_EQ(tiffFilled.Error + tiffFilled.Loss, "");
    EXPECT_TRUE(tiffFilled.Pixels == tiffWhole.Pixels);
    const TCodecRead tiffZeros =
        ReadByExtension("tif", EndTestJpegTiff(beforeEnd(rgbRestart, std::string(20, '\0'))));
    EXPECT_NE((tiffZeros.Error + tiffZeros.Loss).find("extraneous bytes"), std::string::npos)
        << tiffZeros.Error << tiffZeros.Loss;
    const TCodecRead tiffEnd = ReadByExtension("tif", EndTestJpegTiff(beforeEnd(rgbRestart, few)));
    EXPECT_NE((tiffEnd.Error + tiffEnd.Loss).find("extraneous bytes"), std::string::npos)
        << tiffEnd.Error << tiffEnd.Loss;
    const TCodecRead tiffRestart = ReadByExtension("tif", EndTestJpegTiff(insert(rgbRestart, rgbSecond, few)));
    EXPECT_NE((tiffRestart.Error + tiffRestart.Loss).find("extraneous bytes"), std::string::npos)
        << tiffRestart.Error << tiffRestart.Loss;
}

// Zero bytes before the end marker, 1 to 32 of them, in every coding and in files of other programs: named
// exactly where libjpeg's tools name them, in their words; the few the decoder takes into its bit buffer
// with the scan's last code pass unseen there and here alike, and leave the picture as it was.
TEST(JpegEndTest, ZerosBeforeTheEndAreNamedWhereLibjpegNamesThem) {
    struct TFile {
        std::string Name;
        std::string Bytes;
    };
    std::vector<TFile> files;
    for (const TJpegKind& kind : EndTestKinds)
        files.push_back({kind.Name, EncodeEndTestJpeg(kind)});
    for (const char* name :
         {"producer_gm_rgb.jpg", "producer_im_rgb.jpg", "producer_pil_rgb.jpg", "producer_vips_rgb.jpg",
          "jpeg_progressive.jpg", "jpeg_cmyk.jpg", "jpeg_grey.jpg"})
        files.push_back({name, ReadFileBytes(FixturePath(VELL_FIXTURES, name))});
    for (const TFile& file : files) {
        SCOPED_TRACE(file.Name);
        const std::string& whole = file.Bytes;
        ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
        ASSERT_EQ(LibjpegWarning(whole), "");
        const TCodecRead full = ReadByExtension("jpg", whole);
        ASSERT_EQ(full.Error + full.Loss, "");
        int named = 0;
        for (size_t zeros = 1; zeros <= 32; ++zeros) {
            SCOPED_TRACE(testing::Message() << zeros << " zeros");
            const std::string bytes =
                whole.substr(0, whole.size() - 2) + std::string(zeros, '\0') + "\xFF\xD9";
            const std::string warning = LibjpegWarning(bytes);
            const TCodecRead r = ReadByExtension("jpg", bytes);
            ASSERT_EQ(r.Error, "");
            if (warning.empty()) {
                EXPECT_EQ(r.Loss, "");
                EXPECT_TRUE(r.Pixels == full.Pixels);
                continue;
            }
            ++named;
            EXPECT_NE(r.Loss.find(warning), std::string::npos) << r.Loss << " / " << warning;
        }
        EXPECT_GE(named, 24);
    }
}

// A restart marker of another number than the one due: one too far from it to be taken for a neighbour
// libjpeg takes as the one due, and decodes exactly as though it were: no loss. One of the next two or the
// two before costs an interval: a loss. Intervals lost with their markers shift what follows: named from
// no later than the first row that differs.
TEST(JpegEndTest, OnlyRestartMarkersThatChangePixelsAreALoss) {
    for (const bool arithmetic : {false, true}) {
        SCOPED_TRACE(arithmetic ? "arithmetic" : "Huffman");
        // Greyscale: an interval of one row of 8 x 8 blocks, eight intervals.
        const std::string whole = EncodeEndTestJpeg({"restart intervals", false, arithmetic, 1}, false, true);
        std::vector<size_t> markers;
        for (size_t p = EndTestScanData(whole); (p = ScanDataEnd(whole, p, false)) + 2 < whole.size(); p += 2)
            markers.push_back(p);
        ASSERT_EQ(markers.size(), 7u);
        auto numbered = [&](std::vector<int> numbers) {
            std::string b = whole;
            for (size_t i = 0; i < numbers.size(); ++i)
                if (numbers[i] >= 0) b[markers[i] + 1] = char(0xD0 + (numbers[i] & 7));
            return b;
        };
        std::vector<int> allOn(markers.size());
        for (size_t i = 0; i < markers.size(); ++i)
            allOn[i] = int(i) + 3;
        const TCodecRead full = ReadByExtension("jpg", whole);
        struct TCase {
            const char* Name;
            std::string Bytes;
            bool Clean;
        } const cases[] = {
            {"the third numbered 4 on", numbered({-1, -1, 6}), true},
            {"every one numbered 3 on", numbered(allOn), true},
            {"the third numbered as the next", numbered({-1, -1, 3}), false},
            {"the third numbered as the one before", numbered({-1, -1, 1}), false},
            {"three intervals lost with their markers",
             whole.substr(0, markers[1]) + whole.substr(markers[4]), false},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const TCodecRead r = ReadByExtension("jpg", c.Bytes);
            ASSERT_EQ(r.Error, "");
            if (c.Clean) {
                EXPECT_EQ(r.Loss, "");
                EXPECT_TRUE(r.Pixels == full.Pixels);
                continue;
            }
            EXPECT_NE(r.Loss, "");
            const int differs = FirstRowDiffering(r, full), named = FirstRowNamed(r.Loss);
            EXPECT_GE(differs, 0);
            if (named >= 0) {
                EXPECT_LE(named, differs) << r.Loss;
            }
        }
    }
}

// A frame header whose height is 0, the height following in a DNL marker after the first scan, as the
// standard allows, a lossless frame (SOF3) and 12-bit samples: libjpeg reads none of them, and the refusal
// says which kind is not supported rather than calling the header damaged. A height of 0 with no DNL
// marker, or a width of 0 (which has no such marker to come), is a damaged header.
TEST(JpegEndTest, KindsLibjpegDoesNotReadAreRefusedByName) {
    const std::string baseline = EncodeEndTestJpeg({"baseline"});
    const size_t sof = baseline.find("\xFF\xC0");
    auto patched = [&](std::initializer_list<std::pair<size_t, char>> bytes, const std::string& dnl = "") {
        std::string b = baseline;
        for (const auto& [at, value] : bytes)
            b[sof + at] = value;
        return b.insert(b.size() - 2, dnl);
    };
    const std::string damaged = "The JPEG header is missing, cut short or damaged";
    const std::string twelveBit = "The JPEG holds 12-bit samples, which is not supported";
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Error;
    } cases[] = {
        {"height in a DNL marker",
         patched({{5, '\0'}, {6, '\0'}}, std::string("\xFF\xDC\x00\x04\x00\x40", 6)),
         "The JPEG gives its height after the image data (in a DNL marker), which is not supported"},
        {"lossless", patched({{1, '\xC3'}}), "The JPEG is of the lossless kind, which is not supported"},
        {"12-bit samples, extended", patched({{1, '\xC1'}, {4, '\x0C'}}), twelveBit},
        {"12-bit samples, progressive", patched({{1, '\xC2'}, {4, '\x0C'}}), twelveBit},
        {"height 0 without a DNL marker", patched({{5, '\0'}, {6, '\0'}}), damaged},
        {"width 0", patched({{7, '\0'}, {8, '\0'}}), damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ReadByExtension("jpg", c.Bytes).Error, c.Error);
    }
}

} // namespace
