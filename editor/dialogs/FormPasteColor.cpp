/*
 * Asks where the colours on the clipboard should go, with one button per answer instead of a
 * choice confirmed by OK. A click stores the button's number in PasteMode and closes the dialog as
 * accepted, and GetParams then returns it. SetParams supplies the colour count, which is shown to
 * the user and handed back unchanged.
 */
#include "editor/dialogs/FormPasteColor.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormPasteColor::TFormPasteColor(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormPasteColor");
    setWindowTitle(DialogPlain("ActionName", "PalettePasteRGBValue", "Paste RGB Value"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(DialogText("PasteRGB", "WhatWay", "How are the colors to be pasted?"), this);
    auto* buttons = new QVBoxLayout(group);
    const struct {
        const char* name;
        const char* key;
        const char* fallback;
    } choices[] = {{"BtnPasteFirst", "PasteFirst", "Into the &first color"},
                   {"BtnPasteSecond", "PasteSecond", "Into the &second color"},
                   {"BtnPasteMulti", "PasteMulti", "Into the palette from the first color's entry &on"}};
    // The tag is both the row in choices and the PasteMode value, so reordering the rows would
    // change what each button means to the caller.
    for (int32_t tag = 0; tag < 3; ++tag) {
        auto* button =
            new QPushButton(DialogText("PasteRGB", choices[tag].key, choices[tag].fallback), group);
        button->setObjectName(choices[tag].name);
        // Of the three choices just the first can become the default button, the one Enter
        // presses.
        button->setAutoDefault(tag == 0);
        // PasteMode is set before accept, so the answer is in place when the dialog closes.
        connect(button, &QPushButton::clicked, this, [this, tag] {
            PasteMode = tag;
            accept();
        });
        buttons->addWidget(button);
    }
    layout->addWidget(group);
    LabelInfo = new QLabel(this);
    LabelInfo->setObjectName("LabelInfo");
    layout->addWidget(LabelInfo);
    auto* cancel = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    cancel->button(QDialogButtonBox::Cancel)->setText(DialogText("Common", "Cancel", "Cancel"));
    connect(cancel, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(cancel);
    // The dialog follows its layout's size hint, so it grows when SetParams fills the still empty
    // label.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The number replaces the %d in the translated text: a count of 12 gives "Colors on the clipboard:
// 12".
void TFormPasteColor::SetParams(const TPasteColorParams& params) {
    FCount = params.Count;
    PasteMode = params.PasteMode;
    LabelInfo->setText(DialogText("PasteRGB", "ColorsInClip", "Colors on the clipboard: %d")
                           .replace(QStringLiteral("%d"), QString::number(params.Count)));
}

TPasteColorParams TFormPasteColor::GetParams() const {
    return {FCount, PasteMode};
}

bool ExecuteFormPasteColor(QWidget* parent, TPasteColorParams& params) {
    return ExecuteForm<TFormPasteColor>(parent, params);
}

} // namespace vell
