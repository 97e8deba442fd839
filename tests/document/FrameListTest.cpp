/*
 * Exercises the frame list as the owner of a document: its frames, the cache of recently used
 * ones, palettes, depth, background, undo history and the notices it sends to observers. Tests
 * change a document through the list or through one frame's layer stack, then check both the
 * stored state and what subscribers heard. Layer edits first make a composite stale, and a later
 * build brings it up to date, so several tests refresh first to start from a settled state.
 */
#include "document/FrameList.h"

#include "FrameTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vell {
namespace {

using namespace test;

TEST(FrameList, NewDocumentState) {
    TFrameList doc;
    EXPECT_EQ(doc.Count(), 0);
    EXPECT_EQ(doc.GetBpp(), 0);
    EXPECT_TRUE(doc.SyncPal);
    EXPECT_TRUE(doc.TransparentFloat);
    EXPECT_EQ(doc.BGColor, 0xFFFFFF);
    EXPECT_EQ(doc.RepeatEnd, -1);
    // A lookup in an empty document gives null, and the next check shows that it leaves no entry
    // in the cache.
    EXPECT_EQ(doc.GetFrame(0), nullptr);
    EXPECT_TRUE(doc.RecentFrames.empty());
}

TEST(FrameList, AddedAndInsertedFramesFollowFrameZero) {
    auto doc = MakeDocument(1, 5, 4, 8);
    doc->GetFrameRaw(0)->Layers->SetPaletteEntry(7, 0x102030);
    // Every observer hears each change: the frames added, then each new stack's composite.
    std::vector<std::pair<TDocumentChangeKind, int32_t>> heard, heardToo;
    doc->Subscribe([&](TFrameList&, const TDocumentChange& c) { heard.emplace_back(c.Kind, c.Frame); });
    const int32_t second =
        doc->Subscribe([&](TFrameList&, const TDocumentChange& c) { heardToo.emplace_back(c.Kind, c.Frame); });

    TFrame* added = doc->AddFrame(true);
    // Inserting at 1 pushes the frame added just before from index 1 to 2. The new frame takes its
    // size, depth and palette from frame 0, as the added one does.
    TFrame* inserted = doc->InsertFrame(1, false);
    ASSERT_EQ(doc->Count(), 3);
    EXPECT_EQ(doc->GetFrameRaw(1), inserted);
    EXPECT_EQ(doc->GetFrameRaw(2), added);
    EXPECT_EQ(inserted->Name, "Frame2");
    EXPECT_EQ(added->Name, "%framenumber%");
    for (TFrame* frame : {added, inserted}) {
        EXPECT_EQ(frame->Layers->GetWidth(), 5);
        EXPECT_EQ(frame->Layers->GetHeight(), 4);
        EXPECT_EQ(frame->Layers->GetBpp(), 8);
        EXPECT_EQ(frame->Layers->GetPaletteEntry(7), 0x102030);
        EXPECT_EQ(frame->Delay, 1000);
        frame->Layers->Refresh();
    }
    using K = TDocumentChangeKind;
    // Both insertions report index 1, the place each frame had at that moment. The refresh loop
    // then builds the added frame first, now at 2, and the inserted one at 1.
    const std::vector<std::pair<K, int32_t>> expected = {
        {K::Frames, 1}, {K::Frames, 1}, {K::Pixels, 2}, {K::Pixels, 1}};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(heardToo, expected);
    // One that unsubscribes hears nothing more; the others go on.
    doc->Unsubscribe(second);
    doc->DeleteFrame(0);
    EXPECT_EQ(heard.back(), std::make_pair(K::Frames, 0));
    EXPECT_EQ(heardToo.size(), expected.size());
    // The list is now the new frame, the inserted one and the added one, so the inserted stack is
    // found at index 1.
    doc->InsertFrame(0, false);

    EXPECT_EQ(doc->IndexOfLayerList(inserted->Layers.get()), 1);
    // A stack built for this document but held by none of its frames has no index.
    TFastLayerList stray(doc.get());
    EXPECT_EQ(doc->IndexOfLayerList(&stray), -1);

    doc->GetFrameRaw(0)->Delay = 250;
    inserted->Delay = 500;
    // Delays are in milliseconds: 250 + 500 + the default 1000 of the last frame = 1750, or 1.75
    // seconds.
    EXPECT_DOUBLE_EQ(doc->GetTotalSeconds(), 1.75);

    doc->SetCurrentFrame(7); // not checked
    // The index is stored as given although the document has three frames, so callers must keep it
    // in range.
    EXPECT_EQ(doc->CurrentFrame, 7);
    EXPECT_TRUE(doc->OnionDirty);
}

TEST(FrameList, RecentFrameCacheKeepsTheTenLastUsed) {
    auto doc = MakeDocument(12, 2, 2, 24);
    // Turns cached pointers into current indices, oldest first. The numbers therefore shift when a
    // frame is deleted, even if the cache order does not.
    auto recent = [&] {
        std::vector<int32_t> order;
        for (TFrame* frame : doc->RecentFrames)
            order.push_back(doc->IndexOf(frame));
        return order;
    };
    for (int32_t i = 0; i < 10; ++i)
        doc->GetFrame(i);
    EXPECT_EQ(recent(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    // A frame already cached moves to the end; nothing is released.
    doc->GetFrame(0);
    EXPECT_EQ(recent(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
    // The eleventh releases the oldest only.
    doc->GetFrame(10);
    EXPECT_EQ(recent(), (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 0, 10}));
    // Raw access leaves the cache alone.
    doc->GetFrameRaw(11);
    EXPECT_EQ(recent().size(), 10u);

    // Deleting an uncached frame touches it first (dropping the oldest), then removes it.
    TFrame* uncached = doc->GetFrameRaw(11);
    doc->DeleteFrame(11);
    EXPECT_EQ(std::count(doc->RecentFrames.begin(), doc->RecentFrames.end(), uncached), 0);
    // Touching frame 11 pushes out frame 2, the oldest, and deleting it then leaves nine entries.
    // The dropped frame is not brought back.
    EXPECT_EQ(recent(), (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 0, 10}));
    // A cached frame simply leaves the cache.
    doc->DeleteFrame(0);
    EXPECT_EQ(doc->Count(), 10);
    // Frame 0 leaves the cache and the rest move down one index: 3 to 10 are now read as 2 to 9,
    // in the same order.
    EXPECT_EQ(recent(), (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9}));

    doc->DeleteFrame(42); // out of range: nothing
    EXPECT_EQ(doc->Count(), 10);
    doc->Clear();
    EXPECT_TRUE(doc->RecentFrames.empty());
}

TEST(FrameList, SharedAndSeparatePalettes) {
    auto doc = MakeDocument(3, 2, 2, 8);
    // Every palette set is announced with its frame; the spread to every frame once, as -1.
    std::vector<int32_t> heard;
    doc->Subscribe([&](TFrameList&, const TDocumentChange& c) {
        if (c.Kind == TDocumentChangeKind::Palette) heard.push_back(c.Frame);
    });
    // Hands over the notices so far and empties the list, so each check sees only what came after
    // the previous one.
    const auto told = [&heard] { return std::exchange(heard, {}); };
    // Writing the field skips the spreading that SetSyncPal does, so the palettes can be made to
    // differ.
    doc->SyncPal = false;
    // Palette entries given as integers hold red in the low byte: 0x0000FF reads back as rgbRed =
    // 0xFF.
    doc->GetFrameRaw(0)->Layers->SetPaletteEntry(1, 0x0000FF);
    doc->GetFrameRaw(2)->Layers->SetPaletteEntry(1, 0x00FF00);
    EXPECT_EQ(told(), (std::vector<int32_t>{0, 2}));
    EXPECT_FALSE(doc->PalettesEqual());
    EXPECT_EQ(doc->GetPalette(2)[1].rgbGreen, 0xFF); // separate: the frame's own
    EXPECT_EQ(doc->GetPalette(2)[1].rgbRed, 0x00);

    doc->SetSyncPal(true); // frame 0's palette goes to every frame and layer
    EXPECT_EQ(told(), (std::vector<int32_t>{-1}));
    EXPECT_TRUE(doc->PalettesEqual());
    EXPECT_EQ(doc->GetFrameRaw(2)->Layers->GetPaletteEntry(1), 0x0000FF);
    EXPECT_EQ(LayerOf(*doc->GetFrameRaw(2)).Surface->ColorTable[1].rgbRed, 0xFF);
    // Shared: any index answers with frame 0's table.
    doc->GetFrameRaw(2)->Layers->SetPaletteEntry(1, 0x00FF00);
    // Frame 2's own entry is now green, yet the shared lookup still gives frame 0's red. Setting
    // an entry on one frame does not spread it, even while palettes are shared.
    EXPECT_EQ(doc->GetPalette(2)[1].rgbRed, 0xFF);

    doc->SetSyncPal(false);
    // Switching sharing off copies nothing, so the green entry set on frame 2 shows up as a
    // difference again.
    EXPECT_FALSE(doc->PalettesEqual());
    // Drops the notice from the entry set on frame 2, so that the next check sees the copy alone.
    told();
    doc->CopyPaletteToAll(2);
    EXPECT_EQ(told(), (std::vector<int32_t>{-1}));
    EXPECT_EQ(doc->GetFrameRaw(0)->Layers->GetPaletteEntry(1), 0x00FF00);
    EXPECT_TRUE(doc->PalettesEqual());
    // The composite's table spread to the layers; a stack that is no frame of the document yet is
    // nobody's view.
    CompositeOf(*doc->GetFrameRaw(1)).ColorTable[3] = TRGBQuad{1, 2, 3, 0};
    doc->GetFrameRaw(1)->Layers->SpreadPalette();
    TFrame stray(doc.get(), false);
    stray.Layers->SetSize(2, 2, 8);
    stray.Layers->CopyPaletteFrom(*doc->GetFrameRaw(0)->Layers);
    stray.Layers->SetPaletteEntry(1, 0);
    EXPECT_EQ(told(), (std::vector<int32_t>{1}));

    // Above 8 bits the flag is only stored and palettes never count as equal.
    auto deep = MakeDocument(2, 2, 2, 24);
    // Cleared by hand first, so that SetSyncPal has a real change to make.
    deep->SyncPal = false;
    deep->SetSyncPal(true);
    EXPECT_TRUE(deep->SyncPal);
    EXPECT_FALSE(deep->PalettesEqual());
    TFrameList empty;
    // With no frames there is nothing to differ, so an empty document counts as equal, unlike the
    // 24-bit one above.
    EXPECT_TRUE(empty.PalettesEqual());
}

TEST(FrameList, OneDepthForAllFrames) {
    auto doc = MakeDocument(3, 6, 5, 24);
    // One call converts each frame's stack and its layers. Width is checked as well, since a
    // change of depth must not touch the size.
    doc->SetBpp(8);
    for (int32_t i = 0; i < doc->Count(); ++i) {
        EXPECT_EQ(doc->GetFrameRaw(i)->Layers->GetBpp(), 8);
        EXPECT_EQ(doc->GetFrameRaw(i)->Layers->GetWidth(), 6);
        EXPECT_EQ(LayerOf(*doc->GetFrameRaw(i)).GetBpp(), 8);
    }
    EXPECT_EQ(doc->GetBpp(), 8);
}

TEST(FrameList, BackgroundChangesMarkStacksOnlyWhenTheyChange) {
    auto doc = MakeDocument(2, 2, 2, 24);
    // Builds every composite so that Changed starts out false; otherwise the checks below could
    // not tell which call set it.
    doc->RefreshAll();
    // White is already the background of a new document, so this sets an equal value and must not
    // cost a rebuild.
    doc->SetBGColor(0xFFFFFF);
    doc->SetNotFillBG(doc->NotFillBG);
    EXPECT_FALSE(doc->GetFrameRaw(0)->Layers->Changed);
    EXPECT_FALSE(doc->GetFrameRaw(1)->Layers->Changed);
    doc->SetBGColor(0x000080);
    EXPECT_EQ(doc->BGColor, 0x000080);
    EXPECT_TRUE(doc->GetFrameRaw(0)->Layers->Changed);
    EXPECT_TRUE(doc->GetFrameRaw(1)->Layers->Changed);
    // Clears the marks left by the colour change, so that the last check depends on the fill flag
    // alone.
    doc->RefreshAll();
    doc->SetNotFillBG(!doc->NotFillBG);
    EXPECT_TRUE(doc->GetFrameRaw(1)->Layers->Changed);
}

// A layer that changes makes its frame's composite stale over what it touched: observers hear Stale
// once, whatever follows before the build; the build (by whoever needs it) covers all of it and
// announces it as Pixels. A partial build leaves the rest stale; a change of the layer's place in the
// composite (here its visibility) stales the whole frame.
TEST(FrameList, LayerChangesMakeTheCompositeStaleOverTheirRegion) {
    auto doc = MakeDocument(2, 16, 12, 24);
    doc->RefreshAll();
    struct THeard {
        TDocumentChangeKind Kind;
        int32_t Frame;
        TRect Region;
        bool operator==(const THeard&) const = default;
    };
    std::vector<THeard> heard;
    doc->Subscribe([&](TFrameList&, const TDocumentChange& c) { heard.push_back({c.Kind, c.Frame, c.Region}); });
    using K = TDocumentChangeKind;
    TFrame& frame = *doc->GetFrameRaw(1);
    TFastLayerList& stack = *frame.Layers;
    TFastLayer& layer = LayerOf(frame);
    TDIBSurface& composite = CompositeOf(frame);
    const uint32_t before = composite.GetPixel(3, 4);

    layer.Surface->SetPixel(3, 4, 0x123456);
    // Rectangles are half open: {3, 4, 4, 5} covers the single pixel (3, 4).
    layer.SetChanged(TRect{3, 4, 4, 5});
    layer.Surface->SetPixel(10, 10, 0x654321);
    layer.SetChanged(TRect{10, 10, 12, 12});
    // The notice carries only the first region. An observer that needs the full extent must ask
    // the stack, whose stale area goes on growing without further notices.
    EXPECT_EQ(heard, (std::vector<THeard>{{K::Stale, 1, TRect{3, 4, 4, 5}}}));
    // The stale area is the box around both changes: the smaller left and top, 3 and 4, and the
    // larger right and bottom, 12 and 12.
    EXPECT_EQ(stack.StaleArea(), (TRect{3, 4, 12, 12}));
    EXPECT_EQ(composite.GetPixel(3, 4), before) << "nothing is built until someone needs it";

    // Covers (3, 4) but not (10, 10), so only the first pixel reaches the composite.
    stack.RefreshArea(TRect{0, 0, 5, 5});
    EXPECT_TRUE(stack.Changed) << "a build of part of the stale area leaves it stale";
    EXPECT_EQ(composite.GetPixel(3, 4), 0x123456u);
    stack.Update();
    EXPECT_FALSE(stack.Changed);
    EXPECT_EQ(stack.StaleArea(), TRect{});
    EXPECT_EQ(composite.GetPixel(10, 10), 0x654321u);
    // The closing notice names the whole stale box, including the corner that the partial build
    // had already drawn.
    EXPECT_EQ(heard.back(), (THeard{K::Pixels, 1, TRect{3, 4, 12, 12}}));

    heard.clear();
    layer.SetVisible(false);
    layer.Surface->SetPixel(0, 0, 0x000001);
    layer.SetChanged(TRect{0, 0, 1, 1});
    // An empty region in a notice stands for the whole frame. The small change after the hiding
    // adds no second notice and does not narrow the stale area.
    EXPECT_EQ(heard, (std::vector<THeard>{{K::Stale, 1, TRect{}}}));
    EXPECT_EQ(stack.StaleArea(), composite.GetBounds());
    stack.Update();
    EXPECT_EQ(heard.back(), (THeard{K::Pixels, 1, TRect{}}));
    // With its only layer hidden, the composite shows the background. ColorToPixel is needed
    // because document colours keep red in the low byte, while 24-bit pixels keep it in the high
    // one.
    EXPECT_EQ(composite.GetPixel(10, 10), static_cast<uint32_t>(composite.ColorToPixel(doc->BGColor)));
}

TEST(FrameList, UsedColorsInOrderOfFirstAppearance) {
    auto doc = MakeDocument(2, 3, 1, 24);
    FillFrame(*doc->GetFrameRaw(0), 0xFF0000);
    LayerOf(*doc->GetFrameRaw(0)).Surface->SetPixel(2, 0, 0x0000FF);
    // Refreshed again because the blue pixel was written after the fill. Frame 0 is now red, red,
    // blue, and frame 1 becomes green, blue, blue.
    doc->GetFrameRaw(0)->Layers->Refresh();
    FillFrame(*doc->GetFrameRaw(1), 0x0000FF);
    LayerOf(*doc->GetFrameRaw(1)).Surface->SetPixel(0, 0, 0x00FF00);
    doc->GetFrameRaw(1)->Layers->Refresh();

    TDynamicRGBQuadArray colors;
    ASSERT_EQ(doc->CollectUsedColors(colors), 3);
    // The quad lists blue, green, red, so red is {0, 0, 0xFF, 0}.
    EXPECT_EQ(colors[0], (TRGBQuad{0x00, 0x00, 0xFF, 0})); // red
    EXPECT_EQ(colors[1], (TRGBQuad{0xFF, 0x00, 0x00, 0})); // blue, found in frame 0
    EXPECT_EQ(colors[2], (TRGBQuad{0x00, 0xFF, 0x00, 0})); // green; frame 1's blue is not repeated
}

TEST(FrameList, OnionModeAndViewSurfaces) {
    auto doc = MakeDocument(2, 7, 3, 8);
    doc->ResizeViewSurfaces();
    EXPECT_EQ(doc->OnionBuffer->Width, 7);
    // The onion buffer is 24-bit even though the document has 8, while the preview mask holds one
    // bit per pixel.
    EXPECT_EQ(doc->OnionBuffer->BitCount, 24);
    EXPECT_EQ(doc->NeighbourImages[1]->Height, 3);
    EXPECT_EQ(doc->PreviewMask->BitCount, 1);
    // A marked pixel and a cleared flag let the checks below see that changing the mode wipes the
    // mask, marks the onion view dirty and sets the dirty rectangle to the full canvas.
    doc->PreviewMask->SetPixel(3, 1, 1);
    doc->OnionDirty = false;
    doc->SetOnionMode(3);
    EXPECT_EQ(doc->OnionMode, 3);
    EXPECT_TRUE(doc->OnionDirty);
    EXPECT_EQ(doc->DirtyRect, Rect(0, 0, 7, 3));
    EXPECT_EQ(doc->PreviewMask->GetPixel(3, 1), 0u);
}

TEST(FrameList, AssignFromCopiesTheDocumentButNotItsHistory) {
    auto source = MakeDocument(2, 3, 2, 24);
    source->SyncPal = false;
    source->BGColor = 0x123456;
    source->NotFillBG = false;
    source->Antialias = true;
    source->GetFrameRaw(1)->Name = "Two";
    source->GetFrameRaw(1)->Delay = 70;
    LayerOf(*source->GetFrameRaw(1)).Surface->SetPixel(2, 1, 0xABCDEF);
    source->History.push_back(std::make_unique<TCustomUndo>(source.get()));

    TFrameList shell;
    // Gives the target a frame of its own, to show that copying without frames still removes the
    // ones it had.
    shell.AddFrame(false);
    shell.AssignFrom(*source, false);
    EXPECT_EQ(shell.Count(), 0);
    EXPECT_FALSE(shell.SyncPal);
    EXPECT_EQ(shell.BGColor, 0x123456);
    EXPECT_FALSE(shell.NotFillBG);
    EXPECT_TRUE(shell.Antialias);

    TFrameList copy;
    copy.AssignFrom(*source, true);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetFrameRaw(1)->Name, "Two");
    EXPECT_EQ(copy.GetFrameRaw(1)->Delay, 70);
    EXPECT_EQ(LayerOf(*copy.GetFrameRaw(1)).Surface->GetPixel(2, 1), 0xABCDEFu);
    // The source holds one undo step at this point, and the copy must start without any.
    EXPECT_TRUE(copy.History.empty());

    source->HistoryCursor = 1;
    source->ChangeCount = 1;
    source->HistoryTruncated = true;
    source->Modified = true;
    source->ClearUndo();
    EXPECT_TRUE(source->History.empty());
    EXPECT_EQ(source->HistoryCursor, 0);
    EXPECT_EQ(source->ChangeCount, 0);
    EXPECT_FALSE(source->HistoryTruncated);
    // Dropping the undo steps does not save the document, so it still counts as modified.
    EXPECT_TRUE(source->Modified);
}

TEST(FrameList, RotateAllTurnsUnlockedLayersAndCentresLockedOnes) {
    auto doc = MakeDocument(2, 40, 30, 24);
    for (int32_t f = 0; f < doc->Count(); ++f) {
        TFrame& frame = *doc->GetFrameRaw(f);
        frame.Layers->AddLayer(true, false);
        frame.Layers->AddLayer(true, false);
        // Layer 0: a red top row. Layer 1 (locked): one marker. Layer 2 (transparency locked): a top row.
        LayerOf(frame, 0).Surface->FillRect(Rect(0, 0, 40, 1), 0xFF0000);
        LayerOf(frame, 1).Lock = lkLocked;
        LayerOf(frame, 1).Surface->SetPixel(10, 3, 0x00FF00);
        // Only lkLocked keeps a layer from turning; one with just its transparency locked rotates
        // like an unlocked layer.
        LayerOf(frame, 2).Lock = lkTransLocked;
        LayerOf(frame, 2).Surface->FillRect(Rect(0, 0, 40, 1), 0x0000FF);
    }
    // A quarter turn swaps the canvas from 40 x 30 to 30 x 40. The grey fill reads the same in
    // either byte order.
    doc->RotateAll(false, true, 90, 0x808080, false);

    for (int32_t f = 0; f < doc->Count(); ++f) {
        TFrame& frame = *doc->GetFrameRaw(f);
        EXPECT_EQ(frame.Layers->GetWidth(), 30);
        EXPECT_EQ(frame.Layers->GetHeight(), 40);
        EXPECT_EQ(frame.Layers->Selection->Surface->Width, 30);
        EXPECT_EQ(frame.Layers->Selection->Surface->BitCount, 1);
        // The top row became a full-height column at one of the edges.
        for (int32_t layer : {0, 2}) {
            TDIBSurface& s = *LayerOf(frame, layer).Surface;
            ASSERT_EQ(s.Width, 30);
            const uint32_t colour = layer == 0 ? 0xFF0000u : 0x0000FFu;
            // Counts the edge columns filled from top to bottom. Exactly one must be, whichever
            // way the turn goes: none means the row was lost or cut short, two that the colour was
            // smeared.
            int32_t fullColumns = 0;
            for (int32_t x : {0, 29}) {
                bool full = true;
                for (int32_t y = 0; y < 40; ++y)
                    full = full && s.GetPixel(x, y) == colour;
                fullColumns += full;
            }
            EXPECT_EQ(fullColumns, 1) << "layer " << layer;
        }
        // The locked layer only got its canvas centred: (10, 3) moves by (-5, +5); new rows take the fill.
        TDIBSurface& locked = *LayerOf(frame, 1).Surface;
        EXPECT_EQ(locked.Width, 30);
        EXPECT_EQ(locked.GetPixel(5, 8), 0x00FF00u);
        // The old image now starts at row 5, (40 - 30) / 2, so row 0 lies above it and holds the
        // fill colour.
        EXPECT_EQ(locked.GetPixel(0, 0), 0x808080u);
        EXPECT_TRUE(frame.Layers->Changed);
    }
}

TEST(FrameList, MergeVisibleLayersAndLockQueries) {
    auto doc = MakeDocument(2, 4, 4, 24);
    for (int32_t f = 0; f < doc->Count(); ++f)
        doc->GetFrameRaw(f)->Layers->AddLayer(true, false);
    EXPECT_FALSE(doc->AnyLayerHasLock(lkLocked));
    // Only the upper layer of the last frame is locked, so the query has to look beyond the first
    // frame and the first layer.
    LayerOf(*doc->GetFrameRaw(1), 1).Lock = lkLocked;
    EXPECT_TRUE(doc->AnyLayerHasLock(lkLocked));
    EXPECT_FALSE(doc->AnyLayerHasLock(lkTransLocked));

    doc->MergeVisibleLayers(true);
    for (int32_t f = 0; f < doc->Count(); ++f) {
        // The lock on frame 1's second layer does not keep it out of the merge: that frame also
        // ends with a single layer.
        ASSERT_EQ(doc->GetFrameRaw(f)->Layers->Count(), 1);
        EXPECT_EQ(doc->GetFrameRaw(f)->Layers->GetLayer(0)->Name, "Combined");
    }
}

} // namespace
} // namespace vell
