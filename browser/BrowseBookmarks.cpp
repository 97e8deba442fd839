#include "browser/BrowseBookmarks.h"

#include "browser/FormBook.h"
#include "browser/FormEditBook.h"
#include "platform/PathBytes.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

#include <QAction>
#include <QMenu>

namespace vell {

TBrowseBookmarks::TBrowseBookmarks(QWidget* window, QMenu* menu, QAction* add, QAction* manage,
                                   std::string fileName)
    : QObject(window), FWindow(window), FMenu(menu), FAdd(add), FManage(manage),
      FFileName(std::move(fileName)) {
    connect(FAdd, &QAction::triggered, this, &TBrowseBookmarks::Add);
    connect(FManage, &QAction::triggered, this, &TBrowseBookmarks::Manage);
    try {
        LoadBookmarks(FBookmarks, FFileName);
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), "VellBrowser", miWarning);
    }
    RebuildMenu();
}

std::vector<QAction*> TBrowseBookmarks::MenuItems() const {
    std::vector<QAction*> items;
    const QList<QAction*> actions = FMenu->actions();
    // After Add, Manage and the separator.
    for (qsizetype i = 3; i < actions.size(); ++i)
        items.push_back(actions[i]);
    return items;
}

void TBrowseBookmarks::RebuildMenu() {
    for (QAction* item : MenuItems()) {
        FMenu->removeAction(item);
        delete item;
    }
    for (int32_t i = 0; i < FBookmarks.Count(); ++i) {
        QString caption = QString::fromStdString(FBookmarks.Item(i)->Caption);
        // A caption is shown as it is written: "&" marks no accelerator here.
        auto* item = FMenu->addAction(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
        // From the event loop, after the menu's handler: the jump's rescan lets events in, and a rebuild of
        // this menu meanwhile would delete the item that is still being triggered.
        connect(
            item, &QAction::triggered, this,
            [this, i] {
                if (const TBookmark* bookmark = FBookmarks.Item(i)) Jump(*bookmark);
            },
            Qt::QueuedConnection);
    }
}

void TBrowseBookmarks::Save() {
    // No data folder: the list lives for this run only.
    if (FFileName.empty()) return;
    try {
        SaveBookmarks(FBookmarks, FFileName);
    } catch (const std::exception& e) {
        ShowMessageBox(e.what(), "VellBrowser", miWarning);
    }
}

void TBrowseBookmarks::SetBookmarks(const TBookmarkManager& bookmarks) {
    FBookmarks = bookmarks;
    Save();
    RebuildMenu();
}

void TBrowseBookmarks::Reload() {
    TBookmarkManager stored;
    try {
        LoadBookmarks(stored, FFileName);
    } catch (const std::exception&) {
        return;
    }
    if (stored.SameAs(FBookmarks)) return;
    FBookmarks = stored;
    RebuildMenu();
}

void TBrowseBookmarks::Add() {
    TBookmark bookmark;
    bookmark.Folder = CurrentFolder ? CurrentFolder() : std::string();
    bookmark.Caption = PathText(bookmark.Folder).toStdString();
    if (!TFormBook::Execute(bookmark, FWindow)) return;
    Reload();
    if (FBookmarks.FindByFolder(bookmark.Folder) &&
        ShowMessageBox(
            LangOr("Browser", "SameFolderExists", "This folder is bookmarked already. Add it again?"),
            "VellBrowser", miQuestion, mbOKCancel) != mrOk)
        return;
    FBookmarks.Add() = bookmark;
    Save();
    RebuildMenu();
}

void TBrowseBookmarks::Manage() {
    Reload();
    TBookmarkManager working(FBookmarks);
    const int32_t jump = TFormEditBook::Execute(working, FWindow);
    if (!working.SameAs(FBookmarks)) {
        FBookmarks = working;
        Save();
    }
    RebuildMenu();
    if (const TBookmark* bookmark = FBookmarks.Item(jump)) Jump(*bookmark);
}

void TBrowseBookmarks::Jump(const TBookmark& bookmark) {
    if (!IsFolder(bookmark.Folder)) {
        // The bookmark stays: the folder may come back (a drive not mounted now).
        ShowMessageBox(LangOr("Browser", "BookmarkFolderGone", "The folder of this bookmark is not there:") +
                           "\n" + PathText(bookmark.Folder).toStdString(),
                       "VellBrowser", miWarning);
        return;
    }
    if (!JumpToFolder) return;
    // The bookmark may go with the menu the jump rebuilds: take copies.
    const std::string folder = bookmark.Folder;
    const uint8_t sub = bookmark.Sub;
    JumpToFolder(folder, sub);
}

} // namespace vell
