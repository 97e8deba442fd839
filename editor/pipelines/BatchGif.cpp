#include "editor/pipelines/BatchGif.h"

#include "editor/pipelines/BatchConv.h"
#include "formats/GifCompose.h"

namespace vell {

std::string ReadBatchGif(const std::string& fileName, TBatchDIBList& list) {
    // The one frame composer of the editor and the browser: frames as viewers show them.
    std::string loss;
    for (TGIFComposedFrame& composed : ComposeGifFile(fileName, &loss)) {
        TBatchDIB& frame = *list.AddFrame();
        frame.ShareFrom(*composed.Surface);
        frame.SetTransparentPixel(composed.TransparentPixel);
        frame.Delay = composed.Delay;
    }
    return loss;
}

} // namespace vell
