/*
 * Asks for a cursor's hot spot and alpha option before saving. SetParams limits both spin boxes to
 * the image and clamps the incoming hot spot, so GetParams returns one inside it. The image size
 * is only kept and handed back unchanged.
 */
#include "editor/dialogs/FormCur.h"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

namespace {

// The largest coordinate a cursor file's 16-bit hot spot holds.
constexpr int32_t MaxHotSpot = 0xFFFF;

// The last valid coordinate: 47 for a size of 48, and 65535 for a size of 70000 or for an unknown
// size of 0.
int32_t AxisMax(int32_t size) {
    return size > 0 ? std::min(size - 1, MaxHotSpot) : MaxHotSpot;
}

} // namespace

TPoint ClampHotSpot(TPoint hotSpot, int32_t width, int32_t height) {
    return TPoint{std::clamp(hotSpot.X, 0, AxisMax(width)), std::clamp(hotSpot.Y, 0, AxisMax(height))};
}

TFormCur::TFormCur(QWidget* parent)
    : TFormSaveOptions(parent, DialogPlain("Common", "Cursor", "Cursor"), true) {
    setObjectName("FormCur");
    auto addRow = [this](int row, const char* key, char accel, const char* fallback, const char* name) {
        auto* label = new QLabel(DialogLabel("Cursor", key, accel, fallback), this);
        // The fifth character of the edit's name is the axis, so "EditX" gives "LabelX"; a name
        // passed here must keep that shape.
        label->setObjectName(QString("Label") + name[4]);
        auto* edit = new QSpinBox(this);
        edit->setObjectName(name);
        edit->setRange(0, MaxHotSpot);
        label->setBuddy(edit);
        Grid->addWidget(label, row, 0);
        Grid->addWidget(edit, row, 1);
        return edit;
    };
    EditX = addRow(0, "HotSpotX", 'X', "Hot spot X", "EditX");
    EditY = addRow(1, "HotSpotY", 'Y', "Hot spot Y", "EditY");
    Grid->setHorizontalSpacing(8);
}

void TFormCur::SetParams(const TCurParams& params) {
    FWidth = params.ImageWidth;
    FHeight = params.ImageHeight;
    // The limits come before the values, since setValue would clamp to the old maximum.
    EditX->setMaximum(AxisMax(FWidth));
    EditY->setMaximum(AxisMax(FHeight));
    const TPoint at = ClampHotSpot(params.HotSpot, FWidth, FHeight);
    EditX->setValue(at.X);
    EditY->setValue(at.Y);
    SetAlpha(params.Alpha);
}

TCurParams TFormCur::GetParams() const {
    return TCurParams{GetAlpha(), TPoint{EditX->value(), EditY->value()}, FWidth, FHeight};
}

bool ExecuteFormCur(QWidget* parent, TCurParams& params) {
    return ExecuteForm<TFormCur>(parent, params);
}

} // namespace vell
