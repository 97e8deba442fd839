#include "editor/shell/FormEdit.h"

#include "../EditorTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/FormMain.h"
#include "formats/OpenDispatcher.h"
#include "services/Settings.h"

#include <QAction>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vell {
namespace {

namespace fs = std::filesystem;

class FormEditStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EditorApplication();
        test::ClearSettings();
        Dir = test::ScratchRoot() + "/formeditstate";
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        AppSettings = TAppSettings();
        test::StartLanguage();
        RegisterFileReaders();
        TFormEdit::UntitledCounter = 1;
    }
    void TearDown() override {
        TFormEdit::OnHistoryChanged = nullptr;
        LangManager.reset();
    }
    std::string File(const std::string& name) const { return Dir + "/" + name; }
    // The image count of an icon file's header.
    static int IconCount(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        unsigned char header[6] = {};
        in.read(reinterpret_cast<char*>(header), 6);
        return header[4] | (header[5] << 8);
    }
    static void SendWheel(QWidget& target, int delta) {
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&target, &wheel);
    }

    std::string Dir;
    test::RecordingMessages Messages;
};

TEST_F(FormEditStateTest, TheSaveDialogIsAskedForWhatASaveCannotDecideAlone) {
    TFormEdit window(nullptr);
    window.NewImage(4, 4, 8);
    // A new image has no known options yet.
    EXPECT_TRUE(window.NeedsSaveDialog("png"));
    window.SaveOptions.Known = true;
    struct Case {
        const char* Ext;
        int32_t Frames;
        int32_t CompType;
        bool Dialog;
    };
    for (const Case& c : {Case{"png", 1, 0, false}, Case{".PNG", 1, 0, false}, Case{"png", 2, 0, true},
                          Case{"gif", 2, 0, false}, Case{"vel", 3, 0, false}, Case{"vel", 1, 2, true},
                          Case{"ani", 1, 0, true}, Case{"xyz", 1, 0, true}, Case{"", 1, 0, true}}) {
        while (window.Document->Count() < c.Frames)
            window.Document->AddFrame(false);
        while (window.Document->Count() > c.Frames)
            window.Document->DeleteFrame(window.Document->Count() - 1);
        window.SaveOptions.CompType = uint8_t(c.CompType);
        EXPECT_EQ(window.NeedsSaveDialog(c.Ext), c.Dialog) << c.Ext << " " << c.Frames << " " << c.CompType;
    }
    // Lossy native compression asks again only below 24 bits.
    TFormEdit deep(nullptr);
    deep.NewImage(4, 4, 24);
    deep.SaveOptions.Known = true;
    deep.SaveOptions.CompType = 2;
    EXPECT_FALSE(deep.NeedsSaveDialog("vel"));
}

TEST_F(FormEditStateTest, IconsReplaceTheirOwnImageAndJoinOtherFiles) {
    TFormEdit first(nullptr);
    first.NewImage(16, 16, 8);
    ASSERT_TRUE(first.SaveToFile(File("a.ico"), "ico", false));
    EXPECT_EQ(IconCount(File("a.ico")), 1);

    // Saved back to the file it came from, unchanged on disk: the image is replaced.
    TFormEdit reopened(nullptr);
    ASSERT_TRUE(reopened.LoadFromFile(File("a.ico")));
    ASSERT_TRUE(reopened.SaveToFile(File("a.ico"), "ico", false));
    EXPECT_EQ(IconCount(File("a.ico")), 1);

    // Another document's image joins the file.
    TFormEdit other(nullptr);
    other.NewImage(32, 32, 8);
    ASSERT_TRUE(other.SaveToFile(File("a.ico"), "ico", false));
    EXPECT_EQ(IconCount(File("a.ico")), 2);
}

TEST_F(FormEditStateTest, NewImagesTakeTheDefaultPalettes) {
    {
        std::ofstream pal(File("four.pal"));
        pal << "JASC-PAL\r\n0100\r\n2\r\n255 0 0\r\n0 0 255\r\n";
    }
    AppSettings.DefPal4 = File("four.pal");
    TFormEdit window(nullptr);
    window.NewImage(4, 4, 4);
    const TRGBQuad* table = window.CurrentLayers()->GetLayer(0)->GetSurface()->ColorTable.data();
    EXPECT_EQ(table[0].rgbRed, 255);
    EXPECT_EQ(table[1].rgbBlue, 255);
    EXPECT_EQ(table[1].rgbRed, 0);
    // The 8-bit default is another setting; unset, the system palette stays.
    TFormEdit eight(nullptr);
    eight.NewImage(4, 4, 8);
    EXPECT_NE(eight.CurrentLayers()->GetLayer(0)->GetSurface()->ColorTable[1].rgbBlue, 255);
}

TEST_F(FormEditStateTest, UndoStepsReachTheHistoryAndTheAutosave) {
    AppSettings.AutoSaveUntil = 2;
    AppSettings.AutoSaveFolder = File("auto");
    std::vector<TFormEdit::THistoryChange> seen;
    TFormEdit::OnHistoryChanged = [&](TFormEdit*, TFormEdit::THistoryChange change, TCustomUndo*) {
        seen.push_back(change);
    };
    TFormEdit window(nullptr);
    window.NewImage(8, 8, 24);
    TCustomLayer* layer = window.CurrentLayers()->GetLayer(0);
    window.Document->AddDrawUndo({0, 0, 2, 2}, layer, "Pen");
    EXPECT_FALSE(fs::exists(File("auto")));
    window.Document->AddDrawUndo({0, 0, 2, 2}, layer, "Pen");
    EXPECT_TRUE(fs::exists(window.AutoSaveFileName(File("auto"))));
    UndoRefreshFlags flags{};
    window.Document->Undo(flags);
    using C = TFormEdit::THistoryChange;
    EXPECT_EQ(seen, (std::vector<C>{C::Added, C::Added, C::Moved}));
}

TEST_F(FormEditStateTest, SavingPutsAFloatingSelectionDownFirst) {
    TFormEdit window(nullptr);
    window.NewImage(8, 8, 24);
    TFastLayerList& stack = *window.CurrentLayers();
    TDIBSurface& pixels = *stack.GetLayer(0)->GetSurface();
    pixels.FillRect(pixels.GetBounds(), 0xFFFFFF);
    pixels.FillRect({0, 0, 2, 2}, 0x123456);
    stack.Refresh();
    stack.Selection->SelectRect({0, 0, 2, 2});
    stack.SetSelectionActive(true);
    stack.LiftSelection(0, false, false, false, 0);
    stack.SetFloatRect({4, 4, 6, 6});
    ASSERT_TRUE(window.SaveToFile(File("moved.bmp"), "bmp", true));
    EXPECT_FALSE(stack.SelectionActive);
    TFormEdit reopened(nullptr);
    ASSERT_TRUE(reopened.LoadFromFile(File("moved.bmp")));
    TDIBSurface& saved = *reopened.CurrentLayers()->GetLayer(0)->GetSurface();
    EXPECT_EQ(saved.GetPixel(5, 5), 0x123456u);
    EXPECT_NE(saved.GetPixel(0, 0), 0x123456u);
}

TEST_F(FormEditStateTest, PastePointsCountWhenTheyOverlapTheVisibleCanvas) {
    TFormEdit window(nullptr);
    window.resize(200, 150);
    window.show();
    window.NewImage(400, 300, 24);
    window.SetPastePos({10, 10});
    EXPECT_TRUE(window.IsPastePointVisible(1, 1));
    window.SetPastePos({350, 250});
    EXPECT_FALSE(window.IsPastePointVisible(20, 20));
    // A large paste from above and left still reaches into the view.
    window.SetPastePos({-100, -100});
    EXPECT_TRUE(window.IsPastePointVisible(120, 120));
    EXPECT_FALSE(window.IsPastePointVisible(100, 100));
}

TEST_F(FormEditStateTest, WheelNotchesGoToAnAssignedCommandFirst) {
    TFormMain form;
    form.show();
    TFormEdit* window = form.NewEditWindow();
    window->NewImage(64, 64, 24);
    form.ActionListUpdate();
    SendWheel(*window, 120);
    EXPECT_EQ(window->Zoom, 100);
    // Wheel up assigned to Zoom In (slot 10).
    AppSettings.Keys[10] = 0x10002;
    SendWheel(*window, 120);
    EXPECT_EQ(window->Zoom, 200);
    // Half a notch does nothing until the other half comes.
    SendWheel(*window, 60);
    EXPECT_EQ(window->Zoom, 200);
    SendWheel(*window, 60);
    EXPECT_EQ(window->Zoom, 300);
}

} // namespace
} // namespace vell
