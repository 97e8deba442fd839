#pragma once
// Helpers shared by the file codecs of the editing surface.
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

class TDIBSurface;
class TStream;

// The fixed text of every refused image file.
extern const char* const CannotLoadImage;
[[noreturn]] void RaiseCannotLoad();

// The bytes from the stream's position to its end.
std::vector<uint8_t> ReadStreamRest(TStream& stream);

// Raises "Cannot load image" unless 1 <= width, height <= 65535 and the pixels fit the load limit.
void CheckLoadSize(int64_t width, int64_t height, int32_t bitCount);
// The pixel bytes a load may allocate (4 GiB; the fuzz targets lower it to stay in their memory budget).
int64_t GetLoadPixelLimit();
void SetLoadPixelLimit(int64_t bytes);

inline uint16_t GetLE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void PutLE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 32-bit surface: its fourth bytes become a new alpha plane and it turns 24 bits. Fourth bytes that
// are all 0 (files whose writers leave the byte unused) give an opaque plane. Returns false then.
bool SplitAlpha32(TDIBSurface& surface);
// True when every fourth byte of a 32-bit surface is 0.
bool FourthBytesAllZero(TDIBSurface& surface);

// Lower-cased extension without its dot ("" when none).
std::string LowerExt(const std::string& fileName);

} // namespace vell
