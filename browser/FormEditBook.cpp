/*
 * Runs a modal window in which tree row n and bookmark n of FBookmarks are the same entry, so a
 * row number serves directly as a bookmark index. Each command reads its rows from the tree
 * through SelectedRows, changes FBookmarks, and then brings the tree into line, either row by row
 * with FillRow or as a whole with BuildRows. UpdateActions derives the enabled state of the
 * actions from the selection, and has to be called by hand wherever the tree's signals were
 * blocked. Execute wraps the whole visit and carries the list in and out.
 */
#include "browser/FormEditBook.h"

#include "browser/BrowseText.h"
#include "browser/FormBook.h"
#include "browser/ReportList.h"
#include "platform/PathBytes.h"
#include "services/MessageSeam.h"
#include "widgets/WinPlace.h"

#include <QAction>
#include <QHeaderView>
#include <QMenuBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace vell {

TFormEditBook::TFormEditBook(const TBookmarkManager& bookmarks, QWidget* parent)
    : TFormLang(parent), FBookmarks(bookmarks) {
    setObjectName(QStringLiteral("FormEditBook"));
    setWindowTitle(Text("Browser", "ManageBookmarks"));
    auto* layout = new QVBoxLayout(this);
    FListView = new QTreeWidget(this);
    FListView->setObjectName(QStringLiteral("ListView"));
    SetReportStyle(FListView);
    FListView->setHeaderLabels(
        {Text("Common", "Caption"), Text("Common", "Folder"), Text("Browser", "Subfolder")});
    FListView->header()->setSectionsClickable(true);
    FListView->header()->setSortIndicatorShown(true);
    // Column -1 shows no arrow, which matches FSortColumn at -1: the list opens in its stored
    // order.
    FListView->header()->setSortIndicator(-1, Qt::AscendingOrder);
    FListView->setColumnWidth(0, 160);
    FListView->setColumnWidth(1, 300);
    connect(FListView->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
    connect(FListView, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (actEdit->isEnabled()) actEdit->trigger();
    });
    connect(FListView, &QTreeWidget::itemSelectionChanged, this, &TFormEditBook::UpdateActions);
    layout->addWidget(FListView);
    resize(600, 360);

    // The action is added to the window as well as to a menu, so its shortcut works wherever the
    // focus is in the window. An empty key, as for actClose, sets no shortcut.
    auto make = [this](const char* name, const QString& text, const QKeySequence& key, auto slot) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        if (!key.isEmpty()) action->setShortcut(key);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
        return action;
    };
    const QString dots = QStringLiteral("...");
    actAdd = make("actAdd", TextAccel("Common", "Add", 'A', true) + dots, QKeySequence(Qt::Key_Insert),
                  [this] { Add(); });
    actEdit = make("actEdit", TextAccel("Common", "Edit", 'E', true) + dots,
                   QKeySequence(Qt::ALT | Qt::Key_Return), [this] { Edit(); });
    actDel = make("actDel", TextAccel("Common", "Delete", 'D', true), QKeySequence(Qt::Key_Delete),
                  [this] { DeleteSelected(); });
    actMoveUp = make("actMoveUp", TextAccel("Common", "MoveUp", 'U', true),
                     QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { MoveSelected(-1); });
    actMoveDown = make("actMoveDown", TextAccel("Common", "MoveDown", 'O', true),
                       QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { MoveSelected(1); });
    actJump =
        make("actJump", TextAccel("Browser", "Jump", 'J', true), QKeySequence(Qt::CTRL | Qt::Key_J), [this] {
            const std::vector<int32_t> rows = SelectedRows();
            if (rows.size() != 1) return;
            // The row is also the bookmark's index in the list handed back, so it stays valid for
            // the caller after the window is gone.
            FJumpIndex = rows[0];
            accept();
        });
    // Close rejects, which only means that there is no jump: Execute hands the changed list back
    // all the same.
    actClose =
        make("actClose", TextAccel("Common", "Close", 'C', true), QKeySequence(), [this] { reject(); });

    auto* menus = new QMenuBar(this);
    QMenu* menuFile = menus->addMenu(TextAccel("Common", "File", 'F', true));
    menuFile->addAction(actJump);
    menuFile->addSeparator();
    menuFile->addAction(actClose);
    QMenu* menuEdit = menus->addMenu(TextAccel("Common", "Edit", 'E', true));
    menuEdit->addActions({actAdd, actEdit, actDel});
    menuEdit->addSeparator();
    menuEdit->addActions({actMoveUp, actMoveDown});
    layout->setMenuBar(menus);

    BuildRows();
    // BuildRows blocks the tree's signals, so the first state is set here; it must follow the make
    // calls, because UpdateActions uses the action pointers.
    UpdateActions();
}

void TFormEditBook::BuildRows() {
    // Clearing a selection would otherwise call UpdateActions while the rows are incomplete. A
    // caller has to refresh the actions afterwards.
    const QSignalBlocker blocker(FListView);
    FListView->clear();
    for (int32_t row = 0; row < FBookmarks.Count(); ++row) {
        new QTreeWidgetItem(FListView);
        FillRow(row);
    }
}

// Items hold copies of the texts, so this must run again after a bookmark changes or another one
// moves into the row. A row missing on either side is left alone.
void TFormEditBook::FillRow(int32_t row) {
    QTreeWidgetItem* item = FListView->topLevelItem(row);
    const TBookmark* bookmark = FBookmarks.Item(row);
    if (!item || !bookmark) return;
    item->setText(0, QString::fromStdString(bookmark->Caption));
    item->setText(1, PathText(bookmark->Folder));
    item->setText(2, BookmarkSubText(bookmark->Sub));
}

std::vector<int32_t> TFormEditBook::SelectedRows() const {
    std::vector<int32_t> rows;
    // Scanning by row gives ascending numbers whatever order the user clicked in; UpdateActions
    // takes front and back as the extremes, and DeleteSelected walks the result backwards.
    for (int32_t row = 0; row < FListView->topLevelItemCount(); ++row)
        if (FListView->topLevelItem(row)->isSelected()) rows.push_back(row);
    return rows;
}

void TFormEditBook::SelectRows(const std::vector<int32_t>& rows) {
    {
        // Blocked so that the actions are worked out once at the end, not for each row on the way.
        const QSignalBlocker blocker(FListView);
        FListView->clearSelection();
        for (int32_t row : rows)
            if (QTreeWidgetItem* item = FListView->topLevelItem(row)) item->setSelected(true);
        // NoUpdate moves the keyboard's current row without touching the selection; a plain
        // setCurrentItem could reduce several selected rows to one.
        if (!rows.empty())
            if (QTreeWidgetItem* item = FListView->topLevelItem(rows.front()))
                FListView->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    }
    FListView->viewport()->update();
    UpdateActions();
}

void TFormEditBook::UpdateActions() {
    const std::vector<int32_t> rows = SelectedRows();
    const int32_t last = FListView->topLevelItemCount() - 1;
    actEdit->setEnabled(rows.size() == 1);
    actJump->setEnabled(rows.size() == 1);
    actDel->setEnabled(!rows.empty());
    // The topmost selected row decides for all: with rows 0 and 3 selected, Move up is off
    // although row 3 has room above it.
    actMoveUp->setEnabled(!rows.empty() && rows.front() != 0);
    actMoveDown->setEnabled(!rows.empty() && rows.back() != last);
}

void TFormEditBook::Add() {
    TBookmark bookmark;
    if (!TFormBook::Execute(bookmark, this)) return;
    FBookmarks.Add() = bookmark;
    new QTreeWidgetItem(FListView);
    FillRow(FBookmarks.Count() - 1);
    SelectRows({FBookmarks.Count() - 1});
}

void TFormEditBook::Edit() {
    const std::vector<int32_t> rows = SelectedRows();
    if (rows.size() != 1) return;
    // The dialog edits a copy, so cancelling leaves the bookmark as it was.
    TBookmark bookmark = *FBookmarks.Item(rows[0]);
    if (!TFormBook::Execute(bookmark, this)) return;
    *FBookmarks.Item(rows[0]) = bookmark;
    FillRow(rows[0]);
}

void TFormEditBook::DeleteSelected() {
    const std::vector<int32_t> rows = SelectedRows();
    if (rows.empty()) return;
    if (ShowMessageBox(LangOr("Message", "DeleteSelected", "Delete the selected items?"), "VellBrowser",
                       miQuestion, mbOKCancel) != mrOk)
        return;
    // Bottom up, because a removal shifts the rows below it: with rows 1 and 3, deleting 1 first
    // would turn 3 into 2. The taken item belongs to this code, hence the delete.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        FBookmarks.Delete(*row);
        delete FListView->takeTopLevelItem(*row);
    }
    UpdateActions();
}

void TFormEditBook::MoveSelected(int32_t step) {
    const int32_t count = FBookmarks.Count();
    // Flags by row, which travel with the bookmarks below; char, because std::swap cannot exchange
    // the proxy elements of a bool vector.
    std::vector<char> selected(count, 0);
    for (int32_t row : SelectedRows())
        selected[row] = 1;
    // A selected row already at the edge stops the whole move, which also keeps row + step inside
    // the list.
    if (step < 0 ? (count == 0 || selected.front()) : (count == 0 || selected.back())) return;
    // Walk against the move, so a block of selected rows moves as one; each exchange moves the bookmarks
    // the two rows show, so rows and list stay in the same order.
    for (int32_t i = 0; i < count - 1; ++i) {
        // With four rows, up visits 1, 2, 3 and down visits 2, 1, 0. Moving rows 1 and 2 up
        // exchanges 1 with 0, then 2 with 1: the block lands on 0 and 1, and the old row 0 on 2.
        const int32_t row = step < 0 ? i + 1 : count - 2 - i;
        if (!selected[row]) continue;
        FBookmarks.Exchange(row, row + step);
        std::swap(selected[row], selected[row + step]);
        FillRow(row);
        FillRow(row + step);
    }
    std::vector<int32_t> rows;
    for (int32_t row = 0; row < count; ++row)
        if (selected[row]) rows.push_back(row);
    // The rows are in the user's order now, no longer in a column's.
    FSortColumn = -1;
    FListView->header()->setSortIndicator(-1, Qt::AscendingOrder);
    // The items stayed in place and only their texts changed, so the tree still has the old rows
    // selected until now.
    SelectRows(rows);
    if (!rows.empty())
        FListView->scrollToItem(FListView->topLevelItem(step < 0 ? rows.front() : rows.back()));
}

void TFormEditBook::SortBy(int32_t column) {
    if (column < 0 || column > 2) return;
    // A new column starts ascending, and each further click on it flips the direction.
    FSortDescending = column == FSortColumn ? !FSortDescending : false;
    FSortColumn = column;
    // Row numbers change in the sort, so the selection is remembered by bookmark address; this
    // relies on Reorder keeping those addresses valid.
    std::vector<const TBookmark*> selected;
    for (int32_t row : SelectedRows())
        selected.push_back(FBookmarks.Item(row));
    // Indices are sorted, not bookmarks: captions C, A, B give the order 1, 2, 0.
    std::vector<int32_t> order(FBookmarks.Count());
    std::iota(order.begin(), order.end(), 0);
    const auto less = [this, column](int32_t a, int32_t b) {
        const TBookmark& x = *FBookmarks.Item(a);
        const TBookmark& y = *FBookmarks.Item(b);
        if (column == 2) return x.Sub < y.Sub;
        const std::string& s = column == 0 ? x.Caption : x.Folder;
        const std::string& t = column == 0 ? y.Caption : y.Folder;
        return PathText(s).compare(PathText(t), Qt::CaseInsensitive) < 0;
    };
    // Descending swaps the arguments instead of negating the result, so equal entries still
    // compare as neither less. Being stable, the sort keeps them in their previous order: by
    // caption, then by folder, leaves captions sorted within each folder.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return FSortDescending ? less(b, a) : less(a, b); });
    FBookmarks.Reorder(order);
    BuildRows();
    std::vector<int32_t> rows;
    for (const TBookmark* bookmark : selected)
        rows.push_back(FBookmarks.IndexOf(bookmark));
    // Ascending again, so that SelectRows makes the topmost one current.
    std::sort(rows.begin(), rows.end());
    SelectRows(rows);
    FListView->header()->setSortIndicator(column, FSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

int32_t TFormEditBook::Execute(TBookmarkManager& bookmarks, QWidget* parent) {
    TFormEditBook form(bookmarks, parent);
    PlaceWhollyOnScreen(&form, parent);
    const bool jump = form.exec() == QDialog::Accepted;
    // Copied back after Close too; until this line the caller's list is unchanged.
    bookmarks = form.Bookmarks();
    return jump ? form.JumpIndex() : -1;
}

} // namespace vell
