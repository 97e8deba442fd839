// The palette tool window's colours: the swatches showing the main window's colour state, which the
// drawing tools read in every depth; the palette grid's selection and the colour sliders kept in step with
// it; the swatches' mouse; the Palette menu's next, previous, swap and no-colour commands.
#include "editor/docks/PaletteDock.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/docks/PaletteDockSupport.h"
#include "editor/docks/SliderPacer.h"
#include "editor/shell/CanvasView.h"
#include "editor/shell/DocumentWindow.h"
#include "editor/shell/FormMain.h"
#include "services/Settings.h"
#include "widgets/ColorShape.h"
#include "widgets/ColorSliders.h"
#include "widgets/PaletBox.h"
#include "widgets/PanelCommon.h"
#include "widgets/ThumbCombo.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QTabWidget>

#include <algorithm>
#include <cmath>

namespace vell {

using namespace palette_dock;

// ---- colour state ----------------------------------------------------------------------------

bool TPaletteDock::PaletteIndexed() const {
    // Also false without a document, so a false result alone does not mean a deep image; callers
    // for which the difference matters test Layers themselves.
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

// Keeps the grid's selection and the colour state's index equal, but leaves the swatch's colour
// alone. Callers that want the colour to follow the entry call PaletBoxChangeIndex afterwards. An
// index of -1 means no entry is selected.
void TPaletteDock::SetBoxIndex(bool second, int32_t index) {
    if (second)
        FPaletBox->SetSecondIndex(index);
    else
        FPaletBox->SetItemIndex(index);
    FColors.SetIndex(second ? swSecond : swFirst, index);
}

// The meaning of value depends on the image: a palette index on an indexed image or without a
// document, a pixel in the image's own format on a deep one, and no colour when negative.
// Whichever branch runs, the slider target ends on the swatch that was set.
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
            // Only the upper end needs a limit, since negative values were handled above: in a
            // grid of 16 colours a value of 200 selects entry 15.
            selectIndex(std::min(value, FPaletBox->GetColorCount() - 1));
        } else {
            uint8_t r, g, b;
            surface->PixelToRGB(static_cast<uint32_t>(value), r, g, b);
            const int32_t entry = (int32_t(r) << 16) | (int32_t(g) << 8) | b;
            // A pixel that unpacks to r 12h, g 34h, b 56h becomes the entry value 123456h. If the
            // grid holds that very colour its entry is selected; if not, only the swatch changes
            // and the grid's selection stays where it was.
            const int32_t index = FPaletBox->IndexOfColor(entry);
            if (index >= 0)
                selectIndex(index);
            else
                FColors.SetRGB(swatch, EntryToColor(entry));
        }
    }
    // Besides moving the sliders, this remembers the new colour in FFirstRGB or FSecondRGB, from
    // which RefreshPaletteBox later chooses entries.
    if (second)
        PaletBoxSelSecond();
    else
        PaletBoxSelFirst();
    // The no-colour and plain RGB branches do not pass through PaletBoxChangeIndex, so the tools
    // are told of the change here.
    FMain.Tools().TileChanged();
}

void TPaletteDock::SetColorTarget(uint8_t target) {
    FColorTarget = target;
    // The thicker outline marks the swatch that the sliders edit: 0 first, 1 second, 2 back.
    FShapeFirst->SetPenWidth(target == 0 ? 2 : 1);
    FShapeSecond->SetPenWidth(target == 1 ? 2 : 1);
    FShapeBack->SetPenWidth(target == 2 ? 2 : 1);
}

TQrHslCustomPanel* TPaletteDock::ShownSliderPanel() const {
    // The default covers page 0 and also -1, which a tab widget reports when it has no current
    // page.
    switch (FPageRGB->currentIndex()) {
    case 1:
        return FHslPanel;
    case 2:
        return FHSVPanel;
    default:
        return FRGBPanel;
    }
}

// Sets the visible page's panel alone; PageRGBChange carries the colour to another page when that
// one is shown. The PaletBoxSel methods hold FColorUpdating around this call, so that a change
// signalled by the panel is not taken for an edit by the user.
void TPaletteDock::ShowColorInSliders(int32_t color) {
    ShownSliderPanel()->SetPanelColor(color);
}

// ---- palette box to swatches -----------------------------------------------------------------

void TPaletteDock::PaletBoxChangeIndex(int32_t n) {
    // The grid may have moved its selection itself (a click, a smaller colour count).
    FColors.SetIndex(swFirst, FPaletBox->GetItemIndex());
    FColors.SetIndex(swSecond, FPaletBox->GetSecondIndex());
    // n is a set of bits naming the swatches to reload from the grid. A swatch whose index is -1
    // keeps its colour and its no-colour state, as there is no entry to read.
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
        // Both indexes are passed on whatever n says, because the sync above has taken both from
        // the grid.
        FMain.Cur().Window->SetFirstColor(FPaletBox->GetItemIndex());
        FMain.Cur().Window->SetSecondColor(FPaletBox->GetSecondIndex());
    }
}

// Makes the first swatch the slider target and loads its colour. While FColorUpdating is set,
// RGBPanelChanged returns at once; without it, merely selecting a swatch could write to a palette
// entry.
void TPaletteDock::PaletBoxSelFirst() {
    FColorUpdating = true;
    SetColorTarget(0);
    ShowColorInSliders(FColors.RGB(swFirst));
    FColorUpdating = false;
    // Remembered so that RefreshPaletteBox can find the nearest entry when the colour count
    // changes, or restore the exact colour on a deep image.
    FFirstRGB = FColors.RGB(swFirst);
}

void TPaletteDock::PaletBoxSelSecond() {
    FColorUpdating = true;
    SetColorTarget(1);
    ShowColorInSliders(FColors.RGB(swSecond));
    FColorUpdating = false;
    FSecondRGB = FColors.RGB(swSecond);
}

// The back colour is not remembered as the other two are, since RefreshPaletteBox never chooses an
// entry for it by colour.
void TPaletteDock::PaletBoxSelBack() {
    FColorUpdating = true;
    SetColorTarget(2);
    ShowColorInSliders(FColors.RGB(swBack));
    FColorUpdating = false;
}

// Compares the grid with the palette of the current frame, entry by entry. No document, no frames,
// a deep image or a different colour count all give false.
bool TPaletteDock::ShowsDocumentPalette() const {
    const TCommandContext& cur = FMain.Cur();
    if (cur.Layers == nullptr || cur.Frames == nullptr || cur.Frames->Count() == 0) return false;
    const int32_t bpp = cur.Layers->GetBpp();
    if (bpp < 1 || bpp > 8) return false;
    // The grid knows three sizes: 1 bit gives 2 colours, 2 to 4 bits give 16, and 5 to 8 bits give
    // 256.
    const int32_t count = bpp == 1 ? 2 : bpp <= 4 ? 16 : 256;
    if (FPaletBox->GetColorCount() != count) return false;
    const int32_t frame = std::clamp(cur.Frames->CurrentFrame, 0, cur.Frames->Count() - 1);
    const TColorTable& palette = cur.Frames->GetPalette(frame);
    for (int32_t i = 0; i < count; ++i) {
        const TRGBQuad& q = palette[size_t(i)];
        // Packs the quad as $00RRGGBB, the form the grid holds; the quad's fourth byte takes no
        // part in the comparison.
        if (FPaletBox->GetColor(i) != ((int32_t(q.rgbRed) << 16) | (int32_t(q.rgbGreen) << 8) | q.rgbBlue))
            return false;
    }
    return true;
}

// Loads the grid from the bound document and brings swatches and sliders in line with it. With
// reselect the entries nearest the remembered colours are selected; without it the indexes stay,
// unless the colour count changed.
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
        // An active image window whose layers or frames are not bound leaves the grid as it is.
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
    // The size is compared before and after the new count and columns, so the window is refitted
    // only when the grid really changed its extent.
    const QSize gridBefore = FPaletBox->size();
    FPaletBox->SetColorCount(count);
    FPaletBox->SetColCount(count == 2 ? 2 : 16);
    if (FPaletBox->size() != gridBefore) FitToGrid();
    FFirstRGB = firstRGB;
    FSecondRGB = secondRGB;
    if (bpp <= 8) {
        // The inner max keeps the upper bound from becoming -1 when there are no frames, since
        // std::clamp is undefined for a range whose upper end lies below its lower end.
        const int32_t frame =
            std::clamp(FMain.Cur().Frames->CurrentFrame, 0, std::max(0, FMain.Cur().Frames->Count() - 1));
        const TColorTable& palette = FMain.Cur().Frames->GetPalette(frame);
        FPaletBox->SetColors(0, count, palette.data());
        // Indexes from a palette of another size mean nothing here, so the swatches look for their
        // colours instead; the outer max falls back on entry 0 if the search gives a negative
        // index.
        if (reselect || count != oldCount) {
            SetBoxIndex(false, std::max(0, FPaletBox->NearestIndex(FFirstRGB)));
            SetBoxIndex(true, std::max(0, FPaletBox->NearestIndex(FSecondRGB)));
        }
        // Needed even when the indexes stay: the same entry may hold another colour now, and this
        // pulls it into the swatches.
        PaletBoxChangeIndex(TPaletBox::ciFirst | TPaletBox::ciSecond | TPaletBox::ciBack);
    } else {
        // On a deep image the swatches are not bound to entries, so they get back their exact
        // remembered colours whatever the grid has selected.
        FPaletBox->SetColors(0, 256, FFreePalette.data());
        FColors.SetRGB(swFirst, FFirstRGB);
        FColors.SetRGB(swSecond, FSecondRGB);
        FMain.Tools().TileChanged();
    }
    // Reloads the sliders without changing the target. For the target swatch this also replaces
    // the remembered colour by the one now shown; the other swatch keeps the colour it had been
    // looking for.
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
    // Setting a panel's colour from code can arrive here too; the flag stops that from becoming an
    // edit.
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
        // On an indexed image no colour goes together with index -1 and is lifted by selecting an
        // entry, so moving a slider leaves it in place.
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
            // Two swatches may point at the same entry. With both on entry 5, a slider moved for
            // the first changes the second as well, since the entry itself takes the new colour.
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
            // The back colour has its entry in BackIndex rather than in the grid's selection; the
            // first and second swatches follow if they share it.
            entry = FPaletBox->BackIndex;
            if (entry >= 0 && first == entry) setFirst();
            if (entry >= 0 && second == entry) setSecond();
        }
        break;
    }
    // With no entry selected the palette and the history stay as they are. An entry edited is the
    // document's to announce; a drawing colour alone is told here.
    if (indexed && entry >= 0) {
        // The grid shows the new colour at once, while the document's entry is edited through the
        // pacer, so a drag does not have to run an edit for each slider step.
        FPaletBox->SetColor(entry, ColorToEntry(c));
        FSliderPacer->Edit(entry, c);
    } else if (FMain.Cur().Layers != nullptr) {
        FColors.ImageColorsEdited();
    }
    FColorUpdating = false;
}

void TPaletteDock::PageRGBChange(int index) {
    // Reads the colour from the page being left, so this must come before FShownSliderPage takes
    // the new index. The clamp also covers -1, the index of a tab widget without pages.
    TQrHslCustomPanel* panels[] = {FRGBPanel, FHslPanel, FHSVPanel};
    const int32_t color = panels[std::clamp(FShownSliderPage, 0, 2)]->GetPanelColor();
    FShownSliderPage = std::clamp(index, 0, 2);
    panels[FShownSliderPage]->SetPanelColor(color);
    AppSettings.RGBmode = FShownSliderPage;
}

void TPaletteDock::BarOpaChanged() {
    if (FMain.Cur().Layers != nullptr) FColors.ImageColorsEdited();
    // The fraction is dropped, not rounded: 127.9 becomes 127.
    FColors.SetOpacity(static_cast<int32_t>(std::trunc(FBarOpa->GetValue())));
}

void TPaletteDock::BarOpaPageUp() {
    const int32_t count = FPaletBox->GetColorCount();
    if (FColorTarget != 0) {
        const int32_t i = FPaletBox->GetSecondIndex() - 1;
        // Wraps to the last entry from entry 0, and also from -1, when nothing is selected.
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
        // Wraps at the end, 15 going to 0 in a grid of 16; with nothing selected, -1 + 1 gives
        // entry 0.
        SetBoxIndex(true, (FPaletBox->GetSecondIndex() + 1) % count);
        PaletBoxChangeIndex(TPaletBox::ciSecond);
        PaletBoxSelSecond();
    } else {
        SetBoxIndex(false, (FPaletBox->GetItemIndex() + 1) % count);
        PaletBoxChangeIndex(TPaletBox::ciFirst);
        PaletBoxSelFirst();
    }
}

// Hands the keyboard back to the active document's canvas when the sliders are done with it.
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
    // Repeats the pointer's present position to the canvas with the real buttons and modifiers, so
    // that it reacts to the new colour without waiting for the mouse to move. sendEvent delivers
    // before returning and takes no ownership, so the event may live on the stack.
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton,
                     QGuiApplication::mouseButtons(), QGuiApplication::queryKeyboardModifiers());
    QCoreApplication::sendEvent(canvas, &move);
}

void TPaletteDock::PalNextExecute() {
    const int32_t i = FPaletBox->GetItemIndex();
    // Steps the first colour whatever the slider target is, and PaletBoxSelFirst then moves the
    // sliders to it. From the last entry it goes round to 0.
    SetBoxIndex(false, i == -1 ? 0 : (i + 1) % FPaletBox->GetColorCount());
    PaletBoxChangeIndex(TPaletBox::ciFirst);
    PaletBoxSelFirst();
    ResendMouseMove();
}

void TPaletteDock::PalPrevExecute() {
    const int32_t i = FPaletBox->GetItemIndex();
    // Both entry 0 and no selection lead to the last entry.
    SetBoxIndex(false, i <= 0 ? FPaletBox->GetColorCount() - 1 : i - 1);
    PaletBoxChangeIndex(TPaletBox::ciFirst);
    PaletBoxSelFirst();
    ResendMouseMove();
}

void TPaletteDock::PalSwapExecute() {
    if (FMain.Cur().Layers == nullptr) return;
    // Both values are read before either is applied, because the first application already
    // overwrites one of them.
    const int32_t a = FColors.FirstColor(), b = FColors.SecondColor();
    // Each application moves the slider target to its own swatch, so the one being edited goes
    // last and remains the target.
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
    // The target was stored by the right click that opened the menu. The document window is told
    // separately, because the no-colour path of ApplyRequestedColor does not reach the calls in
    // PaletBoxChangeIndex that would do it.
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
        // A press only arms the drag; ShapeMouseMove starts it once the pointer has gone far
        // enough, so a plain click just selects the swatch.
        FDragArmed = shape;
        FDragStart = event->globalPosition().toPoint();
    } else if (event->button() == Qt::RightButton) {
        // popup returns without waiting for a choice, so the swatch has to be remembered for the
        // command that runs later.
        FPopupColorTarget = shape == FShapeFirst ? 0 : 1;
        FPopupColor->popup(event->globalPosition().toPoint());
    }
}

void TPaletteDock::ShapeMouseMove(TColorShape* shape, QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (FDragArmed == shape && (event->buttons() & Qt::LeftButton)) {
        if (PastThreshold(global, FDragStart, 8)) {
            // Disarmed before the drag begins, so that further moves with the button held cannot
            // start a second one.
            FDragArmed = nullptr;
            TControlDrag::Instance().Begin(shape, this, global, {});
        }
    } else if (!(event->buttons() & Qt::LeftButton)) {
        // A move without the left button means the press is over, so a later press elsewhere does
        // not inherit the armed drag.
        FDragArmed = nullptr;
    }
    if (FMain.Cur().Layers == nullptr) return;
    const int32_t index = shape == FShapeFirst ? FColors.FirstColor() : FColors.SecondColor();
    // An indexed image shows the entry's number and colour. A swatch without colour has a negative
    // index, for which the grid is not asked; ShowColorHint then leaves the hint as it is. Deep
    // images pass -1, since their hint shows a pixel value instead.
    if (PaletteIndexed())
        ShowColorHint(shape, index, index >= 0 ? FPaletBox->GetColor(index) : 0);
    else
        ShowColorHint(shape, -1, ColorToEntry(shape->GetColor()));
}

} // namespace vell
