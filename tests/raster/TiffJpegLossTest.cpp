// What the TIFF and JPEG readers say of a file: padding and the files of other programs load without a
// word and with the right pixels; stray bytes among a JPEG header's segments, data libtiff dropped or
// made up, and tags it ignored are named as losses; a page whose size its data contradicts is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <tiffio.h>

#include "CodecTestUtil.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "tests/support/TestSupport.h"

using namespace vell;
using namespace vell::test;

namespace {

using TRead = TCodecRead;


std::string LossFixture(const char* name) {
    return ReadFileBytes(FixturePath(VELL_FIXTURES, name));
}

// bytes with what inserted before the last end-of-image marker.
std::string BeforeEnd(const std::string& bytes, const std::string& what) {
    const size_t at = bytes.rfind("\xFF\xD9");
    return bytes.substr(0, at) + what + bytes.substr(at);
}

// Bytes that look like entropy-coded data: varied, never 0xFF.
std::string Leftover(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char((i * 37 + 11) % 255);
    return s;
}

// One rule for every JPEG: 0xFF fill before the end marker is no loss; bytes left after the scan that the
// decoder did not take (zeros too, as libjpeg's tools say), or any stray byte among the header's segments,
// are damage.
TEST(TiffJpegLossTest, JpegFillIsSilentAndStrayDataIsALoss) {
    const std::string jpeg = LossFixture("jpeg_baseline.jpg"), progressive = LossFixture("jpeg_progressive.jpg"),
                      cmyk = LossFixture("jpeg_cmyk.jpg");
    const std::string damaged = "the image data is damaged", header = "a segment of the header is damaged";
    // The CMYK file's Adobe segment (at 2) one byte short: libjpeg no longer knows the inks are inverted.
    std::string adobeShort = cmyk;
    ASSERT_EQ(adobeShort.substr(2, 4), std::string("\xFF\xEE\x00\x0E", 4));
    adobeShort[5] = '\x0D';
    // 60 bytes inside the first quantisation table: its values are read from them, and 60 of its own are
    // left over before the next marker.
    std::string dqtInside = jpeg;
    const size_t dqt = dqtInside.find("\xFF\xDB");
    dqtInside.insert(dqt + 5, std::string(60, '\x01'));
    struct TCase {
        const char* Name;
        std::string Bytes;
        const std::string* Clean; // the file it must read as, pixel for pixel, without a word
        std::string Loss;         // else the start of its loss
    } const cases[] = {
        {"40 zeros before the end", BeforeEnd(jpeg, std::string(40, '\0')), nullptr, damaged},
        {"4000 zeros before the end", BeforeEnd(jpeg, std::string(4000, '\0')), nullptr, damaged},
        {"0xFF fill before the end", BeforeEnd(jpeg, std::string(40, '\xFF')), &jpeg, ""},
        {"zeros before a progressive file's end", BeforeEnd(progressive, std::string(40, '\0')), nullptr,
         damaged},
        {"a few stray bytes before the end", BeforeEnd(jpeg, Leftover(3)), &jpeg, ""},
        {"entropy data left before the end", BeforeEnd(jpeg, Leftover(40)), nullptr, damaged},
        {"zeros then data before the end", BeforeEnd(jpeg, std::string(30, '\0') + Leftover(20)), nullptr,
         damaged},
        {"an Adobe segment one byte short", adobeShort, nullptr, header},
        {"60 bytes inside a quantisation table", dqtInside, nullptr, header},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRead r = ReadByExtension("jpg", c.Bytes);
        ASSERT_EQ(r.Error, "");
        if (c.Clean != nullptr) {
            EXPECT_EQ(r.Loss, "");
            EXPECT_TRUE(r.Pixels == ReadByExtension("jpg", *c.Clean).Pixels);
        } else {
            EXPECT_EQ(r.Loss.rfind(c.Loss, 0), 0u) << r.Loss;
        }
    }
}

// Little-endian TIFF directory editing: the value of an entry whose value fits its entry.
uint32_t Le(const std::string& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(b[at + size_t(i)]);
    return v;
}
void PutLe(std::string& b, size_t at, int n, uint32_t v) {
    for (int i = 0; i < n; ++i)
        b[at + size_t(i)] = char(v >> (8 * i));
}
size_t TiffEntryAt(const std::string& b, uint16_t tag) {
    const size_t ifd = Le(b, 4, 4);
    for (uint32_t i = 0; i < Le(b, ifd, 2); ++i)
        if (Le(b, ifd + 2 + 12 * i, 2) == tag) return ifd + 2 + 12 * i;
    return std::string::npos;
}
// The one value of a SHORT or LONG entry, set.
void SetValue(std::string& b, uint16_t tag, uint32_t v) {
    const size_t e = TiffEntryAt(b, tag);
    PutLe(b, e + 8, Le(b, e + 2, 2) == 3 ? 2 : 4, v);
}
uint32_t Value(const std::string& b, uint16_t tag) {
    const size_t e = TiffEntryAt(b, tag);
    return Le(b, e + 8, Le(b, e + 2, 2) == 3 ? 2 : 4);
}

using TSetup = void (*)(TIFF* tif);

// A 64 x 32 RGB page of blocks written by libtiff, rowsPerStrip rows a strip; setup sets the compression.
std::string WriteBlocksTiff(uint32_t rowsPerStrip, TSetup setup, uint32_t width = 64, uint32_t height = 32) {
    TempDir dir;
    const std::string path = dir.File("blocks.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return "";
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    setup(tif);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const TRGB c = BlockColour(int32_t(x % 64), int32_t(y % 32));
            row[x * 3] = uint8_t(c.R);
            row[x * 3 + 1] = uint8_t(c.G);
            row[x * 3 + 2] = uint8_t(c.B);
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return ReadFileBytes(path);
}

void JpegYCbCr(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
}
void LzwPredictor(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
}
void PackBits(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
}

// The file with the data of its one strip replaced (put at the end, the entries pointed at it).
std::string WithStrip(std::string b, const std::string& strip) {
    if (b.size() % 2 != 0) b += '\0';
    SetValue(b, 273, uint32_t(b.size()));
    SetValue(b, 279, uint32_t(strip.size()));
    return b + strip;
}
std::string StripOf(const std::string& b) {
    return b.substr(Value(b, 273), Value(b, 279));
}

// JPEG in TIFF goes by the same rule as a JPEG file.
TEST(TiffJpegLossTest, JpegInTiffGoesByTheSameRule) {
    const std::string tiff = WriteBlocksTiff(32, JpegYCbCr);
    ASSERT_FALSE(tiff.empty());
    const std::string strip = StripOf(tiff);
    ASSERT_EQ(strip.substr(strip.size() - 2), "\xFF\xD9");
    const TRead clean = ReadByExtension("tif", tiff);
    ASSERT_EQ(clean.Error, "");
    ASSERT_EQ(clean.Loss, "");
    const TRead filled = ReadByExtension("tif", WithStrip(tiff, BeforeEnd(strip, std::string(40, '\xFF'))));
    EXPECT_EQ(filled.Error, "");
    EXPECT_EQ(filled.Loss, "");
    EXPECT_TRUE(filled.Pixels == clean.Pixels);
    // Data or zeros left after the scan: this one strip's rows are all there is, so nothing of the page is
    // sure.
    for (const std::string& left : {Leftover(40), std::string(40, '\0')}) {
        const TRead leftover = ReadByExtension("tif", WithStrip(tiff, BeforeEnd(strip, left)));
        EXPECT_NE((leftover.Error + leftover.Loss).find("extraneous bytes"), std::string::npos)
            << leftover.Error << leftover.Loss;
    }
}

// Grey with alpha as ImageMagick, tiffcp, PIL ("LA") and vips write it: unassociated alpha is read as
// stored, associated alpha is undone; grey 0, 4, 8 ... 252 under alpha 128 in every compression.
TEST(TiffJpegLossTest, GreyWithAlphaReadsItsStoredValues) {
    constexpr uint32_t W = 16, H = 4;
    for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE})
        for (uint16_t extra : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA})
            for (uint16_t bits : {8, 16}) {
                SCOPED_TRACE(testing::Message() << "compression " << compression << ", extra sample " << extra
                                                << ", " << bits << " bits");
                TempDir dir;
                const std::string path = dir.File("la.tif");
                TIFF* tif = TIFFOpen(path.c_str(), "w");
                ASSERT_NE(tif, nullptr);
                TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, W);
                TIFFSetField(tif, TIFFTAG_IMAGELENGTH, H);
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
                uint16_t extras[1] = {extra};
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extras);
                const uint32_t scale = bits == 16 ? 257 : 1;
                for (uint32_t y = 0; y < H; ++y) {
                    std::vector<uint16_t> row16(W * 2);
                    std::vector<uint8_t> row8(W * 2);
                    for (uint32_t x = 0; x < W; ++x) {
                        const uint32_t grey = 4 * (y * W + x);
                        // Associated: the grey as stored is premultiplied, rounded.
                        const uint32_t stored =
                            extra == EXTRASAMPLE_ASSOCALPHA ? (grey * 128 + 127) / 255 : grey;
                        row16[x * 2] = uint16_t(stored * scale);
                        row16[x * 2 + 1] = uint16_t(128 * scale);
                        row8[x * 2] = uint8_t(stored);
                        row8[x * 2 + 1] = 128;
                    }
                    ASSERT_EQ(TIFFWriteScanline(
                                  tif, bits == 16 ? static_cast<void*>(row16.data()) : row8.data(), y, 0),
                              1);
                }
                TIFFClose(tif);
                const TRead r = ReadByExtension("tif", ReadFileBytes(path));
                ASSERT_EQ(r.Error, "");
                EXPECT_EQ(r.Loss, "");
                ASSERT_EQ(r.Alpha.size(), size_t(W * H));
                for (uint32_t i = 0; i < W * H; ++i) {
                    const int grey = int(4 * i);
                    EXPECT_EQ(r.Alpha[i], 128) << i;
                    // Undoing associated alpha gives back the grey within the rounding of its premultiplying.
                    const int tolerance = extra == EXTRASAMPLE_ASSOCALPHA ? 1 : 0;
                    EXPECT_TRUE(Near(r.Pixels[i], TRGB{grey, grey, grey}, tolerance))
                        << i << ": " << r.Pixels[i];
                }
            }
}

// Files of other programs, as each writes TIFF and JPEG (made by tests/raster/fixtures/producers.sh from
// the same picture): all load without a word, with the picture's pixels.
TEST(TiffJpegLossTest, FilesOfOtherProgramsLoadSilentlyWithTheirPixels) {
    struct TCase {
        const char* File;
        bool GreyAlpha; // else the RGB picture
        int Tolerance;
    } const cases[] = {
        {"producer_im_rgb.tif", false, 0},   {"producer_im_rgb.jpg", false, 12},
        {"producer_im_la.tif", true, 0},     {"producer_pil_rgb.tif", false, 0},
        {"producer_pil_rgb.jpg", false, 12}, {"producer_pil_la.tif", true, 0},
        {"producer_gm_rgb.tif", false, 0},   {"producer_gm_rgb.jpg", false, 12},
        {"producer_vips_rgb.tif", false, 0}, {"producer_vips_rgb.jpg", false, 12},
        {"producer_vips_la.tif", true, 0},   {"producer_tiffcp_rgb.tif", false, 0},
        {"producer_tiffcp_la.tif", true, 0}, {"producer_tiffcp_jpeg.tif", false, 12},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string ext = std::string(c.File).substr(std::string(c.File).rfind('.') + 1);
        const TRead r = ReadByExtension(ext, LossFixture(c.File));
        ASSERT_EQ(r.Error, "");
        EXPECT_EQ(r.Loss, "");
        ASSERT_EQ(r.Width, 24);
        ASSERT_EQ(r.Height, 16);
        EXPECT_EQ(r.Alpha.empty(), !c.GreyAlpha);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                const size_t i = size_t(y) * 24 + size_t(x);
                const int grey = 4 * int(i % 64);
                const TRGB want = c.GreyAlpha ? TRGB{grey, grey, grey} : TRGB{x * 10, y * 15, (x + y) * 6};
                ASSERT_TRUE(Near(r.Pixels[i], want, c.Tolerance)) << x << "," << y << ": " << r.Pixels[i];
                if (c.GreyAlpha) {
                    ASSERT_EQ(r.Alpha[i], 128);
                }
            }
    }
}

// libtiff's warnings that it dropped data, or a tag that decides the pixels, are losses; a page whose JPEG
// data is narrower than the page is refused rather than read at the wrong width.
TEST(TiffJpegLossTest, DataOrTagsLibtiffDroppedAreNamed) {
    // PackBits, one row a strip: row 1 overruns its row, or ends before it.
    const std::string packbits = WriteBlocksTiff(1, PackBits, 4, 2);
    ASSERT_FALSE(packbits.empty());
    auto secondStrip = [&](const std::string& data) {
        std::string b = packbits;
        if (b.size() % 2 != 0) b += '\0';
        const size_t offsets = TiffEntryAt(b, 273), counts = TiffEntryAt(b, 279);
        // Two strips: their offsets and counts are in the entries themselves (SHORT) or at an offset (LONG).
        const bool inlineOffsets = Le(b, offsets + 2, 2) == 3, inlineCounts = Le(b, counts + 2, 2) == 3;
        const size_t offsetAt = inlineOffsets ? offsets + 8 + 2 : Le(b, offsets + 8, 4) + 4;
        const size_t countAt = inlineCounts ? counts + 8 + 2 : Le(b, counts + 8, 4) + 4;
        PutLe(b, offsetAt, inlineOffsets ? 2 : 4, uint32_t(b.size()));
        PutLe(b, countAt, inlineCounts ? 2 : 4, uint32_t(data.size()));
        return b + data;
    };
    // Photometric and Predictor entries with a count of 2: libtiff drops them.
    const std::string lzw = WriteBlocksTiff(8, LzwPredictor);
    auto countTwo = [](std::string b, uint16_t tag) {
        PutLe(b, TiffEntryAt(b, tag) + 4, 4, 2);
        return b;
    };
    const std::string jpeg = WriteBlocksTiff(16, JpegYCbCr);
    std::string wide = jpeg, short24 = jpeg;
    SetValue(wide, 256, 65535);
    SetValue(short24, 257, 24);
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char* Loss;  // a part of the loss
        const char* Error; // or of the refusal
    } const cases[] = {
        {"a PackBits run past its row", secondStrip(std::string("\xE3\x80", 2)), "row 2 of 2", nullptr},
        {"PackBits data that ends early", secondStrip(std::string("\x0B\x01\x02\x03", 4)), "row 2 of 2",
         nullptr},
        {"Photometric dropped", countTwo(lzw, 262), "PhotometricInterpretation", nullptr},
        {"Predictor dropped", countTwo(lzw, 317), "Predictor", nullptr},
        {"a last JPEG strip taller than the page leaves", short24, "rows 17-24 of 24", nullptr},
        {"JPEG strips narrower than the page", wide, nullptr, "does not match its image data"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRead r = ReadByExtension("tif", c.Bytes);
        if (c.Error != nullptr) {
            EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error << " / " << r.Loss;
        } else {
            EXPECT_EQ(r.Error, "");
            EXPECT_NE(r.Loss.find(c.Loss), std::string::npos) << r.Loss;
        }
    }
}

// A stream that fails part way through a write.
class TFailingStream : public TMemoryStream {
public:
    int64_t Write(const void* buffer, int64_t count) override {
        if (GetSize() + count > 200) throw std::runtime_error("the disk is full");
        return TMemoryStream::Write(buffer, count);
    }
};

// A stream whose reads past its first 100 bytes fail once Torn is set.
class TTornStream : public TMemoryStream {
public:
    bool Torn = false;
    int64_t Read(void* buffer, int64_t count) override {
        if (Torn && GetPosition() + count > 100) throw std::runtime_error("the disk cannot be read");
        return TMemoryStream::Read(buffer, count);
    }
};

// The stream's error comes out of the TIFF writer (never through libtiff), and the reader's out of the
// reader.
TEST(TiffJpegLossTest, StreamErrorsComeOutOfTheTiffCodec) {
    TDIBSurface s;
    s.SetSwappable(false);
    s.SetSize(64, 64, 24);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            s.SetPixel(x, y, uint32_t(x * 2654435761u ^ y * 40503u));
    TFailingStream failing;
    try {
        s.SaveTIFF(failing, nullptr);
        ADD_FAILURE() << "saved";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "the disk is full");
    }
    // A file whose strips cannot be read: the stream's error, not a picture of zeros.
    TTornStream torn;
    s.SaveTIFF(torn, nullptr);
    torn.SetPosition(0);
    torn.Torn = true;
    TDIBSurface back;
    TSaveOption options;
    try {
        back.LoadTIFF(torn, options);
        ADD_FAILURE() << "read";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "the disk cannot be read");
    }
}

// The size a page may have is judged by the memory its own depth takes: a 1-bit page of 40000 x 40000
// (191 MiB) opens; one past the limit, or of a size no image has, says which and by how much.
TEST(TiffJpegLossTest, APageIsMeasuredByItsOwnDepth) {
    TempDir dir;
    const auto write = [&](const char* name, uint32_t width, uint32_t height) {
        const std::string path = dir.File(name);
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 512);
        std::vector<uint8_t> row((width + 7) / 8, 0);
        for (uint32_t y = 0; y < height; ++y) {
            row[0] = y == 7 ? 0x80 : 0; // one white pixel at (0, 7)
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
        TIFFClose(tif);
        return path;
    };
    const std::string big = write("big.tif", 40000, 40000);
    TDIBSurface s;
    s.SetSwappable(false);
    TSaveOption options;
    {
        TFileStream stream(big, fmOpenRead);
        s.LoadTIFF(stream, options);
    }
    EXPECT_EQ(options.ReadLoss, "");
    EXPECT_EQ(s.Width, 40000);
    EXPECT_EQ(s.Height, 40000);
    EXPECT_NE(ColourOf(s, 0, 7), ColourOf(s, 0, 6));

    const int64_t limit = GetLoadPixelLimit();
    SetLoadPixelLimit(int64_t(100) << 20);
    try {
        TFileStream stream(big, fmOpenRead);
        TDIBSurface t;
        t.LoadTIFF(stream, options);
        ADD_FAILURE() << "loaded past the limit";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "The image of 40000 x 40000 pixels needs 191 MiB of memory, more than the 100 MiB "
                               "an image may take.");
    }
    SetLoadPixelLimit(limit);
    const TRead wide = ReadByExtension("tif", ReadFileBytes(write("wide.tif", 70000, 1)));
    EXPECT_EQ(wide.Error, "The image has an invalid size of 70000 x 1 pixels: width and height must be 1 to "
                          "65535.");
}

} // namespace

namespace {

// Where value i of a SHORT or LONG array entry of the first directory lies, and its size.
size_t ArrayValueAt(const std::string& b, uint16_t tag, uint32_t i, int& size) {
    const size_t e = TiffEntryAt(b, tag);
    size = Le(b, e + 2, 2) == 3 ? 2 : 4;
    const uint32_t count = Le(b, e + 4, 4);
    const size_t values = uint32_t(size) * count <= 4 ? e + 8 : Le(b, e + 8, 4);
    return values + size_t(size) * i;
}
uint32_t ArrayValue(const std::string& b, uint16_t tag, uint32_t i) {
    int size = 0;
    const size_t at = ArrayValueAt(b, tag, i, size);
    return Le(b, at, size);
}
void SetArrayValue(std::string& b, uint16_t tag, uint32_t i, uint32_t v) {
    int size = 0;
    const size_t at = ArrayValueAt(b, tag, i, size);
    PutLe(b, at, size, v);
}

void Deflate(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
}
// Deflated grey (libtiff's RGBA route) and palette (read at its own depth) pages of the same rows.
void DeflateGrey(TIFF* tif) {
    Deflate(tif);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
}
void DeflatePalette(TIFF* tif) {
    DeflateGrey(tif);
    static std::vector<uint16_t> table(256, 0x8080);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COLORMAP, table.data(), table.data(), table.data());
}

// Deflate strips whose checksum is wrong or cut off are named by their rows, on every route a page is
// read by; a sound file stays silent.
TEST(TiffJpegLossTest, DeflateStripsAreCheckedToTheirChecksum) {
    struct TRoute {
        const char* Name;
        TSetup Setup;
    } const routes[] = {{"RGB", Deflate}, {"grey", DeflateGrey}, {"palette", DeflatePalette}};
    struct TDamage {
        const char* Name;
        void (*Apply)(std::string& b);
        const char* Loss;
    } const damages[] = {
        {"sound", [](std::string&) {}, ""},
        {"checksum wrong",
         [](std::string& b) {
             const size_t end = ArrayValue(b, 273, 1) + ArrayValue(b, 279, 1);
             b[end - 1] = char(b[end - 1] ^ 0x5A);
         },
         "rows 9-16 of 32 could not be read"},
        {"checksum cut off", [](std::string& b) { SetArrayValue(b, 279, 1, ArrayValue(b, 279, 1) - 4); },
         "rows 9-16 of 32 could not be read"},
        {"every strip's checksum wrong",
         [](std::string& b) {
             for (uint32_t i = 0; i < 4; ++i) {
                 const size_t end = ArrayValue(b, 273, i) + ArrayValue(b, 279, i);
                 b[end - 2] = char(b[end - 2] ^ 0x11);
             }
         },
         nullptr},
    };
    for (const TRoute& route : routes) {
        const std::string tiff = WriteBlocksTiff(8, route.Setup);
        ASSERT_FALSE(tiff.empty());
        const TRead clean = ReadByExtension("tif", tiff);
        for (const TDamage& damage : damages) {
            SCOPED_TRACE(std::string(route.Name) + ", " + damage.Name);
            std::string bytes = tiff;
            damage.Apply(bytes);
            const TRead read = ReadByExtension("tif", bytes);
            if (damage.Loss == nullptr) {
                EXPECT_NE(read.Error, "") << read.Loss;
                continue;
            }
            EXPECT_EQ(read.Error, "");
            EXPECT_EQ(read.Loss, damage.Loss);
            if (*damage.Loss == '\0') {
                EXPECT_TRUE(read.Pixels == clean.Pixels);
            }
        }
    }
}

void JpegRgb(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
}
void JpegGrey(TIFF* tif) {
    JpegRgb(tif);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
}

// A JPEG strip that lacks only its end marker decodes whole: no rows are called lost. One cut inside its
// data is still a loss.
TEST(TiffJpegLossTest, AJpegStripWithoutItsEndMarkerIsWhole) {
    struct TRoute {
        const char* Name;
        TSetup Setup;
    } const routes[] = {{"YCbCr", JpegYCbCr}, {"RGB", JpegRgb}, {"grey", JpegGrey}};
    for (const TRoute& route : routes) {
        SCOPED_TRACE(route.Name);
        // The last of two strips.
        std::string tiff = WriteBlocksTiff(16, route.Setup);
        ASSERT_FALSE(tiff.empty());
        const TRead clean = ReadByExtension("tif", tiff);
        ASSERT_EQ(clean.Error, "");
        ASSERT_EQ(clean.Loss, "");
        const uint32_t start = ArrayValue(tiff, 273, 1), size = ArrayValue(tiff, 279, 1);
        ASSERT_EQ(tiff.substr(start + size - 2, 2), "\xFF\xD9");
        std::string noEnd = tiff;
        SetArrayValue(noEnd, 279, 1, size - 2);
        const TRead whole = ReadByExtension("tif", noEnd);
        EXPECT_EQ(whole.Error, "");
        EXPECT_EQ(whole.Loss, "");
        EXPECT_TRUE(whole.Pixels == clean.Pixels);
        std::string cut = tiff;
        SetArrayValue(cut, 279, 1, size / 2);
        const TRead lost = ReadByExtension("tif", cut);
        EXPECT_EQ(lost.Error, "");
        EXPECT_EQ(lost.Loss, "rows 17-32 of 32 could not be read");
    }
}

} // namespace
