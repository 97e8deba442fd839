#pragma once
// The browser window's Bookmarks menu: Add, Manage, a separator and one item per bookmark. The list is
// read at start and written after every change; a jump goes through the window's JumpToFolder.
#include "browser/Bookmarks.h"

#include <QObject>

#include <functional>
#include <string>

class QAction;
class QMenu;
class QWidget;

namespace vell {

class TBrowseBookmarks : public QObject {
    Q_OBJECT
public:
    // menu holds add, manage and a separator already; fileName is where the list is kept.
    TBrowseBookmarks(QWidget* window, QMenu* menu, QAction* add, QAction* manage, std::string fileName);

    const TBookmarkManager& Bookmarks() const { return FBookmarks; }
    // Replaces the list, writes it and rebuilds the menu.
    void SetBookmarks(const TBookmarkManager& bookmarks);
    // The menu's bookmark items, in order.
    std::vector<QAction*> MenuItems() const;
    // Add Bookmark: the dialog preset with folder; asks before a second bookmark of one folder.
    void Add();
    // Manage Bookmarks: the manager window; jumps when it was closed with Jump.
    void Manage();
    // Nothing when the folder does not exist.
    void Jump(const TBookmark& bookmark);
    void RebuildMenu();

    // The window's current folder.
    std::function<std::string()> CurrentFolder;
    // Goes to folder with the bookmark's subfolder option (rescanning also when it is current).
    std::function<void(const std::string& folder, uint8_t sub)> JumpToFolder;

private:
    // Takes the list as the file has it now (another browser may have changed it); kept as it is when
    // the file cannot be read.
    void Reload();
    // Writes the list; a failure is said in a box and the list stays as it is in memory.
    void Save();

    QWidget* FWindow;
    QMenu* FMenu;
    QAction* FAdd;
    QAction* FManage;
    std::string FFileName;
    TBookmarkManager FBookmarks;
};

} // namespace vell
