#include "editor/pipelines/BatchGif.h"

#include "editor/pipelines/BatchConv.h"
#include "formats/GifCompose.h"
#include "formats/NativeFormat.h"
#include "services/MessageSeam.h"

namespace vell {

void ReadBatchGif(const std::string& fileName, TBatchDIBList& list) {
    // The one frame composer of the editor and the browser: frames as viewers show them.
    bool whole = true;
    for (TGIFComposedFrame& composed : ComposeGifFile(fileName, &whole)) {
        TBatchDIB& frame = *list.AddFrame();
        frame.ShareFrom(*composed.Surface);
        frame.SetTransparentPixel(composed.TransparentPixel);
        frame.Delay = composed.Delay;
    }
    // A file damaged part-way keeps the frames before the damage, and says so.
    if (!whole) ShowMessageBox(FileBrokenMessage(), MainCaption, miInformation);
}

} // namespace vell
