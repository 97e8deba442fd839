#pragma once
// JPEG through libjpeg: decoding any JPEG to 24 bits and encoding 24 bits at a quality, baseline or
// progressive. Decoder and encoder errors raise instead of ending the program.
#include <cstdint>
#include <string>
#include <vector>

#include "raster/DIBSurface.h"

namespace vell {

// The file begins with FF D8 and its marker walk meets FF C2 before FF D9 or the end of the file.
bool IsProgressiveJpeg(const std::string& fileName);
// The same over bytes in memory.
bool IsProgressiveJpegData(const uint8_t* data, int64_t size);

// A JPEG whose header libjpeg did not take: raises EInvalidGraphic saying why (a kind it does not read,
// else a header missing, cut short or damaged).
[[noreturn]] void RaiseJpegHeaderRefused(const uint8_t* data, int64_t size);
// dest becomes width x height at 24 bits (greyscale and CMYK converted); a file it cannot read raises
// EInvalidGraphic saying why. Returns what was lost when the data ends early or libjpeg calls it corrupt
// (it fills in the rest), empty when it was read whole.
std::string DecodeJpeg(const uint8_t* data, int64_t size, TDIB& dest);
// What DecodeJpeg says was lost, for a decode (done with DecodeRows) at 1/scaleDenom of a file
// fileHeight rows high: rows are named in the file's rows. Empty when the pixels are whole.
struct TDecodeJob;
std::string JpegLossText(const TDecodeJob& job, int32_t scaleDenom, int32_t fileHeight);
// Encodes source (any depth; converted to 24 bits on a copy). quality is clamped to 1..100.
std::vector<uint8_t> EncodeJpeg(TDIB& source, int32_t quality, bool progressive);

// The JPEG graphic class of the picture registry ("jpeg", "jpg"): reads and writes JPEG.
class TJpegGraphic : public TDIBSurface {
public:
    void LoadFromFile(const std::string& fileName) override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    void SaveToFile(const std::string& fileName) override;

    int32_t Quality = 70;
    // Set by a load; used by a save.
    bool Progressive = false;
};

} // namespace vell
