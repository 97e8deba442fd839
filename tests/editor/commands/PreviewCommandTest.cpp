// The preview window and its commands: play and pause, the values the Preview commands set, the view the
// player is told to show (centred, dragged, fitted within the screen) and the frames reaching the box.
#include "../EditorTestSupport.h"
#include "../dialogs/DialogTestSupport.h"
#include "Eventually.h"
#include "document/AnimePlay.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/commands/CommandGroups.h"
#include "editor/dialogs/FormRepeatSection.h"
#include "editor/docks/AnimeBox.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/PreviewDock.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "services/ShellHooks.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTest>

#include <set>

namespace vell {
namespace {

using test::Eventually;

// Runs the preview dock inside a real main window and checks it from two sides: what the player
// reports (its document, frame index and view rectangle) and what the box on screen holds.
// Commands go through the form's actions, as the menus would run them, while some document fields
// are written directly to set up a state. The player reaches a new frame in its own time, so such
// results are polled with Eventually and not read once. AppSettings and PreviewSpeed live outside
// the form and are shared by the tests, so the fixture sets the values they start from.
struct PreviewCommands : ::testing::Test {
    void SetUp() override {
        test::StartFreshEditor();
        // NewImage adds frames in a loop, with nobody there to answer a dialog.
        AppSettings.FrameNoDialog = true;
        PreviewSpeed = 100;
        InstallEditorCommands();
        Form = std::make_unique<TFormMain>();
        Form->show();
        Preview = TPreviewDock::Of(*Form);
        // A fatal failure here makes gtest skip the test body, so no test runs with a null
        // Preview. TearDown still runs.
        ASSERT_NE(Preview, nullptr);
        // The offscreen platform has no active application; the player would sleep.
        Preview->Player().IsApplicationActive = [] { return true; };
    }
    void TearDown() override {
        // The form goes first, so nothing in its destruction can meet a missing LangManager.
        Form.reset();
        LangManager.reset();
        PreviewSpeed = 100;
    }

    // A new image of frames frames, each filled with its colour of colors (raw $00RRGGBB) when given.
    TDocumentWindow* NewImage(int32_t w, int32_t h, int32_t frames, int32_t delay = 1000,
                              std::vector<uint32_t> colors = {}) {
        TDocumentWindow* window = Form->NewEditWindow();
        window->NewImage(w, h, 24);
        Form->ActionListUpdate();
        while (window->Document()->Count() < frames)
            Run(TActionId::actFrameAdd);
        for (int32_t i = 0; i < frames; ++i) {
            TFrame& frame = *window->Document()->GetFrameRaw(i);
            frame.Delay = delay;
            // colors may be shorter than frames, or empty; the frames past its end keep the pixels
            // they were made with.
            if (i < static_cast<int32_t>(colors.size())) {
                TDIBSurface& surface = *frame.Layers->GetLayer(0)->GetSurface();
                surface.FillRect(surface.GetBounds(), colors[size_t(i)]);
                // FillRect wrote straight to the layer's surface, so the layer list has to be
                // marked as changed and refreshed by hand.
                frame.Layers->Changed = true;
                frame.Layers->Refresh();
            }
        }
        Form->ActionListUpdate();
        return window;
    }
    // Refreshes the action states first, because tests also change the document directly
    // (RepeatStart, say) and the states could still be those from before.
    bool Run(TActionId id) {
        Form->ActionListUpdate();
        return Form->ExecuteAction(id);
    }
    bool Enabled(TActionId id) {
        Form->ActionListUpdate();
        return Form->Action(id)->isEnabled();
    }
    bool Checked(TActionId id) {
        Form->ActionListUpdate();
        return Form->Action(id)->isChecked();
    }
    // Chooses the frame through the strip's button, not by setting an index on the window. index
    // counts from 0 and must name an existing frame.
    void SelectFrame(int32_t index) {
        TQrFrameListBox& strip = *Form->FrameListBox();
        strip.SetActive(strip.GetButton(index));
    }

    std::unique_ptr<TFormMain> Form;
    TPreviewDock* Preview = nullptr;
};

TEST_F(PreviewCommands, EnablingFollowsTheDocumentAndThePlayer) {
    const TActionId needDocument[] = {
        TActionId::actPreviewZoom25,          TActionId::actPreviewZoom800,
        TActionId::actPreviewSpeedSlowest,    TActionId::actPreviewSpeedFastest,
        TActionId::actPreviewSequenceForward, TActionId::actPreviewSequenceForwardAndReverse,
        TActionId::actPreviewRepeatSection,   TActionId::actPreviewTile,
        TActionId::actPreviewFillBGColor,     TActionId::actFrameStop,
    };
    for (TActionId id : needDocument)
        EXPECT_FALSE(Enabled(id)) << static_cast<int>(id);
    // Play has no document to take either, so it is checked here but kept out of the list: once a
    // window opens, the listed commands turn on while Play stays off.
    EXPECT_FALSE(Enabled(TActionId::actFramePlay));

    TDocumentWindow* first = NewImage(16, 16, 2);
    for (TActionId id : needDocument)
        EXPECT_TRUE(Enabled(id)) << static_cast<int>(id);
    // The new window's document plays at once.
    TAnimePlay& player = Preview->Player();
    EXPECT_EQ(player.GetFrameList(), first->Document());
    EXPECT_FALSE(Enabled(TActionId::actFramePlay));

    struct Section {
        int32_t Start, End;
        bool Deletable;
    };
    // Start 0 with end -1 is what deleting a section leaves behind, so there is nothing to delete.
    // Either value alone makes a section: {0, 0} counts although its start is still 0.
    for (const Section& s : {Section{0, -1, false}, Section{1, -1, true}, Section{0, 0, true}}) {
        first->Document()->RepeatStart = s.Start;
        first->Document()->RepeatEnd = s.End;
        EXPECT_EQ(Enabled(TActionId::actPreviewDeleteRepeatSection), s.Deletable) << s.Start << " " << s.End;
    }

    ASSERT_TRUE(Run(TActionId::actFrameStop));
    EXPECT_TRUE(player.GetStopped());
    EXPECT_TRUE(Enabled(TActionId::actFramePlay));
    for (TActionId id : {TActionId::actFrameStop, TActionId::actFramePlayFromFirstFrame,
                         TActionId::actFramePlayFromCurrentFrame})
        EXPECT_FALSE(Enabled(id)) << static_cast<int>(id);
    ASSERT_TRUE(Run(TActionId::actFramePlay));
    EXPECT_FALSE(player.GetStopped());

    // Without auto start another window leaves the preview where it was, and Play takes it over.
    AppSettings.PrevAutoStart = false;
    TDocumentWindow* second = NewImage(8, 8, 1);
    EXPECT_EQ(player.GetFrameList(), first->Document());
    // The player is still running, yet Play is enabled, because the document it shows is not the
    // active window's. Once Play has taken over the second document it is disabled again.
    EXPECT_TRUE(Enabled(TActionId::actFramePlay));
    ASSERT_TRUE(Run(TActionId::actFramePlay));
    EXPECT_EQ(player.GetFrameList(), second->Document());
    EXPECT_FALSE(Enabled(TActionId::actFramePlay));
}

TEST_F(PreviewCommands, AClosedPreviewComesBackFromTheViewMenu) {
    // Closing must only hide the dock: the same pointer is used again below.
    Preview->close();
    EXPECT_FALSE(Checked(TActionId::actViewPreview));
    ASSERT_TRUE(Enabled(TActionId::actViewPreview));
    Run(TActionId::actViewPreview);
    EXPECT_TRUE(Preview->isVisible());
    EXPECT_TRUE(Checked(TActionId::actViewPreview));
}

TEST_F(PreviewCommands, PlayPauseAndJumpChooseTheShownFrame) {
    // Long delays: the frame a jump chose stays until the test has seen it.
    TDocumentWindow* window = NewImage(16, 16, 4, 5000);
    TAnimePlay& player = Preview->Player();
    // The section now begins at index 2, so playing from the first frame must lead to 2 and not to
    // 0.
    window->Document()->RepeatStart = 2;
    // A jump before the first frame was shown gives way to showing the current frame.
    ASSERT_TRUE(Eventually([&] { return Preview->AnimeBox()->HasFrame(); }, 3000));
    ASSERT_TRUE(Run(TActionId::actFramePlayFromFirstFrame));
    EXPECT_TRUE(Eventually([&] { return player.GetCurrentIndex() == 2; }, 3000));
    // Frame 1 lies before the section's start at 2; a jump to the current frame goes there all the
    // same.
    SelectFrame(1);
    ASSERT_TRUE(Run(TActionId::actFramePlayFromCurrentFrame));
    EXPECT_TRUE(Eventually([&] { return player.GetCurrentIndex() == 1; }, 3000));

    // Paused, the preview follows the frame being edited.
    ASSERT_TRUE(Run(TActionId::actFrameStop));
    // The player is stopped, so only the choice in the strip can move the index, first to 3 and
    // then back to 0, which is outside the repeat section.
    SelectFrame(3);
    EXPECT_TRUE(Eventually([&] { return player.GetCurrentIndex() == 3; }, 3000));
    SelectFrame(0);
    EXPECT_TRUE(Eventually([&] { return player.GetCurrentIndex() == 0; }, 3000));
    ASSERT_TRUE(Run(TActionId::actFramePlay));
    EXPECT_FALSE(player.GetStopped());
}

TEST_F(PreviewCommands, SpeedSequenceAndRepeatSectionSetTheirValues) {
    TDocumentWindow* window = NewImage(16, 16, 4);
    TFrameList& doc = *window->Document();
    struct Case {
        TActionId Id;
        int32_t Speed;
        int32_t Mode;
    };
    // A -1 means the command is not checked for that value. Larger speed values are slower: 300 is
    // the slowest, 50 the fastest. The actual speed (100) and the forward sequence (0) come last
    // in their groups, so each has a different value to change back from.
    const Case cases[] = {
        {TActionId::actPreviewSpeedSlowest, 300, -1},
        {TActionId::actPreviewSpeedSlower, 200, -1},
        {TActionId::actPreviewSpeedFaster, 75, -1},
        {TActionId::actPreviewSpeedFastest, 50, -1},
        {TActionId::actPreviewSpeedActual, 100, -1},
        {TActionId::actPreviewSequenceReverse, -1, 1},
        {TActionId::actPreviewSequenceForwardAndReverse, -1, 2},
        {TActionId::actPreviewSequenceForward, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Id));
        ASSERT_TRUE(Run(c.Id));
        if (c.Speed >= 0) {
            EXPECT_EQ(PreviewSpeed.load(), c.Speed);
        }
        if (c.Mode >= 0) {
            EXPECT_EQ(doc.RepeatMode, c.Mode);
        }
        EXPECT_TRUE(Checked(c.Id));
    }

    // The dialog's choice is the document's while it is open; Cancel puts the old section back.
    auto choose = [](TFormRepeatSection& form, int32_t start, int32_t end) {
        // FrameList1 holds the section's start and FrameList2 its end.
        for (auto [name, index] : {std::pair{"FrameList1", start}, std::pair{"FrameList2", end}}) {
            auto* strip = form.findChild<TQrFrameListBox*>(QString::fromLatin1(name));
            strip->SetActive(strip->GetButton(index));
        }
    };
    // Starts at a value the dialog cannot yield here, so the check for 1 fails if the handler
    // never ran.
    int32_t seenStart = -1;
    // The handler is set before the command runs, because Run does not return until the modal
    // dialog is closed.
    test::WhenModal<TFormRepeatSection>([&](TFormRepeatSection& form) {
        choose(form, 1, 2);
        // Read before reject, to show that the choice reaches the document while the dialog is
        // still open.
        seenStart = doc.RepeatStart;
        form.reject();
    });
    ASSERT_TRUE(Run(TActionId::actPreviewRepeatSection));
    EXPECT_EQ(seenStart, 1);
    EXPECT_EQ(doc.RepeatStart, 0);
    EXPECT_EQ(doc.RepeatEnd, -1);
    test::WhenModal<TFormRepeatSection>([&](TFormRepeatSection& form) {
        choose(form, 1, 2);
        form.accept();
    });
    ASSERT_TRUE(Run(TActionId::actPreviewRepeatSection));
    EXPECT_EQ(doc.RepeatStart, 1);
    EXPECT_EQ(doc.RepeatEnd, 2);
    ASSERT_TRUE(Run(TActionId::actPreviewDeleteRepeatSection));
    EXPECT_EQ(doc.RepeatStart, 0);
    EXPECT_EQ(doc.RepeatEnd, -1);
    EXPECT_FALSE(Enabled(TActionId::actPreviewDeleteRepeatSection));
}

TEST_F(PreviewCommands, FittingTheWindowKeepsItOnTheScreen) {
    // Floating, the dock is a window of its own and can take its size from the image; docked, the
    // main window's layout would have a say in it.
    Preview->setFloating(true);
    Preview->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Preview));
    Preview->FitWindowAction()->trigger();
    // Guards against the trigger having switched the setting off instead of on.
    ASSERT_TRUE(AppSettings.PrevAutoFitToImage);
    const QRect area = Preview->screen()->availableGeometry();
    struct Case {
        int32_t W, H;
        bool Tile;
        TActionId Zoom;
        // 0: as large as the screen allows.
        int32_t BoxW, BoxH;
    };
    // The box is image size times zoom, and times three each way when tiled: 30x20 at 200 % gives
    // 60x40, and tiled at 100 % it gives 90x60. 4096 pixels at 800 % would need 32768, so that
    // side is left to the screen while the other must still be exact: 40 * 8 = 320, and 40 * 3 * 4
    // = 480.
    const Case cases[] = {
        {30, 20, false, TActionId::actPreviewZoom200, 60, 40},
        {30, 20, true, TActionId::actPreviewZoom100, 90, 60},
        {4096, 40, false, TActionId::actPreviewZoom800, 0, 320},
        {40, 4096, true, TActionId::actPreviewZoom400, 480, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.W);
        TDocumentWindow* window = NewImage(c.W, c.H, 1);
        // The tile command toggles, so it is run only when the state differs from the case's.
        if (Preview->GetPreviewTile() != c.Tile) {
            ASSERT_TRUE(Run(TActionId::actPreviewTile));
        }
        ASSERT_TRUE(Run(c.Zoom));
        EXPECT_TRUE(Checked(c.Zoom));
        TAnimeBox* box = Preview->AnimeBox();
        const auto fits = [&] {
            const QRect frame = Preview->frameGeometry();
            return area.contains(frame) && (c.BoxW == 0 || box->width() == c.BoxW) &&
                   (c.BoxH == 0 || box->height() == c.BoxH);
        };
        EXPECT_TRUE(Eventually(fits, 2000)) << box->width() << "x" << box->height();
        const TRect view = Preview->Player().GetViewRect();
        const int32_t times = c.Tile ? 3 : 1;
        // The view is measured in frame pixels before zoom, so a side that fits shows the whole
        // image, or three of them when tiled: 30 * 3 = 90. A side cut by the screen shows less and
        // is not compared.
        if (c.BoxW != 0) {
            EXPECT_EQ(view.Width(), c.W * times);
        }
        if (c.BoxH != 0) {
            EXPECT_EQ(view.Height(), c.H * times);
        }
        // Takes the document with it, so the next case starts without this window; window must not
        // be used afterwards.
        delete window->SubWindow();
    }
}

TEST_F(PreviewCommands, DraggingMovesTheViewWithinTheFrame) {
    NewImage(400, 300, 1);
    ASSERT_TRUE(Run(TActionId::actPreviewZoom800));
    TAnimeBox* box = Preview->AnimeBox();
    TAnimePlay& player = Preview->Player();
    const TRect start = player.GetViewRect();
    ASSERT_GT(start.Width(), 0);
    // The first drag moves the view by 10 and 5 frame pixels. With less room than that it would
    // stop at the edge and not test the scale.
    ASSERT_GE(start.Left, 10);
    ASSERT_GE(start.Top, 5);
    const int32_t vw = start.Width(), vh = start.Height();
    struct Drag {
        QPoint By;
        TPoint LeftTop;
    };
    // Dragging right shows what lies left of the view: 8 box pixels are one frame pixel at 800 %.
    const Drag drags[] = {{{80, 40}, {start.Left - 10, start.Top - 5}},
                          {{8000, 8000}, {0, 0}},
                          {{-8000, -8000}, {400 - vw, 300 - vh}}};
    // The drags build on one another. 8000 box pixels are 1000 frame pixels, more than the 400x300
    // image, so the last two stop at opposite corners. The view's size must stay the same
    // throughout.
    for (const Drag& d : drags) {
        const QPoint from(box->width() / 2, box->height() / 2);
        QTest::mousePress(box, Qt::LeftButton, {}, from);
        QTest::mouseMove(box, from + d.By);
        QTest::mouseRelease(box, Qt::LeftButton, {}, from + d.By);
        EXPECT_EQ(player.GetViewRect(), Rect(d.LeftTop.X, d.LeftTop.Y, d.LeftTop.X + vw, d.LeftTop.Y + vh))
            << d.By.x();
    }
}

TEST_F(PreviewCommands, AThreeFrameAnimationPlaysInTheBox) {
    const uint32_t colors[] = {0xFF0000, 0x00FF00, 0x0000FF};
    TDocumentWindow* window = NewImage(12, 10, 3, 30, {colors[0], colors[1], colors[2]});
    // The new image plays at once.
    EXPECT_EQ(Preview->Player().GetFrameList(), window->Document());
    EXPECT_FALSE(Preview->Player().GetStopped());
    TAnimeBox* box = Preview->AnimeBox();
    std::set<QRgb> seen;
    EXPECT_TRUE(Eventually(
        [&] {
            // The mask drops the alpha byte, so the values compare with the plain colours.
            if (box->HasFrame()) seen.insert(box->Frame().pixel(0, 0) & 0xFFFFFF);
            return seen.size() >= 3;
        },
        5000));
    // Equality, not just three entries: a blended or stale colour would fail. The order in which
    // the frames came is not checked.
    EXPECT_EQ(seen, (std::set<QRgb>{colors[0], colors[1], colors[2]}));

    // What the box paints is the frame it was given, where it was told.
    ASSERT_TRUE(Run(TActionId::actFrameStop));
    // Lets a frame already on its way arrive first; otherwise the copy taken next and the later
    // grab could show different frames.
    QTest::qWait(200);
    const QImage frame = box->Frame();
    const std::vector<QRect> places = box->FramePlaces();
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0].size(), QSize(12, 10));
    // The two points need not match exactly: the centre of a 12x10 rectangle lies 5,4 from its
    // corner, but each frame is one flat colour.
    EXPECT_EQ(box->grab().toImage().pixel(places[0].center()), frame.pixel(6, 5));

    // Closing the document leaves the box empty.
    delete window->SubWindow();
    // Checked without waiting, so the box has to be emptied while the window is being deleted.
    EXPECT_FALSE(box->HasFrame());
}

} // namespace
} // namespace vell
