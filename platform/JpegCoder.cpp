#include "platform/JpegCoder.h"

#include <cctype>
#include <cstdlib>
#include <initializer_list>

namespace vell {

TJpegWarningKind JpegWarningKind(int code) {
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    if (code == JWRN_ARITH_BAD_CODE) return TJpegWarningKind::Damage;
#endif
    switch (code) {
    case JWRN_JPEG_EOF:
        return TJpegWarningKind::DataEnd;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
        return TJpegWarningKind::Damage;
    case JWRN_EXTRANEOUS_DATA:
        return TJpegWarningKind::Stray;
    default:
        return TJpegWarningKind::Harmless;
    }
}

bool JpegStrayIsDamage(bool afterScan, unsigned count, bool padding) {
    if (count == 0) return false;
    if (!afterScan) return true;
    return !padding && count > JpegStrayBytesAllowed;
}

bool JpegStrayIsPadding(const uint8_t* begin, const uint8_t* strayEnd, unsigned count) {
    if (begin == nullptr || strayEnd == nullptr || count == 0 || strayEnd - begin < int64_t(count))
        return false;
    const uint8_t* first = strayEnd - count;
    if (*first != 0x00 && *first != 0xFF) return false;
    for (const uint8_t* p = first; p < strayEnd; ++p)
        if (*p != *first) return false;
    return true;
}

namespace {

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
        const TJpegWarningKind kind = JpegWarningKind(code);
        if (kind == TJpegWarningKind::DataEnd && self->DataEndRow < 0) self->DataEndRow = row;
        bool damage = kind == TJpegWarningKind::Damage;
        const bool stray = kind == TJpegWarningKind::Stray;
        if (stray) {
            // libjpeg has read up to the fill bytes before the marker: the stray bytes end there.
            const uint8_t* strayEnd = nullptr;
            if (info->is_decompressor) {
                const jpeg_source_mgr* src = reinterpret_cast<j_decompress_ptr>(info)->src;
                if (src != nullptr && self->Data != nullptr && src->next_input_byte >= self->Data &&
                    src->next_input_byte <= self->Data + self->DataSize)
                    strayEnd = src->next_input_byte;
            }
            const auto count = unsigned(info->err->msg_parm.i[0]);
            damage =
                JpegStrayIsDamage(self->Decoding, count, JpegStrayIsPadding(self->Data, strayEnd, count));
        }
        if (damage && self->DamageRow < 0) {
            self->DamageRow = stray ? 0 : row;
            self->DamageRowUnknown = stray;
            self->DamageInHeader = stray && !self->Decoding;
            info->err->format_message(info, self->DamageText);
        }
    };
}

bool DecodeHeader(TDecodeJob& job, const uint8_t* data, int64_t size, int32_t scaleDenom) {
    if (setjmp(job.Error.Jump)) return false;
    jpeg_create_decompress(&job.Info);
    jpeg_mem_src(&job.Info, data, static_cast<unsigned long>(size));
    job.Error.Data = data;
    job.Error.DataSize = size;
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

bool DecodeRows(TDecodeJob& job, uint8_t* top, int64_t nextLine, uint8_t* cmyk) {
    if (setjmp(job.Error.Jump)) return false;
    job.Error.MultiScan = jpeg_has_multiple_scans(&job.Info) != 0;
    job.Error.Decoding = true;
    jpeg_start_decompress(&job.Info);
    const JDIMENSION width = job.Info.output_width;
    // Adobe writes CMYK inverted.
    const bool inverted = job.Info.saw_Adobe_marker;
    while (job.Info.output_scanline < job.Info.output_height) {
        uint8_t* row = top + int64_t(job.Info.output_scanline) * nextLine;
        JSAMPROW rows[1] = {cmyk != nullptr ? cmyk : row};
        if (jpeg_read_scanlines(&job.Info, rows, 1) != 1) break;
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
    jpeg_finish_decompress(&job.Info);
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
