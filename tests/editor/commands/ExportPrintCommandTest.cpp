// File > Export and File > Print as the user runs them: the windows answered, the folder or file
// chosen, and what lands on disk; a print that cannot start says so.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/commands/ExportCommands.h"
#include "editor/dialogs/FormExport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/dialogs/FormPrint.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "formats/OpenDispatcher.h"
#include "platform/PathBytes.h"

#include "editor/pipelines/ExportFrames.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace vell {
namespace {

// Runs the export and print commands against a real main window whose document has ten 4 x 4
// frames, each filled with its own entry of Colors, so one pixel tells which frame was written.
// The commands open modal windows, so a test registers its answer before ExecuteAction, and an
// answer that leads to a further window registers the next answer before accepting. Results are
// then judged by listing the folder, comparing bytes, opening the files again in the editor or
// rendering the PDF with Ghostscript.
class ExportPrintCommandTest : public ::testing::Test {
protected:
    // The readers are registered and the commands installed before the main window is made. The
    // closing ActionListUpdate comes after the frames exist, so the actions are brought up to date
    // with the finished document.
    void SetUp() override {
        Dir = test::FreshScratchFolder("exportprint");
        test::StartFreshEditor(Dir + "/backup");
        RegisterFileReaders();
        InstallEditorCommands();
        Main = std::make_unique<TFormMain>();
        Main->show();
        TDocumentWindow* window = Main->NewEditWindow();
        window->NewImage(4, 4, 24);
        TFrameList& doc = *window->Document();
        // Tops the document up to ten frames, the length of Colors. The loop below indexes that
        // array by frame number, so a larger count here would read past its end.
        while (doc.Count() < 10)
            doc.AddFrame(true);
        for (int32_t f = 0; f < doc.Count(); ++f) {
            TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
            TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
            s.FillRect(s.GetBounds(), s.ColorToPixel(Colors[f]));
            // The pixels were written straight into the layer's surface, so the stack is refreshed
            // before its combined image is used.
            stack.Refresh();
            // All frames share this one text, yet the export tests expect files numbered 1 to 10,
            // so the frames must not overwrite each other's files.
            doc.GetFrameRaw(f)->Name = "%framenumber%";
        }
        Main->ActionListUpdate();
    }
    // The main window goes first, while the file readers and the language manager it may use still
    // exist.
    void TearDown() override {
        Main.reset();
        UnregisterFileReaders();
        LangManager.reset();
    }

    // The printer as a PDF of 100 x 60 points without margins, one device pixel a point.
    QPrinter& PdfPrinter() {
        // This is the printer MainPrinter hands out for this window, so the settings made here
        // must precede the print command and need Main to exist.
        QPrinter& printer = MainPrinter(*Main);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setResolution(72);
        printer.setPageLayout(QPageLayout(QPageSize(QSizeF(100, 60), QPageSize::Point), QPageLayout::Portrait,
                                          QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        return printer;
    }

    // Answers the print window (frames in 3 x 2, the page image 60 x 40 pixels at (10, 10)), then the
    // file dialog with pdf.
    static void AnswerPrint(int32_t copies, const std::string& pdf) {
        // Both values are captured by copy because the answer runs only later, inside the command,
        // when AnswerPrint has already returned.
        test::WhenModal<TFormPrint>([copies, pdf](TFormPrint& form) {
            for (const char* name : {"CheckFull", "CheckAspect", "CheckCenter"})
                if (auto* box = form.findChild<QCheckBox*>(name); box->isChecked()) box->click();
            form.findChild<QRadioButton*>("RadioInch")->click();
            form.findChild<QSpinBox*>("UpDownCol")->setValue(3);
            form.findChild<QSpinBox*>("UpDownRow")->setValue(2);
            // Sizes are in inches and the printer has 72 dots an inch: 0.83 gives 59.76, about 60
            // pixels, 0.56 gives 40.32, about 40, and 0.14 gives 10.08, about 10. Three columns by
            // two rows then make cells of 20 x 20.
            form.findChild<QDoubleSpinBox*>("spinWidth")->setValue(0.83);
            form.findChild<QDoubleSpinBox*>("SpinHeight")->setValue(0.56);
            form.findChild<QDoubleSpinBox*>("SpinLeft")->setValue(0.14);
            form.findChild<QDoubleSpinBox*>("SpinTop")->setValue(0.14);
            form.findChild<QSpinBox*>("SpinCopy")->setValue(copies);
            // Registered before accept, because accepting the print window is what leads to the
            // file dialog.
            AnswerFile(pdf);
            form.accept();
        });
    }

    static void AnswerFile(const std::string& path) {
        test::WhenModal<QFileDialog>([path](QFileDialog& dialog) {
            // The whole path typed: a name alone would land in whatever folder the dialog has
            // loaded by then.
            dialog.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            // QFileDialog declares accept as protected, so it is called through QDialog. The call
            // is virtual and still runs the file dialog's own handling.
            static_cast<QDialog&>(dialog).accept();
        });
    }

    // The image save dialog: the whole path typed into its name box.
    static void AnswerImageFile(const std::string& path) {
        test::WhenModal<TSaveVellDialog>([path](TSaveVellDialog& dialog) {
            dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            static_cast<QDialog*>(dialog.FileDialog())->accept();
        });
    }

    // The first frame's size of the image file at path, read as the editor reads it.
    QSize ImageSizeOf(const std::string& path) {
        // A file that does not open yields a default QSize, which is -1 x -1 and equals no real
        // image size, so the caller's comparison fails.
        if (!Main->OpenImageFile(path)) return {};
        TFrameList& doc = *Main->EditWindows().back()->Document();
        const QSize size(doc.GetFrameRaw(0)->Layers->GetWidth(), doc.GetFrameRaw(0)->Layers->GetHeight());
        // The size has been copied out by now; the document belongs to the window being closed.
        // Closing it keeps the extra window from staying among the edit windows.
        Main->EditWindows().back()->SubWindow()->close();
        return size;
    }

    // Red is the low byte, so 0x0000FF is red and 0xFF0000 is blue. White is left out, which lets
    // the print test tell an empty cell from a frame.
    static constexpr int32_t Colors[10] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFF00, 0xFF00FF,
                                           0x00FFFF, 0x000080, 0x008000, 0x800000, 0x000000};
    std::string Dir;
    std::unique_ptr<TFormMain> Main;
};

TEST_F(ExportPrintCommandTest, ExportWritesEveryFrameIntoTheChosenFolder) {
    const std::string out = Dir + "/out";
    std::filesystem::create_directory(out);
    test::WhenModal<TFormExport>([out](TFormExport& form) {
        form.findChild<QComboBox*>("ComboType")->setCurrentIndex(0);
        form.findChild<QComboBox*>("ComboName")->setCurrentIndex(1);
        form.findChild<QComboBox*>("ComboExt")->setCurrentIndex(5);
        form.findChild<QCheckBox*>("CheckCSV")->setChecked(true);
        // Registered from inside the export window's answer, before it accepts, so that the folder
        // dialog finds its answer waiting.
        test::WhenModal<QFileDialog>([out](QFileDialog& dialog) {
            dialog.setDirectory(QString::fromStdString(out));
            static_cast<QDialog&>(dialog).accept();
        });
        form.accept();
    });
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileExport));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out))
        names.insert(entry.path().filename().string());
    // Comparing whole sets ignores the order of the directory listing and also fails on any extra
    // file. The table is expected with nothing before its extension.
    EXPECT_EQ(names, (std::set<std::string>{"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png",
                                            "8.png", "9.png", "10.png", ".csv"}));
    // The settings hold the list positions chosen in the window, not the texts shown there.
    EXPECT_EQ(AppSettings.ExpExt, 5);
    EXPECT_EQ(AppSettings.ExpName, 1);
}

// Export of a picture whose folder is named with bytes that are not UTF-8 starts there: the folder
// picker (which cannot show such a folder) at its parent with the folder's name as it shows, the sheet's
// file dialog likewise; kept as offered, the files land in that folder.
TEST_F(ExportPrintCommandTest, ExportOfAPictureInAFolderThatIsNotUtf8StartsInThatFolder) {
    const std::string parent = Dir + "/named";
    // The byte E9 at the end starts a multi-byte sequence in UTF-8 that is never completed, so the
    // name is invalid as UTF-8 but valid as a Linux file name.
    const std::string odd = parent + "/caf\xe9";
    std::filesystem::create_directories(odd);
    // The picture is written under a plain name and moved afterwards, so only std::filesystem,
    // which passes the bytes on unchanged, has to deal with the odd folder here.
    ASSERT_TRUE(test::WriteColorPicture(parent + "/plain.png", 4, 4, 0xFF0000));
    std::filesystem::rename(parent + "/plain.png", odd + "/pic.png");
    ASSERT_TRUE(Main->OpenImageFile(odd + "/pic.png"));
    Main->ActionListUpdate();
    // Filled in by the nested answer and checked after the command, so they are captured by
    // reference and must outlive it.
    QString pickerIn, pickerName;
    test::WhenModal<TFormExport>([&](TFormExport& form) {
        form.findChild<QComboBox*>("ComboType")->setCurrentIndex(0);
        form.findChild<QComboBox*>("ComboExt")->setCurrentIndex(1);
        test::WhenModal<QFileDialog>([&](QFileDialog& dialog) {
            pickerIn = dialog.directory().absolutePath();
            pickerName = dialog.findChild<QLineEdit*>("fileNameEdit")->text();
            // The real OK button is pressed instead of calling accept, so the test also fails if
            // the dialog disables OK for a folder name it cannot find.
            QAbstractButton* ok = test::FileDialogOk(dialog);
            ASSERT_NE(ok, nullptr);
            EXPECT_TRUE(ok->isEnabled());
            ok->click();
        });
        form.accept();
    });
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileExport));
    EXPECT_EQ(pickerIn, PathText(parent));
    EXPECT_EQ(pickerName, PathText("caf\xe9"));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(odd))
        names.insert(entry.path().filename().string());
    // The picture itself and the one exported bitmap: the opened picture has a single frame.
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.ends_with(".bmp"); }));

    QString sheetName;
    test::WhenModal<TFormExport>([&](TFormExport& form) {
        form.findChild<QComboBox*>("ComboType")->setCurrentIndex(1);
        test::WhenModal<TSaveVellDialog>([&](TSaveVellDialog& dialog) {
            sheetName = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->text();
            static_cast<QDialog*>(dialog.FileDialog())->accept();
        });
        form.accept();
    });
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileExport));
    // No file type is picked for the sheet, so the check stops at the dot and the existence check
    // below takes either extension.
    EXPECT_TRUE(sheetName.startsWith(PathText("caf\xe9/pic_sheet."))) << sheetName.toStdString();
    EXPECT_TRUE(std::filesystem::exists(odd + "/pic_sheet.bmp") ||
                std::filesystem::exists(odd + "/pic_sheet.png"));
}

TEST_F(ExportPrintCommandTest, ExportOffersAnimatedCursorsAndWritesOnePerFrame) {
    const std::string out = Dir + "/ani";
    std::filesystem::create_directory(out);
    // The type last chosen comes back as it was stored.
    AppSettings.ExpExt = 10;
    test::WhenModal<TFormExport>([out](TFormExport& form) {
        form.findChild<QComboBox*>("ComboType")->setCurrentIndex(0);
        form.findChild<QComboBox*>("ComboName")->setCurrentIndex(0);
        // Position 10, stored above, must select the cursor type without the test touching the
        // list.
        EXPECT_EQ(form.findChild<QComboBox*>("ComboExt")->currentText().toStdString(), "*.ani");
        test::WhenModal<QFileDialog>([out](QFileDialog& dialog) {
            dialog.setDirectory(QString::fromStdString(out));
            static_cast<QDialog&>(dialog).accept();
        });
        form.accept();
    });
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileExport));
    EXPECT_EQ(AppSettings.ExpExt, 10);
    // The first and the last frame stand for the rest; 10 also covers a number of two digits.
    for (const int32_t frame : {1, 10}) {
        const std::string path = out + "/" + std::to_string(frame) + ".ani";
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        ASSERT_TRUE(Main->OpenImageFile(path));
        TDocumentWindow* opened = Main->EditWindows().back();
        EXPECT_EQ(opened->File().FileExt(), "ani");
        TFrameList& doc = *opened->Document();
        ASSERT_EQ(doc.Count(), 1);
        TFastLayerList& stack = *doc.GetFrameRaw(0)->Layers;
        stack.Refresh();
        EXPECT_EQ(stack.GetWidth(), 4);
        uint8_t r, g, b;
        TDIBSurface& image = *stack.Composite->Surface;
        image.PixelToRGB(image.GetPixel(1, 1), r, g, b);
        // Packs the channels with red lowest, as Colors does. File numbers start at 1 and the
        // array at 0, so 10.ani is compared with Colors[9], black.
        EXPECT_EQ(r | g << 8 | b << 16, Colors[frame - 1]);
    }
}

TEST_F(ExportPrintCommandTest, ExportWritesOneSheetAndItsTable) {
    const std::string sheet = Dir + "/walk";
    test::WhenModal<TFormExport>([sheet](TFormExport& form) {
        form.findChild<QComboBox*>("ComboType")->setCurrentIndex(1);
        form.findChild<QSpinBox*>("SpinCol")->setValue(3);
        form.findChild<QSpinBox*>("SpinPad")->setValue(2);
        form.findChild<QComboBox*>("ComboExt")->setCurrentIndex(5);
        form.findChild<QCheckBox*>("CheckCSV")->setChecked(true);
        // Every frame property unticked.
        auto* list = form.findChild<QListWidget*>("ListCsv");
        // With all boxes cleared the stored tick mask must be 0, which is checked at the end.
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(Qt::Unchecked);
        AnswerImageFile(sheet);
        form.accept();
    });
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileExport));
    // The name without a type takes the chosen one; ten cells of 4 + 2 x 2 pixels, three across.
    EXPECT_EQ(QImage(QString::fromStdString(sheet + ".png")).size(), QSize(24, 32));
    // No frame property ticked: the table still says where each frame lies in the sheet.
    std::string table = "\"" + ExportCsvText(ecX) + "\",\"" + ExportCsvText(ecY) + "\",\"" +
                        ExportCsvText(ecWidth) + "\",\"" + ExportCsvText(ecHeight) + "\"\r\n";
    // Positions point at the frame inside its padding. Frame index 4 is in column 1, row 1, so
    // both values are 1 * 8 + 2 = 10; index 9 is in column 0, row 3, at 2 and 26.
    for (int32_t i = 0; i < 10; ++i)
        table += "\"" + std::to_string(i % 3 * 8 + 2) + "\",\"" + std::to_string(i / 3 * 8 + 2) +
                 "\",\"4\",\"4\"\r\n";
    EXPECT_EQ(test::ReadFileBytes(sheet + ".csv"), table);
    EXPECT_EQ(AppSettings.ExpCsvComboCheck, 0);
    EXPECT_EQ(AppSettings.ExpType, 1);
}

// A combined image of a saved document is proposed under a name of its own beside it, in the chosen
// type, never as the document's file; the document's file picked all the same (and its replace question
// answered yes) is refused with a word and the name asked for again, and the document's file stays.
TEST_F(ExportPrintCommandTest, TheSheetIsNeverProposedOrWrittenAsTheDocumentsOwnFile) {
    TDocumentWindow& window = *Main->EditWindows().front();
    const std::string own = Dir + "/sprite.vel";
    ASSERT_TRUE(window.File().SaveToFile(own, "vel", false));
    ASSERT_EQ(window.File().FileName(), own);
    const std::string kept = test::ReadFileBytes(own);
    // One pass uses the document's own type and one a different type, since the typed path ends in
    // .vel both times.
    for (const auto& [index, type] : {std::pair{0, std::string(".vel")}, std::pair{5, std::string(".png")}}) {
        SCOPED_TRACE(type);
        test::RecordingMessages messages;
        std::vector<std::string> proposed;
        // Asked again once the refusal has been said: the proposal taken.
        std::function<void()> answerAgain = [&] {
            test::WhenModal<TSaveVellDialog>([&](TSaveVellDialog& again) {
                if (messages.Messages.empty()) {
                    answerAgain();
                    return;
                }
                QFileDialog& next = *again.FileDialog();
                proposed.push_back(QDir(next.directory())
                                       .filePath(next.findChild<QLineEdit*>("fileNameEdit")->text())
                                       .toStdString());
                static_cast<QDialog&>(next).accept();
            });
        };
        test::WhenModal<TFormExport>([&, index = index](TFormExport& form) {
            form.findChild<QComboBox*>("ComboType")->setCurrentIndex(1);
            form.findChild<QComboBox*>("ComboExt")->setCurrentIndex(index);
            form.findChild<QSpinBox*>("SpinCol")->setValue(2);
            form.findChild<QSpinBox*>("SpinPad")->setValue(0);
            test::WhenModal<TSaveVellDialog>([&](TSaveVellDialog& dialog) {
                QFileDialog& files = *dialog.FileDialog();
                proposed.push_back(QDir(files.directory())
                                       .filePath(files.findChild<QLineEdit*>("fileNameEdit")->text())
                                       .toStdString());
                files.findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(own));
                // The replace question and the second save dialog both follow from the accept
                // below, so their answers are registered first.
                test::WhenModal<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
                answerAgain();
                static_cast<QDialog&>(files).accept();
            });
            form.accept();
        });
        ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileExport));
        const std::string sheet = Dir + "/sprite_sheet" + type;
        // Both rounds must propose the same name: the refused path is not carried over into the
        // second proposal.
        EXPECT_EQ(proposed, (std::vector<std::string>{sheet, sheet}));
        ASSERT_EQ(messages.Messages.size(), 1u);
        EXPECT_EQ(messages.Messages[0].Text, ExportReplacesKept(own).what());
        EXPECT_EQ(test::ReadFileBytes(own), kept);
        // Two columns of 4 pixels without padding are 8 wide, and ten frames fill five rows, 20
        // high. The sheet is opened through the editor because one pass writes .vel, which QImage
        // does not read.
        EXPECT_EQ(ImageSizeOf(sheet), QSize(8, 20)) << sheet;
        EXPECT_EQ(window.File().FileName(), own);
    }
}

TEST_F(ExportPrintCommandTest, PrintLaysTheFramesOutOnPdfPagesWithTheirCopies) {
    if (!test::HaveTool("gs"))
        GTEST_SKIP() << "Ghostscript (gs) is not installed; the pages cannot be checked";
    PdfPrinter();
    const std::string pdf = Dir + "/frames.pdf";
    test::RecordingMessages messages;
    AnswerPrint(2, pdf);
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFilePrint));
    // Any message counts as a failure, and its text is put into the report before the missing file
    // would end the test.
    for (const auto& message : messages.Messages)
        ADD_FAILURE() << message.Text;
    ASSERT_TRUE(std::filesystem::exists(pdf));
    int status = 0;
    // Rendering at 72 dots an inch gives one pixel a point, so a page is 100 x 60. Ghostscript
    // replaces %d with the page number, starting at 1.
    test::RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=png16m -r72 -sOutputFile=" + Dir +
                         "/p%d.png " + pdf,
                     &status);
    ASSERT_EQ(status, 0);
    // Two pages of six cells, twice over.
    for (int32_t n = 1; n <= 4; ++n) {
        const QImage page = QImage(QString::fromStdString(Dir + "/p" + std::to_string(n) + ".png"))
                                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(page.size(), QSize(100, 60)) << "page " << n;
        // Pages 1 to 4 start at frames 0, 6, 0 and 6: a whole copy is finished before the next one
        // begins.
        const int32_t first = ((n - 1) % 2) * 6;
        for (int32_t cell = 0; cell < 6; ++cell) {
            const int32_t frame = first + cell;
            // The second page of a copy has frames 6 to 9 in four cells; its last two cells would
            // be frames 10 and 11 and must stay white.
            const int32_t c = frame < 10 ? Colors[frame] : 0xFFFFFF;
            // Samples the middle of the cell, clear of blurred edges. Cell 4 is column 1, row 1,
            // so the point is (40, 40). The mask drops the alpha byte, and qRgb reorders the
            // red-low value of Colors.
            EXPECT_EQ(page.pixel(10 + (cell % 3) * 20 + 10, 10 + (cell / 3) * 20 + 10) & 0xFFFFFF,
                      qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF) & 0xFFFFFF)
                << "page " << n << " cell " << cell;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Dir + "/p5.png"));
}

TEST_F(ExportPrintCommandTest, PrintingThatCannotStartSaysSo) {
    PdfPrinter();
    test::RecordingMessages messages;
    // A folder where no file can be made.
    AnswerPrint(1, "/proc/out.pdf");
    // The command still reports that it ran; the failure shows only in the one recorded message.
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFilePrint));
    ASSERT_EQ(messages.Messages.size(), 1u);
    EXPECT_NE(messages.Messages[0].Text.find("could not start"), std::string::npos)
        << messages.Messages[0].Text;
}

} // namespace
} // namespace vell
