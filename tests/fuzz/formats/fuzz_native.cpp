// Reads arbitrary bytes as a native document, plain and as a randomized file, then writes what was
// read and reads that back. Input that does not begin with "VellX" is header text, a zero byte and
// the block area: the target compresses the text itself, so mutations reach the header's meaning
// instead of breaking its checksum.
#include "document/FrameList.h"
#include "formats/NativeFormat.h"
#include "formats/PipelineServices.h"
#include "platform/Stream.h"
#include "services/MessageSeam.h"
#include "services/StreamUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void ReadWithCode(const uint8_t* data, size_t size, int32_t code) {
    vell::ScrambleCode = code;
    vell::TReadOnlyMemoryStream input(data, static_cast<int64_t>(size));
    vell::TFrameList doc;
    try {
        vell::LoadNativeFromStream(doc, input, nullptr, false);
    } catch (const vell::EVellError&) {
        return;
    }
    if (doc.Count() == 0) return;
    vell::TMemoryStream written;
    vell::SaveNativeToStream(doc, written);
    written.SetPosition(0);
    vell::TFrameList again;
    vell::LoadNativeFromStream(again, written, nullptr, false);
}

std::string WrapHeaderText(const uint8_t* data, size_t size) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = zero ? static_cast<size_t>(zero - data) : size;
    vell::TMemoryStream text;
    text.WriteBuffer(data, static_cast<int64_t>(textSize));
    vell::CompressStream(text);
    std::string file(vell::NativeMagic, 8);
    const auto packed = static_cast<int32_t>(text.GetSize());
    file.append(reinterpret_cast<const char*>(&packed), 4);
    file.append(reinterpret_cast<const char*>(text.Memory()), static_cast<size_t>(packed));
    if (zero) file.append(reinterpret_cast<const char*>(zero + 1), size - textSize - 1);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Within libFuzzer's memory limit; the pixel checks are the same at any limit.
    vell::NativeReadPixelLimit = int64_t(256) << 20;
    vell::MessageBoxHandler = [](const std::string&, const std::string&, vell::TMessageIcon,
                                 vell::TMessageButtons) { return static_cast<int32_t>(vell::mrOk); };
    std::string wrapped;
    if (size < 5 || std::memcmp(data, "VellX", 5) != 0) {
        wrapped = WrapHeaderText(data, size);
        data = reinterpret_cast<const uint8_t*>(wrapped.data());
        size = wrapped.size();
    }
    ReadWithCode(data, size, 0);
    ReadWithCode(data, size, 0x41424344);
    return 0;
}
