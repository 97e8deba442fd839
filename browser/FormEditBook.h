#pragma once
// The bookmark manager window: the bookmarks as rows (caption, folder, subfolder option), added,
// edited, deleted, moved and sorted there, and one chosen to jump to. It works on a copy that the
// caller takes back however the window closes. The rows always show the list in its own order: a sort
// by a column reorders the bookmarks, so the menu and the saved file keep the order the user sees.
#include "browser/Bookmarks.h"
#include "services/ui/FormLang.h"

class QAction;
class QTreeWidget;

namespace vell {

class TFormEditBook : public TFormLang {
    Q_OBJECT
public:
    explicit TFormEditBook(const TBookmarkManager& bookmarks, QWidget* parent = nullptr);

    const TBookmarkManager& Bookmarks() const { return FBookmarks; }
    QTreeWidget* ListView() const { return FListView; }
    // The selected rows, top to bottom.
    std::vector<int32_t> SelectedRows() const;
    void SelectRows(const std::vector<int32_t>& rows);
    // Sorts the bookmarks by column (0 caption, 1 folder, 2 option); the same column again reverses.
    void SortBy(int32_t column);
    // The bookmark chosen with Jump; -1 when the window closed otherwise.
    int32_t JumpIndex() const { return FJumpIndex; }

    // Shows the window over bookmarks' copy and hands the copy back; the answer is the index of the
    // bookmark to jump to, or -1.
    static int32_t Execute(TBookmarkManager& bookmarks, QWidget* parent);

    QAction* actAdd = nullptr;
    QAction* actEdit = nullptr;
    QAction* actDel = nullptr;
    QAction* actMoveUp = nullptr;
    QAction* actMoveDown = nullptr;
    QAction* actJump = nullptr;
    QAction* actClose = nullptr;

private:
    void BuildRows();
    void FillRow(int32_t row);
    void UpdateActions();
    void Add();
    void Edit();
    void DeleteSelected();
    // Moves every selected row one place up (step -1) or down (step 1) with its bookmark.
    void MoveSelected(int32_t step);

    TBookmarkManager FBookmarks;
    QTreeWidget* FListView = nullptr;
    int32_t FSortColumn = -1;
    bool FSortDescending = false;
    int32_t FJumpIndex = -1;
};

} // namespace vell
