#pragma once
// Answers the dialog a call is about to open: a timer waits for the modal widget of type T, hands it
// to act (which accepts, rejects or clicks) and gives up after about two seconds, closing whatever
// modal widget is up so a test never hangs.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vell::test {

template <class T> void WhenModal(std::function<void(T&)> act, bool* seen = nullptr) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act, seen] {
        QWidget* modal = QApplication::activeModalWidget();
        if (T* form = qobject_cast<T*>(modal); form != nullptr && form->isVisible()) {
            timer->stop();
            timer->deleteLater();
            if (seen != nullptr) *seen = true;
            act(*form);
            return;
        }
        if (++*tries > 200) {
            timer->stop();
            timer->deleteLater();
            if (modal != nullptr) modal->close();
        }
    });
    timer->start();
}

// The OK (Open, Save, Choose) button of a Qt file dialog, for pressing it as the user does; null when
// there is none.
inline QAbstractButton* FileDialogOk(QFileDialog& dialog) {
    QCoreApplication::processEvents();
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (box == nullptr) return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QDialogButtonBox::AcceptRole) return button;
    return nullptr;
}

} // namespace vell::test
