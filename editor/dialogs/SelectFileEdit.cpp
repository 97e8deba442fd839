/*
 * Gives a path box with a browse button, either as a line edit or as an editable combo. The shared
 * base runs the browse step: it cleans the box text, splits it into a start folder and a name,
 * runs the dialog that fits EditType and puts the result back through SetText. Both boxes keep the
 * path's bytes beside the text shown, so GetText returns an unedited path unaltered. Each derived
 * constructor makes its inner widget and then calls Arrange, which lays it out with the button the
 * base has made.
 */
#include "editor/dialogs/SelectFileEdit.h"

#include <algorithm>
#include <memory>

#include <QAbstractItemView>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolButton>

#include "editor/dialogs/FormFileDialog.h"
#include "platform/PathBytes.h"

namespace vell {

namespace {

// The folder part with its delimiter ("" without one).
std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string UnquotedPath(const std::string& text, bool useEsc) {
    std::string path = text;
    if (!path.empty() && path.front() == '"') path.erase(0, 1);
    if (!path.empty() && path.back() == '"') path.pop_back();
    if (useEsc) {
        // A run of backslashes shrinks to one, so a\\b reads a\b; NameForBox does the doubling.
        std::string single;
        for (char c : path)
            if (c != '\\' || single.empty() || single.back() != '\\') single += c;
        path = single;
    }
    return path;
}

// An absolute path is used when its folder exists; otherwise just its name is looked up under
// initDir. A relative path loses leading folders until the rest exists there: with /data and
// old/pics/a.png, if /data/old/pics is missing but /data/pics exists, the result is /data/pics/
// and a.png.
TDialogPath SplitDialogPath(const std::string& initDir, const std::string& path) {
    TDialogPath result;
    result.FileName = NamePart(path);
    std::string rest = path;
    if (!rest.empty() && rest.front() == '/') {
        if (IsFolder(FolderPart(rest))) {
            result.Folder = FolderPart(rest);
            return result;
        }
        rest = result.FileName;
    }
    std::string folder = initDir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (folder.empty()) return result;
    while (!rest.empty() && !IsFolder(FolderPart(folder + rest))) {
        if (rest.front() == '/') rest.erase(0, 1);
        const size_t slash = rest.find('/');
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
    result.Folder = rest.empty() ? folder : FolderPart(folder + rest);
    if (!IsFolder(result.Folder)) result.Folder.clear();
    return result;
}

// ---- the shared part ----

TSelectFileBase::TSelectFileBase(QWidget* parent) : QWidget(parent) {
    FButton = new QToolButton(this);
    FButton->setObjectName("Button");
    FButton->setText(QStringLiteral("..."));
    // Reached by Tab but not by a click, so browsing with the mouse does not move the focus to the
    // button.
    FButton->setFocusPolicy(Qt::TabFocus);
    connect(FButton, &QToolButton::clicked, this, &TSelectFileBase::BrowseClick);
}

void TSelectFileBase::Arrange(QWidget* inner) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(inner, 1);
    layout->addWidget(FButton);
    setFocusProxy(inner);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    FButton->setFixedWidth(QFontMetrics(font()).height() * 3 / 2);
    FButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void TSelectFileBase::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) FButton->setFixedWidth(QFontMetrics(font()).height() * 3 / 2);
    QWidget::changeEvent(event);
}

void TSelectFileBase::RaiseChange() {
    if (OnChange) OnChange(this);
}

// OnClicking can stop the browse before a dialog is made, and etCustom hands the whole job to
// OnCustomClick. A cancelled dialog or a refusal in OnSelected skips the SetText at the end.
void TSelectFileBase::BrowseClick() {
    bool accept = true;
    if (OnClicking) OnClicking(this, accept);
    if (!accept) return;
    if (EditType == etCustom) {
        if (OnCustomClick) OnCustomClick(this);
        return;
    }
    std::unique_ptr<TCustomOpenVellDialog> dialog;
    switch (EditType) {
    case etSave:
        dialog = std::make_unique<TQrSaveDialog>(this);
        break;
    case etOpenImg:
        dialog = std::make_unique<TOpenVellDialog>(this);
        break;
    case etSaveImg:
        dialog = std::make_unique<TSaveVellDialog>(this);
        break;
    default:
        dialog = std::make_unique<TQrOpenDialog>(this);
        break;
    }
    dialog->AutoDefaultExt = SetsDefaultExt();
    dialog->SetFilter(Mask);
    const TDialogPath start = SplitDialogPath(InitDir, UnquotedPath(GetText(), UseEsc));
    dialog->SetInitialDir(start.Folder);
    // A folder the dialog cannot show as text opens at its nearest parent, with the rest of the path.
    dialog->SetFileName(IsTextPath(start.Folder) ? start.FileName : start.Folder + start.FileName);
    if (!dialog->Execute()) return;
    std::string name = NameForBox(dialog->FileName());
    accept = true;
    if (OnSelected) OnSelected(this, name, accept);
    if (accept) SetText(name);
}

// ---- the edit control ----

TSelectFileEdit::TSelectFileEdit(QWidget* parent) : TSelectFileBase(parent) {
    setObjectName("SelectFileEdit");
    FEdit = new QLineEdit(this);
    FEdit->setObjectName("Edit");
    Arrange(FEdit);
    connect(FEdit, &QLineEdit::textChanged, this, [this] { RaiseChange(); });
}

std::string TSelectFileEdit::GetText() const {
    const QString shown = FEdit->text();
    // Text the user has edited no longer equals FShown and is converted; typing it back to the
    // same text gives the stored bytes again.
    return shown == FShown ? FBytes : shown.toStdString();
}

void TSelectFileEdit::SetText(const std::string& text) {
    // Both are set before the box, whose textChanged runs OnChange at once: a handler calling
    // GetText must already find the new bytes, not a conversion of the text.
    FBytes = text;
    FShown = PathText(text);
    FEdit->setText(FShown);
}

bool TSelectFileEdit::GetReadOnly() const {
    return FEdit->isReadOnly();
}

void TSelectFileEdit::SetReadOnly(bool value) {
    FEdit->setReadOnly(value);
}

void TSelectFileEdit::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // A disabled box takes the button colour, as a read-out would.
        QPalette palette = FEdit->palette();
        palette.setColor(QPalette::Base, palette.color(isEnabled() ? QPalette::Base : QPalette::Button));
        // An empty palette drops the override, so an enabled box follows the inherited colours
        // again.
        FEdit->setPalette(isEnabled() ? QPalette() : palette);
    }
    TSelectFileBase::changeEvent(event);
}

// ---- the combo control ----

// Its list opens as wide as its widest item.
class TSelectFileCombo::TInnerCombo : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override {
        const QFontMetrics metrics(font());
        int widest = 0;
        // Measured at each opening, as the items or the font may have changed since the last one.
        for (int i = 0; i < count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
        view()->setMinimumWidth(widest + 8);
        QComboBox::showPopup();
    }
};

TSelectFileCombo::TSelectFileCombo(QWidget* parent) : TSelectFileBase(parent) {
    setObjectName("SelectFileCombo");
    FCombo = new TInnerCombo(this);
    FCombo->setObjectName("Combo");
    FCombo->setEditable(true);
    FCombo->setInsertPolicy(QComboBox::NoInsert);
    Arrange(FCombo);
    FCombo->installEventFilter(this);
    // The line edit gets its own mouse and key events, which a filter on the combo alone would
    // miss.
    FCombo->lineEdit()->installEventFilter(this);
    connect(FCombo, &QComboBox::currentTextChanged, this, [this] { RaiseChange(); });
    // activated comes from a user's choice, not from setCurrentIndex, so SetText, SetItemIndex and
    // StepItem do not raise OnListSelected.
    connect(FCombo, qOverload<int>(&QComboBox::activated), this, [this] {
        if (OnListSelected) OnListSelected(this);
    });
}

std::string TSelectFileCombo::GetText() const {
    const QString shown = FCombo->currentText();
    return shown == FShown ? FBytes : shown.toStdString();
}

void TSelectFileCombo::SetText(const std::string& text) {
    FBytes = text;
    FShown = PathText(text);
    const QString value = FShown;
    const int at = FCombo->findText(value, Qt::MatchExactly);
    if (at >= 0)
        FCombo->setCurrentIndex(at);
    else
        FCombo->setEditText(value);
}

void TSelectFileCombo::SetItemIndex(int index) {
    FCombo->setCurrentIndex(index);
}

std::string TSelectFileCombo::NameForBox(const std::string& chosen) const {
    if (!UseEsc) return chosen;
    std::string doubled;
    for (char c : chosen) {
        doubled += c;
        if (c == '\\') doubled += '\\';
    }
    return doubled;
}

void TSelectFileCombo::StepItem() {
    const int count = FCombo->count();
    if (count == 0) return;
    const int at = FCombo->findText(FCombo->currentText(), Qt::MatchExactly);
    // Typed text that is not listed starts at the first item; from the last of three, (2 + 1) % 3
    // goes back to 0.
    FCombo->setCurrentIndex(at < 0 ? 0 : (at + 1) % count);
    // With a single item already shown the text does not change and currentTextChanged stays
    // silent, so the step is reported here.
    RaiseChange();
}

bool TSelectFileCombo::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick && DblClickInc) {
        StepItem();
        // The event ends here, so the line edit does not also select a word.
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched == FCombo->lineEdit()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Plain Down opens the list, where the combo would step to the next item; with a modifier
        // the key passes through.
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier) {
            FCombo->showPopup();
            return true;
        }
    }
    return TSelectFileBase::eventFilter(watched, event);
}

} // namespace vell
