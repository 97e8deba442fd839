// The Fill dialog's work: binding the target, running the fill from the saved copy, loading the
// pattern it shows, and the colours of the gradient.
#include <algorithm>
#include <exception>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>

#include "document/CustomLayer.h"
#include "document/FastLayerList.h"
#include "document/FillEngine.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "document/GradientFill.h"
#include "document/LayerKeys.h"
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormFillSel.h"
#include "editor/dialogs/FormSelPal.h"
#include "editor/dialogs/NineSliceEditor.h"
#include "editor/dialogs/PickFromImage.h"
#include "editor/dialogs/SelectFileEdit.h"
#include "platform/MathUtil.h"
#include "raster/DIBSurface.h"
#include "raster/NearestColor.h"
#include "services/MessageSeam.h"
#include "widgets/ColorSliders.h"

namespace vell {

namespace {

// The name that stands for the clipboard among pattern files.
constexpr char ClipboardPatternName[] = "@@ClipboardImage";

// Makes a 1 bit per pixel surface with every pixel set to value. ExecuteFill builds its two masks
// with it, one starting at 1 and one at 0.
std::unique_ptr<TDIBSurface> BitSurface(int32_t width, int32_t height, uint32_t value) {
    auto s = ScratchSurface();
    s->SetSize(width, height, 1);
    s->FillRect(s->GetBounds(), value);
    return s;
}

} // namespace

// False while no layer is bound, so the controls can ask before SetTargetLayer has run.
bool TFormFillSel::LayerHasAlpha() const {
    return FTarget != nullptr && FTarget->HasAlpha();
}

// FSetting stays on while the content box is refilled and ContentChanged runs, so binding a layer
// starts no fill. A null layer, or one without a surface, leaves FSaved empty, and ExecuteFill and
// RestoreTarget then do nothing.
void TFormFillSel::SetTargetLayer(TCustomLayer* layer) {
    FSetting = true;
    FTarget = layer;
    FSaved.reset();
    TDIBSurface* surface = layer != nullptr ? layer->GetSurface() : nullptr;
    if (surface != nullptr) {
        FSaved = std::make_unique<TDIBSurface>();
        FSaved->SetSwappable(false);
        FSaved->ShareFrom(*surface);
    }
    // The pickers get a plain pointer to the copy, so they must be told again whenever FSaved is
    // replaced. Reading the copy also means that colours come from the original pixels and not
    // from the previewed fill.
    FPick1->SetSource(FSaved.get());
    FPick2->SetSource(FSaved.get());
    // Up to 8 bits per pixel there is a colour table to choose from. ChoosePaletteColor makes the
    // same test.
    const bool indexed = FSaved != nullptr && FSaved->BitCount <= 8;
    BtnPalette1->setEnabled(indexed);
    BtnPalette2->setEnabled(indexed);
    // Clearing needs an alpha channel to clear.
    std::vector<int32_t> codes{fcColor, fcFile, fcClipboard, PatternGradient};
    if (LayerHasAlpha()) codes.push_back(fcClear);
    FillContentBox(*ComboMode, codes);
    // Offered when the layer has alpha or KeyShownBy finds a key; a negative result counts as no
    // key.
    CheckRandomSnapEmptyOnly->setEnabled(layer != nullptr && (LayerHasAlpha() || KeyShownBy(*layer) >= 0));
    ContentChanged();
    FSetting = false;
    UpdateActions();
}

// Undoes the last fill in the layer but does not call OnChange: a caller that wants the view
// redrawn does that itself.
void TFormFillSel::RestoreTarget() {
    if (FTarget == nullptr || FSaved == nullptr || FTarget->GetSurface() == nullptr) return;
    // Pixels and alpha plane exactly as they were, shared until the next fill writes.
    FTarget->GetSurface()->ShareFrom(*FSaved);
    FTarget->SetChanged();
}

// ExecuteFill lets exceptions through; this wrapper is for callers with nobody above them to catch
// one. A fill that failed half way may have written pixels, so the layer is put back and redrawn
// before the message appears.
void TFormFillSel::ExecuteFillShowingErrors(bool force) {
    try {
        ExecuteFill(force);
    } catch (const std::exception& e) {
        RestoreTarget();
        if (FParams.OnChange) FParams.OnChange();
        ShowMessageBox(e.what(), MainCaption, miError);
    }
}

// The order matters: the pattern is loaded first, then the layer goes back to the copy, then the
// fill is written and OnChange called. Without a colour tile, a target or a copy it returns at
// once and leaves the last duration as it was.
void TFormFillSel::ExecuteFill(bool force) {
    if (FParams.TilePattern == nullptr || FTarget == nullptr || FSaved == nullptr) return;
    if (!force && !CheckPreview->isChecked()) return;
    QElapsedTimer timer;
    timer.start();
    // The duration is kept also when the fill fails.
    struct TStamp {
        QElapsedTimer& Timer;
        int64_t& Target;
        // Running in the destructor covers the gradient's early return too. The object lives to
        // the end of the method, so the time includes loading the pattern and the redraw in
        // OnChange.
        ~TStamp() { Target = Timer.elapsed(); }
    } stamp{timer, FLastFillMs};

    const int32_t content = CurrentContent();
    if (content == fcFile)
        LoadPattern(ComboFile->GetText());
    else if (content == fcClipboard)
        LoadPattern(ClipboardPatternName);
    else {
        PaintPreview->SetPattern(nullptr);
        LabelSize->hide();
    }
    // RestoreTarget refills this same surface object and does not replace it, so the reference may
    // be taken before it runs.
    TDIBSurface& surface = *FTarget->GetSurface();

    if (content == PatternGradient) {
        RestoreTarget();
        TGradientParams gradient;
        gradient.Type = uint8_t(GradientType());
        gradient.Color1 = FColor1;
        gradient.Color2 = FColor2;
        gradient.Opacity1 = int32_t(BarOpa1->GetValue());
        gradient.Opacity2 = int32_t(BarOpa2->GetValue());
        FillGradient(*FTarget, gradient);
        // The gradient is drawn first and the pixels that were transparent in the copy are put
        // back afterwards. With alpha the key list is empty; without it the keys the layer shows
        // decide.
        if (CheckTrans->isChecked())
            RestoreShownTransparentPixels(surface, *FSaved, LayerHasAlpha(),
                                          LayerHasAlpha() ? std::vector<int32_t>{}
                                                          : KeysShownBy(*FTarget, *FTarget));
        if (FParams.OnChange) FParams.OnChange();
        return;
    }

    PaintPreview->update();
    // The area starts as the whole layer and loses what lies outside the tile's mask, if there is
    // one. Both masks are owned here and handed over as plain pointers, so they must outlive
    // FillSelection.
    auto area = BitSurface(surface.Width, surface.Height, 1);
    if (FParams.TilePattern->TileMask) ClearOutsideTiledMask(*area, *FParams.TilePattern->TileMask);
    auto done = BitSurface(surface.Width, surface.Height, 0);
    // Each fill starts from the copy. Otherwise previews would pile up: a half-opaque colour
    // applied twice would cover about three quarters.
    RestoreTarget();
    // A combo box without a choice gives -1, which counts as the first arrangement.
    const int32_t arrangement = std::max(ComboArrange->currentIndex(), 0);
    TFillParams fill;
    fill.AreaMask = area.get();
    fill.DoneMask = done.get();
    fill.Content = uint8_t(content);
    fill.ColorPattern = FParams.TilePattern;
    fill.FileName = ComboFile->GetText();
    fill.Arrangement = uint8_t(arrangement);
    // The other arrangements keep the spacing and offset defaults of TFillParams.
    if (arrangement == faTile || arrangement == faBrick) {
        const bool tile = arrangement == faTile;
        fill.ColumnSpacing = (tile ? SpinTileSpaceX : SpinBrickSpaceX)->value();
        fill.RowSpacing = (tile ? SpinTileSpaceY : SpinBrickSpaceY)->value();
        fill.OffsetX = (tile ? SpinTileOffsetX : SpinBrickOffsetX)->value();
        fill.OffsetY = (tile ? SpinTileOffsetY : SpinBrickOffsetY)->value();
    }
    fill.Amount = SpinRandomAmount->value();
    fill.Clipping = arrangement == faTile     ? CheckTileClip->isChecked()
                    : arrangement == faBrick  ? CheckBrickClip->isChecked()
                    : arrangement == faRandom ? CheckRandomClip->isChecked()
                                              : false;
    // The opacity slider counts only for a layer with alpha; others are filled at 255.
    fill.Opacity = LayerHasAlpha() ? int32_t(BarOpa->GetValue()) : 255;
    fill.PreserveTransparency = content != fcClear && CheckTrans->isChecked();
    fill.Alignment = uint8_t(FSnapMode);
    // The same minimum of 2 is used in IsRandomCountSmall; the two must agree or the estimate is
    // made for another grid.
    fill.CellWidth = std::max(SpinRandomSnapWidth->value(), 2);
    fill.CellHeight = std::max(SpinRandomSnapHeight->value(), 2);
    fill.EmptyCellsOnly = CheckRandomSnapEmptyOnly->isChecked();
    fill.SliceMode = uint8_t(Combo9slicingMode->currentIndex());
    // FBorders holds left, right, top, bottom, in that order.
    fill.BorderLeft = FBorders[0];
    fill.BorderRight = FBorders[1];
    fill.BorderTop = FBorders[2];
    fill.BorderBottom = FBorders[3];
    FTarget->FillSelection(fill);
    if (FParams.OnChange) FParams.OnChange();
}

// Estimates placements as the given percentage of the grid cells. A 320 x 200 layer with 32 x 32
// cells and clipping has 10 x 7 = 70 cells, so 10 percent is 7 and the preview may run; 4000 x
// 4000 has 15625 cells, about 1560 placements, and may not. Without snapping there is no grid to
// count and the answer is true.
bool TFormFillSel::IsRandomCountSmall() const {
    if (ComboArrange->currentIndex() != faRandom || FTarget == nullptr || FSnapMode == 0) return true;
    const int64_t gw = std::max(SpinRandomSnapWidth->value(), 2),
                  gh = std::max(SpinRandomSnapHeight->value(), 2);
    const int64_t w = FTarget->GetWidth(), h = FTarget->GetHeight();
    const bool clip = CheckRandomClip->isChecked();
    // Clipping lets cells stick out over the edge, so partly covered ones count: a height of 200
    // gives 7 rows of 32 with clipping and 6 without.
    const int64_t cols = clip ? (w + gw - 1) / gw : w / gw;
    const int64_t rows = clip ? (h + gh - 1) / gh : h / gh;
    return Round64(SpinRandomAmount->value() * double(cols * rows) * 0.01) <= 500;
}

// Loading is skipped for the same name with a valid and equal age, so a file whose age has changed
// is read again. On failure the dialog is left without a pattern, but the borders and their size
// stay.
void TFormFillSel::LoadPattern(const std::string& name) {
    const bool clipboard = name == ClipboardPatternName;
    const TFileAge age = clipboard ? TFileAge{} : FileAgeOf(name);
    // Names compare exactly: a.png and A.png are two files.
    if (name == FPatternName && age.Valid() && age == FPatternAge) return;
    // With no pattern loaded yet, the remembered size stands in, so borders kept from an earlier
    // use survive when the pattern has that same size.
    int32_t previousWidth = FBorderPatternWidth, previousHeight = FBorderPatternHeight;
    if (FPattern != nullptr && FPattern->Count() > 0) {
        TFastLayerList& stack = *FPattern->GetFrameRaw(0)->Layers;
        previousWidth = stack.GetWidth();
        previousHeight = stack.GetHeight();
    }
    // Stored before loading: a file that cannot be loaded is not tried again at each change, until
    // its name or age differs.
    FPatternName = name;
    FPatternAge = age;
    FPattern.reset();
    PaintPreview->SetPattern(nullptr);
    Btn9slicingBorders->setEnabled(false);
    ShowPatternSize();
    auto document = std::make_unique<TFrameList>();
    const bool loaded = clipboard ? LoadFillDocument(*document, fcClipboard, {})
                                  : age.Valid() && LoadFillDocument(*document, fcFile, name);
    if (!loaded) return;
    FPattern = std::move(document);
    TFastLayerList& stack = *FPattern->GetFrameRaw(0)->Layers;
    const int32_t w = stack.GetWidth(), h = stack.GetHeight();
    // Borders made for another size would not fit, so they start again at a third: 100 x 50 gives
    // 33 left and right, 16 top and bottom.
    if (w != previousWidth || h != previousHeight) {
        FBorders[0] = FBorders[1] = w / 3;
        FBorders[2] = FBorders[3] = h / 3;
    }
    FBorderPatternWidth = w;
    FBorderPatternHeight = h;
    PaintPreview->SetPattern(FPattern.get());
    Btn9slicingBorders->setEnabled(true);
    ShowPatternSize();
}

void TFormFillSel::ShowPatternSize() {
    TFastLayerList* stack =
        FPattern != nullptr && FPattern->Count() > 0 ? FPattern->GetFrameRaw(0)->Layers.get() : nullptr;
    if (stack == nullptr || stack->GetWidth() <= 0) {
        LabelSize->hide();
        return;
    }
    LabelSize->setText(
        DialogColon("Common", "Size", "Size") +
        QString::asprintf(" %d x %d  %d bpp", stack->GetWidth(), stack->GetHeight(), stack->GetBpp()));
    LabelSize->show();
}

// Left and top are clamped first and the opposite sides get what remains: for a width of 100, left
// 70 and right 50 become 70 and 30. With no pattern size known all four become 0. The editor is
// given the clamped values.
void TFormFillSel::SetBorders(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    const int32_t w = FBorderPatternWidth, h = FBorderPatternHeight;
    FBorders[0] = std::clamp(left, 0, std::max(w, 0));
    FBorders[1] = std::clamp(right, 0, std::max(w - FBorders[0], 0));
    FBorders[2] = std::clamp(top, 0, std::max(h, 0));
    FBorders[3] = std::clamp(bottom, 0, std::max(h - FBorders[2], 0));
    BorderEditor->SetBorders({FBorders[0], FBorders[1], FBorders[2], FBorders[3]});
    Changed();
}

void TFormFillSel::GetBorders(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const {
    left = FBorders[0];
    right = FBorders[1];
    top = FBorders[2];
    bottom = FBorders[3];
}

// Drops the top byte and repaints the button but runs no fill; the caller follows with Changed
// when one is wanted.
void TFormFillSel::SetColor(int32_t which, int32_t color) {
    (which == 1 ? FColor1 : FColor2) = color & 0xFFFFFF;
    PaintColorButton(which);
}

void TFormFillSel::PaintColorButton(int32_t which) {
    QToolButton* button = which == 1 ? BtnColor1 : BtnColor2;
    const int32_t color = GetColor(which);
    // Red is the low byte, so 0x0000FF becomes QColor(255, 0, 0).
    auto qcolor = [](int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
    QImage glyph(32, 16, QImage::Format_RGB32);
    glyph.fill(qcolor(color));
    // The bottom row in the inverted colour, so a colour like the button's own still shows.
    QPainter painter(&glyph);
    painter.setPen(qcolor(color ^ 0xFFFFFF));
    painter.drawLine(0, 15, 31, 15);
    // The painter has to finish before the image is turned into a pixmap.
    painter.end();
    button->setIcon(QIcon(QPixmap::fromImage(glyph)));
}

void TFormFillSel::ChoosePaletteColor(int32_t which) {
    if (FSaved == nullptr || FSaved->BitCount > 8) return;
    TSelPalParams pal;
    pal.Palette = FSaved->ColorTable;
    pal.ColorCount = 1 << FSaved->BitCount;
    pal.Caption = DialogPlain("Common", "ColorPalette", "Color Palette");
    const int32_t color = GetColor(which);
    // The gradient colour need not be in the palette, so the nearest entry is preselected.
    pal.ItemIndex = FindNearestColor(pal.Palette.data(), pal.ColorCount, uint8_t(color), uint8_t(color >> 8),
                                     uint8_t(color >> 16));
    if (!ExecuteFormSelPal(this, pal)) return;
    const TRGBQuad& q = pal.Palette[size_t(std::clamp(pal.ItemIndex, 0, 255))];
    // Packs the entry back with red in the low byte, the reverse of the split above.
    SetColor(which, int32_t(q.rgbRed) | int32_t(q.rgbGreen) << 8 | int32_t(q.rgbBlue) << 16);
    Changed();
}

} // namespace vell
