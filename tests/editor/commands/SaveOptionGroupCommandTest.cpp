// Save As, Save a Copy and the export's sheet as the menu runs them: the type's options are chosen in
// the save dialog's own option group (no second dialog after the name), and the written file holds
// what was chosen there.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "TestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormExport.h"
#include "editor/dialogs/FormFileDialog.h"
#include "editor/pipelines/SaveDocument.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "formats/OpenDispatcher.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"
#include "services/Lang.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace vell {
namespace {

class SaveOptionGroupCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = test::FreshScratchFolder("save_option_group");
        test::StartFreshEditor(Dir + "/backup");
        RegisterFileReaders();
        InstallEditorCommands();
        Main = std::make_unique<TFormMain>();
        Main->show();
        Window = Main->NewEditWindow();
        // Three 8 x 8 frames of 256 colours, each a colour of its own.
        Window->NewImage(8, 8, 8);
        TFrameList& doc = *Window->Document();
        while (doc.Count() < 3)
            doc.AddFrame(true);
        for (int32_t f = 0; f < doc.Count(); ++f) {
            TFastLayerList& stack = *doc.GetFrameRaw(f)->Layers;
            TDIBSurface& s = *stack.GetLayer(0)->GetSurface();
            s.FillRect(s.GetBounds(), static_cast<uint32_t>(f + 1));
            stack.Refresh();
        }
        Main->ActionListUpdate();
    }
    void TearDown() override {
        for (TDocumentWindow* window : Main->EditWindows())
            window->Document()->Modified = false;
        Main.reset();
        UnregisterFileReaders();
        LangManager.reset();
    }

    // Runs the command; its save dialog gets the type of ext chosen in the type box, then set (the
    // option group's controls), the path typed, OK. Any other window that comes up before the command
    // ends is closed and named in the result.
    std::vector<std::string> Save(TActionId command, const std::string& ext, const std::string& path,
                                  const std::function<void(QGroupBox&)>& set) {
        bool seen = false;
        std::vector<std::string> others;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&others] {
            if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
                others.push_back(modal->metaObject()->className());
                modal->close();
            }
        });
        test::WhenModal<TSaveVellDialog>(
            [&](TSaveVellDialog& dialog) {
                ChooseType(dialog, ext);
                EXPECT_TRUE(dialog.OptionGroup()->isVisible()) << ext;
                set(*dialog.OptionGroup());
                dialog.FileDialog()
                    ->findChild<QLineEdit*>("fileNameEdit")
                    ->setText(QString::fromStdString(path));
                // The dialog asks before replacing a file: yes.
                if (QFile::exists(QString::fromStdString(path)))
                    test::WhenModal<QMessageBox>(
                        [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
                static_cast<QDialog*>(dialog.FileDialog())->accept();
                watch.start();
            },
            &seen);
        EXPECT_TRUE(Main->ExecuteAction(command));
        watch.stop();
        EXPECT_TRUE(seen);
        return others;
    }
    // Picks the entry of ext in the dialog's type box as a user does.
    static void ChooseType(TSaveVellDialog& dialog, const std::string& ext) {
        auto* types = dialog.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_NE(types, nullptr);
        // The entry that lists the extension ("TIFF (*.tif *.tiff)" for tif and tiff).
        int at = -1;
        for (int i = 0; i < types->count() && at < 0; ++i) {
            const QString text = types->itemText(i);
            const QString pattern = QString::fromStdString("*." + ext);
            if (text.contains(pattern + ")") || text.contains(pattern + " ")) at = i;
        }
        ASSERT_GE(at, 0) << ext;
        // One step with the arrow key onto the entry, as the keyboard picks it.
        const bool up = at + 1 < types->count();
        types->setCurrentIndex(up ? at + 1 : at - 1);
        QTest::keyClick(types, up ? Qt::Key_Up : Qt::Key_Down);
        ASSERT_EQ(types->currentIndex(), at);
    }
    template <class T> static T* Find(QGroupBox& group, const char* name) {
        T* found = group.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QByteArray Bytes(const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::string Dir;
    std::unique_ptr<TFormMain> Main;
    TDocumentWindow* Window = nullptr;
};

TEST_F(SaveOptionGroupCommandTest, SaveAsGifTakesOptimizeInterlacedLoopAndCommentFromTheGroup) {
    struct TCase {
        const char* Name;
        bool Loop;
        int32_t Count;
        // What gifsicle --info says of the loop: "" for no loop extension at all.
        const char* Info;
    };
    const TCase cases[] = {
        {"once", false, 0, ""}, {"three", true, 3, "loop count 3"}, {"endless", true, 0, "loop forever"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Dir + "/" + c.Name + ".gif";
        const std::vector<std::string> others =
            Save(TActionId::actFileSaveAs, "gif", path, [&](QGroupBox& group) {
                for (const char* name : {"CheckOptimize", "CheckInt", "LabelCom"})
                    EXPECT_NE(group.findChild<QWidget*>(name), nullptr) << name;
                auto* loop = Find<QCheckBox>(group, "CheckLoop");
                auto* count = Find<QSpinBox>(group, "SpinLoop");
                EXPECT_EQ(count->maximum(), 65535);
                if (!count->isEnabled()) loop->click();
                count->setValue(c.Count);
                if (loop->isChecked() != c.Loop) loop->click();
                EXPECT_EQ(count->isEnabled(), c.Loop);
                if (auto* interlaced = Find<QCheckBox>(group, "CheckInt"); !interlaced->isChecked())
                    interlaced->click();
                Find<QPlainTextEdit>(group, "MemoCom")->setPlainText("made here");
            });
        EXPECT_TRUE(others.empty()) << others.front();
        const QByteArray file = Bytes(path);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_EQ(file.contains("NETSCAPE2.0"), c.Loop);
        EXPECT_TRUE(file.contains("made here"));
        EXPECT_EQ(Window->File().FileName(), path);
        EXPECT_TRUE(Window->File().SaveOptions().GifInterlaced);

        // Read back as the program reads it.
        TFrameList read;
        TSaveOption found;
        read.LoadFromFile(path, found, {}, false, true);
        EXPECT_EQ(read.Count(), 3);
        EXPECT_EQ(found.GifLoop, c.Loop);
        if (c.Loop) {
            EXPECT_EQ(found.GifLoopCount, c.Count);
        }
        if (test::HaveTool("gifsicle")) {
            const std::string info = test::RunCommand("gifsicle --info '" + path + "'");
            if (*c.Info == 0) {
                EXPECT_EQ(info.find("loop"), std::string::npos) << info;
            } else {
                EXPECT_NE(info.find(c.Info), std::string::npos) << info;
            }
        }
    }
}

TEST_F(SaveOptionGroupCommandTest, SaveACopyTakesEachTypesOwnOptionsFromTheGroup) {
    // An uncompressed TGA: image type 1 (colour-mapped), not 9 (run-length).
    std::vector<std::string> others =
        Save(TActionId::actFileSaveCopy, "tga", Dir + "/copy.tga", [](QGroupBox& group) {
            auto* compressed = Find<QCheckBox>(group, "CheckComp");
            EXPECT_TRUE(compressed->isChecked());
            compressed->click();
            EXPECT_NE(group.findChild<QCheckBox*>("CheckAlpha"), nullptr);
        });
    EXPECT_TRUE(others.empty());
    const QByteArray tga = Bytes(Dir + "/copy.tga");
    ASSERT_GT(tga.size(), 18);
    EXPECT_EQ(tga[2], 1);
    // A copy keeps the window's own name.
    EXPECT_NE(Window->File().FileName(), Dir + "/copy.tga");

    // A cursor's remembered hot spot outside this 8 x 8 image comes back inside it.
    Window->File().SaveOptions().HotSpot = TPoint{100, 5};
    others = Save(TActionId::actFileSaveCopy, "cur", Dir + "/copy.cur", [](QGroupBox& group) {
        auto* x = Find<QSpinBox>(group, "EditX");
        auto* y = Find<QSpinBox>(group, "EditY");
        EXPECT_EQ(x->maximum(), 7);
        EXPECT_EQ(y->maximum(), 7);
        EXPECT_EQ(x->value(), 7);
        EXPECT_EQ(y->value(), 5);
        y->setValue(2);
        EXPECT_EQ(Find<QComboBox>(group, "ComboOverwrite")->count(), 3);
    });
    EXPECT_TRUE(others.empty());
    const QByteArray cur = Bytes(Dir + "/copy.cur");
    ASSERT_GT(cur.size(), 22);
    // The directory entry keeps the hot spot where an icon keeps planes and bit count.
    EXPECT_EQ(uint8_t(cur[10]), 7);
    EXPECT_EQ(uint8_t(cur[12]), 2);
}

TEST_F(SaveOptionGroupCommandTest, TheIconOverwriteModeDecidesWhatAnExistingFileBecomes) {
    const std::string icon = Dir + "/kept.ico";
    const auto images = [&icon] {
        const QByteArray bytes = Bytes(icon);
        return bytes.size() < 6 ? -1 : uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8;
    };
    const auto mode = [](int index) {
        return
            [index](QGroupBox& group) { Find<QComboBox>(group, "ComboOverwrite")->setCurrentIndex(index); };
    };
    EXPECT_TRUE(Save(TActionId::actFileSaveCopy, "ico", icon, mode(0)).empty());
    EXPECT_EQ(images(), 1);
    // Updating another file than the document's own adds the image; so does choosing the images.
    EXPECT_TRUE(Save(TActionId::actFileSaveCopy, "ico", icon, mode(1)).empty());
    EXPECT_EQ(images(), 2);
    EXPECT_TRUE(Save(TActionId::actFileSaveCopy, "ico", icon, mode(2)).empty());
    EXPECT_EQ(images(), 3);
    // A new file replaces it with the one image, asking nothing more.
    EXPECT_TRUE(Save(TActionId::actFileSaveCopy, "ico", icon, mode(0)).empty());
    EXPECT_EQ(images(), 1);
}

TEST_F(SaveOptionGroupCommandTest, TheAlphaBoxFollowsTheFrameUntilTheUserChooses) {
    // One frame whose layer carries alpha.
    TDocumentWindow* window = Main->NewEditWindow();
    window->NewImage(4, 4, 24);
    TCustomLayer& layer = *window->Document()->GetFrameRaw(0)->Layers->GetRealLayer(0);
    TDIBSurface& pixels = *layer.GetSurface();
    pixels.CreateAlpha();
    pixels.AlphaPlane->FillRect(pixels.GetBounds(), 40);
    layer.SetAlphaOn(true);
    window->Document()->GetFrameRaw(0)->Layers->Refresh();
    Main->ActionListUpdate();
    ASSERT_EQ(Main->ActiveImageWindow(), window);

    Save(TActionId::actFileSaveAs, "png", Dir + "/a.png",
         [](QGroupBox& group) { EXPECT_TRUE(Find<QCheckBox>(group, "CheckAlpha")->isChecked()); });
    EXPECT_EQ(qAlpha(QImage(QString::fromStdString(Dir + "/a.png")).pixel(1, 1)), 40);
    Save(TActionId::actFileSaveAs, "png", Dir + "/b.png", [](QGroupBox& group) {
        auto* alpha = Find<QCheckBox>(group, "CheckAlpha");
        EXPECT_TRUE(alpha->isChecked());
        alpha->click();
    });
    EXPECT_FALSE(QImage(QString::fromStdString(Dir + "/b.png")).hasAlphaChannel());
    // The choice is remembered for the next save.
    Save(TActionId::actFileSaveAs, "png", Dir + "/c.png",
         [](QGroupBox& group) { EXPECT_FALSE(Find<QCheckBox>(group, "CheckAlpha")->isChecked()); });
    EXPECT_FALSE(QImage(QString::fromStdString(Dir + "/c.png")).hasAlphaChannel());
}

TEST_F(SaveOptionGroupCommandTest, SaveAsProposesTheOpenedFilesOwnTypeAndName) {
    struct TCase {
        const char* Ext;
        // The type entry the dialog shows first, and the first bytes of the file saved through it.
        const char* Entry;
        QByteArray Signature;
    };
    const TCase cases[] = {{"dib", "Device Independent Bitmap (*.dib)", "BM"},
                           {"jpeg", "JPEG (*.jpg *.jpeg)", "\xFF\xD8"},
                           {"tiff", "TIFF (*.tif *.tiff)", "II"}};
    // One frame, so that a single-image type keeps everything.
    TDocumentWindow* source = Main->NewEditWindow();
    source->NewImage(8, 8, 24);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Ext);
        const std::string opened = Dir + "/img." + c.Ext;
        ASSERT_TRUE(source->File().SaveToFile(opened, c.Ext, true));
        ASSERT_TRUE(Main->OpenImageFile(opened));
        TDocumentWindow* window = Main->EditWindows().back();
        ASSERT_EQ(window->File().FileExt(), c.Ext);
        bool seen = false;
        test::WhenModal<TSaveVellDialog>(
            [&](TSaveVellDialog& dialog) {
                auto* types = dialog.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
                auto* name = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
                EXPECT_EQ(types->currentText().toStdString(), c.Entry);
                EXPECT_EQ(name->text().toStdString(), std::string("img.") + c.Ext);
                // Accepted as proposed; the old file is gone first, so what is found after was written
                // through the proposed type.
                QFile::remove(QString::fromStdString(opened));
                static_cast<QDialog*>(dialog.FileDialog())->accept();
            },
            &seen);
        EXPECT_TRUE(Main->ExecuteAction(TActionId::actFileSaveAs));
        EXPECT_TRUE(seen);
        EXPECT_EQ(window->File().FileExt(), c.Ext);
        EXPECT_TRUE(Bytes(opened).startsWith(c.Signature));
    }
}

TEST_F(SaveOptionGroupCommandTest, TheSheetIsWrittenWithTheGroupsOptions) {
    const std::string sheet = Dir + "/sheet.tga";
    test::WhenModal<TFormExport>([&](TFormExport& form) {
        form.findChild<QComboBox*>("ComboType")->setCurrentIndex(1);
        form.findChild<QSpinBox*>("SpinCol")->setValue(3);
        test::WhenModal<TSaveVellDialog>([&](TSaveVellDialog& dialog) {
            ChooseType(dialog, "tga");
            QGroupBox& group = *dialog.OptionGroup();
            EXPECT_TRUE(group.isVisible());
            auto* compressed = Find<QCheckBox>(group, "CheckComp");
            if (compressed->isChecked()) compressed->click();
            dialog.FileDialog()
                ->findChild<QLineEdit*>("fileNameEdit")
                ->setText(QString::fromStdString(sheet));
            static_cast<QDialog*>(dialog.FileDialog())->accept();
        });
        form.accept();
    });
    ASSERT_TRUE(Main->ExecuteAction(TActionId::actFileExport));
    const QByteArray tga = Bytes(sheet);
    ASSERT_GT(tga.size(), 18);
    EXPECT_EQ(tga[2], 1);
    // Three frames of 8 x 8 side by side.
    EXPECT_EQ(uint8_t(tga[12]) | uint8_t(tga[13]) << 8, 24);
}

// How many boxes said the text of Message/key.
int32_t Said(const test::RecordingMessages& messages, const char* key) {
    const std::string text = LangManager->GetText("Message", key);
    return int32_t(std::count_if(messages.Messages.begin(), messages.Messages.end(),
                                 [&](const auto& m) { return m.Text.find(text) != std::string::npos; }));
}

// A 24-bit picture whose block shows nothing by the frame's transparent colour (a tRNS PNG), opened as the
// user opens it.
TDocumentWindow* OpenKeyedPicture(TFormMain& main, const std::string& path) {
    TFrameList doc;
    TFrame* frame = doc.AddBareFrame();
    auto s = std::make_unique<TDIBSurface>();
    s->SetSwappable(false);
    s->SetSize(16, 12, 24);
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x)
            s->SetPixel(x, y,
                        x >= 4 && x < 10 && y >= 3 && y < 8 ? 0xFF00FFu : uint32_t(0x204060 + x * 0x0A0300));
    frame->Layers->AssignSurface(std::move(s));
    frame->TransColor = 0xFF00FF;
    doc.RefreshAll();
    TSaveOption options;
    EXPECT_TRUE(SaveDocument(doc, path, {}, options));
    EXPECT_TRUE(main.OpenImageFile(path));
    return main.EditWindows().back();
}

// Every save of the window whose file keeps none of the transparency the picture shows says so in a box
// once the file is written (Save As, Save a Copy, Save of a file already of that type), and only then: a
// JPEG cannot hold it; a BMP could, as alpha, and was written without as its alpha box was unticked.
TEST_F(SaveOptionGroupCommandTest, SavesWhoseTypeDropsTheTransparencySaySo) {
    TDocumentWindow* window = OpenKeyedPicture(*Main, Dir + "/keyed.png");
    ASSERT_NE(window, nullptr);
    struct TCase {
        TActionId Command;
        const char* Ext;
        // The note's key, nullptr for none.
        const char* Note;
    };
    const TCase cases[] = {{TActionId::actFileSaveAs, "bmp", "TransparencyLeftOut"},
                           {TActionId::actFileSave, "bmp", "TransparencyLeftOut"},
                           {TActionId::actFileSaveCopy, "dib", "TransparencyLeftOut"},
                           {TActionId::actFileSaveCopy, "jpg", "TransparencyDropped"},
                           {TActionId::actFileSaveAs, "png", nullptr},
                           {TActionId::actFileSave, "png", nullptr},
                           {TActionId::actFileSaveCopy, "tga", nullptr}};
    for (const TCase& c : cases) {
        const std::string path = Dir + "/saved." + c.Ext;
        SCOPED_TRACE(path);
        test::RecordingMessages messages;
        if (c.Command == TActionId::actFileSave) {
            ASSERT_EQ(window->File().FileName(), path);
            EXPECT_TRUE(Main->ExecuteAction(c.Command));
        } else {
            Save(c.Command, c.Ext, path, [](QGroupBox&) {});
        }
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
        EXPECT_EQ(Said(messages, "TransparencyDropped") + Said(messages, "TransparencyLeftOut"),
                  c.Note ? 1 : 0);
        if (c.Note == nullptr) continue;
        const std::string expected =
            "saved." + std::string(c.Ext) + ": " + LangManager->GetText("Message", c.Note);
        const auto said = std::find_if(messages.Messages.begin(), messages.Messages.end(),
                                       [&](const test::TRecordedMessage& m) { return m.Text == expected; });
        ASSERT_NE(said, messages.Messages.end());
        EXPECT_EQ(said->Icon, std::string(c.Note) == "TransparencyDropped" ? miWarning : miInformation);
    }
}

// TGA and TIFF through Save As: the alpha box starts ticked for a keyed picture and the file then holds the
// transparency as alpha; unticked, no alpha is written: a TGA marks its transparent pixels by their colour
// (the transparent colour's), a TIFF, which holds no transparency then, shows the document's background
// colour there. The type could hold it: an unticked TIFF says the transparency was left out, never that the
// type cannot hold it.
TEST_F(SaveOptionGroupCommandTest, TheAlphaBoxOfTgaAndTiffDecidesForAKeyedPicture) {
    for (const char* ext : {"tga", "tif"}) {
        for (const bool tick : {true, false}) {
            TDocumentWindow* window =
                OpenKeyedPicture(*Main, Dir + "/keyed_" + ext + (tick ? "1" : "0") + ".png");
            ASSERT_NE(window, nullptr);
            const std::string path = Dir + "/alpha_" + std::string(ext) + (tick ? "1." : "0.") + ext;
            SCOPED_TRACE(path);
            test::RecordingMessages messages;
            Save(TActionId::actFileSaveAs, ext, path, [tick](QGroupBox& group) {
                auto* alpha = Find<QCheckBox>(group, "CheckAlpha");
                ASSERT_NE(alpha, nullptr);
                EXPECT_TRUE(alpha->isChecked()) << "ticked at first";
                if (!tick) alpha->click();
            });
            EXPECT_EQ(Said(messages, "TransparencyDropped"), 0);
            EXPECT_EQ(Said(messages, "TransparencyLeftOut"), !tick && std::string(ext) == "tif" ? 1 : 0);
            TFrameList read;
            TSaveOption found;
            read.LoadFromFile(path, found, {}, false, true);
            ASSERT_GT(read.Count(), 0);
            TFastLayerList& stack = *read.GetFrameRaw(0)->Layers;
            stack.Refresh();
            TCustomLayer& layer = *stack.GetLayer(0);
            EXPECT_EQ(layer.AlphaOn, tick);
            if (tick) {
                ASSERT_NE(layer.GetSurface()->AlphaPlane, nullptr);
                EXPECT_EQ(layer.GetSurface()->AlphaPlane->GetPixel(5, 4), 0u);
                EXPECT_EQ(layer.GetSurface()->AlphaPlane->GetPixel(0, 0), 255u);
            } else {
                TDIBSurface& shown = *stack.Composite->Surface;
                uint8_t r = 0, g = 0, b = 0;
                shown.PixelToRGB(shown.GetPixel(5, 4), r, g, b);
                const int32_t background = window->Document()->BGColor;
                EXPECT_EQ((uint32_t(r) << 16) | (uint32_t(g) << 8) | b,
                          std::string(ext) == "tga" ? 0xFF00FFu
                                                    : uint32_t((background & 0xFF) << 16 | (background & 0xFF00) |
                                                               (background >> 16 & 0xFF)));
            }
            if (std::string(ext) == "tga") {
                // The TGA's own header: 32 bits with eight alpha bits only with the box ticked.
                const QByteArray bytes = Bytes(path);
                ASSERT_GT(bytes.size(), 18);
                EXPECT_EQ(uint8_t(bytes[16]) == 32 && (uint8_t(bytes[17]) & 0x0F) == 8, tick);
            }
        }
    }
}

// A picture whose block shows nothing by its alpha, saved as TGA, TIFF and BMP with the alpha box unticked:
// each type holds alpha, so the box after the save says the transparency was left out as the box was, not
// that the type cannot hold it; ticked, nothing is said.
TEST_F(SaveOptionGroupCommandTest, AnUntickedAlphaBoxIsSaidAsLeftOut) {
    QImage image(16, 12, QImage::Format_ARGB32);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, x >= 4 && x < 10 && y >= 3 && y < 8 ? qRgba(0, 0, 0, 0) : qRgb(40, 90, 160));
    const std::string png = Dir + "/alpha.png";
    ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    ASSERT_TRUE(Main->OpenImageFile(png));
    for (const char* ext : {"tga", "tif", "bmp"})
        for (const bool tick : {true, false}) {
            const std::string path = Dir + "/alpha_" + std::string(ext) + (tick ? "1." : "0.") + ext;
            SCOPED_TRACE(path);
            test::RecordingMessages messages;
            Save(TActionId::actFileSaveCopy, ext, path, [tick](QGroupBox& group) {
                auto* alpha = Find<QCheckBox>(group, "CheckAlpha");
                ASSERT_NE(alpha, nullptr);
                if (alpha->isChecked() != tick) alpha->click();
            });
            EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
            EXPECT_EQ(Said(messages, "TransparencyDropped"), 0);
            EXPECT_EQ(Said(messages, "TransparencyLeftOut"), tick ? 0 : 1);
            for (const auto& m : messages.Messages) {
                if (m.Text.find(LangManager->GetText("Message", "TransparencyLeftOut")) !=
                    std::string::npos) {
                    EXPECT_EQ(m.Icon, miInformation);
                }
            }
        }
}

} // namespace
} // namespace vell
