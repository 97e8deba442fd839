// The main window's side of the document windows: creating them, keeping the panels bound to the
// active one, closing them all, and the file and view commands that work on a document window.
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/controls/FrameStrip.h"
#include "editor/controls/LayerPanel.h"
#include "editor/controls/PanelBinding.h"
#include "editor/controls/VellApplication.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/ShellMessages.h"
#include "platform/Clipboard.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <filesystem>

namespace vell {

namespace {

// Creates the document windows in the MDI area, keeps the shared frame strip and layer panel bound
// to one of them, and connects the menu actions to the window they work on. A window is created,
// shown and activated while still empty and filled afterwards, so a fill that throws must close it
// again. FBoundWindow remembers whose content the panels show: activation saves the old window's
// panel state before binding the next, and closing empties the panels before the pointers are
// cleared. CreateDocumentCommands needs the actions and panels to exist already, because missing
// ones are skipped and not connected later.
std::string LangString(const char* section, const char* key) {
    return LangManager ? LangManager->GetText(section, key) : std::string();
}

// The types the save dialog offers: the native one, the animations and the single-frame types.
const char* const SaveTypes[] = {"vel", "png", "bmp", "gif", "jpg", "tga", "tif", "ico", "cur", "ani", "avi"};
// Wider than SaveTypes: dib, jpeg and tiff can be picked for opening but are not offered as save
// types of their own. The blanks matter, since a Qt name filter separates its patterns by them.
const char* const OpenPatterns =
    "*.vel *.png *.bmp *.dib *.gif *.jpg *.jpeg *.tga *.tif *.tiff *.ico *.cur *.ani *.avi";

} // namespace

// The MDI area holds the window and closing deletes it, so the returned pointer is good only until
// the user or the code closes the window. A caller that lets events run must guard it, as
// OpenInNewWindow does.
TFormEdit* TFormMain::NewEditWindow() {
    auto* window = new TFormEdit(this);
    window->OnStatus = [this](TFormEdit*, const TImageStatus& status) { ShowImageStatus(status); };
    // Listed before the new window is added, otherwise the cascade below would find the new window
    // itself as its predecessor.
    const QList<QMdiSubWindow*> before = FMdiArea->subWindowList(QMdiArea::CreationOrder);
    QMdiSubWindow* sub = FMdiArea->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->resize(window->size() + QSize(8, 30));
    // New windows cascade: one caption below and right of the newest one, back to the top left when
    // that would leave the area (the free-spot placement puts them half outside it).
    QPoint place(0, 0);
    // Searches from the newest window back and stops at the first one in its normal state; the
    // position of a hidden, minimized or maximized one is no use for a cascade. With none found
    // the place stays at 0,0.
    for (auto it = before.crbegin(); it != before.crend(); ++it)
        if ((*it)->isVisible() && !(*it)->isMinimized() && !(*it)->isMaximized()) {
            // The minimum of 16 keeps the windows visibly apart under a style with a very low
            // title bar. With a height of 24, a predecessor at 48,48 puts the new window at 72,72.
            const int step = std::max(16, sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub));
            place = (*it)->pos() + QPoint(step, step);
            break;
        }
    const QRect area = FMdiArea->viewport()->rect();
    // The whole window has to fit, not just its corner. In an area 800 wide, a window 500 wide
    // placed at x 320 would reach 820, so it goes to 0,0; one larger than the area goes there too.
    if (!area.contains(QRect(place, sub->size()))) place = QPoint(0, 0);
    sub->move(place);
    sub->show();
    FMdiArea->setActiveSubWindow(sub);
    return window;
}

// A snapshot in creation order. Subwindows that hold something other than a TFormEdit are left
// out, and the pointers go stale as windows close.
std::vector<TFormEdit*> TFormMain::EditWindows() const {
    std::vector<TFormEdit*> list;
    for (QMdiSubWindow* sub : FMdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* window = qobject_cast<TFormEdit*>(sub->widget())) list.push_back(window);
    return list;
}

// Closes in creation order and stops at the first refusal; windows closed before it stay closed.
// The shared CloseCancelled flag is cleared at the start, so an earlier cancel cannot stop this
// run, and again on failure, so this one does not affect the next.
bool TFormMain::CloseAllEditWindows() {
    TFormEdit::CloseCancelled = false;
    for (QMdiSubWindow* sub : FMdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->close() || TFormEdit::CloseCancelled) {
            TFormEdit::CloseCancelled = false;
            return false;
        }
    }
    return true;
}

// Empties both panels, but only if the window is the bound, current or active one; otherwise they
// show another document and must stay filled.
void TFormMain::ReleasePanels(TFormEdit* window) {
    if (window != FBoundWindow && window != CurWindow && window != ActiveImageWindow()) return;
    // The rows and cells point at the document's layers and frames.
    if (FLayerListBox != nullptr) FillLayerRows(*FLayerListBox, nullptr, -1);
    if (FFrameListBox != nullptr) FillFrameCells(*FFrameListBox, nullptr);
}

void TFormMain::DocumentClosing(TFormEdit* window) {
    // Has to come before the pointers are cleared, because ReleasePanels compares the window with
    // them to decide whether the panels are its own.
    ReleasePanels(window);
    if (FBoundWindow == window) FBoundWindow = nullptr;
    if (CurWindow == window) {
        CurWindow = nullptr;
        CurFrames = nullptr;
        CurLayers = nullptr;
    }
    // Posted, not sent, so it is handled from the event loop after this call has returned. Qt
    // takes ownership of a posted event, which is why it is made with new.
    QCoreApplication::postEvent(this, new TShellMessage(WM_DOCUMENTCLOSED, 0, 0));
}

// Does nothing when the window is already bound, so repeated activation neither saves nor rebinds.
// With no active image window the last binding stays.
void TFormMain::ActivateEditWindow() {
    TFormEdit* window = ActiveImageWindow();
    if (window == nullptr || window == FBoundWindow) return;
    // Must precede BindPanels: the panels are shared, and once refilled they no longer hold the
    // old window's state.
    if (FBoundWindow) FBoundWindow->SavePanelState();
    FBoundWindow = window;
    window->BindPanels();
    window->LayoutCanvas(-1, -1);
    // A scroll bar clamps a value to its present range, so the stored position is put back only
    // after the canvas has been laid out.
    window->ScrollBox()->HorzBar()->setValue(window->ScrollPosition.X);
    window->ScrollBox()->VertBar()->setValue(window->ScrollPosition.Y);
    window->RedrawImage();
}

// Returns the filled window, or null when it was closed meanwhile or fill returned false. An
// exception from fill reaches the caller after the window has been closed.
TFormEdit* TFormMain::OpenInNewWindow(const std::function<bool(TFormEdit* window)>& fill,
                                      bool processEvents) {
    TFormEdit* window = NewEditWindow();
    // Turns null when the window is deleted, which can happen while events are processed or inside
    // fill; the raw pointer alone would not show it.
    QPointer<TFormEdit> guard(window);
    if (processEvents) QCoreApplication::processEvents();
    if (guard.isNull()) return nullptr;
    bool filled = false;
    try {
        filled = fill(window);
    } catch (...) {
        if (!guard.isNull()) {
            // The half-filled document is marked unmodified first, so its changes give no reason
            // to ask about saving.
            window->Document->Modified = false;
            if (QMdiSubWindow* sub = window->SubWindow()) sub->close();
        }
        throw;
    }
    // A fill that failed has shown why and closed its window.
    if (!filled || guard.isNull()) return nullptr;
    // Zoom and then fit run through their own actions, as if the user had chosen them; a missing
    // or disabled action is passed over.
    if (QAction* zoom = Action("actWinAutoZoom"); zoom != nullptr && zoom->isEnabled()) zoom->trigger();
    if (QAction* fit = Action("actWinFit"); fit != nullptr && fit->isEnabled()) fit->trigger();
    return window;
}

void TFormMain::EditPasteNewExecute() {
    OpenInNewWindow([this](TFormEdit* window) {
        // Frames win when the clipboard holds both formats. They are taken as they are: the
        // new-layer defaults apply only to a pasted plain picture.
        if (ClipboardHasFormat(ClipFormatFrames)) {
            window->LoadFramesFromClipboard();
            return true;
        }
        window->LoadFromClipboard();
        if (AppSettings.UseCanvasSettingWhenPasting) ApplyNewLayerDefaults(*window);
        return true;
    });
}

// Touches only the bottom layer of the first frame, and only if it is a pixel layer. Depths other
// than 4, 8 and 15 or more keep their settings but are still redrawn.
void TFormMain::ApplyNewLayerDefaults(TFormEdit& window) {
    TFastLayerList* stack =
        window.Document->Count() > 0 ? window.Document->GetFrameRaw(0)->Layers.get() : nullptr;
    TCustomLayer* layer = stack != nullptr ? stack->GetLayer(0) : nullptr;
    if (layer == nullptr || !layer->IsPixelLayer()) return;
    auto& pixels = static_cast<TFastLayer&>(*layer);
    TDIBSurface& surface = *pixels.Surface;
    const int32_t depth = GetDIBColorDepth(surface);
    if (depth == 4) {
        // At 4 and 8 bits the setting is handed over unchanged, while at 15 bits and more
        // LayerCol24 is a colour that ColorToPixel first converts to the surface's own pixel form.
        if (AppSettings.LayerTrans4) pixels.SetTransColor(AppSettings.LayerCol4);
    } else if (depth == 8) {
        if (AppSettings.LayerTrans8) pixels.SetTransColor(AppSettings.LayerCol8);
    } else if (depth >= 15) {
        if (!AppSettings.LayerAlpha) {
            pixels.AlphaOn = false;
        } else if (!surface.AlphaPlane) {
            // A new alpha plane is filled opaque before alpha is switched on, so the picture does
            // not vanish. A surface that came with a plane skips this and keeps its transparency.
            surface.CreateAlpha();
            surface.FillAlphaOpaque();
            pixels.SetAlphaOn(true);
        }
        if (AppSettings.LayerTrans24)
            pixels.SetTransColor(static_cast<int32_t>(surface.ColorToPixel(AppSettings.LayerCol24)));
    }
    window.Document->RefreshAll();
    window.BindPanels();
    window.RedrawImage();
}

// Everything needed from the source is copied before anything else happens: the delete may destroy
// the layer, and opening a window can change what the Cur pointers refer to.
void TFormMain::WMLayerToNewImage(bool move) {
    if (CurFrames == nullptr || CurLayers == nullptr) return;
    TCustomLayer* layer = CurLayers->GetLayer(CurLayerIndex);
    if (layer == nullptr || !layer->IsPixelLayer()) return;
    const int32_t background = CurFrames->BGColor;
    TFrame* frame = CurFrames->GetFrameRaw(CurFrameIndex);
    const int32_t transColor = frame != nullptr ? frame->TransColor : -1;
    TFastLayer copy(nullptr);
    copy.Assign(*layer);
    // A move is the copy plus the ordinary delete command. If that action is disabled, the layer
    // stays and the result is a plain copy.
    if (move)
        if (QAction* del = Action("actLayerDel"); del != nullptr && del->isEnabled()) del->trigger();
    // Capturing by reference is sound because OpenInNewWindow calls fill before it returns and
    // does not keep it.
    OpenInNewWindow([&](TFormEdit* window) {
        window->Document->SetBGColor(background);
        window->LoadFromLayer(copy);
        // Set after loading, since it needs the first frame to be there.
        window->Document->GetFrameRaw(0)->TransColor = transColor;
        return true;
    });
}

// The same order as for a layer: copy the frame and background, delete the source if moving, then
// open the window.
void TFormMain::WMFrameToNewImage(bool move) {
    if (CurFrames == nullptr) return;
    TFrame* frame = CurFrames->GetFrameRaw(CurFrameIndex);
    if (frame == nullptr) return;
    const int32_t background = CurFrames->BGColor;
    TFrame copy(nullptr, false);
    copy.Assign(*frame);
    if (move)
        if (QAction* del = Action("actFrameDel"); del != nullptr && del->isEnabled()) del->trigger();
    OpenInNewWindow([&](TFormEdit* window) {
        window->Document->SetBGColor(background);
        window->LoadFromFrame(copy);
        return true;
    });
}

// Does not use OpenInNewWindow, so no events run before the fill and neither auto zoom nor fit is
// triggered. A failure closes the window and is rethrown for BindCommand to show.
void TFormMain::FileNewExecute() {
    TFormEdit* window = NewEditWindow();
    try {
        window->NewImage(AppSettings.DefWidth, AppSettings.DefHeight, AppSettings.DefBit);
    } catch (...) {
        window->Document->Modified = false;
        if (QMdiSubWindow* sub = window->SubWindow()) sub->close();
        throw;
    }
}

void TFormMain::FileOpenExecute() {
    const QString filter = QString::fromStdString(LangString("Common", "AllImages")) + QStringLiteral(" (") +
                           QString::fromLatin1(OpenPatterns) + QStringLiteral(");;* (*)");
    const QStringList files = QFileDialog::getOpenFileNames(this, QString(), QString(), filter, nullptr,
                                                            QFileDialog::DontUseNativeDialog);
    // A cancelled dialog gives an empty list, so nothing is opened.
    for (const QString& file : files)
        OpenImageFile(file.toStdString());
}

// fileName and ext carry the proposal in and the choice out. On cancel it returns false and leaves
// both untouched.
bool TFormMain::AskSaveName(TFormEdit* window, std::string& fileName, std::string& ext, bool asCopy) {
    QStringList filters;
    QString selected;
    for (const char* type : SaveTypes) {
        const QString f = QString::fromLatin1(type).toUpper() + QStringLiteral(" (*.") +
                          QString::fromLatin1(type) + QStringLiteral(")");
        filters << f;
        if (ext == type) selected = f;
    }
    // An ext that is not in SaveTypes, such as an empty one, preselects the first filter, the
    // native type.
    if (selected.isEmpty()) selected = filters.front();
    std::string proposed = fileName;
    // A bare name gets a folder in front: "cat.png" with the save folder "/pics" is proposed as
    // "/pics/cat.png". A name that already has a slash is kept.
    if (proposed.find('/') == std::string::npos) {
        const std::string folder =
            !window->SaveFolder.empty() ? window->SaveFolder : QDir::homePath().toStdString();
        proposed = folder + "/" + (proposed.empty() ? std::string("NewImage") : proposed);
    }
    const QString title =
        asCopy ? QString::fromStdString(LangString("ActionName", "FileSaveaCopy")) : QString();
    const QString chosen = QFileDialog::getSaveFileName(this, title, QString::fromStdString(proposed),
                                                        filters.join(QStringLiteral(";;")), &selected,
                                                        QFileDialog::DontUseNativeDialog);
    if (chosen.isEmpty()) return false;
    fileName = chosen.toStdString();
    std::string chosenExt = QFileInfo(chosen).suffix().toLower().toStdString();
    if (chosenExt.empty()) {
        // A typed suffix wins; without one the chosen filter decides. In "PNG (*.png)" the "*." is
        // at 5 of 11 characters, so 3 characters from position 7 give "png", and "/pics/cat"
        // becomes "/pics/cat.png".
        const int dot = selected.indexOf(QStringLiteral("*."));
        chosenExt = selected.mid(dot + 2, selected.size() - dot - 3).toStdString();
        fileName += "." + chosenExt;
    }
    ext = chosenExt;
    return true;
}

// Returns true only when a file was written. A cancelled dialog counts as a failed save, which
// Save All relies on to stop.
bool TFormMain::FileSaveExecute(TFormEdit* window) {
    if (window == nullptr) return false;
    if (!window->HasFile() || window->NeedsSaveDialog(window->FileExt))
        return FileSaveAsExecute(window, false);
    return window->SaveToFile(window->FileName, window->FileExt, false);
}

bool TFormMain::FileSaveAsExecute(TFormEdit* window, bool asCopy) {
    if (window == nullptr) return false;
    // Worked on as copies, so a cancelled dialog leaves the window's own name and type as they
    // were.
    std::string fileName = window->FileName, ext = window->FileExt;
    if (!window->AskSaveName(fileName, ext, asCopy)) return false;
    return window->SaveToFile(fileName, ext, asCopy);
}

// An unknown name is ignored. Binding a name twice would run both commands, since connections add
// up, but keep only the last enabled test.
void TFormMain::BindCommand(const char* name, std::function<void()> execute, std::function<bool()> enabled) {
    QAction* action = Action(name);
    if (action == nullptr) return;
    connect(action, &QAction::triggered, this, [execute = std::move(execute)] {
        // Qt does not support exceptions passing through a signal, so they end here and are shown
        // to the user.
        try {
            execute();
        } catch (...) {
            ShowCurrentException();
        }
    });
    FUpdates[static_cast<size_t>(IndexOfMainAction(name))] = [enabled = std::move(enabled)](QAction* a) {
        a->setEnabled(enabled());
    };
}

void TFormMain::CreateDocumentCommands() {
    // Shared by every document window and holding this main window, so it must not be called after
    // the main window is gone.
    TFormEdit::OnAskSaveName = [this](TFormEdit* window, std::string& fileName, std::string& ext,
                                      bool asCopy) { return AskSaveName(window, fileName, ext, asCopy); };
    auto always = [] { return true; };
    // The test looks at CurWindow while the commands fetch ActiveImageWindow, which can differ;
    // that is why the commands still check for null.
    auto withWindow = [this] { return CurWindow != nullptr; };
    BindCommand(
        "actFileNew", [this] { FileNewExecute(); }, always);
    BindCommand(
        "actFileOpen", [this] { FileOpenExecute(); }, always);
    BindCommand(
        "actFileSave", [this] { FileSaveExecute(ActiveImageWindow()); }, withWindow);
    BindCommand(
        "actFileSaveAs", [this] { FileSaveAsExecute(ActiveImageWindow(), false); }, withWindow);
    BindCommand(
        "actFileSaveCopy", [this] { FileSaveAsExecute(ActiveImageWindow(), true); }, withWindow);
    BindCommand(
        "actFileSaveAll",
        [this] {
            // The first save that fails or is cancelled ends the run, leaving the remaining
            // windows unsaved.
            for (TFormEdit* window : EditWindows())
                if (window->Document->Modified && !FileSaveExecute(window)) break;
        },
        withWindow);
    BindCommand(
        "actFileClose",
        [this] {
            if (QMdiSubWindow* sub = FMdiArea->currentSubWindow()) sub->close();
        },
        withWindow);
    BindCommand(
        "actWinClose", [this] { CloseAllEditWindows(); }, withWindow);
    BindCommand(
        "actEditPasteNew", [this] { EditPasteNewExecute(); },
        [] { return ClipboardHasFormat(ClipFormatFrames) || ClipboardHasFormat(ClipFormatDIB); });
    BindCommand(
        "actViewZoomin",
        [this] {
            if (TFormEdit* w = ActiveImageWindow()) w->SetZoom(w->NextZoomStep(true));
        },
        withWindow);
    BindCommand(
        "actViewZoomOut",
        [this] {
            if (TFormEdit* w = ActiveImageWindow()) w->SetZoom(w->NextZoomStep(false));
        },
        withWindow);
    BindCommand(
        "actViewActual",
        [this] {
            if (TFormEdit* w = ActiveImageWindow()) w->SetZoom(100);
        },
        withWindow);
    BindCommand(
        "actViewGrid",
        [this] {
            if (TFormEdit* w = ActiveImageWindow()) w->SetGridMode(w->GridMode >= 1 ? 0 : 1);
        },
        withWindow);
    if (QAction* grid = Action("actViewGrid")) grid->setCheckable(true);
    // Replaces the updater that BindCommand stored, so it has to come after that call. Triggering
    // a checkable action flips its mark by itself; this sets the mark back from the window's real
    // GridMode.
    FUpdates[static_cast<size_t>(IndexOfMainAction("actViewGrid"))] = [this](QAction* a) {
        a->setEnabled(CurWindow != nullptr);
        a->setChecked(CurWindow != nullptr && CurWindow->GridMode >= 1);
    };

    // The frame strip and the layer panel choose what the active window shows and edits.
    if (FFrameListBox != nullptr)
        FFrameListBox->OnActiveChanged = [this](QWidget*) {
            TFormEdit* window = ActiveImageWindow();
            if (window == nullptr || Busy) return;
            const int32_t i = CurrentFrameIndex();
            if (i < 0) return;
            // The window's index and the document's current frame have to change together, or the
            // view and the editing commands would work on different frames.
            window->FrameIndex = i;
            window->Document->SetCurrentFrame(i);
            if (!window->Document->SyncPal) RefreshPaletteBox(false, window);
            // The rows still point at the previous frame's layers and must be refilled for the new
            // one.
            if (FLayerListBox != nullptr)
                FillLayerRows(*FLayerListBox, window->CurrentLayers(), window->LayerIndex);
            window->LayoutCanvas(-1, -1);
            window->RedrawImage();
            UpdateActions();
        };
    if (FLayerListBox != nullptr)
        FLayerListBox->OnActiveChanged = [this](QWidget*, int32_t, int32_t now) {
            // A negative row means nothing is selected; the window then keeps its last layer
            // index.
            if (TFormEdit* window = ActiveImageWindow(); window != nullptr && now >= 0)
                window->LayerIndex = now;
            UpdateActions();
        };
    if (FFrameListBox != nullptr)
        FFrameListBox->OnDraw = [this](QWidget*, TQrFrameBtn* cell, const QRect& rect) {
            if (cell != nullptr) DrawFrameThumbnail(*cell, rect, ActiveFrames());
        };
}

} // namespace vell
