// The Stroke dialog by the values it returns: first use, a layer without alpha, a stroke that can only
// lie inside, and the pattern-file history it shares with the fill dialog.
#include "editor/dialogs/FormStroke.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "document/FillEngine.h"
#include "editor/dialogs/PatternFiles.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "raster/DIBSurface.h"
#include "widgets/ColorSliders.h"

namespace vell {
namespace {

class FormStrokeTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

TEST_F(FormStrokeTest, FirstUseAndWhatTheLayerAllows) {
    TFormStroke form;
    TStrokeDialogParams first = form.GetParams();
    EXPECT_EQ(first.Width, 1);
    EXPECT_EQ(first.Location, 0);
    EXPECT_EQ(first.Content, fcColor);
    EXPECT_EQ(first.Opacity, 255);
    // Without alpha: no Clear and no opacity; a remembered Clear falls back to the colour.
    TStrokeDialogParams params;
    params.Content = fcClear;
    params.Location = 2;
    params.Width = 7;
    params.InsideOnly = true;
    form.SetParams(params);
    EXPECT_EQ(form.ComboMode->findData(fcClear), -1);
    EXPECT_TRUE(form.BarOpa->isHidden());
    EXPECT_FALSE(form.RadioCenter->isEnabled());
    EXPECT_FALSE(form.RadioOutside->isEnabled());
    TStrokeDialogParams out = form.GetParams();
    EXPECT_EQ(out.Content, fcColor);
    EXPECT_EQ(out.Location, 0);
    EXPECT_EQ(out.Width, 7);

    params.LayerHasAlpha = true;
    params.InsideOnly = false;
    form.SetParams(params);
    form.BarOpa->SetValue(90);
    out = form.GetParams();
    EXPECT_EQ(out.Content, fcClear);
    EXPECT_EQ(out.Location, 2);
    EXPECT_EQ(out.Opacity, 90);
}

TEST_F(FormStrokeTest, HistoryListsExistingFilesByExactNameAndPutsTheChosenOneFirst) {
    const std::string dir = test::FreshScratchFolder("stroke_dialog");
    TDIBSurface picture;
    picture.SetSize(2, 2, 24);
    for (const char* name : {"/p.bmp", "/P.bmp", "/q.bmp"})
        picture.SaveToFile(dir + name);
    TStrokeDialogParams params;
    params.Content = fcFile;
    params.History = {dir + "/p.bmp", dir + "/gone.bmp", dir + "/P.bmp"};
    TFormStroke form;
    form.SetParams(params);
    EXPECT_EQ(form.ComboFile->Combo()->count(), 2);
    EXPECT_TRUE(form.BtnOk->isEnabled());
    ChoosePatternFile(*form.ComboFile, dir + "/q.bmp");
    ChoosePatternFile(*form.ComboFile, dir + "/P.bmp");
    const TStrokeDialogParams out = form.GetParams();
    EXPECT_EQ(out.History, (std::vector<std::string>{dir + "/P.bmp", dir + "/q.bmp", dir + "/p.bmp"}));
    EXPECT_EQ(out.FileName, dir + "/P.bmp");
    // A name the history cannot hold on one line is not kept.
    EXPECT_EQ(JoinPatternHistory({"a", "b\nc", "d"}), "a\r\nd");
    EXPECT_EQ(SplitPatternHistory("a\r\nd"), (std::vector<std::string>{"a", "d"}));

    form.ComboFile->SetText(dir + "/gone.bmp");
    form.UpdateActions();
    EXPECT_FALSE(form.BtnOk->isEnabled());
}

} // namespace
} // namespace vell
