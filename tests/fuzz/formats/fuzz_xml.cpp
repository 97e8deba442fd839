// Reads arbitrary bytes as an element tree, writes the tree and reads that text back.
#include "formats/QrXml.h"
#include "platform/Stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vell::TReadOnlyMemoryStream input(data, static_cast<int64_t>(size));
    vell::TQrXmlElement root;
    root.LoadFromStream(input);
    vell::TMemoryStream written;
    root.SaveToStream(written);
    written.SetPosition(0);
    vell::TQrXmlElement again;
    again.LoadFromStream(written);
    return 0;
}
