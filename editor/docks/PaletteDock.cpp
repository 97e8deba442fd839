// The palette tool window: the swatches showing the main window's colour state, which the drawing tools
// read in every depth; the palette grid and the colour sliders kept in step with it; the swatches' mouse;
// the Palette menu's next, previous, swap and no-colour commands.
#include "editor/docks/PaletteDock.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/docks/PaletteDockSupport.h"
#include "editor/docks/SliderPacer.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/ColorClip.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/DrawingResources.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "platform/Clipboard.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"
#include "widgets/ColorShape.h"
#include "widgets/ColorSliders.h"
#include "widgets/PaletBox.h"
#include "widgets/PanelCommon.h"
#include "widgets/ThumbCombo.h"
#include "widgets/VellApplication.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDockWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QLayout>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vell {

using namespace palette_dock;

namespace {

// The "X" between the swatches: a left press swaps the first and second colour.
class TSwapLabel : public QLabel {
public:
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
    TGridScroller(TPaletBox* grid, QWidget* parent) : QScrollArea(parent), FGrid(grid) {
        setObjectName(QStringLiteral("PaletteScroller"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setWidget(grid);
        grid->installEventFilter(this);
        Follow();
    }
    QSize sizeHint() const override { return {Width(), FGrid->height()}; }
    QSize minimumSizeHint() const override {
        return {Width(), std::min(FGrid->height(), 2 * FGrid->GetTipSize() + 1)};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == FGrid && event->type() == QEvent::Resize) Follow();
        return QScrollArea::eventFilter(watched, event);
    }

private:
    int Width() const { return FGrid->width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent); }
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
    explicit TPanelScroller(QWidget* panel) {
        setObjectName(QStringLiteral("PanelScroller"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setWidget(panel);
        Follow();
    }
    bool KeepSliders = false;

    QSize sizeHint() const override { return widget()->sizeHint(); }
    QSize minimumSizeHint() const override {
        const QSize least = QScrollArea::minimumSizeHint();
        return KeepSliders ? QSize(least.width(), widget()->minimumSizeHint().height()) : least;
    }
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

// ---- colour state ----------------------------------------------------------------------------

TPaletteDock* TPaletteDock::Of(const TFormMain& main) {
    return dynamic_cast<TPaletteDock*>(main.PaletteWindow());
}

bool TPaletteDock::PaletteIndexed() const {
    return FMain.Cur().Layers != nullptr && FMain.Cur().Layers->GetBpp() <= 8;
}

TColorShape* TPaletteDock::Shape(TSwatch swatch) const {
    return swatch == swFirst ? FShapeFirst : swatch == swSecond ? FShapeSecond : FShapeBack;
}

void TPaletteDock::ShowSwatch(TSwatch swatch) {
    TColorShape* shape = Shape(swatch);
    shape->SetColor(FColors.RGB(swatch));
    shape->SetHatched(FColors.None(swatch));
    if (swatch == swFirst)
        FComboTile->SetFirstColor(FColors.RGB(swatch));
    else if (swatch == swSecond)
        FComboTile->SetSecondColor(FColors.RGB(swatch));
}

void TPaletteDock::SetBoxIndex(bool second, int32_t index) {
    if (second)
        FPaletBox->SetSecondIndex(index);
    else
        FPaletBox->SetItemIndex(index);
    FColors.SetIndex(second ? swSecond : swFirst, index);
}

void TPaletteDock::ApplyRequestedColor(bool second, int32_t value) {
    const TSwatch swatch = second ? swSecond : swFirst;
    const auto selectIndex = [this, second](int32_t index) {
        SetBoxIndex(second, index);
        PaletBoxChangeIndex(second ? TPaletBox::ciSecond : TPaletBox::ciFirst);
    };
    if (value < 0) {
        SetBoxIndex(second, -1);
        FColors.SetNone(swatch, true);
    } else {
        FColors.SetNone(swatch, false);
        TDIBSurface* surface = CompositeSurface(FMain.Cur().Layers);
        if (FMain.Cur().Layers == nullptr || PaletteIndexed() || surface == nullptr) {
            selectIndex(std::min(value, FPaletBox->GetColorCount() - 1));
        } else {
            uint8_t r, g, b;
            surface->PixelToRGB(static_cast<uint32_t>(value), r, g, b);
            const int32_t entry = (int32_t(r) << 16) | (int32_t(g) << 8) | b;
            const int32_t index = FPaletBox->IndexOfColor(entry);
            if (index >= 0)
                selectIndex(index);
            else
                FColors.SetRGB(swatch, EntryToColor(entry));
        }
    }
    if (second)
        PaletBoxSelSecond();
    else
        PaletBoxSelFirst();
    FMain.Tools().TileChanged();
}

void TPaletteDock::SetColorTarget(uint8_t target) {
    FColorTarget = target;
    FShapeFirst->SetPenWidth(target == 0 ? 2 : 1);
    FShapeSecond->SetPenWidth(target == 1 ? 2 : 1);
    FShapeBack->SetPenWidth(target == 2 ? 2 : 1);
}

TQrHslCustomPanel* TPaletteDock::ShownSliderPanel() const {
    switch (FPageRGB->currentIndex()) {
    case 1:
        return FHslPanel;
    case 2:
        return FHSVPanel;
    default:
        return FRGBPanel;
    }
}

void TPaletteDock::ShowColorInSliders(int32_t color) {
    ShownSliderPanel()->SetPanelColor(color);
}

// ---- the window ------------------------------------------------------------------------------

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
        if (window == FMain.Cur().Window && (ShowsDocumentPalette() || FSliderPacer->Holding())) return;
        RefreshPaletteBox(false, window);
    });
}

TPaletteDock::~TPaletteDock() = default;

void TPaletteDock::SetEdits(std::unique_ptr<TPaletteEdits> edits) {
    FEdits = std::move(edits);
}

bool TPaletteDock::ShowsDocumentPalette() const {
    const TCommandContext& cur = FMain.Cur();
    if (cur.Layers == nullptr || cur.Frames == nullptr || cur.Frames->Count() == 0) return false;
    const int32_t bpp = cur.Layers->GetBpp();
    if (bpp < 1 || bpp > 8) return false;
    const int32_t count = bpp == 1 ? 2 : bpp <= 4 ? 16 : 256;
    if (FPaletBox->GetColorCount() != count) return false;
    const int32_t frame = std::clamp(cur.Frames->CurrentFrame, 0, cur.Frames->Count() - 1);
    const TColorTable& palette = cur.Frames->GetPalette(frame);
    for (int32_t i = 0; i < count; ++i) {
        const TRGBQuad& q = palette[size_t(i)];
        if (FPaletBox->GetColor(i) != ((int32_t(q.rgbRed) << 16) | (int32_t(q.rgbGreen) << 8) | q.rgbBlue))
            return false;
    }
    return true;
}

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
    FColors.SetRGB(swSecond, 0xFFFFFF);
    FShapeFirst->raise();
    auto* swap = new TSwapLabel(QStringLiteral("X"), swatches);
    swap->OnLeftDown = [this] {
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
    FRGBPanel = new TQrRGBPanel;
    FRGBPanel->setObjectName(QStringLiteral("RGBPanel"));
    FRGBPanel->SetChameleon(false);
    FHslPanel = new TQrHslPanel;
    FHslPanel->setObjectName(QStringLiteral("HslPanel"));
    FHSVPanel = new TQrHsvPanel;
    FHSVPanel->setObjectName(QStringLiteral("HSVPanel"));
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
            accept = PaletBoxDragOver(source, x, y);
            // Shift keeps the picture (indexed images only), Ctrl copies.
            const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
            if (accept && (keys & Qt::ShiftModifier) && PaletteIndexed())
                TControlDrag::Instance().SetDragCursor(ScreenCursor(crSwap));
            else if (accept && (keys & Qt::ControlModifier))
                TControlDrag::Instance().SetDragCursor(ScreenCursor(crCopy));
        },
        [this](QWidget*, QObject* source, int32_t x, int32_t y) {
            try {
                PaletBoxDragDrop(source, x, y, QGuiApplication::queryKeyboardModifiers());
            } catch (...) {
                ShowCurrentException();
            }
        });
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
                FColorUpdating = false;
                ShowCurrentException();
            }
        };
        panel->SetOnPageUp([this](QWidget*) { BarOpaPageUp(); });
        panel->SetOnPageDown([this](QWidget*) { BarOpaPageDown(); });
        panel->SetOnKillFocus([this](QWidget*) { RGBPanelKillFocus(); });
    }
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
    connect(FPageRGB, &QTabWidget::currentChanged, this, [this](int index) { PageRGBChange(index); });

    FPanelScroller = new TPanelScroller(window);
    FMain.PaletteDock()->setWidget(FPanelScroller);
    FMain.PaletteDock()->setWindowTitle(DialogText("Common", "ColorPalette", "Color Palette"));
    if (LangManager) {
        FMain.Action("actPalSelTransCol1")->setText(DialogText("Common", "TransparentColor", ""));
        FBtnPaletEdit->setText(DialogText("ActionCategory", "Palette", ""));
    }

    FPaletBox->SetColors(0, 256, FFreePalette.data());
    SetColorTarget(0);
}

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
        const QSignalBlocker blockPen(FComboPen);
        const QSignalBlocker blockTile(FComboTile);
        FComboPen->SetImages(FColors.PenImages());
        FComboTile->SetImages(FColors.TileImages());
        FComboPen->setCurrentIndex(FColors.PenIndex());
        FComboTile->setCurrentIndex(FColors.TileIndex());
        FComboPen->setFixedSize(ScaleByDpi(57), ScaleByDpi(38));
        FComboTile->setFixedSize(ScaleByDpi(57), ScaleByDpi(22));
    };
    showImages();
    connect(&FColors, &TColorState::imagesChanged, this, showImages);
    connect(FComboPen, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { FColors.SetPenIndex(index); });
    connect(FComboTile, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { FColors.SetTileIndex(index); });
    connect(&FColors, &TColorState::penChanged, this, [this](int32_t index) {
        if (FComboPen->currentIndex() != index) FComboPen->setCurrentIndex(index);
    });
    connect(&FColors, &TColorState::tileChanged, this, [this](int32_t index) {
        if (FComboTile->currentIndex() != index) FComboTile->setCurrentIndex(index);
    });
}

void TPaletteDock::SetSlidersKept(bool on) {
    auto* scroller = static_cast<TPanelScroller*>(FPanelScroller);
    if (scroller->KeepSliders == on) return;
    scroller->KeepSliders = on;
    scroller->updateGeometry();
}

void TPaletteDock::ApplySettings() {
    FPaletBox->SetTipSize(ScaleByDpi(AppSettings.PalSize));
    FPaletBox->SetGrid(AppSettings.PalShowGrid);
    FPaletBox->SetGridColor(AppSettings.PalGridColor);
    FRGBPanel->SetChameleon(AppSettings.PalSyncRGB);
    const int page = std::clamp(AppSettings.RGBmode, 0, 2);
    if (page != FPageRGB->currentIndex()) FPageRGB->setCurrentIndex(page);
    FShownSliderPage = FPageRGB->currentIndex();
    LayOutDocks();
}

void TPaletteDock::LayOutDocks() {
    // The designed layout: the column as wide as the grid, the palette whole above the layers.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    FMain.resizeDocks({FMain.PaletteDock()}, {FPaletBox->width() + scrollBar + ScaleByDpi(8)},
                      Qt::Horizontal);
    if (FMain.LayerDock() != nullptr)
        FMain.resizeDocks({FMain.PaletteDock(), FMain.LayerDock()},
                          {FMain.PaletteDock()->sizeHint().height(), ScaleByDpi(120)}, Qt::Vertical);
}

void TPaletteDock::FitToGrid() {
    QDockWidget* dock = FMain.PaletteDock();
    if (dock == nullptr || !dock->isVisible()) return;
    auto* panel = static_cast<TPanelScroller*>(FPanelScroller);
    panel->Follow();
    if (QLayout* layout = panel->widget()->layout()) layout->activate();
    const QSize wanted = panel->widget()->sizeHint();
    const QSize shown = panel->viewport()->size();
    if (shown.width() >= wanted.width() && shown.height() >= wanted.height()) return;
    if (dock->isFloating()) {
        dock->resize(dock->size() + (wanted - shown).expandedTo(QSize(0, 0)));
        return;
    }
    LayOutDocks();
}

// ---- palette box to swatches -----------------------------------------------------------------

void TPaletteDock::PaletBoxChangeIndex(int32_t n) {
    // The grid may have moved its selection itself (a click, a smaller colour count).
    FColors.SetIndex(swFirst, FPaletBox->GetItemIndex());
    FColors.SetIndex(swSecond, FPaletBox->GetSecondIndex());
    if ((n & TPaletBox::ciFirst) && FPaletBox->GetItemIndex() >= 0) {
        const int32_t color = EntryToColor(FPaletBox->GetColor(FPaletBox->GetItemIndex()));
        FColors.SetNone(swFirst, false);
        FColors.SetRGB(swFirst, color);
    }
    if ((n & TPaletBox::ciSecond) && FPaletBox->GetSecondIndex() >= 0) {
        const int32_t color = EntryToColor(FPaletBox->GetColor(FPaletBox->GetSecondIndex()));
        FColors.SetNone(swSecond, false);
        FColors.SetRGB(swSecond, color);
    }
    FMain.Tools().TileChanged();
    // The document window re-renders a text being edited in the new colours.
    if (FMain.Cur().Window != nullptr) {
        FMain.Cur().Window->SetFirstColor(FPaletBox->GetItemIndex());
        FMain.Cur().Window->SetSecondColor(FPaletBox->GetSecondIndex());
    }
}

void TPaletteDock::PaletBoxSelFirst() {
    FColorUpdating = true;
    SetColorTarget(0);
    ShowColorInSliders(FColors.RGB(swFirst));
    FColorUpdating = false;
    FFirstRGB = FColors.RGB(swFirst);
}

void TPaletteDock::PaletBoxSelSecond() {
    FColorUpdating = true;
    SetColorTarget(1);
    ShowColorInSliders(FColors.RGB(swSecond));
    FColorUpdating = false;
    FSecondRGB = FColors.RGB(swSecond);
}

void TPaletteDock::PaletBoxSelBack() {
    FColorUpdating = true;
    SetColorTarget(2);
    ShowColorInSliders(FColors.RGB(swBack));
    FColorUpdating = false;
}

void TPaletteDock::RefreshPaletteBox(bool reselect, TDocumentWindow* window) {
    if (window != nullptr) FMain.CacheWindow(window);
    if (FPaletBox == nullptr) return;
    if (FMain.Cur().Layers == nullptr || FMain.Cur().Frames == nullptr) {
        // No document: the free colours, as at start-up, not the last document's palette.
        if (FMain.ActiveImageWindow() == nullptr) {
            FPaletBox->SetColorCount(256);
            FPaletBox->SetColCount(16);
            FPaletBox->SetColors(0, 256, FFreePalette.data());
        }
        return;
    }
    const int32_t bpp = FMain.Cur().Layers->GetBpp();
    // A window that is still being filled has no image yet: nothing to show, nothing to forget.
    if (bpp <= 0 || FMain.Cur().Layers->GetWidth() <= 0) return;
    const int32_t oldCount = FPaletBox->GetColorCount();
    const int32_t count = bpp == 1 ? 2 : bpp <= 4 ? 16 : 256;
    // A smaller count resets indexes and says so while the grid still holds the old colours; the
    // remembered swatch colours must survive that to choose the entries below.
    const int32_t firstRGB = FFirstRGB, secondRGB = FSecondRGB;
    const QSize gridBefore = FPaletBox->size();
    FPaletBox->SetColorCount(count);
    FPaletBox->SetColCount(count == 2 ? 2 : 16);
    if (FPaletBox->size() != gridBefore) FitToGrid();
    FFirstRGB = firstRGB;
    FSecondRGB = secondRGB;
    if (bpp <= 8) {
        const int32_t frame =
            std::clamp(FMain.Cur().Frames->CurrentFrame, 0, std::max(0, FMain.Cur().Frames->Count() - 1));
        const TColorTable& palette = FMain.Cur().Frames->GetPalette(frame);
        FPaletBox->SetColors(0, count, palette.data());
        if (reselect || count != oldCount) {
            SetBoxIndex(false, std::max(0, FPaletBox->NearestIndex(FFirstRGB)));
            SetBoxIndex(true, std::max(0, FPaletBox->NearestIndex(FSecondRGB)));
        }
        PaletBoxChangeIndex(TPaletBox::ciFirst | TPaletBox::ciSecond | TPaletBox::ciBack);
    } else {
        FPaletBox->SetColors(0, 256, FFreePalette.data());
        FColors.SetRGB(swFirst, FFirstRGB);
        FColors.SetRGB(swSecond, FSecondRGB);
        FMain.Tools().TileChanged();
    }
    switch (FColorTarget) {
    case 0:
        PaletBoxSelFirst();
        break;
    case 1:
        PaletBoxSelSecond();
        break;
    default:
        PaletBoxSelBack();
        break;
    }
}

// ---- sliders to swatches and palette ---------------------------------------------------------

void TPaletteDock::RGBPanelChanged() {
    if (FColorUpdating) return;
    FColorUpdating = true;
    FMain.Tools().TileChanged();
    const int32_t c = ShownSliderPanel()->GetPanelColor();
    const bool indexed = PaletteIndexed();
    const int32_t first = FPaletBox->GetItemIndex(), second = FPaletBox->GetSecondIndex();
    int32_t entry = -1;
    // The colour chosen is remembered as the swatch's own: a later refresh of the grid (a layer or frame
    // added, another document bound) shows it again rather than the colour the swatch had before.
    auto setFirst = [&] {
        FColors.SetRGB(swFirst, c);
        FFirstRGB = c;
        if (!indexed) FColors.SetNone(swFirst, false);
    };
    auto setSecond = [&] {
        FColors.SetRGB(swSecond, c);
        FSecondRGB = c;
        if (!indexed) FColors.SetNone(swSecond, false);
    };
    switch (FColorTarget) {
    case 0:
        setFirst();
        if (indexed) {
            entry = first;
            if (entry >= 0 && second == entry) setSecond();
        }
        break;
    case 1:
        setSecond();
        if (indexed) {
            entry = second;
            if (entry >= 0 && first == entry) setFirst();
        }
        break;
    default:
        FColors.SetRGB(swBack, c);
        if (indexed) {
            entry = FPaletBox->BackIndex;
            if (entry >= 0 && first == entry) setFirst();
            if (entry >= 0 && second == entry) setSecond();
        }
        break;
    }
    // With no entry selected the palette and the history stay as they are. An entry edited is the
    // document's to announce; a drawing colour alone is told here.
    if (indexed && entry >= 0) {
        FPaletBox->SetColor(entry, ColorToEntry(c));
        FSliderPacer->Edit(entry, c);
    } else if (FMain.Cur().Layers != nullptr) {
        FColors.ImageColorsEdited();
    }
    FColorUpdating = false;
}

void TPaletteDock::PageRGBChange(int index) {
    TQrHslCustomPanel* panels[] = {FRGBPanel, FHslPanel, FHSVPanel};
    const int32_t color = panels[std::clamp(FShownSliderPage, 0, 2)]->GetPanelColor();
    FShownSliderPage = std::clamp(index, 0, 2);
    panels[FShownSliderPage]->SetPanelColor(color);
    AppSettings.RGBmode = FShownSliderPage;
}

void TPaletteDock::BarOpaChanged() {
    if (FMain.Cur().Layers != nullptr) FColors.ImageColorsEdited();
    FColors.SetOpacity(static_cast<int32_t>(std::trunc(FBarOpa->GetValue())));
}

void TPaletteDock::BarOpaPageUp() {
    const int32_t count = FPaletBox->GetColorCount();
    if (FColorTarget != 0) {
        const int32_t i = FPaletBox->GetSecondIndex() - 1;
        SetBoxIndex(true, i < 0 ? count - 1 : i);
        PaletBoxChangeIndex(TPaletBox::ciSecond);
        PaletBoxSelSecond();
    } else {
        const int32_t i = FPaletBox->GetItemIndex() - 1;
        SetBoxIndex(false, i < 0 ? count - 1 : i);
        PaletBoxChangeIndex(TPaletBox::ciFirst);
        PaletBoxSelFirst();
    }
}

void TPaletteDock::BarOpaPageDown() {
    const int32_t count = FPaletBox->GetColorCount();
    if (FColorTarget != 0) {
        SetBoxIndex(true, (FPaletBox->GetSecondIndex() + 1) % count);
        PaletBoxChangeIndex(TPaletBox::ciSecond);
        PaletBoxSelSecond();
    } else {
        SetBoxIndex(false, (FPaletBox->GetItemIndex() + 1) % count);
        PaletBoxChangeIndex(TPaletBox::ciFirst);
        PaletBoxSelFirst();
    }
}

void TPaletteDock::RGBPanelKillFocus() {
    if (TDocumentWindow* window = FMain.ActiveImageWindow()) window->View().Canvas()->setFocus();
}

// ---- next, previous, swap, no colour ---------------------------------------------------------

void TPaletteDock::ResendMouseMove() {
    TDocumentWindow* window = FMain.ActiveImageWindow();
    if (window == nullptr) return;
    QWidget* canvas = window->View().Canvas();
    const QPoint global = QCursor::pos();
    const QPoint local = canvas->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton,
                     QGuiApplication::mouseButtons(), QGuiApplication::queryKeyboardModifiers());
    QCoreApplication::sendEvent(canvas, &move);
}

void TPaletteDock::PalNextExecute() {
    const int32_t i = FPaletBox->GetItemIndex();
    SetBoxIndex(false, i == -1 ? 0 : (i + 1) % FPaletBox->GetColorCount());
    PaletBoxChangeIndex(TPaletBox::ciFirst);
    PaletBoxSelFirst();
    ResendMouseMove();
}

void TPaletteDock::PalPrevExecute() {
    const int32_t i = FPaletBox->GetItemIndex();
    SetBoxIndex(false, i <= 0 ? FPaletBox->GetColorCount() - 1 : i - 1);
    PaletBoxChangeIndex(TPaletBox::ciFirst);
    PaletBoxSelFirst();
    ResendMouseMove();
}

void TPaletteDock::PalSwapExecute() {
    if (FMain.Cur().Layers == nullptr) return;
    const int32_t a = FColors.FirstColor(), b = FColors.SecondColor();
    if (FColorTarget != 0) {
        ApplyRequestedColor(false, b);
        ApplyRequestedColor(true, a);
    } else {
        ApplyRequestedColor(true, a);
        ApplyRequestedColor(false, b);
    }
    FColors.ImageColorsEdited();
    FColorUpdating = false;
}

void TPaletteDock::PalSelTransCol1Execute() {
    if (FPopupColorTarget != 0) {
        ApplyRequestedColor(true, -1);
        if (FMain.Cur().Window != nullptr) FMain.Cur().Window->SetSecondColor(-1);
    } else {
        ApplyRequestedColor(false, -1);
        if (FMain.Cur().Window != nullptr) FMain.Cur().Window->SetFirstColor(-1);
    }
}

// ---- swatches --------------------------------------------------------------------------------

void TPaletteDock::ShapeMouseDown(TColorShape* shape, QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (shape == FShapeFirst)
            PaletBoxSelFirst();
        else
            PaletBoxSelSecond();
        FDragArmed = shape;
        FDragStart = event->globalPosition().toPoint();
    } else if (event->button() == Qt::RightButton) {
        FPopupColorTarget = shape == FShapeFirst ? 0 : 1;
        FPopupColor->popup(event->globalPosition().toPoint());
    }
}

void TPaletteDock::ShapeMouseMove(TColorShape* shape, QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (FDragArmed == shape && (event->buttons() & Qt::LeftButton)) {
        if (PastThreshold(global, FDragStart, 8)) {
            FDragArmed = nullptr;
            TControlDrag::Instance().Begin(shape, this, global, {});
        }
    } else if (!(event->buttons() & Qt::LeftButton)) {
        FDragArmed = nullptr;
    }
    if (FMain.Cur().Layers == nullptr) return;
    const int32_t index = shape == FShapeFirst ? FColors.FirstColor() : FColors.SecondColor();
    if (PaletteIndexed())
        ShowColorHint(shape, index, index >= 0 ? FPaletBox->GetColor(index) : 0);
    else
        ShowColorHint(shape, -1, ColorToEntry(shape->GetColor()));
}

} // namespace vell
