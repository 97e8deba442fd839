// TIFF through libtiff: one page read at 24 bits (with an alpha plane when the page has alpha), and a
// one-page writer. libtiff works on bytes in memory, and its messages go to the caller's exception. It is
// loaded when a TIFF is first read or written (raster/TiffLibrary.h); without it that file gets an error.
// Its stream and warnings are in raster/TiffStream.h, the codec's own sample reader in TiffSamples.h, the
// Deflate units inflated to their checksum in TiffInflate.h.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "raster/TiffInflate.h"
#include "raster/TiffLibrary.h"
#include "raster/TiffPages.h"
#include "raster/TiffSamples.h"
#include "raster/TiffStream.h"

namespace vell {

using namespace tiff;

namespace {

const char* const NotSupportTiff = "Not support tiff image";
const char* const CannotSaveTiff = "Cannot save tiff image";

// Whether the strips, at the sizes libtiff gave them, run into one another or into the page's directory:
// then they do not hold rows of that size (compressed data read as uncompressed), where a file whose
// byte counts alone are wrong has its rows there and nothing else.
bool StripsOverlap(TIFF* tif) {
    // A compressed strip's decoder stops at its own end, whatever size libtiff guessed for it.
    uint16_t compression = COMPRESSION_NONE;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_NONE) return false;
    const uint32_t count = Tiff().NumberOfStrips(tif);
    const uint64_t directory = Tiff().CurrentDirOffset(tif);
    std::vector<std::pair<uint64_t, uint64_t>> strips;
    strips.reserve(std::min<uint32_t>(count, 1u << 20));
    for (uint32_t i = 0; i < count && i < (1u << 20); ++i) {
        const uint64_t offset = Tiff().GetStrileOffset(tif, i), size = Tiff().GetStrileByteCount(tif, i);
        if (size == 0) continue;
        if (directory >= offset && directory - offset < size) return true;
        strips.emplace_back(offset, size);
    }
    std::sort(strips.begin(), strips.end());
    for (size_t i = 1; i < strips.size(); ++i)
        if (strips[i].first - strips[i - 1].first < strips[i - 1].second) return true;
    return false;
}

struct TRGBAImageEnd {
    TIFFRGBAImage* Image;
    ~TRGBAImageEnd() { Tiff().RGBAImageEnd(Image); }
};

// The depth a page is read at on its own: a palette page of 1, 4 or 8 bits, or a grey page of 1 or 4 bits
// (scans, faxes), in the layouts read line by line. 0 for any other page: the general routes read it at
// 24 bits.
int32_t OwnDepthPageBits(TIFF* tif) {
    uint16_t photometric = 0, bits = 1, samples = 1, orientation = ORIENTATION_TOPLEFT;
    if (!Tiff().GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return 0;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (samples != 1 || orientation != ORIENTATION_TOPLEFT || Tiff().IsTiled(tif)) return 0;
    if (photometric == PHOTOMETRIC_PALETTE) return bits == 1 || bits == 4 || bits == 8 ? bits : 0;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
        return bits == 1 || bits == 4 ? bits : 0;
    return 0;
}

// A page OwnDepthPageBits names, read at its own depth with its colour table (a grey ramp for a grey page).
// False for any other page. The rows the file did not give whole go into lost.
bool ReadPalettePage(TIFF* tif, TTiffMemory& memory, TDIBSurface& surface, uint32_t width, uint32_t height,
                     TLostRows& lost) {
    const int32_t bits = OwnDepthPageBits(tif);
    if (bits == 0) return false;
    uint16_t photometric = 0;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    Tiff().GetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool palette = photometric == PHOTOMETRIC_PALETTE;
    if (palette && !Tiff().GetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
    const size_t rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
    const tmsize_t lineSize = Tiff().ScanlineSize(tif);
    if (lineSize <= 0 || size_t(lineSize) < rowBytes) RaiseCannotLoad();
    const int count = 1 << bits;
    // Some writers store 8-bit entries; as libtiff's own reader, a table without a value above 255 is one.
    bool eightBit = true;
    for (int i = 0; palette && i < count && eightBit; ++i)
        eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    auto channel = [eightBit](uint16_t v) { return uint8_t(eightBit ? v : v >> 8); };
    surface.FreeAlpha();
    surface.SetSize(int32_t(width), int32_t(height), bits);
    for (int i = 0; i < count; ++i) {
        if (palette) {
            surface.ColorTable[size_t(i)] = MakeRGBQuad(channel(red[i]), channel(green[i]), channel(blue[i]));
        } else {
            const int level = photometric == PHOTOMETRIC_MINISWHITE ? count - 1 - i : i;
            const auto grey = uint8_t(level * 255 / (count - 1));
            surface.ColorTable[size_t(i)] = MakeRGBQuad(grey, grey, grey);
        }
    }
    surface.UpdatePalette();
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    uint32_t stripRows = 0;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &stripRows);
    stripRows = std::clamp<uint32_t>(stripRows, 1, height);
    for (uint32_t y = 0; y < height; ++y) {
        const TDamageWatch watch(memory);
        const int read = Tiff().ReadScanline(tif, line.data(), y, 0);
        RaisePending(memory);
        if (read < 0) {
            // Rows already read stay; the rest of the strip is lost, and the next strip is read afresh
            // (without any row read there is no picture).
            const uint32_t next =
                uint32_t(std::min<uint64_t>(height, (uint64_t(y) / stripRows + 1) * stripRows));
            for (uint32_t rest = y; rest < next; ++rest)
                std::memset(surface.GetScanLine(int32_t(rest)), 0, rowBytes);
            lost.Add(y, next - 1, height, false);
            y = next - 1;
            continue;
        }
        // A row the decoder had to fill in is kept, and counted lost.
        lost.Read(memory, !watch.Hit(), y, y, height, false);
        std::memcpy(surface.GetScanLine(int32_t(y)), line.data(), rowBytes);
    }
    return true;
}

} // namespace

void TDIBSurface::LoadTIFF(TStream& stream, TSaveOption& options) {
    // Several pages: always the first.
    options.ReadLoss = LoadTIFFPage(stream, 0);
    options.ImageIndex = 0;
}

std::string TDIBSurface::LoadTIFFPage(TStream& stream, int32_t pageIndex) {
    Tiff(); // raises when the library cannot be loaded
    // libtiff reads the file through the stream, a strip or tile at a time: the file is never held whole
    // beside the picture it becomes.
    TTiffMemory memory;
    memory.Target = &stream;
    memory.Start = stream.GetPosition();
    memory.Written = uint64_t(std::max<int64_t>(stream.GetSize() - memory.Start, 0));
    try {
        TTiffHandle tif = OpenTiff(memory, "r");
        RaisePending(memory);
        // What libtiff said of the first page's tags while it opened the file is said again of the page
        // read.
        memory.ColorMapDropped = false;
        memory.TagDropped.clear();
        memory.SamplesMismatch = false;
        memory.CountsGuessed.clear();
        const bool found =
            tif && pageIndex >= 0 && Tiff().SetDirectory(tif.get(), static_cast<tdir_t>(pageIndex));
        RaisePending(memory);
        if (!found) RaiseCannotLoad();
        // libtiff reads a palette page whose table it had to drop as grey levels: every pixel would be wrong.
        if (memory.ColorMapDropped)
            RaiseCannotLoad("TiffColorMapDamaged", "The TIFF file's colour table is cut short or damaged");
        if (!memory.CountsGuessed.empty() && StripsOverlap(tif.get()))
            throw EInvalidGraphic(
                Format(CodecText("TiffSizeMismatch",
                                 "The TIFF file's picture size does not match its image data (%s)")
                           .c_str(),
                       memory.CountsGuessed.c_str()));
        uint32_t width = 0, height = 0;
        Tiff().GetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        Tiff().GetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
        // What the page will take: its own depth, else 24 bits and an alpha plane where it has alpha (as
        // much as 32 bits).
        int32_t depth = OwnDepthPageBits(tif.get());
        if (depth == 0) {
            uint16_t extraCount = 0;
            uint16_t* extra = nullptr;
            Tiff().GetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
            depth = extraCount > 0 ? 32 : 24;
        }
        CheckLoadSize(width, height, depth);
        CheckDeclaredPixels(width, height,
                            DIBWidthBytes(width, depth == 32 ? 24 : depth) * height +
                                (depth == 32 ? int64_t(width) * height : 0),
                            int64_t(memory.Size()));
        // A page of samples whose Deflate data are inflated here (to their checksum) needs no check beside.
        TSampleLayout layout;
        const bool samples = GetSampleLayout(tif.get(), layout);
        if (!(OwnDepthPageBits(tif.get()) == 0 && samples && InflatesItself(tif.get(), memory, layout)))
            CheckDeflateUnits(tif.get(), memory, width, height);

        TLostRows lost;
        // The rows lost, and a pixel-deciding tag that libtiff dropped.
        auto loss = [&] {
            lost.Settle(memory);
            std::string text = lost.Text(height);
            auto add = [&text](const std::string& more) { text = text.empty() ? more : text + "; " + more; };
            if (!memory.TagDropped.empty())
                add(Format(CodecText("TiffTagDropped", "the file's %s tag is damaged and was "
                                                       "left out: the picture may be read wrong")
                               .c_str(),
                           memory.TagDropped.c_str()));
            if (memory.SamplesMismatch)
                add(CodecText("TiffSamplesMismatch",
                              "the file's colour type does not fit its number of samples "
                              "per pixel: the picture may be read wrong"));
            return text;
        };
        if (ReadPalettePage(tif.get(), memory, *this, width, height, lost)) return loss();
        if (samples) {
            FreeAlpha();
            SetSize(int32_t(width), int32_t(height), 24);
            if (layout.Alpha != 0) CreateAlpha();
            ReadSamples(tif.get(), memory, *this, layout, lost);
            return loss();
        }
        uint16_t compression = COMPRESSION_NONE;
        Tiff().GetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
        const uint64_t pictureBytes = uint64_t(width) * height * 4;
        if (Tiff().IsTiled(tif.get()) && compression == COMPRESSION_NONE && memory.Target != nullptr &&
            memory.Written <= std::max<uint64_t>(pictureBytes * 2, uint64_t(16) << 20)) {
            // libtiff's RGBA reader reads an uncompressed tile smaller than its own read buffer only from a
            // mapped file: the file's bytes (no more than its pixels, uncompressed) are read into memory and
            // libtiff opens the page again on them, mapped.
            const TSavedNotes notes{memory};
            tif.reset();
            memory.Data.resize(size_t(memory.Written));
            if (memory.ReadAt(0, memory.Data.data(), int64_t(memory.Data.size())) !=
                int64_t(memory.Data.size()))
                RaiseCannotLoad();
            memory.Target = nullptr;
            memory.Position = 0;
            tif = OpenTiff(memory, "r");
            RaisePending(memory);
            const bool again = tif && Tiff().SetDirectory(tif.get(), static_cast<tdir_t>(pageIndex));
            RaisePending(memory);
            if (!again) RaiseCannotLoad();
            notes.Restore(memory);
        }
        char message[1024] = {};
        TIFFRGBAImage image;
        // Stopping at the first error: a band libtiff could not read whole is known as such.
        if (!Tiff().RGBAImageOK(tif.get(), message) ||
            !Tiff().RGBAImageBegin(&image, tif.get(), 1, message)) {
            if (memory.Message.empty()) memory.Message = message;
            RaiseCannotLoad();
        }
        TRGBAImageEnd end{&image};
        // The four unrotated orientations come in the file's own row order, in bands of whole strips or
        // tiles, and are turned here as they are placed, so that the 32-bit scratch stays small. libtiff
        // turns the others over the whole request, so they come in one band.
        const uint16_t orientation = image.orientation;
        const bool ownOrder = orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_BOTLEFT;
        image.req_orientation = ownOrder ? orientation : ORIENTATION_TOPLEFT;
        const bool flipY = orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT;
        const bool flipX = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
        uint32_t band = height;
        if (ownOrder) {
            uint32_t unit = 0;
            if (Tiff().IsTiled(tif.get()))
                Tiff().GetField(tif.get(), TIFFTAG_TILELENGTH, &unit);
            else
                Tiff().GetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &unit);
            unit = std::clamp<uint32_t>(unit, 1, height);
            // A strip or row of tiles at a time, so that a unit libtiff cannot read is known as such; never
            // more scratch than 64 MiB: a larger strip is decoded again from its start for each band (libtiff
            // decodes only the rows a band asks for).
            const uint64_t most = std::max<uint64_t>(1, (uint64_t(64) << 20) / (uint64_t(width) * 4));
            band = static_cast<uint32_t>(std::min<uint64_t>(unit, most));
        }
        std::vector<uint32_t> raster(size_t(width) * band);
        const bool alpha = image.alpha != 0;
        // libtiff hands back RGB premultiplied by alpha, whatever the file holds; its other routes (grey
        // with alpha) give the samples as stored, which are premultiplied only where the file says so.
        const bool premultiplied =
            image.alpha == EXTRASAMPLE_ASSOCALPHA || image.photometric == PHOTOMETRIC_RGB;
        FreeAlpha();
        SetSize(int32_t(width), int32_t(height), 24);
        if (alpha) CreateAlpha();
        for (uint32_t y0 = 0; y0 < height; y0 += band) {
            const uint32_t rows = std::min(band, height - y0);
            image.row_offset = static_cast<int>(y0);
            // Rows a failed band did not give are black, never the band before.
            std::fill(raster.begin(), raster.end(), 0u);
            const TDamageWatch watch(memory);
            const int got = Tiff().RGBAImageGet(&image, raster.data(), width, rows);
            RaisePending(memory);
            lost.Read(memory, got && !watch.Hit(), y0, y0 + rows - 1, height, ownOrder && flipY);
            for (uint32_t y = 0; y < rows; ++y) {
                const int32_t dy = int32_t(ownOrder && flipY ? height - 1 - (y0 + y) : y0 + y);
                uint8_t* row = GetScanLine(dy);
                uint8_t* a = alpha ? AlphaPlane->GetScanLine(dy) : nullptr;
                const uint32_t* src = &raster[size_t(y) * width];
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t dx = ownOrder && flipX ? width - 1 - x : x;
                    uint32_t r = TIFFGetR(src[x]), g = TIFFGetG(src[x]), b = TIFFGetB(src[x]);
                    if (a != nullptr) {
                        const uint32_t av = TIFFGetA(src[x]);
                        a[dx] = static_cast<uint8_t>(av);
                        if (premultiplied && av != 0 && av != 255) {
                            r = std::min<uint32_t>(255, (r * 255 + av / 2) / av);
                            g = std::min<uint32_t>(255, (g * 255 + av / 2) / av);
                            b = std::min<uint32_t>(255, (b * 255 + av / 2) / av);
                        }
                    }
                    row[dx * 3] = static_cast<uint8_t>(b);
                    row[dx * 3 + 1] = static_cast<uint8_t>(g);
                    row[dx * 3 + 2] = static_cast<uint8_t>(r);
                }
            }
        }
        return loss();
    } catch (const EInvalidGraphic& e) {
        // The bare refusal gets libtiff's reason where it gave one.
        if (e.what() != CodecText("CannotLoadImage", CannotLoadImage)) throw;
        // A refusal before the page was read through still names Deflate data that fail their checksum.
        if (memory.Message.empty()) {
            try {
                memory.FinishDeflateCheck();
            } catch (...) {
                // The file's read error: the refusal at hand says more.
            }
        }
        const std::string text = CodecText("TiffCannotRead", "The TIFF file cannot be read");
        // A page whose every strip a decoder had to fill in has its warning as the reason.
        const std::string& why = memory.Message.empty() ? memory.DamageWarning : memory.Message;
        throw EInvalidGraphic(why.empty() ? text : text + " (" + why + ")");
    }
}

void TDIBSurface::SaveTIFF(TStream& stream, TDIB* alphaImage, int64_t clearPixel) {
    if (GetEmpty()) throw EInvalidGraphicOperation(CannotSaveTiff);
    if (LoadTiffLibrary() == nullptr) throw EInvalidGraphicOperation(TiffLibraryError());
    if (!Tiff().IsCODECConfigured(COMPRESSION_LZW)) throw EInvalidGraphicOperation(NotSupportTiff);
    const bool alpha = alphaImage != nullptr;
    if (alpha && (alphaImage->BitCount != 8 || alphaImage->Width != Width || alphaImage->Height != Height))
        throw EInvalidGraphicOperation(CannotSaveTiff);
    // Written to the stream as libtiff makes it, never held whole.
    TTiffMemory memory;
    memory.Writable = true;
    memory.Target = &stream;
    memory.Start = stream.GetPosition();
    {
        TTiffHandle tif = OpenTiff(memory, "w");
        RaisePending(memory);
        if (!tif) throw EInvalidGraphicOperation(CannotSaveTiff);
        const uint16_t samples = alpha ? 4 : 3;
        bool ok = Tiff().SetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(Width)) &&
                  Tiff().SetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(Height)) &&
                  Tiff().SetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, samples) &&
                  Tiff().SetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(8)) &&
                  Tiff().SetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB)) &&
                  Tiff().SetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
                  Tiff().SetField(tif.get(), TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
                  Tiff().SetField(tif.get(), TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW)) &&
                  Tiff().SetField(tif.get(), TIFFTAG_ROWSPERSTRIP,
                                  std::min(Tiff().DefaultStripSize(tif.get(), 0), uint32_t(Height)));
        if (ok && alpha) {
            uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            ok = Tiff().SetField(tif.get(), TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
        }
        if (!ok) throw EInvalidGraphicOperation(CannotSaveTiff);
        const int32_t depth = GetDIBColorDepth(*this);
        UpdatePalette();
        std::vector<uint8_t> line(size_t(Width) * samples);
        const uint8_t clear[3] = {uint8_t(clearPixel >> 16), uint8_t(clearPixel >> 8), uint8_t(clearPixel)};
        for (int32_t y = 0; y < Height; ++y) {
            const uint8_t* row = GetScanLineReadOnly(y);
            const uint8_t* a = alpha ? alphaImage->GetScanLineReadOnly(y) : nullptr;
            if (a != nullptr && (depth == 24 || depth == 32)) {
                PackAlphaRow(row, depth / 8, a, Width, clearPixel, true, line.data());
            } else {
                for (int32_t x = 0; x < Width; ++x) {
                    uint8_t* p = &line[size_t(x) * samples];
                    if (a != nullptr && a[x] == 0 && clearPixel != -1) {
                        std::memcpy(p, clear, 3);
                    } else if (depth == 24 || depth == 32) {
                        const uint8_t* s = row + int64_t(x) * (depth / 8);
                        p[0] = s[2];
                        p[1] = s[1];
                        p[2] = s[0];
                    } else {
                        PixelToRGB(ReadRaw(row, 0, BitCount, x, 0), p[0], p[1], p[2]);
                    }
                    if (a != nullptr) p[3] = a[x];
                }
            }
            const int written = Tiff().WriteScanline(tif.get(), line.data(), uint32_t(y), 0);
            // The stream's own error (a full disk) says more than ours.
            RaisePending(memory);
            if (written < 0) throw EInvalidGraphicOperation(CannotSaveTiff);
        }
        const int done = Tiff().WriteDirectory(tif.get());
        RaisePending(memory);
        if (!done) throw EInvalidGraphicOperation(CannotSaveTiff);
    }
    RaisePending(memory);
    stream.Seek(memory.Start + int64_t(memory.Written), soBeginning);
}

} // namespace vell

namespace vell {

TTiffChain ReadTiffChain(TStream& stream) {
    TTiffChain chain;
    const int64_t size = stream.GetSize();
    auto readAt = [&stream, size](int64_t at, uint8_t* to, int64_t n) {
        if (at < 0 || at > size - n) return false;
        stream.SetPosition(at);
        return stream.Read(to, n) == n;
    };
    uint8_t head[16] = {};
    if (!readAt(0, head, 8)) return chain;
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) return chain;
    auto value = [little](const uint8_t* p, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t(p[little ? i : bytes - 1 - i]) << (8 * i);
        return v;
    };
    const uint64_t version = value(head + 2, 2);
    const bool big = version == 43;
    if (version != 42 && !big) return chain;
    if (big && !readAt(0, head, 16)) return chain;
    // Classic: a 2-byte count of 12-byte entries and a 4-byte link; BigTIFF: 8, 20 and 8.
    const int countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, linkBytes = big ? 8 : 4;
    // More entries than this are no directory (libtiff refuses them too).
    const uint64_t mostEntries = 4096;
    uint64_t offset = big ? value(head + 8, 8) : value(head + 4, 4);
    std::unordered_set<uint64_t> seen;
    uint8_t field[8] = {};
    std::vector<uint8_t> entries;
    using TEnd = TTiffChain::TEnd;
    while (offset != 0 && chain.Pages < 65535) {
        if (offset >= uint64_t(size)) {
            chain.End = TEnd::Broken;
            return chain;
        }
        if (!seen.insert(offset).second) {
            chain.End = TEnd::Loops;
            return chain;
        }
        if (!readAt(int64_t(offset), field, countBytes)) {
            chain.End = TEnd::Cut;
            return chain;
        }
        const uint64_t count = value(field, countBytes);
        if (count == 0 || count > mostEntries) {
            chain.End = TEnd::Broken;
            return chain;
        }
        // A directory counts when it lies whole in the file, its link included, and gives the picture's
        // height (without it no reader takes it as a page).
        entries.resize(size_t(count) * size_t(entryBytes));
        const int64_t link = int64_t(offset) + countBytes + int64_t(entries.size());
        if (!readAt(int64_t(offset) + countBytes, entries.data(), int64_t(entries.size())) ||
            !readAt(link, field, linkBytes)) {
            chain.End = TEnd::Cut;
            return chain;
        }
        bool height = false;
        for (uint64_t i = 0; i < count && !height; ++i)
            height = value(&entries[size_t(i) * size_t(entryBytes)], 2) == TIFFTAG_IMAGELENGTH;
        if (!height) {
            chain.End = TEnd::Broken;
            return chain;
        }
        ++chain.Pages;
        offset = value(field, linkBytes);
    }
    return chain;
}

int32_t CountTiffPages(TStream& stream) {
    return ReadTiffChain(stream).Pages;
}

} // namespace vell
