// The output-folder picker: the chosen folder comes back with a trailing '/', the next picker starts
// there while it exists, and Cancel changes nothing.
#include "editor/dialogs/SelectOutputFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

using test::WhenModal;

TEST(SelectOutputFolder, StartsWhereTheLastChoiceWasWhileItExists) {
    test::StartFreshEditor();
    const std::string chosen = test::FreshScratchFolder("output_folder");
    // Any text will do here; it only has to differ from the folder chosen below.
    std::string folder = "unchanged";
    WhenModal<QFileDialog>([&](QFileDialog& dialog) {
        dialog.setDirectory(QString::fromStdString(chosen));
        // QFileDialog overrides accept() as protected, so the call goes through its public
        // declaration in QDialog.
        static_cast<QDialog&>(dialog).accept();
    });
    ASSERT_TRUE(SelectOutputFolder(nullptr, folder));
    EXPECT_EQ(folder, chosen + "/");

    QString startedIn;
    WhenModal<QFileDialog>([&](QFileDialog& dialog) {
        // The start folder can be read only while the dialog is open, so it is copied before the
        // rejection.
        startedIn = dialog.directory().path();
        dialog.reject();
    });
    EXPECT_FALSE(SelectOutputFolder(nullptr, folder));
    EXPECT_EQ(startedIn.toStdString(), chosen);
    EXPECT_EQ(folder, chosen + "/");

    // The remembered folder has to be really gone for the last run. Which folder the picker then
    // falls back to is left open; only the old one is ruled out.
    ASSERT_TRUE(QDir(QString::fromStdString(chosen)).removeRecursively());
    WhenModal<QFileDialog>([&](QFileDialog& dialog) {
        startedIn = dialog.directory().path();
        dialog.reject();
    });
    SelectOutputFolder(nullptr, folder);
    EXPECT_NE(startedIn.toStdString(), chosen);
}

} // namespace
} // namespace vell
