#include "platform/JpegCoder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

namespace vell {

bool JpegResyncKeepsPixels(int marker, int desired) {
    if (marker < JPEG_RST0 || marker > JPEG_RST0 + 7) return false;
    const int step = (marker - JPEG_RST0 - desired + 8) & 7;
    // libjpeg's own choice (jpeg_resync_to_restart): one of the next two is left for later, so an empty
    // interval is decoded in its place; one of the two before is passed over with the data after it.
    return step != 1 && step != 2 && step != 6 && step != 7;
}

TJpegWarningKind JpegWarningKind(int code, const int params[2]) {
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    if (code == JWRN_ARITH_BAD_CODE) return TJpegWarningKind::Damage;
#endif
    switch (code) {
    case JWRN_JPEG_EOF:
        return TJpegWarningKind::DataEnd;
    case JWRN_MUST_RESYNC:
        return JpegResyncKeepsPixels(params[0], params[1]) ? TJpegWarningKind::Harmless
                                                           : TJpegWarningKind::Damage;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
        return TJpegWarningKind::Damage;
    case JWRN_EXTRANEOUS_DATA:
        return TJpegWarningKind::Stray;
    default:
        return TJpegWarningKind::Harmless;
    }
}

namespace {

// The scans of a file as its marker segments lay them out (libjpeg does not say which components its
// scans held, nor where the last one's data end).
struct TScanWalk {
    bool Arithmetic = false;
    // The frame's size and components.
    int64_t Blocks = 0;
    int FrameComponents = 0;
    uint8_t FrameIds[4] = {};
    // Components that some scan held.
    bool Scanned[256] = {};
    // Where the last scan's data end: the first fill byte of the marker after them (or the end of the
    // data), the marker (0 at the end of the data), and where that scan's data begin.
    int64_t LastScanEnd = -1;
    unsigned EndMarker = 0;
    int64_t LastScanStart = -1;
};

// Walks the segments from the start marker to the end marker or the end of the data. wholeFile: else it
// stops at the first scan of a file that is not arithmetic-coded (all that is wanted of it then).
TScanWalk WalkScans(const uint8_t* data, int64_t size, bool wholeFile) {
    TScanWalk walk;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return walk;
    int64_t p = 2;
    while (p + 1 < size) {
        // Bytes between segments are skipped as libjpeg skips them; fill bytes before a marker too.
        if (data[p] != 0xFF || data[p + 1] == 0xFF || data[p + 1] == 0x00) {
            ++p;
            continue;
        }
        const unsigned marker = data[p + 1];
        p += 2;
        if (marker == JPEG_EOI) break;
        if (marker == 0x01 || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7)) continue;
        if (p + 2 > size) break;
        const int64_t length = (int64_t(data[p]) << 8) | data[p + 1];
        if (length < 2 || p + length > size) break;
        const uint8_t* seg = data + p;
        p += length;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 8) {
            walk.Arithmetic = marker >= 0xC9;
            const int64_t height = (int64_t(seg[3]) << 8) | seg[4], width = (int64_t(seg[5]) << 8) | seg[6];
            const int count = seg[7];
            walk.Blocks = (width + 7) / 8 * ((height + 7) / 8) * count;
            walk.FrameComponents = 0;
            for (int i = 0; i < count && i < 4 && 8 + 3 * i < length; ++i)
                walk.FrameIds[walk.FrameComponents++] = seg[8 + 3 * i];
        }
        if (marker != 0xDA) continue;
        if (!wholeFile && !walk.Arithmetic) break;
        const int count = length >= 3 ? seg[2] : 0;
        for (int i = 0; i < count && 3 + 2 * i < length; ++i)
            walk.Scanned[seg[3 + 2 * i]] = true;
        // The scan's entropy-coded data: up to a marker that is neither a stuffed 0xFF nor a restart.
        walk.LastScanStart = p;
        walk.LastScanEnd = size;
        walk.EndMarker = 0;
        while (p < size) {
            const void* ff = std::memchr(data + p, 0xFF, size_t(size - p));
            if (ff == nullptr) {
                p = size;
                break;
            }
            const int64_t at = static_cast<const uint8_t*>(ff) - data;
            int64_t code = at + 1;
            while (code < size && data[code] == 0xFF)
                ++code;
            if (code >= size) {
                walk.LastScanEnd = at;
                p = size;
                break;
            }
            const unsigned next = data[code];
            if (next == 0x00 || (next >= JPEG_RST0 && next <= JPEG_RST0 + 7)) {
                p = code + 1;
                continue;
            }
            walk.LastScanEnd = at;
            walk.EndMarker = next;
            p = at;
            break;
        }
    }
    return walk;
}

} // namespace

namespace {

// Where the frame header's marker is (its 0xFF), -1 when no frame header comes before the first scan.
int64_t FrameHeaderAt(const uint8_t* data, int64_t size) {
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return -1;
    for (int64_t p = 2; p + 4 <= size;) {
        if (data[p] != 0xFF || data[p + 1] == 0xFF) {
            ++p;
            continue;
        }
        const unsigned marker = data[p + 1];
        const int64_t length = (int64_t(data[p + 2]) << 8) | data[p + 3];
        if (marker == JPEG_EOI || marker == 0xDA || length < 2) return -1;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return p;
        p += 2 + length;
    }
    return -1;
}

} // namespace

bool JpegHeightInDnl(const uint8_t* data, int64_t size) {
    const int64_t p = FrameHeaderAt(data, size);
    if (p < 0) return false;
    const int64_t length = (int64_t(data[p + 2]) << 8) | data[p + 3];
    if (!(length >= 8 && p + 9 <= size && data[p + 5] == 0 && data[p + 6] == 0 &&
          (data[p + 7] != 0 || data[p + 8] != 0)))
        return false;
    // A DNL marker (0xFF 0xDC, length 4) somewhere after the frame header: in coded data a 0xFF is
    // always followed by 0x00 or a marker, so the two bytes are the marker itself.
    for (int64_t q = p + 2 + length; q + 4 <= size; ++q)
        if (data[q] == 0xFF && data[q + 1] == 0xDC && data[q + 2] == 0 && data[q + 3] == 4) return true;
    return false;
}

bool JpegIsLossless(const uint8_t* data, int64_t size) {
    const int64_t p = FrameHeaderAt(data, size);
    if (p < 0) return false;
    const unsigned marker = data[p + 1];
    return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
}

int JpegPrecision(const uint8_t* data, int64_t size) {
    const int64_t p = FrameHeaderAt(data, size);
    return p >= 0 && p + 4 < size ? data[p + 4] : -1;
}

namespace {

// Where a pointer of the decoder's source lies in the bytes it decodes; -1 outside them (libjpeg's own
// end marker, put in where the data ran out).
int64_t DecodedOffset(const TJpegError& error, const JOCTET* at) {
    if (error.Decoded == nullptr || at == nullptr) return -1;
    const auto p = reinterpret_cast<uintptr_t>(at), begin = reinterpret_cast<uintptr_t>(error.Decoded);
    if (p < begin || p > begin + uintptr_t(error.DecodedSize)) return -1;
    return int64_t(p - begin);
}

// text against one of libjpeg's printf formats (%d, %u, %x with flags and widths, %s, %%); the first two
// numbers go into params.
bool MatchJpegFormat(const char* format, const char* text, int params[2]) {
    int count = 0;
    const char* f = format;
    const char* t = text;
    while (*f != '\0') {
        if (*f != '%') {
            if (*f++ != *t++) return false;
            continue;
        }
        ++f;
        if (*f == '%') {
            if (*t++ != '%') return false;
            ++f;
            continue;
        }
        while (*f == '-' || *f == '0' || *f == '+' || *f == ' ' || *f == '#' ||
               std::isdigit(uint8_t(*f)) != 0 || *f == 'l')
            ++f;
        const char conversion = *f++;
        if (conversion == 'd' || conversion == 'u' || conversion == 'x' || conversion == 'X') {
            const int base = conversion == 'x' || conversion == 'X' ? 16 : 10;
            char* end = nullptr;
            const long value = std::strtol(t, &end, base);
            if (end == t) return false;
            if (count < 2) params[count] = int(value);
            ++count;
            t = end;
        } else if (conversion == 's') {
            // Up to the format's next literal character, or the rest.
            const char next = *f;
            while (*t != '\0' && *t != next)
                ++t;
        } else {
            return false;
        }
    }
    return *t == '\0';
}

} // namespace

int JpegWarningCode(const char* text, int params[2]) {
    static const jpeg_error_mgr table = [] {
        jpeg_error_mgr m;
        jpeg_std_error(&m);
        return m;
    }();
    params[0] = params[1] = 0;
    if (text == nullptr) return -1;
    std::initializer_list<int> codes = {
        JWRN_EXTRANEOUS_DATA,
        JWRN_JPEG_EOF,
        JWRN_HIT_MARKER,
        JWRN_HUFF_BAD_CODE,
        JWRN_MUST_RESYNC,
        JWRN_BOGUS_PROGRESSION,
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
        JWRN_ARITH_BAD_CODE
#endif
    };
    for (int code : codes) {
        if (code < 0 || code > table.last_jpeg_message) continue;
        const char* format = table.jpeg_message_table[code];
        if (format != nullptr && MatchJpegFormat(format, text, params)) return code;
    }
    return -1;
}

void InitJpegError(TJpegError& error) {
    jpeg_std_error(&error.Base);
    error.DataEndRow = -1;
    error.DamageRow = -1;
    error.DamageText[0] = '\0';
    error.MultiScan = false;
    error.Decoding = false;
    error.DamageRowUnknown = false;
    error.DamageInHeader = false;
    error.Data = nullptr;
    error.DataSize = 0;
    error.Decoded = nullptr;
    error.DecodedSize = 0;
    error.TailAt = -1;
    error.TailMarkerAt = -1;
    error.TailAdded = 0;
    error.TailAllowed = 0;
    error.TailSeen = false;
    error.TailRow = -1;
    error.TailMadeUp = false;
    error.TailOnly = false;
    error.NoEndMarker = false;
    error.TailPast = false;
    error.HeaderCut = false;
    error.ScansMissing = false;
    error.ScansMaybeMissing = false;
    error.ResyncRow = -1;
    // libjpeg is C: nothing may unwind through it (the error exit jumps back to the phase that called in).
    error.Base.error_exit = [](j_common_ptr info) noexcept {
        std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
    };
    error.Base.output_message = [](j_common_ptr) noexcept {};
    error.Base.emit_message = [](j_common_ptr info, int level) noexcept {
        if (level >= 0) return;
        ++info->err->num_warnings;
        auto* self = reinterpret_cast<TJpegError*>(info->err);
        const int code = info->err->msg_code;
        const int64_t row =
            info->is_decompressor ? int64_t(reinterpret_cast<j_decompress_ptr>(info)->output_scanline) : 0;
        const int params[2] = {info->err->msg_parm.i[0], info->err->msg_parm.i[1]};
        const TJpegWarningKind kind = JpegWarningKind(code, params);
        if (kind == TJpegWarningKind::DataEnd && self->DataEndRow < 0) self->DataEndRow = row;
        if (kind == TJpegWarningKind::DataEnd && !self->Decoding) self->HeaderCut = true;
        // A restart marker taken in place of the wanted one: the data after it are decoded as they would
        // be, unless intervals were lost with their markers, which later damage shows.
        if (code == JWRN_MUST_RESYNC && kind == TJpegWarningKind::Harmless && self->ResyncRow < 0)
            self->ResyncRow = row;
        bool damage = kind == TJpegWarningKind::Damage;
        const bool stray = kind == TJpegWarningKind::Stray;
        if (stray) {
            auto count = unsigned(info->err->msg_parm.i[0]);
            // The marker after the zeros put in: what the decoder left of them tells what it took. libjpeg
            // has read up to the fill bytes before the marker (the marker it put in itself where the data
            // ran out lies outside the bytes).
            if (self->TailAdded > 0 && info->is_decompressor) {
                const jpeg_source_mgr* src = reinterpret_cast<j_decompress_ptr>(info)->src;
                int64_t strayEnd = src != nullptr ? DecodedOffset(*self, src->next_input_byte) : -1;
                if (strayEnd < 0 && self->DataEndRow >= 0 && self->Decoded != nullptr)
                    strayEnd = self->TailMarkerAt + self->TailAdded;
                if (strayEnd == self->TailMarkerAt + self->TailAdded) {
                    self->TailSeen = true;
                    const auto zeros = uint64_t(self->TailMarkerAt - self->TailAt) + self->TailAdded;
                    if (count < zeros) {
                        self->TailMadeUp = zeros - count > self->TailAllowed;
                        self->TailPast = self->NoEndMarker && count < self->TailAdded;
                    }
                    // What is left of the file's own bytes is stray in the file as well.
                    count = count > self->TailAdded ? count - self->TailAdded : 0;
                    info->err->msg_parm.i[0] = int(count);
                }
            }
            damage = count > 0;
        }
        if (damage && self->DamageRow < 0) {
            self->DamageRow = stray ? 0 : self->ResyncRow >= 0 ? std::min(self->ResyncRow, row) : row;
            self->DamageRowUnknown = stray;
            self->DamageInHeader = stray && !self->Decoding;
            info->err->format_message(info, self->DamageText);
        }
    };
}

namespace {

// The bytes in memory, handed to the decoder a buffer of ChunkBytes at a time, as libjpeg's own file
// source reads a file. Given all at once, libjpeg-turbo decodes nearly all Huffman data by its faster
// route, which reads a code longer than any the table has as a zero without a word where the slower
// route, taken whenever less than a few blocks' worth is buffered, warns of a bad code: damage that the
// library's own tools name (in files of four components above all, whose larger units take the slower
// route more often there) would pass unseen. Read as those tools read it, a file is decoded, and its
// damage found, as they find it, in every colour space; the pixels of a whole file are the same.
struct TChunkSource {
    jpeg_source_mgr Base;
    const JOCTET* End;
    // Where the chunk handed out last ends.
    const JOCTET* ChunkEnd;
    bool Ended;
    static constexpr size_t ChunkBytes = 4096;
};

void InitChunkSource(j_decompress_ptr) {}

boolean FillChunkSource(j_decompress_ptr info) {
    // libjpeg reads through copies of the position: the next chunk starts where the last one ended.
    auto* src = reinterpret_cast<TChunkSource*>(info->src);
    if (!src->Ended && src->ChunkEnd < src->End) {
        const size_t bytes = std::min<size_t>(TChunkSource::ChunkBytes, size_t(src->End - src->ChunkEnd));
        src->Base.next_input_byte = src->ChunkEnd;
        src->Base.bytes_in_buffer = bytes;
        src->ChunkEnd += bytes;
        return TRUE;
    }
    // The data ended: an end marker in their place, as libjpeg's own memory source puts in.
    static const JOCTET endMarker[2] = {0xFF, JPEG_EOI};
    WARNMS(info, JWRN_JPEG_EOF);
    src->Ended = true;
    src->Base.next_input_byte = endMarker;
    src->Base.bytes_in_buffer = 2;
    return TRUE;
}

void SkipChunkSource(j_decompress_ptr info, long count) {
    jpeg_source_mgr* src = info->src;
    if (count <= 0) return;
    while (count > long(src->bytes_in_buffer)) {
        count -= long(src->bytes_in_buffer);
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        src->fill_input_buffer(info);
    }
    src->next_input_byte += size_t(count);
    src->bytes_in_buffer -= size_t(count);
}

void TermChunkSource(j_decompress_ptr) {}

void ChunkSource(j_decompress_ptr info, const uint8_t* data, int64_t size) {
    auto* src = static_cast<TChunkSource*>((*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info),
                                                                     JPOOL_PERMANENT, sizeof(TChunkSource)));
    src->Base.init_source = InitChunkSource;
    src->Base.fill_input_buffer = FillChunkSource;
    src->Base.skip_input_data = SkipChunkSource;
    src->Base.resync_to_restart = jpeg_resync_to_restart;
    src->Base.term_source = TermChunkSource;
    src->Base.next_input_byte = nullptr;
    src->Base.bytes_in_buffer = 0;
    src->End = data + std::max<int64_t>(size, 0);
    src->ChunkEnd = data;
    src->Ended = false;
    info->src = &src->Base;
}

} // namespace

bool DecodeHeader(TDecodeJob& job, const uint8_t* data, int64_t size, int32_t scaleDenom) {
    if (setjmp(job.Error.Jump)) return false;
    jpeg_create_decompress(&job.Info);
    job.Error.Data = job.Error.Decoded = data;
    job.Error.DataSize = job.Error.DecodedSize = size;
    const TScanWalk walk = WalkScans(data, size, false);
    if (walk.Arithmetic && walk.LastScanEnd >= 0 && (walk.EndMarker == JPEG_EOI || walk.EndMarker == 0)) {
        // A whole scan ends with at most a few dozen zero bytes, a few more in a large picture whose end
        // is one flat colour; one cut short takes as many as its missing data would have been.
        job.Error.TailAllowed = unsigned(std::min<int64_t>(48 + walk.Blocks / 65536, 1 << 20));
        job.Error.TailAdded = job.Error.TailAllowed + 1;
        job.Error.TailMarkerAt = walk.LastScanEnd;
        job.Error.TailAt = walk.LastScanEnd;
        while (job.Error.TailAt > walk.LastScanStart && data[job.Error.TailAt - 1] == 0x00)
            --job.Error.TailAt;
        job.Error.TailOnly = walk.EndMarker == 0 && job.Error.TailAt <= walk.LastScanStart;
        job.Error.NoEndMarker = walk.EndMarker == 0;
        job.Padded.reserve(size_t(size) + job.Error.TailAdded);
        job.Padded.assign(data, data + walk.LastScanEnd);
        job.Padded.resize(job.Padded.size() + job.Error.TailAdded, 0);
        job.Padded.insert(job.Padded.end(), data + walk.LastScanEnd, data + size);
        job.Error.Decoded = job.Padded.data();
        job.Error.DecodedSize = int64_t(job.Padded.size());
    }
    ChunkSource(&job.Info, job.Error.Decoded, job.Error.DecodedSize);
    jpeg_read_header(&job.Info, TRUE);
    const J_COLOR_SPACE space = job.Info.jpeg_color_space;
    job.Info.out_color_space = space == JCS_CMYK || space == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGR;
    if (scaleDenom == 2 || scaleDenom == 4 || scaleDenom == 8) {
        job.Info.scale_num = 1;
        job.Info.scale_denom = static_cast<unsigned int>(scaleDenom);
    }
    jpeg_calc_output_dimensions(&job.Info);
    return true;
}

int32_t JpegScaleDenom(int64_t width, int64_t height, int64_t wantWidth, int64_t wantHeight) {
    // libjpeg rounds a scaled side up.
    for (int32_t denom : {8, 4, 2})
        if ((width + denom - 1) / denom >= wantWidth && (height + denom - 1) / denom >= wantHeight)
            return denom;
    return 1;
}

namespace {

// Whether every scan of a file that lacks its end marker ends whole: with the marker put after its data,
// the decoder reads every scan to its end without a warning of missing or damaged data.
bool ScansEndWhole(const uint8_t* data, int64_t size) {
    std::vector<uint8_t> ended(data, data + size);
    ended.push_back(0xFF);
    ended.push_back(JPEG_EOI);
    TDecodeJob job;
    if (!DecodeHeader(job, ended.data(), int64_t(ended.size()))) return false;
    if (setjmp(job.Error.Jump)) return false;
    job.Error.Decoding = true;
    jpeg_read_coefficients(&job.Info);
    return job.Error.DataEndRow < 0 && job.Error.DamageRow < 0;
}

} // namespace

bool DecodeRows(TDecodeJob& job, uint8_t* top, int64_t nextLine, uint8_t* cmyk) {
    if (setjmp(job.Error.Jump)) return false;
    job.Error.MultiScan = jpeg_has_multiple_scans(&job.Info) != 0;
    job.Error.Decoding = true;
    jpeg_start_decompress(&job.Info);
    const JDIMENSION width = job.Info.output_width;
    // Adobe writes CMYK inverted.
    const bool inverted = job.Info.saw_Adobe_marker;
#if JPEG_LIB_VERSION >= 70
    const int64_t iMcuRows = int64_t(job.Info.max_v_samp_factor) * job.Info.min_DCT_v_scaled_size;
#else
    const int64_t iMcuRows = int64_t(job.Info.max_v_samp_factor) * job.Info.min_DCT_scaled_size;
#endif
    TJpegError& e = job.Error;
    while (job.Info.output_scanline < job.Info.output_height) {
        uint8_t* row = top + int64_t(job.Info.output_scanline) * nextLine;
        JSAMPROW rows[1] = {cmyk != nullptr ? cmyk : row};
        const JDIMENSION decodedBefore = job.Info.input_iMCU_row;
        const bool read = jpeg_read_scanlines(&job.Info, rows, 1) == 1;
        // The first rows decoded once the decoder had read into the zeros put in after the data.
        if (e.TailAdded > 0 && e.TailRow < 0) {
            const int64_t at = DecodedOffset(e, job.Info.src->next_input_byte);
            // Smoothed chroma blends the row before an iMCU row with it.
            if (at > e.TailAt || (at < 0 && e.DataEndRow >= 0))
                e.TailRow =
                    std::clamp<int64_t>(int64_t(decodedBefore) * iMcuRows - 1, 0, job.Info.output_height - 1);
        }
        if (!read) break;
        if (cmyk == nullptr) continue;
        for (JDIMENSION x = 0; x < width; ++x) {
            unsigned c = cmyk[x * 4], m = cmyk[x * 4 + 1], y = cmyk[x * 4 + 2], k = cmyk[x * 4 + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            row[x * 3] = static_cast<uint8_t>(y * k / 255);
            row[x * 3 + 1] = static_cast<uint8_t>(m * k / 255);
            row[x * 3 + 2] = static_cast<uint8_t>(c * k / 255);
        }
    }
    // Every component must be in some scan. A progressive file may leave coefficient bits unsent (a scan
    // script that stops at a coarser step, or sends no AC of a component): whole with its end marker.
    // Without it, data that ran out inside a scan are a cut; after a whole scan, later scans may be
    // missing (a file cut between scans reads just like one whose script stops there). An arithmetic
    // decoder goes on from zeros where data are missing without a word, so there data that ran out with
    // bits unsent stay a cut. With every bit sent only the marker is lost: whole.
    if (job.Info.progressive_mode && job.Info.coef_bits != nullptr) {
        bool unsent = false;
        for (int c = 0; c < job.Info.num_components; ++c) {
            if (job.Info.coef_bits[c][0] < 0) e.ScansMissing = true;
            for (int k = 0; k < DCTSIZE2; ++k)
                if (job.Info.coef_bits[c][k] != 0) unsent = true;
        }
        if (unsent && e.DataEndRow >= 0 && !e.ScansMissing) {
            if (job.Info.arith_code || !ScansEndWhole(e.Data, e.DataSize))
                e.ScansMissing = true;
            else
                e.ScansMaybeMissing = true;
        }
    } else if (e.MultiScan) {
        const TScanWalk walk = WalkScans(e.Data, e.DataSize, true);
        for (int c = 0; c < walk.FrameComponents; ++c)
            if (!walk.Scanned[walk.FrameIds[c]]) e.ScansMissing = true;
    }
    jpeg_finish_decompress(&job.Info);
    // The decoder took every zero put in and went on to the marker.
    if (e.TailAdded > 0 && (!e.TailSeen || e.TailOnly)) e.TailMadeUp = true;
    return true;
}

bool EncodeRows(TEncodeJob& job, const uint8_t* top, int64_t nextLine, int32_t width, int32_t height,
                int32_t quality, bool progressive) {
    if (setjmp(job.Error.Jump)) return false;
    jpeg_create_compress(&job.Info);
    jpeg_mem_dest(&job.Info, &job.Buffer, &job.Size);
    job.Info.image_width = static_cast<JDIMENSION>(width);
    job.Info.image_height = static_cast<JDIMENSION>(height);
    job.Info.input_components = 3;
    job.Info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&job.Info);
    jpeg_set_quality(&job.Info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&job.Info);
    jpeg_start_compress(&job.Info, TRUE);
    while (job.Info.next_scanline < job.Info.image_height) {
        JSAMPROW rows[1] = {const_cast<uint8_t*>(top + int64_t(job.Info.next_scanline) * nextLine)};
        jpeg_write_scanlines(&job.Info, rows, 1);
    }
    jpeg_finish_compress(&job.Info);
    return true;
}

} // namespace vell
