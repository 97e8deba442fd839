// Feeds arbitrary bytes to the BMP reader (file and clipboard forms), writes and reads the result
// again, then touches every pixel byte (which decodes RLE data).
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/DIB.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TDIB dib;
    dib.SetSwappable(false);
    try {
        // The first byte picks the wrapping: odd bytes the clipboard block, even the file.
        TReadOnlyMemoryStream stream(data + 1, static_cast<int64_t>(size - 1));
        if (data[0] & 1)
            dib.ReadData(stream);
        else
            dib.LoadFromStream(stream);
    } catch (const EVellError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // What was read is written back as read (RLE data included) and reads again.
    TMemoryStream saved;
    dib.SaveToStream(saved);
    saved.SetPosition(0);
    TDIB again;
    again.SetSwappable(false);
    again.LoadFromStream(saved);
    if (again.Width != dib.Width || again.Height != dib.Height || again.Size != dib.Size) __builtin_trap();

    // Tiny RLE files may rightly describe huge images; decoding those only slows the search.
    if (dib.Size == 0 || dib.WidthBytes * dib.Height > (int64_t(1) << 22)) return 0;
    const uint8_t* top = dib.GetTopPBitsReadOnly();
    uint32_t sum = 0;
    for (int32_t y = 0; y < dib.Height; ++y)
        for (int64_t i = 0; i < dib.WidthBytes; ++i)
            sum += top[y * dib.NextLine + i];
    return static_cast<int>(sum & 0);
}
