#pragma once
// Controls for entering a file name: an edit box (TSelectFileEdit) or a combo box (TSelectFileCombo)
// with a "..." button that opens the editor's open or save dialog in the folder the typed text points
// to, or lets the owner act on its own (etCustom).
#include <functional>
#include <string>

#include <QComboBox>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace vell {

class TCustomOpenVellDialog;

enum TSelectFileEditType { etOpen, etSave, etOpenImg, etSaveImg, etCustom };

struct TDialogPath {
    // "" leaves the dialog in its own default folder.
    std::string Folder;
    std::string FileName;
};
// Where the dialog opens for the typed path: an absolute path whose folder exists opens there; of any
// other path, parts are taken off its front until initDir joined with the rest names an existing
// folder, which is then the folder. The file name is always the path's last part.
TDialogPath SplitDialogPath(const std::string& initDir, const std::string& path);
// The typed text as a path: one leading and one trailing double quote removed; with useEsc every run
// of backslashes becomes one.
std::string UnquotedPath(const std::string& text, bool useEsc);

// What both controls share: the button, the dialog it opens and the events.
class TSelectFileBase : public QWidget {
    Q_OBJECT
public:
    explicit TSelectFileBase(QWidget* parent = nullptr);

    TSelectFileEditType EditType = etOpen;
    // The dialog's filter ("description|masks|...").
    std::string Mask;
    std::string InitDir;
    // The text holds its backslashes doubled.
    bool UseEsc = false;

    std::function<void(QWidget* sender)> OnCustomClick;
    // The name chosen in the dialog; the handler may change it or refuse it.
    std::function<void(QWidget* sender, std::string& name, bool& accept)> OnSelected;
    // Raised when the text changes.
    std::function<void(QWidget* sender)> OnChange;
    // Before anything happens on the button; the handler may refuse.
    std::function<void(QWidget* sender, bool& accept)> OnClicking;

    virtual std::string GetText() const = 0;
    virtual void SetText(const std::string& text) = 0;
    QToolButton* Button() const { return FButton; }

    // What the "..." button does.
    void BrowseClick();

protected:
    // Whether the dialog gets the current type's extension as its default.
    virtual bool SetsDefaultExt() const = 0;
    // The chosen name as the box takes it.
    virtual std::string NameForBox(const std::string& chosen) const { return chosen; }
    // The inner box and the button side by side; the button is 1.5 font heights wide.
    void Arrange(QWidget* inner);
    void changeEvent(QEvent* event) override;
    void RaiseChange();

private:
    QToolButton* FButton = nullptr;
};

class TSelectFileEdit : public TSelectFileBase {
    Q_OBJECT
public:
    explicit TSelectFileEdit(QWidget* parent = nullptr);

    // The bytes last set while the box still shows them (a name that is not UTF-8 shows with U+FFFD);
    // once edited, the text typed.
    std::string GetText() const override;
    void SetText(const std::string& text) override;
    bool GetReadOnly() const;
    void SetReadOnly(bool value);
    QLineEdit* Edit() const { return FEdit; }

protected:
    bool SetsDefaultExt() const override { return true; }
    void changeEvent(QEvent* event) override;

private:
    QLineEdit* FEdit = nullptr;
    std::string FBytes;
    QString FShown;
};

class TSelectFileCombo : public TSelectFileBase {
    Q_OBJECT
public:
    explicit TSelectFileCombo(QWidget* parent = nullptr);

    // As the edit's: the bytes last set while the box shows them, else the text shown.
    std::string GetText() const override;
    // Selects the item equal to text, else puts text into the box.
    void SetText(const std::string& text) override;
    void SetItemIndex(int index);
    QComboBox* Combo() const { return FCombo; }

    // A double click steps to the item after the one matching the text.
    bool DblClickInc = false;
    // Raised when an item of the list is chosen.
    std::function<void(QWidget* sender)> OnListSelected;

    // The double click of DblClickInc.
    void StepItem();

protected:
    bool SetsDefaultExt() const override { return false; }
    std::string NameForBox(const std::string& chosen) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TInnerCombo;
    QComboBox* FCombo = nullptr;
    std::string FBytes;
    QString FShown;
};

} // namespace vell
