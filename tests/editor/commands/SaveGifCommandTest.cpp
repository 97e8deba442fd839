// A 24-bit image saved as GIF through the File menu: the program's own question box asks first; Yes
// turns the document itself into 8 bits as one step of its history (Undo brings the 24 bits back, Redo
// converts again) and writes it, No changes nothing on screen or on disk. Save, Save As and the close
// question's Save take the same way.
#include "../dialogs/DialogTestSupport.h"
#include "CommandTestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameClipboard.h"
#include "document/FrameList.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"
#include "formats/OpenDispatcher.h"
#include "raster/DIBChannelFormat.h"
#include "raster/DIBSurface.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "tests/support/TestSupport.h"
#include "widgets/MessageBoxQt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMdiArea>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace vell {
namespace {

class SaveGif : public test::EditorWithCommands {
protected:
    void SetUp() override {
        EditorWithCommands::SetUp();
        Dir = test::FreshScratchFolder("save_gif");
        // The conversion's history step keeps the document in the work folder, as the program's start
        // makes one.
        SavedWorkFolder = WorkFolder;
        WorkFolder = Dir + "/work/";
        std::filesystem::create_directories(WorkFolder);
        RegisterFileReaders();
        InstallQtMessageBoxHandler();
        Form->show();
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        UnregisterFileReaders();
        EditorWithCommands::TearDown();
        WorkFolder = SavedWorkFolder;
    }
    bool Run(TActionId id) {
        Form->ActionListUpdate();
        return Form->ExecuteAction(id);
    }
    static void Settle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A 24-bit picture of 24 colours, opened as the user opens it.
    TDocumentWindow* OpenColours() {
        QImage image(6, 4, QImage::Format_RGB32);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                image.setPixel(x, y, qRgb(x * 40 + 10, y * 60 + 20, (x + y) * 25));
        const std::string path = Dir + "/colours.png";
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        Form->OpenImageFile(path);
        EXPECT_EQ(Form->EditWindows().size(), 1u);
        return Form->EditWindows().empty() ? nullptr : Form->EditWindows().back();
    }
    // The save dialog, when it comes, takes the GIF type, picked with the keyboard, and name.
    static void GifInSaveDialog(const std::string& name) {
        test::WhenModal<TSaveVellDialog>([name](TSaveVellDialog& dialog) {
            auto* types = dialog.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
            ASSERT_NE(types, nullptr);
            const int at = types->findText("(*.gif)", Qt::MatchEndsWith);
            ASSERT_GT(at, 0);
            types->setCurrentIndex(at - 1);
            QTest::keyClick(types, Qt::Key_Down);
            ASSERT_EQ(types->currentIndex(), at);
            dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(name));
            static_cast<QDialog*>(dialog.FileDialog())->accept();
        });
    }
    // Every pixel's colour (0xRRGGBB) as the layers of the shown frame make it.
    static std::vector<uint32_t> Colours(TFastLayerList& stack) {
        stack.Refresh();
        TDIBSurface& s = *stack.Composite->Surface;
        std::vector<uint32_t> all;
        for (int32_t y = 0; y < s.Height; ++y)
            for (int32_t x = 0; x < s.Width; ++x) {
                const uint32_t p = s.GetPixel(x, y);
                if (s.BitCount > 8) {
                    all.push_back(p & 0xFFFFFF);
                    continue;
                }
                const TRGBQuad q = s.ImageColorTable()[p];
                all.push_back((uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue);
            }
        return all;
    }
    static std::vector<uint32_t> FileColours(const std::string& path) {
        TFormEdit read(nullptr);
        EXPECT_TRUE(read.LoadFromFile(path));
        EXPECT_EQ(read.Document()->GetBpp(), 8);
        return Colours(*read.CurrentLayers());
    }
    static std::string Question() { return LangManager->GetText("Message", "SaveGifSubBpp"); }

    std::string Dir;
    std::string SavedWorkFolder;
};

TEST_F(SaveGif, YesConvertsTheDocumentInOneStepThatUndoAndRedoTakeBackAndForth) {
    TDocumentWindow* window = OpenColours();
    ASSERT_NE(window, nullptr);
    TFrameList& doc = *window->Document();
    ASSERT_EQ(doc.GetBpp(), 24);
    const std::vector<uint32_t> colours = Colours(*window->CurrentLayers());
    const int32_t steps = doc.UndoCount();
    const std::string gif = Dir + "/colours.gif";

    // Save As: the document is converted and saved; the file is its picture, colour for colour.
    {
        GifInSaveDialog(gif);
        test::BoxAnswers yes(QMessageBox::Yes);
        ASSERT_TRUE(Run(TActionId::actFileSaveAs));
        Settle();
        EXPECT_EQ(yes.Texts, std::vector<std::string>{Question()});
    }
    EXPECT_EQ(doc.GetBpp(), 8);
    EXPECT_EQ(doc.UndoCount(), steps + 1);
    EXPECT_FALSE(doc.NeedsSaving());
    EXPECT_EQ(Colours(*window->CurrentLayers()), colours);
    EXPECT_EQ(FileColours(gif), colours);
    const QString caption = window->Widget()->windowTitle();
    EXPECT_NE(caption.indexOf("6x4x8"), -1) << caption.toStdString();

    // Undo brings the 24 bits back and the document differs from its file again; Redo converts again
    // to what the file holds.
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    EXPECT_EQ(doc.GetBpp(), 24);
    EXPECT_EQ(Colours(*window->CurrentLayers()), colours);
    EXPECT_TRUE(doc.Modified);
    ASSERT_TRUE(Run(TActionId::actEditRedo));
    EXPECT_EQ(doc.GetBpp(), 8);
    EXPECT_FALSE(doc.Modified);

    // Save, after another Undo, asks again and converts again, without the save dialog.
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    {
        test::BoxAnswers yes(QMessageBox::Yes);
        ASSERT_TRUE(Run(TActionId::actFileSave));
        Settle();
        EXPECT_EQ(yes.Texts, std::vector<std::string>{Question()});
    }
    EXPECT_EQ(doc.GetBpp(), 8);
    EXPECT_EQ(doc.UndoCount(), steps + 1);
    EXPECT_FALSE(doc.NeedsSaving());

    // Yes to the close question and to the GIF question: converted, saved, and the window closes.
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    std::filesystem::remove(gif);
    {
        test::BoxAnswers yes(QMessageBox::Yes);
        ASSERT_TRUE(Run(TActionId::actFileClose));
        Settle();
        ASSERT_EQ(yes.Texts.size(), 2u);
        EXPECT_EQ(yes.Texts[1], Question());
    }
    EXPECT_TRUE(Form->EditWindows().empty());
    EXPECT_EQ(FileColours(gif), colours);
}

TEST_F(SaveGif, NoLeavesTheDocumentAndTheDiskAsTheyWere) {
    TDocumentWindow* window = OpenColours();
    ASSERT_NE(window, nullptr);
    TFrameList& doc = *window->Document();
    const std::vector<uint32_t> colours = Colours(*window->CurrentLayers());
    // A GIF of it exists, and the document is at 24 bits again and changed.
    const std::string gif = Dir + "/colours.gif";
    GifInSaveDialog(gif);
    {
        test::BoxAnswers yes(QMessageBox::Yes);
        ASSERT_TRUE(Run(TActionId::actFileSaveAs));
        Settle();
    }
    ASSERT_TRUE(Run(TActionId::actEditUndo));
    ASSERT_EQ(doc.GetBpp(), 24);
    const std::string bytes = test::ReadFileBytes(gif);
    const int32_t steps = doc.UndoCount(), cursor = doc.HistoryCursor;

    struct Case {
        const char* What;
        TActionId Command;
        std::vector<QMessageBox::StandardButton> Answers;
    };
    const std::vector<Case> cases = {
        {"Save", TActionId::actFileSave, {QMessageBox::No}},
        {"Save, the question closed", TActionId::actFileSave, {QMessageBox::Cancel}},
        {"Save As", TActionId::actFileSaveAs, {QMessageBox::No}},
        {"the close question's Save", TActionId::actFileClose, {QMessageBox::Yes, QMessageBox::No}},
    };
    const std::string other = Dir + "/other.gif";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.Command == TActionId::actFileSaveAs) GifInSaveDialog(other);
        test::BoxAnswers answers(c.Answers);
        ASSERT_TRUE(Run(c.Command));
        Settle();
        ASSERT_FALSE(answers.Texts.empty());
        EXPECT_EQ(answers.Texts.back(), Question());
        ASSERT_EQ(Form->EditWindows().size(), 1u);
        EXPECT_EQ(doc.GetBpp(), 24);
        EXPECT_EQ(doc.UndoCount(), steps);
        EXPECT_EQ(doc.HistoryCursor, cursor);
        EXPECT_TRUE(doc.Modified);
        EXPECT_EQ(Colours(*window->CurrentLayers()), colours);
        EXPECT_EQ(test::ReadFileBytes(gif), bytes);
        EXPECT_FALSE(std::filesystem::exists(other));
        EXPECT_EQ(window->File().FileName(), gif);
    }
}

// The frame as the window shows it, its composite: each pixel's colour with 0xFF000000 set, 0 where the
// frame's transparent colour stands.
std::vector<uint32_t> Shown(TFrame& frame) {
    frame.Layers->Refresh();
    TDIBSurface& s = *frame.Layers->Composite->Surface;
    std::vector<uint32_t> shown;
    for (int32_t y = 0; y < s.Height; ++y)
        for (int32_t x = 0; x < s.Width; ++x) {
            uint8_t r = 0, g = 0, b = 0;
            s.PixelToRGB(s.GetPixel(x, y), r, g, b);
            const bool clear = int64_t(s.GetPixel(x, y)) == frame.TransColor;
            shown.push_back(clear ? 0u : 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
        }
    return shown;
}

// An animation of 16 colours, one palette for all frames, whose palette was loaded without matching the
// pixels: entry 5 turned pink (a colour the standard 16 lack), entry 6 took the colour the standard table
// has at 9, and its transparent entry 15 the same colour as 6. Each frame: 4 columns of 5 (32 pixels),
// 4 of 6, 4 of the transparent 15, the rest 0.
TDocumentWindow* LoadedPaletteAnimation(TFormMain& main) {
    TDocumentWindow* window = main.NewEditWindow();
    window->NewImage(16, 8, 4);
    TFrameList& doc = *window->Document();
    doc.AddFrame(true);
    TColorTable table = doc.GetFrameRaw(0)->Layers->Composite->Surface->ColorTable;
    table[5] = MakeRGBQuad(0xFF, 0x80, 0xC0);
    table[6] = table[9];
    table[15] = table[9];
    for (int32_t f = 0; f < doc.Count(); ++f) {
        TFrame& frame = *doc.GetFrameRaw(f);
        frame.Layers->Composite->Surface->ColorTable = table;
        frame.Layers->Composite->Surface->UpdatePalette();
        frame.Layers->SpreadPalette();
        TDIBSurface& s = *frame.Layers->GetRealLayer(0)->GetSurface();
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x)
                s.SetPixel(x, y, x < 4 ? 5u : x < 8 ? 6u : x < 12 ? 15u : 0u);
        frame.TransColor = 15;
        frame.Layers->Invalidate();
    }
    return window;
}

// Frames pasted into a new 16-colour image of one palette (to the right, to the left of frame 0, and
// merged past its last frame) from that animation take the image's palette: the colours it lacks go into
// entries no frame of the image uses, so that every pixel keeps its colour; where the image's frame uses
// every entry, the pink body takes the nearest colour the palette has and the paste says so. The
// transparent pixels stay transparent, the image's own frame shows what it showed. Saved as GIF (plain and
// optimised), every frame read back shows what the window showed.
TEST_F(SaveGif, FramesPastedIntoAnImageOfOnePaletteAreSavedInTheColoursTheyShow) {
    TDocumentWindow* source = LoadedPaletteAnimation(*Form);
    const std::vector<uint32_t> copied = Shown(*source->Document()->GetFrameRaw(0));
    const struct {
        TActionId Paste;
        std::vector<int32_t> Copied;
        int32_t Pasted, Own;
    } cases[] = {
        {TActionId::actFramePasteR, {0}, 1, 0},
        {TActionId::actFramePasteL, {0}, 0, 1},
        {TActionId::actFrameMerge, {0, 1}, 1, -1},
    };
    int32_t n = 0;
    for (const auto& c : cases)
        for (const bool full : {false, true})
            for (const bool optimized : {false, true}) {
                SCOPED_TRACE(testing::Message() << Form->Action(c.Paste)->text().toStdString() << ", full "
                                                << full << ", optimized " << optimized);
                Form->MdiArea()->setActiveSubWindow(source->SubWindow());
                Form->ActionListUpdate();
                ASSERT_EQ(Form->ActiveImageWindow(), source);
                source->SetSelectedFrames(c.Copied);
                ASSERT_TRUE(Run(TActionId::actFrameCopy));
                // File > New: 16 colours, one palette for all frames; drawn with every entry when full.
                TDocumentWindow* window = Form->NewEditWindow();
                window->NewImage(16, 8, 4);
                TFrameList& doc = *window->Document();
                ASSERT_TRUE(doc.SyncPal);
                if (full) {
                    TDIBSurface& s = *doc.GetFrameRaw(0)->Layers->GetRealLayer(0)->GetSurface();
                    for (int32_t x = 0; x < 16; ++x)
                        s.SetPixel(x, 0, uint32_t(x));
                    doc.GetFrameRaw(0)->Layers->Invalidate();
                }
                const std::vector<uint32_t> own = Shown(*doc.GetFrameRaw(0));
                ASSERT_EQ(Form->ActiveImageWindow(), window);
                test::RecordingMessages messages;
                ASSERT_TRUE(Run(c.Paste));
                ASSERT_EQ(doc.Count(), 2);
                if (full) {
                    ASSERT_EQ(messages.Messages.size(), 1u);
                    EXPECT_EQ(messages.Messages[0].Text, PastedFramesFittedNote(32));
                } else {
                    EXPECT_TRUE(messages.Messages.empty());
                }

                // Only the pink pixels changed colour, and only where the palette had no room; the image's
                // own frame is as it was; the frames share one palette.
                const std::vector<uint32_t> pasted = Shown(*doc.GetFrameRaw(c.Pasted));
                ASSERT_EQ(pasted.size(), copied.size());
                for (size_t i = 0; i < pasted.size(); ++i)
                    ASSERT_EQ(pasted[i] == copied[i], !full || i % 16 >= 4) << "pixel " << i;
                if (c.Own >= 0) {
                    EXPECT_EQ(Shown(*doc.GetFrameRaw(c.Own)), own);
                }
                for (int32_t f = 1; f < doc.Count(); ++f)
                    EXPECT_EQ(std::memcmp(doc.GetFrameRaw(f)->Layers->Composite->Surface->ColorTable.data(),
                                          doc.GetFrameRaw(0)->Layers->Composite->Surface->ColorTable.data(),
                                          16 * sizeof(TRGBQuad)),
                              0);

                AppSettings.GifOptimized = optimized;
                const std::string gif = Dir + "/pasted" + std::to_string(n++) + ".gif";
                GifInSaveDialog(gif);
                ASSERT_TRUE(Run(TActionId::actFileSaveAs));
                Settle();
                TFormEdit read(nullptr);
                ASSERT_TRUE(read.LoadFromFile(gif));
                ASSERT_EQ(read.Document()->Count(), doc.Count());
                for (int32_t f = 0; f < doc.Count(); ++f)
                    EXPECT_EQ(Shown(*read.Document()->GetFrameRaw(f)), Shown(*doc.GetFrameRaw(f)))
                        << "frame " << f;
            }
}

// Two frames of 200 colours each, 400 together: one table for the document would recolour them, while the
// file holds each frame in a table of its own. Saved as GIF, nothing is asked, the document stays as it is,
// and the file shows every colour of every frame.
TEST_F(SaveGif, FramesThatEachFitATableAreSavedWithoutAskingOrConverting) {
    QImage image(16, 16, QImage::Format_RGB32);
    for (int i = 0; i < 256; ++i) image.setPixel(i % 16, i / 16, qRgb((i % 200) * 1 + 20, 5, 7));
    const std::string png = Dir + "/frames.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    Form->OpenImageFile(png);
    ASSERT_EQ(Form->EditWindows().size(), 1u);
    TDocumentWindow* window = Form->EditWindows().back();
    TFrameList& doc = *window->Document();
    ASSERT_EQ(doc.GetBpp(), 24);
    TFrame* second = doc.AddFrame(true);
    ASSERT_NE(second, nullptr);
    TDIBSurface& s = *second->Layers->GetLayer(0)->GetSurface();
    for (int i = 0; i < 256; ++i) s.SetPixel(i % 16, i / 16, 0x000A0000u | uint32_t(i % 200 + 30) << 8 | 9u);
    second->Layers->Invalidate();
    std::vector<std::vector<uint32_t>> shown;
    for (int32_t f = 0; f < doc.Count(); ++f) shown.push_back(Colours(*doc.GetFrameRaw(f)->Layers));

    const std::string gif = Dir + "/frames.gif";
    GifInSaveDialog(gif);
    {
        test::BoxAnswers no(QMessageBox::No);
        ASSERT_TRUE(Run(TActionId::actFileSaveAs));
        Settle();
        EXPECT_EQ(no.Texts, std::vector<std::string>{});
    }
    EXPECT_EQ(doc.GetBpp(), 24);
    EXPECT_FALSE(doc.NeedsSaving());
    TFormEdit read(nullptr);
    ASSERT_TRUE(read.LoadFromFile(gif));
    ASSERT_EQ(read.Document()->Count(), 2);
    for (int32_t f = 0; f < 2; ++f)
        EXPECT_EQ(Colours(*read.Document()->GetFrameRaw(f)->Layers), shown[size_t(f)]) << "frame " << f;
}

} // namespace
} // namespace vell
