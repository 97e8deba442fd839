// The All Frames commands on a real main window: each one changes every frame as one step that undoes
// to a byte-identical document and redoes to the same result, at 24 bits and at 8 bits with separate
// palettes; greyscale keeps the depth over locked layers; size refusals change nothing; Fit on a tight
// document, Crop and Separate Animated Area.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameListResize.h"
#include "document/SelectLayer.h"
#include "document/UndoFiles.h"
#include "document/LayerOwnKey.h"
#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormConv.h"
#include "editor/dialogs/FormExpand.h"
#include "editor/dialogs/FormRemove.h"
#include "editor/dialogs/FormResample.h"
#include "editor/dialogs/FormRotate.h"
#include "editor/dialogs/FormScroll.h"
#include "editor/dialogs/FormSlope.h"
#include "formats/UndoRecords.h"
#include "platform/QuitSignals.h"
#include "platform/Stream.h"
#include "services/Folders.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vell {
namespace {

class FormatCommand : public test::EditorWithImage {
protected:
    void SetUp() override {
        EditorWithImage::SetUp();
        // The whole-document steps keep the document in undo files there.
        RegisterUndoRecordIO();
        SavedWorkFolder = WorkFolder;
        WorkFolder = test::FreshScratchFolder("format_work") + "/";
    }
    void TearDown() override {
        EditorWithImage::TearDown();
        WorkFolder = SavedWorkFolder;
    }
    std::string SavedWorkFolder;
    TFrameList& Doc() { return *Window->Document(); }

    // frames frames of 20 x 12 at depth, each with a pattern of its own inside a black border of 2; at
    // 8 bits each frame has a palette of its own.
    void MakeDocument(int32_t depth, int32_t frames, bool syncPal) {
        Window->NewImage(20, 12, depth);
        Doc().SyncPal = syncPal;
        for (int32_t f = 1; f < frames; ++f)
            Doc().AddFrame(true);
        for (int32_t f = 0; f < Doc().Count(); ++f) {
            TFastLayerList& stack = *Doc().GetFrameRaw(f)->Layers;
            if (depth <= 8) {
                TDIBSurface& composite = *stack.Composite->Surface;
                for (int32_t i = 0; i < 256; ++i)
                    composite.ColorTable[size_t(i)] =
                        TRGBQuad{uint8_t(i * 3 + f * 40), uint8_t(i), uint8_t(255 - i + f * 7), 0};
                composite.UpdatePalette();
                stack.SpreadPalette();
            }
            const uint32_t mask = depth >= 24 ? 0xFFFFFF : (1u << depth) - 1;
            TDIBSurface& pixels = *stack.GetRealLayer(0)->GetSurface();
            pixels.FillRect(pixels.GetBounds(), 0);
            for (int32_t y = 2; y < 10; ++y)
                for (int32_t x = 2; x < 18; ++x)
                    pixels.SetPixel(x, y, uint32_t(x * 37 + y * 1031 + x * y * (f + 3) + 1) & mask);
            stack.Changed = true;
        }
        Doc().RefreshAll();
        Form->ActionListUpdate();
    }

    // The document as the history stores it.
    std::vector<uint8_t> Bytes() {
        TMemoryStream data;
        UndoSaveDocument(Doc(), data);
        return {data.Memory(), data.Memory() + data.GetSize()};
    }

    bool RunNow(TActionId id) {
        Form->ActionListUpdate();
        return Run(id);
    }
};

struct TCommandCase {
    const char* Name;
    TActionId Id;
    // Answers the command's dialog, when it has one.
    std::function<void()> Answer;
};

std::vector<TCommandCase> Cases() {
    auto ok = [](QWidget* form) { form->findChild<QPushButton*>("BtnOk")->click(); };
    return {
        {"FlipH", TActionId::actFormatFlipH, {}},
        {"FlipV", TActionId::actFormatFlipV, {}},
        {"Negative", TActionId::actFormatNega, {}},
        {"Greyscale", TActionId::actFormatGray, {}},
        {"Fit", TActionId::actFormatCropAuto, {}},
        {"Rotate", TActionId::actFormatRotate,
         [] {
             test::WhenModal<TFormRotate>([](TFormRotate& form) {
                 form.SpinAngle->setValue(30);
                 form.accept();
             });
         }},
        {"Scroll", TActionId::actFormatScroll,
         [] {
             test::WhenModal<TFormScroll>([](TFormScroll& form) {
                 form.ScrollX->setValue(5);
                 form.ScrollY->setValue(-3);
                 form.accept();
             });
         }},
        {"Color", TActionId::actFormatColor,
         [] {
             test::WhenModal<TFormBright>([](TFormBright& form) {
                 form.ScrollBright->setValue(-120);
                 form.PreviewTick();
                 form.accept();
             });
         }},
        {"Depth", TActionId::actFormatFile,
         [ok] {
             test::WhenModal<TFormConv>([ok](TFormConv& form) {
                 form.findChild<QRadioButton*>("Radio4")->setChecked(true);
                 ok(&form);
             });
         }},
        {"Resample", TActionId::actFormatResample,
         [ok] {
             test::WhenModal<TFormResample>([ok](TFormResample& form) {
                 form.EditWd->setValue(13);
                 ok(&form);
             });
         }},
        {"Expand", TActionId::actFormatExpand,
         [ok] {
             test::WhenModal<TFormExpand>([ok](TFormExpand& form) {
                 form.UpDownWidth->setValue(27);
                 form.BtnPos[2]->click();
                 ok(&form);
             });
         }},
        {"Remove", TActionId::actFormatRemove,
         [ok] {
             test::WhenModal<TFormRemove>([ok](TFormRemove& form) {
                 form.findChild<QSpinBox*>("SpinLeft")->setValue(3);
                 form.findChild<QSpinBox*>("SpinBottom")->setValue(1);
                 ok(&form);
             });
         }},
        {"Slope", TActionId::actFormatSlope,
         [] {
             test::WhenModal<TFormSlope>([](TFormSlope& form) {
                 form.findChild<QDoubleSpinBox*>()->setValue(0.5);
                 form.accept();
             });
         }},
    };
}

TEST_F(FormatCommand, EveryCommandIsOneStepThatUndoesToTheSameDocument) {
    struct TDocumentKind {
        int32_t Depth;
        bool SyncPal;
    };
    for (const TDocumentKind kind : {TDocumentKind{24, true}, TDocumentKind{8, false}}) {
        for (const TCommandCase& c : Cases()) {
            SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(kind.Depth));
            MakeDocument(kind.Depth, 3, kind.SyncPal);
            const std::vector<uint8_t> before = Bytes();
            const int32_t cursor = Doc().HistoryCursor;
            test::RecordingMessages messages(mrYes);
            if (c.Answer) c.Answer();
            ASSERT_TRUE(RunNow(c.Id));
            const std::vector<uint8_t> after = Bytes();
            EXPECT_NE(after, before);
            ASSERT_EQ(Doc().HistoryCursor, cursor + 1);
            // Every frame keeps one size.
            for (int32_t f = 0; f < Doc().Count(); ++f)
                EXPECT_EQ(Doc().GetFrameRaw(f)->Layers->GetWidth(), Doc().GetFrameRaw(0)->Layers->GetWidth());
            ASSERT_TRUE(RunNow(TActionId::actEditUndo));
            EXPECT_EQ(Bytes(), before);
            ASSERT_TRUE(RunNow(TActionId::actEditRedo));
            EXPECT_EQ(Bytes(), after);
        }
    }
}

// A quit signal while a command changes every frame (a logout during a long resize): the command stops at
// its next progress step and leaves the document as it was, with no step in the history, so that the copies
// of unsaved work can be written at once. Rotate shows no progress: the signal that came while its dialog
// was open stops it before it begins. Flip and scroll are quick and undone by being performed again, so
// they run whole.
TEST_F(FormatCommand, AQuitSignalStopsACommandOverEveryFrameAndLeavesTheDocumentAsItWas) {
    InstallQuitSignalHandlers();
    for (const TCommandCase& c : Cases()) {
        const std::string name = c.Name;
        if (name == "FlipH" || name == "FlipV" || name == "Scroll") continue;
        SCOPED_TRACE(name);
        MakeDocument(24, 3, true);
        const std::vector<uint8_t> before = Bytes();
        const int32_t cursor = Doc().HistoryCursor;
        test::RecordingMessages messages(mrYes);
        std::optional<test::SignalAtFirstProgressStep> signal;
        if (name == "Rotate") {
            test::WhenModal<TFormRotate>([](TFormRotate& form) {
                form.SpinAngle->setValue(30);
                std::raise(SIGTERM);
                form.accept();
            });
        } else {
            signal.emplace(*Form);
            if (c.Answer) c.Answer();
        }
        RunNow(c.Id);
        EXPECT_EQ(QuitSignalNumber(), SIGTERM);
        if (signal) {
            // Raised part-way, after a frame was done.
            EXPECT_GT(signal->RaisedAt, 0);
            EXPECT_LT(signal->RaisedAt, 100);
        }
        EXPECT_EQ(Bytes(), before);
        EXPECT_EQ(Doc().HistoryCursor, cursor);
        // The next command starts with no signal received.
        RemoveQuitSignalHandlers();
        InstallQuitSignalHandlers();
    }
    RemoveQuitSignalHandlers();
    // Without a signal the same command changes the document again.
    MakeDocument(24, 3, true);
    const std::vector<uint8_t> before = Bytes();
    test::WhenModal<TFormResample>([](TFormResample& form) {
        form.EditWd->setValue(13);
        form.BtnOk->click();
    });
    EXPECT_TRUE(RunNow(TActionId::actFormatResample));
    EXPECT_NE(Bytes(), before);
}

TEST_F(FormatCommand, EveryConversionTypeKeepsToTheColourCount) {
    struct TCountCase {
        int32_t Type;
        bool Dither;
        int32_t Colors;
    };
    std::vector<TCountCase> cases;
    for (int32_t type = 0; type < 4; ++type)
        for (const bool dither : {false, true})
            for (const int32_t colors : {2, 16, 100})
                cases.push_back({type, dither, colors});
    for (const bool syncPal : {true, false}) {
        for (const TCountCase& c : cases) {
            SCOPED_TRACE("type " + std::to_string(c.Type) + (c.Dither ? " dithered " : " plain ") +
                         std::to_string(c.Colors) + " colours" + (syncPal ? " shared palette" : ""));
            MakeDocument(24, 2, syncPal);
            // A smooth gradient on the first frame: many colours, no two far apart.
            TDIBSurface& gradient = *Doc().GetFrameRaw(0)->Layers->GetRealLayer(0)->GetSurface();
            for (int32_t y = 0; y < gradient.Height; ++y)
                for (int32_t x = 0; x < gradient.Width; ++x)
                    gradient.SetPixel(
                        x, y, uint32_t(x * 12) << 16 | uint32_t(y * 20) << 8 | uint32_t(250 - x * 12));
            Doc().GetFrameRaw(0)->Layers->Changed = true;
            Doc().RefreshAll();
            test::WhenModal<TFormConv>([&c](TFormConv& form) {
                form.RadioType[size_t(c.Type)]->setChecked(true);
                form.findChild<QRadioButton*>("Radio8")->setChecked(true);
                form.EditCol->setValue(c.Colors);
                form.CheckDither->setChecked(c.Dither);
                form.BtnOk->click();
            });
            test::RecordingMessages messages(mrYes);
            ASSERT_TRUE(RunNow(TActionId::actFormatFile));
            ASSERT_EQ(Doc().GetBpp(), 8);
            // With one palette the count holds for all frames together.
            std::set<uint32_t> all;
            for (int32_t f = 0; f < Doc().Count(); ++f) {
                std::vector<TRGBQuad> colors;
                Doc().GetFrameRaw(f)->Layers->GetRealLayer(0)->GetSurface()->GetUsedColors(colors);
                std::set<uint32_t> used;
                for (const TRGBQuad& q : colors)
                    used.insert(uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue);
                all.insert(used.begin(), used.end());
                EXPECT_LE(used.size(), size_t(c.Colors)) << "frame " << f;
                // Two colours asked of a gradient are two, not one.
                if (!syncPal) {
                    EXPECT_GE(used.size(), 2u) << "frame " << f;
                }
            }
            EXPECT_LE(all.size(), size_t(syncPal ? c.Colors : 2 * c.Colors));
            EXPECT_GE(all.size(), 2u);
        }
    }
}

TEST_F(FormatCommand, PaletteChangesKeepSeparatePalettesApart) {
    MakeDocument(8, 2, false);
    const TColorTable first = Doc().GetFrameRaw(0)->Layers->Composite->Surface->ColorTable;
    const TColorTable second = Doc().GetFrameRaw(1)->Layers->Composite->Surface->ColorTable;
    ASSERT_TRUE(RunNow(TActionId::actFormatNega));
    for (auto [f, table] : {std::pair{0, first}, std::pair{1, second}}) {
        const TRGBQuad q = Doc().GetFrameRaw(f)->Layers->Composite->Surface->ColorTable[5];
        EXPECT_EQ(q.rgbRed, uint8_t(~table[5].rgbRed)) << f;
        EXPECT_EQ(q.rgbBlue, uint8_t(~table[5].rgbBlue)) << f;
    }
}

TEST_F(FormatCommand, GreyscaleKeepsTheDepthOverALockedLayerWithoutAsking) {
    for (TQrLayerLock lock : {lkLocked, lkTransLocked}) {
        SCOPED_TRACE(int(lock));
        MakeDocument(24, 2, true);
        TCustomLayer& locked = *Doc().GetFrameRaw(1)->Layers->GetRealLayer(0);
        locked.Lock = lock;
        const uint32_t kept = locked.GetSurface()->GetPixel(5, 5);
        test::RecordingMessages messages(mrYes);
        ASSERT_TRUE(RunNow(TActionId::actFormatGray));
        EXPECT_TRUE(messages.Messages.empty());
        EXPECT_EQ(Doc().GetBpp(), 24);
        EXPECT_EQ(locked.GetSurface()->GetPixel(5, 5) == kept, lock == lkLocked);
        const uint32_t grey = Doc().GetFrameRaw(0)->Layers->GetRealLayer(0)->GetSurface()->GetPixel(5, 5);
        EXPECT_EQ(grey & 0xFF, (grey >> 16) & 0xFF);
    }
    // Without locks the question decides: Yes gives 8-bit grey.
    MakeDocument(24, 2, true);
    test::RecordingMessages messages(mrYes);
    ASSERT_TRUE(RunNow(TActionId::actFormatGray));
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(Doc().GetBpp(), 8);
    EXPECT_EQ(Doc().GetFrameRaw(1)->Layers->GetRealLayer(0)->GetSurface()->ColorTable[200].rgbGreen, 200);
}

// The process's peak resident memory is set back to what it holds now (false where the system cannot).
bool ResetPeakMemory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// The rise of the peak resident memory since ResetPeakMemory, in bytes.
int64_t PeakRise(int64_t base) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024 - base;
    return 0;
}

int64_t ResidentNow() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// A whole-document command keeps the document's former state on disk: neither the command nor Edit >
// Undo and Edit > Redo holds more than the state it brings back and what the window keeps of it (they
// held four documents and more when the states went through memory).
TEST_F(FormatCommand, WholeDocumentStepsKeepTheirCopyOnDisk) {
#if defined(VELL_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address sanitiser keeps freed memory";
#else
    if (!ResetPeakMemory()) GTEST_SKIP() << "the peak memory cannot be reset here";
    constexpr int32_t Side = 512, Frames = 40;
    const int64_t layerBytes = int64_t(Side) * Side * 3 * Frames;
    for (TActionId id : {TActionId::actFormatGray, TActionId::actFormatNega}) {
        SCOPED_TRACE(int(id));
        Doc().ClearUndo();
        Window->NewImage(Side, Side, 24);
        uint32_t seed = 1;
        for (int32_t f = 0; f < Frames; ++f) {
            TFastLayerList& stack = f == 0 ? Stack() : *Doc().AddFrame(true)->Layers;
            TDIBSurface& pixels = *stack.GetRealLayer(0)->GetSurface();
            // Noise: nothing the undo file could compress away.
            for (int32_t y = 0; y < Side; ++y) {
                uint8_t* row = pixels.GetScanLine(y);
                for (int32_t x = 0; x < Side * 3; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    row[x] = uint8_t(seed >> 24);
                }
            }
            stack.Changed = true;
            stack.Refresh();
        }
        const std::vector<uint8_t> before = Bytes();
        test::RecordingMessages messages(mrYes);
        for (TActionId step : {id, TActionId::actEditUndo, TActionId::actEditRedo}) {
            ResetPeakMemory();
            const int64_t base = ResidentNow();
            ASSERT_TRUE(RunNow(step));
            EXPECT_LT(PeakRise(base), layerBytes * 7 / 2) << int(step);
        }
        ASSERT_TRUE(RunNow(TActionId::actEditUndo));
        EXPECT_EQ(Bytes(), before);
    }
#endif
}

TEST_F(FormatCommand, ARotationTooLargeIsRefusedBeforeAnythingChanges) {
    // Turned by 45 degrees a 65535 x 1 image would need 46341 pixels square: over 4 GiB.
    Window->NewImage(65535, 1, 24);
    Form->ActionListUpdate();
    const std::vector<uint8_t> before = Bytes();
    const int32_t cursor = Doc().HistoryCursor;
    test::RecordingMessages messages;
    test::WhenModal<TFormRotate>([](TFormRotate& form) {
        form.SpinAngle->setValue(45);
        form.accept();
    });
    ASSERT_TRUE(RunNow(TActionId::actFormatRotate));
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_EQ(messages.Messages[0].Text, LangString("Message", "ImageSizeTooLarge"));
    EXPECT_EQ(Doc().HistoryCursor, cursor);
    EXPECT_EQ(Bytes(), before);
}

TEST_F(FormatCommand, FitOnATightDocumentAddsNoStep) {
    MakeDocument(24, 2, true);
    ASSERT_TRUE(RunNow(TActionId::actFormatCropAuto));
    EXPECT_EQ(Stack().GetWidth(), 16);
    EXPECT_EQ(Stack().GetHeight(), 8);
    const int32_t cursor = Doc().HistoryCursor;
    const std::vector<uint8_t> before = Bytes();
    ASSERT_TRUE(RunNow(TActionId::actFormatCropAuto));
    EXPECT_EQ(Doc().HistoryCursor, cursor);
    EXPECT_EQ(Bytes(), before);
}

TEST_F(FormatCommand, CropCutsEveryFrameToTheSelection) {
    MakeDocument(24, 2, true);
    Form->ActionListUpdate();
    EXPECT_FALSE(Form->Commands().IsEnabled(TActionId::actFormatTrim, Form->CommandContext()));
    Stack().Selection->SelectRect({4, 3, 9, 11});
    Stack().SetSelectionActive(true);
    const uint32_t corner = Doc().GetFrameRaw(1)->Layers->GetRealLayer(0)->GetSurface()->GetPixel(4, 3);
    ASSERT_TRUE(RunNow(TActionId::actFormatTrim));
    EXPECT_FALSE(Stack().SelectionActive);
    for (int32_t f = 0; f < 2; ++f) {
        EXPECT_EQ(Doc().GetFrameRaw(f)->Layers->GetWidth(), 5);
        EXPECT_EQ(Doc().GetFrameRaw(f)->Layers->GetHeight(), 8);
    }
    EXPECT_EQ(Doc().GetFrameRaw(1)->Layers->GetRealLayer(0)->GetSurface()->GetPixel(0, 0), corner);
}

TEST_F(FormatCommand, SeparateAnimatedArea) {
    // Identical frames: nothing to separate.
    Window->NewImage(20, 12, 24);
    Doc().AddFrame(true);
    const size_t windows = Form->EditWindows().size();
    {
        test::RecordingMessages messages;
        ASSERT_TRUE(RunNow(TActionId::actFormatSeparate));
        ASSERT_EQ(messages.Messages.size(), 1u);
        EXPECT_EQ(messages.Messages[0].Text, LangString("Message", "CantSeparateAnime"));
        EXPECT_EQ(Form->EditWindows().size(), windows);
    }
    // A change in frame 1 at (5..7, 4..5): the animation is that area, the background frame 0 without it.
    TDIBSurface& moved = *Doc().GetFrameRaw(1)->Layers->GetRealLayer(0)->GetSurface();
    moved.FillRect({5, 4, 8, 6}, 0x00FF00);
    Doc().GetFrameRaw(1)->Layers->Changed = true;
    TFrameList* source = &Doc();
    const std::vector<uint8_t> before = Bytes();
    ASSERT_TRUE(RunNow(TActionId::actFormatSeparate));
    const std::vector<TDocumentWindow*> all = Form->EditWindows();
    ASSERT_EQ(all.size(), windows + 2);
    TFrameList& anime = *all[windows]->Document();
    TFrameList& still = *all[windows + 1]->Document();
    EXPECT_EQ(anime.Count(), 2);
    EXPECT_EQ(anime.GetFrameRaw(0)->Layers->GetWidth(), 3);
    EXPECT_EQ(anime.GetFrameRaw(0)->Layers->GetHeight(), 2);
    EXPECT_EQ(anime.GetFrameRaw(1)->Layers->GetRealLayer(0)->GetSurface()->GetPixel(0, 0), 0x00FF00u);
    EXPECT_EQ(still.Count(), 1);
    EXPECT_EQ(still.GetFrameRaw(0)->Layers->GetWidth(), 20);
    // The source document is left as it was, without a step.
    Window = all[0];
    ASSERT_EQ(Window->Document(), source);
    EXPECT_EQ(Bytes(), before);
}

// While a command over every frame works, no event runs: the status bar shows its words as they are
// painted then, at the size the program builds the main window with. They name the command once and end
// with how to stop it, uncut.
TEST_F(FormatCommand, TheWordsOfACommandOverEveryFrameShowWholeWhileItWorks) {
    class TPaints : public QObject {
    public:
        explicit TPaints(TMainStatusBar& bar) : FBar(bar) { FBar.StatusPanel()->installEventFilter(this); }
        ~TPaints() override { FBar.StatusPanel()->removeEventFilter(this); }
        // Each time the words of the work were painted, whether they were cut.
        std::vector<std::pair<QString, bool>> Shown;

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            const TStatusPanel& panel = *FBar.StatusPanel();
            const bool working = !FBar.WorkText().isEmpty() && panel.text() == FBar.WorkText();
            if (event->type() == QEvent::Paint && working) Shown.emplace_back(panel.text(), panel.IsCut());
            return false;
        }

    private:
        TMainStatusBar& FBar;
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    // The test's screen is smaller than a desktop's: once the window has been brought onto it, it gets
    // back the size it is built with.
    QCoreApplication::processEvents();
    Form->resize(TFormMain::BuiltWidth, TFormMain::BuiltHeight);
    MakeDocument(24, 6, true);
    TPaints paints(Form->Status());
    test::WhenModal<TFormResample>([](TFormResample& form) {
        form.EditWd->setValue(300);
        form.BtnOk->click();
    });
    ASSERT_TRUE(RunNow(TActionId::actFormatResample));
    ASSERT_EQ(Form->width(), TFormMain::BuiltWidth);
    ASSERT_FALSE(paints.Shown.empty());
    for (const auto& [text, cut] : paints.Shown) {
        EXPECT_EQ(text, QStringLiteral("All Frames > Image Size: working... Esc stops it."));
        EXPECT_FALSE(cut) << "cut at " << Form->Status().StatusPanel()->contentsRect().width() << " of "
                          << Form->width() << " pixels";
    }
}

// Color Depth, Greyscale and Negative as the menu runs them on a picture whose transparent entry is black
// while black is drawn (as GIF and PNG writers often leave it): the transparent pixels stay the only
// transparent ones.
TEST_F(FormatCommand, ColourDepthGreyscaleAndNegativeKeepWhichPixelsAreTransparent) {
    constexpr int32_t W = 20, H = 12;
    for (const int32_t depth : {1, 4, 8, 15, 16, 24}) {
        for (const int32_t type : {0, 3}) {
            // The other types reach 8 bits only.
            if (type != 0 && depth != 8) continue;
            SCOPED_TRACE("to " + std::to_string(depth) + " bits, type " + std::to_string(type));
            Window->NewImage(W, H, 4);
            TFrame& frame = *Doc().GetFrameRaw(0);
            TFastLayerList& stack = *frame.Layers;
            TDIBSurface& composite = *stack.Composite->Surface;
            for (int32_t i = 0; i < 16; ++i)
                composite.ColorTable[size_t(i)] =
                    TRGBQuad{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 9), 0};
            composite.ColorTable[0] = composite.ColorTable[15] = TRGBQuad{0, 0, 0, 0};
            composite.UpdatePalette();
            stack.SpreadPalette();
            auto& layer = *static_cast<TFastLayer*>(stack.GetRealLayer(0));
            TLayerOwnKey::Set(layer, -1);
            std::vector<char> clear(size_t(W) * H, 0);
            for (int32_t y = 0; y < H; ++y)
                for (int32_t x = 0; x < W; ++x) {
                    const bool c = x >= 4 && x < 10 && y >= 3 && y < 9;
                    clear[size_t(y) * W + size_t(x)] = c;
                    layer.Surface->SetPixel(x, y,
                                            c ? 15u : ((x + y) % 3 == 0 ? 0u : uint32_t((x * 5 + y) % 15)));
                }
            frame.TransColor = 15;
            stack.Changed = true;
            Doc().RefreshAll();
            Form->ActionListUpdate();
            auto transparent = [&] {
                TDIBSurface rendered;
                rendered.SetSwappable(false);
                Doc().GetFrameRaw(0)->RenderTo(rendered);
                std::vector<char> got(size_t(W) * H, 0);
                for (int32_t y = 0; y < H && rendered.AlphaPlane; ++y)
                    for (int32_t x = 0; x < W; ++x)
                        got[size_t(y) * W + size_t(x)] = rendered.AlphaPlane->GetPixel(x, y) == 0;
                return got;
            };
            ASSERT_EQ(transparent(), clear);
            test::WhenModal<TFormConv>([&](TFormConv& form) {
                form.RadioType[size_t(type)]->setChecked(true);
                form.findChild<QRadioButton*>("Radio" + QString::number(depth))->setChecked(true);
                form.BtnOk->click();
            });
            test::RecordingMessages messages(mrYes);
            ASSERT_TRUE(RunNow(TActionId::actFormatFile));
            ASSERT_EQ(Doc().GetBpp(), depth);
            EXPECT_EQ(transparent(), clear) << "colour depth";
            Form->ActionListUpdate();
            ASSERT_TRUE(RunNow(TActionId::actFormatGray));
            EXPECT_EQ(transparent(), clear) << "greyscale";
            // The current layer's own Greyscale and Negative.
            for (const TActionId id : {TActionId::actColGray, TActionId::actColNega}) {
                Form->ActionListUpdate();
                ASSERT_TRUE(RunNow(id));
                EXPECT_EQ(transparent(), clear)
                    << (id == TActionId::actColGray ? "layer greyscale" : "negative");
            }
        }
    }
}

} // namespace
} // namespace vell
