/*
 * Keeps a document's undo steps in one list with a cursor: entries below the cursor can be undone,
 * those from the cursor on can be redone. AddUndo cuts off the redo part, appends and trims to the
 * limit, while Undo and Redo run one step and then move the cursor. SavedHistoryCursor remembers
 * where the document was saved, with -1 for a state that can no longer be reached, and Modified
 * comes from comparing the two. Observers hear of changes through Notify.
 */
#include "document/UndoHistory.h"

#include <algorithm>

#include "document/FastLayerList.h"
#include "document/UndoSteps.h"
#include "services/Settings.h"

namespace vell {

int32_t EffectiveUndoMax() {
    // With a limit of 0, AddUndo would trim away the entry it has just appended and then read the
    // back of an empty list.
    return std::max<int32_t>(AppSettings.UndoMax, 1);
}

namespace {

bool SameCaption(TCustomUndo* entry, const std::string& caption) {
    return entry && entry->GetCaption() == caption;
}

} // namespace

void TFrameList::Notify(THistoryEvent event, TCustomUndo* entry) {
    // The notice lives on the stack, so observers may use it only during the call. Removals are
    // announced while the entry still exists, and their flags are 0.
    if (FObservers.empty()) return;
    THistoryNotice notice;
    notice.Event = event;
    notice.Entry = entry;
    notice.Flags = event == THistoryEvent::Removed || entry == nullptr ? 0 : entry->GetRefreshFlags();
    notice.HistoryCursor = HistoryCursor;
    TDocumentChange change;
    change.Kind = TDocumentChangeKind::History;
    change.Notice = &notice;
    Announce(change);
}

void TFrameList::AddUndo(std::unique_ptr<TCustomUndo> entry) {
    if (!entry) return;
    // Room is made first, so a failed allocation raises before the redo tail has been dropped.
    History.reserve(History.size() + 1);
    // Newest first, so that the events see the tail shrink from its end.
    while (UndoCount() > HistoryCursor) {
        Notify(THistoryEvent::Removed, History.back().get());
        History.pop_back();
    }
    // Saved at 5 with the cursor at 3: entries 3 and 4 are gone, so the saved state cannot be
    // reached by redo any more.
    if (SavedHistoryCursor > HistoryCursor) SavedHistoryCursor = -1;
    History.push_back(std::move(entry));
    HistoryCursor = UndoCount();
    ChangeCount++;
    // With a limit of 3 and a fourth entry, the oldest goes and the cursor falls from 4 to 3. A
    // saved cursor of 2 becomes 1, while 0 becomes -1, because the state before the dropped step
    // is lost.
    if (UndoCount() > EffectiveUndoMax()) {
        Notify(THistoryEvent::Removed, History.front().get());
        History.erase(History.begin());
        HistoryCursor--;
        HistoryTruncated = true;
        SavedHistoryCursor = SavedHistoryCursor > 0 ? SavedHistoryCursor - 1 : -1;
    }
    Modified = HistoryCursor != SavedHistoryCursor;
    // Announced last, so that observers see the final cursor and Modified.
    Notify(THistoryEvent::Added, History.back().get());
}

void TFrameList::AddUndoForLayer(std::unique_ptr<TCustomUndo> entry, TCustomLayer* layer) {
    if (!entry) return;
    entry->SetLayer(layer);
    AddUndo(std::move(entry));
}

void TFrameList::AddDrawUndo(const TRect& rect, TCustomLayer* layer, const std::string& caption) {
    if (!layer) return;
    // The step copies the layer's pixels as it is built, so this must be called before the
    // drawing. A rectangle wholly outside the layer adds no entry.
    const TRect clipped = ClipRectToSize(rect, layer->GetWidth(), layer->GetHeight());
    if (clipped.IsEmpty()) return;
    AddUndo(std::make_unique<TDrawUndo>(this, caption, clipped, layer));
}

void TFrameList::AddDrawAllUndo(const std::string& caption, bool sizeChanged) {
    auto entry = std::make_unique<TDrawAllUndo>(this, caption);
    // Set before AddUndo, because the Added notice already reads the refresh flags.
    entry->SizeChanged = sizeChanged;
    AddUndo(std::move(entry));
}

TCustomUndo* TFrameList::LastUndo() const {
    return GetUndo(HistoryCursor - 1);
}

TCustomUndo* TFrameList::GetUndo(int32_t index) const {
    // Answering null outside the list lets callers pass the cursor, or the cursor minus one,
    // without a check of their own.
    return index >= 0 && index < UndoCount() ? History[static_cast<size_t>(index)].get() : nullptr;
}

int32_t TFrameList::IndexOfUndo(const TCustomUndo* entry) const {
    for (int32_t i = 0; i < UndoCount(); ++i)
        if (History[static_cast<size_t>(i)].get() == entry) return i;
    return -1;
}

void TFrameList::Undo(UndoRefreshFlags& flags) {
    TCustomUndo* entry = GetUndo(HistoryCursor - 1);
    if (!entry) return;
    // The cursor moves only once the step has succeeded.
    entry->Undo();
    HistoryCursor--;
    flags = entry->GetRefreshFlags();
    // The frame is looked up after the step, which may have replaced the document's frames.
    if (TFrame* frame = GetFrameRaw(CurrentFrame)) frame->Layers->Invalidate();
    Modified = HistoryCursor != SavedHistoryCursor;
    Notify(THistoryEvent::Undone, entry);
}

void TFrameList::Redo(UndoRefreshFlags& flags) {
    TCustomUndo* entry = GetUndo(HistoryCursor);
    if (!entry) return;
    // If the step raises, the cursor stays below it and the redo can be tried again.
    entry->Redo();
    HistoryCursor++;
    flags = entry->GetRefreshFlags();
    if (TFrame* frame = GetFrameRaw(CurrentFrame)) frame->Layers->Invalidate();
    Modified = HistoryCursor != SavedHistoryCursor;
    Notify(THistoryEvent::Redone, entry);
}

void TFrameList::UndoGroup(UndoRefreshFlags& flags) {
    TCustomUndo* last = LastUndo();
    if (!last) return;
    // With captions A, B, B and the cursor at 3, both B steps are undone and the cursor ends at 1.
    const std::string caption = last->GetCaption();
    // A failing step stops the group with the cursor after it; the steps already undone stay undone.
    do
        Undo(flags);
    while (HistoryCursor > 0 && SameCaption(LastUndo(), caption));
}

void TFrameList::RedoGroup(UndoRefreshFlags& flags) {
    TCustomUndo* next = GetUndo(HistoryCursor);
    if (!next) return;
    const std::string caption = next->GetCaption();
    do
        Redo(flags);
    while (HistoryCursor < UndoCount() && SameCaption(GetUndo(HistoryCursor), caption));
}

bool TFrameList::CanUndo() {
    TFrame* frame = GetFrameRaw(CurrentFrame);
    // An active selection blocks undo here; Undo itself tests just the cursor, so callers have to
    // ask first.
    return HistoryCursor > 0 && !(frame && frame->Layers->SelectionActive);
}

bool TFrameList::CanRedo() {
    TFrame* frame = GetFrameRaw(CurrentFrame);
    return HistoryCursor < UndoCount() && !(frame && frame->Layers->SelectionActive);
}

void TFrameList::CancelLastUndo() {
    if (HistoryCursor <= 0) return;
    // The entry is dropped without being undone, so the document keeps its present content. The
    // cursor moves first and the notice goes out before the erase, while the entry is still alive.
    HistoryCursor--;
    Notify(THistoryEvent::Removed, History[static_cast<size_t>(HistoryCursor)].get());
    History.erase(History.begin() + HistoryCursor);
    if (SavedHistoryCursor > HistoryCursor) SavedHistoryCursor = -1;
    Modified = HistoryCursor != SavedHistoryCursor;
    // Takes back the count that AddUndo added for this entry.
    ChangeCount--;
}

void TFrameList::MarkSaved() {
    // The history stays as it is: undoing from here sets Modified, and redoing back to this cursor
    // clears it again.
    SavedHistoryCursor = HistoryCursor;
    Modified = false;
    UnsavedContent = false;
}

} // namespace vell
