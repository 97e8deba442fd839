/*
 * Answers message requests with a modal Qt box and turns the button pressed into an mr result.
 * InstallQtMessageBoxHandler puts QtMessageBox in the shared MessageBoxHandler; a call through
 * that handler then blocks in exec until the user answers, so a QApplication must exist by that
 * time.
 */
#include "widgets/MessageBoxQt.h"

#include "services/Lang.h"
#include "services/MessageSeam.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace vell {

namespace {

// The values set ahead of both switches also serve an icon or a button set that no case lists: no
// icon, and a lone OK.
int32_t QtMessageBox(const std::string& text, const std::string& caption, TMessageIcon icon,
                     TMessageButtons buttons) {
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
    case miInformation:
        qicon = QMessageBox::Information;
        break;
    case miWarning:
        qicon = QMessageBox::Warning;
        break;
    case miError:
        qicon = QMessageBox::Critical;
        break;
    case miQuestion:
        qicon = QMessageBox::Question;
        break;
    case miNone:
        break;
    }
    QMessageBox::StandardButtons set = QMessageBox::Ok;
    switch (buttons) {
    case mbOK:
        set = QMessageBox::Ok;
        break;
    case mbOKCancel:
        set = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    // Both show the same two buttons; they differ only in the default, chosen once the box exists.
    case mbYesNo:
    case mbYesNoDefaultNo:
        set = QMessageBox::Yes | QMessageBox::No;
        break;
    case mbYesNoCancel:
        set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    }
    QMessageBox box(qicon, QString::fromStdString(caption), QString::fromStdString(text), set,
                    QApplication::activeWindow());
    if (buttons == mbYesNoDefaultNo) box.setDefaultButton(QMessageBox::No);
    // Qt's own button texts follow no language of ours: the interface language names every button.
    const struct {
        QMessageBox::StandardButton Button;
        const char* Key;
        const char* Fallback;
    } names[] = {{QMessageBox::Ok, "Ok", "OK"},
                 {QMessageBox::Cancel, "Cancel", "Cancel"},
                 {QMessageBox::Yes, "Yes", "&Yes"},
                 {QMessageBox::No, "No", "&No"}};
    // button() gives null for a button this box does not have, so one table serves each button
    // set.
    for (const auto& name : names)
        if (QAbstractButton* button = box.button(name.Button))
            button->setText(QString::fromStdString(LangOr("Common", name.Key, name.Fallback)));
    switch (box.exec()) {
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    // Cancel and whatever else exec may return count as cancel.
    default:
        return mrCancel;
    }
}

} // namespace

void InstallQtMessageBoxHandler() {
    MessageBoxHandler = QtMessageBox;
}

} // namespace vell
