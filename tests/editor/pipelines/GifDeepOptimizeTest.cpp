// Optimised GIF saves of documents deeper than 8 bits with more colours than a table holds, as the save
// command writes them: pictures of any size save, frames that are the same in the document stay the
// same in the file however their colours were reduced, and a one-frame file gets no time of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../../formats/GifTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/pipelines/SaveDocument.h"
#include "formats/GifImage.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::TempDir;

// A photo-like picture: smooth gradients with grain, thousands of colours in all; shift moves it.
uint32_t GifDeepPhoto(int32_t x, int32_t y, int32_t shift) {
    x += shift;
    const uint32_t grain = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 27;
    return ((uint32_t(x * 200 / 300) + grain) & 0xFF) << 16 | ((uint32_t(y * 200 / 300) + grain / 2) & 0xFF) << 8 |
           ((uint32_t(x + y) / 3 + grain) & 0xFF);
}

// Frames of a 24-bit document of width x height; frame f shows the photo shifted by shifts[f].
std::unique_ptr<TFrameList> GifDeepDocument(int32_t width, int32_t height, const std::vector<int32_t>& shifts) {
    auto doc = std::make_unique<TFrameList>();
    for (size_t f = 0; f < shifts.size(); ++f) {
        TFrame* frame = doc->AddFrame(false);
        if (f == 0) frame->Layers->SetSize(width, height, 24);
        TDIBSurface& s = *frame->Layers->GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                s.SetPixel(x, y, GifDeepPhoto(x, y, shifts[f]));
        frame->Layers->Invalidate();
        frame->Layers->Refresh();
        frame->Delay = 100;
        frame->Disposal = 1;
    }
    return doc;
}

// The screen the file shows when source frame f (each 10 hundredths long) starts.
const std::vector<uint8_t>& GifDeepShownAt(const test::TPlayed& played, int32_t f) {
    int32_t start = 0;
    for (size_t i = 0; i < played.Screens.size(); ++i) {
        if (f * 10 < start + played.Delays[i] || i + 1 == played.Screens.size()) return played.Screens[i];
        start += played.Delays[i];
    }
    return played.Screens.back();
}

} // namespace

TEST(GifDeepOptimize, PicturesOfAnySizeSaveAndRepeatedFramesStayTheSame) {
    const struct {
        const char* Name;
        int32_t Width, Height;
        // Each frame's shift; frames with equal shifts are the same picture.
        std::vector<int32_t> Shifts;
    } cases[] = {
        {"300 x 300, a frame repeated after a change", 300, 300, {0, 0, 7, 7, 0}},
        {"256 x 256, every pixel changing", 256, 256, {0, 1, 1}},
        {"2000 x 2000, one frame", 2000, 2000, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        auto doc = GifDeepDocument(c.Width, c.Height, c.Shifts);
        TSaveOption options;
        options.Known = true;
        options.GifOptimized = true;
        options.GifLoop = true;
        const std::string file = dir.File("deep.gif");
        bool saved = false;
        ASSERT_NO_THROW(saved = SaveDocument(*doc, file, {}, options));
        ASSERT_TRUE(saved);

        TGIFImage gif;
        gif.LoadFromFile(file);
        ASSERT_GT(gif.Images.Count(), 0);
        const test::TPlayed played = test::Play(gif);
        const int32_t frames = int32_t(c.Shifts.size());
        if (frames == 1) {
            // The plain writer gives a single frame no control block (no delay, no disposal).
            EXPECT_EQ(gif.Images.Count(), 1);
            EXPECT_EQ(gif.Images.Items(0)->GraphicControlExtension, nullptr);
        }
        for (int32_t f = 0; f < frames; ++f) {
            const std::vector<uint8_t>& shown = GifDeepShownAt(played, f);
            // Close to the document: the reduction keeps each channel within a small error on average.
            int64_t error = 0;
            for (int32_t y = 0; y < c.Height; ++y)
                for (int32_t x = 0; x < c.Width; ++x) {
                    const uint32_t want = GifDeepPhoto(x, y, c.Shifts[size_t(f)]);
                    const uint8_t* p = &shown[(size_t(y) * size_t(c.Width) + size_t(x)) * 4];
                    ASSERT_EQ(p[3], 255) << "frame " << f << " at " << x << ", " << y;
                    error += std::abs(int32_t(p[0]) - int32_t(want >> 16 & 0xFF)) +
                             std::abs(int32_t(p[1]) - int32_t(want >> 8 & 0xFF)) +
                             std::abs(int32_t(p[2]) - int32_t(want & 0xFF));
                }
            EXPECT_LT(double(error) / (3.0 * c.Width * c.Height), 12.0) << "frame " << f;
            // A frame that repeats the one before shows exactly what that one showed: a still scene stays
            // still.
            if (f > 0 && c.Shifts[size_t(f)] == c.Shifts[size_t(f - 1)]) {
                EXPECT_TRUE(GifDeepShownAt(played, f - 1) == shown) << "frame " << f;
            }
        }
    }
}

} // namespace vell
