#include "editor/docks/PaletteDock.h"

#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/SelectLayer.h"
#include "document/UndoSteps.h"
#include "document/LayerOwnKey.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormLoadPal.h"
#include "editor/dialogs/FormMergeColor.h"
#include "editor/dialogs/FormProp.h"
#include "editor/dialogs/FormUniform.h"
#include "editor/dialogs/FormUnusedColor.h"
#include "editor/docks/FrameStrip.h"
#include "editor/shell/ColorClip.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "formats/PaletteMan.h"
#include "formats/UndoRecords.h"
#include "platform/Clipboard.h"
#include "raster/ToneTables.h"
#include "services/Folders.h"
#include "services/Settings.h"
#include "widgets/PaletBox.h"
#include "widgets/PanelCommon.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace vell {
namespace {

// What the screen shows of widget: its window's last paint, not a fresh rendering (as QWidget::grab
// makes), so a view that painted old content and was not told to paint again shows it here.
QImage ShownImage(QWidget& widget) {
    QWidget* top = widget.window();
    const QPoint at = widget.mapTo(top, QPoint(0, 0));
    return top->screen()->grabWindow(top->winId(), at.x(), at.y(), widget.width(), widget.height()).toImage();
}

class PaletteCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EditorApplication();
        test::StartFreshEditor(test::ScratchRoot() + "/backup");
        SetPanelPixelsPerInch(96);
        InstallEditorCommands();
        RegisterUndoRecordIO();
        SavedUserData = UserDataFolder;
        UserDataFolder = test::FreshScratchFolder("palettecmduser") + "/";
        Dir = test::FreshScratchFolder("palettecmd");
        // Steps that remap pixels keep the old ones in a work file.
        SavedWorkFolder = WorkFolder;
        WorkFolder = Dir + "/work/";
        std::filesystem::create_directories(WorkFolder);
        Form = std::make_unique<TFormMain>();
        Form->show();
        ClipboardClear();
    }
    void TearDown() override {
        Form.reset();
        UserDataFolder = SavedUserData;
        WorkFolder = SavedWorkFolder;
        LangManager.reset();
    }

    TPaletteDock& Dock() const {
        TPaletteDock* dock = TPaletteDock::Of(*Form);
        if (dock == nullptr) throw std::logic_error("no palette window");
        return *dock;
    }
    TDocumentWindow* Open(int32_t bpp, int32_t size = 4) {
        TDocumentWindow* window = Form->NewEditWindow();
        window->NewImage(size, size, bpp);
        Form->ActionListUpdate();
        return window;
    }
    QAction* Action(const char* name) {
        Form->ActionListUpdate();
        return Form->Action(name);
    }
    // Left click picks the first colour's entry, right click the second's.
    void Click(int32_t index, Qt::MouseButton button = Qt::LeftButton) {
        const int32_t tip = Dock().PaletBox()->GetTipSize(), cols = Dock().PaletBox()->GetColCount();
        QTest::mouseClick(Dock().PaletBox(), button, Qt::NoModifier,
                          QPoint((index % cols) * tip + 1 + tip / 2, (index / cols) * tip + 1 + tip / 2));
    }
    static TDIBSurface& Pixels(TDocumentWindow* window) {
        return *window->CurrentLayers()->GetRealLayer(0)->GetSurface();
    }
    static TColorTable& Table(TDocumentWindow* window) {
        return window->CurrentLayers()->Composite->GetSurface()->ColorTable;
    }
    static void SetEntry(TDocumentWindow* window, int32_t index, TRGBQuad q) {
        TFrameList& doc = *window->Document();
        Table(window)[size_t(index)] = q;
        window->CurrentLayers()->Composite->GetSurface()->UpdatePalette();
        window->CurrentLayers()->SpreadPalette();
        doc.CopyPaletteToAll(doc.CurrentFrame);
    }
    // As the user undoes: the panels follow the document.
    void Undo(TDocumentWindow* window) {
        ASSERT_EQ(Form->ActiveImageWindow(), window);
        Action("actEditUndo")->trigger();
    }
    // Answers the next file dialog with path.
    static void AnswerFile(const std::string& path) {
        test::WhenModal<TCustomOpenVellDialog>([path](TCustomOpenVellDialog& dialog) {
            dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            static_cast<QDialog*>(dialog.FileDialog())->accept();
        });
    }
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<TFormMain> Form;
    std::string SavedUserData, SavedWorkFolder, Dir;
    test::RecordingMessages Messages;
};

TEST_F(PaletteCommandTest, SavedPalettesLoadBackAndSaveAgainByteForByte) {
    TDocumentWindow* window = Open(8);
    for (int32_t i = 0; i < 256; ++i)
        SetEntry(window, i, TRGBQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0});
    Dock().RefreshPaletteBox(false);
    for (const char* ext : {".pal", ".act", ".dpf"}) {
        const std::string first = Dir + "/first" + ext, second = Dir + "/second" + ext;
        AnswerFile(first);
        Action("actPalSave")->trigger();
        ASSERT_TRUE(std::filesystem::exists(first)) << ext;
        // Scramble the palette, load the file back over all of it, keep the pixels as they are.
        for (int32_t i = 0; i < 256; ++i)
            SetEntry(window, i, TRGBQuad{9, 9, 9, 0});
        Dock().RefreshPaletteBox(false);
        const int32_t steps = window->Document()->UndoCount();
        test::WhenModal<TFormLoadPal>([first](TFormLoadPal& form) {
            ASSERT_TRUE(form.ImportFile(first));
            form.AllClick();
            form.findChild<QCheckBox*>("CheckMatch")->setChecked(false);
            form.accept();
        });
        Action("actPalLoad")->trigger();
        EXPECT_EQ(window->Document()->UndoCount(), steps + 1);
        EXPECT_NE(dynamic_cast<TPaletteUndo*>(window->Document()->LastUndo()), nullptr);
        EXPECT_EQ(Table(window)[200], (TRGBQuad{200, 55, uint8_t(200 * 7), 0})) << ext;
        AnswerFile(second);
        Action("actPalSave")->trigger();
        EXPECT_EQ(Bytes(first), Bytes(second)) << ext;
    }
    // Another extension writes nothing and says so.
    Messages.Messages.clear();
    AnswerFile(Dir + "/other.txt");
    Action("actPalSave")->trigger();
    EXPECT_FALSE(std::filesystem::exists(Dir + "/other.txt"));
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(Messages.Messages[0].Text, "The palette cannot be saved in this format.");
}

TEST_F(PaletteCommandTest, LoadingWithMatchedPixelsRemapsThemAndUndoRestoresThem) {
    TDocumentWindow* window = Open(8);
    SetEntry(window, 5, TRGBQuad{10, 200, 30, 0});
    Pixels(window).GetScanLine(0)[0] = 5;
    window->CurrentLayers()->Changed = true;
    const std::string file = Dir + "/redat9.pal";
    TPaletteMan palette;
    palette.Count = 16;
    palette.Colors[9] = TRGBQuad{10, 201, 30, 0};
    palette.Colors[0] = TRGBQuad{0, 255, 0, 0};
    ASSERT_TRUE(palette.SaveToFile(file));
    const TColorTable before = Table(window);
    test::WhenModal<TFormLoadPal>([file](TFormLoadPal& form) {
        ASSERT_TRUE(form.ImportFile(file));
        form.AllClick();
        form.accept();
    });
    Action("actPalLoad")->trigger();
    EXPECT_EQ(Pixels(window).GetScanLine(0)[0], 9);
    EXPECT_EQ(Table(window)[9], (TRGBQuad{10, 201, 30, 0}));
    EXPECT_EQ(Dock().PaletBox()->GetColor(9), 0x1EC90A);
    Undo(window);
    EXPECT_EQ(Pixels(window).GetScanLine(0)[0], 5);
    EXPECT_EQ(Table(window), before);
}

TEST_F(PaletteCommandTest, TheDefaultPaletteIsForDeepImagesAndOnlyAfterOk) {
    Open(8);
    EXPECT_FALSE(Action("actPalInit")->isEnabled());
    Open(24);
    ASSERT_TRUE(Action("actPalInit")->isEnabled());
    const auto before = Dock().FreePalette();
    Messages.Answer = mrCancel;
    Action("actPalInit")->trigger();
    EXPECT_EQ(Dock().FreePalette(), before);
    Messages.Answer = mrOk;
    Action("actPalInit")->trigger();
    const auto& free = Dock().FreePalette();
    EXPECT_EQ(free[0], (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(free[255], (TRGBQuad{255, 255, 255, 0}));
    const int32_t one = HSLToRGB(2 * 15.9 / 255, 100.0 / 255, 55.0 / 255);
    EXPECT_EQ(free[1], (TRGBQuad{uint8_t(one >> 16), uint8_t(one >> 8), uint8_t(one), 0}));
    EXPECT_EQ(Dock().PaletBox()->GetColor(255), 0xFFFFFF);
}

TEST_F(PaletteCommandTest, GradationFillsOnlyTheEntriesBetweenInOneStep) {
    TDocumentWindow* window = Open(8);
    SetEntry(window, 10, TRGBQuad{0, 0, 0, 0});
    SetEntry(window, 12, TRGBQuad{200, 100, 50, 0});
    Dock().RefreshPaletteBox(false);
    const TColorTable before = Table(window);
    Click(10);
    Click(11, Qt::RightButton);
    EXPECT_FALSE(Action("actPalGrad")->isEnabled());
    Click(12, Qt::RightButton);
    ASSERT_TRUE(Action("actPalGrad")->isEnabled());
    Action("actPalGrad")->trigger();
    EXPECT_EQ(Table(window)[11], (TRGBQuad{100, 50, 25, 0}));
    for (int32_t i = 0; i < 256; ++i)
        if (i != 11) {
            EXPECT_EQ(Table(window)[size_t(i)], before[size_t(i)]) << i;
        }
    EXPECT_EQ(window->Document()->UndoCount(), 1);
    Undo(window);
    EXPECT_EQ(Table(window), before);
}

TEST_F(PaletteCommandTest, MergeWritesTheMixtureIntoTheChosenEntryAndNeedsTwoColours) {
    TDocumentWindow* window = Open(8);
    SetEntry(window, 3, TRGBQuad{0, 0, 0, 0});
    SetEntry(window, 4, TRGBQuad{255, 255, 255, 0});
    Dock().RefreshPaletteBox(false);
    Click(3);
    Click(4, Qt::RightButton);
    ASSERT_TRUE(Action("actPalMergeColor")->isEnabled());
    test::WhenModal<TFormMergeColor>(
        [](TFormMergeColor& form) { form.findChild<QPushButton*>("BtnApplyFirst")->click(); });
    Action("actPalMergeColor")->trigger();
    EXPECT_EQ(Table(window)[3], (TRGBQuad{128, 128, 128, 0}));
    EXPECT_EQ(Table(window)[4], (TRGBQuad{255, 255, 255, 0}));
    EXPECT_EQ(window->Document()->UndoCount(), 1);
    Undo(window);
    EXPECT_EQ(Table(window)[3], (TRGBQuad{0, 0, 0, 0}));

    // A drawing colour of none has no entry to merge into.
    Form->Colors().SetFirstColor(-1);
    EXPECT_FALSE(Action("actPalMergeColor")->isEnabled());

    // Deep images take the mixture as the drawing colour's pixel value, with no step.
    TDocumentWindow* deep = Open(24);
    TDIBSurface& composite = *deep->CurrentLayers()->Composite->GetSurface();
    Form->Colors().SetFirstColor(int32_t(composite.ColorToPixel(0x0000C8)));
    Form->Colors().SetSecondColor(int32_t(composite.ColorToPixel(0x640000)));
    ASSERT_TRUE(Action("actPalMergeColor")->isEnabled());
    test::WhenModal<TFormMergeColor>(
        [](TFormMergeColor& form) { form.findChild<QPushButton*>("BtnApplySecond")->click(); });
    Action("actPalMergeColor")->trigger();
    EXPECT_EQ(Form->Colors().SecondColor(), int32_t(composite.ColorToPixel(0x320064)));
    EXPECT_EQ(deep->Document()->UndoCount(), 0);
}

TEST_F(PaletteCommandTest, RemovingUnusedAndUnitingDuplicatesRemapPixelsAndUndoRestoresThem) {
    TDocumentWindow* window = Open(8);
    for (int32_t i = 0; i < 256; ++i)
        SetEntry(window, i, TRGBQuad{uint8_t(i), 1, 2, 0});
    SetEntry(window, 9, TRGBQuad{3, 1, 2, 0}); // a duplicate of entry 3
    TDIBSurface& pixels = Pixels(window);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            pixels.GetScanLine(y)[x] = uint8_t(x < 2 ? 7 : 9);
    window->CurrentLayers()->Changed = true;
    // Undo reads the layers back as new ones.
    auto snapshot = [window] {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < 4; ++y)
            out.insert(out.end(), Pixels(window).GetScanLine(y), Pixels(window).GetScanLine(y) + 4);
        return out;
    };
    const std::vector<uint8_t> original = snapshot();
    const TColorTable table = Table(window);

    test::WhenModal<TFormUnusedColor>([](TFormUnusedColor& form) { form.accept(); });
    Action("actPalDupli")->trigger();
    EXPECT_EQ(Pixels(window).GetScanLine(0)[3], 3); // entry 9 united into entry 3
    EXPECT_EQ(Pixels(window).GetScanLine(0)[0], 7);

    test::WhenModal<TFormUnusedColor>([](TFormUnusedColor& form) { form.accept(); });
    Action("actPalUnused")->trigger();
    // The used entries 3 and 7 go to the front in their order.
    EXPECT_EQ(Table(window)[0], table[3]);
    EXPECT_EQ(Table(window)[1], table[7]);
    EXPECT_EQ(Pixels(window).GetScanLine(0)[0], 1);
    EXPECT_EQ(Pixels(window).GetScanLine(0)[3], 0);
    EXPECT_EQ(window->Document()->UndoCount(), 2);

    Undo(window);
    Undo(window);
    EXPECT_EQ(snapshot(), original);
    EXPECT_EQ(Table(window), table);

    // Cancel changes nothing.
    test::WhenModal<TFormUnusedColor>([](TFormUnusedColor& form) { form.reject(); });
    Action("actPalUnused")->trigger();
    EXPECT_EQ(snapshot(), original);
    EXPECT_EQ(window->Document()->UndoCount(), 2);
}

TEST_F(PaletteCommandTest, RemovingUnusedColoursOnTheLastFrameLeavesEveryFrameThumbnailRight) {
    AppSettings.FrameNoDialog = true;
    Form->resize(1000, 700);
    TDocumentWindow* window = Open(8);
    TFrameList& doc = *window->Document();
    ASSERT_TRUE(doc.SyncPal);
    for (int32_t i = 0; i < 256; ++i)
        SetEntry(window, i, TRGBQuad{0, 0, 0, 0});
    const TRGBQuad colours[4] = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 0, 0}};
    for (int32_t f = 0; f < 4; ++f)
        SetEntry(window, 20 + 10 * f, colours[f]);
    // Four frames, each filled with its own entry; the last one is current.
    while (doc.Count() < 4)
        Action("actFrameAdd")->trigger();
    for (int32_t f = 0; f < 4; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        TDIBSurface& pixels = *stack.GetRealLayer(0)->GetSurface();
        pixels.FillRect(pixels.GetBounds(), uint32_t(20 + 10 * f));
        stack.Changed = true;
        stack.Refresh();
    }
    TQrFrameListBox& strip = *Form->FrameListBox();
    strip.SetActive(strip.GetButton(3));
    QApplication::processEvents();
    const int32_t steps = doc.UndoCount();
    test::WhenModal<TFormUnusedColor>([](TFormUnusedColor& form) {
        // As under a window manager: the main window is active again only some time after the dialog.
        QApplication::setActiveWindow(nullptr);
        form.accept();
    });
    Action("actPalUnused")->trigger();
    QApplication::processEvents();
    ASSERT_EQ(doc.UndoCount(), steps + 1);
    // Each cell's thumbnail shows its frame's colour, whichever entry holds it now; so after the
    // step's undo and its redo (as the menu runs them).
    for (const char* after : {"delete", "undo", "redo"}) {
        SCOPED_TRACE(after);
        if (std::string(after) == "undo") Action("actEditUndo")->trigger();
        if (std::string(after) == "redo") Action("actEditRedo")->trigger();
        QApplication::processEvents();
        const QImage cells = ShownImage(*strip.Panel());
        for (int32_t f = 0; f < 4; ++f) {
            const QRect cell = strip.GetButton(f)->GetRect();
            const QColor shown = cells.pixelColor(cell.left() + PanelScale(32), cell.top() + PanelScale(16));
            EXPECT_EQ(shown, QColor(colours[f].rgbRed, colours[f].rgbGreen, colours[f].rgbBlue))
                << "frame " << f;
        }
    }
}

TEST_F(PaletteCommandTest, UniformColoursGiveTheChosenImagesOnePaletteKeepingTheirLook) {
    TDocumentWindow* a = Open(8);
    SetEntry(a, 1, TRGBQuad{0, 0, 255, 0});
    Pixels(a).GetScanLine(0)[0] = 1;
    TDocumentWindow* b = Open(8);
    SetEntry(b, 2, TRGBQuad{255, 0, 0, 0});
    Pixels(b).GetScanLine(0)[0] = 2;
    Open(24); // never listed
    int32_t listed = 0;
    test::WhenModal<TFormUniform>([&listed](TFormUniform& form) {
        listed = form.ListSrc->topLevelItemCount();
        form.ListSrc->selectAll();
        form.ExtractClick();
        form.findChild<QPushButton*>("BtnApply")->click();
    });
    Action("actPalUnify")->trigger();
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(Table(a), Table(b));
    auto colourAt = [](TDocumentWindow* w) { return Table(w)[Pixels(w).GetScanLine(0)[0]]; };
    EXPECT_EQ(colourAt(a), (TRGBQuad{0, 0, 255, 0}));
    EXPECT_EQ(colourAt(b), (TRGBQuad{255, 0, 0, 0}));
    EXPECT_EQ(a->Document()->UndoCount(), 1);
    EXPECT_EQ(b->Document()->UndoCount(), 1);
}

TEST_F(PaletteCommandTest, TheTransparentColourGoesToTheChosenSwatch) {
    // The layer's own, else the frame's, else a new layer's.
    TDocumentWindow* window = Open(8);
    TCustomLayer& layer = *window->CurrentLayers()->GetRealLayer(0);
    TLayerOwnKey::Set(layer, 7);
    window->Document()->GetFrameRaw(0)->TransColor = 9;
    Action("actPalSelTrans2")->trigger();
    EXPECT_EQ(Form->Colors().SecondColor(), 7);
    TLayerOwnKey::Set(layer, -1);
    Action("actPalSelTrans1")->trigger();
    EXPECT_EQ(Form->Colors().FirstColor(), 9);
    window->Document()->GetFrameRaw(0)->TransColor = -1;
    Action("actPalSelTrans2")->trigger();
    EXPECT_EQ(Form->Colors().SecondColor(), AppSettings.LayerCol8);
}

TEST_F(PaletteCommandTest, ColourTextAndHostileBlocksPasteOnlyWhatTheyHold) {
    TDocumentWindow* window = Open(8);
    Click(20);
    auto pasteText = [this](const std::string& text) {
        ClipboardSetData({TClipboardItem{ClipFormatText, std::vector<uint8_t>(text.begin(), text.end())}});
        Form->ActionListUpdate();
        ASSERT_TRUE(Action("actPalPasteRGB")->isEnabled()) << text;
        Action("actPalPasteRGB")->trigger();
    };
    pasteText("red");
    EXPECT_EQ(Table(window)[20], (TRGBQuad{0, 0, 255, 0}));
    pasteText("#F80");
    EXPECT_EQ(Table(window)[20], (TRGBQuad{0, 0x88, 0xFF, 0}));
    int32_t asked = 0;
    Dock().OnAskPasteMode = [&asked](int32_t count) {
        asked = count;
        return 2;
    };
    pasteText("navy\nlime\nwhite");
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(Table(window)[20], (TRGBQuad{0x80, 0, 0, 0}));
    EXPECT_EQ(Table(window)[21], (TRGBQuad{0, 0xFF, 0, 0}));
    EXPECT_EQ(Table(window)[22], (TRGBQuad{0xFF, 0xFF, 0xFF, 0}));

    // A block that claims 0x7FFFFFFF colours but holds one pastes that one, without asking.
    asked = 0;
    const TColorTable before = Table(window);
    ClipboardSetData({TClipboardItem{ClipFormatRGB, {0xFF, 0xFF, 0xFF, 0x7F, 0x10, 0x20, 0x30, 0}}});
    Action("actPalPasteRGB")->trigger();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Table(window)[20], (TRGBQuad{0x30, 0x20, 0x10, 0}));
    EXPECT_EQ(Table(window)[21], before[21]);
}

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

// The palette commands that rewrite or count a layer's indexes, run as the menu and the palette window
// run them while a pasted block floats over the picture: the block is part of its layer, so after
// Deselect the picture shows what it showed before (the block's colours and its transparent pixels
// included), Undo gives the layer and palette back and Redo the committed picture. The parameter: the
// frames share one palette, or each has its own.
class PaletteFloatTest : public PaletteCommandTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PaletteCommandTest::SetUp();
        AppSettings.FrameNoDialog = true;
        // Within the offscreen screen, where a drag finds the palette under the pointer.
        Form->setGeometry(0, 0, 790, 590);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
    QPoint Tip(int32_t index) const {
        const int32_t tip = Dock().PaletBox()->GetTipSize(), cols = Dock().PaletBox()->GetColCount();
        return QPoint((index % cols) * tip + 1 + tip / 2, (index / cols) * tip + 1 + tip / 2);
    }
    TFrameList& Doc() { return *Window->Document(); }
    TFastLayerList& Stack() { return *Window->CurrentLayers(); }

    // Two frames of the picture, sharing one palette or each with its own; the first is current.
    void MakePicture(bool onePalette) {
        Window = Open(8, Side);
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
            TLayerOwnKey::Set(layer, -1);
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
        std::copy(Table(Window).begin(), Table(Window).end(), palette.Colors.begin());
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
    // File > Properties giving the frames one palette, their colours merged (method 0) or matched to
    // the current frame's palette (method 1).
    void OnePaletteForAllFrames(int32_t method = 0) {
        test::WhenModal<TFormProp>([method](TFormProp& prop) {
            prop.findChild<QCheckBox*>("CheckSyncPal")->setChecked(true);
            prop.findChild<QComboBox*>("ComboSyncPal")->setCurrentIndex(method);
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
        TState state{{}, Table(Window), Doc().GetFrameRaw(0)->TransColor};
        for (int32_t y = 0; y < Side; ++y)
            for (int32_t x = 0; x < Side; ++x)
                state.Pixels.push_back(Pixels(Window).GetPixel(x, y));
        return state;
    }
    static int32_t Rgb(const TRGBQuad& q) { return q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue; }

    TDocumentWindow* Window = nullptr;
};

TEST_P(PaletteFloatTest, EveryPaletteCommandTakesTheFloatingBlockAsPartOfItsLayer) {
    const bool onePalette = GetParam();
    struct TRow {
        const char* Name;
        // Runs the command as the menu or the palette window does.
        std::function<void()> Run;
        // Whether the picture looks the same afterwards; else entry 5's pixels take its new colour.
        bool SameLook = true;
        // Only where the frames have palettes of their own.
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
        FloatTheBlock();
        // The block shows its own colours over the drawn pixels, which its key pixels let through.
        const TShown before = Shown(0), otherFrame = Shown(1);
        ASSERT_NE(std::count(before.begin(), before.end(), Rgb(EntryColour(5))), 0);
        ASSERT_NE(std::count(before.begin(), before.end(), Rgb(EntryColour(6))), 0);
        const TState layerBefore = State();
        const int32_t steps = Doc().UndoCount();
        const TRGBQuad old5 = Table(Window)[5];

        row.Run();
        // One step, or one per frame where Uniform Colors remaps frames of their own palettes.
        const int32_t added = Doc().UndoCount() - steps;
        ASSERT_GE(added, 1);
        ASSERT_TRUE(Stack().HasTemporaryLayer());
        TShown expected = before;
        if (!row.SameLook) std::replace(expected.begin(), expected.end(), Rgb(old5), Rgb(Table(Window)[5]));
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

using PropertyKeyTest = PaletteFloatTest;

// File > Properties giving frames of their own palettes one, as the menu runs it, with no floating block:
// the frames' key (entry 0) has the colour that entry 4 shows drawn. Whether the colours are merged or
// matched to the current frame's palette, the key's pixels stay transparent and the drawn ones opaque in
// their colours; Undo gives every frame back as it was and Redo what the command made.
TEST_F(PropertyKeyTest, OnePaletteKeepsTheKeyApartFromItsColourDrawn) {
    // Every frame's layer pixels, colour table and keys.
    auto state = [this] {
        std::vector<int64_t> all;
        for (int32_t f = 0; f < Doc().Count(); ++f) {
            TFrame& frame = *Doc().GetFrameRaw(f);
            TCustomLayer& layer = *frame.Layers->GetRealLayer(0);
            TDIBSurface& pixels = *layer.GetSurface();
            for (int32_t y = 0; y < Side; ++y)
                for (int32_t x = 0; x < Side; ++x)
                    all.push_back(pixels.GetPixel(x, y));
            for (const TRGBQuad& q : frame.Layers->Composite->GetSurface()->ColorTable)
                all.push_back(Rgb(q));
            all.push_back(frame.TransColor);
            all.push_back(TLayerOwnKey::Get(layer));
        }
        return all;
    };
    for (int32_t method : {0, 1}) {
        SCOPED_TRACE(method);
        MakePicture(false);
        const TShown before0 = Shown(0), before1 = Shown(1);
        const auto original = state();
        ASSERT_NE(std::count(before0.begin(), before0.end(), Rgb(EntryColour(Key))), 0);
        const int32_t steps = Doc().UndoCount();

        OnePaletteForAllFrames(method);
        ASSERT_EQ(Doc().UndoCount(), steps + 1);
        ASSERT_TRUE(Doc().SyncPal);
        EXPECT_EQ(Shown(0), before0);
        EXPECT_EQ(Shown(1), before1);
        const auto made = state();

        Action("actEditUndo")->trigger();
        EXPECT_EQ(state(), original) << "after Undo";
        Action("actEditRedo")->trigger();
        EXPECT_EQ(state(), made) << "after Redo";
    }
}

INSTANTIATE_TEST_SUITE_P(Palettes, PaletteFloatTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OnePalette") : std::string("PalettePerFrame");
                         });

} // namespace
} // namespace vell
