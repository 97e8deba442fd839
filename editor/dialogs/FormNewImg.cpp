/*
 * Lets the user set the width, height and depth of a new image, by hand or from a menu of presets
 * kept in a file. The constructor builds the controls and a menu without presets; SetParams then
 * fills the controls, loads the presets and rebuilds the menu. Choosing a preset writes into the
 * same controls that GetParams reads, so the menu keeps no result of its own. After the presets
 * are edited, the list is read again from the file and the menu rebuilt.
 */
#include "editor/dialogs/FormNewImg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "editor/dialogs/DialogSupport.h"
#include "platform/Stream.h"
#include "widgets/VellApplication.h"

namespace vell {

TFormNewImg::TFormNewImg(QWidget* parent) : TFormLang(parent) {
    setObjectName("FormNewImg");
    setWindowTitle(DialogText("Common", "New", "New"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    EditWidth = new QSpinBox(this);
    EditWidth->setObjectName("EditWidth");
    EditHeight = new QSpinBox(this);
    EditHeight->setObjectName("Edit1");
    // The boxes clamp whatever SetImageWidth and SetImageHeight pass in: 0 becomes 1 and 20000
    // becomes 9999.
    for (QSpinBox* spin : {EditWidth, EditHeight})
        spin->setRange(1, 9999);
    ComboBit = new QComboBox(this);
    ComboBit->setObjectName("ComboBit");
    FillDepthList(ComboBit);
    // SetBitCount ignores a depth it does not know, so this first selection is what a new dialog
    // then keeps.
    SelectDepthOr24(ComboBit, 24);
    auto* labelWidth = new QLabel(DialogLabel("Common", "Width", 'W', "Width"), this);
    labelWidth->setBuddy(EditWidth);
    auto* labelHeight = new QLabel(DialogLabel("Common", "Height", 'H', "Height"), this);
    labelHeight->setBuddy(EditHeight);
    grid->addWidget(labelWidth, 0, 0);
    grid->addWidget(EditWidth, 0, 1);
    grid->addWidget(labelHeight, 1, 0);
    grid->addWidget(EditHeight, 1, 1);
    grid->addWidget(ComboBit, 2, 0, 1, 2);
    layout->addLayout(grid);

    BtnPreset = new QPushButton(DialogText("Common", "Preset", "Preset"), this);
    BtnPreset->setObjectName("btnPreset");
    // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter could
    // open the menu instead of confirming.
    BtnPreset->setAutoDefault(false);
    FMenu = new QMenu(BtnPreset);
    FMenu->setObjectName("PresetMenu");
    FMenu->addSeparator();
    QAction* popEdit = FMenu->addAction(DialogText("Common", "Edit", "Edit") + QStringLiteral("..."));
    popEdit->setObjectName("popEdit");
    connect(popEdit, &QAction::triggered, this, [this] { EditPresets(); });
    BtnPreset->setMenu(FMenu);
    layout->addWidget(BtnPreset);
    layout->addWidget(MakeOkCancel(this));
    BuildPresetMenu();
}

// The file name must be stored before LoadPresets, which reads it from the field, and the menu is
// rebuilt last from the loaded list.
void TFormNewImg::SetParams(const TNewImageParams& params) {
    SetImageWidth(params.Width);
    SetImageHeight(params.Height);
    SetBitCount(params.Bpp);
    FPresetFile = params.PresetFile;
    LoadPresets();
    BuildPresetMenu();
}

TNewImageParams TFormNewImg::GetParams() const {
    return {GetImageWidth(), GetImageHeight(), GetBitCount(), FPresetFile};
}

int32_t TFormNewImg::GetImageWidth() const {
    return EditWidth->value();
}
int32_t TFormNewImg::GetImageHeight() const {
    return EditHeight->value();
}

// The row number doubles as the index into NewImageDepths, so the list's rows must keep that
// array's order.
int32_t TFormNewImg::GetBitCount() const {
    const int index = ComboBit->currentIndex();
    return index >= 0 ? NewImageDepths[static_cast<size_t>(index)] : 24;
}

void TFormNewImg::SetImageWidth(int32_t width) {
    EditWidth->setValue(width);
}
void TFormNewImg::SetImageHeight(int32_t height) {
    EditHeight->setValue(height);
}

void TFormNewImg::SetBitCount(int32_t bpp) {
    if (const int32_t index = NewImageDepthIndex(bpp); index >= 0) ComboBit->setCurrentIndex(index);
}

// The list is cleared first, so an empty file name leaves no presets from an earlier call.
void TFormNewImg::LoadPresets() {
    FPresets.Clear();
    if (FPresetFile.empty()) return;
    try {
        if (FileExists(FPresetFile)) {
            FPresets.LoadFromFile(FPresetFile);
            return;
        }
        // The defaults enter the list before the save is tried, so a folder that cannot be written
        // still leaves them for the menu.
        FPresets.SetDefaults();
        FPresets.SaveToFile(FPresetFile);
    } catch (...) {
        // A preset file that cannot be read or made is reported; a new image needs no presets.
        ShowCurrentException();
    }
}

void TFormNewImg::BuildPresetMenu() {
    // The last two items, the divider and "Edit...", stay; the presets go before them.
    const QList<QAction*> items = FMenu->actions();
    // With three presets the menu has five items, so i runs from 0 to 2. On the constructor's call
    // there are just two and nothing is removed.
    for (qsizetype i = 0; i + 2 < items.size(); ++i) {
        FMenu->removeAction(items[i]);
        items[i]->deleteLater();
    }
    // The divider is now first. Inserting each preset right before it keeps the presets in list
    // order.
    QAction* before = FMenu->actions().front();
    // Edited presets go to the file, so without one there is nothing to edit.
    FMenu->actions().back()->setEnabled(!FPresetFile.empty());
    for (int32_t i = 0; i < FPresets.Count(); ++i) {
        const TNewSize preset = FPresets.Items(i);
        auto* action = new QAction(FMenu);
        if (preset.IsSeparator()) {
            action->setSeparator(true);
        } else {
            action->setText(QString::fromStdString(SizePresetCaption(preset)));
            // The preset is captured by value, so the action does not depend on FPresets, which a
            // later LoadPresets clears.
            connect(action, &QAction::triggered, this, [this, preset] {
                SetImageWidth(preset.Width);
                SetImageHeight(preset.Height);
                SelectDepthOr24(ComboBit, preset.Bpp);
            });
        }
        FMenu->insertAction(before, action);
    }
}

void TFormNewImg::EditPresets() {
    if (!ExecuteFormSizePreset(this, FPresetFile)) return;
    LoadPresets();
    BuildPresetMenu();
}

bool ExecuteFormNewImg(QWidget* parent, TNewImageParams& params) {
    return ExecuteForm<TFormNewImg>(parent, params);
}

} // namespace vell
