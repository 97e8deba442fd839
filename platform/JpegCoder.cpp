#include "platform/JpegCoder.h"

#include <initializer_list>

namespace vell {

bool DecodeHeader(TDecodeJob& job, const uint8_t* data, int64_t size, int32_t scaleDenom) {
    if (setjmp(job.Error.Jump)) return false;
    jpeg_create_decompress(&job.Info);
    jpeg_mem_src(&job.Info, data, static_cast<unsigned long>(size));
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
