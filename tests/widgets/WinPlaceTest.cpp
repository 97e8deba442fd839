#include "widgets/WinPlace.h"

#include "../editor/EditorTestSupport.h"
#include "services/SettingsStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace vell {
namespace {

TWindowPlacement Sample() {
    TWindowPlacement p;
    p.Flags = WPF_RESTORETOMAXIMIZED;
    p.ShowCmd = SW_SHOWNORMAL;
    p.MinPosition = {-1, -2};
    p.MaxPosition = {-3, -4};
    p.NormalPosition = {100, 80, 740, 560};
    return p;
}

TEST(WinPlace, PlacementRecordIsFortyFourLittleEndianBytesAndRoundTrips) {
    const std::vector<uint8_t> bytes = EncodePlacement(Sample());
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(bytes[0], 44);
    EXPECT_EQ(bytes[4], WPF_RESTORETOMAXIMIZED);
    EXPECT_EQ(bytes[28], 100); // normal rectangle's left
    EXPECT_EQ(bytes[40], 560 & 0xFF);
    EXPECT_EQ(bytes[41], 560 >> 8);

    TWindowPlacement back;
    ASSERT_TRUE(DecodePlacement(bytes, back));
    EXPECT_EQ(back.Flags, WPF_RESTORETOMAXIMIZED);
    EXPECT_EQ(back.MinPosition, (TPoint{-1, -2}));
    EXPECT_EQ(back.MaxPosition, (TPoint{-3, -4}));
    EXPECT_EQ(back.NormalPosition.Right, 740);
}

TEST(WinPlace, MalformedValuesAreRefused) {
    const std::vector<uint8_t> good = EncodePlacement(Sample());
    std::vector<std::vector<uint8_t>> bad;
    bad.emplace_back();                             // missing
    bad.emplace_back(good.begin(), good.end() - 1); // 43 bytes
    bad.push_back(good);
    bad.back().push_back(0); // 45 bytes
    bad.push_back(good);
    bad.back()[0] = 40; // wrong length field
    TWindowPlacement empty = Sample();
    empty.NormalPosition = {10, 10, 10, 50};
    bad.push_back(EncodePlacement(empty)); // no width
    TWindowPlacement huge = Sample();
    huge.NormalPosition = {0, 0, 0x7FFFFFFF, 100};
    bad.push_back(EncodePlacement(huge));
    for (size_t i = 0; i < bad.size(); ++i) {
        TWindowPlacement p;
        p.ShowCmd = 99;
        EXPECT_FALSE(DecodePlacement(bad[i], p)) << "case " << i;
        EXPECT_EQ(p.ShowCmd, 99u) << "case " << i;
    }
}

TEST(WinPlace, RectanglesComeWhollyOntoAScreen) {
    const QList<QRect> screens = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)};
    struct Case {
        QRect In;
        QRect Out;
    } cases[] = {
        {QRect(100, 100, 600, 400), QRect(100, 100, 600, 400)},   // on the first screen
        {QRect(1400, 100, 600, 400), QRect(1400, 100, 600, 400)}, // on the second
        {QRect(2000, 100, 600, 400), QRect(1704, 100, 600, 400)}, // out past the second's edge
        {QRect(900, 500, 600, 400), QRect(680, 400, 600, 400)},   // mostly on the first
        {QRect(1240, 700, 600, 400), QRect(1280, 368, 600, 400)}, // mostly on the second
        {QRect(-100, -50, 1400, 900), QRect(0, 0, 1280, 800)},    // larger than the screen: shrunk
        {QRect(60, 40, 1400, 600), QRect(0, 40, 1280, 600)},      // wider: as wide as the screen
        {QRect(5000, 5000, 600, 400), QRect(340, 200, 600, 400)}, // nowhere: centred
        {QRect(-3000, 0, 2000, 1000), QRect(0, 0, 1280, 800)},    // nowhere and too big: shrunk
        {QRect(1270, 790, 600, 400), QRect(340, 200, 600, 400)},  // only a sliver shows
    };
    for (const Case& c : cases)
        EXPECT_EQ(BringOntoScreens(c.In, screens), c.Out) << c.In.x() << "," << c.In.y();
    EXPECT_EQ(BringOntoScreens(QRect(5, 5, 10, 10), {}), QRect(5, 5, 10, 10));
}

TEST(WinPlace, SavedPlacementIsRestoredAndABadValueChangesNothing) {
    test::EditorApplication();
    test::ClearSettings();
    QWidget window;
    window.setObjectName(QStringLiteral("FormTest"));
    TWinPlace place(&window);
    EXPECT_EQ(place.ValueName(), "FormTestWinPlace");

    window.setGeometry(QRect(120, 90, 500, 300));
    EXPECT_FALSE(place.RestorePlacement()); // nothing stored yet
    EXPECT_EQ(window.geometry(), QRect(120, 90, 500, 300));
    place.SavePlacement();

    QWidget next;
    next.setObjectName(QStringLiteral("FormTest"));
    next.setGeometry(QRect(0, 0, 200, 100));
    TWinPlace nextPlace(&next);
    EXPECT_TRUE(nextPlace.RestorePlacement());
    EXPECT_EQ(next.geometry(), QRect(120, 90, 500, 300));

    {
        TSettingsStore store;
        store.WriteBinary("Place", "FormTestWinPlace", std::vector<uint8_t>(44, 0));
    }
    next.setGeometry(QRect(0, 0, 200, 100));
    EXPECT_FALSE(nextPlace.RestorePlacement());
    EXPECT_EQ(next.geometry(), QRect(0, 0, 200, 100));

    QWidget parent;
    QWidget child(&parent);
    EXPECT_THROW(TWinPlace bad(&child), EWinPlaceError);
}

// A window placed at a rectangle shows its client area exactly there, whatever frame stood in for its own
// when it was placed (an owner not shown yet has none to lend; a shown one lends its own): the window
// manager puts the frame around the client area where it is asked to be.
TEST(WinPlace, APlacedWindowShowsItsClientAreaAtTheRectangle) {
    test::EditorApplication();
    const QRect rect(QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(120, 90),
                     QSize(320, 200));
    for (const bool ownerShown : {false, true}) {
        SCOPED_TRACE(ownerShown ? "owner shown" : "owner not shown");
        QWidget owner;
        owner.setGeometry(rect.translated(-60, -40).adjusted(0, 0, 200, 160));
        if (ownerShown) {
            owner.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        }
        QWidget window(&owner, Qt::Tool);
        PlaceWhollyOnScreen(&window, &owner, rect);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        EXPECT_EQ(window.geometry(), rect);
        EXPECT_NE(window.frameGeometry(), window.geometry()); // it does have a frame
    }
}

} // namespace
} // namespace vell
