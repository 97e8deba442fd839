/*
 * Lets the user choose the angle, placement and smoothing of a rotation and shows the outcome in a
 * small preview. SetSource scales the image once into FPreview; RotatePreview turns that copy into
 * FRotated, and Redraw places FRotated on a white view for the paint box. A new angle or smoothing
 * therefore repeats the last two steps, while a new position or centring needs only Redraw.
 * Offsets are kept in source pixels and converted with FFactor for display and dragging. FSetting
 * keeps each bar and its number field from answering each other's signals.
 */
#include "editor/dialogs/FormRotate.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBSurface.h"
#include "raster/ui/DXPaintBox.h"
#include "services/Geometry.h"

namespace vell {

namespace {

QScrollBar* MakeBar(QWidget* parent, const char* name) {
    auto* bar = new QScrollBar(Qt::Horizontal, parent);
    bar->setObjectName(name);
    bar->setMinimumWidth(160);
    return bar;
}

} // namespace

TFormRotate::TFormRotate(QWidget* parent)
    : TFormLang(parent), FRotated(std::make_unique<TDIBSurface>()),
      FPreview(std::make_unique<TDIBSurface>()) {
    setObjectName("FormRotate");
    setWindowTitle(DialogPlain("ActionName", "AllFramesRotate", "Rotate"));
    auto* layout = new QHBoxLayout(this);
    auto* controls = new QVBoxLayout;

    auto* angleRow = new QHBoxLayout;
    auto* angleLabel = new QLabel(DialogColon("Rotate", "Angle", "Angle"), this);
    ScrollAngle = MakeBar(this, "ScrollAngle");
    // The bar counts tenths of a degree, 0 to 359.9, while the number field holds hundredths.
    // AngleChanged converts between the two.
    ScrollAngle->setRange(0, 3599);
    ScrollAngle->setPageStep(10);
    SpinAngle = new QDoubleSpinBox(this);
    SpinAngle->setObjectName("SpinAngle");
    SpinAngle->setRange(0, 359.99);
    SpinAngle->setDecimals(2);
    SpinAngle->setSingleStep(0.01);
    // Stepping up from 359.99 continues at 0, and stepping down from 0 at 359.99.
    SpinAngle->setWrapping(true);
    angleLabel->setBuddy(SpinAngle);
    angleRow->addWidget(angleLabel);
    angleRow->addWidget(ScrollAngle);
    angleRow->addWidget(SpinAngle);
    // The tags are in the bar's tenths of a degree: 900 is named and captioned 90. A click moves
    // the bar, and its signal carries the angle to the number field and the preview.
    for (int tag : {900, 2700, 1800}) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("btnAngle%1").arg(tag / 10));
        button->setText(QString::number(tag / 10));
        connect(button, &QToolButton::clicked, this, [this, tag] { ScrollAngle->setValue(tag); });
        angleRow->addWidget(button);
    }
    controls->addLayout(angleRow);

    auto* position = new QGroupBox(DialogPlain("Rotate", "Position", "Position"), this);
    auto* grid = new QGridLayout(position);
    CheckCenter = MakeCheck(position, "CheckCenter", DialogText("Rotate", "Center", "Center"));
    CheckCenter->setChecked(true);
    grid->addWidget(CheckCenter, 0, 0, 1, 3);
    // Builds one row: label, bar and number field. The label and field go out through the
    // references, the bar as the return value. The number field has an empty range until SetSource
    // learns the image size.
    auto axis = [this, position, grid](const char* bar, const char* spin, const char* text, int row,
                                       QLabel*& label, QSpinBox*& box) {
        label = new QLabel(QString::fromLatin1(text), position);
        QScrollBar* scroll = MakeBar(position, bar);
        box = MakeSpin(position, spin, 0, 0);
        grid->addWidget(label, row, 0);
        grid->addWidget(scroll, row, 1);
        grid->addWidget(box, row, 2);
        connect(scroll, &QScrollBar::valueChanged, this, [this] { PositionChanged(true); });
        connect(box, &QSpinBox::valueChanged, this, [this] { PositionChanged(false); });
        return scroll;
    };
    ScrollX = axis("ScrollX", "SpinX", "X:", 1, LabelX, SpinX);
    ScrollY = axis("ScrollY", "SpinY", "Y:", 2, LabelY, SpinY);
    controls->addWidget(position);

    CheckAnti = MakeCheck(this, "CheckAnti", DialogAccel("Common", "Antialias", 'N', "Antialias"));
    controls->addWidget(CheckAnti);
    controls->addStretch();
    controls->addWidget(MakeOkCancel(this));
    layout->addLayout(controls);

    QFrame* panel = MakeWhitePanel(this, false);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    PaintBox = new TDXPaintBox(panel);
    PaintBox->setObjectName("PaintBox");
    PaintBox->setFixedSize(BoxSize, BoxSize);
    PaintBox->SetCenter(true);
    // Mouse events of the paint box go through eventFilter, which turns a drag into a change of
    // position.
    PaintBox->installEventFilter(this);
    panelLayout->addWidget(PaintBox);
    layout->addWidget(panel);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(ScrollAngle, &QScrollBar::valueChanged, this, [this] { AngleChanged(true); });
    connect(SpinAngle, &QDoubleSpinBox::valueChanged, this, [this] { AngleChanged(false); });
    connect(CheckAnti, &QCheckBox::toggled, this, [this] { RotatePreview(); });
    connect(CheckCenter, &QCheckBox::toggled, this, [this] { CenterChanged(); });
    // CheckCenter was checked before its signal was connected, so the position controls are
    // disabled by this call.
    CenterChanged();
}

TFormRotate::~TFormRotate() = default;

void TFormRotate::SetParams(const TRotateParams& params) {
    // Set before anything that redraws, since Redraw picks the size of the view by it.
    FAllFrames = params.AllFrames;
    {
        // Without the blocker a changed box would rotate the preview before the new source is
        // loaded. SetSource renders with the new state anyway.
        const QSignalBlocker block(CheckAnti);
        CheckAnti->setChecked(params.Antialias);
    }
    // Without a placement (a floating selection, every frame) Center stays checked, so the position
    // controls stay off and the preview is centred.
    CheckCenter->setChecked(!params.CenterEnabled || params.Center);
    CheckCenter->setEnabled(params.CenterEnabled);
    if (params.Source != nullptr) SetSource(*params.Source);
    // Emits no signal if the angle is already shown; the rendering done by SetSource is then still
    // right.
    SetAngle(params.Angle);
    // Placement only once the ranges are known.
    ScrollX->setValue(params.OffsetX);
    ScrollY->setValue(params.OffsetY);
}

// Source is left null in the result; ExecuteFormRotate puts the caller's pointer back.
TRotateParams TFormRotate::GetParams() const {
    TRotateParams params;
    params.Angle = GetAngle();
    params.Antialias = GetAntialias();
    params.Center = CheckCenter->isChecked();
    params.CenterEnabled = CheckCenter->isEnabled();
    params.AllFrames = FAllFrames;
    GetOffset(params.OffsetX, params.OffsetY);
    return params;
}

// Fits the source into the preview box and sets the ranges of the position controls. The scaled
// copy is made once here, so turning the angle works on at most 200 x 200 pixels and not on the
// full image.
void TFormRotate::SetSource(TDIBSurface& source) {
    FSourceWidth = std::max(source.Width, 1);
    FSourceHeight = std::max(source.Height, 1);
    // At least 1: dragging divides by it.
    FFactor = std::max<int64_t>(
        std::min(int64_t(BoxSize) * 65536 / FSourceWidth, int64_t(BoxSize) * 65536 / FSourceHeight), 1);
    // The shift drops the fraction of the 16.16 product. An 800 x 400 source has factor 16384 (a
    // quarter) and becomes 200 x 100; a 100 x 50 one is enlarged by 131072 to the same size. For
    // 4000 x 10 the factor is 3276 and the height would come out as 0, hence the minimum of 1.
    const int32_t w = std::max<int32_t>(int32_t(FFactor * FSourceWidth >> 16), 1);
    const int32_t h = std::max<int32_t>(int32_t(FFactor * FSourceHeight >> 16), 1);
    // The preview is 24 bits over white whatever the source's depth and alpha: it is only looked at.
    TDIB flat;
    RenderOverWhite(source, flat);
    FPreview->SetSize(w, h, 24);
    FPreview->FillRect(FPreview->GetBounds(), 0xFFFFFF);
    if (flat.Width > 0 && flat.Height > 0)
        FPreview->StretchDrawTrans(FPreview->GetBounds(), flat, Rect(0, 0, flat.Width, flat.Height), nullptr,
                                   0, 0, -1);
    {
        // A new range can push a value back inside and emit its signal, which would redraw with
        // the rotated image of the previous source. Bar and field get equal ranges so that each
        // can hold the other's value.
        const QSignalBlocker bx(ScrollX), by(ScrollY), sx(SpinX), sy(SpinY);
        ScrollX->setRange(-FSourceWidth, FSourceWidth);
        ScrollY->setRange(-FSourceHeight, FSourceHeight);
        SpinX->setRange(-FSourceWidth, FSourceWidth);
        SpinY->setRange(-FSourceHeight, FSourceHeight);
    }
    RotatePreview();
}

void TFormRotate::SetAngle(double degrees) {
    // fmod keeps the sign of its argument, so negative angles need the extra turn: -90 becomes
    // 270, and 725 becomes 5.
    double a = std::fmod(degrees, 360.0);
    if (a < 0) a += 360.0;
    SpinAngle->setValue(a);
}

double TFormRotate::GetAngle() const {
    return SpinAngle->value();
}

void TFormRotate::SetAntialias(bool value) {
    CheckAnti->setChecked(value);
}

bool TFormRotate::GetAntialias() const {
    return CheckAnti->isChecked();
}

void TFormRotate::GetOffset(int32_t& x, int32_t& y) const {
    // The controls already hold source pixels, so their values are returned unscaled.
    if (!CheckCenter->isChecked()) {
        x = ScrollX->value();
        y = ScrollY->value();
        return;
    }
    // Centred: half the difference between the source's size and that of the rotated bounds. If an
    // 800 x 400 source gets bounds of 400 x 800, the offset is 200, -200; a negative value means
    // that the rotated box sticks out beyond the source's edge.
    TRect box = Rect(0, 0, FSourceWidth, FSourceHeight);
    RotateRectBounds(box, GetAngle());
    x = (FSourceWidth + box.Left - box.Right) / 2;
    y = (FSourceHeight - (box.Bottom - box.Top)) / 2;
}

void TFormRotate::AngleChanged(bool fromScroll) {
    // Setting the partner control emits its signal and comes back here. Without the flag, 12.34
    // typed in the field would set the bar to 123, which would write 12.3 back and lose the last
    // digit.
    if (FSetting) return;
    FSetting = true;
    // In the direction from field to bar, the remainder handles the top end: 359.97 rounds to 3600
    // tenths, past the bar's maximum of 3599, and becomes 0.
    if (fromScroll)
        SpinAngle->setValue(ScrollAngle->value() * 0.1);
    else
        ScrollAngle->setValue(int(std::nearbyint(SpinAngle->value() * 10)) % 3600);
    FSetting = false;
    RotatePreview();
}

// Copies both axes whichever one moved; the unchanged one emits nothing. The flag holds back the
// partner's signal, so one change leads to one Redraw.
void TFormRotate::PositionChanged(bool fromScroll) {
    if (FSetting) return;
    FSetting = true;
    if (fromScroll) {
        SpinX->setValue(ScrollX->value());
        SpinY->setValue(ScrollY->value());
    } else {
        ScrollX->setValue(SpinX->value());
        ScrollY->setValue(SpinY->value());
    }
    FSetting = false;
    Redraw();
}

void TFormRotate::CenterChanged() {
    // The controls keep their values while disabled, so clearing the box brings the earlier
    // placement back.
    const bool free = !CheckCenter->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ScrollX, ScrollY, SpinX, SpinY, LabelX, LabelY})
        w->setEnabled(free);
    Redraw();
}

void TFormRotate::RotatePreview() {
    if (FPreview->GetEmpty()) return;
    TRect box = FPreview->GetBounds();
    RotateRectBounds(box, GetAngle());
    // Moves the bounds to the origin: only their size matters here, as FRotated is exactly as
    // large as the box and Redraw decides where it goes.
    box = Rect(0, 0, box.Width(), box.Height());
    FRotated->SetSize(std::max(box.Width(), 1), std::max(box.Height(), 1), 24);
    // The corners that the turned image does not cover stay white, like the view around it.
    FRotated->FillRect(FRotated->GetBounds(), 0xFFFFFF);
    FRotated->DrawRotated(box, FPreview->Width, FPreview->Height, *FPreview, nullptr, -1, GetAngle(), 255,
                          GetAntialias());
    Redraw();
}

void TFormRotate::Redraw() {
    if (FRotated->GetEmpty() || FPreview->GetEmpty()) return;
    TDIBSurface view;
    view.SetSwappable(false);
    int32_t dx = 0, dy = 0;
    // For all frames the view grows to the whole rotated box and nothing is cut off. Otherwise it
    // has the size of the scaled source, and parts of the rotated image beyond it are not shown.
    if (FAllFrames) {
        view.SetSize(FRotated->Width, FRotated->Height, 24);
    } else {
        view.SetSize(FPreview->Width, FPreview->Height, 24);
        if (CheckCenter->isChecked()) {
            // The same centring as in GetOffset, but in preview pixels.
            dx = (FPreview->Width - FRotated->Width) / 2;
            dy = (FPreview->Height - FRotated->Height) / 2;
        } else {
            // Converts source pixels to preview pixels: at factor 16384, an offset of 100 moves
            // the image by 25. The product is formed in 64 bits because it can exceed 32.
            dx = int32_t(int64_t(ScrollX->value()) * FFactor / 65536);
            dy = int32_t(int64_t(ScrollY->value()) * FFactor / 65536);
        }
    }
    view.FillRect(view.GetBounds(), 0xFFFFFF);
    view.DrawWhole(dx, dy, *FRotated);
    PaintBox->SetDIB(view);
}

bool TFormRotate::eventFilter(QObject* watched, QEvent* event) {
    if (watched != PaintBox) return TFormLang::eventFilter(watched, event);
    // Events that are not mouse events, such as painting, go on to the base class. Press, move and
    // release are consumed, even when no drag is under way.
    auto* mouse = dynamic_cast<QMouseEvent*>(event);
    if (mouse == nullptr) return TFormLang::eventFilter(watched, event);
    const QPoint at = mouse->position().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Dragging is possible only with free placement, since centring dictates the position.
        if (mouse->button() == Qt::LeftButton && !CheckCenter->isChecked()) {
            FDragging = true;
            FLastX = at.x();
            FLastY = at.y();
        }
        return true;
    case QEvent::MouseMove:
        if (FDragging) {
            // The inverse of the conversion in Redraw: 25 preview pixels at factor 16384 are 100
            // source pixels. The bar limits the sum to its range, and its signal updates the
            // number field and redraws. Each step is measured from the previous mouse position, so
            // that position is stored afterwards.
            ScrollX->setValue(ScrollX->value() + int32_t((int64_t(at.x() - FLastX) << 16) / FFactor));
            ScrollY->setValue(ScrollY->value() + int32_t((int64_t(at.y() - FLastY) << 16) / FFactor));
            FLastX = at.x();
            FLastY = at.y();
        }
        return true;
    case QEvent::MouseButtonRelease:
        FDragging = false;
        return true;
    default:
        return TFormLang::eventFilter(watched, event);
    }
}

bool ExecuteFormRotate(QWidget* parent, TRotateParams& params) {
    TFormRotate form(parent);
    form.SetParams(params);
    if (form.exec() != QDialog::Accepted) return false;
    // GetParams returns a null Source, so the pointer is saved before params is overwritten. After
    // Cancel params stays as it was.
    TDIBSurface* source = params.Source;
    params = form.GetParams();
    params.Source = source;
    return true;
}

} // namespace vell
