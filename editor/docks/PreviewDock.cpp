// The preview tool window: binding the player to the active document, the view it shows, fitting the
// window, panning by drag, the background and the pop-up menu.
#include "editor/docks/PreviewDock.h"

#include "document/AnimePlay.h"
#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/docks/AnimeBox.h"
#include "editor/shell/DockManager.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace vell {

namespace {

// The smallest box a fitted window keeps, so that a tiny image leaves something to grab.
constexpr int32_t MinClientSize = 32;

// Without a language manager the plain text is used and letter is ignored, so the menu entry has
// no accelerator added here.
QString MenuText(const char* section, const char* key, char letter) {
    return QString::fromStdString(LangManager ? LangManager->GetTextAccel(section, key, letter, false)
                                              : LangString(section, key));
}

} // namespace

// The order matters: the player exists before the box and the callbacks use it, the menu is built
// before it is handed to the dock manager, and the player is resumed after its box and veto are in
// place.
TPreviewDock::TPreviewDock(TFormMain& main) : QDockWidget(&main), FMain(main) {
    setObjectName(QStringLiteral("TBWinAnime"));
    setWindowTitle(QString::fromStdString(LangString("Common", "Preview")));
    FBox = new TAnimeBox(this);
    FBox->setMinimumSize(ScaleByDpi(MinClientSize), ScaleByDpi(MinClientSize));
    setWidget(FBox);

    FPlayer = std::make_unique<TAnimePlay>(true);
    FPlayer->PaintBox = FBox;
    FPlayer->OnCanPlay = [this](TAnimePlay&, bool& veto) { AnimePlayCanPlay(veto); };
    FBox->SetPlayer(FPlayer.get());
    FBox->OnPaintBackground = [this](QPainter& painter, const QRect& rect) {
        AnimeBoxPaintBackground(painter, rect);
    };
    FBox->OnResize = [this] { AnimeBoxResize(); };
    FBox->OnDragStart = [this](QPoint pos) { AnimeBoxMouseDown(pos); };
    FBox->OnDragMove = [this](QPoint pos) { AnimeBoxMouseMove(pos); };
    FBox->OnDragEnd = [this] { FDragging = false; };
    BuildPopup();
    FBox->OnContextMenu = [this](QPoint globalPos) { FPopup->popup(globalPos); };
    main.Docks().AttachBarItems(this, FPopup);

    main.SetAnimePlay(FPlayer.get());
    main.addDockWidget(Qt::RightDockWidgetArea, this);
    connect(&main, &TFormMain::PreviewRecentre, this, [this](TFormEdit* window) { WindowRecentre(window); });
    connect(main.MdiArea(), &QMdiArea::subWindowActivated, this,
            [this] { SetPreviewSource(FMain.ActiveImageWindow()); });
    // A change of the document it shows: a new size centres it again, anything else is drawn anew.
    // The player draws only when woken: a change of the document or of its shown frame wakes it.
    connect(&main, &TFormMain::DocumentChanged, this, [this](TFormEdit* window, uint32_t what) {
        // A change that carries nothing but vcHistory leaves the picture as it is and is skipped,
        // as is a change in a document other than the bound one.
        if (window->Document() != FPlayer->GetFrameList() || !(what & ~vcHistory)) return;
        if (what & urSizeChanged) UpdatePreviewView(true);
        // Runs before Wake, so that a stopped player already has its restart request when it
        // wakes.
        if (what & vcCurrentFrame) CurrentFrameChanged();
        FPlayer->Wake();
        FBox->update();
    });
    // Coming back to the application lifts the player's idle state, provided a document window is
    // open.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && !FMain.EditWindows().empty()) FPlayer->SetIdle(false);
    });
    FPlayer->Resume();
    // The settings are read after the commands are installed.
    QTimer::singleShot(0, this, [this] { ApplySettings(); });
}

TPreviewDock::~TPreviewDock() {
    // The player goes first: it draws into the box and asks this window for its veto. The main window
    // is already gone when this runs as one of its children, so it is not told.
    FPlayer.reset();
}

// Looks among main's direct children by type alone; the empty name matches any object name.
TPreviewDock* TPreviewDock::Of(const TFormMain& main) {
    return main.findChild<TPreviewDock*>(QString(), Qt::FindDirectChildrenOnly);
}

void TPreviewDock::ApplySettings() {
    FPlayer->SetHighPriority(AppSettings.PrevTaskHigh);
    FPlayer->SetAutoStart(AppSettings.PrevAutoStart);
}

void TPreviewDock::BuildPopup() {
    FPopup = new QMenu(this);
    FPopup->setObjectName(QStringLiteral("PopupAnime"));
    auto add = [this](QMenu* menu, std::initializer_list<TActionId> ids) {
        for (TActionId id : ids)
            menu->addAction(FMain.Action(id));
    };
    add(FPopup, {TActionId::actFramePlay, TActionId::actFrameStop, TActionId::actFramePlayFromFirstFrame,
                 TActionId::actFramePlayFromCurrentFrame});
    FPopup->addSeparator();
    QMenu* zoom = FPopup->addMenu(MenuText("Magnification", "Caption", 'Z'));
    zoom->setObjectName(QStringLiteral("PopupAnimeZoom"));
    add(zoom, {TActionId::actPreviewZoom25, TActionId::actPreviewZoom50, TActionId::actPreviewZoom100,
               TActionId::actPreviewZoom200, TActionId::actPreviewZoom300, TActionId::actPreviewZoom400,
               TActionId::actPreviewZoom800});
    QMenu* speed = FPopup->addMenu(MenuText("Preview", "Speed", 'E'));
    speed->setObjectName(QStringLiteral("PopupAnimeSpeed"));
    add(speed, {TActionId::actPreviewSpeedSlowest, TActionId::actPreviewSpeedSlower,
                TActionId::actPreviewSpeedActual, TActionId::actPreviewSpeedFaster,
                TActionId::actPreviewSpeedFastest});
    QMenu* sequence = FPopup->addMenu(MenuText("Preview", "PlaybackSequence", 'P'));
    sequence->setObjectName(QStringLiteral("PopupAnimeSequence"));
    add(sequence, {TActionId::actPreviewSequenceForward, TActionId::actPreviewSequenceReverse,
                   TActionId::actPreviewSequenceForwardAndReverse});
    add(FPopup, {TActionId::actPreviewRepeatSection, TActionId::actPreviewDeleteRepeatSection});
    FPopup->addSeparator();
    add(FPopup, {TActionId::actPreviewTile, TActionId::actPreviewFillBGColor});
    FFitAction = FPopup->addAction(MenuText("Preview", "FitWindowToImage", 'I'));
    FFitAction->setObjectName(QStringLiteral("popAnimeFitWindowtoToImage"));
    FFitAction->setCheckable(true);
    // triggered fires for the user's click but not for setChecked, so refreshing the tick in
    // aboutToShow does not call SetAutoFitToImage.
    connect(FFitAction, &QAction::triggered, this, [this](bool checked) { SetAutoFitToImage(checked); });
    // The tick is read from the settings at each opening, because SetAutoFitToImage stores the
    // value without touching the action.
    connect(FPopup, &QMenu::aboutToShow, this, [this] {
        FFitAction->setChecked(AppSettings.PrevAutoFitToImage);
        FMain.ActionListUpdate();
    });
}

// ---- the view --------------------------------------------------------------------------------------

TRect TPreviewDock::CentredView(int32_t planeWidth, int32_t planeHeight, int32_t zoom, int32_t boxWidth,
                                int32_t boxHeight, TPoint centre) {
    // Keeps the division below from dividing by zero.
    zoom = std::max(1, zoom);
    const auto part = [zoom](int32_t box, int32_t plane) {
        // Image pixels that fit into the box, at most the whole plane: a box of 300 at zoom 200
        // shows 150. The 64-bit product cannot overflow.
        return static_cast<int32_t>(std::min<int64_t>(int64_t(std::max(0, box)) * 100 / zoom, plane));
    };
    const int32_t vw = part(boxWidth, planeWidth), vh = part(boxHeight, planeHeight);
    // Centres the part, then pushes it back inside the plane. With a plane of 400, a part of 150
    // and a centre of 380, 380 - 75 = 305 is limited to 250, so the view is 250 to 400. A plane
    // that fits entirely starts at 0.
    const int32_t left = vw < planeWidth ? std::max(0, std::min(planeWidth - vw, centre.X - vw / 2)) : 0;
    const int32_t top = vh < planeHeight ? std::max(0, std::min(planeHeight - vh, centre.Y - vh / 2)) : 0;
    return Rect(left, top, left + vw, top + vh);
}

// The size comes from the active window's layers, not from the player's bound document. On false,
// width and height are left untouched.
bool TPreviewDock::PlaneSize(int32_t& width, int32_t& height) const {
    const TFastLayerList* stack = FMain.ActiveLayers();
    if (stack == nullptr) return false;
    const int32_t times = FPlayer->GetTile() ? 3 : 1;
    width = stack->GetWidth() * times;
    height = stack->GetHeight() * times;
    return true;
}

// The box size is a parameter rather than read from FBox, so that FitPreviewToImage can pass the
// size it has just worked out.
void TPreviewDock::ApplyView(int32_t boxWidth, int32_t boxHeight) {
    TFormEdit* window = FMain.ActiveImageWindow();
    int32_t w = 0, h = 0;
    if (window == nullptr || !PlaneSize(w, h)) return;
    const QWidget* canvas = window->View().Canvas();
    // The middle of the editor's canvas, converted to image coordinates, becomes the middle of the
    // preview.
    const TPoint centre = window->View().ClientToImage(QPoint(canvas->width() / 2, canvas->height() / 2));
    FPlayer->SetViewRect(CentredView(w, h, FPlayer->GetZoom(), boxWidth, boxHeight, centre));
}

void TPreviewDock::UpdatePreviewView(bool repaint) {
    if (repaint) FBox->update();
    TFormEdit* window = FMain.ActiveImageWindow();
    // Without an active window or its layers, the view and the binding stay as they were.
    if (window == nullptr || window->CurrentLayers() == nullptr) return;
    ApplyView(FBox->width(), FBox->height());
    // Binding again would start the playback over: only another document is bound.
    if (FPlayer->GetFrameList() != window->Document()) {
        FBox->Clear();
        FPlayer->SetFrameList(window->Document());
    }
    FBox->update();
    // Last, because fitting measures the active document at the zoom of the bound one and sets the
    // view again for the new box size.
    if (AppSettings.PrevAutoFitToImage) FitPreviewToImage();
}

void TPreviewDock::FitPreviewToImage() {
    int32_t w = 0, h = 0;
    // A docked window gets its size from the main window's layout, so only a visible floating one
    // is fitted. FFitting stops a fit from starting inside another.
    if (FFitting || !isVisible() || !isFloating() || !PlaneSize(w, h)) return;
    const int32_t zoom = GetPreviewZoom();
    const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (shown == nullptr) return;
    const QRect area = shown->availableGeometry();
    // Everything around the box: the window's frame and title.
    const QSize chrome = frameGeometry().size() - FBox->size();
    const auto client = [zoom](int64_t plane, int32_t available) {
        // The image's size at the zoom, raised to the smallest box and then cut to the free space:
        // 400 at zoom 50 asks for 200, and 3000 at zoom 100 with 1800 available gives 1800. The
        // screen limit wins over the minimum.
        const int64_t wanted = std::max<int64_t>(ScaleByDpi(MinClientSize), plane * zoom / 100);
        return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(wanted, available)));
    };
    const QSize box(client(w, area.width() - chrome.width()), client(h, area.height() - chrome.height()));
    // The whole window on the screen's free area: moved up and left where it would stick out.
    const QRect frame(frameGeometry().topLeft(), box + chrome);
    // QRect's right and bottom are inclusive, hence the + 1. On an area from 0 to 1919, a 300 wide
    // frame at 1800 moves to 1620. The inner max keeps the upper bound from falling below the
    // lower one, which std::clamp requires; a frame that is too large lands at the area's left or
    // top edge.
    const QPoint inside(
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
    // Set around both calls because resizing the window can resize the box, and AnimeBoxResize
    // would then recentre and fit again.
    FFitting = true;
    move(pos() + (inside - frame.topLeft()));
    // Grows or shrinks the window by the difference the box needs, which leaves the surrounding
    // parts at their size.
    resize(size() + box - FBox->size());
    FFitting = false;
    ApplyView(box.width(), box.height());
    FBox->update();
}

void TPreviewDock::SetPreviewZoom(int32_t percent) {
    // Without a bound document the new zoom is dropped and GetPreviewZoom keeps answering 100.
    if (FPlayer->GetFrameList() != nullptr) {
        FPlayer->SetZoom(percent);
        UpdatePreviewView(true);
    }
    if (AppSettings.PrevAutoFitToImage) FitPreviewToImage();
}

int32_t TPreviewDock::GetPreviewZoom() const {
    return FPlayer->GetFrameList() != nullptr ? FPlayer->GetZoom() : 100;
}

bool TPreviewDock::GetPreviewTile() const {
    return FPlayer->GetTile();
}

void TPreviewDock::SetPreviewTile(bool value) {
    if (FPlayer->GetFrameList() == nullptr) return;
    FPlayer->SetTile(value);
    // Tiling triples the plane or returns it to one frame, so the old view no longer fits it and
    // is computed anew.
    UpdatePreviewView(true);
}

void TPreviewDock::SetPreviewSource(TFormEdit* window) {
    if (window == FSource) return;
    FSource = window;
    // With automatic start off, activating a window does not bind its document here; the player
    // keeps the previous one until another call reaches UpdatePreviewView, such as Play.
    if (window != nullptr && AppSettings.PrevAutoStart) UpdatePreviewView(false);
    FBox->update();
}

TFormEdit* TPreviewDock::PreviewSource() const {
    return FSource;
}

void TPreviewDock::WindowRecentre(TFormEdit* window) {
    if (window == nullptr) {
        // The document shown here closed.
        if (FPlayer->GetFrameList() == nullptr) FBox->Clear();
        return;
    }
    // Only a window embedded in the main window and active there recentres the preview; window()
    // gives the top-level widget that holds it.
    if (window->window() == &FMain && window == FMain.ActiveImageWindow()) UpdatePreviewView(false);
}

void TPreviewDock::AnimePlayCanPlay(bool& veto) const {
    // A hidden preview draws nothing anyone sees; showing it wakes the player.
    veto = FMain.ActiveImageWindow() == nullptr || !isVisible();
}

void TPreviewDock::showEvent(QShowEvent* event) {
    QDockWidget::showEvent(event);
    FPlayer->SetIdle(false);
}

void TPreviewDock::CurrentFrameChanged() {
    // A running playback is left alone; it goes on with its own sequence.
    if (FPlayer->GetStopped()) FPlayer->SetRestart(true);
}

// ---- play, pause and the background -----------------------------------------------------------------

void TPreviewDock::Play() {
    // Binds the active document before the stop is lifted, so that playback starts on what the
    // user is editing.
    UpdatePreviewView(true);
    FPlayer->SetStopped(false);
}

void TPreviewDock::TogglePause() {
    FPlayer->SetStopped(!FPlayer->GetStopped());
    FBox->update();
}

void TPreviewDock::PlayFrom(uint8_t jump) {
    FPlayer->Jump(jump);
}

void TPreviewDock::SetFillWithBGColor(bool value) {
    AppSettings.PrevFillWithBGColor = value;
    FBox->update();
}

void TPreviewDock::SetAutoFitToImage(bool value) {
    // Stored before the update, since UpdatePreviewView reads this setting to decide whether to
    // fit. Switching it off leaves the window at its present size.
    AppSettings.PrevAutoFitToImage = value;
    if (value) UpdatePreviewView(true);
}

void TPreviewDock::AnimeBoxPaintBackground(QPainter& painter, const QRect& rect) const {
    const TFrameList* doc = FPlayer->GetFrameList();
    // The document's colour is used when the option is on and the document has frames and a pixel
    // format. Otherwise the box gets the dark palette colour with a white cross pattern over it.
    if (doc != nullptr && doc->Count() > 0 && doc->GetBpp() > 0 && AppSettings.PrevFillWithBGColor) {
        int32_t color = doc->BGColor & 0xFFFFFF;
        // An indexed image shows the palette entry the colour maps to.
        const TFrame* frame = doc->GetFrameRaw(std::clamp(doc->CurrentFrame, 0, doc->Count() - 1));
        if (doc->GetBpp() <= 8 && frame->Layers->Composite) {
            const TDIBSurface& composite = *frame->Layers->Composite->Surface;
            // The mask keeps the pixel value within a table of 256 entries.
            const TRGBQuad& entry = composite.ColorTable[composite.ColorToPixel(color) & 0xFF];
            // Packed again with red in the low byte, the order in which fillRect below takes the
            // colour apart.
            color = entry.rgbRed | (entry.rgbGreen << 8) | (entry.rgbBlue << 16);
        }
        painter.fillRect(rect, QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF));
        return;
    }
    painter.fillRect(rect, palette().dark());
    painter.fillRect(rect, QBrush(Qt::white, Qt::DiagCrossPattern));
}

// ---- panning and resizing ------------------------------------------------------------------------

void TPreviewDock::AnimeBoxMouseDown(QPoint pos) {
    // A drag needs both a stack to measure and a bound document; otherwise FDragging stays off and
    // the moves are ignored.
    if (FMain.ActiveLayers() == nullptr || FPlayer->GetFrameList() == nullptr) return;
    FDragging = true;
    FLast = pos;
}

void TPreviewDock::AnimeBoxMouseMove(QPoint pos) {
    int32_t w = 0, h = 0;
    if (!FDragging || !PlaneSize(w, h)) return;
    const int32_t zoom = std::max(1, FPlayer->GetZoom());
    // Mouse pixels become image pixels, rounded towards zero. At zoom 400 a move of 3 gives 0, and
    // FLast is then left alone, so slow movement adds up until the fourth pixel shifts the view by
    // 1.
    const int32_t dx = (pos.x() - FLast.x()) * 100 / zoom, dy = (pos.y() - FLast.y()) * 100 / zoom;
    // Used for the view's size alone, so the centre passed does not matter.
    const TRect whole = CentredView(w, h, zoom, FBox->width(), FBox->height(), TPoint{});
    const int32_t vw = whole.Width(), vh = whole.Height();
    TRect view = FPlayer->GetViewRect();
    if (dx != 0) {
        // Dragging to the right shows what lies further left, hence the minus: a left edge of 50
        // with dx 20 becomes 30. The limits stop the view at the plane's edges.
        view.Left = std::max(0, std::min(w - vw, view.Left - dx));
        FLast.setX(pos.x());
    }
    if (dy != 0) {
        view.Top = std::max(0, std::min(h - vh, view.Top - dy));
        FLast.setY(pos.y());
    }
    view.Right = view.Left + vw;
    view.Bottom = view.Top + vh;
    // The dragged position lasts until ApplyView next centres the view, for example after a resize
    // or a zoom change.
    FPlayer->SetViewRect(view);
}

void TPreviewDock::AnimeBoxResize() {
    // FitPreviewToImage sets the view itself once the window has its new size.
    if (FFitting) return;
    UpdatePreviewView(true);
    // The centred picture moves with the box's size: the player draws the shown frame again.
    FPlayer->Wake();
}

} // namespace vell
