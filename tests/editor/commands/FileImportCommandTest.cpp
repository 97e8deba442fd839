// File > Import from Multiple Files and Import from Combined Image as the user runs them: the window
// answered, and the image that opens; a list with a file that cannot be read comes back to be mended.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormImportCombined.h"
#include "editor/dialogs/FormImportMulti.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "formats/OpenDispatcher.h"
#include "platform/Clipboard.h"
#include "platform/PathBytes.h"
#include "raster/DIBSurface.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QTreeWidget>

#include <QSpinBox>
#include <filesystem>

namespace vell {
namespace {

// Runs both import commands through a real main window and reads the result back from the document
// that opens. A handler for the modal form is set up before the action is executed, since the call
// does not return until the form has been answered. Pictures go to a scratch folder, each filled
// with one colour, so a single pixel tells which file a frame came from and where in the frame it
// was placed. File readers, commands, clipboard and language manager are shared by the whole
// process, so the fixture sets up what it needs and clears it again around each test.
class FileImportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = test::FreshScratchFolder("fileimport");
        test::StartFreshEditor(Dir + "/backup");
        RegisterFileReaders();
        InstallEditorCommands();
        Main = std::make_unique<TFormMain>();
        Main->show();
        Main->ActionListUpdate();
    }
    // The window goes first, while the readers and the language manager still exist. The clipboard
    // is emptied because the sheet test leaves a picture on it.
    void TearDown() override {
        Main.reset();
        ClipboardClear();
        UnregisterFileReaders();
        LangManager.reset();
    }

    // A one-colour picture of the size, saved as name.
    std::string WritePicture(const std::string& name, int width, int height, QRgb color) {
        const std::string path = Dir + "/" + name;
        EXPECT_TRUE(test::WriteColorPicture(path, width, height, color));
        return path;
    }
    // Reads the first layer's own surface, and the result compares as 0xRRGGBB: qRgb(9, 0, 0)
    // reads as 0x090000. The chain of pointers is not checked, so tests assert the frame count
    // before they call it.
    static uint32_t Pixel(TFrameList& doc, int32_t frame, int32_t x, int32_t y) {
        return doc.GetFrameRaw(frame)->Layers->GetLayer(0)->GetSurface()->GetPixel(x, y);
    }

    std::string Dir;
    std::unique_ptr<TFormMain> Main;
};

TEST_F(FileImportCommandTest, NumberedFilesBecomeTheFramesOfOneImageInReadingOrder) {
    // No file is both widest and tallest: 6 wide comes from a10 and 6 high from a1, so a 6 by 6
    // image shows that each side takes its own maximum.
    const std::string a9 = WritePicture("a9.png", 4, 4, qRgb(9, 0, 0));
    const std::string a10 = WritePicture("a10.png", 6, 2, qRgb(10, 0, 0));
    const std::string a1 = WritePicture("a1.png", 2, 6, qRgb(1, 0, 0));
    test::WhenModal<TFormImportMulti>([&](TFormImportMulti& form) {
        // Added out of order. Sorting as plain text would give a1, a10, a9; the order expected
        // below is by number: a1, a9, a10.
        form.AddFiles({a9, a10, a1});
        form.actSort->trigger();
        form.accept();
    });
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileOpenMulti));
    ASSERT_EQ(Main->EditWindows().size(), 1u);
    TFrameList& doc = *Main->EditWindows().front()->Document();
    ASSERT_EQ(doc.Count(), 3);
    EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetWidth(), 6);
    EXPECT_EQ(doc.GetFrameRaw(0)->Layers->GetHeight(), 6);
    // Centred, the first choice of a run.
    EXPECT_EQ(Pixel(doc, 0, 2, 0), 0x010000u);
    // The 4 by 4 picture starts at (6 - 4) / 2 = 1 both ways, so (1, 1) is its top left pixel.
    EXPECT_EQ(Pixel(doc, 1, 1, 1), 0x090000u);
    // The 6 by 2 picture fills the width and starts at row (6 - 2) / 2 = 2.
    EXPECT_EQ(Pixel(doc, 2, 0, 2), 0x0A0000u);
}

// Paths are bytes: files named with bytes that are not UTF-8, in a folder named so, are listed as text,
// kept whole (one given, one typed in the file dialog as it shows) and imported in list order.
TEST_F(FileImportCommandTest, FilesNamedWithBytesThatAreNotUtf8AreImportedByTheirBytes) {
    const std::string pics = Dir + "/pics\xe9";
    std::filesystem::create_directories(pics);
    const std::string first = pics + "/a1\xff.png", second = pics + "/a2\xfe.png";
    // The pictures are written under plain names and renamed afterwards, so only the rename has to
    // cope with the odd bytes.
    std::filesystem::rename(WritePicture("a1.png", 2, 2, qRgb(1, 0, 0)), first);
    std::filesystem::rename(WritePicture("a2.png", 2, 2, qRgb(2, 0, 0)), second);
    std::vector<std::string> given;
    QStringList shown;
    test::WhenModal<TFormImportMulti>([&](TFormImportMulti& form) {
        form.AddFiles({first});
        // Set up before actAdd is triggered, because the file dialog runs inside that trigger.
        test::WhenModal<TOpenVellDialog>([&](TOpenVellDialog& dialog) {
            // The dialog lists no such name; typed as it shows, it is taken.
            dialog.FileDialog()->setDirectory(PathText(Dir));
            // QFileDialog takes selected rows before typed text, so a leftover selection would
            // hide the name typed next.
            dialog.FileDialog()->findChild<QListView*>("listView")->clearSelection();
            dialog.FileDialog()
                ->findChild<QLineEdit*>("fileNameEdit")
                ->setText(PathText("pics\xe9/a2\xfe.png"));
            // accept() is protected in QFileDialog but public and virtual in QDialog; the cast
            // lets the test call the same override.
            static_cast<QDialog*>(dialog.FileDialog())->accept();
        });
        form.actAdd->trigger();
        auto* list = form.findChild<QTreeWidget*>("ListView");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            shown << list->topLevelItem(i)->text(0);
        form.actSort->trigger();
        given = form.GetParams().Files;
        form.accept();
    });
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileOpenMulti));
    EXPECT_EQ(shown, QStringList({PathText(first), PathText(second)}));
    EXPECT_EQ(given, (std::vector<std::string>{first, second}));
    ASSERT_EQ(Main->EditWindows().size(), 1u);
    TFrameList& doc = *Main->EditWindows().front()->Document();
    ASSERT_EQ(doc.Count(), 2);
    EXPECT_EQ(Pixel(doc, 0, 0, 0), 0x010000u);
    EXPECT_EQ(Pixel(doc, 1, 0, 0), 0x020000u);
}

TEST_F(FileImportCommandTest, AListWithABrokenFileSaysWhichAndComesBack) {
    test::RecordingMessages messages;
    const std::string good = WritePicture("good.png", 3, 3, qRgb(1, 2, 3));
    const std::string broken = Dir + "/broken.png";
    // Begins with the PNG signature and then holds no valid chunk, so it looks like a PNG until it
    // is read.
    test::WriteFileBytes(broken, "\x89PNG\r\n\x1A\n broken");
    std::vector<std::string> cameBack;
    test::WhenModal<TFormImportMulti>([&](TFormImportMulti& form) {
        form.AddFiles({good, broken});
        // The second handler is registered before the first form is accepted, ready for the form
        // that comes back after the failure. Rejecting that one ends the command.
        test::WhenModal<TFormImportMulti>([&](TFormImportMulti& again) {
            cameBack = again.Files();
            again.reject();
        });
        form.accept();
    });
    Main->ExecuteAction(TActionId::actFileOpenMulti);
    EXPECT_EQ(cameBack, (std::vector<std::string>{good, broken}));
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_NE(messages.Messages[0].Text.find(broken), std::string::npos) << messages.Messages[0].Text;
    // Objects given to deleteLater() go only when their event is delivered, and no event loop runs
    // here to do it, so it is sent by hand before the windows are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Main->EditWindows().empty());
}

TEST_F(FileImportCommandTest, ASheetIsCutIntoPiecesFromAFileOrTheClipboard) {
    // Cut 3 across and 2 down, 100 by 50 gives pieces of 100 / 3 = 33 by 50 / 2 = 25, with one
    // column left over.
    const std::string sheet = WritePicture("sheet.png", 100, 50, qRgb(0x20, 0x40, 0x60));
    QImage clip(100, 50, QImage::Format_RGB32);
    clip.fill(qRgb(0x20, 0x40, 0x60));
    for (const TImportSourceKind kind : {TImportSourceKind::File, TImportSourceKind::Clipboard}) {
        if (kind == TImportSourceKind::Clipboard) {
            TDIBSurface picture;
            picture.Assign(clip);
            std::vector<TClipboardItem> items(1);
            items[0].Format = ClipFormatDIB;
            uint16_t format = 0;
            picture.SaveToClipboardFormat(format, items[0].Data);
            ClipboardSetData(items);
        }
        test::WhenModal<TFormImportCombined>([&](TFormImportCombined& form) {
            ASSERT_TRUE(form.LoadSource(kind, kind == TImportSourceKind::File ? sheet : std::string()));
            form.findChild<QSpinBox*>("SpinX")->setValue(3);
            form.findChild<QSpinBox*>("SpinY")->setValue(2);
            form.actOk->trigger();
        });
        ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileOpenCombined));
        ASSERT_FALSE(Main->EditWindows().empty());
        // The window from the first pass is still open, so the newest is taken from the back.
        TFrameList& doc = *Main->EditWindows().back()->Document();
        ASSERT_EQ(doc.Count(), 6) << int(kind);
        EXPECT_EQ(doc.GetFrameRaw(5)->Layers->GetWidth(), 33);
        EXPECT_EQ(doc.GetFrameRaw(5)->Layers->GetHeight(), 25);
        // Names count from 1 while frames count from 0, so the last of the six is Frame6. Its
        // bottom right pixel, (32, 24), is checked next.
        EXPECT_EQ(doc.GetFrameRaw(5)->Name, "Frame6");
        EXPECT_EQ(Pixel(doc, 5, 32, 24), 0x204060u);
    }
    EXPECT_EQ(Main->EditWindows().size(), 2u);
}

} // namespace
} // namespace vell
