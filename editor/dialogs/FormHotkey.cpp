#include "editor/dialogs/FormHotkey.h"

#include "editor/dialogs/DialogSupport.h"
#include "widgets/KeyCodes.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace vell {

THotKeyBox::THotKeyBox(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
}

void THotKeyBox::SetShortcut(int32_t code) {
    FCode = code & 0xFFFF;
    setText(KeyCodeText(FCode));
}

namespace {

// Plain Tab and Shift+Tab leave the box, so the buttons stay in reach of the keyboard.
bool MovesFocus(const QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
           (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0;
}

} // namespace

bool THotKeyBox::event(QEvent* event) {
    if (MovesFocus(event)) return QLineEdit::event(event);
    // Escape and Enter would close the dialog, and shortcuts run, before the box saw them.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QLineEdit::event(event);
}

void THotKeyBox::keyPressEvent(QKeyEvent* event) {
    event->accept();
    const int32_t code = KeyCodeFromEvent(*event);
    // A lone modifier is no key yet.
    if (code == 0 || code >= 0x10000 || code == FCode) return;
    SetShortcut(code);
    emit shortcutChanged(FCode);
}

TFormHotkey::TFormHotkey(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormHotkey");
    setWindowTitle(DialogPlain("ActionName", "CaptureHotKeySetup", "Hot Key Setup"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(DialogPlain("Hotkey", "Hotkey", "Hot Key"), this);
    auto* inner = new QVBoxLayout(group);
    HotKey = new THotKeyBox(group);
    HotKey->setObjectName("HotKey");
    HotKey->setMinimumWidth(200);
    inner->addWidget(HotKey);
    layout->addWidget(group);
    layout->addWidget(MakeOkCancel(this));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    HotKey->setFocus();
}

void TFormHotkey::SetHotKey(int32_t shortcut) {
    HotKey->SetShortcut(shortcut);
}

int32_t TFormHotkey::GetHotKey() const {
    return HotKey->Shortcut();
}

bool ExecuteFormHotkey(QWidget* parent, int32_t& shortcut) {
    TFormHotkey form(parent);
    form.SetHotKey(shortcut);
    if (form.exec() != QDialog::Accepted) return false;
    shortcut = form.GetHotKey();
    return true;
}

} // namespace vell
