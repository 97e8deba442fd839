#include "editor/dialogs/FormBatch.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/LayerOwnKey.h"
#include "formats/OpenDispatcher.h"
#include "platform/PathBytes.h"
#include "raster/DIBSurface.h"
#include "raster/SaveOption.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class FormBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        RegisterFileReaders();
        Input = test::FreshScratchFolder("batch_in");
        Output = test::FreshScratchFolder("batch_out");
    }
    void TearDown() override {
        MessageBoxHandler = nullptr;
        UnregisterFileReaders();
        LangManager.reset();
    }

    // Small PNGs of distinct colours in the input folder.
    void MakePngs(const std::vector<std::string>& names) {
        int shade = 0;
        for (const std::string& name : names) {
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(QColor(shade, 255 - shade, 40));
            shade = (shade + 37) % 256;
            ASSERT_TRUE(image.save(QString::fromStdString(Input + "/" + name), "PNG")) << name;
        }
    }

    // A form on the two folders writing BMP, with every listed file selected.
    std::unique_ptr<TFormBatch> MakeForm(int32_t policy) {
        TBatchParams params;
        params.InputFolder = Input;
        params.OutputFolder = Output;
        params.OutputType = 1;
        params.Policy = policy;
        auto form = std::make_unique<TFormBatch>();
        form->SetParams(params);
        form->findChild<QListWidget*>("FileList")->selectAll();
        return form;
    }

    // Clicks Convert and waits for the run to end.
    static void Convert(TFormBatch& form) {
        QTest::mouseClick(form.findChild<QPushButton*>("btnRun"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Converting(); }, 30000));
        QCoreApplication::processEvents();
    }

    static QStringList Log(TFormBatch& form) {
        const QString text = form.findChild<QPlainTextEdit*>("Memo")->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }

    // The controls are back to idle after a run.
    static void ExpectIdle(TFormBatch& form) {
        EXPECT_FALSE(form.Converting());
        EXPECT_TRUE(form.findChild<QPushButton*>("btnRun")->isEnabled());
        EXPECT_FALSE(form.findChild<QPushButton*>("btnAbort")->isEnabled());
        EXPECT_TRUE(form.findChild<QPushButton*>("btnClose")->isEnabled());
        EXPECT_TRUE(form.findChild<QComboBox*>("FilterOut")->isEnabled());
        EXPECT_TRUE(form.findChild<QTabWidget*>("PageControl1")->tabBar()->isEnabled());
        EXPECT_EQ(form.findChild<QProgressBar*>("Progress")->value(), 0);
    }

    std::string Input;
    std::string Output;
};

TEST_F(FormBatchTest, DepthDitherAndGreyscaleDecideWhatIsShown) {
    TFormBatch form;
    auto* depth = form.findChild<QComboBox*>("ComboDepth");
    auto* dither = form.findChild<QCheckBox*>("CheckDither");
    auto* gray = form.findChild<QCheckBox*>("CheckGray");
    auto* palette = form.findChild<QWidget*>("PanelPal");
    auto* match = form.findChild<QCheckBox*>("CheckPalMatch");
    struct Case {
        int Entry;
        bool Dither, Gray;
        bool DitherShown, PaletteShown;
    };
    const Case cases[] = {
        {0, true, false, false, true},  // unchanged depth: no dither, the palette file applies
        {6, true, false, false, false}, // 24 bits hides Dither and the palette
        {3, true, false, true, false},  // 8 bits, dither ticked: no palette file
        {3, false, false, true, true},  // 8 bits without dither
        {3, false, true, true, false},  // greyscale hides the palette file
        {1, false, false, true, true},  // 1 bit
        {4, false, false, true, false}, // 15 bits: dither but no palette
    };
    for (const Case& c : cases) {
        depth->setCurrentIndex(c.Entry);
        dither->setChecked(c.Dither);
        gray->setChecked(c.Gray);
        EXPECT_EQ(!dither->isHidden(), c.DitherShown) << c.Entry << c.Dither << c.Gray;
        EXPECT_EQ(!palette->isHidden(), c.PaletteShown) << c.Entry << c.Dither << c.Gray;
        EXPECT_EQ(!match->isHidden(), c.PaletteShown) << c.Entry << c.Dither << c.Gray;
        EXPECT_EQ(!form.findChild<QLabel*>("LabelPal")->isHidden(), c.PaletteShown);
    }
}

TEST_F(FormBatchTest, SizeLimitsAndPanelsFollowTheResampleMode) {
    TFormBatch form;
    auto* width = form.findChild<QSpinBox*>("EditWidth");
    auto* height = form.findChild<QSpinBox*>("EditHeight");
    width->setValue(50000);
    height->setValue(50000);
    EXPECT_EQ(width->value(), 9999);
    EXPECT_EQ(height->value(), 1000);

    auto* mode = form.findChild<QComboBox*>("ComboResample");
    auto* size = form.findChild<QWidget*>("PanelSize");
    auto* percent = form.findChild<QWidget*>("PanelPercent");
    auto* smooth = form.findChild<QCheckBox*>("CheckSmooth");
    for (int m = 0; m < 4; ++m) {
        mode->setCurrentIndex(m);
        EXPECT_EQ(!size->isHidden(), m == 1 || m == 2) << m;
        EXPECT_EQ(!percent->isHidden(), m == 3) << m;
        EXPECT_EQ(!smooth->isHidden(), m != 0) << m;
    }
    auto* trans = form.findChild<QComboBox*>("ComboTrans");
    for (int m = 0; m < 7; ++m) {
        trans->setCurrentIndex(m);
        EXPECT_EQ(!form.findChild<QWidget*>("PanelTrans")->isHidden(), m == 2) << m;
    }
}

TEST_F(FormBatchTest, ChoicesComeBackAsTheyWereGiven) {
    TBatchParams in;
    in.InputFolder = Input;
    in.OutputFolder = Output;
    in.OutputType = 5;
    in.Policy = 2;
    in.Resample = {2, 250, 320, 200, false};
    in.Color.Depth = 8;
    in.Color.KeepDepth = false;
    in.Color.Dither = false;
    in.Color.Greyscale = true;
    in.Color.AlphaMode = 2;
    in.Color.TransMode = 2;
    in.Color.TransValue = 17;
    in.PaletteFile = "/x/y.pal";
    in.PaletteMatch = true;
    in.GifOptimize = true;
    in.GifInterlace = true;
    in.GifComment = "one\r\ntwo";
    in.JpegQuality = 33;
    in.JpegProgressive = false;
    in.TgaCompress = true;
    in.CompIndex = 1;
    in.CompLevel = 40;
    TFormBatch form;
    form.SetParams(in);
    const TBatchParams out = form.GetParams();
    EXPECT_EQ(out.OutputType, 5);
    EXPECT_EQ(out.Policy, 2);
    EXPECT_EQ(out.Resample.Mode, 2);
    EXPECT_EQ(out.Resample.Width, 320);
    EXPECT_EQ(out.Resample.Height, 200);
    EXPECT_EQ(out.Resample.Percent, 250);
    EXPECT_FALSE(out.Resample.Smooth);
    EXPECT_EQ(out.Color.Depth, 8);
    EXPECT_FALSE(out.Color.KeepDepth);
    EXPECT_FALSE(out.Color.Dither);
    EXPECT_TRUE(out.Color.Greyscale);
    EXPECT_EQ(out.Color.AlphaMode, 2);
    EXPECT_EQ(out.Color.TransMode, 2);
    EXPECT_EQ(out.Color.TransValue, 17);
    EXPECT_EQ(out.PaletteFile, "/x/y.pal");
    EXPECT_TRUE(out.PaletteMatch);
    EXPECT_TRUE(out.GifOptimize && out.GifInterlace);
    EXPECT_EQ(out.GifComment, "one\r\ntwo");
    EXPECT_EQ(out.JpegQuality, 33);
    EXPECT_FALSE(out.JpegProgressive);
    EXPECT_TRUE(out.TgaCompress);
    EXPECT_EQ(out.CompIndex, 1);
    EXPECT_EQ(out.CompLevel, 40);
    EXPECT_EQ(out.Code, 0);
    EXPECT_EQ(out.InputFolder, Input);
    EXPECT_EQ(out.OutputFolder, Output);

    // Every entry of the depth list stands for one engine depth.
    for (int32_t entry = 0; entry < 7; ++entry) {
        TBatchColor color;
        SetBatchDepthEntry(color, entry);
        EXPECT_EQ(color.KeepDepth, entry == 0);
        EXPECT_EQ(BatchDepthEntry(color), entry);
    }

    // The first values: native type, alpha kept, dither on.
    const TBatchParams first = TFormBatch().GetParams();
    EXPECT_EQ(first.OutputType, 0);
    EXPECT_EQ(first.Color.AlphaMode, 0);
    EXPECT_TRUE(first.Color.KeepDepth);
    EXPECT_TRUE(first.Color.Dither);
    EXPECT_EQ(first.JpegQuality, 70);
}

TEST_F(FormBatchTest, ConvertsTheSelectedFilesAndLogsThemInListOrder) {
    MakePngs({"c.png", "a.png", "B.PNG", "d.png"});
    WriteText(Input + "/notes.txt", "not an image");
    auto form = MakeForm(0);
    // Upper-case extensions are listed too; other files are not.
    auto* files = form->findChild<QListWidget*>("FileList");
    ASSERT_EQ(files->count(), 4);
    files->item(3)->setSelected(false); // d.png stays out
    Convert(*form);

    EXPECT_EQ(Log(*form), QStringList({"a.png --> a.bmp", "B.PNG --> B.bmp", "c.png --> c.bmp"}));
    for (const char* name : {"a.bmp", "B.bmp", "c.bmp"}) {
        const QImage written(QString::fromStdString(Output + "/" + name));
        EXPECT_EQ(written.size(), QSize(8, 6)) << name;
        EXPECT_EQ(ReadAll(Output + "/" + name).substr(0, 2), "BM") << name;
    }
    EXPECT_FALSE(fs::exists(Output + "/d.bmp"));
    ExpectIdle(*form);
}

// A sprite on a clear background: a 24 x 16 PNG whose border of 4 pixels has alpha 0 (black, as
// painting programs store it) around an opaque block of red and blue; with many colours, the block is
// a gradient of more than 256 colours, so a palette of 256 has no index to spare.
void WriteSprite(const std::string& path, bool manyColours) {
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 20; ++x)
            image.setPixel(x, y,
                           manyColours ? qRgb(x * 12, y * 20, (x * y) % 256)
                           : x < 12    ? qRgb(220, 20, 20)
                                       : qRgb(20, 20, 220));
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// How much pixel (x, y) of frame 0 of a written file shows, 0..255, as the program reads the file back.
int32_t CoverOf(const std::string& path, int32_t x, int32_t y) {
    TFrameList doc;
    TSaveOption options;
    doc.LoadFromFile(path, options, {}, false, true);
    TFrame& frame = *doc.GetFrameRaw(0);
    TCustomLayer& layer = *frame.Layers->GetLayer(0);
    TDIBSurface& s = *layer.GetSurface();
    if (layer.AlphaOn && s.AlphaPlane) return s.AlphaPlane->GetPixel(x, y);
    const int32_t key = frame.TransColor >= 0 ? frame.TransColor : TLayerOwnKey::Get(layer);
    return key >= 0 && s.GetPixel(x, y) == uint32_t(key) ? 0 : 255;
}

// With every choice as the window first offers it, a sprite's clear background stays clear where the
// output type can say so (GIF by its transparent colour, whatever the colours), and the log says so
// where the type cannot hold alpha.
TEST_F(FormBatchTest, ClearBackgroundsStayClearOrTheLogSaysTheAlphaWasDropped) {
    WriteSprite(Input + "/sprite.png", false);
    WriteSprite(Input + "/photo.png", true);
    struct Case {
        int32_t Type;
        const char* Ext;
        bool KeepsAlpha;
    };
    const Case cases[] = {{5, "gif", true},   {1, "bmp", false}, {2, "dib", false}, {3, "jpg", false},
                          {4, "jpeg", false}, {6, "png", true},  {7, "tga", true},  {8, "tif", true},
                          {10, "ico", true},  {12, "ani", true}, {0, "vel", true}};
    for (const Case& c : cases) {
        TBatchParams params;
        params.InputFolder = Input;
        params.OutputFolder = Output;
        params.OutputType = c.Type;
        params.Policy = 2;
        TFormBatch form;
        form.SetParams(params);
        form.findChild<QListWidget*>("FileList")->selectAll();
        Convert(form);
        QStringList expected;
        for (const char* name : {"photo", "sprite"}) {
            const std::string out = Output + "/" + name + "." + c.Ext;
            const QString line = QString("%1.png --> %1.%2").arg(name, c.Ext);
            expected << (c.KeepsAlpha
                             ? line
                             : line + " (the transparency was dropped: this file type cannot hold it)");
            EXPECT_EQ(CoverOf(out, 0, 0), c.KeepsAlpha ? 0 : 255) << out;
            EXPECT_EQ(CoverOf(out, 23, 15), c.KeepsAlpha ? 0 : 255) << out;
            EXPECT_EQ(CoverOf(out, 8, 8), 255) << out;
            EXPECT_EQ(CoverOf(out, 16, 6), 255) << out;
        }
        EXPECT_EQ(Log(form), expected) << c.Ext;
    }
    // The GIF as another reader sees it: clear around, the sprite's colours inside.
    const QImage gif(QString::fromStdString(Output + "/sprite.gif"));
    ASSERT_FALSE(gif.isNull());
    EXPECT_EQ(qAlpha(gif.pixel(0, 0)), 0);
    EXPECT_EQ(gif.pixel(6, 6), qRgb(220, 20, 20));
    EXPECT_EQ(gif.pixel(16, 6), qRgb(20, 20, 220));
}

// Names are the file system's bytes: a folder and a picture named with bytes that are not UTF-8 are
// listed (shown with U+FFFD), entered, converted and written under the same bytes, into an output
// folder of such a name too.
TEST_F(FormBatchTest, NamesThatAreNotUtf8AreListedEnteredAndConvertedByTheirBytes) {
    const std::string sub = Input + "/in\xfe";
    const std::string out = Output + "/caf\xe9";
    fs::create_directories(sub);
    fs::create_directories(out);
    MakePngs({"x.png", "y.png"});
    fs::rename(Input + "/x.png", sub + "/a\xff.png");
    fs::rename(Input + "/y.png", sub + "/b.png");
    TBatchParams params;
    params.InputFolder = Input;
    params.OutputFolder = out;
    params.OutputType = 1;
    params.Policy = 2;
    TFormBatch form;
    form.SetParams(params);
    EXPECT_EQ(form.OutputFolder(), out);
    EXPECT_EQ(form.findChild<QLineEdit*>("EditOutFolder")->text(), PathText(out));

    auto* folders = form.findChild<QListWidget*>("DirInp");
    const QList<QListWidgetItem*> found = folders->findItems(PathText("in\xfe"), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    emit folders->itemActivated(found.front());
    EXPECT_EQ(form.InputFolder(), sub);
    auto* files = form.findChild<QListWidget*>("FileList");
    ASSERT_EQ(files->count(), 2);
    EXPECT_EQ(files->item(0)->text(), PathText("a\xff.png"));
    // The folder typed as it shows stands for the same folder.
    auto* typed = form.findChild<QLineEdit*>("EditInpFolder");
    form.SetInputFolder(Input);
    typed->setText(PathText(sub));
    emit typed->returnPressed();
    ASSERT_EQ(form.InputFolder(), sub);

    files->selectAll();
    Convert(form);
    EXPECT_EQ(Log(form), QStringList({PathText("a\xff.png --> a\xff.bmp"), "b.png --> b.bmp"}));
    EXPECT_EQ(ReadAll(out + "/a\xff.bmp").substr(0, 2), "BM");
    EXPECT_EQ(ReadAll(out + "/b.bmp").substr(0, 2), "BM");
    EXPECT_EQ(form.GetParams().InputFolder, sub);
    EXPECT_EQ(form.GetParams().OutputFolder, out);
}

TEST_F(FormBatchTest, SkipPolicyLeavesExistingOutputsAlone) {
    MakePngs({"a.png", "b.png"});
    WriteText(Output + "/a.bmp", "old");
    auto form = MakeForm(1);
    Convert(*form);
    EXPECT_EQ(Log(*form), QStringList({"a.png <skip>", "b.png --> b.bmp"}));
    EXPECT_EQ(ReadAll(Output + "/a.bmp"), "old");
    EXPECT_EQ(ReadAll(Output + "/b.bmp").substr(0, 2), "BM");
}

// The overwrite question comes while the run is on: the window refuses to close, its pages and
// output controls are locked, and No, Yes and Cancel do what they say.
TEST_F(FormBatchTest, WhileAskingTheWindowStaysOpenAndTheAnswersCount) {
    MakePngs({"a.png", "b.png", "c.png", "d.png"});
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"})
        WriteText(Output + "/" + name, "old");
    auto form = MakeForm(0);
    form->show();
    std::vector<std::string> asked;
    const int32_t answers[] = {mrNo, mrYes, mrCancel};
    MessageBoxHandler = [&](const std::string& text, const std::string& caption, TMessageIcon icon,
                            TMessageButtons buttons) {
        EXPECT_EQ(caption, "Vellumar");
        EXPECT_EQ(icon, miQuestion);
        EXPECT_EQ(buttons, mbYesNoCancel);
        EXPECT_TRUE(form->Converting());
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->findChild<QTabWidget*>("PageControl1")->tabBar()->isEnabled());
        EXPECT_FALSE(form->findChild<QPushButton*>("btnClose")->isEnabled());
        EXPECT_FALSE(form->findChild<QPushButton*>("btnRun")->isEnabled());
        EXPECT_TRUE(form->findChild<QPushButton*>("btnAbort")->isEnabled());
        asked.push_back(text);
        return answers[std::min<size_t>(asked.size() - 1, 2)];
    };
    Convert(*form);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[0].find(Output + "/a.bmp"), std::string::npos) << asked[0];
    EXPECT_EQ(ReadAll(Output + "/a.bmp"), "old");             // No
    EXPECT_EQ(ReadAll(Output + "/b.bmp").substr(0, 2), "BM"); // Yes
    EXPECT_EQ(ReadAll(Output + "/c.bmp"), "old");             // Cancel ends the run
    EXPECT_EQ(ReadAll(Output + "/d.bmp"), "old");
    // The files after Cancel are named, not passed over in silence.
    EXPECT_EQ(Log(*form), QStringList({"a.png <skip>", "b.png --> b.bmp",
                                       "c.png <not converted: the run was aborted>",
                                       "d.png <not converted: the run was aborted>"}));
    ExpectIdle(*form);
    EXPECT_TRUE(form->close());
}

TEST_F(FormBatchTest, AbortStopsTheRunWithinOneFile) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i)
        names.push_back("f" + std::to_string(10 + i) + ".png");
    MakePngs(names);
    for (const std::string& name : names)
        WriteText(Output + "/" + name.substr(0, 3) + ".bmp", "old");
    auto form = MakeForm(0);
    int questions = 0;
    MessageBoxHandler = [&](const std::string&, const std::string&, TMessageIcon, TMessageButtons) {
        ++questions;
        QTest::mouseClick(form->findChild<QPushButton*>("btnAbort"), Qt::LeftButton);
        return int32_t(mrYes);
    };
    Convert(*form);
    EXPECT_EQ(questions, 1);
    int untouched = 0;
    for (const std::string& name : names)
        untouched += ReadAll(Output + "/" + name.substr(0, 3) + ".bmp") == "old";
    EXPECT_GE(untouched, 11);
    // Every file is in the log: the one answered Yes converted, the rest named as not converted.
    const QStringList log = Log(*form);
    ASSERT_EQ(log.size(), 12);
    int converted = 0;
    for (int i = 0; i < 12; ++i) {
        const QString name = QString::fromStdString(names[size_t(i)]);
        converted += log[i] == name + " --> " + name.left(3) + ".bmp";
        if (!log[i].contains("-->")) {
            EXPECT_EQ(log[i], name + " <not converted: the run was aborted>");
        }
    }
    EXPECT_LE(converted, 1);
    EXPECT_EQ(converted + untouched, 12);
    ExpectIdle(*form);
}

// The owner going away mid-run (the program quitting) stops the run and waits for it.
TEST_F(FormBatchTest, DestroyedWhileConvertingStopsTheRun) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
        names.push_back("g" + std::to_string(10 + i) + ".png");
    MakePngs(names);
    auto form = MakeForm(2);
    QTest::mouseClick(form->findChild<QPushButton*>("btnRun"), Qt::LeftButton);
    form.reset();
    int written = 0;
    for (const auto& entry : fs::directory_iterator(Output))
        written += ReadAll(entry.path().string()).substr(0, 2) == "BM";
    EXPECT_EQ(written, std::distance(fs::directory_iterator(Output), fs::directory_iterator()));
}

TEST_F(FormBatchTest, NoSelectionConvertsNothing) {
    MakePngs({"a.png"});
    auto form = MakeForm(2);
    form->findChild<QListWidget*>("FileList")->clearSelection();
    Convert(*form);
    EXPECT_TRUE(Log(*form).isEmpty());
    EXPECT_TRUE(fs::is_empty(Output));
    ExpectIdle(*form);
}

TEST_F(FormBatchTest, ExecuteKeepsTheChoicesWhenClosed) {
    TBatchParams params;
    params.InputFolder = Input;
    params.OutputFolder = Input + "/missing";
    bool seen = false;
    test::WhenModal<TFormBatch>(
        [](TFormBatch& form) {
            form.findChild<QComboBox*>("FilterOut")->setCurrentIndex(6);
            QTest::mouseClick(form.findChild<QPushButton*>("btnClose"), Qt::LeftButton);
        },
        &seen);
    ExecuteFormBatch(nullptr, params);
    EXPECT_TRUE(seen);
    EXPECT_EQ(params.OutputType, 6);
    // A folder that does not exist is not taken.
    EXPECT_EQ(params.OutputFolder, QDir::currentPath().toStdString());
}

} // namespace
} // namespace vell
