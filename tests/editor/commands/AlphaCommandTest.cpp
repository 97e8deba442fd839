// The alpha-channel commands: each change of the current layer's plane is one step that undo takes
// back exactly; a source that cannot be read, or Cancel, leaves the layer and the history untouched.
#include "../ClipboardTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/FastLayer.h"
#include "document/SelectLayer.h"
#include "document/LayerOwnKey.h"
#include "editor/dialogs/FormAlphaAdd.h"
#include "editor/shell/DocumentFile.h"
#include "platform/Clipboard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMdiArea>

#include <functional>
#include <optional>

namespace vell {
namespace {

constexpr uint32_t Green = 0x00FF00;

using TPlane = std::optional<std::vector<uint8_t>>;

class AlphaCommand : public test::EditorWithImage {
protected:
    void SetUp() override {
        EditorWithImage::SetUp();
        ClipboardClear();
    }

    // Steps in the history up to the cursor (undone ones do not count).
    int32_t Steps() { return Window->Document()->HistoryCursor; }
    // The current layer's alpha bytes row by row, nothing without a plane.
    TPlane Plane() {
        TDIBSurface* plane = Pixels().AlphaPlane.get();
        if (plane == nullptr) return std::nullopt;
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < plane->Height; ++y)
            for (int32_t x = 0; x < plane->Width; ++x)
                bytes.push_back(static_cast<uint8_t>(plane->GetPixel(x, y)));
        return bytes;
    }
    uint8_t AlphaAt(int32_t x, int32_t y) {
        return static_cast<uint8_t>(Pixels().AlphaPlane->GetPixel(x, y));
    }
    // A plane whose every byte differs from its neighbours'.
    void GivePatternPlane() {
        Pixels().CreateAlpha();
        for (int32_t y = 0; y < Pixels().Height; ++y)
            for (int32_t x = 0; x < Pixels().Width; ++x)
                Pixels().AlphaPlane->SetPixel(x, y, static_cast<uint32_t>((x * 7 + y * 13) & 0xFF));
        Layer().SetAlphaOn(true);
        Stack().Refresh();
        Form->ActionListUpdate();
    }
    // Runs Make Alpha Channel, answering the dialog with choose (then OK).
    void Make(const std::function<void(TFormAlphaAdd&)>& choose) {
        bool seen = false;
        test::WhenModal<TFormAlphaAdd>(
            [choose](TFormAlphaAdd& form) {
                choose(form);
                form.accept();
            },
            &seen);
        ASSERT_TRUE(Run(TActionId::actAlphaAdd));
        ASSERT_TRUE(seen);
    }
    static void Choose(TFormAlphaAdd& form, int32_t method, int32_t source, bool antialias, bool layerOnly) {
        form.findChild<QComboBox*>("ComboMethod")->setCurrentIndex(method);
        auto* sources = form.findChild<QComboBox*>("ComboSource");
        sources->setCurrentIndex(sources->findData(source));
        form.findChild<QCheckBox*>("CheckAnti")->setChecked(antialias);
        form.findChild<QCheckBox*>("CheckInvert")->setChecked(false);
        form.findChild<QCheckBox*>("CheckLayer")->setChecked(layerOnly);
    }
    void Select(const TRect& r) { Stack().Selection->SelectRect(r); }
    std::vector<uint8_t> LayerBytes() {
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < Pixels().Height; ++y) {
            const uint8_t* row = Pixels().GetScanLineReadOnly(y);
            bytes.insert(bytes.end(), row, row + Pixels().Width * 3);
        }
        return bytes;
    }

    test::RecordingMessages Messages;
};

TEST_F(AlphaCommand, EachCommandIsOneStepThatUndoTakesBack) {
    struct Case {
        const char* name;
        TActionId id;
        bool startsWithPlane;
        std::function<void(const TPlane& before, const TPlane& after)> check;
    };
    const std::vector<Case> cases = {
        {"add", TActionId::actAlphaAddDef, false,
         [](const TPlane&, const TPlane& after) {
             ASSERT_TRUE(after);
             EXPECT_EQ(*after, std::vector<uint8_t>(after->size(), 255));
         }},
        {"delete", TActionId::actAlphaDel, true,
         [](const TPlane&, const TPlane& after) { EXPECT_FALSE(after); }},
        {"invert", TActionId::actAlphaInvert, true,
         [](const TPlane& before, const TPlane& after) {
             ASSERT_TRUE(after);
             for (size_t i = 0; i < after->size(); ++i)
                 ASSERT_EQ((*after)[i], 255 - (*before)[i]) << i;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Pixels().FreeAlpha();
        if (test.startsWithPlane) GivePatternPlane();
        Form->ActionListUpdate();
        const TPlane before = Plane();
        const int32_t history = Steps();
        ASSERT_TRUE(Run(test.id));
        EXPECT_EQ(Steps(), history + 1);
        test.check(before, Plane());
        EXPECT_EQ(Layer().HasAlpha(), Plane().has_value());
        // The pattern's corner is transparent; each command leaves it opaque red on the canvas.
        EXPECT_EQ(OnCanvas(0, 0), Red);
        ASSERT_TRUE(Run(TActionId::actEditUndo));
        EXPECT_EQ(Plane(), before);
        EXPECT_EQ(OnCanvas(0, 0) == Red, !test.startsWithPlane);
    }

    // Adding a plane switches alpha on at full opacity; undo gives the layer its opacity back, redo takes it
    // again.
    Pixels().FreeAlpha();
    Layer().AlphaOn = false;
    Layer().SetAlpha(128);
    Form->ActionListUpdate();
    ASSERT_TRUE(Run(TActionId::actAlphaAddDef));
    EXPECT_TRUE(Layer().AlphaOn);
    EXPECT_EQ(Layer().GetAlpha(), 255);
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_FALSE(Layer().AlphaOn);
    EXPECT_EQ(Layer().GetAlpha(), 128);
    Form->ActionListUpdate();
    ASSERT_TRUE(Run(TActionId::actEditRedo));
    EXPECT_TRUE(Layer().AlphaOn);
    EXPECT_EQ(Layer().GetAlpha(), 255);
    ASSERT_TRUE(Run(TActionId::actEditUndo));

    // Make: the opaque colours of the layer, its transparent colour red; one green block stays opaque.
    Pixels().FreeAlpha();
    TLayerOwnKey::Set(static_cast<TFastLayer&>(Layer()), static_cast<int32_t>(Red));
    Pixels().FillRect({4, 2, 10, 6}, Green);
    Stack().Refresh();
    const int32_t history = Steps();
    Make([](TFormAlphaAdd& form) {
        Choose(form, TAlphaAddParams::amOpaqueColors, TAlphaAddParams::SourceCurrent, false, true);
    });
    EXPECT_EQ(Steps(), history + 1);
    EXPECT_TRUE(Layer().HasAlpha());
    EXPECT_EQ(AlphaAt(4, 2), 255);
    EXPECT_EQ(AlphaAt(9, 5), 255);
    EXPECT_EQ(AlphaAt(3, 2), 0);
    EXPECT_EQ(AlphaAt(10, 5), 0);
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_FALSE(Plane());

    // Duplicate: a new 8-bit image of the layer's size whose pixels are the alpha values; no step.
    GivePatternPlane();
    const TPlane plane = Plane();
    const int32_t steps = Steps();
    const size_t windows = Form->EditWindows().size();
    ASSERT_TRUE(Run(TActionId::actAlphaCopy));
    ASSERT_EQ(Form->EditWindows().size(), windows + 1);
    EXPECT_EQ(Steps(), steps);
    TDocumentWindow* copy = Form->ActiveImageWindow();
    ASSERT_NE(copy, Window);
    TDIBSurface& grey = *copy->CurrentLayers()->GetRealLayer(0)->GetSurface();
    ASSERT_EQ(grey.BitCount, 8);
    ASSERT_EQ(grey.Width, 32);
    ASSERT_EQ(grey.Height, 24);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 32; ++x)
            ASSERT_EQ(grey.GetPixel(x, y), (*plane)[static_cast<size_t>(y) * 32 + x]) << x << "," << y;
}

TEST_F(AlphaCommand, AntialiasedEdgesTakeTheMeanDistanceToTheOutside) {
    // Selected and green: columns 10..19 on red. A pixel's value is the mean colour distance to its
    // neighbours outside the selection.
    Select({10, 0, 20, 24});
    Pixels().FillRect({10, 0, 20, 24}, Green);
    // (19, 5) dark red: its three outside neighbours in column 20 are red, 128 away each.
    Pixels().FillRect({19, 5, 20, 6}, 0x7F0000);
    // (10, 15): its outside neighbours in column 9 are green like itself.
    Pixels().FillRect({9, 14, 10, 17}, Green);
    Stack().Refresh();
    Make([](TFormAlphaAdd& form) {
        Choose(form, TAlphaAddParams::amSelection, TAlphaAddParams::SourceCurrent, true, false);
    });
    EXPECT_FALSE(Stack().SelectionActive);
    EXPECT_EQ(AlphaAt(9, 5), 0);    // outside
    EXPECT_EQ(AlphaAt(10, 5), 255); // 510 away from red: past 255
    EXPECT_EQ(AlphaAt(15, 5), 255); // no outside neighbour
    EXPECT_EQ(AlphaAt(19, 5), 128);
    EXPECT_EQ(AlphaAt(10, 15), 0);
}

TEST_F(AlphaCommand, AnUnreadableClipboardSourceChangesNothing) {
    // Chosen while a bitmap was there, gone before it is read; or a block that is no bitmap.
    const std::vector<std::pair<const char*, std::function<void()>>> clipboards = {
        {"emptied", [] { ClipboardClear(); }},
        {"broken",
         [] {
             ClipboardSetData({{ClipFormatDIB, {1, 2, 3, 4, 5}}});
         }},
    };
    GivePatternPlane();
    for (const auto& [name, spoil] : clipboards) {
        SCOPED_TRACE(name);
        test::PutBitmapOnClipboard(4, 4);
        Messages.Messages.clear();
        const TPlane before = Plane();
        const int32_t history = Steps();
        Make([&spoil = spoil](TFormAlphaAdd& form) {
            Choose(form, TAlphaAddParams::amLuminance, TAlphaAddParams::SourceClipboard, false, true);
            spoil();
        });
        EXPECT_EQ(Steps(), history);
        EXPECT_EQ(Plane(), before);
        ASSERT_EQ(Messages.Messages.size(), 1u);
        EXPECT_EQ(Messages.Messages[0].Text, "Cannot load image");
    }
}

// The clipboard has no layer stack and no key: the selection method finds no selection there and the
// opaque-colours method finds every pixel opaque, whatever the current image holds. (The dialog lists
// the clipboard for the luminance method; the choice is kept when the method changes without a rebuild.)
TEST_F(AlphaCommand, TheClipboardSourceHasNoSelectionAndNoKey) {
    const struct {
        int32_t Method;
        uint8_t Alpha;
    } cases[] = {{TAlphaAddParams::amSelection, 0}, {TAlphaAddParams::amOpaqueColors, 255}};
    // The current layer is keyed on its one colour and has a selection: neither may count.
    TLayerOwnKey::Set(static_cast<TFastLayer&>(Layer()), static_cast<int32_t>(Red));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method);
        test::PutBitmapOnClipboard(4, 4);
        Pixels().FreeAlpha();
        Select({2, 2, 9, 9});
        Stack().Refresh();
        Form->ActionListUpdate();
        Make([method = c.Method](TFormAlphaAdd& form) {
            Choose(form, TAlphaAddParams::amLuminance, TAlphaAddParams::SourceClipboard, false, true);
            auto* methods = form.findChild<QComboBox*>("ComboMethod");
            const QSignalBlocker block(methods);
            methods->setCurrentIndex(method);
        });
        ASSERT_TRUE(Plane());
        EXPECT_EQ(*Plane(), std::vector<uint8_t>(Plane()->size(), c.Alpha));
    }
}

TEST_F(AlphaCommand, ASourceOfAnotherSizeIsScaledToTheLayer) {
    TDocumentWindow* current = Window;
    TDocumentWindow* other = Form->NewEditWindow();
    other->NewImage(16, 12, 24);
    TDIBSurface& source = *other->CurrentLayers()->GetRealLayer(0)->GetSurface();
    source.FillRect({0, 0, 8, 12}, 0x000000);
    source.FillRect({8, 0, 16, 12}, 0xFFFFFF);
    other->CurrentLayers()->Refresh();
    other->File().SetFileName("/pictures/half.png");
    Form->MdiArea()->setActiveSubWindow(current->SubWindow());
    ASSERT_EQ(Form->ActiveImageWindow(), current);
    Form->ActionListUpdate();
    Make([](TFormAlphaAdd& form) {
        auto* sources = form.findChild<QComboBox*>("ComboSource");
        form.findChild<QComboBox*>("ComboMethod")->setCurrentIndex(TAlphaAddParams::amLuminance);
        sources->setCurrentIndex(sources->findText("half.png"));
        form.findChild<QCheckBox*>("CheckLayer")->setChecked(true);
    });
    ASSERT_TRUE(Plane());
    const uint8_t white = AlphaAt(16, 0);
    EXPECT_GT(white, 250);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 32; ++x)
            ASSERT_EQ(AlphaAt(x, y), x < 16 ? 0 : white) << x << "," << y;
}

TEST_F(AlphaCommand, CancelLeavesPixelsAndHistoryAsTheyWere) {
    GivePatternPlane();
    Select({2, 2, 9, 9});
    const std::vector<uint8_t> pixels = LayerBytes();
    const TPlane plane = Plane();
    const int32_t history = Steps();
    bool seen = false;
    test::WhenModal<TFormAlphaAdd>([](TFormAlphaAdd& form) { form.reject(); }, &seen);
    ASSERT_TRUE(Run(TActionId::actAlphaAdd));
    EXPECT_TRUE(seen);
    EXPECT_EQ(LayerBytes(), pixels);
    EXPECT_EQ(Plane(), plane);
    EXPECT_EQ(Steps(), history);
    EXPECT_TRUE(Stack().SelectionActive);
}

} // namespace
} // namespace vell
