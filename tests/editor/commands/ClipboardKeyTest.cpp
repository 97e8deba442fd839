// Transparency through the clipboard, as the menus run the commands: a copy keeps which of its pixels
// are transparent by the entry its picture shows transparent, not by that entry's colour, and a paste
// keeps every pixel it draws opaque where what it lands on is keyed by that pixel's colour. Each case
// runs within one editor and with the clipboard as another program holds it.
#include "CommandTestSupport.h"
#include "document/Frame.h"
#include "document/LayerOwnKey.h"
#include "document/SelectLayer.h"
#include "editor/dialogs/FormLayerProp.h"
#include "../dialogs/DialogTestSupport.h"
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

constexpr int32_t SourceW = 12, SourceH = 8;
constexpr int32_t Magenta = 0xFF00FF;

class ClipboardKey : public test::EditorWithImage {
protected:
    void SetUp() override {
        EditorWithImage::SetUp();
        RegisterUndoRecordIO();
        SavedWorkFolder = WorkFolder;
        WorkFolder = test::FreshScratchFolder("clip_key_work") + "/";
        AppSettings.LayerNoDialog = true;
        ClipboardClear();
    }
    void TearDown() override {
        ClipboardClear();
        EditorWithImage::TearDown();
        WorkFolder = SavedWorkFolder;
    }

    bool Exec(TActionId id) {
        Form->ActionListUpdate();
        EXPECT_TRUE(Form->Action(id)->isEnabled()) << ActionDef(id).Name << " is disabled";
        const bool ran = Form->ExecuteAction(id);
        Form->ActionListUpdate();
        return ran;
    }
    void Activate(TDocumentWindow& window) {
        QMdiSubWindow* sub = window.SubWindow();
        ASSERT_NE(sub, nullptr);
        sub->mdiArea()->setActiveSubWindow(sub);
        Form->ActionListUpdate();
        ASSERT_EQ(Form->ActiveImageWindow(), &window);
    }
    // A picture of depth bits as a loaded file leaves it, keyed by its frame at key (-1 none): at indexed
    // depths every entry a colour of its own but three, entry 0, entry 5 and the key, which share
    // colour (black at 0, as a GIF's table is padded, when black; else magenta).
    TDocumentWindow& NewPicture(int32_t depth, int32_t key, int32_t shared) {
        TDocumentWindow* window = Form->NewEditWindow();
        window->NewImage(SourceW, SourceH, depth);
        TFastLayerList& stack = *window->CurrentLayers();
        if (depth <= 8) {
            TDIBSurface& composite = *stack.Composite->Surface;
            const TRGBQuad colour{uint8_t(shared >> 16), uint8_t(shared >> 8), uint8_t(shared), 0};
            for (int32_t i = 0; i < 256; ++i)
                composite.ColorTable[size_t(i)] = TRGBQuad{uint8_t(30 + i), uint8_t(200 - i / 2), uint8_t(i), 0};
            for (int32_t i : {0, 5, std::max(key, 0)})
                composite.ColorTable[size_t(i)] = colour;
            composite.UpdatePalette();
            stack.SpreadPalette();
        }
        window->Document()->GetFrameRaw(0)->TransColor = key;
        TLayerOwnKey::Set(*stack.GetRealLayer(0), -1);
        stack.Changed = true;
        Activate(*window);
        return *window;
    }
    // The source's pixels: its key on the left third, entries 0 and 5 (the key's colour) and others.
    static uint32_t SourcePixel(int32_t x, int32_t y, int32_t key) {
        if (x < SourceW / 3) return uint32_t(key);
        return (x + y) % 3 == 0 ? 0u : (x + y) % 3 == 1 ? 5u : uint32_t(7 + x);
    }
    void DrawSource(TDocumentWindow& window, int32_t key) {
        TFastLayerList& stack = *window.CurrentLayers();
        TDIBSurface& s = *stack.GetRealLayer(0)->GetSurface();
        for (int32_t y = 0; y < SourceH; ++y)
            for (int32_t x = 0; x < SourceW; ++x)
                s.SetPixel(x, y, SourcePixel(x, y, key));
        stack.GetRealLayer(0)->SetChanged();
        window.Document()->RefreshAll();
    }
    // The picture pasted on: red, of depth bits (indexed, with the palette of from), keyed by its frame
    // at the colour keyColour (-1 none).
    TDocumentWindow& NewTarget(int32_t depth, int32_t keyColour, TDocumentWindow& from) {
        TDocumentWindow* window = Form->NewEditWindow();
        window->NewImage(SourceW, SourceH, depth);
        TFastLayerList& stack = *window->CurrentLayers();
        if (depth <= 8) {
            stack.Composite->Surface->ColorTable = from.CurrentLayers()->Composite->Surface->ColorTable;
            stack.Composite->Surface->UpdatePalette();
            stack.SpreadPalette();
        }
        TDIBSurface& s = *stack.GetRealLayer(0)->GetSurface();
        s.FillRect(s.GetBounds(), depth <= 8 ? 100u : s.ColorToPixel(0x0000FF));
        if (keyColour >= 0)
            window->Document()->GetFrameRaw(0)->TransColor = int32_t(stack.Composite->Surface->ColorToPixel(keyColour));
        TLayerOwnKey::Set(*stack.GetRealLayer(0), -1);
        stack.GetRealLayer(0)->SetChanged();
        window->Document()->RefreshAll();
        Activate(*window);
        return *window;
    }
    std::vector<int32_t> Shown(TDocumentWindow& window) {
        return test::ShownPixels(*window.Document()->GetFrameRaw(0));
    }

    std::string SavedWorkFolder;
    test::RecordingMessages Messages;
};

// The copy of a picture keyed at an entry other than 0, whose colour entry 0 has too, pasted into
// other pictures: its transparent pixels show what they land on, entry 0's pixels show their colour.
TEST_F(ClipboardKey, APasteFromAPictureKeyedPastEntry0LetsTheTargetShowWhereTheCopyWasTransparent) {
    const struct {
        int32_t Key, TargetDepth;
        bool Foreign;
    } cases[] = {
        {255, 24, false}, {255, 24, true}, {255, 8, false}, {254, 8, true}, {200, 24, true}, {0, 24, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.Key) + " into " + std::to_string(c.TargetDepth) +
                     (c.Foreign ? " bits, through another program" : " bits"));
        TDocumentWindow& source = NewPicture(8, c.Key, 0x000000);
        DrawSource(source, c.Key);
        const std::vector<int32_t> copied = Shown(source);
        ASSERT_TRUE(Exec(TActionId::actEditSelAll));
        ASSERT_TRUE(Exec(TActionId::actEditCopy));
        if (c.Foreign) test::HandClipboardOver();
        TDocumentWindow& target = NewTarget(c.TargetDepth, -1, source);
        const std::vector<int32_t> under = Shown(target);
        ASSERT_TRUE(Exec(TActionId::actEditPaste));
        ASSERT_TRUE(Exec(TActionId::actEditDeselect));
        const std::vector<int32_t> after = Shown(target);
        ASSERT_EQ(after.size(), copied.size());
        int64_t wrong = 0;
        for (size_t i = 0; i < after.size(); ++i)
            wrong += after[i] != (copied[i] < 0 ? under[i] : copied[i]);
        EXPECT_EQ(wrong, 0);
    }
}

// A picture keyed at 0 (magenta) drawing magenta at entry 5, pasted onto pictures keyed by magenta:
// those pixels stay shown, one step off the key, whichever way the paste goes.
TEST_F(ClipboardKey, APasteKeepsItsPixelsOpaqueWhereTheTargetIsKeyedByTheirColour) {
    const struct {
        const char* Name;
        TActionId Paste;
        int32_t TargetKey;
        bool Foreign;
    } cases[] = {
        {"Paste onto a 24-bit picture keyed by magenta", TActionId::actEditPaste, Magenta, false},
        {"Paste from another program onto a 24-bit picture keyed by magenta", TActionId::actEditPaste, Magenta,
         true},
        {"Paste as Layer onto a 24-bit picture without a key", TActionId::actEditPasteLayer, -1, false},
        {"Paste as Layer from another program onto a 24-bit picture keyed by magenta",
         TActionId::actEditPasteLayer, Magenta, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDocumentWindow& source = NewPicture(8, 0, Magenta);
        DrawSource(source, 0);
        const std::vector<int32_t> copied = Shown(source);
        ASSERT_TRUE(Exec(TActionId::actEditSelAll));
        ASSERT_TRUE(Exec(TActionId::actEditCopy));
        if (c.Foreign) test::HandClipboardOver();
        TDocumentWindow& target = NewTarget(24, c.TargetKey, source);
        const std::vector<int32_t> under = Shown(target);
        ASSERT_TRUE(Exec(c.Paste));
        ASSERT_TRUE(Exec(TActionId::actEditDeselect));
        const std::vector<int32_t> after = Shown(target);
        ASSERT_EQ(after.size(), copied.size());
        int64_t cleared = 0, covered = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            if (copied[i] < 0) {
                covered += after[i] != under[i];
                continue;
            }
            cleared += after[i] < 0;
            // One step off the key's colour at most.
            if (after[i] >= 0) {
                const int32_t a = after[i], b = copied[i];
                EXPECT_LE(std::abs((a & 255) - (b & 255)) + std::abs((a >> 8 & 255) - (b >> 8 & 255)) +
                              std::abs((a >> 16 & 255) - (b >> 16 & 255)),
                          1);
            }
        }
        EXPECT_EQ(cleared, 0) << "opaque pixels made transparent";
        EXPECT_EQ(covered, 0) << "transparent pixels that cover the target";
    }
}

// Layer Properties gives the one layer of a picture keyed by its frame a key of its own: the pixels of
// either key show transparent, in the window and in what is saved, and Negative keeps exactly them.
TEST_F(ClipboardKey, ALayerKeySetInLayerPropertiesShowsTransparentAndCommandsHoldTheSamePixels) {
    for (const int32_t layerKey : {0, 11}) {
        SCOPED_TRACE("the layer keyed at " + std::to_string(layerKey));
        TDocumentWindow& window = NewPicture(8, 0, Magenta);
        DrawSource(window, 0);
        test::WhenModal<TFormLayerProp>([layerKey](TFormLayerProp& form) {
            form.SetTransparentColor(layerKey);
            form.accept();
        });
        ASSERT_TRUE(Exec(TActionId::actLayerProp));
        ASSERT_EQ(TLayerOwnKey::Get(*window.CurrentLayers()->GetRealLayer(0)), layerKey);
        const std::vector<int32_t> shown = Shown(window);
        int64_t clear = 0, expected = 0;
        for (int32_t y = 0; y < SourceH; ++y)
            for (int32_t x = 0; x < SourceW; ++x) {
                const uint32_t v = SourcePixel(x, y, 0);
                const bool keyed = v == 0 || v == uint32_t(layerKey);
                expected += keyed;
                EXPECT_EQ(shown[size_t(y * SourceW + x)] < 0, keyed) << x << "," << y;
                clear += shown[size_t(y * SourceW + x)] < 0;
            }
        EXPECT_EQ(clear, expected);
        // The composite the window paints and the files are written from shows the frame's key there.
        const TFrame& frame = *window.Document()->GetFrameRaw(0);
        TDIBSurface& composite = *window.CurrentLayers()->Composite->Surface;
        EXPECT_EQ(composite.GetPixel(1, 1), uint32_t(frame.TransColor));
        ASSERT_TRUE(Exec(TActionId::actColNega));
        const std::vector<int32_t> negated = Shown(window);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(negated[i] < 0, shown[i] < 0) << i;
            if (shown[i] >= 0) {
                EXPECT_NE(negated[i], shown[i]) << i;
            }
        }
    }
}

} // namespace
} // namespace vell
