// The text tool's temporary layer: drawn onto the composite at each rebuild, sized by its text, with
// the selection frame on its rectangle.
#include <gtest/gtest.h>

#include "LayerTestSupport.h"
#include "document/TextLayer.h"
#include "services/Settings.h"

namespace vell {
namespace {

using test::MakeLayerDoc;
using test::PixelLayer;
using test::StackOf;

constexpr uint32_t White = 0xFFFFFF;
constexpr uint32_t Black = 0x000000;

// A white 160 x 80 layer at index 0 with a text layer above it at index 1. Text is a plain
// pointer; the stack owns the layer.
struct TextFixture {
    std::unique_ptr<TFrameList> Doc = MakeLayerDoc(160, 80, 24);
    TFastLayerList& Stack = StackOf(*Doc);
    TTextLayer* Text = nullptr;

    TextFixture() {
        PixelLayer(Stack, 0).Surface->FillRect(Stack.Composite->Surface->GetBounds(), White);
        auto layer = std::make_unique<TTextLayer>(&Stack);
        // Taken before the move, which leaves the local pointer empty.
        Text = layer.get();
        Stack.Insert(1, std::move(layer));
        Text->Font.Name = "DejaVu Sans";
        Text->Font.Height = -20;
        Text->Font.Color = Black;
        Text->Left = 6;
        Text->Top = 5;
    }

    // What the text looks like drawn directly over the layer below.
    std::unique_ptr<TDIBSurface> Expected(bool smooth, const std::string& text) {
        auto s = std::make_unique<TDIBSurface>();
        s->SetSwappable(false);
        s->CopyFrom(*PixelLayer(Stack, 0).Surface);
        TDIBFont font = Text->Font;
        // Smoothing can be switched off here but not on, and only in a copy, so the layer's own
        // font stays as the test set it.
        font.Antialias = smooth && font.Antialias;
        TRect r;
        // Position, pitch, opacity, alignment and spacing are read from the layer at this moment,
        // so a test sets them before it asks for the expected picture.
        s->DrawTextLines(Text->Left, Text->Top, font, text, Text->Pitch, s.get(), Text->Opacity, false, {},
                         Text->Alignment, Text->LineSpacing, r);
        return s;
    }
};

// Stops at the first difference and reports it in hex, so a shifted text gives one message and not
// one for each pixel.
bool SamePixels(TDIB& a, TDIB& b) {
    for (int32_t y = 0; y < a.Height; ++y)
        for (int32_t x = 0; x < a.Width; ++x)
            if (a.GetPixel(x, y) != b.GetPixel(x, y)) {
                ADD_FAILURE() << x << "," << y << ": " << std::hex << a.GetPixel(x, y) << " "
                              << b.GetPixel(x, y);
                return false;
            }
    // The loop covers only the area of a, so a larger b is caught here.
    return a.Width == b.Width && a.Height == b.Height;
}

// Black text drawn on white without smoothing leaves just those two colours; anything else is a
// smoothed edge.
bool HasGrey(TDIB& s) {
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x)
            if (s.GetPixel(x, y) != White && s.GetPixel(x, y) != Black) return true;
    return false;
}

TEST(TextLayer, IsATemporaryLayerTheStackFindsButDoesNotCount) {
    TextFixture f;
    EXPECT_TRUE(f.Text->Temporary);
    EXPECT_TRUE(f.Stack.HasTextLayer());
    EXPECT_EQ(f.Stack.GetTextLayer(), f.Text);
    EXPECT_EQ(f.Stack.RealIndexOf(f.Text), -1);
    EXPECT_EQ(f.Stack.FloatIndex(0), 1);
    // Its alpha in effect is the layer below's.
    EXPECT_FALSE(f.Text->HasAlpha());
    // Only the layer below is changed, yet the answer of the text layer changes with it.
    PixelLayer(f.Stack, 0).AddClearAlpha();
    EXPECT_TRUE(f.Text->HasAlpha());
    f.Stack.SelectionActive = true;
    EXPECT_TRUE(f.Stack.IsPastedFloat());
}

TEST(TextLayer, RendersOntoTheCompositeAndTheSelectionFollowsItsRectangle) {
    struct Case {
        std::string text;
        uint8_t alignment;
        int32_t spacing;
    };
    // One plain line, two lines of unequal width with added spacing, and CR LF breaks with an
    // empty line and negative spacing.
    for (const Case& c : {Case{"Vell", 0, 0}, Case{"ii\nWWWW", 2, 3}, Case{"a\r\nbcd\r\n\r\nef", 1, -4}}) {
        TextFixture f;
        f.Text->Text = c.text;
        f.Text->Alignment = c.alignment;
        f.Text->LineSpacing = c.spacing;
        // The rebuild draws the text and also sets the layer's size and the selection's bounds, so
        // the checks below depend on it.
        f.Stack.Refresh();
        TRect r;
        auto expected = f.Expected(true, c.text);
        EXPECT_TRUE(SamePixels(*f.Stack.Composite->Surface, *expected)) << c.text;
        // The rectangle the drawing reports is the layer's size and the selection's bounds.
        auto probe = f.Expected(true, "");
        // Expected keeps its rectangle to itself, so the same text is laid out once more to obtain
        // r.
        probe->DrawTextLines(f.Text->Left, f.Text->Top, f.Text->Font, c.text, 0, nullptr, 255, false, {},
                             c.alignment, c.spacing, r);
        // An empty rectangle would let the size checks agree on nothing.
        ASSERT_FALSE(r.IsEmpty());
        EXPECT_EQ(f.Text->GetWidth(), r.Width());
        EXPECT_EQ(f.Text->GetHeight(), r.Height());
        EXPECT_EQ(f.Stack.Selection->Bounds, r);
        // The corner stays at Left and Top for each alignment: lines shift within the widest line,
        // not around the layer's position.
        EXPECT_EQ(r.Left, f.Text->Left);
        EXPECT_EQ(r.Top, f.Text->Top);
    }
}

TEST(TextLayer, CentredLinesSitMidwayInTheWidestLine) {
    TextFixture f;
    f.Text->Text = "ii\nWWWW";
    f.Text->Alignment = 2;
    f.Text->Font.Antialias = true;
    f.Stack.Refresh();
    // The same two lines drawn one at a time: the short one moved by half the difference of widths.
    auto expected = f.Expected(true, "");
    TRect shortBox, longBox;
    // These two calls only fill in the boxes. Any ink they left near (0, 0) would break the
    // comparison below.
    expected->DrawTextLine(0, 0, f.Text->Font, "ii", 0, nullptr, 255, false, {}, true, shortBox);
    expected->DrawTextLine(0, 0, f.Text->Font, "WWWW", 0, nullptr, 255, false, {}, true, longBox);
    // A difference of at least 5 moves the short line by 2 or more, enough to tell centred from
    // left aligned.
    ASSERT_GT(longBox.Width(), shortBox.Width() + 4);
    TRect r;
    // Widths of 60 and 11 would move the short line by 24, as the integer division drops the odd
    // half.
    expected->DrawTextLine(f.Text->Left + (longBox.Width() - shortBox.Width()) / 2, f.Text->Top, f.Text->Font,
                           "ii", 0, expected.get(), 255, false, {}, false, r);
    expected->DrawTextLine(f.Text->Left, f.Text->Top + shortBox.Height(), f.Text->Font, "WWWW", 0,
                           expected.get(), 255, false, {}, false, r);
    EXPECT_TRUE(SamePixels(*f.Stack.Composite->Surface, *expected));
    EXPECT_EQ(f.Text->GetWidth(), longBox.Width());
}

TEST(TextLayer, EmptyTextStillHasACaretRectangle) {
    TextFixture f;
    f.Stack.Refresh();
    EXPECT_GT(f.Text->GetWidth(), 0);
    EXPECT_GT(f.Text->GetHeight(), 0);
    // Bounds takes a width and a height after the corner, where Rect takes the right and bottom
    // sides.
    EXPECT_EQ(f.Stack.Selection->Bounds, Bounds(6, 5, f.Text->GetWidth(), f.Text->GetHeight()));
    // A space draws nothing.
    EXPECT_TRUE(SamePixels(*f.Stack.Composite->Surface, *PixelLayer(f.Stack, 0).Surface));
}

TEST(TextLayer, DraggingDrawsWithoutSmoothing) {
    TextFixture f;
    bool dragging = true;
    // The flag is captured by reference, so changing the local variable is enough to end the drag
    // for the next Refresh.
    f.Doc->IsDragging = [&] { return dragging; };
    f.Text->Font.Antialias = true;
    f.Text->Text = "Sag";
    f.Stack.Refresh();
    // Antialias is on in the font, so the missing grey can only come from the drag.
    EXPECT_FALSE(HasGrey(*f.Stack.Composite->Surface));
    EXPECT_TRUE(SamePixels(*f.Stack.Composite->Surface, *f.Expected(false, "Sag")));
    // Released: smoothed again, and the font itself was never changed.
    dragging = false;
    f.Stack.Refresh();
    EXPECT_TRUE(f.Text->Font.Antialias);
    EXPECT_TRUE(HasGrey(*f.Stack.Composite->Surface));
    EXPECT_TRUE(SamePixels(*f.Stack.Composite->Surface, *f.Expected(true, "Sag")));
}

TEST(TextLayer, OpacityIsTheLayerAlphaAndMarksTheStackChanged) {
    TextFixture f;
    // Building the fixture may already have marked the stack, so the mark is cleared to show that
    // SetAlpha sets it.
    f.Stack.Changed = false;
    f.Text->SetAlpha(90);
    EXPECT_EQ(f.Text->GetAlpha(), 90);
    EXPECT_TRUE(f.Stack.Changed);
    // A scratch text layer without a stack takes the value too.
    TTextLayer loose(nullptr);
    loose.SetAlpha(12);
    EXPECT_EQ(loose.GetAlpha(), 12);
    // Nothing is compared here; the call has to return without a stack to draw from.
    loose.Render(false, nullptr);
}

TEST(TextLayer, DrawsIntoTheLayerBelowWithItsAlpha) {
    TextFixture f;
    TFastLayer& below = PixelLayer(f.Stack, 0);
    below.AddClearAlpha();
    f.Text->Text = "Ok";
    f.Text->SetAlpha(255);
    // The text is drawn straight into the layer's surface, with no Refresh and no commit. The
    // layer's alpha was just made clear, so a pixel with alpha above 0 is one the text reached.
    const TRect r = f.Text->DrawTextTo(*below.Surface, f.Stack.Composite->Surface.get(), f.Text->HasAlpha(),
                                       true, f.Text->Text);
    ASSERT_FALSE(r.IsEmpty());
    int32_t opaque = 0;
    for (int32_t y = 0; y < below.Surface->Height; ++y)
        for (int32_t x = 0; x < below.Surface->Width; ++x)
            if (below.Surface->AlphaPlane->GetPixel(x, y) != 0) {
                ++opaque;
                // The colour must be pure black even where an edge covers a pixel only in part:
                // coverage goes into the alpha and is not mixed into the colour.
                EXPECT_EQ(below.Surface->GetPixel(x, y), Black);
                EXPECT_TRUE(PointInRect(x, y, r));
            }
    // Without ink the checks in the loop would never run, so a minimum is required.
    EXPECT_GT(opaque, 20);
}

TEST(TextLayer, InsertedAboveALayerAndCommittedIntoItWithOneStep) {
    std::unique_ptr<TFrameList> doc = MakeLayerDoc(160, 80, 24);
    TFastLayerList& stack = StackOf(*doc);
    TFastLayer& below = PixelLayer(stack, 0);
    below.Surface->FillRect(below.Surface->GetBounds(), White);
    // The stack has no layer 5 to put the text above, so nothing is inserted.
    EXPECT_EQ(stack.InsertTextLayer(5), nullptr);
    TTextLayer* text = stack.InsertTextLayer(0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(stack.GetLayer(1), text);
    EXPECT_TRUE(stack.SelectionActive);
    EXPECT_EQ(stack.GetTextLayer(), text);
    text->Font.Name = "DejaVu Sans";
    text->Font.Height = -20;
    text->Font.Color = Black;
    text->Pitch = 2;
    text->LineSpacing = 3;
    text->Alignment = 2;
    text->Left = 6;
    text->Top = 5;
    text->Text = "Ok";
    stack.Refresh();
    // Drops whatever the setup recorded, so the count of 1 below is the commit alone.
    doc->ClearUndo();

    // Ending the selection is what commits the text: it is drawn into the layer below and the text
    // layer leaves the stack. The text pointer must not be used from here on.
    stack.SetSelectionActive(false);
    EXPECT_FALSE(stack.HasTextLayer());
    EXPECT_EQ(doc->UndoCount(), 1);
    int32_t inked = 0;
    for (int32_t y = 0; y < below.Surface->Height; ++y)
        for (int32_t x = 0; x < below.Surface->Width; ++x)
            if (below.Surface->GetPixel(x, y) != White) ++inked;
    EXPECT_GT(inked, 20);
    // The tool starts its next text with these settings.
    EXPECT_EQ(AppSettings.Font.Name, "DejaVu Sans");
    EXPECT_EQ(AppSettings.Font.Height, -20);
    EXPECT_EQ(AppSettings.Pitch, 2);
    EXPECT_EQ(AppSettings.LineSpace, 3);
    EXPECT_EQ(AppSettings.Align, 2);
    UndoRefreshFlags flags = 0;
    // The single step must bring back every pixel of the layer, not just those counted as inked.
    doc->Undo(flags);
    for (int32_t y = 0; y < below.Surface->Height; ++y)
        for (int32_t x = 0; x < below.Surface->Width; ++x)
            ASSERT_EQ(below.Surface->GetPixel(x, y), White);
}

} // namespace
} // namespace vell
