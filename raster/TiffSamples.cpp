// The TIFF pages whose samples the codec reads itself, at full precision, a strip or tile at a time.
#include "raster/TiffSamples.h"

#include <bit>
#include <cstring>

#include "raster/DIBSurface.h"
#include "raster/TiffInflate.h"

namespace vell::tiff {

namespace {

// Writes count rows of samples into the surface. Sample c of pixel x of row r starts at bit
// (base[c] + r * rowBytes) * 8 + x * step * bits, step in samples; samples of 8 and 16 bits are whole
// bytes (16 bits in the machine's order, as libtiff hands them), those of 1, 2 and 4 bits are packed from
// the high bit down.
class TSampleWriter {
public:
    TSampleWriter(TDIBSurface& surface, const TSampleLayout& l) : FSurface(surface), FL(l) {}

    // The bytes of a row of width pixels of perPixel samples each.
    static int64_t RowBytes(const TSampleLayout& l, uint32_t width, int64_t perPixel) {
        return (int64_t(width) * perPixel * l.Bits + 7) / 8;
    }

    void Rows(uint32_t y0, uint32_t count, uint32_t x0, uint32_t width, const uint8_t* const* base,
              int64_t rowBytes, int64_t step) {
        const uint64_t max = (uint64_t(1) << FL.Bits) - 1;
        const bool flipY = FL.Orientation == ORIENTATION_BOTLEFT || FL.Orientation == ORIENTATION_BOTRIGHT;
        const bool flipX = FL.Orientation == ORIENTATION_TOPRIGHT || FL.Orientation == ORIENTATION_BOTRIGHT;
        auto get = [&](int c, const uint8_t* const* row, int64_t i) -> uint64_t {
            const int64_t index = i * step;
            if (FL.Bits == 8) return row[c][index];
            if (FL.Bits == 16) {
                uint16_t v;
                std::memcpy(&v, row[c] + index * 2, 2);
                return v;
            }
            const int64_t bit = index * FL.Bits;
            return (row[c][bit / 8] >> (8 - FL.Bits - bit % 8)) & max;
        };
        // A sample at full precision to 8 bits: 16 bits keep their high byte, fewer are scaled.
        auto to8 = [&](uint64_t v) {
            return static_cast<uint8_t>(FL.Bits == 16 ? v >> 8 : FL.Bits == 8 ? v : v * 255 / max);
        };
        auto entry = [&](const uint16_t* table, uint64_t v) {
            return static_cast<uint8_t>(FL.EightBitTable ? table[v] : table[v] >> 8);
        };
        const uint8_t* row[8] = {};
        for (uint32_t r = 0; r < count; ++r) {
            for (uint16_t c = 0; c < FL.Samples && c < 8; ++c)
                row[c] = base[c] + int64_t(r) * rowBytes;
            const uint32_t sy = y0 + r;
            const int32_t dy = int32_t(flipY ? FL.Height - 1 - sy : sy);
            uint8_t* out = FSurface.GetScanLine(dy);
            uint8_t* a = FL.Alpha != 0 ? FSurface.AlphaPlane->GetScanLine(dy) : nullptr;
            for (uint32_t i = 0; i < width; ++i) {
                const uint32_t dx = flipX ? FL.Width - 1 - (x0 + i) : x0 + i;
                if (FL.Palette) {
                    const uint64_t v = get(0, row, i);
                    out[dx * 3] = entry(FL.Blue, v);
                    out[dx * 3 + 1] = entry(FL.Green, v);
                    out[dx * 3 + 2] = entry(FL.Red, v);
                    continue;
                }
                uint64_t red, green, blue;
                if (FL.Grey) {
                    const uint64_t v = get(0, row, i);
                    red = green = blue = FL.WhiteIsZero ? max - v : v;
                } else if (FL.Cmyk) {
                    const uint64_t k = max - get(3, row, i);
                    red = (max - get(0, row, i)) * k / max;
                    green = (max - get(1, row, i)) * k / max;
                    blue = (max - get(2, row, i)) * k / max;
                } else {
                    red = get(0, row, i);
                    green = get(1, row, i);
                    blue = get(2, row, i);
                }
                if (a != nullptr) {
                    const uint64_t av = get(FL.Colors, row, i);
                    // Associated alpha is undone from the full-precision samples.
                    if (FL.Alpha == EXTRASAMPLE_ASSOCALPHA && av != 0 && av != max) {
                        red = std::min(max, (red * max + av / 2) / av);
                        green = std::min(max, (green * max + av / 2) / av);
                        blue = std::min(max, (blue * max + av / 2) / av);
                    }
                    a[dx] = to8(av);
                }
                out[dx * 3] = to8(blue);
                out[dx * 3 + 1] = to8(green);
                out[dx * 3 + 2] = to8(red);
            }
        }
    }

private:
    TDIBSurface& FSurface;
    const TSampleLayout& FL;
};

// One strip or tile into buffer; false when it failed, gave fewer than expected bytes (the file is cut
// short) or libtiff reported damage while decoding it. What it did not give is left as zeros.
bool ReadUnit(TIFF* tif, TTiffMemory& memory, bool tiled, uint32_t index, std::vector<uint8_t>& buffer,
              uint64_t expected) {
    const TDamageWatch watch(memory);
    const tmsize_t got = tiled ? Tiff().ReadEncodedTile(tif, index, buffer.data(), tmsize_t(buffer.size()))
                               : Tiff().ReadEncodedStrip(tif, index, buffer.data(), tmsize_t(buffer.size()));
    RaisePending(memory);
    const size_t kept = got < 0 ? 0 : size_t(got);
    if (kept < buffer.size()) std::memset(buffer.data() + kept, 0, buffer.size() - kept);
    return got >= 0 && uint64_t(got) >= expected && !watch.Hit();
}

// Whether the file stores its numbers in the other byte order than this machine's (libtiff hands 16-bit
// samples over in the machine's order).
bool OtherByteOrder(TTiffMemory& m) {
    char order[2] = {};
    if (m.ReadAt(0, order, 2) != 2) return false;
    return (order[0] == 'M') != (std::endian::native == std::endian::big);
}

} // namespace

bool GetSampleLayout(TIFF* tif, TSampleLayout& l) {
    uint16_t photometric = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG, inkSet = INKSET_CMYK,
             compression = COMPRESSION_NONE, extraCount = 0;
    uint16_t* extra = nullptr;
    if (!Tiff().GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.Bits);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.Samples);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &l.Orientation);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    Tiff().GetField(tif, TIFFTAG_IMAGEWIDTH, &l.Width);
    Tiff().GetField(tif, TIFFTAG_IMAGELENGTH, &l.Height);
    if (format != SAMPLEFORMAT_UINT || compression == COMPRESSION_OJPEG ||
        l.Orientation < ORIENTATION_TOPLEFT || l.Orientation > ORIENTATION_LEFTBOT || l.Samples > 8 ||
        l.Samples == 0)
        return false;
    const bool greyPage = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool alphaFirst = extraCount >= 1 && extra != nullptr &&
                            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    // One sample of any depth up to 16 bits (grey or an index): a tiled page, or 16-bit grey in strips.
    // 8-bit grey and the palette pages of strips that no own-depth route takes go the general way.
    const bool oneSample = l.Samples == 1 &&
                           (l.Bits == 1 || l.Bits == 2 || l.Bits == 4 || l.Bits == 8 || l.Bits == 16) &&
                           ((greyPage && (l.Bits == 16 || Tiff().IsTiled(tif))) ||
                            (photometric == PHOTOMETRIC_PALETTE && Tiff().IsTiled(tif)));
    if (oneSample) {
        // The four turned orientations are shown as libtiff's general reader shows them: their rows as the
        // file stores them, flipped as the unturned orientation of the same corner.
        if (l.Orientation > ORIENTATION_BOTLEFT) l.Orientation = uint16_t(l.Orientation - 4);
        l.Colors = 1;
        l.Grey = greyPage;
        l.WhiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
        if (photometric == PHOTOMETRIC_PALETTE) {
            uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (!Tiff().GetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
            l.Palette = true;
            l.Red = red;
            l.Green = green;
            l.Blue = blue;
            // Some writers store 8-bit entries; as libtiff's own reader, a table without a value above 255
            // is one.
            l.EightBitTable = true;
            for (uint32_t i = 0; i < (1u << l.Bits) && l.EightBitTable; ++i)
                l.EightBitTable = red[i] < 256 && green[i] < 256 && blue[i] < 256;
        }
        l.Separate = false;
        return true;
    }
    if ((l.Bits != 8 && l.Bits != 16) || l.Orientation > ORIENTATION_BOTLEFT) return false;
    if (photometric == PHOTOMETRIC_RGB) {
        l.Colors = 3;
    } else if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && l.Samples >= extraCount + 4) {
        l.Colors = 4;
        l.Cmyk = true;
    } else if (greyPage && alphaFirst && l.Samples >= 2) {
        // Grey without alpha goes the general way (16-bit grey and tiles are taken above).
        l.Colors = 1;
        l.Grey = true;
        l.WhiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    } else {
        return false;
    }
    if (l.Samples < l.Colors) return false;
    if (alphaFirst) l.Alpha = extra[0];
    // A fourth RGB sample that nothing describes is taken as associated alpha, as libtiff does.
    else if (extraCount == 0 && !l.Cmyk && l.Samples >= 4)
        l.Alpha = EXTRASAMPLE_ASSOCALPHA;
    if (l.Alpha != 0 && l.Samples < l.Colors + 1) l.Alpha = 0;
    l.Separate = planar == PLANARCONFIG_SEPARATE && l.Samples > 1;
    return true;
}

bool ReadsLineByLine(TIFF* tif, const TSampleLayout& l) {
    uint32_t rows = 0;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    rows = std::clamp<uint32_t>(rows, 1, std::max<uint32_t>(l.Height, 1));
    return !Tiff().IsTiled(tif) && !l.Separate && rows > 1 && Tiff().StripSize(tif) > (tmsize_t(16) << 20) &&
           Tiff().ScanlineSize(tif) > 0;
}

void ReadSamples(TIFF* tif, TTiffMemory& memory, TDIBSurface& surface, const TSampleLayout& l,
                 TLostRows& lost) {
    const int64_t bytes = l.Bits / 8;
    const uint16_t planes = l.Separate ? l.Samples : 1;
    const int64_t perPixel = l.Separate ? 1 : l.Samples;
    const bool flipY = l.Orientation == ORIENTATION_BOTLEFT || l.Orientation == ORIENTATION_BOTRIGHT;
    TSampleWriter writer(surface, l);
    std::vector<std::vector<uint8_t>> units(planes);
    // A strip or tile of one plane: inflated here where that is the same as libtiff's decoding, else (and
    // where that cannot tell) by libtiff. Data that fail their checksum are read by libtiff too, so that
    // the pixels and messages are its own, and lost.
    const bool inflate = InflatesItself(tif, memory, l);
    const bool swap = inflate && l.Bits == 16 && OtherByteOrder(memory);
    const bool reverseBits = StoredLowBitFirst(tif);
    std::vector<uint8_t> compressed;
    const TDecompressor inflater(inflate ? libdeflate_alloc_decompressor() : nullptr);
    auto readUnit = [&](bool tiled, uint32_t index, std::vector<uint8_t>& buffer, uint64_t expected) {
        if (inflate) {
            switch (InflateUnit(tif, memory, inflater.get(), index, buffer, expected, swap, reverseBits,
                                compressed)) {
            case TInflated::Whole:
                return true;
            case TInflated::Failed:
                memory.InflatedUnitFailed = true;
                ReadUnit(tif, memory, tiled, index, buffer, expected);
                return false;
            case TInflated::Unsure:
                break;
            }
        }
        return ReadUnit(tif, memory, tiled, index, buffer, expected);
    };
    const uint8_t* base[8] = {};
    auto setBase = [&](int64_t at) {
        for (uint16_t c = 0; c < l.Samples; ++c)
            base[c] = l.Separate ? units[c].data() + at : units[0].data() + at + c * bytes;
    };
    if (Tiff().IsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        Tiff().GetField(tif, TIFFTAG_TILEWIDTH, &tw);
        Tiff().GetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t size = Tiff().TileSize(tif);
        if (tw == 0 || th == 0 || size <= 0 || size > GetLoadPixelLimit() ||
            uint64_t(size) < uint64_t(TSampleWriter::RowBytes(l, tw, perPixel)) * th)
            RaiseCannotLoad();
        for (auto& u : units)
            u.resize(size_t(size));
        for (uint32_t y = 0; y < l.Height; y += th)
            for (uint32_t x = 0; x < l.Width; x += tw) {
                const uint32_t tileRows = std::min(th, l.Height - y);
                bool whole = true;
                for (uint16_t p = 0; p < planes; ++p)
                    whole &= readUnit(true, Tiff().ComputeTile(tif, x, y, 0, p), units[p], uint64_t(size));
                lost.Read(memory, whole, y, y + tileRows - 1, l.Height, flipY);
                setBase(0);
                writer.Rows(y, tileRows, x, std::min(tw, l.Width - x), base,
                            TSampleWriter::RowBytes(l, tw, perPixel), perPixel);
            }
        return;
    }
    const int64_t rowBytes = TSampleWriter::RowBytes(l, l.Width, perPixel);
    uint32_t rows = 0;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    rows = std::clamp<uint32_t>(rows, 1, l.Height);
    const tmsize_t size = Tiff().StripSize(tif);
    const tmsize_t lineSize = Tiff().ScanlineSize(tif);
    if (ReadsLineByLine(tif, l)) {
        if (lineSize < rowBytes) RaiseCannotLoad();
        units[0].resize(size_t(lineSize));
        for (uint32_t y = 0; y < l.Height; ++y) {
            const TDamageWatch watch(memory);
            const int read = Tiff().ReadScanline(tif, units[0].data(), y, 0);
            RaisePending(memory);
            if (read < 0) {
                // The strip cannot go on from here: the rows after it are lost (left as they were made,
                // black).
                lost.Add(y, l.Height - 1, l.Height, flipY);
                return;
            }
            lost.Read(memory, !watch.Hit(), y, y, l.Height, flipY);
            setBase(0);
            writer.Rows(y, 1, 0, l.Width, base, rowBytes, perPixel);
        }
        return;
    }
    if (size <= 0 || size > GetLoadPixelLimit() || uint64_t(size) < uint64_t(rowBytes) * rows)
        RaiseCannotLoad();
    for (auto& u : units)
        u.resize(size_t(size));
    const uint32_t stripsPerPlane = (l.Height + rows - 1) / rows;
    for (uint32_t s = 0; s < stripsPerPlane; ++s) {
        const uint32_t stripRows = std::min(rows, l.Height - s * rows);
        const uint64_t expected = uint64_t(rowBytes) * stripRows;
        bool whole = true;
        for (uint16_t p = 0; p < planes; ++p)
            whole &= readUnit(false, p * stripsPerPlane + s, units[p], expected);
        lost.Read(memory, whole, s * rows, s * rows + stripRows - 1, l.Height, flipY);
        setBase(0);
        writer.Rows(s * rows, stripRows, 0, l.Width, base, rowBytes, perPixel);
    }
}

} // namespace vell::tiff
