// The document window's one refresh path: the document's history notices and the changes made outside
// the history are noted, and one update brings the canvas and the caption up to date; the layer panel
// and the frame strip observe the document themselves, the other views follow the window's Changed
// signal.
#include "document/AnimePlay.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/PaletteWindow.h"
#include "editor/shell/ToolDriver.h"
#include "services/Settings.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace vell {

void TFormEdit::NoteChange(TViewChange what) {
    if (what == 0 || FDestroying) return;
    FPending |= what;
    if (FFlushQueued) return;
    FFlushQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (FFlushQueued) FlushChanges();
    });
}

void TFormEdit::FlushChanges() {
    FFlushQueued = false;
    TViewChange what = std::exchange(FPending, 0);
    // A colour edit and the building of stale composites wait while a document is being filled or
    // changed in bulk; BusyChanged sends them on.
    const TViewChange held = FMain != nullptr && FMain->Busy() ? what & (vcColors | vcStale) : 0;
    what &= ~held;
    if (what != 0 && !FDestroying) {
        ApplyChange(what);
        emit Changed(this, what);
    }
    if (held != 0) FPending |= held;
}

void TFormEdit::SetFrameIndex(int32_t index) {
    if (FDocument->Count() > 0) index = std::clamp(index, 0, FDocument->Count() - 1);
    if (index == FFrameIndex && index == FDocument->CurrentFrame) return;
    FFrameIndex = index;
    // The frame shown is the one chosen (as a click on its cell makes it).
    FSelectedFrames = {index};
    FDocument->Announce({TDocumentChangeKind::CurrentFrame, index});
}

void TFormEdit::SetSelectedFrames(std::vector<int32_t> frames) {
    frames.push_back(FFrameIndex);
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    frames.erase(std::remove_if(frames.begin(), frames.end(),
                                [this](int32_t i) { return i < 0 || i >= FDocument->Count(); }),
                 frames.end());
    if (frames == FSelectedFrames) return;
    FSelectedFrames = std::move(frames);
    FDocument->Announce({TDocumentChangeKind::SelectedFrames, FFrameIndex});
}

void TFormEdit::KeepSelectedFrames() {
    const int32_t count = FDocument->Count();
    std::vector<int32_t> kept;
    for (int32_t i : FSelectedFrames)
        if (i < count) kept.push_back(i);
    const int32_t shown = std::clamp(FFrameIndex, 0, std::max(count - 1, 0));
    if (std::find(kept.begin(), kept.end(), shown) == kept.end()) kept = {shown};
    FSelectedFrames = std::move(kept);
}

void TFormEdit::SetLayerIndex(int32_t index) {
    if (index == FLayerIndex) return;
    FLayerIndex = index;
    FDocument->Announce({TDocumentChangeKind::CurrentLayer, FFrameIndex});
}

void TFormEdit::DocumentChange(const TDocumentChange& change) {
    if (FDestroying) return;
    // Whatever changed the document (a step recorded before or after its change, a step merged into the
    // last one), the check runs after it.
    if (change.Kind != TDocumentChangeKind::View) QueueAutoSave();
    // While a document is filled or changed in bulk the views wait for the end (the fill binds them).
    const bool busy = FMain != nullptr && FMain->Busy();
    switch (change.Kind) {
    case TDocumentChangeKind::History:
        HistoryChanged(*change.Notice);
        break;
    case TDocumentChangeKind::Stale:
        // Built again and shown with the next update, however many changes come before it (after the
        // end of a bulk change).
        NoteChange(vcStale);
        break;
    case TDocumentChangeKind::Pixels:
        if (!busy) CompositeRebuilt(change);
        break;
    case TDocumentChangeKind::Layers:
    case TDocumentChangeKind::SelectedFrames:
        // The panels follow these themselves.
        break;
    case TDocumentChangeKind::Frames:
        KeepSelectedFrames();
        // A frame that went stale before it joined the document was not heard of: looked for.
        if (!busy) NoteChange(vcFrames | vcStale);
        break;
    case TDocumentChangeKind::CurrentFrame:
        if (busy) break;
        FDocument->SetCurrentFrame(FFrameIndex);
        // The canvas at once (a command that follows reads it); the other views with the next update.
        ShowCurrentFrame();
        NoteChange(vcCurrentFrame);
        break;
    case TDocumentChangeKind::CurrentLayer:
        if (!busy) NoteChange(vcCurrentLayer);
        break;
    case TDocumentChangeKind::Selection:
        if (!busy) NoteChange(vcSelection);
        break;
    case TDocumentChangeKind::Palette:
        if (!busy) NotePalette(change.Frame);
        break;
    case TDocumentChangeKind::View:
        NoteChange(vcView);
        break;
    }
}

void TFormEdit::CompositeRebuilt(const TDocumentChange& change) {
    const bool drawing = FTools->Drag().State == TToolHost::dsDrawing;
    if (TFastLayerList* stack = CurrentLayers(); stack != nullptr && change.Frame == FFrameIndex) {
        const TRect area = change.Region.IsEmpty() ? TRect{0, 0, stack->GetWidth(), stack->GetHeight()} : change.Region;
        if (drawing) {
            // A stroke shows piece by piece as it goes.
            FView->RedrawRect(area, true);
        } else {
            FRebuiltArea = FRebuiltArea.IsEmpty() ? area : UnionRects(FRebuiltArea, area);
            if (!FApplying) NoteChange(vcRebuilt);
        }
    }
    // The thumbnails follow the same announcement in the panels' own observer.
}

void TFormEdit::BuildStaleComposites() {
    // The shown frame first: its rows and the canvas wait for the others.
    if (TFastLayerList* stack = CurrentLayers()) stack->Update();
    for (int32_t i = 0; i < FDocument->Count(); ++i)
        if (TFrame* frame = FDocument->GetFrameRaw(i); frame != nullptr && frame->Layers->Changed) frame->Layers->Update();
}

void TFormEdit::HistoryChanged(const THistoryNotice& notice) {
    switch (notice.Event) {
    case THistoryEvent::Added:
        // A tool's own stroke draws its canvas as it goes.
        NoteChange(notice.Flags | vcHistory |
                   (FTools->Drag().State == TToolHost::dsNone ? vcCanvas | vcThumbnails : 0));
        break;
    case THistoryEvent::Removed:
        NoteChange(vcHistory);
        break;
    case THistoryEvent::Undone:
    case THistoryEvent::Redone:
        // A step may have added or removed layers: the current one stays among them.
        if (CurrentLayers() != nullptr)
            FLayerIndex = std::clamp(FLayerIndex, 0, std::max(RealLayerCount(*CurrentLayers()) - 1, 0));
        NoteChange(notice.Flags | vcHistory | vcCanvas);
        break;
    }
    if (FMain != nullptr) FMain->UpdateActions();
}

void TFormEdit::QueueAutoSave(int delayMs) {
    if (FAutoSaveQueued || FDestroying || AppSettings.AutoSaveUntil <= 0) return;
    FAutoSaveQueued = true;
    QTimer::singleShot(delayMs, this, [this] {
        FAutoSaveQueued = false;
        if (FDestroying) return;
        // Held back while a document is filled or saved (their wait windows let events run): again a
        // moment later.
        constexpr int RetryMs = 250;
        if (FFile->AutoSave(false)) QueueAutoSave(RetryMs);
    });
}

void TFormEdit::ShowCurrentFrame() {
    if (ShowsPanels() && !FDocument->SyncPal)
        if (TPaletteWindow* palette = FMain->PaletteWindow()) palette->RefreshPaletteBox(false, this);
    FView->Relayout();
}

void TFormEdit::ApplyChange(TViewChange what) {
    TFrameList& doc = *FDocument;
    if (doc.Count() == 0) return;
    // What the composites built during the update announce is shown at its end.
    struct TApplying {
        bool& Flag;
        ~TApplying() { Flag = false; }
    } applying{FApplying};
    FApplying = true;
    // The composites first: the panels bound below paint the cells at once, from them.
    if (what & (urAllComposites | urSizeChanged | urDocumentView)) {
        formedit::TBusyScope busy(FMain);
        doc.RefreshAll();
    }
    if (ShowsPanels() &&
        (what & (urFrameLayerLists | urDocumentView | urSelectCurrentFrame | urLayerList | urLayerButtons))) {
        // The panels are bound again to the document as it is now: the frame a step chose, the previous
        // row current (the top one when fewer remain).
        const int32_t current = doc.CurrentFrame;
        SavePanelState();
        if (what & urSelectCurrentFrame) FFrameIndex = current;
        FFrameIndex = std::clamp(FFrameIndex, 0, doc.Count() - 1);
        const int32_t rows = RealLayerCount(*doc.GetFrameRaw(FFrameIndex)->Layers);
        FLayerIndex = std::clamp(FLayerIndex, 0, std::max(rows - 1, 0));
        KeepSelectedFrames();
        if (what & urDocumentView) FMain->CacheWindow(this);
        BindPanels();
    }
    if (what & vcStale) BuildStaleComposites();
    if (what & vcColors) RefreshColors(what);
    if (what & vcOnion) doc.MarkOnionStale();
    if (what & urSizeChanged) {
        FView->Relayout();
        if (AppSettings.Fit && FMain != nullptr) FMain->ExecuteAction(TActionId::actWinFit);
    } else if (what & ~(vcHistory | vcCurrentFrame | vcCurrentLayer | vcFrames | vcStale | vcRebuilt)) {
        FView->RedrawImage();
    } else if (!FRebuiltArea.IsEmpty()) {
        // Only what was built again.
        FView->RedrawRect(FRebuiltArea, true);
    }
    FRebuiltArea = {};
    if ((what & urRestartPreview) && FMain != nullptr && FMain->AnimePlay() != nullptr)
        FMain->AnimePlay()->SetRestart(true);
    // A pending line or curve is stamped again over what the change rebuilt under it.
    if (FTools->RubberBandShown() && (what & ~vcHistory)) FTools->UpdatePolylineFeedback();
    // The caption shows the size and depth, which a step may have changed.
    if (what & (vcHistory | urSizeChanged)) FFile->SetFileName(FFile->FileName());
}

} // namespace vell
