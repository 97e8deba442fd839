#include "formats/GifHeld.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "document/FrameHeld.h"
#include "formats/GifImage.h"

namespace vell {

int32_t GifOwnDepth(TGIFSubImage& frame) {
    const int32_t bits = frame.ActiveColorMap().IndexBits();
    return bits <= 1 ? 1 : bits <= 4 ? 4 : 8;
}

int32_t GifDocumentDepth(TGIFImage& image) {
    int32_t depth = 1;
    for (int32_t i = 0; i < image.Images.Count(); ++i)
        depth = std::max(depth, GifOwnDepth(*image.Images.Items(i)));
    return depth;
}

int32_t GifHeldDepth(TGIFImage& image, bool readPixels) {
    // Colour values as sorted sets; no colour value is negative.
    constexpr int32_t Transparent = -1;
    // A frame of more pixels than this is not decoded to see which entries it shows: it counts them all.
    constexpr int64_t DecodedMost = int64_t(1) << 24;
    constexpr int32_t Black = 0;
    // A set holds it first; a frame that shows nothing leaves an empty one.
    const auto HasTransparent = [](const std::vector<int32_t>& colours) {
        return !colours.empty() && colours.front() == Transparent;
    };
    const int32_t width = image.Header.Width, height = image.Header.Height;
    int32_t depth = GifDocumentDepth(image);
    // What the picture may show before the next frame is drawn: the screen starts transparent.
    std::vector<int32_t> below{Transparent};
    std::vector<int32_t> own, shown;
    std::vector<uint8_t> buffer;
    for (int32_t i = 0; i < image.Images.Count() && depth < 24; ++i) {
        TGIFSubImage& frame = *image.Images.Items(i);
        const TGIFColorMap& table = frame.ActiveColorMap();
        const int32_t key = frame.TransparentIndex();
        int64_t pixels = int64_t(frame.Width) * frame.Height;
        // The entries the frame shows: all of them unless its pixels are read.
        const bool read = readPixels && pixels > 0 && pixels <= DecodedMost;
        bool shows[256];
        std::fill(std::begin(shows), std::end(shows), !read);
        if (read) {
            frame.IndexesInto(buffer);
            // A frame that gives no pixels draws nothing.
            if (frame.Empty()) {
                pixels = 0;
            } else {
                frame.FitData();
                for (const uint8_t index : frame.Data)
                    shows[index] = true;
            }
            frame.ReturnIndexes(buffer);
        }
        if (key >= 0 && key < 256) shows[key] = false;
        // The frame's own indexes keep their places, so each entry counts, alike or not; so does each index
        // past the table, which shows black.
        int32_t need = 0;
        own.clear();
        for (int32_t k = 0; k < 256; ++k) {
            if (!shows[k] || (k >= table.Count && !read)) continue;
            own.push_back(k < table.Count ? GIFColorValue(table.Entries[size_t(k)]) : Black);
            ++need;
        }
        // Unread, a frame without a table shows black at least (every pixel lies past it) unless it is all
        // key.
        if (!read && table.Count == 0 && pixels > 0) {
            own.push_back(Black);
            ++need;
        }
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        const bool covers = key < 0 && frame.Left == 0 && frame.Top == 0 && frame.Width >= width &&
                            frame.Height >= height && pixels > 0;
        shown.clear();
        if (covers) {
            shown = own;
        } else {
            // A colour from below that is not one the frame shows takes a place of its own.
            std::set_union(own.begin(), own.end(), below.begin(), below.end(), std::back_inserter(shown));
            need += int32_t(shown.size() - own.size());
        }
        // A transparent colour of its own takes a place whether or not anything shows through (below
        // counted it already where the picture has transparent parts).
        if (key >= 0 && !HasTransparent(below)) ++need;
        depth = std::max(depth, need <= 2 ? 1 : need <= 16 ? 4 : need <= 256 ? 8 : 24);
        const int32_t disposal =
            frame.GraphicControlExtension != nullptr ? frame.GraphicControlExtension->GetDisposalMethod() : 0;
        if (disposal == 3) continue; // the picture goes back to what it was
        if (disposal == 2 && !HasTransparent(shown)) shown.insert(shown.begin(), Transparent);
        below.swap(shown);
    }
    return depth;
}

int64_t GifHeldBytes(int64_t width, int64_t height, int64_t frames, int32_t depth, int64_t frameArea,
                     bool restores) {
    // A frame as read: its descriptor, table and control block; and the record of its coded pixels, which
    // the document's frame keeps for the plain save (with its place, key and link).
    const int64_t read = int64_t(sizeof(TGIFSubImage) + sizeof(TGIFGraphicControlExtension) +
                                 sizeof(TGIFCodedPixels) + 4 * sizeof(void*));
    const int64_t composing =
        frameArea + (frames > 1 ? width * height * 4 + frameArea + (restores ? frameArea * 4 : 0) : 0);
    return frames * (FrameHeldBytes(width, height, depth) + read) + composing;
}

} // namespace vell
