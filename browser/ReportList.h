#pragma once
// The look of the browser's report lists: rows without a tree, selected whole, several at a time.
#include <QTreeView>

namespace vell {

inline void SetReportStyle(QTreeView* list) {
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
}

} // namespace vell
