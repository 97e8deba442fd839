/*
 * Checks what an edit window and its document file do between opening and saving: when the save
 * dialog is needed, what a save changes in the open document, what each format keeps, and how undo
 * steps, palettes, paste points and the wheel reach the window. Most tests save through
 * File().SaveToFile and load the result into a second window, so that only what the file really
 * holds is compared. Its last argument tells a real save (false) from a copy (true), and several
 * tests turn on that difference. Messages.Answer is the button the user presses, so it is set
 * before the save. Work that the window puts off to the event loop becomes visible only after
 * processEvents.
 */
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"

#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/CustomUndo.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "editor/shell/FormMain.h"
#include "formats/FileTypes.h"
#include "formats/OpenDispatcher.h"
#include "services/Folders.h"
#include "services/Settings.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

namespace vell {
namespace {

namespace fs = std::filesystem;

class FormEditStateTest : public ::testing::Test {
protected:
    // The file readers have to be registered before a test reopens what it saved. The untitled
    // counter is static and is set back so that one test's images do not shift the numbers of the
    // next.
    void SetUp() override {
        test::StartFreshEditor();
        Dir = test::FreshScratchFolder("formeditstate");
        RegisterFileReaders();
        TDocumentFile::SetUntitledCounter(1);
    }
    void TearDown() override { LangManager.reset(); }
    std::string File(const std::string& name) const { return Dir + "/" + name; }
    // The image count of an icon file's header.
    static int IconCount(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        // Zeroed first, so a file that is missing or too short gives a count of 0 instead of
        // leftover bytes.
        unsigned char header[6] = {};
        in.read(reinterpret_cast<char*>(header), 6);
        // The count is in bytes 4 and 5, low byte first: 2 and 0 give 2, while 0 and 1 would give
        // 256.
        return header[4] | (header[5] << 8);
    }
    // The delta is in Qt's units, where 120 is one notch of a common wheel. sendEvent delivers at
    // once, so the zoom can be read right after the call, and the event may live on the stack.
    static void SendWheel(QWidget& target, int delta) {
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&target, &wheel);
    }

    std::string Dir;
    test::RecordingMessages Messages;
};

TEST_F(FormEditStateTest, TheSaveDialogIsAskedForWhatASaveCannotDecideAlone) {
    // The program's list of file types, as at start-up.
    const bool ownList = !FileFilterList;
    if (ownList) FileFilterList = std::make_unique<TVellFileFilterList>();
    // The list is global, so it is dropped at the end only if this test made it. As the window is
    // declared after the guard, it is destroyed before the list goes.
    struct Drop {
        bool Own;
        ~Drop() {
            if (Own) FileFilterList.reset();
        }
    } drop{ownList};
    TFormEdit window(nullptr);
    window.NewImage(4, 4, 8);
    // A new image has no known options yet.
    EXPECT_TRUE(window.File().NeedsSaveDialog("png"));
    // While the options are unknown the dialog is always asked for, as just seen. Without this
    // line the rows below that expect no dialog would fail.
    window.File().SaveOptions().Known = true;
    struct Case {
        const char* Ext;
        int32_t Frames;
        int32_t CompType;
        bool Dialog;
    };
    // The extension may come with a dot and in capitals. Two frames need the dialog for png but
    // not for gif, vel or ani. Compression 2 in vel needs it at this window's 8 bits, and avi, an
    // unknown type and an empty one need it in their rows as well.
    for (const Case& c : {Case{"png", 1, 0, false}, Case{".PNG", 1, 0, false}, Case{"png", 2, 0, true},
                          Case{"gif", 2, 0, false}, Case{"vel", 3, 0, false}, Case{"vel", 1, 2, true},
                          Case{"ani", 1, 0, false}, Case{"ani", 3, 0, false}, Case{"avi", 2, 0, true},
                          Case{"xyz", 1, 0, true}, Case{"", 1, 0, true}}) {
        // One window serves all rows, so the frame count has to grow and shrink from row to row:
        // from 3 frames back to 1, for example, the last frame is deleted twice.
        while (window.Document()->Count() < c.Frames)
            window.Document()->AddFrame(false);
        while (window.Document()->Count() > c.Frames)
            window.Document()->DeleteFrame(window.Document()->Count() - 1);
        // Set in every round, since the 2 of one row would otherwise stay for the rows after it.
        window.File().SaveOptions().CompType = uint8_t(c.CompType);
        EXPECT_EQ(window.File().NeedsSaveDialog(c.Ext), c.Dialog)
            << c.Ext << " " << c.Frames << " " << c.CompType;
    }
    // Lossy native compression asks again only below 24 bits.
    TFormEdit deep(nullptr);
    deep.NewImage(4, 4, 24);
    deep.File().SaveOptions().Known = true;
    deep.File().SaveOptions().CompType = 2;
    EXPECT_FALSE(deep.File().NeedsSaveDialog("vel"));
}

TEST_F(FormEditStateTest, IconsReplaceTheirOwnImageAndJoinOtherFiles) {
    TFormEdit first(nullptr);
    first.NewImage(16, 16, 8);
    ASSERT_TRUE(first.File().SaveToFile(File("a.ico"), "ico", false));
    EXPECT_EQ(IconCount(File("a.ico")), 1);

    // Saved back to the file it came from, unchanged on disk: the image is replaced.
    TFormEdit reopened(nullptr);
    // Loading is what ties this window to the image inside a.ico; the save that follows can
    // therefore replace it and leave the count at 1.
    ASSERT_TRUE(reopened.LoadFromFile(File("a.ico")));
    ASSERT_TRUE(reopened.File().SaveToFile(File("a.ico"), "ico", false));
    EXPECT_EQ(IconCount(File("a.ico")), 1);

    // Another document's image joins the file.
    TFormEdit other(nullptr);
    other.NewImage(32, 32, 8);
    ASSERT_TRUE(other.File().SaveToFile(File("a.ico"), "ico", false));
    EXPECT_EQ(IconCount(File("a.ico")), 2);
}

TEST_F(FormEditStateTest, NewImagesTakeTheDefaultPalettes) {
    {
        // The inner block closes the stream, and so flushes it, before NewImage reads the palette
        // file.
        std::ofstream pal(File("four.pal"));
        pal << "JASC-PAL\r\n0100\r\n2\r\n255 0 0\r\n0 0 255\r\n";
    }
    AppSettings.DefPal4 = File("four.pal");
    TFormEdit window(nullptr);
    window.NewImage(4, 4, 4);
    const TRGBQuad* table = window.CurrentLayers()->GetLayer(0)->GetSurface()->ColorTable.data();
    // The palette file holds red, then blue. Checking that entry 1 has no red as well tells the
    // blue from white.
    EXPECT_EQ(table[0].rgbRed, 255);
    EXPECT_EQ(table[1].rgbBlue, 255);
    EXPECT_EQ(table[1].rgbRed, 0);
    // The 8-bit default is another setting; unset, the system palette stays.
    TFormEdit eight(nullptr);
    eight.NewImage(4, 4, 8);
    EXPECT_NE(eight.CurrentLayers()->GetLayer(0)->GetSurface()->ColorTable[1].rgbBlue, 255);
}

TEST_F(FormEditStateTest, UndoStepsReachTheHistoryAndTheAutosave) {
    // With a limit of 2, the two undo steps made below are enough to bring an autosave copy.
    AppSettings.AutoSaveUntil = 2;
    AppSettings.AutoSaveFolder = File("auto");
    TFormEdit window(nullptr);
    window.NewImage(8, 8, 24);
    // Delivers what NewImage left in the queue, so that the list of updates starts with the undo
    // steps alone.
    QCoreApplication::processEvents();
    // Each pass of the event loop brings what the steps changed to the views, in one update.
    std::vector<TViewChange> seen;
    QObject::connect(&window, &TFormEdit::Changed, &window, [&](TFormEdit*, TViewChange what) {
        // Only the history and size bits are kept, so other flags sent with the same update do not
        // disturb the comparison. A size change would still show up as a difference.
        seen.push_back(what & (vcHistory | urSizeChanged));
    });
    TCustomLayer* layer = window.CurrentLayers()->GetLayer(0);
    window.Document()->AddDrawUndo({0, 0, 2, 2}, layer, "Pen");
    window.Document()->AddDrawUndo({0, 0, 2, 2}, layer, "Pen");
    // The copy once the steps are done (the command that made them has its whole change made then): one
    // autosave copy, of a name no user file has.
    EXPECT_FALSE(fs::exists(File("auto")));
    QCoreApplication::processEvents();
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(File("auto")))
        copies.push_back(entry.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find(".autosave.vel"), std::string::npos) << copies[0];
    // The two steps reached the views in one update.
    EXPECT_EQ(seen, std::vector<TViewChange>{vcHistory});
    // An undo counts as a change of the history too and brings a second update once the event loop
    // has run.
    UndoRefreshFlags flags{};
    window.Document()->Undo(flags);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<TViewChange>{vcHistory, vcHistory}));
}

TEST_F(FormEditStateTest, SavingPutsAFloatingSelectionDownFirst) {
    TFormEdit window(nullptr);
    window.NewImage(8, 8, 24);
    TFastLayerList& stack = *window.CurrentLayers();
    TDIBSurface& pixels = *stack.GetLayer(0)->GetSurface();
    pixels.FillRect(pixels.GetBounds(), 0xFFFFFF);
    // The mark is 2 x 2 in the top left corner on white, so its old and its new place can be told
    // apart in the saved file.
    pixels.FillRect({0, 0, 2, 2}, 0x123456);
    stack.Refresh();
    // The order matters: the area is selected, made active and lifted off the layer, and only then
    // can the floating piece be moved. Its right and bottom edges are exclusive, so it ends up on
    // columns and rows 4 and 5.
    stack.Selection->SelectRect({0, 0, 2, 2});
    stack.SetSelectionActive(true);
    stack.LiftSelection(0, false, false, false, 0);
    stack.SetFloatRect({4, 4, 6, 6});
    ASSERT_TRUE(window.File().SaveToFile(File("moved.bmp"), "bmp", true));
    // This was a save as a copy, yet the selection is put down in the open document itself, not
    // only in the file.
    EXPECT_FALSE(stack.SelectionActive);
    TFormEdit reopened(nullptr);
    ASSERT_TRUE(reopened.LoadFromFile(File("moved.bmp")));
    TDIBSurface& saved = *reopened.CurrentLayers()->GetLayer(0)->GetSurface();
    EXPECT_EQ(saved.GetPixel(5, 5), 0x123456u);
    EXPECT_NE(saved.GetPixel(0, 0), 0x123456u);
}

TEST_F(FormEditStateTest, GifAboveEightBitsConvertsTheDocumentOnYesAndOnlyTheCopyAsACopy) {
    // The conversion's history step keeps the document in a work file.
    const std::string savedWorkFolder = WorkFolder;
    WorkFolder = File("work");
    fs::create_directories(WorkFolder);
    // Puts the global folder back even when an ASSERT leaves the test early. The window is
    // declared later and so destroyed first, while the work folder is still the one its history
    // used.
    struct Restore {
        std::string Folder;
        ~Restore() { WorkFolder = Folder; }
    } restore{savedWorkFolder};
    TFormEdit window(nullptr);
    window.NewImage(6, 4, 24);
    TFastLayerList& stack = *window.CurrentLayers();
    TDIBSurface& pixels = *stack.GetLayer(0)->GetSurface();
    pixels.FillRect(pixels.GetBounds(), 0x00FF00);
    // Columns 0 to 2 become red and 3 to 5 stay green. The last column is thus green under its
    // transparency, the same colour as the opaque column beside it.
    pixels.FillRect({0, 0, 3, 4}, 0xFF0000);
    // The last column is transparent.
    stack.GetLayer(0)->AddClearAlpha();
    // The right edge is exclusive: columns 0 to 4 become opaque and column 5 keeps the alpha of 0
    // it was given.
    pixels.AlphaPlane->FillRect({0, 0, 5, 4}, 255);
    stack.Refresh();
    // Marked as changed, so that the checks below mean something: the flag must survive the failed
    // save, and the successful one must leave nothing to save.
    window.Document()->Modified = true;
    const int32_t undoBefore = window.Document()->UndoCount();

    // No: nothing written, nothing changed.
    Messages.Answer = mrNo;
    EXPECT_FALSE(window.File().SaveToFile(File("deep.gif"), "gif", false));
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(Messages.Messages[0].Buttons, mbYesNoDefaultNo);
    EXPECT_EQ(Messages.Messages[0].Icon, miQuestion);
    EXPECT_EQ(Messages.Messages[0].Caption, "Vellumar");
    EXPECT_FALSE(fs::exists(File("deep.gif")));
    EXPECT_EQ(window.Document()->GetBpp(), 24);
    EXPECT_EQ(window.Document()->UndoCount(), undoBefore);

    // Yes, but the file cannot be written (a name no folder takes): the conversion is taken back.
    Messages.Answer = mrYes;
    // Common file systems allow names of up to 255 bytes, so 300 letters make the write fail after
    // the user has agreed to the conversion. Depth, undo count, changed flag and pixels must all
    // be as before.
    EXPECT_ANY_THROW(window.File().SaveToFile(File(std::string(300, 'n') + ".gif"), "gif", false));
    EXPECT_EQ(window.Document()->GetBpp(), 24);
    EXPECT_EQ(window.Document()->UndoCount(), undoBefore);
    EXPECT_TRUE(window.Document()->Modified);
    EXPECT_EQ(window.CurrentLayers()->GetLayer(0)->GetSurface()->GetPixel(0, 0), 0xFF0000u);

    // Yes: the open document itself becomes 8 bits in one history step, keeps its alpha, and is what
    // the file holds: nothing is left to save.
    ASSERT_TRUE(window.File().SaveToFile(File("deep.gif"), "gif", false));
    EXPECT_EQ(window.Document()->GetBpp(), 8);
    EXPECT_EQ(window.Document()->UndoCount(), undoBefore + 1);
    EXPECT_FALSE(window.Document()->NeedsSaving());
    TDIBSurface& kept = *window.CurrentLayers()->GetLayer(0)->GetSurface();
    // Both conditions must hold before the alpha plane is read below; going on without a plane
    // would dereference null.
    ASSERT_EQ(kept.BitCount, 8);
    ASSERT_TRUE(kept.AlphaPlane);
    EXPECT_EQ(kept.AlphaPlane->GetPixel(5, 0), 0u);
    EXPECT_EQ(kept.AlphaPlane->GetPixel(0, 0), 255u);

    // The transparent column is the GIF's transparent colour.
    TFormEdit gif(nullptr);
    ASSERT_TRUE(gif.LoadFromFile(File("deep.gif")));
    TDIBSurface& read = *gif.CurrentLayers()->Composite->Surface;
    ASSERT_EQ(read.BitCount, 8);
    // The order of the colours in the reduced palette is not fixed, so colours are looked up
    // through the table instead of comparing indices.
    const TRGBQuad left = read.ImageColorTable()[read.GetPixel(0, 0)];
    const TRGBQuad right = read.ImageColorTable()[read.GetPixel(4, 3)];
    EXPECT_EQ((int(left.rgbRed) << 16) | (left.rgbGreen << 8) | left.rgbBlue, 0xFF0000);
    EXPECT_EQ((int(right.rgbRed) << 16) | (right.rgbGreen << 8) | right.rgbBlue, 0x00FF00);
    // In an 8-bit image the transparent colour is a palette index. A negative one would turn into
    // a huge number in the casts below, so it is ruled out first.
    const int32_t key = gif.Document()->GetFrameRaw(0)->TransColor;
    ASSERT_GE(key, 0);
    // Column 5 must use the key in every row and column 4 in none. Since both were green, this
    // shows that the transparent pixels got an index of their own instead of sharing that of the
    // opaque green.
    for (int32_t y = 0; y < 4; ++y) {
        EXPECT_EQ(read.GetPixel(5, y), uint32_t(key)) << y;
        EXPECT_NE(read.GetPixel(4, y), uint32_t(key)) << y;
    }
}

TEST_F(FormEditStateTest, AReadOnlyFileIsReplacedOnlyWhenTheUserSaysSo) {
    TFormEdit window(nullptr);
    window.NewImage(4, 4, 24);
    const std::string locked = File("locked.png");
    test::WriteFileBytes(locked, "old");
    // Takes away the write permission, which is what makes the save ask.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    // No comes first, because the file must still hold its old bytes for that check; Yes then
    // replaces them.
    for (const int32_t answer : {int32_t(mrNo), int32_t(mrYes)}) {
        Messages.Messages.clear();
        Messages.Answer = answer;
        EXPECT_EQ(window.File().SaveToFile(locked, "png", false), answer == mrYes);
        ASSERT_EQ(Messages.Messages.size(), 1u);
        EXPECT_EQ(Messages.Messages[0].Buttons, mbYesNoDefaultNo);
        EXPECT_NE(Messages.Messages[0].Text.find(locked), std::string::npos);
        EXPECT_EQ(test::ReadFileBytes(locked) == "old", answer == mrNo);
    }
    // Looked at after the Yes round, so the replaced file must still have the read-only
    // permissions of the old one.
    EXPECT_EQ(fs::status(locked).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);
}

TEST_F(FormEditStateTest, GifCopiesMergeVisibleLayersAndLeaveTheDocumentAlone) {
    TFormEdit window(nullptr);
    window.NewImage(4, 4, 24);
    TFastLayerList& stack = *window.CurrentLayers();
    stack.GetLayer(0)->GetSurface()->FillRect({0, 0, 4, 4}, 0x0000FF);
    // AddLayer returns the index of the new layer, used below to paint it yellow and hide it. If
    // the hidden layer took part in the merge, the file would not come out plain blue.
    const int32_t hidden = stack.AddLayer(true, false);
    stack.GetLayer(hidden)->GetSurface()->FillRect({0, 0, 4, 4}, 0xFFFF00);
    stack.GetLayer(hidden)->Visible = false;
    stack.Refresh();
    Messages.Messages.clear();
    // As a copy, the 24-bit document is reduced without the question a real save puts, and the
    // depth, layers and history of the open document stay as they are.
    ASSERT_TRUE(window.File().SaveToFile(File("copy.gif"), "gif", true));
    EXPECT_TRUE(Messages.Messages.empty());
    EXPECT_EQ(window.Document()->GetBpp(), 24);
    EXPECT_EQ(window.CurrentLayers()->Count(), 2);
    EXPECT_EQ(window.Document()->UndoCount(), 0);

    TFormEdit gif(nullptr);
    ASSERT_TRUE(gif.LoadFromFile(File("copy.gif")));
    TDIBSurface& read = *gif.CurrentLayers()->Composite->Surface;
    const TRGBQuad q = read.ImageColorTable()[read.GetPixel(2, 2)];
    EXPECT_EQ((int(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue, 0x0000FF);
}

TEST_F(FormEditStateTest, AnimationsKeepEveryFrameAndWarnOnlyWhenLayersAreMerged) {
    for (const char* ext : {"gif", "ani"}) {
        SCOPED_TRACE(ext);
        TFormEdit window(nullptr);
        window.NewImage(16, 16, 8);
        window.File().SaveOptions().Known = true;
        window.File().SaveOptions().HotSpot = TPoint{3, 5};
        for (int32_t i = 1; i < 3; ++i)
            window.Document()->AddFrame(true);
        for (int32_t i = 0; i < 3; ++i) {
            TFrame& frame = *window.Document()->GetFrameRaw(i);
            // The frames get delays of 100, 200 and 300 and are filled with indices 1, 2 and 3, so
            // no two of them are alike.
            frame.Delay = 100 * (i + 1);
            frame.Layers->GetLayer(0)->GetSurface()->FillRect({0, 0, 16, 16}, uint32_t(i + 1));
            frame.Layers->Refresh();
        }
        window.Document()->Modified = true;
        Messages.Messages.clear();
        const std::string name = File(std::string("walk.") + ext);
        ASSERT_FALSE(window.File().NeedsSaveDialog(ext));
        ASSERT_TRUE(window.File().SaveToFile(name, ext, false));
        EXPECT_TRUE(Messages.Messages.empty());
        EXPECT_FALSE(window.Document()->Modified);

        TFormEdit reopened(nullptr);
        ASSERT_TRUE(reopened.LoadFromFile(name));
        ASSERT_EQ(reopened.Document()->Count(), 3);
        // GIF counts delays in hundredths of a second and ANI in sixtieths, so only the presence
        // of a delay is compared, not its exact value.
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_NE(reopened.Document()->GetFrameRaw(i)->Delay, 0);
        if (std::string(ext) == "ani") {
            EXPECT_EQ(reopened.File().SaveOptions().HotSpot, (TPoint{3, 5}));
        }

        // A second layer cannot be kept: a warning, and closing will still ask.
        window.Document()->GetFrameRaw(1)->Layers->AddLayer(true, false);
        // The warning does not stop the save: the file is written and true is returned. The
        // document stays marked as changed, because the file now holds less than the window does.
        ASSERT_TRUE(window.File().SaveToFile(name, ext, false));
        ASSERT_EQ(Messages.Messages.size(), 1u);
        EXPECT_EQ(Messages.Messages[0].Icon, miWarning);
        EXPECT_TRUE(window.Document()->Modified);
    }
}

TEST_F(FormEditStateTest, AGifCommentShowsItsFirstLineInTheCaption) {
    TFormEdit window(nullptr);
    window.NewImage(4, 4, 8);
    window.File().SaveOptions().Known = true;
    // The caption takes the text up to the line break. The reopened window shows the same, which
    // proves that the comment went through the file and not just through the options.
    window.File().SaveOptions().GifComment = "made here\r\nsecond line";
    ASSERT_TRUE(window.File().SaveToFile(File("note.gif"), "gif", false));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("note.gif 4x4x8 <made here>"));
    TFormEdit reopened(nullptr);
    ASSERT_TRUE(reopened.LoadFromFile(File("note.gif")));
    EXPECT_EQ(reopened.windowTitle(), QStringLiteral("note.gif 4x4x8 <made here>"));
}

TEST_F(FormEditStateTest, TheSaveDialogProposesTheTypeAndRemembersTheChoice) {
    // The remembered types are shared by all windows and outlive this one, so they are cleared
    // before the first proposal is checked and again at the end, for the tests that follow.
    TDocumentFile::ForgetSaveExtensions();
    TFormMain form;
    TFormEdit& window = *TFormEdit::Of(form.NewEditWindow());
    window.NewImage(4, 4, 8);
    struct Case {
        const char* Ext;
        const char* Name;
        const char* Proposed;
    };
    // What the dialog is opened with; cancelled, nothing is remembered.
    std::vector<std::pair<std::string, bool>> asked;
    std::string proposedName;
    bool choose = false;
    // Plays the part of the dialog. Name and type come in as the proposal and go out as the
    // choice, through the same references, so the proposal is recorded before it is overwritten.
    // Returning false means cancelled.
    form.SetAskSaveName([&](TDocumentWindow*, std::string& name, std::string& ext, bool asCopy) {
        asked.emplace_back(ext, asCopy);
        proposedName = name;
        if (!choose) return false;
        name = File("copy");
        ext = "bmp";
        return true;
    });
    // Asks with ext and name and gives back the type the dialog proposed.
    const auto propose = [&](std::string ext, std::string name, bool asCopy) {
        // Both strings are taken by value, so nothing written to them reaches the caller. It
        // expects a cancelled dialog and thus works only while choose is false; an empty result
        // means that no dialog was asked for.
        asked.clear();
        EXPECT_FALSE(window.File().AskSaveName(name, ext, asCopy));
        return asked.empty() ? std::string() : asked[0].first;
    };
    // A given type wins over the one in the name and loses its dot and capitals, as .ANI becomes
    // ani. For spi the extension of the name, pic, is proposed instead, and with neither a type
    // nor an extension it is vel.
    for (const Case& c : {Case{"gif", "/a/b.png", "gif"}, Case{".ANI", "/a/b.png", "ani"},
                          Case{"spi", "/a/b.pic", "pic"}, Case{"", "Image1", "vel"}}) {
        EXPECT_EQ(propose(c.Ext, c.Name, false), c.Proposed) << c.Ext << " " << c.Name;
        EXPECT_EQ(proposedName, c.Name);
    }

    // The type chosen is proposed next time for a name without one; Save a Copy keeps its own.
    choose = true;
    asked.clear();
    std::string name, ext;
    ASSERT_TRUE(window.File().AskSaveName(name, ext, true));
    // The dialog gave the bare name copy and the type bmp; the extension was added afterwards.
    EXPECT_EQ(name, File("copy.bmp"));
    EXPECT_EQ(ext, "bmp");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].second);
    ASSERT_TRUE(window.File().SaveToFile(name, ext, true));
    choose = false;
    EXPECT_EQ(propose("", "Image1", false), "bmp");
    // For a copy the remembered bmp wins even over a given type and a name that already has an
    // extension, and the proposed name follows it: x.png becomes x.bmp.
    EXPECT_EQ(propose("png", File("x.png"), true), "bmp");
    EXPECT_EQ(proposedName, File("x.bmp"));
    TDocumentFile::ForgetSaveExtensions();
}

TEST_F(FormEditStateTest, LossyNativeCompressionWarnsOnlyWithTransparentColors) {
    TFormEdit window(nullptr);
    window.NewImage(8, 8, 24);
    window.File().SaveOptions().Known = true;
    window.File().SaveOptions().CompType = 2;
    // Takes the key off the layer, so the first save meets no transparent colour at all. The
    // frame's colour set further down is then the only cause of the message.
    TLayerOwnKey::Set(*window.CurrentLayers()->GetLayer(0), -1);
    ASSERT_TRUE(window.File().SaveToFile(File("plain.vel"), "vel", true));
    EXPECT_TRUE(Messages.Messages.empty());
    window.Document()->GetFrameRaw(0)->TransColor = 0xFFFFFF;
    ASSERT_TRUE(window.File().SaveToFile(File("keyed.vel"), "vel", true));
    // A notice without a choice: the save goes on and the file exists afterwards.
    ASSERT_EQ(Messages.Messages.size(), 1u);
    EXPECT_EQ(Messages.Messages[0].Icon, miInformation);
    EXPECT_TRUE(fs::exists(File("keyed.vel")));
}

TEST_F(FormEditStateTest, APaletteTheDocumentAnnouncesIsComposedIntoEveryFrameAtTheNextIdleMoment) {
    TFormMain form;
    form.show();
    TFormEdit& window = *TFormEdit::Of(form.NewEditWindow());
    window.NewImage(4, 4, 8);
    TFrameList& doc = *window.Document();
    doc.AddFrame(true);
    ASSERT_TRUE(doc.SyncPal);
    form.ActionListUpdate();
    ASSERT_EQ(form.Cur().Window, &window);
    // Every pixel of both frames is the background: the entry nearest to white, which depends on the
    // palette.
    doc.SetNotFillBG(false);
    // Each layer is filled with index 0, which is also its key, so nothing of it shows and the
    // composite consists of background alone. Changed is set so that the refresh composes again
    // after the direct writes.
    for (int32_t f = 0; f < 2; ++f) {
        TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
        TLayerOwnKey::Set(*stack.GetLayer(0), 0);
        stack.GetLayer(0)->GetSurface()->FillRect(Rect(0, 0, 4, 4), 0);
        stack.Changed = true;
        stack.Refresh();
    }
    // With two frames, 1 minus the current index is the one not on screen: 0 gives 1 and 1 gives
    // 0.
    TFrame& other = *doc.GetFrameRaw(1 - window.FrameIndex());
    TDIBSurface& composite = *other.Layers->Composite->Surface;
    const uint32_t white = composite.GetPixel(0, 0);
    ASSERT_EQ(composite.ColorTable[white], (TRGBQuad{255, 255, 255, 0}));
    // Clears the queue, so that the pass after the palette step has only that step to deal with.
    QCoreApplication::processEvents();
    // The white entry turns black, as a palette step does it: the entry, then the spread.
    window.CurrentLayers()->SetPaletteEntry(int32_t(white), 0);
    doc.CopyPaletteToAll(window.FrameIndex());
    // The new table is there at once but the pixels still hold the old index, now black. Composing
    // anew is left to the event loop.
    EXPECT_EQ(composite.ColorTable[white], (TRGBQuad{0, 0, 0, 0}));
    EXPECT_EQ(composite.GetPixel(0, 0), white);
    QCoreApplication::processEvents();
    // Both frames show the entry now nearest to white.
    const uint32_t now = composite.GetPixel(0, 0);
    EXPECT_NE(now, white);
    // The exact index depends on the palette, so the test asks only for another entry that is
    // still bright.
    EXPECT_GT(composite.ColorTable[now].rgbRed, 200);
    EXPECT_EQ(window.CurrentLayers()->Composite->Surface->GetPixel(0, 0), now);
}

TEST_F(FormEditStateTest, PastePointsCountWhenTheyOverlapTheVisibleCanvas) {
    TFormEdit window(nullptr);
    // The window is much smaller than the 400 x 300 image, so only part of the canvas is visible
    // and (350, 250) lies outside it.
    window.resize(200, 150);
    window.show();
    window.NewImage(400, 300, 24);
    window.SetPastePos({10, 10});
    EXPECT_TRUE(window.IsPastePointVisible(1, 1));
    window.SetPastePos({350, 250});
    EXPECT_FALSE(window.IsPastePointVisible(20, 20));
    // A large paste from above and left still reaches into the view.
    window.SetPastePos({-100, -100});
    // From -100, a width of 120 reaches 20 pixels into the canvas. A width of 100 ends exactly at
    // 0, and touching the edge does not count as overlapping.
    EXPECT_TRUE(window.IsPastePointVisible(120, 120));
    EXPECT_FALSE(window.IsPastePointVisible(100, 100));
}

TEST_F(FormEditStateTest, WheelNotchesGoToAnAssignedCommandFirst) {
    TFormMain form;
    form.show();
    TFormEdit* window = TFormEdit::Of(form.NewEditWindow());
    window->NewImage(64, 64, 24);
    form.ActionListUpdate();
    // With no command assigned, a whole notch leaves the zoom at 100, which gives the later steps
    // their starting value.
    SendWheel(*window, 120);
    EXPECT_EQ(window->View().Zoom(), 100);
    // Wheel up assigned to Zoom In (slot 10).
    AppSettings.Keys[10] = 0x10002;
    SendWheel(*window, 120);
    EXPECT_EQ(window->View().Zoom(), 200);
    // Half a notch does nothing until the other half comes.
    SendWheel(*window, 60);
    EXPECT_EQ(window->View().Zoom(), 200);
    SendWheel(*window, 60);
    EXPECT_EQ(window->View().Zoom(), 300);
}

} // namespace
} // namespace vell
