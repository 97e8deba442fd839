#include "editor/shell/ShortcutDispatch.h"

#include "editor/shell/FormMain.h"
#include "platform/KeyboardHandOver.h"
#include "services/ActionKeys.h"
#include "services/Settings.h"
#include "widgets/KeyCodes.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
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
    if (QCoreApplication* app = QCoreApplication::instance()) app->installNativeEventFilter(&FKeysOfGoneWindows);
}

TShortcutDispatcher::~TShortcutDispatcher() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(&FKeysOfGoneWindows);
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool TShortcutDispatcher::IsShortCut(QWidget* widget) const {
    if (widget == nullptr || QApplication::activeModalWidget() != nullptr) return false;
    // Only the main window and its own floating bars; the text window and other tool windows type.
    QWidget* top = widget->window();
    const bool ours =
        top == &FMain ||
        ((qobject_cast<QDockWidget*>(top) != nullptr || qobject_cast<QToolBar*>(top) != nullptr) &&
         top->parentWidget() != nullptr && top->parentWidget()->window() == &FMain);
    if (!ours) return false;
    for (QWidget* w = widget; w != nullptr && w != top; w = w->parentWidget())
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
            qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
            qobject_cast<QKeySequenceEdit*>(w) || qobject_cast<QComboBox*>(w))
            return false;
    return true;
}

int32_t TShortcutDispatcher::BoundCode(QWidget* widget, const QKeyEvent& key) const {
    if (!IsShortCut(widget)) return 0;
    const int32_t code = KeyCodeFromEvent(key);
    if (code == 0) return 0;
    return ActionOfCode(code) != TActionId::Count ? code : 0;
}

bool TShortcutDispatcher::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Show && !FHeld.empty() && qobject_cast<QDialog*>(watched) != nullptr)
        QTimer::singleShot(0, this, [this] { TakeHeldKeys(); });
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    if (widget == nullptr) return QObject::eventFilter(watched, event);
    if (type != QEvent::ShortcutOverride && event != FSending && HoldKey(*widget, *key)) return true;
    if (type == QEvent::KeyRelease) return QObject::eventFilter(watched, event);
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
    DispatchShortcut(code);
    return true;
}

// Keys the window system had sent to a dialog before it closed (typed right after its OK), and keys for the
// main window while a command runs, are taken as keys of the window that has the keyboard now, in order
// with the keys after them, but only once the command has returned (or in a dialog it opens next):
// Ctrl+N, Return, Ctrl+A selects in the new picture, not in the one before, nor in its window before it is
// filled; Ctrl+O, Return, Ctrl+A in the last file opened.
bool TShortcutDispatcher::HoldKey(QWidget& widget, const QKeyEvent& key) {
    auto* dialog = qobject_cast<QDialog*>(widget.window());
    const bool toClosedDialog = dialog != nullptr && !dialog->isVisible();
    // A key for the main window while a command runs there (one that lets events run: a load between files,
    // a window shown before its fill) waits for it too.
    const bool duringCommand =
        FCommands > 0 && QApplication::activeModalWidget() == nullptr && widget.window() == &FMain;
    // Once one waits, every later key waits behind it, wherever it went.
    if (!toClosedDialog && !duringCommand && FHeld.empty()) return false;
    FHeld.push_back(std::make_unique<QKeyEvent>(key.type(), key.key(), key.modifiers(), key.nativeScanCode(),
                                                key.nativeVirtualKey(), key.nativeModifiers(), key.text(),
                                                key.isAutoRepeat(), key.count()));
    TakeHeldKeys();
    return true;
}

void TShortcutDispatcher::TakeHeldKeys() {
    // A command runs (its new window may not be filled yet) and no dialog of its waits for keys: later.
    while (!FHeld.empty() && (FCommands == 0 || QApplication::activeModalWidget() != nullptr)) {
        const std::unique_ptr<QKeyEvent> key = std::move(FHeld.front());
        FHeld.pop_front();
        QWidget* now = QApplication::activeModalWidget();
        if (now == nullptr) now = &FMain;
        QWidget* receiver = now->focusWidget() != nullptr ? now->focusWidget() : now;
        // Taken as typed: a key that opens a dialog leaves the rest to it (the dialog's show takes them).
        const QKeyEvent* outer = FSending;
        FSending = key.get();
        QCoreApplication::sendEvent(receiver, key.get());
        FSending = outer;
    }
}

TShortcutDispatcher::TCommandScope::TCommandScope(TShortcutDispatcher* dispatcher) : FDispatcher(dispatcher) {
    if (FDispatcher != nullptr) ++FDispatcher->FCommands;
}

// Taken from the loop, after the command and what it called have returned.
TShortcutDispatcher::TCommandScope::~TCommandScope() {
    if (FDispatcher != nullptr && --FDispatcher->FCommands == 0 && !FDispatcher->FHeld.empty())
        QTimer::singleShot(0, FDispatcher, [d = FDispatcher] { d->TakeHeldKeys(); });
}

// ---- the slot table --------------------------------------------------------------------------

void TShortcutDispatcher::BuildShortcutTable() {
    FSlotActions.assign(ActionKeyCount, TActionId::Count);
    for (int i = 0; i < MainActionCount; ++i) {
        const int16_t slot = MainActionDefs[static_cast<size_t>(i)].Slot;
        if (slot >= 0 && slot < ActionKeyCount)
            FSlotActions[static_cast<size_t>(slot)] = static_cast<TActionId>(i);
    }
    for (int i = 0; i < MainActionCount; ++i)
        ShowShortcutText(FMain.Action(static_cast<TActionId>(i)), static_cast<TActionId>(i));
}

int32_t ShortcutCode(TActionId id) {
    if (id == TActionId::actEditDel) return 0x2E;
    if (id == TActionId::actEditEsc) return 0x1B;
    const int16_t slot = ActionDef(id).Slot;
    return slot >= 0 && slot < ActionKeyCount ? AppSettings.Keys[static_cast<size_t>(slot)] : 0;
}

void ShowShortcutText(QAction* action, TActionId id) {
    // Menus show the key after a tab; Qt's own shortcuts are never set (our dispatcher runs the keys).
    QString text = action->text();
    if (const qsizetype tab = text.indexOf(QLatin1Char('\t')); tab >= 0) text.truncate(tab);
    const int32_t code = ShortcutCode(id);
    // Mouse codes show in the preferences only.
    const QString keys = code > 0 && code <= 0xFFFF ? KeyCodeText(code) : QString();
    action->setText(keys.isEmpty() ? text : text + QLatin1Char('\t') + keys);
}

TActionId TShortcutDispatcher::ActionOfCode(int32_t code) const {
    if (code == 0) return TActionId::Count;
    // Two slots with one code: the lower one runs; slots whose command is still to come are skipped.
    for (int slot = 0; slot < ActionKeyCount && slot < static_cast<int>(FSlotActions.size()); ++slot) {
        const TActionId id = FSlotActions[static_cast<size_t>(slot)];
        if (AppSettings.Keys[static_cast<size_t>(slot)] == code && id != TActionId::Count &&
            FMain.Commands().IsRegistered(id))
            return id;
    }
    // The built-in keys come after every slot.
    for (const TActionId id : {TActionId::actEditDel, TActionId::actEditEsc})
        if (ShortcutCode(id) == code && FMain.Commands().IsRegistered(id)) return id;
    return TActionId::Count;
}

bool TShortcutDispatcher::DispatchShortcut(int32_t code) {
    const TActionId id = ActionOfCode(code);
    if (id == TActionId::Count) return false;
    // The action runs when it is enabled; a disabled one takes the key all the same.
    FMain.ExecuteAction(id);
    return true;
}

} // namespace vell
