// The fill engine with a pattern image read from a file through the registered readers.
#include <gtest/gtest.h>

#include "../document/LayerTestSupport.h"
#include "TestSupport.h"
#include "document/FillEngine.h"
#include "formats/OpenDispatcher.h"
#include "platform/Stream.h"

namespace vell::test {
namespace {

// A pattern of two pixels over a row of five must repeat and be cut off in its third copy, giving
// red, blue, red, blue, red.
TEST(FillFromFile, TilesTheFileImageAtTheLayersDepth) {
    // The fill gets its image through the registered readers, so they must be in place before
    // FillSelection runs.
    RegisterFileReaders();
    TempDir dir;
    const std::string file = dir.File("pattern.bmp");
    TDIB pattern;
    pattern.SetSize(2, 1, 24);
    pattern.SetPixel(0, 0, 0xFF0000); // red
    pattern.SetPixel(1, 0, 0x0000FF); // blue
    TMemoryStream bytes;
    pattern.SaveToStream(bytes);
    WriteFileBytes(file, std::string(reinterpret_cast<const char*>(bytes.Memory()), bytes.GetSize()));

    for (int32_t depth : {24, 8}) {
        SCOPED_TRACE(depth);
        auto doc = MakeLayerDoc(5, 1, depth);
        TFastLayer& layer = PixelLayer(StackOf(*doc), 0);
        // Starts from 0, a value absent from both expected rows, so a pixel the fill missed would
        // show.
        layer.Surface->FillRect(layer.Surface->GetBounds(), 0);
        TDIBSurface area, done;
        area.SetSize(5, 1, 1);
        // A mask of ones selects the whole row, while the done mask starts with nothing marked.
        area.FillRect(area.GetBounds(), 1);
        done.SetSize(5, 1, 1);
        done.FillRect(done.GetBounds(), 0);
        TFillParams params;
        // The parameters hold pointers to the local masks, which must outlive the fill.
        params.AreaMask = &area;
        params.DoneMask = &done;
        params.Content = fcFile;
        params.FileName = file;
        layer.FillSelection(params);
        // At 8 bits red and blue are palette entries 2 and 3.
        const std::vector<uint32_t> expected =
            depth == 24 ? std::vector<uint32_t>{0xFF0000, 0x0000FF, 0xFF0000, 0x0000FF, 0xFF0000}
                        : std::vector<uint32_t>{2, 3, 2, 3, 2};
        EXPECT_EQ(RowOf(*layer.Surface), expected);
    }
    UnregisterFileReaders();
}

} // namespace
} // namespace vell::test
