#pragma once
// Clipboard contents the editor's tests start from.
#include "platform/Clipboard.h"
#include "raster/DIBSurface.h"

#include <cstdint>
#include <vector>

namespace vell::test {

// A 24-bit bitmap of one raw value on the clipboard, as CF_DIB.
inline void PutBitmapOnClipboard(int32_t width, int32_t height, uint32_t value = 0) {
    TDIBSurface clip;
    clip.SetSwappable(false);
    clip.SetSize(width, height, 24);
    clip.FillRect(clip.GetBounds(), value);
    uint16_t format = 0;
    std::vector<uint8_t> block;
    clip.SaveToClipboardFormat(format, block);
    ClipboardSetData({{ClipFormatDIB, block}});
}

} // namespace vell::test
