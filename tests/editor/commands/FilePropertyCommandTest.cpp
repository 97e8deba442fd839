// File > Properties: the dialog's answer becomes one undo step of the document; Cancel changes nothing.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/FormProp.h"
#include "editor/dialogs/FormSelPal.h"
#include "editor/dialogs/PickFromImage.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "platform/Geometry.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"
#include "services/ImageCompare.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

namespace vell {
namespace {

// The main window with every command, shown, and one 8 x 8 image of the given depth in it.
class FilePropertyCommand : public ::testing::Test {
protected:
    // The window goes before LangManager, so the language table still exists while the window's
    // destructor runs.
    void TearDown() override {
        Form.reset();
        LangManager.reset();
    }
    // Commands are installed before the main window is built. Each test still calls
    // ActionListUpdate itself before it runs an action, once its document is ready.
    TDocumentWindow* Open(int32_t bpp) {
        test::StartFreshEditor();
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
        Form->show();
        TDocumentWindow* window = Form->NewEditWindow();
        window->NewImage(8, 8, bpp);
        return window;
    }
    std::unique_ptr<TFormMain> Form;
};

TEST_F(FilePropertyCommand, TheChosenPropertiesAreOneUndoStep) {
    TDocumentWindow* window = Open(24);
    Form->ActionListUpdate();
    TFrameList& doc = *window->Document();
    // Later checks compare with this count rather than with zero, so steps left by creating the
    // image do not matter.
    const int32_t steps = doc.UndoCount();
    const bool fill = doc.NotFillBG;

    // The answer is set up before ExecuteAction, because the dialog opens and closes within that
    // call.
    test::WhenModal<TFormProp>([](TFormProp& prop) {
        // Changed before the reject, so that Cancel has something to discard; otherwise the checks
        // below would hold trivially.
        prop.findChild<QCheckBox*>("CheckNoBG")->toggle();
        prop.reject();
    });
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileProperty));
    EXPECT_EQ(doc.UndoCount(), steps);
    EXPECT_EQ(doc.NotFillBG, fill);

    // Answers for the colour dialog: true means a colour was chosen. Pure green reads the same as
    // RGB or BGR, so byte order plays no part here.
    SetChooseColorHook([](int32_t& color) {
        color = 0x00FF00;
        return true;
    });
    test::WhenModal<TFormProp>([](TFormProp& prop) {
        prop.findChild<QPushButton*>("ShapeBGCol")->click();
        // A toggle differs from the starting value whichever that was, hence the comparison with
        // !fill below.
        prop.findChild<QCheckBox*>("CheckNoBG")->toggle();
        prop.accept();
    });
    Form->ExecuteAction(TActionId::actFileProperty);
    // The hook is set through a free function and would outlive this test, so it is cleared here.
    SetChooseColorHook(nullptr);
    // Two properties changed, yet the count rises by one; the single undo below must bring both
    // back.
    EXPECT_EQ(doc.UndoCount(), steps + 1);
    EXPECT_EQ(doc.BGColor, 0x00FF00);
    EXPECT_EQ(doc.NotFillBG, !fill);

    Form->ActionListUpdate();
    Form->ExecuteAction(TActionId::actEditUndo);
    EXPECT_EQ(doc.BGColor, 0xFFFFFF);
    EXPECT_EQ(doc.NotFillBG, fill);
}

TEST_F(FilePropertyCommand, AnIndexedBackgroundIsChosenFromThePalette) {
    TDocumentWindow* window = Open(8);
    Form->ActionListUpdate();
    TFrameList& doc = *window->Document();
    // A copy, not a reference: the expected colour comes from the palette as it was before the
    // dialog ran.
    const TColorTable palette = doc.GetFrameRaw(0)->Layers->Composite->Surface->ColorTable;

    QString title;
    test::WhenModal<TFormProp>([&title](TFormProp& prop) {
        // The inner answer is set up while the outer dialog is open, before the click that brings
        // up the palette.
        test::WhenModal<TFormSelPal>([&title](TFormSelPal& picker) {
            title = picker.windowTitle();
            picker.SetItemIndex(5);
            picker.accept();
        });
        prop.findChild<QPushButton*>("BtnBGColPal")->click();
        prop.accept();
    });
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileProperty));
    // The document stores the colour of entry 5, not the index 5.
    EXPECT_EQ(doc.BGColor, RGBQuadToColor(palette[5]));
    EXPECT_EQ(title.toStdString(), LangString("Common", "ColorPalette"));
}

// The pick button shows frame 0 as it is drawn; the pixel clicked gives the background colour.
TEST_F(FilePropertyCommand, TheBackgroundIsPickedFromTheImage) {
    TDocumentWindow* window = Open(24);
    TDIBSurface& pixels = *window->CurrentLayers()->GetRealLayer(0)->GetSurface();
    pixels.FillRect(Bounds(0, 0, 8, 8), 0xFFFFFF);
    // One odd pixel on white: a click that lands elsewhere yields 0xFFFFFF. Its three bytes
    // differ, so swapped channels would show as well.
    pixels.SetPixel(2, 1, 0x123456);
    // The pixels were written straight to the layer's surface, so the stack is refreshed before
    // the dialog draws frame 0.
    window->CurrentLayers()->Refresh();
    Form->ActionListUpdate();
    TFrameList& doc = *window->Document();
    const int32_t steps = doc.UndoCount();

    bool enabled = false;
    test::WhenModal<TFormProp>([&enabled](TFormProp& prop) {
        auto* button = prop.findChild<QPushButton*>("btnPick");
        enabled = button->isEnabled();
        auto* picker = prop.findChild<TPickFromImage*>();
        // Rejecting closes the dialog, so a missing picker ends in failed expectations below
        // instead of a null access or a dialog left open.
        if (!enabled || picker == nullptr) return prop.reject();
        QTest::mouseClick(button, Qt::LeftButton);
        if (!picker->IsPopped()) return prop.reject();
        // The point is in widget coordinates and equals pixel (2, 1) only while the image is shown
        // unscaled from the corner.
        QTest::mouseClick(picker->Image(), Qt::LeftButton, {}, QPoint(2, 1));
        prop.accept();
    });
    ASSERT_TRUE(Form->ExecuteAction(TActionId::actFileProperty));
    EXPECT_TRUE(enabled);
    // Red $12, green $34, blue $56 as a colour value $00BBGGRR.
    EXPECT_EQ(doc.BGColor, 0x563412);
    EXPECT_EQ(doc.UndoCount(), steps + 1);
}

} // namespace
} // namespace vell
