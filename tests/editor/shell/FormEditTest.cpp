/*
 * Drives image windows through real files, simulated input and grabbed pixels, and checks what
 * reaches the disk, the title bars, the message boxes and the screen. The first group opens
 * windows through a main form and covers loading, saving, backups, autosave, closing and
 * switching. The second group creates a window without a main form and checks layout, zoom,
 * scrolling, coordinate mapping, grid and snapping. Both paint a pattern whose colour encodes the
 * pixel's position, so a shifted, flipped or badly scaled image shows up as a wrong colour. Zoom
 * list, settings, language and untitled counter are shared by the whole process, so a test must
 * not rely on what an earlier one left in them.
 */
#include "editor/shell/FormEdit.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/ToolDriver.h"

#include "../../document/FrameTestSupport.h"
#include "../EditorTestSupport.h"
#include "TestSupport.h"
#include "document/AnimePlay.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"
#include "editor/shell/FormMain.h"
#include "formats/GifDocument.h"
#include "formats/NativeFormat.h"
#include "formats/OpenDispatcher.h"
#include "services/Backups.h"
#include "services/Settings.h"
#include "services/SettingsStore.h"

#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace vell {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder and a freshly started editor, with message boxes going to a
// recorder instead of the screen. A test sets the recorder's Answer before the action that asks,
// then looks at the texts, icons and buttons collected.
class FormEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = test::FreshScratchFolder("formedit");
        test::StartFreshEditor(Dir + "/backup");
        // Must come before a test opens a file, since the loaders are found through this
        // registration.
        RegisterFileReaders();
        // The counter is static. Starting it at 1 is what lets tests expect the exact names Image1
        // and Image2, whatever ran before.
        TDocumentFile::SetUntitledCounter(1);
        TDocumentFile::SetCloseCancelled(false);
    }
    // The language manager is global and one test loads Japanese into it, so it is dropped here
    // rather than handed on to the next test.
    void TearDown() override { LangManager.reset(); }
    std::string File(const std::string& name) const { return Dir + "/" + name; }

    // A 24-bit image whose pixel (x, y) is (x * 16, y * 16, 0x80) as red, green, blue.
    static void PaintPattern(TFormEdit& window) {
        TFastLayerList* stack = window.CurrentLayers();
        TDIBSurface* surface = stack->GetLayer(0)->GetSurface();
        for (int32_t y = 0; y < surface->Height; ++y)
            for (int32_t x = 0; x < surface->Width; ++x)
                surface->SetPixel(x, y, PatternValue(x, y));
        // The loop writes straight into the layer's surface, past the stack, so the stack has to
        // be refreshed explicitly.
        stack->Refresh();
    }
    // Pixel (3, 7) gives red 48, green 112 and blue 128, that is 0x307080. The mask makes the
    // pattern repeat every 16 pixels: x = 17 looks like x = 1, so in larger images a matching
    // colour proves a position only modulo 16.
    static uint32_t PatternValue(int32_t x, int32_t y) {
        return (uint32_t(x * 16 & 0xFF) << 16) | (uint32_t(y * 16 & 0xFF) << 8) | 0x80u;
    }
    // Grabs the canvas widget alone, so the point counts from the canvas's top left corner and not
    // from the window's.
    static QRgb ScreenPixel(TFormEdit& window, QPoint p) {
        return window.View().Canvas()->grab().toImage().pixel(p);
    }
    // The same colour as PatternValue in the form a grabbed image returns: qRgb sets the alpha
    // byte to 255, while PatternValue leaves the top byte 0. The two must not be compared with
    // each other.
    static QRgb PatternRgb(int32_t x, int32_t y) { return qRgb(x * 16 & 0xFF, y * 16 & 0xFF, 0x80); }

    std::string Dir;
    test::RecordingMessages Messages;
};

// ---- opening, saving and closing through the main window ----------------------------------------

TEST_F(FormEditTest, SavedImagesReopenIdenticallyInTheirOwnCaptionedWindows) {
    TFormMain form;
    form.show();
    TFormEdit* made = TFormEdit::Of(form.NewEditWindow());
    made->NewImage(12, 9, 24);
    EXPECT_EQ(made->windowTitle().toStdString(), "Image1 12x9x24");
    PaintPattern(*made);
    // Set by hand so that the first save has something to clear.
    made->Document()->Modified = true;
    for (const char* ext : {"png", "vel"}) {
        SCOPED_TRACE(ext);
        const std::string name = File(std::string("picture.") + ext);
        ASSERT_TRUE(made->File().SaveToFile(name, ext, false));
        EXPECT_FALSE(made->Document()->Modified);
        EXPECT_EQ(made->File().FileName(), name);
        EXPECT_TRUE(fs::exists(name));

        ASSERT_TRUE(form.OpenImageFile(name));
        TFormEdit* opened = TFormEdit::Of(form.ActiveImageWindow());
        ASSERT_NE(opened, made);
        EXPECT_EQ(opened->windowTitle().toStdString(), std::string("picture.") + ext + " 12x9x24");
        EXPECT_EQ(opened->SubWindow()->windowTitle(), opened->windowTitle());
        // The file went through a writer and a reader, and the comparison below is of the full
        // 32-bit value, so the unused top byte must come back as 0 too.
        TDIBSurface* surface = opened->CurrentLayers()->GetLayer(0)->GetSurface();
        ASSERT_EQ(surface->Width, 12);
        for (int32_t y = 0; y < 9; ++y)
            for (int32_t x = 0; x < 12; ++x)
                ASSERT_EQ(surface->GetPixel(x, y), PatternValue(x, y)) << x << "," << y;
        // The list is newest first, so each opened file has to be at the front.
        EXPECT_EQ(form.RecentFiles().Items().front(), name);
    }
    EXPECT_TRUE(Messages.Messages.empty());
    // A type nothing writes is refused before anything is touched.
    made->Document()->Modified = true;
    EXPECT_THROW(made->File().SaveToFile(File("picture.xyz"), "xyz", false), EUnknownFormat);
    EXPECT_FALSE(fs::exists(File("picture.xyz")));
    EXPECT_TRUE(made->Document()->Modified);
}

TEST_F(FormEditTest, NewWindowsCascadeInsideTheArea) {
    TFormMain form;
    form.resize(1000, 700);
    form.show();
    QMdiArea* area = form.findChild<QMdiArea*>();
    ASSERT_NE(area, nullptr);
    // Subwindows are children of the area's viewport, so their geometry and this rectangle use the
    // same coordinates.
    const QRect inside = area->viewport()->rect();
    std::vector<QPoint> places;
    for (int i = 0; i < 12; ++i) {
        TFormEdit* window = TFormEdit::Of(form.NewEditWindow());
        window->NewImage(8, 8, 24);
        const QRect frame = window->SubWindow()->geometry();
        // Every window must lie inside the area, but the even steps are checked only for the first
        // three. The cascade may therefore start over once it runs out of room.
        EXPECT_TRUE(inside.contains(frame)) << i;
        places.push_back(frame.topLeft());
    }
    EXPECT_EQ(places[0], QPoint(0, 0));
    EXPECT_GT(places[1].x(), 0);
    EXPECT_EQ(places[1].x(), places[1].y());
    // The third window lies twice as far from the corner as the second, so the step is constant
    // and, by the check before, diagonal.
    EXPECT_EQ(places[2], places[1] * 2);
}

TEST_F(FormEditTest, BrokenFilesSayWhyAndTheOthersStillOpen) {
    TFormMain form;
    form.show();
    TFormEdit* made = TFormEdit::Of(form.NewEditWindow());
    made->NewImage(4, 4, 24);
    ASSERT_TRUE(made->File().SaveToFile(File("good.png"), "png", false));
    // Only the eight signature bytes: enough to be taken for a PNG, with no image behind them.
    std::ofstream(File("cut.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n";
    std::ofstream(File("empty.bmp"), std::ios::binary) << "";
    const size_t before = form.EditWindows().size();
    // While the box is up the panels must not point at the frames the failed load freed (a repaint
    // in the box's event loop would read them).
    int32_t cellsWhileAsking = 0;
    // Replaces the recorder's handler but still fills its list, so the count of boxes below holds.
    // The cells are added up rather than stored: one box with one frame in the panel gives 1,
    // while a second box or a stale panel would change the sum.
    MessageBoxHandler = [&](const std::string& text, const std::string& caption, TMessageIcon icon,
                            TMessageButtons buttons) {
        Messages.Messages.push_back({text, caption, icon, buttons});
        cellsWhileAsking += form.FrameListBox()->GetCount();
        return int32_t(mrOk);
    };
    // The good file stands between broken ones, so failures both before and after it have to leave
    // its window and panels alone.
    form.OpenCommandLineFiles({File("cut.png"), File("good.png"), File("empty.bmp"), File("missing.png")});
    // The one box comes once all are tried: the panels show the picture that opened.
    EXPECT_EQ(cellsWhileAsking, 1);
    // Objects released with deleteLater wait for an event loop, and the test runs none here.
    // Flushing these events keeps a window that is only waiting for its deletion out of the count.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.EditWindows().size(), before + 1);
    ASSERT_EQ(Messages.Messages.size(), 1u);
    const test::TRecordedMessage& m = Messages.Messages[0];
    EXPECT_EQ(m.Caption, "Vellumar");
    EXPECT_EQ(m.Icon, miWarning);
    // Searching backwards from position 0 can match only at position 0, so rfind with 0 is a test
    // for a prefix. The other message checks use it the same way.
    EXPECT_EQ(m.Text.rfind("3 files cannot be read:", 0), 0u) << m.Text;
    // Each file, then why; the empty one in our words.
    for (const char* name : {"cut.png", "empty.bmp", "missing.png"})
        EXPECT_NE(m.Text.find("\r\n" + File(name) + ": "), std::string::npos) << m.Text;
    EXPECT_NE(m.Text.find(File("empty.bmp") + ": The file is empty."), std::string::npos) << m.Text;
    // good.png was saved and then opened but is listed once, and the three files that failed are
    // not listed.
    EXPECT_EQ(form.RecentFiles().Items(), (std::vector<std::string>{File("good.png")}));
}

// A file whose name says bitmap but whose bytes are not one: why, in the interface language.
TEST_F(FormEditTest, AFileThatIsNoBitmapSaysSoInTheInterfaceLanguage) {
    TFormMain form;
    form.show();
    TFormEdit* made = TFormEdit::Of(form.NewEditWindow());
    made->NewImage(4, 4, 24);
    // The second argument picks the format, not the name, so TGA data ends up under a .bmp name.
    ASSERT_TRUE(made->File().SaveToFile(File("targa.bmp"), "tga", false));
    const std::pair<int32_t, const char*> languages[] = {{LangEnglish, "The file is not a valid bitmap"},
                                                         {LangJapanese, "不正な DIB です"}};
    for (const auto& [language, why] : languages) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(LangManager->LoadLanguage(language));
        Messages.Messages.clear();
        form.OpenCommandLineFiles({File("targa.bmp")});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(Messages.Messages.size(), 1u);
        // Our sentence naming the file first, in the language; the reader's reason after it.
        std::string first = LangString("Message", "CannotReadFile");
        // Fills the placeholder of the language's own sentence by hand, so the test does not
        // depend on its wording, only on it containing %s.
        first.replace(first.find("%s"), 2, File("targa.bmp"));
        EXPECT_EQ(Messages.Messages[0].Text.rfind(first + "\r\n" + why, 0), 0u) << Messages.Messages[0].Text;
    }
}

TEST_F(FormEditTest, DamagedFilesOpenWhatWasReadAndSayWhatWasLost) {
    auto doc = test::MakeDocument(4, 12, 8, 24);
    // Gives each frame a colour of its own: 0x203040, 0x406080, 0x6090C0 and 0x80C100. The last
    // one carries from blue into green, which does no harm as the colours only need to differ.
    for (int32_t i = 0; i < 4; ++i)
        test::FillFrame(*doc->GetFrameRaw(i), 0x203040u * uint32_t(i + 1));
    SaveNativeToFile(*doc, File("whole.vel"), 0, 6, 0);
    SaveToGif(*doc, File("whole.gif"), false, false, true, 0, "");
    const std::string vel = test::ReadFileBytes(File("whole.vel"));
    // A GIF image descriptor starts with a comma followed by left and top, two bytes each. The
    // search below therefore looks for the last frame placed at the origin: a comma and four
    // zeros, with the length given because the string holds NULs. Keeping 4 bytes from there
    // leaves the comma and three of the position bytes, so frame 4 is lost and three remain.
    const std::string gif = test::ReadFileBytes(File("whole.gif"));
    // Five bytes off the end damage only the last frame, so the reader can still deliver three of
    // the four.
    test::WriteFileBytes(File("cut.vel"), vel.substr(0, vel.size() - 5));
    // Cut before the last frame's descriptor ends.
    test::WriteFileBytes(File("cut.gif"), gif.substr(0, gif.rfind(std::string(",\0\0\0\0", 5)) + 4));
    // A GIF ends in a one-byte trailer, so without its last byte it still holds all four frames
    // complete.
    test::WriteFileBytes(File("untrailed.gif"), gif.substr(0, gif.size() - 1));
    // An RLE TGA of another program (13 x 5) one byte short.
    const std::string tga = test::ReadFileBytes(VELL_SOURCE_DIR "/tests/raster/fixtures/tga_rgb24_rle.tga");
    test::WriteFileBytes(File("cut.tga"), tga.substr(0, tga.size() - 1));
    TFormMain form;
    form.show();
    // Frames is how many frames must still open, and Loss is how the explanation after the file
    // name must begin.
    const struct Case {
        const char* Name;
        int32_t Frames;
        const char* Loss;
    } cases[] = {
        {"cut.vel", 3, "frame 4 of 4 could not be read"},
        {"cut.gif", 3, "the file is cut or damaged in or after frame 3; the rest could not be read"},
        {"cut.tga", 1, "row 5 of 5 could not be read"},
    };
    // The whole files open silently, also a GIF that lacks nothing but its trailer.
    for (const char* name : {"whole.vel", "whole.gif", "untrailed.gif"}) {
        Messages.Messages.clear();
        ASSERT_TRUE(form.OpenImageFile(File(name)));
        EXPECT_TRUE(Messages.Messages.empty()) << name;
        // New windows are appended, so back() is the one just opened.
        EXPECT_EQ(TFormEdit::Of(form.EditWindows().back())->Document()->Count(), 4) << name;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.Messages.clear();
        // A damaged file still counts as opened: the call returns true and the loss comes as a
        // warning, unlike files of which nothing can be read.
        ASSERT_TRUE(form.OpenImageFile(File(c.Name)));
        TFormEdit* window = TFormEdit::Of(form.EditWindows().back());
        EXPECT_EQ(window->Document()->Count(), c.Frames);
        EXPECT_GT(window->CurrentLayers()->GetWidth(), 0);
        ASSERT_EQ(Messages.Messages.size(), 1u);
        const test::TRecordedMessage& m = Messages.Messages[0];
        EXPECT_EQ(m.Caption, "Vellumar");
        EXPECT_EQ(m.Icon, miWarning);
        // The file, then what was lost.
        EXPECT_EQ(m.Text.rfind(File(c.Name) + " could not be read whole: " + c.Loss, 0), 0u) << m.Text;
    }
}

// Windows close from the newest to the oldest, so with the first and second modified the third
// closes silently, the second asks and the first is not reached unless the second agrees to close.
TEST_F(FormEditTest, CloseAllGoesNewestFirstStopsAtCancelAndNoClosesWithoutSaving) {
    TFormMain form;
    form.show();
    TFormEdit* first = TFormEdit::Of(form.NewEditWindow());
    first->NewImage(4, 4, 8);
    TFormEdit* second = TFormEdit::Of(form.NewEditWindow());
    second->NewImage(4, 4, 8);
    TFormEdit* third = TFormEdit::Of(form.NewEditWindow());
    third->NewImage(4, 4, 8);
    EXPECT_EQ(second->windowTitle().toStdString(), "Image2 4x4x8");
    first->Document()->Modified = true;
    second->Document()->Modified = true;

    // The newest goes without a question; the second asks, and its Cancel keeps it and the first.
    Messages.Answer = mrCancel;
    EXPECT_FALSE(form.CloseAllEditWindows());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.EditWindows(), (std::vector<TDocumentWindow*>{first, second}));
    // One question in total: the run ended at the second window, so the first was not asked about.
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(Messages.Messages[0].Buttons, mbYesNoCancel);
    EXPECT_EQ(Messages.Messages[0].Caption, "Vellumar");
    EXPECT_EQ(Messages.Messages[0].Text.rfind("Image2\r\n", 0), 0u);
    // The cancel mark is static. It has to be cleared when the run ends, or it would still be
    // standing when the next close begins.
    EXPECT_FALSE(TDocumentFile::CloseCancelled());

    Messages.Answer = mrNo;
    // Both remaining windows are still modified, and No lets each go without being saved.
    EXPECT_TRUE(form.CloseAllEditWindows());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.EditWindows().empty());
    EXPECT_EQ(form.ActiveImageWindow(), nullptr);
}

TEST_F(FormEditTest, YesSavesAFailedSaveKeepsTheWindowAndALossyOneWarnsAndCloses) {
    TFormMain form;
    form.show();
    TFormEdit* window = TFormEdit::Of(form.NewEditWindow());
    window->NewImage(5, 5, 24);
    window->Document()->Modified = true;
    // This answers every box of the test, the error and the warning as well as the question.
    Messages.Answer = mrYes;

    // A save that fails is shown and the window stays.
    form.SetAskSaveName([&](TDocumentWindow*, std::string& name, std::string& ext, bool) {
        name = Dir + "/no/such/folder/x.png";
        ext = "png";
        return true;
    });
    // close() returns false when the window refuses to go. The refusal matters because the
    // modified document exists nowhere else.
    EXPECT_FALSE(window->SubWindow()->close());
    EXPECT_EQ(Messages.Messages.back().Icon, miError);
    EXPECT_TRUE(window->Document()->Modified);

    // Two frames saved as PNG, the type the user chose: a warning that the file keeps one frame, and
    // the window closes.
    window->Document()->AddFrame(true);
    form.SetAskSaveName([&](TDocumentWindow*, std::string& name, std::string& ext, bool) {
        name = File("two.png");
        ext = "png";
        return true;
    });
    Messages.Messages.clear();
    EXPECT_TRUE(window->SubWindow()->close());
    EXPECT_TRUE(fs::exists(File("two.png")));
    // The question comes first and the warning second.
    ASSERT_EQ(Messages.Messages.size(), 2u);
    EXPECT_EQ(Messages.Messages[1].Icon, miWarning);

    // The native format keeps everything: saved, closed.
    window = TFormEdit::Of(form.NewEditWindow());
    window->NewImage(5, 5, 24);
    window->Document()->AddFrame(true);
    window->Document()->Modified = true;
    form.SetAskSaveName([&](TDocumentWindow*, std::string& name, std::string& ext, bool) {
        name = File("two.vel");
        ext = "vel";
        return true;
    });
    Messages.Messages.clear();
    EXPECT_TRUE(window->SubWindow()->close());
    EXPECT_TRUE(fs::exists(File("two.vel")));
    // Only the question this time, since no frame was lost and nothing needs a warning.
    EXPECT_EQ(Messages.Messages.size(), 1u);
}

TEST_F(FormEditTest, SavingOverAFileKeepsNumberedBackups) {
    AppSettings.BackupGenerations = 2;
    AppSettings.BackupFolder = Dir + "/backup";
    TFormMain form;
    TFormEdit* window = TFormEdit::Of(form.NewEditWindow());
    window->NewImage(3, 3, 24);
    const std::string name = File("walk.vel");
    // Three versions (a frame more each time): content saved again unchanged is not backed up twice.
    for (int i = 0; i < 3; ++i) {
        // The first save finds no file to back up. The second sets aside the version with one
        // frame and the third the version with two, so exactly two backups exist.
        if (i > 0) window->Document()->AddFrame(true);
        ASSERT_TRUE(window->File().SaveToFile(name, "vel", false));
    }
    EXPECT_TRUE(fs::exists(BackupFileName(name, AppSettings.BackupFolder, 1)));
    EXPECT_TRUE(fs::exists(BackupFileName(name, AppSettings.BackupFolder, 2)));
    EXPECT_FALSE(fs::exists(BackupFileName(name, AppSettings.BackupFolder, 3)));
    // No temporary file is left beside the target.
    int files = 0;
    // The iterator does not descend, so files in the backup folder are not counted and walk.vel
    // has to be the only regular file here.
    for (const auto& entry : fs::directory_iterator(Dir))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(FormEditTest, AutoSaveNeverTouchesTheSourceAndReportsEveryFailure) {
    TFormMain form;
    TFormEdit* window = TFormEdit::Of(form.NewEditWindow());
    window->NewImage(3, 3, 24);
    ASSERT_TRUE(window->File().SaveToFile(File("a.vel"), "vel", false));
    // Compared after the autosave to show that the source file was not written again.
    const auto sourceTime = fs::last_write_time(File("a.vel"));
    AppSettings.AutoSaveUntil = 1;
    AppSettings.AutoSaveFolder = Dir;
    // Stands in for a real action. The count is moved on before every AutoSave call in this test,
    // so that each call has a new change to save.
    window->Document()->ChangeCount = 1;
    window->File().AutoSave(false);
    // The copies in the folder beside the source.
    const auto copies = [&] {
        // Lists everything in the folder except the source, so a leftover temporary file would
        // also raise the count and fail the test.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.path().filename() != "a.vel") names.push_back(entry.path().string());
        return names;
    };
    ASSERT_EQ(copies().size(), 1u);
    EXPECT_EQ(fs::last_write_time(File("a.vel")), sourceTime);

    // Another window of a document with the same name gets a copy of its own.
    TFormEdit* other = TFormEdit::Of(form.NewEditWindow());
    other->NewImage(3, 3, 24);
    // Only gives the document a name; the folder sub is not created. Both documents are now called
    // a.vel, and a copy named after the file name alone would overwrite the first window's copy.
    other->File().SetFileName(Dir + "/sub/a.vel");
    other->Document()->ChangeCount = 1;
    other->File().AutoSave(false);
    EXPECT_EQ(copies().size(), 2u);

    // A folder that cannot be made: one box, and the status line says it each time a copy is skipped.
    std::ofstream(File("blocker")) << "x";
    // A plain file stands where the folder's parent should be, so the folder cannot be created.
    // The file is made after the last use of copies(), which would count it.
    AppSettings.AutoSaveFolder = File("blocker") + "/inside";
    QLabel* status = form.Status().HintPanel();
    for (int i = 2; i < 5; ++i) {
        // Emptied in each round, so that the text found afterwards comes from this failure and not
        // from the one before.
        status->clear();
        window->Document()->ChangeCount = i;
        window->File().AutoSave(false);
        EXPECT_NE(status->text().toStdString().find(File("blocker") + "/inside"), std::string::npos)
            << status->text().toStdString();
    }
    // Three failures in a row, one box.
    EXPECT_EQ(Messages.Messages.size(), 1u);
    // Once a copy is written again, a later failure is a box again.
    AppSettings.AutoSaveFolder = Dir;
    // This copy succeeds, which arms the box again. The failure after it brings the total to two.
    window->Document()->ChangeCount = 5;
    window->File().AutoSave(false);
    AppSettings.AutoSaveFolder = File("blocker") + "/inside";
    window->Document()->ChangeCount = 6;
    window->File().AutoSave(false);
    EXPECT_EQ(Messages.Messages.size(), 2u);
}

// The copy written after N actions holds those N actions, also for a command that records its step
// before it changes the pixels (the flip), run as the menu runs it.
TEST_F(FormEditTest, TheAutosaveCopyHoldsTheActionsThatLedToIt) {
    // Nothing has created this folder yet, so the first autosave has to make it.
    AppSettings.AutoSaveFolder = File("auto");
    TFormMain form;
    form.show();
    TFormEdit* window = TFormEdit::Of(form.NewEditWindow());
    window->NewImage(4, 3, 24);
    PaintPattern(*window);
    // Lets events left from creating the window run before autosaving is set up below.
    QCoreApplication::processEvents();
    const std::string copy = File("auto/Image1.autosave.vel");
    // The pixel (x, y) of the copy's first layer.
    const auto copyPixel = [&copy](int32_t x, int32_t y) {
        // Reads the file from disk into a document of its own at each call, so the result shows
        // what was saved and not what the window holds.
        TFrameList doc;
        TSaveOption options;
        LoadNativeFromFile(doc, copy, options, nullptr, false);
        return doc.GetFrameRaw(0)->Layers->GetLayer(0)->GetSurface()->GetPixel(x, y) & 0xFFFFFF;
    };
    // Triggers the menu's own action and then handles pending events, so that work the command put
    // off is done before the copy is read.
    const auto run = [&form](const char* action) {
        form.Action(action)->trigger();
        QCoreApplication::processEvents();
    };
    AppSettings.AutoSaveUntil = 1;
    run("actImgFlipH");
    ASSERT_TRUE(fs::exists(copy));
    // In an image 4 wide, a horizontal flip brings column 3 to column 0 and column 0 to column 3.
    // A copy taken before the pixels changed would still show PatternValue(0, 0) here.
    EXPECT_EQ(copyPixel(0, 0), PatternValue(3, 0));
    EXPECT_EQ(copyPixel(3, 2), PatternValue(0, 2));
    run("actImgFlipV");
    // With 3 rows, the vertical flip brings row 2 to row 0, so both flips together put the
    // original pixel (3, 2) in the corner.
    EXPECT_EQ(copyPixel(0, 0), PatternValue(3, 2));
    // Every second action: the copy after the second holds both.
    AppSettings.AutoSaveUntil = 2;
    run("actImgFlipH");
    // The window's corner now holds the original pixel (0, 2), but no copy is due after one
    // action, so the file still shows the previous state.
    EXPECT_EQ(copyPixel(0, 0), PatternValue(3, 2));
    run("actImgFlipV");
    // Two flips each way cancel out, so the copy holds the original picture again.
    EXPECT_EQ(copyPixel(0, 0), PatternValue(0, 0));
    EXPECT_TRUE(Messages.Messages.empty());
}

TEST_F(FormEditTest, ClosingTheWindowThePreviewShowsLeavesThePreviewEmpty) {
    TFormMain form;
    form.show();
    TAnimePlay player(true);
    form.SetAnimePlay(&player);
    TFormEdit* shown = TFormEdit::Of(form.NewEditWindow());
    shown->NewImage(8, 8, 24);
    TFormEdit* other = TFormEdit::Of(form.NewEditWindow());
    other->NewImage(8, 8, 24);
    player.SetFrameList(shown->Document());
    std::vector<TDocumentWindow*> told;
    QObject::connect(&form, &TFormMain::PreviewRecentre, &form, [&](TDocumentWindow* window) {
        // The signal with a null window says the preview has nothing to show. Only those are
        // counted, since other windows may report themselves through it too.
        if (window == nullptr) told.push_back(window);
    });
    // Deletes the window the preview does not show first, which must leave the player's document
    // alone.
    delete other->SubWindow();
    EXPECT_EQ(player.GetFrameList(), shown->Document());
    delete shown->SubWindow();
    EXPECT_EQ(player.GetFrameList(), nullptr);
    // One notice in total, from the window that was shown.
    EXPECT_EQ(told.size(), 1u);
    // The player is declared after the form and so is destroyed before it. The form has to let go
    // of the pointer first.
    form.SetAnimePlay(nullptr);
}

TEST_F(FormEditTest, AWindowThatLosesThePanelsDropsItsCrossHair) {
    TFormMain form;
    form.show();
    TFormEdit* window = TFormEdit::Of(form.NewEditWindow());
    window->NewImage(8, 8, 24);
    // With -1 in its last two values the rectangle marks just the position (2, 3), not an area
    // being dragged.
    window->Tools().SetDragRect(TRect{2, 3, -1, -1});
    window->SavePanelState();
    EXPECT_EQ(window->View().DragRect(), TToolHost::NoDragRect);
    // A rectangle being dragged stays.
    window->Tools().SetDragRect(TRect{1, 1, 4, 4});
    window->SavePanelState();
    EXPECT_EQ(window->View().DragRect(), (TRect{1, 1, 4, 4}));
}

TEST_F(FormEditTest, SwitchingWindowsRestoresFrameLayerAndScroll) {
    TFormMain form;
    form.resize(900, 700);
    form.show();
    TFormEdit* a = TFormEdit::Of(form.NewEditWindow());
    a->NewImage(800, 800, 24);
    a->Document()->AddFrame(true);
    // The second frame gets a second layer, so the number of layers in the panel tells which frame
    // is bound.
    a->Document()->GetFrameRaw(1)->Layers->AddLayer(true, true);
    // Frame and layer were added directly to the document, so the panels have to be bound again
    // before their buttons can be used.
    a->BindPanels();
    TFormEdit* b = TFormEdit::Of(form.NewEditWindow());
    b->NewImage(20, 20, 8);

    form.MdiArea()->setActiveSubWindow(a->SubWindow());
    form.FrameListBox()->SetActive(form.FrameListBox()->GetButton(1));
    EXPECT_EQ(form.CurrentFrameIndex(), 1);
    ASSERT_EQ(form.LayerListBox()->GetCount(), 2);
    form.LayerListBox()->SetActive(form.LayerListBox()->GetButton(0));
    a->View().ScrollBox()->VertBar()->setValue(120);
    // The bar may limit the value it is given, so the value it really took is the one to compare
    // with later.
    const int32_t scrolled = a->View().ScrollBox()->VertBar()->value();
    ASSERT_GT(scrolled, 0);

    // The other window has one frame and one layer, so the panels have to drop the second entries
    // and find them again on the way back.
    form.MdiArea()->setActiveSubWindow(b->SubWindow());
    EXPECT_EQ(form.ActiveImageWindow(), b);
    EXPECT_EQ(form.FrameListBox()->GetCount(), 1);
    EXPECT_EQ(form.LayerListBox()->GetCount(), 1);

    form.MdiArea()->setActiveSubWindow(a->SubWindow());
    EXPECT_EQ(form.CurrentFrameIndex(), 1);
    EXPECT_EQ(form.CurrentLayerIndex(), 0);
    EXPECT_EQ(a->View().ScrollBox()->VertBar()->value(), scrolled);
    form.ActionListUpdate();
    EXPECT_EQ(form.Cur().Window, a);
    EXPECT_EQ(form.Cur().Layers, a->Document()->GetFrameRaw(1)->Layers.get());
    // With nothing marked modified, neither window has a reason to ask about saving when the form
    // goes.
    a->Document()->Modified = false;
    b->Document()->Modified = false;
}

TEST_F(FormEditTest, AWindowGetsItsScrollPositionBackAfterItsBoxWasCut) {
    TFormMain form;
    form.resize(900, 700);
    form.show();
    TFormEdit* a = TFormEdit::Of(form.NewEditWindow());
    a->NewImage(2000, 2000, 24);
    TFormEdit* b = TFormEdit::Of(form.NewEditWindow());
    b->NewImage(20, 20, 8);
    QMdiSubWindow* sub = a->SubWindow();
    TBigScrollBox& box = *a->View().ScrollBox();
    // Scrolled far towards the end, then the box made larger for a while, which cuts the bars' positions:
    // the window resized, maximised and restored, maximised while another window takes the panels, or
    // minimised and restored.
    const std::function<void()> ways[] = {
        [&] {
            // At 100 percent the 2000 pixel wide image can scroll a little over 1500 in a window
            // 500 wide, but only a little over 1120 in one 880 wide. Enlarging therefore cuts the
            // position 1500, and shrinking alone would not bring it back.
            sub->resize(880, 650);
            QCoreApplication::processEvents();
            sub->resize(500, 400);
        },
        [&] {
            sub->showMaximized();
            QCoreApplication::processEvents();
            sub->showNormal();
        },
        [&] {
            sub->showMaximized();
            // The other window takes the panels while this one's bars are cut, so the state saved
            // at that moment must not replace the position from before.
            form.MdiArea()->setActiveSubWindow(b->SubWindow());
            QCoreApplication::processEvents();
            form.MdiArea()->setActiveSubWindow(sub);
            sub->showNormal();
        },
        [&] {
            sub->showMinimized();
            QCoreApplication::processEvents();
            sub->showNormal();
        },
    };
    int index = 0;
    for (const auto& way : ways) {
        // Each way starts from the same active window, normal state and size, so that what the
        // previous one left behind does not matter.
        form.MdiArea()->setActiveSubWindow(sub);
        sub->showNormal();
        sub->resize(500, 400);
        QCoreApplication::processEvents();
        box.HorzBar()->setValue(1500);
        box.VertBar()->setValue(1400);
        ASSERT_GT(box.ScrollPos().X, 1000);
        ASSERT_GT(box.ScrollPos().Y, 1000);
        // The image pixel at the canvas's top left corner. It is compared instead of the bar
        // values because it is what the user sees.
        const TPoint top = a->View().ClientToImage(QPoint(0, 0));
        way();
        QCoreApplication::processEvents();
        // At another size the position could be cut rightly, so the comparison below means
        // something only if the size is back.
        ASSERT_EQ(sub->size(), QSize(500, 400)) << index;
        // The same part of the image is shown, from the same top left.
        EXPECT_EQ(a->View().ClientToImage(QPoint(0, 0)), top) << index;
        ++index;
    }
    a->Document()->Modified = false;
    b->Document()->Modified = false;
}

// ---- the canvas alone ----------------------------------------------------------------------------

class CanvasTest : public FormEditTest {
protected:
    // The size is set before the image is made, so the first layout already uses it. The pattern
    // is written past the view, and the redraw at the end brings it to the canvas.
    void Open(int32_t width, int32_t height, QSize size = QSize(390, 271)) {
        Window = std::make_unique<TFormEdit>(nullptr);
        Window->resize(size);
        Window->NewImage(width, height, 24);
        PaintPattern(*Window);
        Window->show();
        Window->View().RedrawImage();
    }
    // Destroyed after TearDown but before the base class's message recorder, since members of the
    // derived class go first.
    std::unique_ptr<TFormEdit> Window;
};

TEST_F(CanvasTest, SmallImageIsCentredWithoutBars) {
    Open(10, 10);
    TBigScrollBox* box = Window->View().ScrollBox();
    EXPECT_FALSE(box->HorzBarVisible());
    EXPECT_FALSE(box->VertBarVisible());
    EXPECT_FALSE(box->Grip()->isVisible());
    EXPECT_EQ(Window->View().Canvas()->size(), QSize(10, 10));
    // The division rounds down: (390 - 10) / 2 = 190 and (271 - 10) / 2 = 130.
    EXPECT_EQ(Window->View().Canvas()->pos(), QPoint((390 - 10) / 2, (271 - 10) / 2));
    EXPECT_EQ(ScreenPixel(*Window, QPoint(3, 7)), PatternRgb(3, 7));
}

TEST_F(CanvasTest, AVerticalBarCanBringTheHorizontalOne) {
    // 380 wide fits 390, but not beside a vertical bar.
    Open(380, 600);
    // 600 does not fit into 271, so the vertical bar comes first. It takes more than the 10 pixels
    // to spare, which makes the width too small for 380.
    EXPECT_TRUE(Window->View().ScrollBox()->VertBarVisible());
    EXPECT_TRUE(Window->View().ScrollBox()->HorzBarVisible());
    EXPECT_TRUE(Window->View().ScrollBox()->Grip()->GetActive());
}

TEST_F(CanvasTest, WindowAndImageCoordinatesAgreeAtEveryZoom) {
    Open(300, 200);
    for (int32_t zoom : ZoomList) {
        SCOPED_TRACE(zoom);
        Window->View().SetZoom(zoom);
        ASSERT_EQ(Window->View().Zoom(), zoom);
        // Scrolls to the middle, so that an error in handling the scroll offset shows up and not
        // only one in the scale.
        Window->View().ScrollBox()->ScrollTo(Window->View().ScrollBox()->GetExtent().X / 2,
                                             Window->View().ScrollBox()->GetExtent().Y / 2);
        Window->View().LayoutCanvas(-1, -1);
        Window->View().RedrawImage();
        const QImage shown = Window->View().Canvas()->grab().toImage();
        // The width of an image pixel on screen, such as 3 at 300 percent. Below 100 the division
        // gives 0, so it is raised to 1.
        const int32_t step = std::max(1, zoom / 100);
        for (QPoint p : {QPoint(0, 0), QPoint(step, 2 * step), QPoint(shown.width() / 2, shown.height() / 3),
                         QPoint(shown.width() - 1 - step, shown.height() - 1 - step)}) {
            const TPoint image = Window->View().ClientToImage(p);
            ASSERT_GE(image.X, 0);
            ASSERT_LT(image.X, 300);
            // Below 100 percent an image pixel has no screen pixel of its own, so neither its
            // colour nor the way back can be checked exactly.
            if (zoom >= 100) {
                EXPECT_EQ(shown.pixel(p), PatternRgb(image.X, image.Y)) << p.x() << "," << p.y();
                // Going back gives the left edge of the pixel's square, not the point itself.
                // Unscrolled at 300 percent, x = 7 lies in image pixel 2, whose edge is 6, and 6
                // <= 7 < 9 holds.
                const QPoint back = Window->View().ImageToClient(image);
                EXPECT_LE(back.x(), p.x());
                EXPECT_GT(back.x() + step, p.x());
            }
        }
    }
}

TEST_F(CanvasTest, PointsOutsideTheImageMapToNegativePixels) {
    Open(50, 50);
    for (int32_t zoom : {100, 300, 1500}) {
        Window->View().SetZoom(zoom);
        Window->View().ScrollBox()->ScrollTo(0, 0);
        Window->View().LayoutCanvas(-1, -1);
        const int32_t step = zoom / 100;
        // The mapping has to round down. Plain integer division at 300 percent would turn -1 into
        // 0 and make a point left of the image look like its first column.
        EXPECT_EQ(Window->View().ClientToImage(QPoint(-1, -1)), (TPoint{-1, -1})) << zoom;
        EXPECT_EQ(Window->View().ClientToImage(QPoint(-step, 0)), (TPoint{-1, 0})) << zoom;
        // At 300 percent this is the point (-4, 3): -4 lies one past the square from -3 to -1, so
        // it maps to -2, while 3 starts row 1.
        EXPECT_EQ(Window->View().ClientToImage(QPoint(-step - 1, step)), (TPoint{-2, 1})) << zoom;
        const TImagePointExact exact = Window->View().ClientToImageExact(QPoint(-1, 0));
        EXPECT_EQ(exact.Pixel.X, -1);
        // As the pixel is rounded down, the fraction stays between 0 and 1 left of the image as
        // well, and must not turn negative.
        EXPECT_GE(exact.FracX, 0.0);
        EXPECT_LT(exact.FracX, 1.0);
    }
}

TEST_F(CanvasTest, ZoomStepsFollowTheListAndStopAtItsEnds) {
    Open(40, 40);
    // 350 is not in the list, so the nearest lower entry, 300, is taken. Below the smallest entry
    // there is none, and the first one is used.
    Window->View().SetZoom(350);
    EXPECT_EQ(Window->View().Zoom(), 300);
    EXPECT_EQ(Window->View().NextZoomStep(true), 400);
    Window->View().SetZoom(5);
    EXPECT_EQ(Window->View().Zoom(), ZoomList.front());
    Window->View().SetZoom(ZoomList.back());
    Window->View().ZoomAtCursor(true, false, QPoint(5, 5));
    EXPECT_EQ(Window->View().Zoom(), ZoomList.back());
    EXPECT_EQ(Window->View().NextZoomStep(true), ZoomList.back());

    // A zoom outside the default list: pixels of 3 and a buffer 2 larger than the view.
    ZoomList = {100, 350, 400};
    Window->View().SetZoom(350);
    EXPECT_EQ(Window->View().ScrollBox()->GetStep().X, 3);
    EXPECT_EQ(Window->View().Canvas()->ViewBuffer.Width, Window->View().Canvas()->width() + 2);
    // The list is global and has to be put back for the tests that follow. The checks above are
    // EXPECTs, which do not leave the function, so this line is reached even if one fails.
    ZoomList = DefaultZoomList();
}

TEST_F(CanvasTest, ZoomStepsGoByValueInAnUnsortedListWithRepeats) {
    Open(40, 40);
    std::vector<int32_t> appended = DefaultZoomList();
    // Puts a second 300 behind the larger entries, so the neighbours in the list are no longer the
    // neighbours in value.
    appended.push_back(300);
    std::vector<int32_t> twice = DefaultZoomList();
    // Two equal entries side by side: a step by position from the first 200 would land on the
    // second and the zoom would not move.
    twice.insert(std::find(twice.begin(), twice.end(), 200), 200);
    const struct {
        const char* Name;
        std::vector<int32_t> List;
        // Set is the zoom asked for, Shown the one taken, and Up and Down the next steps from
        // there. In the reversed list 250 gives 200, the largest entry not above it, with 400
        // above and 100 below.
        int32_t Set, Shown, Up, Down;
    } cases[] = {
        {"300 appended", appended, 800, 800, 900, 700},
        {"300 appended, asked 350", appended, 350, 300, 400, 200},
        {"200 twice", twice, 200, 200, 300, 100},
        {"reversed", {400, 200, 100}, 250, 200, 400, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ZoomList = c.List;
        Window->View().SetZoom(c.Set);
        EXPECT_EQ(Window->View().Zoom(), c.Shown);
        EXPECT_EQ(Window->View().NextZoomStep(true), c.Up);
        EXPECT_EQ(Window->View().NextZoomStep(false), c.Down);
        // Zooming with the cursor has to take the same step that NextZoomStep announced.
        Window->View().ZoomAtCursor(true, false, QPoint(5, 5));
        EXPECT_EQ(Window->View().Zoom(), c.Up);
    }
    ZoomList = DefaultZoomList();
}

TEST_F(CanvasTest, CtrlWheelZoomsAboutThePixelUnderTheCursorAndTheWheelScrolls) {
    Open(400, 400);
    QWidget* canvas = Window->View().Canvas();
    const QPoint at(100, 80);
    const TPoint before = Window->View().ClientToImage(at);
    // The event goes to the window and not to the canvas, so the cursor position is converted to
    // window coordinates. An angle of 120 is one notch.
    QWheelEvent zoomIn(QPointF(canvas->mapTo(Window.get(), at)), QPointF(canvas->mapToGlobal(at)), QPoint(),
                       QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Window.get(), &zoomIn);
    EXPECT_EQ(Window->View().Zoom(), 200);
    // The image is enlarged about the cursor, so the pixel under it stays the same although the
    // scale doubled.
    EXPECT_EQ(Window->View().ClientToImage(at), before);

    // Half notches add up to one.
    const int32_t top = Window->View().ScrollBox()->VertBar()->value();
    for (int i = 0; i < 2; ++i) {
        // Each event carries 60, half a notch. Scrolling for each alone or dropping the remainder
        // would miss the expected eighth of the visible height.
        QWheelEvent down(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -60), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Window.get(), &down);
    }
    EXPECT_EQ(Window->View().ScrollBox()->VertBar()->value(),
              top + Window->View().ScrollBox()->VisibleRect().Height() / 8);

    // A tilt to the right scrolls right by the wheel's own 120 a notch.
    const int32_t left = Window->View().ScrollBox()->HorzBar()->value();
    // In Qt a negative horizontal angle means a tilt to the right, so -120 raises the bar's value
    // by 120.
    QWheelEvent tilt(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(-120, 0), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Window.get(), &tilt);
    EXPECT_EQ(Window->View().ScrollBox()->HorzBar()->value(), left + 120);
}

TEST_F(CanvasTest, TheZoomDisplayFollowsEveryZoomChange) {
    std::vector<int32_t> shown;
    Open(40, 40);
    // Connected after the image is open, so that only the three changes below are collected.
    QObject::connect(Window.get(), &TFormEdit::ZoomChanged, Window.get(),
                     [&](TFormEdit* window) { shown.push_back(window->View().Zoom()); });
    Window->View().SetZoom(350);
    Window->View().ZoomAtCursor(true, false, QPoint(5, 5));
    Window->View().ZoomAtCursor(false, false, QPoint(5, 5));
    // The signal reports the zoom really taken: 350 becomes 300, then one step up and one step
    // down.
    EXPECT_EQ(shown, (std::vector<int32_t>{300, 400, 300}));
}

TEST_F(CanvasTest, PixelGridAppearsFromItsMinimumZoomAndSlackIsHatched) {
    Open(30, 30);
    Window->View().SetGridMode(1);
    // Below the grid's minimum zoom the canvas shows the image alone.
    Window->View().SetZoom(100);
    Window->View().ScrollBox()->ScrollTo(0, 0);
    Window->View().LayoutCanvas(-1, -1);
    Window->View().RedrawImage();
    QImage plain = Window->View().Canvas()->grab().toImage();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(plain.pixel(x, y), PatternRgb(x, y)) << x << "," << y;
    Window->View().SetZoom(400);
    Window->View().ScrollBox()->ScrollTo(0, 0);
    Window->View().LayoutCanvas(-1, -1);
    Window->View().RedrawImage();
    QImage shown = Window->View().Canvas()->grab().toImage();
    // Inside a pixel the image, on the cell border some grid dots.
    EXPECT_EQ(shown.pixel(6, 6), PatternRgb(1, 1));
    int differing = 0;
    // Column 4 is the left edge of image column 1. The grid is dotted, so some of these pixels
    // keep the image's colour and the check asks only for at least one that differs.
    for (int y = 0; y < 40; ++y)
        differing += shown.pixel(4, y) != PatternRgb(1, y / 4);
    EXPECT_GT(differing, 0);

    // A window whose width leaves a partial pixel at the right end of the scrolled view.
    Window->resize(203, 150);
    Window->View().SetZoom(300);
    Window->View().ScrollBox()->HorzBar()->setValue(Window->View().ScrollBox()->HorzBar()->maximum());
    Window->View().LayoutCanvas(-1, -1);
    Window->View().RedrawImage();
    if (Window->View().Canvas()->SlackLeft < Window->View().Canvas()->width()) {
        shown = Window->View().Canvas()->grab().toImage();
        EXPECT_NE(shown.pixel(Window->View().Canvas()->width() - 1, 5), PatternRgb(29, 1));
    }
}

TEST_F(CanvasTest, SnapCoversWholeCells) {
    Open(40, 40);
    TGridDataSet grid;
    grid.Clear();
    grid.Grid.GridX = 8;
    grid.Grid.GridY = 8;
    Window->View().SetCustomGrid(grid);
    Window->View().SetSnapEnabled(true);
    Window->Tools().Drag().LastPoint = TPoint{3, 3};
    // The start point goes down to its cell's corner, from (3, 3) to (0, 0).
    Window->View().SnapPoint(Window->Tools().Drag().LastPoint);
    TPoint corner{10, 12};
    // The far corner goes away from the start point, from (10, 12) up to (16, 16), so the
    // rectangle covers every cell the drag touched.
    Window->View().SnapCorner(corner, Window->Tools().Drag().LastPoint);
    EXPECT_EQ(Window->Tools().DragRectTo(corner, false), (TRect{0, 0, 16, 16}));
    // Below a non-zero origin nothing snaps; a cell of 1 never snaps.
    grid.Grid.StartX = 4;
    grid.Grid.GridY = 1;
    Window->View().SetCustomGrid(grid);
    TPoint p{2, 7};
    Window->View().SnapPoint(p);
    EXPECT_EQ(p, (TPoint{2, 7}));
    Window->View().SetSnapEnabled(false);
    p = TPoint{13, 13};
    // The grid is still set; with snapping switched off the point has to stay where it is.
    Window->View().SnapUp(p);
    EXPECT_EQ(p, (TPoint{13, 13}));
}

TEST_F(CanvasTest, NewImagesRefuseSizesTheEditorCannotHold) {
    Window = std::make_unique<TFormEdit>(nullptr);
    // A zero side, a side of 70000 and a depth of 12 are each refused. The last case is about the
    // total: 65535 * 65535 * 4 is 17,179,344,900 bytes for the pixels alone.
    for (auto [w, h, bpp] : {std::tuple{0, 5, 24}, {5, 70000, 24}, {5, 5, 12}, {65535, 65535, 32}})
        EXPECT_THROW(Window->NewImage(w, h, bpp), EVellError) << w << "x" << h << "x" << bpp;
    // The same window is used after the four refusals, so they must leave it able to take a valid
    // image.
    Window->NewImage(2, 2, 32);
    TCustomLayer* layer = Window->CurrentLayers()->GetLayer(0);
    // A depth of 32 turns into a 24-bit picture whose layer has its alpha switched on, which is
    // why the title below says 24. The name is still Image1, so the refused attempts used up no
    // number.
    EXPECT_TRUE(layer->AlphaOn);
    EXPECT_EQ(Window->windowTitle().toStdString(), "Image1 2x2x24");
}

} // namespace
} // namespace vell
