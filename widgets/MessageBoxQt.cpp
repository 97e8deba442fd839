#include "widgets/MessageBoxQt.h"

#include "services/MessageSeam.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace vell {

namespace {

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
    switch (box.exec()) {
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    default:
        return mrCancel;
    }
}

} // namespace

void InstallQtMessageBoxHandler() {
    MessageBoxHandler = QtMessageBox;
}

} // namespace vell
