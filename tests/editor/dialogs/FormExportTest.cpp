// The Export window by what it hands back: each type's own CSV ticks, the controls that only one kind
// of naming or output uses, the per-type options of the Option button, and its state after Cancel.
#include "editor/dialogs/FormExport.h"
#include "editor/dialogs/FormSaveOptions.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "../EditorTestSupport.h"
#include "DialogTestSupport.h"

namespace vell {
namespace {

using test::WhenModal;

class FormExportTest : public ::testing::Test {
protected:
    void SetUp() override { test::StartFreshEditor(); }
    void TearDown() override { LangManager.reset(); }
};

// Returns the checked rows in ascending order. The tests compare them with ec values, which works
// because a row's index is also its bit number in the CSV masks.
std::vector<int32_t> Ticked(QListWidget& list) {
    std::vector<int32_t> rows;
    for (int32_t i = 0; i < list.count(); ++i)
        if (list.item(i)->checkState() == Qt::Checked) rows.push_back(i);
    return rows;
}

TEST_F(FormExportTest, EachTypeKeepsItsOwnCsvTicks) {
    TFormExport form;
    TExportParams params;
    params.Csv = true;
    // The two masks share no bit, so ticks leaking from one type to the other would show up in the
    // comparisons below.
    params.CsvMultiCheck = (1u << ecName) | (1u << ecFileName);
    params.CsvComboCheck = 1u << ecColumn;
    form.SetParams(params);
    auto& list = *form.findChild<QListWidget*>("ListCsv");
    auto& type = *form.findChild<QComboBox*>("ComboType");
    auto& columns = *form.findChild<QSpinBox*>("SpinCol");
    EXPECT_EQ(list.count(), 12);
    EXPECT_EQ(Ticked(list), (std::vector<int32_t>{ecName, ecFileName}));
    EXPECT_FALSE(columns.isEnabled());

    // Switching the type refills the list from the other mask: 14 rows instead of 12, with only
    // ecColumn ticked. The column count becomes editable here too.
    type.setCurrentIndex(1);
    EXPECT_EQ(list.count(), 14);
    EXPECT_EQ(list.item(ecRow)->data(Qt::UserRole).toString(), "Row");
    EXPECT_EQ(Ticked(list), std::vector<int32_t>{ecColumn});
    EXPECT_TRUE(columns.isEnabled());
    // Ticked by hand and not confirmed by anything but the switch back, so the form has to store
    // the ticks of the type being left before it refills the list.
    list.item(ecRow)->setCheckState(Qt::Checked);

    type.setCurrentIndex(0);
    EXPECT_EQ(Ticked(list), (std::vector<int32_t>{ecName, ecFileName}));
    // The new ecRow tick must be in the combo mask alone, although the list is showing type 0 when
    // the parameters are read.
    const TExportParams out = form.GetParams();
    EXPECT_EQ(out.CsvMultiCheck, params.CsvMultiCheck);
    EXPECT_EQ(out.CsvComboCheck, (1u << ecColumn) | (1u << ecRow));
    EXPECT_EQ(out.Type, 0);
}

TEST_F(FormExportTest, ControlsFollowTheNamingAndTheCsvBoxAndOnlySingleImageTypesAreOffered) {
    TFormExport form;
    auto& naming = *form.findChild<QComboBox*>("ComboName");
    auto& digits = *form.findChild<QSpinBox*>("SpinDigits");
    auto& start = *form.findChild<QSpinBox*>("SpinStart");
    naming.setCurrentIndex(1);
    EXPECT_FALSE(digits.isEnabled());
    EXPECT_FALSE(start.isEnabled());
    naming.setCurrentIndex(0);
    EXPECT_TRUE(digits.isEnabled());

    auto& csv = *form.findChild<QCheckBox*>("CheckCSV");
    auto& list = *form.findChild<QListWidget*>("ListCsv");
    csv.setChecked(false);
    EXPECT_FALSE(list.isEnabled());
    csv.setChecked(true);
    EXPECT_TRUE(list.isEnabled());

    auto& types = *form.findChild<QComboBox*>("ComboExt");
    // findText gives -1 for a text that is not in the list. The positions matter because ExtIndex
    // stores the row: 5 is "*.png" here and in the option test.
    EXPECT_EQ(types.findText("*.avi"), -1);
    EXPECT_EQ(types.findText("*.png"), 5);
    EXPECT_EQ(types.findText("*.ani"), 10);
    types.setCurrentIndex(5);
    EXPECT_EQ(form.GetExtension(), ".png");
    // A stored index past the list falls back to the first type.
    TExportParams params;
    params.ExtIndex = 11;
    form.SetParams(params);
    EXPECT_EQ(form.GetParams().ExtIndex, 0);
}

TEST_F(FormExportTest, TheOptionButtonEditsTheChosenTypesOptions) {
    TFormExport form;
    TExportParams params;
    // Row 5 is "*.png", so the button has to open TFormPng and not another type's options.
    params.ExtIndex = 5;
    form.SetParams(params);
    bool seen = false;
    // Armed before the click, which does not return until the options dialog is closed. The seen
    // flag proves that a TFormPng did appear.
    WhenModal<TFormPng>(
        [](TFormPng& png) {
            png.findChild<QCheckBox*>("CheckAlpha")->setChecked(true);
            png.accept();
        },
        &seen);
    form.findChild<QPushButton*>("BtnOpt")->click();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(form.GetParams().Formats.PngAlpha);
    // Each format has its own alpha flag, so accepting the PNG options leaves the BMP one off.
    EXPECT_FALSE(form.GetParams().Formats.BmpAlpha);
}

TEST_F(FormExportTest, CancelStillHandsBackTheState) {
    TExportParams params;
    WhenModal<TFormExport>([](TFormExport& form) {
        // One text, one choice and one number are changed, so the write-back is checked for each
        // kind of control.
        form.findChild<QLineEdit*>("EditPre")->setText("walk_");
        form.findChild<QComboBox*>("ComboType")->setCurrentIndex(1);
        form.findChild<QSpinBox*>("SpinPad")->setValue(3);
        form.reject();
    });
    // The false result only says that the export was not confirmed; params is filled in either
    // way.
    EXPECT_FALSE(ExecuteFormExport(nullptr, params));
    EXPECT_EQ(params.Prefix, "walk_");
    EXPECT_EQ(params.Type, 1);
    EXPECT_EQ(params.Padding, 3);
}

} // namespace
} // namespace vell
