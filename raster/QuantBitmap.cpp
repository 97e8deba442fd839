/*
 * Checks a quantiser's input, throwing when a condition fails, and builds its 8-bit result.
 */
#include "raster/QuantBitmap.h"

#include <string>

#include "platform/Exceptions.h"

namespace vell {

void RequireArgument(bool condition, const char* message) {
    if (!condition) throw EInvalidGraphicOperation(std::string("Assertion failed: ") + message);
}

void RequireBitmap24(const TDIB& bitmap) {
    RequireArgument(bitmap.BitCount == 24 && bitmap.Size > 0, "a 24-bit bitmap is required");
}

std::unique_ptr<TDIB> NewBitmap8(int32_t width, int32_t height, const TColorTable& table) {
    auto result = std::make_unique<TDIB>();
    result->PixelFormat = PixelFormat888();
    result->ColorTable = table;
    result->SetSize(width, height, 8);
    // Assigned again after SetSize, so that UpdatePalette works from the caller's table whatever
    // SetSize left there.
    result->ColorTable = table;
    result->UpdatePalette();
    return result;
}

} // namespace vell
