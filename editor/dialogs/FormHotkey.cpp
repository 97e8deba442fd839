/*
 * Captures one key combination in a read-only line edit and returns it as a 16-bit code. The box's
 * event override routes key presses straight to keyPressEvent, where KeyCodeFromEvent makes the
 * code and SetShortcut stores and shows it. ExecuteFormHotkey seeds the box and writes the
 * caller's shortcut only after OK.
 */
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
    // Bits above the low 16 are dropped, so 0x10041 is stored as 0x0041. The text is made from the
    // stored code, which keeps the two in step.
    FCode = code & 0xFFFF;
    setText(KeyCodeText(FCode));
}

bool THotKeyBox::event(QEvent* event) {
    // Escape and Enter would close the dialog, Tab and Shift+Tab move the focus, and shortcuts run,
    // before the box saw them: every one of them is a key to capture here.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt send the key on as an ordinary KeyPress, which the next
        // branch picks up.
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
    // Keys that are refused below are accepted too, or they would travel up to the dialog.
    event->accept();
    const int32_t code = KeyCodeFromEvent(*event);
    // A lone modifier is no key yet.
    if (code == 0 || code >= 0x10000 || code == FCode) return;
    // SetShortcut emits nothing itself, so a code set by SetHotKey raises no signal; only a
    // pressed key that differs from the current one does.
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
