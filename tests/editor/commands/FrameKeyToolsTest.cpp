// Pictures opened from keyed files (a 24-bit PNG with a tRNS colour, an 8-bit GIF with a transparent
// index whose colour another drawn index shares) keep their key on the frame, not on the layer. The
// tools, the fill and stroke and the clipboard, as the program runs them, must take the frame's key as
// the layer's transparent pixels: a transparency lock (pen, flood fill, text) and preserved
// transparency (fill, gradient, stroke) keep them, a pasted copy lets the layer show through them, and
// Copy (32bpp) makes them transparent, and the Effects preview shows them over its checker.
#include "../../formats/PngTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/FillEngine.h"
#include "document/GradientFill.h"
#include "document/LayerClipBlock.h"
#include "document/LayerOwnKey.h"
#include "editor/dialogs/FormAlphaAdd.h"
#include "editor/dialogs/FormBright.h"
#include "editor/dialogs/FormEffect.h"
#include "editor/dialogs/FormExpand.h"
#include "editor/dialogs/FormFillSel.h"
#include "editor/dialogs/FormFont.h"
#include "editor/dialogs/FormStroke.h"
#include "editor/dialogs/PatternFiles.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/Tool.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/ToolSettings.h"
#include "formats/OpenDispatcher.h"
#include "platform/Clipboard.h"
#include "services/Folders.h"
#include "services/Settings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vell {
namespace {

constexpr int32_t KeyedW = 16, KeyedH = 12;

// A block and a scatter of transparent pixels; the rest cycles through three opaque kinds.
bool KeyedAt(int32_t x, int32_t y) {
    return (x >= 2 && x < 7 && y >= 3 && y < 8) || (x * 7 + y * 3) % 11 == 0;
}
int32_t OpaqueKindAt(int32_t x, int32_t y) {
    return (x + 2 * y) % 3;
}

std::string Le16(int32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF)};
}

// RGB rows, key (32, 64, 96) by tRNS; opaque pixels white, red and a colour next to the key.
std::string KeyedPng() {
    static const uint8_t kinds[3][3] = {{255, 255, 255}, {255, 0, 0}, {32, 64, 97}};
    std::string raw;
    for (int32_t y = 0; y < KeyedH; ++y) {
        raw += '\0';
        for (int32_t x = 0; x < KeyedW; ++x) {
            const uint8_t* c = kinds[OpaqueKindAt(x, y)];
            raw += KeyedAt(x, y) ? std::string("\x20\x40\x60", 3)
                                 : std::string{char(c[0]), char(c[1]), char(c[2])};
        }
    }
    return test::PngSignature + test::PngHeader(KeyedW, KeyedH, 8, 2) +
           test::PngChunk("tRNS", std::string("\0\x20\0\x40\0\x60", 6)) +
           test::PngChunk("IDAT", test::ZlibCompress(raw)) + test::PngChunk("IEND", "");
}

// Index 0 transparent and magenta; index 1 magenta too, 2 green, 3 white (opaque kinds 1, 2, 3).
std::string KeyedGif() {
    std::string g = "GIF89a" + Le16(KeyedW) + Le16(KeyedH) + std::string("\xF7\0\0", 3);
    for (int32_t i = 0; i < 256; ++i) {
        static const uint8_t fixed[4][3] = {{255, 0, 255}, {255, 0, 255}, {0, 255, 0}, {255, 255, 255}};
        if (i < 4)
            g += std::string{char(fixed[i][0]), char(fixed[i][1]), char(fixed[i][2])};
        else
            g += std::string(3, char(i));
    }
    g += std::string("\x21\xF9\x04\x01\0\0\0\0", 8);
    g += std::string(",\0\0\0\0", 5) + Le16(KeyedW) + Le16(KeyedH) + std::string("\0\x08", 2);
    // Nine-bit codes, a clear code first: few enough pixels that the code size never grows.
    std::vector<int32_t> codes{256};
    for (int32_t y = 0; y < KeyedH; ++y)
        for (int32_t x = 0; x < KeyedW; ++x)
            codes.push_back(KeyedAt(x, y) ? 0 : 1 + OpaqueKindAt(x, y));
    codes.push_back(257);
    std::string packed;
    uint32_t bits = 0;
    int32_t count = 0;
    for (int32_t code : codes) {
        bits |= uint32_t(code) << count;
        count += 9;
        for (; count >= 8; count -= 8, bits >>= 8)
            packed += char(bits & 0xFF);
    }
    if (count > 0) packed += char(bits & 0xFF);
    for (size_t at = 0; at < packed.size(); at += 255) {
        const std::string block = packed.substr(at, 255);
        g += char(block.size()) + block;
    }
    return g + std::string("\0;", 2);
}

struct TKeyedFile {
    const char* Name;
    std::string Bytes;
    const char* Extension;
    uint32_t Ink; // a raw value to paint with: an opaque colour the picture does not use
};

class FrameKeyTools : public test::EditorWithImage {
protected:
    void SetUp() override {
        EditorWithImage::SetUp();
        RegisterFileReaders();
        FDir = test::FreshScratchFolder("frame_key_tools");
        FSavedWorkFolder = WorkFolder;
        WorkFolder = FDir + "/work/";
        std::filesystem::create_directories(WorkFolder);
    }
    void TearDown() override {
        EditorWithImage::TearDown();
        WorkFolder = FSavedWorkFolder;
    }
    TFrameList& Doc() { return *Window->Document(); }
    TCustomLayer& Bottom() { return *Stack().GetRealLayer(0); }

    // Opens the file as the program opens one, in a window of its own at 400 %.
    void Open(const TKeyedFile& file, const std::string& name) {
        const std::string path = FDir + "/" + name;
        FPath = path;
        std::ofstream(path, std::ios::binary) << file.Bytes;
        const size_t before = Form->EditWindows().size();
        Form->OpenImageFile(path);
        ASSERT_EQ(Form->EditWindows().size(), before + 1);
        Window = Form->EditWindows().back();
        Window->View().SetZoom(400);
        QApplication::setActiveWindow(Form.get());
        Window->View().Canvas()->setFocus();
        Form->ActionListUpdate();
        // The key is the frame's, not the layer's.
        ASSERT_GE(Doc().GetFrameRaw(0)->TransColor, 0);
        ASSERT_LT(TLayerOwnKey::Get(Bottom()), 0);
    }

    // Per pixel of the frame as shown: -1 transparent, else its colour.
    std::vector<int32_t> Shown() { return test::ShownPixels(*Doc().GetFrameRaw(0)); }
    static std::vector<bool> ClearOf(const std::vector<int32_t>& shown) {
        std::vector<bool> clear;
        for (int32_t v : shown)
            clear.push_back(v < 0);
        return clear;
    }

    void Tool(const char* action) {
        Form->Action(action)->trigger();
        Form->ActionListUpdate();
    }
    QPoint At(int32_t x, int32_t y) const {
        return Window->View().ImageToClient(TPoint{x, y}) + QPoint(2, 2);
    }
    QWidget* Canvas() const { return Window->View().Canvas(); }
    void Click(int32_t x, int32_t y, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(Canvas(), button, {}, At(x, y));
        QTest::mouseRelease(Canvas(), button, {}, At(x, y));
    }
    // A pen stroke along row y, across the block of transparent pixels and the opaque ones beside it.
    void StrokeRow(int32_t y) {
        QTest::mousePress(Canvas(), Qt::LeftButton, {}, At(0, y));
        for (int32_t x = 1; x < KeyedW; ++x) {
            QMouseEvent move(QEvent::MouseMove, QPointF(At(x, y)), QPointF(Canvas()->mapToGlobal(At(x, y))),
                             Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(Canvas(), &move);
        }
        QTest::mouseRelease(Canvas(), Qt::LeftButton, {}, At(KeyedW - 1, y));
    }

    std::string FDir, FSavedWorkFolder, FPath;
};

// One command or tool on the opened picture, which checks what it did; clear is which pixels showed
// transparent before it ran.
struct TFrameKeyCase {
    const char* Name;
    std::function<void(const TKeyedFile& file, const std::vector<bool>& clear)> Run;
};

class FrameKeyCommands : public FrameKeyTools {
protected:
    void RunAction(TActionId id) {
        Form->ActionListUpdate();
        ASSERT_TRUE(Run(id));
    }
    // The transparent pixels show as before, and the layer took the ink somewhere.
    void ExpectKeptAndInked(const std::vector<bool>& clear, uint32_t ink) {
        EXPECT_EQ(ClearOf(Shown()), clear);
        int32_t inked = 0;
        for (int32_t y = 0; y < KeyedH; ++y)
            for (int32_t x = 0; x < KeyedW; ++x)
                inked += Bottom().GetSurface()->GetPixel(x, y) == ink;
        EXPECT_GT(inked, 0) << "nothing painted";
    }
    void Locked() { Bottom().Lock = lkTransLocked; }
    // Brighter colours, transparency not asked to be preserved: the lock alone keeps it.
    std::function<void(const TKeyedFile&, const std::vector<bool>&)> AdjustLocked(TActionId id) {
        return [this, id](const TKeyedFile&, const std::vector<bool>& clear) {
            Locked();
            test::WhenModal<TFormBright>([](TFormBright& form) {
                form.ScrollBright->setValue(30);
                form.CheckTrans->setChecked(false);
                form.PreviewTick();
                form.accept();
            });
            RunAction(id);
            EXPECT_EQ(ClearOf(Shown()), clear);
        };
    }

    // Saves over the opened file as Ctrl+S does and reads it back with Qt's own reader: per pixel whether
    // it is transparent.
    std::vector<bool> SavedClear() {
        {
            test::BoxAnswers yes(QMessageBox::Yes);
            test::RecordingMessages messages(mrYes);
            EXPECT_TRUE(Run(TActionId::actFileSave));
            QCoreApplication::processEvents();
        }
        const QImage saved(QString::fromStdString(FPath));
        std::vector<bool> clear;
        for (int32_t y = 0; y < saved.height(); ++y)
            for (int32_t x = 0; x < saved.width(); ++x)
                clear.push_back(qAlpha(saved.pixel(x, y)) == 0);
        return clear;
    }
    // The alpha the user made, every pixel clear, is what the file holds.
    std::function<void(const TKeyedFile&, const std::vector<bool>&)>
    AllClearSaved(std::vector<TActionId> ids, std::function<void()> answer) {
        return [this, ids, answer](const TKeyedFile&, const std::vector<bool>&) {
            if (answer) answer();
            for (TActionId id : ids)
                RunAction(id);
            EXPECT_EQ(ClearOf(Shown()), std::vector<bool>(size_t(KeyedW * KeyedH), true)) << "shown";
            EXPECT_EQ(SavedClear(), std::vector<bool>(size_t(KeyedW * KeyedH), true)) << "saved";
        };
    }

    std::vector<TFrameKeyCase> Cases() {
        using A = TActionId;
        // Make Alpha Channel from the selection, with nothing selected: every pixel clear.
        auto alphaOfSelection = [] {
            test::WhenModal<TFormAlphaAdd>([](TFormAlphaAdd& form) {
                form.findChild<QComboBox*>("ComboMethod")->setCurrentIndex(TAlphaAddParams::amSelection);
                form.accept();
            });
        };
        return {
            {"Add Alpha Channel, Select All, Delete, saved",
             AllClearSaved({A::actAlphaAddDef, A::actEditSelAll, A::actEditDel, A::actEditDeselect}, {})},
            {"Add Alpha Channel, Invert Alpha Channel, saved",
             AllClearSaved({A::actAlphaAddDef, A::actAlphaInvert}, {})},
            {"Make Alpha Channel of an empty selection, saved",
             AllClearSaved({A::actAlphaAdd}, alphaOfSelection)},
            {"All Frames Canvas Size",
             [this](const TKeyedFile&, const std::vector<bool>& clear) {
                 // Two columns and a row more, the picture kept at the top left: the new border shows
                 // through as the key's pixels do.
                 test::WhenModal<TFormExpand>([](TFormExpand& form) {
                     form.UpDownWidth->setValue(KeyedW + 2);
                     form.UpDownHeight->setValue(KeyedH + 1);
                     form.BtnPos[0]->click();
                     form.accept();
                 });
                 RunAction(A::actFormatExpand);
                 std::vector<bool> expected;
                 for (int32_t y = 0; y < KeyedH + 1; ++y)
                     for (int32_t x = 0; x < KeyedW + 2; ++x)
                         expected.push_back(x >= KeyedW || y >= KeyedH || clear[size_t(y * KeyedW + x)]);
                 EXPECT_EQ(ClearOf(Shown()), expected);
             }},
            {"Copy, then Paste into another picture",
             [this](const TKeyedFile&, const std::vector<bool>& clear) {
                 for (TActionId copy : {A::actEditCopy, A::actEditCopy32}) {
                     SCOPED_TRACE(copy == A::actEditCopy ? "Copy" : "Copy (32bpp)");
                     RunAction(copy);
                     {
                         std::vector<uint8_t> data;
                         ASSERT_TRUE(ClipboardGetData(ClipFormatLayer, data));
                         TLayerClipContent copied;
                         ReadLayerClipBlock(data.data(), int64_t(data.size()), copied);
                         EXPECT_GE(copied.TransColor, 0) << "the block names the key";
                     }
                     // An opaque yellow picture of its own window: the copy's transparent pixels let it show.
                     const std::string target = FDir + "/target.png";
                     ASSERT_TRUE(test::WriteColorPicture(target, KeyedW, KeyedH, qRgb(255, 255, 0)));
                     TDocumentWindow* source = Window;
                     Form->OpenImageFile(target);
                     ASSERT_NE(Form->EditWindows().back(), source);
                     Window = Form->EditWindows().back();
                     Form->ActionListUpdate();
                     RunAction(A::actEditPaste);
                     RunAction(A::actEditDeselect);
                     const std::vector<int32_t> shown = Shown();
                     int32_t through = 0, wrong = 0;
                     for (size_t i = 0; i < shown.size(); ++i) {
                         if (shown[i] < 0) ++wrong;
                         if (clear[i])
                             (shown[i] == 0x00FFFF ? through : wrong) += 1;
                         else
                             wrong += shown[i] == 0x00FFFF;
                     }
                     EXPECT_EQ(through, std::count(clear.begin(), clear.end(), true));
                     EXPECT_EQ(wrong, 0);
                     Window = source;
                     Form->MdiArea()->setActiveSubWindow(source->SubWindow());
                     Form->ActionListUpdate();
                 }
             }},
            {"Adjust Colors, transparency not preserved",
             [this](const TKeyedFile&, const std::vector<bool>& clear) {
                 // Opaque pixels that land on the key's value (the GIF's magenta entry 1 beside the key's
                 // entry 0; at 24 bits a colour next to the key) stay opaque.
                 test::WhenModal<TFormBright>([](TFormBright& form) {
                     form.ScrollBright->setValue(1);
                     form.CheckTrans->setChecked(false);
                     form.PreviewTick();
                     form.accept();
                 });
                 RunAction(A::actColBright);
                 const std::vector<bool> after = ClearOf(Shown());
                 for (size_t i = 0; i < clear.size(); ++i)
                     if (!clear[i]) {
                         EXPECT_FALSE(after[i]) << "pixel " << i;
                     }
             }},
            {"Pen in the Clear paint mode",
             [this](const TKeyedFile& file, const std::vector<bool>& clear) {
                 Form->Colors().SetFirstColor(int32_t(file.Ink));
                 Tool("actToolPen");
                 // The mode is the tools' own, chosen before on a picture with alpha.
                 Form->Tools().SetPaintMode(1);
                 StrokeRow(5);
                 Form->Tools().SetPaintMode(0);
                 // Row 5 clears; no other pixel changes.
                 std::vector<bool> expected = clear;
                 for (int32_t x = 0; x < KeyedW; ++x)
                     expected[size_t(5 * KeyedW + x)] = true;
                 const std::vector<bool> after = ClearOf(Shown());
                 for (size_t i = 0; i < clear.size(); ++i)
                     if (i / KeyedW < 4 || i / KeyedW > 6) {
                         EXPECT_EQ(after[i], expected[i]) << "pixel " << i;
                     }
                 for (int32_t x = 0; x < KeyedW; ++x)
                     EXPECT_TRUE(after[size_t(5 * KeyedW + x)]) << "column " << x;
             }},
            {"Gradient fill from the key's colour over every pixel",
             [this](const TKeyedFile&, const std::vector<bool>&) {
                 // The first colour is the key's own (the PNG's); what the gradient paints is opaque.
                 test::WhenModal<TFormFillSel>([](TFormFillSel& form) {
                     SelectContent(*form.ComboMode, PatternGradient);
                     form.SetColor(1, 0x604020);
                     form.SetColor(2, 0x604020);
                     form.TypeButtons[gtTopToBottom]->click();
                     form.CheckTrans->setChecked(false);
                     form.accept();
                 });
                 RunAction(A::actEditFill);
                 EXPECT_EQ(ClearOf(Shown()), std::vector<bool>(size_t(KeyedW * KeyedH), false));
             }},
            {"Effects preview",
             [this](const TKeyedFile&, const std::vector<bool>& clear) {
                 // Unchanged by the effect, the opaque pixels show their colours and the transparent ones
                 // the preview's checker of 8-pixel squares, not the key's colour.
                 const std::vector<int32_t> before = Shown();
                 bool seen = false;
                 test::WhenModal<TFormEffect>(
                     [&](TFormEffect& form) {
                         form.SelectEffect(efOriginal);
                         const QImage shot = form.PaintBox->grab().toImage();
                         int32_t checked = 0;
                         for (int32_t y = 0; y < KeyedH; ++y)
                             for (int32_t x = 0; x < KeyedW; ++x) {
                                 const QPoint at = QPoint(x, y) - form.ScrollOffset();
                                 if (!shot.rect().contains(at)) continue;
                                 const size_t i = size_t(y * KeyedW + x);
                                 const QRgb checker = (at.x() % 16 < 8) == (at.y() % 16 < 8)
                                                          ? qRgb(0xE0, 0xE0, 0xE0)
                                                          : qRgb(255, 255, 255);
                                 const int32_t c = before[i];
                                 const QRgb expected =
                                     clear[i] ? checker : qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
                                 EXPECT_EQ(shot.pixel(at) | 0xFF000000u, expected)
                                     << "pixel " << x << "," << y << (clear[i] ? " (transparent)" : "");
                                 ++checked;
                             }
                         EXPECT_EQ(checked, KeyedW * KeyedH);
                         form.reject();
                     },
                     &seen);
                 Form->ActionListUpdate();
                 Run(A::actImgFilter);
                 EXPECT_TRUE(seen);
                 EXPECT_EQ(Shown(), before);
             }},
            {"Pen on a transparency-locked layer",
             [this](const TKeyedFile& file, const std::vector<bool>& clear) {
                 Locked();
                 Form->Colors().SetFirstColor(int32_t(file.Ink));
                 Tool("actToolPen");
                 StrokeRow(5);
                 ExpectKeptAndInked(clear, file.Ink);
             }},
            {"Flood fill clicked on a transparent pixel of a transparency-locked layer",
             [this](const TKeyedFile& file, const std::vector<bool>& clear) {
                 Locked();
                 Form->Colors().SetFirstColor(int32_t(file.Ink));
                 Tool("actToolFill");
                 const int32_t steps = Doc().HistoryCursor;
                 Click(3, 4);
                 EXPECT_EQ(Doc().HistoryCursor, steps);
                 EXPECT_EQ(ClearOf(Shown()), clear);
             }},
            {"Text on a transparency-locked layer",
             [this](const TKeyedFile& file, const std::vector<bool>& clear) {
                 Locked();
                 Form->Colors().SetFirstColor(int32_t(file.Ink));
                 Tool("actToolText");
                 Click(1, 1);
                 TFormFont* dialog = nullptr;
                 for (TFormFont* shown : Form->findChildren<TFormFont*>())
                     if (shown->isVisible()) dialog = shown;
                 ASSERT_NE(dialog, nullptr);
                 auto* fonts = dialog->findChild<QComboBox*>("ComboFont");
                 fonts->setCurrentIndex(fonts->findText(QStringLiteral("DejaVu Sans")));
                 dialog->findChild<QSpinBox*>("EditSize")->setValue(14);
                 QTest::keyClicks(dialog->findChild<QPlainTextEdit*>("Memo"), QStringLiteral("MW"));
                 dialog->findChild<QPushButton*>("BtnOk")->click();
                 ExpectKeptAndInked(clear, file.Ink);
             }},
            {"Paste of the layer over itself turned over",
             [this](const TKeyedFile&, const std::vector<bool>& clear) {
                 // The pasted picture's transparent pixels leave the layer's own showing.
                 RunAction(TActionId::actEditCopy);
                 RunAction(TActionId::actImgFlipH);
                 RunAction(TActionId::actEditPaste);
                 RunAction(TActionId::actEditDeselect);
                 std::vector<bool> both;
                 for (int32_t y = 0; y < KeyedH; ++y)
                     for (int32_t x = 0; x < KeyedW; ++x)
                         both.push_back(clear[size_t(y * KeyedW + x)] &&
                                        clear[size_t(y * KeyedW + KeyedW - 1 - x)]);
                 EXPECT_EQ(ClearOf(Shown()), both);
             }},
            {"Adjust Colors on a transparency-locked layer", AdjustLocked(TActionId::actColBright)},
            {"All Frames Adjust Colors on a transparency-locked layer",
             AdjustLocked(TActionId::actFormatColor)},
            {"Copy (32bpp) of the layer",
             [this](const TKeyedFile&, const std::vector<bool>& clear) {
                 RunAction(TActionId::actEditCopy32);
                 std::vector<uint8_t> data;
                 ASSERT_TRUE(ClipboardGetData(ClipFormatLayer, data));
                 TLayerClipContent copied;
                 ReadLayerClipBlock(data.data(), int64_t(data.size()), copied);
                 ASSERT_EQ(copied.Image->BitCount, 32);
                 std::vector<bool> copiedClear;
                 for (int32_t y = 0; y < KeyedH; ++y)
                     for (int32_t x = 0; x < KeyedW; ++x)
                         copiedClear.push_back(copied.Image->GetPixel(x, y) >> 24 == 0);
                 EXPECT_EQ(copiedClear, clear);
             }},
            {"Fill with the first colour, transparency preserved",
             [this](const TKeyedFile& file, const std::vector<bool>& clear) {
                 Form->Colors().SetFirstColor(int32_t(file.Ink));
                 test::WhenModal<TFormFillSel>([](TFormFillSel& form) {
                     SelectContent(*form.ComboMode, fcColor);
                     form.CheckTrans->setChecked(true);
                     form.accept();
                 });
                 RunAction(TActionId::actEditFill);
                 ExpectKeptAndInked(clear, file.Ink);
             }},
            {"Gradient fill, transparency preserved",
             [this](const TKeyedFile&, const std::vector<bool>& clear) {
                 test::WhenModal<TFormFillSel>([](TFormFillSel& form) {
                     SelectContent(*form.ComboMode, PatternGradient);
                     // From the key's own colour (the GIF's) to green.
                     form.SetColor(1, 0xFF00FF);
                     form.SetColor(2, 0x00FF00);
                     form.TypeButtons[gtTopToBottom]->click();
                     form.CheckTrans->setChecked(true);
                     form.accept();
                 });
                 RunAction(TActionId::actEditFill);
                 EXPECT_EQ(ClearOf(Shown()), clear);
             }},
            {"Stroke of a selection, transparency preserved",
             [this](const TKeyedFile& file, const std::vector<bool>& clear) {
                 Form->Colors().SetFirstColor(int32_t(file.Ink));
                 Stack().Selection->SelectRect(Bounds(1, 2, 12, 8));
                 test::WhenModal<TFormStroke>([](TFormStroke& form) {
                     form.SpinWd->setValue(2);
                     form.RadioCenter->setChecked(true);
                     form.CheckTrans->setChecked(true);
                     form.accept();
                 });
                 RunAction(TActionId::actEditStroke);
                 ExpectKeptAndInked(clear, file.Ink);
             }},
        };
    }
};

TEST_F(FrameKeyCommands, ToolsAndCommandsTakeTheFramesKeyAsTheLayersTransparentPixels) {
    const TKeyedFile files[] = {
        {"24-bit PNG with a tRNS colour", KeyedPng(), ".png", 0x0000FFu},
        {"8-bit GIF with a transparent index", KeyedGif(), ".gif", 4u},
    };
    int32_t opened = 0;
    for (const TKeyedFile& file : files)
        for (const TFrameKeyCase& c : Cases()) {
            SCOPED_TRACE(std::string(c.Name) + " on a " + file.Name);
            Open(file, "keyed" + std::to_string(++opened) + file.Extension);
            if (HasFatalFailure()) return;
            const std::vector<bool> clear = ClearOf(Shown());
            ASSERT_GT(std::count(clear.begin(), clear.end(), true), 20);
            c.Run(file, clear);
        }
}

// Every tool of the Tool menu in every paint mode, a drag across transparent and opaque pixels, on a
// picture keyed by its frame and on the same picture keyed by its layer: a transparent pixel turns opaque
// only where the tool put its colour (never where a painting tool works in the Clear mode; the text is
// placed as a block of its own), an opaque one transparent only in the Clear mode, and Undo gives the
// picture back.
class FrameKeyToolTable : public FrameKeyTools {
protected:
    // The checkable actions of the Tool menu that choose the tool of their number.
    std::vector<const TMainActionDef*> ToolActions() {
        std::vector<const TMainActionDef*> tools;
        for (const TMainActionDef& def : MainActionDefs) {
            if (def.Category != TActionCategory::acTool || !Form->Action(def.Name)->isCheckable()) continue;
            const uint8_t other = def.Tag == dtPen ? dtZoom : dtPen;
            Form->Tools().SetTool(other);
            Form->Action(def.Name)->trigger();
            if (Form->Tools().Tool() == def.Tag && def.Tag != other) tools.push_back(&def);
        }
        return tools;
    }
    // The paint modes of the Tool menu (the next and previous ones are steps through these).
    static std::vector<const TMainActionDef*> PaintModes() {
        std::vector<const TMainActionDef*> modes;
        for (const TMainActionDef& def : MainActionDefs)
            if (def.Category == TActionCategory::acTool && def.Key != nullptr &&
                std::string(def.Key).rfind("PaintMode", 0) == 0 &&
                def.Name != std::string("actToolModeNext") && def.Name != std::string("actToolModePrev"))
                modes.push_back(&def);
        return modes;
    }
    std::vector<uint32_t> Raw() {
        std::vector<uint32_t> raw;
        for (int32_t y = 0; y < KeyedH; ++y)
            for (int32_t x = 0; x < KeyedW; ++x)
                raw.push_back(Bottom().GetSurface()->GetPixel(x, y));
        return raw;
    }
    // A drag from a transparent pixel of the block across opaque ones; vertices put down are ended with a
    // right click, and the text tool's dialog takes two letters.
    void Gesture(const TTool& tool) {
        const QPoint from = At(3, 4), to = At(KeyedW - 1, KeyedH - 2);
        QTest::mousePress(Canvas(), Qt::LeftButton, {}, from);
        for (int32_t step = 1; step <= 12; ++step) {
            const QPoint at = from + (to - from) * step / 12;
            QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(Canvas()->mapToGlobal(at)), Qt::NoButton,
                             Qt::LeftButton, {});
            QApplication::sendEvent(Canvas(), &move);
        }
        QTest::mouseRelease(Canvas(), Qt::LeftButton, {}, to);
        if (tool.TakesVertices() && Window->Tools().Polyline().GetCount() > 0) {
            QTest::mousePress(Canvas(), Qt::RightButton, {}, to);
            QTest::mouseRelease(Canvas(), Qt::RightButton, {}, to);
        }
        for (TFormFont* dialog : Form->findChildren<TFormFont*>())
            if (dialog->isVisible()) {
                QTest::keyClicks(dialog->findChild<QPlainTextEdit*>("Memo"), QStringLiteral("MW"));
                dialog->findChild<QPushButton*>("BtnOk")->click();
            }
        QCoreApplication::processEvents();
        Form->ActionListUpdate();
        Run(TActionId::actEditDeselect);
    }
};

TEST_F(FrameKeyToolTable, EveryToolAndPaintModeKeepsTransparencyAndUndoes) {
    const TKeyedFile files[] = {
        {"24-bit PNG with a tRNS colour", KeyedPng(), ".png", 0x0000FFu},
        {"8-bit GIF with a transparent index", KeyedGif(), ".gif", 4u},
    };
    int32_t opened = 0;
    for (const TKeyedFile& file : files)
        for (const bool byLayer : {false, true}) {
            SCOPED_TRACE(std::string(file.Name) +
                         (byLayer ? ", keyed by its layer" : ", keyed by its frame"));
            Open(file, "tools" + std::to_string(++opened) + file.Extension);
            if (HasFatalFailure()) return;
            if (byLayer) {
                TLayerOwnKey::Set(Bottom(), Doc().GetFrameRaw(0)->TransColor);
                Doc().GetFrameRaw(0)->TransColor = -1;
            }
            const std::vector<const TMainActionDef*> tools = ToolActions();
            // Every tool the program registers is in the menu, and so in this table.
            ASSERT_EQ(tools.size(), size_t(TToolRegistry::Count));
            for (const TMainActionDef* toolAction : tools) {
                // The mover moves the picture, lifted as a floating block, instead of painting it; the
                // command table checks the floating block's transparency.
                if (toolAction->Tag == dtMove) continue;
                const TTool& tool = Tools().Find(uint8_t(toolAction->Tag));
                for (const TMainActionDef* mode : PaintModes()) {
                    SCOPED_TRACE(std::string(toolAction->Name) + " in " + mode->Name);
                    Window->View().SetZoom(400);
                    Doc().Antialias = false;
                    Form->Colors().SetFirstColor(int32_t(file.Ink));
                    Form->Action(toolAction->Name)->trigger();
                    Form->Tools().SetPaintMode(uint8_t(mode->Tag));
                    Form->ActionListUpdate();
                    const std::vector<int32_t> before = Shown();
                    const std::vector<uint32_t> raw = Raw();
                    const int32_t ownKey = TLayerOwnKey::Get(Bottom()),
                                  frameKey = Doc().GetFrameRaw(0)->TransColor;
                    const int32_t steps = Doc().HistoryCursor;
                    Gesture(tool);
                    const std::vector<int32_t> after = Shown();
                    const std::vector<uint32_t> painted = Raw();
                    const bool clearing = mode->Tag == 1;
                    int32_t inked = 0;
                    for (size_t i = 0; i < before.size(); ++i) {
                        inked += painted[i] == file.Ink && raw[i] != file.Ink;
                        if (before[i] < 0 && after[i] >= 0) {
                            EXPECT_TRUE(painted[i] == file.Ink && !(clearing && tool.PaintsLayer()))
                                << "pixel " << i % KeyedW << "," << i / KeyedW << " made opaque";
                        }
                        if (before[i] >= 0 && after[i] < 0) {
                            EXPECT_TRUE(clearing)
                                << "pixel " << i % KeyedW << "," << i / KeyedW << " cleared";
                        }
                    }
                    if (tool.PaintsLayer() && mode->Tag == 0) {
                        EXPECT_GT(inked, 0) << "nothing painted";
                    }
                    for (int32_t undo = 0; Doc().HistoryCursor > steps && undo < 8; ++undo)
                        Run(TActionId::actEditUndo);
                    EXPECT_EQ(Doc().HistoryCursor, steps);
                    EXPECT_EQ(Raw(), raw) << "Undo";
                    EXPECT_EQ(Shown(), before) << "Undo";
                    EXPECT_EQ(TLayerOwnKey::Get(Bottom()), ownKey);
                    EXPECT_EQ(Doc().GetFrameRaw(0)->TransColor, frameKey);
                }
            }
            Form->Tools().SetPaintMode(0);
        }
}

} // namespace
} // namespace vell
