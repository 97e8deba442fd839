/*
 * Composes a magnified picture of the image around the active window's pointer and shows it in a
 * box with a coordinate label below. Pointer moves, document changes, outline steps, box resizes
 * and menu switches lead to PaintLoupePaint, which lays out the geometry, has the layer stack
 * paint into a buffer, turns that into a QImage and adds margins, drag feedback and the pointer
 * frame. The box then just copies the finished image. The stored geometry and the picture belong
 * together: the overlay methods convert image to box coordinates with the geometry of the last
 * composition, so it has to be set before they run.
 */
#include "editor/docks/LoupeDock.h"

#include "document/FastLayerList.h"
#include "document/FrameList.h"
#include "document/SelectLayer.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/ToolDriver.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/ToolHost.h"
#include "editor/shell/ViewChange.h"
#include "raster/ui/DXPaintBox.h"
#include "services/Lang.h"
#include "services/Settings.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace vell {

namespace {

constexpr std::array<int32_t, 5> LoupeZooms = {4, 8, 16, 24, 32};
constexpr int DashLength = 8;

// The box the loupe draws into; it asks its window for a new picture when its size changes.
class TLoupeBox : public QWidget {
public:
    TLoupeBox(TLoupeDock& owner, QWidget* parent) : QWidget(parent), FOwner(owner) {
        // Qt no longer erases the background, so paintEvent has to cover the whole box itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Docked among the other tool windows it still shows a few pixels around the pointer at x32.
        setMinimumSize(MinimumSide, MinimumSide);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {PreferredSide, PreferredSide}; }

    static constexpr int MinimumSide = 96;
    static constexpr int PreferredSide = 160;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The picture is composed at exactly the box's size. A null picture, as left when no
        // window is open, has size 0 x 0 and so gets the plain background.
        if (FOwner.Picture().size() != size()) painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.drawImage(0, 0, FOwner.Picture());
    }
    // The picture is drawn unscaled, so a new box size needs a new composition, not just a
    // repaint.
    void resizeEvent(QResizeEvent*) override { FOwner.PaintLoupePaint(); }

private:
    TLoupeDock& FOwner;
};

QString Text(const char* section, const char* key) {
    return QString::fromStdString(LangString(section, key));
}

} // namespace

// Ties go to the smaller step because the comparison is strict: 12 is 4 away from both 8 and 16
// and becomes 8. Values outside the range end at 4 or 32.
int32_t ClampLoupeZoom(int32_t zoom) {
    int32_t best = LoupeZooms.front();
    for (int32_t z : LoupeZooms)
        if (std::abs(z - zoom) < std::abs(best - zoom)) best = z;
    return best;
}

// Works per axis: whole cells that fit, then the first image pixel so that the pointer sits near
// the middle, then one cell of margin where the view runs over an image edge. Example with a 100
// pixel wide image, a 160 pixel box and x8: 20 cells fit. Pointer at 50 gives X0 = 50 - 9 = 41 and
// no margin. The caller must pass a zoom above 0.
TLoupeGeometry LayoutGeometry(int32_t imageWidth, int32_t imageHeight, int32_t boxWidth, int32_t boxHeight,
                              int32_t zoom, TPoint centre) {
    TLoupeGeometry g;
    g.NX = std::max(std::min(imageWidth, boxWidth / zoom), 0);
    g.NY = std::max(std::min(imageHeight, boxHeight / zoom), 0);
    // The range lets the view pass either edge by one cell. In the example, pointer 0 gives -9,
    // clamped to -1, and pointer 99 gives 90, clamped to 81.
    g.X0 = std::clamp(centre.X - (g.NX - 1) / 2, -1, imageWidth - g.NX + 1);
    g.Y0 = std::clamp(centre.Y - (g.NY - 1) / 2, -1, imageHeight - g.NY + 1);
    // An overrun before the image is turned into a drawing offset: -1 at x8 becomes OX = 8 with X0
    // = 0, so callers get a start inside the image.
    if (g.X0 < 0) {
        g.OX = zoom * -g.X0;
        g.X0 = 0;
    }
    if (g.Y0 < 0) {
        g.OY = zoom * -g.Y0;
        g.Y0 = 0;
    }
    // Cuts the cell past the far edge: from X0 = 81 there are 19 columns left of the 20, so DW is
    // 152 and 8 box pixels remain for the margin.
    g.NX = std::min(g.NX, imageWidth - g.X0);
    g.NY = std::min(g.NY, imageHeight - g.Y0);
    g.DW = zoom * g.NX;
    g.DH = zoom * g.NY;
    return g;
}

TLoupeDock::TLoupeDock(TFormMain& main, QWidget* parent) : QWidget(parent), FMain(main) {
    // Of() finds the dock by this name, so the two strings must stay equal.
    setObjectName(QStringLiteral("LoupeDock"));
    AppSettings.LoupeZoom = ClampLoupeZoom(AppSettings.LoupeZoom);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FPaintLoupe = new TLoupeBox(*this, this);
    FPaintLoupe->setObjectName(QStringLiteral("PaintLoupe"));
    FBevelLoupe = new QFrame(this);
    FBevelLoupe->setFixedHeight(4);
    FLabelLoupe = new QLabel(this);
    FLabelLoupe->setObjectName(QStringLiteral("LabelLoupe"));
    layout->addWidget(FPaintLoupe, 1);
    layout->addWidget(FBevelLoupe);
    layout->addWidget(FLabelLoupe);
    // Needed before SetLoupeZoom or the context menu handler can run, as both use FPopupLoupe.
    BuildPopup();
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { FPopupLoupe->popup(mapToGlobal(pos)); });
    // The label and the picture show the active window, and nothing while none is open.
    connect(main.MdiArea(), &QMdiArea::subWindowActivated, this, [this] {
        ShowPosition();
        PaintLoupePaint();
    });
    // The active window's selection timer steps the outline here too.
    connect(&main, &TFormMain::SelectionOutlineStepped, this, &TLoupeDock::OutlineStepped);
    // Whatever changed the active document's pixels, selection or view shows in the loupe too.
    connect(&main, &TFormMain::DocumentChanged, this, [this](TDocumentWindow* window, uint32_t what) {
        // A change that carries nothing but the vcHistory bit leaves the picture alone; with
        // another bit set beside it, the loupe is composed anew.
        if (window->ShowsPanels() && isVisible() && (what & ~vcHistory)) PaintLoupePaint();
    });
    connect(&main, &TFormMain::CanvasPointer, this, [this](TDocumentWindow* window) {
        if (window != FMain.ActiveImageWindow() || !isVisible()) return;
        ShowPosition();
        PaintLoupePaint();
    });
    LayoutLoupe();
}

void TLoupeDock::ShowPosition() {
    TDocumentWindow* window = FMain.ActiveImageWindow();
    if (window == nullptr) {
        FLabelLoupe->clear();
        return;
    }
    const TPoint at = window->Tools().CurPoint();
    FLabelLoupe->setText(QStringLiteral("X:%1 Y:%2").arg(at.X).arg(at.Y));
}

// Pointer moves are ignored while the dock is hidden, so the label may hold an old position by
// now.
void TLoupeDock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ShowPosition();
}

TLoupeDock* TLoupeDock::Of(const TFormMain& main) {
    return main.findChild<TLoupeDock*>(QStringLiteral("LoupeDock"));
}

void TLoupeDock::OutlineStepped(TDocumentWindow* window) {
    if (window == FMain.ActiveImageWindow() && isVisible() && FPaintLoupe->width() > 0 &&
        FPaintLoupe->height() > 0)
        PaintLoupePaint();
}

int32_t TLoupeDock::LoupeZoom() const {
    return ClampLoupeZoom(AppSettings.LoupeZoom);
}

// The value is snapped to an offered step before it is stored, so a request for 20 is kept as 16.
void TLoupeDock::SetLoupeZoom(int32_t zoom) {
    AppSettings.LoupeZoom = ClampLoupeZoom(zoom);
    for (QAction* item : FPopupLoupe->actions())
        if (item->data().toInt() == AppSettings.LoupeZoom) item->setChecked(true);
    PaintLoupePaint();
}

void TLoupeDock::BuildPopup() {
    FPopupLoupe = new QMenu(this);
    FPopupLoupe->setObjectName(QStringLiteral("PopupLoupe"));
    QMenu* zoomMenu = FPopupLoupe->addMenu(Text("Loupe", "Magnification"));
    // An action group is exclusive by default, so checking one magnification unchecks the previous
    // one.
    auto* group = new QActionGroup(zoomMenu);
    for (int32_t z : LoupeZooms) {
        QAction* item = zoomMenu->addAction(QStringLiteral("x%1").arg(z));
        item->setObjectName(QStringLiteral("popLoupeZoom%1").arg(z));
        item->setData(z);
        item->setCheckable(true);
        item->setChecked(z == LoupeZoom());
        group->addAction(item);
        // The triggered signal comes from the user's choice, not from setChecked, so setting a
        // check mark in code does not call back into SetLoupeZoom.
        connect(item, &QAction::triggered, this, [this, z] { SetLoupeZoom(z); });
    }
    // A setting switched from the menu, and what has to follow it.
    auto toggle = [this](const char* name, const char* key, bool& setting, void (TLoupeDock::*after)()) {
        QAction* item = FPopupLoupe->addAction(Text("Loupe", key));
        item->setObjectName(QString::fromLatin1(name));
        item->setCheckable(true);
        // Set before the signal is connected; otherwise building the menu would already run the
        // follow-up method for a setting that is on.
        item->setChecked(setting);
        connect(item, &QAction::toggled, this, [this, &setting, after](bool on) {
            setting = on;
            (this->*after)();
        });
    };
    toggle("popLoupeGrid", "Grid", AppSettings.LoupeGrid, &TLoupeDock::PaintLoupePaint);
    toggle("popLoupePos", "CursorCoordinates", AppSettings.LoupeShowPos, &TLoupeDock::LayoutLoupe);
}

// Hiding the bevel and label gives their height to the box, whose resize event then composes a
// picture of the new size.
void TLoupeDock::LayoutLoupe() {
    FBevelLoupe->setVisible(AppSettings.LoupeShowPos);
    FLabelLoupe->setVisible(AppSettings.LoupeShowPos);
}

void TLoupeDock::PaintLoupePaint() {
    TDocumentWindow* window = FMain.ActiveImageWindow();
    TFastLayerList* stack = window != nullptr ? window->CurrentLayers() : nullptr;
    const int32_t boxWidth = FPaintLoupe->width(), boxHeight = FPaintLoupe->height();
    if (stack == nullptr || boxWidth <= 0 || boxHeight <= 0) {
        // The null picture makes the box show its background and makes LoupeFeedback return early.
        FPicture = QImage();
        FPaintLoupe->update();
        return;
    }
    const int32_t z = LoupeZoom();
    const TPoint centre = window->Tools().CurPoint();
    const TLoupeGeometry g =
        LayoutGeometry(stack->GetWidth(), stack->GetHeight(), boxWidth, boxHeight, z, centre);
    FGeometry = g;
    if (FBuffer.Width != boxWidth || FBuffer.Height != boxHeight || FBuffer.BitCount != 24)
        FBuffer.SetSize(boxWidth, boxHeight, 24);
    if (g.NX > 0 && g.NY > 0) {
        const TViewGridSet grids = window->View().ViewGridSet();
        // A grid step of 0 or less cannot be drawn, so the document's grids are passed on just
        // when both main steps are positive.
        const bool customGrid = AppSettings.LoupeGrid && grids.Main.GridX > 0 && grids.Main.GridY > 0;
        // The canvas stays the view whose outline the selection timer steps.
        TDIBSurface* const outlineTarget = stack->ViewTarget;
        const TViewParams outlineView = stack->ViewParams;
        // PaintView takes the zoom in percent, so x8 is passed as 800.
        stack->PaintView(FBuffer, g.OX, g.OY, false, z * 100, customGrid ? &grids : nullptr,
                         AppSettings.LoupeGrid ? 1 : 0, g.X0, g.Y0, g.NX, g.NY, g.DW, g.DH);
        // Put back right after PaintView, so that nothing the loupe's painting left in these two
        // fields stays there for the canvas.
        stack->ViewTarget = outlineTarget;
        stack->ViewParams = outlineView;
        if (stack->SelectionActive)
            stack->Selection->PaintOutlineOnCanvas(FBuffer, g.OX, g.OY, g.DW, g.DH, g.X0, g.Y0, g.NX, g.NY,
                                                   true);
    }
    FPicture = DIBPicture(FBuffer);
    {
        // The block ends this painter before LoupeFeedback opens its own: a QImage can have one
        // active painter at a time.
        QPainter painter(&FPicture);
        // The margins past the image.
        const QBrush hatch(Qt::white, Qt::DiagCrossPattern);
        const QRect image(g.OX, g.OY, g.DW, g.DH);
        // Left, top, right and bottom strips. QRect::right() is the last column inside, hence the
        // + 1. A strip can come out negative: with OX = 8 and DW = 160 in a 160 pixel box the
        // right one is -8 wide, and isEmpty skips it.
        const QRect margins[] = {QRect(0, 0, g.OX, boxHeight), QRect(0, 0, boxWidth, g.OY),
                                 QRect(image.right() + 1, 0, boxWidth - g.OX - g.DW, boxHeight),
                                 QRect(0, image.bottom() + 1, boxWidth, boxHeight - g.OY - g.DH)};
        for (const QRect& r : margins)
            if (!r.isEmpty()) {
                painter.fillRect(r, Qt::gray);
                // The hatch brush paints just its white lines, so the gray must be there first.
                painter.fillRect(r, hatch);
            }
    }
    // Forced, because the picture is new and holds no dash yet, even if the last step was under
    // 100 ms ago.
    LoupeFeedback(*window, true);
    {
        QPainter painter(&FPicture);
        PaintCursorCell(painter, centre);
    }
    FPaintLoupe->update();
}

void TLoupeDock::LoupeFeedback(TDocumentWindow& window, bool force) {
    const TRect r = window.View().DragRect();
    if (r == TToolHost::NoDragRect || FPicture.isNull()) return;
    const auto now = std::chrono::steady_clock::now();
    // The phase runs from 0 to 7 and moves on at most once in 100 ms, however often the pointer
    // causes a composition. A forced call in between draws the dash at its old phase.
    if (now - FDashTime >= std::chrono::milliseconds(100)) {
        FDashPhase = (FDashPhase + 1) % DashLength;
        FDashTime = now;
    } else if (!force) {
        return;
    }
    const TLoupeGeometry& g = FGeometry;
    const int32_t z = LoupeZoom();
    QPainter painter(&FPicture);
    // Keeps the feedback off the hatched margins when the dragged area reaches past the visible
    // part.
    painter.setClipRect(QRect(g.OX, g.OY, g.DW, g.DH));
    // A black and white dash, moved along by the phase.
    QBrush dash(Qt::black);
    QImage pattern(DashLength, DashLength, QImage::Format_RGB32);
    for (int y = 0; y < DashLength; ++y)
        for (int x = 0; x < DashLength; ++x)
            pattern.setPixel(x, y,
                             ((x + y + FDashPhase) % DashLength) < DashLength / 2 ? 0xFF000000 : 0xFFFFFFFF);
    dash.setTextureImage(pattern);
    // Left box edge of an image column: with X0 = 81, OX = 0 and x8, column 85 starts at 32.
    auto toX = [&](int32_t x) { return g.OX + (x - g.X0) * z; };
    auto toY = [&](int32_t y) { return g.OY + (y - g.Y0) * z; };
    // A negative right or bottom marks a position instead of an area: one line down and one
    // across, through Left and Top.
    if (r.Right < 0 || r.Bottom < 0) {
        painter.fillRect(QRect(toX(r.Left), g.OY, 1, g.DH), dash);
        painter.fillRect(QRect(g.OX, toY(r.Top), g.DW, 1), dash);
        return;
    }
    // Right and Bottom are exclusive: columns 85 to 87 at x8 give 32 to 48, which covers 85 and
    // 86. The 2 pixel edges lie inside that area.
    const int32_t left = toX(r.Left), right = toX(r.Right), top = toY(r.Top), bottom = toY(r.Bottom);
    painter.fillRect(QRect(left, top, 2, bottom - top), dash);
    painter.fillRect(QRect(right - 2, top, 2, bottom - top), dash);
    painter.fillRect(QRect(left, top, right - left, 2), dash);
    painter.fillRect(QRect(left, bottom - 2, right - left, 2), dash);
}

void TLoupeDock::PaintCursorCell(QPainter& painter, TPoint centre) const {
    const TLoupeGeometry& g = FGeometry;
    const int32_t z = LoupeZoom();
    const QRect cell(g.OX + (centre.X - g.X0) * z, g.OY + (centre.Y - g.Y0) * z, z, z);
    // One-pixel frames: rect grown by n pixels on each side.
    auto frame = [&](int n, const QColor& colour) {
        painter.setPen(colour);
        painter.setBrush(Qt::NoBrush);
        // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and
        // height, hence n - 1. So n = 0 lies on the cell's own border, and -1 lies one pixel
        // inside it.
        painter.drawRect(cell.adjusted(-n, -n, n - 1, n - 1));
    };
    // From x16 on there is room for a white line on the cell's border and one inside it. At x4 and
    // x8 both frames stay outside, so the magnified pixel remains visible.
    if (z > 15) {
        frame(-1, Qt::white);
        frame(0, Qt::white);
        frame(1, Qt::black);
        frame(2, Qt::black);
    } else {
        frame(1, Qt::white);
        frame(2, Qt::black);
    }
}

} // namespace vell
