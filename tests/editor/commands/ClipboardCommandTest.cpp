// The clipboard commands on a real main window: copy, cut and paste of pixels with their colour key
// and shape, paste as a new image, the frames' copy and paste, and a hand-over to another program.
#include "CommandTestSupport.h"
#include "document/FastLayer.h"
#include "document/Frame.h"
#include "document/LayerClipBlock.h"
#include "document/SelectLayer.h"
#include "document/LayerOwnKey.h"
#include "editor/docks/FrameStrip.h"
#include "editor/shell/ToolSettings.h"
#include "formats/UndoRecords.h"
#include "platform/Clipboard.h"
#include "services/Folders.h"
#include "services/Settings.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>

namespace vell {
namespace {

constexpr uint32_t ClipboardBlue = 0x0000FF;
constexpr uint32_t ClipboardGreen = 0x00FF00;

class ClipboardCommand : public test::EditorWithImage {
protected:
    void SetUp() override {
        EditorWithImage::SetUp();
        RegisterUndoRecordIO();
        RegisterFrameClipRecordIO();
        SavedWorkFolder = WorkFolder;
        WorkFolder = test::FreshScratchFolder("clip_work") + "/";
        AppSettings.FrameNoDialog = true;
        AppSettings.NotAskDelFrame = true;
        ClipboardClear();
    }
    void TearDown() override {
        ClipboardClear();
        EditorWithImage::TearDown();
        WorkFolder = SavedWorkFolder;
    }

    bool Exec(TActionId id) {
        Form->ActionListUpdate();
        const bool ran = Form->ExecuteAction(id);
        Form->ActionListUpdate();
        return ran;
    }
    // A 3 x 3 block at (4, 4): a blue pixel in the middle of green, on a layer keyed on green.
    void PaintBlock() {
        Pixels().FillRect(Bounds(4, 4, 3, 3), ClipboardGreen);
        Pixels().SetPixel(5, 5, ClipboardBlue);
        TLayerOwnKey::Set(Layer(), static_cast<int32_t>(ClipboardGreen));
        Stack().Refresh();
    }
    TLayerClipContent ClipboardLayer() {
        TLayerClipContent content;
        std::vector<uint8_t> data;
        EXPECT_TRUE(ClipboardGetData(ClipFormatLayer, data));
        ReadLayerClipBlock(data.data(), static_cast<int64_t>(data.size()), content);
        return content;
    }
    TCustomLayer* Float() {
        for (int32_t i = 0; i < Stack().Count(); ++i)
            if (Stack().GetLayer(i)->Temporary) return Stack().GetLayer(i);
        return nullptr;
    }

    std::string SavedWorkFolder;
    test::RecordingMessages Messages;
};

TEST_F(ClipboardCommand, CopyAndCutPutTheSelectionWithKeyAndShapeAndPasteFloatsItBack) {
    PaintBlock();
    Stack().Selection->SelectRect(Bounds(4, 4, 3, 3));
    ASSERT_TRUE(Exec(TActionId::actEditCopy));
    // Copying changes nothing and records nothing.
    EXPECT_EQ(Pixels().GetPixel(5, 5), ClipboardBlue);
    EXPECT_FALSE(Stack().HasTemporaryLayer());
    EXPECT_EQ(History(), 0);
    TLayerClipContent copied = ClipboardLayer();
    ASSERT_EQ(copied.Image->Width, 3);
    EXPECT_EQ(copied.Image->GetPixel(1, 1), ClipboardBlue);
    EXPECT_EQ(copied.Image->GetPixel(0, 0), ClipboardGreen);
    EXPECT_EQ(copied.Mask->GetPixel(0, 0), 1u);
    EXPECT_EQ(copied.TransColor, 0x00FF00);
    EXPECT_EQ(copied.Name, Layer().Name);
    EXPECT_TRUE(ClipboardHasFormat(ClipFormatDIB));

    ASSERT_TRUE(Exec(TActionId::actEditCut));
    EXPECT_NE(Pixels().GetPixel(5, 5), ClipboardBlue);
    EXPECT_EQ(History(), 1);

    // Paste as a float at the place it was copied from, keyed, as one step.
    Stack().SetSelectionActive(false);
    ASSERT_TRUE(Exec(TActionId::actEditPaste));
    TCustomLayer* pasted = Float();
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(Stack().GetFloatRect(), Bounds(4, 4, 3, 3));
    EXPECT_EQ(pasted->GetSurface()->GetPixel(1, 1), ClipboardBlue);
    EXPECT_EQ(Form->Tools().Tool(), dtSelRect);
    Stack().SetSelectionActive(false);
    EXPECT_EQ(Pixels().GetPixel(5, 5), ClipboardBlue);
}

TEST_F(ClipboardCommand, Copy32GivesAlphaFromTheKeyAndPasteAsNewImageOpensIt) {
    PaintBlock();
    ASSERT_TRUE(Exec(TActionId::actEditCopy32));
    TLayerClipContent copied = ClipboardLayer();
    ASSERT_EQ(copied.Image->BitCount, 32);
    EXPECT_EQ(copied.Image->GetPixel(5, 5) >> 24, 255u);
    EXPECT_EQ(copied.Image->GetPixel(4, 4) >> 24, 0u);
    EXPECT_EQ(copied.Image->GetPixel(0, 0) >> 24, 255u);
    // Without a selection the whole layer is the shape.
    EXPECT_EQ(copied.Mask->GetPixel(31, 23), 1u);

    const size_t before = Form->EditWindows().size();
    ASSERT_TRUE(Exec(TActionId::actEditPasteNew));
    ASSERT_EQ(Form->EditWindows().size(), before + 1);
    TDocumentWindow* opened = Form->ActiveImageWindow();
    ASSERT_NE(opened, nullptr);
    ASSERT_NE(opened, Window);
    EXPECT_EQ(opened->CurrentLayers()->GetWidth(), 32);
    EXPECT_EQ(opened->CurrentLayers()->GetHeight(), 24);
}

// At 1 to 8 bits the 32-bit copy takes its colours from the palette and its alpha from the key index.
TEST_F(ClipboardCommand, Copy32OfAnIndexedImageGivesA32BitPicture) {
    for (int32_t depth : {1, 4, 8}) {
        SCOPED_TRACE(depth);
        Window->NewImage(32, 24, depth);
        Fill(0);
        Pixels().FillRect(Bounds(4, 4, 3, 3), 1);
        TLayerOwnKey::Set(Layer(), 0);
        Stack().Refresh();
        ASSERT_TRUE(Exec(TActionId::actEditCopy32));
        TLayerClipContent copied = ClipboardLayer();
        ASSERT_EQ(copied.Image->BitCount, 32);
        for (const TPoint& at : {TPoint{5, 5}, TPoint{0, 0}}) {
            const uint32_t index = Pixels().GetPixel(at.X, at.Y);
            const TRGBQuad entry = Pixels().ColorTable[index];
            const uint32_t rgb = uint32_t(entry.rgbRed) << 16 | uint32_t(entry.rgbGreen) << 8 | entry.rgbBlue;
            EXPECT_EQ(copied.Image->GetPixel(at.X, at.Y), (index == 0 ? 0u : 0xFF000000u) | rgb) << at.X;
        }
    }
}

// A selection lifted from every layer: the 32-bit copy is opaque where any layer shows and clear where
// every layer is transparent (keyed, or outside its shape).
TEST_F(ClipboardCommand, Copy32OfFloatsFromEveryLayerIsOpaqueWhereALayerShows) {
    AppSettings.LayerNoDialog = true;
    ASSERT_TRUE(Exec(TActionId::actLayerAdd));
    TCustomLayer& top = *Stack().GetRealLayer(1);
    // The bottom layer is green, keyed on green, with a blue pixel; the top is red, keyed on red, with a
    // blue pixel elsewhere.
    Pixels().FillRect(Pixels().GetBounds(), ClipboardGreen);
    Pixels().SetPixel(5, 5, ClipboardBlue);
    TLayerOwnKey::Set(Layer(), static_cast<int32_t>(ClipboardGreen));
    top.GetSurface()->FillRect(top.GetSurface()->GetBounds(), Red);
    top.GetSurface()->SetPixel(6, 6, ClipboardBlue);
    TLayerOwnKey::Set(top, static_cast<int32_t>(Red));
    Stack().Refresh();
    Stack().Selection->SelectRect(Bounds(4, 4, 4, 4));
    Form->ActionListUpdate();
    ASSERT_TRUE(Exec(TActionId::actEditSelAllLayer));
    ASSERT_TRUE(Exec(TActionId::actEditCopy32));
    TLayerClipContent copied = ClipboardLayer();
    ASSERT_EQ(copied.Image->BitCount, 32);
    EXPECT_EQ(copied.Image->GetPixel(1, 1), 0xFF000000u | ClipboardBlue);
    EXPECT_EQ(copied.Image->GetPixel(2, 2), 0xFF000000u | ClipboardBlue);
    EXPECT_EQ(copied.Image->GetPixel(0, 0) >> 24, 0u);
    EXPECT_EQ(copied.Image->GetPixel(3, 2) >> 24, 0u);
    // Other programs get the picture with the same transparency.
    const QImage shown = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
    ASSERT_EQ(shown.size(), QSize(4, 4));
    EXPECT_EQ(shown.pixel(1, 1), 0xFF000000u | ClipboardBlue);
    EXPECT_EQ(shown.pixel(2, 2), 0xFF000000u | ClipboardBlue);
    EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(shown.pixel(3, 2)), 0);
}

// Another program gets the items through the system clipboard and hands them back as it read them.
TEST_F(ClipboardCommand, AHandOverThroughTheSystemClipboardKeepsKeyAndShape) {
    PaintBlock();
    Stack().Selection->SelectRect(Bounds(4, 4, 3, 3));
    ASSERT_TRUE(Exec(TActionId::actEditCopy));
    Stack().SetSelectionActive(false);
    const QMimeData* ours = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(ours, nullptr);
    // The picture is offered to every program, built on request.
    ASSERT_TRUE(ours->hasImage());
    EXPECT_EQ(qvariant_cast<QImage>(ours->imageData()).size(), QSize(3, 3));
    test::HandClipboardOver();

    Form->ActionListUpdate();
    ASSERT_TRUE(Form->Action(TActionId::actEditPaste)->isEnabled());
    ASSERT_TRUE(Exec(TActionId::actEditPaste));
    TCustomLayer* pasted = Float();
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->GetSurface()->GetPixel(1, 1), ClipboardBlue);
    ASSERT_NE(pasted->Mask, nullptr);
    EXPECT_EQ(pasted->Mask->GetPixel(0, 0), 1u);
    // The green around the blue pixel is the key: committing leaves the layer's red there.
    Pixels().FillRect(Pixels().GetBounds(), Red);
    Stack().SetSelectionActive(false);
    EXPECT_EQ(Pixels().GetPixel(5, 5), ClipboardBlue);
    EXPECT_EQ(Pixels().GetPixel(4, 4), Red);
}

// Paste as Layer: a new top layer takes the copied layer's key and alpha, and the picture floats on it
// at the top left; undoing the steps leaves the stack as it was.
TEST_F(ClipboardCommand, PasteAsLayerAddsALayerWithTheCopiedKeyAndFloatsThePictureOnIt) {
    AppSettings.LayerNoDialog = true;
    PaintBlock();
    Stack().Selection->SelectRect(Bounds(4, 4, 3, 3));
    ASSERT_TRUE(Exec(TActionId::actEditCopy));
    Stack().SetSelectionActive(false);
    const int32_t before = Window->Document()->HistoryCursor;
    ASSERT_TRUE(Exec(TActionId::actEditPasteLayer));
    ASSERT_NE(Stack().GetRealLayer(1), nullptr);
    TCustomLayer& added = *Stack().GetRealLayer(1);
    EXPECT_EQ(Window->LayerIndex(), 1);
    EXPECT_EQ(TLayerOwnKey::Get(added), int32_t(ClipboardGreen));
    ASSERT_NE(Float(), nullptr);
    EXPECT_EQ(Stack().GetFloatRect(), Bounds(0, 0, 3, 3));
    EXPECT_EQ(Form->Tools().Tool(), dtSelRect);
    Stack().SetSelectionActive(false);
    TDIBSurface& pixels = *added.GetSurface();
    EXPECT_EQ(pixels.GetPixel(1, 1), ClipboardBlue);
    // The keyed pixels and the rest of the layer hold the key: the layer below shows through.
    EXPECT_EQ(pixels.GetPixel(0, 0), ClipboardGreen);
    EXPECT_EQ(pixels.GetPixel(20, 20), ClipboardGreen);
    EXPECT_EQ(Pixels().GetPixel(5, 5), ClipboardBlue);
    for (int guard = 0; Window->Document()->HistoryCursor > before && guard < 10; ++guard)
        ASSERT_TRUE(Exec(TActionId::actEditUndo));
    EXPECT_EQ(Stack().GetRealLayer(1), nullptr);

    // A layer copied without a key: the new layer takes the default key, which fills it around the
    // picture so the layer below still shows there.
    ASSERT_TRUE(AppSettings.LayerTrans24);
    TLayerOwnKey::Set(Layer(), -1);
    Stack().Selection->SelectRect(Bounds(4, 4, 3, 3));
    ASSERT_TRUE(Exec(TActionId::actEditCopy));
    Stack().SetSelectionActive(false);
    ASSERT_TRUE(Exec(TActionId::actEditPasteLayer));
    Stack().SetSelectionActive(false);
    ASSERT_NE(Stack().GetRealLayer(1), nullptr);
    const int32_t key = TLayerOwnKey::Get(*Stack().GetRealLayer(1));
    EXPECT_EQ(key, int32_t(Stack().Composite->Surface->ColorToPixel(AppSettings.LayerCol24)));
    EXPECT_EQ(Stack().GetRealLayer(1)->GetSurface()->GetPixel(20, 20), uint32_t(key));
    EXPECT_EQ(Stack().GetRealLayer(1)->GetSurface()->GetPixel(1, 1), ClipboardBlue);
}

TEST_F(ClipboardCommand, PasteAsLayerCarriesTheAlphaPlane) {
    AppSettings.LayerNoDialog = true;
    Pixels().CreateAlpha();
    for (int32_t y = 0; y < Pixels().Height; ++y)
        for (int32_t x = 0; x < Pixels().Width; ++x)
            Pixels().AlphaPlane->SetPixel(x, y, static_cast<uint32_t>((x * 7 + y * 13) & 0xFF));
    Pixels().SetPixel(3, 2, ClipboardBlue);
    Layer().SetAlphaOn(true);
    Stack().Refresh();
    ASSERT_TRUE(Exec(TActionId::actEditCopy));
    ASSERT_TRUE(Exec(TActionId::actEditPasteLayer));
    ASSERT_NE(Stack().GetRealLayer(1), nullptr);
    TCustomLayer& added = *Stack().GetRealLayer(1);
    EXPECT_TRUE(added.HasAlpha());
    EXPECT_EQ(TLayerOwnKey::Get(added), -1);
    // The float on the new layer holds the copied colours and alpha.
    ASSERT_NE(Float(), nullptr);
    EXPECT_TRUE(Float()->HasAlpha());
    TDIBSurface& pixels = *Float()->GetSurface();
    ASSERT_NE(pixels.AlphaPlane, nullptr);
    EXPECT_EQ(pixels.GetPixel(3, 2), ClipboardBlue);
    EXPECT_EQ(pixels.GetPixel(4, 2), Red);
    for (int32_t y = 0; y < pixels.Height; y += 5)
        for (int32_t x = 0; x < pixels.Width; x += 3)
            ASSERT_EQ(pixels.AlphaPlane->GetPixel(x, y), static_cast<uint32_t>((x * 7 + y * 13) & 0xFF))
                << x << "," << y;
    // Committed onto the new layer, whose alpha starts clear, the float leaves the same alpha there.
    Stack().SetSelectionActive(false);
    TDIBSurface& layer = *added.GetSurface();
    ASSERT_NE(layer.AlphaPlane, nullptr);
    EXPECT_EQ(layer.GetPixel(3, 2), ClipboardBlue);
    for (int32_t y = 0; y < layer.Height; y += 5)
        for (int32_t x = 0; x < layer.Width; x += 3)
            ASSERT_EQ(layer.AlphaPlane->GetPixel(x, y), static_cast<uint32_t>((x * 7 + y * 13) & 0xFF))
                << x << "," << y;
}

// Another program's picture: the key is the colour at the corner the preferences name.
TEST_F(ClipboardCommand, PasteAsLayerOfAForeignPictureKeysTheChosenCorner) {
    AppSettings.LayerNoDialog = true;
    AppSettings.LayerTrans24 = false;
    Form->ActionListUpdate();
    EXPECT_FALSE(Form->Action(TActionId::actEditPasteLayer)->isEnabled());
    TDIBSurface picture;
    picture.SetSwappable(false);
    picture.SetSize(2, 2, 24);
    const uint32_t corners[4] = {0x111111, 0x222222, 0x333333, 0x444444}; // TL, TR, BL, BR
    for (int i = 0; i < 4; ++i)
        picture.SetPixel(i % 2, i / 2, corners[i]);
    uint16_t format = 0;
    std::vector<uint8_t> dib;
    picture.SaveToClipboardFormat(format, dib);
    ClipboardSetData({{ClipFormatDIB, dib}});

    const struct {
        uint8_t setting;
        int32_t key;
    } cases[] = {{1, 0x111111}, {2, 0x222222}, {3, 0x333333}, {4, 0x444444}, {0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.setting));
        AppSettings.LayerSetTransInPaste = c.setting;
        const int32_t before = Window->Document()->HistoryCursor;
        ASSERT_TRUE(Exec(TActionId::actEditPasteLayer));
        ASSERT_NE(Stack().GetRealLayer(1), nullptr);
        EXPECT_EQ(TLayerOwnKey::Get(*Stack().GetRealLayer(1)), c.key);
        Stack().SetSelectionActive(false);
        EXPECT_EQ(Stack().GetRealLayer(1)->GetSurface()->GetPixel(1, 1), corners[3]);
        for (int guard = 0; Window->Document()->HistoryCursor > before && guard < 10; ++guard)
            ASSERT_TRUE(Exec(TActionId::actEditUndo));
        ASSERT_EQ(Stack().GetRealLayer(1), nullptr);
    }

    // Not with several frame cells selected: the new layer would go into one frame only.
    ASSERT_TRUE(Exec(TActionId::actFrameAdd));
    Window->SetSelectedFrames({0, 1});
    Form->ActionListUpdate();
    EXPECT_FALSE(Form->Action(TActionId::actEditPasteLayer)->isEnabled());
}

TEST_F(ClipboardCommand, FramesPasteLeftRightAndMergeAsOneStepEach) {
    TFrameList& doc = *Window->Document();
    while (doc.Count() < 3)
        ASSERT_TRUE(Exec(TActionId::actFrameAdd));
    // A blue, the others green: the canvas shows which frame it shows and what was merged into it.
    for (int32_t i = 0; i < 3; ++i) {
        doc.GetFrameRaw(i)->Name = std::string(1, char('A' + i));
        TCustomLayer& layer = *doc.GetFrameRaw(i)->Layers->GetRealLayer(0);
        layer.GetSurface()->FillRect(layer.GetSurface()->GetBounds(), i == 0 ? ClipboardBlue : ClipboardGreen);
        layer.SetChanged();
    }
    auto names = [&] {
        std::string s;
        for (int32_t i = 0; i < doc.Count(); ++i)
            s += doc.GetFrameRaw(i)->Name;
        return s;
    };
    TQrFrameListBox& strip = *Form->FrameListBox();
    auto activate = [&](int32_t cell) {
        strip.SetActive(strip.GetButton(cell));
        strip.ClearSelection();
        Form->ActionListUpdate();
    };
    activate(0);
    ASSERT_TRUE(Exec(TActionId::actFrameCopy));
    doc.ClearUndo();

    const struct {
        TActionId action;
        int32_t current;
        const char* names;
        int32_t active;
    } cases[] = {
        {TActionId::actFramePasteL, 2, "ABAC", 2},
        {TActionId::actFramePasteR, 2, "ABCA", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(names());
        activate(c.current);
        ASSERT_TRUE(Exec(c.action));
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(strip.IndexOfButton(strip.GetActive()), c.active);
        EXPECT_EQ(OnCanvas(1, 1), ClipboardBlue);
        EXPECT_EQ(doc.UndoCount(), 1);
        ASSERT_TRUE(Exec(TActionId::actEditUndo));
        EXPECT_EQ(names(), "ABC");
        doc.ClearUndo();
    }

    // Merge adds the copied frame's layers to the current frame.
    activate(1);
    const int32_t layers = doc.GetFrameRaw(1)->Layers->Count();
    ASSERT_EQ(OnCanvas(1, 1), ClipboardGreen);
    ASSERT_TRUE(Exec(TActionId::actFrameMerge));
    EXPECT_EQ(names(), "ABC");
    EXPECT_EQ(doc.GetFrameRaw(1)->Layers->Count(), layers + 1);
    EXPECT_EQ(OnCanvas(1, 1), ClipboardBlue);
    EXPECT_EQ(doc.UndoCount(), 1);

    // Cut copies and deletes.
    doc.ClearUndo();
    activate(2);
    ASSERT_TRUE(Exec(TActionId::actFrameCut));
    EXPECT_EQ(names(), "AB");
    activate(0);
    ASSERT_TRUE(Exec(TActionId::actFramePasteL));
    EXPECT_EQ(names(), "CAB");
}

TEST_F(ClipboardCommand, AFramePasteWithNothingThatFitsShowsWhyAndRecordsNothing) {
    TDocumentWindow* other = Form->NewEditWindow();
    other->NewImage(8, 8, 8);
    Form->ActionListUpdate();
    ASSERT_TRUE(Exec(TActionId::actFrameCopy));
    QMdiSubWindow* sub = Window->SubWindow();
    ASSERT_NE(sub, nullptr);
    sub->mdiArea()->setActiveSubWindow(sub);
    Form->ActionListUpdate();
    ASSERT_EQ(Form->ActiveImageWindow(), Window);

    const struct {
        const char* name;
        std::function<void()> put;
    } cases[] = {
        {"another depth", [] {}},
        {"a broken block",
         [] {
             ClipboardSetData({{ClipFormatFrames, {1, 2, 3}}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.put();
        Messages.Messages.clear();
        for (TActionId id : {TActionId::actFramePasteL, TActionId::actFrameMerge}) {
            ASSERT_TRUE(Exec(id));
            EXPECT_EQ(Window->Document()->Count(), 1);
            EXPECT_EQ(History(), 0);
        }
        ASSERT_EQ(Messages.Messages.size(), 2u);
        EXPECT_EQ(Messages.Messages[0].Text, LangString("Message", "ClipImageNotFit"));
    }
}

} // namespace
} // namespace vell
