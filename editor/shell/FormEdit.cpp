/*
 * Runs one document window: it owns the document and the canvas view, file, tool and text parts
 * around it, and wires them together with callbacks that look up the current state when called. A
 * document is filled from blank, from another document or from a file, and the three ways meet in
 * CommonTail, which resets colours, frame and layer before the panels are bound. Mouse and wheel
 * input goes to the view, the tools and the status line. Closing passes through one question whose
 * agreement is remembered, then ends the text session and makes a last auto save.
 */
#include "editor/shell/FormEdit.h"

#include "editor/shell/DocumentFile.h"
#include "editor/shell/OpenFailures.h"
#include "editor/shell/TextSession.h"
#include "editor/shell/ToolDriver.h"

#include "document/AnimePlay.h"
#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FileRegistry.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/FrameListEngines.h"
#include "document/OverLayer.h"
#include "editor/pipelines/SaveDocument.h"
#include "editor/shell/FormEditFiles.h"
#include "editor/shell/FormEditSupport.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "editor/shell/PaletteWindow.h"
#include "editor/shell/ShellMessages.h"
#include "editor/shell/ShortcutDispatch.h"
#include "editor/shell/Tool.h"
#include "formats/FileTypes.h"
#include "formats/PaletteMan.h"
#include "platform/MathUtil.h"
#include "platform/PathBytes.h"
#include "platform/QuitSignals.h"
#include "services/Backups.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>

namespace vell {

using namespace formedit;

namespace {

// 4 GiB, the upper bound for the pixels of a new image. The cast comes before the shift, which
// would overflow a 32-bit int.
constexpr int64_t MaxPixelMemory = int64_t(4) << 30;

} // namespace

// The order of building matters: the tools take references to the document and the view, and the
// text session takes one to the tools. Callbacks capture only this and read the members when
// called, so the tools can name FText before it exists.
TFormEdit::TFormEdit(TFormMain* main, QWidget* parent) : QWidget(parent), FMain(main) {
    setObjectName(QStringLiteral("FormEdit"));
    setWindowTitle(QStringLiteral("Image"));
    resize(390, 271);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    FDocument = std::make_unique<TFrameList>();
    TCanvasView::TSite view;
    view.Stack = [this] { return CurrentLayers(); };
    // FTools is tested because the view is built first and could ask before there are tools.
    view.Dragging = [this] { return FTools && FTools->Drag().State != TToolHost::dsNone; };
    view.FitWindow = [this] {
        if (FMain != nullptr) FMain->ExecuteAction(TActionId::actWinFit);
    };
    view.ZoomChanged = [this] {
        emit ZoomChanged(this);
        if (FMain != nullptr) FMain->UpdateActions();
    };
    view.LaidOut = [this] {
        if (AppSettings.PrevAutoStart) emit PreviewRecentre(this);
    };
    view.OutlineStepped = [this] { emit SelectionOutlineStepped(this); };
    FView = std::make_unique<TCanvasView>(*this, *FDocument, std::move(view));
    FView->Canvas()->OnMouseMove = [this](QWidget*, QMouseEvent* event) { CanvasMouseMove(event); };
    if (FMain != nullptr)
        if (QAction* anti = FMain->Action("actToolAnti")) FDocument->Antialias = anti->isChecked();
    // Plain drawing, state 1, doesn't count as dragging for the document; scrolling and the
    // selection drags, from 2 up, do. The view's own test above counts drawing as well.
    FDocument->IsDragging = [this] { return FTools && FTools->Drag().State > 1; };
    // Gives the document a frame from the start, so CurrentLayers has something to return before
    // an image is filled in.
    FDocument->AddFrame(false);
    TDocumentFile::TSite file;
    file.ShownFrame = [this] { return FrameIndex(); };
    file.RedrawImage = [this] { FView->RedrawImage(); };
    // A window without a layer stack also counts as being edited, as does one with an active
    // selection, even when no mouse button is down.
    file.Editing = [this] {
        TFastLayerList* stack = CurrentLayers();
        return (FTools && FTools->Drag().State != 0) || stack == nullptr || stack->SelectionActive;
    };
    file.Busy = [this] { return FMain != nullptr && FMain->Busy(); };
    file.SetCaption = [this](const QString& caption) {
        setWindowTitle(caption);
        if (QMdiSubWindow* sub = SubWindow()) sub->setWindowTitle(caption);
    };
    file.AskSaveName = [this](std::string& fileName, std::string& ext, bool asCopy) {
        return FMain != nullptr && FMain->AskSaveName(this, fileName, ext, asCopy);
    };
    file.Saved = [this](const std::string& fileName) {
        if (FMain != nullptr) FMain->RecentFiles().Add(fileName);
    };
    file.ShowStatus = [this](const std::string& text) {
        if (FMain != nullptr) FMain->Status().SetHintText(PathText(text));
    };
    // Keeps the main window busy for the whole change; the scope ends by itself even if the change
    // throws.
    file.ChangeInBulk = [this](const std::function<void()>& change) {
        formedit::TBusyScope busy(FMain);
        change();
    };
    FFile = std::make_unique<TDocumentFile>(*FDocument, std::move(file));
    TToolDriver::TSite tools;
    tools.Text = [this]() -> TTextSession& { return *FText; };
    tools.Stack = [this] { return CurrentLayers(); };
    tools.LayerIndex = [this] { return FLayerIndex; };
    tools.IsActive = [this] { return FMain != nullptr && FMain->ActiveImageWindow() == this; };
    tools.Activate = [this] {
        if (QMdiSubWindow* sub = SubWindow(); sub != nullptr && FMain != nullptr)
            FMain->MdiArea()->setActiveSubWindow(sub);
    };
    tools.PointerStatus = [this] { return PointerStatus(); };
    tools.PointerMoved = [this] { emit CanvasPointer(this); };
    tools.NoteChange = [this](TViewChange what) { NoteChange(what); };
    tools.Released = [this] { QueueAutoSave(); };
    // These are the window's own two colours, which CommonTail resets at each filling.
    tools.ColorPicked = [this](bool second, int32_t value) { (second ? FSecondColor : FFirstColor) = value; };
    FTools = std::make_unique<TToolDriver>(FMain, *FDocument, *FView, std::move(tools));
    TTextSession::TSite text;
    text.Colors = FMain != nullptr ? &FMain->Colors() : nullptr;
    text.Owner = [this] { return FMain != nullptr ? static_cast<QWidget*>(FMain) : window(); };
    text.ScreenPoint = [this](TPoint p) { return FView->Canvas()->mapToGlobal(FView->ImageToClient(p)); };
    text.IsActive = [this] { return FMain != nullptr && FMain->ActiveImageWindow() == this; };
    FText = std::make_unique<TTextSession>(*FTools, std::move(text));
    // Subscribed after all parts are built, so DocumentChange isn't called for the first frame
    // added above.
    FObserverId =
        FDocument->Subscribe([this](TFrameList&, const TDocumentChange& change) { DocumentChange(change); });
    if (FMain != nullptr) {
        // An edit of the image's colours refreshes the window the commands work on; one held while the
        // main window was busy goes out when it is free again.
        connect(&FMain->Colors(), &TColorState::imageColorsEdited, this, [this] {
            if (FMain->Cur().Window == this) NoteChange(vcColors);
        });
        // Only the colour and stale bits are sent again here, and only if one of them is pending,
        // so the end of a busy spell with nothing held back causes no refresh.
        connect(FMain, &TFormMain::BusyChanged, this, [this](bool busy) {
            if (!busy && (FPending & (vcColors | vcStale))) NoteChange(FPending & (vcColors | vcStale));
        });
        connect(this, &TFormEdit::Changed, FMain, &TFormMain::DocumentChanged);
        connect(this, &TFormEdit::ZoomChanged, FMain, &TFormMain::ZoomChanged);
        connect(this, &TFormEdit::TookPanels, FMain, &TFormMain::PanelsBound);
        connect(this, &TFormEdit::PreviewRecentre, FMain, &TFormMain::PreviewRecentre);
        connect(this, &TFormEdit::CanvasPointer, FMain, &TFormMain::CanvasPointer);
        connect(this, &TFormEdit::SelectionOutlineStepped, FMain, &TFormMain::SelectionOutlineStepped);
    }
}

TFormEdit::~TFormEdit() {
    // From here on BindPanels and SavePanelState return at once, so a late call from the main
    // window can't bind panels to a half-destroyed window.
    FDestroying = true;
    // The tools' filters and handlers on the canvas call into parts of the window that go before its
    // widgets do (the widgets' own closing still sends them focus and mouse events).
    TDXPaintBoxEx* canvas = FView->Canvas();
    // Each child is tried on both widgets without asking whether it is a filter there; Qt ignores
    // the removal of a filter that isn't installed.
    for (QObject* child : children()) {
        FView->ScrollBox()->removeEventFilter(child);
        canvas->removeEventFilter(child);
    }
    canvas->OnMouseDown = canvas->OnMouseMove = canvas->OnMouseUp = nullptr;
    canvas->OnMouseEnter = canvas->OnMouseLeave = nullptr;
    FText->CloseDialog(false);
    // Nothing the document does while it goes reaches a window that is going too.
    FDocument->Unsubscribe(FObserverId);
    // The preview player must not step a document that is gone.
    if (FMain != nullptr && FMain->AnimePlay() != nullptr &&
        FMain->AnimePlay()->GetFrameList() == FDocument.get()) {
        // Done only if the player holds this very document; a preview of another window plays on.
        FMain->AnimePlay()->SetFrameList(nullptr);
        emit PreviewRecentre(nullptr);
    }
    // Skipped while the application itself is closing down.
    if (FMain != nullptr && !QCoreApplication::closingDown()) FMain->DocumentClosing(this);
}

// Gives nullptr while the window isn't placed directly in an MDI sub window, so callers test the
// result.
QMdiSubWindow* TFormEdit::SubWindow() const {
    return qobject_cast<QMdiSubWindow*>(parentWidget());
}

// ---- filling ---------------------------------------------------------------------------------

void TFormEdit::NewImage(int32_t width, int32_t height, int32_t bpp) {
    // Everything is checked before the document is touched, so a refused size leaves the old
    // content as it was. Depths below 8 are counted as 8 bits a pixel. 40000 x 40000 at 24 bits
    // needs 4,800,000,000 bytes, over the 4,294,967,296 allowed, but passes at 8 bits. The product
    // is formed in 64 bits so that it can't wrap.
    static const int32_t depths[] = {1, 4, 8, 15, 16, 24, 32};
    if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
        std::find(std::begin(depths), std::end(depths), bpp) == std::end(depths) ||
        int64_t(width) * height * std::max(bpp, 8) / 8 > MaxPixelMemory)
        throw EVellError(LangOr("Message", "InvalidImageSize", "Invalid image size"));
    // The panels let go before Clear takes away the layers they may be showing.
    if (FMain != nullptr) FMain->ReleasePanels(this);
    TBusyScope busy(FMain);
    FDocument->Clear();
    TFrame* frame = FDocument->AddFrame(false);
    TFastLayerList* stack = frame->Layers.get();
    // 32 bits is made as a 24-bit stack, and the extra 8 bits become the alpha channel added to
    // the first layer below.
    stack->SetSize(width, height, bpp == 32 ? 24 : bpp);
    // The system palette goes in first, as the base that stays when no default palette file can be
    // used.
    stack->LoadSystemPalette();
    LoadDefaultPalette(*stack, bpp);
    if (TCustomLayer* layer = stack->GetLayer(0)) {
        InitLayerBackground(*layer);
        if (bpp == 32 || AppSettings.LayerAlpha) layer->AddClearAlpha();
    }
    FDocument->SetBGColor(AppSettings.DefBGCol);
    stack->Refresh();
    // Cleared after the setup steps, so that an untouched new image doesn't count as changed.
    FDocument->Modified = false;
    CommonTail(true, TFillSource::BlankOrFile);
}

// Only 4 and 8 bits have a palette file of their own. Other depths get an empty name and return
// with the system palette still in place, as does a missing or unreadable file.
void TFormEdit::LoadDefaultPalette(TFastLayerList& stack, int32_t bpp) {
    const std::string& file = bpp == 4 ? AppSettings.DefPal4 : bpp == 8 ? AppSettings.DefPal8 : std::string();
    // With an error code, exists reports a bad path as false instead of throwing.
    std::error_code error;
    if (file.empty() || !std::filesystem::exists(file, error)) return;
    TPaletteMan palette;
    try {
        if (!palette.LoadFromFile(file) || palette.Count < 1) return;
    } catch (const std::exception& e) {
        // The image is still made, with the system palette.
        ShowMessageBox(file + "\r\n" + e.what(), MainCaption, miWarning);
        return;
    }
    TDIBSurface& composite = *stack.Composite->Surface;
    // The smaller count bounds the copy: a file of 10 colours changes entries 0 to 9 and leaves
    // the rest as the system palette set them.
    const int32_t count = std::min<int32_t>(palette.Count, int32_t(composite.ColorTable.size()));
    for (int32_t i = 0; i < count; ++i)
        composite.ColorTable[size_t(i)] = palette.Colors[size_t(i)];
    composite.UpdatePalette();
    stack.SpreadPalette();
}

// Fills the window from another document. The content has no file behind it, so CommonTail marks
// it as unsaved and gives it a numbered name.
void TFormEdit::LoadFromDocument(TFrameList& source) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        // The busy scope ends before CommonTail, so the panels are bound with the main window
        // released from it.
        TBusyScope busy(FMain);
        FDocument->AssignFrom(source, true);
        for (int32_t i = 0; i < FDocument->Count(); ++i)
            FDocument->GetFrameRaw(i)->Layers->Refresh();
    }
    CommonTail(true, TFillSource::Elsewhere);
}

// Failures are only collected inside the inner block and reported after it, so no message box
// opens while this load keeps the main window busy. On false the window has already been told to
// close, and the caller shouldn't go on using it.
bool TFormEdit::LoadFromFile(const std::string& fileName) {
    std::string failure;
    bool stopped = false;
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        FFile->SaveOptions().Known = true;
        // A quit signal stops a long load at its next frame or progress step (the reader's callback, the
        // status bar), so that the copies of other windows' work are written in time.
        TStopOnQuitSignal stoppable;
        try {
            // Known before any reader looks (an empty file), said in our words.
            failure = OpenRefusal(fileName);
            if (failure.empty()) {
                FDocument->LoadFromFile(
                    fileName, FFile->SaveOptions(),
                    [this](TFrameList&, int32_t done, int32_t total) {
                        // The product is taken in 64 bits, since done * 100 would overflow 32 bits
                        // above 21,474,836. 3 of 8 shows as 37. The test of total also avoids a
                        // division by zero.
                        if (FMain != nullptr && total > 0)
                            FMain->Status().SetProgress(int32_t(int64_t(done) * 100 / total));
                    },
                    true, true);
            }
            // A reader that returns normally but yields no frame counts as a failure; CommonTail
            // needs frame 0.
            if (failure.empty() && FDocument->Count() == 0)
                failure = LangOr("Message", "CannotLoadImage", "Cannot load image");
        } catch (const EQuitSignal&) {
            // The half-read frames are dropped. This handler and the one for memory must stand
            // before the general one, which would otherwise catch bad_alloc first.
            FDocument->Clear();
            stopped = true;
        } catch (const std::bad_alloc&) {
            FDocument->Clear();
            failure = LangOr("Message", "OutOfMemory", "Out of memory");
        } catch (const std::exception& e) {
            FDocument->Clear();
            failure = e.what();
            // An empty text would pass for success in the tests below, so an exception without
            // words gets some.
            if (failure.empty()) failure = LangOr("Message", "CannotLoadImage", "Cannot load image");
        }
    }
    // Runs on success, failure and stop alike, so the bar never stays part filled.
    if (FMain != nullptr) FMain->Status().SetProgress(0);
    if (stopped) {
        // Nothing of the file was kept and nothing went wrong: the window goes without a box.
        CloseUnasked();
        return false;
    }
    if (!failure.empty()) {
        // One file of several opening at once goes into the main window's one box for them all.
        if (FMain == nullptr || !FMain->CollectOpenFailure(fileName, failure))
            ShowMessageBox(OpenFailureText({{fileName, failure}}), MainCaption, miWarning);
        // Closes only after the failure is reported or handed over.
        CloseUnasked();
        return false;
    }
    FDocument->Modified = false;
    // The present place in the history becomes the saved one, so undo and redo are measured from
    // the file as loaded.
    FDocument->SavedHistoryCursor = FDocument->HistoryCursor;
    // No untitled number is used up here: the name comes from the file, through Loaded.
    CommonTail(false, TFillSource::BlankOrFile);
    FFile->Loaded(fileName);
    return true;
}

// Brings a freshly filled document to its starting state. The document must hold at least one
// frame, as frame 0 is read without a test. The indexes are reset before BindPanels, which uses
// them.
void TFormEdit::CommonTail(bool advanceCounter, TFillSource source) {
    FDocument->UnsavedContent = source == TFillSource::Elsewhere;
    FFirstColor = 0;
    const int32_t bpp = FDocument->GetBpp();
    // Up to 8 bits the colours are palette indexes, so the second one is the highest index: 1 at 1
    // bit, 15 at 4 and 255 at 8. Above that it is white as a colour value.
    FSecondColor = bpp > 8 ? 0xFFFFFF : (1 << bpp) - 1;
    FFrameIndex = 0;
    FSelectedFrames = {0};
    FDocument->SetCurrentFrame(0);
    if (TFastLayerList* stack = FDocument->GetFrameRaw(0)->Layers.get()) {
        int32_t rows = 0;
        for (int32_t i = 0; i < stack->Count(); ++i)
            if (const TCustomLayer* layer = stack->GetLayer(i); layer != nullptr && !layer->Temporary) ++rows;
        // Selects the last layer that isn't temporary: three such layers give index 2, none gives
        // 0.
        FLayerIndex = std::max(0, rows - 1);
    }
    BindPanels();
    FView->Relayout();
    // What shows the document as a whole (the frame count on the status line) follows the new content.
    NoteChange(vcFrames);
    if (advanceCounter) {
        // The counter is shared by all windows and moves on once the name is given, so after
        // Image3 the next unnamed document is Image4.
        FFile->SetFileName("Image" + std::to_string(TDocumentFile::UntitledCounter()));
        TDocumentFile::SetUntitledCounter(TDocumentFile::UntitledCounter() + 1);
    }
}

// ---- panels ----------------------------------------------------------------------------------

bool TFormEdit::ShowsPanels() const {
    // The active window and the one the panels are bound to can differ for a while; either counts.
    return FMain != nullptr && (FMain->ActiveImageWindow() == this || FMain->BoundWindow() == this);
}

// Looks the stack up anew at each call, because frames come and go. The result should not be kept
// across changes of the document.
TFastLayerList* TFormEdit::CurrentLayers() const {
    if (!FDocument) return nullptr;
    TFrame* frame = FDocument->GetFrameRaw(FrameIndex());
    return frame != nullptr ? frame->Layers.get() : nullptr;
}

// Makes the main window's panels show this document. It is called again whenever the binding may
// be out of date, so each step must bear being repeated.
void TFormEdit::BindPanels() {
    if (FDestroying || FMain == nullptr || FDocument->Count() == 0) return;
    // A pending line belongs to the binding it was started in.
    if (FTools->Polyline().GetCount() > 0) FTools->CancelPolyline();
    // The frame may have been deleted since the last binding. The clamp needs a count of at least
    // 1, which the test at the top ensures.
    FFrameIndex = std::clamp(FFrameIndex, 0, FDocument->Count() - 1);
    FDocument->SetCurrentFrame(FFrameIndex);
    KeepSelectedFrames();
    // The main window hears of the new binding before the palette, the tool buttons and the zoom
    // are brought in line with it.
    emit TookPanels(this);
    if (TPaletteWindow* palette = FMain->PaletteWindow()) palette->RefreshPaletteBox(true, this);
    // The buttons follow the document's own flags, so switching windows shows each document's
    // settings rather than the last ones clicked.
    if (QAction* trans = FMain->Action("actToolTrans")) trans->setChecked(FDocument->TransparentFloat);
    if (QAction* anti = FMain->Action("actToolAnti")) anti->setChecked(FDocument->Antialias);
    emit ZoomChanged(this);
    FText->ShowDialog();
    // Comes after the text dialog is shown, as it may change the current tool.
    ChooseToolForSelection();
    FMain->UpdateActions();
}

void TFormEdit::ChooseToolForSelection() {
    TFastLayerList* stack = CurrentLayers();
    if (FMain == nullptr || stack == nullptr || !stack->SelectionActive) return;
    // A text goes on with the text tool; any other selection with a tool that selects.
    const uint8_t tool = FMain->Tools().Tool();
    if (stack->HasTextLayer()) {
        // Sets the tool only if it differs, so a rebinding doesn't choose the text tool a second
        // time.
        if (tool != dtText) FMain->Tools().SetTool(dtText);
    } else if (!vell::Tools().Find(tool).SelectsArea()) {
        FMain->Tools().SetTool(dtSelRect);
    }
}

// Lets the tools go of the canvas when the panels leave this window. It does nothing during
// destruction or for an empty document.
void TFormEdit::SavePanelState() {
    if (FDestroying || FMain == nullptr || FDocument->Count() == 0) return;
    FTools->ReleaseCanvas();
}

// ---- view ------------------------------------------------------------------------------------

void TFormEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

void TFormEdit::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sub window is the parent only once the window has been placed in it, so the hook waits
    // for the first show. The flag keeps later shows from connecting again, which would handle
    // each state change twice.
    if (QMdiSubWindow* sub = SubWindow(); sub != nullptr && !FSubWindowHooked) {
        FSubWindowHooked = true;
        connect(
            sub, &QMdiSubWindow::windowStateChanged, this,
            [this](Qt::WindowStates before, Qt::WindowStates now) { SubWindowStateChanged(before, now); });
        sub->installEventFilter(this);
    }
    FView->Relayout();
}

void TFormEdit::SubWindowStateChanged(Qt::WindowStates before, Qt::WindowStates now) {
    // A window that stops being the active one keeps no tool feedback on its canvas.
    if ((before & Qt::WindowActive) && !(now & Qt::WindowActive)) FTools->SetDragRect(TToolHost::NoDragRect);
    // Masks out the active bit: going from maximized and active to just maximized is no change of
    // size and ends here.
    const Qt::WindowStates sizeStates = Qt::WindowMinimized | Qt::WindowMaximized;
    if ((before & sizeStates) == (now & sizeStates) || FMain == nullptr) return;
    // Restored: the other windows lay their canvases out again; every size change re-binds.
    if (!(now & sizeStates))
        QCoreApplication::postEvent(
            FMain, new TShellMessage(WM_RELAYOUTIMAGES, reinterpret_cast<intptr_t>(SubWindow())));
    // Posted rather than called, so the main window acts after this state change is through. The
    // event queue owns the message and deletes it, which is why it is made with new.
    QCoreApplication::postEvent(FMain, new TShellMessage(WM_ACTIVEIMAGECHANGED));
}

// Watches the sub window's frame, not the canvas. Returning true swallows the press, which happens
// only when the menu command really ran; all other events go on to the frame.
bool TFormEdit::eventFilter(QObject* watched, QEvent* event) {
    QMdiSubWindow* sub = SubWindow();
    if (watched == sub && sub != nullptr && FMain != nullptr && event->type() == QEvent::MouseButtonPress) {
        // The position is relative to the sub window, where this widget's top edge lies below the
        // caption, so a smaller y is a press on the caption or the upper frame.
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A right click on the caption opens the canvas menu, when that command is there.
        if (mouse->button() == Qt::RightButton && mouse->position().y() < geometry().top())
            if (FMain->ExecuteAction(TActionId::actViewPopup)) return true;
        // The frame presses the caption button it last saw the pointer over, and a box that was up (the
        // close question, cancelled) made it forget that: a press where the pointer has not moved since
        // would press nothing. It learns where the pointer is first.
        if (mouse->button() == Qt::LeftButton && mouse->buttons() == Qt::LeftButton &&
            mouse->position().y() < geometry().top()) {
            // Sent at once, before the press goes on, so it can live on the stack. It passes
            // through this filter again, but as a move it isn't handled here.
            QMouseEvent hover(QEvent::MouseMove, mouse->position(), mouse->scenePosition(),
                              mouse->globalPosition(), Qt::NoButton, Qt::NoButton, mouse->modifiers());
            QCoreApplication::sendEvent(sub, &hover);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Accepted first, so the event doesn't also travel up to the parent and scroll there.
void TFormEdit::wheelEvent(QWheelEvent* event) {
    event->accept();
    // Notches of 120; high-resolution wheels add up until one is complete.
    FWheelY += event->angleDelta().y();
    FWheelX += event->angleDelta().x();
    // Division cuts toward zero and the remainder keeps its sign: 100 and then 50 give one notch
    // with 30 left over, and -150 gives -1 with -30 left.
    const int32_t notchesY = FWheelY / 120, notchesX = FWheelX / 120;
    FWheelY -= notchesY * 120;
    FWheelX -= notchesX * 120;
    // A tilt scrolls sideways by the wheel's own amount, 120 pixels a notch.
    if (notchesX != 0) FView->ScrollBox()->ScrollBy(-notchesX * 120, 0);
    // Notches are handled one by one, and a shortcut bound to the wheel comes before zooming and
    // scrolling; a notch it takes does nothing else.
    for (int32_t i = 0; i < std::abs(notchesY); ++i) {
        const bool up = notchesY > 0;
        if (WheelShortcut(up)) continue;
        if (event->modifiers() & Qt::ControlModifier) {
            // The event counts from this window's corner, the zoom from the canvas's, so the point
            // is converted. It is taken anew for each notch, as the step before may have moved the
            // canvas.
            const QPoint at = FView->Canvas()->mapFrom(this, event->position().toPoint());
            FView->ZoomAtCursor(up, AppSettings.Fit, at);
        } else {
            // One notch scrolls an eighth of the visible height: 50 for a height of 400.
            const int32_t delta = FView->VisibleRect().Height() / 8;
            FView->ScrollBox()->ScrollBy(0, up ? -delta : delta);
        }
    }
}

TPoint TFormEdit::CurPoint() const {
    return FTools->CurPoint();
}

void TFormEdit::SetCurPoint(TPoint value) {
    FTools->SetCurPoint(value);
}

TPoint TFormEdit::GetPastePos() const {
    return FDocument->FloatPos;
}

void TFormEdit::SetPastePos(TPoint p) {
    FDocument->FloatPos = p;
}

// Tells whether a rectangle of this size at the paste point overlaps the image area the canvas
// spans. Touching edges don't count: with the area starting at 0, a width of 20 at -20 ends at 0
// and is not visible, while at -19 it is.
bool TFormEdit::IsPastePointVisible(int32_t width, int32_t height) const {
    const TPoint topLeft = FView->ClientToImage(QPoint(0, 0));
    const TPoint bottomRight =
        FView->ClientToImage(QPoint(FView->Canvas()->width(), FView->Canvas()->height()));
    // At least 1, since both canvas corners can fall on the same image pixel. The sums are in 64
    // bits so that points near the integer limits don't overflow.
    const int64_t visibleW = std::max<int64_t>(1, int64_t(bottomRight.X) - topLeft.X);
    const int64_t visibleH = std::max<int64_t>(1, int64_t(bottomRight.Y) - topLeft.Y);
    const TPoint p = GetPastePos();
    return int64_t(p.X) < topLeft.X + visibleW && int64_t(p.X) + width > topLeft.X &&
           int64_t(p.Y) < topLeft.Y + visibleH && int64_t(p.Y) + height > topLeft.Y;
}

bool TFormEdit::WheelShortcut(bool up) {
    return FMain != nullptr &&
           FMain->Shortcuts().DispatchShortcut(up ? ActionCodeWheelUp : ActionCodeWheelDown);
}

// Fills in all but the pixel's value and colour, which only CanvasMouseMove adds, as they need a
// point inside the image.
TImageStatus TFormEdit::PointerStatus() {
    TImageStatus status;
    const TPoint at = FTools->CurPoint();
    status.X = at.X;
    status.Y = at.Y;
    status.ColorDepth = FDocument->GetBpp();
    const TGridRecord& grid = FView->CustomGrid().Grid;
    status.GridWidth = grid.GridX;
    status.GridHeight = grid.GridY;
    status.GridX = grid.StartX;
    status.GridY = grid.StartY;
    status.SnapEnabled = FView->SnapEnabled();
    status.FrameIndex = FrameIndex();
    status.FrameCount = FDocument->Count();
    return status;
}

void TFormEdit::CanvasMouseMove(QMouseEvent* event) {
    const TPoint at = FView->ClientToImage(event->position().toPoint());
    // Must come before PointerStatus, which reads the point back from the tools.
    FTools->SetCurPoint(at);
    if (FMain == nullptr) return;
    TImageStatus status = PointerStatus();
    TFastLayerList* stack = CurrentLayers();
    if (stack != nullptr && stack->Composite && at.X >= 0 && at.Y >= 0 && at.X < stack->GetWidth() &&
        at.Y < stack->GetHeight()) {
        // Reads the composite, so the status shows the colour as all layers give it together and
        // not the current layer's. Outside the image this is skipped, since there is no pixel to
        // read.
        TDIBSurface* surface = stack->Composite->GetSurface();
        const uint32_t value = surface->GetPixel(at.X, at.Y);
        status.Value = value;
        if (surface->BitCount <= 8) {
            // At 8 bits and below the pixel is an index. It is looked up and packed with red on
            // top: red 255, green 128, blue 0 give 0xFF8000.
            const TRGBQuad q = surface->ImageColorTable()[value & 0xFF];
            status.Color = (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue;
        } else {
            // Drops the top byte, leaving the 24 colour bits.
            status.Color = static_cast<int32_t>(value & 0xFFFFFF);
        }
    }
    FMain->Status().ShowImageStatus(status);
}

// Counts the layers that aren't temporary, so floats of a selection don't add to the number.
int32_t TFormEdit::RealLayerCount(const TFastLayerList& stack) {
    int32_t layers = 0;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (const TCustomLayer* layer = stack.GetLayer(i); layer != nullptr && !layer->Temporary) ++layers;
    return layers;
}

// ---- closing ---------------------------------------------------------------------------------

void TFormEdit::CloseUnasked() {
    // Both marks are dropped before close, because closing runs closeEvent and with it AskToClose,
    // and the content being thrown away is not worth a question.
    FDocument->Modified = false;
    FDocument->UnsavedContent = false;
    if (QMdiSubWindow* sub = SubWindow()) sub->close();
}

// A yes is remembered, so a close asked for in several steps puts the question once. After a
// cancel the flag stays false and the next attempt asks again.
bool TFormEdit::AskToClose() {
    if (!FDocument || FCloseAgreed) return true;
    if (FDocument->NeedsSaving()) {
        // The user answers for the picture the question names: it comes to the front and is drawn before
        // the box covers the loop that would draw it.
        if (QMdiSubWindow* sub = SubWindow()) {
            if (sub->isMinimized()) sub->showNormal();
            if (QMdiArea* area = sub->mdiArea()) area->setActiveSubWindow(sub);
            sub->raise();
            // Held changes go out first, then repaint draws at once instead of waiting for the
            // event loop.
            FlushChanges();
            sub->repaint();
        }
    }
    FCloseAgreed = FFile->ConfirmClose();
    return FCloseAgreed;
}

void TFormEdit::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open, with the text session and the document untouched.
    if (!AskToClose()) {
        event->ignore();
        return;
    }
    // The text session ends before the last auto save, so no text is still being edited while the
    // document is written.
    FText->End(false, true);
    FFile->AutoSave(true);
    event->accept();
}

} // namespace vell
