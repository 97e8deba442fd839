/*
 * Keeps the layer rows and the frame cells in step with one window's document and sends the user's
 * picks back to that window. Bind subscribes to the document and fills both lists; Release ends
 * the subscription and empties them; in between, DocumentChange answers each announcement with a
 * refill, a refresh or a repaint. A pick goes the long way round: the panel's handler sets an
 * index on the window, and what the document then announces updates the panels. While the main
 * window is busy, changed frames, layers or pixels only raise two pending flags, which BusyEnded
 * settles.
 */
#include "editor/docks/DocumentPanels.h"

#include "document/CustomLayer.h"
#include "document/DocumentChange.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/docks/FrameStrip.h"
#include "editor/docks/LayerPanel.h"
#include "editor/docks/PanelBinding.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/ViewChange.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMdiArea>
#include <QScrollBar>

#include <algorithm>
#include <utility>
#include <vector>

namespace vell {

namespace {

// The real (not temporary) layers of stack, bottom up, as the rows show them.
std::vector<TCustomLayer*> RealLayers(const TFastLayerList* stack) {
    // An index in the result is a row index, not a stack index: a stack of A, a temporary layer
    // and B gives A, B, so row 1 is B. Without a stack the result is empty.
    std::vector<TCustomLayer*> layers;
    for (int32_t i = 0; stack != nullptr && i < stack->Count(); ++i)
        if (TCustomLayer* layer = stack->GetLayer(i); layer != nullptr && !layer->Temporary)
            layers.push_back(layer);
    return layers;
}

// A layer row or a frame cell dragged onto the empty background of the document area opens as a new
// image: copied, or moved with Shift while the panel holds more than one item.
void BindDocumentAreaDrop(TFormMain& main, TQrLayerListBox* rows, TQrFrameListBox* cells) {
    QWidget* background = main.MdiArea()->viewport();
    // The panel a drag source belongs to, nullptr for any other source.
    auto panelOf = [rows, cells](QObject* source) -> QWidget* {
        // The source may lie some levels below its panel, so the parents are climbed until one of
        // the two lists turns up.
        for (QObject* o = source; o != nullptr; o = o->parent()) {
            if (o == rows) return rows;
            if (o == cells) return cells;
        }
        return nullptr;
    };
    // Read from the live keyboard on each call, so Shift at the moment of the drop decides,
    // whatever the cursor showed before. With a single layer or frame Shift is ignored and the
    // drop copies; with two it moves.
    auto isMove = [rows, cells](QWidget* panel) {
        const int32_t items = panel == rows ? rows->GetCount() : cells->GetCount();
        return (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) && items > 1;
    };
    TControlDrag::Instance().SetTarget(
        background,
        [&main, background, panelOf, isMove](QWidget*, QObject* source, int32_t x, int32_t y, TDragState,
                                             bool& accept) {
            QWidget* panel = panelOf(source);
            // Only the background itself: a document window lying there takes nothing.
            accept = panel != nullptr && main.Cur().Frames != nullptr && background->childAt(x, y) == nullptr;
            if (accept)
                TControlDrag::Instance().SetDragCursor(isMove(panel) ? QCursor(Qt::DragMoveCursor)
                                                                     : ScreenCursor(crCopy));
        },
        [&main, rows, panelOf, isMove](QWidget*, QObject* source, int32_t, int32_t) {
            QWidget* panel = panelOf(source);
            if (panel == nullptr) return;
            const intptr_t move = isMove(panel) ? 1 : 0;
            // The message carries only the move flag, so the dragged layer has to be made current
            // before it is posted.
            if (auto* row = qobject_cast<TQrLayerBtn*>(source)) {
                // The dragged row's layer is the one that opens: the window's current layer.
                if (TDocumentWindow* window = main.ActiveImageWindow())
                    window->SetLayerIndex(rows->IndexOfButton(row));
                // Posted, not called: the drop handler returns before the image is opened, while
                // the dragged row may still be in use. Qt's event queue takes over the message.
                QCoreApplication::postEvent(&main, new TShellMessage(WM_LAYERTONEWIMAGE, move));
            } else {
                QCoreApplication::postEvent(&main, new TShellMessage(WM_FRAMETONEWIMAGE, move));
            }
        });
}

} // namespace

// The panels must already be with the main window, since their handlers are set only here. Without
// both of them the signal connections stay, and the other methods test for a missing panel
// themselves.
TDocumentPanels::TDocumentPanels(TFormMain& main) : QObject(&main), FMain(main) {
    setObjectName(QStringLiteral("DocumentPanels"));
    connect(&main, &TFormMain::PanelsBound, this, &TDocumentPanels::Bind);
    connect(&main, &TFormMain::PanelsReleased, this, &TDocumentPanels::Release);
    connect(&main, &TFormMain::DocumentChanged, this, &TDocumentPanels::WindowChanged);
    connect(&main, &TFormMain::BusyChanged, this, [this](bool busy) {
        if (!busy) BusyEnded();
    });
    TQrFrameListBox* cells = Strip();
    TQrLayerListBox* rows = Rows();
    if (cells == nullptr || rows == nullptr) return;
    // What the user picks goes to the window; its announcements bring the panels along.
    cells->OnActiveChanged = [this, cells](QWidget*) {
        const int32_t i = cells->IndexOfButton(cells->GetActive());
        if (FWindow != nullptr && i >= 0) FWindow->SetFrameIndex(i);
        FMain.UpdateActions();
    };
    cells->OnSelectionChanged = [this, cells](QWidget*) {
        if (FWindow == nullptr) return;
        // Collected in ascending order, which the binary search in ShowActiveCell depends on;
        // cells 0, 2 and 3 selected give 0, 2, 3.
        std::vector<int32_t> chosen;
        for (int32_t i = 0; i < cells->GetCount(); ++i)
            if (cells->GetButton(i)->GetSelected()) chosen.push_back(i);
        FWindow->SetSelectedFrames(std::move(chosen));
        FMain.UpdateActions();
    };
    // Reads FDocument at the time of drawing, so this one handler serves whichever document is
    // bound.
    cells->OnDraw = [this](QWidget*, TQrFrameBtn* cell, const QRect& rect) {
        if (cell != nullptr) DrawFrameThumbnail(*cell, rect, FDocument);
    };
    rows->OnActiveChanged = [this](QWidget*, int32_t, int32_t now) {
        if (FWindow != nullptr && now >= 0) FWindow->SetLayerIndex(now);
        FMain.UpdateActions();
    };
    BindDocumentAreaDrop(main, rows, cells);
}

// The subscription's callback holds this object, so it must end first. FDocument is a plain
// pointer and is used only while the window is still there.
TDocumentPanels::~TDocumentPanels() {
    if (FWindow != nullptr && FDocument != nullptr) FDocument->Unsubscribe(FObserverId);
}

// Found by the object name set in the constructor; the two strings have to stay the same.
TDocumentPanels* TDocumentPanels::Of(const TFormMain& main) {
    return main.findChild<TDocumentPanels*>(QStringLiteral("DocumentPanels"), Qt::FindDirectChildrenOnly);
}

TDocumentWindow* TDocumentPanels::Window() const {
    return FWindow;
}

TQrFrameListBox* TDocumentPanels::Strip() const {
    return FMain.FrameListBox();
}

TQrLayerListBox* TDocumentPanels::Rows() const {
    return FMain.LayerListBox();
}

// A different window replaces the old one, nullptr only releases, and the bound window given again
// is filled afresh on the subscription it already has.
void TDocumentPanels::Bind(TDocumentWindow* window) {
    if (window != FWindow) {
        // Comes first, while the fields still describe the old window: its scroll position and its
        // subscription are reached through them.
        Release(FWindow);
        if (window == nullptr) return;
        FWindow = window;
        FDocument = window->Document();
        FObserverId = FDocument->Subscribe(
            [this](TFrameList&, const TDocumentChange& change) { DocumentChange(change); });
        // The filling reads FWindow and FDocument, so both are set by now. The stored scroll
        // position follows the rows, because a scroll bar limits a value to its current range.
        FillCells();
        FillRows();
        if (auto it = FRowScroll.find(window); it != FRowScroll.end() && Rows() != nullptr)
            Rows()->verticalScrollBar()->setValue(it->second);
    } else if (window != nullptr) {
        // Taken afresh (filled anew, or after steps): the same rows keep their scroll position.
        const int32_t scroll = Rows() != nullptr ? Rows()->verticalScrollBar()->value() : 0;
        FillCells();
        FillRows();
        if (Rows() != nullptr) Rows()->verticalScrollBar()->setValue(scroll);
    }
    FRebindPending = false;
    FThumbnailsPending = false;
}

void TDocumentPanels::Release(TDocumentWindow* window) {
    // A release that names a window other than the bound one changes nothing, so a late one cannot
    // empty the panels of its successor.
    if (window == nullptr || window != FWindow) return;
    // A window that is going keeps no scroll position here.
    if (FRowScroll.count(window) == 0)
        connect(window->Widget(), &QObject::destroyed, this, [this, window] { FRowScroll.erase(window); });
    // Taken before the rows are emptied below, which would lose it. The map is keyed by address,
    // so an entry must go with its window or a later window at the same address would inherit the
    // position.
    if (Rows() != nullptr) FRowScroll[window] = Rows()->verticalScrollBar()->value();
    FDocument->Unsubscribe(FObserverId);
    // Cleared before the lists are emptied: a pick handler that runs meanwhile finds no window and
    // sends it nothing.
    FWindow = nullptr;
    FDocument = nullptr;
    FObserverId = 0;
    FRebindPending = false;
    FThumbnailsPending = false;
    if (Strip() != nullptr) FillFrameCells(*Strip(), nullptr);
    if (Rows() != nullptr) FillLayerRows(*Rows(), nullptr, -1);
}

// Gives -1 without a window or frames, otherwise an index that exists: with 3 frames, a window
// index of 5 becomes 2.
int32_t TDocumentPanels::ShownFrame() const {
    if (FWindow == nullptr || FDocument->Count() == 0) return -1;
    return std::clamp(FWindow->FrameIndex(), 0, FDocument->Count() - 1);
}

void TDocumentPanels::FillCells() {
    TQrFrameListBox* strip = Strip();
    if (strip == nullptr || FWindow == nullptr) return;
    FillFrameCells(*strip, FDocument);
    // Filling makes the document's current frame active; this then sets the active cell and the
    // selection by the window.
    ShowActiveCell();
}

void TDocumentPanels::FillRows() {
    TQrLayerListBox* box = Rows();
    if (box == nullptr || FWindow == nullptr) return;
    TFrame* frame = FDocument->GetFrameRaw(ShownFrame());
    FillLayerRows(*box, frame != nullptr ? frame->Layers.get() : nullptr, FWindow->LayerIndex());
}

void TDocumentPanels::ShowActiveCell() {
    TQrFrameListBox* strip = Strip();
    // Cell and frame indexes agree only while the counts do; otherwise the marks wait for the next
    // filling.
    if (strip == nullptr || FWindow == nullptr || strip->GetCount() != FDocument->Count()) return;
    // The earlier value is put back at the end, not false, so a caller that had already set the
    // flag keeps it.
    const bool updating = std::exchange(strip->Updating, true);
    strip->SetActive(strip->GetButton(ShownFrame()));
    const std::vector<int32_t>& chosen = FWindow->SelectedFrames();
    for (int32_t i = 0; i < strip->GetCount(); ++i) {
        TQrFrameBtn* cell = strip->GetButton(i);
        // The active cell counts as selected even when the window's list leaves it out: frame 2
        // active with 0 and 1 chosen selects all three.
        const bool selected = cell == strip->GetActive() || std::binary_search(chosen.begin(), chosen.end(), i);
        if (cell->GetSelected() != selected) cell->SetSelected(selected);
    }
    strip->Updating = updating;
    strip->update();
}

void TDocumentPanels::ShowActiveRow() {
    TQrLayerListBox* box = Rows();
    if (box == nullptr || FWindow == nullptr) return;
    // The inner max keeps the upper bound at 0 for an empty box, as std::clamp needs bounds in
    // order. With 4 rows, layer index 6 gives row 3.
    TQrLayerBtn* row = box->GetButton(std::clamp(FWindow->LayerIndex(), 0, std::max(box->GetCount() - 1, 0)));
    if (row == nullptr || row == box->GetActive()) return;
    // Shown, not chosen: the handlers of a choice stay out of it.
    auto change = std::exchange(box->OnActiveChange, nullptr);
    // Left in place, the constructor's handler would set the layer index on the window again for a
    // change that came from there. Both handlers return right after SetActive.
    auto changed = std::exchange(box->OnActiveChanged, nullptr);
    box->SetActive(row);
    box->OnActiveChange = std::move(change);
    box->OnActiveChanged = std::move(changed);
}

// Compares pointers by position without reading the layers behind the rows, so it can be asked
// when those may be gone. Two swapped layers count as a mismatch although the number is the same.
bool TDocumentPanels::RowsMatchLayers() const {
    TQrLayerListBox* box = Rows();
    TFrame* frame = FDocument != nullptr ? FDocument->GetFrameRaw(ShownFrame()) : nullptr;
    const std::vector<TCustomLayer*> layers = RealLayers(frame != nullptr ? frame->Layers.get() : nullptr);
    if (box == nullptr || box->GetCount() != static_cast<int32_t>(layers.size())) return false;
    for (int32_t i = 0; i < box->GetCount(); ++i)
        if (box->GetButton(i)->Layer != layers[static_cast<size_t>(i)]) return false;
    return true;
}

void TDocumentPanels::RefreshRows() {
    TQrLayerListBox* box = Rows();
    if (box == nullptr || FWindow == nullptr) return;
    // Rows whose layers went or moved are made again (never drawn from a layer that is gone).
    if (!RowsMatchLayers()) {
        const int32_t scroll = box->verticalScrollBar()->value();
        FillRows();
        box->verticalScrollBar()->setValue(scroll);
        return;
    }
    // Each row's layer is now known to be in the shown frame and may be read. Updating in place
    // keeps the row objects and the active row.
    for (int32_t i = 0; i < box->GetCount(); ++i) {
        TQrLayerBtn& row = *box->GetButton(i);
        row.SetCaption(QString::fromStdString(row.Layer->Name));
        row.SetLayerVisible(row.Layer->Visible);
        row.SetLock(row.Layer->Lock);
        row.SetAlpha(LayerAlphaMark(*row.Layer));
        DrawLayerThumbnail(row);
    }
}

void TDocumentPanels::RecaptionCells() {
    TQrFrameListBox* strip = Strip();
    if (strip == nullptr) return;
    for (int32_t i = 0; i < strip->GetCount(); ++i)
        if (TQrFrameBtn* cell = strip->GetButton(i); cell != nullptr && cell->Frame != nullptr)
            cell->SetCaption(QString::fromStdString(cell->Frame->GetDisplayName()));
    strip->update();
}

void TDocumentPanels::DocumentChange(const TDocumentChange& change) {
    if (FWindow == nullptr) return;
    const bool busy = FMain.Busy();
    switch (change.Kind) {
    case TDocumentChangeKind::Frames:
        // The cells and rows point at frames and layers: never left on ones that may be gone. While the
        // main window fills or changes the document in bulk they wait empty for its end.
        if (busy) {
            if (Strip() != nullptr && Strip()->GetCount() > 0) FillFrameCells(*Strip(), nullptr);
            if (Rows() != nullptr && Rows()->GetCount() > 0) FillLayerRows(*Rows(), nullptr, -1);
            FRebindPending = true;
        } else {
            // The cells are always made again, the rows only if the shown frame's layers differ,
            // so a frame added elsewhere leaves them as they are.
            FillCells();
            RefreshRows();
        }
        break;
    case TDocumentChangeKind::Layers:
        // A negative frame stands for no particular one and always refreshes. With frame 2 shown,
        // a change in frame 4 is passed over.
        if (change.Frame != ShownFrame() && change.Frame >= 0) break;
        if (busy) {
            if (Rows() != nullptr && Rows()->GetCount() > 0) FillLayerRows(*Rows(), nullptr, -1);
            FRebindPending = true;
        } else {
            RefreshRows();
        }
        break;
    case TDocumentChangeKind::Pixels:
    case TDocumentChangeKind::Palette:
        if (busy) {
            // Changed pixels leave the rows and cells pointing at the same objects, so only new
            // pictures are owed, not a rebind.
            FThumbnailsPending = true;
            break;
        }
        // A stroke shows in the thumbnails as it goes.
        if (change.Frame < 0 || change.Frame == ShownFrame()) RefreshRows();
        if (Strip() != nullptr && Strip()->GetCount() == FDocument->Count()) {
            // One cell is repainted where the change names a frame that has one, otherwise all of
            // them.
            if (TQrFrameBtn* cell = Strip()->GetButton(change.Frame))
                Strip()->Panel()->update(cell->GetRect());
            else
                Strip()->RepaintCells();
        }
        break;
    case TDocumentChangeKind::CurrentFrame:
        if (busy) {
            FRebindPending = true;
            break;
        }
        ShowActiveCell();
        // Another frame brings other layers, so the rows are filled anew without keeping the
        // scroll position.
        FillRows();
        break;
    case TDocumentChangeKind::CurrentLayer:
        if (!busy) ShowActiveRow();
        break;
    case TDocumentChangeKind::SelectedFrames:
        if (!busy) ShowActiveCell();
        break;
    case TDocumentChangeKind::History:
        // A step that renamed frames: their captions (the other changes are announced on their own).
        if (change.Notice != nullptr && (change.Notice->Flags & urFrameCaptions) && !busy) RecaptionCells();
        break;
    case TDocumentChangeKind::Selection:
    case TDocumentChangeKind::View:
    // A stale composite is built again and announced as Pixels; the thumbnails follow that.
    case TDocumentChangeKind::Stale:
        break;
    }
}

void TDocumentPanels::WindowChanged(TDocumentWindow* window, uint32_t what) {
    // The second test matters when both are nullptr, which the first lets through.
    if (window != FWindow || FWindow == nullptr) return;
    // What the shell was told outside the document's own announcements.
    if (what & urFrameCaptions) RecaptionCells();
    if (what & (vcThumbnails | urAllComposites | urPaletteView | vcColors)) {
        RefreshRows();
        if (Strip() != nullptr) Strip()->RepaintCells();
    }
}

void TDocumentPanels::BusyEnded() {
    if (FWindow == nullptr) return;
    // A rebind redraws the thumbnails too, so it covers both flags; Bind gets the window it
    // already has and does not subscribe again.
    if (FRebindPending) {
        Bind(FWindow);
    } else if (FThumbnailsPending) {
        RefreshRows();
        if (Strip() != nullptr) Strip()->Panel()->update();
    }
    FRebindPending = false;
    FThumbnailsPending = false;
}

} // namespace vell
