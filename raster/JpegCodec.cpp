#include "raster/JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/Exceptions.h"
#include "platform/JpegError.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/SaveOption.h"

namespace vell {

namespace {

struct TDecodeJob {
    jpeg_decompress_struct Info;
    TJpegError Error;
};

bool DecodeHeader(TDecodeJob& job, const uint8_t* data, int64_t size) {
    if (setjmp(job.Error.Jump)) return false;
    jpeg_create_decompress(&job.Info);
    jpeg_mem_src(&job.Info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&job.Info, TRUE);
    const J_COLOR_SPACE space = job.Info.jpeg_color_space;
    job.Info.out_color_space = space == JCS_CMYK || space == JCS_YCCK ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&job.Info);
    return true;
}

// cmyk: a row buffer of 4 x width bytes when the output is CMYK, else nullptr.
bool DecodeRows(TDecodeJob& job, uint8_t* top, int64_t nextLine, uint8_t* cmyk) {
    if (setjmp(job.Error.Jump)) return false;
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

struct TEncodeJob {
    jpeg_compress_struct Info;
    TJpegError Error;
    unsigned char* Buffer;
    unsigned long Size;
};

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

} // namespace

bool IsProgressiveJpegData(const uint8_t* data, int64_t size) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
    int64_t p = 2;
    while (p + 2 <= size) {
        const uint8_t a = data[p], b = data[p + 1];
        p += 2;
        if (a == 0xFF && b == 0xC2) return true;
        // End of image, or the first scan: every frame header comes before it.
        if (a == 0xFF && (b == 0xD9 || b == 0xDA)) return false;
        if (p + 2 > size) return false;
        const int64_t length = (int64_t(data[p]) << 8) | data[p + 1];
        p += std::max<int64_t>(length, 2);
    }
    return false;
}

bool IsProgressiveJpeg(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    const std::vector<uint8_t> data = ReadStreamRest(stream);
    return IsProgressiveJpegData(data.data(), int64_t(data.size()));
}

void DecodeJpeg(const uint8_t* data, int64_t size, TDIB& dest) {
    TDecodeJob job;
    std::memset(&job, 0, sizeof(job));
    InitJpegError(job.Error);
    job.Info.err = &job.Error.Base;
    struct TDestroy {
        TDecodeJob& Job;
        ~TDestroy() { jpeg_destroy_decompress(&Job.Info); }
    } destroy{job};
    if (size <= 0 || !DecodeHeader(job, data, size)) RaiseCannotLoad();
    const int64_t width = job.Info.output_width, height = job.Info.output_height;
    CheckLoadSize(width, height, 24);
    if (job.Info.out_color_space == JCS_CMYK ? job.Info.output_components != 4
                                             : job.Info.output_components != 3)
        RaiseCannotLoad();
    dest.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height), 24);
    uint8_t* top = dest.GetTopPBits();
    std::vector<uint8_t> cmyk(job.Info.out_color_space == JCS_CMYK ? size_t(width) * 4 : 0);
    if (!DecodeRows(job, top, dest.NextLine, cmyk.empty() ? nullptr : cmyk.data())) RaiseCannotLoad();
}

std::vector<uint8_t> EncodeJpeg(TDIB& source, int32_t quality, bool progressive) {
    if (source.GetEmpty()) throw EInvalidGraphicOperation("Cannot save image");
    TDIB copy;
    TDIB* image = &source;
    if (source.BitCount != 24) {
        copy.SetSwappable(false);
        copy.Assign(&source);
        copy.SetBitCount(24);
        image = &copy;
    }
    TEncodeJob job;
    std::memset(&job, 0, sizeof(job));
    InitJpegError(job.Error);
    job.Info.err = &job.Error.Base;
    const bool done = EncodeRows(job, image->GetTopPBitsReadOnly(), image->NextLine, image->Width,
                                 image->Height, std::clamp(quality, 1, 100), progressive);
    jpeg_destroy_compress(&job.Info);
    std::vector<uint8_t> result;
    if (done && job.Buffer != nullptr) result.assign(job.Buffer, job.Buffer + job.Size);
    std::free(job.Buffer);
    if (!done) throw EInvalidGraphicOperation("Cannot save image");
    return result;
}

void TDIBSurface::LoadJPEG(TStream& stream, TSaveOption& options) {
    const std::vector<uint8_t> data = ReadStreamRest(stream);
    FreeAlpha();
    DecodeJpeg(data.data(), int64_t(data.size()), *this);
    options.JpegQuality = 0;
    options.Progressive = IsProgressiveJpegData(data.data(), int64_t(data.size()));
}

void TDIBSurface::SaveJPEG(TStream& stream, int32_t quality, bool progressive) {
    const std::vector<uint8_t> data = EncodeJpeg(*this, quality, progressive);
    stream.WriteBuffer(data.data(), int64_t(data.size()));
}

void TJpegGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    LoadFromStream(stream);
}

void TJpegGraphic::LoadFromStream(TStream& stream) {
    TSaveOption options;
    LoadJPEG(stream, options);
    Progressive = options.Progressive;
}

void TJpegGraphic::SaveToStream(TStream& stream) {
    SaveJPEG(stream, Quality, Progressive);
}

void TJpegGraphic::SaveToFile(const std::string& fileName) {
    TGraphic::SaveToFile(fileName);
}

} // namespace vell
