/*
 * Lends the panel to a frameless window while it is popped up and takes it back afterwards. Popup
 * notes the parent, moves the panel into the window and shows both. When the window hides, closes
 * or is deactivated, eventFilter calls ClosePopup, which drops the window, so the next Popup makes
 * a new one.
 */
#include "widgets/PopupPanel.h"

#include <QEvent>
#include <QResizeEvent>

namespace vell {

TPopupPanel::TPopupPanel(QWidget* parent) : QFrame(parent) {
    hide();
}

TPopupPanel::~TPopupPanel() {
    if (FForm) {
        FForm->removeEventFilter(this);
        // The panel dies with its home; the window must not outlive it holding a dangling child.
        if (parentWidget() == FForm) setParent(nullptr);
        delete FForm.data();
    }
}

void TPopupPanel::Popup(int x, int y) {
    if (!FForm) {
        FForm = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        FForm->setAttribute(Qt::WA_DeleteOnClose, false);
        FForm->installEventFilter(this);
    }
    FForm->setFont(font());
    FForm->setCursor(Qt::ArrowCursor);
    FForm->setToolTip(QString());
    FForm->resize(size());
    FForm->move(x, y);
    FHomeParent = parentWidget();
    setParent(FForm);
    move(0, 0);
    // Changing the parent hides a widget, so this has to follow setParent.
    show();
    FPopped = true;
    FForm->show();
    FForm->activateWindow();
}

void TPopupPanel::ClosePopup(QObject* sender) {
    if (FClosing) return;
    FClosing = true;
    FPopped = false;
    hide();
    setParent(FHomeParent);
    QWidget* form = FForm;
    FForm = nullptr;
    if (form != nullptr) {
        form->removeEventFilter(this);
        form->hide();
        // Deleted later, not here: the call may come from eventFilter, while the form's own event
        // is still being delivered, and OnExit may get the form as sender.
        form->deleteLater();
    }
    FClosing = false;
    if (OnExit) OnExit(sender != nullptr ? sender : this);
}

void TPopupPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    if (FForm) FForm->resize(event->size());
}

bool TPopupPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FForm && FPopped &&
        (event->type() == QEvent::Hide || event->type() == QEvent::WindowDeactivate ||
         event->type() == QEvent::Close))
        ClosePopup(FForm);
    return QFrame::eventFilter(watched, event);
}

} // namespace vell
