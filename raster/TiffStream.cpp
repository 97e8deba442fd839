// libtiff's stream over the caller's bytes (read through a TStream, or written to one), its error
// messages, and its warnings weighed by what they say of the pixels.
#include "raster/TiffStream.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/JpegCoder.h"
#include "platform/StrFormat.h"

namespace vell::tiff {

const TTiffLibrary& Tiff() {
    const TTiffLibrary* library = LoadTiffLibrary();
    if (library == nullptr) throw EInvalidGraphic(TiffLibraryError());
    return *library;
}

namespace {

// The name libtiff knows a handle by (and names some messages with).
const char* const TiffHandleName = "memory";

// Keeps the exception being handled for RaisePending (the first one counts).
void KeepPending(TTiffMemory& m) noexcept {
    if (!m.Pending) m.Pending = std::current_exception();
}

// Every callback below is noexcept: libtiff is C, and nothing may unwind through it.
tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) noexcept {
    auto* m = static_cast<TTiffMemory*>(handle);
    if (size <= 0 || m->Position >= m->Size()) return 0;
    if (m->Target != nullptr) {
        try {
            const int64_t n =
                m->ReadAt(m->Position, buffer, std::min<int64_t>(size, int64_t(m->Written - m->Position)));
            m->LastReadStart = m->Position;
            m->LastReadSize = uint64_t(std::max<int64_t>(n, 0));
            m->Position += uint64_t(std::max<int64_t>(n, 0));
            return tmsize_t(std::max<int64_t>(n, 0));
        } catch (...) {
            KeepPending(*m);
            return -1;
        }
    }
    const uint64_t n = std::min<uint64_t>(uint64_t(size), m->Data.size() - m->Position);
    std::memcpy(buffer, m->Data.data() + m->Position, size_t(n));
    m->Position += n;
    return tmsize_t(n);
}

tmsize_t TiffWrite(thandle_t handle, void* buffer, tmsize_t size) noexcept {
    auto* m = static_cast<TTiffMemory*>(handle);
    if (!m->Writable || size < 0) return -1;
    const uint64_t end = m->Position + uint64_t(size);
    if (m->Target != nullptr) {
        try {
            m->Target->Seek(m->Start + int64_t(m->Position), soBeginning);
            m->Target->WriteBuffer(buffer, size);
        } catch (...) {
            KeepPending(*m);
            return -1;
        }
        m->Position = end;
        m->Written = std::max(m->Written, end);
        return size;
    }
    try {
        if (end > m->Data.size()) m->Data.resize(size_t(end));
    } catch (...) {
        KeepPending(*m);
        return -1;
    }
    std::memcpy(m->Data.data() + m->Position, buffer, size_t(size));
    m->Position = end;
    return size;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) noexcept {
    auto* m = static_cast<TTiffMemory*>(handle);
    int64_t base = whence == SEEK_CUR ? int64_t(m->Position) : whence == SEEK_END ? int64_t(m->Size()) : 0;
    const int64_t target = base + static_cast<int64_t>(offset);
    // Seeks of a reader past the end or before the start fail; a writer may leave a gap.
    if (target < 0 || (!m->Writable && uint64_t(target) > m->Size()) || target > (int64_t(1) << 40))
        return static_cast<toff_t>(-1);
    m->Position = uint64_t(target);
    return toff_t(target);
}

int TiffClose(thandle_t) noexcept {
    return 0;
}
toff_t TiffSize(thandle_t handle) noexcept {
    return static_cast<TTiffMemory*>(handle)->Size();
}
// A reader's bytes are mapped, as a file would be: libtiff then reads strips and tiles in place.
int TiffMap(thandle_t handle, void** base, toff_t* size) noexcept {
    auto* m = static_cast<TTiffMemory*>(handle);
    if (m->Writable || m->Data.empty()) return 0;
    *base = m->Data.data();
    *size = m->Data.size();
    return 1;
}
void TiffUnmap(thandle_t, void*, toff_t) noexcept {}

int TiffMessage(TIFF*, void* user, const char* module, const char* format, va_list args) noexcept {
    auto* m = static_cast<TTiffMemory*>(user);
    ++m->Errors;
    try {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        // The handle's own name says nothing to the user.
        const bool named = module != nullptr && std::strcmp(module, TiffHandleName) != 0;
        m->Message = named ? std::string(module) + ": " + text : std::string(text);
    } catch (...) {
        KeepPending(*m);
    }
    return 1; // handled: nothing reaches the global handlers
}

// What a warning of libtiff says about the page.
enum class TTiffWarningKind {
    Damage,     // a decoder filled in pixels it could not decode, or dropped data
    TagDropped, // a tag was dropped as damaged: it matters when it decides the pixels
    WrongSize,  // the JPEG data of a strip or tile is smaller than the page says
    Samples,    // the colour type and the count of samples disagree: libtiff read the page another way
    Counts,     // libtiff put sizes of its own in place of the strips' byte counts
};

// libtiff's warnings that pixels, or what decides them, were lost. libtiff gives its messages no codes,
// only words, so they are matched here and nowhere else; libjpeg's own warnings (module "JPEGLib") go
// back to libjpeg's codes and its one rule (platform/JpegCoder.h). Other warnings leave the picture whole.
struct TTiffWarningRule {
    const char* Words;
    TTiffWarningKind Kind;
};
constexpr TTiffWarningRule TiffWarningRules[] = {
    // The fax decoders' lines that end early or run long.
    {"Premature EOF", TTiffWarningKind::Damage},
    {"Premature EOL", TTiffWarningKind::Damage},
    {"Line length mismatch", TTiffWarningKind::Damage},
    // The JPEG codec's data source ran dry.
    {"Premature end of JPEG", TTiffWarningKind::Damage},
    // PackBits data that ends early, or runs that overrun their row.
    {"Terminating PackBitsDecode due to lack of data", TTiffWarningKind::Damage},
    {"bytes to avoid buffer overrun", TTiffWarningKind::Damage},
    // A last strip whose JPEG data has more rows than the page leaves for it: the page's height or the
    // data is wrong.
    {"JPEG strip size exceeds expected dimensions", TTiffWarningKind::Damage},
    {"Improper JPEG strip/tile size", TTiffWarningKind::WrongSize},
    {"; tag ignored", TTiffWarningKind::TagDropped},
    // An RGB or CMYK page labelled grey (or with no colour type), grey and alpha without ExtraSamples:
    // libtiff takes the samples past the colour type's own as extra samples and drops them.
    {"Sum of Photometric type-related color channels and ExtraSamples doesn't match SamplesPerPixel",
     TTiffWarningKind::Samples},
    // Byte counts missing, or too small for the rows of an uncompressed page: right when only the counts
    // are wrong, but rows read from compressed data (a page whose Compression tag is missing) are not.
    {"calculating from imagelength", TTiffWarningKind::Counts},
};

// The tags that decide the pixels: dropped, the page is read wrong (ColorMap is refused on its own).
constexpr const char* PixelTags[] = {"ImageWidth",
                                     "ImageLength",
                                     "BitsPerSample",
                                     "Compression",
                                     "PhotometricInterpretation",
                                     "FillOrder",
                                     "StripOffsets",
                                     "Orientation",
                                     "SamplesPerPixel",
                                     "RowsPerStrip",
                                     "StripByteCounts",
                                     "PlanarConfiguration",
                                     "Group3Options",
                                     "Group4Options",
                                     "Predictor",
                                     "TileWidth",
                                     "TileLength",
                                     "TileOffsets",
                                     "TileByteCounts",
                                     "InkSet",
                                     "ExtraSamples",
                                     "SampleFormat",
                                     "JPEGTables",
                                     "YCbCrCoefficients",
                                     "YCbCrSubsampling",
                                     "ReferenceBlackWhite",
                                     "TransferFunction"};

// Whether the JPEG strip or tile libtiff read last, decoded on its own (after the page's tables), gives
// every pixel though its data end early: only its end marker is missing. libjpeg warns alike of data
// that end before the last row and of an end marker alone missing, and hands on only its first warning.
bool JpegUnitWhole(TIFF* tif, TTiffMemory& m) {
    if (tif == nullptr || m.Target == nullptr || m.LastReadSize < 4 ||
        m.LastReadSize > uint64_t(GetLoadPixelLimit()))
        return false;
    std::vector<uint8_t> unit(size_t(m.LastReadSize));
    if (m.ReadAt(m.LastReadStart, unit.data(), int64_t(unit.size())) != int64_t(unit.size())) return false;
    if (unit[0] != 0xFF || unit[1] != 0xD8) return false;
    // Abbreviated data take their tables from the page's own stream of them: that stream without its end
    // marker, then the unit without its start marker, is one stand-alone JPEG.
    uint32_t count = 0;
    const uint8_t* tables = nullptr;
    std::vector<uint8_t> whole;
    if (Tiff().GetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) && tables != nullptr && count >= 4 &&
        tables[0] == 0xFF && tables[1] == 0xD8 && tables[count - 2] == 0xFF &&
        tables[count - 1] == JPEG_EOI) {
        whole.reserve(count - 2 + unit.size() - 2);
        whole.assign(tables, tables + count - 2);
        whole.insert(whole.end(), unit.begin() + 2, unit.end());
    } else {
        whole = std::move(unit);
    }
    TDecodeJob job;
    if (!DecodeHeader(job, whole.data(), int64_t(whole.size()))) return false;
    // Every row goes to the same scratch row: only what the decoder says of them counts here.
    std::vector<uint8_t> row(size_t(job.Info.output_width) * 4 + 16);
    std::vector<uint8_t> cmyk(job.Info.out_color_space == JCS_CMYK ? size_t(job.Info.output_width) * 4 : 0);
    if (!DecodeRows(job, row.data(), 0, cmyk.empty() ? nullptr : cmyk.data())) return false;
    return !JpegPixelsLost(job);
}

void WeighWarning(TIFF* tif, TTiffMemory& m, const char* module, const std::string& warning) {
    auto damage = [&] {
        ++m.DamageWarnings;
        m.DamageWarning = module != nullptr ? std::string(module) + ": " + warning : warning;
    };
    if (module != nullptr && std::strcmp(module, "JPEGLib") == 0) {
        int params[2];
        const int code = JpegWarningCode(warning.c_str(), params);
        switch (code < 0 ? TJpegWarningKind::Harmless : JpegWarningKind(code, params)) {
        case TJpegWarningKind::Harmless:
            return;
        case TJpegWarningKind::DataEnd:
            // The strip or tile is decoded again on its own to tell data that end early (a loss) from an
            // end marker alone missing (whole).
            if (!JpegUnitWhole(tif, m)) damage();
            return;
        case TJpegWarningKind::Damage:
        case TJpegWarningKind::Stray:
            damage();
            return;
        }
    }
    for (const TTiffWarningRule& rule : TiffWarningRules) {
        if (warning.find(rule.Words) == std::string::npos) continue;
        switch (rule.Kind) {
        case TTiffWarningKind::Damage:
            damage();
            break;
        case TTiffWarningKind::WrongSize: {
            unsigned expectedW = 0, expectedH = 0, gotW = 0, gotH = 0;
            const char* at = std::strstr(warning.c_str(), "expected");
            // A strip or tile of the right width but fewer rows lacks rows; one of another width would
            // make the picture the wrong width.
            if (at != nullptr &&
                std::sscanf(at, "expected %ux%u, got %ux%u", &expectedW, &expectedH, &gotW, &gotH) == 4 &&
                gotW == expectedW)
                damage();
            else if (m.WrongSize.empty())
                m.WrongSize = warning;
            break;
        }
        case TTiffWarningKind::Samples:
            m.SamplesMismatch = true;
            break;
        case TTiffWarningKind::Counts:
            if (m.CountsGuessed.empty()) m.CountsGuessed = warning;
            break;
        case TTiffWarningKind::TagDropped: {
            const size_t open = warning.find('"');
            const size_t close = open == std::string::npos ? open : warning.find('"', open + 1);
            if (close == std::string::npos) break;
            const std::string tag = warning.substr(open + 1, close - open - 1);
            if (tag == "ColorMap") {
                m.ColorMapDropped = true;
                break;
            }
            for (const char* pixelTag : PixelTags)
                if (tag == pixelTag && m.TagDropped.empty()) m.TagDropped = tag;
            break;
        }
        }
        return;
    }
}

int TiffWarning(TIFF* tif, void* user, const char* module, const char* format, va_list args) noexcept {
    auto* m = static_cast<TTiffMemory*>(user);
    try {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        WeighWarning(tif, *m, module, text);
    } catch (...) {
        KeepPending(*m);
    }
    return 1;
}

} // namespace

void RaisePending(TTiffMemory& m) {
    if (m.Pending) {
        std::exception_ptr pending = m.Pending;
        m.Pending = nullptr;
        std::rethrow_exception(pending);
    }
    if (!m.WrongSize.empty())
        throw EInvalidGraphic(Format(
            CodecText("TiffSizeMismatch", "The TIFF file's picture size does not match its image data (%s)")
                .c_str(),
            m.WrongSize.c_str()));
}

TTiffHandle OpenTiff(TTiffMemory& memory, const char* mode) {
    TIFFOpenOptions* options = Tiff().OpenOptionsAlloc();
    Tiff().OpenOptionsSetErrorHandlerExtR(options, TiffMessage, &memory);
    Tiff().OpenOptionsSetWarningHandlerExtR(options, TiffWarning, &memory);
    Tiff().OpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(GetLoadPixelLimit()));
    TIFF* tif = Tiff().ClientOpenExt(TiffHandleName, mode, &memory, TiffRead, TiffWrite, TiffSeek, TiffClose,
                                     TiffSize, TiffMap, TiffUnmap, options);
    Tiff().OpenOptionsFree(options);
    return TTiffHandle(tif);
}

} // namespace vell::tiff
