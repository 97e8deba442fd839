/*
 * Checks the file dialogs with their preview, folder bookmarks and save options, against real
 * files written to a scratch folder. A selected file is read in the background by a loader, whose
 * result fills the preview unless a newer selection has replaced it. In the save dialog the chosen
 * type decides the name's extension and which option controls exist, and their values reach
 * Options only on OK. Since folder lists and previews arrive late, the tests wait with Eventually
 * before they look. The helpers for masks, bookmarks and picture placement are also tested
 * directly.
 */
#include "editor/dialogs/FormFileDialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>

#include "../../support/Eventually.h"
#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/FilePreview.h"
#include "editor/dialogs/FormJpeg.h"
#include "raster/DIBSurface.h"
#include "formats/GraphicClasses.h"
#include "formats/NativeFormat.h"
#include "services/Settings.h"

namespace vell {
namespace {

using test::Eventually;

// A GIF of 1 x 1 pixels: three images, the third with a local table of 8 entries.
std::string ThreeImageGif() {
    // The lengths are given because the data contains zero bytes, at which a string made from a
    // plain literal would end.
    const std::string header("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00", 19);
    const std::string image("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    std::string local("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x82", 10);
    // 24 bytes make the 8 entries of three bytes each. With this table in the third image the
    // preview is expected to report 4 bpp.
    local += std::string(24, '\x10') + std::string("\x02\x02\x44\x01\x00", 5);
    return header + image + image + local + "\x3B";
}

// Computes the pixels once in ARGB32 and then converts, so files of different formats hold the
// same picture. qRgba keeps the low eight bits of each part: at x = 37 the red value 259 wraps to
// 3. Alpha runs from 128 to 255, so no pixel is fully transparent.
QImage Pattern(int w, int h, QImage::Format format) {
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x * 7, y * 5, (x ^ y) & 0xFF, 128 + (x & 127)));
    return image.convertToFormat(format);
}

// Makes the row of name current in the dialog's list, as the arrow keys do; false while it is not listed.
bool SelectRow(QListView& list, const QString& name) {
    // Rows are counted below the list's root index, which stands for the folder on show; the model
    // itself also holds other folders.
    const QModelIndex root = list.rootIndex();
    for (int row = 0; row < list.model()->rowCount(root); ++row) {
        const QModelIndex index = list.model()->index(row, 0, root);
        if (index.data().toString() == name) {
            list.setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

// Gives each test a new folder with small files of known size and depth, and clears the global
// tables afterwards. File and QFile build the same path, one as a standard string and the other as
// a QString.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        InitGraphicClasses();
        Dir = test::FreshScratchFolder("file_dialogs");
        ASSERT_TRUE(Pattern(40, 30, QImage::Format_ARGB32).save(QFile("rgba.png")));
        ASSERT_TRUE(Pattern(40, 30, QImage::Format_RGB888).save(QFile("rgb.png")));
        ASSERT_TRUE(Pattern(300, 200, QImage::Format_Grayscale8).save(QFile("grey.jpg")));
        ASSERT_TRUE(Pattern(64, 48, QImage::Format_RGB32).save(QFile("colour.jpeg")));
        ASSERT_TRUE(Pattern(16, 8, QImage::Format_Indexed8).save(QFile("paletted.bmp")));
        test::WriteFileBytes(File("three.gif"), ThreeImageGif());
        // The PNG signature is right and the rest is plain text, so the failure must come from
        // reading the contents and not from a missing file or a wrong type.
        test::WriteFileBytes(File("broken.png"), "\x89PNG\r\n\x1A\n broken");
        TFrameList doc;
        for (int f = 0; f < 2; ++f) {
            TFrame* frame = doc.AddFrame(false);
            // Just the first frame gets a size. The preview is expected to report 12 x 9 at 8 bpp
            // from it, and to count both frames.
            if (f == 0) frame->Layers->SetSize(12, 9, 8);
        }
        SaveNativeToFile(doc, File("two.vel"), 0, 0, 0);
    }
    void TearDown() override {
        DoneGraphicClasses();
        LangManager.reset();
    }
    std::string File(const std::string& name) const { return Dir + "/" + name; }
    QString QFile(const std::string& name) const { return QString::fromStdString(File(name)); }

    std::string Dir;
};

TEST_F(FileDialogTest, PreviewReportsWhatEachFileHolds) {
    struct Case {
        const char* Name;
        int32_t Width, Height, Bpp, Frames;
    };
    const Case cases[] = {
        {"rgba.png", 40, 30, 32, 1},    {"rgb.png", 40, 30, 24, 1},    {"grey.jpg", 300, 200, 8, 1},
        {"colour.jpeg", 64, 48, 24, 1}, {"paletted.bmp", 16, 8, 8, 1}, {"three.gif", 1, 1, 4, 3},
        {"two.vel", 12, 9, 8, 2},
    };
    for (const Case& c : cases) {
        const TFilePreview p = ReadFilePreview(File(c.Name), QSize(120, 120));
        ASSERT_TRUE(p.Shown) << c.Name;
        EXPECT_EQ(p.Width, c.Width) << c.Name;
        EXPECT_EQ(p.Height, c.Height) << c.Name;
        EXPECT_EQ(p.Bpp, c.Bpp) << c.Name;
        EXPECT_EQ(p.Frames, c.Frames) << c.Name;
        EXPECT_EQ(p.Picture.size(), QSize(c.Width, c.Height)) << c.Name;
        // Among these files only grey.jpg is larger than the box: 300 x 200 is fitted to 120 x 80,
        // while the others keep their size.
        EXPECT_EQ(p.Fitted.size(), PreviewRect(p.Picture.size(), QSize(120, 120)).size()) << c.Name;
        EXPECT_EQ(p.FileSize, int64_t(std::filesystem::file_size(File(c.Name)))) << c.Name;
    }
    // The picture is the file's: a pixel of the RGB PNG comes through unchanged.
    const TFilePreview rgb = ReadFilePreview(File("rgb.png"), QSize(120, 120));
    // The mask drops the alpha byte, so only red, green and blue are compared.
    EXPECT_EQ(rgb.Picture.pixel(9, 4) & 0xFFFFFF,
              Pattern(40, 30, QImage::Format_RGB888).pixel(9, 4) & 0xFFFFFF);
    // The empty name is passed on as it is, because File would turn it into the path of the
    // folder. The folder itself is tried separately below.
    for (const char* name : {"broken.png", "missing.png", "three.unknown", ""})
        EXPECT_FALSE(ReadFilePreview(name[0] ? File(name) : std::string(), QSize(120, 120)).Shown) << name;
    EXPECT_FALSE(ReadFilePreview(Dir, QSize(120, 120)).Shown);
}

TEST_F(FileDialogTest, PreviewRectCentresSmallPicturesAndFitsLargeOnesTopLeft) {
    // Half of the free space goes on each side: (120 - 20) / 2 = 50 and (120 - 10) / 2 = 55.
    EXPECT_EQ(PreviewRect(QSize(20, 10), QSize(120, 120)), QRect(50, 55, 20, 10));
    // The longer side is brought to 120 and the other follows in proportion: 1024 * 120 / 4096 =
    // 30.
    EXPECT_EQ(PreviewRect(QSize(4096, 1024), QSize(120, 120)), QRect(0, 0, 120, 30));
    EXPECT_EQ(PreviewRect(QSize(1024, 4096), QSize(120, 120)), QRect(0, 0, 30, 120));
    // A picture without area gives an empty rectangle, so there is no division by its zero width.
    EXPECT_EQ(PreviewRect(QSize(0, 5), QSize(120, 120)), QRect());
}

TEST_F(FileDialogTest, LoaderReportsOnlyTheNewestSelection) {
    // Declared outside the block so that it outlives the loader, whose signal writes to it.
    std::vector<std::string> loaded;
    {
        TPreviewLoader loader;
        QObject::connect(&loader, &TPreviewLoader::Loaded,
                         [&loaded](const TFilePreview& p) { loaded.push_back(p.FileName); });
        for (const char* name : {"rgba.png", "grey.jpg", "colour.jpeg", "three.gif"})
            loader.Request(File(name), QSize(120, 120));
        // The results are delivered later through the event loop, so the loader still counts as
        // busy right after the requests.
        ASSERT_TRUE(loader.Busy());
        ASSERT_TRUE(Eventually([&] { return !loader.Busy(); }, 5000));
        // Four requests went in and a single result came out, the one for the last file asked for.
        EXPECT_EQ(loaded, std::vector<std::string>{File("three.gif")});
        // A request that is dropped by an empty one never arrives.
        loader.Request(File("rgb.png"), QSize(120, 120));
        loader.Request({}, {});
        // The empty request ends the busy state at once, without waiting for the read that was
        // dropped.
        EXPECT_FALSE(loader.Busy());
        QTest::qWait(300);
        EXPECT_EQ(loaded.size(), 1u);
        // Gone while its request is being read: nothing arrives and nothing waits.
        QImage(2048, 2048, QImage::Format_RGB32).save(QFile("large.png"));
        // The loader is destroyed at the end of this block, right after the request; the large
        // picture makes it likely that the read is still under way.
        loader.Request(File("large.png"), QSize(120, 120));
    }
    // Running the event loop for a while gives a late result the chance to show up, which would
    // raise the count above one.
    QTest::qWait(500);
    EXPECT_EQ(loaded.size(), 1u);
}

TEST_F(FileDialogTest, BookmarksMoveToTheTopKeepTenAndKeepLongPathsWhole) {
    QStringList folders;
    for (int i = 0; i < 10; ++i)
        AddBookmark(folders, QStringLiteral("/f%1").arg(i));
    // New folders go in at the top and get a closing slash, so the list now runs from /f9/ down to
    // /f0/.
    EXPECT_EQ(folders.first(), "/f9/");
    const QStringList ten = folders;
    // Adding the folder that is already first changes nothing.
    AddBookmark(folders, "/f9/");
    EXPECT_EQ(folders, ten);
    // Without its slash the path still matches /f3/, so the entry moves up and the list stays at
    // ten instead of gaining a duplicate.
    AddBookmark(folders, "/f3");
    EXPECT_EQ(folders.first(), "/f3/");
    EXPECT_EQ(folders.size(), 10);
    // An eleventh folder pushes out the last one, which is /f0/ here.
    AddBookmark(folders, "/new/");
    EXPECT_EQ(folders.size(), MaxFolderBookmarks);
    EXPECT_EQ(folders.first(), "/new/");
    EXPECT_FALSE(folders.contains("/f0/"));
    // An empty path is ignored and does not become an entry of its own.
    AddBookmark(folders, "");
    EXPECT_EQ(folders.first(), "/new/");
    const QString deep = "/" + QString(600, QLatin1Char('d'));
    AddBookmark(folders, deep);
    EXPECT_EQ(folders.first(), deep + "/");
    // Writing the list as text and reading it back must give the same list, including the path of
    // 600 characters. The next check shows that blank lines are skipped on reading.
    EXPECT_EQ(BookmarkList(BookmarkText(folders)), folders);
    EXPECT_EQ(BookmarkList("/a/\r\n\r\n/b/\r\n"), QStringList({"/a/", "/b/"}));
}

TEST_F(FileDialogTest, MasksGiveTheExtensionOfTheirFirstPatternOnly) {
    // The filter alternates labels and masks, split by bars. Indexes count from 0 here, whereas
    // the dialogs' filter index counts from 1.
    const std::string filter = "All|*.*|Palette|*.pal;*.act|PNG (*.png)|*.PNG|Odd|a?.x|Star|*.p*";
    const struct {
        int32_t Index;
        const char* Mask;
        const char* Ext;
    } cases[] = {{0, "*.*", ""},  {1, "*.PAL", "pal"}, {2, "*.PNG", "png"},
                 {3, "A?.X", ""}, {4, "*.P*", ""},     {5, "", ""}};
    for (const auto& c : cases) {
        // The first pattern is returned in upper case and its extension in lower case: *.pal;*.act
        // gives *.PAL and then pal. A wildcard in the extension, or a question mark in the name,
        // leaves no extension, and an index past the end gives an empty mask.
        EXPECT_EQ(FilterMask(filter, c.Index), c.Mask) << c.Index;
        EXPECT_EQ(MaskExt(FilterMask(filter, c.Index)), c.Ext) << c.Index;
    }
    // Qt wants the patterns in brackets with blanks between them. A label that already shows its
    // patterns gets them replaced, and one without any has them added.
    EXPECT_EQ(QtNameFilters("JPEG (*.jpg; *.jpeg)|*.jpg;*.jpeg|All|*.*"),
              QStringList({"JPEG (*.jpg *.jpeg)", "All (*.*)"}));
}

TEST_F(FileDialogTest, OpenDialogPreviewsTheFileUnderTheCursor) {
    TOpenVellDialog dialog;
    dialog.SetFilter("All|*.png;*.jpg;*.jpeg;*.bmp;*.gif");
    dialog.SetInitialDir(Dir);
    dialog.show();
    auto* label = dialog.findChild<QLabel*>("PictureLabel");
    auto* list = dialog.FileDialog()->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    // The folder is listed in the background, so rows have to be there before one can be selected.
    // Seven of the files match this filter; two.vel does not.
    ASSERT_TRUE(Eventually([&] { return list->model()->rowCount(list->rootIndex()) >= 6; }, 3000));
    SelectRow(*list, "rgba.png");
    ASSERT_TRUE(Eventually([&] { return dialog.Preview().Shown; }, 3000));
    EXPECT_EQ(dialog.Preview().FileName, File("rgba.png"));
    EXPECT_TRUE(label->text().contains("40 x 30  32 bpp"));
    EXPECT_TRUE(label->text().contains("Frames: 1"));
    EXPECT_TRUE(dialog.PreviewButton()->isEnabled());
    // A file that does not read empties the preview.
    SelectRow(*list, "broken.png");
    // Waiting for the end of the read as well matters, because an empty preview alone could be the
    // state before the answer for broken.png has come.
    ASSERT_TRUE(Eventually([&] { return !dialog.Preview().Shown && !dialog.PreviewBusy(); }, 3000));
    EXPECT_TRUE(label->text().isEmpty());
    EXPECT_FALSE(dialog.PreviewButton()->isEnabled());
    // Closing while a read runs returns at once; the late answer goes nowhere.
    SelectRow(*list, "grey.jpg");
    dialog.reject();
    EXPECT_FALSE(dialog.Preview().Shown);
    QTest::qWait(200);
    EXPECT_FALSE(dialog.Preview().Shown);
}

// In the save dialog another type changes the name's extension: the preview follows to the file the
// name now names, or shows nothing when there is none, never the file chosen before.
TEST_F(FileDialogTest, SaveDialogPreviewFollowsATypeChange) {
    TSaveVellDialog dialog;
    dialog.SetFilter("PNG (*.png)|*.png|JPEG (*.jpg;*.jpeg)|*.jpg;*.jpeg|All|*.*");
    dialog.SetInitialDir(Dir);
    // Sets the type before the dialog is shown, so it starts on PNG and not on a change made by
    // the test.
    dialog.SelectFilterByExt(".png");
    dialog.show();
    auto* list = dialog.FileDialog()->findChild<QListView*>("listView");
    auto* types = dialog.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
    auto* name = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(types, nullptr);
    // rgb.png chosen: the current row, its name in the edit, as a click leaves them.
    ASSERT_TRUE(Eventually([&] { return SelectRow(*list, "rgb.png"); }, 3000));
    // Filled in by hand because the row was made current from code, and the preview needs the name
    // and the row to agree.
    name->setText("rgb.png");
    ASSERT_TRUE(Eventually([&] { return dialog.Preview().Shown; }, 3000));
    ASSERT_EQ(dialog.Preview().FileName, File("rgb.png"));
    // The user picks JPEG in the type list: the name becomes rgb.jpg, which does not exist.
    types->setFocus();
    // A key press reaches the combo box as user input. Setting the index from code would not send
    // its activated signal.
    QTest::keyClick(types, Qt::Key_Down);
    // Filter indexes count from 1, so 2 is JPEG. The new extension is jpg, taken from the first of
    // that type's two patterns.
    ASSERT_EQ(dialog.GetFilterIndex(), 2);
    EXPECT_EQ(name->text(), "rgb.jpg");
    // The row of rgb.png is still current in the list, so the preview has to go by the name in the
    // edit and not by the row.
    ASSERT_TRUE(Eventually([&] { return !dialog.Preview().Shown && !dialog.PreviewBusy(); }, 3000));
    EXPECT_TRUE(dialog.findChild<QLabel*>("PictureLabel")->text().isEmpty());
    // And back to PNG: rgb.png is shown again.
    QTest::keyClick(types, Qt::Key_Up);
    ASSERT_EQ(dialog.GetFilterIndex(), 1);
    ASSERT_TRUE(Eventually([&] { return dialog.Preview().Shown; }, 3000));
    EXPECT_EQ(dialog.Preview().FileName, File("rgb.png"));
}

TEST_F(FileDialogTest, PopupPreviewStaysOnTheScreen) {
    // At 6000 pixels across, the picture is wider than an ordinary screen, so the window cannot
    // simply take its size.
    QImage(6000, 300, QImage::Format_RGB32).save(QFile("wide.png"));
    TOpenVellDialog dialog;
    dialog.SetInitialDir(Dir);
    dialog.show();
    auto* list = dialog.FileDialog()->findChild<QListView*>("listView");
    ASSERT_TRUE(Eventually([&] { return SelectRow(*list, "wide.png"); }, 3000));
    ASSERT_TRUE(Eventually([&] { return dialog.Preview().Shown; }, 5000));
    QRect shown;
    // The handler accepts any modal QDialog, so it checks the object name to be sure it has the
    // preview window. The geometry is taken here because the window is closed by the time the
    // click returns.
    test::WhenModal<QDialog>([&shown](QDialog& form) {
        shown = form.frameGeometry();
        EXPECT_EQ(form.objectName(), "PreviewForm");
        form.reject();
    });
    QTest::mouseClick(dialog.PreviewButton(), Qt::LeftButton);
    const QRect screen = dialog.screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(shown)) << shown.width() << " x " << shown.height();
}

TEST_F(FileDialogTest, BookmarkBarAddsOpensOnlyExistingFoldersAndKeepsTheTypedName) {
    // The setting has to be filled before the dialog exists, since the dialog takes its bookmarks
    // from it. A folder that does not exist is still listed.
    AppSettings.FavFolder = "/no/such/folder/\r\n";
    TQrOpenDialog dialog;
    dialog.SetInitialDir(Dir);
    dialog.show();
    auto* combo = dialog.FolderCombo();
    ASSERT_EQ(combo->count(), 1);
    QTest::mouseClick(dialog.findChild<QToolButton*>("FolderAdd"), Qt::LeftButton);
    ASSERT_EQ(combo->count(), 2);
    // The current folder goes in above the old entry, so from here index 0 is the scratch folder
    // and index 1 the one that does not exist.
    EXPECT_EQ(combo->itemText(0).toStdString(), Dir + "/");
    // Elsewhere, with a name typed: the bookmark opens its folder and the name stays.
    dialog.FileDialog()->setDirectory(QDir::tempPath());
    auto* name = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
    name->setText("typed.png");
    // The folder of this bookmark is missing, so the dialog stays where it is.
    dialog.GoToBookmark(1);
    EXPECT_EQ(dialog.Directory(), QDir::tempPath().toStdString());
    dialog.GoToBookmark(0);
    EXPECT_EQ(dialog.Directory(), Dir);
    EXPECT_EQ(name->text(), "typed.png");
    dialog.reject();
    // The bookmarks are saved even though the dialog was cancelled. CR LF stands between the
    // entries but not after the last.
    EXPECT_EQ(AppSettings.FavFolder, Dir + "/\r\n/no/such/folder/");
}

// The names of the option group's controls, sorted.
std::vector<std::string> GroupControls(QGroupBox& group) {
    std::vector<std::string> names;
    // findChildren also returns labels and the inner parts of controls, such as the line edit
    // inside a spin box, so only widgets with the known names are taken.
    for (QWidget* widget : group.findChildren<QWidget*>())
        if (widget->objectName().startsWith("Check") || widget->objectName().startsWith("Spin") ||
            widget->objectName().startsWith("Edit") || widget->objectName().startsWith("Combo") ||
            widget->objectName() == "MemoCom" || widget->objectName() == "JpegButton")
            names.push_back(widget->objectName().toStdString());
    // Sorting makes the result independent of the order in which the controls were created.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileDialogTest, SaveDialogFollowsTheTypeAndCollectsOptionsOnOkOnly) {
    const std::string filter = "GIF (*.gif)|*.gif|PNG (*.png)|*.png|All|*.*";
    // The same steps run twice, ending first with Cancel and then with OK, so any difference in
    // Options comes from the way the dialog was closed.
    for (bool ok : {false, true}) {
        TSaveVellDialog dialog;
        dialog.Options.GifComment = "old";
        dialog.SetFilter(filter);
        dialog.SetFileName(File("picture.gif"));
        // The extension is matched without regard to case, and its leading dot is accepted.
        dialog.SelectFilterByExt(".PNG");
        EXPECT_EQ(dialog.GetFilterIndex(), 2);
        EXPECT_EQ(dialog.DefaultExt, "png");
        dialog.show();
        auto* name = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit");
        // Put back to gif, so that the change to type 1 finds a name that already fits and the
        // change to type 2 has something to replace.
        name->setText("picture.gif");
        dialog.SetFilterIndex(1);
        EXPECT_EQ(name->text(), "picture.gif");
        EXPECT_TRUE(dialog.OptionGroup()->isVisible());
        // What the GIF controls hold when the type changes is dropped: only OK collects.
        dialog.OptionGroup()->findChild<QPlainTextEdit*>("MemoCom")->setPlainText("typed, then left");
        dialog.SetFilterIndex(2);
        EXPECT_EQ(name->text(), "picture.png");
        EXPECT_TRUE(dialog.OptionGroup()->isVisible());
        EXPECT_EQ(dialog.OptionGroup()->findChild<QPlainTextEdit*>("MemoCom"), nullptr);
        // "*.*" names no extension: the name keeps its own, and the type has no options.
        dialog.SetFilterIndex(3);
        EXPECT_EQ(name->text(), "picture.png");
        EXPECT_FALSE(dialog.OptionGroup()->isVisible());
        name->setText("noext");
        dialog.SetFilterIndex(2);
        // A type change replaces an extension but does not add one. The missing png is added on
        // OK, as the file name checked below shows.
        EXPECT_EQ(name->text(), "noext");
        auto* alpha = dialog.OptionGroup()->findChild<QCheckBox*>("CheckAlpha");
        ASSERT_NE(alpha, nullptr);
        EXPECT_FALSE(alpha->isChecked());
        alpha->click();
        if (ok) {
            // accept is protected in QFileDialog but public in QDialog. The call through the base
            // class still runs the override, as the OK button does.
            static_cast<QDialog*>(dialog.FileDialog())->accept();
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(dialog.FileName(), File("noext.png"));
        } else {
            dialog.reject();
        }
        // The box was ticked in both runs, so the option may be set only in the run that ended
        // with OK.
        EXPECT_EQ(dialog.Options.PngAlpha, ok);
        // The comment typed for GIF is lost even on OK, because its memo was removed when the type
        // changed.
        EXPECT_EQ(dialog.Options.GifComment, "old");
    }
}

TEST_F(FileDialogTest, EachTypeShowsItsOwnOptionControls) {
    using TNames = std::vector<std::string>;
    // Names are listed in alphabetical order to match the sorted result of GroupControls. An empty
    // list means that the group has to be hidden.
    const std::pair<const char*, TNames> types[] = {
        {"vel", {}},
        {"bmp", {"CheckAlpha"}},
        {"dib", {"CheckAlpha"}},
        {"gif", {"CheckInt", "CheckLoop", "CheckOptimize", "MemoCom", "SpinLoop"}},
        {"jpg", {"CheckProg", "JpegButton", "SpinQuality"}},
        {"png", {"CheckAlpha"}},
        {"tif", {"CheckAlpha"}},
        {"tga", {"CheckAlpha", "CheckComp"}},
        {"ico", {"CheckAlpha", "ComboOverwrite"}},
        {"cur", {"CheckAlpha", "ComboOverwrite", "EditX", "EditY"}},
        {"ani", {"CheckAlpha", "EditX", "EditY"}},
        {"avi", {}},
    };
    // Builds one filter from the table, with entries such as bmp (*.bmp)|*.bmp joined by bars.
    std::string filter;
    for (const auto& [ext, names] : types)
        filter += std::string(filter.empty() ? "" : "|") + ext + " (*." + ext + ")|*." + ext;
    TSaveVellDialog dialog;
    dialog.SetFilter(filter);
    dialog.show();
    for (const auto& [ext, names] : types) {
        dialog.SelectFilterByExt(std::string(".") + ext);
        // One dialog goes through all the types in turn, so a control left over from the type
        // before would show up as an extra name.
        EXPECT_EQ(GroupControls(*dialog.OptionGroup()), names) << ext;
        EXPECT_EQ(dialog.OptionGroup()->isVisible(), !names.empty()) << ext;
    }
    // The native type offers its alpha channel only where the caller asks (the export does).
    dialog.Options.ShowNativeAlpha = true;
    // The last type was avi, so this is a real change of type and the group is built again with
    // the new setting.
    dialog.SelectFilterByExt(".vel");
    EXPECT_EQ(GroupControls(*dialog.OptionGroup()), TNames{"CheckAlpha"});
    dialog.reject();
}

TEST_F(FileDialogTest, TheOptionGroupCollectsByItsRules) {
    // Declared before the dialog, whose Options keep a pointer to it, so it is destroyed after the
    // dialog.
    TDIBSurface image;
    image.SetSize(20, 10, 24);
    TSaveVellDialog dialog;
    dialog.SetFilter("GIF (*.gif)|*.gif|JPG (*.jpg)|*.jpg|CUR (*.cur)|*.cur");
    dialog.Options.GifLoop = true;
    dialog.Options.GifLoopCount = 5;
    dialog.Options.GifComment = "kept\r\nas it was";
    dialog.Options.JpegQuality = 70;
    dialog.Options.HotSpotX = 300;
    dialog.Options.HotSpotY = 4;
    dialog.Options.SourceImage = &image;
    dialog.SetFileName(File("out.gif"));
    dialog.show();
    // The group stays the same through all type changes while the controls inside are replaced.
    // That is why each part below looks its controls up again and does not reuse older pointers.
    QGroupBox& group = *dialog.OptionGroup();
    const auto accept = [&dialog] {
        static_cast<QDialog*>(dialog.FileDialog())->accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    };

    // The loop count counts only while its box is ticked; a memo of blanks keeps the comment.
    dialog.SelectFilterByExt(".gif");
    auto* memo = group.findChild<QPlainTextEdit*>("MemoCom");
    // The memo shows the stored CR LF as a single line feed; the text is turned back when it is
    // collected.
    EXPECT_EQ(memo->toPlainText(), "kept\nas it was");
    auto* count = group.findChild<QSpinBox*>("SpinLoop");
    EXPECT_EQ(count->value(), 5);
    count->setValue(9);
    // GifLoop started as true, so this click clears the box. The 9 in the disabled field is then
    // not collected, and the count stays at 5.
    group.findChild<QCheckBox*>("CheckLoop")->click();
    EXPECT_FALSE(count->isEnabled());
    memo->setPlainText(" \n\t ");
    accept();
    EXPECT_FALSE(dialog.Options.GifLoop);
    EXPECT_EQ(dialog.Options.GifLoopCount, 5);
    EXPECT_EQ(dialog.Options.GifComment, "kept\r\nas it was");

    // Enter in the memo starts a line and leaves the dialog open; the lines are kept with CR LF.
    dialog.show();
    dialog.SelectFilterByExt(".gif");
    memo = group.findChild<QPlainTextEdit*>("MemoCom");
    memo->clear();
    memo->setFocus();
    QTest::keyClicks(memo, "one");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClicks(memo, "two");
    EXPECT_TRUE(dialog.isVisible());
    // The accept before stored GifLoop as false, so this click ticks the box and the 3 is
    // collected.
    group.findChild<QCheckBox*>("CheckLoop")->click();
    group.findChild<QSpinBox*>("SpinLoop")->setValue(3);
    accept();
    EXPECT_EQ(dialog.Options.GifComment, "one\r\ntwo");
    EXPECT_TRUE(dialog.Options.GifLoop);
    EXPECT_EQ(dialog.Options.GifLoopCount, 3);

    // "..." opens the JPEG window on the image, without its progressive box; its quality comes back.
    dialog.show();
    dialog.SelectFilterByExt(".jpg");
    bool seen = false;
    test::WhenModal<TFormJpegDialog>(
        [](TFormJpegDialog& form) {
            EXPECT_TRUE(form.findChild<QCheckBox*>("CheckProg")->isHidden());
            form.findChild<QScrollBar*>("ScrollQ")->setValue(33);
            form.accept();
        },
        &seen);
    // The click returns only after the JPEG window has closed, so the handler has run by the time
    // seen and the new quality are read.
    group.findChild<QToolButton*>("JpegButton")->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(group.findChild<QSpinBox*>("SpinQuality")->value(), 33);
    // The progressive flag comes from this box in the group, since the JPEG window hides its own.
    group.findChild<QCheckBox*>("CheckProg")->click();
    accept();
    EXPECT_EQ(dialog.Options.JpegQuality, 33);
    EXPECT_TRUE(dialog.Options.JpegProgressive);

    // The hot spot stays inside the image; the overwrite mode is collected.
    dialog.show();
    dialog.SelectFilterByExt(".cur");
    auto* x = group.findChild<QSpinBox*>("EditX");
    auto* y = group.findChild<QSpinBox*>("EditY");
    // The last pixel is the limit: an image of 20 x 10 allows 0 to 19 across and 0 to 9 down. The
    // 300 set above is therefore cut to 19, while 4 fits and stays.
    EXPECT_EQ(x->maximum(), 19);
    EXPECT_EQ(y->maximum(), 9);
    EXPECT_EQ(x->value(), 19);
    EXPECT_EQ(y->value(), 4);
    EXPECT_EQ(group.findChild<QComboBox*>("ComboOverwrite")->currentIndex(), 1);
    group.findChild<QComboBox*>("ComboOverwrite")->setCurrentIndex(2);
    accept();
    // The corrected value is what gets stored, so the 300 is gone from Options after OK.
    EXPECT_EQ(dialog.Options.HotSpotX, 19);
    EXPECT_EQ(dialog.Options.HotSpotY, 4);
    EXPECT_EQ(dialog.Options.IcoSaveMode, 2);
}

} // namespace
} // namespace vell
