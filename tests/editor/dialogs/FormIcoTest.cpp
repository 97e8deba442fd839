/*
 * Fills the icon image window with four plain pictures and works it through its two lists, one of
 * images to keep and one of images to drop. The buttons move rows between the lists or within the
 * first, and GetParams gives the result as the original image numbers in list order. Clicking a
 * row draws its picture in the preview box.
 */
#include "editor/dialogs/FormIco.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "../EditorTestSupport.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"

namespace vell {
namespace {

class FormIcoTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::StartFreshEditor();
        for (int32_t i = 0; i < 4; ++i) {
            auto image = std::make_unique<TDIBSurface>();
            image->SetSwappable(false);
            // The sides alternate between 16 and 32, so images 1 and 3 are the large ones. Each
            // has its own multiple of the base colour, by which the preview can tell them apart.
            image->SetSize(16 << (i % 2), 16 << (i % 2), 24);
            image->FillRect(image->GetBounds(), 0x102030u * uint32_t(i + 1));
            Params.Items.push_back("image " + std::to_string(i) + (i == 2 ? " *" : ""));
            // The window gets plain pointers while Images owns the surfaces, so the pointer is
            // taken before the move and Images has to outlive the window.
            Params.Images.push_back(image.get());
            Images.push_back(std::move(image));
        }
        Params.Caption = "Icon";
        // Made here, once the application exists.
        FormOwner = std::make_unique<TFormIco>();
        FormOwner->SetParams(Params);
        Save = Form().findChild<QListWidget*>("ListSave");
        Del = Form().findChild<QListWidget*>("ListDel");
    }
    void TearDown() override {
        FormOwner.reset();
        LangManager.reset();
    }

    TFormIco& Form() { return *FormOwner; }
    QPushButton* Button(const char* name) { return Form().findChild<QPushButton*>(name); }
    // Replaces the selection instead of adding to it. The rows have to exist, as a missing item
    // would be null.
    void Select(QListWidget* list, std::initializer_list<int> rows) {
        list->clearSelection();
        for (int row : rows)
            list->item(row)->setSelected(true);
    }

    std::vector<std::unique_ptr<TDIBSurface>> Images;
    TIcoImagesParams Params;
    std::unique_ptr<TFormIco> FormOwner;
    QListWidget* Save = nullptr;
    QListWidget* Del = nullptr;
};

TEST_F(FormIcoTest, KeptImagesComeOutInTheChosenOrder) {
    EXPECT_EQ(Form().GetParams().Keep, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(Form().PreviewIndex(), 0);

    Select(Save, {1, 3});
    QTest::mouseClick(Button("btnDel"), Qt::LeftButton);
    EXPECT_EQ(Form().GetParams().Keep, (std::vector<int32_t>{0, 2}));
    ASSERT_EQ(Del->count(), 2);

    // Back in: appended after the kept ones.
    Select(Del, {1});
    QTest::mouseClick(Button("btnAdd"), Qt::LeftButton);
    EXPECT_EQ(Form().GetParams().Keep, (std::vector<int32_t>{0, 2, 3}));

    Select(Save, {2});
    // Image 3 goes from row 2 to row 0. The second click works without selecting again because the
    // selection moves along with the row.
    QTest::mouseClick(Button("btnUp"), Qt::LeftButton);
    QTest::mouseClick(Button("btnUp"), Qt::LeftButton);
    EXPECT_EQ(Form().GetParams().Keep, (std::vector<int32_t>{3, 0, 2}));
    QTest::mouseClick(Button("btnDown"), Qt::LeftButton);
    EXPECT_EQ(Form().GetParams().Keep, (std::vector<int32_t>{0, 3, 2}));
}

TEST_F(FormIcoTest, ButtonsFollowTheSelection) {
    Select(Save, {0});
    EXPECT_FALSE(Button("btnUp")->isEnabled());
    EXPECT_TRUE(Button("btnDown")->isEnabled());
    EXPECT_TRUE(Button("btnDel")->isEnabled());
    EXPECT_FALSE(Button("btnAdd")->isEnabled());
    Select(Save, {3});
    EXPECT_TRUE(Button("btnUp")->isEnabled());
    EXPECT_FALSE(Button("btnDown")->isEnabled());
    // Moving needs exactly one row: with two selected both buttons are off, though these rows have
    // room above and below.
    Select(Save, {1, 2});
    EXPECT_FALSE(Button("btnUp")->isEnabled());
    EXPECT_FALSE(Button("btnDown")->isEnabled());

    // A file keeps at least one image.
    Select(Save, {0, 1, 2, 3});
    QTest::mouseClick(Button("btnDel"), Qt::LeftButton);
    EXPECT_FALSE(Button("BtnOk")->isEnabled());
    EXPECT_TRUE(Form().GetParams().Keep.empty());
}

TEST_F(FormIcoTest, ClickedItemIsPreviewedOverWhite) {
    // The window is shown so that the list is laid out and the rows have real positions to click
    // on.
    Form().show();
    QListWidgetItem* item = Save->item(3);
    QTest::mouseClick(Save->viewport(), Qt::LeftButton, {}, Save->visualItemRect(item).center());
    EXPECT_EQ(Form().PreviewIndex(), 3);
    EXPECT_EQ(Form().findChild<QLabel*>("LabelInfo")->text(), "image 3");
    TDIB& shown = Form().findChild<TDXPaintBox*>("PaintBox")->GetDIB();
    EXPECT_EQ(shown.Width, 32);
    EXPECT_EQ(shown.GetPixel(5, 5), 0x102030u * 4);

    // An image whose left half is clear shows white there.
    Images[0]->CreateAlpha();
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            Images[0]->AlphaPlane->SetPixel(x, y, x < 8 ? 0 : 255);
    QTest::mouseClick(Save->viewport(), Qt::LeftButton, {}, Save->visualItemRect(Save->item(0)).center());
    // Column 2 is in the clear half and gives white; column 12 is opaque and keeps the image's own
    // colour.
    EXPECT_EQ(shown.GetPixel(2, 2), 0xFFFFFFu);
    EXPECT_EQ(shown.GetPixel(12, 2), 0x102030u);
}

} // namespace
} // namespace vell
