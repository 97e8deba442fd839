#pragma once
// libjpeg's own error exit ends the process: ours jumps back to the phase that called in
// (setjmp(error.Jump) there). Those phases hold no C++ objects, so the jump skips no destructor.
// Warnings (corrupt data the decoder worked around) stay quiet.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vell {

struct TJpegError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

inline void InitJpegError(TJpegError& error) {
    jpeg_std_error(&error.Base);
    error.Base.error_exit = [](j_common_ptr info) {
        std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
    };
    error.Base.output_message = [](j_common_ptr) {};
}

} // namespace vell
