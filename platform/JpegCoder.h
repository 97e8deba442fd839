#pragma once
// libjpeg in memory for the codecs: its error exit, which would end the process, jumps back to the phase
// that called in (setjmp(error.Jump) there; those phases hold no C++ objects, so the jump skips no
// destructor), warnings stay quiet, and the decode and encode phases run on rows at any stride.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

namespace vell {

struct TJpegError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
    // The row a decode had reached when the data ended early (libjpeg then makes up the rest and only
    // warns); -1 while it has not.
    int64_t DataEndRow;
};

inline void InitJpegError(TJpegError& error) {
    jpeg_std_error(&error.Base);
    error.DataEndRow = -1;
    error.Base.error_exit = [](j_common_ptr info) {
        std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
    };
    error.Base.output_message = [](j_common_ptr) {};
    error.Base.emit_message = [](j_common_ptr info, int level) {
        if (level >= 0) return;
        ++info->err->num_warnings;
        auto* self = reinterpret_cast<TJpegError*>(info->err);
        if (info->err->msg_code == JWRN_JPEG_EOF && self->DataEndRow < 0)
            self->DataEndRow = info->is_decompressor
                                   ? int64_t(reinterpret_cast<j_decompress_ptr>(info)->output_scanline)
                                   : 0;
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
