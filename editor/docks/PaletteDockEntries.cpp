// The palette window's grid and entries: the colour dialog on a double click, entries dragged within the
// grid (swapped or copied, with undo on indexed images), the colour hint, the default palette between
// runs, and colours copied and pasted as the editor's own block and as text.
#include "editor/docks/PaletteDock.h"

#include "document/FastLayer.h"
#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/ColorNames.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormPasteColor.h"
#include "editor/docks/PaletteDockSupport.h"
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

using namespace palette_dock;

// ---- palette box mouse -----------------------------------------------------------------------

void TPaletteDock::PaletBoxDblClick() {
    FPaletteDblClicked = true;
    int32_t color = FColors.RGB(swFirst);
    const bool chosen = ChooseColor(this, color);
    const int32_t index = FPaletBox->GetItemIndex();
    // Cancelling, or having no entry selected, changes nothing.
    if (!chosen || index < 0) return;
    FPaletBox->SetColor(index, ColorToEntry(color));
    if (FMain.Cur().Layers == nullptr) return;
    // With a deep image the grid shows the free palette, which belongs to the window and not to
    // the document, so the entry is stored here and makes no undo step.
    if (!PaletteIndexed()) {
        FFreePalette[static_cast<size_t>(index)] = ColorToQuad(color);
        return;
    }
    // The swatch and its remembered colour change before the document does, so that a refresh
    // caused by the edit looks for the new colour and not the old one.
    FColors.SetRGB(swFirst, color);
    FFirstRGB = color;
    if (FEdits) FEdits->SetEntry(FMain.Cur(), index, color);
}

void TPaletteDock::PaletBoxMouseDown(QMouseEvent* event) {
    if (FPaletteDblClicked) {
        // The press of a double click starts no drag.
        FPaletteDblClicked = false;
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Arms a drag with the grid as its source; PaletBoxMouseMove starts it after a shorter way
    // than a swatch needs, 4 against 8.
    FDragArmed = FPaletBox;
    FDragStart = event->globalPosition().toPoint();
}

void TPaletteDock::PaletBoxMouseMove(QMouseEvent* event) {
    const QPoint global = event->globalPosition().toPoint();
    if (FDragArmed == FPaletBox && (event->buttons() & Qt::LeftButton)) {
        if (PastThreshold(global, FDragStart, 4)) {
            FDragArmed = nullptr;
            TControlDrag::Instance().Begin(FPaletBox, this, global, {});
        }
    } else if (!(event->buttons() & Qt::LeftButton) && FDragArmed == FPaletBox) {
        // FDragArmed is shared with the swatches, so the grid clears it only when it holds the
        // grid's own press.
        FDragArmed = nullptr;
    }
    if (FMain.Cur().Layers == nullptr) return;
    const QPoint p = event->position().toPoint();
    const int32_t at = FPaletBox->IndexAt(p.x(), p.y());
    if (at < 0) return;
    // IndexAt counts from the first visible row, so the rows scrolled away are added: with 16
    // columns and 2 rows scrolled off, cell 5 is entry 37.
    const int32_t index = at + FPaletBox->GetVisibleRowIndex() * FPaletBox->GetColCount();
    ShowColorHint(FPaletBox, index, FPaletBox->GetColor(index));
}

// Decides whether a drop is accepted, and PaletBoxDragDrop repeats the same test. A swatch can be
// dropped only on the free palette of a deep image, an entry only on a different entry of the
// grid.
bool TPaletteDock::PaletBoxDragOver(QObject* source, int32_t x, int32_t y) {
    if (FMain.Cur().Layers == nullptr) return false;
    if (source == FShapeFirst || source == FShapeSecond || source == FShapeBack) return !PaletteIndexed();
    if (source != FPaletBox) return false;
    const int32_t at = FPaletBox->IndexAt(x, y);
    const int32_t e = at < 0 ? -1 : at + FPaletBox->GetVisibleRowIndex() * FPaletBox->GetColCount();
    // The entry being dragged is the selected one, so dropping it on itself is refused.
    return e >= 0 && e < FPaletBox->GetColorCount() && e != FPaletBox->GetItemIndex();
}

void TPaletteDock::PaletBoxDragDrop(QObject* source, int32_t x, int32_t y, Qt::KeyboardModifiers modifiers) {
    if (!PaletBoxDragOver(source, x, y)) return;
    const int32_t e = FPaletBox->IndexAt(x, y) + FPaletBox->GetVisibleRowIndex() * FPaletBox->GetColCount();
    if (auto* shape = qobject_cast<TColorShape*>(source)) {
        FPaletBox->SetColor(e, ColorToEntry(shape->GetColor()));
        FFreePalette[static_cast<size_t>(e)] = ColorToQuad(shape->GetColor());
        return;
    }
    const int32_t i = FPaletBox->GetItemIndex();
    if (i < 0) return;
    // Ctrl copies the dragged entry over the target; otherwise the two change places.
    const bool copy = modifiers & Qt::ControlModifier;
    if (copy) {
        FPaletBox->SetColor(e, FPaletBox->GetColor(i));
    } else {
        // Both colours are read first, because writing either entry would lose its old value.
        const int32_t a = FPaletBox->GetColor(i), b = FPaletBox->GetColor(e);
        FPaletBox->SetColor(i, b);
        FPaletBox->SetColor(e, a);
    }
    if (PaletteIndexed()) {
        if (!FEdits) return;
        if (copy)
            FEdits->CopyEntry(FMain.Cur(), e, EntryToColor(FPaletBox->GetColor(e)));
        else
            FEdits->SwapEntries(FMain.Cur(), e, i, (modifiers & Qt::ShiftModifier) != 0);
        // Reloads the grid from the document after the edit. The selected indexes stay, so the
        // swatches take on whatever colours those entries now hold.
        RefreshPaletteBox(false);
    } else {
        // A copy leaves the dragged entry unchanged, so only the target needs storing; a swap
        // stores both.
        if (!copy) FFreePalette[static_cast<size_t>(i)] = EntryToQuad(FPaletBox->GetColor(i));
        FFreePalette[static_cast<size_t>(e)] = EntryToQuad(FPaletBox->GetColor(e));
    }
}

// ---- colour hint -----------------------------------------------------------------------------

void TPaletteDock::ShowColorHint(QWidget* source, int32_t index, int32_t value) {
    // Restarted on each call, even if the hint is switched off or unchanged, and runs until
    // TimerPaletIndexTimer finds the pointer elsewhere.
    FTimerPaletIndex.start();
    if (!AppSettings.PalGuide || FMain.Cur().Layers == nullptr) return;
    const bool indexed = PaletteIndexed();
    if (indexed && (index < 0 || index >= FPaletBox->GetColorCount())) return;
    // Only the three colour bytes count: 00123456h and 01123456h are the same colour here.
    const bool differs = ((value ^ FPaletteHintColor) & 0xFFFFFF) != 0;
    // Moving within one cell would otherwise set the same text and place again with each mouse
    // event.
    if (FPaletteHint != nullptr && !differs && index == FPaletteHintIndex) return;
    FPaletteHintIndex = index;
    FPaletteHintColor = value;
    const int32_t r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
    QString first;
    if (indexed) {
        // Three decimal digits and two hexadecimal ones: entry 26 reads "Index:026 (1Ah)".
        first = QString::asprintf("Index:%.3d (%.2Xh)", index, index);
    } else {
        // A deep image shows the colour as a pixel of its own format, with at least four
        // hexadecimal digits up to 16 bits and six above; without a surface the pixel shown is 0.
        TDIBSurface* surface = CompositeSurface(FMain.Cur().Layers);
        const uint32_t pixel = surface != nullptr ? surface->ColorToPixel(EntryToColor(value)) : 0;
        first = FMain.Cur().Layers->GetBpp() <= 16 ? QString::asprintf("Pixel:%.4X", pixel)
                                                : QString::asprintf("Pixel:%.6X", pixel);
    }
    const QString second = QString::asprintf("R:%.3d G:%.3d B:%.3d", r, g, b);
    QWidget* window = FPaletBox->parentWidget();
    if (FPaletteHint == nullptr) {
        // The label is a child of the grid's parent, which deletes it if the timer has not done so
        // before. It is built once and reused while the pointer stays over the grid or swatches.
        FPaletteHint = new QLabel(window);
        FPaletteHint->setObjectName(QStringLiteral("PaletteHint"));
        FPaletteHint->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        FPaletteHint->setAutoFillBackground(true);
        QPalette colors = FPaletteHint->palette();
        colors.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
        colors.setColor(QPalette::WindowText, Qt::black);
        FPaletteHint->setPalette(colors);
        QFont font(QStringLiteral("Courier New"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(ScaleByDpi(14));
        FPaletteHint->setFont(font);
    }
    FPaletteHint->setText(first + QLatin1Char('\n') + second);
    const QFontMetrics metrics(FPaletteHint->font());
    // Wide enough for the longer of the two lines, plus 4 pixels.
    const int w =
        std::max(metrics.horizontalAdvance(first.trimmed()), metrics.horizontalAdvance(second.trimmed())) + 4;
    const int h = 2 * metrics.height() + 4;
    // Right-aligned with a gap of 2: in a window 200 wide a hint of 150 starts at 48. In a window
    // too narrow for it, the limit to 0 below keeps the start of the text in view.
    const int left = window->width() - w - 2;
    int top;
    // Placed below the grid, or above the panel of the swatches, so that it does not cover the
    // colours under the pointer.
    if (source == FPaletBox)
        top = FPaletBox->geometry().bottom() + 30;
    else
        top = FShapeFirst->parentWidget()->geometry().top() - h - 2;
    FPaletteHint->setGeometry(std::max(0, left), std::max(0, top), w, h);
    FPaletteHint->show();
    FPaletteHint->raise();
}

// Checks where the pointer is instead of relying on leave events. Once it is off the grid and the
// two swatches, the label is deleted; the pointer must be cleared with it, since ShowColorHint
// builds a new label only when it is null.
void TPaletteDock::TimerPaletIndexTimer() {
    const QWidget* under = QApplication::widgetAt(QCursor::pos());
    if (under != nullptr && (under == FPaletBox || under == FShapeFirst || under == FShapeSecond)) return;
    FTimerPaletIndex.stop();
    delete FPaletteHint;
    FPaletteHint = nullptr;
    FPaletteHintIndex = -1;
}

// ---- default palette -------------------------------------------------------------------------

std::string TPaletteDock::DefaultPaletteFileName() const {
    // Without a user data folder the name is empty, on which both loading and saving do nothing.
    if (UserDataFolder.empty()) return {};
    return IncludeTrailingPathDelimiter(UserDataFolder) + "default.pal";
}

void TPaletteDock::LoadDefaultPalette() {
    const std::string file = DefaultPaletteFileName();
    if (file.empty()) return;
    // The free colours go into the grid first, so that they show even if the file gives nothing
    // and fill the entries it does not reach.
    FPaletBox->SetColors(0, 256, FFreePalette.data());
    TColorTable colors = FFreePalette;
    const int32_t n = ReadDefaultPalette(file, FPaletBox->GetColorCount(), colors);
    if (n <= 0) return;
    FPaletBox->SetColors(0, n, colors.data());
    // Takes the merged grid back as the free palette: with 16 colours read into a grid of 256,
    // entries 16 to 255 keep their former colours.
    FPaletBox->GetColors(FFreePalette);
    PaletBoxChangeIndex(TPaletBox::ciFirst | TPaletBox::ciSecond);
    // Without this the next refresh would bring back the swatch colours from before the load.
    FFirstRGB = FColors.RGB(swFirst);
    FSecondRGB = FColors.RGB(swSecond);
}

// Writes the free palette rather than the grid, which may be showing an indexed document's palette
// at the time.
void TPaletteDock::SaveDefaultPalette() {
    const std::string file = DefaultPaletteFileName();
    if (file.empty()) return;
    WriteDefaultPalette(file, FFreePalette);
}

// ---- clipboard -------------------------------------------------------------------------------

void TPaletteDock::PalCopyRGBExecute(bool many) {
    std::vector<int32_t> colors;
    const int32_t first = FPaletBox->GetItemIndex(), second = FPaletBox->GetSecondIndex();
    if (!many) {
        // On a deep image the swatch may hold a colour that is in no entry, so the swatch itself
        // is copied; otherwise the selected entry is.
        if (FMain.Cur().Layers != nullptr && !PaletteIndexed())
            colors.push_back(FColors.RGB(swFirst));
        else if (first >= 0)
            colors.push_back(EntryToColor(FPaletBox->GetColor(first)));
    } else if (first >= 0 && second >= 0) {
        // Copies the whole range between the two selections, both ends included and in rising
        // order: first on 9 and second on 4 give the six entries 4 to 9.
        for (int32_t i = std::min(first, second); i <= std::max(first, second); ++i)
            colors.push_back(EntryToColor(FPaletBox->GetColor(i)));
    }
    if (colors.empty()) return;
    const std::string text = MakeColorText(colors);
    // Both forms are placed in one call, so pasting here can use the block while other programs
    // read the text.
    ClipboardSetData({TClipboardItem{ClipFormatRGB, MakeRGBClipBlock(colors)},
                      TClipboardItem{ClipFormatText, std::vector<uint8_t>(text.begin(), text.end())}});
}

namespace {

// The colours on the clipboard: the editor's own block, else the lines of its text.
std::vector<int32_t> ClipboardColors() {
    std::vector<uint8_t> data;
    // If the block is there its result is final; the text is not tried, even when the block yields
    // no colours.
    if (ClipboardGetData(ClipFormatRGB, data)) return ReadRGBClipBlock(data);
    std::vector<int32_t> colors;
    if (ClipboardGetData(ClipFormatText, data))
        ParseColorList(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), &colors);
    return colors;
}

} // namespace

bool TPaletteDock::PalPasteRGBEnabled() const {
    // Tested outside the cached check, because a document can come or go while the clipboard stays
    // the same.
    if (FMain.Cur().Layers == nullptr) return false;
    // Asking another program for its clipboard is a round trip: once per change of the clipboard.
    return ClipboardCachedCheck("PalPasteRGB", [] {
        // The block counts by its mere presence, whereas text has to contain at least one colour;
        // the null list asks the parser for the count alone.
        if (ClipboardHasFormat(ClipFormatRGB)) return true;
        std::vector<uint8_t> data;
        return ClipboardGetData(ClipFormatText, data) &&
               ParseColorList(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                              nullptr) > 0;
    });
}

void TPaletteDock::PalPasteRGBExecute() {
    if (FMain.Cur().Layers == nullptr) return;
    const std::vector<int32_t> colors = ClipboardColors();
    if (colors.empty()) return;
    // A palette holds 256 entries at most, so colours beyond that are ignored.
    const auto n = static_cast<int32_t>(std::min<size_t>(colors.size(), 256));
    // A single colour goes to the first colour without asking.
    int32_t mode = 0;
    if (n > 1) {
        if (OnAskPasteMode) {
            mode = OnAskPasteMode(n);
        } else {
            TPasteColorParams params{n, 0};
            mode = ExecuteFormPasteColor(this, params) ? params.PasteMode : -1;
        }
        if (mode < 0 || mode > 2) return;
    }
    if (!PaletteIndexed() && mode != 2) {
        // A deep image takes the colour into the swatch as the sliders would.
        if (mode == 0)
            PaletBoxSelFirst();
        else
            PaletBoxSelSecond();
        // The target was set just above, because RGBPanelChanged reads the colour back from the
        // panel and gives it to the target swatch. Only the first colour pasted is used in this
        // case.
        ShowColorInSliders(colors[0]);
        RGBPanelChanged();
        return;
    }
    // Into entries: nothing without a selected one, and never past the last.
    const int32_t count = FPaletBox->GetColorCount();
    const int32_t start = mode == 1 ? FPaletBox->GetSecondIndex() : FPaletBox->GetItemIndex();
    if (start < 0 || start >= count) return;
    // Cut off at the end of the grid: 10 colours pasted from entry 250 of 256 write 6. Modes 0 and
    // 1 write a single entry.
    const int32_t number = mode == 2 ? std::min(n, count - start) : 1;
    std::vector<TRGBQuad> quads;
    for (int32_t k = 0; k < number; ++k)
        quads.push_back(ColorToQuad(colors[static_cast<size_t>(k)]));
    if (!PaletteIndexed()) {
        FPaletBox->SetColors(start, number, quads.data());
        // The free palette is stored along with the grid, and no undo step is made.
        std::copy(quads.begin(), quads.end(), FFreePalette.begin() + start);
        return;
    }
    if (!FEdits) return;
    FPaletBox->SetColors(start, number, quads.data());
    const TMainActionDef& def = ActionDef(TActionId::actPalPasteRGB);
    const std::string caption = LangManager ? LangManager->GetActionCaption(def.Slot) : std::string();
    // The entries go to the document in one edit, named after the paste command; without a
    // language manager the name is empty.
    FEdits->WriteEntries(FMain.Cur(), start, std::vector<int32_t>(colors.begin(), colors.begin() + number),
                         caption);
    // Re-applying the swatches moves the slider target; the one the user had comes back after.
    const uint8_t target = FColorTarget;
    // Either swatch may stand on an entry just overwritten: four colours pasted from entry 3 also
    // change a second colour on entry 5. Applying the indexes again loads the new colours.
    ApplyRequestedColor(false, FColors.FirstColor());
    ApplyRequestedColor(true, FColors.SecondColor());
    if (target == 0)
        PaletBoxSelFirst();
    else
        PaletBoxSelSecond();
}

} // namespace vell
