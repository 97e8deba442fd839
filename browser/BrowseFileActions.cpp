/*
 * Turns the mouse, key and drag events of the browser window's grid, list and panel into file
 * work: menus, deletes, drags out and drops in. One event filter watches these widgets, and
 * eventFilter passes an event to the handler of the widget it came from; a handler returns true to
 * keep the event from that widget. Work that may open a box or rescan is queued to the event loop,
 * so the handler has returned before it starts. Drops and deletes end in a TFileOperation, whose
 * outcome Report shows and follows with a rescan. Between events the handlers share the press
 * position and button, a waiting menu and FDragging, which marks a drag that began here.
 */
#include "browser/BrowseFileActions.h"

#include "browser/BrowseText.h"
#include "browser/DesktopCalls.h"
#include "browser/FormBrowse.h"
#include "browser/ThumbListModel.h"
#include "platform/PathBytes.h"
#include "services/MessageSeam.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <filesystem>

namespace vell {

namespace {

// Delete, with Shift or without: both move to the trash (a file goes for good only where no trash can
// take it, and only when the user says so).
bool IsDeleteKey(const QKeyEvent& key) {
    // The Del key of the numeric keypad carries KeypadModifier, so that bit is dropped before
    // comparing. Ctrl+Delete or Shift+Ctrl+Delete match neither value and stay with the widget.
    const Qt::KeyboardModifiers held = key.modifiers() & ~Qt::KeypadModifier;
    return key.key() == Qt::Key_Delete && (held == Qt::NoModifier || held == Qt::ShiftModifier);
}

// Works on the text of the path alone, without asking the disk: "/a/b.jpg" gives "/a". Links are
// not resolved, so two spellings of one folder compare as different.
std::string FolderOf(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// An empty result stands for missing data as well as for data without URLs; PanelEvent refuses
// both in the same way.
std::vector<std::string> LocalFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    return PathsOfUrls(data->urls());
}

// A regular file (or a link to one), asked with the path's own bytes.
bool Existing(const std::string& path) {
    // With an error code the check does not throw on a file system error: a path that cannot be
    // examined counts as not existing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Skip is the default button, so Enter replaces nothing. Escape and closing the box mean Cancel.
TCollisionAnswer AskReplaceBox(QWidget* parent, const std::string& target) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("VellBrowser"),
                    Text("Browser", "ReplaceFile") + QStringLiteral("\n") + PathText(target),
                    QMessageBox::NoButton, parent);
    // Skip and Cancel share RejectRole, so the role cannot tell them apart; the answer is found by
    // comparing the clicked button itself. For the same reason the escape button has to be named
    // explicitly.
    QPushButton* replace = box.addButton(Text("Browser", "Replace"), QMessageBox::AcceptRole);
    QPushButton* skip = box.addButton(Text("Browser", "Skip"), QMessageBox::RejectRole);
    QPushButton* cancel = box.addButton(Text("Common", "Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(skip);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == replace) return TCollisionAnswer::Replace;
    if (box.clickedButton() == skip) return TCollisionAnswer::Skip;
    return TCollisionAnswer::Cancel;
}

} // namespace

// Draws the arrow with its tip at (0, 0) and a sheet below it. Copy adds a plus and link a bent
// arrow; for any other action, a move included, the sheet stays blank.
QPixmap DragCursor(Qt::DropAction action) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The arrow.
    QPainterPath arrow;
    arrow.moveTo(0, 0);
    arrow.lineTo(0, 15);
    arrow.lineTo(4, 11);
    arrow.lineTo(7, 18);
    arrow.lineTo(9, 17);
    arrow.lineTo(6, 10);
    arrow.lineTo(11, 10);
    arrow.closeSubpath();
    painter.setPen(Qt::white);
    painter.setBrush(Qt::black);
    painter.drawPath(arrow);
    // The sheet being carried, with the sign of what the drop does.
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    // The sheet's middle is (12 + 6, 18 + 5) = (18, 23), which is where the two strokes of the
    // plus cross. Moving the sheet means moving the signs with it.
    painter.drawRect(12, 18, 12, 10);
    if (action == Qt::CopyAction) {
        painter.drawLine(15, 23, 21, 23);
        painter.drawLine(18, 20, 18, 26);
    } else if (action == Qt::LinkAction) {
        painter.drawLine(15, 26, 21, 20);
        painter.drawLine(18, 20, 21, 20);
        painter.drawLine(21, 20, 21, 23);
    }
    return pixmap;
}

// Sets the default questions, menu and drag runners as replaceable functions, then installs the
// filters. The list is watched twice because a scroll area gets its mouse events on the viewport,
// while key presses go to the view itself.
TBrowseFileActions::TBrowseFileActions(TFormBrowse* window) : QObject(window), FWindow(window) {
    AskReplace = [this](const std::string& target) { return AskReplaceBox(FWindow, target); };
    AskDeleteForGood = [](const std::string& path, const std::string& error) {
        const std::string text =
            LangOr("Browser", "TrashFailed", "The file cannot be moved to the trash. Delete it for good?");
        // Only an explicit Yes deletes for good; No or closing the box keeps the file. The error
        // gets a line of its own when there is one.
        return ShowMessageBox(text + "\n" + path + (error.empty() ? std::string() : "\n" + error),
                              "VellBrowser", miWarning, mbYesNoDefaultNo) == mrYes;
    };
    PopupMenu = [](QMenu* menu, const QPoint& at) { menu->exec(at); };
    // Copy is the default action and move the alternative. Links are not offered, so a target
    // cannot choose one.
    RunDrag = [](QDrag* drag) { return drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction); };
    FWindow->PanelView()->setAcceptDrops(true);
    FWindow->PanelView()->installEventFilter(this);
    FWindow->Grid()->installEventFilter(this);
    FWindow->ListView()->viewport()->installEventFilter(this);
    FWindow->ListView()->installEventFilter(this);
    // The timer must run before the first DragMove, because elapsed() on a timer that was never
    // started is undefined.
    FScrollStep.start();
}

// Gathers what DropEffectFor decides on. PanelEvent asks on each accepted move and again at the
// drop, so the cursor follows keys pressed during the drag.
TDropEffect TBrowseFileActions::EffectFor(const std::string& sourceFolder, Qt::KeyboardModifiers modifiers,
                                          Qt::DropActions allowed) const {
    TDropQuery query;
    query.Folder = FWindow->CurrentFolder();
    query.SourceFolder = sourceFolder;
    const Qt::KeyboardModifiers keys =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Equality, not a bit test: Shift+Ctrl sets neither flag. The mask above first removes bits
    // such as the keypad's, which would spoil the comparison.
    query.ShiftOnly = keys == Qt::ShiftModifier;
    query.CtrlOnly = keys == Qt::ControlModifier;
    query.CanCopy = allowed.testFlag(Qt::CopyAction);
    query.CanMove = allowed.testFlag(Qt::MoveAction);
    query.IncludeSubfolders = FWindow->IncludeSubfolders();
    return DropEffectFor(query, DeviceOf);
}

// Takes the hooks as they are at the time of the call, so one replaced after construction counts
// from the next operation on.
TFileOperation TBrowseFileActions::MakeOperation() const {
    TFileOperation operation;
    operation.AskReplace = AskReplace;
    operation.AskDeleteForGood = AskDeleteForGood;
    operation.DeviceOf = DeviceOf;
    return operation;
}

// Common end of drops and deletes. If one file of two was handled and the other failed, the view
// is rescanned first and the box with the error comes after it. With errors alone there is no
// rescan, as the folder has not changed.
void TBrowseFileActions::Report(TFileOperation& operation) {
    // A file that had gone already leaves the view with the rescan; nothing more to say about it.
    if (!operation.Done.empty() || !operation.Gone.empty()) {
        // The window is told of the handled files before the rescan, so it knows of them when the
        // folder is read again.
        FWindow->NoteFilesHandled(operation.Done);
        FWindow->Rescan();
    }
    if (operation.Errors.empty()) return;
    std::string text = LangOr("Browser", "FileOperationFailed", "These files could not be handled:");
    for (const std::string& line : operation.Errors)
        text += "\n" + line;
    ShowMessageBox(text, "VellBrowser", miWarning);
}

void TBrowseFileActions::DropFiles(const std::vector<std::string>& files, TDropEffect effect) {
    // CollectDrop matches the files against the current folder and mask. When it leaves no pairs,
    // nothing is run and the view is not rescanned.
    const std::vector<TFilePair> pairs =
        CollectDrop(files, FWindow->CurrentFolder(), ParseMasks(FWindow->CurrentMask()), effect);
    if (pairs.empty()) return;
    TFileOperation operation = MakeOperation();
    if (effect == TDropEffect::Move)
        operation.Move(pairs);
    else
        operation.Copy(pairs);
    Report(operation);
}

// Runs at once and may open boxes and rescan, so event handlers go through DeleteLater; the menu
// item may call it directly because its slot is queued already.
void TBrowseFileActions::DeleteFiles(const std::vector<std::string>& files) {
    if (files.empty()) return;
    TFileOperation operation = MakeOperation();
    operation.Delete(files);
    Report(operation);
}

// The list is moved into the queued call, which therefore does not depend on the selection or
// thumbnail it came from. If this object is destroyed first, Qt drops the call.
void TBrowseFileActions::DeleteLater(std::vector<std::string> files) {
    if (files.empty()) return;
    // From the event loop, as the menu's item does: the rescan after it lets events in.
    QMetaObject::invokeMethod(
        this, [this, files = std::move(files)] { DeleteFiles(files); }, Qt::QueuedConnection);
}

std::vector<std::string> TBrowseFileActions::ListSelection() const {
    std::vector<int> rows;
    for (const QModelIndex& index : FWindow->ListView()->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model promises no order. Rows 7, 2, 5 become 2, 5, 7, so the first file is the
    // topmost one, which MakeMenu and DragOut use for the menu's single-file items and the drag
    // picture. Rows whose file is no longer on disk are left out, so the result may be empty.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> files;
    for (int row : rows)
        if (TThumbnail* thumb = FWindow->ListModel()->Thumbnail(row); thumb && Existing(thumb->Path))
            files.push_back(thumb->Path);
    return files;
}

// Returns nullptr for an empty list or for files of different folders, as a view with subfolders
// can give. The menu deletes itself once closed, so a caller must not keep the pointer after
// showing it.
QMenu* TBrowseFileActions::MakeMenu(const std::vector<std::string>& files) {
    if (files.empty()) return nullptr;
    const std::string folder = FolderOf(files.front());
    for (const std::string& file : files)
        if (FolderOf(file) != folder) return nullptr;
    auto* menu = new QMenu(FWindow);
    menu->setObjectName(QStringLiteral("FileMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool one = files.size() == 1;
    // The window's own commands act on its current file: only when that is the file the menu is for.
    TThumbnail* current = FWindow->CurrentThumbnail();
    const bool isCurrent = one && current && current->Path == files.front();
    const std::string first = files.front();
    // The receiver is this object, not the menu: a queued slot still runs after the menu is
    // deleted. For that reason the slots capture the paths by value and not the menu or a
    // thumbnail.
    auto add = [this, menu](const QString& text, bool enabled, auto slot) {
        QAction* action = menu->addAction(text);
        action->setEnabled(enabled);
        // After the menu's own handler has returned: the work lets events in (a rescan, a box) and the
        // menu is deleted meanwhile.
        connect(action, &QAction::triggered, this, slot, Qt::QueuedConnection);
        return action;
    };
    QAction* open = add(Text("Browser", "OpenFile"), one, [first] { OpenWithDesktop(first); });
    menu->setDefaultAction(open);
    add(Text("Browser", "OpenVell") + QStringLiteral("..."), one, [first] { StartEditor(first); });
    // The first file is enough even for several, since the check above made sure that all of them
    // share one folder.
    add(Text("Browser", "OpenFolder"), true, [this, first] { ShowInFolder(first, FWindow); });
    menu->addSeparator();
    add(Text("Browser", "CopyFiles"), true, [files] {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        // The first line names the action, then each encoded URL follows on its own line without a
        // final line break. For two files that is "copy", the first URL and the second URL, three
        // lines.
        QByteArray copied("copy");
        for (const std::string& file : files) {
            urls.push_back(UrlOfPath(file));
            copied += "\n" + urls.back().toEncoded();
        }
        data->setUrls(urls);
        // File managers paste this as a copy of the files.
        data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
        // The clipboard takes ownership of the data, so it is not deleted here.
        QApplication::clipboard()->setMimeData(data);
    });
    add(Text("Browser", "MoveToTrash"), true, [this, files] { DeleteFiles(files); });
    add(Text("Browser", "Rename") + QStringLiteral("..."), isCurrent, [this] { FWindow->RenameCurrent(); });
    menu->addSeparator();
    add(Text("Common", "Properties") + QStringLiteral("..."), isCurrent,
        [this] { FWindow->ShowFileProperties(); });
    return menu;
}

// Files without a menu are passed over silently. The default PopupMenu blocks until the menu
// closes, so callers settle their own state before calling this.
void TBrowseFileActions::ShowMenu(const std::vector<std::string>& files, const QPoint& globalPoint) {
    if (QMenu* menu = MakeMenu(files)) PopupMenu(menu, globalPoint);
}

// For menus asked for by key, where there is no mouse point. A cell at (200, 100) of the grid gets
// its menu at (230, 130), converted to screen coordinates.
void TBrowseFileActions::ShowMenuAtCell(const TThumbnail& thumb) {
    const QRect cell = FWindow->CellRect(FWindow->ThumbList().IndexOf(&thumb));
    ShowMenu({thumb.Path}, FWindow->Grid()->mapToGlobal(cell.topLeft() + QPoint(30, 30)));
}

// Blocks in RunDrag until the drag ends and returns the action the target chose, or IgnoreAction
// when there was nothing to drag or no target took it.
Qt::DropAction TBrowseFileActions::DragOut(const std::vector<std::string>& files, QWidget* source) {
    if (files.empty()) return Qt::IgnoreAction;
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& file : files)
        urls.push_back(UrlOfPath(file));
    data->setUrls(urls);
    auto* drag = new QDrag(source);
    drag->setMimeData(data);
    for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction})
        drag->setDragCursor(DragCursor(action), action);
    // The frames are read under the thumbnail's lock. The guard ends with this block, before
    // RunDrag, as holding it through the whole drag would stall any other user of the lock.
    if (TThumbnail* thumb = FWindow->ThumbList().Find(files.front())) {
        std::lock_guard<std::mutex> guard(thumb->Lock);
        if (!thumb->Frames.empty() && !thumb->Frames[0].isNull()) {
            // The ratio is kept, so a frame of 400 x 200 becomes 32 x 16. The hot spot is the
            // middle of the full 32 x 32 square.
            drag->setPixmap(QPixmap::fromImage(thumb->Frames[0].scaled(32, 32, Qt::KeepAspectRatio)));
            drag->setHotSpot(QPoint(16, 16));
        }
    }
    // While this is set, PanelEvent refuses drags, so files dragged out of this window cannot be
    // dropped back on its own panel.
    FDragging = true;
    // Qt may delete the drag before RunDrag returns. The guarded pointer is then null and the
    // rescan is queued directly; otherwise it waits for the drag's destruction.
    QPointer<QDrag> running(drag);
    const Qt::DropAction result = RunDrag(drag);
    FDragging = false;
    // The target did the work, a move included: nothing is deleted here. The drag and its data are Qt's
    // to delete: on X a target asks for the data after the drop, and Qt lets the drag go once it has
    // finished. Only then has a move left the folder: the view catches up after that, from the event loop.
    if (result != Qt::IgnoreAction) {
        const auto rescan = [this] {
            QMetaObject::invokeMethod(this, [this] { FWindow->Rescan(); }, Qt::QueuedConnection);
        };
        if (running)
            connect(running.data(), &QObject::destroyed, this, rescan);
        else
            rescan();
    }
    return result;
}

bool TBrowseFileActions::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FWindow->Grid()) return GridEvent(event);
    if (watched == FWindow->ListView()->viewport()) return ListEvent(event);
    if (watched == FWindow->ListView()) return ListKey(event);
    if (watched == FWindow->PanelView()) return PanelEvent(event);
    return false;
}

// A press records button, point and file. From there a move far enough becomes a drag, while a
// release of the right button opens the menu that was waiting. The press itself is let through, so
// the grid still handles it.
bool TBrowseFileActions::GridEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint point = mouse->position().toPoint();
        TThumbnail* thumb = FWindow->ThumbList().Item(FWindow->CellAt(point));
        const bool drags = mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton;
        // A press beside the files, or with another button, leaves NoButton and the point (-1,
        // -1), which means that no drag can start from it.
        FGridButton = thumb && drags ? mouse->button() : Qt::NoButton;
        FGridPress = FGridButton != Qt::NoButton ? point : QPoint(-1, -1);
        FGridPressFile = thumb ? thumb->Path : std::string();
        FMenuPending = false;
        return false;
    }
    case QEvent::MouseMove: {
        // Exactly the button pressed, left or right, held on.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Pressing a second button during the move makes buttons() a combination, which no longer
        // equals FGridButton, so no drag starts while both are down.
        if (FGridPress == QPoint(-1, -1) || mouse->buttons() != FGridButton) return false;
        const QPoint delta = mouse->position().toPoint() - FGridPress;
        // Ten pixels along one axis are enough: (10, 0) starts a drag, (9, 9) does not.
        if (std::abs(delta.x()) < 10 && std::abs(delta.y()) < 10) return false;
        // Cleared before DragOut, which lets events in while it blocks; one press thus starts one
        // drag at most. The waiting menu is dropped too, since the right button turned out to be
        // dragging.
        FGridPress = QPoint(-1, -1);
        FMenuPending = false;
        if (Existing(FGridPressFile)) DragOut({FGridPressFile}, FWindow->Grid());
        // The drag took the release.
        FWindow->GridRelease();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The pending state is read and then cleared before ShowMenu, which may block and let
        // further events in.
        const bool menu = FMenuPending && mouse->button() == Qt::RightButton;
        FMenuPending = false;
        FGridPress = QPoint(-1, -1);
        if (!menu) return false;
        // The right press that did not become a drag: its menu, where the press was.
        TThumbnail* current = FWindow->CurrentThumbnail();
        // If the current file has changed since the press, no menu opens, but the release is still
        // consumed.
        if (current && current->Path == FGridPressFile) ShowMenu({current->Path}, FMenuAt);
        return true;
    }
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        TThumbnail* current = FWindow->CurrentThumbnail();
        if (!current) return false;
        if (IsDeleteKey(*key)) {
            DeleteLater({current->Path});
            return true;
        }
        // Keys with other modifiers go on to the grid; only the plain Menu key opens the menu
        // here.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        if (key->key() == Qt::Key_Menu) {
            ShowMenuAtCell(*current);
            return true;
        }
        return false;
    }
    case QEvent::ContextMenu: {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        TThumbnail* current = FWindow->CurrentThumbnail();
        if (!current) return true;
        if (menu->reason() == QContextMenuEvent::Mouse) {
            // Only over the file the press made current.
            if (FWindow->ThumbList().Item(FWindow->CellAt(menu->pos())) != current) return true;
            // Some platforms send this event on the press, others after the release. In the second
            // case the release has already reset FGridPress, so the menu opens at once below.
            if (FGridButton == Qt::RightButton && FGridPress != QPoint(-1, -1)) {
                // The button is still down and may drag the file out: the menu waits for the release.
                FMenuPending = true;
                FMenuAt = menu->globalPos();
                return true;
            }
            ShowMenu({current->Path}, menu->globalPos());
        } else {
            ShowMenuAtCell(*current);
        }
        return true;
    }
    default:
        return false;
    }
}

// Delete is consumed even when no selected file is left on disk; DeleteLater then does nothing
// with the empty list.
bool TBrowseFileActions::ListKey(QEvent* event) {
    if (event->type() != QEvent::KeyPress || !IsDeleteKey(*static_cast<QKeyEvent*>(event))) return false;
    // A name being edited takes its own keys.
    QTreeView* list = FWindow->ListView();
    if (list->indexWidget(list->currentIndex())) return false;
    DeleteLater(ListSelection());
    return true;
}

// Dragging works as in the grid but for the left button only, and it carries the whole selection,
// read when the drag starts. The press is passed on, so the tree can update the selection first.
bool TBrowseFileActions::ListEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press on the empty area below the rows does not arm a drag, even if rows are selected.
        FListArmed = mouse->button() == Qt::LeftButton &&
                     FWindow->ListView()->indexAt(mouse->position().toPoint()).isValid();
        FListPress = mouse->position().toPoint();
        return false;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!FListArmed || !(mouse->buttons() & Qt::LeftButton)) return false;
        const QPoint delta = mouse->position().toPoint() - FListPress;
        // The distance must exceed five pixels on one axis: 5 is still a click, 6 is a drag.
        if (std::abs(delta.x()) <= 5 && std::abs(delta.y()) <= 5) return false;
        // Disarmed before DragOut blocks, so moves arriving meanwhile cannot start a second drag.
        FListArmed = false;
        DragOut(ListSelection(), FWindow->ListView());
        return true;
    }
    case QEvent::MouseButtonRelease:
        FListArmed = false;
        return false;
    case QEvent::ContextMenu: {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        QPoint at = menu->globalPos();
        if (menu->reason() != QContextMenuEvent::Mouse) {
            QTreeView* list = FWindow->ListView();
            const QRect row = list->visualRect(list->currentIndex());
            // A menu asked for by key opens just under the current row: a row at (0, 40) with
            // height 20 gives (30, 60). Without a visible current row it opens near the list's
            // corner.
            at = list->viewport()->mapToGlobal(row.isValid() ? row.topLeft() + QPoint(30, row.height())
                                                             : QPoint(30, 30));
        }
        ShowMenu(ListSelection(), at);
        return true;
    }
    default:
        return false;
    }
}

// DragEnter, DragMove and Drop each settle the effect anew. Refused events also return true, so
// the panel's own handling does not accept them after all.
bool TBrowseFileActions::PanelEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        const std::vector<std::string> files = LocalFiles(drag->mimeData());
        if (FDragging || files.empty()) {
            drag->ignore();
            return true;
        }
        // The first file stands for the whole drag. Its folder is kept so that DragMove need not
        // read the URLs again each time; DragEnter then falls through to answer like a first move.
        FDragSourceFolder = FolderOf(files.front());
        [[fallthrough]];
    }
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (FDragging) {
            drag->ignore();
            return true;
        }
        // Near the top or bottom edge the grid scrolls, a row at a time.
        const int y = drag->position().toPoint().y();
        const int height = FWindow->PanelView()->height();
        // With a height of 400 the edge zones are y below 15 and y from 385 on. The timer holds
        // the pace to ten rows a second, however fast the move events arrive.
        if ((y < 15 || y >= height - 15) && FScrollStep.elapsed() >= 100) {
            FWindow->ScrollBy(y < 15 ? -1 : 1);
            FScrollStep.restart();
        }
        const TDropEffect effect = EffectFor(FDragSourceFolder, drag->modifiers(), drag->possibleActions());
        if (effect == TDropEffect::None) {
            drag->ignore();
            return true;
        }
        // The action is set explicitly because the effect may differ from the one the source
        // proposed; it also picks the cursor shown.
        drag->setDropAction(effect == TDropEffect::Move ? Qt::MoveAction : Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The paths are copied out now, since the drop's data may be gone by the time the queued
        // DropFiles runs.
        const std::vector<std::string> files = LocalFiles(drop->mimeData());
        // Worked out again from the keys held at this moment, not taken from the last DragMove.
        const TDropEffect effect =
            FDragging || files.empty()
                ? TDropEffect::None
                : EffectFor(FolderOf(files.front()), drop->modifiers(), drop->possibleActions());
        if (effect == TDropEffect::None) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(effect == TDropEffect::Move ? Qt::MoveAction : Qt::CopyAction);
        drop->accept();
        // After the drop has been answered: the source is not kept waiting while the user is asked.
        QMetaObject::invokeMethod(
            this, [this, files, effect] { DropFiles(files, effect); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

} // namespace vell

