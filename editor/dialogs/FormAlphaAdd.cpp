/*
 * Asks how an alpha channel is to be made and which image serves as its source. The method decides
 * which boxes are enabled and which sources are listed, so MethodChanged rebuilds the source list
 * and then works out whether OK is available. Each source item carries a number (the clipboard,
 * the current image, or a place in FOtherImages plus one), because the list is sorted and its rows
 * say nothing about the source. SetParams must settle the method first and pick the source
 * afterwards, since a rebuild discards the choice.
 */
#include "editor/dialogs/FormAlphaAdd.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "editor/dialogs/DialogSupport.h"
#include "platform/Clipboard.h"

namespace vell {

namespace {

// The parentheses set the built-in sources apart from file names and also sort them ahead of names
// that begin with a letter or digit.
QString InParentheses(const QString& text) {
    return "(" + text + ")";
}

} // namespace

TFormAlphaAdd::TFormAlphaAdd(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormAlphaAdd");
    setWindowTitle(DialogPlain("SetAlphaCh", "Caption", "Set Alpha Channel"));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    ComboMethod = new QComboBox(this);
    ComboMethod->setObjectName("ComboMethod");
    // The rows follow the values of TMethod, because the row is used directly as the method.
    ComboMethod->addItem(DialogText("SetAlphaCh", "CurrentSelection", "Current Selection"));
    ComboMethod->addItem(DialogText("SetAlphaCh", "OpaqueColors", "Opaque Colors"));
    ComboMethod->addItem(DialogText("SetAlphaCh", "Luminance", "Luminance"));
    ComboSource = new QComboBox(this);
    ComboSource->setObjectName("ComboSource");
    fields->addRow(DialogColon("SetAlphaCh", "CreateFrom", "Create from"), ComboMethod);
    fields->addRow(DialogColon("SetAlphaCh", "Source", "Source"), ComboSource);
    layout->addLayout(fields);
    CheckAnti = MakeCheck(this, "CheckAnti", DialogAccel("Common", "Antialias", 'A', "Antialias"));
    CheckInvert = MakeCheck(this, "CheckInvert", DialogText("SetAlphaCh", "Invert", "Invert"));
    CheckLayer =
        MakeCheck(this, "CheckLayer", DialogText("SetAlphaCh", "CurrentLayerOnly", "Current Layer Only"));
    layout->addWidget(CheckAnti);
    layout->addWidget(CheckInvert);
    layout->addWidget(CheckLayer);
    QDialogButtonBox* buttons = MakeOkCancel(this);
    ButtonOk = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Connected after the items are in: adding the first item changes the current index, and
    // MethodChanged needs the boxes and the OK button to exist.
    connect(ComboMethod, &QComboBox::currentIndexChanged, this, [this] { MethodChanged(); });
    connect(ComboSource, &QComboBox::currentIndexChanged, this, [this] { UpdateOk(); });
    // Emptying the clipboard while the clipboard source is chosen takes OK away.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, [this] { UpdateOk(); });
    // Fills the source list and sets the default checks; it needs the widgets and ButtonOk, so it
    // stays last.
    SetParams({});
}

void TFormAlphaAdd::SetParams(const TAlphaAddParams& params) {
    FOtherImages = params.OtherImages;
    {
        // Without the block MethodChanged would run twice when the method differs. The call below
        // is needed anyway, because an unchanged index emits no signal.
        const QSignalBlocker block(ComboMethod);
        ComboMethod->setCurrentIndex(std::clamp(params.Method, 0, 2));
    }
    MethodChanged();
    // The source is found again by its text, as its number may differ with another set of open
    // images. If it isn't listed, the default chosen by RebuildSources stays.
    if (const int listed = ComboSource->findText(params.SourceName);
        listed >= 0 && !params.SourceName.isEmpty())
        ComboSource->setCurrentIndex(listed);
    CheckAnti->setChecked(params.Antialias);
    CheckInvert->setChecked(params.Invert);
    CheckLayer->setChecked(params.CurrentLayerOnly);
    // The clipboard source may have been chosen again while the clipboard holds no bitmap, so OK
    // is decided after the source is final.
    UpdateOk();
}

TAlphaAddParams TFormAlphaAdd::GetParams() const {
    TAlphaAddParams params;
    params.Method = ComboMethod->currentIndex();
    params.OtherImages = FOtherImages;
    params.SourceName = ComboSource->currentText();
    params.Source = ComboSource->currentIndex() >= 0 ? ComboSource->currentData().toInt()
                                                     : TAlphaAddParams::SourceCurrent;
    params.Antialias = CheckAnti->isChecked();
    params.Invert = CheckInvert->isChecked();
    // Returned as checked even when the selection method has disabled the box.
    params.CurrentLayerOnly = CheckLayer->isChecked();
    return params;
}

// Antialiasing is not offered for luminance, nor the layer choice for the selection. The boxes are
// only disabled, so their checks come back when the method changes again.
void TFormAlphaAdd::MethodChanged() {
    const int32_t method = ComboMethod->currentIndex();
    CheckAnti->setEnabled(method != TAlphaAddParams::amLuminance);
    CheckLayer->setEnabled(method != TAlphaAddParams::amSelection);
    RebuildSources();
    UpdateOk();
}

void TFormAlphaAdd::RebuildSources() {
    const bool luminance = ComboMethod->currentIndex() == TAlphaAddParams::amLuminance;
    std::vector<std::pair<QString, int32_t>> items;
    if (luminance)
        items.emplace_back(InParentheses(DialogPlain("SetAlphaCh", "Clipboard", "Clipboard")),
                           TAlphaAddParams::SourceClipboard);
    items.emplace_back(InParentheses(DialogPlain("SetAlphaCh", "CurrentImage", "Current Image")),
                       TAlphaAddParams::SourceCurrent);
    // Numbers start at 1 because 0 is the current image. With {"b.png", "a.png"} a.png carries 2
    // and b.png 1, though a.png is listed first after sorting.
    for (size_t i = 0; i < FOtherImages.size(); ++i)
        items.emplace_back(FOtherImages[i], static_cast<int32_t>(i + 1));
    // Compares by character code, so capitals come before small letters. Images with equal names
    // keep the order of FOtherImages.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Clearing and refilling would call UpdateOk for half-built lists. As the signals are blocked,
    // the caller has to call UpdateOk afterwards.
    const QSignalBlocker block(ComboSource);
    ComboSource->clear();
    for (const auto& [text, source] : items)
        ComboSource->addItem(text, source);
    // A bitmap on the clipboard is preferred for luminance; otherwise the current image is
    // preselected, which is always in the list.
    const bool clipboard = luminance && ClipboardHasFormat(ClipFormatDIB);
    ComboSource->setCurrentIndex(
        ComboSource->findData(clipboard ? TAlphaAddParams::SourceClipboard : TAlphaAddParams::SourceCurrent));
}

bool TFormAlphaAdd::ClipboardChosen() const {
    return ComboSource->currentIndex() >= 0 &&
           ComboSource->currentData().toInt() == TAlphaAddParams::SourceClipboard;
}

void TFormAlphaAdd::UpdateOk() {
    // The clipboard is queried afresh on each call, so OK also comes back when a bitmap arrives.
    const bool blocked = ComboMethod->currentIndex() == TAlphaAddParams::amLuminance && ClipboardChosen() &&
                         !ClipboardHasFormat(ClipFormatDIB);
    ButtonOk->setEnabled(!blocked);
}

bool ExecuteFormAlphaAdd(QWidget* parent, TAlphaAddParams& params) {
    return ExecuteForm<TFormAlphaAdd>(parent, params);
}

} // namespace vell
