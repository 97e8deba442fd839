/*
 * Puts an interlace check box and a comment memo into the grid of the shared save-options dialog
 * and carries both to and from TGifParams, folding the comment's line ends to LF on the way in and
 * restoring CR LF on the way out.
 */
#include "editor/dialogs/FormGif.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "editor/dialogs/DialogSupport.h"

namespace vell {

TFormGif::TFormGif(QWidget* parent) : TFormSaveOptions(parent, "GIF", false) {
    setObjectName("FormGif");
    CheckInt = new QCheckBox(DialogAccel("Common", "Interlaced", 'I', "Interlaced"), this);
    CheckInt->setObjectName("CheckInt");
    CheckInt->setChecked(true);
    auto* labelCom = new QLabel(DialogLabel("Common", "Comment", 'C', "Comment"), this);
    labelCom->setObjectName("LabelCom");
    MemoCom = new QPlainTextEdit(this);
    MemoCom->setObjectName("MemoCom");
    MemoCom->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoCom->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoCom->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoCom->setFixedSize(280, 120);
    labelCom->setBuddy(MemoCom);
    Grid->addWidget(CheckInt, 0, 0);
    Grid->addWidget(labelCom, 1, 0);
    Grid->addWidget(MemoCom, 2, 0);
}

void TFormGif::SetParams(const TGifParams& params) {
    CheckInt->setChecked(params.Interlaced);
    QString text = QString::fromStdString(params.Comment);
    text.replace("\r\n", "\n");
    MemoCom->setPlainText(text);
}

TGifParams TFormGif::GetParams() const {
    QString text = MemoCom->toPlainText();
    // toPlainText parts lines with a lone LF, so each one grows to the CR LF pair TGifParams
    // promises: a, LF, b leaves as a, CR, LF, b. An empty memo gives an empty comment.
    text.replace('\n', "\r\n");
    return TGifParams{CheckInt->isChecked(), text.toStdString()};
}

bool ExecuteFormGif(QWidget* parent, TGifParams& params) {
    return ExecuteForm<TFormGif>(parent, params);
}

} // namespace vell
