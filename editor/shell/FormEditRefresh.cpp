// The document window's one refresh path: the document's history notices and the changes made outside
// the history are noted, and one update brings the canvas, the layer rows, the frame strip and the
// caption up to date; the panels that are not the window's own follow its Changed signal.
#include "document/AnimePlay.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/shell/DocumentFile.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/PaletteWindow.h"
#include "services/Settings.h"
#include "widgets/FrameStrip.h"
#include "widgets/LayerPanel.h"
#include "widgets/PanelBinding.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace vell {

namespace {

int32_t ActiveCellOf(TFormMain* main) {
    TQrFrameListBox* strip = main != nullptr ? main->FrameListBox() : nullptr;
    return strip != nullptr ? strip->IndexOfButton(strip->GetActive()) : -1;
}

} // namespace

// Names, marks and thumbnails of the layer rows, and the thumbnails of the frame cells.
void formedit::RefreshPanelRows(TFormMain& main) {
    if (TQrLayerListBox* box = main.LayerListBox())
        for (int32_t i = 0; i < box->GetCount(); ++i) {
            TQrLayerBtn& row = *box->GetButton(i);
            if (row.Layer == nullptr) continue;
            row.SetCaption(QString::fromStdString(row.Layer->Name));
            row.SetLayerVisible(row.Layer->Visible);
            row.SetLock(row.Layer->Lock);
            row.SetAlpha(LayerAlphaMark(*row.Layer));
            DrawLayerThumbnail(row);
        }
    if (TQrFrameListBox* strip = main.FrameListBox()) strip->RepaintCells();
}

void TFormEdit::NoteChange(TViewChange what) {
    if (what == 0 || FDestroying) return;
    // The strip's active cell as the first change that may move it found it (composites built again
    // move nothing).
    constexpr TViewChange builds = vcStale | vcRebuilt;
    if ((FPending & ~builds) == 0 && (what & ~builds) != 0) FPendingCell = ActiveCellOf(FMain);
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
    const int32_t cellBefore = std::exchange(FPendingCell, -1);
    // A colour edit and the building of stale composites wait while a document is being filled or
    // changed in bulk; BusyChanged sends them on.
    const TViewChange held = FMain != nullptr && FMain->Busy() ? what & (vcColors | vcStale) : 0;
    what &= ~held;
    if (what != 0 && !FDestroying) {
        ApplyChange(what, cellBefore);
        emit Changed(this, what);
    }
    if (held != 0) {
        if (FPending == 0) FPendingCell = ActiveCellOf(FMain);
        FPending |= held;
    }
}

void TFormEdit::SetFrameIndex(int32_t index) {
    if (FDocument->Count() > 0) index = std::clamp(index, 0, FDocument->Count() - 1);
    if (index == FFrameIndex && index == FDocument->CurrentFrame) return;
    FFrameIndex = index;
    FDocument->Announce({TDocumentChangeKind::CurrentFrame, index});
}

void TFormEdit::SetLayerIndex(int32_t index) {
    if (index == FLayerIndex) return;
    FLayerIndex = index;
    FDocument->Announce({TDocumentChangeKind::CurrentLayer, FFrameIndex});
}

void TFormEdit::DocumentChange(const TDocumentChange& change) {
    if (FDestroying) return;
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
    case TDocumentChangeKind::Frames:
        // A frame that went stale before it joined the document was not heard of: looked for.
        if (!busy) NoteChange(vcFrames | vcStale);
        break;
    case TDocumentChangeKind::CurrentFrame:
        if (busy) break;
        FDocument->SetCurrentFrame(FFrameIndex);
        // The window's own panels and canvas at once (a command that follows reads them); the other
        // views with the next update.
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
        if (!busy) NoteChange(urPaletteView | urAllComposites);
        break;
    case TDocumentChangeKind::View:
        NoteChange(vcView);
        break;
    }
}

void TFormEdit::CompositeRebuilt(const TDocumentChange& change) {
    const bool drawing = FDrag->State == dsDrawing;
    if (TFastLayerList* stack = CurrentLayers(); stack != nullptr && change.Frame == FFrameIndex) {
        const TRect area = change.Region.IsEmpty() ? TRect{0, 0, stack->GetWidth(), stack->GetHeight()} : change.Region;
        if (drawing) {
            // A stroke shows piece by piece as it goes.
            RedrawRect(area, true);
        } else {
            FRebuiltArea = FRebuiltArea.IsEmpty() ? area : UnionRects(FRebuiltArea, area);
            if (!FApplying) NoteChange(vcRebuilt);
        }
    }
    // The thumbnails: after a stroke, and once at the end of an update that builds several frames; not
    // while the strip still holds cells of frames added or deleted (the rebinding to come draws them).
    if (drawing || FApplying) {
        FRowsWait = true;
    } else if (ShowsPanels() &&
               (FMain->FrameListBox() == nullptr || FMain->FrameListBox()->GetCount() == FDocument->Count())) {
        FRowsWait = false;
        formedit::RefreshPanelRows(*FMain);
    }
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
        NoteChange(notice.Flags | vcHistory | (FDrag->State == dsNone ? vcCanvas | vcThumbnails : 0));
        break;
    case THistoryEvent::Removed:
        NoteChange(vcHistory);
        break;
    case THistoryEvent::Undone:
    case THistoryEvent::Redone:
        // A step may have added, removed or changed layers: the rows must never outlive theirs.
        if (ShowsPanels())
            if (TQrLayerListBox* box = FMain->LayerListBox(); box != nullptr && CurrentLayers() != nullptr) {
                FLayerIndex = std::clamp(FLayerIndex, 0, std::max(RealLayerCount(*CurrentLayers()) - 1, 0));
                FillLayerRows(*box, CurrentLayers(), FLayerIndex);
            }
        NoteChange(notice.Flags | vcHistory | vcCanvas);
        break;
    }
    if (FMain != nullptr) FMain->UpdateActions();
    if (notice.Event == THistoryEvent::Added) FFile->AutoSave(false);
}

void TFormEdit::ShowCurrentFrame() {
    if (ShowsPanels()) {
        // The strip's active cell, when the change did not come from it; its handlers find the window
        // already on that frame. A strip not yet bound to the frames as they are now (frames added or
        // deleted, the rebinding to come) is left alone.
        if (TQrFrameListBox* strip = FMain->FrameListBox(); strip != nullptr && strip->GetCount() == FDocument->Count())
            if (TQrFrameBtn* cell = strip->GetButton(FFrameIndex); cell != nullptr && cell != strip->GetActive()) {
                strip->ClearSelection();
                strip->SetActive(cell);
            }
        if (TQrLayerListBox* box = FMain->LayerListBox()) FillLayerRows(*box, CurrentLayers(), FLayerIndex);
        if (!FDocument->SyncPal)
            if (TPaletteWindow* palette = FMain->PaletteWindow()) palette->RefreshPaletteBox(false, this);
    }
    LayoutCanvas(-1, -1);
    RedrawImage();
}

void TFormEdit::ApplyChange(TViewChange what, int32_t cellBefore) {
    TFrameList& doc = *FDocument;
    if (doc.Count() == 0) return;
    // What the composites built during the update announce is shown at its end.
    struct TApplying {
        bool& Flag;
        ~TApplying() { Flag = false; }
    } applying{FApplying};
    FApplying = true;
    const bool showsPanels = ShowsPanels();
    bool rebound = false;
    if (showsPanels &&
        (what & (urFrameLayerLists | urDocumentView | urSelectCurrentFrame | urLayerList | urLayerButtons))) {
        // The panels are filled again from the document as it is now: each cell bound to the frame at its
        // index, the rows of the shown frame with the previous row active (the top one when fewer remain).
        const int32_t current = doc.CurrentFrame;
        SavePanelState();
        if (what & urSelectCurrentFrame) FFrameIndex = current;
        FFrameIndex = std::clamp(FFrameIndex, 0, doc.Count() - 1);
        const int32_t rows = RealLayerCount(*doc.GetFrameRaw(FFrameIndex)->Layers);
        FLayerIndex = std::clamp(FLayerIndex, 0, std::max(rows - 1, 0));
        if (what & urDocumentView) FMain->CacheWindow(this);
        BindPanels();
        rebound = true;
    }
    if (showsPanels && !rebound && (what & vcCurrentLayer))
        if (TQrLayerListBox* box = FMain->LayerListBox())
            if (TQrLayerBtn* row = box->GetButton(FLayerIndex); row != nullptr && row != box->GetActive())
                box->SetActive(row);
    if (what & (urAllComposites | urSizeChanged | urDocumentView)) {
        formedit::TBusyScope busy(FMain);
        doc.RefreshAll();
    }
    if (what & vcStale) BuildStaleComposites();
    if (what & vcColors) RefreshColors();
    if (what & vcOnion) doc.MarkOnionStale();
    if (what & urSizeChanged) {
        Relayout();
        if (AppSettings.Fit && FMain != nullptr) FMain->ExecuteAction(TActionId::actWinFit);
    } else if (what & ~(vcHistory | vcCurrentFrame | vcCurrentLayer | vcFrames | vcStale | vcRebuilt)) {
        RedrawImage();
    } else if (!FRebuiltArea.IsEmpty()) {
        // Only what was built again.
        RedrawRect(FRebuiltArea, true);
    }
    FRebuiltArea = {};
    if ((what & urRestartPreview) && FMain != nullptr && FMain->AnimePlay() != nullptr)
        FMain->AnimePlay()->SetRestart(true);
    if (showsPanels) {
        if (TQrFrameListBox* strip = FMain->FrameListBox(); strip != nullptr && !rebound) {
            if (what & urFrameCaptions)
                for (int32_t i = 0; i < strip->GetCount(); ++i)
                    if (TQrFrameBtn* cell = strip->GetButton(i); cell != nullptr && cell->Frame != nullptr)
                        cell->SetCaption(QString::fromStdString(cell->Frame->GetDisplayName()));
            strip->update();
        }
        if (!rebound && (FRowsWait || (what & (vcThumbnails | urAllComposites | urPaletteView))) &&
            FDrag->State != dsDrawing) {
            FRowsWait = false;
            formedit::RefreshPanelRows(*FMain);
        }
        // Composites built again leave the panels' binding alone.
        if (!rebound && (what & ~(vcStale | vcRebuilt)) && ActiveCellOf(FMain) != cellBefore) BindPanels();
    }
    // A pending line or curve is stamped again over what the change rebuilt under it.
    if (RubberBandShown() && (what & ~vcHistory)) UpdatePolylineFeedback();
    // The caption shows the size and depth, which a step may have changed.
    if (what & (vcHistory | urSizeChanged)) FFile->SetFileName(FFile->FileName());
}

} // namespace vell
