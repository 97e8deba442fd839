// Floating selections: lift, move, scale, rotate, commit, cancel, drop back, paste and import, with the
// history entries they leave.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"
#include "TestSupport.h"
#include "document/UndoSteps.h"
#include "document/LayerOwnKey.h"
#include "services/MessageSeam.h"

using namespace vell;
using namespace vell::test;

namespace {

// Gives each pixel of the frame a colour of its own, so a misplaced pixel can be told from a kept
// one. Original(2, 1) is 0x030000 + 0x000200 + 0x33 = 0x030233. In the 8 x 6 frame the result is
// neither white, which marks a lifted hole, nor one of the flat colours the tests paste.
uint32_t Original(int32_t x, int32_t y) {
    return 0x010000u * uint32_t(x + 1) + 0x000100u * uint32_t(y + 1) + 0x33;
}

// The members are initialised in the order they are declared, and the references lean on that:
// Stack comes from Doc, Layer from Stack and S from Layer. Keep Doc above them. Tests hold S
// across commits, undo and even a resize, so they also rely on the layer keeping the same surface
// object.
class FloatSel : public ::testing::Test {
protected:
    TSettingsGuard Guard;
    std::unique_ptr<TFrameList> Doc = MakeLayerDoc(8, 6, 24);
    TFastLayerList& Stack = StackOf(*Doc);
    TFastLayer& Layer = PixelLayer(Stack, 0);
    TDIBSurface& S = *Layer.Surface;
    std::vector<std::string> Messages;
    TMessageBoxHandler SavedHandler = MessageBoxHandler;

    // Some tests call this again halfway to get fresh pixels after a commit. It only repaints,
    // reinstalls the message handler and refreshes: history entries, transparent colours, locks
    // and collected messages carry over from the earlier part of the test.
    void SetUp() override {
        for (int32_t y = 0; y < S.Height; ++y)
            for (int32_t x = 0; x < S.Width; ++x)
                S.SetPixel(x, y, Original(x, y));
        // Captures this fixture, so TearDown has to put the saved handler back before the fixture
        // is destroyed. SavedHandler is taken when the fixture is constructed, so a repeated SetUp
        // does not overwrite it with this lambda.
        MessageBoxHandler = [this](const std::string& text, const std::string&, TMessageIcon,
                                   TMessageButtons) {
            Messages.push_back(text);
            return int32_t(mrOk);
        };
        // The pixels were written straight to the layer's surface; the refresh brings the stack's
        // composite in line with them before a test reads it.
        Stack.Refresh();
    }
    void TearDown() override { MessageBoxHandler = SavedHandler; }

    // Mixes opaque and partly transparent pixels: (2, 1) gets 255 because 2 + 1 divides by 3,
    // while (1, 1) gets 200. Tests can then check exact colours at 255 and the alpha value itself
    // elsewhere.
    void AddAlpha() {
        S.CreateAlpha();
        for (int32_t y = 0; y < S.Height; ++y)
            for (int32_t x = 0; x < S.Width; ++x)
                S.AlphaPlane->SetPixel(x, y, (x + y) % 3 == 0 ? 255 : 200);
        Layer.SetAlphaOn(true);
    }
    // Compares colours only. A test that uses AddAlpha has to compare the alpha plane itself.
    bool Unchanged() {
        for (int32_t y = 0; y < S.Height; ++y)
            for (int32_t x = 0; x < S.Width; ++x)
                if (S.GetPixel(x, y) != Original(x, y)) return false;
        return true;
    }
    // Counts every layer marked Temporary, so an inserted text layer counts as well as a lifted or
    // pasted float.
    int32_t Floats() {
        int32_t n = 0;
        for (int32_t i = 0; i < Stack.Count(); ++i)
            n += Stack.GetLayer(i)->Temporary ? 1 : 0;
        return n;
    }
    // Lifts from layer 0. With keep the source pixels stay, otherwise a hole is left. The final 0
    // is not the hole's colour here: with the second argument false the hole comes out white, or
    // in the transparent colour when there is one.
    void Lift(const TRect& rect, bool keep = false) {
        Stack.Selection->SelectRect(rect);
        Stack.LiftSelection(0, false, true, keep, 0);
    }
};

TEST_F(FloatSel, LiftThenCommitUnmovedRestoresPixelsAndAlphaWithoutHistory) {
    AddAlpha();
    TDIBSurface alpha;
    alpha.CopyFrom(*S.AlphaPlane);
    Stack.Selection->SelectRect(Rect(2, 1, 6, 4));
    // Right and bottom edges are exclusive, so this takes the single pixel (3, 2) out of the
    // selection. The lift must then follow the mask and not just its bounds: LiftRect is still the
    // full box, yet (3, 2) keeps its colour.
    Stack.Selection->SubtractRect(Rect(3, 2, 4, 3));
    Stack.LiftSelection(0, false, true, false, 0);
    ASSERT_EQ(Floats(), 1);
    // The lift itself records an entry at once. Committing a float that was not transformed takes
    // that entry away again, which is why the count is back at 0 further down.
    EXPECT_EQ(Doc->UndoCount(), 1);
    EXPECT_EQ(Stack.LiftRect, Rect(2, 1, 6, 4));
    // The lifted area takes the depth's highest value (white) and alpha 0; the hole stays.
    EXPECT_EQ(S.GetPixel(2, 1), 0xFFFFFFu);
    EXPECT_EQ(S.AlphaPlane->GetPixel(2, 1), 0u);
    EXPECT_EQ(S.GetPixel(3, 2), Original(3, 2));
    EXPECT_TRUE(Stack.IsFloatUntransformed());

    // Switching the selection off is what commits a float. For an unmoved one the result must be
    // exact in alpha too, although the lift had set the alpha to 0 in the hole.
    Stack.SetSelectionActive(false);
    EXPECT_TRUE(Unchanged());
    for (int32_t y = 0; y < S.Height; ++y)
        for (int32_t x = 0; x < S.Width; ++x)
            ASSERT_EQ(S.AlphaPlane->GetPixel(x, y), alpha.GetPixel(x, y)) << x << "," << y;
    EXPECT_EQ(Doc->UndoCount(), 0);
    EXPECT_EQ(Floats(), 0);
    EXPECT_TRUE(Stack.Selection->Bounds.IsEmpty());
}

TEST_F(FloatSel, OnePixelMoveLeavesOneEntryThatUndoesAndRedoes) {
    Lift(Rect(2, 1, 4, 3));
    // The 2 x 2 float keeps its size and goes one column right, so source columns 2 and 3 overlap
    // destination columns 3 and 4. Column 3 is both part of the hole and part of the target, which
    // makes the order of restoring matter on undo.
    Stack.SetFloatRect(Rect(3, 1, 5, 3));
    EXPECT_TRUE(Stack.FloatMoved);
    EXPECT_EQ(Doc->FloatPos, (TPoint{3, 1}));
    // The view already shows the float at its new place and the lifted hole.
    TDIBSurface& c = *Stack.Composite->Surface;
    EXPECT_EQ(c.GetPixel(3, 1), Original(2, 1));
    EXPECT_EQ(c.GetPixel(2, 1), 0xFFFFFFu);
    Stack.SetSelectionActive(false);
    ASSERT_EQ(Doc->UndoCount(), 1);
    // Column 4 lies outside the lifted area, so the lift's own record cannot bring it back. The
    // entry needs the pixels under the destination as well.
    EXPECT_NE(dynamic_cast<TMoveUndo*>(Doc->LastUndo())->Drop, nullptr) << "the destination is recorded";
    // After the commit column 2 is the bare hole, column 3 holds what was in column 2 and column 4
    // what was in column 3.
    EXPECT_EQ(RowOf(S, 1)[2], 0xFFFFFFu);
    EXPECT_EQ(RowOf(S, 1)[3], Original(2, 1));
    EXPECT_EQ(RowOf(S, 2)[4], Original(3, 2));
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    EXPECT_TRUE(Unchanged());
    // Redo has to bring back both halves of the move, the drawn float and the white hole, from the
    // one entry.
    Doc->Redo(flags);
    EXPECT_EQ(RowOf(S, 1)[3], Original(2, 1));
    EXPECT_EQ(RowOf(S, 1)[2], 0xFFFFFFu);
}

TEST_F(FloatSel, CopyLiftEmptySelectionAndCancel) {
    Lift(Rect(1, 1, 3, 3), true);
    EXPECT_TRUE(Unchanged()) << "the source is kept";
    // Drawing the copy where it came from changes no pixel, so no history entry may remain either.
    Stack.CommitFloat();
    EXPECT_TRUE(Unchanged());
    EXPECT_EQ(Doc->UndoCount(), 0);

    // Clears the selection, so the lift that follows meets an empty one. It must then make neither
    // a float nor a history entry.
    Stack.SetSelectionActive(false);
    Stack.LiftSelection(0, false, true, false, 0);
    EXPECT_EQ(Floats(), 0) << "nothing selected";
    EXPECT_EQ(Doc->UndoCount(), 0);

    // Cancelling drops the float; the lift's entry stays for the user to undo.
    Lift(Rect(1, 1, 3, 3));
    Stack.SetFloatRect(Rect(4, 2, 6, 4));
    // Unlike switching the selection off, this does not draw the float. The hole at (1, 1) stays
    // white and (4, 2), under the moved float, keeps its own colour until the lift's entry is
    // undone.
    Stack.CancelSelection();
    EXPECT_EQ(Floats(), 0);
    EXPECT_FALSE(Stack.SelectionActive);
    EXPECT_FALSE(Stack.FloatMoved);
    EXPECT_EQ(S.GetPixel(1, 1), 0xFFFFFFu);
    EXPECT_EQ(S.GetPixel(4, 2), Original(4, 2));
    EXPECT_EQ(Doc->UndoCount(), 1);
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    EXPECT_TRUE(Unchanged());
}

TEST_F(FloatSel, LiftingAllLayersSkipsLockedAndHiddenOnesAndUsesTheFillColour) {
    // The two new layers get indexes 1 and 2 above the painted layer 0. One is then locked and the
    // other hidden, which leaves only layer 0 to lift from.
    Stack.AddLayer(true, false);
    Stack.AddLayer(true, false);
    Stack.GetLayer(1)->Lock = lkLocked;
    Stack.GetLayer(2)->Visible = false;
    Stack.Selection->SelectRect(Rect(0, 0, 2, 2));
    // Layer -1 means all layers, and the second argument set to true makes the hole take the
    // colour given last instead of white.
    EXPECT_TRUE(Stack.LiftSelection(-1, true, true, false, 0x00FF00));
    EXPECT_TRUE(Stack.LiftedAll);
    // Three layers and one float. The float sits directly above its source at index 1, which
    // pushes the locked layer to 2 and the hidden one to 3.
    ASSERT_EQ(Stack.Count(), 4);
    EXPECT_TRUE(Stack.GetLayer(1)->Temporary) << "only above the bottom layer";
    EXPECT_EQ(S.GetPixel(0, 0), 0x00FF00u);
    EXPECT_NE(dynamic_cast<TMoveAllUndo*>(Doc->LastUndo()), nullptr);
    Stack.SetSelectionActive(false);
    EXPECT_TRUE(Unchanged());
    EXPECT_EQ(Doc->UndoCount(), 0);

    // Lets the hidden layer take part; the locked one is still left out. With a float above each
    // source the order becomes layer 0, its float, the locked layer, the hidden layer and its
    // float, so the second float is at index 4.
    AppSettings.LayerEditInvisibleLayer = 1;
    Stack.Selection->SelectRect(Rect(0, 0, 2, 2));
    Stack.LiftSelection(-1, false, false, false, 0);
    EXPECT_EQ(Floats(), 2) << "hidden layers too";
    EXPECT_TRUE(Stack.GetLayer(4)->Temporary);
}

TEST_F(FloatSel, PastePartlyOutsideCommitsOnlyTheInsidePart) {
    TDIBSurface image;
    image.SetSize(4, 4, 24);
    image.FillRect(image.GetBounds(), 0xABCDEF);
    // The 4 x 4 picture starts at (6, 4) in an 8 x 6 frame and so reaches to (10, 8). The
    // selection's surface has to grow to 10 x 8 to cover the float, and only columns 6 and 7 of
    // rows 4 and 5 can reach the layer.
    Stack.PasteAsFloat(0, 6, 4, -1, nullptr, image);
    EXPECT_EQ(Stack.GetFloatRect(), Rect(6, 4, 10, 8));
    EXPECT_EQ(Stack.Selection->Surface->Width, 10);
    EXPECT_EQ(Stack.Selection->Surface->Height, 8);
    EXPECT_TRUE(Stack.FloatPasted);
    EXPECT_TRUE(Stack.IsPastedFloat());
    // A pasted float does not count as untransformed even before it is moved: it has no source
    // pixels to return to, so committing it must draw it and keep the entry.
    EXPECT_FALSE(Stack.IsFloatUntransformed());
    EXPECT_EQ(Stack.Composite->Surface->GetPixel(7, 5), 0xABCDEFu) << "composed into the view";
    EXPECT_EQ(Doc->UndoCount(), 1);
    Stack.SetSelectionActive(false);
    // The paste already made the entry; the commit completes it and adds no second one.
    EXPECT_EQ(Doc->UndoCount(), 1);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(S.GetPixel(x, y), x >= 6 && y >= 4 ? 0xABCDEFu : Original(x, y)) << x << "," << y;
    EXPECT_EQ(Stack.Selection->Surface->Width, 8) << "the selection is the frame's size again";
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    EXPECT_TRUE(Unchanged());
}

TEST_F(FloatSel, PasteMaskAndTransparentFloatSwitch) {
    // Gives the layer black as its transparent colour, which matches the picture's middle pixel.
    // The same pixel then tests the keyed, unkeyed and opaque cases below.
    TLayerOwnKey::Set(Layer, 0x000000);
    TDIBSurface image, mask;
    image.SetSize(3, 1, 24);
    SetRow(image, {0x111111, 0x000000, 0x222222});
    mask.SetSize(3, 1, 1);
    // A 1 in the mask pastes the pixel and a 0 leaves it out, so 0x222222 must not reach (3, 1).
    SetRow(mask, {1, 1, 0});
    for (bool transparentFloat : {true, false}) {
        // The previous pass has committed into the layer, so the pixels are painted afresh for
        // each setting.
        SetUp();
        Doc->TransparentFloat = transparentFloat;
        // The picture's own key is the layer's: its pixel shows transparent on the float.
        Stack.PasteAsFloat(0, 1, 1, 0x000000, &mask, image);
        Stack.SetSelectionActive(false);
        EXPECT_EQ(S.GetPixel(1, 1), 0x111111u);
        // With TransparentFloat off the black pixel is written like any other colour; with it on
        // the layer's old pixel shows through.
        EXPECT_EQ(S.GetPixel(2, 1), transparentFloat ? Original(2, 1) : 0x000000u) << transparentFloat;
        EXPECT_EQ(S.GetPixel(3, 1), Original(3, 1)) << "outside the paste mask";
    }
    // A picture without a key is opaque throughout: its pixel of the layer's key moves one step off it.
    SetUp();
    Doc->TransparentFloat = true;
    Stack.PasteAsFloat(0, 1, 1, -1, &mask, image);
    Stack.SetSelectionActive(false);
    EXPECT_EQ(S.GetPixel(2, 1), 0x000001u);
    // A colour key given with the paste is skipped while the target has a transparent colour.
    SetUp();
    Doc->TransparentFloat = true;
    Stack.PasteAsFloat(0, 1, 1, 0x111111, nullptr, image);
    Stack.SetSelectionActive(false);
    EXPECT_EQ(S.GetPixel(1, 1), Original(1, 1));
}

// A lifted selection moved over the layer lets its key pixels show what lies beneath, whether the key is
// the layer's own or its frame's (as a loaded file gives it).
TEST_F(FloatSel, AMovedFloatsKeyPixelsShowWhatTheyAreMovedOver) {
    for (const bool frameKey : {false, true}) {
        SCOPED_TRACE(frameKey ? "the frame's key" : "the layer's key");
        SetUp();
        // Takes the colour of a pixel inside the lifted rectangle. Since Original gives no colour
        // twice, exactly one pixel of the float, its top left one, is transparent.
        const int32_t key = static_cast<int32_t>(Original(2, 1));
        // Only one of the two places holds the key in each pass and the other gets -1, meaning
        // none, so the passes prove that either source is enough on its own.
        TLayerOwnKey::Set(Layer, frameKey ? -1 : key);
        Doc->GetFrameRaw(0)->TransColor = frameKey ? key : -1;
        Doc->TransparentFloat = true;
        Lift(Rect(2, 1, 4, 3));
        // Moves the float two columns right, clear of its source, so the hole and the drawn pixels
        // can be checked separately.
        Stack.SetFloatRect(Rect(4, 1, 6, 3));
        Stack.SetSelectionActive(false);
        EXPECT_EQ(S.GetPixel(4, 1), Original(4, 1)) << "the key pixel lets the one beneath show";
        EXPECT_EQ(S.GetPixel(5, 1), Original(3, 1));
        EXPECT_EQ(S.GetPixel(4, 2), Original(2, 2));
        EXPECT_EQ(S.GetPixel(2, 1), uint32_t(key)) << "the hole shows transparent";
        TLayerOwnKey::Set(Layer, -1);
        Doc->GetFrameRaw(0)->TransColor = -1;
    }
}

TEST_F(FloatSel, LockedOrHiddenLayersRefuseTheMove) {
    Lift(Rect(1, 1, 3, 3));
    // Locked only after the lift, so the move itself has to check the source layer's state; a
    // check made while lifting would not catch this.
    Layer.Lock = lkLocked;
    Stack.SetFloatRect(Rect(2, 2, 4, 4));
    EXPECT_EQ(Stack.GetFloatRect(), Rect(1, 1, 3, 3));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], "LayerLocked");
    // Turning goes through the same refusal as moving, and the angle must stay at 0.
    Stack.SetFloatAngle(90);
    EXPECT_EQ(Stack.GetFloatAngle(), 0);
    // The lock is cleared first, so the next refusal can only come from the layer being hidden.
    Layer.Lock = lkNone;
    Layer.Visible = false;
    Stack.SetFloatRect(Rect(2, 2, 4, 4));
    EXPECT_EQ(Messages.back(), "LayerInvisible");
    EXPECT_EQ(Stack.GetFloatRect(), Rect(1, 1, 3, 3));
    // The setting that admits hidden layers to lifting admits them to moving as well, so the same
    // move now succeeds.
    AppSettings.LayerEditInvisibleLayer = 1;
    Stack.SetFloatRect(Rect(2, 2, 4, 4));
    EXPECT_EQ(Stack.GetFloatRect(), Rect(2, 2, 4, 4));
}

TEST_F(FloatSel, ResizingTheFrameCommitsTheFloatAtItsOwnSize) {
    Lift(Rect(1, 1, 3, 2));
    Stack.SetFloatRect(Rect(4, 3, 6, 4));
    // The float must be committed before the frame changes size. It stays 2 x 1 at (4, 3); had it
    // been stretched with the frame, it would have spilled onto (6, 3), which is checked to be
    // untouched.
    Stack.SetSize(10, 7, 24);
    EXPECT_EQ(Floats(), 0);
    EXPECT_FALSE(Stack.SelectionActive);
    EXPECT_EQ(S.Width, 10);
    EXPECT_EQ(S.GetPixel(4, 3), Original(1, 1));
    EXPECT_EQ(S.GetPixel(5, 3), Original(2, 1));
    EXPECT_EQ(S.GetPixel(6, 3), Original(6, 3));
}

TEST_F(FloatSel, RotateAndScaleBeforeCommitting) {
    Lift(Rect(1, 1, 4, 2));
    // A half turn of a 3 x 1 strip in its own place reverses it: columns 1, 2, 3 receive the
    // former columns 3, 2, 1.
    Stack.SetFloatAngle(180);
    Stack.SetSelectionActive(false);
    EXPECT_EQ(RowOf(S, 1)[1], Original(3, 1));
    EXPECT_EQ(RowOf(S, 1)[2], Original(2, 1));
    EXPECT_EQ(RowOf(S, 1)[3], Original(1, 1));
    // The rectangle is the same as at the lift, but the angle counts as a change, so the entry
    // stays.
    EXPECT_EQ(Doc->UndoCount(), 1);

    SetUp();
    Lift(Rect(0, 0, 2, 1));
    // Stretches 2 x 1 pixels to 4 x 2, so each source pixel becomes a 2 x 2 block. Columns 0 and 1
    // take the colour of (0, 0) and columns 2 and 3 that of (1, 0), hence x / 2.
    Stack.SetFloatRect(Rect(0, 2, 4, 4));
    EXPECT_FALSE(Stack.IsFloatUntransformed());
    Stack.SetSelectionActive(false);
    for (int32_t y = 2; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(S.GetPixel(x, y), Original(x / 2, 0)) << x << "," << y;
}

TEST_F(FloatSel, DropBackKeepsAlphaVisibleAndTheHistoryExact) {
    AddAlpha();
    TDIBSurface before;
    // The copy includes the alpha plane, which the comparison below reads.
    before.CopyFrom(S);
    auto same = [&] {
        for (int32_t y = 0; y < S.Height; ++y)
            for (int32_t x = 0; x < S.Width; ++x)
                if (S.GetPixel(x, y) != before.GetPixel(x, y) ||
                    S.AlphaPlane->GetPixel(x, y) != before.AlphaPlane->GetPixel(x, y))
                    return false;
        return true;
    };
    // Unmoved: the lift's entry gives everything back and goes.
    Lift(Rect(1, 1, 4, 4));
    Stack.DropFloat(true);
    EXPECT_TRUE(same());
    EXPECT_EQ(Doc->UndoCount(), 0);
    EXPECT_EQ(Floats(), 0);

    // Moved, then dropped back: drawn with its alpha where it came from; the entry stays and undoes.
    Lift(Rect(1, 1, 4, 4));
    Stack.SetFloatRect(Rect(3, 2, 6, 5));
    // With true the float goes back to where it was lifted, not to where it was moved, so (5, 4)
    // under the moved float must be unaffected.
    Stack.DropFloat(true);
    EXPECT_EQ(Doc->UndoCount(), 1);
    for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 1; x < 4; ++x) {
            EXPECT_EQ(S.AlphaPlane->GetPixel(x, y), before.AlphaPlane->GetPixel(x, y)) << x << "," << y;
            // Exact colour is asked for only at full alpha, as at (1, 2). Where the alpha is 200
            // the float is drawn over the hole with that alpha, so only the alpha value has to
            // match.
            if (before.AlphaPlane->GetPixel(x, y) == 255) {
                EXPECT_EQ(S.GetPixel(x, y), before.GetPixel(x, y)) << x << "," << y;
            }
        }
    EXPECT_EQ(S.GetPixel(5, 4), before.GetPixel(5, 4)) << "nothing at the moved place";
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    EXPECT_TRUE(same());

    // Without merging the floating pixels are thrown away.
    Doc->ClearUndo();
    Lift(Rect(1, 1, 4, 4));
    Stack.DropFloat(false);
    // The hole is left as the lift made it, with alpha 0.
    EXPECT_EQ(S.AlphaPlane->GetPixel(2, 2), 0u);
    EXPECT_EQ(Floats(), 0);
}

// A stand-in for the text tool's layer: its "text" covers 3 x 2 pixels with one colour.
struct TFakeTextLayer : TFastLayer {
    // Commits refers to the test's own counter, so the count outlives the layer, which the stack
    // owns and removes after committing.
    TFakeTextLayer(TFastLayerList* owner, bool text, int& commits)
        : TFastLayer(owner), Text(text), Commits(commits) {}
    bool Text;
    int& Commits;
    bool IsTextLayer() const override { return true; }
    bool HasTextToCommit() override { return Text; }
    // Counts calls even when there is no text, and fills the target with no regard to selection or
    // lock. Whatever protects transparent pixels must therefore happen in the stack, around this
    // call.
    void CommitTextTo(TCustomLayer& target, TDIBSurface&) override {
        ++Commits;
        if (Text) target.GetSurface()->FillRect(Bounds(Left, Top, 3, 2), 0xEEEEEE);
    }
};

TEST_F(FloatSel, TextCommitRecordsADrawStepAndKeepsLockedTransparency) {
    // A float is dropped without drawing when the text layer comes in.
    Lift(Rect(5, 4, 7, 6));
    int commits = 0;
    auto text = std::make_unique<TFakeTextLayer>(&Stack, true, commits);
    text->Left = 1;
    text->Top = 1;
    TCustomLayer* t = text.get();
    // The stack takes ownership, so the raw pointer kept in t serves only to check that the layer
    // now at index 1 is the text layer and not the earlier float.
    Stack.InsertTemporaryLayer(0, std::move(text));
    EXPECT_EQ(Floats(), 1);
    EXPECT_EQ(Stack.GetLayer(1), t);
    EXPECT_TRUE(Stack.SelectionActive);
    EXPECT_EQ(S.GetPixel(5, 4), 0xFFFFFFu) << "the float was not committed";
    // Removes the entry left by the dropped float's lift, so the count of 1 below can only be the
    // text's draw step.
    Doc->ClearUndo();

    // Makes one pixel inside the text's 3 x 2 area transparent. Under the transparency lock that
    // pixel has to survive while its neighbours are drawn over.
    TLayerOwnKey::Set(Layer, static_cast<int32_t>(Original(2, 1)));
    Layer.Lock = lkTransLocked;
    Stack.Selection->SelectRect(Rect(1, 1, 4, 3));
    Stack.SetSelectionActive(false);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(Floats(), 0);
    ASSERT_EQ(Doc->UndoCount(), 1);
    EXPECT_NE(dynamic_cast<TDrawUndo*>(Doc->LastUndo()), nullptr);
    EXPECT_EQ(S.GetPixel(1, 1), 0xEEEEEEu);
    EXPECT_EQ(S.GetPixel(3, 2), 0xEEEEEEu);
    EXPECT_EQ(S.GetPixel(2, 1), Original(2, 1)) << "a transparent pixel of a locked layer stays";
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    EXPECT_EQ(S.GetPixel(1, 1), Original(1, 1));

    // Empty text records nothing but still commits (the tool takes its settings).
    Stack.InsertTemporaryLayer(0, std::make_unique<TFakeTextLayer>(&Stack, false, commits));
    Stack.Selection->SelectRect(Rect(1, 1, 4, 3));
    Stack.SetSelectionActive(false);
    EXPECT_EQ(commits, 2);
    // The step undone above still counts, so UndoCount includes entries waiting to be redone.
    EXPECT_EQ(Doc->UndoCount(), 1) << "only the earlier step, now undone";
}

// Uses DrawRotated at angle 0 as the reference for DrawFloatPixels: both draw the same source onto
// equal targets, and every pixel must agree at each depth, smoothed or not.
TEST(FloatPixels, TheUnturnedCopyDrawsWhatTheTurnedDrawingDraws) {
    for (int32_t depth : {1, 4, 8, 15, 16, 24, 32})
        for (bool smooth : {false, true}) {
            TDIBSurface source, mask, a, b;
            source.SetSize(7, 5, depth);
            mask.SetSize(7, 5, 1);
            a.SetSize(12, 9, depth);
            uint32_t seed = 12345;
            // The fixed seed gives the same pixels on each run, so a failure can be repeated.
            // Unsigned overflow wraps as intended, and the shift drops the low bits, which vary
            // least in such a generator.
            auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
            for (int32_t y = 0; y < 5; ++y)
                for (int32_t x = 0; x < 7; ++x) {
                    // Few distinct values make the key 2 turn up often, so keyed and masked pixels
                    // meet in many combinations.
                    source.SetPixel(x, y, next() & 3);
                    mask.SetPixel(x, y, next() & 1);
                }
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 12; ++x)
                    a.SetPixel(x, y, next());
            // Both drawings must start from the same background, or skipped pixels would differ.
            b.CopyFrom(a);
            // Partly off the target, with a key.
            const TRect dest = Bounds(7, -1, 7, 5);
            a.DrawRotated(dest, 7, 5, source, &mask, 2, 0, 255, smooth);
            DrawFloatPixels(b, dest, 7, 5, source, &mask, 2, 0, smooth);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 12; ++x)
                    ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y))
                        << depth << " " << smooth << " " << x << "," << y;
        }
}

// Adds files on disk to the float fixture. The readers registered by the test ignore the file's
// content, so only the extension decides which one runs.
class FloatImport : public FloatSel {
protected:
    TempDir Dir;
    void TearDown() override {
        // Registered readers outlive the test, so they are removed here before the base fixture
        // puts back the message handler.
        ClearFileRegistry();
        FloatSel::TearDown();
    }
    std::string File(const std::string& name) {
        std::string path = Dir.File(name);
        WriteFileBytes(path, "x");
        return path;
    }
};

TEST_F(FloatImport, ImportFloatsTheFileAndAFailingReaderChangesNothing) {
    RegisterImageReader("tsi", [](const std::string&, TSaveOption&, bool) {
        TLayerImage image;
        image.Surface = std::make_unique<TDIBSurface>();
        image.Surface->SetSize(2, 1, 24);
        SetRow(*image.Surface, {0x0000FF, 0x123123});
        image.TransColor = 0x123123;
        return image;
    });
    Stack.ImportAsFloat(0, File("a.tsi"), 3, 2);
    ASSERT_EQ(Floats(), 1);
    auto& fl = PixelLayer(Stack, 1);
    // The picture's transparent colour becomes the float layer's own key, which is what keeps the
    // second pixel from being drawn on commit.
    EXPECT_EQ(TLayerOwnKey::Get(fl), 0x123123);
    EXPECT_EQ(Stack.GetFloatRect(), Rect(3, 2, 5, 3));
    EXPECT_EQ(Stack.Selection->Bounds, Rect(3, 2, 5, 3));
    EXPECT_TRUE(Stack.SelectionActive);
    EXPECT_EQ(Doc->UndoCount(), 1);
    Stack.SetSelectionActive(false);
    EXPECT_EQ(S.GetPixel(3, 2), 0x0000FFu);
    EXPECT_EQ(S.GetPixel(4, 2), Original(4, 2)) << "the file's transparent colour is skipped";

    RegisterImageReader(
        "bad", [](const std::string&, TSaveOption&, bool) -> TLayerImage { throw EVellError("broken"); });
    // Sets a selection that the failing import must leave alone. The reader has to run before
    // anything in the stack is changed, so the history also keeps just the entry of the earlier
    // import.
    Stack.Selection->SelectRect(Rect(0, 0, 1, 1));
    EXPECT_THROW(Stack.ImportAsFloat(0, File("b.bad"), 0, 0), EVellError);
    EXPECT_EQ(Floats(), 0);
    EXPECT_EQ(Stack.Selection->Bounds, Rect(0, 0, 1, 1));
    EXPECT_EQ(Doc->UndoCount(), 1);
    // A reader that finds no image is a failure too.
    RegisterImageReader("nil", [](const std::string&, TSaveOption&, bool) { return TLayerImage{}; });
    // The returned image has no surface, and that is reported as a different exception type than
    // one thrown by the reader itself.
    EXPECT_THROW(Stack.ImportAsFloat(0, File("c.nil"), 0, 0), EInvalidGraphic);
    EXPECT_EQ(Floats(), 0);
}

} // namespace
