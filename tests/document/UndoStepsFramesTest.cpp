/*
 * Checks the steps that add, delete, move, copy, reverse, merge and edit frames and layers, mostly
 * by comparing the document's state before a command, after it, and after undo and redo. A test
 * pushes the step first and then makes the change, usually by calling the step's own Redo. That
 * direct call leaves the history cursor alone, since pushing has already counted the step as done;
 * later undo and redo go through the document, which moves the cursor. Steps that keep removed
 * content in files are also checked for leaving none behind once the history is cleared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "UndoTestSupport.h"
#include "document/UndoHistory.h"
#include "document/UndoStepsFrames.h"
#include "services/Lang.h"

namespace vell::test {
namespace {

// Dereferences without a check, so the frame and the layer must exist. The indices are those of
// the moment: an insertion or deletion before the call shifts them.
TCustomLayer& LayerAt(TFrameList& doc, int32_t frame, int32_t layer) {
    return *doc.GetFrameRaw(frame)->Layers->GetLayer(layer);
}

std::string FrameNames(TFrameList& doc) {
    std::string names;
    // Drops the first character, so a frame named "Fnew" adds "new" to the string. An empty frame
    // name would make substr throw.
    for (int32_t i = 0; i < doc.Count(); ++i)
        names += doc.GetFrameRaw(i)->Name.substr(1);
    return names;
}

template <typename Step> Step& Push(TFrameList& doc, std::unique_ptr<Step> step) {
    // The reference is bound before the move empties the pointer. It stays valid only while the
    // history keeps the step, which is long enough to fill in the step's fields and call Redo on
    // it.
    Step& ref = *step;
    doc.AddUndo(std::move(step));
    return ref;
}

// One row of the round-trip table: a command and the refresh flags that its step is expected to
// report.
struct RoundTrip {
    const char* name;
    // Pushes the step and makes the change as the command does.
    std::function<void(TFrameList&)> command;
    UndoRefreshFlags flags;
};

class UndoStepsFramesTest : public UndoTest {
protected:
    void SetUp() override {
        UndoTest::SetUp();
        Doc = MakeUndoDocument(5, 3, 6, 5, 8);
    }
    std::unique_ptr<TFrameList> Doc;
};

TEST_F(UndoStepsFramesTest, EveryStepUndoesAndRedoesBitExactly) {
    const RoundTrip cases[] = {
        {"frame add",
         [](TFrameList& d) { Push(d, std::make_unique<TFrameAddUndo>(&d, 1, "Fnew", 2, 70, 1)).Redo(); }, 5},
        {"frame delete",
         [](TFrameList& d) {
             // Both indices are places before the deletion. Frame 3 becomes frame 2 once frame 1
             // is gone, and the step has to allow for that.
             Push(d, std::make_unique<TFrameDelUndo>(&d, std::vector<int32_t>{1, 3})).Redo();
         },
         517},
        {"frame move",
         [](TFrameList& d) {
             auto& step = Push(d, std::make_unique<TFrameMoveUndo>(&d, 4));
             // Target 4 is the last place among five frames, so the pair ends up behind frames 3
             // and 4. The indices must be filled in before Redo uses them.
             step.Indices = {1, 2};
             step.Redo();
         },
         5},
        {"frame duplicate",
         [](TFrameList& d) { Push(d, std::make_unique<TFrameDupliUndo>(&d, 2, 0, "Fdup", -1, 5, 1)).Redo(); },
         5},
        {"frame reverse",
         [](TFrameList& d) { Push(d, std::make_unique<TFrameReverseUndo>(&d, 0, 4)).Undo(); }, 5},
        {"frame properties",
         [](TFrameList& d) {
             // 15 switches on four property bits, matching the four new values set below. The old
             // values come from AddFrame, so both frames are added before Redo overwrites them.
             auto& step = Push(d, std::make_unique<TFramePropUndo>(&d, 15, 1));
             step.AddFrame(d.GetFrameRaw(0));
             step.AddFrame(d.GetFrameRaw(2));
             step.NewName = "Fx";
             step.NewTransColor = 4;
             step.DelayValue = 2.5;
             step.NewDisposal = 3;
             step.Redo();
         },
         384},
        {"layer add",
         [](TFrameList& d) {
             auto& step =
                 Push(d, std::make_unique<TLayerAddUndo>(&d, d.GetFrameRaw(1), "added", 3, 128, false));
             // Set before Redo, which puts the new layer in. Its index 3 is the place just past
             // the three existing layers.
             step.FillValue = 5;
             step.Redo();
         },
         8},
        {"layer delete",
         [](TFrameList& d) {
             // The step is built while the layer still exists, since it has to save the content.
             // Here the stack makes the change itself, so the test also covers a command that does
             // not go through Redo.
             Push(d, std::make_unique<TLayerDelUndo>(&d, &LayerAt(d, 1, 1)));
             d.GetFrameRaw(1)->Layers->DeleteLayer(1);
         },
         8},
        {"layers deleted in several frames",
         [](TFrameList& d) {
             // Frame 2 loses two layers, given by their places before the change: after the first
             // removal the old layer 2 would be layer 1.
             Push(d,
                  std::make_unique<TLayerDelMultiUndo>(&d, TDynamicFrameLayerIndex{{0, 0}, {2, 1}, {2, 2}}))
                 .Redo();
         },
         36},
        {"layer added to several frames",
         [](TFrameList& d) {
             // Index 3 appends in frame 0, while index 1 inserts between existing layers in frame
             // 3, so both kinds of place are undone by one step.
             auto& step = Push(d, std::make_unique<TLayerAddMultiUndo>(
                                      &d, TDynamicFrameLayerIndex{{0, 3}, {3, 1}}, "multi", 2, 200, false));
             step.FillValue = 9;
             step.Redo();
         },
         36},
        {"layers moved up in several frames",
         [](TFrameList& d) {
             Push(d, std::make_unique<TLayerMoveMultiUndo>(
                         &d, TDynamicFrameLayerIndex{{1, 0}, {1, 1}, {4, 0}}, 1))
                 .Redo();
         },
         36},
        {"layers moved down in several frames",
         [](TFrameList& d) {
             Push(d, std::make_unique<TLayerMoveMultiUndo>(&d, TDynamicFrameLayerIndex{{2, 1}, {2, 2}}, -1))
                 .Redo();
         },
         36},
        {"layer duplicated in several frames",
         [](TFrameList& d) {
             Push(d, std::make_unique<TLayerDupliMultiUndo>(&d, TDynamicFrameLayerIndex{{0, 3}, {2, 0}}, 2,
                                                            "L1", "dup", -1, 77))
                 .Redo();
         },
         36},
        {"layer move",
         [](TFrameList& d) { Push(d, std::make_unique<TLayerMoveUndo>(&d, d.GetFrameRaw(0), 0, 2)).Redo(); },
         8},
        {"layer duplicate",
         [](TFrameList& d) {
             Push(d, std::make_unique<TLayerDupliUndo>(&d, d.GetFrameRaw(2), 1, "copy", -1, 90)).Redo();
         },
         8},
        {"layer to frame",
         [](TFrameList& d) {
             Push(d, std::make_unique<TLayerToFrameUndo>(&d, &LayerAt(d, 0, 2), d.GetFrameRaw(3))).Redo();
         },
         8},
        {"layer properties",
         [](TFrameList& d) {
             // Five bits for the five new values below; bit 8 is left out.
             auto& step =
                 Push(d, std::make_unique<TLayerPropUndo>(&d, &LayerAt(d, 1, 0), 1 | 2 | 4 | 16 | 32));
             step.NewVisible = false;
             step.NewTransColor = 6;
             step.NewOpacity = 40;
             step.NewName = "renamed";
             step.NewLock = 2;
             step.Redo();
         },
         96},
        {"toggle visibility",
         [](TFrameList& d) { Push(d, std::make_unique<TLayerToggleVisibleUndo>(&d)).Redo(); }, 96},
        {"toggle visibility by name",
         [](TFrameList& d) {
             Push(d, std::make_unique<TLayerToggleVisibleSameNameUndo>(&d, &LayerAt(d, 0, 1))).Redo();
         },
         96},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each case keeps the leftovers of one out of the next. Current frame 3
        // is neither first nor last, so frame steps can act on both sides of it.
        auto doc = MakeUndoDocument(5, 3, 6, 5, 8);
        doc->CurrentFrame = 3;
        ExpectUndoRedo(*doc, c.command, c.flags);
        // Freeing the steps is what deletes their files, so the count is taken only after the
        // history has been emptied.
        doc->ClearUndo();
        EXPECT_EQ(UndoFiles(), 0);
    }
}

TEST_F(UndoStepsFramesTest, DeletingFramesOneAndThreeComesBackWhole) {
    Doc->CurrentFrame = 4;
    const std::string before = Seen(*Doc);
    Push(*Doc, std::make_unique<TFrameDelUndo>(Doc.get(), std::vector<int32_t>{1, 3}));
    // One file holds both frames, not one file each.
    EXPECT_EQ(UndoFiles(), 1);
    // Highest first: deleting frame 1 first would turn frame 3 into frame 2, and the wrong frame
    // would go next.
    Doc->DeleteFrame(3);
    Doc->DeleteFrame(1);
    // Moves the current frame away from its old place, so that the 4 seen after the undo has to
    // come from the step.
    Doc->SetCurrentFrame(2);
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    EXPECT_EQ(FrameNames(*Doc), "01234");
    EXPECT_EQ(Doc->CurrentFrame, 4);
    EXPECT_TRUE(SameSnapshot(Seen(*Doc), before));
    // The undo left the current frame at 4. Three frames remain after this redo, so the last valid
    // index is 2.
    Doc->Redo(flags);
    EXPECT_EQ(FrameNames(*Doc), "024");
    EXPECT_EQ(Doc->CurrentFrame, 2); // clamped
    Doc->ClearUndo();
    EXPECT_EQ(UndoFiles(), 0);
}

TEST_F(UndoStepsFramesTest, MovingFramesKeepsTheirOrder) {
    struct Case {
        std::vector<int32_t> indices;
        int32_t target;
        const char* order;
    };
    // Going back, the last moved frame lands on the target: frame 2 of {1, 2} ends at place 4.
    // Going forward, the first one does: frame 3 of {3, 4} ends at place 1. Frames that lie apart,
    // such as {2, 5}, are gathered side by side in their old order.
    for (const Case& c : {Case{{1, 2}, 4, "034125"}, Case{{3, 4}, 1, "034125"}, Case{{0}, 5, "123450"},
                          Case{{2, 5}, 0, "250134"}}) {
        auto doc = MakeUndoDocument(6, 1, 2, 2, 8);
        auto& step = Push(*doc, std::make_unique<TFrameMoveUndo>(doc.get(), c.target));
        step.Indices = c.indices;
        step.Redo();
        EXPECT_EQ(FrameNames(*doc), c.order);
        UndoRefreshFlags flags = 0;
        doc->Undo(flags);
        EXPECT_EQ(FrameNames(*doc), "012345");
    }
    // A drop inside the selected range is refused without a change.
    auto& bad = Push(*Doc, std::make_unique<TFrameMoveUndo>(Doc.get(), 2));
    // Target 2 lies between the selected frames 1 and 3. Redo has to find this out before it moves
    // anything, or the order checked below would be broken.
    bad.Indices = {1, 3};
    EXPECT_THROW(bad.Redo(), EListError);
    EXPECT_EQ(FrameNames(*Doc), "01234");
}

// Each frame and its stack find their place without a search: it must stay right through every change of
// the frame list and its undo.
TEST_F(UndoStepsFramesTest, FramesKnowTheirPlaceThroughEveryFrameStep) {
    // Checks three links for a frame: its own index, the lookup from its layer stack, and the
    // stack's pointer back to the frame. The text tells which step broke one.
    const auto placesRight = [](TFrameList& d, const char* when) {
        for (int32_t i = 0; i < d.Count(); ++i) {
            TFrame* frame = d.GetFrameRaw(i);
            EXPECT_EQ(frame->GetIndex(), i) << when;
            EXPECT_EQ(d.IndexOfLayerList(frame->Layers.get()), i) << when;
            EXPECT_EQ(frame->Layers->GetFrame(), frame) << when;
        }
    };
    const std::vector<std::pair<const char*, std::function<void(TFrameList&)>>> steps = {
        {"add",
         [](TFrameList& d) { Push(d, std::make_unique<TFrameAddUndo>(&d, 0, "Fnew", 2, 70, 1)).Redo(); }},
        {"delete",
         [](TFrameList& d) {
             Push(d, std::make_unique<TFrameDelUndo>(&d, std::vector<int32_t>{0, 2})).Redo();
         }},
        {"move",
         [](TFrameList& d) {
             auto& step = Push(d, std::make_unique<TFrameMoveUndo>(&d, 5));
             step.Indices = {0, 1};
             step.Redo();
         }},
        {"duplicate",
         [](TFrameList& d) {
             Push(d, std::make_unique<TFrameDupliUndo>(&d, 1, 3, "Fdup", -1, 5, 1)).Redo();
         }},
        {"reverse", [](TFrameList& d) { Push(d, std::make_unique<TFrameReverseUndo>(&d, 0, 4)).Undo(); }},
    };
    for (const auto& [name, step] : steps) {
        auto doc = MakeUndoDocument(6, 1, 2, 2, 8);
        step(*doc);
        // Checked after the change, after the undo and after the redo, because each of them
        // rearranges the list and could leave a stale index.
        placesRight(*doc, name);
        UndoRefreshFlags flags = 0;
        doc->Undo(flags);
        placesRight(*doc, name);
        doc->Redo(flags);
        placesRight(*doc, name);
    }
    // A frame of the document that is not in its list, and its stack, have no place.
    TFrame loose(Doc.get(), false);
    // The loose frame is a local, so it is destroyed before the fixture's document on which it was
    // built.
    EXPECT_EQ(loose.GetIndex(), -1);
    EXPECT_EQ(Doc->IndexOfLayerList(loose.Layers.get()), -1);
    EXPECT_EQ(loose.Layers->GetFrame(), nullptr);
}

TEST_F(UndoStepsFramesTest, ReverseAndDelayArithmetic) {
    auto doc = MakeUndoDocument(7, 1, 2, 2, 8);
    // Both ends belong to the range: places 2 to 6 of 0123456 turn round, giving 0165432. Undo can
    // make the change because a reversal is its own inverse.
    Push(*doc, std::make_unique<TFrameReverseUndo>(doc.get(), 2, 6)).Undo();
    EXPECT_EQ(FrameNames(*doc), "0165432");

    // Mode 0 sets the delay, 1 multiplies it and 2 adds to it. From 100 and 33, times 1.5 gives
    // 150 and 49.5, rounded to 50; adding -10 gives 90 and 23; setting 42.9 is cut to 42; adding
    // -50 gives 50 and -17, which is held to 0.
    struct Case {
        uint8_t mode;
        long double value;
        int32_t first, second;
    };
    constexpr int32_t maxDelay = 2147483647;
    // Results beyond an int32_t are held to 0 .. 2^31-1 instead of wrapping.
    for (const Case c : {Case{1, 1.5L, 150, 50}, Case{2, -10, 90, 23}, Case{0, 42.9L, 42, 42},
                         Case{2, -50, 50, 0}, Case{2, 3e9L, maxDelay, maxDelay},
                         Case{1, 1e12L, maxDelay, maxDelay}, Case{1, -2, 0, 0}, Case{0, -5, 0, 0}}) {
        // Set anew before AddFrame, which must take them as the old values that Undo gives back.
        doc->GetFrameRaw(0)->Delay = 100;
        doc->GetFrameRaw(1)->Delay = 33;
        auto& step = Push(*doc, std::make_unique<TFramePropUndo>(doc.get(), 4, c.mode));
        step.AddFrame(doc->GetFrameRaw(0));
        step.AddFrame(doc->GetFrameRaw(1));
        step.DelayValue = c.value;
        step.Redo();
        EXPECT_EQ(doc->GetFrameRaw(0)->Delay, c.first);
        EXPECT_EQ(doc->GetFrameRaw(1)->Delay, c.second);
        step.Undo();
        EXPECT_EQ(doc->GetFrameRaw(1)->Delay, 33);
    }
}

TEST_F(UndoStepsFramesTest, MultiFrameStepsPlaceLayersByEntry) {
    // Up: layers 0 and 1 of frame 1 both rise by one, keeping their order.
    auto& up = Push(
        *Doc, std::make_unique<TLayerMoveMultiUndo>(Doc.get(), TDynamicFrameLayerIndex{{1, 0}, {1, 1}}, 1));
    // The pair has to rise as a block. Raising layer 0 and then layer 1 one at a time would give
    // L1L0L2 and then L1L2L0, not the L2L0L1 expected here.
    up.Redo();
    EXPECT_EQ(LayerAt(*Doc, 1, 0).Name + LayerAt(*Doc, 1, 1).Name + LayerAt(*Doc, 1, 2).Name, "L2L0L1");
    EXPECT_EQ(up.GetCaption(), HistoryCaptions[hcLayerMoveUp]);

    // The copy is of the nearest layer with the source name, found before the insertion.
    LayerAt(*Doc, 3, 0).Name = "L1";
    // Layers 0 and 1 of this frame now share the name L1. The value 201 marks layer 0, so the copy
    // shows which of the two was its source.
    static_cast<TFastLayer&>(LayerAt(*Doc, 3, 0)).Surface->SetPixel(0, 0, 201);
    Push(*Doc, std::make_unique<TLayerDupliMultiUndo>(Doc.get(), TDynamicFrameLayerIndex{{3, 0}}, 0, "L1",
                                                      "dup", -1, 255))
        .Redo();
    EXPECT_EQ(LayerAt(*Doc, 3, 0).Name, "dup");
    EXPECT_EQ(static_cast<TFastLayer&>(LayerAt(*Doc, 3, 0)).Surface->GetPixel(0, 0), 201u);
}

TEST_F(UndoStepsFramesTest, MergesComeBackAndLeaveNoFiles) {
    struct Case {
        const char* name;
        bool down;
        bool removeMerged;
        bool withAlpha;
        const char* layers; // frame 2's layer names afterwards
    };
    // Merging down joins L1 into L2 and takes L1 away, leaving L0L2L3. In the kept case none of
    // the four original names drops out, and "Combined" appears between L2 and L3.
    for (const Case& c : {Case{"down, removed", true, true, false, "L0L2L3"},
                          Case{"down into alpha, removed", true, true, true, "L0L2L3"},
                          Case{"visible, kept", false, false, false, "L0L1L2CombinedL3"}}) {
        SCOPED_TRACE(c.name);
        auto doc = MakeUndoDocument(3, 4, 6, 5, 24);
        const std::string before = Seen(*doc);
        std::unique_ptr<TLayerCombineUndo> made;
        if (c.down)
            made = std::make_unique<TLayerCombineDownUndo>(doc.get(), c.withAlpha);
        else
            made = std::make_unique<TLayerCombineUndo>(doc.get(), c.withAlpha);
        auto& step = Push(*doc, std::move(made));
        // Only frames 0 and 2 take part. Each needs its target and its list of layers before Redo
        // runs: two layers when merging down, all four otherwise.
        for (int32_t f : {0, 2}) {
            TCombineLayerData* data = step.AddFrameData(f);
            data->Target = 2;
            data->Merged = c.down ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{0, 1, 2, 3};
        }
        // The sources must be saved before Redo, since that call removes them from the stack.
        if (c.removeMerged) step.SaveSources();
        step.Redo();
        std::string names;
        for (int32_t i = 0; i < doc->GetFrameRaw(2)->Layers->Count(); ++i)
            names += LayerAt(*doc, 2, i).Name;
        EXPECT_EQ(names, c.layers);
        const std::string after = Seen(*doc);
        UndoRefreshFlags flags = 0;
        doc->Undo(flags);
        EXPECT_EQ(flags, 8);
        EXPECT_TRUE(SameSnapshot(Seen(*doc), before));
        doc->Redo(flags);
        EXPECT_TRUE(SameSnapshot(Seen(*doc), after));
        // A second round shows that repeated undo and redo do not pile up files.
        doc->Undo(flags);
        doc->Redo(flags);
        // With two frames that makes 1 + 2 = 3; a merge that removes nothing needs no file.
        EXPECT_EQ(UndoFiles(), c.removeMerged ? 3 : 0); // the sources and one target save per frame
        doc->ClearUndo();
        EXPECT_EQ(UndoFiles(), 0);
    }
}

TEST_F(UndoStepsFramesTest, LayerPropertyStepsFoldAndSkipMissingLayers) {
    auto first = std::make_unique<TLayerPropUndo>(Doc.get(), &LayerAt(*Doc, 1, 2), 4);
    TLayerPropUndo second(Doc.get(), &LayerAt(*Doc, 1, 2), 4);
    TLayerPropUndo otherKind(Doc.get(), &LayerAt(*Doc, 1, 2), 1);
    TLayerPropUndo otherLayer(Doc.get(), &LayerAt(*Doc, 1, 1), 4);
    // Two steps match only if both the layer and the property bits agree, so a change of name or
    // opacity cannot be folded into a step for another property. A null step does not match.
    EXPECT_TRUE(second.SameTarget(first.get()));
    EXPECT_FALSE(otherKind.SameTarget(first.get()));
    EXPECT_FALSE(otherLayer.SameTarget(first.get()));
    EXPECT_FALSE(second.SameTarget(nullptr));

    auto multi = TLayerPropUndo::CreateEmpty(Doc.get(), 1);
    multi->AddLayer(&LayerAt(*Doc, 0, 0));
    multi->AddLayer(&LayerAt(*Doc, 4, 2));
    multi->NewVisible = false;
    // Removed directly, with no step of its own, so the layer recorded above can no longer be
    // found.
    Doc->GetFrameRaw(4)->Layers->DeleteLayer(2);
    multi->Redo(); // the missing layer is skipped
    EXPECT_FALSE(LayerAt(*Doc, 0, 0).Visible);
    multi->Undo();
    EXPECT_TRUE(LayerAt(*Doc, 0, 0).Visible);
}

TEST_F(UndoStepsFramesTest, ToggleByNameFollowsTheRecordedLayer) {
    // Layers named "L1" in frames 0..4; some hidden, the recorded one visible: all become hidden.
    LayerAt(*Doc, 2, 1).SetVisible(false);
    LayerAt(*Doc, 4, 1).SetVisible(false);
    // The new state comes from the recorded layer alone and goes to all layers of that name.
    // Inverting each one by itself would show those in frames 2 and 4 again.
    Push(*Doc, std::make_unique<TLayerToggleVisibleSameNameUndo>(Doc.get(), &LayerAt(*Doc, 0, 1))).Redo();
    for (int32_t f = 0; f < 5; ++f) {
        EXPECT_FALSE(LayerAt(*Doc, f, 1).Visible);
        // Layer 0 has another name and must stay as it was.
        EXPECT_TRUE(LayerAt(*Doc, f, 0).Visible);
    }
}

TEST_F(UndoStepsFramesTest, BrokenLayerFileLeavesTheStack) {
    auto& step = Push(*Doc, std::make_unique<TLayerDelUndo>(Doc.get(), &LayerAt(*Doc, 0, 1)));
    // Deleted after the step wrote its file, so the undo has to rebuild the layer from that file.
    Doc->GetFrameRaw(0)->Layers->DeleteLayer(1);
    const std::string current = Seen(*Doc);
    const std::string file = step.GetTempFileName();
    std::string bytes = ReadFileBytes(file);
    // A count that no longer fits the file makes reading fail. The undo has to notice this before
    // it inserts anything; otherwise the stack would keep half a result while the cursor still
    // counts the step as done.
    bytes[16] = 7; // the record count
    WriteFileBytes(file, bytes);
    UndoRefreshFlags flags = 0;
    EXPECT_THROW(Doc->Undo(flags), EReadError);
    EXPECT_EQ(Doc->HistoryCursor, 1);
    EXPECT_TRUE(SameSnapshot(Seen(*Doc), current));
}

} // namespace
} // namespace vell::test
