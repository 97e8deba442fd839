/*
 * Drives the file-name edit, its combo variant, the path splitting they rest on and the folder
 * bookmark editor through their real widgets. A click that opens a dialog returns only once the
 * dialog has closed, so its answer is registered with WhenModal before the click. What that answer
 * sees is copied into locals and compared after the click. Paths are built from a scratch folder,
 * so the expected results are Img plus a known tail.
 */
#include "editor/dialogs/SelectFileEdit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"
#include "TestSupport.h"
#include "editor/dialogs/FormDelFolder.h"
#include "editor/dialogs/FormFileDialog.h"
#include "platform/PathBytes.h"

namespace vell {
namespace {

// As typing does: the name box takes the text and the list drops its selection, which would win.
void TypeName(TCustomOpenVellDialog& dialog, const QString& name) {
    // The order matters as well: the selection goes first, so that the text set next is the last
    // thing the name box is given.
    dialog.FileDialog()->findChild<QListView*>("listView")->clearSelection();
    dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->setText(name);
}

class SelectFileEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        Img = test::FreshScratchFolder("select_file/img");
        // The folder has to be on disk, because splitting a typed path keeps only folders that can
        // be found.
        std::filesystem::create_directories(Img + "/sub");
    }
    // LangManager is no member of the fixture, so it would outlast the test if it were not reset
    // here.
    void TearDown() override { LangManager.reset(); }
    std::string Img;
};

TEST_F(SelectFileEditTest, DialogStartsWhereTheTypedPathPoints) {
    // Init is the starting folder and Path the typed text. Folders that cannot be found are passed
    // over one by one: "x/sub/a.png" loses x but still enters sub, while "gone/a.png" stays in
    // Img. An absolute path leaves Init only if its folder exists. When Init itself is missing or
    // empty the folder comes back empty, and the file name survives in every row.
    const struct {
        std::string Init, Path, Folder, Name;
    } cases[] = {
        {Img, "sub/a.png", Img + "/sub/", "a.png"},
        {Img, "gone/a.png", Img + "/", "a.png"},
        {Img + "/", "x/sub/a.png", Img + "/sub/", "a.png"},
        {Img, Img + "/sub/b.png", Img + "/sub/", "b.png"},
        {Img, "/no/such/dir/c.png", Img + "/", "c.png"},
        {"/no/such/init", "d.png", "", "d.png"},
        {"", "e.png", "", "e.png"},
    };
    for (const auto& c : cases) {
        const TDialogPath p = SplitDialogPath(c.Init, c.Path);
        EXPECT_EQ(p.Folder, c.Folder) << c.Init << " + " << c.Path;
        EXPECT_EQ(p.FileName, c.Name) << c.Init << " + " << c.Path;
    }
    EXPECT_EQ(UnquotedPath("\"/a b/c.png\"", false), "/a b/c.png");
    // With the flag set, runs of backslashes shrink to one: the text holds two after the colon and
    // three after x, and one remains at each place.
    EXPECT_EQ(UnquotedPath("C:\\\\x\\\\\\y", true), "C:\\x\\y");
}

TEST_F(SelectFileEditTest, ButtonOpensTheDialogThereAndTakesTheChosenName) {
    TSelectFileEdit edit;
    edit.Mask = "Palette|*.pal;*.act|All|*.*";
    edit.InitDir = Img;
    // The quotes belong to the text of the edit and have to be gone before the path is split, or
    // neither sub nor a.pal would be recognised.
    edit.SetText("\"sub/a.pal\"");
    test::WriteFileBytes(Img + "/sub/real.pal", "JASC-PAL");
    int changes = 0;
    edit.OnChange = [&changes](QWidget*) { ++changes; };
    std::string seenFolder, seenName, seenExt;
    test::WhenModal<TCustomOpenVellDialog>([&](TCustomOpenVellDialog& dialog) {
        seenFolder = dialog.Directory();
        seenName = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->text().toStdString();
        seenExt = dialog.DefaultExt;
        TypeName(dialog, "real.pal");
        // The call goes through QDialog, where accept() is public; QFileDialog overrides it as
        // protected.
        static_cast<QDialog*>(dialog.FileDialog())->accept();
    });
    edit.Button()->click();
    EXPECT_EQ(seenFolder, Img + "/sub");
    EXPECT_EQ(seenName, "a.pal");
    // The extension is taken from the first pattern of the mask, *.pal, without the star and the
    // dot.
    EXPECT_EQ(seenExt, "pal");
    EXPECT_EQ(edit.GetText(), Img + "/sub/real.pal");
    // A name to save need not exist, and one typed without an extension gets the default one, so
    // chosen becomes chosen.pal. The folder is still sub because the edit now holds the path
    // picked above.
    edit.EditType = etSave;
    test::WhenModal<TCustomOpenVellDialog>([&](TCustomOpenVellDialog& dialog) {
        TypeName(dialog, "chosen");
        static_cast<QDialog*>(dialog.FileDialog())->accept();
    });
    edit.Button()->click();
    EXPECT_EQ(edit.GetText(), Img + "/sub/chosen.pal");
    EXPECT_GT(changes, 0);
}

// A path whose bytes are not UTF-8 shows with U+FFFD and comes back whole while its text is left as it
// is; the dialog opens at the nearest folder it can show with the rest in the name box, and takes that
// name, kept as it shows, as the file. Text typed over it is what was typed.
TEST_F(SelectFileEditTest, BytesThatAreNotUtf8AreKeptWhileTheTextIsNotChanged) {
    // Each hex escape ends at the '/' or '.' behind it. A letter from a to f placed there would be
    // read as part of the escape and change the byte.
    const std::string odd = Img + "/caf\xe9/a\xff.pal";
    std::filesystem::create_directories(Img + "/caf\xe9");
    test::WriteFileBytes(odd, "JASC-PAL");
    TSelectFileEdit edit;
    edit.Mask = "Palette|*.pal";
    edit.SetText(odd);
    EXPECT_EQ(edit.Edit()->text(), PathText(odd));
    EXPECT_EQ(edit.GetText(), odd);
    std::string seenFolder;
    QString seenName;
    test::WhenModal<TCustomOpenVellDialog>([&](TCustomOpenVellDialog& dialog) {
        seenFolder = dialog.Directory();
        seenName = dialog.FileDialog()->findChild<QLineEdit*>("fileNameEdit")->text();
        // The real OK button is used here and not accept(), because click() does nothing on a
        // disabled button. The test thus also shows that a name with replacement characters can be
        // confirmed.
        QAbstractButton* ok = test::FileDialogOk(*dialog.FileDialog());
        ASSERT_NE(ok, nullptr);
        EXPECT_TRUE(ok->isEnabled());
        ok->click();
    });
    edit.Button()->click();
    EXPECT_EQ(seenFolder, Img);
    EXPECT_EQ(seenName, PathText("caf\xe9/a\xff.pal"));
    EXPECT_EQ(edit.GetText(), odd);
    edit.Edit()->setText(QStringLiteral("/x/y.pal"));
    EXPECT_EQ(edit.GetText(), "/x/y.pal");

    TSelectFileCombo combo;
    combo.SetText(odd);
    EXPECT_EQ(combo.Combo()->currentText(), PathText(odd));
    EXPECT_EQ(combo.GetText(), odd);
    combo.Combo()->setEditText(QStringLiteral("typed.pal"));
    EXPECT_EQ(combo.GetText(), "typed.pal");
}

TEST_F(SelectFileEditTest, HandlersMayRefuseTheClickOrTheName) {
    TSelectFileEdit edit;
    edit.EditType = etSave;
    edit.InitDir = Img;
    edit.SetText("keep.png");
    bool opened = false;
    edit.OnClicking = [](QWidget*, bool& accept) { accept = false; };
    // Whatever opens is closed again at once, so a refusal that fails cannot hang the test.
    QTimer::singleShot(0, [&opened] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = true;
            modal->close();
        }
    });
    edit.Button()->click();
    // The zero timer needs an event loop to fire. A dialog opened by the click would have run it
    // in its own loop; after a refusal it runs in this wait and finds no modal widget.
    QTest::qWait(50);
    EXPECT_FALSE(opened);
    edit.OnClicking = nullptr;
    // This time the dialog opens and is accepted, but the refusal comes after the choice and keeps
    // the chosen name out of the edit.
    edit.OnSelected = [](QWidget*, std::string&, bool& accept) { accept = false; };
    test::WhenModal<TCustomOpenVellDialog>(
        [](TCustomOpenVellDialog& d) { static_cast<QDialog*>(d.FileDialog())->accept(); });
    edit.Button()->click();
    EXPECT_EQ(edit.GetText(), "keep.png");
    // A custom button only tells its owner.
    int custom = 0;
    edit.EditType = etCustom;
    edit.OnCustomClick = [&custom](QWidget*) { ++custom; };
    edit.Button()->click();
    EXPECT_EQ(custom, 1);
}

TEST_F(SelectFileEditTest, ComboSelectsKnownTextsAndStepsOnDoubleClick) {
    TSelectFileCombo combo;
    combo.Combo()->addItems({"a.pal", "b.pal", "c.pal"});
    combo.SetText("b.pal");
    EXPECT_EQ(combo.Combo()->currentIndex(), 1);
    combo.SetText("other.pal");
    EXPECT_EQ(combo.GetText(), "other.pal");
    combo.DblClickInc = true;
    int changes = 0;
    combo.OnChange = [&changes](QWidget*) { ++changes; };
    // The text other.pal is not in the list, so the step begins at the first item, a.pal. The
    // three steps that follow go to b.pal, c.pal and round to a.pal again.
    QTest::mouseDClick(combo.Combo()->lineEdit(), Qt::LeftButton);
    EXPECT_EQ(combo.GetText(), "a.pal");
    combo.StepItem();
    combo.StepItem();
    combo.StepItem();
    EXPECT_EQ(combo.GetText(), "a.pal");
    EXPECT_GT(changes, 0);
    TSelectFileCombo empty;
    // Without items there is nothing to step to, and the text has to stay empty.
    empty.StepItem();
    EXPECT_EQ(empty.GetText(), "");
    // The combo gives the dialog no default extension of its own.
    combo.Mask = "Palette|*.pal";
    // Begins with a text the dialog would not give, so the empty string checked below proves that
    // the answer really ran.
    std::string seenExt = "unset";
    test::WhenModal<TCustomOpenVellDialog>([&seenExt](TCustomOpenVellDialog& d) {
        seenExt = d.DefaultExt;
        d.reject();
    });
    combo.Button()->click();
    EXPECT_EQ(seenExt, "");
}

TEST_F(SelectFileEditTest, BookmarkEditorDeletesMovesSortsAndAsksBeforeClearing) {
    TFormDelFolder form;
    // Entries end in CR LF, and the blank line between /a/ and /b/ yields no entry. The first
    // folder is current from the start, which is why it can move down but not up.
    form.SetParams("/c/\r\n/a/\r\n\r\n/b/\r\n");
    EXPECT_EQ(form.Folders(), QStringList({"/c/", "/a/", "/b/"}));
    EXPECT_FALSE(form.actUp->isEnabled());
    EXPECT_TRUE(form.actDown->isEnabled());
    form.actDown->trigger();
    EXPECT_EQ(form.Folders(), QStringList({"/a/", "/c/", "/b/"}));
    form.actDown->trigger();
    EXPECT_FALSE(form.actDown->isEnabled());
    form.actSort->trigger();
    EXPECT_EQ(form.Folders(), QStringList({"/a/", "/b/", "/c/"}));
    // Item 2 is the last one, so after its deletion the item before it has to become current.
    form.List->setCurrentItem(form.List->topLevelItem(2));
    form.actDel->trigger();
    EXPECT_EQ(form.Folders(), QStringList({"/a/", "/b/"}));
    EXPECT_EQ(form.List->currentItem()->text(0), "/b/");
    {
        // Answers the confirmation while it is in scope. Cancel must keep both folders; with the
        // answer switched to mrOk the same action empties the list.
        test::RecordingMessages answers(mrCancel);
        form.actClr->trigger();
        EXPECT_EQ(answers.Messages.size(), 1u);
        EXPECT_EQ(form.Folders().size(), 2);
        answers.Answer = mrOk;
        form.actClr->trigger();
    }
    EXPECT_TRUE(form.Folders().isEmpty());
    EXPECT_FALSE(form.actClr->isEnabled());
    EXPECT_EQ(form.GetParams(), "");
}

} // namespace
} // namespace vell
