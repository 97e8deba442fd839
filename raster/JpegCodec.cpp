#include "raster/JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "platform/Exceptions.h"
#include "platform/JpegCoder.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"
#include "raster/SaveOption.h"

namespace vell {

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

std::string JpegLossText(const TDecodeJob& job, int32_t scaleDenom, int32_t fileHeight) {
    if (!JpegPixelsLost(job)) return {};
    // Rows count in the decoded picture, scaleDenom times fewer than the file's.
    const TJpegError& e = job.Error;
    const int64_t endRow = e.DataEndRow, damageRow = e.DamageRow;
    auto fileRow = [&](int64_t row) { return int32_t(std::min<int64_t>(row * scaleDenom, fileHeight - 1)); };
    // A sequential file's data ended, and the decoder met the end with rows still to decode: from there on
    // libjpeg made the rows up (grey). A multi-scan file read all its data before its first row.
    // An arithmetic-coded scan whose data ended early was decoded on from zeros without a word: where
    // libjpeg then warns (a restart marker missing) is later than where the data ended.
    // An arithmetic-coded file whose end marker is gone and whose decoder asked for bytes past its data:
    // they may be zero bytes its encoder left out, or data cut away.
    if (e.TailPast && !e.TailMadeUp && damageRow < 0 && !e.ScansMissing) {
        if (e.MultiScan || e.TailRow < 0)
            return CodecText("JpegMaybeCut", "the file ends without its end marker, and its image data may go on "
                                             "past the end: part of the picture may be made up");
        return Format(CodecText("JpegMaybeCutFromRow",
                                "the file ends without its end marker, and its image data may go on past the "
                                "end: rows %d-%d of %d may be made up")
                          .c_str(),
                      fileRow(e.TailRow) + 1, fileHeight, fileHeight);
    }
    // Whole scans, no end marker, and coefficients never sent: a cut between scans or a short script.
    if (e.ScansMaybeMissing && damageRow < 0 && !e.TailMadeUp && !e.TailPast && !e.ScansMissing)
        return CodecText("JpegScansMaybeMissing",
                         "the file ends after a whole scan without its end marker, and part of the picture's "
                         "detail was never sent: later scans may be missing, so the picture may be coarser "
                         "than it should be");
    const bool tailFirst =
        (e.TailMadeUp && damageRow < 0) || (e.TailRow >= 0 && damageRow >= 0 && e.TailRow <= damageRow);
    const bool damageFirst = !tailFirst && damageRow >= 0 && (endRow < 0 || damageRow < endRow);
    if (!damageFirst) {
        const int64_t from = tailFirst ? e.TailRow : damageRow >= 0 ? damageRow : e.TailRow;
        if (e.MultiScan || e.ScansMissing || from < 0)
            return CodecText("JpegCut",
                             "the file ends before its image data does: part of the picture is made up");
        return RowsLostText(fileRow(from), fileHeight);
    }
    // Corrupt data: libjpeg went on with zeros from there (up to the next restart marker, when the file
    // has them).
    const std::string why = e.DamageText;
    if (e.DamageInHeader)
        return Format(CodecText("JpegHeaderDamaged",
                                "a segment of the header is damaged (%s): its tables or colours, "
                                "and so the picture, may be wrong")
                          .c_str(),
                      why.c_str());
    if (e.MultiScan || e.DamageRowUnknown)
        return Format(
            CodecText("JpegDamaged", "the image data is damaged (%s): part of the picture is lost or wrong")
                .c_str(),
            why.c_str());
    return Format(CodecText("JpegDamagedFromRow", "the image data is damaged from row %d of %d on (%s): "
                                                  "part of the picture is lost or wrong")
                      .c_str(),
                  fileRow(damageRow) + 1, fileHeight, why.c_str());
}

void RaiseJpegHeaderRefused(const uint8_t* data, int64_t size) {
    if (JpegHeightInDnl(data, size))
        RaiseCannotLoad("JpegDnlUnsupported", "The JPEG gives its height after the image data (in a DNL "
                                              "marker), which is not supported");
    if (JpegIsLossless(data, size))
        RaiseCannotLoad("JpegLosslessUnsupported", "The JPEG is of the lossless kind, which is not supported");
    if (JpegPrecision(data, size) == 12)
        RaiseCannotLoad("JpegTwelveBitUnsupported", "The JPEG holds 12-bit samples, which is not supported");
    RaiseCannotLoad("JpegBadHeader", "The JPEG header is missing, cut short or damaged");
}

std::string DecodeJpeg(const uint8_t* data, int64_t size, TDIB& dest) {
    TDecodeJob job;
    if (size <= 0 || !DecodeHeader(job, data, size)) RaiseJpegHeaderRefused(data, size);
    const int64_t width = job.Info.output_width, height = job.Info.output_height;
    CheckLoadSize(width, height, 24);
    CheckDeclaredPixels(width, height, (width * 3 + 3) / 4 * 4 * height, size);
    if (job.Info.out_color_space == JCS_CMYK ? job.Info.output_components != 4
                                             : job.Info.output_components != 3)
        RaiseCannotLoad("JpegUnsupported", "The JPEG colour format is not supported");
    dest.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height), 24);
    uint8_t* top = dest.GetTopPBits();
    std::vector<uint8_t> cmyk(job.Info.out_color_space == JCS_CMYK ? size_t(width) * 4 : 0);
    if (!DecodeRows(job, top, dest.NextLine, cmyk.empty() ? nullptr : cmyk.data()))
        RaiseCannotLoad("JpegBadData", "The JPEG image data is damaged or cut short");
    return JpegLossText(job, 1, int32_t(height));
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
    options.ReadLoss = DecodeJpeg(data.data(), int64_t(data.size()), *this);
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
    LoadLoss = options.ReadLoss;
}

void TJpegGraphic::SaveToStream(TStream& stream) {
    SaveJPEG(stream, Quality, Progressive);
}

void TJpegGraphic::SaveToFile(const std::string& fileName) {
    TGraphic::SaveToFile(fileName);
}

} // namespace vell
