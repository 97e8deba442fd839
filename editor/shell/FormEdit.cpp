#include "editor/shell/FormEdit.h"

#include "editor/shell/DocumentFile.h"
#include "editor/shell/TextSession.h"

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
#include "formats/FileTypes.h"
#include "formats/PaletteMan.h"
#include "platform/MathUtil.h"
#include "services/Backups.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"
#include "widgets/FrameStrip.h"
#include "widgets/LayerPanel.h"
#include "widgets/PanelBinding.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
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

constexpr int64_t MaxPixelMemory = int64_t(4) << 30;

int32_t ClampInt(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX));
}

} // namespace

TFormEdit::TFormEdit(TFormMain* main, QWidget* parent) : QWidget(parent), FMain(main) {
    setObjectName(QStringLiteral("FormEdit"));
    setWindowTitle(QStringLiteral("Image"));
    resize(390, 271);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FScrollBox = new TBigScrollBox(this);
    FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    layout->addWidget(FScrollBox);
    FCanvas = new TDXPaintBoxEx(FScrollBox);
    FCanvas->setObjectName(QStringLiteral("Canvas"));
    FCanvas->lower();
    FScrollBox->OnScroll = [this](QWidget*) { ScrollBoxScroll(); };
    FScrollBox->OnResize = [this](QWidget*) { ScrollBoxResize(); };
    FCanvas->OnMouseMove = [this](QWidget*, QMouseEvent* event) { CanvasMouseMove(event); };
    FCanvas->OnAfterPaint = [this](QWidget*, QImage& picture, const QRect& area) {
        PaintFeedback(picture, area);
    };

    FGridMode = AppSettings.GridEnabled ? 1 : 0;
    FCustomGrid.Clear();
    FCustomGridVisible = AppSettings.CustomGridVisible;

    FDocument = std::make_unique<TFrameList>();
    if (FMain != nullptr)
        if (QAction* anti = FMain->Action("actToolAnti")) FDocument->Antialias = anti->isChecked();
    FDocument->IsDragging = [this] { return FDrag->State > 1; };
    FDocument->AddFrame(false);
    TDocumentFile::TSite file;
    file.ShownFrame = [this] { return ShownFrameIndex(); };
    file.RedrawImage = [this] { RedrawImage(); };
    file.Editing = [this] {
        TFastLayerList* stack = CurrentLayers();
        return FDrag->State != 0 || stack == nullptr || stack->SelectionActive;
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
    FFile = std::make_unique<TDocumentFile>(*FDocument, std::move(file));
    TTextSession::TSite text;
    text.Colors = FMain != nullptr ? &FMain->Colors() : nullptr;
    text.Owner = [this] { return FMain != nullptr ? static_cast<QWidget*>(FMain) : window(); };
    text.ScreenPoint = [this](TPoint p) { return FCanvas->mapToGlobal(ImageToClient(p)); };
    text.IsActive = [this] { return FMain != nullptr && FMain->ActiveImageWindow() == this; };
    FText = std::make_unique<TTextSession>(*this, std::move(text));
    FObserverId = FDocument->Subscribe(
        [this](TFrameList&, const TDocumentChange& change) { DocumentChange(change); });
    InitTools();
    if (FMain != nullptr) {
        // An edit of the image's colours refreshes the window the commands work on; one held while the
        // main window was busy goes out when it is free again.
        connect(&FMain->Colors(), &TColorState::imageColorsEdited, this, [this] {
            if (FMain->Cur().Window == this) NoteChange(vcColors);
        });
        connect(FMain, &TFormMain::BusyChanged, this, [this](bool busy) {
            if (!busy && (FPending & (vcColors | vcStale))) NoteChange(FPending & (vcColors | vcStale));
        });
        connect(this, &TFormEdit::Changed, FMain, &TFormMain::DocumentChanged);
        connect(this, &TFormEdit::ZoomChanged, FMain, &TFormMain::ZoomChanged);
        connect(this, &TFormEdit::PreviewRecentre, FMain, &TFormMain::PreviewRecentre);
        connect(this, &TFormEdit::CanvasPointer, FMain, &TFormMain::CanvasPointer);
    }
}

TFormEdit::~TFormEdit() {
    FDestroying = true;
    FText->CloseDialog(false);
    // Nothing the document does while it goes reaches a window that is going too.
    FDocument->Unsubscribe(FObserverId);
    // The preview player must not step a document that is gone.
    if (FMain != nullptr && FMain->AnimePlay() != nullptr &&
        FMain->AnimePlay()->GetFrameList() == FDocument.get()) {
        FMain->AnimePlay()->SetFrameList(nullptr);
        emit PreviewRecentre(nullptr);
    }
    if (FMain != nullptr && !QCoreApplication::closingDown()) FMain->DocumentClosing(this);
}

QMdiSubWindow* TFormEdit::SubWindow() const {
    return qobject_cast<QMdiSubWindow*>(parentWidget());
}

// ---- filling ---------------------------------------------------------------------------------

void TFormEdit::NewImage(int32_t width, int32_t height, int32_t bpp) {
    static const int32_t depths[] = {1, 4, 8, 15, 16, 24, 32};
    if (width < 1 || height < 1 || width > 65535 || height > 65535 ||
        std::find(std::begin(depths), std::end(depths), bpp) == std::end(depths) ||
        int64_t(width) * height * std::max(bpp, 8) / 8 > MaxPixelMemory)
        throw EVellError(LangOr("Message", "InvalidImageSize", "Invalid image size"));
    if (FMain != nullptr) FMain->ReleasePanels(this);
    TBusyScope busy(FMain);
    FDocument->Clear();
    TFrame* frame = FDocument->AddFrame(false);
    TFastLayerList* stack = frame->Layers.get();
    stack->SetSize(width, height, bpp == 32 ? 24 : bpp);
    stack->LoadSystemPalette();
    LoadDefaultPalette(*stack, bpp);
    if (TCustomLayer* layer = stack->GetLayer(0)) {
        InitLayerBackground(*layer);
        if (bpp == 32 || AppSettings.LayerAlpha) layer->AddClearAlpha();
    }
    FDocument->SetBGColor(AppSettings.DefBGCol);
    stack->Refresh();
    FDocument->Modified = false;
    CommonTail(true, TFillSource::BlankOrFile);
}

void TFormEdit::LoadDefaultPalette(TFastLayerList& stack, int32_t bpp) {
    const std::string& file = bpp == 4 ? AppSettings.DefPal4 : bpp == 8 ? AppSettings.DefPal8 : std::string();
    if (file.empty() || !QFileInfo::exists(QString::fromStdString(file))) return;
    TPaletteMan palette;
    try {
        if (!palette.LoadFromFile(file) || palette.Count < 1) return;
    } catch (const std::exception& e) {
        // The image is still made, with the system palette.
        ShowMessageBox(file + "\r\n" + e.what(), MainCaption, miWarning);
        return;
    }
    TDIBSurface& composite = *stack.Composite->Surface;
    const int32_t count = std::min<int32_t>(palette.Count, int32_t(composite.ColorTable.size()));
    for (int32_t i = 0; i < count; ++i)
        composite.ColorTable[size_t(i)] = palette.Colors[size_t(i)];
    composite.UpdatePalette();
    stack.SpreadPalette();
}

void TFormEdit::LoadFromDocument(TFrameList& source) {
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        FDocument->AssignFrom(source, true);
        for (int32_t i = 0; i < FDocument->Count(); ++i)
            FDocument->GetFrameRaw(i)->Layers->Refresh();
    }
    CommonTail(true, TFillSource::Elsewhere);
}

bool TFormEdit::LoadFromFile(const std::string& fileName) {
    std::string failure;
    if (FMain != nullptr) FMain->ReleasePanels(this);
    {
        TBusyScope busy(FMain);
        FFile->SaveOptions().Known = true;
        try {
            FDocument->LoadFromFile(
                fileName, FFile->SaveOptions(),
                [this](TFrameList&, int32_t done, int32_t total) {
                    if (FMain != nullptr && total > 0)
                        FMain->Status().SetProgress(int32_t(int64_t(done) * 100 / total));
                },
                true, true);
            if (FDocument->Count() == 0) failure = LangOr("Message", "CannotLoadImage", "Cannot load image");
        } catch (const std::bad_alloc&) {
            FDocument->Clear();
            failure = LangOr("Message", "OutOfMemory", "Out of memory");
        } catch (const std::exception& e) {
            FDocument->Clear();
            failure = e.what();
            if (failure.empty()) failure = LangOr("Message", "CannotLoadImage", "Cannot load image");
        }
    }
    if (FMain != nullptr) FMain->Status().SetProgress(0);
    if (!failure.empty()) {
        // Several files may be opening: the box says which one failed.
        LoadFailed(fileName + "\r\n" + failure);
        return false;
    }
    FDocument->Modified = false;
    FDocument->SavedHistoryCursor = FDocument->HistoryCursor;
    CommonTail(false, TFillSource::BlankOrFile);
    FFile->Loaded(fileName);
    return true;
}

void TFormEdit::CommonTail(bool advanceCounter, TFillSource source) {
    FDocument->UnsavedContent = source == TFillSource::Elsewhere;
    FFirstColor = 0;
    const int32_t bpp = FDocument->GetBpp();
    FSecondColor = bpp > 8 ? 0xFFFFFF : (1 << bpp) - 1;
    FFrameIndex = 0;
    FDocument->SetCurrentFrame(0);
    if (TFastLayerList* stack = FDocument->GetFrameRaw(0)->Layers.get()) {
        int32_t rows = 0;
        for (int32_t i = 0; i < stack->Count(); ++i)
            if (const TCustomLayer* layer = stack->GetLayer(i); layer != nullptr && !layer->Temporary) ++rows;
        FLayerIndex = std::max(0, rows - 1);
    }
    BindPanels();
    ScrollBoxResize();
    // What shows the document as a whole (the frame count on the status line) follows the new content.
    NoteChange(vcFrames);
    if (advanceCounter) {
        FFile->SetFileName("Image" + std::to_string(TDocumentFile::UntitledCounter()));
        TDocumentFile::SetUntitledCounter(TDocumentFile::UntitledCounter() + 1);
    }
}

// ---- panels ----------------------------------------------------------------------------------

bool TFormEdit::ShowsPanels() const {
    return FMain != nullptr && (FMain->ActiveImageWindow() == this || FMain->BoundWindow() == this);
}

int32_t TFormEdit::ShownFrameIndex() const {
    return FFrameIndex;
}

TFastLayerList* TFormEdit::CurrentLayers() const {
    if (!FDocument) return nullptr;
    TFrame* frame = FDocument->GetFrameRaw(ShownFrameIndex());
    return frame != nullptr ? frame->Layers.get() : nullptr;
}

void TFormEdit::BindPanels() {
    if (FDestroying || FMain == nullptr || FDocument->Count() == 0) return;
    // A pending line belongs to the binding it was started in.
    if (FPolyline.GetCount() > 0) CancelPolyline();
    FFrameIndex = std::clamp(FFrameIndex, 0, FDocument->Count() - 1);
    FDocument->SetCurrentFrame(FFrameIndex);
    if (TQrFrameListBox* strip = FMain->FrameListBox()) {
        FillFrameCells(*strip, FDocument.get());
        for (int32_t i : FSelectedFrames)
            if (TQrFrameBtn* cell = strip->GetButton(i)) cell->SetSelected(true);
        strip->update();
    }
    if (TQrLayerListBox* box = FMain->LayerListBox()) {
        FillLayerRows(*box, FDocument->GetFrameRaw(FFrameIndex)->Layers.get(), FLayerIndex);
        box->verticalScrollBar()->setValue(LayerScrollPos);
    }
    if (TPaletteWindow* palette = FMain->PaletteWindow()) palette->RefreshPaletteBox(true, this);
    if (QAction* trans = FMain->Action("actToolTrans")) trans->setChecked(FDocument->TransparentFloat);
    if (QAction* anti = FMain->Action("actToolAnti")) anti->setChecked(FDocument->Antialias);
    emit ZoomChanged(this);
    FText->ShowDialog();
    ChooseToolForSelection();
    FMain->UpdateActions();
}

void TFormEdit::SavePanelState() {
    if (FDestroying || FMain == nullptr || FDocument->Count() == 0) return;
    if (TQrFrameListBox* strip = FMain->FrameListBox()) {
        const int32_t i = strip->IndexOfButton(strip->GetActive());
        if (i >= 0) FFrameIndex = i;
        FSelectedFrames.clear();
        for (int32_t c = 0; c < strip->GetCount(); ++c)
            if (strip->GetButton(c)->GetSelected()) FSelectedFrames.push_back(c);
    }
    if (TQrLayerListBox* box = FMain->LayerListBox()) {
        const int32_t i = box->IndexOfButton(box->GetActive());
        if (i >= 0) FLayerIndex = i;
        LayerScrollPos = box->verticalScrollBar()->value();
    }
    FScrollPosition = FScrollBox->ScrollPos();
    if (FPolyline.GetCount() > 0) CancelPolyline();
    DropToolPreview();
    // A tool's cross-hair belongs to the window the mouse is in.
    if (FDragRect.Left >= 0 && FDragRect.Top >= 0 && FDragRect.Right < 0 && FDragRect.Bottom < 0)
        SetDragRect(NoDragRect);
}

// ---- view ------------------------------------------------------------------------------------

void TFormEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

void TFormEdit::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QMdiSubWindow* sub = SubWindow(); sub != nullptr && !FSubWindowHooked) {
        FSubWindowHooked = true;
        connect(
            sub, &QMdiSubWindow::windowStateChanged, this,
            [this](Qt::WindowStates before, Qt::WindowStates now) { SubWindowStateChanged(before, now); });
        sub->installEventFilter(this);
    }
    ScrollBoxResize();
}

void TFormEdit::Relayout() {
    ScrollBoxResize();
}

void TFormEdit::SubWindowStateChanged(Qt::WindowStates before, Qt::WindowStates now) {
    // A window that stops being the active one keeps no tool feedback on its canvas.
    if ((before & Qt::WindowActive) && !(now & Qt::WindowActive)) SetDragRect(NoDragRect);
    const Qt::WindowStates sizeStates = Qt::WindowMinimized | Qt::WindowMaximized;
    if ((before & sizeStates) == (now & sizeStates) || FMain == nullptr) return;
    // Restored: the other windows lay their canvases out again; every size change re-binds.
    if (!(now & sizeStates))
        QCoreApplication::postEvent(
            FMain, new TShellMessage(WM_RELAYOUTIMAGES, reinterpret_cast<intptr_t>(SubWindow())));
    QCoreApplication::postEvent(FMain, new TShellMessage(WM_ACTIVEIMAGECHANGED));
}

bool TFormEdit::eventFilter(QObject* watched, QEvent* event) {
    QMdiSubWindow* sub = SubWindow();
    if (watched == sub && sub != nullptr && FMain != nullptr && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A right click on the caption opens the canvas menu, when that command is there.
        if (mouse->button() == Qt::RightButton && mouse->position().y() < geometry().top())
            if (FMain->ExecuteAction(TActionId::actViewPopup)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFormEdit::ScrollBoxResize() {
    LayoutCanvas(-1, -1);
    RedrawImage();
}

void TFormEdit::ScrollBoxScroll() {
    LayoutCanvas(-1, -1);
    ComposeView();
}

void TFormEdit::LayoutCanvas(int32_t x, int32_t y) {
    TFastLayerList* stack = CurrentLayers();
    if (stack == nullptr || stack->GetWidth() == 0 || LayoutBusy) return;
    LayoutBusy = true;
    // Cleared however the layout ends, so an error leaves the window able to lay out again.
    const std::unique_ptr<bool, void (*)(bool*)> layoutDone(&LayoutBusy, [](bool* flag) { *flag = false; });
    const int32_t step = std::max(1, FZoom / 100);
    if (FScrollBox->GetStep().X != step) FScrollBox->SetStep(step, step);
    FScrollBox->SetExtent(ClampInt(int64_t(stack->GetWidth()) * FZoom / 100),
                          ClampInt(int64_t(stack->GetHeight()) * FZoom / 100));
    if (x >= 0 && y >= 0) FScrollBox->ScrollTo(x, y);
    const TRect visible = FScrollBox->VisibleRect();
    const QRect client = FScrollBox->GetClientRect();
    int32_t viewW, viewH, offX, offY;
    if (FScrollBox->HorzBarVisible()) {
        viewW = client.width();
        offX = 0;
    } else {
        viewW = visible.Width();
        offX = (client.width() - viewW) / 2;
    }
    if (FScrollBox->VertBarVisible()) {
        viewH = client.height();
        offY = 0;
    } else {
        viewH = visible.Height();
        offY = (client.height() - viewH) / 2;
    }
    viewW = std::max(0, viewW);
    viewH = std::max(0, viewH);
    const int32_t extra = FZoom >= 200 ? FZoom / 100 - 1 : 0;
    const int32_t bufW = viewW + extra, bufH = viewH + extra;
    if (FCanvas->ViewBuffer.Width != bufW || FCanvas->ViewBuffer.Height != bufH ||
        FCanvas->ViewBuffer.BitCount != 24) {
        if (bufW > 0 && bufH > 0)
            FCanvas->ViewBuffer.SetSize(bufW, bufH, 24);
        else
            FCanvas->ViewBuffer.SetSize(0, 0, 24);
    }
    const QRect bounds(offX, offY, viewW, viewH);
    if (FCanvas->geometry() != bounds) FCanvas->setGeometry(bounds);
    const TPoint extent = FScrollBox->GetExtent();
    const int64_t right = int64_t(extent.X) - visible.Left, bottom = int64_t(extent.Y) - visible.Top;
    FCanvas->SlackLeft = right < viewW ? static_cast<int32_t>(right) : INT32_MAX;
    FCanvas->SlackTop = bottom < viewH ? static_cast<int32_t>(bottom) : INT32_MAX;
    if (AppSettings.PrevAutoStart) emit PreviewRecentre(this);
}

TViewGridSet TFormEdit::ViewGridSet() const {
    const TGridDataSet& grid = GridSet();
    TViewGridSet set;
    set.Visible = grid.Visible;
    auto convert = [](const TGridRecord& r) {
        return TViewGrid{r.StartX, r.StartY, r.GridX, r.GridY, r.OwnColors, r.Color1, r.Color2};
    };
    set.Main = convert(grid.Grid);
    for (const TGridRecord& sub : grid.SubGrids)
        set.SubGrids.push_back(convert(sub));
    return set;
}

void TFormEdit::ComposeView() {
    TFastLayerList* stack = CurrentLayers();
    TDIBSurface& buffer = FCanvas->ViewBuffer;
    if (stack == nullptr || stack->GetWidth() == 0 || buffer.Width <= 0 || buffer.Height <= 0 || LayoutBusy ||
        ZoomChanging)
        return;
    const TRect visible = FScrollBox->VisibleRect();
    // Whole image pixels only, and never more than the buffer holds: a destination larger than the
    // buffer would be clipped by scaling, which shifts the pixels.
    const int32_t sourceW = std::max(
        1, std::min(Round(visible.Width() * 100.0 / FZoom), FloorDiv(int64_t(buffer.Width) * 100, FZoom)));
    const int32_t sourceH = std::max(
        1, std::min(Round(visible.Height() * 100.0 / FZoom), FloorDiv(int64_t(buffer.Height) * 100, FZoom)));
    const int32_t sourceX = Round(visible.Left * 100.0 / FZoom), sourceY = Round(visible.Top * 100.0 / FZoom);
    const int32_t destW = Round(sourceW * double(FZoom) / 100), destH = Round(sourceH * double(FZoom) / 100);
    PaintViewPart(*stack, 0, 0, sourceX, sourceY, sourceW, sourceH, destW, destH);
    FViewStack = stack->ViewTarget == &buffer ? stack : nullptr;
    FViewParams = stack->ViewParams;
    FPendingRect = QRect();
    FCanvas->update();
    SetDragRect(NoDragRect);
}

void TFormEdit::PaintViewPart(TFastLayerList& stack, int32_t destX, int32_t destY, int32_t sourceX,
                              int32_t sourceY, int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                              int32_t destHeight) {
    const TViewGridSet grids = ViewGridSet();
    const bool customGrid = grids.Main.GridX > 0 && grids.Main.GridY > 0;
    stack.PaintView(FCanvas->ViewBuffer, destX, destY, false, FZoom, customGrid ? &grids : nullptr,
                    GridModeAtZoom() >= 1 ? FZoom / 100 : 0, sourceX, sourceY, sourceWidth, sourceHeight,
                    destWidth, destHeight);
}

void TFormEdit::RedrawImage() {
    // A full composition drops the feedback; the tool's rectangle comes back over the new view.
    const TRect saved = FDragRect;
    SetDragRect(NoDragRect);
    ComposeView();
    SetDragRect(saved);
}

void TFormEdit::SetZoom(int32_t z) {
    const std::vector<int32_t>& list = ZoomList;
    if (list.empty()) return;
    const int32_t extra = std::max(z / 100 - 1, 0);
    const QRect client = FScrollBox->GetClientRect();
    const QPoint middle(FScrollBox->HorzBarVisible() ? (client.width() + extra) / 2 : FCanvas->width() / 2,
                        FScrollBox->VertBarVisible() ? (client.height() + extra) / 2 : FCanvas->height() / 2);
    const TPoint centre = ClientToImage(middle);
    // By value: the list keeps the user's order and may repeat entries.
    const int32_t smallest = *std::min_element(list.begin(), list.end());
    int32_t chosen = smallest;
    for (int32_t entry : list)
        if (entry <= z && entry > chosen) chosen = entry;
    FZoom = chosen;
    FScrollBox->SetStep(std::max(1, FZoom / 100), std::max(1, FZoom / 100));
    LayoutCanvas(-1, -1);
    if (FZoom != 100) FLastZoom = z;
    emit ZoomChanged(this);
    if (AppSettings.Fit && FMain != nullptr) FMain->ExecuteAction(TActionId::actWinFit);
    LayoutCanvas(ClampInt(int64_t(centre.X) * FZoom / 100), ClampInt(int64_t(centre.Y) * FZoom / 100));
    RedrawImage();
    if (FMain != nullptr) FMain->UpdateActions();
}

int32_t TFormEdit::NextZoomStep(bool up) const {
    // The nearest entry above or below by value, whatever the list's order or repeats.
    int32_t next = FZoom;
    for (int32_t entry : ZoomList)
        if (up ? entry > FZoom && (next == FZoom || entry < next)
               : entry < FZoom && (next == FZoom || entry > next))
            next = entry;
    return next;
}

void TFormEdit::ZoomAtCursor(bool in, bool fit, QPoint cursor) {
    const int32_t next = NextZoomStep(in);
    if (next == FZoom) return;
    const TImagePointExact at = ClientToImageExact(cursor);
    ZoomChanging = true;
    FZoom = next;
    FScrollBox->SetStep(std::max(1, FZoom / 100), std::max(1, FZoom / 100));
    LayoutCanvas(-1, -1);
    if (fit && FMain != nullptr) FMain->ExecuteAction(TActionId::actWinFit);
    ZoomChanging = false;
    if (FZoom != 100) FLastZoom = FZoom;
    emit ZoomChanged(this);
    // The image point under the cursor stays there unless the offset is clamped.
    const QRect client = FScrollBox->GetClientRect();
    const QPoint inBox = FCanvas->mapTo(FScrollBox, cursor);
    const int32_t limitX = Round(client.width() * 0.6 / 2), limitY = Round(client.height() * 0.6 / 2);
    const int32_t offX = std::clamp(inBox.x() - client.width() / 2, -limitX, limitX);
    const int32_t offY = std::clamp(inBox.y() - client.height() / 2, -limitY, limitY);
    const double px = at.Pixel.X + at.FracX, py = at.Pixel.Y + at.FracY;
    LayoutCanvas(std::max(0, Round(FZoom / 100.0 * px - offX)),
                 std::max(0, Round(FZoom / 100.0 * py - offY)));
    RedrawImage();
    if (FMain != nullptr) FMain->UpdateActions();
}

TPoint TFormEdit::ClientToImage(QPoint p) const {
    const TRect visible = FScrollBox->VisibleRect();
    return TPoint{FloorDiv((int64_t(p.x()) + visible.Left) * 100, FZoom),
                  FloorDiv((int64_t(p.y()) + visible.Top) * 100, FZoom)};
}

TImagePointExact TFormEdit::ClientToImageExact(QPoint p) const {
    const TRect visible = FScrollBox->VisibleRect();
    const double x = (double(p.x()) + visible.Left) * 100 / FZoom,
                 y = (double(p.y()) + visible.Top) * 100 / FZoom;
    TImagePointExact r;
    r.Pixel = TPoint{static_cast<int32_t>(std::floor(x)), static_cast<int32_t>(std::floor(y))};
    r.FracX = x - std::floor(x);
    r.FracY = y - std::floor(y);
    return r;
}

QPoint TFormEdit::ImageToClient(TPoint p) const {
    const TRect visible = FScrollBox->VisibleRect();
    return QPoint(static_cast<int>(int64_t(p.X) * FZoom / 100 - visible.Left),
                  static_cast<int>(int64_t(p.Y) * FZoom / 100 - visible.Top));
}

int32_t TFormEdit::GridModeAtZoom() const {
    return FZoom < AppSettings.GridMinZoom ? 0 : FGridMode;
}

const TGridDataSet& TFormEdit::GridSet() const {
    static const TGridDataSet defaultGridSet = [] {
        TGridDataSet set;
        set.Clear();
        return set;
    }();
    return FCustomGridVisible ? FCustomGrid : defaultGridSet;
}

void TFormEdit::SetGridMode(int32_t mode) {
    FGridMode = mode;
    RedrawImage();
}

void TFormEdit::SetCustomGridVisible(bool value) {
    FCustomGridVisible = value;
    RedrawImage();
}

void TFormEdit::SetCustomGrid(const TGridDataSet& grid) {
    FCustomGrid.Assign(grid);
    RedrawImage();
}

void TFormEdit::SnapPoint(TPoint& p) const {
    if (!FSnapEnabled) return;
    auto snap = [](int32_t& v, int32_t o, int32_t c) {
        if (c < 2 || (o != 0 && v < o)) return;
        v = o + c * FloorDiv(int64_t(v) - o, c);
    };
    snap(p.X, FCustomGrid.Grid.StartX, FCustomGrid.Grid.GridX);
    snap(p.Y, FCustomGrid.Grid.StartY, FCustomGrid.Grid.GridY);
}

void TFormEdit::SnapCorner(TPoint& p) const {
    if (!FSnapEnabled) return;
    auto snap = [](int32_t& v, int32_t o, int32_t c, int32_t anchor) {
        if (c < 2 || v < o) return;
        v = v < anchor ? o + c * ((v - o) / c) : o + c * ((v - o) / c + 1);
    };
    snap(p.X, FCustomGrid.Grid.StartX, FCustomGrid.Grid.GridX, FDrag->LastPoint.X);
    snap(p.Y, FCustomGrid.Grid.StartY, FCustomGrid.Grid.GridY, FDrag->LastPoint.Y);
}

void TFormEdit::SnapUp(TPoint& p) const {
    if (!FSnapEnabled) return;
    auto snap = [](int32_t& v, int32_t o, int32_t c) {
        if (c < 2 || v < o) return;
        v = o + c * ((v - o) / c + 1);
    };
    snap(p.X, FCustomGrid.Grid.StartX, FCustomGrid.Grid.GridX);
    snap(p.Y, FCustomGrid.Grid.StartY, FCustomGrid.Grid.GridY);
}

TRect TFormEdit::DragRectTo(TPoint p, bool clip) const {
    TRect r{std::min(FDrag->LastPoint.X, p.X), std::min(FDrag->LastPoint.Y, p.Y),
            std::max(FDrag->LastPoint.X, p.X), std::max(FDrag->LastPoint.Y, p.Y)};
    if (clip) {
        if (TFastLayerList* stack = CurrentLayers()) {
            r.Left = std::clamp(r.Left, 0, stack->GetWidth());
            r.Right = std::clamp(r.Right, 0, stack->GetWidth());
            r.Top = std::clamp(r.Top, 0, stack->GetHeight());
            r.Bottom = std::clamp(r.Bottom, 0, stack->GetHeight());
        }
    }
    return r;
}

void TFormEdit::wheelEvent(QWheelEvent* event) {
    event->accept();
    // Notches of 120; high-resolution wheels add up until one is complete.
    FWheelY += event->angleDelta().y();
    FWheelX += event->angleDelta().x();
    const int32_t notchesY = FWheelY / 120, notchesX = FWheelX / 120;
    FWheelY -= notchesY * 120;
    FWheelX -= notchesX * 120;
    // A tilt scrolls sideways by the wheel's own amount, 120 pixels a notch.
    if (notchesX != 0) FScrollBox->ScrollBy(-notchesX * 120, 0);
    for (int32_t i = 0; i < std::abs(notchesY); ++i) {
        const bool up = notchesY > 0;
        if (WheelShortcut(up)) continue;
        if (event->modifiers() & Qt::ControlModifier) {
            const QPoint at = FCanvas->mapFrom(this, event->position().toPoint());
            ZoomAtCursor(up, AppSettings.Fit, at);
        } else if (FMain != nullptr && FMain->LayerListBox() != nullptr &&
                   FMain->LayerListBox()->underMouse()) {
            QScrollBar* bar = FMain->LayerListBox()->verticalScrollBar();
            bar->setValue(bar->value() + (up ? -36 : 36));
        } else {
            const int32_t delta = FScrollBox->VisibleRect().Height() / 8;
            FScrollBox->ScrollBy(0, up ? -delta : delta);
        }
    }
}

TPoint TFormEdit::GetPastePos() const {
    return FDocument->FloatPos;
}

void TFormEdit::SetPastePos(TPoint p) {
    FDocument->FloatPos = p;
}

bool TFormEdit::IsPastePointVisible(int32_t width, int32_t height) const {
    const TPoint topLeft = ClientToImage(QPoint(0, 0));
    const TPoint bottomRight = ClientToImage(QPoint(FCanvas->width(), FCanvas->height()));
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

TImageStatus TFormEdit::PointerStatus() {
    TImageStatus status;
    status.X = FCurPoint.X;
    status.Y = FCurPoint.Y;
    status.ColorDepth = FDocument->GetBpp();
    status.GridWidth = FCustomGrid.Grid.GridX;
    status.GridHeight = FCustomGrid.Grid.GridY;
    status.GridX = FCustomGrid.Grid.StartX;
    status.GridY = FCustomGrid.Grid.StartY;
    status.SnapEnabled = FSnapEnabled;
    status.FrameIndex = ShownFrameIndex();
    status.FrameCount = FDocument->Count();
    return status;
}

void TFormEdit::CanvasMouseMove(QMouseEvent* event) {
    FCurPoint = ClientToImage(event->position().toPoint());
    if (FMain == nullptr) return;
    TImageStatus status = PointerStatus();
    TFastLayerList* stack = CurrentLayers();
    if (stack != nullptr && stack->Composite && FCurPoint.X >= 0 && FCurPoint.Y >= 0 &&
        FCurPoint.X < stack->GetWidth() && FCurPoint.Y < stack->GetHeight()) {
        TDIBSurface* surface = stack->Composite->GetSurface();
        const uint32_t value = surface->GetPixel(FCurPoint.X, FCurPoint.Y);
        status.Value = value;
        if (surface->BitCount <= 8) {
            const TRGBQuad q = surface->ImageColorTable()[value & 0xFF];
            status.Color = (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue;
        } else {
            status.Color = static_cast<int32_t>(value & 0xFFFFFF);
        }
    }
    FMain->Status().ShowImageStatus(status);
}

int32_t TFormEdit::RealLayerCount(const TFastLayerList& stack) {
    int32_t layers = 0;
    for (int32_t i = 0; i < stack.Count(); ++i)
        if (const TCustomLayer* layer = stack.GetLayer(i); layer != nullptr && !layer->Temporary) ++layers;
    return layers;
}

// ---- closing ---------------------------------------------------------------------------------

void TFormEdit::CloseUnasked() {
    FDocument->Modified = false;
    FDocument->UnsavedContent = false;
    if (QMdiSubWindow* sub = SubWindow()) sub->close();
}

void TFormEdit::closeEvent(QCloseEvent* event) {
    if (FDocument && !FFile->ConfirmClose()) {
        event->ignore();
        return;
    }
    FText->End(false, true);
    FFile->AutoSave(true);
    event->accept();
}

} // namespace vell
