/*
 * Drives a document's undo history with a step that only counts, so that cursor moves, freed
 * steps, refresh flags and the Modified mark can be checked without any drawing. Push hands a step
 * to the history and then bumps the counter as a command would; undo and redo on the document call
 * back into the step. The fixture's subscriber and the step's destructor write to one log, which
 * shows removal notice and release in order. The last test uses a real drawing step to check how
 * its area is clipped.
 */
#include <gtest/gtest.h>

#include "UndoTestSupport.h"
#include "document/UndoHistory.h"
#include "document/UndoSteps.h"

namespace vell::test {
namespace {

// Adds one to a counter on Redo and takes it back on Undo; logs its end; can be told to fail.
class TCountStep : public TCustomUndo {
public:
    // The counter and the log are borrowed: both have to outlive the step, because its destructor
    // still writes to the log. A null log turns that writing off.
    TCountStep(TFrameList* owner, std::string caption, int* counter, std::vector<std::string>* log = nullptr,
               UndoRefreshFlags flags = 0)
        : TCustomUndo(owner), FCaption(std::move(caption)), FCounter(counter), FLog(log), FFlags(flags) {}
    ~TCountStep() override {
        if (FLog) FLog->push_back("free " + FCaption);
    }
    bool Fail = false;
    std::string GetCaption() const override { return FCaption; }
    void Undo() override {
        // Throwing before the counter changes makes a failed step one that did nothing, so the
        // counter shows which calls succeeded.
        if (Fail) throw EReadError("gone");
        --*FCounter;
    }
    void Redo() override {
        if (Fail) throw EReadError("gone");
        ++*FCounter;
    }
    UndoRefreshFlags GetRefreshFlags() const override { return FFlags; }

private:
    std::string FCaption;
    int* FCounter;
    std::vector<std::string>* FLog;
    UndoRefreshFlags FFlags;
};

class UndoHistoryTest : public UndoTest {
protected:
    void SetUp() override {
        UndoTest::SetUp();
        Doc = MakeUndoDocument(2, 1, 4, 4, 8);
        Doc->Subscribe([this](TFrameList&, const TDocumentChange& change) {
            if (change.Kind != TDocumentChangeKind::History) return;
            const THistoryNotice& notice = *change.Notice;
            // The caption is read from the entry itself, so the notice must come while the step is
            // still alive; "delete x" therefore precedes "free x" in the log.
            if (notice.Event == THistoryEvent::Removed) Log.push_back("delete " + notice.Entry->GetCaption());
        });
    }
    TCountStep* Push(const std::string& caption, UndoRefreshFlags flags = 0) {
        auto step = std::make_unique<TCountStep>(Doc.get(), caption, &Counter, &Log, flags);
        // Taken before the move empties step; the pointer is usable only as long as the history
        // keeps the step.
        TCountStep* raw = step.get();
        Doc->AddUndo(std::move(step));
        ++Counter; // the command's own change
        return raw;
    }
    void UndoAll() {
        UndoRefreshFlags flags = 0;
        // Ends because a successful undo lowers the cursor; a step that throws leaves the loop by
        // its exception.
        while (Doc->HistoryCursor > 0)
            Doc->Undo(flags);
    }

    // Before the document, which logs into them while it frees its steps.
    int Counter = 0;
    std::vector<std::string> Log;
    std::unique_ptr<TFrameList> Doc;
};

TEST_F(UndoHistoryTest, LengthLimitDropsOldestAndKeepsDocumentModified) {
    struct Case {
        int32_t undoMax;
        int pushes;
        int32_t kept;
    };
    // A limit below one still keeps the newest step, so 0 and -5 both keep 1. With a limit of 3
    // and five pushes, s0 and s1 go and three remain.
    for (const Case c : {Case{200, 201, 200}, Case{3, 5, 3}, Case{0, 3, 1}, Case{-5, 2, 1}}) {
        SCOPED_TRACE(c.undoMax);
        AppSettings.UndoMax = c.undoMax;
        Doc->ClearUndo();
        Doc->Modified = false;
        Doc->MarkSaved();
        // Clearing the history frees the previous case's steps into the log, so it is emptied
        // before the pushes whose first entries are checked.
        Log.clear();
        for (int i = 0; i < c.pushes; ++i)
            Push("s" + std::to_string(i));
        EXPECT_EQ(Doc->UndoCount(), c.kept);
        EXPECT_EQ(Doc->HistoryCursor, c.kept);
        EXPECT_TRUE(Doc->HistoryTruncated);
        EXPECT_EQ(Log.front(), "delete s0");
        EXPECT_EQ(Log[1], "free s0");
        UndoAll();
        // The loaded state cannot be reached any more.
        EXPECT_TRUE(Doc->Modified);
    }
}

TEST_F(UndoHistoryTest, LoweredLimitShrinksOneEntryPerAdd) {
    for (int i = 0; i < 5; ++i)
        Push("s");
    AppSettings.UndoMax = 2;
    Push("t");
    // Six steps less one: the add drops a single old entry although the limit is now 2.
    EXPECT_EQ(Doc->UndoCount(), 5);
}

TEST_F(UndoHistoryTest, AddAfterUndoFreesRedoTailNewestFirst) {
    Push("a");
    Push("b");
    Push("c");
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    Doc->Undo(flags);
    Log.clear();
    // The cursor stands at 1 here, so b and c are the redo tail that d replaces.
    Push("d");
    EXPECT_EQ(Log, (std::vector<std::string>{"delete c", "free c", "delete b", "free b"}));
    EXPECT_EQ(Doc->UndoCount(), 2);
    EXPECT_EQ(Doc->HistoryCursor, 2);
    // Four pushes give 4: neither the two undos nor the freed tail lowers the count.
    EXPECT_EQ(Doc->ChangeCount, 4);
}

TEST_F(UndoHistoryTest, ModifiedComparesTheCursorWithTheSavedPlace) {
    Push("a");
    EXPECT_TRUE(Doc->Modified);
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    EXPECT_FALSE(Doc->Modified); // back at the loaded state

    Push("a");
    Push("b");
    Doc->MarkSaved();
    EXPECT_FALSE(Doc->Modified);
    UndoAll(); // back to the start: no longer the saved state
    EXPECT_TRUE(Doc->Modified);
    Doc->Redo(flags);
    Doc->Redo(flags);
    EXPECT_FALSE(Doc->Modified);

    // A new step after undoing past the save point makes the saved state unreachable.
    Doc->Undo(flags);
    Push("c");
    Doc->Undo(flags);
    EXPECT_TRUE(Doc->Modified);

    // Cancelling a step pushed right after a save returns to the saved state.
    Doc->MarkSaved();
    // The save was made at cursor 1; d moves the cursor to 2 and cancelling brings it back to 1.
    Push("d");
    Doc->CancelLastUndo();
    EXPECT_FALSE(Doc->Modified);

    // ClearUndo keeps Modified as it was.
    Push("e");
    Doc->ClearUndo();
    EXPECT_TRUE(Doc->Modified);
    EXPECT_EQ(Doc->ChangeCount, 0);
}

TEST_F(UndoHistoryTest, GroupedUndoAndRedoFollowTheCaption) {
    Push("A", 1);
    Push("B", 2);
    Push("B", 8);
    UndoRefreshFlags flags = 0;
    // Both B steps go in one call, newest first. Each step replaces the flags instead of adding to
    // them: 8 and then 2 leave 2, not 10.
    Doc->UndoGroup(flags);
    EXPECT_EQ(Doc->HistoryCursor, 1);
    EXPECT_EQ(flags, 2); // the last one undone
    EXPECT_EQ(Counter, 1);
    Doc->RedoGroup(flags);
    EXPECT_EQ(Doc->HistoryCursor, 3);
    EXPECT_EQ(flags, 8);
    EXPECT_EQ(Counter, 3);
    Doc->UndoGroup(flags);
    Doc->UndoGroup(flags);
    EXPECT_EQ(Doc->HistoryCursor, 0);
    EXPECT_EQ(flags, 1);
}

TEST_F(UndoHistoryTest, FailedStepLeavesTheCursor) {
    Push("a");
    TCountStep* b = Push("b");
    b->Fail = true;
    UndoRefreshFlags flags = 0;
    EXPECT_THROW(Doc->Undo(flags), EReadError);
    EXPECT_EQ(Doc->HistoryCursor, 2);
    b->Fail = false;
    Doc->Undo(flags);
    b->Fail = true;
    EXPECT_THROW(Doc->Redo(flags), EReadError);
    EXPECT_EQ(Doc->HistoryCursor, 1);
    // The one good undo took the counter from 2 to 1; the two throwing calls left it alone.
    EXPECT_EQ(Counter, 1);
}

TEST_F(UndoHistoryTest, UndoMarksCurrentFrameAndReportsCursor) {
    Push("a", 33);
    std::vector<int32_t> cursors;
    std::vector<UndoRefreshFlags> told;
    Doc->Subscribe([&](TFrameList&, const TDocumentChange& change) {
        if (change.Kind != TDocumentChangeKind::History) return;
        const THistoryNotice& notice = *change.Notice;
        if (notice.Event == THistoryEvent::Undone) cursors.push_back(notice.HistoryCursor);
        // The offset of 100 lets one list show both the event and the cursor after it: 0 is an
        // undo to 0, 101 a redo to 1.
        if (notice.Event == THistoryEvent::Redone) cursors.push_back(100 + notice.HistoryCursor);
        told.push_back(notice.Flags);
    });
    Doc->CurrentFrame = 1;
    // Cleared first, so that the mark found later comes from the undo.
    Doc->GetFrameRaw(1)->Layers->Changed = false;
    UndoRefreshFlags flags = 0;
    Doc->Undo(flags);
    EXPECT_EQ(flags, 33);
    EXPECT_TRUE(Doc->GetFrameRaw(1)->Layers->Changed);
    Doc->Redo(flags);
    EXPECT_EQ(cursors, (std::vector<int32_t>{0, 101}));
    EXPECT_EQ(told, (std::vector<UndoRefreshFlags>{33, 33}));
}

TEST_F(UndoHistoryTest, SelectionBlocksUndoAndRedo) {
    Push("a");
    UndoRefreshFlags flags = 0;
    Push("b");
    Doc->Undo(flags);
    EXPECT_TRUE(Doc->CanUndo());
    EXPECT_TRUE(Doc->CanRedo());
    Doc->GetFrameRaw(0)->Layers->SelectionActive = true;
    EXPECT_FALSE(Doc->CanUndo());
    EXPECT_FALSE(Doc->CanRedo());
    Doc->CurrentFrame = 7; // out of range: only the cursor counts
    EXPECT_TRUE(Doc->CanUndo());
    EXPECT_TRUE(Doc->CanRedo());
}

TEST_F(UndoHistoryTest, CancelLastUndoRestoresCountAndChanges) {
    Push("a");
    Push("b");
    Log.clear();
    Doc->CancelLastUndo();
    EXPECT_EQ(Doc->UndoCount(), 1);
    EXPECT_EQ(Doc->ChangeCount, 1);
    EXPECT_EQ(Log, (std::vector<std::string>{"delete b", "free b"}));
    EXPECT_EQ(Doc->LastUndo()->GetCaption(), "a");
    EXPECT_EQ(Doc->IndexOfUndo(Doc->LastUndo()), 0);
    // An index past the end gives null instead of an exception.
    EXPECT_EQ(Doc->GetUndo(5), nullptr);
}

TEST_F(UndoHistoryTest, DrawUndoSavesOnlyTheAreaInsideTheLayer) {
    TCustomLayer* layer = Doc->GetFrameRaw(0)->Layers->GetLayer(0);
    Doc->AddDrawUndo(TRect{10, 10, 20, 20}, layer, "pen");
    // The right edge is exclusive, so a rectangle ending at 0 covers no column of the layer and,
    // like the one before it, adds no step.
    Doc->AddDrawUndo(TRect{-5, -5, 0, 3}, layer, "pen");
    EXPECT_EQ(Doc->UndoCount(), 0);
    Doc->AddDrawUndo(TRect{2, -3, 9, 3}, layer, "pen");
    ASSERT_EQ(Doc->UndoCount(), 1);
    auto* step = dynamic_cast<TDrawUndo*>(Doc->LastUndo());
    ASSERT_NE(step, nullptr);
    // The rectangle from 2,-3 to 9,3 is cut to the 4 by 4 layer: columns 2 and 3, rows 0 to 2,
    // hence 2 by 3 pixels at 2,0.
    EXPECT_EQ(step->X, 2);
    EXPECT_EQ(step->Y, 0);
    EXPECT_EQ(step->Pixels->Width, 2);
    EXPECT_EQ(step->Pixels->Height, 3);
    EXPECT_EQ(step->GetCaption(), "pen");
}

} // namespace
} // namespace vell::test
