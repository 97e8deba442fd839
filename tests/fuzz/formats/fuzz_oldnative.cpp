// Reads arbitrary bytes as a file of the older native generation and as a frame record of an undo
// file or clipboard block; writes what was read as a record and reads that back.
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "formats/NativeFormat.h"
#include "formats/OldNative.h"
#include "platform/Stream.h"
#include "services/MessageSeam.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Within libFuzzer's memory limit; the pixel checks are the same at any limit.
    vell::NativeReadPixelLimit = int64_t(256) << 20;
    vell::MessageBoxHandler = [](const std::string&, const std::string&, vell::TMessageIcon,
                                 vell::TMessageButtons) { return static_cast<int32_t>(vell::mrOk); };
    vell::TFrameList doc;
    try {
        vell::TReadOnlyMemoryStream input(data, static_cast<int64_t>(size));
        vell::LoadOldFormat(doc, input, nullptr, false);
    } catch (const vell::EVellError&) {
    }
    vell::TFrameList records;
    vell::TFrame* frame = records.AddFrame(false);
    frame->Layers->SetSize(8, 8, 8);
    const vell::TVellHeader header = vell::FillHeader(records);
    try {
        vell::TReadOnlyMemoryStream input(data, static_cast<int64_t>(size));
        vell::FrameReadBinaryIntoExisting(*frame, input, header);
        input.SetPosition(0);
        vell::FrameReadBinary(*frame, input, header);
    } catch (const vell::EVellError&) {
    }
    if (doc.Count() == 0) return 0;
    vell::TMemoryStream written;
    vell::FrameWriteBinary(*doc.GetFrameRaw(0), written, vell::FillHeader(doc));
    written.SetPosition(0);
    vell::FrameReadBinary(*frame, written, vell::FillHeader(doc));
    return 0;
}
