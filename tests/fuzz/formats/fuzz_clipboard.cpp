// Arbitrary bytes as clipboard blocks from another process: as the multi-frame block pasted as frames
// and as layers, and as the private layer block pasted into a layer. Without a GUI application the
// process's own clipboard stands in.
#include "document/FastLayerList.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "document/LayerClipBlock.h"
#include "formats/NativeFormat.h"
#include "formats/UndoRecords.h"
#include "platform/Clipboard.h"
#include "raster/CodecUtil.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        vell::RegisterFrameClipRecordIO();
        vell::NativeReadPixelLimit = int64_t(64) << 20;
        vell::SetLoadPixelLimit(int64_t(64) << 20);
        return true;
    }();
    (void)registered;
    const std::vector<uint8_t> block(data, data + size);

    vell::ClipboardSetData({{vell::ClipFormatFrames, block}});
    // Into a document of one palette too: frames of another palette are fitted to it.
    for (int32_t depth : {24, 8, 4})
        for (bool adopt : {false, true}) {
            vell::TFrameList doc;
            doc.AddFrame(false)->Layers->SetSize(4, 4, depth);
            vell::TFrameClipHeader header;
            int32_t w = 0, h = 0, d = 0;
            try {
                doc.PasteFrames(0, header, adopt, adopt);
                doc.PasteFramesAsLayers(0, w, h, d);
            } catch (const vell::EVellError&) {
            }
        }

    vell::ClipboardSetData({{vell::ClipFormatLayer, block}});
    vell::TFrameList doc;
    vell::TFastLayerList& stack = *doc.AddFrame(false)->Layers;
    stack.SetSize(4, 4, 8);
    vell::TDIBSurface alpha;
    try {
        stack.GetLayer(0)->PasteFromLayerClipboard(&alpha);
    } catch (const vell::EVellError&) {
    }
    // The block as Paste reads it, floated over an indexed layer by the key (or entry) it names.
    try {
        vell::TLayerClipContent content;
        vell::ReadLayerClipBlock(data, static_cast<int64_t>(size), content);
        vell::TDIBSurface* mask = content.Mask->GetEmpty() ? nullptr : content.Mask.get();
        stack.PasteAsFloat(0, 0, 0, content.ImageKey(), mask, *content.Image);
        stack.SetSelectionActive(false);
    } catch (const vell::EVellError&) {
    }
    return 0;
}
