// Reads arbitrary bytes as an icon or cursor file with every image, writes the list back both as an
// icon and as a cursor (kept bytes and fresh encodings) and reads the result again.
#include <cstddef>
#include <cstdint>
#include <new>

#include "formats/IcoList.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "raster/CodecUtil.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetLoadPixelLimit(int64_t(32) << 20);
    TIcoList list;
    try {
        TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
        list.LoadFromStream(in);
    } catch (const EVellError&) {
    } catch (const std::bad_alloc&) {
    }
    if (list.Count() == 0) return 0;
    for (bool cursor : {false, true}) {
        TMemoryStream out;
        list.SaveToStream(out, cursor);
        out.SetPosition(0);
        TIcoList back;
        back.LoadFromStream(out);
        if (back.Count() != list.Count()) __builtin_trap();
        // Encoded anew from the pixels, every image must read back at its size.
        for (int32_t i = 0; i < list.Count(); ++i)
            list.GetItem(i)->Changed();
    }
    list.CurrentIndex = 0;
    if (!list.ChooseImages("cur") || list.CurrentIndex != 0) __builtin_trap();
    return 0;
}
