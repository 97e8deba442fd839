#pragma once
// The process-wide cache of palettes: equal colour tables share one palette object. Handles
// are opaque numbers (0 is none). Safe to call from any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "raster/DIBChannelFormat.h"

namespace vell {

using TPaletteHandle = uint32_t;

struct TPaletteItem {
    int32_t Key = 0;
    TPaletteHandle Handle = 0;
    int32_t RefCount = 0;
    TColorTable ColorTable{};
    int32_t Count = 0;
};

class TPaletteManager {
public:
    // A handle for the first count entries; the caller owns one reference.
    TPaletteHandle CreatePalette(const TRGBQuad* entries, int32_t count);
    // Releases one reference of a cached handle and sets it to 0; 0 and unknown handles are left alone.
    void DeletePalette(TPaletteHandle& handle);
    // Copies the palette's entries as palette entries (red first); returns how many (0 for unknown).
    int32_t GetPaletteEntries(TPaletteHandle handle, TPaletteEntry* entries, int32_t maxCount);
    // Number of cached palettes (for diagnostics).
    int32_t Count();

private:
    std::mutex FLock;
    std::map<TPaletteHandle, std::unique_ptr<TPaletteItem>> FItems;
    TPaletteHandle FNextHandle = 1;
};

// The single instance, created on first call and freed at exit.
TPaletteManager& PaletteManager();

} // namespace vell
