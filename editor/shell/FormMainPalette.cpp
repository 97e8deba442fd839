// The palette tool window and the colour state of the main window: the first and second colour the
// drawing tools use in every depth, the swatches, the palette grid and the colour sliders kept in step,
// palette entries edited with undo, the colour hint, the default palette between runs, and colours
// copied and pasted as the editor's own block and as text.
#include "document/FastLayer.h"
#include "editor/dialogs/ChooseColor.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/UndoSteps.h"
#include "widgets/ColorSliders.h"
#include "widgets/PaletBox.h"
#include "widgets/PanelCommon.h"
#include "widgets/ThumbCombo.h"
#include "widgets/VellApplication.h"
#include "editor/shell/ColorClip.h"
#include "editor/shell/ColorShape.h"
#include "editor/shell/Cursors.h"
#include "editor/shell/FormEdit.h"
#include "editor/shell/FormMain.h"
#include "editor/shell/MainActions.h"
#include "platform/Clipboard.h"
#include "services/Folders.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/Settings.h"
#include "services/SysUtils.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDockWidget>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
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

// Gives an empty string when no language manager exists, which LangOr takes as its cue to use the
// fallback.
QString LangText(const char* section, const char* key) {
    return LangManager ? QString::fromStdString(LangManager->GetText(section, key)) : QString();
}

// The fallback stands in both when there is no language manager and when the manager has an empty
// text for the key, so a caption built here is blank only if the fallback is.
QString LangOr(const char* section, const char* key, const char* fallback) {
    const QString text = LangText(section, key);
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// Palette-box entries are $00RRGGBB, colour values $00BBGGRR.
int32_t EntryToColor(int32_t entry) {
    // Exchanges the lowest and third byte, keeps the middle one and drops the top byte: the orange
    // entry 0x00FF8000 becomes the colour 0x000080FF.
    return ((entry >> 16) & 0xFF) | (entry & 0xFF00) | ((entry & 0xFF) << 16);
}
// Exchanging red and blue undoes itself, so the same function serves both directions. The separate
// name tells the reader which order a value is in after the call.
int32_t ColorToEntry(int32_t color) {
    return EntryToColor(color);
}
// The quad is filled blue, green, red. An entry has blue in its lowest byte and a colour value has
// red there, hence the opposite shifts here and in ColorToQuad. Passing the wrong kind of value
// swaps red and blue without any error.
TRGBQuad EntryToQuad(int32_t entry) {
    return TRGBQuad{uint8_t(entry), uint8_t(entry >> 8), uint8_t(entry >> 16), 0};
}
TRGBQuad ColorToQuad(int32_t color) {
    return TRGBQuad{uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), 0};
}

// May return null, for a missing list as well as for a list without a composite, so callers test
// the result before they convert pixels.
TDIBSurface* CompositeSurface(TFastLayerList* layers) {
    return layers != nullptr && layers->Composite ? layers->Composite->GetSurface() : nullptr;
}

// The "X" between the swatches: a left press swaps the first and second colour.
class TSwapLabel : public QLabel {
public:
    TSwapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
    std::function<void()> OnLeftDown;

protected:
    // Only the left button counts, and the callback may be unset. Exceptions are caught inside the
    // callback that CreatePaletteDock installs, not here.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && OnLeftDown) OnLeftDown();
    }
};

// Each axis is measured by itself rather than as a distance: with a threshold of 4, a move of (3,
// 3) is not yet a drag while (4, 0) is.
bool PastThreshold(QPoint a, QPoint b, int threshold) {
    return std::abs(a.x() - b.x()) >= threshold || std::abs(a.y() - b.y()) >= threshold;
}

} // namespace

// ---- colour state ----------------------------------------------------------------------------

bool TFormMain::PaletteIndexed() const {
    // False also when no document is open, so "not indexed" alone does not mean a deep image. Code
    // that needs a deep image tests CurLayers as well.
    return CurLayers != nullptr && CurLayers->GetBpp() <= 8;
}

// The meaning of the result depends on the document: -1 for a hatched swatch (no colour), a pixel
// value in the image's own format for a deep image, and a palette index otherwise, including when
// no document is open. SetSwatchColor takes its value in the same terms, so the two can be paired
// as long as the document stays the same.
int32_t TFormMain::SwatchColor(bool second) const {
    const TColorShape* shape = second ? ShapeSecond : ShapeFirst;
    if (shape->GetHatched()) return -1;
    if (CurLayers != nullptr && !PaletteIndexed())
        if (TDIBSurface* surface = CompositeSurface(CurLayers))
            return static_cast<int32_t>(surface->ColorToPixel(shape->GetColor()));
    return second ? PaletBox->GetSecondIndex() : PaletBox->GetItemIndex();
}

int32_t TFormMain::FirstColor() const {
    return SwatchColor(false);
}

int32_t TFormMain::SecondColor() const {
    return SwatchColor(true);
}

// Brings the grid selection, the swatch, the tile combo, the sliders and the tile pattern in line
// with one value. As a side effect the chosen swatch becomes the slider target, because the method
// ends in PaletBoxSelFirst or PaletBoxSelSecond; callers that must keep the target restore it or
// order their calls to suit.
void TFormMain::SetSwatchColor(bool second, int32_t value) {
    TColorShape* shape = second ? ShapeSecond : ShapeFirst;
    const auto setIndex = [this, second](int32_t index) {
        if (second)
            PaletBox->SetSecondIndex(index);
        else
            PaletBox->SetItemIndex(index);
    };
    // Setting the index alone moves the mark in the grid; PaletBoxChangeIndex is what carries the
    // entry's colour on to the swatch, the tile combo and the document window.
    const auto selectIndex = [this, second, &setIndex](int32_t index) {
        setIndex(index);
        PaletBoxChangeIndex(second ? TPaletBox::ciSecond : TPaletBox::ciFirst);
    };
    // A negative value means no colour: the grid loses its selection for this swatch and the
    // swatch is hatched. The swatch keeps its old colour value underneath.
    if (value < 0) {
        setIndex(-1);
        shape->SetHatched(true);
    } else {
        shape->SetHatched(false);
        TDIBSurface* surface = CompositeSurface(CurLayers);
        if (CurLayers == nullptr || PaletteIndexed() || surface == nullptr) {
            // An index beyond the palette lands on the last entry: 200 in a 16-colour image
            // selects entry 15.
            selectIndex(std::min(value, PaletBox->GetColorCount() - 1));
        } else {
            uint8_t r, g, b;
            // The pixel is first turned into RGB. If that exact colour is in the grid, its entry
            // is selected; if not, the colour goes straight to the swatch and the tile combo, so a
            // deep image is not tied to the 256 grid colours.
            surface->PixelToRGB(static_cast<uint32_t>(value), r, g, b, true);
            const int32_t entry = (int32_t(r) << 16) | (int32_t(g) << 8) | b;
            const int32_t index = PaletBox->IndexOfColor(entry);
            if (index >= 0) {
                selectIndex(index);
            } else {
                shape->SetColor(EntryToColor(entry));
                if (second)
                    ComboTile->SetSecondColor(EntryToColor(entry));
                else
                    ComboTile->SetFirstColor(EntryToColor(entry));
            }
        }
    }
    // Must come after the swatch has its final colour, since these methods read the swatch to load
    // the sliders and to remember FirstRGB or SecondRGB.
    if (second)
        PaletBoxSelSecond();
    else
        PaletBoxSelFirst();
    TileColorsChanged(true);
}

void TFormMain::SetFirstColor(int32_t value) {
    SetSwatchColor(false, value);
}

void TFormMain::SetSecondColor(int32_t value) {
    SetSwatchColor(true, value);
}

// The fraction is cut off, not rounded: a bar value of 254.9 gives 254.
int32_t TFormMain::Opacity() const {
    return std::clamp(static_cast<int32_t>(std::trunc(BarOpa->GetValue())), 0, 255);
}

// With now false the pattern is only marked as out of date. RGBPanelChanged uses that form, so a
// slider being dragged does not call TilePattern on each change.
void TFormMain::TileColorsChanged(bool now) {
    TileDirty = true;
    if (now) TilePattern();
}

// Target 0 is the first colour, 1 the second and 2 the back swatch. It decides where slider
// changes go, and the thicker outline shows it to the user.
void TFormMain::SetColorTarget(uint8_t target) {
    ColorTarget = target;
    ShapeFirst->SetPenWidth(target == 0 ? 2 : 1);
    ShapeSecond->SetPenWidth(target == 1 ? 2 : 1);
    ShapeBack->SetPenWidth(target == 2 ? 2 : 1);
}

// The cases follow the order in which CreatePaletteDock adds the tabs; moving a tab means changing
// this switch and the array in PageRGBChange too.
TQrHslCustomPanel* TFormMain::ShownSliderPanel() const {
    switch (PageRGB->currentIndex()) {
    case 1:
        return HslPanel;
    case 2:
        return HSVPanel;
    default:
        return RGBPanel;
    }
}

// Writes to the visible page alone. The hidden pages may hold older colours; PageRGBChange hands
// the current colour over when the user turns to one of them.
void TFormMain::ShowColorInSliders(int32_t color) {
    ShownSliderPanel()->SetPanelColor(color);
}

// ---- the window ------------------------------------------------------------------------------

void TFormMain::CreatePaletteDock() {
    // Expects FActions to be filled already, since the popup menus take their entries from it, and
    // FLayerDock to exist if the two docks are to be split. Start values of the grid and the
    // opacity bar are set before their handlers are attached, so that setup does not run handlers
    // that use widgets not yet built.
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("PaletteWindow"));
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(ScaleByDpi(4));

    auto* top = new QHBoxLayout;
    auto* swatches = new QWidget(window);
    swatches->setObjectName(QStringLiteral("SwatchPanel"));
    swatches->setFixedSize(ScaleByDpi(84), ScaleByDpi(62));
    ShapeBack = new TColorShape(swatches);
    ShapeBack->setObjectName(QStringLiteral("ShapeBack"));
    ShapeBack->setGeometry(ScaleByDpi(2), ScaleByDpi(2), ScaleByDpi(59), ScaleByDpi(59));
    ShapeFirst = new TColorShape(swatches);
    ShapeFirst->setObjectName(QStringLiteral("ShapeFirst"));
    ShapeFirst->setGeometry(ScaleByDpi(6), ScaleByDpi(6), ScaleByDpi(33), ScaleByDpi(33));
    ShapeSecond = new TColorShape(swatches);
    ShapeSecond->setObjectName(QStringLiteral("ShapeSecond"));
    ShapeSecond->setGeometry(ScaleByDpi(24), ScaleByDpi(24), ScaleByDpi(33), ScaleByDpi(33));
    ShapeSecond->SetColor(0xFFFFFF);
    // The first swatch covers 6 to 39 and the second 24 to 57 on both axes, so they overlap by 15
    // units. The later-created second one would lie on top without this call.
    ShapeFirst->raise();
    auto* swap = new TSwapLabel(QStringLiteral("X"), swatches);
    swap->OnLeftDown = [this] {
        // An exception must not travel through Qt's event dispatch, so handlers that can change
        // the document catch it here and show it.
        try {
            PalSwapExecute();
        } catch (...) {
            ShowCurrentException();
        }
    };
    LabelSwap = swap;
    LabelSwap->setObjectName(QStringLiteral("LabelSwap"));
    LabelSwap->setCursor(Qt::PointingHandCursor);
    LabelSwap->setGeometry(ScaleByDpi(66), ScaleByDpi(2), ScaleByDpi(16), ScaleByDpi(16));
    top->addWidget(swatches);

    auto* combos = new QVBoxLayout;
    ComboPen = new TThumbCombo(window);
    ComboPen->setObjectName(QStringLiteral("ComboPen"));
    ComboPen->SetUseColor(true);
    ComboTile = new TThumbCombo(window);
    ComboTile->setObjectName(QStringLiteral("ComboTile"));
    ComboTile->SetUseColor(true);
    btnPaletEdit = new QToolButton(window);
    btnPaletEdit->setObjectName(QStringLiteral("btnPaletEdit"));
    btnPaletEdit->setPopupMode(QToolButton::InstantPopup);
    auto* popupPalette = new QMenu(btnPaletEdit);
    popupPalette->setObjectName(QStringLiteral("PopupPalette"));
    // FActions runs parallel to MainActionDefs, so the same i names the definition and its action.
    // Definitions of the palette category with a negative Slot are left out of the menu.
    for (size_t i = 0; i < MainActionDefs.size(); ++i)
        if (MainActionDefs[i].Category == TActionCategory::acPalette && MainActionDefs[i].Slot >= 0)
            popupPalette->addAction(FActions[i]);
    btnPaletEdit->setMenu(popupPalette);
    ComboPen->setMinimumWidth(ScaleByDpi(40));
    ComboTile->setMinimumWidth(ScaleByDpi(40));
    combos->addWidget(ComboPen);
    combos->addWidget(ComboTile);
    combos->addWidget(btnPaletEdit, 0, Qt::AlignLeft);
    top->addLayout(combos, 1);
    column->addLayout(top);

    BarOpa = new TQrBar(window);
    BarOpa->setObjectName(QStringLiteral("BarOpa"));
    BarOpa->MaxVal = 255;
    BarOpa->SetLeftColor(0xC0C0C0);
    BarOpa->SetRightColor(0x000000);
    BarOpa->SetEditTabStop(false);
    BarOpa->SetValue(255);
    column->addWidget(BarOpa);

    PaletBox = new TPaletBox(window);
    PaletBox->setObjectName(QStringLiteral("PaletBox"));
    PaletBox->SetGrid(true);
    PaletBox->SetGridColor(0xFFFFFF);
    PaletBox->SetSecondIndex(1);
    PaletBox->BackIndex = 1;
    PaletBox->BackEnabled = false;
    column->addWidget(PaletBox, 0, Qt::AlignLeft);

    PageRGB = new QTabWidget(window);
    PageRGB->setObjectName(QStringLiteral("PageRGB"));
    PageRGB->setTabPosition(QTabWidget::South);
    // The three panels are created without a parent; addTab below gives them to the tab widget,
    // which then owns them.
    RGBPanel = new TQrRGBPanel;
    RGBPanel->setObjectName(QStringLiteral("RGBPanel"));
    RGBPanel->SetChameleon(false);
    HslPanel = new TQrHslPanel;
    HslPanel->setObjectName(QStringLiteral("HslPanel"));
    HSVPanel = new TQrHsvPanel;
    HSVPanel->setObjectName(QStringLiteral("HSVPanel"));
    PageRGB->addTab(RGBPanel, QStringLiteral("RGB"));
    PageRGB->addTab(HslPanel, QStringLiteral("HSL"));
    PageRGB->addTab(HSVPanel, QStringLiteral("HSV"));
    column->addWidget(PageRGB);
    column->addStretch(1);

    PopupColor = new QMenu(this);
    PopupColor->setObjectName(QStringLiteral("PopupColor"));
    PopupColor->addAction(Action("actPalSelTransCol1"));

    // Only the interval is set here. ShowColorHint starts the timer, and TimerPaletIndexTimer
    // stops it once the cursor has left.
    TimerPaletIndex.setInterval(300);
    connect(&TimerPaletIndex, &QTimer::timeout, this, [this] { TimerPaletIndexTimer(); });

    // Events.
    PaletBox->OnChangeIndex = [this](QWidget*, int32_t n) { PaletBoxChangeIndex(n); };
    PaletBox->OnSelFirst = [this](QWidget*) { PaletBoxSelFirst(); };
    PaletBox->OnSelSecond = [this](QWidget*) { PaletBoxSelSecond(); };
    PaletBox->OnSelBack = [this](QWidget*) { PaletBoxSelBack(); };
    PaletBox->OnDblClick = [this](QWidget*) {
        try {
            PaletBoxDblClick();
        } catch (...) {
            ShowCurrentException();
        }
    };
    PaletBox->OnMouseDown = [this](QWidget*, QMouseEvent* e) { PaletBoxMouseDown(e); };
    PaletBox->OnMouseMove = [this](QWidget*, QMouseEvent* e) { PaletBoxMouseMove(e); };
    // The first callback answers whether the spot under the cursor takes the drop and picks the
    // cursor; the second carries the drop out. Modifier keys are read anew in both, so what counts
    // is what is held at the moment of the drop.
    TControlDrag::Instance().SetTarget(
        PaletBox,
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
    // The back swatch gets no mouse handlers. ShapeMouseDown and ShapeMouseMove rely on this when
    // they treat any shape other than ShapeFirst as the second colour.
    for (TColorShape* shape : {ShapeFirst, ShapeSecond}) {
        shape->OnMouseDown = [this](TColorShape* s, QMouseEvent* e) { ShapeMouseDown(s, e); };
        shape->OnMouseMove = [this](TColorShape* s, QMouseEvent* e) { ShapeMouseMove(s, e); };
    }
    // The casts to the common base are needed because a braced list must have one element type.
    for (TQrHslCustomPanel* panel :
         {static_cast<TQrHslCustomPanel*>(RGBPanel), static_cast<TQrHslCustomPanel*>(HslPanel),
          static_cast<TQrHslCustomPanel*>(HSVPanel)}) {
        panel->OnChanged = [this](QWidget*) {
            try {
                RGBPanelChanged();
            } catch (...) {
                // RGBPanelChanged raises this flag and lowers it at its end. After an exception it
                // would stay raised, and all later slider changes would be ignored.
                ColorUpdating = false;
                ShowCurrentException();
            }
        };
        // The page keys pressed in a slider panel step through the palette, just as they do in the
        // opacity bar.
        panel->SetOnPageUp([this](QWidget*) { BarOpaPageUp(); });
        panel->SetOnPageDown([this](QWidget*) { BarOpaPageDown(); });
        panel->SetOnKillFocus([this](QWidget*) { RGBPanelKillFocus(); });
    }
    BarOpa->OnChanged = [this](QWidget*) { BarOpaChanged(); };
    BarOpa->OnPageUp = [this](QWidget*) { BarOpaPageUp(); };
    BarOpa->OnPageDown = [this](QWidget*) { BarOpaPageDown(); };
    BarOpa->OnKillFocus = [this](QWidget*) { RGBPanelKillFocus(); };
    connect(PageRGB, &QTabWidget::currentChanged, this, [this](int index) { PageRGBChange(index); });

    FPaletteDock = new QDockWidget(this);
    FPaletteDock->setObjectName(QStringLiteral("TBWinPalette"));
    // Scrolled rather than forcing its whole size on the main window.
    auto* scroller = new QScrollArea;
    scroller->setObjectName(QStringLiteral("PaletteScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    // The scroll area takes ownership of the window, which was created without a parent.
    scroller->setWidget(window);
    FPaletteDock->setWidget(scroller);
    // Above the layer window, so the two share one column's width.
    addDockWidget(Qt::RightDockWidgetArea, FPaletteDock);
    // Splitting puts the second dock below the first, which is why the palette dock has to be
    // added to the area beforehand.
    if (FLayerDock != nullptr) splitDockWidget(FPaletteDock, FLayerDock, Qt::Vertical);
    FPaletteDock->setWindowTitle(LangOr("Common", "ColorPalette", "Color Palette"));
    if (LangManager) {
        Action("actPalSelTransCol1")->setText(LangText("Common", "TransparentColor"));
        btnPaletEdit->setText(LangText("ActionCategory", "Palette"));
    }

    PaletBox->SetColors(0, 256, FreePalette.data());
    SetColorTarget(0);
    FirstRGB = ShapeFirst->GetColor();
}

void TFormMain::ApplyPaletteSettings() {
    PaletBox->SetTipSize(ScaleByDpi(AppSettings.PalSize));
    PaletBox->SetGrid(AppSettings.PalShowGrid);
    PaletBox->SetGridColor(AppSettings.PalGridColor);
    RGBPanel->SetChameleon(AppSettings.PalSyncRGB);
    // A stored page outside 0 to 2 is pulled into range, since it selects a tab and later indexes
    // the panel array.
    const int page = std::clamp(AppSettings.RGBmode, 0, 2);
    if (page != PageRGB->currentIndex()) PageRGB->setCurrentIndex(page);
    // PageRGBChange records the page when the tab really changes. This line covers the case where
    // the right tab was already showing and no signal came.
    FShownSliderPage = PageRGB->currentIndex();
    // The designed layout: the column as wide as the grid, the palette taller than the layers.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Room for a vertical scroll bar is added to the grid's width, so that its appearance does not
    // cover the last column.
    resizeDocks({FPaletteDock}, {PaletBox->width() + scrollBar + ScaleByDpi(8)}, Qt::Horizontal);
    if (FLayerDock != nullptr)
        resizeDocks({FPaletteDock, FLayerDock}, {ScaleByDpi(420), ScaleByDpi(120)}, Qt::Vertical);
}

// ---- palette box to swatches -----------------------------------------------------------------

void TFormMain::PaletBoxChangeIndex(int32_t n) {
    // The argument is a set of bits, so one call can update both swatches. An index of -1 is
    // skipped, which leaves a swatch without colour hatched; a valid index removes the hatching.
    // The back bit has no effect on a swatch here.
    if ((n & TPaletBox::ciFirst) && PaletBox->GetItemIndex() >= 0) {
        const int32_t color = EntryToColor(PaletBox->GetColor(PaletBox->GetItemIndex()));
        ShapeFirst->SetHatched(false);
        ShapeFirst->SetColor(color);
        ComboTile->SetFirstColor(color);
    }
    if ((n & TPaletBox::ciSecond) && PaletBox->GetSecondIndex() >= 0) {
        const int32_t color = EntryToColor(PaletBox->GetColor(PaletBox->GetSecondIndex()));
        ShapeSecond->SetHatched(false);
        ShapeSecond->SetColor(color);
        ComboTile->SetSecondColor(color);
    }
    TileColorsChanged(true);
    // The document window re-renders a text being edited in the new colours.
    if (CurWindow != nullptr) {
        CurWindow->FirstColor = PaletBox->GetItemIndex();
        CurWindow->SecondColor = PaletBox->GetSecondIndex();
    }
}

// Makes the first colour the slider target. While ColorUpdating is raised, RGBPanelChanged returns
// at once, so loading the sliders cannot come back as a user edit and write to the palette. The
// flag is simply cleared at the end, not restored, so this must not be called by code that still
// needs it raised.
void TFormMain::PaletBoxSelFirst() {
    ColorUpdating = true;
    SetColorTarget(0);
    ShowColorInSliders(ShapeFirst->GetColor());
    ColorUpdating = false;
    // The remembered colour survives a change of document: RefreshPaletteBox uses it to find the
    // nearest entry in another palette.
    FirstRGB = ShapeFirst->GetColor();
}

void TFormMain::PaletBoxSelSecond() {
    ColorUpdating = true;
    SetColorTarget(1);
    ShowColorInSliders(ShapeSecond->GetColor());
    ColorUpdating = false;
    SecondRGB = ShapeSecond->GetColor();
}

// Works like the two methods above, but no colour is remembered, as RefreshPaletteBox restores
// only the first and second.
void TFormMain::PaletBoxSelBack() {
    ColorUpdating = true;
    SetColorTarget(2);
    ShowColorInSliders(ShapeBack->GetColor());
    ColorUpdating = false;
}

void TFormMain::RefreshPaletteBox(bool reselect, TFormEdit* window) {
    // A given window becomes the current one, and the frame list and layers are taken from it
    // together, so the three pointers belong to the same document. With null the current document
    // is shown again.
    if (window != nullptr) {
        CurWindow = window;
        CurFrames = window->Document.get();
        CurLayers = window->CurrentLayers();
    }
    // The grid may not have been built yet when a document arrives, hence the test of PaletBox.
    if (CurLayers == nullptr || CurFrames == nullptr || PaletBox == nullptr) return;
    const int32_t bpp = CurLayers->GetBpp();
    // A window that is still being filled has no image yet: nothing to show, nothing to forget.
    if (bpp <= 0 || CurLayers->GetWidth() <= 0) return;
    const int32_t oldCount = PaletBox->GetColorCount();
    // Deep images get 256 entries too; there the grid shows FreePalette as a choice of colours and
    // not the image's own table. For example, 1 bit gives 2 entries, 4 bits give 16 and 24 bits
    // give 256.
    const int32_t count = bpp == 1 ? 2 : bpp <= 4 ? 16 : 256;
    // A smaller count resets indexes and says so while the grid still holds the old colours; the
    // remembered swatch colours must survive that to choose the entries below.
    const int32_t firstRGB = FirstRGB, secondRGB = SecondRGB;
    PaletBox->SetColorCount(count);
    PaletBox->SetColCount(count == 2 ? 2 : 16);
    FirstRGB = firstRGB;
    SecondRGB = secondRGB;
    if (bpp <= 8) {
        // Keeps the frame number within the list; the inner max stops the upper bound from falling
        // below 0 with an empty list, which std::clamp does not allow.
        const int32_t frame = std::clamp(CurFrames->CurrentFrame, 0, std::max(0, CurFrames->Count() - 1));
        const TColorTable& palette = CurFrames->GetPalette(frame);
        PaletBox->SetColors(0, count, palette.data());
        // An index means another colour in another palette, so on request or after a change of
        // size the entries nearest to the remembered colours are selected, entry 0 if none is
        // found. Otherwise the indexes stay and the swatches take whatever those entries now hold.
        if (reselect || count != oldCount) {
            PaletBox->SetItemIndex(std::max(0, PaletBox->NearestIndex(FirstRGB)));
            PaletBox->SetSecondIndex(std::max(0, PaletBox->NearestIndex(SecondRGB)));
        }
        // Run even if the indexes did not move, because the colours behind them may have.
        PaletBoxChangeIndex(TPaletBox::ciFirst | TPaletBox::ciSecond | TPaletBox::ciBack);
    } else {
        PaletBox->SetColors(0, 256, FreePalette.data());
        // A deep image can hold the remembered colours exactly, so they are put back without being
        // matched to a grid entry.
        ShapeFirst->SetColor(FirstRGB);
        ShapeSecond->SetColor(SecondRGB);
        ComboTile->SetFirstColor(FirstRGB);
        ComboTile->SetSecondColor(SecondRGB);
        TileColorsChanged(true);
    }
    // Reloads the sliders with the new colour of the swatch that was the target before, and
    // updates its remembered colour.
    switch (ColorTarget) {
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

void TFormMain::EditPaletteEntry(int32_t entry, int32_t color) {
    // Changes one entry of the current frame's palette and makes it undoable. Dragging a slider
    // calls this many times; the calls for one entry are folded into a single step, so one undo
    // brings back the colour from before the drag.
    if (CurFrames == nullptr || entry < 0 || entry > 255) return;
    const int32_t frameIndex = CurFrames->CurrentFrame;
    TFrame* frame = CurFrames->GetFrameRaw(frameIndex);
    if (frame == nullptr) return;
    // Merging changes the step in place, so it must lie after the saved state (else the document
    // would look unmodified with the edit in it) and be the newest step.
    auto* last = dynamic_cast<TPaletteColorUndo*>(CurFrames->LastUndo());
    // Suppose the document was saved at cursor 5. The first change finds 5 < 5 false and adds a
    // step; the cursor is then 6, and further changes of that entry merge into it. With shared
    // palettes the frame does not matter, since the entry is the same in all of them.
    const bool merge = last != nullptr && last->Index == entry &&
                       (last->FrameIndex == frameIndex || CurFrames->SyncPal) &&
                       CurFrames->HistoryCursor == CurFrames->UndoCount() &&
                       CurFrames->SavedHistoryCursor < CurFrames->HistoryCursor;
    if (merge) {
        // Only the new colour is replaced; Redo then applies it. The colour to go back to is still
        // the one the step took when it was made.
        last->NewColour = color;
        last->Redo();
        return;
    }
    auto step = std::make_unique<TPaletteColorUndo>(CurFrames, frame, entry, color);
    // The step itself makes the change, so doing and redoing follow the same path. It is applied
    // before the history takes ownership.
    step->Redo();
    CurFrames->AddUndo(std::move(step));
}

void TFormMain::RGBPanelChanged() {
    // The sliders were being loaded by code, not moved by the user, so there is nothing to carry
    // on.
    if (ColorUpdating) return;
    ColorUpdating = true;
    TileColorsChanged(false);
    const int32_t c = ShownSliderPanel()->GetPanelColor();
    const bool indexed = PaletteIndexed();
    const int32_t first = PaletBox->GetItemIndex(), second = PaletBox->GetSecondIndex();
    // Stays -1 for a deep image and for a swatch without an entry; the palette and the history are
    // touched only if a case below finds an entry.
    int32_t entry = -1;
    auto setFirst = [&] {
        ShapeFirst->SetColor(c);
        // In an indexed image the hatching means that no entry is selected, and a slider cannot
        // change that. In a deep image the colour alone is enough, so the hatching goes.
        if (!indexed) ShapeFirst->SetHatched(false);
        ComboTile->SetFirstColor(c);
    };
    auto setSecond = [&] {
        ShapeSecond->SetColor(c);
        if (!indexed) ShapeSecond->SetHatched(false);
        ComboTile->SetSecondColor(c);
    };
    switch (ColorTarget) {
    case 0:
        setFirst();
        if (indexed) {
            entry = first;
            // Both swatches can point to the same entry. With first and second both at 7, a change
            // through either must show in both, as entry 7 has just one colour.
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
        ShapeBack->SetColor(c);
        if (indexed) {
            // The back swatch edits the entry at BackIndex, and either drawing colour selected on
            // that entry follows. With BackIndex at 1 and the second colour also at 1, the second
            // swatch changes as well.
            entry = PaletBox->BackIndex;
            if (entry >= 0 && first == entry) setFirst();
            if (entry >= 0 && second == entry) setSecond();
        }
        break;
    }
    // With no entry selected the palette and the history stay as they are.
    if (indexed && entry >= 0) {
        // The grid wants entry order and the undo step colour order, hence one converted and one
        // plain value.
        PaletBox->SetColor(entry, ColorToEntry(c));
        EditPaletteEntry(entry, c);
    }
    if (CurLayers != nullptr && CurWindow != nullptr) CurWindow->SetTimerColorTag(1);
    ColorUpdating = false;
}

void TFormMain::PageRGBChange(int index) {
    TQrHslCustomPanel* panels[] = {RGBPanel, HslPanel, HSVPanel};
    // When the signal arrives, the tab widget already reports the new page, so ShownSliderPanel
    // would give the wrong panel. FShownSliderPage still names the page being left, and its colour
    // must be read before that field is overwritten.
    SliderPageColor = panels[std::clamp(FShownSliderPage, 0, 2)]->GetPanelColor();
    FShownSliderPage = std::clamp(index, 0, 2);
    panels[FShownSliderPage]->SetPanelColor(SliderPageColor);
    AppSettings.RGBmode = FShownSliderPage;
}

void TFormMain::BarOpaChanged() {
    if (CurLayers != nullptr && CurWindow != nullptr) CurWindow->SetTimerColorTag(1);
    // The opacity is kept separately for each of three modes; the clamp keeps the mode number
    // inside the array.
    ModeOpacity[static_cast<size_t>(std::clamp(ModeOpacityIndex, 0, 2))] = Opacity();
}

// Steps back through the palette and wraps at the start: from entry 0, or from no selection at -1,
// to the last entry. Any target but the first colour moves the second one, so the back swatch as
// target steps the second colour too.
void TFormMain::BarOpaPageUp() {
    const int32_t count = PaletBox->GetColorCount();
    if (ColorTarget != 0) {
        const int32_t i = PaletBox->GetSecondIndex() - 1;
        PaletBox->SetSecondIndex(i < 0 ? count - 1 : i);
        PaletBoxChangeIndex(TPaletBox::ciSecond);
        PaletBoxSelSecond();
    } else {
        const int32_t i = PaletBox->GetItemIndex() - 1;
        PaletBox->SetItemIndex(i < 0 ? count - 1 : i);
        // The swatch takes the colour here, and only then may PaletBoxSelFirst copy it from the
        // swatch to the sliders. In the reverse order the sliders would show the previous entry.
        PaletBoxChangeIndex(TPaletBox::ciFirst);
        PaletBoxSelFirst();
    }
}

void TFormMain::BarOpaPageDown() {
    const int32_t count = PaletBox->GetColorCount();
    if (ColorTarget != 0) {
        // With no selection, -1 + 1 gives entry 0; from the last of 256 entries, 256 % 256 gives 0
        // again.
        PaletBox->SetSecondIndex((PaletBox->GetSecondIndex() + 1) % count);
        PaletBoxChangeIndex(TPaletBox::ciSecond);
        PaletBoxSelSecond();
    } else {
        PaletBox->SetItemIndex((PaletBox->GetItemIndex() + 1) % count);
        PaletBoxChangeIndex(TPaletBox::ciFirst);
        PaletBoxSelFirst();
    }
}

void TFormMain::RGBPanelKillFocus() {
    // Gives the keyboard back to the picture when a slider or the opacity bar lets go of it,
    // provided an image window is active.
    if (TFormEdit* window = ActiveImageWindow()) window->Canvas()->setFocus();
}

// ---- next, previous, swap, no colour ---------------------------------------------------------

void TFormMain::ResendMouseMove() {
    // A change of colour by keyboard does not move the mouse, so the canvas would get no event.
    // This hands it a move at the present cursor position with the real buttons and modifiers. The
    // event is sent directly rather than posted, so the local object lives long enough.
    TFormEdit* window = ActiveImageWindow();
    if (window == nullptr) return;
    QWidget* canvas = window->Canvas();
    const QPoint global = QCursor::pos();
    const QPoint local = canvas->mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton,
                     QGuiApplication::mouseButtons(), QGuiApplication::queryKeyboardModifiers());
    QCoreApplication::sendEvent(canvas, &move);
}

void TFormMain::PalNextExecute() {
    const int32_t i = PaletBox->GetItemIndex();
    // Moves the first colour whatever the slider target is, wrapping from the last entry to 0.
    // PaletBoxSelFirst below then makes the first colour the target.
    PaletBox->SetItemIndex(i == -1 ? 0 : (i + 1) % PaletBox->GetColorCount());
    PaletBoxChangeIndex(TPaletBox::ciFirst);
    PaletBoxSelFirst();
    ResendMouseMove();
}

void TFormMain::PalPrevExecute() {
    const int32_t i = PaletBox->GetItemIndex();
    // Both entry 0 and no selection lead to the last entry.
    PaletBox->SetItemIndex(i <= 0 ? PaletBox->GetColorCount() - 1 : i - 1);
    PaletBoxChangeIndex(TPaletBox::ciFirst);
    PaletBoxSelFirst();
    ResendMouseMove();
}

void TFormMain::PalSwapExecute() {
    if (CurLayers == nullptr) return;
    // Both values are read before either is set, since the first setter overwrites one of them. A
    // value of -1 is exchanged like any other, so a missing colour moves to the other swatch.
    const int32_t a = FirstColor(), b = SecondColor();
    // Each setter makes its own swatch the slider target, so the one called last decides. The
    // order is chosen so that the first colour stays the target if it was, and the second is the
    // target otherwise.
    if (ColorTarget != 0) {
        SetFirstColor(b);
        SetSecondColor(a);
    } else {
        SetSecondColor(a);
        SetFirstColor(b);
    }
    if (CurWindow != nullptr) CurWindow->SetTimerColorTag(1);
    ColorUpdating = false;
}

void TFormMain::PalSelTransCol1Execute() {
    // PopupColorTarget was stored by the right press that opened the menu; the slider target may
    // be another swatch.
    if (PopupColorTarget != 0) {
        SetSecondColor(-1);
        // For a negative value SetSwatchColor does not go through PaletBoxChangeIndex, which
        // normally passes the index on, so the window is told here.
        if (CurWindow != nullptr) CurWindow->SecondColor = -1;
    } else {
        SetFirstColor(-1);
        if (CurWindow != nullptr) CurWindow->FirstColor = -1;
    }
}

// ---- swatches --------------------------------------------------------------------------------

void TFormMain::ShapeMouseDown(TColorShape* shape, QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        if (shape == ShapeFirst)
            PaletBoxSelFirst();
        else
            PaletBoxSelSecond();
        // The press only arms a drag; ShapeMouseMove begins it once the cursor has gone far
        // enough, so a plain click just selects the swatch.
        FDragArmed = shape;
        FDragStart = event->globalPosition().toPoint();
    } else if (event->button() == Qt::RightButton) {
        PopupColorTarget = shape == ShapeFirst ? 0 : 1;
        PopupColor->popup(event->globalPosition().toPoint());
    }
}

void TFormMain::ShapeMouseMove(TColorShape* shape, QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (FDragArmed == shape && (event->buttons() & Qt::LeftButton)) {
        if (PastThreshold(global, FDragStart, 8)) {
            // Disarmed before the drag begins, so later move events cannot begin a second one.
            FDragArmed = nullptr;
            TControlDrag::Instance().Begin(shape, this, global, {});
        }
    } else if (!(event->buttons() & Qt::LeftButton)) {
        // Reached when the button is up, so a drag that was armed but never begun does not stay
        // armed.
        FDragArmed = nullptr;
    }
    if (CurLayers == nullptr) return;
    // For an indexed image this is the palette index and -1 means a hatched swatch, for which
    // ShowColorHint shows nothing. A deep image is described by the swatch's colour instead.
    const int32_t index = shape == ShapeFirst ? FirstColor() : SecondColor();
    if (PaletteIndexed())
        ShowColorHint(shape, index, index >= 0 ? PaletBox->GetColor(index) : 0);
    else
        ShowColorHint(shape, -1, ColorToEntry(shape->GetColor()));
}

// ---- palette box mouse -----------------------------------------------------------------------

void TFormMain::PaletBoxDblClick() {
    // Set before the dialog opens and whatever its outcome; the next call of PaletBoxMouseDown
    // consumes it.
    PaletteDblClicked = true;
    int32_t color = ShapeFirst->GetColor();
    const bool chosen = ChooseColor(this, color);
    const int32_t index = PaletBox->GetItemIndex();
    // A cancelled dialog or a grid without a selection changes nothing.
    if (!chosen || index < 0) return;
    PaletBox->SetColor(index, ColorToEntry(color));
    if (CurLayers == nullptr) return;
    if (!PaletteIndexed()) {
        // FreePalette backs the grid while a deep image is shown, and it is what
        // SaveDefaultPalette writes, so the change has to be stored there to outlast the next
        // refresh. No undo step is made, as the image is not affected.
        FreePalette[static_cast<size_t>(index)] = ColorToQuad(color);
        return;
    }
    ShapeFirst->SetColor(color);
    EditPaletteEntry(index, color);
    PaletteDocumentChanged();
}

void TFormMain::PaletBoxMouseDown(QMouseEvent* event) {
    if (PaletteDblClicked) {
        // The press of a double click starts no drag.
        PaletteDblClicked = false;
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    FDragArmed = PaletBox;
    FDragStart = event->globalPosition().toPoint();
}

void TFormMain::PaletBoxMouseMove(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (FDragArmed == PaletBox && (event->buttons() & Qt::LeftButton)) {
        if (PastThreshold(global, FDragStart, 4)) {
            FDragArmed = nullptr;
            TControlDrag::Instance().Begin(PaletBox, this, global, {});
        }
    } else if (!(event->buttons() & Qt::LeftButton) && FDragArmed == PaletBox) {
        FDragArmed = nullptr;
    }
    if (CurLayers == nullptr) return;
    const QPoint p = event->position().toPoint();
    const int32_t at = PaletBox->IndexAt(p.x(), p.y());
    if (at < 0) return;
    // IndexAt counts from the first visible row, so the rows scrolled away are added: cell 5 with
    // 16 columns and 2 rows above it is entry 2 * 16 + 5 = 37.
    const int32_t index = at + PaletBox->GetVisibleRowIndex() * PaletBox->GetColCount();
    ShowColorHint(PaletBox, index, PaletBox->GetColor(index));
}

bool TFormMain::PaletBoxDragOver(QObject* source, int32_t x, int32_t y) {
    if (CurLayers == nullptr) return false;
    // A swatch can be dropped on the grid while a deep image is open, where it changes FreePalette
    // and not the picture. In an indexed image the drop is refused.
    if (source == ShapeFirst || source == ShapeSecond || source == ShapeBack) return !PaletteIndexed();
    if (source != PaletBox) return false;
    const int32_t at = PaletBox->IndexAt(x, y);
    const int32_t e = at < 0 ? -1 : at + PaletBox->GetVisibleRowIndex() * PaletBox->GetColCount();
    // The entry being dragged is the selected one, so dropping it on itself is refused, as is a
    // spot outside the colours.
    return e >= 0 && e < PaletBox->GetColorCount() && e != PaletBox->GetItemIndex();
}

void TFormMain::PaletBoxDragDrop(QObject* source, int32_t x, int32_t y, Qt::KeyboardModifiers modifiers) {
    // Asks again with the drop position, so the conditions of the drag hold here as well, whatever
    // the last move reported.
    if (!PaletBoxDragOver(source, x, y)) return;
    const int32_t e = PaletBox->IndexAt(x, y) + PaletBox->GetVisibleRowIndex() * PaletBox->GetColCount();
    if (auto* shape = qobject_cast<TColorShape*>(source)) {
        PaletBox->SetColor(e, ColorToEntry(shape->GetColor()));
        FreePalette[static_cast<size_t>(e)] = ColorToQuad(shape->GetColor());
        return;
    }
    const int32_t i = PaletBox->GetItemIndex();
    if (i < 0) return;
    const bool copy = modifiers & Qt::ControlModifier;
    if (copy) {
        PaletBox->SetColor(e, PaletBox->GetColor(i));
    } else {
        // Both colours are read before either is written. If entry 2 is red and entry 5 blue,
        // dragging 2 onto 5 leaves 2 blue and 5 red.
        const int32_t a = PaletBox->GetColor(i), b = PaletBox->GetColor(e);
        PaletBox->SetColor(i, b);
        PaletBox->SetColor(e, a);
    }
    if (PaletteIndexed()) {
        // Up to here only the grid has changed. For an indexed image the frame's palette follows
        // through an undo step, which is applied before the history takes it.
        TFrame* frame = CurFrames != nullptr ? CurFrames->GetFrameRaw(CurFrames->CurrentFrame) : nullptr;
        if (frame == nullptr) return;
        std::unique_ptr<TCustomUndo> step;
        if (copy) {
            auto copyStep =
                std::make_unique<TPaletteCopyUndo>(CurFrames, frame, e, EntryToQuad(PaletBox->GetColor(e)));
            copyStep->Undo(); // the copy step applies itself by exchanging
            step = std::move(copyStep);
        } else {
            // Shift is passed on as the flag for keeping the picture, and SyncPal tells the step
            // whether the frames share their palette.
            auto swapStep = std::make_unique<TSwapPixelAllUndo>(
                CurFrames, frame, (modifiers & Qt::ShiftModifier) != 0, e, i, CurFrames->SyncPal);
            swapStep->Redo();
            step = std::move(swapStep);
        }
        CurFrames->AddUndo(std::move(step));
        PaletteDocumentChanged();
        // Reads the palette back from the frame with the selection unchanged, so the swatches show
        // what their entries now hold.
        RefreshPaletteBox(false);
    } else {
        // The grid already has the result, so FreePalette copies it from there. A copy leaves the
        // source entry alone; an exchange changes both.
        if (!copy) FreePalette[static_cast<size_t>(i)] = EntryToQuad(PaletBox->GetColor(i));
        FreePalette[static_cast<size_t>(e)] = EntryToQuad(PaletBox->GetColor(e));
    }
}

void TFormMain::PaletteDocumentChanged() {
    if (CurWindow != nullptr) CurWindow->RefreshColors();
}

// ---- colour hint -----------------------------------------------------------------------------

void TFormMain::ShowColorHint(QWidget* source, int32_t index, int32_t value) {
    // Each call starts the interval afresh, so the hint is not checked for removal while the mouse
    // keeps moving over the grid or a swatch. The value is in entry order, red in the third byte;
    // callers holding a colour value convert it first.
    TimerPaletIndex.start();
    if (!AppSettings.PalGuide || CurLayers == nullptr) return;
    const bool indexed = PaletteIndexed();
    if (indexed && (index < 0 || index >= PaletBox->GetColorCount())) return;
    // The top byte is masked out, since it carries no colour and must not cause a redraw.
    const bool differs = ((value ^ PaletteHintColor) & 0xFFFFFF) != 0;
    // Mouse moves inside one cell end here, before any text is built or laid out.
    if (PaletteHint != nullptr && !differs && index == PaletteHintIndex) return;
    PaletteHintIndex = index;
    PaletteHintColor = value;
    const int32_t r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
    QString first;
    if (indexed) {
        // The index is shown in decimal and hex: 10 reads "Index:010 (0Ah)".
        first = QString::asprintf("Index:%.3d (%.2Xh)", index, index);
    } else {
        TDIBSurface* surface = CompositeSurface(CurLayers);
        const uint32_t pixel = surface != nullptr ? surface->ColorToPixel(EntryToColor(value)) : 0;
        // Four hex digits hold a pixel of up to 16 bits; deeper formats are padded to six.
        first = CurLayers->GetBpp() <= 16 ? QString::asprintf("Pixel:%.4X", pixel)
                                          : QString::asprintf("Pixel:%.6X", pixel);
    }
    const QString second = QString::asprintf("R:%.3d G:%.3d B:%.3d", r, g, b);
    QWidget* window = PaletBox->parentWidget();
    if (PaletteHint == nullptr) {
        // Made on first use as a child of the palette window and deleted by TimerPaletIndexTimer,
        // so a null pointer means that no hint is showing.
        PaletteHint = new QLabel(window);
        PaletteHint->setObjectName(QStringLiteral("PaletteHint"));
        PaletteHint->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        PaletteHint->setAutoFillBackground(true);
        QPalette colors = PaletteHint->palette();
        colors.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
        colors.setColor(QPalette::WindowText, Qt::black);
        PaletteHint->setPalette(colors);
        QFont font(QStringLiteral("Courier New"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(ScaleByDpi(14));
        PaletteHint->setFont(font);
    }
    PaletteHint->setText(first + QLatin1Char('\n') + second);
    const QFontMetrics metrics(PaletteHint->font());
    // As wide as the longer line plus 4 pixels, and placed against the right edge with a gap of 2.
    const int w =
        std::max(metrics.horizontalAdvance(first.trimmed()), metrics.horizontalAdvance(second.trimmed())) + 4;
    const int h = 2 * metrics.height() + 4;
    const int left = window->width() - w - 2;
    int top;
    if (source == PaletBox)
        top = PaletBox->geometry().bottom() + 30;
    else
        top = ShapeFirst->parentWidget()->geometry().top() - h - 2;
    // A place above the swatches can come out negative; it is then moved to 0 so that the hint
    // stays inside the window.
    PaletteHint->setGeometry(std::max(0, left), std::max(0, top), w, h);
    PaletteHint->show();
    PaletteHint->raise();
}

void TFormMain::TimerPaletIndexTimer() {
    const QWidget* under = QApplication::widgetAt(QCursor::pos());
    // The timer keeps running while the cursor rests on the grid or one of the two swatches. The
    // hint is removed at the first tick that finds it elsewhere.
    if (under != nullptr && (under == PaletBox || under == ShapeFirst || under == ShapeSecond)) return;
    TimerPaletIndex.stop();
    delete PaletteHint;
    PaletteHint = nullptr;
    PaletteHintIndex = -1;
}

// ---- default palette -------------------------------------------------------------------------

std::string TFormMain::DefaultPaletteFileName() const {
    // An empty name means there is no user folder, and then neither loading nor saving does
    // anything.
    if (UserDataFolder.empty()) return {};
    return IncludeTrailingPathDelimiter(UserDataFolder) + "default.pal";
}

void TFormMain::LoadDefaultPalette() {
    const std::string file = DefaultPaletteFileName();
    if (file.empty()) return;
    PaletBox->SetColors(0, 256, FreePalette.data());
    // Reading goes into a copy, so a file that yields nothing leaves FreePalette as it was.
    TColorTable colors = FreePalette;
    const int32_t n = ReadDefaultPalette(file, PaletBox->GetColorCount(), colors);
    if (n <= 0) return;
    PaletBox->SetColors(0, n, colors.data());
    // The file may hold fewer colours than the grid. Reading the whole grid back gives FreePalette
    // the n loaded entries and keeps the earlier colours after them.
    PaletBox->GetColors(FreePalette);
    PaletBoxChangeIndex(TPaletBox::ciFirst | TPaletBox::ciSecond);
    // Without this, the next RefreshPaletteBox would bring back the swatch colours from before the
    // load.
    FirstRGB = ShapeFirst->GetColor();
    SecondRGB = ShapeSecond->GetColor();
}

void TFormMain::SaveDefaultPalette() {
    const std::string file = DefaultPaletteFileName();
    if (file.empty()) return;
    // Writes FreePalette and not the grid, which may be showing the palette of an indexed
    // document.
    WriteDefaultPalette(file, FreePalette);
}

// ---- clipboard -------------------------------------------------------------------------------

void TFormMain::PalCopyRGBExecute(bool many) {
    // Copies either the first colour or, with many set, the whole run between the two selected
    // entries. Nothing selected means that the clipboard keeps its contents.
    std::vector<int32_t> colors;
    const int32_t first = PaletBox->GetItemIndex(), second = PaletBox->GetSecondIndex();
    if (!many) {
        if (CurLayers != nullptr && !PaletteIndexed())
            colors.push_back(ShapeFirst->GetColor());
        else if (first >= 0)
            colors.push_back(EntryToColor(PaletBox->GetColor(first)));
    } else if (first >= 0 && second >= 0) {
        // Runs upwards whichever end was chosen first: with first at 9 and second at 4, entries 4
        // to 9 are copied, six colours in that order.
        for (int32_t i = std::min(first, second); i <= std::max(first, second); ++i)
            colors.push_back(EntryToColor(PaletBox->GetColor(i)));
    }
    if (colors.empty()) return;
    const std::string text = MakeColorText(colors);
    // Both forms go in with one call, so the editor can read back its own block while other
    // programs get the text.
    ClipboardSetData({TClipboardItem{ClipFormatRGB, MakeRGBClipBlock(colors)},
                      TClipboardItem{ClipFormatText, std::vector<uint8_t>(text.begin(), text.end())}});
}

namespace {

// The colours on the clipboard: the editor's own block, else the lines of its text.
std::vector<int32_t> ClipboardColors() {
    std::vector<uint8_t> data;
    // If the editor's block is present its result is final, even when empty; the text is not tried
    // after it.
    if (ClipboardGetData(ClipFormatRGB, data)) return ReadRGBClipBlock(data);
    if (ClipboardGetData(ClipFormatText, data)) return ParseColorList(std::string(data.begin(), data.end()));
    return {};
}

} // namespace

bool TFormMain::PalPasteRGBEnabled() const {
    // Tested outside the cached check, because opening or closing a document does not change the
    // clipboard.
    if (CurLayers == nullptr) return false;
    // Asking another program for its clipboard is a round trip: once per change of the clipboard.
    return ClipboardCachedCheck("PalPasteRGB", [] {
        // The presence of the block is enough and it is not read here, so PalPasteRGBExecute still
        // has to cope with an empty list.
        if (ClipboardHasFormat(ClipFormatRGB)) return true;
        std::vector<uint8_t> data;
        // Long texts are no colour lists.
        return ClipboardGetData(ClipFormatText, data) && data.size() <= 65536 &&
               !ParseColorList(std::string(data.begin(), data.end())).empty();
    });
}

void TFormMain::PalPasteRGBExecute() {
    if (CurLayers == nullptr) return;
    const std::vector<int32_t> colors = ClipboardColors();
    if (colors.empty()) return;
    const auto n = static_cast<int32_t>(std::min<size_t>(colors.size(), 256));
    // Mode 0 pastes to the first colour, 1 to the second and 2 into the palette from the first
    // colour's entry onwards. A single colour skips the question and goes to the first.
    int32_t mode = 0;
    if (n > 1) {
        // A handler set here answers instead of the dialog; a result outside 0 to 2 cancels the
        // paste.
        if (OnAskPasteMode) {
            mode = OnAskPasteMode(n);
        } else {
            const QStringList choices = {LangOr("Palette", "PasteToFirst", "To the first color"),
                                         LangOr("Palette", "PasteToSecond", "To the second color"),
                                         LangOr("Palette", "PasteIntoPalette", "Into the palette")};
            bool ok = false;
            const QString chosen = QInputDialog::getItem(
                this, LangOr("Palette", "PasteModeCaption", "Paste Colors"),
                LangOr("Palette", "PasteModePrompt", "%d colors are on the clipboard. Paste them:")
                    .replace(QStringLiteral("%d"), QString::number(n)),
                choices, 0, false, &ok);
            // The position in the list is the mode, so the order of the choices must match the
            // modes. Cancelling gives -1.
            mode = ok ? static_cast<int32_t>(choices.indexOf(chosen)) : -1;
        }
        if (mode < 0 || mode > 2) return;
    }
    if (!PaletteIndexed() && mode != 2) {
        // A deep image takes the colour into the swatch as the sliders would.
        if (mode == 0)
            PaletBoxSelFirst();
        else
            PaletBoxSelSecond();
        ShowColorInSliders(colors[0]);
        // Works on the swatch made the target just above, and takes the colour back from the
        // visible slider panel.
        RGBPanelChanged();
        return;
    }
    // Into entries: nothing without a selected one, and never past the last.
    const int32_t count = PaletBox->GetColorCount();
    const int32_t start = mode == 1 ? PaletBox->GetSecondIndex() : PaletBox->GetItemIndex();
    if (start < 0 || start >= count) return;
    // Pasting 10 colours at entry 250 of 256 writes 256 - 250 = 6 and drops the rest.
    const int32_t number = mode == 2 ? std::min(n, count - start) : 1;
    std::vector<TRGBQuad> quads;
    for (int32_t k = 0; k < number; ++k)
        quads.push_back(ColorToQuad(colors[static_cast<size_t>(k)]));
    if (!PaletteIndexed()) {
        PaletBox->SetColors(start, number, quads.data());
        // The grid and FreePalette are kept equal for a deep image; the picture does not change,
        // so no undo step is needed.
        std::copy(quads.begin(), quads.end(), FreePalette.begin() + start);
        return;
    }
    TFrame* frame = CurFrames != nullptr ? CurFrames->GetFrameRaw(CurFrames->CurrentFrame) : nullptr;
    if (frame == nullptr) return;
    const TMainActionDef& def = ActionDef(TActionId::actPalPasteRGB);
    const std::string caption = LangManager ? LangManager->GetActionCaption(def.Slot) : std::string();
    // The step is given no new colours, so it is created while the frame still has its old
    // palette, ahead of the writes below.
    CurFrames->AddUndo(std::make_unique<TPaletteUndo>(CurFrames, caption, frame));
    PaletBox->SetColors(start, number, quads.data());
    TDIBSurface* composite = CompositeSurface(frame->Layers.get());
    if (composite != nullptr) {
        std::copy(quads.begin(), quads.end(), composite->ColorTable.begin() + start);
        composite->UpdatePalette();
        // The composite's table is changed first and then spread to the layers of the frame, so
        // that they all use the same palette.
        frame->Layers->SpreadPalette();
        frame->Layers->Changed = true;
    }
    // With shared palettes the other frames must follow the current one, or the same index would
    // show different colours from frame to frame.
    if (CurFrames->SyncPal) CurFrames->CopyPaletteToAll(CurFrames->CurrentFrame);
    PaletteDocumentChanged();
    // Re-applying the swatches moves the slider target; the one the user had comes back after.
    const uint8_t target = ColorTarget;
    // Setting a swatch to its own value makes it read its entry again, which may just have been
    // overwritten. A value of -1 keeps the swatch hatched.
    SetFirstColor(FirstColor());
    SetSecondColor(SecondColor());
    if (target == 0)
        PaletBoxSelFirst();
    else
        PaletBoxSelSecond();
}

} // namespace vell
