/*
 * Drives the frame strip with simulated mouse and key input and checks its cells, selection,
 * scrolling and drags. The strip asks its owner through one handler, which may refuse, and reports
 * the outcome through another; a recorder turns both into short texts, so tests compare order as
 * well as content. Adding the first cell already sends events, which is why tests empty the log
 * before the part they examine. Drags run through the one TControlDrag instance, which is shared
 * by the strip, the layer panel and all tests, so a drag begun in a test has to end there.
 */
#include "Eventually.h"
#include "PanelTestSupport.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

namespace vell {
namespace {

using test::PanelsTest;
using Events = std::vector<std::string>;

// Gives one digit for each cell, in view or not, with 1 for selected: "00010" is five cells of
// which the fourth is selected.
std::string Selected(const TQrFrameListBox& strip) {
    std::string s;
    for (int i = 0; i < strip.GetCount(); ++i)
        s += strip.GetButton(i)->GetSelected() ? '1' : '0';
    return s;
}

// Writes the calls of several handlers into one log, so their order across handlers can be
// compared. Accept is read at each call and may be switched after Bind. The handlers hold a
// pointer to the recorder, so it has to stay alive and in place while the strip can send events.
struct StripRecorder {
    std::vector<std::string> Log;
    bool Accept = true;
    void Bind(TQrFrameListBox& strip) {
        strip.OnOrderChange = [this](QWidget*, int32_t o, int32_t n, bool& a) {
            Log.push_back("order " + std::to_string(o) + " " + std::to_string(n));
            a = Accept;
        };
        strip.OnOrderChanged = [this](QWidget*, int32_t o, int32_t n) {
            Log.push_back("ordered " + std::to_string(o) + " " + std::to_string(n));
        };
        strip.OnActiveChange = [this](QWidget*, int32_t n, bool& a) {
            Log.push_back("change " + std::to_string(n));
            a = Accept;
        };
        strip.OnActiveChanged = [this](QWidget*) { Log.push_back("changed"); };
        strip.OnConfigClick = [this](QWidget*, int32_t n) { Log.push_back("config " + std::to_string(n)); };
        strip.OnDropLayer = [this](QWidget*, int32_t target, TQrLayerBtn* row) {
            Log.push_back("droplayer " + std::to_string(target) + " " + std::to_string(row->GetIndex()));
        };
    }
    // Hands the log over and leaves it empty, so each check sees only what happened since the one
    // before.
    std::vector<std::string> Take() { return std::exchange(Log, {}); }
};

TEST_F(PanelsTest, StripGeometryScrollRangeAndHitTests) {
    // Cells are 48 px wide, so 1000 px hold 20 whole cells (960 px) and a remainder of 40 px. With
    // 25 cells the view can begin at cell 25 - 20 = 5 at the latest, which is the maximum of the
    // bar.
    Strip->resize(1000, Strip->height());
    AddCells(25);
    TQrFramePanel* panel = Strip->Panel();
    EXPECT_EQ(panel->width(), 1000);
    EXPECT_EQ(panel->height(), 46);
    EXPECT_EQ(Strip->ScrollBar()->maximum(), 5);
    EXPECT_TRUE(Strip->ScrollBar()->isEnabled());
    // Requests are clamped to the range 0 to 5, so -3 gives 0 and 99 gives 5, and the bar has to
    // show the clamped value, not the one asked for.
    for (auto [asked, first] : {std::pair{-3, 0}, {3, 3}, {5, 5}, {99, 5}}) {
        Strip->SetFirstVisible(asked);
        EXPECT_EQ(panel->GetFirstVisible(), first) << asked;
        EXPECT_EQ(Strip->ScrollBar()->value(), first);
    }
    // Hit tests count from the first visible cell; y is not looked at.
    EXPECT_EQ(panel->CellAt(0), 5);
    // 47 is the last pixel of the first visible cell and 48 the first of the next. At 959 the
    // column is 959 / 48 = 19, and 5 + 19 gives cell 24.
    EXPECT_EQ(panel->CellAt(47), 5);
    EXPECT_EQ(panel->CellAt(48), 6);
    EXPECT_EQ(panel->CellAt(959), 24);
    EXPECT_EQ(panel->CellAt(960), -1); // the part-cell past the last one
    EXPECT_EQ(panel->CellAt(-1), -1);
    EXPECT_EQ(panel->CellAt(1000), -1);
    // The rectangle is in panel coordinates with the scrolling taken into account: cell 6 is the
    // second one in view and so begins at 48, not at 6 * 48.
    EXPECT_EQ(Strip->GetButton(6)->GetRect(), QRect(48, 0, 48, 44));

    // The bar scrolls the view; Rearrange returns to the first cell.
    Strip->ScrollBar()->setValue(2);
    EXPECT_EQ(panel->GetFirstVisible(), 2);
    Strip->Rearrange();
    EXPECT_EQ(panel->GetFirstVisible(), 0);
    EXPECT_EQ(Strip->ScrollBar()->value(), 0);

    // Past the last cell there is no cell, and a strip that shows everything has no range.
    Strip->Clear();
    AddCells(3);
    // Three cells end at 144 px, so 200 lies behind them.
    EXPECT_EQ(panel->CellAt(200), -1);
    EXPECT_FALSE(Strip->ScrollBar()->isEnabled());
    // The range is now empty, so the request for cell 2 is clamped to 0.
    Strip->SetFirstVisible(2);
    EXPECT_EQ(panel->GetFirstVisible(), 0);
}

TEST_F(PanelsTest, ScrollIntoViewBringsHiddenCellsToTheNearEdge) {
    AddCells(30); // 12 visible
    // Cell 20 lies to the right of the view and is brought to its right edge: 20 - 12 + 1 = 9
    // becomes the first cell. Cell 4 below lies to the left of the view and becomes the first cell
    // itself.
    Strip->ScrollIntoView(Strip->GetButton(20));
    EXPECT_EQ(Strip->Panel()->GetFirstVisible(), 9);
    Strip->ScrollIntoView(Strip->GetButton(12)); // visible: no change
    EXPECT_EQ(Strip->Panel()->GetFirstVisible(), 9);
    Strip->ScrollIntoView(Strip->GetButton(4));
    EXPECT_EQ(Strip->Panel()->GetFirstVisible(), 4);
}

TEST_F(PanelsTest, TheFirstCellIsActivatedWithEventsAndClicksMoveActivity) {
    StripRecorder rec;
    // Bound before the cells are added, because the activation of the first cell is what the test
    // wants to see.
    rec.Bind(*Strip);
    AddCells(1);
    EXPECT_EQ(rec.Take(), (Events{"change 0", "changed"}));
    // An active cell exists by now, so further cells change nothing and send nothing.
    AddCells(4);
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(0));

    QTest::mouseClick(Strip->Panel(), Qt::LeftButton, {}, CellPoint(3));
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(3));
    EXPECT_EQ(Selected(*Strip), "00010");
    EXPECT_EQ(rec.Take(), (Events{"change 3", "changed"}));

    // With a refusal only the question is logged; the report that would follow a change stays out
    // and cell 3 remains active.
    rec.Accept = false;
    QTest::mouseClick(Strip->Panel(), Qt::LeftButton, {}, CellPoint(1));
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(3));
    EXPECT_EQ(rec.Take(), (Events{"change 1"}));

    // Updating silences the events.
    rec.Accept = true;
    Strip->Updating = true;
    Strip->SetActive(Strip->GetButton(4));
    Strip->Updating = false;
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(4));
    EXPECT_TRUE(rec.Take().empty());
    Strip->ForgetActive();
    EXPECT_EQ(Strip->GetActive(), nullptr);
}

TEST_F(PanelsTest, CtrlAndShiftClicksSelectCells) {
    AddCells(6);
    StripRecorder rec;
    rec.Bind(*Strip);
    // Bind leaves this handler alone, so it is set here. It writes to the same log to show that
    // the selection is told after the change of activity.
    Strip->OnSelectionChanged = [&rec, this](QWidget*) { rec.Log.push_back("chosen " + Selected(*Strip)); };
    QTest::mouseClick(Strip->Panel(), Qt::LeftButton, {}, CellPoint(2));
    QTest::mouseClick(Strip->Panel(), Qt::LeftButton, Qt::ControlModifier, CellPoint(4));
    EXPECT_EQ(Selected(*Strip), "001010");
    QTest::mouseClick(Strip->Panel(), Qt::LeftButton, Qt::ControlModifier, CellPoint(2));
    EXPECT_EQ(Selected(*Strip), "001010"); // the active cell stays selected
    EXPECT_EQ(Strip->GetSelectedCount(), 2);
    // Shift selects from the active cell 2 to the clicked cell 0 and drops cell 4, which lies
    // outside that range. The active cell is the fixed end, so it does not move.
    QTest::mouseClick(Strip->Panel(), Qt::LeftButton, Qt::ShiftModifier, CellPoint(0));
    EXPECT_EQ(Selected(*Strip), "111000");
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(2));
    QTest::mouseClick(Strip->Panel(), Qt::LeftButton, {}, CellPoint(5));
    EXPECT_EQ(Selected(*Strip), "000001");
    // Every choice of the user is told with the cells it left chosen; the active cell's own Ctrl click
    // changes nothing and tells nothing.
    const std::vector<std::string> told = {"change 2", "changed", "chosen 001000", "chosen 001010",
                                           "chosen 111000", "change 5", "changed", "chosen 000001"};
    EXPECT_EQ(rec.Take(), told);
    Strip->ClearSelection();
    Strip->GetButton(1)->SetSelected(true);
    EXPECT_TRUE(rec.Take().empty()); // only the user's choices are told
    Strip->ClearSelection();
    EXPECT_EQ(Strip->GetSelectedCount(), 0);

    // Without multiple selection a Ctrl click works like a plain one: cell 1 is selected and cell
    // 5 is dropped.
    Strip->MultiSelect = false;
    QTest::mouseClick(Strip->Panel(), Qt::LeftButton, Qt::ControlModifier, CellPoint(1));
    EXPECT_EQ(Selected(*Strip), "010000");
}

TEST_F(PanelsTest, ThePropertiesButtonClicksOnlyWhenReleasedInside) {
    StripRecorder rec;
    rec.Bind(*Strip);
    AddCells(3);
    rec.Take();
    TQrFramePanel* panel = Strip->Panel();
    // A point 8 px in from the top left corner of the cell lies on its properties button.
    const QPoint button = Strip->GetButton(2)->GetRect().topLeft() + QPoint(8, 8);
    QTest::mousePress(panel, Qt::LeftButton, {}, button);
    EXPECT_TRUE(Strip->GetButton(2)->GetConfigPressed());
    QTest::mouseRelease(panel, Qt::LeftButton, {}, button);
    EXPECT_EQ(rec.Take(), (Events{"config 2"}));
    EXPECT_FALSE(Strip->GetButton(2)->GetConfigPressed());
    // Pressing the button does not activate the cell.
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(0));

    // The move that follows is 20 px on each axis, well over the 10 px that start a drag. That no
    // drag begins is therefore due to the press having landed on the button, not to a short move.
    QTest::mousePress(panel, Qt::LeftButton, {}, button);
    QTest::mouseMove(panel, button + QPoint(20, 20)); // off the button: no drag either
    EXPECT_FALSE(Strip->GetButton(2)->GetConfigPressed());
    EXPECT_FALSE(TControlDrag::Instance().Dragging());
    QTest::mouseRelease(panel, Qt::LeftButton, {}, button + QPoint(20, 20));
    EXPECT_TRUE(rec.Take().empty());

    // With the button switched off the same point belongs to the cell, so the click activates cell
    // 2.
    Strip->ConfigButton = false;
    QTest::mouseClick(panel, Qt::LeftButton, {}, button);
    EXPECT_EQ(rec.Take(), (Events{"change 2", "changed"}));
}

TEST_F(PanelsTest, DraggingACellReportsTheReorderWithoutMovingCells) {
    StripRecorder rec;
    rec.Bind(*Strip);
    AddCells(5);
    TQrFramePanel* panel = Strip->Panel();
    TQrFrameBtn* first = Strip->GetButton(1);
    rec.Take();

    // 9 px: a click.
    QTest::mousePress(panel, Qt::LeftButton, {}, CellPoint(1));
    // The distance is taken for each axis alone: 9 px on both is still a click, though the
    // straight line is nearly 13 px long.
    QTest::mouseMove(panel, CellPoint(1) + QPoint(9, -9));
    EXPECT_FALSE(TControlDrag::Instance().Dragging());
    QTest::mouseRelease(panel, Qt::LeftButton, {}, CellPoint(1) + QPoint(9, -9));
    EXPECT_EQ(rec.Take(), (Events{"change 1", "changed"}));

    // 10 px: a drag, dropped on cell 3.
    QTest::mousePress(panel, Qt::LeftButton, {}, CellPoint(2));
    QTest::mouseMove(panel, CellPoint(2) + QPoint(10, 0));
    EXPECT_TRUE(TControlDrag::Instance().Dragging());
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(2)); // unselected cells become active first
    EXPECT_EQ(Strip->GetDropTarget(), nullptr);         // still over its own cell
    QTest::mouseMove(panel, CellPoint(3));
    EXPECT_EQ(Strip->GetDropTarget(), Strip->GetButton(3));
    EXPECT_TRUE(Strip->GetButton(3)->GetDropMark());
    EXPECT_TRUE(panel->Scroller()->Running());
    QTest::mouseRelease(panel, Qt::LeftButton, {}, CellPoint(3));
    EXPECT_FALSE(TControlDrag::Instance().Dragging());
    // Cell 2 was not selected when the drag began, so it is activated first. The question about
    // the new order and the report come only with the release.
    EXPECT_EQ(rec.Take(), (Events{"change 2", "changed", "order 2 3", "ordered 2 3"}));
    EXPECT_EQ(Strip->GetButton(1), first); // the handler moves cells, not the strip
    EXPECT_EQ(Strip->GetDropTarget(), nullptr);
    EXPECT_FALSE(panel->Scroller()->Running());
    EXPECT_EQ(panel->GetPressedCell(), -1);

    // A veto keeps OnOrderChanged back; the own cell refuses the drop.
    rec.Accept = false;
    QTest::mousePress(panel, Qt::LeftButton, {}, CellPoint(2));
    QTest::mouseMove(panel, CellPoint(4));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, CellPoint(4));
    // Cell 2 is still active from the drag before, so no change of activity precedes the question.
    EXPECT_EQ(rec.Take(), (Events{"order 2 4"}));
    QTest::mousePress(panel, Qt::LeftButton, {}, CellPoint(2));
    QTest::mouseMove(panel, CellPoint(2) + QPoint(15, 0));
    QTest::mouseRelease(panel, Qt::LeftButton, {}, CellPoint(2) + QPoint(15, 0));
    EXPECT_TRUE(rec.Take().empty());

    // OnDragOverEnabled may refuse what the strip would take.
    rec.Accept = true;
    int asked = 0;
    // Refuses cell 0 alone. The sender is the panel and x is in its coordinates, so x can go to
    // CellAt as it is.
    Strip->OnDragOverEnabled = [&](QWidget* sender, QObject*, int32_t x, int32_t, TDragState, bool& accept) {
        ++asked;
        EXPECT_EQ(sender, panel);
        accept = Strip->Panel()->CellAt(x) != 0;
    };
    QTest::mousePress(panel, Qt::LeftButton, {}, CellPoint(2));
    QTest::mouseMove(panel, CellPoint(0));
    EXPECT_EQ(Strip->GetDropTarget(), nullptr);
    QTest::mouseRelease(panel, Qt::LeftButton, {}, CellPoint(0));
    EXPECT_GT(asked, 0);
    EXPECT_TRUE(rec.Take().empty());
}

TEST_F(PanelsTest, AShortPressReleasedPastTheLastCellLeavesNoPressPending) {
    StripRecorder rec;
    rec.Bind(*Strip);
    AddCells(3);
    rec.Take();
    TQrFramePanel* panel = Strip->Panel();
    QTest::mousePress(panel, Qt::LeftButton, {}, CellPoint(1));
    // The three cells end at 144 px, so 400 is past them. No move event is sent before the
    // release, which is why the long way does not turn the press into a drag.
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(400, 20));
    EXPECT_FALSE(panel->PressPending());
    EXPECT_TRUE(rec.Take().empty());                                // no cell under the release
    QTest::mousePress(panel, Qt::RightButton, {}, QPoint(400, 20)); // arms nothing: no cell there
    // These 50 px would start a drag if the press had armed one.
    QTest::mouseMove(panel, QPoint(450, 20));
    EXPECT_FALSE(TControlDrag::Instance().Dragging());
    QTest::mouseRelease(panel, Qt::RightButton, {}, QPoint(450, 20));
}

TEST_F(PanelsTest, ARightPressShowsTheMenuForTheClickedCellOrTheSelection) {
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    Strip->RClickMenu = &menu;
    StripRecorder rec;
    rec.Bind(*Strip);
    AddCells(5);
    TQrFramePanel* panel = Strip->Panel();
    struct Case {
        int Cell; // -1: past the last cell
        std::string Before;
        int ActiveBefore;
        std::string After;
        int ActiveAfter;
    };
    const Case cases[] = {
        {3, "01100", 1, "00010", 3}, // outside the selection: that cell alone
        {2, "01100", 1, "01100", 1}, // on the selection: kept whole for the menu's commands
        {-1, "01100", 1, "01100", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Cell);
        // Activating a cell also changes the selection, so it has to come first; the exact pattern
        // of the case is then set cell by cell.
        Strip->SetActive(Strip->GetButton(c.ActiveBefore));
        for (int i = 0; i < 5; ++i)
            Strip->GetButton(i)->SetSelected(c.Before[static_cast<size_t>(i)] == '1');
        // Discards the events of the preparation, so the check at the end of the loop sees only
        // those of the right press.
        rec.Take();
        const QPoint at = c.Cell >= 0 ? CellPoint(c.Cell) : QPoint(400, 20);
        QTest::mousePress(panel, Qt::RightButton, {}, at);
        // The menu is still open when the press returns, so showing it does not wait for a choice.
        // It has to be hidden by hand before the mouse goes on.
        EXPECT_TRUE(menu.isVisible());
        EXPECT_EQ(Selected(*Strip), c.After);
        EXPECT_EQ(Strip->GetActive(), Strip->GetButton(c.ActiveAfter));
        // Neither a click nor a drag is armed by it.
        EXPECT_FALSE(panel->PressPending());
        menu.hide();
        // 30 px are well over the drag distance, so the absence of a drag shows that the press
        // armed none.
        QTest::mouseMove(panel, at + QPoint(30, 0));
        EXPECT_FALSE(TControlDrag::Instance().Dragging());
        QTest::mouseRelease(panel, Qt::RightButton, {}, at + QPoint(30, 0));
        EXPECT_EQ(Selected(*Strip), c.After);
        // The row for cell 3 is left out here, because it moves the activity from cell 1 and so
        // does send events.
        if (c.ActiveAfter == c.ActiveBefore) {
            EXPECT_TRUE(rec.Take().empty());
        }
    }
}

TEST_F(PanelsTest, ALayerRowDroppedOnACellIsReportedAndTheActiveCellRefusesIt) {
    StripRecorder rec;
    rec.Bind(*Strip);
    AddCells(4);
    AddRows(3);
    rec.Take();
    TQrLayerBtn* row = Layers->GetButton(1);
    QLabel* label = row->NameLabel();
    TQrFramePanel* panel = Strip->Panel();
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    // 11 px down are just enough to start a drag. The label that was pressed goes on receiving the
    // moves, so points on the strip are converted to its coordinates below.
    QTest::mouseMove(label, QPoint(5, 16));
    ASSERT_TRUE(TControlDrag::Instance().Dragging());

    QTest::mouseMove(label, Seen(label, panel, CellPoint(0))); // the active frame
    EXPECT_EQ(Strip->GetDropTarget(), nullptr);
    // The refusal concerns the cell only: the mouse is still over the strip, so automatic
    // scrolling has to run for cells further along to be reached.
    EXPECT_TRUE(panel->Scroller()->Running());
    QTest::mouseMove(label, Seen(label, panel, CellPoint(2)));
    EXPECT_EQ(Strip->GetDropTarget(), Strip->GetButton(2));
    QTest::mouseRelease(label, Qt::LeftButton, {}, Seen(label, panel, CellPoint(2)));
    EXPECT_EQ(rec.Take(), (Events{"droplayer 2 1"}));
    // The layer panel's end of drag clears the strip's mark and stops its scrolling.
    EXPECT_EQ(Strip->GetDropTarget(), nullptr);
    EXPECT_FALSE(panel->Scroller()->Running());
    // The drop is only reported, so the row is still at its old index in the layer panel.
    EXPECT_EQ(Layers->GetButton(1), row);

    // A drag that ends outside both controls leaves no mark and no scrolling behind.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    // A single long move both starts the drag and brings it over cell 3.
    QTest::mouseMove(label, Seen(label, panel, CellPoint(3)));
    EXPECT_EQ(Strip->GetDropTarget(), Strip->GetButton(3));
    QTest::mouseRelease(label, Qt::LeftButton, {}, Seen(label, Host.get(), QPoint(100, 380)));
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_EQ(Strip->GetDropTarget(), nullptr);
    EXPECT_FALSE(panel->Scroller()->Running());
}

TEST_F(PanelsTest, ControlsFreedDuringADragEndItOrDropOutOfIt) {
    AddCells(3);
    AddRows(2);
    TControlDrag& drag = TControlDrag::Instance();
    // A row hovering over the strip when the strip goes: the drag goes on and drops nowhere.
    QLabel* label = Layers->GetButton(0)->NameLabel();
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    const QPoint over = Seen(label, Strip->Panel(), CellPoint(2));
    QTest::mouseMove(label, over);
    ASSERT_EQ(Strip->GetDropTarget(), Strip->GetButton(2));
    // The strip is the current drop target at this point, so the drag has to forget it; the move
    // and the release that follow go to where it was.
    delete Strip;
    // The pointer is a member of the fixture and outlives the test body, so it must not keep the
    // address of the deleted strip.
    Strip = nullptr;
    EXPECT_TRUE(drag.Dragging());
    QTest::mouseMove(label, over + QPoint(3, 0));
    QTest::mouseRelease(label, Qt::LeftButton, {}, over + QPoint(3, 0));
    EXPECT_FALSE(drag.Dragging());

    // The layer panel freed under its own row's drag ends the drag.
    label = Layers->GetButton(1)->NameLabel();
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(label, QPoint(5, 30));
    ASSERT_TRUE(drag.Dragging());
    // The dragged row belongs to the panel and goes with it. Unlike the strip above, which was
    // only a target, the source cannot be missing from a drag.
    delete Layers;
    Layers = nullptr;
    EXPECT_FALSE(drag.Dragging());
}

TEST_F(PanelsTest, AStripFreedDuringItsOwnDragEndsIt) {
    AddCells(3);
    QTest::mousePress(Strip->Panel(), Qt::LeftButton, {}, CellPoint(0));
    QTest::mouseMove(Strip->Panel(), CellPoint(2));
    ASSERT_TRUE(TControlDrag::Instance().Dragging());
    // The strip is both source and target here, and the loss of the source decides: the drag ends
    // at once and waits for no release.
    delete Strip;
    Strip = nullptr;
    EXPECT_FALSE(TControlDrag::Instance().Dragging());
}

TEST_F(PanelsTest, AutoScrollStepsByZoneAndCountdown) {
    AddCells(50); // 12 of 50 visible in 576 px
    TQrFramePanel* panel = Strip->Panel();
    TQrFrameScroller* scroller = panel->Scroller();
    const int32_t w = panel->width();
    struct Case {
        int x, y, zone;
    };
    // The outer 20 px on the left are zone 1 and on the right zone 4, the next 40 px inwards are
    // zones 2 and 3, and the middle is 0. A point beyond the left or right end still counts as the
    // outer zone, but one above or below the panel counts as 0.
    for (const Case& c : {Case{0, 10, 1},
                          {19, 10, 1},
                          {-30, 10, 1},
                          {20, 10, 2},
                          {59, 10, 2},
                          {60, 10, 0},
                          {w - 61, 10, 0},
                          {w - 60, 10, 3},
                          {w - 21, 10, 3},
                          {w - 20, 10, 4},
                          {w + 50, 10, 4},
                          {5, -1, 0},
                          {5, panel->height(), 0}})
        EXPECT_EQ(scroller->ZoneAt(QPoint(c.x, c.y)), c.zone) << c.x << "," << c.y;

    // 10 px from the right end: one cell at once, then one every 100 ms (10 ticks).
    std::vector<int> steps;
    // Tick is called directly with a position, so the result does not depend on the real timer or
    // the mouse.
    for (int tick = 1; tick <= 30; ++tick) {
        const int before = panel->GetFirstVisible();
        scroller->Tick(QPoint(w - 10, 10));
        if (panel->GetFirstVisible() != before) steps.push_back(tick);
    }
    // The tick that enters the zone scrolls and also counts towards the interval, so the second
    // step comes at tick 10 and not at 11. Four steps lead from cell 0 to cell 4.
    EXPECT_EQ(steps, (std::vector<int>{1, 10, 20, 30}));
    EXPECT_EQ(panel->GetFirstVisible(), 4);

    // 40 px from the left end: back one cell at once, then every 400 ms.
    steps.clear();
    // The view begins at cell 4, which leaves room for the three steps back to cell 1 and for the
    // single step checked at the end.
    for (int tick = 1; tick <= 80; ++tick) {
        const int before = panel->GetFirstVisible();
        scroller->Tick(QPoint(40, 10));
        if (panel->GetFirstVisible() != before) steps.push_back(tick);
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 40, 80}));
    // The middle scrolls nothing, and leaving a zone restarts its countdown.
    scroller->Tick(QPoint(w / 2, 10));
    const int before = panel->GetFirstVisible();
    // Without the restart the next step would be due only 40 ticks after the last one; a step on
    // this very tick shows that the countdown began anew.
    scroller->Tick(QPoint(40, 10));
    EXPECT_EQ(panel->GetFirstVisible(), before - 1);
}

TEST_F(PanelsTest, AutoScrollRunsOnTheUiThreadTimerWhileDragging) {
    AddCells(50);
    TQrFramePanel* panel = Strip->Panel();
    QTest::mousePress(panel, Qt::LeftButton, {}, CellPoint(5));
    // 5 px from the right end is in the outer zone, with one step at once and the next after 100
    // ms, so the second cell comes long before the limit of 2000 ms.
    QTest::mouseMove(panel, QPoint(panel->width() - 5, 20));
    ASSERT_TRUE(panel->Scroller()->Running());
    ASSERT_TRUE(test::Eventually([&] { return panel->GetFirstVisible() >= 2; }, 2000));
    // Escape has to end the drag while the button is still held, and the timer has to stop with
    // it.
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_FALSE(panel->Scroller()->Running());
    const int first = panel->GetFirstVisible();
    QTest::qWait(50);
    EXPECT_EQ(panel->GetFirstVisible(), first);
}

TEST_F(PanelsTest, DeletingAndInsertingCellsKeepsActivityWhereItBelongs) {
    StripRecorder rec;
    rec.Bind(*Strip);
    AddCells(4);
    Strip->SetActive(Strip->GetButton(2));
    rec.Take();
    TQrFrameBtn* before = Strip->GetButton(1);
    // Re-laying is asked for here, which lets the strip choose a new active cell and tell the
    // owner about it.
    Strip->DeleteButton(2, true); // active: the one before it takes over
    EXPECT_EQ(Strip->GetActive(), before);
    EXPECT_EQ(rec.Take(), (Events{"change 1", "changed"}));

    Strip->SetActive(Strip->GetButton(0));
    TQrFrameBtn* second = Strip->GetButton(1);
    Strip->DeleteButton(0, true); // the first and active one: the next, now at 0
    EXPECT_EQ(Strip->GetActive(), second);

    // Two of the four cells are left at this point, and the one at index 1 goes.
    Strip->DeleteButton(1, true); // an inactive cell: cell 0 becomes active
    EXPECT_EQ(Strip->GetActive(), Strip->GetButton(0));
    Strip->DeleteButton(0, false); // without re-laying the strip has no active cell
    EXPECT_EQ(Strip->GetActive(), nullptr);
    EXPECT_EQ(Strip->GetCount(), 0);
    // Neither this call nor the deletion after it finds a cell to work on, and both must leave the
    // strip usable for the inserts below.
    Strip->SetActive(nullptr); // empty: nothing
    Strip->DeleteButton(0, true);
    rec.Take();

    // There is no index 5 in an empty strip, so the cell goes to 0 and, being the first, is
    // activated with events.
    TQrFrameBtn* a = Strip->InsertButton(5, true); // clamped to the end; the only cell
    EXPECT_EQ(Strip->GetActive(), a);
    EXPECT_EQ(rec.Take(), (Events{"change 0", "changed"}));
    // Inserting in front moves a to index 1, but it stays active: activity belongs to the cell and
    // not to the index. The exchange below brings a back to 0.
    TQrFrameBtn* b = Strip->InsertButton(0, true);
    EXPECT_EQ(Strip->IndexOfButton(b), 0);
    EXPECT_EQ(Strip->GetActive(), a);
    Strip->Exchange(0, 1, true);
    EXPECT_EQ(Strip->GetButton(0), a);
    EXPECT_EQ(Strip->IndexOfButton(nullptr), -1);
}

TEST_F(PanelsTest, TheScreenFollowsActivityAndSelectionAsTheyChange) {
    AddCells(20);
    Strip->OnDraw = [](QWidget*, TQrFrameBtn* btn, const QRect& rect) {
        btn->GetCanvas()->fillRect(rect, Qt::green);
    };
    // The twelve visible cells as the window shows them (navy 1, silver 0), not as a fresh rendering
    // would: a cell left unpainted keeps its old look there.
    auto looks = [&] {
        // Changed cells are painted only when their paint events run, so these are let through
        // before the window is grabbed.
        QCoreApplication::processEvents();
        const QImage screen = Host->screen()->grabWindow(Host->winId()).toImage();
        std::string s;
        for (int v = 0; v < 12; ++v) {
            // The point is 10 px into each column at height 40, below the thumbnail, where the
            // background of the cell shows. Another colour becomes '?', so it fails the comparison
            // and is not taken for one of the two looks.
            const QColor c = screen.pixelColor(Strip->Panel()->mapTo(Host.get(), QPoint(v * 48 + 10, 40)));
            s += c == QColor(0, 0, 0x80) ? '1' : c == QColor(0xC0, 0xC0, 0xC0) ? '0' : '?';
        }
        return s;
    };
    Strip->SetActive(Strip->GetButton(1));
    Strip->GetButton(4)->SetSelected(true);
    EXPECT_EQ(looks(), "010010000000");
    Strip->ClearSelection();
    Strip->SetActive(Strip->GetButton(2));
    EXPECT_EQ(looks(), "001000000000");
    // Far off: the strip scrolls (cells 2 to 13 in view).
    Strip->SetActive(Strip->GetButton(13));
    // Cell 13 comes to the right edge of twelve visible cells, so the view begins at 13 - 12 + 1 =
    // 2. The digits count columns of the view, which puts cell 13 last.
    ASSERT_EQ(Strip->Panel()->GetFirstVisible(), 2);
    EXPECT_EQ(looks(), "000000000001");
}

TEST_F(PanelsTest, CellsPaintCaptionLookAndTheOwnersThumbnail) {
    AddCells(20);
    Strip->GetButton(1)->SetCaption(QStringLiteral("walk"));
    std::vector<std::pair<int, QRect>> drawn;
    Strip->OnDraw = [&](QWidget*, TQrFrameBtn* btn, const QRect& rect) {
        // Records the calls in painting order, so an entry's place in the list is its column while
        // the strip is not scrolled.
        drawn.emplace_back(btn->GetIndex(), rect);
        ASSERT_NE(btn->GetCanvas(), nullptr);
        btn->GetCanvas()->fillRect(rect, Qt::green);
    };
    // Grabbing renders the panel at once, so the calls to OnDraw are complete when it returns.
    const QImage image = Strip->Panel()->grab().toImage();
    // Visible cells only: 12 in 576 px.
    ASSERT_EQ(drawn.size(), 12u);
    // Cell 1 begins at 48. With the properties button shown, the thumbnail starts 18 px further in
    // and is 28 px wide.
    EXPECT_EQ(drawn[1], std::make_pair(1, QRect(48 + 18, 2, 28, 28)));
    EXPECT_EQ(image.pixelColor(48 + 30, 10), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(10, 40), QColor(0, 0, 0x80)); // the active cell is navy
    EXPECT_EQ(image.pixelColor(48 + 40, 40), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(Strip->GetButton(0)->GetCanvas(), nullptr); // only while painting

    // The second grab paints all visible cells again; without emptying the list, index 2 would
    // still be an entry of the first.
    drawn.clear();
    Strip->ConfigButton = false;
    Strip->SetDropTarget(Strip->GetButton(2));
    const QImage marked = Strip->Panel()->grab().toImage();
    // With the button off the thumbnail takes its room too: it starts 4 px into the cell and is 40
    // px wide at the same height.
    EXPECT_EQ(drawn[2].second, QRect(96 + 4, 2, 40, 28));
    // The drop mark is looked for 1 px from the left edge of the target, which the thumbnail does
    // not cover.
    EXPECT_EQ(marked.pixelColor(96 + 1, 20), QColor(Qt::red));
}

} // namespace
} // namespace vell
