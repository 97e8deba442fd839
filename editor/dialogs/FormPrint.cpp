/*
 * Lets the user choose frames, layout, copies, size and position for printing, with a small
 * preview of the sheet. Sizes and positions travel as device pixels, while the spin boxes show
 * them in inches or millimetres. A change to frames, layout or a check box first renews the size
 * limits, then the size, then the room left for the position, and last the preview; this order
 * matters because the setters stop at the current limits. FReady holds the handlers back until
 * SetParams has filled the controls, and FChanging keeps linked width and height from answering
 * each other. The destructor saves the choices that the next dialog's SetParams restores.
 */
#include "editor/dialogs/FormPrint.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "document/FastLayerList.h"
#include "document/Frame.h"
#include "document/FrameList.h"
#include "editor/dialogs/DialogSupport.h"
#include "platform/MathUtil.h"

namespace vell {

namespace {

// The choices that last from one print window to the next while the program runs. Sizes and places
// are device pixels; a size below 1 means the frame's own.
struct TRemembered {
    TPrintUnit Unit = TPrintUnit::Inch;
    bool KeepAspect = true;
    bool FullPage = false;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Center = true;
    int32_t Left = 0;
    int32_t Top = 0;
};
// Written by Remember and read by SetParams. It is shared by the whole program, so two dialogs
// open at once would overwrite each other's choices.
TRemembered Remembered;

// The preview's longest side in pixels: enough for the picture of the sheet.
constexpr int32_t PrintPreviewSide = 512;

// Matches the two decimals of the spin boxes: 1.23456 becomes 123 hundredths, then 1.23.
double Round2(double value) {
    return Round(value * 100) / 100.0;
}

QDoubleSpinBox* MakeDoubleSpin(QWidget* parent, const char* name, double minimum) {
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(name);
    spin->setDecimals(2);
    // The range starts as a single value. Until UpdateMaxima, UpdateLeft and UpdateTop raise the
    // maximum, a value set here is clamped to the minimum.
    spin->setRange(minimum, minimum);
    return spin;
}

} // namespace

TPrintPreviewBox::TPrintPreviewBox(QWidget* parent) : QWidget(parent) {
    setObjectName("PaintBox");
    setFixedSize(220, 220);
}

void TPrintPreviewBox::SetPage(const TPrintMetrics& metrics, const QImage& page, const QRect& place) {
    FMetrics = metrics;
    FPage = page;
    FPlace = place;
    update();
}

// Draws the sheet, grey lines at the edges of the printable area, and the page image at its place.
// Paper of 2550 x 3300 pixels in the 220 x 220 box gives a scale of 220 / 3300, so the sheet is
// 170 x 220 and starts 25 pixels from the left. The early return also keeps the scale from
// dividing by zero.
void TPrintPreviewBox::paintEvent(QPaintEvent*) {
    if (FMetrics.PaperWidth <= 0 || FMetrics.PaperHeight <= 0) return;
    // The sheet in the paper's proportions, centred in the box.
    const double s = std::min(double(width()) / FMetrics.PaperWidth, double(height()) / FMetrics.PaperHeight);
    const int32_t w = Round(s * FMetrics.PaperWidth), h = Round(s * FMetrics.PaperHeight);
    QPainter painter(this);
    painter.translate((width() - w) / 2, (height() - h) / 2);
    painter.fillRect(0, 0, w, h, Qt::white);
    painter.setPen(QColor(0xC0, 0xC0, 0xC0));
    for (int32_t x : {FMetrics.OffsetX, FMetrics.OffsetX + FMetrics.PageWidth})
        painter.drawLine(Round(x * s), 0, Round(x * s), h - 1);
    for (int32_t y : {FMetrics.OffsetY, FMetrics.OffsetY + FMetrics.PageHeight})
        painter.drawLine(0, Round(y * s), w - 1, Round(y * s));
    if (FPage.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // FPlace is measured from the corner of the printable area, so the offset is added before
    // scaling to sheet coordinates.
    const QRect target(std::max(0, Round((FMetrics.OffsetX + FPlace.left()) * s)),
                       std::max(0, Round((FMetrics.OffsetY + FPlace.top()) * s)), Round(FPlace.width() * s),
                       Round(FPlace.height() * s));
    painter.drawImage(target, FPage);
}

TFormPrint::TFormPrint(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormPrint");
    setWindowTitle(DialogPlain("ActionName", "FilePrint", "Print"));
    auto* layout = new QHBoxLayout(this);
    PaintBox = new TPrintPreviewBox(this);
    layout->addWidget(PaintBox, 0, Qt::AlignTop);
    auto* right = new QVBoxLayout;
    layout->addLayout(right);

    auto* unitBox = new QGroupBox(DialogPlain("Print", "Measure", "Unit"), this);
    auto* unitRow = new QHBoxLayout(unitBox);
    Radio = new QButtonGroup(this);
    auto* inch = new QRadioButton(DialogText("Print", "Inch", "inch"), unitBox);
    inch->setObjectName("RadioInch");
    auto* mm = new QRadioButton(DialogText("Print", "Millimetre", "mm"), unitBox);
    mm->setObjectName("RadioMm");
    // RadioClick and SetParams rely on these ids: 0 is inch, 1 is millimetre.
    Radio->addButton(inch, 0);
    Radio->addButton(mm, 1);
    unitRow->addWidget(inch);
    unitRow->addWidget(mm);
    right->addWidget(unitBox);

    auto* grid = new QGridLayout;
    SpinWidth = MakeDoubleSpin(this, "spinWidth", 0.01);
    SpinHeight = MakeDoubleSpin(this, "SpinHeight", 0.01);
    SpinLeft = MakeDoubleSpin(this, "SpinLeft", 0);
    SpinTop = MakeDoubleSpin(this, "SpinTop", 0);
    grid->addWidget(new QLabel(DialogColon("Common", "Width", "Width"), this), 0, 0);
    grid->addWidget(SpinWidth, 0, 1);
    grid->addWidget(new QLabel(DialogColon("Common", "Height", "Height"), this), 0, 2);
    grid->addWidget(SpinHeight, 0, 3);
    grid->addWidget(new QLabel(DialogColon("Common", "Left", "Left"), this), 1, 0);
    grid->addWidget(SpinLeft, 1, 1);
    grid->addWidget(new QLabel(DialogColon("Common", "Top", "Top"), this), 1, 2);
    grid->addWidget(SpinTop, 1, 3);
    right->addLayout(grid);

    CheckAspect = new QCheckBox(DialogText("Common", "KeepAspect", "Keep aspect ratio"), this);
    CheckAspect->setObjectName("CheckAspect");
    CheckFull = new QCheckBox(DialogText("Print", "FitPage", "Fit to page"), this);
    CheckFull->setObjectName("CheckFull");
    CheckCenter = new QCheckBox(DialogText("Print", "PutCenter", "Center"), this);
    CheckCenter->setObjectName("CheckCenter");
    for (QCheckBox* check : {CheckAspect, CheckFull, CheckCenter})
        right->addWidget(check);

    auto* rangeRow = new QHBoxLayout;
    // Both frame boxes hold 1 until SetParams knows how many frames there are.
    UpDownSt = MakeSpin(this, "UpDownSt", 1, 1);
    UpDownEd = MakeSpin(this, "UpDownEd", 1, 1);
    rangeRow->addWidget(new QLabel(DialogColon("Common", "Frame", "Frame"), this));
    rangeRow->addWidget(UpDownSt);
    rangeRow->addWidget(new QLabel(DialogText("Print", "To", "to"), this));
    rangeRow->addWidget(UpDownEd);
    right->addLayout(rangeRow);
    auto* layoutRow = new QHBoxLayout;
    UpDownCol = MakeSpin(this, "UpDownCol", 1, 100);
    UpDownRow = MakeSpin(this, "UpDownRow", 1, 100);
    layoutRow->addWidget(new QLabel(DialogColon("Print", "Layout", "Layout"), this));
    layoutRow->addWidget(UpDownCol);
    layoutRow->addWidget(new QLabel(QStringLiteral("x"), this));
    layoutRow->addWidget(UpDownRow);
    right->addLayout(layoutRow);
    auto* copyRow = new QHBoxLayout;
    SpinCopy = MakeSpin(this, "SpinCopy", 1, 999);
    copyRow->addWidget(new QLabel(DialogColon("Print", "Copies", "Copies"), this));
    copyRow->addWidget(SpinCopy);
    LabelPg = new QLabel(this);
    LabelPg->setObjectName("LabelPg");
    copyRow->addWidget(LabelPg);
    right->addLayout(copyRow);
    right->addStretch();
    right->addWidget(MakeOkCancel(this));

    // idClicked, like clicked on the check boxes below, reports the user's clicks alone, so
    // SetParams can set the buttons silently. The spin boxes' valueChanged also fires for values
    // set by code, which is why their handlers test FReady and FChanging.
    connect(Radio, &QButtonGroup::idClicked, this, [this] { RadioClick(); });
    connect(SpinWidth, &QDoubleSpinBox::valueChanged, this, [this] { SpinWidthChange(); });
    connect(SpinHeight, &QDoubleSpinBox::valueChanged, this, [this] { SpinHeightChange(); });
    for (QDoubleSpinBox* spin : {SpinLeft, SpinTop})
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { UpdatePreview(); });
    connect(CheckAspect, &QCheckBox::clicked, this, [this] { CheckAspectClick(); });
    connect(CheckFull, &QCheckBox::clicked, this, [this] { CheckFullClick(); });
    connect(CheckCenter, &QCheckBox::clicked, this, [this] { CheckCenterClick(); });
    for (QSpinBox* spin : {UpDownSt, UpDownEd, UpDownCol, UpDownRow})
        connect(spin, &QSpinBox::valueChanged, this, [this] { EditStChange(); });
}

// Runs however the dialog was closed, so cancelled choices are remembered too. The child widgets
// still exist here, as the base class deletes them after this body.
TFormPrint::~TFormPrint() {
    Remember();
}

// Fills the dialog in stages: frame range, remembered options, limits, size, and position last.
// Each stage depends on the limits set by the one before.
void TFormPrint::SetParams(const TPrintParams& params) {
    FReady = false;
    FMetrics = params.Metrics;
    FDocument = params.Document;
    // At least 1, so the range and the clamp below stay valid with no document or an empty one.
    const int32_t frames = FDocument != nullptr ? std::max(FDocument->Count(), 1) : 1;
    {
        const QSignalBlocker b1(UpDownSt), b2(UpDownEd), b3(UpDownCol), b4(UpDownRow);
        // The ranges come before the values because setValue clamps to them.
        UpDownSt->setRange(1, frames);
        UpDownEd->setRange(1, frames);
        UpDownSt->setValue(std::clamp(params.Range.StartFrame, 1, frames));
        // The range opens through to the last frame, whatever end frame the parameters carry.
        UpDownEd->setValue(frames);
        UpDownCol->setValue(params.Range.Columns);
        UpDownRow->setValue(params.Range.Rows);
    }
    SpinCopy->setValue(1);

    FChanging = true;
    // The unit must be in place before any size is set, because ToUnit and the pixel getters
    // convert by it.
    FUnit = Remembered.Unit;
    Radio->button(FUnit == TPrintUnit::Millimetre ? 1 : 0)->setChecked(true);
    for (QDoubleSpinBox* spin : {SpinWidth, SpinHeight, SpinLeft, SpinTop})
        spin->setSingleStep(FUnit == TPrintUnit::Millimetre ? 1.0 : 0.1);
    CheckAspect->setChecked(Remembered.KeepAspect);
    CheckFull->setChecked(Remembered.FullPage);
    CheckCenter->setChecked(Remembered.Center);
    FChanging = false;
    // EditStChange returns at once while this is false, so it has to be set before the call.
    FReady = true;

    // Sets the page count and the size limits; with full page on, also the size itself, which is
    // why the block below skips that case.
    EditStChange();
    // Without a remembered size one pixel of the page's image is one device pixel.
    const QSize image = ImageSize();
    if (!Remembered.FullPage) {
        SetPrintWidth(Remembered.Width < 1 ? image.width() : Remembered.Width);
        // The handlers are live here. With the aspect ratio kept, setting the height can adjust
        // the width set just before.
        SetPrintHeight(Remembered.Height < 1 ? image.height() : Remembered.Height);
    }
    // The position limits depend on the size, so they are renewed before the remembered position
    // is set; otherwise it could be cut to an outdated maximum.
    UpdateLeft();
    UpdateTop();
    SetPrintLeft(Remembered.Left);
    SetPrintTop(Remembered.Top);
    // With centring on, this replaces the remembered position; it also enables or greys the
    // position boxes.
    CheckCenterClick();
}

TPrintParams TFormPrint::GetParams() const {
    TPrintParams params;
    params.Metrics = FMetrics;
    params.Document = FDocument;
    params.Range = {UpDownSt->value(), UpDownEd->value(), UpDownCol->value(), UpDownRow->value()};
    params.Place = QRect(GetPrintLeft(), GetPrintTop(), GetPrintWidth(), GetPrintHeight());
    params.Copies = SpinCopy->value();
    return params;
}

TPrintUnit TFormPrint::Unit() const {
    return FUnit;
}

// Rounding makes the way back to pixels inexact: at 300 DPI, 100 pixels are 0.3333 inches, shown
// as 0.33, which stands for 99 pixels.
double TFormPrint::ToUnit(int32_t pixels, bool horizontal) const {
    return Round2(PixelsToUnit(pixels, FUnit, horizontal ? FMetrics.DpiX : FMetrics.DpiY));
}

// The value comes from what the box shows in the current unit, so FUnit and the boxes must agree
// when the pixel getters are called.
int32_t TFormPrint::GetPrintWidth() const {
    return UnitToPixels(SpinWidth->value(), FUnit, FMetrics.DpiX);
}
int32_t TFormPrint::GetPrintHeight() const {
    return UnitToPixels(SpinHeight->value(), FUnit, FMetrics.DpiY);
}
int32_t TFormPrint::GetPrintLeft() const {
    return UnitToPixels(SpinLeft->value(), FUnit, FMetrics.DpiX);
}
int32_t TFormPrint::GetPrintTop() const {
    return UnitToPixels(SpinTop->value(), FUnit, FMetrics.DpiY);
}
// A size or position too large for its box stops at the maximum, so the limits must be renewed
// before these setters are called.
void TFormPrint::SetPrintWidth(int32_t pixels) {
    SpinWidth->setValue(std::min(ToUnit(pixels, true), SpinWidth->maximum()));
}
void TFormPrint::SetPrintHeight(int32_t pixels) {
    SpinHeight->setValue(std::min(ToUnit(pixels, false), SpinHeight->maximum()));
}
void TFormPrint::SetPrintLeft(int32_t pixels) {
    SpinLeft->setValue(std::min(ToUnit(pixels, true), SpinLeft->maximum()));
}
void TFormPrint::SetPrintTop(int32_t pixels) {
    SpinTop->setValue(std::min(ToUnit(pixels, false), SpinTop->maximum()));
}

// Without a document the result is an empty size; callers that divide by it test isEmpty first.
QSize TFormPrint::ImageSize() const {
    if (FDocument == nullptr) return {};
    return PrintPageSize(*FDocument,
                         {UpDownSt->value(), UpDownEd->value(), UpDownCol->value(), UpDownRow->value()});
}

QSize TFormPrint::Area() const {
    return {FMetrics.PageWidth, FMetrics.PageHeight};
}

// Lowering a maximum can clamp the value and so fire valueChanged, which runs the size handlers
// unless FChanging is set. The floor of 0.01 keeps the maximum from falling below the boxes'
// minimum, which Qt would otherwise lower with it.
void TFormPrint::UpdateMaxima() {
    const QSize maxima = PrintSizeMaxima(ImageSize(), Area(), CheckAspect->isChecked());
    SpinWidth->setMaximum(std::max(ToUnit(maxima.width(), true), 0.01));
    SpinHeight->setMaximum(std::max(ToUnit(maxima.height(), false), 0.01));
}

void TFormPrint::UpdateLeft() {
    SpinLeft->setMaximum(ToUnit(std::max(0, FMetrics.PageWidth - GetPrintWidth()), true));
    if (CheckCenter->isChecked()) SpinLeft->setValue(SpinLeft->maximum() / 2);
}

void TFormPrint::UpdateTop() {
    SpinTop->setMaximum(ToUnit(std::max(0, FMetrics.PageHeight - GetPrintHeight()), false));
    if (CheckCenter->isChecked()) SpinTop->setValue(SpinTop->maximum() / 2);
}

// With the aspect ratio kept, the height follows: for an image of 600 x 400, a width of 1500
// pixels gives a height of 1000. FChanging stops that new height from calculating the width back,
// and UpdateTop is needed because the height has moved.
void TFormPrint::SpinWidthChange() {
    if (FChanging || !FReady) return;
    FChanging = true;
    UpdateLeft();
    const QSize image = ImageSize();
    if (CheckAspect->isChecked() && !image.isEmpty()) {
        SetPrintHeight(Round(double(GetPrintWidth()) / image.width() * image.height()));
        UpdateTop();
    }
    FChanging = false;
    UpdatePreview();
}

// Mirrors SpinWidthChange, with the height leading and the width following.
void TFormPrint::SpinHeightChange() {
    if (FChanging || !FReady) return;
    FChanging = true;
    UpdateTop();
    const QSize image = ImageSize();
    if (CheckAspect->isChecked() && !image.isEmpty()) {
        SetPrintWidth(Round(double(GetPrintHeight()) / image.height() * image.width()));
        UpdateLeft();
    }
    FChanging = false;
    UpdatePreview();
}

// The position can be typed just when neither centring nor full page decides it. The maxima are
// used as they stand, so callers that change the size run UpdateLeft and UpdateTop first.
void TFormPrint::CheckCenterClick() {
    const bool free = !CheckCenter->isChecked() && !CheckFull->isChecked();
    SpinLeft->setEnabled(free);
    SpinTop->setEnabled(free);
    if (CheckCenter->isChecked()) {
        SpinLeft->setValue(SpinLeft->maximum() / 2);
        SpinTop->setValue(SpinTop->maximum() / 2);
    }
    UpdatePreview();
}

void TFormPrint::CheckFullClick() {
    const bool full = CheckFull->isChecked();
    SpinWidth->setEnabled(!full);
    SpinHeight->setEnabled(!full);
    // The limits for the present image come first, as the full-page size below is cut to them.
    UpdateMaxima();
    FChanging = true;
    if (full) {
        const QSize size = PrintFullPageSize(ImageSize(), Area(), CheckAspect->isChecked());
        SetPrintWidth(size.width());
        SetPrintHeight(size.height());
    }
    UpdateLeft();
    UpdateTop();
    FChanging = false;
    // Ends here in both cases, to set the position boxes' state and redraw the preview.
    CheckCenterClick();
}

// Brings the size into proportion after the option or the image changes. With the option off and
// no full page, the size stays, apart from what the new limits cut.
void TFormPrint::CheckAspectClick() {
    UpdateMaxima();
    const QSize image = ImageSize(), area = Area();
    FChanging = true;
    if (CheckFull->isChecked()) {
        SpinWidth->setValue(SpinWidth->maximum());
        SpinHeight->setValue(SpinHeight->maximum());
    } else if (CheckAspect->isChecked() && !image.isEmpty()) {
        // The larger of the two scales wins, then is cut so both sides fit the page. An image of
        // 600 x 400 printed at 1200 x 1000 has scales 2.0 and 2.5, so it becomes 1500 x 1000; on a
        // page 1350 wide and 1800 high the scale drops to 2.25, giving 1350 x 900.
        double u =
            std::max(double(GetPrintWidth()) / image.width(), double(GetPrintHeight()) / image.height());
        u = std::min({u, double(area.width()) / image.width(), double(area.height()) / image.height()});
        SetPrintWidth(Round(u * image.width()));
        SetPrintHeight(Round(u * image.height()));
    }
    UpdateLeft();
    UpdateTop();
    FChanging = false;
    CheckCenterClick();
}

// Switches the unit while keeping the size and position in pixels. They are read before FUnit
// changes, because the getters would otherwise take the old numbers for the new unit.
void TFormPrint::RadioClick() {
    const int32_t width = GetPrintWidth(), height = GetPrintHeight();
    const int32_t left = GetPrintLeft(), top = GetPrintTop();
    FUnit = Radio->checkedId() == 1 ? TPrintUnit::Millimetre : TPrintUnit::Inch;
    FChanging = true;
    for (QDoubleSpinBox* spin : {SpinWidth, SpinHeight, SpinLeft, SpinTop})
        spin->setSingleStep(FUnit == TPrintUnit::Millimetre ? 1.0 : 0.1);
    UpdateMaxima();
    SetPrintWidth(width);
    SetPrintHeight(height);
    // The position limits are still numbers of the old unit. A left offset of 2.00 inches is 50.80
    // mm and would be cut by a maximum of 2.00, so the limits are opened to the whole page first;
    // UpdateLeft and UpdateTop then narrow them again.
    SpinLeft->setMaximum(ToUnit(FMetrics.PageWidth, true));
    SpinTop->setMaximum(ToUnit(FMetrics.PageHeight, false));
    SetPrintLeft(left);
    SetPrintTop(top);
    UpdateLeft();
    UpdateTop();
    FChanging = false;
    UpdatePreview();
}

// Another frame range or layout can change the size and proportions of the page image.
// CheckFullClick renews the limits and settles the full-page case; otherwise CheckAspectClick
// brings the present size back into proportion.
void TFormPrint::EditStChange() {
    if (!FReady) return;
    const TPrintRange range{UpDownSt->value(), UpDownEd->value(), UpDownCol->value(), UpDownRow->value()};
    LabelPg->setText(DialogText("Print", "NumberOfPages", "Pages:") + QStringLiteral(" ") +
                     QString::number(range.PageCount()));
    CheckFullClick();
    if (!CheckFull->isChecked()) CheckAspectClick();
}

// Renders the page image again on each call and passes the position in pixels. Without a document
// the box keeps what it had.
void TFormPrint::UpdatePreview() {
    if (!FReady || FDocument == nullptr) return;
    const TPrintRange range{UpDownSt->value(), UpDownEd->value(), UpDownCol->value(), UpDownRow->value()};
    PaintBox->SetPage(FMetrics, PrintPreview(*FDocument, range, 0, PrintPreviewSide),
                      QRect(GetPrintLeft(), GetPrintTop(), GetPrintWidth(), GetPrintHeight()));
}

void TFormPrint::Remember() const {
    // A dialog whose SetParams never ran holds just the starting minimums, which must not replace
    // the stored choices.
    if (!FReady) return;
    Remembered.Unit = FUnit;
    Remembered.KeepAspect = CheckAspect->isChecked();
    Remembered.FullPage = CheckFull->isChecked();
    // Kept in pixels, so the size survives a change of unit but not of resolution: 600 pixels are
    // 2 inches at 300 DPI and 1 inch at 600.
    Remembered.Width = GetPrintWidth();
    Remembered.Height = GetPrintHeight();
    Remembered.Center = CheckCenter->isChecked();
    Remembered.Left = GetPrintLeft();
    Remembered.Top = GetPrintTop();
}

bool ExecuteFormPrint(QWidget* parent, TPrintParams& params) {
    return ExecuteForm<TFormPrint>(parent, params);
}

} // namespace vell
