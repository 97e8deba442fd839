/*
 * Drives the layer list as a real, shown widget: simulated mouse, key and wheel input goes to a
 * row, its label or its buttons, and the tests read back the active row, the selection, the
 * geometry and the events raised. A Recorder is bound before the rows are added and turns
 * callbacks into lines of text. Its Accept flag answers the callbacks that can be refused, so the
 * same clicks show both the accepted and the vetoed path. Take is called between steps so that a
 * comparison covers one step. The last test needs no widget and reads the language files as plain
 * text.
 */
#include "PanelTestSupport.h"

#include "services/Lang.h"

#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include "TestSupport.h"

#include <cstring>

namespace vell {
namespace {

using test::PanelsTest;

// Every event of the panel, in order, as text.
struct Recorder {
    // A callback adds its line before the panel acts on the answer, so a refused request leaves
    // its line too.
    std::vector<std::string> Log;
    // Copied into the flag of the callbacks that have one. OnConfigClick and OnActiveChanged have
    // none: they report and cannot be refused.
    bool Accept = true;
    // The lambdas hold this, so the recorder must stay at its address and be alive whenever the
    // box raises an event.
    void Bind(TQrLayerListBox& box) {
        box.OnConfigClick = [this](QWidget*, int32_t n) { Log.push_back("config " + std::to_string(n)); };
        box.OnShowClick = [this](QWidget*, int32_t n, bool& a) {
            Log.push_back("show " + std::to_string(n));
            a = Accept;
        };
        box.OnAlphaClick = [this](QWidget*, int32_t n, bool& a) {
            Log.push_back("alpha " + std::to_string(n));
            a = Accept;
        };
        // The lock passed is the state asked for, not the present one: a click on row 0 while
        // unlocked logs "lock 0 1", whatever the answer is.
        box.OnLockClick = [this](QWidget*, int32_t n, TQrLayerLock lock, bool& a) {
            Log.push_back("lock " + std::to_string(n) + " " + std::to_string(lock));
            a = Accept;
        };
        // o is the row's index before the move and n the index it is to take.
        box.OnOrderChange = [this](QWidget*, int32_t o, int32_t n, bool& a) {
            Log.push_back("order " + std::to_string(o) + " " + std::to_string(n));
            a = Accept;
        };
        box.OnActiveChange = [this](QWidget*, int32_t n, bool& a) {
            Log.push_back("change " + std::to_string(n));
            a = Accept;
        };
        box.OnActiveChanged = [this](QWidget*, int32_t o, int32_t n) {
            Log.push_back("changed " + std::to_string(o) + " " + std::to_string(n));
        };
    }
    // Hands the lines over and leaves Log empty in one step, so the next Take returns just what
    // was raised since. Tests also call it for that effect alone, to drop the events of their
    // preparation.
    std::vector<std::string> Take() { return std::exchange(Log, {}); }
};

using LayerPanelEvents = std::vector<std::string>;

TEST_F(PanelsTest, RowsStackBottomUpAndTheFirstIsActiveWithoutEvents) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(3);
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(0));
    EXPECT_TRUE(Layers->GetButton(0)->GetSelected());
    // Row 0 is the bottom layer: lowest on screen, the last row at the top.
    EXPECT_EQ(Layers->GetButton(2)->y(), 1);
    // Rows are 32 high with a step of 36, so row i of n stands at 1 + 36 * (n - 1 - i): with n =
    // 3, row 1 is at 1 + 36 = 37.
    EXPECT_EQ(Layers->GetButton(1)->y(), 1 + 36);
    EXPECT_EQ(Layers->GetButton(0)->y(), 1 + 72);
    EXPECT_EQ(Layers->GetButton(0)->height(), 32);
    EXPECT_EQ(Layers->GetButton(2)->objectName(), QStringLiteral("Layer3"));
    EXPECT_EQ(Layers->GetButton(1)->GetCaption(), QStringLiteral("LAYER"));
    // An index before the first row or past the last gives null.
    EXPECT_EQ(Layers->GetButton(-1), nullptr);
    EXPECT_EQ(Layers->GetButton(3), nullptr);
    EXPECT_EQ(Layers->GetButton(1)->GetIndex(), 1);
}

TEST_F(PanelsTest, RowLayoutFollowsTheThumbnailSideAndTheHiddenButtons) {
    AddRows(1);
    TQrLayerBtn* row = Layers->GetButton(0);
    // With the thumbnail on the right, its 28 pixels and a margin of 2 come off the row's width.
    // The buttons start at 2 with a step of 16: 2, 18, 34 and 50.
    EXPECT_EQ(row->Thumbnail()->x(), row->width() - 2 - 28);
    EXPECT_EQ(row->ShowButton()->x(), 2);
    EXPECT_EQ(row->LockButton()->x(), 18);
    EXPECT_EQ(row->AlphaButton()->x(), 34);
    EXPECT_EQ(row->ConfigButton()->x(), 50);
    EXPECT_EQ(row->GetThumbnail().size(), QSize(28, 28));

    // The thumbnail now covers 2 to 29, and both the buttons and the name start at 34. The name's
    // width therefore loses 34 on the left and the margin of 2 on the right.
    Layers->SetThumbnailLeft(true);
    EXPECT_EQ(row->Thumbnail()->x(), 2);
    EXPECT_EQ(row->ShowButton()->x(), 34);
    EXPECT_EQ(row->NameLabel()->x(), 34);
    EXPECT_EQ(row->NameLabel()->width(), row->width() - 2 - 34);

    // A hidden button leaves no gap: alpha moves into the place of the lock at 34 + 16 = 50, and
    // the properties button follows at 66.
    row->SetShowLockButton(false);
    EXPECT_EQ(row->AlphaButton()->x(), 50);
    EXPECT_EQ(row->ConfigButton()->x(), 66);
    // New rows take the list's settings.
    Layers->ShowAlphaButton = false;
    TQrLayerBtn* second = Layers->AddButton(true);
    // isVisibleTo asks whether the button is hidden within its row, which does not depend on the
    // row being on screen already.
    EXPECT_FALSE(second->AlphaButton()->isVisibleTo(second));
    // This row has a lock button but no alpha button, so the two steps of 16 are those of show and
    // lock.
    EXPECT_EQ(second->ConfigButton()->x(), 34 + 16 + 16);
}

TEST_F(PanelsTest, ShowAlphaAndPropertiesButtonsRaiseTheirEventsAndToggleWhenAccepted) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(2);
    // Row 1 is used because row 0 is active: a button click that also moved activity would show up
    // in the log and in the last check.
    TQrLayerBtn* row = Layers->GetButton(1);
    QTest::mouseClick(row->ShowButton(), Qt::LeftButton);
    EXPECT_FALSE(row->GetLayerVisible());
    QTest::mouseClick(row->AlphaButton(), Qt::LeftButton);
    EXPECT_TRUE(row->GetAlpha());
    QTest::mouseClick(row->ConfigButton(), Qt::LeftButton);
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"show 1", "alpha 1", "config 1"}));

    // The refused clicks must leave what the accepted ones set: hidden, and alpha on.
    rec.Accept = false;
    QTest::mouseClick(row->ShowButton(), Qt::LeftButton);
    QTest::mouseClick(row->AlphaButton(), Qt::LeftButton);
    EXPECT_FALSE(row->GetLayerVisible());
    EXPECT_TRUE(row->GetAlpha());
    // Clicking a button changes the state only: the active row stays.
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(0));
}

TEST_F(PanelsTest, LockClicksCycleNoneAllTransparentAndBack) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(1);
    TQrLayerBtn* row = Layers->GetButton(0);
    const std::string hint0 = row->LockButton()->toolTip().toStdString();
    // The row starts at 0, so four clicks run through the cycle, including the wrap from 2 to 0,
    // and stop at 1. There the tooltip has to differ from the one read at 0.
    for (int expected : {1, 2, 0, 1}) {
        QTest::mouseClick(row->LockButton(), Qt::LeftButton);
        EXPECT_EQ(row->GetLock(), expected);
    }
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"lock 0 1", "lock 0 2", "lock 0 0", "lock 0 1"}));
    EXPECT_NE(row->LockButton()->toolTip().toStdString(), hint0);

    row->SetLock(lkLockedAlt); // the second "locked" state goes to none
    QTest::mouseClick(row->LockButton(), Qt::LeftButton);
    EXPECT_EQ(row->GetLock(), lkNone);

    rec.Accept = false;
    QTest::mouseClick(row->LockButton(), Qt::LeftButton);
    EXPECT_EQ(row->GetLock(), lkNone);
    // SetLock logged nothing itself. The second line is the vetoed click, which asked for 1 while
    // the lock stayed at none.
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"lock 0 0", "lock 0 1"}));
}

TEST_F(PanelsTest, ClickingARowActivatesItUnlessVetoed) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(3);
    QTest::mouseClick(Layers->GetButton(2)->NameLabel(), Qt::LeftButton);
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(2));
    EXPECT_FALSE(Layers->GetButton(0)->GetSelected());
    // The question comes first, with the new index; the report with the old and new index follows
    // once it is accepted. The veto below leaves the question alone in the log.
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"change 2", "changed 0 2"}));

    // Clicking the active row again raises nothing.
    QTest::mouseClick(Layers->GetButton(2)->Thumbnail(), Qt::LeftButton);
    EXPECT_TRUE(rec.Take().empty());

    rec.Accept = false;
    // This click goes to the row widget itself, not to its label or thumbnail, which have to
    // behave the same way.
    QTest::mouseClick(Layers->GetButton(1), Qt::LeftButton, {}, QPoint(5, 28));
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(2));
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"change 1"}));

    // While updating, activity moves without events.
    rec.Accept = true;
    // Accept is true again, so the empty log below is due to the updating state and not to a veto.
    // Activity itself still moves from row 2 to row 0.
    Layers->SetUpdating(true);
    Layers->SetActive(Layers->GetButton(0));
    Layers->SetUpdating(false);
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(0));
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(PanelsTest, CtrlAndShiftClicksSelectRowsWhenMultiSelect) {
    AddRows(5);
    // Character i stands for row i, so the string reads from the bottom layer up: "00010" is row 3
    // of 5.
    auto selected = [this] {
        std::string s;
        for (int i = 0; i < Layers->GetCount(); ++i)
            s += Layers->GetButton(i)->GetSelected() ? '1' : '0';
        return s;
    };
    // Without MultiSelect a Ctrl-click is a plain click.
    QTest::mouseClick(Layers->GetButton(3)->NameLabel(), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selected(), "00010");

    Layers->MultiSelect = true;
    // Row 3 is active. Ctrl adds row 0 to the selection and leaves activity where it is, which the
    // next two clicks build on.
    QTest::mouseClick(Layers->GetButton(0)->NameLabel(), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selected(), "10010");
    QTest::mouseClick(Layers->GetButton(3)->NameLabel(), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selected(), "10010"); // the active row stays selected
    // Shift selects from the active row to the clicked one, here 3 down to 1, and replaces the
    // earlier set, so row 0 drops out. Row 3 stays the fixed end of the range.
    QTest::mouseClick(Layers->GetButton(1)->NameLabel(), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(selected(), "01110");
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(3));
    // A click without a modifier goes back to a single selected row even with MultiSelect on.
    QTest::mouseClick(Layers->GetButton(4)->NameLabel(), Qt::LeftButton);
    EXPECT_EQ(selected(), "00001");
}

TEST_F(PanelsTest, RightClickActivatesTheRowAndPopsTheMenuUp) {
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    Layers->RClickMenu = &menu;
    AddRows(2);
    QTest::mouseClick(Layers->GetButton(1)->NameLabel(), Qt::RightButton);
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(1));
    // The click has already returned here, so the menu has to open without blocking. A menu run
    // modally would hold the test at the click.
    EXPECT_TRUE(menu.isVisible());
    EXPECT_FALSE(Layers->PressPending());
    menu.hide();
}

TEST_F(PanelsTest, DeletingTheActiveRowActivatesTheRowAboveElseBelow) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(3);
    Layers->SetActive(Layers->GetButton(1));
    rec.Take();
    TQrLayerBtn* top = Layers->GetButton(2);
    // The events number the rows as they stood before the deletion: the row above was 2 and is row
    // 1 afterwards, which is why the next deletion names 1 again.
    Layers->DeleteButton(1);
    EXPECT_EQ(Layers->GetActive(), top);
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"change 2", "changed 1 2"}));

    Layers->DeleteButton(1); // the active top row: the one below takes over
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(0));
    EXPECT_EQ(Layers->GetCount(), 1);
    EXPECT_EQ(Layers->GetButton(0)->y(), 1);

    Layers->DeleteButton(0);
    EXPECT_EQ(Layers->GetActive(), nullptr);
    EXPECT_EQ(Layers->GetCount(), 0);
    Layers->DeleteButton(0); // nothing there
    Layers->Rearrange();     // and nothing to lay out
    Layers->SetActive(nullptr);
    EXPECT_EQ(Layers->GetActive(), nullptr);
}

TEST_F(PanelsTest, AVetoWhileDeletingTheActiveRowStillMovesActivityOffIt) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(2);
    rec.Accept = false;
    // Row 0 is active as the first one added. The answer to the change is no, but the row has to
    // go, so the former row 1 becomes row 0 and must be both active and selected.
    Layers->DeleteButton(0);
    ASSERT_EQ(Layers->GetCount(), 1);
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(0));
    EXPECT_TRUE(Layers->GetButton(0)->GetSelected());
}

TEST_F(PanelsTest, ANinePixelMoveIsAClickAndTenStartsADrag) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(3);
    QLabel* label = Layers->GetButton(1)->NameLabel();
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    // This moves 9 pixels along both axes at once. The threshold counts per axis: the straight
    // distance, about 12.7, would already be past ten.
    QTest::mouseMove(label, QPoint(14, 14));
    EXPECT_FALSE(TControlDrag::Instance().Dragging());
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(14, 14));
    EXPECT_EQ(Layers->GetActive(), Layers->GetButton(1));
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"change 1", "changed 0 1"}));

    // Row 1 is active from the click above, so starting this drag raises no change event, and an
    // empty log proves that Escape ended it without an order event.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(label, QPoint(5, 15));
    EXPECT_TRUE(TControlDrag::Instance().Dragging());
    EXPECT_EQ(TControlDrag::Instance().Source(), Layers->GetButton(1));
    QTest::keyClick(label, Qt::Key_Escape);
    EXPECT_FALSE(TControlDrag::Instance().Dragging());
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(PanelsTest, DraggingARowOntoAnotherReordersWhenAccepted) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(4);
    TQrLayerBtn* dragged = Layers->GetButton(0);
    TQrLayerBtn* target = Layers->GetButton(2);
    QLabel* label = dragged->NameLabel();
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    // 15 pixels down is past the threshold, so this move starts the drag; the target is approached
    // in a later one.
    QTest::mouseMove(label, QPoint(5, 20));
    // The drag made the row under the press active first.
    EXPECT_EQ(Layers->GetActive(), dragged);

    QTest::mouseMove(label, Seen(label, target, QPoint(40, 10)));
    EXPECT_TRUE(Layers->DropMark()->isVisible());
    // The mark reaches one pixel above and one below the target row.
    EXPECT_EQ(Layers->DropMark()->geometry(),
              QRect(0, target->y() - 1, target->width() + 2, target->height() + 2));
    QTest::mouseRelease(label, Qt::LeftButton, {}, Seen(label, target, QPoint(40, 10)));
    EXPECT_FALSE(TControlDrag::Instance().Dragging());
    EXPECT_FALSE(Layers->DropMark()->isVisible());
    // A single line, since row 0 was already active and the drag had no activity to move.
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"order 0 2"}));
    // Taking row 0 out lets the rows above it slide down one index, so the target goes from 2 to 1
    // and the dragged row takes 2. Its place is then 1 + 36 * (3 - 2) = 37.
    EXPECT_EQ(Layers->GetButton(2), dragged);
    EXPECT_EQ(Layers->GetButton(1), target);
    EXPECT_EQ(dragged->y(), 1 + 36); // re-laid: index 2 of 4
    EXPECT_FALSE(Layers->PressPending());

    // Vetoed: the rows stay.
    rec.Accept = false;
    label = Layers->GetButton(3)->NameLabel();
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(label, QPoint(20, 5));
    // Drops whatever starting the drag logged, so the next comparison sees the drop alone. The
    // veto does not stop the drag from starting; it is the reorder that is refused.
    rec.Take();
    QTest::mouseRelease(label, Qt::LeftButton, {}, Seen(label, Layers->GetButton(0), QPoint(40, 10)));
    EXPECT_EQ(rec.Take(), (LayerPanelEvents{"order 3 0"}));
    EXPECT_EQ(Layers->GetButton(2), dragged);
}

TEST_F(PanelsTest, ARowDroppedOnItselfOrOnTheEmptyListDoesNothing) {
    Recorder rec;
    rec.Bind(*Layers);
    AddRows(2);
    QLabel* label = Layers->GetButton(1)->NameLabel();
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(label, QPoint(30, 5));
    // The first drag makes row 1 active, and its events are dropped here. The second drag finds
    // row 1 active already, so the log must stay empty without another Take.
    rec.Take();
    QTest::mouseMove(label, QPoint(20, 2)); // still over itself
    EXPECT_FALSE(Layers->DropMark()->isVisible());
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(20, 2));
    EXPECT_TRUE(rec.Take().empty());

    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(label, QPoint(30, 5));
    QTest::mouseMove(label, Seen(label, Layers->GetButton(0), QPoint(40, 10)));
    EXPECT_TRUE(Layers->DropMark()->isVisible());
    // Below the rows: refused, and the mark goes.
    const QPoint empty = Seen(label, Layers->viewport(), QPoint(40, 250));
    // The two rows end at 37 + 32 = 69, so y = 250 is inside the 300 pixel list but on no row.
    QTest::mouseMove(label, empty);
    EXPECT_FALSE(Layers->DropMark()->isVisible());
    QTest::mouseRelease(label, Qt::LeftButton, {}, empty);
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_EQ(Layers->GetButton(1)->NameLabel(), label);
}

TEST_F(PanelsTest, TheActiveRowIsScrolledIntoView) {
    AddRows(20); // 20 * 36 px in a 300 px list
    QScrollBar* bar = Layers->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    auto seen = [&](int i) {
        // Row geometry is in the coordinates of the scrolled content, so the visible part is a
        // rectangle of the viewport's size that starts at the bar's value. A row counts as seen
        // when it is wholly inside.
        const QRect view(QPoint(0, bar->value()), Layers->viewport()->size());
        return view.contains(Layers->GetButton(i)->geometry());
    };
    // Row 0 has been active since it was added, so this sets the row that is active already, and
    // it must be in view all the same. It lies at 1 + 36 * 19 = 685 and row 19 at 1, too far apart
    // for both to fit in 300 pixels.
    Layers->SetActive(Layers->GetButton(0)); // the bottom row
    EXPECT_TRUE(seen(0)) << bar->value();
    EXPECT_FALSE(seen(19));
    Layers->SetActive(Layers->GetButton(19)); // the top row
    EXPECT_TRUE(seen(19)) << bar->value();
    EXPECT_FALSE(seen(0));
}

// (The rows themselves: ShortcutDispatch.TheWheelOverTheLayerPanelStepsWholeRows.)
TEST_F(PanelsTest, TheWheelOverTheScrollBarsAndTheEmptyListStepsWholeRows) {
    AddRows(20);
    QScrollBar* bar = Layers->verticalScrollBar();
    // Leaves room for the steps below, so that the end of the range cannot clamp a value and hide
    // a wrong step.
    ASSERT_GT(bar->maximum(), 4 * 36);
    auto turn = [](QWidget* at, int delta) {
        // An angle delta of 120 is one notch of a common wheel. Negative turns towards the user
        // and scrolls down, so the bar's value grows.
        QWheelEvent wheel(QPointF(2, 2), at->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(at, &wheel);
    };
    bar->setValue(0);
    turn(bar, -120);
    EXPECT_EQ(bar->value(), 36);
    // The horizontal bar passes the wheel on to the vertical scrolling: the vertical value goes
    // from 36 to 72.
    turn(Layers->horizontalScrollBar(), -120);
    EXPECT_EQ(bar->value(), 72);
    // From between two rows, up goes to the row boundary above.
    bar->setValue(100);
    // Boundaries are multiples of 36, so 100 lies between 72 and 108. One row less is 64, and the
    // value expected is the boundary at or before that, 36.
    turn(Layers->viewport(), 120);
    EXPECT_EQ(bar->value(), 36);
}

TEST_F(PanelsTest, HintsComeFromTheLanguageAndRowsScaleWithTheScreen) {
    test::TempDir dir;
    // Three hints are given and the others left out, which the check of the built-in text below
    // depends on.
    test::WriteFileBytes(dir.File("english.ini"),
                         "[Lang]\nID=0\nCaption=English\n[Layer]\nHintVisible=Eye\nHintUnlock=Free\n"
                         "HintLock=Fixed\n");
    TLangManager lang(dir.Path());
    LoadLayerBtnHints(lang);
    AddRows(1);
    TQrLayerBtn* row = Layers->GetButton(0);
    EXPECT_EQ(row->ShowButton()->toolTip(), QStringLiteral("Eye"));
    EXPECT_EQ(row->LockButton()->toolTip(), QStringLiteral("Free"));
    row->SetLock(lkLocked);
    EXPECT_EQ(row->LockButton()->toolTip(), QStringLiteral("Fixed"));
    row->SetLock(lkLockedAlt); // no text of its own: the built-in one
    EXPECT_FALSE(row->LockButton()->toolTip().isEmpty());
    EXPECT_NE(row->LockButton()->toolTip(), QStringLiteral("Fixed"));
    // LayerBtnHints is shared state that outlives the test, so it is cleared to keep these texts
    // out of the tests that follow.
    LayerBtnHints = {};

    // 144 / 96 is a factor of 1.5: the glyph goes from 12 to 18 and the row from 32 to 48. The
    // scale is set before the new list is made, so its row is built at that size.
    SetPanelPixelsPerInch(144);
    EXPECT_EQ(PanelGlyphSize(), 18);
    TQrLayerListBox big;
    TQrLayerBtn* bigRow = big.AddButton(true);
    EXPECT_EQ(bigRow->height(), 48);
    EXPECT_EQ(bigRow->ShowButton()->width(), 21);
    SetPanelPixelsPerInch(192);
    EXPECT_EQ(PanelGlyphSize(), 24);
    // The scale is shared too. SetUp resets it for tests of this fixture, but others would inherit
    // what is left here.
    SetPanelPixelsPerInch(96);
    EXPECT_EQ(PanelGlyphSize(), 12);
}

// Read as text: a language manager would write fallback keys back into the source tree.
TEST(PanelLanguage, BothLanguageFilesCarryTheRowHints) {
    for (const char* name : {"english.ini", "japanese.ini"}) {
        const std::string text = test::ReadFileBytes(std::string(VELL_SOURCE_DIR) + "/data/lang/" + name);
        // The line breaks in the pattern tie the match to a whole line, so the header must follow
        // an earlier line and end in a bare line feed.
        const size_t begin = text.find("\n[Layer]\n");
        ASSERT_NE(begin, std::string::npos) << name;
        // Searching from begin + 1 skips the section's own header. If no section follows, find
        // gives npos, and the length, still huge after the subtraction, makes substr take the rest
        // of the text.
        const std::string section = text.substr(begin, text.find("\n[", begin + 1) - begin);
        for (const char* key : {"HintVisible", "HintAlphaChannel", "HintProperties", "HintUnlock", "HintLock",
                                "HintLockTransparentPixels"}) {
            // The leading line break and the "=" make the key match whole, so HintLock is not
            // found inside HintLockTransparentPixels.
            const size_t at = section.find(std::string("\n") + key + "=");
            ASSERT_NE(at, std::string::npos) << name << " " << key;
            // The offset skips the line break, the key and the "=": for HintLock, 8 letters long,
            // the value starts at at + 10. A line break there means an empty text.
            EXPECT_NE(section[at + std::strlen(key) + 2], '\n') << name << " " << key;
        }
    }
}

} // namespace
} // namespace vell
