#include "editor/shell/ShortcutDispatch.h"

#include "editor/shell/FormMain.h"
#include "services/ActionKeys.h"
#include "services/Settings.h"
#include "widgets/KeyCodes.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolBar>

namespace vell {

namespace {

// The canvas pop-up key: Space with [Keys] Popup 0, Alt with 1, none otherwise.
bool IsPopupKey(const QKeyEvent& key) {
    if (key.isAutoRepeat()) return false;
    if (AppSettings.Popup == 0) return key.key() == Qt::Key_Space && key.modifiers() == Qt::NoModifier;
    if (AppSettings.Popup == 1) return key.key() == Qt::Key_Alt;
    return false;
}

} // namespace

TShortcutDispatcher::TShortcutDispatcher(TFormMain& main) : QObject(&main), FMain(main) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

TShortcutDispatcher::~TShortcutDispatcher() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool TShortcutDispatcher::IsShortCut(QWidget* widget) const {
    if (widget == nullptr || QApplication::activeModalWidget() != nullptr) return false;
    // Only the main window and its own floating bars; the text window and other tool windows type.
    QWidget* top = widget->window();
    const bool ours = top == &FMain || ((qobject_cast<QDockWidget*>(top) != nullptr ||
                                         qobject_cast<QToolBar*>(top) != nullptr) &&
                                        top->parentWidget() != nullptr && top->parentWidget()->window() == &FMain);
    if (!ours) return false;
    for (QWidget* w = widget; w != nullptr && w != top; w = w->parentWidget())
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTextEdit*>(w) ||
            qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QKeySequenceEdit*>(w) || qobject_cast<QComboBox*>(w))
            return false;
    return true;
}

int32_t TShortcutDispatcher::BoundCode(QWidget* widget, const QKeyEvent& key) const {
    if (!IsShortCut(widget)) return 0;
    const int32_t code = KeyCodeFromEvent(key);
    if (code == 0) return 0;
    return FMain.ActionOfCode(code) != TActionId::Count ? code : 0;
}

bool TShortcutDispatcher::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    if (widget == nullptr) return QObject::eventFilter(watched, event);
    // The canvas pop-up key, with a document window only.
    if (IsPopupKey(*key) && IsShortCut(widget)) {
        if (FMain.ActiveImageWindow() != nullptr &&
            FMain.Commands().IsEnabled(TActionId::actViewPopup, FMain.CommandContext())) {
            if (type == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            FMain.ExecuteAction(TActionId::actViewPopup);
            return true;
        }
    }
    const int32_t code = BoundCode(widget, *key);
    if (code == 0) return QObject::eventFilter(watched, event);
    if (type == QEvent::ShortcutOverride) {
        // Ours: Qt delivers the key as a key press instead of looking for a shortcut of its own.
        event->accept();
        return true;
    }
    FMain.DispatchShortcut(code);
    return true;
}

} // namespace vell
