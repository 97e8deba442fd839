/*
 * Runs the window in which a text is typed and its font, style and layout are set, and the small
 * dialog that names a preset. The controls themselves hold the values: PutValues writes them,
 * GetParams reads them, and a user's change goes out through OnChange. FLoading holds those
 * reports back while code fills the controls, so a batch of changes is told once or not at all.
 * History and preset texts are unescaped on their way to the memo. OK, Cancel and closing the
 * window all lead to End, which leaves the rest to OnEnd when it is set.
 */
#include "editor/dialogs/FormFont.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "editor/dialogs/DialogSupport.h"
#include "raster/DIBFont.h"
#include "services/Lang.h"
#include "services/MessageSeam.h"
#include "services/SettingsStore.h"
#include "widgets/InstalledFontList.h"
#include "widgets/VellApplication.h"

namespace vell {

namespace {

// Where the next text window opens, for the rest of the run.
QPoint LastPosition(50, 50);

// Takes the string as UTF-8; toStdString is the way back, so names and texts survive the round
// trip.
QString ToQ(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Creates and connects the controls; the values, presets and history come later, from SetParams.
TFormFont::TFormFont(QWidget* parent) : TFormLang(parent, Qt::Tool) {
    setObjectName("FormFont");
    setWindowTitle(DialogPlain("ActionName", "ToolText", "Text"));
    move(LastPosition);
    auto* layout = new QVBoxLayout(this);

    // The text and its history.
    auto* textRow = new QHBoxLayout;
    auto* labelText = new QLabel(DialogColon("DrawText", "History", "History"), this);
    ComboText = new QComboBox(this);
    ComboText->setObjectName("ComboText");
    // Sizes the box by a fixed minimum and not by its longest entry, so a long line in the history
    // cannot widen the window.
    ComboText->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboText->setMinimumContentsLength(16);
    labelText->setBuddy(ComboText);
    BtnHistory = new QToolButton(this);
    BtnHistory->setObjectName("btnHistory");
    BtnHistory->setText(QStringLiteral("..."));
    BtnHistory->setPopupMode(QToolButton::InstantPopup);
    auto* historyMenu = new QMenu(BtnHistory);
    ActHistDel =
        historyMenu->addAction(DialogAccel("Common", "Delete", 'D', "Delete") + QStringLiteral("..."));
    ActHistDel->setObjectName("actHistDel");
    ActHistClear =
        historyMenu->addAction(DialogAccel("Common", "Clear", 'C', "Clear") + QStringLiteral("..."));
    ActHistClear->setObjectName("actHistClear");
    BtnHistory->setMenu(historyMenu);
    textRow->addWidget(labelText);
    textRow->addWidget(ComboText, 1);
    textRow->addWidget(BtnHistory);
    layout->addLayout(textRow);
    auto* labelMemo = new QLabel(DialogColon("DrawText", "Text", "Text"), this);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName("Memo");
    // Tab moves on to the next control instead of typing a tab into the text.
    Memo->setTabChangesFocus(true);
    labelMemo->setBuddy(Memo);
    layout->addWidget(labelMemo);
    layout->addWidget(Memo, 1);

    // Font and styles.
    auto* fontGrid = new QGridLayout;
    ComboFont = new QComboBox(this);
    ComboFont->setObjectName("ComboFont");
    ComboFont->setMaxVisibleItems(20);
    // The font list is global and shared: it is created by the first window that needs it, and
    // later ones refresh it only if it is empty.
    if (!InstalledFontList) InstalledFontList = std::make_unique<TInstalledFontList>();
    if (InstalledFontList->Count() == 0) InstalledFontList->Refresh();
    for (const TInstalledFontName& font : InstalledFontList->GetNames())
        ComboFont->addItem(ToQ(font.Name));
    EditSize = MakeSpin(this, "EditSize", 1, 1000);
    auto* labelFont = new QLabel(DialogLabel("Common", "Font", 'F', "Font"), this);
    labelFont->setBuddy(ComboFont);
    auto* labelSize = new QLabel(DialogLabel("Common", "Size", 'S', "Size"), this);
    labelSize->setBuddy(EditSize);
    fontGrid->addWidget(labelFont, 0, 0);
    fontGrid->addWidget(ComboFont, 0, 1);
    fontGrid->addWidget(labelSize, 0, 2);
    fontGrid->addWidget(EditSize, 0, 3);
    fontGrid->setColumnStretch(1, 1);
    layout->addLayout(fontGrid);

    auto* styles = new QGroupBox(DialogPlain("DrawText", "Styles", "Styles"), this);
    auto* styleRow = new QHBoxLayout(styles);
    CheckBold = MakeCheck(styles, "CheckBold", DialogText("DrawText", "Bold", "Bold"));
    CheckItalic = MakeCheck(styles, "CheckItalic", DialogText("DrawText", "Italic", "Italic"));
    CheckUnder = MakeCheck(styles, "CheckUnder", DialogText("DrawText", "Underline", "Underline"));
    CheckStrike = MakeCheck(styles, "CheckStrike", DialogText("DrawText", "Strikeout", "Strikeout"));
    for (QCheckBox* check : {CheckBold, CheckItalic, CheckUnder, CheckStrike})
        styleRow->addWidget(check);
    layout->addWidget(styles);

    auto* options = new QGroupBox(DialogColon("Common", "Option", "Option"), this);
    auto* optionGrid = new QGridLayout(options);
    EditBorder = MakeSpin(options, "EditBorder", 0, 50);
    EditPitch = MakeSpin(options, "EditPitch", -100, 100);
    EditSpc = MakeSpin(options, "EditSpc", -100, 100);
    ComboAlign = new QComboBox(options);
    ComboAlign->setObjectName("ComboAlign");
    // The position in this box is the stored Alignment value, 0 left, 1 right, 2 center, in params
    // and presets alike, so the order must stay.
    ComboAlign->addItem(DialogText("Common", "AlignmentLeft", "Left"));
    ComboAlign->addItem(DialogText("Common", "AlignmentRight", "Right"));
    ComboAlign->addItem(DialogText("Common", "AlignmentCenter", "Center"));
    const std::pair<const char*, QWidget*> rows[] = {
        {"Border", EditBorder}, {"Pitch", EditPitch}, {"LineSpace", EditSpc}, {"Alignment", ComboAlign}};
    int row = 0;
    for (const auto& [key, editor] : rows) {
        auto* label = new QLabel(DialogColon("DrawText", key, key), options);
        label->setBuddy(editor);
        // Two label and editor pairs share a grid row: item 2 (LineSpace) goes to row 1, columns 0
        // and 1, and item 3 to row 1, columns 2 and 3. Four items fill rows 0 and 1, which is why
        // the check boxes below start at row 2.
        optionGrid->addWidget(label, row / 2, (row % 2) * 2);
        optionGrid->addWidget(editor, row / 2, (row % 2) * 2 + 1);
        ++row;
    }
    CheckAnti = MakeCheck(options, "CheckAnti", DialogAccel("Common", "Antialias", 'L', "Antialias"));
    CheckMix = MakeCheck(options, "CheckMix", DialogText("DrawText", "MixBase", "Mixed With Base Image"));
    optionGrid->addWidget(CheckAnti, 2, 0, 1, 2);
    optionGrid->addWidget(CheckMix, 2, 2, 1, 2);
    layout->addWidget(options);

    // Presets.
    auto* presetRow = new QHBoxLayout;
    ComboPreset = new QComboBox(this);
    ComboPreset->setObjectName("ComboPreset");
    ComboPreset->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboPreset->setMinimumContentsLength(10);
    auto* labelPreset = new QLabel(DialogLabel("Common", "Preset", 'P', "Preset"), this);
    labelPreset->setBuddy(ComboPreset);
    auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Push buttons in a QDialog are auto-default, so Enter would press the focused one; these
        // should not take Enter from OK.
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* btnAdd = button("actAdd", DialogAccel("Common", "Add", 'A', "Add") + QStringLiteral("..."));
    BtnUpdate = button("actUpdate", DialogAccel("Common", "Update", 'U', "Update") + QStringLiteral("..."));
    BtnDelete = button("actDelete", DialogAccel("Common", "Delete", 'D', "Delete"));
    presetRow->addWidget(labelPreset);
    presetRow->addWidget(ComboPreset, 1);
    for (QPushButton* b : {btnAdd, BtnUpdate, BtnDelete})
        presetRow->addWidget(b);
    layout->addLayout(presetRow);
    layout->addWidget(MakeOkCancel(this));

    connect(Memo, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
    connect(ComboFont, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    connect(ComboAlign, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
    for (QSpinBox* spin : {EditSize, EditBorder, EditPitch, EditSpc})
        connect(spin, &QSpinBox::valueChanged, this, [this] { Changed(); });
    // CheckAnti is left out because AntiChanged ends in Changed itself; listed here as well, one
    // click would be reported twice.
    for (QCheckBox* check : {CheckBold, CheckItalic, CheckUnder, CheckStrike, CheckMix})
        connect(check, &QCheckBox::toggled, this, [this] { Changed(); });
    connect(CheckAnti, &QCheckBox::toggled, this, [this] { AntiChanged(); });
    // The activated signal comes from the user's choice and not from code, so rebuilding the box
    // does not load a text. It also comes when the current entry is chosen again.
    connect(ComboText, &QComboBox::activated, this, [this](int index) { HistoryChosen(index); });
    // The states are worked out as the menu opens. Entry 0 is the dash, so deleting needs an index
    // above 0 and clearing needs more than one entry.
    connect(historyMenu, &QMenu::aboutToShow, this, [this] {
        ActHistDel->setEnabled(ComboText->currentIndex() > 0);
        ActHistClear->setEnabled(ComboText->count() > 1);
    });
    connect(ActHistDel, &QAction::triggered, this, [this] { DeleteHistoryItem(); });
    connect(ActHistClear, &QAction::triggered, this, [this] { ClearHistory(); });
    // Here too activated keeps RebuildPresetBox from applying a preset by itself.
    connect(ComboPreset, &QComboBox::activated, this, [this] { PresetChosen(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { EditPreset(false); });
    connect(BtnUpdate, &QPushButton::clicked, this, [this] { EditPreset(true); });
    connect(BtnDelete, &QPushButton::clicked, this, [this] { DeletePreset(); });

    EditSize->setValue(TTextParams{}.Size);
    // In step with AntiChanged and PutValues, which allow mixing only while antialiasing is on.
    CheckMix->setEnabled(false);
}

// Saves what is still unsaved if the owner has not called SaveState; after an earlier call, an
// unchanged history is not written again.
TFormFont::~TFormFont() {
    SaveState();
}

// ---- values ----------------------------------------------------------------------------------

void TFormFont::SetParams(const TTextParams& params) {
    // Everything up to the end of the loading is silent: OnChange is not called, so the caller
    // reads the new values itself if it needs them.
    FLoading = true;
    PutValues(params);
    FPresetFile = params.PresetFile;
    // A preset file that cannot be read is reported, and the window carries on with an empty list.
    try {
        FPresets.LoadFromFile(FPresetFile);
    } catch (...) {
        FPresets.Clear();
        ShowCurrentException();
    }
    FPresetsDirty = false;
    RebuildPresetBox({});

    const TSettingsStore store;
    FHistory.Load(store);
    RebuildHistoryBox();
    // The memo starts with history entry 0, or empty when there is no history. The text does not
    // come from params.
    Memo->setPlainText(FHistory.Count() > 0 ? ToQ(UnescapePresetText(FHistory.Entry(0))) : QString());
    FLoading = false;
    UpdateButtons();
}

// Does not raise FLoading itself. A caller must do so first, or each control that changes would
// call OnChange with half of the values set.
void TFormFont::PutValues(const TTextParams& params) {
    SelectFont(params.FontName);
    EditSize->setValue(params.Size);
    // Style is a set of bits: 1 bold, 2 italic, 4 underline, 8 strikeout, so 5 is bold and
    // underlined. GetParams packs them the same way.
    CheckBold->setChecked((params.Style & 1) != 0);
    CheckItalic->setChecked((params.Style & 2) != 0);
    CheckUnder->setChecked((params.Style & 4) != 0);
    CheckStrike->setChecked((params.Style & 8) != 0);
    EditBorder->setValue(params.Border);
    EditPitch->setValue(params.Pitch);
    EditSpc->setValue(params.LineSpace);
    // An alignment outside 0..2 is moved to the nearest end; the spin boxes limit their own
    // values, so a size of 0 becomes 1.
    ComboAlign->setCurrentIndex(std::clamp(params.Alignment, 0, 2));
    CheckAnti->setChecked(params.Antialias);
    // Has to follow CheckAnti: switching that off runs AntiChanged, which clears this box.
    CheckMix->setChecked(params.Antialias && params.MixBase);
    // Set here as well because toggled is not sent when CheckAnti already had the wanted state.
    CheckMix->setEnabled(params.Antialias);
}

// Reads the controls back, the counterpart of PutValues. The font name is empty when no font is
// chosen, and the preset file is passed through as SetParams received it.
TTextParams TFormFont::GetParams() const {
    TTextParams params;
    params.FontName = ComboFont->currentIndex() >= 0 ? ComboFont->currentText().toStdString() : std::string();
    params.Size = EditSize->value();
    params.Style =
        static_cast<uint8_t>((CheckBold->isChecked() ? 1 : 0) | (CheckItalic->isChecked() ? 2 : 0) |
                             (CheckUnder->isChecked() ? 4 : 0) | (CheckStrike->isChecked() ? 8 : 0));
    params.Border = EditBorder->value();
    params.Pitch = EditPitch->value();
    params.LineSpace = EditSpc->value();
    params.Alignment = ComboAlign->currentIndex();
    params.Antialias = CheckAnti->isChecked();
    params.MixBase = CheckMix->isChecked();
    params.PresetFile = FPresetFile;
    return params;
}

// Pitch, line space and alignment are not put into the font; callers get them from the getters
// below.
void TFormFont::GetFontSpec(TDIBFont& font) const {
    const TTextParams params = GetParams();
    font.Name = params.FontName;
    font.Height = params.Size;
    font.Style = params.Style;
    font.Border = params.Border;
    font.Antialias = params.Antialias;
    font.BlendBackground = params.MixBase;
}

// Trims the end only, so spaces that indent the first line are kept.
std::string TFormFont::GetText() const {
    return TrimRightText(Memo->toPlainText().toStdString());
}

int32_t TFormFont::GetPitch() const {
    return EditPitch->value();
}

int32_t TFormFont::GetLineSpace() const {
    return EditSpc->value();
}

int32_t TFormFont::GetAlignment() const {
    return ComboAlign->currentIndex();
}

bool TFormFont::IsActive() const {
    return isActiveWindow();
}

// Hides the box without clearing it: GetParams still returns its state.
void TFormFont::SetMixVisible(bool visible) {
    CheckMix->setVisible(visible);
}

void TFormFont::SelectFont(const std::string& name) {
    // A font that is not installed leaves the box without a choice.
    ComboFont->setCurrentIndex(ComboFont->findText(ToQ(name), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The one place that calls OnChange, so holding FLoading is enough to silence all the controls.
void TFormFont::Changed() {
    if (!FLoading && OnChange) OnChange(this);
}

// FLoading is raised so that clearing CheckMix is not reported separately and one click gives one
// OnChange. The earlier value is put back, not false: PutValues can trigger this in the middle of
// loading, and its remaining controls must stay silent.
void TFormFont::AntiChanged() {
    const bool wasLoading = FLoading;
    FLoading = true;
    if (!CheckAnti->isChecked()) CheckMix->setChecked(false);
    CheckMix->setEnabled(CheckAnti->isChecked());
    FLoading = wasLoading;
    Changed();
}

// ---- history ---------------------------------------------------------------------------------

void TFormFont::RebuildHistoryBox() {
    const bool wasLoading = FLoading;
    FLoading = true;
    ComboText->clear();
    // The dash takes index 0, so history entry i stands at box index i + 1; HistoryChosen and
    // DeleteHistoryItem subtract 1 again.
    ComboText->addItem(QStringLiteral("-"));
    for (int32_t i = 0; i < FHistory.Count(); ++i)
        ComboText->addItem(ToQ(FirstLine(UnescapePresetText(FHistory.Entry(i)))));
    ComboText->setCurrentIndex(0);
    // Put back rather than cleared, since SetParams calls this while it is still loading.
    FLoading = wasLoading;
}

// Ignores the dash and anything past the end. Box index 3 loads entry 2, in full, although the box
// shows just its first line.
void TFormFont::HistoryChosen(int index) {
    if (FLoading || index <= 0 || index > FHistory.Count()) return;
    // The box's own change is told once, after the whole text is in.
    FLoading = true;
    Memo->setPlainText(ToQ(UnescapePresetText(FHistory.Entry(index - 1))));
    FLoading = false;
    Changed();
}

// The box is rebuilt because its positions must follow the history, which puts the choice back on
// the dash. The settings are written later, in SaveState.
void TFormFont::AddTextToHistory() {
    FHistory.Add(Memo->toPlainText().toStdString());
    RebuildHistoryBox();
}

// Removes the entry from the history but leaves the memo as it is, even if it holds that text.
void TFormFont::DeleteHistoryItem() {
    const int index = ComboText->currentIndex();
    if (index <= 0) return;
    FHistory.Delete(index - 1);
    RebuildHistoryBox();
}

// Asks before emptying the list and stops on any answer but OK; with just the dash in the box it
// does not ask.
void TFormFont::ClearHistory() {
    if (ComboText->count() <= 1) return;
    if (ShowMessageBox(LangOr("Message", "ClearItems", "Remove all items from the list?"), MainCaption,
                       miWarning, mbOKCancel) != mrOk)
        return;
    FHistory.Clear();
    RebuildHistoryBox();
}

// ---- presets ---------------------------------------------------------------------------------

void TFormFont::RebuildPresetBox(const std::string& select) {
    std::vector<QString> names;
    for (int32_t i = 0; i < FPresets.Count(); ++i)
        names.push_back(ToQ(FPresets.Item(i).Name));
    // Sorted without regard to case; names that differ in case alone are then compared exactly, so
    // Arial comes before arial and the order is the same each time.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    ComboPreset->clear();
    for (const QString& name : names)
        ComboPreset->addItem(name);
    // The sorted box does not follow the positions in FPresets, so presets are looked up by name
    // and not by box index. A name that is not found gives -1, which leaves nothing chosen.
    ComboPreset->setCurrentIndex(
        ComboPreset->findText(ToQ(select), Qt::MatchExactly | Qt::MatchCaseSensitive));
    UpdateButtons();
}

// Updating and deleting need a chosen preset; Add needs none and is not touched.
void TFormFont::UpdateButtons() {
    const bool chosen = ComboPreset->currentIndex() >= 0;
    BtnUpdate->setEnabled(chosen);
    BtnDelete->setEnabled(chosen);
}

// Puts a preset into the controls and reports it as a single change. Starting from GetParams keeps
// the values a preset does not carry.
void TFormFont::PresetChosen() {
    UpdateButtons();
    const int32_t index = FPresets.IndexOfName(ComboPreset->currentText().toStdString());
    if (index < 0) return;
    const TFontTemp& preset = FPresets.Item(index);
    // Mixing is not part of a preset: it stays as it is while smoothing allows it.
    TTextParams values = GetParams();
    values.FontName = preset.Font;
    values.Size = preset.Size;
    values.Style = preset.Style;
    values.Border = preset.Border;
    values.Pitch = preset.Pitch;
    values.LineSpace = preset.LineSpace;
    values.Alignment = preset.Alignment;
    values.Antialias = preset.Antialias;
    FLoading = true;
    PutValues(values);
    // A preset saved without a text leaves the typed one alone.
    if (!preset.Text.empty()) Memo->setPlainText(ToQ(UnescapePresetText(preset.Text)));
    // A first colour of -1 marks a preset without colours. They are handed over before Changed, so
    // a listener that redraws there already has them.
    if (preset.FirstColor != -1 && OnSetPresetColors)
        OnSetPresetColors(preset.FirstColor, preset.SecondColor);
    FLoading = false;
    Changed();
}

// Adds a preset, or with update set overwrites the chosen one, from the current controls.
// Cancelling the name dialog leaves the presets as they were.
void TFormFont::EditPreset(bool update) {
    int32_t index = update ? FPresets.IndexOfName(ComboPreset->currentText().toStdString()) : -1;
    if (update && index < 0) return;
    TFormFontPreset form(this);
    if (update) {
        const TFontTemp& preset = FPresets.Item(index);
        // The boxes start with what the preset already holds, so confirming at once keeps its name
        // and its kinds of content.
        form.SetValues(preset.Name, !preset.Text.empty(), preset.FirstColor != -1);
    }
    if (form.exec() != QDialog::Accepted) return;
    const std::string name = form.Name();
    // One preset per name: renaming onto another preset, or adding one of its name, replaces it.
    const int32_t same = FPresets.IndexOfName(name);
    if (update) {
        if (same >= 0 && same != index) {
            FPresets.Delete(same);
            // Deleting an earlier item moves the chosen one down: with index 4 and same 2, it is
            // at 3 afterwards.
            if (same < index) --index;
        }
        FPresets.Item(index).Name = name;
    } else if (same >= 0) {
        // Adding under a name already in use overwrites that preset in its place.
        index = same;
    } else {
        FPresets.Add(name);
        index = FPresets.Count() - 1;
    }
    // Taken after the deleting and adding above, which change the positions.
    TFontTemp& preset = FPresets.Item(index);
    const TTextParams params = GetParams();
    preset.Font = params.FontName;
    preset.Size = params.Size;
    preset.Style = params.Style;
    preset.Border = params.Border;
    preset.Pitch = params.Pitch;
    preset.Antialias = params.Antialias;
    preset.LineSpace = params.LineSpace;
    preset.Alignment = params.Alignment;
    // An empty text means that the preset has none, so including an empty memo comes to the same
    // as leaving the text out.
    preset.Text = form.IncludeText() ? EscapePresetText(TrimText(Memo->toPlainText().toStdString())) : "";
    // Both stay -1, the mark for no colours, unless colours are wanted and the opener has a
    // handler that supplies them.
    preset.FirstColor = -1;
    preset.SecondColor = -1;
    if (form.IncludeColor() && OnGetPresetColors) OnGetPresetColors(preset.FirstColor, preset.SecondColor);
    RebuildPresetBox(name);
    SavePresets();
}

// Leaves the controls with their values and no preset chosen. The file is written at once.
void TFormFont::DeletePreset() {
    const std::string name = ComboPreset->currentText().toStdString();
    const int32_t index = FPresets.IndexOfName(name);
    if (index < 0) return;
    FPresets.Delete(index);
    RebuildPresetBox({});
    SavePresets();
}

void TFormFont::SavePresets() {
    FPresetsDirty = false;
    // Without a file name the presets last as long as the window, and this does not count as a
    // failure.
    if (FPresetFile.empty()) return;
    try {
        // Errors are shown here and not passed on, so callers need no handling of their own,
        // SaveState in the destructor included.
        FPresets.SaveToFile(FPresetFile);
    } catch (...) {
        // Kept in memory; the next change or the window's end tries again.
        FPresetsDirty = true;
        ShowCurrentException();
    }
}

// May be called more than once: the history is written if it has changed, and the presets if their
// last save failed.
void TFormFont::SaveState() {
    // The position is taken from a visible window only; a hidden one leaves the remembered place
    // alone.
    if (isVisible()) LastPosition = pos();
    if (FHistory.Changed()) {
        TSettingsStore store;
        FHistory.Save(store);
    }
    if (FPresetsDirty) SavePresets();
}

// ---- the end of the text input ---------------------------------------------------------------

void TFormFont::End(TEnd end) {
    // Without a handler the window acts as a plain dialog, where both Cancel and Closed give
    // Rejected. The base done is called directly, since accept and reject lead back here.
    if (!OnEnd) {
        TFormLang::done(end == TEnd::Ok ? Accepted : Rejected);
        return;
    }
    // With a handler nothing is closed here: the window stays open until the handler does
    // something about it.
    OnEnd(this, end);
}

// Does not call the base method, which would close the dialog before OnEnd had a say.
void TFormFont::accept() {
    End(TEnd::Ok);
}

void TFormFont::reject() {
    End(TEnd::Cancel);
}

void TFormFont::closeEvent(QCloseEvent* event) {
    // Ignored so that Qt does not hide the window by itself; End decides. Closed is a value of its
    // own, so a handler can tell it from Cancel.
    event->ignore();
    End(TEnd::Closed);
}

void TFormFont::showEvent(QShowEvent* event) {
    TFormLang::showEvent(event);
    // Later shows keep the cursor and selection. On the first one the whole text is selected, so
    // typing replaces what SetParams took from the history.
    if (FShownOnce) return;
    FShownOnce = true;
    Memo->setFocus();
    Memo->selectAll();
}

// ---- the preset dialog -----------------------------------------------------------------------

TFormFontPreset::TFormFontPreset(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormFontPreset");
    setWindowTitle(DialogPlain("Common", "Preset", "Preset"));
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    EditName = new QLineEdit(this);
    EditName->setObjectName("EditName");
    auto* labelName = new QLabel(DialogLabel("Common", "Name", 'N', "Name"), this);
    labelName->setBuddy(EditName);
    nameRow->addWidget(labelName);
    nameRow->addWidget(EditName, 1);
    layout->addLayout(nameRow);
    auto* options = new QGroupBox(DialogPlain("Common", "Option", "Option"), this);
    auto* optionColumn = new QVBoxLayout(options);
    // The two options decide what EditPreset stores besides the font values, which are saved in
    // any case.
    CheckText = MakeCheck(options, "CheckText", DialogText("FontPreset", "IncludeText", "Include text"));
    CheckColor = MakeCheck(options, "CheckColor", DialogText("FontPreset", "IncludeColor", "Include color"));
    optionColumn->addWidget(CheckText);
    optionColumn->addWidget(CheckColor);
    layout->addWidget(options);
    layout->addWidget(MakeOkCancel(this));
}

// Called for an update only; when a preset is added, the dialog opens without a name.
void TFormFontPreset::SetValues(const std::string& name, bool includeText, bool includeColor) {
    EditName->setText(ToQ(name));
    CheckText->setChecked(includeText);
    CheckColor->setChecked(includeColor);
}

std::string TFormFontPreset::Name() const {
    return EditName->text().toStdString();
}

bool TFormFontPreset::IncludeText() const {
    return CheckText->isChecked();
}

// Says only that colours are wanted; EditPreset fetches them through OnGetPresetColors.
bool TFormFontPreset::IncludeColor() const {
    return CheckColor->isChecked();
}

// With no name the dialog stays open and the cursor goes back to the field, so an accepted dialog
// gives EditPreset a name that is not empty.
void TFormFontPreset::accept() {
    if (EditName->text().isEmpty()) {
        ShowSpecifySome("Name", "Name");
        EditName->setFocus();
        return;
    }
    TFormLang::accept();
}

} // namespace vell
