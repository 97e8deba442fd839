/*
 * Edits an ordered list of image sizes and stores it in an ini file. FList is the master copy and
 * the list widget shows one caption per item at the same index, so adding, deleting and moving
 * change FList first and then call RebuildList, which redraws the rows and restores a selection
 * given as one flag per row. Selecting a single ordinary preset opens the editors below the list,
 * and their changes go straight into that item and its caption. The file is written only in
 * accept, so Cancel drops all edits.
 */
#include "editor/dialogs/FormSizePreset.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "platform/StrFormat.h"
#include "platform/Stream.h"
#include "services/HashIni.h"
#include "widgets/VellApplication.h"

namespace vell {

void TNewSizeList::Delete(int32_t index) {
    if (index < 0 || index >= Count()) return;
    FItems.erase(FItems.begin() + index);
}

// The item is taken out before it is inserted, so to is the position it has afterwards: moving 0
// to 2 in A B C gives B C A. An index out of range, or from equal to to, changes nothing.
void TNewSizeList::Move(int32_t from, int32_t to) {
    if (from < 0 || from >= Count() || to < 0 || to >= Count() || from == to) return;
    const TNewSize item = FItems[static_cast<size_t>(from)];
    FItems.erase(FItems.begin() + from);
    FItems.insert(FItems.begin() + to, item);
}

void TNewSizeList::LoadFromFile(const std::string& path) {
    // The section names are the file's own business: each section is one preset, whatever it is called.
    const THashIniFile ini(path, THashIniOptions{.ExactSectionNames = true});
    // The ini object is built first, so an exception from its constructor leaves the old items in
    // place.
    FItems.clear();
    for (int i = 0; i < ini.Count(); ++i) {
        const THashIniSec& section = ini.GetSection(i);
        Add(section.ReadInteger("Width", 100), section.ReadInteger("Height", 100),
            section.ReadInteger("Bpp", 8));
    }
}

void TNewSizeList::SaveToFile(const std::string& path) const {
    THashIniFile ini({}, THashIniOptions{.ExactSectionNames = true});
    for (size_t i = 0; i < FItems.size(); ++i) {
        const TNewSize& item = FItems[i];
        // Separators are normalised on writing: an item of 640 x 0 at 24 bits is stored as three
        // zeros and reads back as a separator.
        const bool separator = item.IsSeparator();
        const std::string section = "Size" + std::to_string(i + 1);
        ini.WriteInteger(section, "Width", separator ? 0 : item.Width);
        ini.WriteInteger(section, "Height", separator ? 0 : item.Height);
        ini.WriteInteger(section, "bpp", separator ? 0 : item.Bpp);
    }
    TSafeFileStream file(path);
    ini.SaveToStream(file);
    // Has to come last: an exception while writing skips it, and without it the new contents do
    // not replace the old file.
    file.Commit();
}

// The item of three zeros separates the 8-bit sizes from the 24-bit ones.
void TNewSizeList::SetDefaults() {
    FItems = {{320, 240, 8},  {640, 480, 8},  {800, 600, 8}, {0, 0, 0},
              {320, 240, 24}, {640, 480, 24}, {800, 600, 24}};
}

std::string SizePresetCaption(const TNewSize& preset) {
    if (preset.IsSeparator()) return "-";
    return Format("%d x %d (%dbpp)", preset.Width, preset.Height, preset.Bpp);
}

int32_t NewImageDepthIndex(int32_t bpp) {
    for (size_t i = 0; i < NewImageDepths.size(); ++i)
        if (NewImageDepths[i] == bpp) return static_cast<int32_t>(i);
    return -1;
}

void FillDepthList(QComboBox* combo) {
    // Runs parallel to NewImageDepths: same length, same order. A depth added there needs a text
    // here at the same position. The language key is built from the depth itself, so 8 looks up
    // Format8.
    static const char* const Fallbacks[] = {"Monochrome (1 bit)",          "16 colors (4 bits)",
                                            "256 colors (8 bits)",         "32768 colors (15 bits)",
                                            "65536 colors (16 bits)",      "Full color (24 bits)",
                                            "Full color + alpha (32 bits)"};
    combo->clear();
    for (size_t i = 0; i < NewImageDepths.size(); ++i) {
        const std::string key = "Format" + std::to_string(NewImageDepths[i]);
        combo->addItem(DialogText("New", key.c_str(), Fallbacks[i]));
    }
}

// Guarantees a valid row, which EditorsChanged relies on when it uses the combo's index to read
// NewImageDepths. A depth of 12 is not in the table, so row 5, which is 24, is chosen.
void SelectDepthOr24(QComboBox* combo, int32_t bpp) {
    const int32_t index = NewImageDepthIndex(bpp);
    combo->setCurrentIndex(index >= 0 ? index : NewImageDepthIndex(24));
}

TFormSizePreset::TFormSizePreset(const std::string& presetFile, QWidget* parent)
    : TFormLang(parent), FFile(presetFile) {
    setObjectName("FormSizePreset");
    setWindowTitle(DialogText("Common", "Preset", "Preset"));
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* labelList = new QLabel(DialogColon("Common", "List", "List"), this);
    ListBox = new QListWidget(this);
    ListBox->setObjectName("ListBox");
    ListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    labelList->setBuddy(ListBox);
    left->addWidget(labelList);
    left->addWidget(ListBox, 1);

    Panel = new QWidget(this);
    Panel->setObjectName("Panel");
    auto* grid = new QGridLayout(Panel);
    grid->setContentsMargins(0, 0, 0, 0);
    // The lower bound of 1 keeps the editors from turning a preset into a separator, which any
    // value of 0 or less would do.
    EditWidth = MakeSpin(Panel, "EditWidth", 1, 9999);
    EditHeight = MakeSpin(Panel, "Edit1", 1, 9999);
    ComboBit = new QComboBox(Panel);
    ComboBit->setObjectName("ComboBit");
    FillDepthList(ComboBit);
    grid->addWidget(new QLabel(DialogColon("Common", "Width", "Width"), Panel), 0, 0);
    grid->addWidget(EditWidth, 0, 1);
    grid->addWidget(new QLabel(DialogColon("Common", "Height", "Height"), Panel), 1, 0);
    grid->addWidget(EditHeight, 1, 1);
    grid->addWidget(ComboBit, 2, 0, 1, 2);
    Panel->hide();
    left->addWidget(Panel);
    body->addLayout(left, 1);

    auto* buttons = new QVBoxLayout;
    auto button = [this, buttons](const char* name, const char* key, const char* fallback) {
        auto* b = new QPushButton(DialogText("Common", key, fallback), this);
        b->setObjectName(name);
        // Otherwise a focused side button would become the default one and take the Enter key from
        // OK.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* btnAdd = button("actAdd", "Add", "Add");
    QPushButton* btnAddSep = button("actAddSep", "Separator", "Separator");
    BtnDel = button("actDel", "Delete", "Delete");
    BtnUp = button("actUp", "MoveUp", "Move Up");
    BtnDown = button("actDown", "MoveDown", "Move Down");
    // Holding the button keeps moving the lines; SelectionChanged disables it once the selection
    // reaches the end of the list.
    for (QPushButton* b : {BtnUp, BtnDown})
        b->setAutoRepeat(true);
    buttons->addStretch(1);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    layout->addWidget(MakeOkCancel(this));

    connect(ListBox, &QListWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    connect(EditWidth, &QSpinBox::valueChanged, this, [this] { EditorsChanged(); });
    connect(EditHeight, &QSpinBox::valueChanged, this, [this] { EditorsChanged(); });
    connect(ComboBit, &QComboBox::currentIndexChanged, this, [this] { EditorsChanged(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { AddPreset({640, 480, 24}); });
    connect(btnAddSep, &QPushButton::clicked, this, [this] { AddPreset({0, 0, 0}); });
    connect(BtnDel, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(BtnUp, &QPushButton::clicked, this, [this] { MoveSelected(-1); });
    connect(BtnDown, &QPushButton::clicked, this, [this] { MoveSelected(1); });

    // A missing file is no error: the editor opens with an empty list. A file that fails to load
    // is reported, and the dialog still opens.
    if (!FFile.empty() && FileExists(FFile)) {
        try {
            FList.LoadFromFile(FFile);
        } catch (...) {
            ShowCurrentException();
        }
    }
    RebuildList(std::vector<bool>(static_cast<size_t>(FList.Count()), false));
}

std::vector<bool> TFormSizePreset::Selection() const {
    std::vector<bool> selected(static_cast<size_t>(ListBox->count()), false);
    for (int i = 0; i < ListBox->count(); ++i)
        selected[static_cast<size_t>(i)] = ListBox->item(i)->isSelected();
    return selected;
}

// Makes the rows match FList again. Flags beyond the end of selected count as false, so an empty
// vector selects nothing.
void TFormSizePreset::RebuildList(const std::vector<bool>& selected) {
    {
        // Clearing and selecting would otherwise run SelectionChanged on a half-built list, where
        // rows and FList do not match. The one call after the block brings buttons and editors up
        // to date.
        const QSignalBlocker block(ListBox);
        ListBox->clear();
        for (int32_t i = 0; i < FList.Count(); ++i) {
            ListBox->addItem(QString::fromStdString(SizePresetCaption(FList.Items(i))));
            if (static_cast<size_t>(i) < selected.size() && selected[static_cast<size_t>(i)])
                ListBox->item(i)->setSelected(true);
        }
    }
    SelectionChanged();
}

void TFormSizePreset::SelectionChanged() {
    const std::vector<bool> selected = Selection();
    int32_t count = 0, only = -1;
    for (size_t i = 0; i < selected.size(); ++i)
        if (selected[i]) {
            ++count;
            only = static_cast<int32_t>(i);
        }
    const bool any = count > 0;
    BtnDel->setEnabled(any);
    // The test of any comes first because front() and back() are not allowed on an empty vector.
    // With rows 0 and 3 of five selected, Up is disabled and Down enabled.
    BtnUp->setEnabled(any && !selected.front());
    BtnDown->setEnabled(any && !selected.back());
    // The count is tested first, since only is -1 when nothing is selected and Items would throw.
    // With several rows selected it holds just the last one.
    if (count != 1 || FList.Items(only).IsSeparator()) {
        Panel->hide();
        return;
    }
    const TNewSize& preset = FList.Items(only);
    // Each setter below can fire EditorsChanged. Without the flag, setting the width would write
    // the previous preset's height and depth into this item, and since preset is a reference, the
    // next lines would then read those wrong values.
    FFilling = true;
    EditWidth->setValue(preset.Width);
    EditHeight->setValue(preset.Height);
    SelectDepthOr24(ComboBit, preset.Bpp);
    FFilling = false;
    Panel->show();
}

// Writes the editors into the first selected item and stops. The panel is shown only while exactly
// one preset is selected, so the first is the one being edited.
void TFormSizePreset::EditorsChanged() {
    if (FFilling) return;
    const std::vector<bool> selected = Selection();
    for (size_t i = 0; i < selected.size(); ++i) {
        if (!selected[i]) continue;
        TNewSize& preset = FList.Items(static_cast<int32_t>(i));
        preset = {EditWidth->value(), EditHeight->value(),
                  NewImageDepths[static_cast<size_t>(ComboBit->currentIndex())]};
        // Changes just this caption instead of rebuilding the list, so the selection stays and the
        // editors are not refilled while the user types.
        ListBox->item(static_cast<int>(i))->setText(QString::fromStdString(SizePresetCaption(preset)));
        return;
    }
}

// Appends at the end whatever is selected, and selects the new row alone, so the editors open on
// it at once unless it is a separator.
void TFormSizePreset::AddPreset(const TNewSize& preset) {
    FList.Add(preset.Width, preset.Height, preset.Bpp);
    std::vector<bool> selected(static_cast<size_t>(FList.Count()), false);
    selected.back() = true;
    RebuildList(selected);
    ListBox->scrollToItem(ListBox->item(ListBox->count() - 1));
}

void TFormSizePreset::DeleteSelected() {
    const std::vector<bool> selected = Selection();
    // Goes from the end so that the flags still fit the remaining items: with 1 and 3 selected,
    // deleting 1 first would move the item at 3 to 2.
    for (int32_t i = static_cast<int32_t>(selected.size()) - 1; i >= 0; --i)
        if (selected[static_cast<size_t>(i)]) FList.Delete(i);
    RebuildList({});
    Panel->hide();
}

// The step is -1 for up and 1 for down. The helper reports each move as a pair of positions, which
// is applied to FList only; the rows follow in RebuildList.
void TFormSizePreset::MoveSelected(int32_t step) {
    std::vector<bool> selected = Selection();
    if (selected.empty()) return;
    MoveSelectedLines(selected, step, [this](int32_t from, int32_t to) { FList.Move(from, to); });
    RebuildList(selected);
}

void TFormSizePreset::accept() {
    // A file that cannot be written keeps the dialog open, so the edits are not lost.
    try {
        FList.SaveToFile(FFile);
    } catch (...) {
        ShowCurrentException();
        return;
    }
    TFormLang::accept();
}

bool ExecuteFormSizePreset(QWidget* parent, const std::string& presetFile) {
    TFormSizePreset form(presetFile, parent);
    return form.exec() == QDialog::Accepted;
}

} // namespace vell
