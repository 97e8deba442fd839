#include "editor/shell/FormMain.h"
#include "editor/shell/FormMainData.h"

#include "document/CustomLayer.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/OpenFailures.h"
#include "editor/shell/PaletteWindow.h"
#include "editor/shell/ProgramMain.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/ShortcutDispatch.h"
#include "editor/shell/ToolDriver.h"
#include "formats/FileTypes.h"
#include "platform/QuitSignals.h"
#include "platform/StrFormat.h"
#include "services/Folders.h"
#include "services/GridDataSets.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/ShellHooks.h"
#include "services/SingleInstance.h"
#include "services/SysUtils.h"
#include "widgets/KeyCodes.h"
#include "widgets/VellApplication.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QThread>
#include <QToolBar>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace vell {

namespace {

// Every document window but except lays itself out again.
void RelayoutImages(QMdiArea& area, intptr_t except) {
    for (QMdiSubWindow* sub : area.subWindowList()) {
        if (reinterpret_cast<intptr_t>(sub) == except) continue;
        if (auto* window = qobject_cast<TFormEdit*>(sub->widget()))
            window->View().Relayout();
        else if (sub->widget() != nullptr)
            sub->widget()->updateGeometry();
    }
}

} // namespace

// ---- the interface's plain parts -------------------------------------------------------------

const TCommandContext& TFormMain::Cur() const {
    return D->Cur;
}
bool TFormMain::Busy() const {
    return D->Busy;
}
bool TFormMain::ToolbarsReady() const {
    return D->ToolbarsReady;
}
bool TFormMain::Created() const {
    return D->Created;
}
bool TFormMain::Shown() const {
    return D->Shown;
}
TColorState& TFormMain::Colors() {
    return *D->Colors;
}
const TColorState& TFormMain::Colors() const {
    return *D->Colors;
}
QDockWidget* TFormMain::PaletteDock() const {
    return D->Panels.Palette;
}
TPaletteWindow* TFormMain::PaletteWindow() const {
    return D->PaletteWindow;
}
void TFormMain::SetPaletteWindow(TPaletteWindow* window) {
    D->PaletteWindow = window;
}
TToolSettings& TFormMain::Tools() {
    return *D->Tools;
}
const TToolSettings& TFormMain::Tools() const {
    return *D->Tools;
}
void TFormMain::SetViewZoomButton(QToolButton* button) {
    D->ToolBtnViewZoom = button;
}
const TDrawingResources* TFormMain::DrawingResources() const {
    return D->DrawingResources.get();
}
TAnimePlay* TFormMain::AnimePlay() const {
    return D->AnimePlay;
}
void TFormMain::SetAnimePlay(TAnimePlay* player) {
    D->AnimePlay = player;
}
const TCommandRegistry& TFormMain::Commands() const {
    return *D->Commands;
}
TMainStatusBar& TFormMain::Status() {
    return *D->Status;
}
TShortcutDispatcher& TFormMain::Shortcuts() {
    return *D->Shortcuts;
}
TRecentFiles& TFormMain::RecentFiles() {
    return D->RecentFiles;
}
const TRecentFiles& TFormMain::RecentFiles() const {
    return D->RecentFiles;
}
void TFormMain::SetAskSaveName(TAskSaveName ask) {
    D->AskSaveName = std::move(ask);
}
QAction* TFormMain::Action(TActionId id) const {
    return D->Actions[static_cast<size_t>(id)];
}
const std::vector<QAction*>& TFormMain::Actions() const {
    return D->Actions;
}
QMdiArea* TFormMain::MdiArea() const {
    return D->MdiArea;
}
void TFormMain::SetPanelDocks(const TPanelDocks& docks) {
    D->Panels = docks;
}
QDockWidget* TFormMain::LayerDock() const {
    return D->Panels.Layers;
}
QDockWidget* TFormMain::FrameDock() const {
    return D->Panels.Frames;
}
TQrLayerListBox* TFormMain::LayerListBox() const {
    return D->Panels.Rows;
}
TQrFrameListBox* TFormMain::FrameListBox() const {
    return D->Panels.Cells;
}
QMenuBar* TFormMain::menuBar() const {
    return D->MenuBar;
}
QToolBar* TFormMain::ToolBarMenu() const {
    return D->ToolBarMenu;
}
QToolBar* TFormMain::ToolBarMain() const {
    return D->ToolBarMain;
}
QToolBar* TFormMain::ToolBarTool() const {
    return D->ToolBarTool;
}
QToolBar* TFormMain::ToolBarFrame() const {
    return D->ToolBarFrame;
}
QToolBar* TFormMain::ToolBarLayer() const {
    return D->ToolBarLayer;
}
TFileDrop* TFormMain::FileDrop() const {
    return D->FileDrop;
}
TDockManager& TFormMain::Docks() {
    return *D->Docks;
}

void TFormMain::SetBusy(bool busy) {
    if (D->Busy == busy) return;
    D->Busy = busy;
    emit BusyChanged(busy);
}

bool TFormMain::AskSaveName(TDocumentWindow* window, std::string& fileName, std::string& ext,
                            bool asCopy) const {
    return D->AskSaveName && D->AskSaveName(window, fileName, ext, asCopy);
}

// ---- cache and actions -----------------------------------------------------------------------

TDocumentWindow* TFormMain::ActiveImageWindow() const {
    QMdiSubWindow* sub = D->MdiArea != nullptr ? D->MdiArea->currentSubWindow() : nullptr;
    return sub != nullptr ? qobject_cast<TFormEdit*>(sub->widget()) : nullptr;
}

TDocumentWindow* TFormMain::BoundWindow() const {
    return D->BoundWindow;
}

TFastLayerList* TFormMain::ActiveLayers() const {
    TDocumentWindow* window = ActiveImageWindow();
    return window != nullptr ? window->CurrentLayers() : nullptr;
}

// The document window owns its current frame and layer; the panels show them and ask it to change.
int32_t TFormMain::CurrentFrameIndex() const {
    TDocumentWindow* window = ActiveImageWindow();
    return window != nullptr ? window->FrameIndex() : -1;
}

int32_t TFormMain::CurrentLayerIndex() const {
    TDocumentWindow* window = ActiveImageWindow();
    return window != nullptr ? window->LayerIndex() : -1;
}

TCommandContext TFormMain::CommandContext() const {
    TCommandContext c;
    c.Main = const_cast<TFormMain*>(this);
    c.Window = ActiveImageWindow();
    c.Frames = c.Window != nullptr ? c.Window->Document() : nullptr;
    c.Layers = c.Window != nullptr ? c.Window->CurrentLayers() : nullptr;
    c.FrameIndex = CurrentFrameIndex();
    c.LayerIndex = CurrentLayerIndex();
    // Spline points pending: the window's polyline holds points.
    const bool pendingSpline = c.Window != nullptr && c.Window->Tools().Polyline().GetCount() > 0;
    // Frames may go while at least two cells exist and not every one is selected.
    if (c.Frames != nullptr) {
        const auto chosen = static_cast<int32_t>(std::max<size_t>(c.Window->SelectedFrames().size(), 1));
        c.CanDeleteFrames = c.Frames->Count() >= 2 && chosen < c.Frames->Count();
    }
    c.SelNotText = c.Layers != nullptr && c.Layers->SelectionActive && c.Layers->GetTextLayer() == nullptr;
    c.NoSelNoSpline =
        c.Layers != nullptr && !c.Layers->SelectionActive && c.Window != nullptr && !pendingSpline;
    c.NoSplineAny = !pendingSpline;
    c.NoSplineChild = c.Window != nullptr && !pendingSpline;
    c.EditableNotText = c.Window != nullptr && c.Layers != nullptr &&
                        !(c.Layers->SelectionActive && c.Layers->GetTextLayer() != nullptr) && !pendingSpline;
    TCustomLayer* layer = c.Layers != nullptr ? c.Layers->GetLayer(c.LayerIndex) : nullptr;
    c.LayerHasAlpha = layer != nullptr && layer->HasAlpha();
    c.NoTempLayer = c.Layers != nullptr && c.Layers->FloatIndex(0) == -1;
    return c;
}

void TFormMain::ActionListUpdate() {
    const TCommandContext c = CommandContext();
    D->Cur = c;
    // While a tool works on the canvas, the actions keep their states.
    if (c.Window != nullptr && c.Window->Tools().Drag().State != 0) return;
    for (int i = 0; i < MainActionCount; ++i) {
        const auto id = static_cast<TActionId>(i);
        QAction* action = D->Actions[static_cast<size_t>(i)];
        const TCommand* command = D->Commands->Find(id);
        if (command == nullptr) continue;
        TCommandContext each = c;
        each.Id = id;
        each.Tag = MainActionDefs[static_cast<size_t>(i)].Tag;
        action->setEnabled(D->Commands->IsEnabled(id, each));
        if (command->Checked) action->setChecked(command->Checked(each));
    }
    AfterActionUpdate();
    PublishUnsavedWork();
}


void TFormMain::CacheWindow(TDocumentWindow* window) {
    D->Cur.Window = window;
    D->Cur.Frames = window != nullptr ? window->Document() : nullptr;
    D->Cur.Layers = window != nullptr ? window->CurrentLayers() : nullptr;
}

bool TFormMain::ExecuteAction(TActionId id) {
    const TShortcutDispatcher::TCommandScope running(D->Shortcuts);
    PublishUnsavedWork();
    // Long work that a quit signal stopped has put its document back and says nothing (RunGuarded,
    // ShowCurrentException): the loop takes the signal up.
    const bool ran = D->Commands->Execute(id, CommandContext());
    // What the command changed reaches the views before the next command or event.
    for (TDocumentWindow* window : EditWindows())
        window->FlushChanges();
    UpdateActions();
    return ran;
}

void TFormMain::UpdateActions() {
    D->IdleTimer.start();
}

void TFormMain::ApplicationActivate() {
    TFormEdit* window = TFormEdit::Of(ActiveImageWindow());
    if (window == nullptr) return;
    window->Tools().SetDragRect(TToolHost::NoDragRect);
    window->Tools().ForgetPickMode();
    // The tools' modifier key may have been released while another program had the keyboard.
    window->Tools().ToolKeyUp(AppSettings.Popup == 1 ? Qt::Key_Space : Qt::Key_Alt, Qt::NoModifier);
}

int TFormMain::ActionIndex(const QAction* action) const {
    const auto it = std::find(D->Actions.begin(), D->Actions.end(), action);
    return it == D->Actions.end() ? -1 : static_cast<int>(it - D->Actions.begin());
}

QAction* TFormMain::Action(const char* name) const {
    const int i = IndexOfMainAction(name);
    return i < 0 ? nullptr : D->Actions[static_cast<size_t>(i)];
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::TabletLeaveProximity:
        // The pen left the tablet: no window erases with it any more.
        for (TDocumentWindow* window : EditWindows())
            window->Tools().SetEraserActive(false);
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
        UpdateActions();
        break;
    default:
        break;
    }
    return TLangFormOf<QMainWindow>::eventFilter(watched, event);
}

void TFormMain::resizeEvent(QResizeEvent* event) {
    TLangFormOf<QMainWindow>::resizeEvent(event);
    if (D->Status) D->Status->FitToWindow(width());
}

void TFormMain::showEvent(QShowEvent* event) {
    TLangFormOf<QMainWindow>::showEvent(event);
    // The help commands start the daily version check at the first showing.
    D->Shown = true;
    D->Closing = false;
}

bool TFormMain::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        // The long hint goes to panel 0 rather than over the whole status bar.
        D->Status->SetHintText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return TLangFormOf<QMainWindow>::event(event);
}

// ---- files -----------------------------------------------------------------------------------

bool TFormMain::OpenImageFile(const std::string& path) {
    // Asked to end: nothing more opens, so every loop over files stops after the file it was loading.
    if (QuitSignalNumber() != 0) return false;
    PublishUnsavedWork();
    bool opened = false;
    try {
        // The window reports a file it cannot read and closes itself; one whose load a quit signal
        // stopped closes without a word.
        opened = NewEditWindow()->LoadFromFile(path);
    } catch (...) {
        ShowCurrentException();
        opened = false;
    }
    if (!opened) return false;
    D->RecentFiles.Add(path);
    ExecuteAction(TActionId::actWinAutoZoom);
    ExecuteAction(TActionId::actWinFit);
    return true;
}

void TFormMain::OpenFiles(const std::vector<std::string>& paths, bool handedOver) {
    for (const std::string& path : paths)
        D->OpenQueue.push_back({path, handedOver});
    // Files that come while others open (a second start, a drop during a load's box) open after them.
    if (D->Opening) return;
    // While the window is asked to close they wait for the answer (closeEvent opens or names them).
    if (D->CloseAsked) return;
    if (QuitSignalNumber() != 0 || D->Closing) {
        NameUnopened();
        return;
    }
    D->Opening = true;
    D->OpenFailures.clear();
    D->CollectingFailures = true;
    const auto ending = [this] { return QuitSignalNumber() != 0 || D->Closing; };
    while (!D->OpenQueue.empty()) {
        // Show the window before a long load; and between the files of a second start (or of many starts
        // in a row), meet a close the window manager asked for meanwhile: from then on nothing more is
        // taken (closeEvent), and what waits here is named rather than opened and closed again.
        if (!ending()) QCoreApplication::processEvents();
        // Asked to end meanwhile (a quit signal, the window closed): the rest is not opened, and said so.
        if (ending()) {
            NameUnopened();
            break;
        }
        D->LoadingNow = std::move(D->OpenQueue.front());
        D->OpenQueue.pop_front();
        const std::string next = D->LoadingNow->Path;
        const size_t failed = D->OpenFailures.size();
        OpenImageFile(next);
        const TData::TOpenRequest loaded = *std::exchange(D->LoadingNow, std::nullopt);
        // Asked to end during the load: one that the signal stopped kept nothing and said nothing, and one
        // that ran to its end (a reader that stops only between frames) shows the file in a window that
        // goes now. Either way the file is not left open: named, or passed on when it was handed over.
        if (QuitSignalNumber() != 0 && D->OpenFailures.size() == failed) {
            if (loaded.Handed)
                D->PassOn.push_back(next);
            else
                SayNotOpened(next);
        }
    }
    D->CollectingFailures = false;
    D->Opening = false;
    // One box for every file that could not be read; files that come while it is up open on their own.
    const std::vector<TOpenFailure> failures = std::exchange(D->OpenFailures, {});
    if (!failures.empty()) ShowMessageBox(OpenFailureText(failures), MainCaption, miWarning);
}

bool TFormMain::CollectOpenFailure(const std::string& file, const std::string& reason) {
    if (!D->CollectingFailures) return false;
    D->OpenFailures.push_back({file, reason});
    return true;
}

void TFormMain::OpenCommandLineFiles(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    for (const std::string& arg : args)
        if (!IsCommandLineSwitch(arg)) files.push_back(LongFilePath(arg));
    OpenFiles(files);
}

void TFormMain::BringForward() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void TFormMain::ReceiveCommandLine(const std::vector<std::string>& lines) {
    if (QuitSignalNumber() == 0 && !D->Closing && !D->CloseAsked) BringForward();
    std::vector<std::string> files;
    for (const std::string& line : lines)
        if (!IsCommandLineSwitch(line)) files.push_back(line);
    OpenFiles(files, true);
}

void TFormMain::SayNotOpened(const std::string& path) {
    const std::string text =
        FillText(LangOr("Message", "NotOpenedClosing", "%s was not opened: the editor was closing."), {path});
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void TFormMain::NameUnopened() {
    for (const TData::TOpenRequest& request : std::exchange(D->OpenQueue, {})) {
        if (request.Handed)
            D->PassOn.push_back(request.Path);
        else
            SayNotOpened(request.Path);
    }
}

std::vector<std::string> TFormMain::TakeFilesToPassOn() {
    std::vector<std::string> files = std::exchange(D->PassOn, {});
    // Only when the run ended inside a load (the display lost): the loop clears it otherwise.
    if (D->LoadingNow) D->OpenQueue.push_front(*std::exchange(D->LoadingNow, std::nullopt));
    for (const TData::TOpenRequest& request : std::exchange(D->OpenQueue, {}))
        if (request.Handed)
            files.push_back(request.Path);
        else
            SayNotOpened(request.Path);
    return files;
}

void TFormMain::EndOnDisplayLoss() {
    EndOnQuitSignal();
    D->Closing = true;
}

bool TFormMain::Closed() const {
    return D->Closing;
}

void TFormMain::OpenDroppedFiles(const std::vector<std::string>& files) {
    BringForward();
    std::vector<std::string> paths;
    for (const std::string& file : files) {
        std::error_code error;
        if (!std::filesystem::is_symlink(file, error)) {
            paths.push_back(file);
            continue;
        }
        const std::filesystem::path target = std::filesystem::canonical(file, error);
        if (!error) paths.push_back(target.string());
    }
    OpenFiles(paths);
}

// ---- private messages ------------------------------------------------------------------------

void TFormMain::customEvent(QEvent* event) {
    const int type = static_cast<int>(event->type()) - QEvent::User;
    auto* message = dynamic_cast<TShellMessage*>(event);
    switch (type) {
    case WM_DELETELAYER:
        ExecuteAction(TActionId::actLayerDel);
        break;
    case WM_DELETEFRAME:
        ExecuteAction(TActionId::actFrameDel);
        break;
    case WM_DOCUMENTCLOSED:
        WMDocumentClosed();
        break;
    case WM_RELAYOUTIMAGES:
        RelayoutImages(*D->MdiArea, message != nullptr ? message->WParam : 0);
        break;
    case WM_ACTIVEIMAGECHANGED:
        UpdateActions();
        WMDocumentClosed();
        break;
    default:
        // Messages that a command group handles (a layer or frame dropped as a new image ...).
        if (!D->Commands->HandleMessage(type, *this, message != nullptr ? message->WParam : 0))
            TLangFormOf<QMainWindow>::customEvent(event);
        break;
    }
}

void TFormMain::WMDocumentClosed() {
    if (ActiveImageWindow() != nullptr || QCoreApplication::closingDown()) return;
    D->Cur.Window = nullptr;
    D->Cur.Frames = nullptr;
    D->Cur.Layers = nullptr;
    if (D->Panels.Layers != nullptr && D->Panels.Layers->widget() != nullptr)
        D->Panels.Layers->widget()->update();
    D->Status->SetStatusText(QString());
    if (D->PaletteWindow != nullptr) D->PaletteWindow->RefreshPaletteBox(false);
    UpdateActions();
}

} // namespace vell
