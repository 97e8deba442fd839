// File > Properties: the dialog's answer becomes one undo step of the document; Cancel changes nothing.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/FormProp.h"
#include "editor/dialogs/FormSelPal.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "services/ImageCompare.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

namespace vell {
namespace {

TEST(FilePropertyCommand, TheChosenPropertiesAreOneUndoStep) {
    test::StartFreshEditor();
    InstallEditorCommands();
    auto form = std::make_unique<TFormMain>();
    form->show();
    TFormEdit* window = form->NewEditWindow();
    window->NewImage(8, 8, 24);
    form->ActionListUpdate();
    TFrameList& doc = *window->Document();
    const int32_t steps = doc.UndoCount();
    const bool fill = doc.NotFillBG;

    test::WhenModal<TFormProp>([](TFormProp& prop) {
        prop.findChild<QCheckBox*>("CheckNoBG")->toggle();
        prop.reject();
    });
    ASSERT_TRUE(form->ExecuteAction(TActionId::actFileProperty));
    EXPECT_EQ(doc.UndoCount(), steps);
    EXPECT_EQ(doc.NotFillBG, fill);

    SetChooseColorHook([](int32_t& color) {
        color = 0x00FF00;
        return true;
    });
    test::WhenModal<TFormProp>([](TFormProp& prop) {
        prop.findChild<QPushButton*>("ShapeBGCol")->click();
        prop.findChild<QCheckBox*>("CheckNoBG")->toggle();
        prop.accept();
    });
    form->ExecuteAction(TActionId::actFileProperty);
    SetChooseColorHook(nullptr);
    EXPECT_EQ(doc.UndoCount(), steps + 1);
    EXPECT_EQ(doc.BGColor, 0x00FF00);
    EXPECT_EQ(doc.NotFillBG, !fill);

    form->ActionListUpdate();
    form->ExecuteAction(TActionId::actEditUndo);
    EXPECT_EQ(doc.BGColor, 0xFFFFFF);
    EXPECT_EQ(doc.NotFillBG, fill);
    form.reset();
    LangManager.reset();
}

TEST(FilePropertyCommand, AnIndexedBackgroundIsChosenFromThePalette) {
    test::StartFreshEditor();
    InstallEditorCommands();
    auto form = std::make_unique<TFormMain>();
    form->show();
    TFormEdit* window = form->NewEditWindow();
    window->NewImage(8, 8, 8);
    form->ActionListUpdate();
    TFrameList& doc = *window->Document();
    const TColorTable palette = doc.GetFrameRaw(0)->Layers->Composite->Surface->ColorTable;

    test::WhenModal<TFormProp>([](TFormProp& prop) {
        test::WhenModal<TFormSelPal>([](TFormSelPal& picker) {
            picker.SetItemIndex(5);
            picker.accept();
        });
        prop.findChild<QPushButton*>("BtnBGColPal")->click();
        prop.accept();
    });
    ASSERT_TRUE(form->ExecuteAction(TActionId::actFileProperty));
    EXPECT_EQ(doc.BGColor, RGBQuadToColor(palette[5]));
    form.reset();
    LangManager.reset();
}

} // namespace
} // namespace vell
