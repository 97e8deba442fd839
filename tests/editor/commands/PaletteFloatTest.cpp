// The palette commands that rewrite or count a layer's indexes, run as the menu and the palette window
// run them while a pasted block floats over the picture: the block is part of its layer, so after
// Deselect the picture shows what it showed before (the block's colours and its transparent pixels
// included), Undo gives the layer and palette back and Redo the committed picture.
#include "editor/docks/PaletteDock.h"

#include "../EditorTestSupport.h"
#include "CommandTestSupport.h"
#include "document/FastLayer.h"
#include "document/SelectLayer.h"
#include "editor/dialogs/FormLoadPal.h"
#include "editor/dialogs/FormMergeColor.h"
#include "editor/dialogs/FormProp.h"
#include "editor/dialogs/FormUniform.h"
#include "editor/dialogs/FormUnusedColor.h"
#include "formats/PaletteMan.h"
#include "formats/UndoRecords.h"
#include "platform/Clipboard.h"
#include "services/Folders.h"
#include "services/Settings.h"
#include "widgets/PaletBox.h"
#include "widgets/PanelCommon.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace vell {
namespace {

// The picture's entries: 0 is the frame's transparent colour (as a loaded file's) and shows magenta,
// which entry 4 shows too, drawn; entry 9 repeats entry 3's colour. Entries 5, 6 and 9 are drawn only in
// the block that is cut and pasted, 1 and 2 only outside it.
constexpr int32_t Side = 16;
constexpr int32_t Key = 0;
const TRect CutRect{8, 0, 16, 8};
const TRect MovedTo{4, 4, 12, 12};

TRGBQuad EntryColour(int32_t i) {
    switch (i) {
    case 0:
    case 4:
        return TRGBQuad{255, 0, 255, 0};
    case 9:
        return EntryColour(3);
    default:
        return TRGBQuad{uint8_t(i * 15), uint8_t(255 - i), uint8_t(i * 7 + 40), 0};
    }
}

// A pixel as it is seen: -1 transparent, else $00RRGGBB.
using TShown = std::vector<int32_t>;

class PaletteFloatTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        test::EditorApplication();
        test::StartFreshEditor(test::ScratchRoot() + "/backup");
        SetPanelPixelsPerInch(96);
        InstallEditorCommands();
        RegisterUndoRecordIO();
        SavedUserData = UserDataFolder;
        UserDataFolder = test::FreshScratchFolder("palettefloatuser") + "/";
        Dir = test::FreshScratchFolder("palettefloat");
        SavedWorkFolder = WorkFolder;
        WorkFolder = Dir + "/work/";
        std::filesystem::create_directories(WorkFolder);
        AppSettings.FrameNoDialog = true;
        ClipboardClear();
        Form = std::make_unique<TFormMain>();
        // Within the offscreen screen, where a drag finds the palette under the pointer.
        Form->setGeometry(0, 0, 790, 590);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
    void TearDown() override {
        Form.reset();
        ClipboardClear();
        UserDataFolder = SavedUserData;
        WorkFolder = SavedWorkFolder;
        LangManager.reset();
    }

    TPaletteDock& Dock() const {
        TPaletteDock* dock = TPaletteDock::Of(*Form);
        if (dock == nullptr) throw std::logic_error("no palette window");
        return *dock;
    }
    QAction* Action(const char* name) {
        Form->ActionListUpdate();
        return Form->Action(name);
    }
    QPoint Tip(int32_t index) const {
        const int32_t tip = Dock().PaletBox()->GetTipSize(), cols = Dock().PaletBox()->GetColCount();
        return QPoint((index % cols) * tip + 1 + tip / 2, (index / cols) * tip + 1 + tip / 2);
    }
    void Click(int32_t index, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(Dock().PaletBox(), button, Qt::NoModifier, Tip(index));
    }
    TFrameList& Doc() { return *Window->Document(); }
    TFastLayerList& Stack() { return *Window->CurrentLayers(); }
    TDIBSurface& Pixels() { return *Stack().GetRealLayer(0)->GetSurface(); }
    TColorTable& Table() { return Stack().Composite->GetSurface()->ColorTable; }

    // Two frames of the picture, sharing one palette or each with its own; the first is current.
    void MakePicture(bool onePalette) {
        Window = Form->NewEditWindow();
        Window->NewImage(Side, Side, 8);
        Form->ActionListUpdate();
        Action("actFrameAdd")->trigger();
        ASSERT_EQ(Doc().Count(), 2);
        Doc().SetSyncPal(onePalette);
        for (int32_t f = 0; f < 2; ++f) {
            TFrame& frame = *Doc().GetFrameRaw(f);
            TFastLayerList& stack = *frame.Layers;
            TDIBSurface& composite = *stack.Composite->GetSurface();
            // Frames of their own palettes differ where no pixel looks.
            const uint8_t other = onePalette || f == 0 ? 99 : 199;
            for (int32_t i = 0; i < 256; ++i)
                composite.ColorTable[size_t(i)] =
                    i < 16 ? EntryColour(i) : TRGBQuad{uint8_t(i), uint8_t(i / 2), other, 0};
            composite.UpdatePalette();
            stack.SpreadPalette();
            frame.TransColor = Key;
            TCustomLayer& layer = *stack.GetRealLayer(0);
            layer.SetTransColor(-1);
            TDIBSurface& pixels = *layer.GetSurface();
            pixels.FillRect(pixels.GetBounds(), Key);
            for (int32_t y = 0; y < Side; ++y)
                for (int32_t x = 0; x < Side; ++x) {
                    const bool cut = x >= CutRect.Left && y < CutRect.Bottom;
                    const int32_t kind = (x + 2 * y) % 5;
                    static constexpr int32_t inCut[5] = {5, 6, 9, Key, 4};
                    static constexpr int32_t outside[5] = {1, 2, 3, 4, Key};
                    pixels.SetPixel(x, y, uint32_t(f == 0 && cut ? inCut[kind] : outside[kind]));
                }
            layer.SetChanged();
            stack.Refresh();
        }
        Window->SetFrameIndex(0);
        Form->ActionListUpdate();
        Dock().RefreshPaletteBox(false);
    }
    // The block cut and pasted back, then moved over the drawn pixels, as the Edit menu and the mouse do.
    void FloatTheBlock() {
        Stack().Selection->SelectRect(CutRect);
        ASSERT_TRUE(Form->ExecuteAction(TActionId::actEditCut));
        Stack().SetSelectionActive(false);
        ASSERT_TRUE(Form->ExecuteAction(TActionId::actEditPaste));
        ASSERT_TRUE(Stack().HasTemporaryLayer());
        Stack().SetFloatRect(MovedTo);
        Form->ActionListUpdate();
    }
    TShown Shown(int32_t f) {
        TFrame& frame = *Doc().GetFrameRaw(f);
        frame.Layers->Refresh();
        TDIBSurface& composite = *frame.Layers->Composite->GetSurface();
        TShown shown;
        for (int32_t y = 0; y < Side; ++y)
            for (int32_t x = 0; x < Side; ++x) {
                const auto index = int32_t(composite.GetPixel(x, y));
                const TRGBQuad& q = composite.ColorTable[size_t(index)];
                shown.push_back(index == frame.TransColor ? -1
                                                          : q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue);
            }
        return shown;
    }
    void SwapByDrag(int32_t from, int32_t onto) {
        Click(from);
        const QPoint at = Tip(onto);
        Dock().PaletBoxDragDrop(Dock().PaletBox(), at.x(), at.y(), Qt::ShiftModifier);
    }
    // A palette file of the picture's colours with entries 1 and 5, 2 and 6 exchanged.
    void LoadMatching() {
        TPaletteMan palette;
        palette.Count = 256;
        std::copy(Table().begin(), Table().end(), palette.Colors.begin());
        std::swap(palette.Colors[1], palette.Colors[5]);
        std::swap(palette.Colors[2], palette.Colors[6]);
        const std::string file = Dir + "/exchanged.pal";
        ASSERT_TRUE(palette.SaveToFile(file));
        test::WhenModal<TFormLoadPal>([file](TFormLoadPal& form) {
            ASSERT_TRUE(form.ImportFile(file));
            form.AllClick();
            form.accept();
        });
        Action("actPalLoad")->trigger();
    }
    void Unused(const char* action) {
        test::WhenModal<TFormUnusedColor>([](TFormUnusedColor& form) { form.accept(); });
        Action(action)->trigger();
    }
    void Uniform() {
        test::WhenModal<TFormUniform>([](TFormUniform& form) {
            form.ListSrc->selectAll();
            form.ExtractClick();
            form.findChild<QPushButton*>("BtnApply")->click();
        });
        Action("actPalUnify")->trigger();
    }
    // File > Properties giving the frames one palette, their colours merged.
    void OnePaletteForAllFrames() {
        test::WhenModal<TFormProp>([](TFormProp& prop) {
            prop.findChild<QCheckBox*>("CheckSyncPal")->setChecked(true);
            prop.findChild<QComboBox*>("ComboSyncPal")->setCurrentIndex(0);
            prop.accept();
        });
        ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileProperty));
    }
    void Merge(int32_t first, int32_t second) {
        Click(first);
        Click(second, Qt::RightButton);
        test::WhenModal<TFormMergeColor>(
            [](TFormMergeColor& form) { form.findChild<QPushButton*>("BtnApplyFirst")->click(); });
        Action("actPalMergeColor")->trigger();
    }
    struct TState {
        std::vector<uint32_t> Pixels;
        TColorTable Table{};
        int32_t Key = -1;
        bool operator==(const TState&) const = default;
    };
    TState State() {
        TState state{{}, Table(), Doc().GetFrameRaw(0)->TransColor};
        for (int32_t y = 0; y < Side; ++y)
            for (int32_t x = 0; x < Side; ++x)
                state.Pixels.push_back(Pixels().GetPixel(x, y));
        return state;
    }
    static int32_t Rgb(const TRGBQuad& q) { return q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue; }

    std::unique_ptr<TFormMain> Form;
    TDocumentWindow* Window = nullptr;
    std::string SavedUserData, SavedWorkFolder, Dir;
    test::RecordingMessages Messages;
};

TEST_P(PaletteFloatTest, EveryPaletteCommandTakesTheFloatingBlockAsPartOfItsLayer) {
    const bool onePalette = GetParam();
    struct TRow {
        const char* Name;
        // Runs the command as the menu or the palette window does.
        std::function<void()> Run;
        // Whether the picture looks the same afterwards; else entry 5's pixels take its new colour.
        bool SameLook = true;
        // Only where the frames have palettes of their own, and with entry 4 in a colour of its own (the
        // merge into one palette goes by colour alone).
        bool PerFrameOnly = false;
    };
    const TRow rows[] = {
        {"Shift+drag of entry 5 onto entry 1", [this] { SwapByDrag(5, 1); }},
        {"Load Palette matching pixels", [this] { LoadMatching(); }},
        {"Delete Unused Colors", [this] { Unused("actPalUnused"); }},
        {"Unite Duplicate Colors", [this] { Unused("actPalDupli"); }},
        {"Uniform Colors", [this] { Uniform(); }},
        {"Merge Colors into entry 5", [this] { Merge(5, 1); }, false},
        {"Properties: one palette for all frames", [this] { OnePaletteForAllFrames(); }, true, true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        if (onePalette && row.PerFrameOnly) continue;
        MakePicture(onePalette);
        if (row.PerFrameOnly)
            for (int32_t f = 0; f < Doc().Count(); ++f)
                Doc().GetFrameRaw(f)->Layers->SetPaletteEntry(4, 0x408020);
        FloatTheBlock();
        // The block shows its own colours over the drawn pixels, which its key pixels let through.
        const TShown before = Shown(0), otherFrame = Shown(1);
        ASSERT_NE(std::count(before.begin(), before.end(), Rgb(EntryColour(5))), 0);
        ASSERT_NE(std::count(before.begin(), before.end(), Rgb(EntryColour(6))), 0);
        const TState layerBefore = State();
        const int32_t steps = Doc().UndoCount();
        const TRGBQuad old5 = Table()[5];

        row.Run();
        // One step, or one per frame where Uniform Colors remaps frames of their own palettes.
        const int32_t added = Doc().UndoCount() - steps;
        ASSERT_GE(added, 1);
        ASSERT_TRUE(Stack().HasTemporaryLayer());
        TShown expected = before;
        if (!row.SameLook) std::replace(expected.begin(), expected.end(), Rgb(old5), Rgb(Table()[5]));
        EXPECT_EQ(Shown(0), expected) << "with the block floating";

        Action("actEditDeselect")->trigger();
        ASSERT_FALSE(Stack().HasTemporaryLayer());
        const TShown committed = Shown(0);
        EXPECT_EQ(committed, expected) << "after Deselect";
        EXPECT_EQ(Shown(1), otherFrame);

        // Undo takes back the drop and the command: the layer and palette as they were under the block.
        ASSERT_TRUE(Action("actEditUndo")->isEnabled());
        for (int32_t i = 0; i <= added; ++i)
            Action("actEditUndo")->trigger();
        EXPECT_EQ(State(), layerBefore) << "after Undo";
        // Redo gives the committed picture back.
        for (int32_t i = 0; i <= added; ++i)
            Action("actEditRedo")->trigger();
        EXPECT_EQ(Shown(0), committed) << "after Redo";
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteFloatTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OnePalette") : std::string("PalettePerFrame");
                         });

} // namespace
} // namespace vell
