/*
 * Edits one menu entry by pairing a command list with a caption field. SetParams keeps a copy of
 * the parameters, and GetParams starts from that copy and replaces just what the controls can
 * change. Picking a command overwrites the caption with the command's own, which the user may then
 * edit. Closing with OK goes through accept, which checks the caption first.
 */
#include "editor/dialogs/FormPopup.h"

#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/PopupMenuMan.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vell {

TFormPopup::TFormPopup(QWidget* parent) : TFormLang(parent) {
    setObjectName(QStringLiteral("FormPopup"));
    setWindowTitle(DialogText("Common", "PopupMenu", "Popup Menu"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    FComboFunc = new QComboBox(this);
    FComboFunc->setObjectName(QStringLiteral("ComboFunc"));
    FEditCap = new QLineEdit(this);
    FEditCap->setObjectName(QStringLiteral("EditCap"));
    form->addRow(DialogColon("Common", "Function", "Function"), FComboFunc);
    form->addRow(DialogColon("Common", "Caption", "Caption"), FEditCap);
    layout->addLayout(form);
    layout->addWidget(MakeOkCancel(this));
    // activated fires on a user's choice, not on setCurrentIndex, so SetParams can select a row
    // without replacing the entry's own caption. Rows match the indices of FParams.Functions.
    connect(FComboFunc, &QComboBox::activated, this, [this](int row) {
        if (row >= 0 && row < static_cast<int>(FParams.Functions.size()))
            FEditCap->setText(QString::fromStdString(FParams.Functions[static_cast<size_t>(row)].Caption));
    });
    setMinimumWidth(360);
}

void TFormPopup::SetParams(const TPopupEntryParams& params) {
    FParams = params;
    FComboFunc->clear();
    for (const TPopupFunction& f : params.Functions)
        FComboFunc->addItem(QStringLiteral("[%1] %2").arg(QString::fromStdString(f.Category),
                                                          QString::fromStdString(f.Caption)),
                            f.ActionIndex);
    FComboFunc->setEnabled(params.Data >= 0);
    // Adding items to an empty combo box selects the first one, so a group has to be reset to -1.
    // findData also gives -1 for a command that is not listed.
    FComboFunc->setCurrentIndex(params.Data >= 0 ? FComboFunc->findData(params.Data) : -1);
    FEditCap->setText(QString::fromStdString(params.Caption));
}

TPopupEntryParams TFormPopup::GetParams() const {
    TPopupEntryParams out = FParams;
    // A group, or an entry whose command is not in the list, keeps the Data it came with.
    if (out.Data >= 0 && FComboFunc->currentIndex() >= 0) out.Data = FComboFunc->currentData().toInt();
    out.Caption = FEditCap->text().toStdString();
    return out;
}

void TFormPopup::accept() {
    const std::string caption = FEditCap->text().toStdString();
    if (caption.empty() || caption == "-" || !TPopupMenuMan::ValidCaption(caption)) {
        ShowSpecifySome("Caption", "Caption");
        FEditCap->setFocus();
        return;
    }
    TFormLang::accept();
}

bool EditPopupEntry(TPopupEntryParams& params) {
    return ExecuteForm<TFormPopup>(DialogOwner(), params);
}

} // namespace vell
