// The browser window's two views and what the user does in them: the grid's geometry, keys, mouse and
// name hint, the detail list's rows, sorting, selection summary and renaming, the status panels, and
// the File commands on the current file.
#include "browser/BrowseMessages.h"
#include "browser/BrowseText.h"
#include "browser/DesktopCalls.h"
#include "browser/DesktopFileManager.h"
#include "browser/FileRename.h"
#include "browser/FormBrowse.h"
#include "browser/FormFileProp.h"
#include "browser/FormPreview.h"
#include "browser/NameHint.h"
#include "browser/ReportList.h"
#include "browser/SearchBar.h"
#include "widgets/StatusPanel.h"
#include "browser/ThumbListModel.h"
#include "platform/PathBytes.h"
#include "platform/StrFormat.h"
#include "services/MessageSeam.h"
#include "services/SysUtils.h"
#include "widgets/WinPlace.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vell {

namespace {

// Shown only: the name's bytes stay in the thumbnail's path.
QString FileNameOf(const std::string& path) {
    return PathText(std::filesystem::path(path).filename().string());
}

// The error_code overload does not throw: a path that cannot be examined counts as missing, and so
// does a symbolic link whose target is gone.
bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

// ---- the paint box ------------------------------------------------------------------------------------

TThumbGrid::TThumbGrid(TFormBrowse* owner) : QWidget(owner), FOwner(owner) {
    setObjectName(QStringLiteral("PaintBox"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear the background before a paint, so PaintGrid has to cover the whole
    // rectangle it is given or old pixels stay visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends moves only while a button is down, and the name hint needs the
    // moves with no button held.
    setMouseTracking(true);
}

void TThumbGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    FOwner->PaintGrid(painter, event->rect());
}

void TThumbGrid::mousePressEvent(QMouseEvent* event) {
    setFocus();
    FOwner->GridPress(event->position().toPoint(), event->button());
}

// With a button held the move may be a drag, so the hint is left alone.
void TThumbGrid::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton) FOwner->UpdateNameHint(event->position().toPoint());
}

void TThumbGrid::mouseReleaseEvent(QMouseEvent*) {
    FOwner->GridRelease();
}

// The file becomes current before the request is posted, so status and actions already match it
// when the preview opens. A double-click beside the cells has index -1 and does nothing.
void TThumbGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const int32_t index = FOwner->CellAt(event->position().toPoint());
    if (TThumbnail* thumb = FOwner->ThumbList().Item(index)) {
        FOwner->SetCurrentThumbnail(thumb);
        FOwner->PostOpenPreview(thumb);
    }
}

void TThumbGrid::wheelEvent(QWheelEvent* event) {
    // A notch is 120 units and turning the wheel up is positive, so the sign is flipped below: a
    // delta of 240 gives 2 steps and scrolls two rows towards the top.
    const int32_t steps = event->angleDelta().y() / 120;
    if (steps != 0) FOwner->ScrollBy(-steps);
    event->accept();
}

// A new size changes how many columns and rows fit, so the scroll range has to be worked out
// again.
void TThumbGrid::resizeEvent(QResizeEvent*) {
    FOwner->UpdateGeometry();
}

void TThumbGrid::keyPressEvent(QKeyEvent* event) {
    // Shift alone still reaches GridKey. A key that is not handled goes to the base class, which
    // ignores it so that the parent widget gets its turn.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier) ||
        !FOwner->GridKey(event->key()))
        QWidget::keyPressEvent(event);
}

void TThumbGrid::leaveEvent(QEvent*) {
    // This point lies outside the cells, so CellAt answers -1 and the hint is hidden.
    FOwner->UpdateNameHint(QPoint(-1, -1));
}

// ---- building the views -------------------------------------------------------------------------------

void TFormBrowse::BuildViews(QWidget* panelMain) {
    auto* main = new QVBoxLayout(panelMain);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    FSearchBar = new TSearchBar(panelMain);
    // A search is a rescan with the bar's words and dates, keeping the current file when still found.
    FSearchBar->OnSearch = [this] { Rescan(); };
    main->addWidget(FSearchBar);
    FViewStack = new QStackedWidget(panelMain);
    main->addWidget(FViewStack, 1);

    FPanelView = new QWidget(FViewStack);
    FPanelView->setObjectName(QStringLiteral("PanelView"));
    auto* view = new QHBoxLayout(FPanelView);
    view->setContentsMargins(0, 0, 0, 0);
    view->setSpacing(0);
    FGrid = new TThumbGrid(this);
    // The constructor takes the window both as parent and as owner. Only the parent changes here;
    // FOwner still points at the window.
    FGrid->setParent(FPanelView);
    view->addWidget(FGrid, 1);
    FScrollBar = new QScrollBar(Qt::Vertical, FPanelView);
    FScrollBar->setObjectName(QStringLiteral("ScrollBar"));
    // Clicking the scroll bar must not take the keyboard from the grid.
    FScrollBar->setFocusPolicy(Qt::NoFocus);
    view->addWidget(FScrollBar);
    connect(FScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        // Scrolling by wheel, key or bar ends up here, which keeps TopRow equal to the bar's
        // value. The hint goes because its cell has moved away from under it.
        FThumbList->TopRow = value;
        FHint->HideHint();
        FGrid->update();
    });
    FViewStack->addWidget(FPanelView);

    FListModel = new TThumbListModel(this);
    FListModel->OnNeedDetails = [this](const std::vector<TThumbnail*>& thumbs) { FLoader->PutFront(thumbs); };
    // The model calls this while the list's editor commits, hence the deferred message (true).
    FListModel->OnRename = [this](TThumbnail* thumb, const QString& name) {
        return RenameThumbnail(thumb, name, true);
    };
    FListView = new QTreeView(FViewStack);
    FListView->setObjectName(QStringLiteral("ListView"));
    SetReportStyle(FListView);
    // Editing starts with the edit key alone; a double-click is taken by the preview.
    FListView->setEditTriggers(QAbstractItemView::EditKeyPressed);
    FListView->setIconSize(QSize(24, 24));
    FListView->setModel(FListModel);
    FListDelegate = new TDetailDelegate(FListView);
    FListDelegate->OnRowDrawn = [this](TThumbnail* thumb) {
        // What is on screen loads first, top row first.
        if (!FRebuilding && NeedsLoad(*thumb, LoadParams())) FLoader->Put(thumb, FListQueuePosition++);
    };
    FListView->setItemDelegate(FListDelegate);
    // One width per model column, in the model's column order; ApplyListTexts may widen them
    // afterwards.
    const int widths[TThumbListModel::ColumnCount] = {220, 60, 220, 90, 140, 60, 60, 60, 50};
    for (int32_t column = 0; column < TThumbListModel::ColumnCount; ++column)
        FListView->setColumnWidth(column, widths[column]);
    // No sort at start: the rows keep the list's order until a header is clicked.
    FListView->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the indicator's column, so the indicator has to be cleared
    // to -1 before this line.
    FListView->setSortingEnabled(true);
    FListView->header()->setSectionsMovable(false);
    // Both objects are watched because keys arrive at the view itself, while paints, mouse presses
    // and the wheel arrive at its viewport.
    FListView->installEventFilter(this);
    FListView->viewport()->installEventFilter(this);
    connect(FListView, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& index) { PostOpenPreview(FListModel->Thumbnail(index.row())); });
    // setModel gives the view a new selection model, so these two connections must come after it;
    // setting another model later would lose them.
    connect(FListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFormBrowse::ListSelectionChanged);
    connect(FListView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TFormBrowse::ListCurrentChanged);
    FViewStack->addWidget(FListView);
}

void TFormBrowse::ApplyListTexts() {
    // The texts are listed in the model's column order. New headers may be wider than the old
    // ones, so the columns are fitted right after.
    FListModel->SetHeaderTexts({Text("Common", "Name"), Text("Browser", "Extension"),
                                Text("Common", "Folder"), Text("Common", "Size"), Text("Browser", "Modified"),
                                Text("Common", "Frames"), Text("Common", "Width"), Text("Common", "Height"),
                                QStringLiteral("bpp")});
    FitColumnsToHeaders();
}

void TFormBrowse::FitColumnsToHeaders() {
    // The designed and the stored widths were made for one language's headers: none is cut in another.
    QHeaderView* header = FListView->header();
    // Columns are widened, never narrowed: a width of 220 stays when the header needs 80, and a
    // width of 50 grows to 80.
    for (int32_t column = 0; column < TThumbListModel::ColumnCount; ++column)
        if (const int need = header->sectionSizeHint(column); FListView->columnWidth(column) < need)
            FListView->setColumnWidth(column, need);
    // Nor is a time cut off: the column takes the widest date of the locale's short form (two-digit
    // day, month and hour), with the room a cell keeps beside its text.
    const QString widest =
        QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
    // The focus margin plus one pixel on both sides of the text: a style margin of 2 gives 2 * (2
    // + 1) = 6, to which the next line adds 8 more.
    const int margin = 2 * (FListView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FListView) + 1);
    const int dateWidth = FListView->fontMetrics().horizontalAdvance(widest) + margin + 8;
    if (FListView->columnWidth(TThumbListModel::colModified) < dateWidth)
        FListView->setColumnWidth(TThumbListModel::colModified, dateWidth);
}

// ---- the grid ----------------------------------------------------------------------------------------

int32_t TFormBrowse::Columns() const {
    // A cell is Size + 4 wide: with Size 120, a grid of 500 pixels holds 500 / 124 = 4 columns.
    // The floor of 1 keeps a very narrow grid from causing divisions by zero in the callers.
    return std::max(1, FGrid->width() / (BrowseOptions.Size + 4));
}

// Position relative to the scrolled grid: with 4 columns and TopRow 1, index 9 sits in column 1
// and row 2 - 1 = 1. An index of -1 gives a rectangle outside the grid, left of it or, with one
// column, above it, so updating it repaints nothing.
QRect TFormBrowse::CellRect(int32_t index) const {
    const int32_t columns = Columns();
    const int32_t w = BrowseOptions.Size + 4;
    const int32_t h = BrowseOptions.CellHeight();
    return QRect((index % columns) * w, (index / columns - FThumbList->TopRow) * h, w, h);
}

int32_t TFormBrowse::CellAt(const QPoint& point) const {
    const int32_t w = BrowseOptions.Size + 4;
    const int32_t h = BrowseOptions.CellHeight();
    // Tested before dividing, because integer division rounds towards zero and a point just left
    // of or above the grid would otherwise land in the first column or row.
    if (point.x() < 0 || point.y() < 0) return -1;
    const int32_t column = point.x() / w;
    // The strip right of the last whole column belongs to no cell; without this test it would
    // answer with a file of the next row.
    if (column >= Columns()) return -1;
    const int32_t index = (point.y() / h + FThumbList->TopRow) * Columns() + column;
    return index < FThumbList->Count() ? index : -1;
}

void TFormBrowse::UpdateGeometry() {
    const int32_t columns = Columns();
    const int32_t h = BrowseOptions.CellHeight();
    // Rounded up so that a part-filled last row counts: 10 files in 4 columns make (10 + 3) / 4 =
    // 3 rows. With 2 rows visible the scroll range is then 0 to 1.
    const int32_t rows = (FThumbList->Count() + columns - 1) / columns;
    const int32_t visible = std::max(1, FGrid->height() / h);
    FThumbList->Columns = columns;
    FThumbList->Rows = visible;
    FScrollBar->setRange(0, std::max(0, rows - visible));
    FScrollBar->setPageStep(visible);
    // Read back after setRange, which may have pulled the value into a smaller range.
    FThumbList->TopRow = FScrollBar->value();
}

void TFormBrowse::ScrollBy(int32_t rows) {
    // The bar limits the value to its range, so callers may ask for more rows than are left.
    FScrollBar->setValue(FScrollBar->value() + rows);
}

// Scrolls no further than needed to show the whole row. With cells 120 high in a grid of 300, 2
// rows fit; from top row 0, row 2 would end at 360, so the bar moves to 2 - 2 + 1 = 1.
void TFormBrowse::ScrollToCell(int32_t index) {
    if (index < 0) return;
    const int32_t h = BrowseOptions.CellHeight();
    const int32_t row = index / Columns();
    const int32_t visible = std::max(1, FGrid->height() / h);
    if (row < FScrollBar->value())
        FScrollBar->setValue(row);
    else if ((row - FScrollBar->value() + 1) * h > FGrid->height())
        FScrollBar->setValue(row - visible + 1);
}

void TFormBrowse::SetCurrentThumbnail(TThumbnail* thumb) {
    // Choosing the current file again changes nothing, not even the status; ThumbnailLoaded
    // therefore calls UpdateStatus itself.
    if (thumb == FCurrent) return;
    if (FCurrent) {
        {
            // Selected is changed under the thumbnail's own lock, which is given back before the
            // repaint is requested. The old thumbnail is still used here, so it must not have been
            // freed while FCurrent points at it.
            std::lock_guard<std::mutex> guard(FCurrent->Lock);
            FCurrent->Selected = false;
        }
        FGrid->update(CellRect(FThumbList->IndexOf(FCurrent)));
    }
    FCurrent = thumb;
    if (FCurrent) {
        {
            std::lock_guard<std::mutex> guard(FCurrent->Lock);
            FCurrent->Selected = true;
        }
        const int32_t index = FThumbList->IndexOf(FCurrent);
        FGrid->update(CellRect(index));
        // In detail mode the grid is not the view in use, and the list does its own scrolling.
        if (!BrowseOptions.Detail) ScrollToCell(index);
    }
    UpdateStatus();
    UpdateActions();
}

// Returns true when the key is used up, false to let it travel on. Moving keys compute a new index
// and meet at the end of the function; the others act at once and return. With no files, no key is
// handled.
bool TFormBrowse::GridKey(int key) {
    const int32_t count = FThumbList->Count();
    if (count == 0) return false;
    const int32_t columns = Columns();
    const int32_t visible = std::max(1, FGrid->height() / BrowseOptions.CellHeight());
    // A page is one row less than fits, so a row of the old page stays in sight: 5 visible rows of
    // 4 columns move by 16 files.
    const int32_t page = columns * std::max(1, visible - 1);
    const int32_t index = FCurrent ? FThumbList->IndexOf(FCurrent) : -1;
    int32_t next = index;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!FCurrent) return false;
        PostOpenPreview(FCurrent);
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_F2:
        if (!FCurrent) return false;
        RenameCurrent();
        return true;
    case Qt::Key_PageUp:
        next = std::max(0, index - page);
        break;
    case Qt::Key_PageDown:
        next = std::min(count - 1, index + page);
        break;
    case Qt::Key_Left:
        next = index - 1;
        break;
    case Qt::Key_Right:
        next = index + 1;
        break;
    case Qt::Key_Up:
        next = index - columns;
        break;
    case Qt::Key_Down:
        next = index + columns;
        break;
    default:
        return false;
    }
    // Nothing current yet: the keys that move start at the first file.
    if (index < 0) next = 0;
    // Arrow keys are not limited beforehand: Up from index 2 with 4 columns gives -2, for which
    // Item is relied on to return null, so the current file stays. The key still counts as handled
    // and does not reach the parent.
    if (TThumbnail* thumb = FThumbList->Item(next)) SetCurrentThumbnail(thumb);
    return true;
}

void TFormBrowse::GridPress(const QPoint& point, Qt::MouseButton button) {
    FHint->HideHint();
    TThumbnail* thumb = FThumbList->Item(CellAt(point));
    // A press beside the files, or with another button, leaves the current file as it was.
    if (!thumb || (button != Qt::LeftButton && button != Qt::RightButton)) return;
    // A right press selects too, so that commands apply to the file under the pointer.
    SetCurrentThumbnail(thumb);
    if (button == Qt::LeftButton) {
        // While this point is set UpdateNameHint does nothing; GridRelease sets it back to (-1,
        // -1).
        FGridDragStart = point;
        // An open preview follows a single click but leaves the keyboard with the grid.
        if (PreviewShowing()) PostOpenPreview(thumb, false);
    }
}

void TFormBrowse::GridRelease() {
    FGridDragStart = QPoint(-1, -1);
}

// Shows the full name of the file under the pointer when its cell is too narrow for it, and hides
// the hint otherwise.
void TFormBrowse::UpdateNameHint(const QPoint& point) {
    if (FGridDragStart != QPoint(-1, -1)) return;
    const int32_t index = CellAt(point);
    TThumbnail* thumb = FThumbList->Item(index);
    if (!thumb) {
        FHint->HideHint();
        FHintThumb = nullptr;
        return;
    }
    // Moves within the same cell end here, so the hint is not placed again for each of them.
    if (thumb == FHintThumb && FHint->Showing()) return;
    FHintThumb = thumb;
    const QString name = FileNameOf(thumb->Path);
    const QFontMetrics metrics(FGrid->font());
    const int32_t size = BrowseOptions.Size;
    const QRect cell = CellRect(index);
    const QPoint at = FGrid->mapToGlobal(QPoint(cell.left() - 2, cell.top() + size));
    // Where the name's text is expected on the screen: 4 pixels in from the hint's corner and one
    // text line high. It serves only to test whether that spot lies within the panel, as the cell
    // may be partly scrolled out.
    const QRect shown(at + QPoint(4, 4), QSize(size, metrics.height()));
    const QRect panel(FPanelView->mapToGlobal(QPoint(0, 0)), FPanelView->size());
    if (metrics.horizontalAdvance(name) > size && shown.intersects(panel) &&
        QGuiApplication::applicationState() == Qt::ApplicationActive)
        FHint->ShowHint(name, at, FGrid->font());
    else
        FHint->HideHint();
}

// ---- the detail list ---------------------------------------------------------------------------------

TThumbnail* TFormBrowse::ListThumbnail() const {
    // Without a current row the index is invalid and its row is -1; callers have to expect null.
    return FListModel->Thumbnail(FListView->currentIndex().row());
}

void TFormBrowse::SelectListRow(TThumbnail* thumb) {
    const int32_t row = FListModel->RowOf(thumb);
    if (row < 0) return;
    const QModelIndex index = FListModel->index(row, 0);
    // Selects the whole row and drops any other selection. The change of current row calls
    // ListCurrentChanged, which makes this file the window's current one.
    FListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
    FListView->scrollTo(index);
}

// Refills the list and selects the file whose path is keep, or the first row when keep is empty or
// no longer found. While FRebuilding is set, drawn rows queue no loads; the earlier value is put
// back so that an outer rebuild keeps its own mark.
void TFormBrowse::RebuildList(const std::string& keep) {
    const bool rebuilding = FRebuilding;
    FRebuilding = true;
    FListModel->Rebuild(*FThumbList);
    FListView->selectionModel()->clearSelection();
    TThumbnail* thumb = keep.empty() ? nullptr : FThumbList->Find(keep);
    if (!thumb && FListModel->rowCount() > 0) thumb = FListModel->Thumbnail(0);
    // Cleared directly, without touching the old thumbnail. SelectListRow then sets the current
    // file anew, and SetCurrentThumbnail cannot return early because the pointer happens to be
    // equal.
    FCurrent = nullptr;
    if (thumb) SelectListRow(thumb);
    FRebuilding = rebuilding;
    ListSelectionChanged();
}

void TFormBrowse::ListCurrentChanged() {
    // The File commands act on the row the user picked.
    SetCurrentThumbnail(ListThumbnail());
}

void TFormBrowse::ListSelectionChanged() {
    // In grid mode panel 0 holds the current file's name, which this summary must not overwrite.
    if (!BrowseOptions.Detail) return;
    const QModelIndexList rows = FListView->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        FStatus[0]->clear();
        return;
    }
    int64_t total = 0;
    for (const QModelIndex& row : rows) {
        TThumbnail* thumb = FListModel->Thumbnail(row.row());
        if (!thumb) continue;
        // Selected rows may not have been loaded yet, so the file is asked for its size before it
        // is added. Two files of 1,000 and 3,527 bytes sum up to 4,527.
        StatThumbnail(*thumb);
        std::lock_guard<std::mutex> guard(thumb->Lock);
        total += thumb->FileSize;
    }
    FStatus[0]->setText(QString::fromStdString(
        FillText(Text("Browser", "SelectedFiles").toStdString(),
                 {FileCountText(rows.size()).toStdString(), ByteCountText(total).toStdString()})));
}

bool TFormBrowse::eventFilter(QObject* watched, QEvent* event) {
    // Events of other watched objects, and those ListEvent does not use up, go to the base class.
    // The null test covers events that come before the list is made.
    if (FListView && (watched == FListView || watched == FListView->viewport()) && ListEvent(event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

bool TFormBrowse::ListEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Paint:
        // The filter sees the paint before the rows are drawn, so the first drawn row that needs
        // loading gets position 0, the next one 1.
        FListQueuePosition = 0;
        return false;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // While a name is being edited the current index has a widget, and Enter is left for the
        // editor.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
            !FListView->indexWidget(FListView->currentIndex())) {
            if (TThumbnail* thumb = ListThumbnail()) PostOpenPreview(thumb);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && PreviewShowing())
            if (TThumbnail* thumb =
                    FListModel->Thumbnail(FListView->indexAt(mouse->position().toPoint()).row()))
                PostOpenPreview(thumb, false);
        // Not used up: the view still has to select the pressed row.
        return false;
    }
    case QEvent::Wheel: {
        // One row per notch.
        const int32_t steps = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
        // Less than a whole notch is left to the view's own scrolling.
        if (steps == 0) return false;
        QScrollBar* bar = FListView->verticalScrollBar();
        // The bar counts rows in one mode and pixels in the other: one notch down with rows 26
        // pixels high adds 1 or 26.
        bar->setValue(bar->value() -
                      steps * (FListView->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                                   ? 1
                                   : FListView->sizeHintForRow(0)));
        return true;
    }
    default:
        return false;
    }
}

// ---- status and commands -----------------------------------------------------------------------------

void TFormBrowse::UpdateStatus() {
    // The detail list's panel 0 sums its selection; the file's panels are the grid's.
    for (int i = BrowseOptions.Detail ? 1 : 0; i < 4; ++i)
        FStatus[i]->clear();
    // In detail mode panels 1 to 3 stay empty, and panel 0 was not cleared above.
    if (!FCurrent || BrowseOptions.Detail) return;
    std::lock_guard<std::mutex> guard(FCurrent->Lock);
    const TThumbnail& t = *FCurrent;
    FStatus[0]->setText(FileNameOf(t.Path));
    // The first case that fits wins: a file over the memory budget, then one that was tried and
    // gave no frames, then the dimensions, with the damage note added when something was lost. A
    // file not loaded yet fits none and leaves the panel empty.
    if (t.OverBudget > 0)
        FStatus[1]->setText(
            Text("Browser", "ThumbOverBudget").replace(QStringLiteral("%d"), QString::number(t.OverBudget)));
    else if (t.Frames.empty() && t.Tried && !t.Loss.empty())
        FStatus[1]->setText(Text("Browser", "ThumbUnreadable").replace(QStringLiteral("%s"),
                                                                       QString::fromStdString(t.Loss)));
    else if (t.Width >= 1 && t.Height >= 1)
        FStatus[1]->setText(QStringLiteral("%1 x %2 (%3bpp) %4:%5")
                                .arg(t.Width)
                                .arg(t.Height)
                                .arg(t.Bpp)
                                .arg(Text("Common", "NumberOfFrames"))
                                .arg(t.FrameCount) +
                            (t.Loss.empty() ? QString()
                                            : QStringLiteral("  ") +
                                                  Text("Browser", "ThumbDamaged")
                                                      .replace(QStringLiteral("%s"), QString::fromStdString(t.Loss))));
    // Whole kilobytes, rounded down: 4,527 bytes show as 4. Smaller files show their bytes, and a
    // size of 0 leaves the panel empty.
    if (t.FileSize >= 1024)
        FStatus[2]->setText(QString::fromStdString(
            FillText(Text("Browser", "KiloBytes").toStdString(), {FormatThousands(t.FileSize / 1024)})));
    else if (t.FileSize >= 1)
        FStatus[2]->setText(ByteCountText(t.FileSize));
    // Milliseconds since 1970; 0 stands for no known date.
    if (t.Date != 0)
        FStatus[3]->setText(QLocale().toString(QDateTime::fromMSecsSinceEpoch(t.Date), QLocale::ShortFormat));
}

void TFormBrowse::UpdateActions() {
    const bool has = FCurrent != nullptr;
    actFileOpen->setEnabled(has);
    actFileOpenVell->setEnabled(has);
    actFileProp->setEnabled(has);
}

// A deferred message holds its own copy of the text and is tied to the window: if the window is
// destroyed first, it is not shown.
void TFormBrowse::ShowMessage(const QString& text, bool defer) {
    if (!defer) {
        ShowMessageBox(text.toStdString(), MainCaption, miWarning);
        return;
    }
    // Not inside the list editor's commit: the box would take the focus from the editor as it closes.
    QTimer::singleShot(0, this, [text] { ShowMessageBox(text.toStdString(), MainCaption, miWarning); });
}

void TFormBrowse::OpenInEditor() {
    if (FCurrent) StartEditor(FCurrent->Path);
}

void TFormBrowse::OpenFile() {
    if (FCurrent) OpenWithDesktop(FCurrent->Path);
}

void TFormBrowse::ShowFileProperties() {
    if (!FCurrent) return;
    StatThumbnail(*FCurrent);
    TFilePropInfo info;
    {
        // Copied in one go under the lock, so the values belong together.
        std::lock_guard<std::mutex> guard(FCurrent->Lock);
        info.Path = PathText(FCurrent->Path);
        info.FileSize = FCurrent->FileSize;
        info.Date = FCurrent->Date;
        info.Width = FCurrent->Width;
        info.Height = FCurrent->Height;
        info.Bpp = FCurrent->Bpp;
        info.Frames = FCurrent->FrameCount;
    }
    const std::string path = FCurrent->Path;
    if (!FileStillThere(path)) return;
    // The callback carries info by value and no thumbnail, so it does not depend on the file
    // staying in the list.
    AskFileManager(TFileManagerRequest::ShowItemProperties, path, this, [this, info] {
        auto* form = new TFormFileProp(info, this);
        // The form frees itself when closed; as a child of the window it also goes when the window
        // does.
        form->setAttribute(Qt::WA_DeleteOnClose);
        PlaceWhollyOnScreen(form, this);
        form->show();
    });
}

void TFormBrowse::PostOpenPreview(TThumbnail* thumb, bool activate) {
    // Posted rather than called, so the preview opens after the mouse or key handler has returned.
    // Qt takes over the event and deletes it after delivery.
    if (thumb) QCoreApplication::postEvent(this, new TThumbnailEvent(WM_OPENPREVIEW, thumb, activate));
}

// Renames on disk first and then swaps the thumbnail in the list and the model; until the disk
// rename succeeds nothing in the window changes. Returns true only when the file has its new name.
bool TFormBrowse::RenameThumbnail(TThumbnail* thumb, const QString& newName, bool deferMessage) {
    if (!thumb || FThumbList->IndexOf(thumb) < 0) return false;
    const std::filesystem::path oldPath(thumb->Path);
    const QString oldName = FileNameOf(thumb->Path);
    switch (CheckNewFileName(newName, oldName)) {
    case TNameCheck::Unchanged:
    // Nothing to do, so the user gets no message.
    case TNameCheck::Empty:
        return false;
    case TNameCheck::Refused:
        ShowMessage(Text("Browser", "InvalidFileName") + QStringLiteral("\n/"), deferMessage);
        return false;
    case TNameCheck::Ok:
        break;
    }
    // Built from the old name's bytes as well as the typed text, since the shown name is a
    // conversion and need not carry the exact bytes.
    const std::string newPath =
        (oldPath.parent_path() / NewNameBytes(oldPath.filename().string(), newName)).string();
    const int error = RenameNoReplace(thumb->Path, newPath);
    // The rename itself reports a taken name; a separate test beforehand could be outdated by the
    // time of the rename.
    if (error == EEXIST) {
        ShowMessage(Text("Browser", "FileExists") + QStringLiteral("\n") + newName, deferMessage);
        return false;
    }
    if (error != 0) {
        ShowMessage(Text("Browser", "RenameFailed") + QStringLiteral("\n") +
                        QString::fromLocal8Bit(std::strerror(error)),
                    deferMessage);
        return false;
    }
    // These three are noted before Replace, while thumb and its old path can still be compared.
    const bool wasCurrent = thumb == FCurrent;
    const bool wasHinted = thumb == FHintThumb;
    const bool wasPreviewed = FPreview && FPreview->Path() == thumb->Path;
    // From here on fresh stands for the file; thumb serves the model merely to find the row to
    // exchange.
    TThumbnail* fresh = FThumbList->Replace(thumb, newPath);
    FListModel->Replace(thumb, fresh);
    if (wasHinted) FHint->HideHint();
    if (wasCurrent) {
        // Set directly, because SetCurrentThumbnail would lock and change the replaced thumbnail.
        FCurrent = fresh;
        UpdateStatus();
        UpdateActions();
    }
    if (!BrowseOptions.Detail) {
        // The list keeps path order: the renamed file may sit elsewhere now.
        FGrid->update();
        if (wasCurrent) ScrollToCell(FThumbList->IndexOf(fresh));
    }
    if (wasPreviewed) FollowPreview(newPath);
    return true;
}

void TFormBrowse::RenameCurrent() {
    if (!FCurrent || !FileExists(FCurrent->Path)) return;
    // Kept apart from FCurrent, which may point at another file once the dialog has closed.
    TThumbnail* thumb = FCurrent;
    QString name = FileNameOf(thumb->Path);
    // AskNewName edits name in place and answers false when the user gives up; when it is not set,
    // nothing is renamed.
    if (!AskNewName || !AskNewName(name)) return;
    // The dialog ran the event loop: the file may have left the list meanwhile.
    if (FThumbList->IndexOf(thumb) < 0) return;
    // No list editor is closing here, so a message may appear at once.
    RenameThumbnail(thumb, name, false);
}

void TFormBrowse::ThumbnailLoaded(TThumbnail* thumb) {
    const int32_t index = FThumbList->IndexOf(thumb);
    // The file may have left the list while it was loading; the pointer is then compared but not
    // followed.
    if (index < 0) return;
    if (BrowseOptions.Detail)
        FListModel->ThumbnailChanged(thumb);
    else
        FGrid->update(CellRect(index));
    if (thumb == FCurrent) UpdateStatus();
    // A preview that was waiting for this file opens now, with the keyboard choice remembered from
    // its request.
    if (thumb == FPendingPreview) OpenPreview(thumb, FPendingActivate);
}

} // namespace vell
