// The key page of the preferences: the configurable commands with their key or mouse assignment, the
// marks that show shared codes, and the key capture box.
#include "editor/dialogs/DialogSupport.h"
#include "editor/dialogs/FormConfig.h"
#include "widgets/KeyCodes.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <stdexcept>

namespace vell {

namespace {

// clang-format off
constexpr std::array<const char*, ActionKeyCount> KeyListNames = {
    // Frame
    "FrameAdd", "FrameInsertIntoLeft", "FrameInsertIntoRight", "FrameDuplicate", "FrameDuplicateIntoLeft",
    "FrameDuplicateIntoRight", "FrameDelete", "FrameReverse", "FrameCut", "FrameCopy", "FramePasteToLeft",
    "FramePasteToRight", "FrameMerge", "FramePlay", "FramePause", "FramePlayFromFirstFrame",
    "FramePlayFromCurrentFrame", "FrameForwardFrame", "FrameBackFrame", "FrameProperties",
    // Layer
    "LayerAdd", "LayerDuplicate", "LayerDelete", "LayerCombineDown", "LayerCombine", "LayerNextLayer",
    "LayerPreviousLayer", "LayerProperties", "LayerPropertiesWithSameName", "LayerReverseVisibility",
    "LayerReverseVisibilityWithSameName", "LayerNotLockAllLayers", "LayerLockAllAllLayers",
    "LayerLockTransparentAllLayers", "LayerNotLockCurrentFrameLayers", "LayerLockAllCurrentFrameLayers",
    "LayerLockTransparentCurrentFrameLayers", "LayerNotLockSameLayers", "LayerLockAllSameLayers",
    "LayerLockTransparentSameLayers", "LayerMoveUp", "LayerMoveDown",
    // Tool
    "ToolZoom", "ToolMover", "ToolRectangularSelection", "ToolOvalSelection", "ToolLasso", "ToolMagicWand",
    "ToolColorSelection", "ToolPen", "ToolConnectLine", "ToolSplineCurve", "ToolRectangle",
    "ToolFilledRectangle", "ToolOval", "ToolFilledOval", "ToolFloodFill", "ToolColorReplacer", "ToolText",
    "ToolAntialias", "ToolTransparent", "ToolExecuteFloodFill",
    // Palette
    "PaletteCopyRGBValue", "PaletteCopyRGBValues", "PalettePasteRGBValue", "PaletteLoadPalette",
    "PaletteSavePalette", "PaletteDefaultPalette", "PaletteMakeGradation", "PaletteMergeColor",
    "PaletteDeleteUnused", "PaletteUniteDupli", "PaletteUniformColors", "PaletteReloadPenTile",
    "PaletteOpenPenTileFolder", "PaletteSwapColor", "PaletteSelectTransparentColorToFirstColor",
    "PaletteSelectTransparentColorToSecondColor", "PaletteSelectNext", "PaletteSelectPrevious",
    // PaintMode
    "PaintModeNext", "PaintModePrevious", "PaintModeNormal", "PaintModeClear", "PaintModeOpacity",
    // File
    "FileNew", "FileOpen", "FileImportFromMultiFiles", "FileImportFromCombinedImage", "FileExtractSprites",
    "FileBrowse", "FileSave", "FileSaveAs", "FileSaveaCopy", "FileSaveAll", "FileExport", "FileClose",
    "FileAcquire", "FileSelectSource", "FilePrint", "FilePrinterSetup", "FileProperties",
    "FileBatchConversion", "FilePreferences", "FileExit",
    // Edit
    "EditUndo", "EditRedo", "EditGroupedUndo", "EditGroupedRedo", "EditCut", "EditCopy", "EditCopy32bpp",
    "EditCopyDisplayImage", "EditPaste", "EditPasteLayer", "EditPasteNewImage", "EditImport", "EditFill",
    "EditStroke", "EditDuplicateImages", "EditDeselect", "EditSelectAll", "EditSelectAllLayers",
    "EditInvertSelection", "EditExpandSelection", "EditContractSelection", "EditMoveSelectionLeftEdge",
    "EditMoveSelectionHorizontalCenter", "EditMoveSelectionRightEdge", "EditMoveSelectionTopEdge",
    "EditMoveSelectionVerticalCenter", "EditMoveSelectionBottomEdge", "EditMoveSelectionLeft",
    "EditMoveSelectionRight", "EditMoveSelectionUp", "EditMoveSelectionDown", "EditPickColor",
    "EditPickColorFromCurrentLayer", "EditPickSecondColor", "EditPickSecondColorFromCurrentLayer",
    // View
    "ViewActualSize", "ViewZoomIn", "ViewZoomOut", "ViewZoomInResizewindow", "ViewZoomOutResizewindow",
    "ViewGrid", "ViewCustomGrid", "ViewSnap", "ViewOnionSkin", "ViewSelectedLine", "ViewFrame", "ViewLayer",
    "ViewPalette", "ViewPreview", "ViewLoupe", "ViewHistory", "ViewToolbarMain", "ViewToolbarTool",
    "ViewToolbarFrame", "ViewToolbarLayer",
    // Image
    "ImageFlipHorizontal", "ImageFlipVertical", "ImageRotate", "ImageRotateBy90Degrees", "ImageScroll",
    "ImageScrollLeft", "ImageScrollUp", "ImageScrollRight", "ImageScrollDown", "ImageSlope",
    "ImageAdjustColor", "ImageNegative", "ImageGrayscale", "ImageCountColorsUsed", "ImageEffect",
    "ImageAddAlphaChannel", "ImageMakeAlphaChannel", "ImageDeleteAlphaChannel", "ImageInvertAlphaChannel",
    "ImageDuplicateAlphaChannel",
    // AllFrames
    "AllFramesFlipHorizontal", "AllFramesFlipVertical", "AllFramesRotate", "AllFramesScroll",
    "AllFramesSlope", "AllFramesEnlargeCanvas", "AllFramesCrop", "AllFramesRemoveBorder",
    "AllFramesFitToImage", "AllFramesAdjustColor", "AllFramesNegative", "AllFramesGrayscale",
    "AllFramesColorDepth", "AllFramesResample",
    // Preview
    "PreviewZoom25", "PreviewZoom50", "PreviewZoom100", "PreviewZoom200", "PreviewZoom300", "PreviewZoom400",
    "PreviewZoom800", "PreviewSpeedSlowest", "PreviewSpeedSlower", "PreviewSpeedActual",
    "PreviewSpeedFaster", "PreviewSpeedFastest", "PreviewSequenceForward", "PreviewSequenceReverse",
    "PreviewSequenceForwardAndReverse", "PreviewSequenceRepeatSection", "PreviewSequenceDeleteRepeatSection",
    "PreviewTile", "PreviewFillBGColor",
    // Capture
    "CaptureFullScreen", "CaptureWindow", "CaptureHotKeySetup",
    // Window
    "WindowCascade", "WindowTileHorizontal", "WindowTileVertical", "WindowArrangeIcons", "WindowCloseAll",
    "WindowFitToImage", "WindowDuplicate", "WindowSeparateAnimatedArea",
    // Help
    "HelpContents", "HelpCheckForUpdate", "HelpAbout"};
// clang-format on

std::array<int32_t, ActionKeyCount> MakeKeyListOrder() {
    // Turns the names above into slot numbers: the position in the result is the row in the key
    // list, the value is the slot. A slot whose name is left out gets no row, and its key could
    // then not be edited on the page.
    std::array<int32_t, ActionKeyCount> order{};
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = IndexOfActionKey(KeyListNames[i]);
        // A misspelt name stops here, because a negative slot would later be cast to size_t and
        // index far outside the slot arrays.
        if (order[i] < 0) throw std::logic_error(std::string("unknown action key ") + KeyListNames[i]);
    }
    return order;
}

// Goes from slot to category index to category key. The slot must lie in 0..ActionKeyCount-1, as
// nothing here checks it; callers that start from the selection test for -1 first.
QString CategoryText(int32_t slot) {
    const char* key = ActionCategoryKeys[ActionCategoryOf[static_cast<size_t>(slot)]];
    return DialogPlain("ActionCategory", key, key);
}

QString ActionText(int32_t slot) {
    const char* key = ActionKeys[static_cast<size_t>(slot)];
    return DialogPlain("ActionName", key, key);
}

// The type list's row of a code: 0 none, 1 key, 2..4 the mouse codes.
int TypeOfCode(int32_t code) {
    // The kind number is used directly as a row of the type list, so the order of the entries
    // added in BuildKeyPage has to match the kinds.
    return DecodeActionKey(code).Kind;
}

} // namespace

const std::array<int32_t, ActionKeyCount>& KeyListOrder() {
    // Built on the first call and shared by later ones, so the name lookup runs once and the
    // returned reference stays valid.
    static const std::array<int32_t, ActionKeyCount> order = MakeKeyListOrder();
    return order;
}

std::array<char, ActionKeyCount> KeyMarks(const std::array<int32_t, ActionKeyCount>& keys) {
    // The uses of each code are counted first, since a slot can't be marked until all the others
    // are known. Code 0 is left out, so unassigned slots never count as sharing. Codes 0, 65, 65,
    // 70 give the marks ' ', '*', '*', '@'.
    std::map<int32_t, int> uses;
    for (int32_t code : keys)
        if (code != 0) ++uses[code];
    // Indexed by slot, not by list row; RefreshMarks translates between the two.
    std::array<char, ActionKeyCount> marks{};
    for (size_t i = 0; i < keys.size(); ++i)
        marks[i] = keys[i] == 0 ? ' ' : uses[keys[i]] > 1 ? '*' : '@';
    return marks;
}

// ---- the page ----------------------------------------------------------------------------------

QWidget* TFormConfig::BuildKeyPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Without a language manager, or when it names no font, the system's fixed-pitch font stays in
    // use.
    if (LangManager && !LangManager->FixedFont.empty())
        fixed.setFamily(QString::fromStdString(LangManager->FixedFont));
    // The lower limit keeps the text readable and the size valid: a height of 0 or 5 becomes 8,
    // while 12 stays 12.
    if (LangManager) fixed.setPixelSize(std::max(8, LangManager->GetFixedFontHeight()));

    FListKey = new QListWidget(page);
    FListKey->setObjectName(QStringLiteral("ListKey"));
    FListKey->setFont(fixed);
    // Each row starts with two blanks. The first is the place of the mark, which RefreshMarks
    // overwrites and MarkOf reads, so the text must keep that one leading character.
    for (int32_t slot : KeyListOrder()) {
        auto* item = new QListWidgetItem(
            QStringLiteral("  %1 - %2").arg(CategoryText(slot), ActionText(slot)), FListKey);
        // Rows are grouped by category and so don't follow slot order. The slot number travels
        // with the item, and the other methods read it from there instead of using the row.
        item->setData(Qt::UserRole, slot);
    }
    layout->addWidget(FListKey, 1);

    auto* legend = new QLabel(QStringLiteral("@ : %1\n* : %2")
                                  .arg(DialogPlain("Preferences", "Assigned", "Assigned"),
                                       DialogPlain("Preferences", "DuplicateKeys", "Duplicate keys")),
                              page);
    legend->setObjectName(QStringLiteral("LabelInfo"));
    legend->setFont(fixed);
    layout->addWidget(legend);

    FLabelKeyInfo = new QLabel(page);
    FLabelKeyInfo->setObjectName(QStringLiteral("LabelKeyInfo"));
    layout->addWidget(FLabelKeyInfo);

    auto* row = new QHBoxLayout;
    FListKeyType = new QComboBox(page);
    FListKeyType->setObjectName(QStringLiteral("ListKeyType"));
    // The row numbers are the assignment kinds: KeyRowChanged selects a row by kind and
    // KeyTypeChosen encodes the row back into a code. Reordering these entries would change what
    // gets stored.
    FListKeyType->addItems({DialogPlain("Common", "None", "None"), DialogPlain("Common", "Key", "Key"),
                            DialogPlain("Common", "MiddleMouseButton", "Middle Button"),
                            DialogPlain("Common", "MouseWheelUp", "Wheel Up"),
                            DialogPlain("Common", "MouseWheelDown", "Wheel Down")});
    FHotKey = new THotKeyBox(page);
    FHotKey->setObjectName(QStringLiteral("HotKey"));
    row->addWidget(FListKeyType);
    row->addWidget(FHotKey, 1);
    layout->addLayout(row);

    auto* group = new QGroupBox(DialogPlain("Common", "PopupMenu", "Popup Menu"), page);
    auto* groupLayout = new QHBoxLayout(group);
    FRadio = new QButtonGroup(group);
    auto* space = new QRadioButton(DialogPlain("Preferences", "SpaceKey", "Space key"), group);
    auto* alt = new QRadioButton(DialogPlain("Preferences", "AltKey", "Alt key"), group);
    space->setObjectName(QStringLiteral("RadioSpace"));
    alt->setObjectName(QStringLiteral("RadioAlt"));
    // The button ids are the values of the Popup setting, 0 for Space and 1 for Alt; ShowKeys and
    // ReadKeys rely on them.
    FRadio->addButton(space, 0);
    FRadio->addButton(alt, 1);
    groupLayout->addWidget(space);
    groupLayout->addWidget(alt);
    layout->addWidget(group);

    // Connected last, when every control the handlers touch exists. The type list uses activated,
    // which fires only on a choice by the user, so KeyRowChanged can set its index without
    // KeyTypeChosen storing anything.
    connect(FListKey, &QListWidget::currentRowChanged, this, [this] { KeyRowChanged(); });
    connect(FListKeyType, &QComboBox::activated, this, [this] { KeyTypeChosen(); });
    connect(FHotKey, &THotKeyBox::shortcutChanged, this, [this] { StoreCapturedKey(); });
    return page;
}

// Needs FParams and FKeys filled beforehand, as the radio buttons, the marks and the first row are
// all shown from them. Any Popup value other than 1 selects Space.
void TFormConfig::ShowKeys() {
    FRadio->button(FParams.Settings.Popup == 1 ? 1 : 0)->setChecked(true);
    RefreshMarks();
    FListKey->setCurrentRow(0);
    // Called directly because setCurrentRow sends no signal when row 0 is already current, and the
    // controls would then keep showing the old assignment.
    KeyRowChanged();
}

// Edits collect in FKeys and reach the settings only here. If neither radio button is checked,
// checkedId is -1 and Popup becomes 0.
void TFormConfig::ReadKeys(TConfigParams& p) const {
    p.Settings.Keys = FKeys;
    p.Settings.Popup = FRadio->checkedId() == 1 ? 1 : 0;
}

int32_t TFormConfig::SelectedSlot() const {
    const QListWidgetItem* item = FListKey->currentItem();
    // Gives -1 when the list has no current row; callers must test for it before indexing FKeys.
    return item != nullptr ? item->data(Qt::UserRole).toInt() : -1;
}

// Changing the current row also runs KeyRowChanged through the signal, so the controls follow. A
// slot without a row leaves the selection as it is.
void TFormConfig::SelectSlot(int32_t slot) {
    for (int row = 0; row < FListKey->count(); ++row)
        if (FListKey->item(row)->data(Qt::UserRole).toInt() == slot) FListKey->setCurrentRow(row);
}

// Reads the mark from the row's text and not from FKeys, so it tells what is really displayed. A
// slot without a row gives a null character.
QChar TFormConfig::MarkOf(int32_t slot) const {
    for (int row = 0; row < FListKey->count(); ++row)
        if (FListKey->item(row)->data(Qt::UserRole).toInt() == slot) return FListKey->item(row)->text().at(0);
    return QChar();
}

// Goes through all rows because one change can alter the marks of others: if two slots share 65
// and one moves to an unused 70, both turn from '*' to '@'.
void TFormConfig::RefreshMarks() {
    const std::array<char, ActionKeyCount> marks = KeyMarks(FKeys);
    for (int row = 0; row < FListKey->count(); ++row) {
        QListWidgetItem* item = FListKey->item(row);
        const QChar mark = QLatin1Char(marks[static_cast<size_t>(item->data(Qt::UserRole).toInt())]);
        // Only the first character is exchanged, so "  File" becomes "@ File" and the columns stay
        // aligned. Rows whose mark is unchanged are not touched.
        if (item->text().at(0) != mark) item->setText(mark + item->text().mid(1));
    }
}

void TFormConfig::KeyRowChanged() {
    const int32_t slot = SelectedSlot();
    if (slot < 0) return;
    const int32_t code = FKeys[static_cast<size_t>(slot)];
    const int type = TypeOfCode(code);
    FListKeyType->setCurrentIndex(type);
    // For a mouse code or no assignment the box is emptied as well as hidden, so the key of the
    // row shown before can't be picked up when Key is chosen for this one.
    FHotKey->SetShortcut(type == akKey ? code : 0);
    FHotKey->setVisible(type == akKey);
    FLabelKeyInfo->setText(QStringLiteral("%1 - %2").arg(CategoryText(slot), ActionText(slot)));
}

// Stores the choice for the selected slot at once. Choosing Key on a slot set to a wheel code
// finds the box empty, so the slot is unassigned until a key is typed and StoreCapturedKey runs.
void TFormConfig::KeyTypeChosen() {
    const int32_t slot = SelectedSlot();
    if (slot < 0) return;
    const int type = FListKeyType->currentIndex();
    FHotKey->setVisible(type == akKey);
    // Choosing Key keeps what the box shows; a key typed there is what gets stored.
    const int32_t code = type == akKey ? FHotKey->Shortcut() : EncodeActionKey(static_cast<uint8_t>(type), 0, 0);
    // A key is typed next, into the box.
    if (type == akKey) FHotKey->setFocus();
    int32_t& stored = FKeys[static_cast<size_t>(slot)];
    // Picking the type already in force changes no code, and so no mark either.
    if (code == stored) return;
    // Forgets the old key: going from key 65 to Wheel Up and back to Key starts with an empty box,
    // not with 65.
    if (type != akKey) FHotKey->SetShortcut(0);
    stored = code;
    RefreshMarks();
}

void TFormConfig::StoreCapturedKey() {
    const int32_t slot = SelectedSlot();
    if (slot < 0) return;
    // A code that another slot already has is accepted, not refused; the refresh then puts '*' on
    // every slot sharing it.
    FKeys[static_cast<size_t>(slot)] = FHotKey->Shortcut();
    RefreshMarks();
}

} // namespace vell
