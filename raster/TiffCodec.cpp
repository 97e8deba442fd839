// TIFF through libtiff: one page read at 24 bits (with an alpha plane when the page has alpha), and a
// one-page writer. libtiff works on bytes in memory, and its messages go to the caller's exception. It is
// loaded when a TIFF is first read or written (raster/TiffLibrary.h); without it that file gets an error.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <libdeflate.h>

#include "platform/Exceptions.h"
#include "platform/JpegCoder.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/DIBSurface.h"
#include "raster/RowSplit.h"
#include "raster/SaveOption.h"
#include "raster/TiffDeflateCheck.h"
#include "raster/TiffLibrary.h"
#include "raster/TiffPages.h"

namespace vell {

namespace {

const char* const NotSupportTiff = "Not support tiff image";
const char* const CannotSaveTiff = "Cannot save tiff image";
// The name libtiff knows a handle by (and names some messages with).
const char* const TiffHandleName = "memory";

// The loaded library; the entry points have loaded it (or raised) before anything below runs.
const TTiffLibrary& Tiff() {
    const TTiffLibrary* library = LoadTiffLibrary();
    if (library == nullptr) throw EInvalidGraphic(TiffLibraryError());
    return *library;
}

// The bytes libtiff reads from or writes to, with the last message it reported.
struct TTiffMemory {
    std::vector<uint8_t> Data;
    uint64_t Position = 0;
    bool Writable = false;
    std::string Message;
    // Errors libtiff reported so far; a read that reports one lost pixels even when it says it succeeded.
    uint32_t Errors = 0;
    // Warnings of a decoder that it had to make up or zero pixels (corrupt JPEG data, a fax strip that
    // ends early), and the last one's words.
    uint32_t DamageWarnings = 0;
    std::string DamageWarning;
    // libtiff dropped a damaged colour table (and would make a palette page grey in its place).
    bool ColorMapDropped = false;
    // libtiff dropped a damaged tag that decides the pixels: its name.
    std::string TagDropped;
    // The page's colour type does not fit its samples (libtiff made some of them extra samples).
    bool SamplesMismatch = false;
    // libtiff took the strips' sizes from the picture's, not from the file (its words).
    std::string CountsGuessed;
    // The page's size and its JPEG data disagree (libtiff's words): read, it would be the wrong size.
    std::string WrongSize;
    // An exception a callback caught: nothing may unwind through libtiff's C frames, so it is kept and
    // raised again once libtiff has returned (RaisePending).
    std::exception_ptr Pending;
    // The last read of the stream, from LastReadStart on: libtiff decodes the strip or tile it read last.
    uint64_t LastReadStart = 0;
    uint64_t LastReadSize = 0;
    // A writer's destination, when given: the file goes there as libtiff writes it, at offsets from Start,
    // instead of into Data; Written is how far it reaches.
    TStream* Target = nullptr;
    int64_t Start = 0;
    uint64_t Written = 0;

    uint64_t Size() const { return Target != nullptr ? Written : Data.size(); }

    // Held over every read of Target: the Deflate check's workers read it beside libtiff.
    std::mutex TargetLock;
    // count bytes of Target at offset (from Start) into buffer, under TargetLock: how many were read.
    int64_t ReadAt(uint64_t offset, void* buffer, int64_t count) {
        const std::lock_guard lock(TargetLock);
        Target->Seek(Start + int64_t(offset), soBeginning);
        return Target->Read(buffer, count);
    }
    // A strip or tile inflated here in libtiff's place (InflateUnit) failed its checksum.
    bool InflatedUnitFailed = false;
    // The check of a Deflate page's strips or tiles to their checksum, which libtiff stops short of: their
    // rows, as the file stores them, in bands of DeflateBandRows. Made last, so that it is gone (its
    // workers stopped) before anything they use.
    uint32_t DeflateBandRows = 1;
    std::unique_ptr<TDeflateCheck> Deflate;

    // After the check has finished: whether any of rows first to last lie in a strip or tile whose Deflate
    // data fail their checksum or never end.
    bool ChecksumFailedIn(uint32_t first, uint32_t last) const {
        return Deflate && Deflate->FailedIn(first / DeflateBandRows, last / DeflateBandRows);
    }
    // Waits for the check and names its failure, unless a decoder named damage of its own.
    void FinishDeflateCheck() {
        bool failed = InflatedUnitFailed;
        if (Deflate) {
            Deflate->Finish();
            failed |= Deflate->AnyFailed();
        }
        if (failed && DamageWarning.empty())
            DamageWarning =
                CodecText("TiffDeflateChecksum", "its compressed data fail their checksum or are cut short");
    }
};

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

// Whether the count stray bytes before the JPEG marker are padding: they are looked at in the tail of the
// strip or tile libtiff read last (where it decodes from).
bool JpegStrayIsPaddingInStream(TTiffMemory& m, unsigned marker, unsigned count) {
    if (m.Target == nullptr || m.LastReadSize < 2 || count == 0) return false;
    const uint64_t tail = std::min<uint64_t>(m.LastReadSize, uint64_t(count) + 65536);
    std::vector<uint8_t> bytes(size_t(tail), 0);
    if (m.ReadAt(m.LastReadStart + m.LastReadSize - tail, bytes.data(), int64_t(tail)) != int64_t(tail))
        return false;
    // The last such marker, then back over the fill bytes before it.
    for (size_t i = bytes.size() - 1; i > 0; --i) {
        if (bytes[i] != marker || bytes[i - 1] != 0xFF) continue;
        size_t end = i - 1;
        while (end > 0 && bytes[end - 1] == 0xFF)
            --end;
        return JpegStrayIsPadding(bytes.data(), bytes.data() + end, count, marker);
    }
    return false;
}

// Whether the JPEG strip or tile libtiff read last, decoded on its own (after the page's tables), gives
// every pixel though its data end early: only its end marker is missing. libjpeg warns alike of data
// that end before the last row and of an end marker alone missing, and hands on only its first warning.
bool JpegUnitWhole(TIFF* tif, TTiffMemory& m) {
    if (tif == nullptr || m.Target == nullptr || m.LastReadSize < 4 || m.LastReadSize > uint64_t(GetLoadPixelLimit()))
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
        tables[0] == 0xFF && tables[1] == 0xD8 && tables[count - 2] == 0xFF && tables[count - 1] == JPEG_EOI) {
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
            damage();
            return;
        case TJpegWarningKind::Stray: {
            const auto count = unsigned(params[0]), marker = unsigned(params[1]);
            // Only the end marker of a strip or tile comes after all its image data; before any other
            // marker (a restart marker, a later scan's segments) the bytes stand inside it.
            const bool beforeEnd = marker == JPEG_EOI;
            const bool padding = beforeEnd && JpegStrayIsPaddingInStream(m, marker, count);
            if (JpegStrayIsDamage(beforeEnd, count, padding)) damage();
            return;
        }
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

// After a call into libtiff: the exception a callback kept is raised now, and a page whose size and data
// disagree is refused.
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

// Whether libtiff reported an error or a decoder's damage warning since it was made: the pixels read in
// between are not all the file's own.
class TDamageWatch {
public:
    explicit TDamageWatch(const TTiffMemory& memory)
        : FMemory(memory), FErrors(memory.Errors), FWarnings(memory.DamageWarnings) {}
    bool Hit() const { return FMemory.Errors != FErrors || FMemory.DamageWarnings != FWarnings; }

private:
    const TTiffMemory& FMemory;
    uint32_t FErrors, FWarnings;
};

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

// What libtiff said of a page's tags when it was opened: kept over opening it again.
struct TSavedNotes {
    explicit TSavedNotes(const TTiffMemory& m)
        : ColorMapDropped(m.ColorMapDropped), TagDropped(m.TagDropped), SamplesMismatch(m.SamplesMismatch),
          CountsGuessed(m.CountsGuessed) {}
    void Restore(TTiffMemory& m) const {
        m.ColorMapDropped = ColorMapDropped;
        m.TagDropped = TagDropped;
        m.SamplesMismatch = SamplesMismatch;
        m.CountsGuessed = CountsGuessed;
    }
    bool ColorMapDropped;
    std::string TagDropped;
    bool SamplesMismatch;
    std::string CountsGuessed;
};

struct TTiffCloser {
    void operator()(TIFF* tif) const { Tiff().Close(tif); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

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

struct TRGBAImageEnd {
    TIFFRGBAImage* Image;
    ~TRGBAImageEnd() { Tiff().RGBAImageEnd(Image); }
};

// A page whose samples we read ourselves, at full precision: RGB or CMYK of unsigned 8- or 16-bit
// integers, with or without an alpha sample, grey with an alpha sample, 16-bit grey, and tiled grey or
// palette pages of any depth up to 16 bits, in strips or tiles, contiguous or plane by plane, in one of the
// four unrotated orientations. libtiff's RGBA reader hands back colours premultiplied by alpha at 8 bits,
// which loses colour where alpha is low, refuses 16-bit CMYK, drops the alpha of 16-bit grey, misplaces
// the samples of 16-bit grey in a partial tile, and cannot read an uncompressed tile smaller than its own
// read buffer from a stream.
struct TSampleLayout {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint16_t Bits = 8;
    uint16_t Samples = 3;
    uint16_t Colors = 3;
    bool Cmyk = false;
    // One grey sample (0 black, or 0 white), with or without an alpha sample after it.
    bool Grey = false;
    bool WhiteIsZero = false;
    // One sample, an index into the colour table (Red, Green, Blue; 8-bit values where EightBitTable).
    bool Palette = false;
    const uint16_t* Red = nullptr;
    const uint16_t* Green = nullptr;
    const uint16_t* Blue = nullptr;
    bool EightBitTable = false;
    bool Separate = false;
    uint16_t Orientation = ORIENTATION_TOPLEFT;
    // 0 none, else the extra sample's kind (EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA).
    uint16_t Alpha = 0;
};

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
    if (format != SAMPLEFORMAT_UINT || compression == COMPRESSION_OJPEG || l.Orientation < ORIENTATION_TOPLEFT ||
        l.Orientation > ORIENTATION_LEFTBOT || l.Samples > 8 || l.Samples == 0)
        return false;
    const bool greyPage = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool alphaFirst = extraCount >= 1 && extra != nullptr &&
                            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    // One sample of any depth up to 16 bits (grey or an index): a tiled page, or 16-bit grey in strips.
    // 8-bit grey and the palette pages of strips that no own-depth route takes go the general way.
    const bool oneSample = l.Samples == 1 && (l.Bits == 1 || l.Bits == 2 || l.Bits == 4 || l.Bits == 8 || l.Bits == 16) &&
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
    if (alphaFirst)
        l.Alpha = extra[0];
    // A fourth RGB sample that nothing describes is taken as associated alpha, as libtiff does.
    else if (extraCount == 0 && !l.Cmyk && l.Samples >= 4)
        l.Alpha = EXTRASAMPLE_ASSOCALPHA;
    if (l.Alpha != 0 && l.Samples < l.Colors + 1) l.Alpha = 0;
    l.Separate = planar == PLANARCONFIG_SEPARATE && l.Samples > 1;
    return true;
}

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

// The rows of a page that were not read whole, counted from the top as the picture is shown.
struct TLostRows {
    uint32_t First = UINT32_MAX;
    uint32_t Last = 0;
    // Units (strips, tiles, bands, rows) read whole, and those that were not.
    uint64_t Good = 0;
    uint64_t Bad = 0;

    // Rows first to last (inclusive) of the page as the file stores them; flipped pages show them turned.
    void Add(uint32_t first, uint32_t last, uint32_t height, bool flipped) {
        if (flipped) std::tie(first, last) = std::pair(height - 1 - last, height - 1 - first);
        First = std::min(First, first);
        Last = std::max(Last, last);
        ++Bad;
    }
    // Rows first to last as libtiff read them. Rows it read whole wait for the page's Deflate check, if
    // any (Settle).
    void Read(const TTiffMemory& m, bool whole, uint32_t first, uint32_t last, uint32_t height,
              bool flipped) {
        if (!whole)
            Add(first, last, height, flipped);
        else if (m.Deflate)
            Pending.push_back({first, last, height, flipped});
        else
            ++Good;
    }
    // Once the page is read: the rows libtiff read whole whose Deflate data fail the check are lost too.
    void Settle(TTiffMemory& m) {
        m.FinishDeflateCheck();
        for (const TPending& p : Pending) {
            if (m.ChecksumFailedIn(p.First, p.Last))
                Add(p.First, p.Last, p.Height, p.Flipped);
            else
                ++Good;
        }
        Pending.clear();
    }
    std::string Text(uint32_t height) const {
        if (Bad == 0) return {};
        // Nothing of the picture came through: no picture, libtiff's reason instead.
        if (Good == 0) RaiseCannotLoad();
        return RowsLostText(int32_t(First), int32_t(Last), int32_t(height));
    }

private:
    struct TPending {
        uint32_t First, Last, Height;
        bool Flipped;
    };
    std::vector<TPending> Pending;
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

// Whether ReadSamples decodes the page's strips a line at a time: large strips of one plane (a whole
// compressed picture in one strip), so that no strip-sized buffer stands beside the picture.
bool ReadsLineByLine(TIFF* tif, const TSampleLayout& l) {
    uint32_t rows = 0;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    rows = std::clamp<uint32_t>(rows, 1, std::max<uint32_t>(l.Height, 1));
    return !Tiff().IsTiled(tif) && !l.Separate && rows > 1 && Tiff().StripSize(tif) > (tmsize_t(16) << 20) &&
           Tiff().ScanlineSize(tif) > 0;
}

// Whether ReadSamples inflates the page's Deflate strips or tiles itself (InflateUnit), in one pass that
// reaches their checksum, where libtiff would stop short of it: when nothing but inflating stands between
// the data and the samples (no predictor), and the strips are read whole. Other Deflate pages are decoded
// by libtiff and checked beside it (CheckDeflateUnits).
bool InflatesItself(TIFF* tif, const TTiffMemory& memory, const TSampleLayout& l) {
    uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if ((compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) ||
        memory.Target == nullptr || !TiffDeflateCheck())
        return false;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    return predictor == PREDICTOR_NONE && !ReadsLineByLine(tif, l);
}

// Whether the file stores its numbers in the other byte order than this machine's (libtiff hands 16-bit
// samples over in the machine's order).
bool OtherByteOrder(TTiffMemory& m) {
    char order[2] = {};
    if (m.ReadAt(0, order, 2) != 2) return false;
    return (order[0] == 'M') != (std::endian::native == std::endian::big);
}

// Whether the page stores the bits of each byte from the low one up: libtiff turns them round before it
// inflates the data.
bool StoredLowBitFirst(TIFF* tif) {
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    return fillOrder == FILLORDER_LSB2MSB;
}

enum class TInflated {
    Whole,  // the data are one whole zlib stream whose checksum holds, and give the unit's bytes
    Failed, // the data fail their checksum or never end
    Unsure, // anything else (data out of the file, too few bytes): libtiff reads the unit and says so
};

struct TDecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using TDecompressor = std::unique_ptr<libdeflate_decompressor, TDecompressorFree>;

// Strip or tile index inflated here to the end of its data, where the checksum is, into buffer as
// libtiff's ReadUnit would give it: expected bytes, zeros after them (16-bit samples swapped when swap;
// the compressed bytes' bits turned round first when reverseBits, as libtiff does). Data that would give
// more than buffer holds cannot be told further: libtiff reads them. in is scratch for the compressed
// bytes.
TInflated InflateUnit(TIFF* tif, TTiffMemory& m, libdeflate_decompressor* inflater, uint32_t index,
                      std::vector<uint8_t>& buffer, uint64_t expected, bool swap, bool reverseBits,
                      std::vector<uint8_t>& in) {
    if (inflater == nullptr || index >= Tiff().NumberOfStrips(tif) || expected > buffer.size())
        return TInflated::Unsure;
    const uint64_t offset = Tiff().GetStrileOffset(tif, index), size = Tiff().GetStrileByteCount(tif, index);
    if (size == 0 || offset >= m.Size() || size > m.Size() - offset || size > uint64_t(GetLoadPixelLimit()))
        return TInflated::Unsure;
    in.resize(size_t(size));
    if (m.ReadAt(offset, in.data(), int64_t(size)) != int64_t(size)) return TInflated::Unsure;
    if (reverseBits) ReverseBitsOfBytes(in.data(), in.size());
    size_t used = 0, made = 0;
    switch (libdeflate_zlib_decompress_ex(inflater, in.data(), in.size(), buffer.data(), buffer.size(), &used,
                                          &made)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_BAD_DATA:
        // Damaged, cut short, or a checksum that does not hold.
        return TInflated::Failed;
    default:
        return TInflated::Unsure;
    }
    // Fewer bytes than the unit holds: libtiff names that.
    if (made < expected) return TInflated::Unsure;
    std::memset(buffer.data() + expected, 0, buffer.size() - size_t(expected));
    if (swap)
        for (size_t i = 0; i + 1 < size_t(expected); i += 2)
            std::swap(buffer[i], buffer[i + 1]);
    return TInflated::Whole;
}

// Reads the page into the surface; the rows it could not read whole go into lost.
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
                // The strip cannot go on from here: the rows after it are lost (left as they were made, black).
                lost.Add(y, l.Height - 1, l.Height, flipY);
                return;
            }
            lost.Read(memory, !watch.Hit(), y, y, l.Height, flipY);
            setBase(0);
            writer.Rows(y, 1, 0, l.Width, base, rowBytes, perPixel);
        }
        return;
    }
    if (size <= 0 || size > GetLoadPixelLimit() ||
        uint64_t(size) < uint64_t(rowBytes) * rows)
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

// Starts the check of the Deflate data of every strip or tile of the page to its end (libtiff does not
// reach it) in memory.Deflate: on worker threads while libtiff decodes, its verdicts taken once the page
// is read (TLostRows::Settle).
void CheckDeflateUnits(TIFF* tif, TTiffMemory& memory, uint32_t width, uint32_t height) {
    memory.Deflate.reset();
    uint16_t compression = COMPRESSION_NONE;
    Tiff().GetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if ((compression != COMPRESSION_ADOBE_DEFLATE && compression != COMPRESSION_DEFLATE) ||
        memory.Target == nullptr || height == 0 || width == 0 || !TiffDeflateCheck())
        return;
    const bool tiled = Tiff().IsTiled(tif) != 0;
    uint32_t unitWidth = width, unitRows = 0;
    if (tiled) {
        Tiff().GetField(tif, TIFFTAG_TILEWIDTH, &unitWidth);
        Tiff().GetField(tif, TIFFTAG_TILELENGTH, &unitRows);
    } else {
        Tiff().GetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unitRows);
    }
    if (unitWidth == 0 || unitRows == 0) return;
    unitRows = std::min(unitRows, height);
    const uint64_t across = tiled ? (uint64_t(width) + unitWidth - 1) / unitWidth : 1;
    const uint64_t bands = (uint64_t(height) + unitRows - 1) / unitRows;
    const uint64_t perPlane = across * bands;
    const tmsize_t unitSize = tiled ? Tiff().TileSize(tif) : Tiff().StripSize(tif);
    if (unitSize <= 0) return;
    const uint32_t count = Tiff().NumberOfStrips(tif);
    std::vector<TDeflateCheck::TUnit> units;
    units.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = Tiff().GetStrileOffset(tif, i), size = Tiff().GetStrileByteCount(tif, i);
        // Data out of the file, or none, libtiff names itself when it reads them.
        if (size == 0 || offset >= memory.Size() || size > memory.Size() - offset) continue;
        units.push_back({offset, size, uint32_t((i % perPlane) / across)});
    }
    // Workers beside the calling thread, which is busy with libtiff's decoding meanwhile (a page of one
    // strip gets one).
    const int32_t threads = RasterThreadsFor(int32_t(height), int64_t(width) * height) - 1;
    auto readAt = [&memory](uint64_t offset, void* buffer, int64_t count) {
        return memory.ReadAt(offset, buffer, count);
    };
    memory.DeflateBandRows = unitRows;
    memory.Deflate = std::make_unique<TDeflateCheck>(readAt, std::move(units), uint32_t(bands),
                                                     uint64_t(unitSize), StoredLowBitFirst(tif), threads);
}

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
            const uint32_t next = uint32_t(std::min<uint64_t>(height, (uint64_t(y) / stripRows + 1) * stripRows));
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
