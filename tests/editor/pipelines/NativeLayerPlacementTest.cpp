// A .vel file keeps no size of its own for a layer: saved through the save pipeline and opened again, a
// layer larger or smaller than its frame comes back at the frame's size with every pixel the frame showed
// in its place, and a frame-sized layer at an offset comes back exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "editor/pipelines/SaveDocument.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

using test::TempDir;

constexpr int32_t FrameWidth = 20, FrameHeight = 14;

uint32_t DepthMask(int32_t depth) {
    return depth >= 32 ? 0xFFFFFFFFu : (1u << (depth == 15 ? 16 : depth)) - 1;
}

uint32_t Value(int32_t x, int32_t y, int32_t seed, int32_t depth) {
    return static_cast<uint32_t>((x * 2654435761u) ^ (y * 40503u) ^ (seed * 977u) ^ 0x9E3779B9u) & DepthMask(depth);
}

struct TShape {
    const char* What;
    int32_t Width, Height, Left, Top;
};

// Per frame, above an opaque frame-sized bottom layer.
constexpr TShape Shapes[] = {
    {"larger, reaching past every edge", FrameWidth + 7, FrameHeight + 5, -4, -3},
    {"smaller, inside the frame", 9, 6, 5, 4},
    {"smaller, hanging over the top left corner", 8, 7, -3, -2},
    {"frame-sized at an offset", FrameWidth, FrameHeight, 3, 2},
};

// Frame 0 holds only the bottom layer; frames 1 and 2 add the shapes, one with an alpha plane where the
// depth carries one, the others with a transparent colour.
std::unique_ptr<TFrameList> MakeDocument(int32_t depth) {
    auto doc = std::make_unique<TFrameList>();
    doc->SyncPal = true;
    doc->BGColor = 0x336699;
    for (int32_t f = 0; f < 3; ++f) {
        TFastLayerList& stack = *doc->AddFrame(false)->Layers;
        if (f == 0) stack.SetSize(FrameWidth, FrameHeight, depth);
        TDIBSurface& bottom = *static_cast<TFastLayer*>(stack.GetLayer(0))->Surface;
        for (int32_t y = 0; y < bottom.Height; ++y)
            for (int32_t x = 0; x < bottom.Width; ++x)
                bottom.SetPixel(x, y, Value(x, y, f, depth));
        if (f == 0) {
            stack.Refresh();
            continue;
        }
        for (size_t k = 0; k < std::size(Shapes); ++k) {
            const TShape& shape = Shapes[k];
            auto& layer = static_cast<TFastLayer&>(*stack.GetLayer(stack.AddLayer(true, false)));
            layer.SetSize(shape.Width, shape.Height, depth);
            layer.Left = shape.Left;
            layer.Top = shape.Top + f - 1;
            TDIBSurface& s = *layer.Surface;
            for (int32_t y = 0; y < s.Height; ++y)
                for (int32_t x = 0; x < s.Width; ++x)
                    s.SetPixel(x, y, Value(x, y, int32_t(k) * 10 + f, depth));
            if (k == 0 && depth >= 15) {
                s.CreateAlpha();
                for (int32_t y = 0; y < s.Height; ++y)
                    for (int32_t x = 0; x < s.Width; ++x)
                        s.AlphaPlane->SetPixel(x, y, static_cast<uint32_t>((x * 19 + y * 7) & 0xFF));
                layer.AlphaOn = true;
                TLayerOwnKey::Set(layer, -1);
            } else {
                TLayerOwnKey::Set(layer, static_cast<int32_t>(s.GetPixel(1, 1)));
            }
        }
        stack.Refresh();
    }
    return doc;
}

std::string Rows(TDIB& plane) {
    const int64_t len = (int64_t(plane.Width) * plane.BitCount + 7) / 8;
    std::string bytes;
    for (int32_t y = 0; y < plane.Height; ++y)
        bytes.append(reinterpret_cast<const char*>(plane.GetScanLineReadOnly(y)), static_cast<size_t>(len));
    return bytes;
}

// What the loaded layer shows at every pixel of the frame is what the saved one showed; where the saved
// one did not reach, the loaded one is transparent.
void ExpectSameInFrame(TFastLayer& saved, TFastLayer& loaded) {
    TDIBSurface& s = *saved.Surface;
    TDIBSurface& l = *loaded.Surface;
    ASSERT_EQ(l.Width, FrameWidth);
    ASSERT_EQ(l.Height, FrameHeight);
    EXPECT_EQ(loaded.Left, std::max(saved.Left, 0));
    EXPECT_EQ(loaded.Top, std::max(saved.Top, 0));
    EXPECT_EQ(TLayerOwnKey::Get(loaded), TLayerOwnKey::Get(saved));
    EXPECT_EQ(loaded.AlphaOn, saved.AlphaOn);
    ASSERT_EQ(l.AlphaPlane != nullptr, s.AlphaPlane != nullptr);
    int32_t wrong = 0;
    for (int32_t y = std::max(loaded.Top, 0); y < std::min(FrameHeight, loaded.Top + l.Height); ++y)
        for (int32_t x = std::max(loaded.Left, 0); x < std::min(FrameWidth, loaded.Left + l.Width); ++x) {
            const int32_t sx = x - saved.Left, sy = y - saved.Top;
            const int32_t lx = x - loaded.Left, ly = y - loaded.Top;
            const bool covered = sx >= 0 && sy >= 0 && sx < s.Width && sy < s.Height;
            const uint32_t pixel = covered ? s.GetPixel(sx, sy) : static_cast<uint32_t>(TLayerOwnKey::Get(saved));
            if (l.GetPixel(lx, ly) != (pixel & DepthMask(GetDIBColorDepth(l)))) ++wrong;
            if (s.AlphaPlane &&
                l.AlphaPlane->GetPixel(lx, ly) != (covered ? s.AlphaPlane->GetPixel(sx, sy) : 0u))
                ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels of the frame that moved or changed";
}

TEST(SaveNative, LayersOfAnotherSizeOrPlaceReopenAsTheFrameShowedThem) {
    for (const int32_t depth : {1, 8, 16, 24, 32}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        TempDir dir;
        const std::string path = dir.File("layers.vel");
        auto doc = MakeDocument(depth);
        TSaveOption options;
        ASSERT_TRUE(SaveDocument(*doc, path, {}, options));

        TFrameList loaded;
        TSaveOption found;
        loaded.LoadFromFile(path, found, {}, false, true);
        EXPECT_EQ(loaded.ReadLoss, "");
        ASSERT_EQ(loaded.Count(), 3);
        loaded.RefreshAll();
        for (int32_t f = 0; f < 3; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            TFastLayerList& a = *doc->GetFrameRaw(f)->Layers;
            TFastLayerList& b = *loaded.GetFrameRaw(f)->Layers;
            ASSERT_EQ(a.Count(), b.Count());
            EXPECT_TRUE(Rows(*a.Composite->Surface) == Rows(*b.Composite->Surface)) << "the frame looks different";
            for (int32_t i = 0; i < a.Count(); ++i) {
                SCOPED_TRACE(i == 0 ? std::string("bottom layer") : Shapes[i - 1].What);
                auto& saved = static_cast<TFastLayer&>(*a.GetLayer(i));
                auto& back = static_cast<TFastLayer&>(*b.GetLayer(i));
                ExpectSameInFrame(saved, back);
                if (saved.Surface->Width == FrameWidth && saved.Surface->Height == FrameHeight) {
                    // A layer of the frame's size keeps its place and every pixel, also those outside.
                    EXPECT_EQ(back.Left, saved.Left);
                    EXPECT_EQ(back.Top, saved.Top);
                    EXPECT_TRUE(Rows(*back.Surface) == Rows(*saved.Surface));
                }
            }
        }
    }
}

} // namespace
} // namespace vell
