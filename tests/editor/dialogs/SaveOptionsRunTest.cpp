// The options asked for a type about to be saved: each type gets its own dialog, OK stores the choice
// into the document's options (values never chosen take what the save would have used), Cancel
// changes nothing, and types without options ask nothing.
#include "editor/dialogs/SaveOptionsRun.h"

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "raster/SaveOption.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

using test::WhenModal;

class SaveOptionsRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        Doc.AddFrame(false)->Layers->SetSize(16, 12, 24);
        Doc.GetFrameRaw(0)->Layers->Refresh();
    }
    // Runs the options of ext, answering the dialog with act; the dialog's class name, "" when none.
    std::string Run(const std::string& ext, TSaveOption& options, bool& result,
                    const std::function<void(QDialog&)>& act) {
        std::string shown;
        WhenModal<QDialog>([&](QDialog& dialog) {
            shown = dialog.metaObject()->className();
            act(dialog);
        });
        result = RunSaveOptions(nullptr, ext, Doc, options);
        return shown;
    }
    TFrameList Doc;
};

TEST_F(SaveOptionsRunTest, EachTypeAsksItsOwnDialogAndCancelChangesNothing) {
    const std::pair<const char*, const char*> types[] = {
        {"bmp", "vell::TFormBmp"},    {"dib", "vell::TFormBmp"},        {"png", "vell::TFormPng"},
        {"tif", "vell::TFormTiff"},   {".TIFF", "vell::TFormTiff"},     {"tga", "vell::TFormTga"},
        {"gif", "vell::TFormGif"},    {"jpg", "vell::TFormJpegDialog"}, {".jpeg", "vell::TFormJpegDialog"},
        {"ico", "vell::TFormIcoOpt"}, {"cur", "vell::TFormCur"},        {"ani", "vell::TFormCur"},
    };
    for (const auto& [ext, form] : types) {
        SCOPED_TRACE(ext);
        TSaveOption options;
        options.GifComment = "kept";
        const TSaveOption before = options;
        bool result = true;
        EXPECT_EQ(Run(ext, options, result, [](QDialog& d) { d.reject(); }), form);
        EXPECT_FALSE(result);
        EXPECT_EQ(options, before);

        EXPECT_EQ(Run(ext, options, result, [](QDialog& d) { d.accept(); }), form);
        EXPECT_TRUE(result);
        EXPECT_TRUE(options.Known);
        // The document shows no alpha, so no alpha flag comes back set; TGA compresses by default.
        EXPECT_FALSE(options.Alpha || options.PngAlpha || options.TiffAlpha || options.TgaAlpha ||
                     options.IcoAlpha);
        EXPECT_TRUE(options.TgaRle);
    }
    bool seen = false;
    WhenModal<QDialog>([](QDialog& d) { d.reject(); }, &seen);
    for (const char* ext : {"vel", "avi", ""}) {
        TSaveOption options;
        EXPECT_TRUE(RunSaveOptions(nullptr, ext, Doc, options));
        EXPECT_EQ(options, TSaveOption{});
    }
    EXPECT_FALSE(seen);
    // The answer still waiting takes this dialog, so it cannot answer one of a later test.
    QDialog spare;
    QTimer::singleShot(2500, &spare, &QDialog::reject);
    spare.exec();
}

TEST_F(SaveOptionsRunTest, TheChoiceInTheDialogIsWhatTheOptionsKeep) {
    TSaveOption options;
    options.Known = true;
    options.PngAlpha = true;
    options.TgaAlpha = true;
    bool result = false;
    Run("png", options, result, [](QDialog& d) {
        auto* box = d.findChild<QCheckBox*>("CheckAlpha");
        EXPECT_TRUE(box->isChecked());
        box->click();
        d.accept();
    });
    EXPECT_FALSE(options.PngAlpha);
    EXPECT_TRUE(options.TgaAlpha);

    options.GifComment = "one";
    Run("gif", options, result, [](QDialog& d) {
        auto* memo = d.findChild<QPlainTextEdit*>("MemoCom");
        EXPECT_EQ(memo->toPlainText(), "one");
        memo->setPlainText("two");
        auto* interlaced = d.findChild<QCheckBox*>("CheckInt");
        if (!interlaced->isChecked()) interlaced->click();
        d.accept();
    });
    EXPECT_EQ(options.GifComment, "two");
    EXPECT_TRUE(options.GifInterlaced);

    // A remembered hot spot outside this image comes back inside it.
    options.HotSpot = TPoint{100, 5};
    Run("cur", options, result, [](QDialog& d) { d.accept(); });
    EXPECT_EQ(options.HotSpot.X, 15);
    EXPECT_EQ(options.HotSpot.Y, 5);
}

} // namespace
} // namespace vell
