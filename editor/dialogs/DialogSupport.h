#pragma once
// What the dialogs share: their language texts, the OK and Cancel buttons, and previews of images
// with an alpha plane.
#include <QDialog>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QListWidget;
class QSpinBox;
class QToolButton;
class QAction;
class QWidget;

namespace vell {

class TDIB;
class TDIBSurface;

// The language text, or fallback before a language is loaded or when the key is missing.
QString DialogText(const char* section, const char* key, const char* fallback);
// The text with its accelerator letter forced in, and ended by a colon (labels of fields).
QString DialogLabel(const char* section, const char* key, char accel, const char* fallback);
// The text without its accelerator, ended by a colon.
QString DialogColon(const char* section, const char* key, const char* fallback);
// The text without its accelerator (window captions).
QString DialogPlain(const char* section, const char* key, const char* fallback);
// The text with its accelerator letter forced in (check boxes, buttons).
QString DialogAccel(const char* section, const char* key, char accel, const char* fallback);

// OK (default) and Cancel with the language's captions, wired to the dialog's accept and reject
// (CloseHandingOnKeyboard).
QDialogButtonBox* MakeOkCancel(QWidget* dialog);
// Accepts or rejects form, the window beneath taking the keyboard before the dialog leaves the screen: a
// window manager moves it only afterwards, and keys typed meanwhile (Return, then Ctrl+A at once) would go
// nowhere. Where the form refuses to close, the keyboard comes back to it.
void CloseHandingOnKeyboard(QDialog& form, bool accept);
// A spin box of that range and a check box, named as the tests find them.
QSpinBox* MakeSpin(QWidget* parent, const char* name, int low, int high);
QCheckBox* MakeCheck(QWidget* parent, const char* name, const QString& text);
// A button that shows the action's caption and follows its enabled state; a click triggers it.
QToolButton* MakeActionButton(QWidget* parent, QAction* action);
// "Please specify the %s." naming the [Common] text key (fallback without a language).
void ShowSpecifySome(const char* key, const char* fallback);

// image converted to 24 bits and drawn with its alpha plane over white into out (a plain copy when it
// has none); an empty image empties out.
void RenderOverWhite(TDIBSurface& image, TDIB& out);

// Shows a TForm over parent with params; on OK params take what the form returns and the result is true.
template <class TForm, class TParams> bool ExecuteForm(QWidget* parent, TParams& params) {
    TForm form(parent);
    form.SetParams(params);
    if (form.exec() != QDialog::Accepted) return false;
    params = form.GetParams();
    return true;
}

// Moves every selected line one place (step -1 up, 1 down) through move(from, to), keeping the
// selection on the moved lines; nothing when a selected line is already at that edge.
void MoveSelectedLines(std::vector<bool>& selected, int32_t step,
                       const std::function<void(int32_t from, int32_t to)>& move);

// A list whose lines are reordered by dragging one over another; the owner moves its item through move
// (from, to: valid and different rows) and refills the list.
QListWidget* MakeDragOrderList(QWidget* parent, const char* name,
                               std::function<void(int32_t from, int32_t to)> move);

// A white panel the image previews sit on; raised gives it a bevel.
QFrame* MakeWhitePanel(QWidget* parent, bool raised);

// The window a dialog opened from code without a parent centres on: the active window, else none.
QWidget* DialogOwner();

// A grid colour button's image: the colour with the number centred, or a checkerboard for -1
// (transparent).
QImage MakeGridColorSwatch(int32_t color, int number, QSize size);

// A grid colour button: a click picks a colour, its menu makes it transparent (-1); each choice goes to
// set and the button shows it. ShowGridColorButton shows a colour without choosing.
QToolButton* MakeGridColorButton(QWidget* parent, const char* name, int number, QSize iconSize,
                                 std::function<int32_t()> get, std::function<void(int32_t)> set);
void ShowGridColorButton(QToolButton* button, int32_t color, int number);

} // namespace vell
