// Frames through the clipboard with the real binary records: order, fitting, layers, palettes.
#include <gtest/gtest.h>

#include "../document/LayerTestSupport.h"
#include "GuiAppSupport.h"
#include "document/FrameClipboard.h"
#include "formats/NativeFormat.h"
#include "formats/UndoRecords.h"
#include "platform/Clipboard.h"
#include "raster/CodecUtil.h"

#include <limits>

namespace vell::test {
namespace {

class FrameClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!EnsureGuiApp()) GTEST_SKIP() << "another test made a non-GUI application";
        RegisterFrameClipRecordIO();
        ClipboardClear();
    }
    void TearDown() override { FrameClipRecordIO = TFrameClipRecordIO{}; }

    // Frames named F0.. whose only layer is filled with the frame's number (raw value i + 1).
    static std::unique_ptr<TFrameList> Numbered(int32_t frames, int32_t size, int32_t depth) {
        auto doc = MakeLayerDoc(size, size, depth, frames);
        for (int32_t i = 0; i < frames; ++i) {
            TFrame& f = *doc->GetFrameRaw(i);
            f.Name = "F" + std::to_string(i);
            f.Delay = 10 * i;
            TFastLayer& layer = PixelLayer(*f.Layers, 0);
            layer.Surface->FillRect(layer.Surface->GetBounds(), static_cast<uint32_t>(i + 1));
        }
        return doc;
    }
    static std::vector<std::string> Names(TFrameList& doc) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < doc.Count(); ++i)
            names.push_back(doc.GetFrameRaw(i)->Name);
        return names;
    }
};

TEST_F(FrameClipboardTest, CopiedFramesPasteInDocumentOrder) {
    auto source = Numbered(5, 4, 24);
    source->CopyFramesToClipboard({3, 1, 3, 9}); // duplicates and strangers are not records
    auto target = Numbered(2, 4, 24);
    TFrameClipHeader header;
    EXPECT_EQ(target->PasteFrames(-1, header, false, false), 2) << "only asks";
    EXPECT_EQ(target->Count(), 2);
    EXPECT_EQ(header.Count, 2);
    EXPECT_EQ(header.Bpp, 24);

    ASSERT_EQ(target->PasteFrames(1, header, false, false), 2);
    EXPECT_EQ(Names(*target), (std::vector<std::string>{"F0", "F1", "F3", "F1"}));
    EXPECT_EQ(target->GetFrameRaw(1)->Delay, 10);
    EXPECT_EQ(target->GetFrameRaw(2)->Delay, 30);
    EXPECT_EQ(PixelLayer(StackOf(*target, 1), 0).Surface->GetPixel(3, 3), 2u);
    EXPECT_EQ(PixelLayer(StackOf(*target, 2), 0).Surface->GetPixel(0, 0), 4u);
}

TEST_F(FrameClipboardTest, DepthAndSizeRules) {
    auto paletted = Numbered(2, 8, 8);
    paletted->CopyFramesToClipboard({0, 1});
    auto deep = Numbered(1, 4, 24);
    TFrameClipHeader header;
    EXPECT_EQ(deep->PasteFrames(0, header, false, false), 0) << "8-bit frames into a 24-bit document";
    EXPECT_EQ(deep->Count(), 1);

    // Same depth, other size: the frames are fitted to the document.
    auto big = Numbered(1, 8, 24);
    big->CopyFramesToClipboard({0});
    ASSERT_EQ(deep->PasteFrames(1, header, false, false), 1);
    EXPECT_EQ(StackOf(*deep, 1).GetWidth(), 4);
    EXPECT_EQ(StackOf(*deep, 1).GetHeight(), 4);
    EXPECT_EQ(PixelLayer(StackOf(*deep, 1), 0).Surface->GetPixel(0, 0), 1u);

    // Adopting the format: the document takes the block's size and depth.
    paletted->CopyFramesToClipboard({0, 1});
    ASSERT_EQ(deep->PasteFrames(0, header, true, false), 2);
    for (int32_t i = 0; i < deep->Count(); ++i) {
        EXPECT_EQ(StackOf(*deep, i).GetWidth(), 8);
        EXPECT_EQ(StackOf(*deep, i).GetBpp(), 8);
    }
}

TEST_F(FrameClipboardTest, SettingsAndPalettesOnlyWhereAsked) {
    auto source = Numbered(1, 2, 8);
    source->SyncPal = false;
    source->BGColor = 0x123456;
    source->CopyFramesToClipboard({0});

    auto doc = Numbered(2, 2, 8);
    doc->SyncPal = false;
    // Frame 1 keeps a palette of its own.
    TDIBSurface& own = *StackOf(*doc, 1).Composite->Surface;
    own.ColorTable[5] = TRGBQuad{1, 2, 3, 0};
    own.UpdatePalette();
    StackOf(*doc, 1).SpreadPalette();
    TFrameClipHeader header;
    doc->SyncPal = true;
    EXPECT_EQ(doc->PasteFrames(-1, header, true, true), 1);
    EXPECT_TRUE(doc->SyncPal) << "asking changes no settings";
    EXPECT_EQ(doc->BGColor, 0xFFFFFF);

    doc->SyncPal = false;
    ASSERT_EQ(doc->PasteFrames(0, header, true, true), 1);
    EXPECT_FALSE(doc->SyncPal);
    EXPECT_EQ(doc->BGColor, 0x123456);
    EXPECT_TRUE(StackOf(*doc, 2).Composite->Surface->ColorTable[5] == (TRGBQuad{1, 2, 3, 0}))
        << "without a shared palette frames keep their own";
}

TEST_F(FrameClipboardTest, FramesAsLayers) {
    auto source = Numbered(3, 4, 24);
    source->CopyFramesToClipboard({0, 1, 2});
    auto doc = Numbered(5, 4, 24);
    int32_t w = 0, h = 0, d = 0;
    EXPECT_EQ(doc->PasteFramesAsLayers(-1, w, h, d), 3);
    EXPECT_EQ(d, 24);
    ASSERT_EQ(doc->PasteFramesAsLayers(4, w, h, d), 3);
    ASSERT_EQ(doc->Count(), 7);
    EXPECT_EQ(StackOf(*doc, 4).Count(), 2) << "a layer added on top";
    EXPECT_EQ(PixelLayer(StackOf(*doc, 4), 1).Surface->GetPixel(0, 0), 1u);
    EXPECT_EQ(doc->GetFrameRaw(4)->Name, "F4") << "the record's name is skipped";
    EXPECT_EQ(doc->GetFrameRaw(5)->Name, "F1");
    EXPECT_EQ(PixelLayer(StackOf(*doc, 6), 0).Surface->GetPixel(0, 0), 3u);

    auto other = Numbered(1, 5, 24);
    EXPECT_EQ(other->PasteFramesAsLayers(0, w, h, d), 0) << "frame 0 of another size";
    EXPECT_EQ(w, 4);
}

TEST_F(FrameClipboardTest, RecordOfAnotherDepthThanItsHeaderIsRefused) {
    auto paletted = Numbered(1, 4, 8);
    paletted->CopyFramesToClipboard({0});
    std::vector<uint8_t> block;
    ASSERT_TRUE(ClipboardGetData(ClipFormatFrames, block));
    block[12] = 24; // the header claims 24 bits, the record holds 8
    ClipboardSetData({{ClipFormatFrames, block}});
    auto deep = Numbered(2, 4, 24);
    TFrameClipHeader header;
    EXPECT_THROW(deep->PasteFrames(1, header, false, false), EReadError);
    EXPECT_EQ(deep->Count(), 2) << "the half-read frame is gone again";
    EXPECT_EQ(StackOf(*deep, 1).GetBpp(), 24);
}

// Blocks from another program: the header's size and the records' claims are checked against the
// bytes that follow and against the memory limit before anything is allocated at them.
TEST_F(FrameClipboardTest, HostileBlocksAreRefusedBeforeTheirSizeIsAllocated) {
    auto put32 = [](std::vector<uint8_t>& block, size_t at, int32_t value) {
        for (int i = 0; i < 4; ++i)
            block[at + i] = uint8_t(uint32_t(value) >> (8 * i));
    };
    // Header 40 bytes; the record: name length, 13 bytes of frame values, then the layer list's
    // count, width, height and depth.
    constexpr size_t ListWidth = 40 + 4 + 13 + 4;
    auto tiny = [&](int32_t depth) {
        Numbered(1, 1, depth)->CopyFramesToClipboard({0});
        std::vector<uint8_t> block;
        EXPECT_TRUE(ClipboardGetData(ClipFormatFrames, block));
        return block;
    };
    std::vector<uint8_t> huge = tiny(24);
    ASSERT_LT(huge.size(), 200u);
    put32(huge, 4, 65535); // a 1 x 1 record under a header of 65535 x 65535
    put32(huge, 8, 65535);
    std::vector<uint8_t> lying = tiny(8);
    for (size_t at : {size_t(4), ListWidth}) { // header and record claim 30000 x 30000 on a few bytes
        put32(lying, at, 30000);
        put32(lying, at + 4, 30000);
    }
    // Without adopting the format the header's size is not used: the 1 x 1 record is fitted.
    const struct {
        const char* name;
        std::vector<uint8_t> block;
        int32_t depth;
        bool fitted;
    } cases[] = {{"header larger than its record", huge, 24, true},
                 {"record larger than its bytes", lying, 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardSetData({{ClipFormatFrames, c.block}});
        for (bool adopt : {false, true}) {
            auto doc = Numbered(2, 4, c.depth);
            TFrameClipHeader header;
            if (!adopt && c.fitted) {
                EXPECT_EQ(doc->PasteFrames(1, header, adopt, adopt), 1);
                EXPECT_EQ(StackOf(*doc, 1).GetWidth(), 4);
                continue;
            }
            EXPECT_THROW(doc->PasteFrames(1, header, adopt, adopt), EReadError);
            ASSERT_EQ(doc->Count(), 2);
            EXPECT_EQ(StackOf(*doc, 0).GetWidth(), 4) << "the document's frames keep their size";
        }
        // A new document from the clipboard: one frame without a size.
        TFrameList fresh;
        fresh.AddFrame(false);
        TFrameClipHeader header;
        EXPECT_THROW(fresh.PasteFrames(1, header, true, true), EReadError);
        EXPECT_EQ(fresh.Count(), 1);
    }

    // Honest frames beyond the memory limit: refused with the memory message, as frames or as layers.
    auto source = Numbered(3, 16, 24);
    source->CopyFramesToClipboard({0, 1, 2});
    const int64_t limit = GetLoadPixelLimit();
    SetLoadPixelLimit(3000);
    auto doc = Numbered(1, 16, 24);
    TFrameClipHeader header;
    int32_t w = 0, h = 0, d = 0;
    EXPECT_THROW(doc->PasteFrames(1, header, false, false), EOutOfResources);
    EXPECT_THROW(doc->PasteFramesAsLayers(0, w, h, d), EOutOfResources);
    SetLoadPixelLimit(limit);
    EXPECT_EQ(doc->PasteFrames(1, header, true, false), 3) << "within the limit";
}

// Layer positions in pasted records go through the same check as in files: a layer that would reach
// past the 32-bit coordinates is refused with its reason, as frames and as layers, and nothing is added.
TEST_F(FrameClipboardTest, LayerPositionsBeyondTheCoordinatesAreRefused) {
    const int32_t most = std::numeric_limits<int32_t>::max();
    const struct {
        int32_t Left, Top;
        bool Pastes;
    } cases[] = {
        {most - 4, -(most - 4), true}, // a 4 x 4 layer right at the edges
        {most, 0, false},
        {most - 3, 0, false},
        {0, std::numeric_limits<int32_t>::min(), false},
        {-(most - 3), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Left) + ", " + std::to_string(c.Top));
        auto source = Numbered(1, 4, 24);
        PixelLayer(StackOf(*source), 0).Left = c.Left;
        PixelLayer(StackOf(*source), 0).Top = c.Top;
        source->CopyFramesToClipboard({0});
        auto target = Numbered(1, 4, 24);
        TFrameClipHeader header;
        int32_t w = 0, h = 0, d = 0;
        if (c.Pastes) {
            ASSERT_EQ(target->PasteFrames(1, header, false, false), 1);
            EXPECT_EQ(StackOf(*target, 1).GetLayer(0)->Left, c.Left);
            EXPECT_EQ(StackOf(*target, 1).GetLayer(0)->GetBoundsRect(), Rect(c.Left, c.Top, most, c.Top + 4));
            ASSERT_EQ(target->PasteFramesAsLayers(0, w, h, d), 1);
            EXPECT_EQ(StackOf(*target, 0).GetLayer(1)->Top, c.Top);
            continue;
        }
        const std::string reason = "A layer of 4 x 4 pixels lies at " + std::to_string(c.Left) + ", " +
                                   std::to_string(c.Top);
        for (bool asLayers : {false, true}) {
            try {
                if (asLayers)
                    target->PasteFramesAsLayers(0, w, h, d);
                else
                    target->PasteFrames(1, header, false, false);
                ADD_FAILURE() << "pasted";
            } catch (const ENativeFileBroken& e) {
                EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
            }
            EXPECT_EQ(target->Count(), 1);
            EXPECT_EQ(StackOf(*target, 0).Count(), 1);
        }
    }
}

} // namespace
} // namespace vell::test
