#include "editor/pipelines/BatchGif.h"

#include <algorithm>

#include "editor/pipelines/BatchConv.h"
#include "formats/GifImage.h"

namespace vell {

namespace {

void PutIndex(uint8_t* row, int32_t depth, int32_t x, uint8_t index) {
    if (depth == 8) {
        row[x] = index;
    } else if (depth == 4) {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | index) : uint8_t((b & 0x0F) | (index << 4));
    } else {
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = index ? uint8_t(row[x >> 3] | bit) : uint8_t(row[x >> 3] & ~bit);
    }
}

} // namespace

void ReadBatchGif(const std::string& fileName, TBatchDIBList& list) {
    TGIFImage gif;
    gif.LoadFromFile(fileName);
    const int32_t screenWidth = gif.Header.Width, screenHeight = gif.Header.Height;
    if (screenWidth == 0 || screenHeight == 0) throw GIFException(gifmsg::Text(gifmsg::ImageEmpty));
    // Every frame is a whole screen here, however small its sub-image.
    const int64_t frames = gif.Images.Count();
    if (frames * screenWidth * screenHeight > TGIFImage::MaxPixelMemory.load())
        throw GIFException(gifmsg::Text(gifmsg::ImageTooLarge));

    const TGIFColorMap& global = gif.Header.ColorMap;
    int32_t fill = gif.Header.BackgroundIndex;
    for (int32_t i = 0; i < gif.Images.Count(); ++i) {
        TGIFSubImage& sub = *gif.Images.GetSubImage(i);
        TBatchDIB& frame = *list.AddFrame();
        const TGIFColorMap& local = sub.ColorMap;
        for (int32_t e = 0; e < sub.Extensions.Count(); ++e) {
            auto* control = dynamic_cast<TGIFGraphicControlExtension*>(sub.Extensions.ItemAt(e));
            if (control == nullptr) continue;
            if (control->HasTransparency()) {
                const int32_t index = control->GetTransparentIndex();
                const TGIFColorMap* map = index < local.Count    ? &local
                                          : index < global.Count ? &global
                                                                 : nullptr;
                if (map != nullptr) {
                    const TGIFColor& c = map->Entries[size_t(index)];
                    frame.SetTransparentColor(c.Red, c.Green, c.Blue);
                    fill = index;
                }
            }
            frame.Delay = control->GetDelayTime() * 10;
        }

        TGIFColorMap& table = sub.ActiveColorMap();
        const int32_t bits = table.Count > 0 ? table.IndexBits() : 8;
        const int32_t depth = bits <= 1 ? 1 : bits <= 4 ? 4 : 8;
        const int32_t highest = (1 << depth) - 1;
        SetDIBSize(frame, screenWidth, screenHeight, depth);
        frame.ColorTable = table.ToColorTable();
        frame.UpdatePalette();
        frame.FillRect(frame.GetBounds(), uint32_t(fill <= highest ? fill : 0));

        if (sub.Empty() || sub.Left >= screenWidth || sub.Top >= screenHeight) continue;
        const int32_t width = std::min<int32_t>(sub.Width, screenWidth - sub.Left);
        const int32_t height = std::min<int32_t>(sub.Height, screenHeight - sub.Top);
        const size_t rowsPresent = sub.Data.size() / sub.Width;
        for (int32_t y = 0; y < height && size_t(y) < rowsPresent; ++y) {
            const uint8_t* source = sub.Data.data() + size_t(y) * sub.Width;
            uint8_t* row = frame.GetScanLine(sub.Top + y);
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t index = source[x];
                PutIndex(row, depth, sub.Left + x, index <= highest ? index : 0);
            }
        }
    }
}

} // namespace vell
