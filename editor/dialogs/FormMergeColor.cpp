/*
 * Mixes two colours by a percentage and lets the user choose which of the two the mixture is meant
 * for. The three shapes hold the colours as 24-bit values and the edits show them as hex text.
 * Typing, picking a colour or moving the slider all end in Changed, which computes the mixture
 * anew from the first two shapes. The dialog replaces neither colour: Apply only records the
 * target and closes, and GetParams returns the mixture beside the two inputs.
 */
#include "editor/dialogs/FormMergeColor.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "editor/dialogs/ChooseColor.h"
#include "editor/dialogs/DialogSupport.h"
#include "widgets/ColorShape.h"

namespace vell {

namespace {

// Rounds to the nearest whole number, and an exact half to the even one, in integers only. Mixing
// 0 and 255 at 50 gives 12750, so q is 127 with remainder 50, and the odd 127 becomes 128. At 30
// it gives 7650, and the even 76 stays.
int32_t MixChannel(int32_t a, int32_t b, int32_t percent) {
    const int32_t sum = a * (100 - percent) + b * percent;
    int32_t q = sum / 100;
    const int32_t r = sum % 100;
    if (r > 50 || (r == 50 && (q & 1) != 0)) ++q;
    return q;
}

// "$" + text as a number; anything unreadable or outside 0..$FFFFFF is black.
int32_t ReadHexColor(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 16);
    // An empty edit fails to parse and so counts as black too, which the shape shows until a digit
    // is typed.
    return ok && value >= 0 && value <= 0xFFFFFF && !text.trimmed().startsWith('-') ? int32_t(value) : 0;
}

QString HexText(int32_t color) {
    // Padded to six digits, so 255 reads 0000FF; bits above the lowest 24 are cut off first.
    return QStringLiteral("%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

} // namespace

int32_t MixColors(int32_t first, int32_t second, int32_t percent) {
    int32_t result = 0;
    // Each byte is mixed apart, so no carry passes between channels and their order does not
    // matter: $0000FF and $FF0000 at 50 give $800080. The top byte of the result is zero.
    for (int shift = 0; shift < 24; shift += 8)
        result |= MixChannel((first >> shift) & 0xFF, (second >> shift) & 0xFF, percent) << shift;
    return result;
}

TFormMergeColor::TFormMergeColor(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormMergeColor");
    setWindowTitle(DialogPlain("ActionName", "PaletteMergeColor", "Merge Colors"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    const char* shapeNames[3] = {"ShapeFirst", "ShapeSecond", "ShapeMix"};
    const char* editNames[3] = {"EditFirst", "EditSecond", "EditMix"};
    for (int32_t i = 0; i < 3; ++i) {
        FShapes[i] = new TColorShape(this);
        FShapes[i]->setObjectName(shapeNames[i]);
        FShapes[i]->setFixedSize(48, 32);
        FEdits[i] = new QLineEdit(this);
        FEdits[i]->setObjectName(editNames[i]);
        FEdits[i]->setMaxLength(6);
        FEdits[i]->setFixedWidth(72);
        // Puts the mixture between its two sources: indices 0, 1 and 2 go to columns 0, 2 and 1.
        const int32_t column = i == 2 ? 1 : i * 2;
        grid->addWidget(FShapes[i], 0, column, Qt::AlignCenter);
        grid->addWidget(FEdits[i], 1, column, Qt::AlignCenter);
        if (i < 2) {
            FShapes[i]->OnMouseDown = [this, i](TColorShape*, QMouseEvent*) { ShapeClick(i); };
            // textEdited is emitted for typing only, not for setText, so text written by the code
            // does not come back through EditChanged.
            connect(FEdits[i], &QLineEdit::textEdited, this, [this, i] { EditChanged(i); });
        }
    }
    FEdits[2]->setReadOnly(true);
    LabelFirst = new QLabel(this);
    LabelFirst->setObjectName("LabelFirst");
    LabelSecond = new QLabel(this);
    LabelSecond->setObjectName("LabelSecond");
    grid->addWidget(LabelFirst, 2, 0, Qt::AlignCenter);
    grid->addWidget(LabelSecond, 2, 2, Qt::AlignCenter);
    layout->addLayout(grid);
    Slider = new QSlider(Qt::Horizontal, this);
    Slider->setObjectName("Slider");
    Slider->setRange(0, 100);
    Slider->setPageStep(10);
    Slider->setTickInterval(10);
    Slider->setTickPosition(QSlider::TicksBelow);
    Slider->setValue(50);
    connect(Slider, &QSlider::valueChanged, this, &TFormMergeColor::Changed);
    layout->addWidget(Slider);

    auto* buttons = new QHBoxLayout;
    auto* first = new QPushButton(
        DialogText("MergeColor", "ApplyValueToFirstColor", "Apply to the &first color"), this);
    first->setObjectName("BtnApplyFirst");
    connect(first, &QPushButton::clicked, this, [this] { Apply(0); });
    auto* second = new QPushButton(
        DialogText("MergeColor", "ApplyValueToSecondColor", "Apply to the &second color"), this);
    second->setObjectName("BtnApplySecond");
    connect(second, &QPushButton::clicked, this, [this] { Apply(1); });
    auto* cancel = new QPushButton(DialogText("Common", "Cancel", "Cancel"), this);
    cancel->setObjectName("BtnCancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(first);
    buttons->addWidget(second);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Comes last because it ends in Changed, which needs the slider, both labels and all three
    // shapes.
    SetParams({});
}

void TFormMergeColor::SetParams(const TMergeColorParams& params) {
    // Holds Changed off until both colours are in, so the mixture is computed once, from a
    // matching pair. The slider is not reset and keeps its percentage.
    FUpdating = true;
    FShapes[0]->SetColor(params.First & 0xFFFFFF);
    FShapes[1]->SetColor(params.Second & 0xFFFFFF);
    FEdits[0]->setText(HexText(params.First));
    FEdits[1]->setText(HexText(params.Second));
    FTarget = params.Target;
    FUpdating = false;
    Changed();
}

TMergeColorParams TFormMergeColor::GetParams() const {
    // Filled by position: first, second, target, mixture, in the order of the struct's fields.
    return {FShapes[0]->GetColor(), FShapes[1]->GetColor(), FTarget, FShapes[2]->GetColor()};
}

void TFormMergeColor::Changed() {
    if (FUpdating) return;
    // The slider gives the second colour's share: at 30 the labels read 70% and 30%.
    const int32_t p = Slider->value();
    LabelFirst->setText(QString::number(100 - p) + QLatin1Char('%'));
    LabelSecond->setText(QString::number(p) + QLatin1Char('%'));
    const int32_t mixture = MixColors(FShapes[0]->GetColor(), FShapes[1]->GetColor(), p);
    FShapes[2]->SetColor(mixture);
    FEdits[2]->setText(HexText(mixture));
}

void TFormMergeColor::EditChanged(int32_t which) {
    // Only the shape is updated. Rewriting the text here would pad it to six digits while the user
    // is still typing.
    FShapes[which]->SetColor(ReadHexColor(FEdits[which]->text()));
    Changed();
}

void TFormMergeColor::ShapeClick(int32_t which) {
    int32_t color = FShapes[which]->GetColor();
    // A cancelled choice leaves the shape, its text and the mixture as they were.
    if (!ChooseColor(this, color)) return;
    FShapes[which]->SetColor(color);
    FEdits[which]->setText(HexText(color));
    Changed();
}

void TFormMergeColor::Apply(int32_t target) {
    // Set before accept closes the dialog, so GetParams reports the button pressed: 0 for the
    // first colour, 1 for the second.
    FTarget = target;
    accept();
}

bool ExecuteFormMergeColor(QWidget* parent, TMergeColorParams& params) {
    return ExecuteForm<TFormMergeColor>(parent, params);
}

} // namespace vell
