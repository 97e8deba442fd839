#pragma once
// The capture key: a box that takes the next key pressed in it, with or without Shift, Ctrl and Alt
// (Enter, Escape, Tab and Shift+Tab included), as a 16-bit shortcut.
#include "services/ui/FormLang.h"

#include <QLineEdit>

#include <cstdint>

namespace vell {

// Shows a shortcut and takes the next key pressed while it has the focus.
class THotKeyBox : public QLineEdit {
    Q_OBJECT
public:
    explicit THotKeyBox(QWidget* parent = nullptr);
    void SetShortcut(int32_t code);
    int32_t Shortcut() const { return FCode; }
signals:
    // A key pressed in the box changed the shortcut.
    void shortcutChanged(int32_t code);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int32_t FCode = 0;
};

class TFormHotkey : public TFormLang {
    Q_OBJECT
public:
    explicit TFormHotkey(QWidget* parent = nullptr);

    void SetHotKey(int32_t shortcut);
    int32_t GetHotKey() const;

private:
    THotKeyBox* HotKey = nullptr;
};

// Shows the dialog over parent with shortcut; on OK shortcut takes the new key and the result is true.
bool ExecuteFormHotkey(QWidget* parent, int32_t& shortcut);

} // namespace vell
