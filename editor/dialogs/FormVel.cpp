/*
 * Offers the native format's save options and carries them between the controls and TVelParams.
 * The compression combo steers the rest: ComboCompClick shows the quality for lossy compression
 * only and keeps the code box hidden. Item data, not position, holds the compression type, so
 * removing an entry does not change what the others mean. The file code travels as four Latin-1
 * characters in one integer, which SetCode unpacks and GetCode packs.
 */
#include "editor/dialogs/FormVel.h"

#include <algorithm>

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include "editor/dialogs/DialogSupport.h"
#include "formats/PipelineServices.h"

namespace vell {

TFormVel::TFormVel(QWidget* parent) : TFormSaveOptions(parent, "Vell", false) {
    setObjectName("FormVel");
    auto* label1 = new QLabel(DialogLabel("Common", "Compression", 'C', "Compression"), this);
    label1->setObjectName("Label1");
    ComboComp = new QComboBox(this);
    ComboComp->setObjectName("ComboComp");
    // "Default" (type 0) is never offered.
    ComboComp->addItem(DialogText("Compression", "No", "None"), 1);
    ComboComp->addItem(DialogText("Compression", "Nonreversible", "Lossy"), 2);
    label1->setBuddy(ComboComp);
    Label2 = new QLabel(DialogLabel("Common", "Quality", 'Q', "Quality"), this);
    Label2->setObjectName("Label2");
    SpinLevel = new QSpinBox(this);
    SpinLevel->setObjectName("SpinLevel");
    SpinLevel->setRange(1, 100);
    SpinLevel->setValue(80);
    Label2->setBuddy(SpinLevel);
    LabelCode = new QLabel(DialogLabel("Common", "Code", 'D', "Code"), this);
    LabelCode->setObjectName("LabelCode");
    ComboCode = new QComboBox(this);
    ComboCode->setObjectName("ComboCode");
    ComboCode->setEditable(true);
    LabelCode->setBuddy(ComboCode);
    Grid->addWidget(label1, 0, 0);
    Grid->addWidget(ComboComp, 0, 1);
    Grid->addWidget(Label2, 1, 0);
    Grid->addWidget(SpinLevel, 1, 1);
    Grid->addWidget(LabelCode, 2, 0);
    Grid->addWidget(ComboCode, 2, 1);
    // activated fires for a user's choice only, not for setCurrentIndex, so SetCompType calls
    // ComboCompClick itself.
    connect(ComboComp, &QComboBox::activated, this, [this] { ComboCompClick(); });
    ComboCompClick();
}

void TFormVel::SetParams(const TVelParams& params) {
    ComboCode->clear();
    for (const std::string& code : params.Codes)
        ComboCode->addItem(QString::fromStdString(code));
    // The depth comes before the type: it may remove the lossy entry, and SetCompType must look
    // the type up among the entries that remain.
    SetColorDepth(params.ColorDepth);
    SetCompType(params.CompType);
    SpinLevel->setValue(std::clamp(params.Level, 1, 100));
    SetCode(params.Code);
}

TVelParams TFormVel::GetParams() const {
    TVelParams params;
    params.ColorDepth = FColorDepth;
    params.CompType = static_cast<uint8_t>(GetCompType());
    params.Level = SpinLevel->value();
    params.Code = GetCode();
    for (int i = 0; i < ComboCode->count(); ++i)
        params.Codes.push_back(ComboCode->itemText(i).toStdString());
    return params;
}

void TFormVel::SetColorDepth(int32_t depth) {
    FColorDepth = depth;
    // A paletted, 15- or 16-bit image is stored only without loss.
    if (depth < 24) {
        const int lossy = ComboComp->findData(2);
        if (lossy >= 0) ComboComp->removeItem(lossy);
    }
}

void TFormVel::SetCompType(int32_t type) {
    const int index = ComboComp->findData(type);
    // A type that is not in the list falls back to the first entry. For an 8-bit image type 2 is
    // gone, findData gives -1, and the result is "None", type 1.
    ComboComp->setCurrentIndex(index >= 0 ? index : 0);
    ComboCompClick();
}

int32_t TFormVel::GetCompType() const {
    return ComboComp->currentData().toInt();
}

void TFormVel::ComboCompClick() {
    const bool lossy = GetCompType() == 2;
    Label2->setVisible(lossy);
    SpinLevel->setVisible(lossy);
    LabelCode->setVisible(false);
    ComboCode->setVisible(false);
}

// Takes the bytes from the highest down, so 0x41424344 becomes "ABCD". Zero means no code and
// gives an empty text instead of four null characters.
void TFormVel::SetCode(int32_t value) {
    const auto packed = static_cast<uint32_t>(value);
    QString text;
    if (packed == 0) {
        ComboCode->setEditText(text);
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar::fromLatin1(static_cast<char>((packed >> shift) & 0xFF));
    ComboCode->setEditText(text);
}

int32_t TFormVel::GetCode() const {
    const QString text = ComboCode->currentText();
    int32_t code = 0;
    // isHidden tells whether the box itself was hidden, so unlike isVisible it does not depend on
    // the dialog still being on screen. The length is tested before conversion, and toLatin1
    // yields one byte per UTF-16 unit, so four bytes are packed.
    if (ComboCode->isHidden() || text.size() != 4 || !PackScrambleCode(text.toLatin1().toStdString(), code))
        return 0;
    return code;
}

bool ExecuteFormVel(QWidget* parent, TVelParams& params) {
    return ExecuteForm<TFormVel>(parent, params);
}

} // namespace vell
