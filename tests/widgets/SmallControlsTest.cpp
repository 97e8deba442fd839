/*
 * Checks three small controls through their public calls: the list of installed fonts, a combo box
 * of enlarged thumbnails, and a panel that moves into a pop-up window and back. Font lists, images
 * and colours are made up in the tests so that results can be compared exactly; one step reads the
 * real fonts and therefore checks just their number and order. The combo's drawing is tested by
 * painting an item onto an image and reading single pixels.
 */
#include "widgets/InstalledFontList.h"
#include "widgets/PopupPanel.h"
#include "widgets/ThumbCombo.h"

#include "../editor/EditorTestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace vell {
namespace {

// Ordinal order compares character codes, so capitals come before small letters: B, the L name, a,
// b.
TEST(InstalledFontList, SortedOrdinallyWithTheOutlineFlagAndNamesKeptWhole) {
    const std::string longName(80, 'L');
    TInstalledFontList list;
    list.Refresh({{"b", true}, {"B", false}, {"a", true}, {longName, true}});
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Item(0).Name, "B");
    EXPECT_EQ(list.Item(1).Name, longName);
    EXPECT_EQ(list.Item(2).Name, "a");
    const std::vector<TInstalledFontName>& names = list.GetNames();
    ASSERT_EQ(names.size(), 4u);
    // The value is the reverse of the flag passed in: B came with false and gets 1, a came with
    // true and gets 0.
    EXPECT_EQ(names[0].Object, 1); // not an outline font
    EXPECT_EQ(names[2].Object, 0);
    EXPECT_EQ(&list.GetNames(), &names); // cached
    list.Refresh({{"z", true}});
    // The list is asked for again after Refresh, which must replace the cached names with the new
    // ones.
    EXPECT_EQ(list.GetNames().size(), 1u);

    test::EditorApplication();
    list.Refresh();
    EXPECT_GT(list.Count(), 0); // the fonts the setup installs
    // Neighbours may be equal, so a name installed twice does not fail the check.
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LE(list.Item(i - 1).Name, list.Item(i).Name);
}

// The factor is the item height divided by the image height, cut to a whole number and at least 1:
// 40 / 16 gives 2, while 16 / 32 gives 0 and is raised to 1. An image without height gives an
// empty size.
TEST(ThumbCombo, ImagesAreEnlargedByAWholeFactor) {
    struct Case {
        QSize Image;
        int ItemHeight;
        QSize Drawn;
    } cases[] = {
        {QSize(16, 16), 32, QSize(32, 32)}, {QSize(16, 16), 40, QSize(32, 32)},
        {QSize(8, 16), 16, QSize(8, 16)},   {QSize(32, 32), 16, QSize(32, 32)}, // never less than once
        {QSize(4, 0), 16, QSize(0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TThumbCombo::ThumbSize(c.Image, c.ItemHeight), c.Drawn);
}

TEST(ThumbCombo, ColouredImageTakesFirstColourWhereBlueIsSetAndSecondElsewhere) {
    test::EditorApplication();
    QImage pen(2, 2, QImage::Format_RGB32);
    // The lowest blue value is enough to count as set, while the yellow next to it has full red
    // and green but no blue.
    pen.setPixel(0, 0, qRgb(0, 0, 1));     // blue byte set
    pen.setPixel(1, 0, qRgb(255, 255, 0)); // no blue
    pen.setPixel(0, 1, qRgb(0, 0, 0));
    pen.setPixel(1, 1, qRgb(9, 9, 200));
    TThumbCombo combo;
    combo.SetImages({pen, pen});
    EXPECT_EQ(combo.count(), 2);
    // The height comes from the images, which are two pixels high.
    EXPECT_EQ(combo.GetItemHeight(), 2);
    combo.SetFirstColor(0x0000FF);  // red as $00BBGGRR
    combo.SetSecondColor(0x00FF00); // green
    QImage out;
    combo.setCurrentIndex(-1);
    // With no current item there is no image to colour, and the call says so by returning false.
    EXPECT_FALSE(combo.GetColoredImage(out));
    combo.setCurrentIndex(1);
    ASSERT_TRUE(combo.GetColoredImage(out));
    EXPECT_EQ(out.depth(), 24);
    EXPECT_EQ(out.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(out.pixelColor(1, 0), QColor(0, 255, 0));
    EXPECT_EQ(out.pixelColor(0, 1), QColor(0, 255, 0));
    EXPECT_EQ(out.pixelColor(1, 1), QColor(255, 0, 0));

    // The closed box: any non-zero pixel is the first colour.
    const QImage shown = TThumbCombo::Colorize(pen, Qt::red, Qt::green);
    // The yellow pixel turns to the first colour here, although GetColoredImage gave it the
    // second.
    EXPECT_EQ(shown.pixelColor(1, 0), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(0, 1), QColor(Qt::green));
}

TEST(PopupPanel, PopsUpAtAPointAndReturnsHomeWhenClosed) {
    test::EditorApplication();
    QWidget home;
    auto* panel = new TPopupPanel(&home);
    panel->resize(120, 80);
    // The home widget is not shown in this test, so the panel's own state is asked for relative to
    // it.
    EXPECT_FALSE(panel->isVisibleTo(&home));
    int exits = 0;
    panel->OnExit = [&](QObject*) { ++exits; };

    panel->Popup(200, 150);
    ASSERT_TRUE(panel->IsPopped());
    QWidget* form = panel->PopupForm();
    ASSERT_NE(form, nullptr);
    // While popped up, the panel is a child of the form and no longer of its home widget.
    EXPECT_EQ(panel->parentWidget(), form);
    EXPECT_EQ(form->pos(), QPoint(200, 150));
    EXPECT_EQ(form->size(), QSize(120, 80));
    // Resizing the panel must take the form along.
    panel->resize(150, 90);
    EXPECT_EQ(form->size(), QSize(150, 90));

    panel->ClosePopup();
    EXPECT_FALSE(panel->IsPopped());
    EXPECT_EQ(panel->parentWidget(), &home);
    EXPECT_FALSE(panel->isVisibleTo(&home));
    // One closing must raise OnExit once, though it hides the form and moves the panel.
    EXPECT_EQ(exits, 1);

    // The pop-up window going away (a click elsewhere) closes it the same way.
    panel->Popup(10, 10);
    panel->PopupForm()->hide();
    EXPECT_FALSE(panel->IsPopped());
    EXPECT_EQ(panel->parentWidget(), &home);
    EXPECT_EQ(exits, 2);
}

} // namespace
} // namespace vell

#include <QAbstractItemDelegate>
#include <QPainter>
#include <QStyleOptionViewItem>

namespace vell {
namespace {

TEST(ThumbCombo, ListItemsDrawTheImageEnlargedOnBlueWhenSelectedAndWhiteOtherwise) {
    test::EditorApplication();
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    TThumbCombo combo;
    combo.SetImages({red});
    // Twice the image height, so the image is drawn at 32 x 32.
    combo.SetItemHeight(32);
    for (bool selected : {true, false}) {
        QImage canvas(40, 32, QImage::Format_RGB32);
        // Black is neither background, so a pixel the delegate leaves unpainted fails the checks.
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 40, 32);
        option.state = selected ? QStyle::State_Selected : QStyle::State_None;
        combo.itemDelegate()->paint(&painter, option, combo.model()->index(0, 0));
        painter.end();
        const QColor background = selected ? QColor(0, 0, 255) : QColor(255, 255, 255);
        // Centring 32 pixels in 40 leaves 4 on each side: the image covers columns 4 to 35, and 3
        // and 36 show the background.
        EXPECT_EQ(canvas.pixelColor(3, 16), background);
        EXPECT_EQ(canvas.pixelColor(4, 0), QColor(Qt::red)); // 32 x 32 from (4, 0)
        EXPECT_EQ(canvas.pixelColor(35, 31), QColor(Qt::red));
        EXPECT_EQ(canvas.pixelColor(36, 16), background);
    }
}

} // namespace
} // namespace vell
