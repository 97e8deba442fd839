/*
 * Checks how a document is copied into the two panels: FillLayerRows makes rows from a layer
 * stack, FillFrameCells makes cells from a frame list, and both accept null to empty the panel.
 * The tests build a small document, change its layers or frames, fill the panel and compare
 * captions, states and pixels. Filling must raise no activity events, so counters are attached
 * before it.
 */
#include "PanelTestSupport.h"

#include "editor/docks/PanelBinding.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"

namespace vell {
namespace {

using test::PanelsTest;

// Three frames, with the first set to 16 x 16 at 24 bits. A new frame already holds one layer, so
// index 0 is usable at once.
std::unique_ptr<TFrameList> MakeDoc() {
    auto doc = std::make_unique<TFrameList>();
    doc->AddFrame(false)->Layers->SetSize(16, 16, 24);
    doc->AddFrame(false);
    doc->AddFrame(false);
    return doc;
}

// The cast is unchecked and the result belongs to doc: frame and index must exist, and the
// reference must not outlive the document.
TFastLayer& Layer(TFrameList& doc, int32_t frame, int32_t index) {
    return *static_cast<TFastLayer*>(doc.GetFrameRaw(frame)->Layers->GetLayer(index));
}

TEST_F(PanelsTest, LayerRowsFollowTheStackAndSkipTemporaryLayers) {
    auto doc = MakeDoc();
    TFastLayerList& stack = *doc->GetFrameRaw(0)->Layers;
    stack.AddLayer(true, false);
    stack.AddLayer(true, false);
    stack.AddLayer(true, false);
    Layer(*doc, 0, 0).Name = "ground";
    Layer(*doc, 0, 0).Surface->FillRect(Layer(*doc, 0, 0).Surface->GetBounds(), 0xFF0000);
    Layer(*doc, 0, 1).Name = "ink";
    Layer(*doc, 0, 1).Visible = false;
    Layer(*doc, 0, 1).Lock = lkTransLocked;
    Layer(*doc, 0, 1).SetAlpha(128);
    Layer(*doc, 0, 2).Temporary = true; // a float: no row
    Layer(*doc, 0, 3).Name = "top";

    int events = 0;
    Layers->OnActiveChange = [&](QWidget*, int32_t, bool&) { ++events; };
    Layers->OnActiveChanged = [&](QWidget*, int32_t, int32_t) { ++events; };
    // The 2 selects row 2, which stands for the layer at stack index 3, as the temporary layer at
    // index 2 has no row.
    FillLayerRows(*Layers, &stack, 2);
    EXPECT_EQ(events, 0);
    ASSERT_EQ(Layers->GetCount(), 3);
    EXPECT_EQ(Layers->GetButton(0)->GetCaption(), QStringLiteral("ground"));
    EXPECT_EQ(Layers->GetButton(2)->GetCaption(), QStringLiteral("top"));
    EXPECT_EQ(Layers->GetButton(2)->Layer, stack.GetLayer(3));
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(2));
    TQrLayerBtn* ink = Layers->GetButton(1);
    EXPECT_FALSE(ink->GetLayerVisible());
    EXPECT_EQ(ink->GetLock(), lkTransLocked);
    EXPECT_TRUE(ink->GetAlpha());
    EXPECT_FALSE(Layers->GetButton(0)->GetAlpha());
    EXPECT_EQ(Layers->GetButton(0)->GetThumbnail().pixelColor(14, 14), QColor(Qt::red));
    EXPECT_EQ(Layers->GetButton(0)->GetThumbnail().size(), QSize(28, 28));

    // Null empties the list, and it does so before doc is destroyed, so no row is left with a
    // pointer to a dead layer.
    FillLayerRows(*Layers, nullptr, 0);
    EXPECT_EQ(Layers->GetCount(), 0);
    EXPECT_EQ(Layers->GetActive(), nullptr);
}

TEST_F(PanelsTest, FrameCellsFollowTheDocumentAndDrawItsComposites) {
    auto doc = MakeDoc();
    TFastLayer& layer = Layer(*doc, 1, 0);
    layer.Surface->FillRect(layer.Surface->GetBounds(), 0x0000FF);
    doc->GetFrameRaw(1)->Layers->Refresh();
    doc->GetFrameRaw(1)->Name = "walk";
    doc->CurrentFrame = 2;

    int events = 0;
    Strip->OnActiveChange = [&](QWidget*, int32_t, bool&) { ++events; };
    Strip->OnActiveChanged = [&](QWidget*) { ++events; };
    FillFrameCells(*Strip, doc.get());
    EXPECT_EQ(events, 0);
    ASSERT_EQ(Strip->GetCount(), 3);
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(2));
    EXPECT_EQ(Strip->GetSelectedCount(), 1);
    EXPECT_EQ(Strip->GetButton(1)->Frame, doc->GetFrameRaw(1));
    EXPECT_EQ(Strip->GetButton(1)->GetCaption(), QStringLiteral("walk"));

    auto other = MakeDoc();
    Strip->GetButton(0)->Frame = other->GetFrameRaw(0); // not this document's: left undrawn
    // Must be set before the grab below, which paints the panel and so calls it.
    Strip->OnDraw = [&](QWidget*, TQrFrameBtn* btn, const QRect& rect) {
        DrawFrameThumbnail(*btn, rect, doc.get());
    };
    const QImage image = Strip->Panel()->grab().toImage();
    // Cells are 48 wide, so x = 78 is 30 pixels into cell 1. Cell 0, whose frame belongs to
    // another document, keeps the grey at the same spot.
    EXPECT_EQ(image.pixelColor(48 + 30, 15), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(30, 15), QColor(0xC0, 0xC0, 0xC0));

    FillFrameCells(*Strip, nullptr);
    EXPECT_EQ(Strip->GetCount(), 0);
}

// Null is a valid surface here: the image still has the size asked for, and (3, 2) is its last
// pixel.
TEST(PanelThumbnails, EmptySurfacesGiveWhite) {
    const QImage image = SurfaceThumbnail(nullptr, 4, 3);
    EXPECT_EQ(image.size(), QSize(4, 3));
    EXPECT_EQ(image.pixelColor(3, 2), QColor(Qt::white));
}

} // namespace
} // namespace vell
