// The palette tool window as a frame: its controls laid out in the dock (the grid in a scroll area of
// its own, the whole panel scrolled on a short side), their events wired to the window's handlers, the
// colour state's signals shown, and the settings applied. The swatches, the grid's selection, the sliders
// and the Palette menu's steps are in PaletteDockColors.cpp; the grid's entries in PaletteDockEntries.cpp.
#include "editor/docks/PaletteDock.h"

#include "document/FrameList.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/docks/SliderPacer.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/DrawingResources.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "widgets/ColorShape.h"
#include "widgets/ColorSliders.h"
#include "widgets/PaletBox.h"
#include "widgets/PanelCommon.h"
#include "widgets/ThumbCombo.h"
#include "widgets/VellApplication.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vell {

namespace {

// The "X" between the swatches: a left press swaps the first and second colour.
class TSwapLabel : public QLabel {
public:
    // QLabel has no click signal, so the press is passed to a callback, which may stay unset.
    TSwapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
    std::function<void()> OnLeftDown;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && OnLeftDown) OnLeftDown();
    }
};

// The palette grid in a box of its own: when the window's side is short of height the grid scrolls, and
// the swatches and the colour sliders around it stay whole. It is never taller than the grid, nor lower
// than two rows of cells; the width keeps room for the scroll bar so the grid is never cut.
class TGridScroller : public QScrollArea {
public:
    // The scroll area takes ownership of the grid but does not resize it, because widgetResizable
    // stays off. The grid decides its own size and this box follows through the event filter.
    TGridScroller(TPaletBox* grid, QWidget* parent) : QScrollArea(parent), FGrid(grid) {
        setObjectName(QStringLiteral("PaletteScroller"));
        setFrameShape(QFrame::NoFrame);
        // Width() reserves the vertical bar's extent beside the grid, so there is nothing to
        // scroll sideways.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setWidget(grid);
        grid->installEventFilter(this);
        // Takes over the grid's present size; later changes arrive as Resize events.
        Follow();
    }
    QSize sizeHint() const override { return {Width(), FGrid->height()}; }
    QSize minimumSizeHint() const override {
        // With cells of 12 pixels the lower limit is 25 pixels, or the grid's whole height if that
        // is less.
        return {Width(), std::min(FGrid->height(), 2 * FGrid->GetTipSize() + 1)};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FGrid && event->type() == QEvent::Resize) Follow();
        // The base class must see the event as well, since it adjusts its scroll bars when the
        // widget's size changes.
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int Width() const { return FGrid->width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent); }
    // Starts a chain when the grid changes size: updateGeometry invalidates the panel's layout,
    // the panel gets a LayoutRequest, and TPanelScroller::Follow then adapts the outer limit.
    void Follow() {
        setMaximumHeight(FGrid->height());
        updateGeometry();
    }

    TPaletBox* FGrid;
};

// The whole panel, scrolled rather than forcing its size on a small main window; no taller than the panel.
// While the sliders are kept it is never lower than the panel's own minimum (the grid down to two rows).
class TPanelScroller : public QScrollArea {
public:
    // No installEventFilter call is needed here: QScrollArea::setWidget makes the scroll area a
    // filter of its widget. The panel is resized with the viewport, so its layout uses the width
    // there is.
    explicit TPanelScroller(QWidget* panel) {
        setObjectName(QStringLiteral("PanelScroller"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setWidget(panel);
        Follow();
    }
    // Changes the result of minimumSizeHint, so a writer must call updateGeometry afterwards, as
    // SetSlidersKept does.
    bool KeepSliders = false;

    // Replaces the hint of QScrollArea, which is capped and could ask for less than the whole
    // panel.
    QSize sizeHint() const override { return widget()->sizeHint(); }
    QSize minimumSizeHint() const override {
        const QSize least = QScrollArea::minimumSizeHint();
        // The width stays that of the scroll area; just the height is raised to the panel's
        // minimum.
        return KeepSliders ? QSize(least.width(), widget()->minimumSizeHint().height()) : least;
    }
    // Also called directly by FitToGrid, which cannot wait for the posted LayoutRequest.
    void Follow() {
        setMaximumHeight(widget()->sizeHint().height());
        updateGeometry();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget() && event->type() == QEvent::LayoutRequest) Follow();
        return QScrollArea::eventFilter(watched, event);
    }
};

} // namespace

// ---- the window ------------------------------------------------------------------------------

TPaletteDock* TPaletteDock::Of(const TFormMain& main) {
    // The cast gives nullptr both when no palette window is set and when it is of another type.
    return dynamic_cast<TPaletteDock*>(main.PaletteWindow());
}

// The order matters: BuildControls shows FFreePalette in the grid, ConnectState works on the
// finished controls, and the main window gets to know this one once both are done. The
// DocumentChanged handler uses FSliderPacer, which BuildControls creates.
TPaletteDock::TPaletteDock(TFormMain& main) : FMain(main), FColors(main.Colors()) {
    setObjectName(QStringLiteral("PaletteWindow"));
    FFreePalette = InitialFreePalette();
    BuildControls();
    ConnectState();
    main.SetPaletteWindow(this);
    // A change of the shown document's palette (a step, its undo, an edit announced by the document)
    // shows in the grid, unless the grid shows it already (an edit made here, a slider still moving).
    connect(&main, &TFormMain::DocumentChanged, this, [this](TDocumentWindow* window, uint32_t what) {
        if (!(what & urPaletteView) || !window->ShowsPanels()) return;
        // The two exceptions apply just to the current window; a change in another window that
        // shows the panels refreshes the grid in either case.
        if (window == FMain.Cur().Window && (ShowsDocumentPalette() || FSliderPacer->Holding())) return;
        RefreshPaletteBox(false, window);
    });
}

TPaletteDock::~TPaletteDock() = default;

// Takes ownership and destroys the previous object. Until one is set, the colours the slider pacer
// sends are dropped.
void TPaletteDock::SetEdits(std::unique_ptr<TPaletteEdits> edits) {
    FEdits = std::move(edits);
}

// Creates the controls first and wires their callbacks after that, so the starting values set
// along the way do not reach the handlers. At the end the finished panel is put into the dock.
void TPaletteDock::BuildControls() {
    QWidget* window = this;
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(ScaleByDpi(4));

    auto* top = new QHBoxLayout;
    auto* swatches = new QWidget(window);
    swatches->setObjectName(QStringLiteral("SwatchPanel"));
    swatches->setFixedSize(ScaleByDpi(84), ScaleByDpi(62));
    FShapeBack = new TColorShape(swatches);
    FShapeBack->setObjectName(QStringLiteral("ShapeBack"));
    FShapeBack->setGeometry(ScaleByDpi(2), ScaleByDpi(2), ScaleByDpi(59), ScaleByDpi(59));
    FShapeFirst = new TColorShape(swatches);
    FShapeFirst->setObjectName(QStringLiteral("ShapeFirst"));
    FShapeFirst->setGeometry(ScaleByDpi(6), ScaleByDpi(6), ScaleByDpi(33), ScaleByDpi(33));
    FShapeSecond = new TColorShape(swatches);
    FShapeSecond->setObjectName(QStringLiteral("ShapeSecond"));
    FShapeSecond->setGeometry(ScaleByDpi(24), ScaleByDpi(24), ScaleByDpi(33), ScaleByDpi(33));
    // Nothing listens to FColors here yet; ConnectState shows the swatches and reads this colour
    // into FSecondRGB.
    FColors.SetRGB(swSecond, 0xFFFFFF);
    // The two swatches overlap: unscaled, the first spans 6 to 39 and the second 24 to 57. The
    // second was created later and would otherwise cover the first.
    FShapeFirst->raise();
    auto* swap = new TSwapLabel(QStringLiteral("X"), swatches);
    swap->OnLeftDown = [this] {
        // Exceptions must not pass through Qt's event handling, so they end here and are shown.
        // The other handlers with a catch do the same.
        try {
            PalSwapExecute();
        } catch (...) {
            ShowCurrentException();
        }
    };
    FLabelSwap = swap;
    FLabelSwap->setObjectName(QStringLiteral("LabelSwap"));
    FLabelSwap->setCursor(Qt::PointingHandCursor);
    FLabelSwap->setGeometry(ScaleByDpi(66), ScaleByDpi(2), ScaleByDpi(16), ScaleByDpi(16));
    top->addWidget(swatches);

    auto* combos = new QVBoxLayout;
    FComboPen = new TThumbCombo(window);
    FComboPen->setObjectName(QStringLiteral("ComboPen"));
    FComboPen->SetUseColor(true);
    FComboTile = new TThumbCombo(window);
    FComboTile->setObjectName(QStringLiteral("ComboTile"));
    FComboTile->SetUseColor(true);
    FBtnPaletEdit = new QToolButton(window);
    FBtnPaletEdit->setObjectName(QStringLiteral("btnPaletEdit"));
    FBtnPaletEdit->setPopupMode(QToolButton::InstantPopup);
    auto* popupPalette = new QMenu(FBtnPaletEdit);
    popupPalette->setObjectName(QStringLiteral("PopupPalette"));
    // MainActionDefs and FMain.Actions() are matched by index, so both lists must keep the same
    // order. The menu takes the palette category's entries whose slot is not negative.
    for (size_t i = 0; i < MainActionDefs.size(); ++i)
        if (MainActionDefs[i].Category == TActionCategory::acPalette && MainActionDefs[i].Slot >= 0)
            popupPalette->addAction(FMain.Actions()[i]);
    FBtnPaletEdit->setMenu(popupPalette);
    FComboPen->setMinimumWidth(ScaleByDpi(40));
    FComboTile->setMinimumWidth(ScaleByDpi(40));
    combos->addWidget(FComboPen);
    combos->addWidget(FComboTile);
    combos->addWidget(FBtnPaletEdit, 0, Qt::AlignLeft);
    top->addLayout(combos, 1);
    column->addLayout(top);

    FBarOpa = new TQrBar(window);
    FBarOpa->setObjectName(QStringLiteral("BarOpa"));
    FBarOpa->MaxVal = 255;
    FBarOpa->SetLeftColor(0xC0C0C0);
    FBarOpa->SetRightColor(0x000000);
    FBarOpa->SetEditTabStop(false);
    // A starting value; ConnectState replaces it with the opacity held by the colour state.
    FBarOpa->SetValue(255);
    column->addWidget(FBarOpa);

    FPaletBox = new TPaletBox(window);
    FPaletBox->setObjectName(QStringLiteral("PaletBox"));
    FPaletBox->SetGrid(true);
    FPaletBox->SetGridColor(0xFFFFFF);
    SetBoxIndex(true, 1);
    FPaletBox->BackIndex = 1;
    FPaletBox->BackEnabled = false;
    column->addWidget(new TGridScroller(FPaletBox, window), 0, Qt::AlignLeft);

    FPageRGB = new QTabWidget(window);
    FPageRGB->setObjectName(QStringLiteral("PageRGB"));
    FPageRGB->setTabPosition(QTabWidget::South);
    // The three slider panels are created without a parent; addTab hands them to the tab widget,
    // which then owns them.
    FRGBPanel = new TQrRGBPanel;
    FRGBPanel->setObjectName(QStringLiteral("RGBPanel"));
    FRGBPanel->SetChameleon(false);
    FHslPanel = new TQrHslPanel;
    FHslPanel->setObjectName(QStringLiteral("HslPanel"));
    FHSVPanel = new TQrHsvPanel;
    FHSVPanel->setObjectName(QStringLiteral("HSVPanel"));
    // The tab order is the meaning of AppSettings.RGBmode: 0 is RGB, 1 HSL and 2 HSV. Reordering
    // the tabs would change which page a stored setting opens.
    FPageRGB->addTab(FRGBPanel, QStringLiteral("RGB"));
    FPageRGB->addTab(FHslPanel, QStringLiteral("HSL"));
    FPageRGB->addTab(FHSVPanel, QStringLiteral("HSV"));
    // The sliders keep their whole height; only the grid gives way.
    FPageRGB->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(FPageRGB);
    // No taller than its contents: the height the side has to spare goes to the other tool windows.
    column->setSizeConstraint(QLayout::SetMaximumSize);

    FPopupColor = new QMenu(this);
    FPopupColor->setObjectName(QStringLiteral("PopupColor"));
    FPopupColor->addAction(FMain.Action("actPalSelTransCol1"));

    // Sets the interval but does not start the timer.
    FTimerPaletIndex.setInterval(300);
    connect(&FTimerPaletIndex, &QTimer::timeout, this, [this] { TimerPaletIndexTimer(); });

    // Events.
    FPaletBox->OnChangeIndex = [this](QWidget*, int32_t n) { PaletBoxChangeIndex(n); };
    FPaletBox->OnSelFirst = [this](QWidget*) { PaletBoxSelFirst(); };
    FPaletBox->OnSelSecond = [this](QWidget*) { PaletBoxSelSecond(); };
    FPaletBox->OnSelBack = [this](QWidget*) { PaletBoxSelBack(); };
    FPaletBox->OnDblClick = [this](QWidget*) {
        try {
            PaletBoxDblClick();
        } catch (...) {
            ShowCurrentException();
        }
    };
    FPaletBox->OnMouseDown = [this](QWidget*, QMouseEvent* e) { PaletBoxMouseDown(e); };
    FPaletBox->OnMouseMove = [this](QWidget*, QMouseEvent* e) { PaletBoxMouseMove(e); };
    TControlDrag::Instance().SetTarget(
        FPaletBox,
        [this](QWidget*, QObject* source, int32_t x, int32_t y, TDragState, bool& accept) {
            // The drag cursor below depends on this answer: a refused drag keeps the cursor it
            // has.
            accept = PaletBoxDragOver(source, x, y);
            // Shift keeps the picture (indexed images only), Ctrl copies.
            const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
            // Shift is tested first and so wins over Ctrl on an indexed image. On other images
            // Shift has no effect here, and with both keys held the copy cursor appears.
            if (accept && (keys & Qt::ShiftModifier) && PaletteIndexed())
                TControlDrag::Instance().SetDragCursor(ScreenCursor(crSwap));
            else if (accept && (keys & Qt::ControlModifier))
                TControlDrag::Instance().SetDragCursor(ScreenCursor(crCopy));
        },
        [this](QWidget*, QObject* source, int32_t x, int32_t y) {
            try {
                // The keys are read again at the drop, so what counts is what is held at that
                // moment, not during the last move.
                PaletBoxDragDrop(source, x, y, QGuiApplication::queryKeyboardModifiers());
            } catch (...) {
                ShowCurrentException();
            }
        });
    // The back shape is left out, so it gets no mouse handlers here.
    for (TColorShape* shape : {FShapeFirst, FShapeSecond}) {
        shape->OnMouseDown = [this](TColorShape* s, QMouseEvent* e) { ShapeMouseDown(s, e); };
        shape->OnMouseMove = [this](TColorShape* s, QMouseEvent* e) { ShapeMouseMove(s, e); };
    }
    for (TQrHslCustomPanel* panel :
         {static_cast<TQrHslCustomPanel*>(FRGBPanel), static_cast<TQrHslCustomPanel*>(FHslPanel),
          static_cast<TQrHslCustomPanel*>(FHSVPanel)}) {
        panel->OnChanged = [this](QWidget*) {
            try {
                RGBPanelChanged();
            } catch (...) {
                // Cleared before the message appears, so an exception in the middle of an update
                // does not leave the flag set and the panel looking busy from then on.
                FColorUpdating = false;
                ShowCurrentException();
            }
        };
        panel->SetOnPageUp([this](QWidget*) { BarOpaPageUp(); });
        panel->SetOnPageDown([this](QWidget*) { BarOpaPageDown(); });
        panel->SetOnKillFocus([this](QWidget*) { RGBPanelKillFocus(); });
    }
    // The target is looked up when the pacer calls, not when the slider moved, so the colour goes
    // to whatever FMain.Cur() gives at that time.
    FSliderPacer = new TSliderPacer(
        [this](int32_t entry, int32_t colour) {
            if (FEdits) FEdits->SetEntry(FMain.Cur(), entry, colour);
        },
        this);
    for (TQrHslCustomPanel* panel :
         {static_cast<TQrHslCustomPanel*>(FRGBPanel), static_cast<TQrHslCustomPanel*>(FHslPanel),
          static_cast<TQrHslCustomPanel*>(FHSVPanel)})
        for (TQrHslBar* bar : panel->Bars())
            FSliderPacer->WatchBar(bar->PaintBox());
    FBarOpa->OnChanged = [this](QWidget*) { BarOpaChanged(); };
    FBarOpa->OnPageUp = [this](QWidget*) { BarOpaPageUp(); };
    FBarOpa->OnPageDown = [this](QWidget*) { BarOpaPageDown(); };
    FBarOpa->OnKillFocus = [this](QWidget*) { RGBPanelKillFocus(); };
    // Connected after the tabs were added, because adding the first tab changes the current index
    // from -1 to 0 and would already call PageRGBChange.
    connect(FPageRGB, &QTabWidget::currentChanged, this, [this](int index) { PageRGBChange(index); });

    // This widget becomes the scroller's content and the scroller the dock's, so it is the
    // scroller that answers the dock's size questions.
    FPanelScroller = new TPanelScroller(window);
    FMain.PaletteDock()->setWidget(FPanelScroller);
    FMain.PaletteDock()->setWindowTitle(DialogText("Common", "ColorPalette", "Color Palette"));
    // Without a language manager the action and the button keep the texts they have.
    if (LangManager) {
        FMain.Action("actPalSelTransCol1")->setText(DialogText("Common", "TransparentColor", ""));
        FBtnPaletEdit->setText(DialogText("ActionCategory", "Palette", ""));
    }

    // FFreePalette must hold 256 colours, as that many are read from its data here.
    FPaletBox->SetColors(0, 256, FFreePalette.data());
    SetColorTarget(0);
}

// For each part of the colour state the present value is shown and later changes are followed by
// signal. The two choosers work both ways, so the handlers compare before they set, which ends the
// round trip.
void TPaletteDock::ConnectState() {
    for (TSwatch swatch : {swFirst, swSecond, swBack})
        ShowSwatch(swatch);
    connect(&FColors, &TColorState::swatchChanged, this, [this](TSwatch swatch) { ShowSwatch(swatch); });
    connect(&FColors, &TColorState::colorRequested, this,
            [this](TSwatch swatch, int32_t value) { ApplyRequestedColor(swatch == swSecond, value); });
    FFirstRGB = FColors.RGB(swFirst);
    FSecondRGB = FColors.RGB(swSecond);

    FBarOpa->SetValue(FColors.Opacity());
    connect(&FColors, &TColorState::opacityChanged, this, [this](int32_t value) {
        // The bar can stand between whole numbers. At 127.6 the state's 127 equals the truncated
        // value, so the bar is not pulled back to 127 while it is being moved.
        if (std::trunc(FBarOpa->GetValue()) != value) FBarOpa->SetValue(value);
    });

    // The choosers carry the built-in and the pen folder's images.
    FComboPen->setFocusPolicy(Qt::NoFocus);
    FComboPen->setMaxVisibleItems(10);
    // Shown as a black shape on white, as the pen draws.
    FComboPen->SetFirstColor(0x000000);
    FComboPen->SetSecondColor(0xFFFFFF);
    FComboTile->setFocusPolicy(Qt::NoFocus);
    FComboTile->setMaxVisibleItems(20);
    const auto showImages = [this] {
        // Filling a combo box changes its current index for a moment. Without the blockers that
        // index would be written to FColors and the pen or tile chosen there would be lost.
        const QSignalBlocker blockPen(FComboPen);
        const QSignalBlocker blockTile(FComboTile);
        FComboPen->SetImages(FColors.PenImages());
        FComboTile->SetImages(FColors.TileImages());
        // Set after the images, since an index needs its entry to exist.
        FComboPen->setCurrentIndex(FColors.PenIndex());
        FComboTile->setCurrentIndex(FColors.TileIndex());
        // A fixed size sets both minimum and maximum, and so replaces the minimum width given in
        // BuildControls.
        FComboPen->setFixedSize(ScaleByDpi(57), ScaleByDpi(38));
        FComboTile->setFixedSize(ScaleByDpi(57), ScaleByDpi(22));
    };
    // Called once for the images already there; the signal covers later changes.
    showImages();
    connect(&FColors, &TColorState::imagesChanged, this, showImages);
    connect(FComboPen, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { FColors.SetPenIndex(index); });
    connect(FComboTile, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { FColors.SetTileIndex(index); });
    connect(&FColors, &TColorState::penChanged, this, [this](int32_t index) {
        // A choice made in the box comes back through this signal with the index already shown,
        // and ends here.
        if (FComboPen->currentIndex() != index) FComboPen->setCurrentIndex(index);
    });
    connect(&FColors, &TColorState::tileChanged, this, [this](int32_t index) {
        if (FComboTile->currentIndex() != index) FComboTile->setCurrentIndex(index);
    });
}

void TPaletteDock::SetSlidersKept(bool on) {
    // The cast relies on BuildControls, which creates the object as a TPanelScroller.
    auto* scroller = static_cast<TPanelScroller*>(FPanelScroller);
    if (scroller->KeepSliders == on) return;
    scroller->KeepSliders = on;
    // The minimum height depends on the flag, and the layout asks for it again just when told to.
    scroller->updateGeometry();
}

void TPaletteDock::ApplySettings() {
    FPaletBox->SetTipSize(ScaleByDpi(AppSettings.PalSize));
    FPaletBox->SetGrid(AppSettings.PalShowGrid);
    FPaletBox->SetGridColor(AppSettings.PalGridColor);
    FRGBPanel->SetChameleon(AppSettings.PalSyncRGB);
    // A stored number outside the pages is brought to the nearest one: 5 opens HSV, -1 opens RGB.
    const int page = std::clamp(AppSettings.RGBmode, 0, 2);
    if (page != FPageRGB->currentIndex()) FPageRGB->setCurrentIndex(page);
    // Read back from the tab widget after the switch, so it names the page really shown.
    FShownSliderPage = FPageRGB->currentIndex();
    // Comes last because the dock's width is taken from the grid, whose size depends on the cell
    // size set above.
    LayOutDocks();
}

void TPaletteDock::LayOutDocks() {
    // The designed layout: the column as wide as the grid, the palette whole above the layers.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The scroll bar's extent is added as in TGridScroller::Width(), so the grid still fits whole
    // when its bar appears; the 8 scaled pixels leave room for margins.
    FMain.resizeDocks({FMain.PaletteDock()}, {FPaletBox->width() + scrollBar + ScaleByDpi(8)},
                      Qt::Horizontal);
    // The layer dock may not exist; then just the width is set.
    if (FMain.LayerDock() != nullptr)
        FMain.resizeDocks({FMain.PaletteDock(), FMain.LayerDock()},
                          {FMain.PaletteDock()->sizeHint().height(), ScaleByDpi(120)}, Qt::Vertical);
}

// Enlarges the dock when the panel no longer fits. It does not shrink one that is larger than
// needed.
void TPaletteDock::FitToGrid() {
    QDockWidget* dock = FMain.PaletteDock();
    if (dock == nullptr || !dock->isVisible()) return;
    auto* panel = static_cast<TPanelScroller*>(FPanelScroller);
    // Raises the scroller's maximum height first, as the old limit would stop the dock from
    // growing. The LayoutRequest that normally does this is still waiting in the event queue.
    panel->Follow();
    // Makes the layout recompute at once, so the size hint read next belongs to the new grid.
    if (QLayout* layout = panel->widget()->layout()) layout->activate();
    const QSize wanted = panel->widget()->sizeHint();
    const QSize shown = panel->viewport()->size();
    if (shown.width() >= wanted.width() && shown.height() >= wanted.height()) return;
    if (dock->isFloating()) {
        // Adds just what is missing in each direction. Wanted 200 x 500 and shown 220 x 400 differ
        // by -20 and 100; the negative part becomes 0, so the window gains 100 in height and keeps
        // its width.
        dock->resize(dock->size() + (wanted - shown).expandedTo(QSize(0, 0)));
        return;
    }
    // A docked window shares its space with its neighbours, so its size is requested from the main
    // window instead of being set directly.
    LayOutDocks();
}

} // namespace vell
