#pragma once
// The preferences: the settings on nine pages, the key and mouse assignments of the configurable
// commands and the canvas context menu. The dialog edits a copy of the settings and hands it back on OK;
// what acts on the running windows at once (the onion opacity, the toolbar reset, clearing the recent
// files) goes through the callbacks, so the dialog never sees the main window.
#include "editor/dialogs/FormHotkey.h"
#include "editor/dialogs/FormPopup.h"
#include "editor/dialogs/PopupMenuMan.h"
#include "services/Lang.h"
#include "services/Settings.h"
#include "services/ui/FormLang.h"

#include <QImage>
#include <QLineEdit>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QMenu;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vell {

class TColorShape;
class TSelectFileEdit;

struct TConfigParams {
    // In and out: every page edits its own fields; the others pass through unchanged.
    TAppSettings Settings;
    // The installed languages and, in and out, the ID of the one chosen.
    std::vector<TLangListItem> Languages;
    int32_t LanguageID = -1;
    // In and out ([Common] AllowMultiInst, kept outside the settings record).
    bool AllowMultiInst = true;
    // In and out: the canvas context menu as a tree, and the commands an entry can run.
    std::vector<TPopupNode> Menu;
    std::vector<TPopupFunction> Functions;

    // Out: the menu tree was edited; [Common] NotFillBG got another value.
    bool MenuChanged = false;
    bool NotFillBGChanged = false;

    // The onion opacity moved (applied at once; the opener puts the old one back on Cancel).
    std::function<void(int32_t opacity)> OnOnionChange;
    // After the user confirmed: put the toolbars back where they were designed; empty the recent files.
    std::function<void()> OnResetToolbars;
    std::function<void()> OnClearHistory;
};

// The mark of each slot's code: ' ' none, '@' a code no other slot has, '*' one shared with another.
std::array<char, ActionKeyCount> KeyMarks(const std::array<int32_t, ActionKeyCount>& keys);
// The slots in the order the key list shows them: category by category.
const std::array<int32_t, ActionKeyCount>& KeyListOrder();

class TFormConfig : public TFormLang {
    Q_OBJECT
public:
    explicit TFormConfig(QWidget* parent = nullptr);
    ~TFormConfig() override;

    void SetParams(const TConfigParams& params);
    TConfigParams GetParams() const;
    void reject() override;
    // Copies every setting the pages edit from their controls into s (GetParams starts from the
    // settings given, so this is how a control that reads nothing back shows).
    void ReadSettings(TAppSettings& s) const;

    // The key page.
    QListWidget* ListKey() const { return FListKey; }
    QComboBox* ListKeyType() const { return FListKeyType; }
    THotKeyBox* HotKey() const { return FHotKey; }
    int32_t KeyCode(int32_t slot) const { return FKeys.at(static_cast<size_t>(slot)); }
    // Selects the row of slot.
    void SelectSlot(int32_t slot);
    // The mark shown on slot's row.
    QChar MarkOf(int32_t slot) const;
    // The popup tree on the System page and its commands.
    QTreeWidget* TreePopup() const { return FTreePopup; }
    QMenu* PopupTreeMenu() const { return FTreeMenu; }
    void AddMenuCommand(int32_t actionIndex);
    void AddMenuSeparator();
    void AddMenuParent();
    void EditMenuNode();
    void MoveMenuNode(int step);
    void DeleteMenuNode();

    QTabWidget* Pages() const { return FPages; }

private:
    // One page each (FormConfigPages.cpp, FormConfigKeys.cpp).
    QWidget* BuildKeyPage();
    QWidget* BuildViewPage();
    QWidget* BuildLayerPage();
    QWidget* BuildFramePage();
    QWidget* BuildToolPage();
    QWidget* BuildPalettePage();
    QWidget* BuildLoadPage();
    QWidget* BuildSavePage();
    QWidget* BuildSystemPage();
    // The check boxes, spin boxes and swatches that show one setting each, as it stands.
    struct TPlainSettings;
    static const TPlainSettings& PlainSettings();
    void ShowSavePage(const TAppSettings& s);
    void ReadSavePage(TAppSettings& s) const;
    void ShowSystemPage(const TAppSettings& s);
    void ReadSystemPage(TAppSettings& s) const;
    void ShowKeys();
    void ReadKeys(TConfigParams& p) const;
    void ShowSettings(const TAppSettings& s);
    void ShowMenu(const std::vector<TPopupNode>& nodes);
    std::vector<TPopupNode> ReadMenu() const;
    void BuildTreeMenu();
    void UpdateTreeButtons();

    void RefreshMarks();
    void KeyRowChanged();
    void KeyTypeChosen();
    void StoreCapturedKey();
    int32_t SelectedSlot() const;

    void ChooseSwatch(TColorShape* shape);
    void UpdateEnabling();

    TConfigParams FParams;
    std::array<int32_t, ActionKeyCount> FKeys{};
    std::array<int32_t, 4> FGridColors{};
    int32_t FOnionAtOpening = 64;
    bool FMenuChanged = false;

    QTabWidget* FPages = nullptr;
    // Key page.
    QListWidget* FListKey = nullptr;
    QLabel* FLabelKeyInfo = nullptr;
    QComboBox* FListKeyType = nullptr;
    THotKeyBox* FHotKey = nullptr;
    QButtonGroup* FRadio = nullptr;
    // View page.
    QCheckBox* CheckHalf = nullptr;
    QCheckBox* CheckFit = nullptr;
    QCheckBox* CheckAutoZoom = nullptr;
    QSpinBox* SpinAutoZoomMin = nullptr;
    QSpinBox* SpinAutoZoomMax = nullptr;
    std::vector<QWidget*> FAutoZoomControls;
    QCheckBox* CheckZoomMouse = nullptr;
    QCheckBox* CheckDrawPen = nullptr;
    QSlider* TrackOnion = nullptr;
    QCheckBox* CheckOnion = nullptr;
    QComboBox* ComboMinGrid = nullptr;
    std::array<QToolButton*, 4> FGridButtons{};
    QCheckBox* CheckPrevPri = nullptr;
    QCheckBox* CheckAutoStart = nullptr;
    QSpinBox* SpinToolWd = nullptr;
    QSpinBox* SpinToolTm = nullptr;
    // Layer page.
    QCheckBox* CheckLayerLoop = nullptr;
    QCheckBox* CheckNoBG = nullptr;
    QComboBox* ComboInvisibleLayer = nullptr;
    QSpinBox* EditTr4 = nullptr;
    QCheckBox* CheckTr4 = nullptr;
    QSpinBox* EditTr8 = nullptr;
    QCheckBox* CheckTr8 = nullptr;
    TColorShape* ShapeTr24 = nullptr;
    QCheckBox* CheckTr24 = nullptr;
    QCheckBox* CheckTrAlpha = nullptr;
    QCheckBox* CheckLayerNoDialog = nullptr;
    QCheckBox* CheckLayerDel = nullptr;
    QCheckBox* CheckLayerCombine = nullptr;
    QCheckBox* CheckDelAlpha = nullptr;
    QCheckBox* CheckPasteTrans = nullptr;
    QComboBox* ComboPasteTrans = nullptr;
    QCheckBox* CheckPasteColor = nullptr;
    // Frame page.
    QCheckBox* CheckFrmLoop = nullptr;
    QCheckBox* CheckFrameNoDialog = nullptr;
    QCheckBox* CheckFrameDel = nullptr;
    TColorShape* ShapeBg = nullptr;
    QSpinBox* SpinDelay = nullptr;
    QComboBox* ComboFrameName = nullptr;
    // Tool page.
    QCheckBox* CheckUseSCol = nullptr;
    QCheckBox* CheckNoFill = nullptr;
    QCheckBox* CheckPickCur = nullptr;
    QCheckBox* CheckAltPick = nullptr;
    QCheckBox* CheckRightSel = nullptr;
    // Colour palette page.
    TSelectFileEdit* EditPal4 = nullptr;
    TSelectFileEdit* EditPal8 = nullptr;
    QCheckBox* CheckPalGuide = nullptr;
    QCheckBox* CheckSyncRGB = nullptr;
    QCheckBox* CheckPalGrid = nullptr;
    TColorShape* ShapePalGrid = nullptr;
    QToolButton* BtnPalGrid = nullptr;
    QSpinBox* SpinPalSize = nullptr;
    // Load page.
    QComboBox* ComboIcoTr = nullptr;
    QLabel* LabelIcoTr = nullptr;
    TColorShape* ShapeIcoTr = nullptr;
    QCheckBox* CheckSusie = nullptr;
    QCheckBox* CheckLoadAlpha = nullptr;
    // Save page.
    QSpinBox* EditJQual = nullptr;
    QCheckBox* CheckGifOpt = nullptr;
    QCheckBox* CheckBackup = nullptr;
    TSelectFileEdit* EditBackup = nullptr;
    QSpinBox* SpinBackupGen = nullptr;
    QAbstractButton* btnBackupOpenFolder = nullptr;
    QCheckBox* CheckAutoSave = nullptr;
    TSelectFileEdit* EditAutoSave = nullptr;
    QSpinBox* SpinAutoSave = nullptr;
    QComboBox* ComboAutoSave = nullptr;
    QAbstractButton* BtnAutoSaveOpenFolder = nullptr;
    std::vector<QWidget*> FBackupControls;
    std::vector<QWidget*> FAutoSaveControls;
    // System page.
    QSpinBox* SpinUndo = nullptr;
    QComboBox* ComboLang = nullptr;
    QCheckBox* CheckMulti = nullptr;
    QCheckBox* CheckWacom = nullptr;
    QCheckBox* CheckCheckUpdate = nullptr;
    QTreeWidget* FTreePopup = nullptr;
    QMenu* FTreeMenu = nullptr;
    QAction* FActEdit = nullptr;
    QAction* FActUp = nullptr;
    QAction* FActDown = nullptr;
    QAction* FActDelete = nullptr;
};

// A local folder that exists, as a file URL the desktop may open; false (nothing opened) otherwise.
bool OpenLocalFolder(const std::string& folder);

// Shows the dialog over parent; on OK params take what it returns and the result is true.
bool ExecuteFormConfig(QWidget* parent, TConfigParams& params);

} // namespace vell
