/*
 * Builds one shared palette from several indexed images, in two states. While selecting, the list
 * is live and Apply is off. ExtractClick gathers the colours of the selected rows through the
 * caller's CollectColors, sorts them, fills the palette box and enters the extracted state, where
 * the list is locked and Apply works; a second click leads back. Each row carries its index into
 * FParams.Sources, which ties the list to the caller's images. GetParams reads the selection and
 * the palette from the widgets, so swaps made by dragging are included.
 */
#include "editor/dialogs/FormUniform.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "editor/dialogs/DialogSupport.h"
#include "raster/ToneTables.h"
#include "services/MessageSeam.h"
#include "widgets/PaletBox.h"

namespace vell {

namespace {

// Casting a NaN or an infinity to an integer is undefined, so such a value counts as 0. Halves
// round to even in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundOrZero(double v) {
    return std::isfinite(v) ? static_cast<int32_t>(std::nearbyint(v)) : 0;
}

// The quad is repacked with red in the lowest byte for RGBToHSL. Tuples compare from left to
// right, so saturation matters only between equal hues and lightness only when both are equal. A
// hue of 0.5 becomes 179.5 and is rounded to 180.
std::tuple<int32_t, int32_t, int32_t> SortKey(const TRGBQuad& q) {
    double h = 0, s = 0, l = 0;
    RGBToHSL(q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16), h, s, l);
    return {RoundOrZero(h * 359), RoundOrZero(s * 100), RoundOrZero(l)};
}

} // namespace

void SortUniformColors(std::vector<TRGBQuad>& colors) {
    // Each key is computed once and kept beside its colour, instead of being derived again in
    // every comparison.
    std::vector<std::pair<std::tuple<int32_t, int32_t, int32_t>, TRGBQuad>> keyed;
    keyed.reserve(colors.size());
    for (const TRGBQuad& q : colors)
        keyed.emplace_back(SortKey(q), q);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = keyed[i].second;
}

TFormUniform::TFormUniform(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormUniform");
    setWindowTitle(DialogPlain("ActionName", "PaletteUniformColors", "Uniform Colors"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt =
        new QLabel(DialogText("UniformColor", "Prompt",
                              "Select the images that are to share one palette, then extract their colors."),
                   this);
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    auto* row = new QHBoxLayout;
    ListSrc = new QTreeWidget(this);
    ListSrc->setObjectName("ListSrc");
    ListSrc->setRootIsDecorated(false);
    ListSrc->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListSrc->setHeaderLabels(
        {DialogText("Common", "FileName", "File name"), DialogText("Common", "bpp", "bpp")});
    ListSrc->setMinimumWidth(260);
    // The list has no rows until SetParams adds them, so the slot does not run before LabelInfo
    // and BtnExtract are created below.
    connect(ListSrc, &QTreeWidget::itemSelectionChanged, this, &TFormUniform::SelectionChanged);
    row->addWidget(ListSrc);
    auto* right = new QVBoxLayout;
    PaletBox = new TPaletBox(this);
    PaletBox->setObjectName("PaletBox");
    PaletBox->SetSecondEnabled(false);
    PaletBox->SetColorCount(256);
    // Mouse events of the palette box pass through eventFilter first, which is how a drag is
    // noticed without deriving from the box.
    PaletBox->installEventFilter(this);
    right->addWidget(PaletBox);
    LabelInfo = new QLabel(this);
    LabelInfo->setObjectName("LabelInfo");
    right->addWidget(LabelInfo);
    right->addStretch();
    row->addLayout(right);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    BtnExtract = new QPushButton(this);
    BtnExtract->setObjectName("BtnExtract");
    connect(BtnExtract, &QPushButton::clicked, this, &TFormUniform::ExtractClick);
    BtnApply = new QPushButton(DialogText("UniformColor", "BtnApply", "&Apply"), this);
    BtnApply->setObjectName("BtnApply");
    connect(BtnApply, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton(DialogText("Common", "Cancel", "Cancel"), this);
    cancel->setObjectName("BtnCancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(BtnExtract);
    buttons->addStretch();
    buttons->addWidget(BtnApply);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Comes last because it uses the list and both buttons.
    SetExtracted(false);
}

void TFormUniform::SetParams(const TUniformParams& params) {
    FParams = params;
    ListSrc->clear();
    for (size_t i = 0; i < params.Sources.size(); ++i) {
        const TUniformSource& source = params.Sources[i];
        auto* item = new QTreeWidgetItem(ListSrc);
        item->setText(0, QFileInfo(QString::fromStdString(source.FileName)).fileName());
        item->setText(1, QString::number(source.BitCount));
        // The row remembers its place in Sources; GetSelectedImage returns this number.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    SetExtracted(false);
    SelectionChanged();
}

TUniformParams TFormUniform::GetParams() const {
    TUniformParams out = FParams;
    out.Selected.clear();
    for (int32_t n = 0; n < GetSelectedCount(); ++n)
        out.Selected.push_back(GetSelectedImage(n));
    GetPalette(out.Palette);
    out.ColorCount = PaletBox->GetColorCount();
    return out;
}

int32_t TFormUniform::GetSelectedCount() const {
    return static_cast<int32_t>(ListSrc->selectedItems().size());
}

// Walks the rows from top to bottom, because selectedItems promises no list order. With rows 0, 2
// and 3 selected, n = 1 passes row 0, skips row 1 and returns the source of row 2.
int32_t TFormUniform::GetSelectedImage(int32_t n) const {
    int32_t seen = 0;
    for (int32_t i = 0; i < ListSrc->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListSrc->topLevelItem(i);
        if (!item->isSelected()) continue;
        if (seen++ == n) return item->data(0, Qt::UserRole).toInt();
    }
    return -1;
}

void TFormUniform::GetPalette(TColorTable& table) const {
    PaletBox->GetColors(table);
}

// The smallest bit count among the selected images, held within 1..8. Images of 8 and 4 bits give
// 4, hence 1 << 4 = 16 colours; with nothing selected the result is 8.
int32_t TFormUniform::MaxDepth() const {
    int32_t depth = 8;
    for (int32_t n = 0; n < GetSelectedCount(); ++n)
        depth = std::min(depth, FParams.Sources[size_t(GetSelectedImage(n))].BitCount);
    return std::max(depth, 1);
}

void TFormUniform::SelectionChanged() {
    const int32_t selected = GetSelectedCount();
    if (selected > 1)
        LabelInfo->setText(DialogText("UniformColor", "MaxNumber", "Up to %d colors")
                               .replace(QStringLiteral("%d"), QString::number(1 << MaxDepth())));
    else
        LabelInfo->clear();
    // Once extracted, the button means reselect and has to stay usable whatever is selected, so
    // only the selecting state ties it to the selection.
    if (FState == 0) BtnExtract->setEnabled(selected > 0);
}

void TFormUniform::SetExtracted(bool extracted) {
    FState = extracted ? 1 : 0;
    BtnExtract->setText(extracted ? DialogText("UniformColor", "BtnReselect", "&Reselect")
                                  : DialogText("UniformColor", "BtnExtract", "&Extract"));
    // GetParams reads the selection when the dialog is applied; the locked list keeps it equal to
    // the images the palette was made from.
    ListSrc->setEnabled(!extracted);
    BtnApply->setEnabled(extracted);
    BtnExtract->setEnabled(extracted || GetSelectedCount() > 0);
}

void TFormUniform::ExtractClick() {
    if (FState == 1) {
        SetExtracted(false);
        return;
    }
    if (GetSelectedCount() == 0 || !FParams.CollectColors) return;
    const size_t limit = size_t(1) << MaxDepth();
    std::vector<TRGBQuad> colors;
    bool within = true;
    // Stops at the first image that is refused or takes the total past the limit. The size is
    // checked here too, as a collector may return true with too many colours.
    for (int32_t n = 0; within && n < GetSelectedCount(); ++n)
        within = FParams.CollectColors(GetSelectedImage(n), colors, limit) && colors.size() <= limit;
    if (!within) {
        const QString text =
            DialogText("UniformColor", "TotalIsOver", "The images use more than %d colors together.")
                .replace(QStringLiteral("%d"), QString::number(limit));
        ShowMessageBox(text.toStdString(), MainCaption, miInformation);
        // The state stays at selecting, so the user can drop an image and try again.
        return;
    }
    SortUniformColors(colors);
    // The limit is at most 256, so the colours fit the 256 entries handed to the box, and the
    // entries after them stay zero.
    TColorTable table{};
    std::copy(colors.begin(), colors.end(), table.begin());
    // The count is the limit, not the number of colours found: 10 colours from 4-bit images still
    // give 16 cells, the last six zero.
    PaletBox->SetColorCount(static_cast<int32_t>(limit));
    PaletBox->SetColors(0, 256, table.data());
    SetExtracted(true);
}

bool TFormUniform::DropOnPalette(int32_t x, int32_t y) {
    const int32_t at = PaletBox->IndexAt(x, y);
    if (at < 0) return false;
    // IndexAt counts from the first visible cell, so the rows scrolled away are added. With 16
    // columns and 2 rows scrolled off, visible cell 5 is entry 37.
    const int32_t target = at + PaletBox->GetVisibleRowIndex() * PaletBox->GetColCount();
    const int32_t from = PaletBox->GetItemIndex();
    // Only cells that hold a colour take part.
    if (target >= PaletBox->GetColorCount() || from < 0 || from >= PaletBox->GetColorCount() ||
        target == from)
        return false;
    const int32_t a = PaletBox->GetColor(from), b = PaletBox->GetColor(target);
    PaletBox->SetColor(from, b);
    PaletBox->SetColor(target, a);
    // The current cell follows the dragged colour to its new place.
    PaletBox->SetItemIndex(target);
    return true;
}

bool TFormUniform::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PaletBox) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            FDragged = 1;
        } else if (event->type() == QEvent::MouseButtonRelease && FDragged > 0) {
            // The mark is cleared first, so a release without a left press before it swaps
            // nothing. A plain click does reach DropOnPalette, but there target equals from and it
            // returns false.
            FDragged = -1;
            const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
            DropOnPalette(p.x(), p.y());
        }
    }
    // The event goes on to the base class even after a swap, so the box still gets its own press
    // and release.
    return TFormLang::eventFilter(watched, event);
}

bool ExecuteFormUniform(QWidget* parent, TUniformParams& params) {
    return ExecuteForm<TFormUniform>(parent, params);
}

} // namespace vell
