// Reads arbitrary bytes as an animated cursor, builds the document of its steps, writes the list
// back and reads it again: the images, the sequence and the rates must survive.
#include <cstddef>
#include <cstdint>
#include <new>

#include "document/FrameList.h"
#include "formats/AniList.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetLoadPixelLimit(int64_t(32) << 20);
    TAniList list;
    try {
        TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
        list.LoadFromStream(in);
    } catch (const EVellError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (list.Count() == 0 || list.Sequence.empty() || list.Sequence.size() != list.Rates.size())
        __builtin_trap();
    // Each step is a frame with its layer stack: a few hundred show every path of the document.
    if (list.Sequence.size() <= 300) {
        try {
            TFrameList doc;
            bool icoAlpha = false;
            TPoint hotSpot{};
            LoadFromAniList(doc, list, icoAlpha, hotSpot, {});
            if (doc.Count() != int32_t(list.Sequence.size())) __builtin_trap();
        } catch (const EVellError&) {
            // Too many pixels for the limit.
        } catch (const std::bad_alloc&) {
        }
    }
    TMemoryStream out;
    list.SaveToStream(out);
    out.SetPosition(0);
    TAniList back;
    back.LoadFromStream(out);
    if (back.Count() != list.Count() || back.Sequence != list.Sequence) __builtin_trap();
    // Rates: a list whose rates are all equal writes none, and they come back as the default rate.
    if (back.Rates != list.Rates) __builtin_trap();
    return 0;
}
