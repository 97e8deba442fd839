#pragma once
// libjpeg in memory for the codecs: its error exit, which would end the process, jumps back to the phase
// that called in (setjmp(error.Jump) there; those phases hold no C++ objects, so the jump skips no
// destructor), warnings stay quiet, and the decode and encode phases run on rows at any stride.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h, whose configuration says which codes exist.
#include <jerror.h>

namespace vell {

struct TJpegError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    // The row a decode had reached when the data ended early (libjpeg then makes up the rest and only
    // warns); -1 while it has not.
    int64_t DataEndRow;
    // The row a decode had reached when libjpeg first warned that the data is corrupt (a bad code, a
    // segment that ends early, a lost restart marker): it goes on with zeros in place of what it could
    // not decode, so pixels from there on are lost or wrong. -1 while it has not. A multi-scan file
    // reads all its data before its first row, so there it stays at 0. DamageText is libjpeg's words.
    int64_t DamageRow;
    char DamageText[JMSG_LENGTH_MAX];
    // The file spreads its data over several scans (progressive, or sequential one component at a time):
    // set by DecodeRows.
    bool MultiScan;
    // Past the header: set by DecodeRows before it decodes.
    bool Decoding;
    // The damage was found at a scan's end, so the row where it starts is not known.
    bool DamageRowUnknown;
};

// The warnings of libjpeg that mean pixels are lost or wrong. Others (a version number it does not know,
// a bad colour profile) leave the picture whole.
inline bool IsJpegDamageWarning(int code) {
#if JPEG_LIB_VERSION >= 70 || defined(D_ARITH_CODING_SUPPORTED)
    if (code == JWRN_ARITH_BAD_CODE) return true;
#endif
    return code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_MUST_RESYNC ||
           code == JWRN_BOGUS_PROGRESSION;
}

// Stray bytes before a marker: a few, wherever they are, are what many cameras and phones write in whole
// pictures; more than that after a scan's data are data the decoder never needed, so it went out of step
// with the file (the bytes were damaged) and what it decoded is not the picture.
constexpr unsigned JpegStrayBytesAllowed = 16;

inline void InitJpegError(TJpegError& error) {
    jpeg_std_error(&error.Base);
    error.DataEndRow = -1;
    error.DamageRow = -1;
    error.DamageText[0] = '\0';
    error.MultiScan = false;
    error.Decoding = false;
    error.DamageRowUnknown = false;
    error.Base.error_exit = [](j_common_ptr info) {
        std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
    };
    error.Base.output_message = [](j_common_ptr) {};
    error.Base.emit_message = [](j_common_ptr info, int level) {
        if (level >= 0) return;
        ++info->err->num_warnings;
        auto* self = reinterpret_cast<TJpegError*>(info->err);
        const int64_t row =
            info->is_decompressor ? int64_t(reinterpret_cast<j_decompress_ptr>(info)->output_scanline) : 0;
        if (info->err->msg_code == JWRN_JPEG_EOF && self->DataEndRow < 0) self->DataEndRow = row;
        const int code = info->err->msg_code;
        const bool stray = code == JWRN_EXTRANEOUS_DATA && self->Decoding &&
                           unsigned(info->err->msg_parm.i[0]) > JpegStrayBytesAllowed;
        if ((IsJpegDamageWarning(code) || stray) && self->DamageRow < 0) {
            self->DamageRow = stray ? 0 : row;
            self->DamageRowUnknown = stray;
            info->err->format_message(info, self->DamageText);
        }
    };
}

// One decode: set up with the quiet error handler, and released when it goes out of scope (also
// after an error or before the header was read).
struct TDecodeJob {
    jpeg_decompress_struct Info;
    TJpegError Error;

    TDecodeJob() {
        std::memset(&Info, 0, sizeof(Info));
        std::memset(&Error, 0, sizeof(Error));
        InitJpegError(Error);
        Info.err = &Error.Base;
    }
    ~TDecodeJob() { jpeg_destroy_decompress(&Info); }
    TDecodeJob(const TDecodeJob&) = delete;
    TDecodeJob& operator=(const TDecodeJob&) = delete;
};

// After DecodeRows: true when libjpeg made up or zeroed pixels (corrupt data, or data that ends before
// the last row; a sequential file that lacks only its end marker is whole).
inline bool JpegPixelsLost(const TDecodeJob& job) {
    const int64_t end = job.Error.DataEndRow;
    return job.Error.DamageRow >= 0 ||
           (end >= 0 && (job.Error.MultiScan || end < int64_t(job.Info.output_height)));
}

// Reads the header; CMYK and YCCK files come out as CMYK, everything else as BGR. False on an error.
// scaleDenom 2, 4 or 8 has libjpeg decode at that fraction of the size (output_width and output_height
// tell the result), far faster than a whole decode when only a small picture is wanted.
bool DecodeHeader(TDecodeJob& job, const uint8_t* data, int64_t size, int32_t scaleDenom = 1);
// The largest of 1, 2, 4 and 8 that still decodes width x height to at least wantWidth x wantHeight.
int32_t JpegScaleDenom(int64_t width, int64_t height, int64_t wantWidth, int64_t wantHeight);
// Rows from top (the first row) on, nextLine bytes apart (negative for bottom-up). cmyk: a row buffer
// of 4 x width bytes when the output is CMYK, else nullptr. False on an error.
bool DecodeRows(TDecodeJob& job, uint8_t* top, int64_t nextLine, uint8_t* cmyk);

struct TEncodeJob {
    jpeg_compress_struct Info;
    TJpegError Error;
    unsigned char* Buffer;
    unsigned long Size;
};

// 24-bit BGR rows from top on, nextLine bytes apart, into job.Buffer (freed with free). False on an error.
bool EncodeRows(TEncodeJob& job, const uint8_t* top, int64_t nextLine, int32_t width, int32_t height,
                int32_t quality, bool progressive);

} // namespace vell
