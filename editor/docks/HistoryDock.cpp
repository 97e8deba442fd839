/*
 * Lists the undo steps of the shown document and jumps to the state of a clicked row. Row 0 stands
 * for the start and row n for the state after n steps, so a row number equals the document's
 * HistoryCursor. The rows are rebuilt when a window is activated or reports a history change. A
 * click finds its step in the document again, and HistoryJump then undoes or redoes one step at a
 * time until the cursor arrives.
 */
#include "editor/docks/HistoryDock.h"

#include "document/CustomUndo.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/ViewChange.h"
#include "services/Lang.h"
#include "widgets/VellApplication.h"

#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QVBoxLayout>

#include <exception>

namespace vell {

namespace {

constexpr int RowHeight = 16;
// Steps in effect, and those undone (or the current state when another row is selected).
const QColor DoneText(0, 0, 0);
const QColor UndoneText(0xA0, 0xA0, 0xF0);

// The step may have been freed since the rows were filled, so the pointer serves only for a lookup
// with IndexOfUndo and must not be dereferenced.
TCustomUndo* RowEntry(const QListWidgetItem* item) {
    return reinterpret_cast<TCustomUndo*>(item->data(Qt::UserRole).value<quintptr>());
}

} // namespace

THistoryDock::THistoryDock(TFormMain& main, QWidget* parent) : QWidget(parent), FMain(main) {
    setObjectName(QStringLiteral("HistoryDock"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FList = new QListWidget(this);
    FList->setObjectName(QStringLiteral("ListHist"));
    FList->setFocusPolicy(Qt::NoFocus);
    FList->setUniformItemSizes(true);
    QPalette colours = FList->palette();
    colours.setColor(QPalette::Highlight, QColor(0x31, 0x6A, 0xC5));
    colours.setColor(QPalette::HighlightedText, Qt::white);
    FList->setPalette(colours);
    layout->addWidget(FList);
    connect(FList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ListHistClick(FList->row(item)); });
    connect(main.MdiArea(), &QMdiArea::subWindowActivated, this, [this] { Refill(); });
    connect(&main, &TFormMain::DocumentChanged, this, [this](TDocumentWindow* window, uint32_t what) {
        if (what & vcHistory) HistoryChanged(window);
    });
}

THistoryDock* THistoryDock::Of(const TFormMain& main) {
    return main.findChild<THistoryDock*>(QStringLiteral("HistoryDock"));
}

void THistoryDock::HistoryChanged(TDocumentWindow* window) {
    if (window->ShowsPanels()) Refill();
}

// The window whose history shows: the active one, or the one the panels still show while a dialog has
// the focus.
TDocumentWindow* THistoryDock::ShownWindow() const {
    TDocumentWindow* active = FMain.ActiveImageWindow();
    return active != nullptr ? active : FMain.BoundWindow();
}

void THistoryDock::Refill() {
    // The list owns its items and deletes them here, so no item pointer may be used after a
    // refill. Without a document the list stays empty.
    FList->clear();
    TDocumentWindow* window = ShownWindow();
    if (window == nullptr || window->Document() == nullptr) return;
    const TFrameList& doc = *window->Document();
    auto add = [this](const std::string& text, TCustomUndo* entry) {
        auto* item = new QListWidgetItem(QString::fromStdString(text), FList);
        item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
        item->setSizeHint(QSize(0, RowHeight));
    };
    add("(" + LangString("Common", "StartEdit") + ")", nullptr);
    for (int32_t i = 0; i < doc.UndoCount(); ++i)
        add(doc.GetUndo(i)->GetCaption(), doc.GetUndo(i));
    SelectCursorRow();
}

// With cursor 2 and three steps, rows 0 and 1 are black, row 2 is highlighted and row 3 is pale.
void THistoryDock::SelectCursorRow() {
    TDocumentWindow* window = ShownWindow();
    if (window == nullptr) return;
    const int32_t cursor = window->Document()->HistoryCursor;
    for (int32_t row = 0; row < FList->count(); ++row)
        FList->item(row)->setForeground(row < cursor ? DoneText : UndoneText);
    FList->setCurrentRow(cursor);
    if (QListWidgetItem* item = FList->item(cursor)) FList->scrollToItem(item);
}

void THistoryDock::ListHistClick(int32_t row) {
    // Takes the active window only, so a click does nothing while just the bound window's history
    // is shown.
    TDocumentWindow* window = FMain.ActiveImageWindow();
    QListWidgetItem* item = FList->item(row);
    if (window == nullptr || window->CurrentLayers() == nullptr || item == nullptr) return;
    TFrameList& doc = *window->Document();
    int32_t target = 0;
    if (row > 0) {
        const int32_t index = doc.IndexOfUndo(RowEntry(item));
        // The step left the history since the rows were filled: not a jump to the start.
        if (index < 0) {
            Refill();
            return;
        }
        // Step 0 has taken effect once the cursor is 1, hence the added one.
        target = index + 1;
    }
    // No jump is made during an active selection or an unfinished polyline. The click has already
    // moved the highlight, so it is put back on the cursor's row.
    if (window->CurrentLayers()->SelectionActive || window->Tools().Polyline().GetCount() > 0 ||
        target == doc.HistoryCursor) {
        SelectCursorRow();
        return;
    }
    // The row that was current stays current where the steps leave it.
    const int32_t layerRow = window->LayerIndex();
    // An error is held back until the layer row, the list and the focus are restored, and shown
    // last.
    std::exception_ptr failure;
    try {
        HistoryJump(FMain, *window, target);
    } catch (...) {
        failure = std::current_exception();
    }
    // The layers are fetched again because the steps may have replaced them, and the row is set
    // only if it still exists.
    if (TFastLayerList* stack = window->CurrentLayers(); stack != nullptr && stack->GetRealLayer(layerRow) != nullptr)
        window->SetLayerIndex(layerRow);
    Refill();
    window->View().ScrollBox()->setFocus();
    if (failure) {
        try {
            // Thrown again so that ShowCurrentException finds an exception in flight.
            std::rethrow_exception(failure);
        } catch (...) {
            ShowCurrentException();
        }
    }
}

// Clamps the target to the history, so 0 means the start and UndoCount the newest state. From
// cursor 5 to target 2 it undoes three times.
void HistoryJump(TFormMain& main, TDocumentWindow& window, int32_t target) {
    TFrameList& doc = *window.Document();
    target = std::clamp(target, 0, doc.UndoCount());
    window.Tools().FinishStroke();
    std::exception_ptr failure;
    {
        // The document tells the window what every step changed; the views follow once, below.
        formedit::TBusyScope busy(&main);
        try {
            while (doc.HistoryCursor != target) {
                const int32_t before = doc.HistoryCursor;
                UndoRefreshFlags step = 0;
                if (before > target)
                    doc.Undo(step);
                else
                    doc.Redo(step);
                // A step that leaves the cursor in place would otherwise repeat forever.
                if (doc.HistoryCursor == before) break;
            }
        } catch (...) {
            // Kept so that the actions, the current frame and the pending view changes are brought
            // up to date even when a step fails halfway; the caller gets the error afterwards.
            failure = std::current_exception();
        }
        main.ActionListUpdate();
        doc.SetCurrentFrame(doc.CurrentFrame);
    }
    window.FlushChanges();
    if (failure) std::rethrow_exception(failure);
}

} // namespace vell
