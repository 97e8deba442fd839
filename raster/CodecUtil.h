#pragma once
// Helpers shared by the file codecs of the editing surface.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"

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

// A 32-bit surface: its fourth bytes become a new alpha plane and it turns 24 bits. Fourth bytes that
// are all 0 (files whose writers leave the byte unused) give an opaque plane. Returns false then.
bool SplitAlpha32(TDIBSurface& surface);
// True when every fourth byte of a 32-bit surface is 0.
bool FourthBytesAllZero(TDIBSurface& surface);

// Lower-cased extension without its dot ("" when none).
std::string LowerExt(const std::string& fileName);

} // namespace vell
