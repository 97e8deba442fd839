/*
 * Checks the steps that change pixels, palettes and whole documents by running a command, undoing
 * it and redoing it while comparing the document's state. A table covers the round trip at several
 * colour depths; separate tests then pin down cropping, refresh areas, captions, palette
 * arithmetic, file handling and failures. A command pushes its step before it changes anything,
 * because the step takes the old state when it is built or added. Some commands then edit the
 * surfaces directly, while others let the step's Redo or Undo make the change.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "UndoTestSupport.h"
#include "document/UndoHistory.h"
#include "document/UndoSteps.h"
#include "document/LayerOwnKey.h"
#include "services/ImageCompare.h"
#include "services/Lang.h"

namespace vell::test {
namespace {

// The cast is unchecked: it holds only while the documents of these tests are built from
// TFastLayer layers. The indices must exist, too.
TFastLayer& Layer(TFrameList& doc, int32_t frame, int32_t layer) {
    return static_cast<TFastLayer&>(*doc.GetFrameRaw(frame)->Layers->GetLayer(layer));
}

TDIBSurface& Pixels(TFrameList& doc, int32_t frame, int32_t layer) {
    return *Layer(doc, frame, layer).Surface;
}

// Each frame gets a palette of its own: entry i of frame f is a colour no other entry has.
void GivePalettes(TFrameList& doc) {
    // Entry 100 gets the bytes 100, 155 and 44 in frame 0 but 100, 155 and 61 in frame 1, since
    // 300 and 317 wrap at 256. The first byte tells entries apart within a frame, the third tells
    // frames apart.
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        TColorTable& table = stack.Composite->Surface->ColorTable;
        for (int32_t i = 0; i < 256; ++i)
            table[static_cast<size_t>(i)] =
                TRGBQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3 + f * 17), 0};
        // The table was written in the composite's surface. It has to be updated there first and
        // then spread, so that the layers share it, before the composite is built again from them.
        stack.Composite->Surface->UpdatePalette();
        stack.SpreadPalette();
        stack.Refresh();
    }
}

// The colours of every pixel of the frame's composite.
std::vector<uint32_t> CompositeColors(TFrameList& doc, int32_t frame) {
    // The composites must be current before they are read. Comparing colours instead of pixel
    // values lets a test accept a pixel that moved to another palette entry of the same colour.
    doc.RefreshAll();
    TDIBSurface& surface = *doc.GetFrameRaw(frame)->Layers->Composite->Surface;
    std::vector<uint32_t> colors;
    for (int32_t y = 0; y < surface.Height; ++y)
        for (int32_t x = 0; x < surface.Width; ++x) {
            uint8_t r, g, b;
            surface.PixelToRGB(surface.GetPixel(x, y), r, g, b);
            colors.push_back(r << 16 | g << 8 | b);
        }
    return colors;
}

// The negative command: the step first, then the layer negated as the step negates it.
void NegativeCommand(TFrameList& doc, TCustomLayer& layer) {
    // The step must see the layer before it is negated: some negatives cannot be reversed by
    // negating again, and for those the old pixels have to be kept.
    doc.AddUndo(std::make_unique<TNegaUndo>(&doc, &layer));
    layer.Negate(layer.Lock == lkTransLocked, layer.HasAlpha(), TLayerOwnKey::Get(layer));
}

// A row with its own starting state: the setup runs before the first snapshot, so what it changes
// counts as the state to come back to. Rows without one get a setup that does nothing.
struct UndoStepsRoundTrip {
    const char* name;
    int32_t depth;
    // Pushes the step and makes the change as the command does.
    std::function<void(TFrameList&)> command;
    UndoRefreshFlags flags;
    // The state before the command, beyond the common document.
    std::function<void(TFrameList&)> setup = [](TFrameList&) {};
};

class UndoStepsTest : public UndoTest {};

TEST_F(UndoStepsTest, EveryStepUndoesAndRedoesBitExactly) {
    const UndoStepsRoundTrip cases[] = {
        {"draw with alpha", 24,
         [](TFrameList& doc) {
             // The alpha change lies inside the rectangle given to the step, so undo has to
             // restore both planes from the one saved area.
             TDIBSurface& s = Pixels(doc, 0, 1);
             doc.AddDrawUndo(TRect{1, 1, 5, 4}, &Layer(doc, 0, 1), "pen");
             s.FillRect(TRect{1, 1, 5, 4}, 0x123456);
             s.AlphaPlane->FillRect(TRect{2, 2, 4, 3}, 7);
         },
         0},
        {"alpha plane added", 24,
         [](TFrameList& doc) {
             // This layer has no alpha plane yet, so undo has to take the whole plane away again
             // and not just reset its values.
             doc.AddUndo(std::make_unique<TAlphaUndo>(&doc, "alpha", &Layer(doc, 1, 0)));
             Pixels(doc, 1, 0).CreateAlpha();
             Pixels(doc, 1, 0).ClearAlpha();
         },
         32},
        {"lifted and dropped", 8,
         [](TFrameList& doc) {
             auto move = std::make_unique<TMoveUndo>(&doc, TRect{0, 0, 3, 3}, &Layer(doc, 0, 0));
             // Kept because the history takes over the step, while the drop area becomes known
             // only after the lift.
             TMoveUndo* step = move.get();
             doc.AddUndo(std::move(move));
             Pixels(doc, 0, 0).FillRect(TRect{0, 0, 3, 3}, 9);
             // The drop area is given before it is painted, so the step can still save what lies
             // there. It runs to column 20 in a layer 9 pixels wide, so the step also has to cut
             // it to the layer.
             step->SetDropRect(TRect{4, 2, 20, 5});
             Pixels(doc, 0, 0).FillRect(TRect{4, 2, 8, 5}, 11);
         },
         2},
        {"all layers lifted", 8,
         [](TFrameList& doc) {
             auto move = std::make_unique<TMoveAllUndo>(&doc, TRect{1, 1, 3, 3}, doc.GetFrameRaw(1));
             TMoveAllUndo* step = move.get();
             // One inner step per layer of the frame; the drop rectangle set below has to reach
             // both of them.
             ASSERT_EQ(step->Moves.size(), 2u);
             doc.AddUndo(std::move(move));
             Pixels(doc, 1, 0).FillRect(TRect{1, 1, 3, 3}, 0);
             Pixels(doc, 1, 1).FillRect(TRect{1, 1, 3, 3}, 0);
             step->SetDropRect(TRect{5, 5, 7, 7});
             Pixels(doc, 1, 0).FillRect(TRect{5, 5, 7, 7}, 1);
             Pixels(doc, 1, 1).FillRect(TRect{5, 5, 7, 7}, 2);
         },
         2},
        {"flip horizontal", 24,
         [](TFrameList& doc) {
             auto step = std::make_unique<TFlipHUndo>(&doc);
             // Has to agree with the argument of FlipH below: if only one of them included the
             // alpha plane, undo would leave that plane mirrored.
             step->WithAlpha = true;
             doc.AddUndoForLayer(std::move(step), &Layer(doc, 1, 1));
             Layer(doc, 1, 1).FlipH(true);
         },
         0},
        {"flip vertical", 8,
         [](TFrameList& doc) {
             doc.AddUndoForLayer(std::make_unique<TFlipVUndo>(&doc), &Layer(doc, 0, 1));
             Layer(doc, 0, 1).FlipV(false);
         },
         0},
        {"negative", 24, [](TFrameList& doc) { NegativeCommand(doc, Layer(doc, 0, 1)); }, 0},
        {"negative keeping the pixels of alpha 0", 24,
         [](TFrameList& doc) { NegativeCommand(doc, Layer(doc, 0, 1)); }, 0,
         [](TFrameList& doc) {
             // With this lock the negative leaves pixels of alpha 0 alone. The block from 0,0 to
             // 4,3 gets alpha 0, so one layer holds both kept and negated pixels.
             Layer(doc, 0, 1).AlphaOn = true;
             Layer(doc, 0, 1).Lock = lkTransLocked;
             Pixels(doc, 0, 1).AlphaPlane->FillRect(TRect{0, 0, 4, 3}, 0);
         }},
        // Negating back cannot tell the pixels that turned into the kept colour from those that had it.
        {"negative turning a pixel into the kept transparent colour", 24,
         [](TFrameList& doc) { NegativeCommand(doc, Layer(doc, 1, 0)); }, 0,
         [](TFrameList& doc) {
             // Let K be the kept colour. The pixel at 3,2 is its inverse, so the command turns it
             // into K; negating again would skip it as a kept pixel and leave K. The step
             // therefore needs the old pixels and not just the inverse operation.
             TDIBSurface& s = Pixels(doc, 1, 0);
             Layer(doc, 1, 0).Lock = lkTransLocked;
             TLayerOwnKey::Set(Layer(doc, 1, 0), static_cast<int32_t>(s.GetPixel(0, 0)));
             s.SetPixel(3, 2, s.GetPixel(0, 0) ^ 0xFFFFFF);
         }},
        // Each pixel takes the nearest inverse in a table that lacks most inverses.
        {"negative at 4 bits", 4, [](TFrameList& doc) { NegativeCommand(doc, Layer(doc, 1, 1)); }, 0},
        {"scroll", 24,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TScrollUndo>(&doc, &Layer(doc, 0, 0), 3, -2));
             // The same offsets as in the step: undo has to scroll by -3 and 2, and since pixels
             // wrap round the edges nothing is lost on the way.
             Pixels(doc, 0, 0).ScrollWrap(3, -2);
         },
         0},
        {"scroll all frames", 8,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TScrollAllUndo>(&doc, 2, 5, false));
             // Redo is called on the step itself, not on the document, because the history already
             // counts a pushed step as done.
             doc.LastUndo()->Redo();
         },
         32,
         [](TFrameList& doc) {
             // One hidden and one locked layer, so the round trip also covers layers that a scroll
             // of all frames may treat differently.
             Layer(doc, 0, 1).Visible = false;
             Layer(doc, 1, 0).Lock = lkLocked;
         }},
        {"flip all frames", 16,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TFlipVAllUndo>(&doc, true));
             // Undo can serve as the command here, since flipping twice gives back the start.
             doc.LastUndo()->Undo();
         },
         32},
        {"palette", 8,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TPaletteUndo>(&doc, "pal", doc.GetFrameRaw(1)));
             // The palette is edited in the composite after the step was made, and then spread to
             // the layers; the step must bring both back.
             TFastLayerList& stack = *doc.GetFrameRaw(1)->Layers;
             stack.Composite->Surface->ColorTable[4] = TRGBQuad{1, 2, 3, 0};
             stack.Composite->Surface->UpdatePalette();
             stack.SpreadPalette();
         },
         33},
        {"palette colour", 8,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TPaletteColorUndo>(&doc, doc.GetFrameRaw(0), 7, 0x00FF00));
             doc.LastUndo()->Redo();
         },
         33},
        {"palette copy", 8,
         [](TFrameList& doc) {
             doc.AddUndo(
                 std::make_unique<TPaletteCopyUndo>(&doc, doc.GetFrameRaw(0), 3, TRGBQuad{9, 8, 7, 0}));
             // The change is made by Undo, and the document's undo then has to reverse it, so the
             // step must work as an exchange that keeps the colour it replaces.
             doc.LastUndo()->Undo();
         },
         33},
        {"palette swap with pixels", 8,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TSwapPixelAllUndo>(&doc, doc.GetFrameRaw(0), true, 5, 9, false));
             doc.LastUndo()->Undo();
         },
         33, [](TFrameList& doc) { TLayerOwnKey::Set(Layer(doc, 0, 1), 5); }},
        {"pixels remapped to a new palette", 8,
         [](TFrameList& doc) {
             // A table unrelated to the palette from GivePalettes, so pixels have to be remapped
             // to it. Undo must bring back their exact old values, which cannot be worked out from
             // the new ones when two old colours land on one entry.
             TColorTable table{};
             for (size_t i = 0; i < 256; ++i)
                 table[i] = TRGBQuad{uint8_t(255 - i), uint8_t(i / 2), 40, 0};
             doc.AddUndo(
                 std::make_unique<TReplacePixelsUndo>(&doc, doc.GetFrameRaw(1), table, false, "reduce"));
             doc.LastUndo()->Redo();
         },
         35},
        {"unused colours removed in all frames", 4,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TRemoveUnusedColorUndo>(&doc, doc.GetFrameRaw(0),
                                                                  TRGBQuad{1, 1, 1, 0}, true));
             doc.LastUndo()->Redo();
         },
         35},
        {"duplicate colours united", 8,
         [](TFrameList& doc) {
             doc.AddUndo(
                 std::make_unique<TUniteDuplicateColorUndo>(&doc, doc.GetFrameRaw(0), TRGBQuad{}, false));
             doc.LastUndo()->Redo();
         },
         35,
         [](TFrameList& doc) {
             // Makes entry 9 a copy of entry 2, so that there is a duplicate to unite.
             TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
             stack.Composite->Surface->ColorTable[9] = stack.Composite->Surface->ColorTable[2];
             stack.Composite->Surface->UpdatePalette();
             stack.SpreadPalette();
         }},
        {"whole document", 8,
         [](TFrameList& doc) {
             doc.AddDrawAllUndo("canvas", true);
             // Deletes a frame, resizes another and changes the background after one step, so undo
             // has to restore the frame list, the layers and the document's own fields together.
             doc.DeleteFrame(1);
             doc.GetFrameRaw(0)->Layers->SetSize(5, 3, 4);
             doc.BGColor = 0x00FF00;
         },
         51},
        {"frame-wide", 24,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TFrameAllUndo>(&doc, "paste"));
             // An added frame and a changed name test the step on both the length of the list and
             // the fields of a frame that stays.
             doc.AddFrame(true);
             doc.GetFrameRaw(0)->Name = "changed";
         },
         36},
        {"image properties", 24,
         [](TFrameList& doc) {
             // Changes the background colour and inverts the fill setting, while the second
             // TPropertyUndo row keeps both and only makes the palettes one.
             doc.AddUndo(std::make_unique<TPropertyUndo>(&doc, true, 0, 0, 0x0000FF, !doc.NotFillBG));
             doc.LastUndo()->Redo();
         },
         36},
        {"single palette, merged", 4,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TPropertyUndo>(&doc, true, 0, 0, doc.BGColor, doc.NotFillBG));
             doc.LastUndo()->Redo();
         },
         37},
        {"single palette, remapped", 8,
         [](TFrameList& doc) {
             doc.AddUndo(std::make_unique<TPropertyUndo>(&doc, true, 1, 1, doc.BGColor, doc.NotFillBG));
             doc.LastUndo()->Redo();
         },
         37},
    };
    for (const UndoStepsRoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = MakeUndoDocument(2, 2, 9, 7, c.depth);
        if (c.depth <= 8) GivePalettes(*doc);
        if (c.depth == 4) {
            // Few colours, so that the two palettes merge into one.
            for (int32_t f = 0; f < 2; ++f)
                for (int32_t l = 0; l < 2; ++l)
                    MapPixelIndices(Pixels(*doc, f, l), [] {
                        // Index i becomes i % 4, so a frame's pixels use at most four entries. The
                        // two frames then need at most eight pixel colours, which fit the 16
                        // entries of a 4-bit palette; all 32 would not.
                        std::array<uint8_t, 256> map{};
                        for (size_t i = 0; i < 256; ++i)
                            map[i] = static_cast<uint8_t>(i % 4);
                        return map;
                    }());
        }
        // Only this layer gets an alpha plane, filled with 200, so the 24-bit rows start with
        // layers both with and without one.
        if (c.depth == 24) {
            TDIBSurface& s = Pixels(*doc, 0, 1);
            s.CreateAlpha();
            s.AlphaPlane->FillRect(s.AlphaPlane->GetBounds(), 200);
        }
        // Runs after the common palettes and alpha, so that it can override them, and before the
        // state to return to is recorded.
        c.setup(*doc);
        ExpectUndoRedo(*doc, c.command, c.flags);
        doc->ClearUndo();
        EXPECT_EQ(UndoFiles(), 0);
    }
}

TEST_F(UndoStepsTest, PenStrokeKeepsOnlyItsCroppedRectangle) {
    auto doc = MakeUndoDocument(1, 1, 64, 48, 24);
    const std::string before = Seen(*doc);
    TFastLayer& layer = Layer(*doc, 0, 0);
    doc->AddDrawUndo(TRect{0, 0, 64, 48}, &layer, "pen");
    layer.Surface->FillRect(TRect{10, 20, 15, 22}, 0xABCDEF);
    auto* step = static_cast<TDrawUndo*>(doc->LastUndo());
    // The stroke is already painted, so cropping has to cut down the saved pixels and not read the
    // layer again. The rectangle must cover all that was painted; undo could not restore anything
    // outside it.
    step->CropTo(TRect{10, 20, 15, 22});
    EXPECT_EQ(step->X, 10);
    EXPECT_EQ(step->Y, 20);
    EXPECT_EQ(step->Pixels->Width, 5);
    EXPECT_EQ(step->Pixels->Height, 2);
    UndoRefreshFlags flags = 0;
    doc->Undo(flags);
    EXPECT_TRUE(SameSnapshot(Seen(*doc), before));
}

// An undone stroke rebuilds only its own area of the composite; the view must still learn every area a
// run of steps touched, and the composite must match a full rebuild.
TEST_F(UndoStepsTest, UndoneStrokesRefreshTheirAreasAndTellTheViewOfAll) {
    auto doc = MakeUndoDocument(1, 2, 64, 48, 24);
    TFastLayerList& stack = *doc->GetFrameRaw(0)->Layers;
    const TRect areas[] = {TRect{2, 3, 12, 9}, TRect{40, 30, 60, 44}};
    for (int32_t i = 0; i < 2; ++i) {
        TFastLayer& layer = Layer(*doc, 0, i);
        doc->AddDrawUndo(areas[i], &layer, "pen");
        layer.Surface->FillRect(areas[i], 0x102030u * uint32_t(i + 1));
    }
    // The composite must show both strokes before the undo; a stale one would already look like
    // the undone picture and hide a missing refresh.
    stack.Refresh();
    // Emptied, so that it collects only what the two undos report.
    doc->DirtyRect = {};
    UndoRefreshFlags flags = 0;
    doc->Undo(flags);
    doc->Undo(flags);
    TDIBSurface& shown = *stack.Composite->Surface;
    // Copied before the full refresh below, which overwrites the composite built up by the undos.
    std::vector<uint32_t> incremental;
    for (int32_t y = 0; y < shown.Height; ++y)
        for (int32_t x = 0; x < shown.Width; ++x) incremental.push_back(shown.GetPixel(x, y));
    // The second undo touches only the area from 2,3 to 12,9. The rectangle must still reach to
    // 60,44, so a step has to widen the dirty area and not replace it.
    EXPECT_LE(doc->DirtyRect.Left, areas[0].Left);
    EXPECT_LE(doc->DirtyRect.Top, areas[0].Top);
    EXPECT_GE(doc->DirtyRect.Right, areas[1].Right);
    EXPECT_GE(doc->DirtyRect.Bottom, areas[1].Bottom);
    // The full rebuild gives the reference; the index i below walks the copy in the same row order
    // in which it was filled.
    stack.Refresh();
    size_t i = 0;
    for (int32_t y = 0; y < shown.Height; ++y)
        for (int32_t x = 0; x < shown.Width; ++x) ASSERT_EQ(incremental[i++], shown.GetPixel(x, y)) << x << "," << y;
}

TEST_F(UndoStepsTest, NegativeIsCaptionedByItsAction) {
    auto doc = MakeUndoDocument(1, 1, 2, 2, 24);
    TNegaUndo step(doc.get(), &Layer(*doc, 0, 0));
    EXPECT_EQ(step.Saved, nullptr) << "negating again restores 24-bit pixels";
    TempDir dir;
    WriteFileBytes(dir.File("english.ini"), "[Lang]\nID=0\nCaption=English\n[ActionName]\nImageNegative="
                                            "Negative\n[ActionCategory]\nImage=Image\n");
    // The step was made before any language was loaded, so the caption has to be looked up when it
    // is asked for. It joins the action's text with that of its category.
    LangManager = std::make_unique<TLangManager>(dir.Path());
    EXPECT_EQ(step.GetCaption(), "Negative(Image)");
    // The language manager is shared by the whole program; it is dropped so that later tests do
    // not find this temporary language.
    LangManager.reset();
}

TEST_F(UndoStepsTest, PaletteSwapWithRemapLeavesThePictureAlone) {
    auto doc = MakeUndoDocument(2, 2, 8, 8, 8);
    GivePalettes(*doc);
    TLayerOwnKey::Set(Layer(*doc, 1, 0), 3);
    doc->GetFrameRaw(1)->TransColor = 20;
    const auto seen0 = CompositeColors(*doc, 0);
    const auto seen1 = CompositeColors(*doc, 1);
    // Copied by value, since the table it comes from is about to change.
    const TRGBQuad entry3 = doc->GetFrameRaw(1)->Layers->Composite->Surface->ColorTable[3];
    doc->AddUndo(std::make_unique<TSwapPixelAllUndo>(doc.get(), doc->GetFrameRaw(1), true, 3, 20, false));
    // Entries 3 and 20 trade places and the pixels follow them, so the picture keeps its colours.
    // References to the entries must follow as well: the layer's key goes from 3 to 20 and the
    // frame's transparent colour from 20 to 3.
    doc->LastUndo()->Undo();
    EXPECT_EQ(CompositeColors(*doc, 1), seen1);
    EXPECT_EQ(CompositeColors(*doc, 0), seen0); // not synchronised: frame 0 untouched
    EXPECT_EQ(TLayerOwnKey::Get(Layer(*doc, 1, 0)), 20);
    EXPECT_EQ(doc->GetFrameRaw(1)->TransColor, 3);
    const TRGBQuad moved = doc->GetFrameRaw(1)->Layers->Composite->Surface->ColorTable[20];
    EXPECT_EQ(std::make_tuple(moved.rgbRed, moved.rgbGreen, moved.rgbBlue),
              std::make_tuple(entry3.rgbRed, entry3.rgbGreen, entry3.rgbBlue));

    // Without the remap the two colours trade places in the picture: every pixel keeps its entry.
    TDIBSurface& top = *Layer(*doc, 1, 1).GetSurface();
    std::vector<uint32_t> values;
    for (int32_t y = 0; y < top.Height; ++y)
        for (int32_t x = 0; x < top.Width; ++x)
            values.push_back(top.GetPixel(x, y));
    // A copy of the table, while after below refers to the live one; with two references the
    // comparison would prove nothing.
    const TColorTable before = doc->GetFrameRaw(1)->Layers->Composite->Surface->ColorTable;
    doc->AddUndo(std::make_unique<TSwapPixelAllUndo>(doc.get(), doc->GetFrameRaw(1), false, 3, 20, false));
    doc->LastUndo()->Undo();
    const TColorTable& after = doc->GetFrameRaw(1)->Layers->Composite->Surface->ColorTable;
    EXPECT_EQ(std::make_tuple(after[3].rgbRed, after[3].rgbGreen, after[3].rgbBlue),
              std::make_tuple(before[20].rgbRed, before[20].rgbGreen, before[20].rgbBlue));
    EXPECT_EQ(std::make_tuple(after[20].rgbRed, after[20].rgbGreen, after[20].rgbBlue),
              std::make_tuple(before[3].rgbRed, before[3].rgbGreen, before[3].rgbBlue));
    // The table has changed but the pixel values must not: a pixel of value 3 now shows the old
    // colour of entry 20.
    std::vector<uint32_t> kept;
    for (int32_t y = 0; y < top.Height; ++y)
        for (int32_t x = 0; x < top.Width; ++x)
            kept.push_back(top.GetPixel(x, y));
    EXPECT_EQ(kept, values);
}

TEST_F(UndoStepsTest, PaletteMergeKeepsColoursOfHiddenAndCoveredPixels) {
    // Frame 1's bottom layer is hidden and its top layer covers it; the colours only the hidden layer
    // and the transparent colour use must survive the merge.
    auto doc = MakeUndoDocument(2, 2, 6, 6, 8);
    GivePalettes(*doc);
    // The layers are filled with 0, 1, 10 and 11, so entries 77 and 99 are used by nothing but the
    // single hidden pixel and the key set below.
    for (int32_t f = 0; f < 2; ++f)
        for (int32_t l = 0; l < 2; ++l)
            Pixels(*doc, f, l).FillRect(Pixels(*doc, f, l).GetBounds(), f * 10 + l);
    Pixels(*doc, 1, 0).SetPixel(2, 2, 77);
    Layer(*doc, 1, 0).Visible = false;
    TLayerOwnKey::Set(Layer(*doc, 1, 1), 99);
    // Reads the colour through the layer's own table and returns it by value, so a result taken
    // before the merge stays valid after the tables are replaced.
    auto colorAt = [&](int32_t f, int32_t l, uint32_t index) {
        const TRGBQuad q = Pixels(*doc, f, l).ColorTable[index];
        return std::make_tuple(q.rgbRed, q.rgbGreen, q.rgbBlue);
    };
    const auto hidden = colorAt(1, 0, 77);
    const auto trans = colorAt(1, 1, 99);
    const auto seen1 = CompositeColors(*doc, 1);
    doc->AddUndo(std::make_unique<TPropertyUndo>(doc.get(), true, 0, 0, doc->BGColor, doc->NotFillBG));
    doc->LastUndo()->Redo();
    // The merge may move colours to other entries, so the pixel's present value is looked up
    // again. What counts is that it still leads to the same colour.
    EXPECT_EQ(colorAt(1, 0, Pixels(*doc, 1, 0).GetPixel(2, 2)), hidden);
    EXPECT_EQ(colorAt(1, 1, static_cast<uint32_t>(TLayerOwnKey::Get(Layer(*doc, 1, 1)))), trans);
    EXPECT_EQ(CompositeColors(*doc, 1), seen1);
    EXPECT_TRUE(doc->PalettesEqual());
}

TEST_F(UndoStepsTest, PaletteMergeWithTooManyColoursChangesNothing) {
    auto doc = MakeUndoDocument(2, 1, 5, 5, 4);
    GivePalettes(*doc); // 16 different colours per frame, 32 in all
    const std::string before = Seen(*doc);
    doc->AddUndo(std::make_unique<TPropertyUndo>(doc.get(), true, 0, 0, doc->BGColor, doc->NotFillBG));
    // Caught by hand because the text matters as well as the type: a different EVellError must not
    // pass.
    try {
        doc->LastUndo()->Redo();
        FAIL() << "no exception";
    } catch (const EVellError& e) {
        EXPECT_STREQ(e.what(), "Colors are too many!");
    }
    EXPECT_TRUE(SameSnapshot(Seen(*doc), before));
    UndoRefreshFlags flags = 0;
    // The step's change never took place, but the history counts it as done. Undoing it must
    // therefore leave the document as it is.
    doc->Undo(flags);
    EXPECT_TRUE(SameSnapshot(Seen(*doc), before));
}

TEST_F(UndoStepsTest, UnusedColoursGoToTheBackInReverseOrder) {
    auto doc = MakeUndoDocument(1, 1, 3, 1, 4);
    GivePalettes(*doc);
    TDIBSurface& pixels = Pixels(*doc, 0, 0);
    // Entries 0, 3 and 9 are in use. They close up in their old order to 0, 1 and 2, and the 13
    // entries behind them take the fill colour.
    pixels.SetPixel(0, 0, 0);
    pixels.SetPixel(1, 0, 3);
    pixels.SetPixel(2, 0, 9);
    const TColorTable old = doc->GetFrameRaw(0)->Layers->Composite->Surface->ColorTable;
    const TRGBQuad fill{7, 7, 7, 0};
    doc->AddUndo(std::make_unique<TRemoveUnusedColorUndo>(doc.get(), doc->GetFrameRaw(0), fill, false));
    doc->LastUndo()->Redo();
    EXPECT_EQ(pixels.GetPixel(0, 0), 0u);
    EXPECT_EQ(pixels.GetPixel(1, 0), 1u);
    EXPECT_EQ(pixels.GetPixel(2, 0), 2u);
    const TColorTable& table = doc->GetFrameRaw(0)->Layers->Composite->Surface->ColorTable;
    // The colour moves together with its pixel: the old entry 9 is now entry 2.
    EXPECT_EQ(RGBQuadToColor(table[2]), RGBQuadToColor(old[9]));
    for (size_t i = 3; i < 16; ++i)
        EXPECT_EQ(RGBQuadToColor(table[i]), RGBQuadToColor(fill)) << i;
}

TEST_F(UndoStepsTest, DuplicateColoursMoveToTheFirstEntry) {
    auto doc = MakeUndoDocument(1, 1, 6, 1, 4);
    GivePalettes(*doc);
    TFastLayerList& stack = *doc->GetFrameRaw(0)->Layers;
    TColorTable& table = stack.Composite->Surface->ColorTable;
    table[2] = table[1];
    table[5] = table[1];
    stack.Composite->Surface->UpdatePalette();
    stack.SpreadPalette();
    // A copy, because table refers to the live palette and shows the new entries after the redo.
    const TColorTable old = table;
    for (int32_t x = 0; x < 6; ++x)
        Pixels(*doc, 0, 0).SetPixel(x, 0, static_cast<uint32_t>(x));
    doc->AddUndo(
        std::make_unique<TUniteDuplicateColorUndo>(doc.get(), doc->GetFrameRaw(0), TRGBQuad{}, false));
    doc->LastUndo()->Redo();
    // Entries 1, 2 and 5 are equal, so 2 and 5 go to 1. The others close the gaps: 3 becomes 2 and
    // 4 becomes 3. Two entries are left over at the end, 14 and 15, and take the black given as
    // fill.
    const std::vector<uint32_t> expected{0, 1, 1, 2, 3, 1};
    for (int32_t x = 0; x < 6; ++x)
        EXPECT_EQ(Pixels(*doc, 0, 0).GetPixel(x, 0), expected[static_cast<size_t>(x)]) << x;
    EXPECT_EQ(RGBQuadToColor(table[3]), RGBQuadToColor(old[4]));
    EXPECT_EQ(RGBQuadToColor(table[14]), 0);
    EXPECT_EQ(RGBQuadToColor(table[15]), 0);
}

TEST_F(UndoStepsTest, WholeDocumentStepsKeepOnePrivateFileEach) {
    auto doc = MakeUndoDocument(2, 1, 8, 8, 24);
    doc->AddDrawAllUndo("a", false);
    doc->AddUndo(std::make_unique<TFrameAllUndo>(doc.get(), "b"));
    EXPECT_EQ(UndoFiles(), 2);
    struct stat info {};
    // An assertion, because the mode read below has no meaning if the file cannot be found. 0600
    // means that only the owner may read and write the saved picture.
    ASSERT_EQ(::stat(static_cast<TDrawAllUndo*>(doc->LastUndo())->GetTempFileName().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    UndoRefreshFlags flags = 0;
    doc->Undo(flags);
    doc->Redo(flags);
    EXPECT_EQ(UndoFiles(), 2); // exchanging leaves no second file behind
    doc->Undo(flags);
    doc->Undo(flags);
    // Both steps were undone, so the new one replaces them: two files go and one comes.
    doc->AddDrawAllUndo("c", false); // frees the redo tail and its files
    EXPECT_EQ(UndoFiles(), 1);
    doc->ClearUndo();
    EXPECT_EQ(UndoFiles(), 0);
}

TEST_F(UndoStepsTest, MissingOrBrokenUndoFileLeavesDocumentAndCursor) {
    auto doc = MakeUndoDocument(2, 1, 8, 8, 24);
    doc->AddDrawAllUndo("a", false);
    doc->DeleteFrame(1);
    const std::string current = Seen(*doc);
    const std::string file = doc->LastUndo()->GetTempFileName();
    UndoRefreshFlags flags = 0;

    // The cut leaves a file that opens but ends too early. The undo must not change the document
    // before it has read what it needs, or the missing frame would come back half restored.
    WriteFileBytes(file, ReadFileBytes(file).substr(0, 100)); // truncated
    EXPECT_THROW(doc->Undo(flags), EReadError);
    EXPECT_EQ(doc->HistoryCursor, 1);
    EXPECT_TRUE(SameSnapshot(Seen(*doc), current));

    // Now the file does not open at all, which gives another exception but the same rule: the step
    // stays in place and the document keeps its state.
    std::filesystem::remove(file);
    EXPECT_THROW(doc->Undo(flags), EFOpenError);
    EXPECT_EQ(doc->HistoryCursor, 1);
    EXPECT_TRUE(SameSnapshot(Seen(*doc), current));
}

TEST_F(UndoStepsTest, FileStepThatCannotSaveIsNotMade) {
    auto doc = MakeUndoDocument(1, 1, 4, 4, 8);
    const std::string folder = WorkFolder;
    WorkFolder.clear(); // as in the browser
    EXPECT_THROW(doc->AddDrawAllUndo("a", false), EFCreateError);
    // Put back before the next attempt, so that its failure comes from the emptied record
    // functions and not from the folder.
    WorkFolder = folder;
    UndoRecordIO = TUndoRecordIO{};
    EXPECT_THROW(doc->AddDrawAllUndo("a", false), EStreamError);
    // Both attempts threw before a step reached the history, so a command that saves first can
    // stop without having changed anything. The second one must not leave a started file behind
    // either.
    EXPECT_EQ(doc->UndoCount(), 0);
    EXPECT_EQ(UndoFiles(), 0);
}

} // namespace
} // namespace vell::test
