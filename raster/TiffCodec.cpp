// TIFF through libtiff: one page read at 24 bits (with an alpha plane when the page has alpha), and a
// one-page writer. libtiff works on bytes in memory, and its messages go to the caller's exception.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {

namespace {

const char* const NotSupportTiff = "Not support tiff image";
const char* const CannotSaveTiff = "Cannot save tiff image";

// The bytes libtiff reads from or writes to, with the last message it reported.
struct TTiffMemory {
    std::vector<uint8_t> Data;
    uint64_t Position = 0;
    bool Writable = false;
    std::string Message;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* m = static_cast<TTiffMemory*>(handle);
    if (size <= 0 || m->Position >= m->Data.size()) return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(size), m->Data.size() - m->Position);
    std::memcpy(buffer, m->Data.data() + m->Position, size_t(n));
    m->Position += n;
    return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* m = static_cast<TTiffMemory*>(handle);
    if (!m->Writable || size < 0) return -1;
    const uint64_t end = m->Position + uint64_t(size);
    if (end > m->Data.size()) m->Data.resize(size_t(end));
    std::memcpy(m->Data.data() + m->Position, buffer, size_t(size));
    m->Position = end;
    return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<TTiffMemory*>(handle);
    int64_t base = whence == SEEK_CUR   ? int64_t(m->Position)
                   : whence == SEEK_END ? int64_t(m->Data.size())
                                        : 0;
    const int64_t target = base + static_cast<int64_t>(offset);
    // Seeks of a reader past the end or before the start fail; a writer may leave a gap.
    if (target < 0 || (!m->Writable && uint64_t(target) > m->Data.size()) || target > (int64_t(1) << 40))
        return static_cast<toff_t>(-1);
    m->Position = uint64_t(target);
    return toff_t(target);
}

int TiffClose(thandle_t) {
    return 0;
}
toff_t TiffSize(thandle_t handle) {
    return static_cast<TTiffMemory*>(handle)->Data.size();
}
// A reader's bytes are mapped, as a file would be: libtiff then reads strips and tiles in place.
int TiffMap(thandle_t handle, void** base, toff_t* size) {
    auto* m = static_cast<TTiffMemory*>(handle);
    if (m->Writable || m->Data.empty()) return 0;
    *base = m->Data.data();
    *size = m->Data.size();
    return 1;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof(text), format, args);
    auto* m = static_cast<TTiffMemory*>(user);
    m->Message = module != nullptr ? std::string(module) + ": " + text : std::string(text);
    return 1; // handled: nothing reaches the global handlers
}

int TiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TTiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

TTiffHandle OpenTiff(TTiffMemory& memory, const char* mode) {
    // Messages without a file handle would otherwise go to stderr.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffMessage, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, &memory);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(GetLoadPixelLimit()));
    TIFF* tif = TIFFClientOpenExt("memory", mode, &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                  TiffMap, TiffUnmap, options);
    TIFFOpenOptionsFree(options);
    return TTiffHandle(tif);
}

struct TRGBAImageEnd {
    TIFFRGBAImage* Image;
    ~TRGBAImageEnd() { TIFFRGBAImageEnd(Image); }
};

// 8-bit RGB plus one unassociated alpha, contiguous, in strips from the top: read as stored, since the
// general path hands back premultiplied colours.
bool IsPlainRGBA(TIFF* tif) {
    uint16_t photometric = 0, bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG,
             orientation = ORIENTATION_TOPLEFT;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    return !TIFFIsTiled(tif) && photometric == PHOTOMETRIC_RGB && bits == 8 && samples == 4 &&
           planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT && extraCount == 1 &&
           extra != nullptr && extra[0] == EXTRASAMPLE_UNASSALPHA;
}

} // namespace

void TDIBSurface::LoadTIFF(TStream& stream, TSaveOption& options) {
    // Several pages: always the first.
    LoadTIFFPage(stream, 0);
    options.ImageIndex = 0;
}

void TDIBSurface::LoadTIFFPage(TStream& stream, int32_t pageIndex) {
    TTiffMemory memory;
    memory.Data = ReadStreamRest(stream);
    TTiffHandle tif = OpenTiff(memory, "r");
    if (!tif || pageIndex < 0 || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(pageIndex)))
        RaiseCannotLoad();
    uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    CheckLoadSize(width, height, 32);
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), message)) RaiseCannotLoad();

    if (IsPlainRGBA(tif.get())) {
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif.get())));
        if (line.size() < size_t(width) * 4) RaiseCannotLoad();
        FreeAlpha();
        SetSize(int32_t(width), int32_t(height), 24);
        CreateAlpha();
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0) RaiseCannotLoad();
            uint8_t* row = GetScanLine(int32_t(y));
            uint8_t* a = AlphaPlane->GetScanLine(int32_t(y));
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = &line[size_t(x) * 4];
                row[x * 3] = p[2];
                row[x * 3 + 1] = p[1];
                row[x * 3 + 2] = p[0];
                a[x] = p[3];
            }
        }
        return;
    }

    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif.get(), 0, message)) RaiseCannotLoad();
    TRGBAImageEnd end{&image};
    image.req_orientation = ORIENTATION_TOPLEFT;
    // Top-left pages are fetched in bands of whole strips or tiles, so that the 32-bit scratch stays
    // small; libtiff flips other orientations over the whole request, so they come in one band.
    uint32_t band = height;
    if (image.orientation == ORIENTATION_TOPLEFT) {
        uint32_t unit = 0;
        if (TIFFIsTiled(tif.get()))
            TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &unit);
        else
            TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &unit);
        if (unit > 0 && unit < height)
            band = static_cast<uint32_t>(
                std::min<uint64_t>(height, uint64_t(unit) * ((255 + uint64_t(unit)) / unit)));
    }
    std::vector<uint32_t> raster(size_t(width) * band);
    const bool alpha = image.alpha != 0;
    FreeAlpha();
    SetSize(int32_t(width), int32_t(height), 24);
    if (alpha) CreateAlpha();
    for (uint32_t y0 = 0; y0 < height; y0 += band) {
        const uint32_t rows = std::min(band, height - y0);
        image.row_offset = static_cast<int>(y0);
        if (!TIFFRGBAImageGet(&image, raster.data(), width, rows)) RaiseCannotLoad();
        for (uint32_t y = 0; y < rows; ++y) {
            uint8_t* row = GetScanLine(int32_t(y0 + y));
            uint8_t* a = alpha ? AlphaPlane->GetScanLine(int32_t(y0 + y)) : nullptr;
            const uint32_t* src = &raster[size_t(y) * width];
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t r = TIFFGetR(src[x]), g = TIFFGetG(src[x]), b = TIFFGetB(src[x]);
                if (a != nullptr) {
                    // Colours come premultiplied by alpha.
                    const uint32_t av = TIFFGetA(src[x]);
                    a[x] = static_cast<uint8_t>(av);
                    if (av != 0 && av != 255) {
                        r = std::min<uint32_t>(255, (r * 255 + av / 2) / av);
                        g = std::min<uint32_t>(255, (g * 255 + av / 2) / av);
                        b = std::min<uint32_t>(255, (b * 255 + av / 2) / av);
                    }
                }
                row[x * 3] = static_cast<uint8_t>(b);
                row[x * 3 + 1] = static_cast<uint8_t>(g);
                row[x * 3 + 2] = static_cast<uint8_t>(r);
            }
        }
    }
}

void TDIBSurface::SaveTIFF(TStream& stream, TDIB* alphaImage) {
    if (GetEmpty()) throw EInvalidGraphicOperation(CannotSaveTiff);
    if (!TIFFIsCODECConfigured(COMPRESSION_LZW)) throw EInvalidGraphicOperation(NotSupportTiff);
    const bool alpha = alphaImage != nullptr;
    if (alpha && (alphaImage->BitCount != 8 || alphaImage->Width != Width || alphaImage->Height != Height))
        throw EInvalidGraphicOperation(CannotSaveTiff);
    TTiffMemory memory;
    memory.Writable = true;
    {
        TTiffHandle tif = OpenTiff(memory, "w");
        if (!tif) throw EInvalidGraphicOperation(CannotSaveTiff);
        const uint16_t samples = alpha ? 4 : 3;
        bool ok = TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(Width)) &&
                  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(Height)) &&
                  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, samples) &&
                  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(8)) &&
                  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB)) &&
                  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
                  TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
                  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW)) &&
                  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
        if (ok && alpha) {
            uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
            ok = TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
        }
        if (!ok) throw EInvalidGraphicOperation(CannotSaveTiff);
        const int32_t depth = GetDIBColorDepth(*this);
        UpdatePalette();
        std::vector<uint8_t> line(size_t(Width) * samples);
        for (int32_t y = 0; y < Height; ++y) {
            const uint8_t* row = GetScanLineReadOnly(y);
            const uint8_t* a = alpha ? alphaImage->GetScanLineReadOnly(y) : nullptr;
            for (int32_t x = 0; x < Width; ++x) {
                uint8_t* p = &line[size_t(x) * samples];
                if (depth == 24 || depth == 32) {
                    const uint8_t* s = row + int64_t(x) * (depth / 8);
                    p[0] = s[2];
                    p[1] = s[1];
                    p[2] = s[0];
                } else {
                    PixelToRGB(ReadRaw(row, 0, BitCount, x, 0), p[0], p[1], p[2], true);
                }
                if (a != nullptr) p[3] = a[x];
            }
            if (TIFFWriteScanline(tif.get(), line.data(), uint32_t(y), 0) < 0)
                throw EInvalidGraphicOperation(CannotSaveTiff);
        }
        if (!TIFFWriteDirectory(tif.get())) throw EInvalidGraphicOperation(CannotSaveTiff);
    }
    stream.WriteBuffer(memory.Data.data(), int64_t(memory.Data.size()));
}

} // namespace vell
