// Deflate TIFF pages read as the same pages stored uncompressed, in every layout the sample reader and
// libtiff's readers take (planes, tiles, 16 bits in either byte order, a predictor, reversed bit order),
// and a strip or tile whose checksum fails, whose data inflate to more bytes than it holds, or whose data
// never end is named by its rows. The Deflate data are checked with the work split over threads, as on a
// large picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>
#include <zlib.h>

#include "TiffUnitWriter.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"
#include "tests/support/TestSupport.h"

namespace vell {
namespace {

constexpr uint32_t DfWidth = 21, DfHeight = 19;

struct TDfPage {
    const char* Name;
    uint16_t Bits;
    uint16_t Photometric;
    uint16_t Samples; // an extra sample past the colours is unassociated alpha
    bool Separate;
    bool Tiled; // tiles of 16 x 16, else strips of 5 rows
    bool BigEndian;
    uint16_t Predictor;
    uint16_t FillOrder;
    // The rows, as shown, of the strip or tile of the last plane the damage goes in.
    const char* Loss;
};

// Writes the page; sample c of pixel (x, y) is distinct everywhere.
void WriteDfPage(const std::string& path, const TDfPage& p, uint16_t compression) {
    TIFF* tif = TIFFOpen(path.c_str(), p.BigEndian ? "wb" : "wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, DfWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, DfHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.Bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.Samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.Photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, p.FillOrder);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (compression != COMPRESSION_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, p.Predictor);
    const uint16_t colours = p.Photometric == PHOTOMETRIC_SEPARATED ? 4
                             : p.Photometric == PHOTOMETRIC_RGB     ? 3
                                                                    : 1;
    if (p.Samples > colours) {
        uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    // Red, green and blue entries are the table from its first, second and third value on.
    std::vector<uint16_t> table((size_t(1) << p.Bits) + 2);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint16_t(i * 2654435761u >> 8);
    if (p.Photometric == PHOTOMETRIC_PALETTE)
        TIFFSetField(tif, TIFFTAG_COLORMAP, table.data(), table.data() + 1, table.data() + 2);
    const uint32_t uw = p.Tiled ? 16 : DfWidth, uh = p.Tiled ? 16 : 5;
    if (p.Tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uh);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uh);
    }
    const uint32_t max = (1u << p.Bits) - 1;
    const bool written =
        test::WriteTiffUnits(tif, DfWidth, DfHeight, p.Tiled, uw, uh, p.Samples, p.Separate, p.Bits,
                             [&](uint32_t x, uint32_t y, uint32_t s) {
                                 return (x * 4099 + y * 7 * (s + 1) + s * 100003) * 2654435761u % (max + 1);
                             });
    EXPECT_TRUE(written);
    TIFFClose(tif);
}

struct TDfRead {
    std::string Error, Loss;
    std::vector<uint32_t> Pixels; // colour, then alpha where there is an alpha plane
};

TDfRead ReadDfPage(const std::string& bytes) {
    TDfRead r;
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    TDIBSurface s;
    s.SetSwappable(false);
    TSaveOption options;
    try {
        s.LoadTIFF(stream, options);
    } catch (const EInvalidGraphic& e) {
        r.Error = e.what();
        return r;
    }
    r.Loss = options.ReadLoss;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            r.Pixels.push_back(s.GetPixel(x, y) |
                               (s.AlphaPlane ? uint32_t(s.AlphaPlane->GetScanLine(y)[x]) << 24 : 0));
    return r;
}

// How a strip or tile is changed: damaged (the first four), or stored another valid way.
enum class TDfChange {
    Checksum,       // its checksum made wrong
    Overrun,        // its bytes and as many again, in one whole stream with its checksum
    Endless,        // its bytes, flushed but never ended (no last block, no checksum)
    EndlessOverrun, // its bytes and as many again, flushed but never ended
    Trailing,       // its bytes in one whole stream, with bytes after the stream's end (libtiff reads them)
    FullLastStrip,  // the last strip of the last plane holds all the rows a strip has, past the picture's
};

// The bytes of a zlib stream of data: ended with its checksum, or flushed and left open.
std::string DfDeflate(const std::string& data, bool end) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    std::string out(size_t(deflateBound(&z, uLong(data.size()))) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, end ? Z_FINISH : Z_SYNC_FLUSH), end ? Z_STREAM_END : Z_OK);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The inflated bytes of a whole zlib stream.
std::string DfInflate(const std::string& stream) {
    std::string out(stream.size() * 1032 + 64, '\0');
    uLongf size = uLongf(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(stream.data()), uLong(stream.size())),
              Z_OK);
    out.resize(size_t(size));
    return out;
}

// The file at path changed in the last plane's strip 1 (rows 6-10) or tile 2 (rows 17-19), or in its
// last strip.
std::string ChangedDfPage(const std::string& path, const TDfPage& p, TDfChange change) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return {};
    const uint32_t planes = p.Separate ? p.Samples : 1;
    const uint32_t units = p.Tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint32_t index =
        change == TDfChange::FullLastStrip ? units - 1 : units / planes * (planes - 1) + (p.Tiled ? 2 : 1);
    const uint64_t end = TIFFGetStrileOffset(tif, index) + TIFFGetStrileByteCount(tif, index);
    TIFFClose(tif);
    std::string bytes = test::ReadFileBytes(path);
    if (change == TDfChange::Checksum) {
        bytes[size_t(end - 1)] = char(bytes[size_t(end - 1)] ^ 0x5A);
        return bytes;
    }
    const std::string changed = path + ".changed.tif";
    test::WriteFileBytes(changed, bytes);
    // Data stored from the low bit up are turned round to be inflated, and back again.
    auto order = [&p](std::string data) {
        if (p.FillOrder == FILLORDER_LSB2MSB)
            TIFFReverseBits(reinterpret_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
        return data;
    };
    const bool replaced = test::ReplaceTiffUnit(changed, index, [&](const std::string& stored) {
        const std::string unit = DfInflate(order(stored));
        switch (change) {
        case TDfChange::Endless:
            return order(DfDeflate(unit, false));
        case TDfChange::Overrun:
        case TDfChange::EndlessOverrun:
            return order(DfDeflate(unit + unit, change == TDfChange::Overrun));
        case TDfChange::Trailing:
            return order(DfDeflate(unit, true) + std::string(16, '\x5A'));
        default:
            // The last strip has 4 of the 5 rows of a strip.
            return order(DfDeflate(unit + std::string(unit.size() / 4, '\0'), true));
        }
    });
    EXPECT_TRUE(replaced);
    return test::ReadFileBytes(changed);
}

TEST(TiffDeflateReadTest, DeflatePagesReadAsStoredAndNameDamagedUnits) {
    // Split as a large picture is, whatever the test's size; as before afterwards.
    struct TDfSplit {
        const int32_t Threads = RasterThreads();
        const int64_t Threshold = RasterSplitThreshold();
        TDfSplit() {
            SetRasterThreads(4);
            SetRasterSplitThreshold(0);
        }
        ~TDfSplit() {
            SetRasterThreads(Threads);
            SetRasterSplitThreshold(Threshold);
        }
    } const split;
    const TDfPage pages[] = {
        {"RGB strips", 8, PHOTOMETRIC_RGB, 3, false, false, false, PREDICTOR_NONE, FILLORDER_MSB2LSB,
         "rows 6-10 of 19 could not be read"},
        {"RGBA planes", 8, PHOTOMETRIC_RGB, 4, true, false, false, PREDICTOR_NONE, FILLORDER_MSB2LSB,
         "rows 6-10 of 19 could not be read"},
        {"16-bit RGBA tiles", 16, PHOTOMETRIC_RGB, 4, false, true, false, PREDICTOR_NONE, FILLORDER_MSB2LSB,
         "rows 17-19 of 19 could not be read"},
        {"16-bit grey and alpha planes in tiles, big-endian", 16, PHOTOMETRIC_MINISBLACK, 2, true, true, true,
         PREDICTOR_NONE, FILLORDER_MSB2LSB, "rows 17-19 of 19 could not be read"},
        {"16-bit CMYK strips, big-endian", 16, PHOTOMETRIC_SEPARATED, 4, false, false, true, PREDICTOR_NONE,
         FILLORDER_MSB2LSB, "rows 6-10 of 19 could not be read"},
        {"16-bit RGB strips with a predictor, big-endian", 16, PHOTOMETRIC_RGB, 3, false, false, true,
         PREDICTOR_HORIZONTAL, FILLORDER_MSB2LSB, "rows 6-10 of 19 could not be read"},
        {"RGB tiles with a predictor", 8, PHOTOMETRIC_RGB, 3, false, true, false, PREDICTOR_HORIZONTAL,
         FILLORDER_MSB2LSB, "rows 17-19 of 19 could not be read"},
        {"RGB strips in reversed bit order", 8, PHOTOMETRIC_RGB, 3, false, false, false, PREDICTOR_NONE,
         FILLORDER_LSB2MSB, "rows 6-10 of 19 could not be read"},
        {"grey strips in reversed bit order", 8, PHOTOMETRIC_MINISBLACK, 1, false, false, false,
         PREDICTOR_NONE, FILLORDER_LSB2MSB, "rows 6-10 of 19 could not be read"},
        {"palette strips", 8, PHOTOMETRIC_PALETTE, 1, false, false, false, PREDICTOR_NONE, FILLORDER_MSB2LSB,
         "rows 6-10 of 19 could not be read"},
        {"RGBA planes with a predictor", 8, PHOTOMETRIC_RGB, 4, true, false, false, PREDICTOR_HORIZONTAL,
         FILLORDER_MSB2LSB, "rows 6-10 of 19 could not be read"},
        {"RGB planes in tiles with a predictor, reversed bit order", 8, PHOTOMETRIC_RGB, 3, true, true, false,
         PREDICTOR_HORIZONTAL, FILLORDER_LSB2MSB, "rows 17-19 of 19 could not be read"},
        {"RGBA tiles in reversed bit order", 8, PHOTOMETRIC_RGB, 4, false, true, false, PREDICTOR_NONE,
         FILLORDER_LSB2MSB, "rows 17-19 of 19 could not be read"},
        {"16-bit RGB planes in reversed bit order", 16, PHOTOMETRIC_RGB, 3, true, false, false,
         PREDICTOR_NONE, FILLORDER_LSB2MSB, "rows 6-10 of 19 could not be read"},
    };
    test::TempDir dir;
    for (const TDfPage& p : pages) {
        SCOPED_TRACE(p.Name);
        WriteDfPage(dir.File("plain.tif"), p, COMPRESSION_NONE);
        WriteDfPage(dir.File("deflate.tif"), p, COMPRESSION_ADOBE_DEFLATE);
        const TDfRead plain = ReadDfPage(test::ReadFileBytes(dir.File("plain.tif")));
        const std::string bytes = test::ReadFileBytes(dir.File("deflate.tif"));
        const TDfRead deflated = ReadDfPage(bytes);
        ASSERT_EQ(plain.Error + plain.Loss, "");
        EXPECT_EQ(deflated.Error + deflated.Loss, "");
        EXPECT_TRUE(deflated.Pixels == plain.Pixels);
        for (const TDfChange change :
             {TDfChange::Checksum, TDfChange::Overrun, TDfChange::Endless, TDfChange::EndlessOverrun,
              TDfChange::Trailing, TDfChange::FullLastStrip}) {
            if (change == TDfChange::FullLastStrip && p.Tiled) continue;
            SCOPED_TRACE(int(change));
            const TDfRead changed = ReadDfPage(ChangedDfPage(dir.File("deflate.tif"), p, change));
            EXPECT_EQ(changed.Error, "");
            if (change == TDfChange::Trailing || change == TDfChange::FullLastStrip) {
                EXPECT_EQ(changed.Loss, "");
                EXPECT_TRUE(changed.Pixels == deflated.Pixels);
            } else {
                EXPECT_EQ(changed.Loss, p.Loss);
            }
        }
    }
}

} // namespace
} // namespace vell
