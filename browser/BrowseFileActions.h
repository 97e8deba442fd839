#pragma once
// The browser window's file handling beyond its views: files dragged in (copied or moved into the
// shown folder), files dragged out, the Delete key (to the trash) and the context menu of files. The
// work itself is TFileOperation's; this object watches the window's widgets and asks the user.
#include "browser/FileOperation.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>

#include <functional>
#include <string>
#include <vector>

class QDrag;
class QMenu;
class QPixmap;

namespace vell {

class TFormBrowse;
class TThumbnail;

// The cursors of a drag out for copy, move and link.
QPixmap DragCursor(Qt::DropAction action);

class TBrowseFileActions : public QObject {
    Q_OBJECT
public:
    explicit TBrowseFileActions(TFormBrowse* window);

    // What dropping files from sourceFolder with these keys held would do.
    TDropEffect EffectFor(const std::string& sourceFolder, Qt::KeyboardModifiers modifiers,
                          Qt::DropActions allowed) const;
    // Copies or moves the files that qualify into the shown folder; the view is rescanned.
    void DropFiles(const std::vector<std::string>& files, TDropEffect effect);
    // To the trash; asked before deleting for good when the trash refuses.
    void DeleteFiles(const std::vector<std::string>& files);
    // The detail list's selected files that exist, in row order.
    std::vector<std::string> ListSelection() const;
    // The context menu of files (made, not shown); nullptr when they are not all in one folder.
    QMenu* MakeMenu(const std::vector<std::string>& files);
    void ShowMenu(const std::vector<std::string>& files, const QPoint& globalPoint);
    // Drags files out of the window; the answer of the drop target.
    Qt::DropAction DragOut(const std::vector<std::string>& files, QWidget* source);

    // What the user is asked; tests answer.
    std::function<TCollisionAnswer(const std::string& target)> AskReplace;
    std::function<bool(const std::string& path, const std::string& error)> AskDeleteForGood;
    TDeviceOf DeviceOf = StatDevice;
    // Shows a made menu at a screen point; tests take it instead.
    std::function<void(QMenu* menu, const QPoint& globalPoint)> PopupMenu;
    // Runs a drag; tests take it instead.
    std::function<Qt::DropAction(QDrag* drag)> RunDrag;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool GridEvent(QEvent* event);
    bool ListEvent(QEvent* event);
    // Delete in the detail list: its selected files.
    bool ListKey(QEvent* event);
    // DeleteFiles once the handler of the key has returned.
    void DeleteLater(std::vector<std::string> files);
    bool PanelEvent(QEvent* event);
    // The keyboard's menu for thumb, a little inside its cell.
    void ShowMenuAtCell(const TThumbnail& thumb);
    void Report(TFileOperation& operation);
    TFileOperation MakeOperation() const;

    TFormBrowse* FWindow;
    // Grid press point, its button and the file pressed; (-1, -1) when none.
    QPoint FGridPress{-1, -1};
    Qt::MouseButton FGridButton = Qt::NoButton;
    std::string FGridPressFile;
    // The menu of a right press, shown at its release unless the press became a drag.
    bool FMenuPending = false;
    QPoint FMenuAt;
    QPoint FListPress;
    bool FListArmed = false;
    // While our own drag runs the window takes no drop.
    bool FDragging = false;
    std::string FDragSourceFolder;
    QElapsedTimer FScrollStep;
};

} // namespace vell
