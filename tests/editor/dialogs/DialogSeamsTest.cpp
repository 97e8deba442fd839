// The lower layers' questions answered by the dialogs once InstallDialogSeams ran: a multi-image icon
// opens the image chosen, an icon file keeps the images chosen, the JPEG options, the AVI range,
// compressor and wait windows.
#include "editor/dialogs/DialogSeams.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <filesystem>
#include <thread>

#include "../../document/FrameTestSupport.h"
#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "Eventually.h"
#include "TestSupport.h"
#include "document/Frame.h"
#include "editor/dialogs/FormAVI.h"
#include "editor/dialogs/FormAviCompressor.h"
#include "editor/dialogs/FormIco.h"
#include "editor/dialogs/FormIconSelect.h"
#include "editor/dialogs/FormJpeg.h"
#include "editor/dialogs/FormWait.h"
#include "formats/AviDocument.h"
#include "formats/IcoList.h"
#include "formats/OpenDispatcher.h"
#include "formats/PipelineServices.h"
#include "raster/JpegCodec.h"
#include "raster/SaveOption.h"
#include "raster/ui/DXPaintBox.h"

namespace vell {
namespace {

using test::WhenModal;

// Runs each test on a fresh editor with file readers and dialog seams in place, and removes them
// in the opposite order. A call that opens a window blocks until the window closes, so WhenModal
// has to be set up before that call.
class DialogSeamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        RegisterFileReaders();
        InstallDialogSeams();
    }
    void TearDown() override {
        // One test has already uninstalled the seams by the time it gets here, so a second call
        // must do no harm.
        UninstallDialogSeams();
        UnregisterFileReaders();
        LangManager.reset();
    }

    // An icon file of images 16, 32 and 48 pixels wide, each one flat colour.
    std::string ThreeImageIcon() {
        TIcoList list;
        for (int32_t i = 0; i < 3; ++i) {
            TIcoData* d = list.Add();
            d->Surface->SetSwappable(false);
            // The width differs from image to image while the height stays 16, so a width is
            // enough to tell which image was taken.
            d->Surface->SetSize(16 * (i + 1), 16, 24);
            d->Surface->FillRect(d->Surface->GetBounds(), 0x204060u + uint32_t(i));
        }
        const std::string file = Dir.File("three.ico");
        list.SaveToFile(file);
        return file;
    }

    // Loads the file into a new document and returns the width of its first frame, or 0 when no
    // frame was loaded.
    static int32_t OpenedWidth(const std::string& file) {
        TFrameList doc;
        TSaveOption options;
        doc.LoadFromFile(file, options, {}, true, true);
        return doc.Count() > 0 ? doc.GetFrameRaw(0)->Layers->GetWidth() : 0;
    }

    test::TempDir Dir;
    test::RecordingMessages Messages;
};

TEST_F(DialogSeamsTest, MultiImageIconOpensTheImageChosen) {
    const std::string file = ThreeImageIcon();
    bool asked = false;
    int32_t previewWidth = 0;
    WhenModal<TFormIconSelect>(
        [&previewWidth](TFormIconSelect& form) {
            auto* list = form.findChild<QListWidget*>("List");
            ASSERT_EQ(list->count(), 3);
            EXPECT_EQ(list->item(1)->text(), "002 : 32 x 16  24 bpp");
            list->setCurrentRow(1);
            // Read straight after the row changes, with no event loop in between, so the picture
            // has to be updated within setCurrentRow.
            previewWidth = form.findChild<TDXPaintBox*>("Image")->GetDIB().Width;
            QTest::mouseClick(form.findChild<QPushButton*>("BtnOk"), Qt::LeftButton);
        },
        &asked);
    EXPECT_EQ(OpenedWidth(file), 32);
    EXPECT_TRUE(asked);
    EXPECT_EQ(previewWidth, 32);

    // Closed without the button: the image selected is still the one taken.
    WhenModal<TFormIconSelect>([](TFormIconSelect& form) {
        form.findChild<QListWidget*>("List")->setCurrentRow(2);
        form.reject();
    });
    EXPECT_EQ(OpenedWidth(file), 48);

    // Off the interface thread (the browser's loader) no window opens: the first image.
    int32_t loaded = 0;
    // The join makes the result ready before it is read. It also blocks the interface thread, so a
    // window that needed this thread would never be answered.
    std::thread([&loaded, &file] { loaded = OpenedWidth(file); }).join();
    EXPECT_EQ(loaded, 16);

    // Without the seams the first image opens without a question.
    UninstallDialogSeams();
    EXPECT_EQ(OpenedWidth(file), 16);
}

TEST_F(DialogSeamsTest, IconFileKeepsTheImagesChosenWhenOneIsAdded) {
    const std::string file = ThreeImageIcon();
    auto doc = test::MakeDocument(1, 24, 24, 24);
    TFrame& frame = *doc->GetFrameRaw(0);
    TFrameSaveParams params;
    // In this mode, saving into an existing icon file brings up the window that lists the images
    // to keep.
    params.IconMode = 2;
    WhenModal<TFormIco>([](TFormIco& form) {
        auto* keep = form.findChild<QListWidget*>("ListSave");
        // Three images come from the file and the fourth is the frame being saved, listed last and
        // marked with a star.
        ASSERT_EQ(keep->count(), 4);
        EXPECT_TRUE(keep->item(3)->text().endsWith(" *"));
        keep->item(0)->setSelected(true);
        QTest::mouseClick(form.findChild<QPushButton*>("btnDel"), Qt::LeftButton);
        QTest::mouseClick(form.findChild<QPushButton*>("BtnOk"), Qt::LeftButton);
    });
    ASSERT_TRUE(SaveFrameToIconFile(frame, file, "ico", params));
    TIcoList back;
    back.LoadFromFile(file);
    // Removing row 0 drops the image 16 pixels wide and leaves the widths 32, 48 and 24. The added
    // image is therefore at index 2, which is also what comes back in ImageIndex.
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.GetItem(0)->GetWidth(), 32);
    EXPECT_EQ(back.GetItem(2)->GetWidth(), 24);
    EXPECT_EQ(params.ImageIndex, 2);

    // Cancel writes nothing.
    const std::string before = test::ReadFileBytes(file);
    WhenModal<TFormIco>([](TFormIco& form) { form.reject(); });
    EXPECT_FALSE(SaveFrameToIconFile(frame, file, "ico", params));
    EXPECT_EQ(test::ReadFileBytes(file), before);
}

TEST_F(DialogSeamsTest, JpegWithoutAQualityAsksAndWritesTheChoice) {
    auto doc = test::MakeDocument(1, 64, 64, 24);
    TFrame& frame = *doc->GetFrameRaw(0);
    test::FillFrame(frame, 0x336699);
    const std::string file = Dir.File("a.jpg");
    TFrameSaveParams params;
    // A quality of -1 means none was chosen, so the save has to ask.
    params.JpegQuality = -1;
    WhenModal<TFormJpegDialog>([](TFormJpegDialog& form) {
        // A size above zero shows that the window has encoded the image, which may take a while,
        // so the handler waits up to ten seconds.
        EXPECT_TRUE(test::Eventually([&form] { return form.EncodedSize() > 0; }, 10000));
        // Quality 20 with the progressive flag set; the flag is what the written file is checked
        // for.
        form.SetParams({20, true});
        form.accept();
    });
    ASSERT_TRUE(frame.SaveToFile(file, "jpg", params));
    EXPECT_TRUE(IsProgressiveJpeg(file));

    // Three bytes that are no JPEG make any write by the cancelled save visible. The same params
    // must ask again, so the first answer may not have been stored in them.
    test::WriteFileBytes(file, "old");
    WhenModal<TFormJpegDialog>([](TFormJpegDialog& form) { form.reject(); });
    EXPECT_FALSE(frame.SaveToFile(file, "jpg", params));
    EXPECT_EQ(test::ReadFileBytes(file), "old");
}

TEST_F(DialogSeamsTest, AviSaveAsksForTheCompressorAndImportForTheRange) {
    auto doc = test::MakeDocument(4, 16, 16, 24);
    for (int32_t i = 0; i < 4; ++i) {
        test::FillFrame(*doc->GetFrameRaw(i), 0x101010u * uint32_t(i + 1));
        doc->GetFrameRaw(i)->Delay = 100;
    }
    const std::string file = Dir.File("clip.avi");
    WhenModal<TFormAviCompressor>([](TFormAviCompressor& form) {
        auto* combo = form.findChild<QComboBox*>("ComboCodec");
        // The codec is looked up by the value stored with its entry, so the order and the wording
        // of the list don't matter.
        combo->setCurrentIndex(combo->findData(static_cast<uint>(fccMJPG)));
        form.accept();
    });
    ASSERT_TRUE(SaveToAvi(*doc, file));
    EXPECT_NE(test::ReadFileBytes(file).find("MJPG"), std::string::npos);

    // A cancelled choice writes nothing and says so.
    WhenModal<TFormAviCompressor>([](TFormAviCompressor& form) { form.reject(); });
    EXPECT_FALSE(SaveToAvi(*doc, Dir.File("none.avi")));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("none.avi")));
    // The list covers the whole test, so the count of one also shows that the successful save
    // reported nothing.
    EXPECT_EQ(Messages.Messages.size(), 1u);

    bool ranged = false;
    WhenModal<TFormAVIDialog>(
        [](TFormAVIDialog& form) {
            // Both ends belong to the range: from 1 to 2 gives two of the four frames.
            form.findChild<QSlider*>("TrackSt")->setValue(1);
            form.findChild<QSlider*>("TrackEd")->setValue(2);
            form.accept();
        },
        &ranged);
    TFrameList back;
    // With this import mode the range window is expected to appear; ranged records that it did.
    back.AviImportMode = 0;
    int32_t frameCount = 0;
    LoadFromAvi(back, file, frameCount, {});
    EXPECT_TRUE(ranged);
    EXPECT_EQ(back.Count(), 2);
}

TEST_F(DialogSeamsTest, WaitWindowShowsProgressAndAborts) {
    std::unique_ptr<TFormWait> wait = CreateFormWait();
    // Progress set before the window is up must not be lost: the bar has to start at 30.
    wait->SetProgress(30);
    wait->Show();
    // Show returns while the window stays open, so the test can look it up as the active modal
    // widget and go on driving it.
    auto* form = qobject_cast<TFormWaitDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->findChild<QProgressBar*>("ProgressBar")->value(), 30);
    wait->SetProgress(55);
    EXPECT_EQ(form->GetProgress(), 55);
    wait->ProcessEvents();
    EXPECT_FALSE(wait->Aborted);
    // The click is followed by ProcessEvents before Aborted is read, the way a long job polls
    // between its steps.
    QTest::mouseClick(form->findChild<QPushButton*>("BtnAbort"), Qt::LeftButton);
    wait->ProcessEvents();
    EXPECT_TRUE(wait->Aborted);
    // Destroying the object has to take the window down as well, or the application would stay
    // blocked by a modal widget.
    wait.reset();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
} // namespace vell
